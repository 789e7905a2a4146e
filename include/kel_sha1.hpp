// SPDX-License-Identifier: MIT
/** \file
 * SHA-1 digests for the C++ interface (see kel_digest.hpp), and the "{SHA}" password form.
 * SHA-1 is not collision resistant and "{SHA}" is unsalted: both are here for the protocols
 * and stored files that use them.
 * Lifetimes and Threads: as for every digest (kel_digest.hpp); the "{SHA}" form is reentrant. */
#ifndef KEL_SHA1_HPP
#define KEL_SHA1_HPP

#include <climits>
#include <span>
#include <string>
#include <string_view>

#include "kel_digest.hpp"
#include "kel_sha1.h"

namespace kel {

/// The incremental SHA-1 hasher: a value holding the C context. Any split of a message into
/// updates gives the digest of the whole.
class Sha1 {
  public:
    /// A hasher with nothing hashed yet.
    Sha1() noexcept { kel_sha1_init(&ctx_); }
    /// Hashes more bytes (of any length: larger inputs than the C call takes go in pieces).
    /// \param bytes the input
    /// \return this hasher, for chaining
    Sha1 &update(std::span<const std::byte> bytes) noexcept {
        // The C call counts in unsigned int: feed larger inputs in pieces.
        while (!bytes.empty()) {
            const std::size_t n = bytes.size() < kPiece ? bytes.size() : kPiece;
            kel_sha1_update_binary(&ctx_, detail::c_bytes(bytes), static_cast<unsigned>(n));
            bytes = bytes.subspan(n);
        }
        return *this;
    }
    /// Hashes the bytes of text.
    /// \param text the input
    /// \return this hasher, for chaining
    Sha1 &update(std::string_view text) noexcept { return update(bytes_of(text)); }
    /// The digest; the hasher starts again afterwards.
    /// \return the digest of everything hashed since the start
    Digest<KEL_SHA1_DIGEST_LEN> final() noexcept {
        Digest<KEL_SHA1_DIGEST_LEN> d;
        kel_sha1_final(d.c_data(), &ctx_);
        kel_sha1_init(&ctx_);
        return d;
    }

  private:
    static constexpr std::size_t kPiece = UINT_MAX / 2 + 1;
    kel_sha1_ctx_t ctx_;
};

/// The SHA-1 digest of bytes, in one call.
/// \param bytes the message
/// \return its digest
inline Digest<KEL_SHA1_DIGEST_LEN> sha1(std::span<const std::byte> bytes) noexcept {
    return Sha1().update(bytes).final();
}
/// The SHA-1 digest of the bytes of text, in one call.
/// \param text the message
/// \return its digest
inline Digest<KEL_SHA1_DIGEST_LEN> sha1(std::string_view text) noexcept {
    return sha1(bytes_of(text));
}

/// "{SHA}" and the Base64 text of the SHA-1 digest of password; KEL_EINVAL beyond INT_MAX
/// bytes.
/// \param password the password (its bytes, NUL bytes included)
/// \return "{SHA}" and 28 Base64 characters, or KEL_EINVAL
inline Result<std::string> sha1_base64(std::string_view password) {
    if (password.size() > static_cast<std::size_t>(INT_MAX)) return unexpected(KEL_EINVAL);
    char out[KEL_SHA1_PASSWORD_BUFSIZE];
    kel_sha1_base64(password.data(), static_cast<int>(password.size()), out);
    return std::string(out);
}

}  // namespace kel

#endif  // KEL_SHA1_HPP
