// SPDX-License-Identifier: MIT
/** \file
 * The utility library's version for the C++ interface: version() is the running library's,
 * kHeaderVersion the one these headers were written for.
 * Lifetimes: the texts are static. Threads: reentrant. */
#ifndef KEX_VERSION_HPP
#define KEX_VERSION_HPP

#include <string_view>

#include "kex_version.h"

namespace kel {

/// The version of the library that runs, to compare with kHeaderVersion.
/// \return major, minor and patch as the library was built, development 0
inline kex_version_t version() noexcept {
    kex_version_t v;
    kex_version(&v);
    return v;
}
/// The running library's version as text.
/// \return "MAJOR.MINOR.PATCH", static text
inline std::string_view version_string() noexcept {
    return kex_version_string();
}

/// The version these headers were written for (development 0).
inline constexpr kex_version_t kHeaderVersion = {KEX_MAJOR_VERSION, KEX_MINOR_VERSION,
                                                 KEX_PATCH_VERSION, 0};

}  // namespace kel

#endif  // KEX_VERSION_HPP
