// SPDX-License-Identifier: MIT
/** \file
 * Optional hooks and optional functions for the C++ interface: hook lists and functions found
 * by name at run time, typed by the caller. The function type is the caller's promise: a
 * function published as one type and retrieved as another must not be called.
 *
 * Names are copied into kel_hook_global_pool (see kel_hooks.hpp); while it is not set the calls
 * give KEL_EINVAL. Threads: fill the tables from one thread while the program starts. */
#ifndef KEL_OPTIONAL_HOOKS_HPP
#define KEL_OPTIONAL_HOOKS_HPP

#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "kel_hooks.hpp"
#include "kel_optional_hooks.h"

namespace kel::hooks {

/// Adds fn to the optional hook hook_name (made on first use and registered for sorting), with
/// the current module's name; the names are copied. With tracing on it prints the hook's trace
/// line.
/// \param hook_name the hook's name
/// \param fn the entry's function
/// \param predecessors the modules whose entries run before this one
/// \param successors the modules whose entries run after this one
/// \param order lower runs earlier, other constraints permitting
/// \return KEL_SUCCESS; KEL_EINVAL while no global pool is set or for a name holding a NUL
///         byte; KEL_ENOMEM when memory runs out
template <typename Fn>
Status optional_hook_add(std::string_view hook_name, Fn *fn,
                         std::initializer_list<std::string_view> predecessors = {},
                         std::initializer_list<std::string_view> successors = {},
                         int order = 0) noexcept {
    static_assert(std::is_function_v<Fn>, "an optional hook is a function");
    if (kel_hook_global_pool == nullptr) return KEL_EINVAL;
    const char *name = kel::detail::pool_text(kel_hook_global_pool, hook_name);
    if (name == nullptr) return KEL_EINVAL;
    Result<const char *const *> pred = detail::names(predecessors);
    Result<const char *const *> succ = detail::names(successors);
    if (!pred) return pred.error();
    if (!succ) return succ.error();
    kel_optional_hook_add(name, reinterpret_cast<kel_opt_fn_t>(fn), *pred, *succ, order);
    return {};
}

/// The entries of the optional hook hook_name, as functions of type Fn; good until the next
/// add to the hook or sort.
/// \tparam Fn the function type the entries were added as
/// \param hook_name the hook's name
/// \return empty when there is no such hook (or hook_name holds a NUL byte)
template <typename Fn>
std::span<const Entry<Fn>> optional_hook(std::string_view hook_name) noexcept {
    kel::detail::CText<> name(hook_name);
    kel_array_t *a = name ? kel_optional_hook_get(name.c_str()) : nullptr;
    if (a == nullptr) return {};
    return {reinterpret_cast<const Entry<Fn> *>(a->elts), static_cast<std::size_t>(a->nelts)};
}

/// Publishes fn under name, replacing what was published there.
/// \param name the name (copied)
/// \param fn the function; null removes the name
/// \return KEL_SUCCESS; KEL_EINVAL while no global pool is set, when name holds a NUL byte or
///         when memory runs out
template <typename Fn>
Status publish(std::string_view name, Fn *fn) noexcept {
    static_assert(std::is_function_v<Fn>, "an optional function is a function");
    if (kel_hook_global_pool == nullptr) return KEL_EINVAL;
    const char *kept = kel::detail::pool_text(kel_hook_global_pool, name);
    if (kept == nullptr) return KEL_EINVAL;
    kel_dynamic_fn_register(kept, reinterpret_cast<kel_opt_fn_t>(fn));
    return {};
}

/// The function published under name, as Fn.
/// \tparam Fn the function type it was published as
/// \param name the name
/// \return the function, or null when none is published under name (or name holds a NUL byte)
template <typename Fn>
Fn *retrieve(std::string_view name) noexcept {
    static_assert(std::is_function_v<Fn>, "an optional function is a function");
    kel::detail::CText<> c(name);
    return c ? reinterpret_cast<Fn *>(kel_dynamic_fn_retrieve(c.c_str())) : nullptr;
}

}  // namespace kel::hooks

#endif  // KEL_OPTIONAL_HOOKS_HPP
