// SPDX-License-Identifier: MIT
/** \file
 * Hook lists for the C++ interface: kel::hooks::List<Fn> is a typed list of entries, each a
 * function of type Fn with its module name, the modules it must run after (predecessors) and
 * before (successors), and an order number; sort_all() orders every registered list as
 * kel_hooks.h says, and a list is then a range of its entries in that order.
 *
 *     kel::hooks::set_global_pool(pool);
 *     auto list = kel::hooks::List<void(int)>::create("request");
 *     kel::hooks::set_current_module("auth");
 *     list->add(&check, {"log"}, {}, 10);
 *     kel::hooks::sort_all();
 *     for (auto &entry : *list) entry.func(42);
 *
 * Everything lives in kel_hook_global_pool (set_global_pool): names and the module lists are
 * copied there, so the texts given need not outlive the call; while no global pool is set the
 * calls give KEL_EINVAL. Threads: none of this is locked; fill and sort from one thread while
 * the program starts. */
#ifndef KEL_HOOKS_HPP
#define KEL_HOOKS_HPP

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

#include "kel_hooks.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_tables.h"

namespace kel::hooks {

/// Sets kel_hook_global_pool, which every list, entry and name of this header is made in; set
/// it before anything else.
/// \param pool the pool; the lists, entries and names are good while it lives
inline void set_global_pool(PoolRef pool) noexcept {
    kel_hook_global_pool = pool.get();
}
/// Turns the trace on standard output on or off.
/// \param on whether sorting and optional-hook registration print their trace lines
inline void set_debug(bool on) noexcept {
    kel_hook_debug_enabled = on ? 1 : 0;
}
/// The module name stamped into the entries added from now on (copied into the global pool).
/// \param name the module's name
/// \return KEL_SUCCESS; KEL_EINVAL while no global pool is set, when name holds a NUL byte or
///         when memory runs out
inline Status set_current_module(std::string_view name) noexcept {
    if (kel_hook_global_pool == nullptr) return KEL_EINVAL;
    const char *kept = kel::detail::pool_text(kel_hook_global_pool, name);
    if (kept == nullptr) return KEL_EINVAL;
    kel_hook_debug_current = kept;
    return {};
}
/// \return the module name stamped into entries added now; empty while none is set
inline std::string_view current_module() noexcept {
    return kel::detail::view(kel_hook_debug_current);
}

/// Sorts every registered list (see kel_hooks.h); the lists then read in their new order.
inline void sort_all() noexcept {
    kel_hook_sort_all();
}
/// Forgets the registry and the optional hook and function tables; every list registered for
/// sorting is left empty (null).
inline void deregister_all() noexcept {
    kel_hook_deregister_all();
}

/// \cond
namespace detail {

/// A null-terminated copy of module names in the global pool (null for an empty list, which
/// the C layer reads as "none").
inline Result<const char *const *> names(std::initializer_list<std::string_view> list) noexcept {
    if (list.size() == 0) return static_cast<const char *const *>(nullptr);
    auto **out = static_cast<const char **>(
        kel_palloc(kel_hook_global_pool, (list.size() + 1) * sizeof(char *)));
    if (out == nullptr) return unexpected(KEL_ENOMEM);
    std::size_t i = 0;
    for (std::string_view n : list) {
        out[i] = kel::detail::pool_text(kel_hook_global_pool, n);
        if (out[i++] == nullptr) return unexpected(KEL_EINVAL);
    }
    out[i] = nullptr;
    return static_cast<const char *const *>(out);
}

/// The texts of a null-terminated list of names.
inline std::size_t count(const char *const *list) noexcept {
    std::size_t n = 0;
    while (list && list[n]) ++n;
    return n;
}

}  // namespace detail
/// \endcond

/// One entry of a hook list of functions of type Fn, laid out as kel_hook_entry.
template <typename Fn>
struct Entry {
    Fn *func;                         ///< the entry's function
    const char *module_name;          ///< the current module when it was added, or null
    const char *const *predecessors;  ///< null, or null-terminated modules to run before it
    const char *const *successors;    ///< null, or null-terminated modules to run after it
    kel_int32_t order;                ///< lower runs earlier, other constraints permitting

