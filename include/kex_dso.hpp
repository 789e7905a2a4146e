// SPDX-License-Identifier: MIT
/** \file
 * The module loader for the C++ interface: finds a driver module along the search path
 * (kex_dso.h), loads it once per process and looks up a symbol in it as a pointer type.
 * Lifetimes: a loaded module stays for the process's life; what is looked up in it too.
 * Threads: init() and error() from any thread; load() under lock(), as kex_dso.h says. */
#ifndef KEX_DSO_HPP
#define KEX_DSO_HPP

#include <string>
#include <string_view>
#include <type_traits>

#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kex_dso.h"

namespace kel::loader {

/// Room for the text of error().
constexpr kel_size_t kErrorSize = 4096;

/// Sets the loader up once per process, on the root of pool; safe from several threads at
/// once.
/// \param pool a pool whose root holds the loader's table
/// \return KEL_SUCCESS (also at once for later calls), KEL_ENOMEM, or the failure to make the
///         loader's mutex
inline Status init(PoolRef pool) noexcept {
    return kex_dso_init(pool.get());
}

/// A symbol of a module, and whether the module was loaded before.
/// \tparam T the pointer type of the symbol
template <typename T>
struct Symbol {
    T value;             ///< the symbol's address
    bool loaded_before;  ///< whether an earlier load() had loaded the module
};

/// Loads module (once per process) and looks symbol up in it as T; pool is for scratch work.
/// The loader's status when no module of that name loads or it lacks the symbol; KEL_EINVAL
/// before init() and for a name holding "/" or "..". Hold lock() around it and your own
/// tables of what you loaded, as kex_dso.h says.
/// \tparam T the pointer type of the symbol
/// \param pool the pool for scratch work
/// \param module the module's name
/// \param symbol the symbol's name
/// \return the symbol and whether the module was loaded before, or the status
template <typename T>
Result<Symbol<T>> load(PoolRef pool, std::string_view module, std::string_view symbol) noexcept {
    static_assert(std::is_pointer_v<T>, "a symbol is a function or object pointer");
    kel::detail::CText<> cmodule(module);
    kel::detail::CText<> csymbol(symbol);
    if (!cmodule) return unexpected(cmodule.failure());
    if (!csymbol) return unexpected(csymbol.failure());
    void *sym = nullptr;
    Status s = kex_dso_load(nullptr, &sym, cmodule.c_str(), csymbol.c_str(), pool.get());
    if (!s.ok() && s != KEL_EALREADY) return unexpected(s);
    return Symbol<T>{reinterpret_cast<T>(sym), s == KEL_EALREADY};
}

/// Why module last failed to load: the paths tried and what each gave (or "no error"); read
/// it right after the failure, as kex_dso.h says.
/// \param module the module's name, as given to load()
/// \return the text (cut at kErrorSize - 1 bytes); "no error" also for a name holding a NUL
///         byte
inline std::string error(std::string_view module) {
    kel::detail::CText<> cmodule(module);
    if (!cmodule) return "no error";
    char buf[kErrorSize];
    return kex_dso_error(cmodule.c_str(), buf, sizeof buf);
}

/// Takes the loader's process-wide mutex, held around load() and the caller's own tables.
/// \return KEL_SUCCESS, or KEL_EINVAL before init()
inline Status lock() noexcept {
    return kex_dso_mutex_lock();
}
/// Releases the loader's mutex.
/// \return KEL_SUCCESS, or KEL_EINVAL before init()
inline Status unlock() noexcept {
    return kex_dso_mutex_unlock();
}

}  // namespace kel::loader

#endif  // KEX_DSO_HPP
