// SPDX-License-Identifier: MIT
/** @file
 * @brief Password hashing with bcrypt, and checking against a stored hash of any known form.
 * @ingroup passwd
 */
#ifndef KEL_PASSWD_H
#define KEL_PASSWD_H

#include "kel_errno.h"
#include "kel_md5.h"
#include "kel_sha1.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup passwd
 * bcrypt hashes made through the platform's libcrypt, and the check of a password against a
 * stored hash of any known form.
 *
 * The MD5-crypt ("$kel1$", kel_md5_encode()) and SHA-1 ("{SHA}", kel_sha1_base64()) forms are
 * made by their digest families; prefer bcrypt for new hashes. Buffers that held a password or
 * a digest of one are cleared before return.
 *
 * Threads: every function is reentrant, keeps no state and may be called from any thread at
 * once.
 * @{
 */

/** The prefix of the bcrypt hashes kel_bcrypt_encode() makes. */
#define KEL_BCRYPT_PASSWORD_PREFIX "$2y$"
/** The buffer a bcrypt hash needs: 60 characters and the terminator. */
#define KEL_BCRYPT_PASSWORD_BUFSIZE 61
/** The fewest random salt bytes bcrypt takes. */
#define KEL_BCRYPT_SALT_MIN 16

/** Writes the bcrypt hash of a password: "$2y$", the two-digit cost, "$", 22 characters of
 * salt and 31 of hash (60 characters). Only the first 72 bytes of pw count.
 * @param pw       The password.
 * @param count    The cost, the base-2 logarithm of the number of rounds: 4 to 31, or 0 for
 *                 libcrypt's default.
 * @param salt     salt_len random bytes from the caller, of which bcrypt uses the first 16;
 *                 null: libcrypt takes its own from the system.
 * @param salt_len At least ::KEL_BCRYPT_SALT_MIN.
 * @param out      Receives the text; an empty text on failure (when out_len is not 0).
 * @param out_len  Size of out.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a cost or salt libcrypt does not take.
 * @retval KEL_ERANGE a password longer than libcrypt supports (511 bytes), or an out_len below
 *         ::KEL_BCRYPT_PASSWORD_BUFSIZE.
 * @return Otherwise the errno value libcrypt set when it refused. */
KEL_EXPORT kel_status_t kel_bcrypt_encode(const char *pw, unsigned int count,
                                          const unsigned char *salt, kel_size_t salt_len, char *out,
                                          kel_size_t out_len) KEL_NOEXCEPT;

/** Checks a password against a stored hash. The form is told by the start of the hash:
 * "$kel1$" (MD5-crypt), "{SHA}" (SHA-1), "$2y$", "$2a$" and "$2b$" (bcrypt); any other text is
 * handed to the platform's libcrypt, so its forms ("$1$", "$5$", "$6$", "$y$" and others it
 * supports) validate too. The final comparison takes the same time wherever the texts differ.
 * @param passwd The password.
 * @param hash   The stored hash.
 * @retval KEL_SUCCESS passwd hashes to exactly hash.
 * @retval KEL_EMISMATCH otherwise, also for an empty, truncated, malformed or unknown hash. */
KEL_EXPORT kel_status_t kel_password_validate(const char *passwd, const char *hash) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_PASSWD_H */