    /// \return the modules that run before this entry (its predecessors)
    std::span<const char *const> before() const noexcept {
        return {predecessors, detail::count(predecessors)};
    }
    /// \return the modules that run after this entry (its successors)
    std::span<const char *const> after() const noexcept {
        return {successors, detail::count(successors)};
    }
};

/// A hook list, registered for sorting under its name (a non-owning handle; the list lives in
/// the global pool).
template <typename Fn>
class List {
    static_assert(std::is_function_v<Fn>, "a hook list holds functions: List<void(int)>");
    static_assert(sizeof(Entry<Fn>) == sizeof(kel_hook_entry) &&
                      offsetof(Entry<Fn>, order) == offsetof(kel_hook_entry, order),
                  "Entry keeps the layout of kel_hook_entry");

  public:
    /// An empty list registered for sorting under hook_name.
    /// \param hook_name the hook's name (copied)
    /// \return the list; KEL_EINVAL while no global pool is set, KEL_ENOMEM when memory runs
    ///         out or hook_name holds a NUL byte
    static Result<List> create(std::string_view hook_name) noexcept {
        if (kel_hook_global_pool == nullptr) return unexpected(KEL_EINVAL);
        const char *name = kel::detail::pool_text(kel_hook_global_pool, hook_name);
        auto **slot =
            static_cast<kel_array_t **>(kel_palloc(kel_hook_global_pool, sizeof(kel_array_t *)));
        if (name == nullptr || slot == nullptr) return unexpected(KEL_ENOMEM);
        *slot = kel_array_make(kel_hook_global_pool, 1, sizeof(kel_hook_entry));
        if (*slot == nullptr) return unexpected(KEL_ENOMEM);
        kel_hook_sort_register(name, slot);
        return List(slot);
    }
    /// A list of the C layer's (an optional hook's, say) read as entries of Fn.
    /// \param slot the C layer's pointer to the list, read on every call (a sort stores the
    ///        sorted list there)
    explicit List(kel_array_t **slot) noexcept : slot_(slot) {}

    /// Adds fn with the current module's name (set_current_module), the modules to run after
    /// and before, and an order number (lower runs earlier). The names are copied.
    /// \param fn the entry's function
    /// \param predecessors the modules whose entries run before this one
    /// \param successors the modules whose entries run after this one
    /// \param order lower runs earlier, other constraints permitting
    /// \return KEL_SUCCESS; KEL_EINVAL while no global pool is set, once the list was
    ///         deregistered (deregister_all) or for a module name holding a NUL byte;
    ///         KEL_ENOMEM when memory runs out
    Status add(Fn *fn, std::initializer_list<std::string_view> predecessors = {},
               std::initializer_list<std::string_view> successors = {}, int order = 0) noexcept {
        if (kel_hook_global_pool == nullptr || *slot_ == nullptr) return KEL_EINVAL;
        Result<const char *const *> pred = detail::names(predecessors);
        Result<const char *const *> succ = detail::names(successors);
        if (!pred) return pred.error();
        if (!succ) return succ.error();
        auto *e = static_cast<kel_hook_entry *>(kel_array_push(*slot_));
        if (e == nullptr) return KEL_ENOMEM;
        *e = kel_hook_entry{reinterpret_cast<void (*)(void)>(fn), kel_hook_debug_current, *pred,
                            *succ, order};
        return {};
    }

    /// The entries, as added until sort_all() and in sorted order after it; good until the
    /// next add or sort.
    /// \return empty once the list was deregistered
    std::span<const Entry<Fn>> entries() const noexcept {
        const kel_array_t *a = *slot_;
        if (a == nullptr) return {};
        return {reinterpret_cast<const Entry<Fn> *>(a->elts), static_cast<std::size_t>(a->nelts)};
    }
    /// The range of entries().
    /// \return its first entry, or the one past its last
    ///@{
    const Entry<Fn> *begin() const noexcept { return entries().data(); }
    const Entry<Fn> *end() const noexcept { return entries().data() + entries().size(); }
    ///@}
    /// \return the number of entries
    std::size_t size() const noexcept { return entries().size(); }

  private:
    kel_array_t **slot_;
};

}  // namespace kel::hooks

#endif  // KEL_HOOKS_HPP
