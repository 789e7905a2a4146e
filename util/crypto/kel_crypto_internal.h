// SPDX-License-Identifier: MIT
// Internals shared by the digest and identifier code: fixed-order word loads and stores, the
// block loop and buffering MD4 and MD5 share, the SHA-1 transforms, and the identifier clock.
#ifndef KEL_UTIL_CRYPTO_KEL_CRYPTO_INTERNAL_H
#define KEL_UTIL_CRYPTO_KEL_CRYPTO_INTERNAL_H

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KEL_SHA1_HAVE_SHANI 1
#else
#define KEL_SHA1_HAVE_SHANI 0
#endif

#include "kel_errno.h"
#include "kel_sha1.h"
#include "kel_xlate.h"

// Loading and storing 32-bit words in a fixed byte order, for the digest transforms: MD4 and
// MD5 read little-endian words, SHA-1 big-endian ones.
namespace kel::crypto {

template <std::endian Order>
inline std::uint32_t load32(const unsigned char *p) {
    std::uint32_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (Order != std::endian::native) v = __builtin_bswap32(v);
    return v;
}

template <std::endian Order>
inline void store32(unsigned char *p, std::uint32_t v) {
    if constexpr (Order != std::endian::native) v = __builtin_bswap32(v);
    memcpy(p, &v, sizeof v);
}

inline std::uint32_t load_le32(const unsigned char *p) {
    return load32<std::endian::little>(p);
}
inline void store_le32(unsigned char *p, std::uint32_t v) {
    store32<std::endian::little>(p, v);
}
inline std::uint32_t load_be32(const unsigned char *p) {
    return load32<std::endian::big>(p);
}
inline void store_be32(unsigned char *p, std::uint32_t v) {
    store32<std::endian::big>(p, v);
}

// The input buffering and finishing that MD4 and MD5 share: both hash 64-byte blocks into four
// little-endian state words and pad the same way, so one template serves either context type
// with its own block transform.

inline constexpr std::size_t kMdBlock = 64;
// Where the bit count goes in the last block.
inline constexpr std::size_t kMdCountAt = 56;
// Translated input is hashed through a stack buffer of this many bytes.
inline constexpr std::size_t kMdXlateChunk = 8 * kMdBlock;

// Hashes nblocks consecutive 64-byte blocks into state.
using MdBlocks = void (*)(std::uint32_t state[4], const unsigned char *blocks, std::size_t nblocks);

template <template <int> class Step, std::size_t... I>
[[gnu::always_inline]] inline void md_steps(std::uint32_t (&v)[4], const unsigned char *block,
                                            std::index_sequence<I...>) {
    (Step<I>::run(v, block), ...);
}

// The block loop both share: the N steps of Step<0> to Step<N-1>, unrolled, run over a copy of
// the state, which is then added into it. The four working words rotate roles from step to
// step, so the steps index them by constants and they stay in registers.
template <template <int> class Step, int N>
void md_blocks(std::uint32_t state[4], const unsigned char *p, std::size_t nblocks) {
    std::uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    for (; nblocks != 0; --nblocks, p += kMdBlock) {
        std::uint32_t v[4] = {s0, s1, s2, s3};
        md_steps<Step>(v, p, std::make_index_sequence<N>{});
        s0 += v[0];
        s1 += v[1];
        s2 += v[2];
        s3 += v[3];
    }
    state[0] = s0;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
}

// Whether an update translates its input through the context's translator. Digest bytes fed
// back into a hash (as MD5-crypt does) are not text and must not be translated.
enum class Xlate { apply, skip };

// Sets a context to the initial chaining value, a zero count and no translator.
template <typename Ctx>
void md_init(Ctx *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
    ctx->xlate = nullptr;
}

// Stores a translator that converts byte for byte; refuses any other.
template <typename Ctx>
kel_status_t md_set_xlate(Ctx *ctx, kel_xlate_t *xlate) {
    if (xlate != nullptr) {
        int single_byte = 0;
        kel_status_t rv = kel_xlate_sb_get(xlate, &single_byte);
        if (rv != KEL_SUCCESS) return rv;
        if (!single_byte) return KEL_EINVAL;
    }
    ctx->xlate = xlate;
    return KEL_SUCCESS;
}

// Copies n bytes, translating them when xlate is set. A table-mode translator converts byte for
// byte and cannot fail, so its status carries nothing.
inline void md_move(unsigned char *dst, const unsigned char *src, std::size_t n,
                    kel_xlate_t *xlate) {
    if (n == 0) return;
    if (xlate == nullptr) {
        memcpy(dst, src, n);
        return;
    }
    kel_size_t in_left = n, out_left = n;
    kel_xlate_conv_buffer(xlate, reinterpret_cast<const char *>(src), &in_left,
                          reinterpret_cast<char *>(dst), &out_left);
}

// Hashes len more bytes. Whole blocks go to the transform straight from the input; only the
// head that completes a held partial block and the tail are copied into the context.
template <typename Ctx, MdBlocks Blocks>
kel_status_t md_update(Ctx *ctx, const unsigned char *input, std::size_t len, Xlate mode) {
    kel_xlate_t *xlate = mode == Xlate::apply ? ctx->xlate : nullptr;
    std::size_t idx = (ctx->count[0] >> 3) % kMdBlock;

    // The bit count, modulo 2^64, in two 32-bit words.
    const auto bits_lo = static_cast<std::uint32_t>(len << 3);
    ctx->count[0] += bits_lo;
    if (ctx->count[0] < bits_lo) ++ctx->count[1];
    ctx->count[1] += static_cast<std::uint32_t>(len >> 29);

    if (idx != 0) {
        const std::size_t part = kMdBlock - idx;
        if (len < part) {
            md_move(ctx->buffer + idx, input, len, xlate);
            return KEL_SUCCESS;
        }
        md_move(ctx->buffer + idx, input, part, xlate);
        Blocks(ctx->state, ctx->buffer, 1);
        input += part;
        len -= part;
    }
    const std::size_t whole = len / kMdBlock;
    if (xlate == nullptr) {
        if (whole != 0) Blocks(ctx->state, input, whole);
    } else if (whole != 0) {
        unsigned char chunk[kMdXlateChunk];
        for (std::size_t done = 0; done < whole;) {
            const std::size_t n = std::min(whole - done, kMdXlateChunk / kMdBlock);
            md_move(chunk, input + done * kMdBlock, n * kMdBlock, xlate);
            Blocks(ctx->state, chunk, n);
            done += n;
        }
        explicit_bzero(chunk, sizeof chunk);
    }
    md_move(ctx->buffer, input + whole * kMdBlock, len % kMdBlock, xlate);
    return KEL_SUCCESS;
}

// Pads (0x80, zeros, the bit count little-endian, never translated), writes the digest and
// clears the whole context, translator included.
template <typename Ctx, MdBlocks Blocks>
kel_status_t md_final(unsigned char digest[16], Ctx *ctx) {
    const std::size_t idx = (ctx->count[0] >> 3) % kMdBlock;
    ctx->buffer[idx] = 0x80;
    if (idx + 1 > kMdCountAt) {
        memset(ctx->buffer + idx + 1, 0, kMdBlock - idx - 1);
        Blocks(ctx->state, ctx->buffer, 1);
        memset(ctx->buffer, 0, kMdCountAt);
    } else {
        memset(ctx->buffer + idx + 1, 0, kMdCountAt - idx - 1);
    }
    store_le32(ctx->buffer + kMdCountAt, ctx->count[0]);
    store_le32(ctx->buffer + kMdCountAt + 4, ctx->count[1]);
    Blocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
    // The context held the message's last bytes and chaining value; the wipe must survive
    // the optimiser even when the caller never reads the context again.
    explicit_bzero(ctx, sizeof *ctx);
    return KEL_SUCCESS;
}

// The one-shot digest: a local context, never translated.
template <typename Ctx, MdBlocks Blocks>
kel_status_t md_digest(unsigned char digest[16], const unsigned char *input, std::size_t len) {
    Ctx ctx;
    md_init(&ctx);
    kel_status_t rv = md_update<Ctx, Blocks>(&ctx, input, len, Xlate::skip);
    if (rv != KEL_SUCCESS) return rv;
    return md_final<Ctx, Blocks>(digest, &ctx);
}

// The SHA-1 block transforms (portable code, and the x86 SHA instructions where the processor
// has them), the check for those instructions, and the buffering over a transform given as a
// template argument, so that each transform can be driven through whole digests on its own.

inline constexpr std::size_t kSha1Block = 64;
// Where the bit count goes in the last block.
inline constexpr std::size_t kSha1CountAt = 56;

// Hashes nblocks consecutive 64-byte blocks into state.
using Sha1Blocks = void (*)(std::uint32_t state[5], const unsigned char *blocks,
                            std::size_t nblocks);

inline constexpr std::array<std::uint32_t, 4> kSha1Add = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC,
                                                          0xCA62C1D6};

