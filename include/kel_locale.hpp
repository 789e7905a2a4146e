// SPDX-License-Identifier: MIT
/** \file
 * Names of the system's character encodings, for the C++ interface; the texts are copies in
 * the pool given.
 * Lifetimes: the texts live in the pool given. Threads: reentrant. */
#ifndef KEL_LOCALE_HPP
#define KEL_LOCALE_HPP

#include <string_view>

#include "kel_locale.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"

namespace kel {

/// The encoding of the current locale ("UTF-8", "ANSI_X3.4-1968" ...).
/// \param pool the pool the name is copied into
/// \return the name, as nl_langinfo(CODESET) gives it
inline std::string_view locale_encoding(PoolRef pool) noexcept {
    return detail::view(kel_os_locale_encoding(pool.get()));
}
/// The system's default encoding ("UTF-8" while the program runs in the "C" locale).
/// \param pool the pool the name is copied into
/// \return the name: the locale's once the program has chosen a locale for character types
inline std::string_view default_encoding(PoolRef pool) noexcept {
    return detail::view(kel_os_default_encoding(pool.get()));
}

}  // namespace kel

#endif  // KEL_LOCALE_HPP
