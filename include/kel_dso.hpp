// SPDX-License-Identifier: MIT
/** \file
 * Loadable modules for the C++ interface: kel::Dso owns a loaded module of a pool and unloads
 * it when destroyed (safe after the pool goes, see kel_pools.hpp); sym<T>() looks a symbol up
 * as the pointer type T.
 * Threads: loading and lookups may run in any thread; a handle is moved only while no other
 * thread uses it. */
#ifndef KEL_DSO_HPP
#define KEL_DSO_HPP

#include <string>
#include <string_view>
#include <type_traits>

#include "kel_dso.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"

namespace kel {

/// Owns a loaded module (see the top of this header).
class Dso : public detail::Closable<Dso, kel_dso_handle_t, kel_dso_unload> {
  public:
    /// Loads the module at path. KEL_EMODULE when it does not load; *why (when given) then gets
    /// the loader's text.
    /// \param pool the pool the module's handle lives in
    /// \param path the module's file
    /// \param why where the loader's text goes on failure (may be null)
    /// \return the owning handle, or the status
    static Result<Dso> load(PoolRef pool, std::string_view path,
                            std::string *why = nullptr) noexcept {
        detail::CText<> cpath(path);
        if (!cpath) return unexpected(cpath.failure());
        kel_dso_handle_t *h = nullptr;
        if (Status s = kel_dso_load(&h, cpath.c_str(), pool.get()); !s.ok()) {
            if (why && h) {
                char buf[kErrorSize];
                *why = kel_dso_error(h, buf, sizeof buf);
            }
            return unexpected(s);
        }
        return own(h, pool.get());
    }
    /// An empty handle (get() null), to move a module into.
    Dso() noexcept = default;

    /// The address of name as T (a pointer type); KEL_ESYMNOTFOUND when the module has none.
    /// \tparam T the pointer type of the symbol, a function or object pointer
    /// \param name the symbol's name
    /// \return the address; KEL_ESYMNOTFOUND, KEL_EINVAL for a name holding a NUL byte,
    ///         KEL_EBADF for an empty handle
    template <typename T>
    Result<T> sym(std::string_view name) const noexcept {
        static_assert(std::is_pointer_v<T>, "a symbol is a function or object pointer");
        if (!get()) return unexpected(kClosed);
        detail::CText<> cname(name);
        if (!cname) return unexpected(cname.failure());
        kel_dso_handle_sym_t s = nullptr;
        if (Status rv = kel_dso_sym(&s, get(), cname.c_str()); !rv.ok()) return unexpected(rv);
        return reinterpret_cast<T>(s);
    }

  private:
    static constexpr kel_size_t kErrorSize = 512;
};

}  // namespace kel

#endif  // KEL_DSO_HPP
