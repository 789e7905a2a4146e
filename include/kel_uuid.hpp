// SPDX-License-Identifier: MIT
/** \file
 * UUIDs for the C++ interface: kel::Uuid is a regular value type (copy, ==, <=>, std::hash)
 * holding the 16 bytes of a time-based identifier, with its 36-character text form.
 * Lifetimes: a Uuid is a value, tied to no pool. Threads: Uuid::make() is thread-safe;
 * formatting and parsing are reentrant. */
#ifndef KEL_UUID_HPP
#define KEL_UUID_HPP

#include <array>
#include <compare>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "kel_errno.hpp"
#include "kel_uuid.h"

namespace kel {

/// A UUID: its 16 bytes, in the order of the text form.
class Uuid {
  public:
    /// The nil identifier (all zero).
    constexpr Uuid() noexcept = default;
    /// The identifier of 16 bytes, as they are.
    /// \param bytes the bytes, in the order of the text form
    constexpr explicit Uuid(const std::array<std::byte, 16> &bytes) noexcept : bytes_(bytes) {}

    /// A new identifier, its timestamp above every one made before in this process.
    /// \return the identifier
    static Uuid make() noexcept {
        kel_uuid_t u;
        kel_uuid_get(&u);
        return of(u);
    }
    /// The identifier of a 36-character text (hexadecimal digits in either case, hyphens at 8,
    /// 13, 18 and 23); KEL_BADARG for anything else.
    /// \param text the text form
    /// \return the identifier, or KEL_BADARG
    static Result<Uuid> parse(std::string_view text) noexcept {
        if (text.size() != KEL_UUID_TEXT_LENGTH) return unexpected(KEL_BADARG);
        char c[KEL_UUID_TEXT_LENGTH + 1];
        std::memcpy(c, text.data(), text.size());
        c[KEL_UUID_TEXT_LENGTH] = '\0';
        kel_uuid_t u;
        if (Status s = kel_uuid_parse(&u, c); !s.ok()) return unexpected(s);
        return of(u);
    }

    /// The text form: 32 lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
    /// \return the 36 characters, hyphens between the groups
    std::string to_string() const {
        kel_uuid_t u = c_uuid();
        char buf[KEL_UUID_TEXT_LENGTH + 1];
        kel_uuid_format(buf, &u);
        return std::string(buf, KEL_UUID_TEXT_LENGTH);
    }

    /// \return the 16 bytes, in the order of the text form
    constexpr const std::array<std::byte, 16> &bytes() const noexcept { return bytes_; }
    /// \return a copy as the C record, for the C calls
    kel_uuid_t c_uuid() const noexcept {
        kel_uuid_t u;
        std::memcpy(u.data, bytes_.data(), sizeof u.data);
        return u;
    }

    /// Byte by byte, as the 16 bytes are laid out (RFC 4122 order).
    /// \return whether a and b hold the same bytes (==), or their order (<=>)
    ///@{
    friend constexpr bool operator==(const Uuid &, const Uuid &) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(const Uuid &a, const Uuid &b) noexcept {
        for (std::size_t i = 0; i < a.bytes_.size(); ++i) {
            if (auto c = a.bytes_[i] <=> b.bytes_[i]; c != 0) return c;
        }
        return std::strong_ordering::equal;
    }
    ///@}

  private:
    static Uuid of(const kel_uuid_t &u) noexcept {
        Uuid out;
        std::memcpy(out.bytes_.data(), u.data, sizeof u.data);
        return out;
    }
    std::array<std::byte, 16> bytes_{};
};

}  // namespace kel

/// Uuids as keys of the standard unordered containers.
template <>
struct std::hash<kel::Uuid> {
    /// \param u the identifier
    /// \return the hash of its 16 bytes
    std::size_t operator()(const kel::Uuid &u) const noexcept {
        const std::array<std::byte, 16> &b = u.bytes();
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
    }
};

#endif  // KEL_UUID_HPP
