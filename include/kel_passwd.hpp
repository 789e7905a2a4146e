// SPDX-License-Identifier: MIT
/** \file
 * Password hashing and checking for the C++ interface: bcrypt hashes, and the check of a
 * password against a stored hash of any known form ("$2y$", "$kel1$", "{SHA}", and what the
 * platform's libcrypt knows). The copies of passwords made for the C layer are wiped before
 * the calls return. Reentrant.
 * Lifetimes: hashes come back as std::string values. Threads: every call is reentrant. */
#ifndef KEL_PASSWD_HPP
#define KEL_PASSWD_HPP

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kel_md5.hpp"
#include "kel_passwd.h"
#include "kel_sha1.hpp"

namespace kel {

/// The bcrypt hash of password with cost (4 to 31, or 0 for libcrypt's default) and at least
/// KEL_BCRYPT_SALT_MIN random salt bytes (empty: libcrypt takes its own). KEL_EINVAL for a cost
/// or salt libcrypt refuses or a password holding a NUL byte, KEL_ERANGE for one it cannot take.
/// \param password the password
/// \param cost the cost (4 to 31, 0 for the default)
/// \param salt the random salt bytes, or empty
/// \return the hash, or the status
inline Result<std::string> bcrypt(std::string_view password, unsigned cost,
                                  std::span<const std::byte> salt = {}) {
    detail::Secret pw(password);
    if (!pw) return unexpected(pw.failure());
    char out[KEL_BCRYPT_PASSWORD_BUFSIZE];
    if (Status s =
            kel_bcrypt_encode(pw.c_str(), cost, salt.empty() ? nullptr : detail::c_bytes(salt),
                              salt.size(), out, sizeof out);
        !s.ok())
        return unexpected(s);
    return std::string(out);
}

/// KEL_SUCCESS when password hashes to exactly hash, else KEL_EMISMATCH (also for a malformed
/// or unknown hash, and for texts holding a NUL byte).
/// \param password the password tried
/// \param hash the stored hash
/// \return KEL_SUCCESS or KEL_EMISMATCH
inline Status password_validate(std::string_view password, std::string_view hash) noexcept {
    detail::Secret pw(password);
    detail::CText<> h(hash);
    if (!pw || !h) return KEL_EMISMATCH;
    return kel_password_validate(pw.c_str(), h.c_str());
}

}  // namespace kel

#endif  // KEL_PASSWD_HPP
