// SPDX-License-Identifier: MIT
// SHA-1 (FIPS 180-1) over the transform this processor runs best, chosen on first use, and the
// "{SHA}" password form.
#include <string.h>

#include <atomic>

#include "kel_base64.h"
#include "kel_sha1.h"
#include "kel_crypto_internal.h"

namespace {

using kel::crypto::Sha1Blocks;

// Declared ahead because chosen starts out pointing here, while the body below stores into chosen.
void resolve(std::uint32_t state[5], const unsigned char *p, std::size_t nblocks);

// Starts at resolve, which puts the chosen transform here. Racing first calls choose the same.
constinit std::atomic<Sha1Blocks> chosen{resolve};

// Runs in place of a transform until a choice is stored: it picks one, publishes it, then hashes
// the blocks it was handed.
void resolve(std::uint32_t state[5], const unsigned char *p, std::size_t nblocks) {
    Sha1Blocks blocks = kel::crypto::sha1_blocks_portable;
#if KEL_SHA1_HAVE_SHANI
    if (kel::crypto::sha1_cpu_has_shani()) blocks = kel::crypto::sha1_blocks_shani;
#endif
    // Relaxed order is enough, since the pointer guards no other data; a thread that still sees
    // the old value just resolves again.
    chosen.store(blocks, std::memory_order_relaxed);
    // Without this call, the blocks that triggered the choice would be missing from the state.
    blocks(state, p, nblocks);
}

// The templates below need a function fixed at compile time; this one reads the run-time choice on
// each call.
void dispatch(std::uint32_t state[5], const unsigned char *p, std::size_t nblocks) {
    chosen.load(std::memory_order_relaxed)(state, p, nblocks);
}

}  // namespace

extern "C" KEL_EXPORT void kel_sha1_init(kel_sha1_ctx_t *context) noexcept {
    kel::crypto::sha1_init(context);
}

extern "C" KEL_EXPORT void kel_sha1_update_binary(kel_sha1_ctx_t *context,
                                                  const unsigned char *input,
                                                  unsigned int inputLen) noexcept {
    kel::crypto::sha1_update<dispatch>(context, input, inputLen);
}

extern "C" KEL_EXPORT void kel_sha1_update(kel_sha1_ctx_t *context, const char *input,
                                           unsigned int inputLen) noexcept {
    kel::crypto::sha1_update<dispatch>(context, reinterpret_cast<const unsigned char *>(input),
                                       inputLen);
}

extern "C" KEL_EXPORT void kel_sha1_final(unsigned char digest[KEL_SHA1_DIGEST_LEN],
                                          kel_sha1_ctx_t *context) noexcept {
    kel::crypto::sha1_final<dispatch>(digest, context);
}

// No size is passed for out, so the caller must leave room for the prefix, the 28 base64
// characters of a 20-byte digest and the terminator.
extern "C" KEL_EXPORT void kel_sha1_base64(const char *clear, int len, char *out) noexcept {
    // Cast to unsigned, a len of -1 would become 4294967295 bytes to read. Zero passes and hashes
    // the empty message.
    if (len < 0) {
        *out = '\0';
        return;
    }
    kel_sha1_ctx_t ctx;
    unsigned char digest[KEL_SHA1_DIGEST_LEN];
    kel::crypto::sha1_init(&ctx);
    kel::crypto::sha1_update<dispatch>(&ctx, reinterpret_cast<const unsigned char *>(clear),
                                       static_cast<unsigned int>(len));
    kel::crypto::sha1_final<dispatch>(digest, &ctx);
    memcpy(out, KEL_SHA1_PASSWORD_PREFIX, KEL_SHA1_PASSWORD_PREFIX_LEN);
    kel_base64_encode_binary(out + KEL_SHA1_PASSWORD_PREFIX_LEN, digest, sizeof digest);
    // The context still holds the end of the password.
    explicit_bzero(&ctx, sizeof ctx);
    explicit_bzero(digest, sizeof digest);
}
