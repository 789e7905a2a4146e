// SPDX-License-Identifier: MIT
// MD4 (RFC 1320): the block transform and the digest functions over the shared MD4/MD5
// buffering.
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "kel_md4.h"
#include "kel_crypto_internal.h"

namespace {

using kel::crypto::load_le32;
using kel::crypto::Xlate;

// Round constants: none in round 1, then the square roots of 2 and 3 scaled by 2^30.
constexpr std::array<std::uint32_t, 3> kRoundAdd = {0, 0x5A827999, 0x6ED9EBA1};
// Rotation amounts: four per round, used in turn.
constexpr std::array<int, 12> kShift = {3, 7, 11, 19, 3, 5, 9, 13, 3, 9, 11, 15};
// The message word order of round 3 (rounds 1 and 2 follow from the step number).
constexpr std::array<int, 16> kRound3Word = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
static_assert(kShift.size() == 12 && kRound3Word.size() == 16);

constexpr int word_of(int i) {
    switch (i / 16) {
        case 0:
            return i;
        case 1:
            return (i % 4) * 4 + (i % 16) / 4;
        default:
            return kRound3Word[i % 16];
    }
}

// Step I of 48, with the working words rotating roles as in the MD5 transform.
template <int I>
struct Step {
    [[gnu::always_inline]] static void run(std::uint32_t (&v)[4], const unsigned char *block) {
        constexpr int a = (4 - I % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        std::uint32_t t = v[a] + (kRoundAdd[I / 16] + load_le32(block + 4 * word_of(I)));
        if constexpr (I < 16)
            t += v[d] ^ (v[b] & (v[c] ^ v[d]));
        else if constexpr (I < 32)
            t += (v[c] & v[d]) | (v[b] & (v[c] | v[d]));
        else
            t += v[b] ^ (v[c] ^ v[d]);
        v[a] = std::rotl(t, kShift[I / 16 * 4 + I % 4]);
    }
};

constexpr kel::crypto::MdBlocks md4_blocks = kel::crypto::md_blocks<Step, 48>;

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_md4_init(kel_md4_ctx_t *context) noexcept {
    kel::crypto::md_init(context);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_md4_set_xlate(kel_md4_ctx_t *context,
                                                     kel_xlate_t *xlate) noexcept {
    return kel::crypto::md_set_xlate(context, xlate);
}

extern "C" KEL_EXPORT kel_status_t kel_md4_update(kel_md4_ctx_t *context,
                                                  const unsigned char *input,
                                                  kel_size_t inputLen) noexcept {
    return kel::crypto::md_update<kel_md4_ctx_t, md4_blocks>(context, input, inputLen,
                                                             Xlate::apply);
}

extern "C" KEL_EXPORT kel_status_t kel_md4_final(unsigned char digest[KEL_MD4_DIGEST_LEN],
                                                 kel_md4_ctx_t *context) noexcept {
    return kel::crypto::md_final<kel_md4_ctx_t, md4_blocks>(digest, context);
}

extern "C" KEL_EXPORT kel_status_t kel_md4(unsigned char digest[KEL_MD4_DIGEST_LEN],
                                           const unsigned char *input,
                                           kel_size_t inputLen) noexcept {
    return kel::crypto::md_digest<kel_md4_ctx_t, md4_blocks>(digest, input, inputLen);
}
