// SPDX-License-Identifier: MIT
// Fuzzes translation: the first byte picks one of a few translators (iconv and table mode,
// stateful and not) and the output room; the rest is converted chunk by chunk the way a
// caller would, checking that the counts only shrink and stay inside the buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kel.h"
#include "kel_xlate.h"

namespace {

struct Pair {
    const char *to, *from;
};
constexpr Pair kPairs[] = {{"UTF-16LE", "UTF-8"},     {"UTF-8", "ISO-8859-1"},
                           {"ISO-2022-JP", "UTF-8"},  {"UTF-8", "UTF-16"},
                           {"ISO-8859-1", "IBM1047"}, {"UTF-8", "UTF-8"},
                           {"ASCII", "UTF-8"},        {"UTF-8", "SHIFT_JIS"}};
constexpr std::size_t kCount = sizeof kPairs / sizeof kPairs[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kel_pool_t *pool = nullptr;
    static kel_xlate_t *xlates[kCount];
    if (pool == nullptr) {
        kel_pool_create(&pool, nullptr);
        for (std::size_t i = 0; i < kCount; ++i) {
            if (kel_xlate_open(&xlates[i], kPairs[i].to, kPairs[i].from, pool) != KEL_SUCCESS)
                std::abort();
        }
    }
    if (size == 0) return 0;
    kel_xlate_t *t = xlates[data[0] % kCount];
    kel_size_t room = 1 + (data[0] >> 3);
    const char *in = reinterpret_cast<const char *>(data) + 1;
    kel_size_t in_left = size - 1;
    std::vector<char> out(room);
    // Start from the initial shift state, whatever the previous input left.
    kel_xlate_conv_buffer(t, nullptr, nullptr, nullptr, nullptr);
    for (int rounds = 0; in_left > 0 && rounds < 100000; ++rounds) {
        kel_size_t before = in_left, out_left = room;
        kel_status_t rv =
            kel_xlate_conv_buffer(t, in + (size - 1 - in_left), &in_left, out.data(), &out_left);
        if (in_left > before || out_left > room) std::abort();
        if (rv != KEL_SUCCESS) break;
        // No progress with all the room free: the next character does not fit at all.
        if (in_left == before && out_left == room) break;
    }
    kel_size_t out_left = room;
    kel_xlate_conv_buffer(t, nullptr, nullptr, out.data(), &out_left);
    if (out_left > room) std::abort();
    return 0;
}
