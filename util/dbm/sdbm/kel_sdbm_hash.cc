// SPDX-License-Identifier: MIT
// The SDBM key hash: h = byte + 65599 * h over the key's bytes, modulo 2^32. It decides which
// page of a database holds a key, so it is part of the file format and must never change.
#include "kel_sdbm_internal.h"

namespace {

constexpr kel_uint32_t kMultiplier = 65599;  // 0x1003F

inline kel_uint32_t step(kel_uint32_t h, const unsigned char *&p) noexcept {
    return *p++ + kMultiplier * h;
}

}  // namespace

extern "C" KEL_EXPORT kel_int32_t kex__sdbm_hash(const char *str, int len) noexcept {
    if (len <= 0 || str == nullptr) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(str);
    kel_uint32_t h = 0;
    // The first len mod 8 bytes (eight when len is a multiple of 8), then groups of eight:
    // the same result as the plain byte-by-byte loop.
    int head = len % 8 == 0 ? 8 : len % 8;
    for (int i = 0; i < head; ++i) h = step(h, p);
    for (int groups = (len - head) / 8; groups > 0; --groups) {
        h = step(h, p);
        h = step(h, p);
        h = step(h, p);
        h = step(h, p);
        h = step(h, p);
        h = step(h, p);
        h = step(h, p);
        h = step(h, p);
    }
    return static_cast<kel_int32_t>(h);
}
