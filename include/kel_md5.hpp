// SPDX-License-Identifier: MIT
/** \file
 * MD5 digests for the C++ interface (see kel_digest.hpp), and the MD5-crypt password hash
 * ("$kel1$"). MD5 is not collision resistant: use it for checksums and stored formats that
 * need it; prefer bcrypt (kel_passwd.hpp) for new password hashes.
 * Lifetimes and Threads: as for every digest (kel_digest.hpp); md5_encode() is reentrant. */
#ifndef KEL_MD5_HPP
#define KEL_MD5_HPP

#include <span>
#include <string>
#include <string_view>

#include "kel_digest.hpp"
#include "kel_md5.h"

namespace kel {

/// The incremental MD5 hasher: a value holding the C context, starting empty. update(bytes)
/// and update(text) hash more input (any split gives the digest of the whole) and give the
/// hasher back for chaining; set_xlate(t) translates later input through a Translator that
/// converts byte for byte by table (KEL_EINVAL for any other; t stays open meanwhile); final()
/// gives the digest and starts again.
using Md5 = detail::Hasher<kel_md5_ctx_t, KEL_MD5_DIGEST_LEN, kel_md5_init, kel_md5_set_xlate,
                           kel_md5_update, kel_md5_final>;

/// The MD5 digest of bytes, in one call.
/// \param bytes the message
/// \return its digest
inline Digest<KEL_MD5_DIGEST_LEN> md5(std::span<const std::byte> bytes) noexcept {
    return detail::digest_of<KEL_MD5_DIGEST_LEN, kel_md5>(bytes);
}
/// The MD5 digest of the bytes of text, in one call.
/// \param text the message
/// \return its digest
inline Digest<KEL_MD5_DIGEST_LEN> md5(std::string_view text) noexcept {
    return md5(bytes_of(text));
}

/// \cond
namespace detail {

/// A terminated copy of a password, wiped when it goes.
class Secret : public CText<256> {
  public:
    explicit Secret(std::string_view s) noexcept : CText<256>(s), size_(s.size()) {}
    ~Secret() {
        if (c_str() == nullptr) return;
        volatile char *p = buffer();
        for (std::size_t i = 0; i < size_; ++i) p[i] = 0;
    }

  private:
    std::size_t size_;
};

}  // namespace detail
/// \endcond

/// The MD5-crypt hash of password with salt (a bare salt, or a stored hash whose salt is
/// taken): "$kel1$", the salt, "$" and 22 characters. KEL_EINVAL for a text holding a NUL byte.
/// \param password the password
/// \param salt a bare salt or a stored hash
/// \return the hash, or the status
inline Result<std::string> md5_encode(std::string_view password, std::string_view salt) {
    detail::Secret pw(password);
    detail::CText<> csalt(salt);
    if (!pw) return unexpected(pw.failure());
    if (!csalt) return unexpected(csalt.failure());
    char out[KEL_MD5_PASSWORD_BUFSIZE];
    if (Status s = kel_md5_encode(pw.c_str(), csalt.c_str(), out, sizeof out); !s.ok())
        return unexpected(s);
    return std::string(out);
}

}  // namespace kel

#endif  // KEL_MD5_HPP
