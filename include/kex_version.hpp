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

inline kex_version_t version() noexcept {
    kex_version_t v;
    kex_version(&v);
    return v;
}
inline std::string_view version_string() noexcept {
    return kex_version_string();
}

inline constexpr kex_version_t kHeaderVersion = {KEX_MAJOR_VERSION, KEX_MINOR_VERSION,
                                                 KEX_PATCH_VERSION, 0};

}  // namespace kel

#endif  // KEX_VERSION_HPP
