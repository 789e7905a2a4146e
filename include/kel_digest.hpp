// SPDX-License-Identifier: MIT
/** \file
 * Digests for the C++ interface (kel_md4.hpp, kel_md5.hpp, kel_sha1.hpp): a digest is a
 * kel::Digest<N>, a std::array<std::byte, N> (it derives from one, adding to_hex() and nothing
 * else, so it passes wherever the array does), and an incremental hasher a small
 * value holding the C context, so it lives wherever the caller puts it. Nothing is allocated;
 * a hasher belongs to one thread at a time.
 * Lifetimes: digests and hashers are values, tied to no pool. Threads: a hasher belongs to one
 * thread at a time; the one-call digests are reentrant. */
#ifndef KEL_DIGEST_HPP
#define KEL_DIGEST_HPP

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kel_errno.hpp"
#include "kel_strings.hpp"
#include "kel_xlate.hpp"

namespace kel {

/// The lower-case hexadecimal text of bytes.
/// \tparam N the number of bytes
/// \param bytes the bytes, a digest for one
/// \return 2 * N hexadecimal digits, two for each byte in order
template <std::size_t N>
std::string to_hex(const std::array<std::byte, N> &bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(2 * N, '\0');
    for (std::size_t i = 0; i < N; ++i) {
        const auto b = static_cast<unsigned>(bytes[i]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0xf];
    }
    return out;
}

/// A digest: the N bytes of a std::array, with their hexadecimal text.
/// \tparam N the digest's length in bytes
template <std::size_t N>
struct Digest : std::array<std::byte, N> {
    /// \return the lower-case hexadecimal text of the digest (kel::to_hex)
    std::string to_hex() const { return kel::to_hex<N>(*this); }
    /// \return the bytes as the C calls take a digest's buffer
    unsigned char *c_data() noexcept { return reinterpret_cast<unsigned char *>(this->data()); }
};

/// \cond
namespace detail {

inline const unsigned char *c_bytes(std::span<const std::byte> b) noexcept {
    return reinterpret_cast<const unsigned char *>(b.data());
}

/// The digest of bytes through a one-shot call of the C layer, f(digest, bytes, len).
template <std::size_t N, kel_status_t (*F)(unsigned char *, const unsigned char *, kel_size_t)>
Digest<N> digest_of(std::span<const std::byte> bytes) noexcept {
    Digest<N> d;
    (void)F(d.c_data(), c_bytes(bytes), bytes.size());
    return d;
}

/// An incremental digest over a context of the C layer whose calls are init(ctx),
/// set_xlate(ctx, xlate), update(ctx, bytes, len) and final(digest, ctx), all giving statuses
/// (the shape MD4 and MD5 share).
template <typename Ctx, std::size_t N, kel_status_t (*Init)(Ctx *),
          kel_status_t (*SetXlate)(Ctx *, kel_xlate_t *),
          kel_status_t (*Update)(Ctx *, const unsigned char *, kel_size_t),
          kel_status_t (*Final)(unsigned char *, Ctx *)>
class Hasher {
  public:
    Hasher() noexcept { (void)Init(&ctx_); }

    Hasher &update(std::span<const std::byte> bytes) noexcept {
        (void)Update(&ctx_, c_bytes(bytes), bytes.size());
        return *this;
    }
    Hasher &update(std::string_view text) noexcept { return update(bytes_of(text)); }
    /// Translates later input through t, which converts byte for byte by table and stays open
    /// meanwhile (KEL_EINVAL for any other translator).
    Status set_xlate(const Translator &t) noexcept { return SetXlate(&ctx_, t.get()); }
    /// The digest; the hasher starts again afterwards.
    Digest<N> final() noexcept {
        Digest<N> d;
        (void)Final(d.c_data(), &ctx_);
        (void)Init(&ctx_);
        return d;
    }

  private:
    Ctx ctx_;
};

}  // namespace detail
/// \endcond

}  // namespace kel

/// A digest is a std::array in every respect, structured bindings and tuple traits included.
template <std::size_t N>
struct std::tuple_size<kel::Digest<N>> : std::integral_constant<std::size_t, N> {};
/// Each element of a digest is a std::byte, as of a std::array.
template <std::size_t I, std::size_t N>
struct std::tuple_element<I, kel::Digest<N>> {
    using type = std::byte;  ///< the element type
};

#endif  // KEL_DIGEST_HPP
