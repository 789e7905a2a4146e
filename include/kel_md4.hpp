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

using Md4 = detail::Hasher<kel_md4_ctx_t, KEL_MD4_DIGEST_LEN, kel_md4_init, kel_md4_set_xlate,
                           kel_md4_update, kel_md4_final>;

inline Digest<KEL_MD4_DIGEST_LEN> md4(std::span<const std::byte> bytes) noexcept {
    return detail::digest_of<KEL_MD4_DIGEST_LEN, kel_md4>(bytes);
}
inline Digest<KEL_MD4_DIGEST_LEN> md4(std::string_view text) noexcept {
    return md4(bytes_of(text));
}

}  // namespace kel

#endif  // KEL_MD4_HPP
