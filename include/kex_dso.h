// SPDX-License-Identifier: MIT
/** @file
 * @brief The module loader: finds driver modules along the search path, loads each once per
 * process and remembers the symbol it was asked for.
 * @ingroup loader_dso
 */
#ifndef KEX_DSO_H
#define KEX_DSO_H

#include "kel_dso.h"
#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup loader_dso
 * Search order for kex_dso_load(..., module, ...), the first file that loads winning:
 *   1. each directory D of KEL_MODULE_PATH (a colon-separated list of module directories), in
 *      order: D/module;
 *   2. each directory D of LD_LIBRARY_PATH, in order: D/module, then D/kel-util-1/module;
 *   3. the module directory beside the library itself: L/kel-util-1/module, L being the folder
 *      libkel-util-1.so was loaded from (its real location, symbolic links resolved), so an
 *      installed prefix that is moved as a whole still finds its own modules;
 *   4. the built-in module directory fixed when the library was configured
 *      (PREFIX/lib/kel-util-1), followed by module.
 * Empty elements of either variable name no directory and are skipped (they would otherwise
 * load from the current directory or the system's own library path). A path already tried in
 * the same search is not tried again (3 and 4 are the same folder while the library is where it
 * was installed). A module name holding "/" or ".." is refused with KEL_EINVAL, so a name can
 * never choose a file outside the search path.
 *
 * When no file loads, kex_dso_error() tells which paths were tried and why each failed.
 *
 * The loader's table lives in the root pool of the first pool given to kex_dso_init; when that
 * pool is destroyed the table and its modules are forgotten, and the next kex_dso_init sets the
 * loader up again on the root of the pool it is given.
 *
 * Threads: kex_dso_init may be called from any thread at any time. kex_dso_load is called with
 * the loader's mutex held (kex_dso_mutex_lock), which serialises every search and every driver
 * table built on the loader. kex_dso_error may be called from any thread, with or without that
 * mutex held.
 * @{
 */

/* The build reads the KEX_DSO_SUBDIR line as it stands: keep nothing behind the text. */
/** Last component of the built-in module directory, and the subdirectory tried in each
 * search-path directory. */
#define KEX_DSO_SUBDIR "kel-util-1"

/** How many failure texts kex_dso_error() keeps: those of the modules that failed to load
 * last. */
#define KEX_DSO_ERRORS_KEPT 16

/** Sets the loader up once per process (see above). Safe to call from several threads at the
 * same time.
 * @param pool Its root pool holds the loader's table.
 * @return ::KEL_SUCCESS, also at once for later calls; ::KEL_ENOMEM, or a failure to make the
 *         mutex. */
KEL_EXPORT kel_status_t kex_dso_init(kel_pool_t *pool) KEL_NOEXCEPT;

/** Takes the loader's process-wide mutex. Callers hold it around kex_dso_load() and their own
 * driver tables.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL before kex_dso_init(). */
KEL_EXPORT kel_status_t kex_dso_mutex_lock(void) KEL_NOEXCEPT;
/** Releases the loader's mutex.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL before kex_dso_init(). */
KEL_EXPORT kel_status_t kex_dso_mutex_unlock(void) KEL_NOEXCEPT;

/** Finds and loads a module and looks a symbol up in it. Called with the loader's mutex held.
 * @param handle_out  Receives the handle of the last load tried, whose kel_dso_error() text is
 *                    that try's alone; may be null.
 * @param symbol_out  Receives the symbol.
 * @param module      The module's file name, such as "kel_dbd_pgsql-1.so".
 * @param symbol_name The symbol.
 * @param pool        Serves only for scratch work.
 * @retval KEL_SUCCESS
 * @retval KEL_EALREADY the module was loaded before (with the symbol).
 * @retval KEL_EMODULE no file loaded (the status of the last load tried).
 * @retval KEL_EINVAL before kex_dso_init(), and for a module name holding "/" or "..".
 * @return Otherwise the symbol lookup's status (the module is then unloaded again). */
KEL_EXPORT kel_status_t kex_dso_load(kel_dso_handle_t **handle_out, void **symbol_out,
                                     const char *module, const char *symbol_name,
                                     kel_pool_t *pool) KEL_NOEXCEPT;

/** Why a module did not load the last time it was asked for. The text names every path
 * tried: first those where a file was found, each with the system loader's reason
 * ("PATH: libpq.so.5: cannot open shared object file: ..."), then those where there was none:
 *
 *     kel_dbd_nosuch-1.so: not found at /opt/a/kel_dbd_nosuch-1.so, /usr/lib/kel-util-1/...
 *
 * For a module that loaded without the symbol: "MODULE: PATH has no symbol NAME". "no error"
 * when the module loaded, was never asked for, or its text is gone: the texts of the last
 * ::KEX_DSO_ERRORS_KEPT modules that failed are kept, so read it right after the failure.
 * @param module  A file name as given to kex_dso_load().
 * @param buf     Receives the text, cut to bufsize and always terminated.
 * @param bufsize Size of buf.
 * @return buf. */
KEL_EXPORT const char *kex_dso_error(const char *module, char *buf,
                                     kel_size_t bufsize) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEX_DSO_H */
