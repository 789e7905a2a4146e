// SPDX-License-Identifier: MIT
// MD5 (RFC 1321): the block transform, the digest functions over the shared MD4/MD5
// buffering, and the iterated MD5 password hash with the magic "$kel1$".
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>

#include "kel_md5.h"
#include "kel_strings.h"
#include "kel_crypto_internal.h"

namespace {

using kel::crypto::load_le32;
using kel::crypto::Xlate;

// The additive constants, floor(abs(sin(i + 1)) * 2^32).
constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
static_assert(kSine.size() == 64);

// Rotation amounts: four per round, used in turn.
constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
static_assert(kShift.size() == 16);

// The message word step i reads.
constexpr int word_of(int i) {
    switch (i / 16) {
        case 0:
            return i;
        case 1:
            return (5 * i + 1) % 16;
        case 2:
            return (3 * i + 5) % 16;
        default:
            return (7 * i) % 16;
    }
}

// Step I of 64. The four working words rotate roles each step, so v is indexed by constants
// and stays in registers. The message word and constant are added first: they do not wait for
// the previous step.
template <int I>
struct Step {
    [[gnu::always_inline]] static void run(std::uint32_t (&v)[4], const unsigned char *block) {
        constexpr int a = (4 - I % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        std::uint32_t t = v[a] + (kSine[I] + load_le32(block + 4 * word_of(I)));
        if constexpr (I < 16) {
            t += v[d] ^ (v[b] & (v[c] ^ v[d]));
        } else if constexpr (I < 32) {
            // (b & d) | (c & ~d): the two halves never share a bit, so they may be added apart.
            t += (~v[d] & v[c]);
            t += (v[d] & v[b]);
        } else if constexpr (I < 48) {
            t += v[b] ^ (v[c] ^ v[d]);
        } else {
            t += v[c] ^ (v[b] | ~v[d]);
        }
        v[a] = v[b] + std::rotl(t, kShift[I / 16 * 4 + I % 4]);
    }
};

constexpr kel::crypto::MdBlocks md5_blocks = kel::crypto::md_blocks<Step, 64>;

// The update with the choice the password hash needs: its digest bytes are hashed untranslated
// whatever the context carries.
kel_status_t md5_update_buffer(kel_md5_ctx_t *ctx, const unsigned char *input, std::size_t len,
                               Xlate mode) {
    return kel::crypto::md_update<kel_md5_ctx_t, md5_blocks>(ctx, input, len, mode);
}

const unsigned char *bytes(const char *s) {
    return reinterpret_cast<const unsigned char *>(s);
}

constexpr std::string_view kMagic = KEL_MD5_PASSWORD_PREFIX;
static_assert(kMagic.size() == KEL_MD5_PASSWORD_PREFIX_LEN);
constexpr std::string_view kItoa64 =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(kItoa64.size() == 64);
// Rounds of the key-stretching loop.
constexpr int kRounds = 1000;

// Writes n characters of itoa64, the least significant six bits of v first.
char *to64(char *s, unsigned long v, int n) {
    while (n-- > 0) {
        *s++ = kItoa64[v & 0x3f];
        v >>= 6;
    }
    return s;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_md5_init(kel_md5_ctx_t *context) noexcept {
    kel::crypto::md_init(context);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_md5_set_xlate(kel_md5_ctx_t *context,
                                                     kel_xlate_t *xlate) noexcept {
    return kel::crypto::md_set_xlate(context, xlate);
}

extern "C" KEL_EXPORT kel_status_t kel_md5_update(kel_md5_ctx_t *context,
                                                  const unsigned char *input,
                                                  kel_size_t inputLen) noexcept {
    return md5_update_buffer(context, input, inputLen, Xlate::apply);
}

extern "C" KEL_EXPORT kel_status_t kel_md5_final(unsigned char digest[KEL_MD5_DIGEST_LEN],
                                                 kel_md5_ctx_t *context) noexcept {
    return kel::crypto::md_final<kel_md5_ctx_t, md5_blocks>(digest, context);
}

extern "C" KEL_EXPORT kel_status_t kel_md5(unsigned char digest[KEL_MD5_DIGEST_LEN],
                                           const unsigned char *input,
                                           kel_size_t inputLen) noexcept {
    return kel::crypto::md_digest<kel_md5_ctx_t, md5_blocks>(digest, input, inputLen);
}

extern "C" KEL_EXPORT kel_status_t kel_md5_encode(const char *pw, const char *salt, char *result,
                                                  kel_size_t nbytes) noexcept {
    // A salt may come as a whole stored hash: skip the magic, stop at the "$" before the hash.
    const char *sp = salt;
    if (strncmp(sp, kMagic.data(), kMagic.size()) == 0) sp += kMagic.size();
    std::size_t sl = 0;
    while (sl < KEL_MD5_PASSWORD_SALT_MAX && sp[sl] != '\0' && sp[sl] != '$') ++sl;
    const unsigned char *p = bytes(pw), *s = bytes(sp);
    const std::size_t pl = strlen(pw);
    // Nothing here is ever translated: the contexts are fresh and get no translator.
    auto add = [](kel_md5_ctx_t *ctx, const unsigned char *in, std::size_t n) {
        md5_update_buffer(ctx, in, n, Xlate::skip);
    };

    kel_md5_ctx_t a, b;
    unsigned char f[KEL_MD5_DIGEST_LEN];
    kel::crypto::md_init(&a);
    add(&a, p, pl);
    add(&a, bytes(kMagic.data()), kMagic.size());
    add(&a, s, sl);

    kel::crypto::md_init(&b);
    add(&b, p, pl);
    add(&b, s, sl);
    add(&b, p, pl);
    kel_md5_final(f, &b);
    for (std::size_t left = pl; left > 0; left -= std::min<std::size_t>(left, sizeof f))
        add(&a, f, std::min<std::size_t>(left, sizeof f));
    // From here on f is a zero byte for each set bit of the length.
    memset(f, 0, sizeof f);
    for (std::size_t i = pl; i != 0; i >>= 1) add(&a, (i & 1) ? f : p, 1);
    kel_md5_final(f, &a);

    for (int i = 0; i < kRounds; ++i) {
        kel::crypto::md_init(&b);
        if (i & 1)
            add(&b, p, pl);
        else
            add(&b, f, sizeof f);
        if (i % 3) add(&b, s, sl);
        if (i % 7) add(&b, p, pl);
        if (i & 1)
            add(&b, f, sizeof f);
        else
            add(&b, p, pl);
        kel_md5_final(f, &b);
    }

    char text[KEL_MD5_PASSWORD_MAX + 1];
    char *t = std::copy(kMagic.begin(), kMagic.end(), text);
    t = std::copy(sp, sp + sl, t);
    *t++ = '$';
    t = to64(t, (f[0] << 16) | (f[6] << 8) | f[12], 4);
    t = to64(t, (f[1] << 16) | (f[7] << 8) | f[13], 4);
    t = to64(t, (f[2] << 16) | (f[8] << 8) | f[14], 4);
    t = to64(t, (f[3] << 16) | (f[9] << 8) | f[15], 4);
    t = to64(t, (f[4] << 16) | (f[10] << 8) | f[5], 4);
    t = to64(t, f[11], 2);
    *t = '\0';
    explicit_bzero(f, sizeof f);
    if (nbytes >= 2) kel_cpystrn(result, text, nbytes - 1);
    explicit_bzero(text, sizeof text);
    return KEL_SUCCESS;
}
