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

class Sha1 {
  public:
    Sha1() noexcept { kel_sha1_init(&ctx_); }
    Sha1 &update(std::span<const std::byte> bytes) noexcept {
        // The C call counts in unsigned int: feed larger inputs in pieces.
        while (!bytes.empty()) {
            const std::size_t n = bytes.size() < kPiece ? bytes.size() : kPiece;
            kel_sha1_update_binary(&ctx_, detail::c_bytes(bytes), static_cast<unsigned>(n));
            bytes = bytes.subspan(n);
        }
        return *this;
    }
    Sha1 &update(std::string_view text) noexcept { return update(bytes_of(text)); }
    /// The digest; the hasher starts again afterwards.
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

inline Digest<KEL_SHA1_DIGEST_LEN> sha1(std::span<const std::byte> bytes) noexcept {
    return Sha1().update(bytes).final();
}
inline Digest<KEL_SHA1_DIGEST_LEN> sha1(std::string_view text) noexcept {
    return sha1(bytes_of(text));
}

/// "{SHA}" and the Base64 text of the SHA-1 digest of password; KEL_EINVAL beyond INT_MAX
/// bytes.
inline Result<std::string> sha1_base64(std::string_view password) {
    if (password.size() > static_cast<std::size_t>(INT_MAX)) return unexpected(KEL_EINVAL);
    char out[KEL_SHA1_PASSWORD_BUFSIZE];
    kel_sha1_base64(password.data(), static_cast<int>(password.size()), out);
    return std::string(out);
}

}  // namespace kel

#endif  // KEL_SHA1_HPP
