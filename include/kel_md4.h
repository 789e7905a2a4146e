// SPDX-License-Identifier: MIT
/** @file
 * @brief MD4 message digests (RFC 1320).
 * @ingroup md4
 */
#ifndef KEL_MD4_H
#define KEL_MD4_H

#include "kel_errno.h"
#include "kel_types.h"
#include "kel_xlate.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup md4
 * MD4 over a context record the caller owns, with optional translation of the input through a
 * single-byte translator.
 *
 * MD4 is broken as a cryptographic hash: use it only where a protocol or stored format asks for
 * it. Nothing is allocated; a context lives wherever the caller puts it (typically the stack).
 *
 * Threads: a context belongs to one thread at a time. The functions share no state and are
 * reentrant.
 * @{
 */

/** Bytes in an MD4 digest. */
#define KEL_MD4_DIGEST_LEN 16

/** An MD4 computation in progress. The fields are open so that a context can live on the
 * stack; only these functions change them. */
typedef struct kel_md4_ctx_t {
    kel_uint32_t state[4];    /**< the chaining value */
    kel_uint32_t count[2];    /**< bits hashed so far, modulo 2^64, low word first */
    unsigned char buffer[64]; /**< the partial input block: (count[0] >> 3) % 64 bytes */
    kel_xlate_t *xlate;       /**< input translator, or null */
} kel_md4_ctx_t;

/** Starts a digest: the initial chaining value, a zero count and no translator.
 * @param context The context.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md4_init(kel_md4_ctx_t *context) KEL_NOEXCEPT;

/** Makes every later update translate its input before hashing it. Only a translator that
 * converts byte for byte by table qualifies (kel_xlate_sb_get()).
 * @param context The context.
 * @param xlate   The translator, which must stay open while the context uses it; null switches
 *                translation off again.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a translator that does not convert by table; the context is left as it
 *         was.
 * @return Otherwise the failing status of kel_xlate_sb_get(). */
KEL_EXPORT kel_status_t kel_md4_set_xlate(kel_md4_ctx_t *context, kel_xlate_t *xlate) KEL_NOEXCEPT;

/** Hashes more bytes (translated, if a translator is set). Any split of a message into updates
 * gives the digest of the whole.
 * @param context  The context.
 * @param input    The bytes.
 * @param inputLen How many.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md4_update(kel_md4_ctx_t *context, const unsigned char *input,
                                       kel_size_t inputLen) KEL_NOEXCEPT;

/** Finishes the digest and sets every byte of the context to zero, translator included:
 * initialise it again before reuse. The padding and the length are never translated.
 * @param digest  Receives the ::KEL_MD4_DIGEST_LEN bytes.
 * @param context The context.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md4_final(unsigned char digest[KEL_MD4_DIGEST_LEN],
                                      kel_md4_ctx_t *context) KEL_NOEXCEPT;

/** The digest of some bytes, untranslated, on a context of its own.
 * @param digest   Receives the ::KEL_MD4_DIGEST_LEN bytes.
 * @param input    The bytes.
 * @param inputLen How many.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_md4(unsigned char digest[KEL_MD4_DIGEST_LEN],
                                const unsigned char *input, kel_size_t inputLen) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_MD4_H */
