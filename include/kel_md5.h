// SPDX-License-Identifier: MIT
/** @file
 * @brief MD5 message digests (RFC 1321), and the iterated MD5 password hash.
 * @ingroup md5
 */
#ifndef KEL_MD5_H
#define KEL_MD5_H

#include "kel_errno.h"
#include "kel_types.h"
#include "kel_xlate.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup md5
 * MD5 over a context record the caller owns, with optional translation of the input through a
 * single-byte translator, and the iterated MD5 password hash with the magic "$kel1$".
 *
 * MD5 is not collision resistant: use it for checksums and for the stored formats that need
 * it. Nothing is allocated; a context lives wherever the caller puts it (typically the stack).
 *
 * Threads: a context belongs to one thread at a time. The functions share no state and are
 * reentrant.
 * @{
 */

/** Bytes in an MD5 digest. */
#define KEL_MD5_DIGEST_LEN 16

/** The magic that starts an MD5-crypt password hash. */
#define KEL_MD5_PASSWORD_PREFIX "$kel1$"
/** The length of ::KEL_MD5_PASSWORD_PREFIX. */
#define KEL_MD5_PASSWORD_PREFIX_LEN 6
/** The longest salt an MD5-crypt hash uses, in characters. */
#define KEL_MD5_PASSWORD_SALT_MAX 8
/** The longest MD5-crypt hash text: the magic, 8 salt characters, "$" and 22 characters. */
#define KEL_MD5_PASSWORD_MAX 37
/** The result buffer kel_md5_encode() needs for the longest hash: the text, its terminator and
 * one byte more (the copy into the buffer keeps its last byte unused). */
#define KEL_MD5_PASSWORD_BUFSIZE 39

/** An MD5 computation in progress. The fields are open so that a context can live on the
 * stack; only these functions change them. */
typedef struct kel_md5_ctx_t {
    kel_uint32_t state[4];    /**< the chaining value */
    kel_uint32_t count[2];    /**< bits hashed so far, modulo 2^64, low word first */
    unsigned char buffer[64]; /**< the partial input block: (count[0] >> 3) % 64 bytes */
    kel_xlate_t *xlate;       /**< input translator, or null */
} kel_md5_ctx_t;

/** Starts a digest: the initial chaining value, a zero count and no translator.
 * @param context The context.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md5_init(kel_md5_ctx_t *context) KEL_NOEXCEPT;

/** Makes every later update translate its input before hashing it. Only a translator that
 * converts byte for byte by table qualifies (kel_xlate_sb_get()).
 * @param context The context.
 * @param xlate   The translator, which must stay open while the context uses it; null switches
 *                translation off again.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a translator that does not convert by table; the context is left as it
 *         was.
 * @return Otherwise the failing status of kel_xlate_sb_get(). */
KEL_EXPORT kel_status_t kel_md5_set_xlate(kel_md5_ctx_t *context, kel_xlate_t *xlate) KEL_NOEXCEPT;

/** Hashes more bytes (translated, if a translator is set). Any split of a message into updates
 * gives the digest of the whole.
 * @param context  The context.
 * @param input    The bytes.
 * @param inputLen How many.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md5_update(kel_md5_ctx_t *context, const unsigned char *input,
                                       kel_size_t inputLen) KEL_NOEXCEPT;

/** Finishes the digest and sets every byte of the context to zero, translator included:
 * initialise it again before reuse. The padding and the length are never translated.
 * @param digest  Receives the ::KEL_MD5_DIGEST_LEN bytes.
 * @param context The context.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md5_final(unsigned char digest[KEL_MD5_DIGEST_LEN],
                                      kel_md5_ctx_t *context) KEL_NOEXCEPT;

/** The digest of some bytes, untranslated, on a context of its own.
 * @param digest   Receives the ::KEL_MD5_DIGEST_LEN bytes.
 * @param input    The bytes.
 * @param inputLen How many.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md5(unsigned char digest[KEL_MD5_DIGEST_LEN],
                                const unsigned char *input, kel_size_t inputLen) KEL_NOEXCEPT;

/** Writes the MD5-crypt hash of a password: "$kel1$", the salt, "$" and 22 characters of
 * "./0-9A-Za-z", 29 to 37 characters. Reentrant; the scratch that held the password or its
 * digests is cleared before return.
 * @param pw     The password.
 * @param salt   A bare salt or a whole stored hash (magic, salt, "$" and anything after): the
 *               salt is the text after a leading magic up to the first "$" or the end, at most
 *               8 characters.
 * @param result Receives the text, cut to nbytes - 2 characters and terminated, so
 *               ::KEL_MD5_PASSWORD_BUFSIZE bytes hold any hash.
 * @param nbytes Size of result; below 2 nothing is written.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md5_encode(const char *pw, const char *salt, char *result,
                                       kel_size_t nbytes) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_MD5_H */