// Step T of 80. The five working words rotate roles each step, so v is indexed by constants and
// stays in registers; w is the message schedule as a ring of 16 words.
template <int T>
[[gnu::always_inline]] inline void sha1_step(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                                             const unsigned char *block) {
    constexpr int a = (5 - T % 5) % 5, b = (a + 1) % 5, c = (a + 2) % 5, d = (a + 3) % 5,
                  e = (a + 4) % 5;
    std::uint32_t x;
    if constexpr (T < 16) {
        x = w[T] = load_be32(block + 4 * T);
    } else {
        x = w[T % 16] =
            std::rotl(w[(T - 3) % 16] ^ w[(T - 8) % 16] ^ w[(T - 14) % 16] ^ w[T % 16], 1);
    }
    std::uint32_t f;
    if constexpr (T < 20)
        f = v[d] ^ (v[b] & (v[c] ^ v[d]));
    else if constexpr (T < 40 || T >= 60)
        f = v[b] ^ v[c] ^ v[d];
    else
        f = (v[b] & v[c]) | (v[d] & (v[b] | v[c]));
    v[e] += std::rotl(v[a], 5) + f + kSha1Add[T / 20] + x;
    v[b] = std::rotl(v[b], 30);
}

template <std::size_t... T>
[[gnu::always_inline]] inline void sha1_steps(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                                              const unsigned char *block,
                                              std::index_sequence<T...>) {
    (sha1_step<T>(v, w, block), ...);
}

