// SPDX-License-Identifier: MIT
/** \file
 * The process environment for the C++ interface.
 * Lifetimes: values read live in the pool given. Threads: the process environment is shared:
 * setting it while another thread reads it is unsafe, as for the C calls. */
#ifndef KEL_ENV_HPP
#define KEL_ENV_HPP

#include <string_view>

#include "kel_env.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"

namespace kel {

/// A copy in pool of the value of name; KEL_ENOENT when it is not set.
/// \param pool the pool the copy lives in
/// \param name the variable's name
/// \return the value; KEL_ENOENT, KEL_ENOMEM, or KEL_EINVAL for a name holding a NUL byte
inline Result<std::string_view> env_get(PoolRef pool, std::string_view name) noexcept {
    detail::CText<> cname(name);
    if (!cname) return unexpected(cname.failure());
    char *value = nullptr;
    if (Status s = kel_env_get(&value, cname.c_str(), pool.get()); !s.ok()) return unexpected(s);
    return std::string_view(value);
}

}  // namespace kel

#endif  // KEL_ENV_HPP
