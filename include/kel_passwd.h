// SPDX-License-Identifier: MIT
/* Password hashing and checking: bcrypt hashes made through the platform's libcrypt, and the
 * check of a password against a stored hash of any known form.
 *
 * The MD5-crypt ("$kel1$", kel_md5_encode in kel_md5.h) and SHA-1 ("{SHA}", kel_sha1_base64 in
 * kel_sha1.h) forms are made by their digest families; prefer bcrypt for new hashes. Every
 * function is reentrant and keeps no state; buffers that held a password or a digest of one are
 * cleared before return. */
#ifndef KEL_PASSWD_H
#define KEL_PASSWD_H

#include "kel_errno.h"
#include "kel_md5.h"
#include "kel_sha1.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The prefix of the bcrypt hashes kel_bcrypt_encode makes. */
#define KEL_BCRYPT_PASSWORD_PREFIX "$2y$"
/* The buffer a bcrypt hash needs: 60 characters and the terminator. */
#define KEL_BCRYPT_PASSWORD_BUFSIZE 61
/* The fewest random salt bytes bcrypt takes. */
#define KEL_BCRYPT_SALT_MIN 16

/* Writes the bcrypt hash of pw into out, a buffer of out_len bytes: "$2y$", the two-digit cost,
 * "$", 22 characters of salt and 31 of hash (60 characters). count is the cost, the base-2
 * logarithm of the number of rounds: 4 to 31, or 0 for libcrypt's default. salt points to
 * salt_len random bytes from the caller, at least KEL_BCRYPT_SALT_MIN, of which bcrypt uses the
 * first 16 (a null salt: libcrypt takes its own from the system). Only the first 72 bytes of
 * pw count. Returns KEL_SUCCESS, or the errno value libcrypt set when it refused: KEL_EINVAL
 * for a cost or salt it does not take, KEL_ERANGE for a password longer than it supports (511
 * bytes); and KEL_ERANGE for an out_len below KEL_BCRYPT_PASSWORD_BUFSIZE. On failure out
 * holds an empty text (when out_len is not 0). Reentrant. */
KEL_EXPORT kel_status_t kel_bcrypt_encode(const char *pw, unsigned int count,
                                          const unsigned char *salt, kel_size_t salt_len, char *out,
                                          kel_size_t out_len) KEL_NOEXCEPT;

/* Checks the password passwd against the stored hash. The form is told by the start of hash:
 * "$kel1$" (MD5-crypt), "{SHA}" (SHA-1), "$2y$", "$2a$" and "$2b$" (bcrypt); any other text is
 * handed to the platform's libcrypt, so its forms ("$1$", "$5$", "$6$", "$y$" and others it
 * supports) validate too. Returns KEL_SUCCESS when passwd hashes to exactly hash, else
 * KEL_EMISMATCH: also for an empty, truncated, malformed or unknown hash. The final comparison
 * takes the same time wherever the texts differ. */
KEL_EXPORT kel_status_t kel_password_validate(const char *passwd, const char *hash) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_PASSWD_H */