inline void sha1_blocks_portable(std::uint32_t state[5], const unsigned char *p,
                                 std::size_t nblocks) {
    for (; nblocks != 0; --nblocks, p += kSha1Block) {
        std::uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
        std::uint32_t w[16];
        sha1_steps(v, w, p, std::make_index_sequence<80>{});
        for (int i = 0; i < 5; ++i) state[i] += v[i];
    }
}

#if KEL_SHA1_HAVE_SHANI
#define KEL_SHA1_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Whether the processor has the SHA extensions and the SSSE3 and SSE4.1 instructions the
// transform also uses.
inline bool sha1_cpu_has_shani() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA);
}

// Four rounds, group G of 20. abcd holds a, b, c, d (a in the top lane); e_in is the e value
// of the group with its message words added. msg[G % 4] holds the group's four message words;
// the schedule of the later groups is advanced alongside, each new group of words being
// sha1msg2(sha1msg1(W[G-4], W[G-3]) ^ W[G-2], W[G-1]).
template <int G>
[[gnu::always_inline]] KEL_SHA1_SHANI_TARGET inline void sha1_group(__m128i &abcd, __m128i &e,
                                                                    __m128i (&msg)[4]) {
    __m128i e_in;
    if constexpr (G == 0)
        e_in = _mm_add_epi32(e, msg[0]);
    else
        e_in = _mm_sha1nexte_epu32(e, msg[G % 4]);
    e = abcd;  // the next group's e is this group's a, rotated by sha1nexte
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, G / 5);
    if constexpr (G >= 3 && G <= 18)
        msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], msg[G % 4]);
    if constexpr (G >= 2 && G <= 17) msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], msg[G % 4]);
    if constexpr (G >= 1 && G <= 16)
        msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], msg[G % 4]);
}

template <std::size_t... G>
[[gnu::always_inline]] KEL_SHA1_SHANI_TARGET inline void sha1_groups(__m128i &abcd, __m128i &e,
                                                                     __m128i (&msg)[4],
                                                                     std::index_sequence<G...>) {
    (sha1_group<G>(abcd, e, msg), ...);
}

KEL_SHA1_SHANI_TARGET inline void sha1_blocks_shani(std::uint32_t state[5], const unsigned char *p,
                                                    std::size_t nblocks) {
    // Byte order of each 32-bit word reversed, and the words of the vector reversed too.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; nblocks != 0; --nblocks, p += kSha1Block) {
        const __m128i abcd_saved = abcd, e_saved = e;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), swap);
        sha1_groups(abcd, e, msg, std::make_index_sequence<20>{});
        e = _mm_sha1nexte_epu32(e, e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}
