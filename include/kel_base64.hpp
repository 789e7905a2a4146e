// SPDX-License-Identifier: MIT
/** \file
 * Base64 for the C++ interface: encodings and decodings into pool memory, or into buffers the
 * caller sizes with encoded_size() and decoded_size(). Decoding is lenient, as kel_base64.h
 * says: it takes the characters up to the first one outside the alphabet. Reentrant.
 * Lifetimes: texts handed out live in the pool given. Threads: every call is reentrant. */
#ifndef KEL_BASE64_HPP
#define KEL_BASE64_HPP

#include <climits>
#include <cstddef>
#include <span>
#include <string_view>

#include "kel_base64.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"

namespace kel::base64 {

/// The characters the encoding of n bytes takes (no terminator); KEL_EINVAL beyond
/// KEL_BASE64_ENCODE_MAX.
/// \param n the number of bytes
/// \return the number of characters, or KEL_EINVAL
inline Result<std::size_t> encoded_size(std::size_t n) noexcept {
    if (n > KEL_BASE64_ENCODE_MAX) return unexpected(KEL_EINVAL);
    return static_cast<std::size_t>(kel_base64_encode_len(static_cast<int>(n)) - 1);
}

/// The encoding of bytes, terminated, in pool.
/// \param pool the pool the text lives in
/// \param bytes what to encode
/// \return the text; KEL_EINVAL beyond KEL_BASE64_ENCODE_MAX bytes, KEL_ENOMEM
inline Result<std::string_view> encode(PoolRef pool, std::span<const std::byte> bytes) noexcept {
    Result<std::size_t> size = encoded_size(bytes.size());
    if (!size) return unexpected(size.error());
    char *out = static_cast<char *>(kel_palloc(pool.get(), *size + 1));
    if (out == nullptr) return unexpected(KEL_ENOMEM);
    kel_base64_encode_binary(out, reinterpret_cast<const unsigned char *>(bytes.data()),
                             static_cast<int>(bytes.size()));
    return std::string_view(out, *size);
}
/// The encoding of the bytes of text, terminated, in pool.
/// \param pool the pool the text lives in
/// \param text what to encode
/// \return the text; KEL_EINVAL beyond KEL_BASE64_ENCODE_MAX bytes, KEL_ENOMEM
inline Result<std::string_view> encode(PoolRef pool, std::string_view text) noexcept {
    return encode(pool, bytes_of(text));
}
/// The encoding of bytes into out, which holds encoded_size() characters and a terminator:
/// the characters written. KEL_ENOSPC when out is too small.
/// \param bytes what to encode
/// \param out where the characters and the terminator go
/// \return the number of characters written, or the status
inline Result<std::size_t> encode(std::span<const std::byte> bytes, std::span<char> out) noexcept {
    Result<std::size_t> size = encoded_size(bytes.size());
    if (!size) return unexpected(size.error());
    if (out.size() < *size + 1) return unexpected(KEL_ENOSPC);
    kel_base64_encode_binary(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                             static_cast<int>(bytes.size()));
    return *size;
}

/// The bytes of the leading alphabet characters of text, in pool (terminated, for texts).
/// \param pool the pool the bytes live in
/// \param text the Base64 text; decoding stops at its first character outside the alphabet
/// \return the bytes; KEL_EINVAL beyond KEL_BASE64_DECODE_MAX characters, KEL_ENOMEM
inline Result<std::span<const std::byte>> decode(PoolRef pool, std::string_view text) noexcept {
    // Only the leading alphabet characters count, so a NUL byte ends the input as any
    // character outside the alphabet does.
    const char *c = kel_pstrndup(pool.get(), kel::detail::text_data(text), text.size());
    if (c == nullptr) return unexpected(KEL_ENOMEM);
    const int room = kel_base64_decode_len(c);
    if (room < 0) return unexpected(KEL_EINVAL);
    char *out = static_cast<char *>(kel_palloc(pool.get(), static_cast<std::size_t>(room)));
    if (out == nullptr) return unexpected(KEL_ENOMEM);
    const int n = kel_base64_decode(out, c);
    if (n < 0) return unexpected(KEL_EINVAL);
    return std::span<const std::byte>(reinterpret_cast<const std::byte *>(out),
                                      static_cast<std::size_t>(n));
}
/// The bytes of the leading alphabet characters of text, as a text view in pool.
/// \param pool the pool the text lives in
/// \param text the Base64 text
/// \return the decoded text, as decode() gives its bytes
inline Result<std::string_view> decode_text(PoolRef pool, std::string_view text) noexcept {
    return decode(pool, text).transform(text_of);
}

}  // namespace kel::base64

#endif  // KEL_BASE64_HPP
