// SPDX-License-Identifier: MIT
/* The module loader: finds driver modules along the search path, loads each once per process
 * and remembers the symbol it was asked for.
 *
 * Search order for kex_dso_load(..., module, ...): for each directory D of LD_LIBRARY_PATH in
 * order, D/module then D/kel-util-1/module; last the library's built-in module directory
 * (PREFIX/lib/kel-util-1) followed by module. The first that loads wins. Empty elements of
 * LD_LIBRARY_PATH name no directory and are skipped (they would otherwise load from the current
 * directory or the system's own library path). A module name holding
 * "/" or ".." is refused with KEL_EINVAL, so a name can never choose a file outside the search
 * path.
 *
 * The loader's table lives in the root pool of the first pool given to kex_dso_init; when that
 * pool is destroyed the table and its modules are forgotten, and the next kex_dso_init sets the
 * loader up again on the root of the pool it is given. */
#ifndef KEX_DSO_H
#define KEX_DSO_H

#include "kel_dso.h"
#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Last component of the built-in module directory, and the subdirectory tried in each
 * search-path directory. */
#define KEX_DSO_SUBDIR "kel-util-1"

/* Sets the loader up once per process (see above); later calls return KEL_SUCCESS at once.
 * Safe to call from several threads at the same time. */
KEL_EXPORT kel_status_t kex_dso_init(kel_pool_t *pool) KEL_NOEXCEPT;

/* The loader's process-wide mutex. Callers hold it around kex_dso_load and their own driver
 * tables. KEL_EINVAL before kex_dso_init. */
KEL_EXPORT kel_status_t kex_dso_mutex_lock(void) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kex_dso_mutex_unlock(void) KEL_NOEXCEPT;

/* Finds and loads module and looks symbol_name up in it, storing it in *symbol_out.
 * KEL_EALREADY (with the symbol) when the module was loaded before; otherwise KEL_SUCCESS, the
 * status of the last load tried when none loaded (KEL_EMODULE), or the symbol lookup's status
 * (the module is then unloaded again). handle_out (may be null) gets the handle of the last
 * load tried. pool serves only for scratch work. KEL_EINVAL before kex_dso_init and for a
 * module name holding "/" or "..". */
KEL_EXPORT kel_status_t kex_dso_load(kel_dso_handle_t **handle_out, void **symbol_out,
                                     const char *module, const char *symbol_name,
                                     kel_pool_t *pool) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEX_DSO_H */
