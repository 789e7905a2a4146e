// SPDX-License-Identifier: MIT
/** @file
 * @brief SHA-1 message digests (FIPS 180-1), and the "{SHA}" password form.
 * @ingroup sha1
 */
#ifndef KEL_SHA1_H
#define KEL_SHA1_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup sha1
 * SHA-1 over a context record the caller owns, and the "{SHA}" password form (the Base64 text
 * of a password's SHA-1 digest).
 *
 * SHA-1 is not collision resistant, and the unsalted "{SHA}" form is weak against dictionary
 * attacks: both are here for the protocols and stored files that use them. Nothing is
 * allocated; a context lives wherever the caller puts it. The block transform uses the
 * processor's SHA instructions when it has them, chosen once per process.
 *
 * Threads: a context belongs to one thread at a time. The functions are reentrant.
 * @{
 */

/** Bytes in a SHA-1 digest. */
#define KEL_SHA1_DIGEST_LEN 20

/** The prefix of the SHA-1 password form. */
#define KEL_SHA1_PASSWORD_PREFIX "{SHA}"
/** The length of ::KEL_SHA1_PASSWORD_PREFIX. */
#define KEL_SHA1_PASSWORD_PREFIX_LEN 5
/** The buffer kel_sha1_base64() writes: the prefix, 28 Base64 characters and the terminator. */
#define KEL_SHA1_PASSWORD_BUFSIZE 34

/** A SHA-1 computation in progress. The fields are open so that a context can live on the
 * stack; only these functions change them. */
typedef struct kel_sha1_ctx_t {
    kel_uint32_t digest[5]; /**< the chaining value */
    kel_uint32_t count_lo;  /**< bits hashed so far, low word */
    kel_uint32_t count_hi;  /**< bits hashed so far, high word */
    kel_uint32_t data[16];  /**< the partial input block */
    kel_int32_t held;       /**< bytes held in data */
} kel_sha1_ctx_t;

/** Starts a digest: the initial chaining value, zero counts, nothing held.
 * @param context The context. */
KEL_EXPORT void kel_sha1_init(kel_sha1_ctx_t *context) KEL_NOEXCEPT;

/** Hashes more bytes. Any split of a message into updates gives the digest of the whole.
 * @param context  The context.
 * @param input    The bytes.
 * @param inputLen How many. */
KEL_EXPORT void kel_sha1_update_binary(kel_sha1_ctx_t *context, const unsigned char *input,
                                       unsigned int inputLen) KEL_NOEXCEPT;

/** As kel_sha1_update_binary(), for character data; nothing is translated.
 * @param context  The context.
 * @param input    The characters.
 * @param inputLen How many. */
KEL_EXPORT void kel_sha1_update(kel_sha1_ctx_t *context, const char *input,
                                unsigned int inputLen) KEL_NOEXCEPT;

/** Finishes the digest. The context keeps its final state (it is not cleared): initialise it
 * again before another digest.
 * @param digest  Receives the ::KEL_SHA1_DIGEST_LEN bytes.
 * @param context The context. */
KEL_EXPORT void kel_sha1_final(unsigned char digest[KEL_SHA1_DIGEST_LEN],
                               kel_sha1_ctx_t *context) KEL_NOEXCEPT;

/** Writes the SHA-1 password form of a password: "{SHA}", the 28-character Base64 text of the
 * digest (ending in "=") and a terminator. A "{SHA}" at the start of clear is hashed like any
 * other text. The scratch that held the digest is cleared before return.
 * @param clear The password.
 * @param len   Its length; a negative len hashes nothing and writes an empty text, which no
 *              stored hash matches.
 * @param out   Receives the text; holds ::KEL_SHA1_PASSWORD_BUFSIZE bytes. */
KEL_EXPORT void kel_sha1_base64(const char *clear, int len, char *out) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_SHA1_H */
