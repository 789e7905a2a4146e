// SPDX-License-Identifier: MIT
/* SHA-1 message digests (FIPS 180-1) over a context record the caller owns, and the "{SHA}"
 * password form (the Base64 text of a password's SHA-1 digest).
 *
 * SHA-1 is not collision resistant, and the unsalted "{SHA}" form is weak against dictionary
 * attacks: both are here for the protocols and stored files that use them. Nothing is
 * allocated; a context lives wherever the caller puts it and belongs to one thread at a time.
 * The block transform uses the processor's SHA instructions when it has them, chosen once per
 * process. The functions are reentrant. */
#ifndef KEL_SHA1_H
#define KEL_SHA1_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes in a SHA-1 digest. */
#define KEL_SHA1_DIGEST_LEN 20

/* The prefix of the SHA-1 password form, and its length. */
#define KEL_SHA1_PASSWORD_PREFIX "{SHA}"
#define KEL_SHA1_PASSWORD_PREFIX_LEN 5
/* The buffer kel_sha1_base64 writes: the prefix, 28 Base64 characters and the terminator. */
#define KEL_SHA1_PASSWORD_BUFSIZE 34

/* A SHA-1 computation in progress. The fields are open so that a context can live on the stack;
 * only these functions change them. */
typedef struct kel_sha1_ctx_t {
    kel_uint32_t digest[5]; /* the chaining value */
    kel_uint32_t count_lo;  /* bits hashed so far, low word */
    kel_uint32_t count_hi;  /* bits hashed so far, high word */
    kel_uint32_t data[16];  /* the partial input block */
    kel_int32_t held;       /* bytes held in data */
} kel_sha1_ctx_t;

/* Starts a digest: the initial chaining value, zero counts, nothing held. */
KEL_EXPORT void kel_sha1_init(kel_sha1_ctx_t *context) KEL_NOEXCEPT;

/* Hashes inputLen more bytes at input. Any split of a message into updates gives the digest of
 * the whole. */
KEL_EXPORT void kel_sha1_update_binary(kel_sha1_ctx_t *context, const unsigned char *input,
                                       unsigned int inputLen) KEL_NOEXCEPT;

/* The same for character data; nothing is translated. */
KEL_EXPORT void kel_sha1_update(kel_sha1_ctx_t *context, const char *input,
                                unsigned int inputLen) KEL_NOEXCEPT;

/* Finishes the digest and writes its KEL_SHA1_DIGEST_LEN bytes to digest. The context keeps its
 * final state (it is not cleared): initialise it again before another digest. */
KEL_EXPORT void kel_sha1_final(unsigned char digest[KEL_SHA1_DIGEST_LEN],
                               kel_sha1_ctx_t *context) KEL_NOEXCEPT;

/* Writes the SHA-1 password form of the len bytes at clear into out, which holds
 * KEL_SHA1_PASSWORD_BUFSIZE bytes: "{SHA}", the 28-character Base64 text of the digest (ending
 * in "=") and a terminator. A "{SHA}" at the start of clear is hashed like any other text. A
 * negative len hashes nothing and writes an empty text, which no stored hash matches. The
 * scratch that held the digest is cleared before return. */
KEL_EXPORT void kel_sha1_base64(const char *clear, int len, char *out) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_SHA1_H */
