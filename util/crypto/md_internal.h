// The input buffering and finishing that MD4 and MD5 share: both hash 64-byte blocks into four
// little-endian state words and pad the same way, so one template serves either context type
// with its own block transform.
#ifndef KEL_UTIL_CRYPTO_MD_INTERNAL_H
#define KEL_UTIL_CRYPTO_MD_INTERNAL_H

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "endian_internal.h"
#include "kel_errno.h"
#include "kel_xlate.h"

namespace kel::crypto {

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

}  // namespace kel::crypto

#endif  // KEL_UTIL_CRYPTO_MD_INTERNAL_H
