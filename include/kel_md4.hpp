// SPDX-License-Identifier: MIT
/** \file
 * MD4 digests for the C++ interface (see kel_digest.hpp). MD4 is broken as a cryptographic
 * hash: use it only where a protocol or stored format asks for it.
 * Lifetimes and Threads: as for every digest (kel_digest.hpp). */
#ifndef KEL_MD4_HPP
#define KEL_MD4_HPP

#include <span>
#include <string_view>

#include "kel_digest.hpp"
#include "kel_md4.h"

namespace kel {

/// The incremental MD4 hasher: a value holding the C context, starting empty. update(bytes)
/// and update(text) hash more input (any split gives the digest of the whole) and give the
/// hasher back for chaining; set_xlate(t) translates later input through a Translator that
/// converts byte for byte by table (KEL_EINVAL for any other; t stays open meanwhile); final()
/// gives the digest and starts again.
using Md4 = detail::Hasher<kel_md4_ctx_t, KEL_MD4_DIGEST_LEN, kel_md4_init, kel_md4_set_xlate,
                           kel_md4_update, kel_md4_final>;

/// The MD4 digest of bytes, in one call.
/// \param bytes the message
/// \return its digest
inline Digest<KEL_MD4_DIGEST_LEN> md4(std::span<const std::byte> bytes) noexcept {
    return detail::digest_of<KEL_MD4_DIGEST_LEN, kel_md4>(bytes);
}
/// The MD4 digest of the bytes of text, in one call.
/// \param text the message
/// \return its digest
inline Digest<KEL_MD4_DIGEST_LEN> md4(std::string_view text) noexcept {
    return md4(bytes_of(text));
}

}  // namespace kel

#endif  // KEL_MD4_HPP