#undef KEL_SHA1_SHANI_TARGET
#else
inline bool sha1_cpu_has_shani() {
    return false;
}
#endif

// The input buffering and padding, over the transform Blocks. data is kept as the raw 64-byte
// block; the transforms read its words big-endian.
inline unsigned char *sha1_block_bytes(kel_sha1_ctx_t *ctx) {
    return reinterpret_cast<unsigned char *>(ctx->data);
}

inline void sha1_init(kel_sha1_ctx_t *ctx) {
    ctx->digest[0] = 0x67452301;
    ctx->digest[1] = 0xEFCDAB89;
    ctx->digest[2] = 0x98BADCFE;
    ctx->digest[3] = 0x10325476;
    ctx->digest[4] = 0xC3D2E1F0;
    ctx->count_lo = ctx->count_hi = 0;
    ctx->held = 0;
}

template <Sha1Blocks Blocks>
void sha1_update(kel_sha1_ctx_t *ctx, const unsigned char *input, unsigned int len) {
    const std::uint32_t bits_lo = len << 3;
    ctx->count_lo += bits_lo;
    if (ctx->count_lo < bits_lo) ++ctx->count_hi;
    ctx->count_hi += len >> 29;

    unsigned char *block = sha1_block_bytes(ctx);
    if (ctx->held != 0) {
        const unsigned int n = std::min<unsigned int>(kSha1Block - ctx->held, len);
        memcpy(block + ctx->held, input, n);
        ctx->held += static_cast<std::int32_t>(n);
        if (ctx->held < static_cast<std::int32_t>(kSha1Block)) return;
        Blocks(ctx->digest, block, 1);
        input += n;
        len -= n;
    }
    const std::size_t whole = len / kSha1Block;
    if (whole != 0) Blocks(ctx->digest, input, whole);
    const std::size_t rest = len % kSha1Block;
    if (rest != 0) memcpy(block, input + whole * kSha1Block, rest);
    ctx->held = static_cast<std::int32_t>(rest);
}

template <Sha1Blocks Blocks>
void sha1_final(unsigned char digest[KEL_SHA1_DIGEST_LEN], kel_sha1_ctx_t *ctx) {
    unsigned char *block = sha1_block_bytes(ctx);
    const std::size_t idx = (ctx->count_lo >> 3) % kSha1Block;
    block[idx] = 0x80;
    if (idx + 1 > kSha1CountAt) {
        memset(block + idx + 1, 0, kSha1Block - idx - 1);
        Blocks(ctx->digest, block, 1);
        memset(block, 0, kSha1CountAt);
    } else {
        memset(block + idx + 1, 0, kSha1CountAt - idx - 1);
    }
    store_be32(block + kSha1CountAt, ctx->count_hi);
    store_be32(block + kSha1CountAt + 4, ctx->count_lo);
    Blocks(ctx->digest, block, 1);
    for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->digest[i]);
}

// The timestamp rule of the identifier generator: how a clock reading becomes a timestamp
// above every one given out before.

// 100-nanosecond intervals from 1582-10-15 00:00 UTC, where identifier time starts, to
// 1970-01-01.
inline constexpr std::uint64_t kUuidEpochOffset = 0x01B21DD213814000ULL;
static_assert(kUuidEpochOffset == 122192928000000000ULL);

// The last clock reading and what was added to it. Readings come in microseconds times ten, so
// several identifiers within one tick, or a clock set back, need the fudge to stay apart.
struct UuidClock {
    std::uint64_t last = 0;
    std::uint64_t fudge = 0;

    // The timestamp for the clock reading now: above the last one given out (last + fudge).
    // A reading that does not pass the last timestamp, equal to it included, is moved one past
    // it; only a reading beyond it is taken as it is.
    constexpr std::uint64_t next(std::uint64_t now) {
        if (now != last) {
            fudge = now <= last + fudge ? last + fudge - now + 1 : 0;
            last = now;
        } else {
            ++fudge;
        }
        return now + fudge;
    }
};

}  // namespace kel::crypto

#endif  // KEL_UTIL_CRYPTO_KEL_CRYPTO_INTERNAL_H
