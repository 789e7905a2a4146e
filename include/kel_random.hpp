// SPDX-License-Identifier: MIT
/** \file
 * Random bytes from the kernel's cryptographic source, for the C++ interface.
 * Lifetimes: bytes go into the caller's buffer. Threads: thread-safe. */
#ifndef KEL_RANDOM_HPP
#define KEL_RANDOM_HPP

#include <array>
#include <cstddef>
#include <span>

#include "kel_errno.hpp"
#include "kel_random.h"

namespace kel {

/// Fills buf from the kernel's cryptographic random source, waiting for it to be seeded.
/// \param buf where the bytes go, all of it
/// \return KEL_SUCCESS, or the errno of the failed getrandom
inline Status random_bytes(std::span<std::byte> buf) noexcept {
    return kel_generate_random_bytes(reinterpret_cast<unsigned char *>(buf.data()), buf.size());
}

/// N random bytes.
/// \tparam N how many
/// \return the bytes, or the errno of the failed getrandom
template <std::size_t N>
Result<std::array<std::byte, N>> random_array() noexcept {
    std::array<std::byte, N> a;
    if (Status s = random_bytes(a); !s.ok()) return unexpected(s);
    return a;
}

}  // namespace kel

#endif  // KEL_RANDOM_HPP
