// SPDX-License-Identifier: MIT
/** @file
 * @brief Loadable modules (shared objects opened at run time).
 * @ingroup base_dso
 */
#ifndef KEL_DSO_H
#define KEL_DSO_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_dso
 * For modules found along a search path, see the @ref loader_dso "module loader".
 *
 * Threads: loads and unloads may run in several threads at once (the system's loader
 * serialises them); a handle belongs to one thread at a time, and its failure text is its own.
 * @{
 */

/** A loaded module (opaque). */
typedef struct kel_dso_handle_t kel_dso_handle_t;
/** The address of a symbol of a module. */
typedef void *kel_dso_handle_sym_t;

/** Loads the module at a path with every symbol resolved at once.
 * @param res_handle Receives the handle, made also when loading fails so kel_dso_error() can
 *                   tell why.
 * @param path       The module's file.
 * @param p          The pool that owns the handle; the module is unloaded when p is cleared or
 *                   destroyed.
 * @retval KEL_SUCCESS
 * @retval KEL_EMODULE loading failed.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_dso_load(kel_dso_handle_t **res_handle, const char *path,
                                     kel_pool_t *p) KEL_NOEXCEPT;
/** Unloads at once and drops the pool cleanup.
 * @param handle The handle.
 * @retval KEL_SUCCESS also for a handle whose load failed, or that is unloaded already.
 * @retval KEL_EMODULE the system's loader refused. */
KEL_EXPORT kel_status_t kel_dso_unload(kel_dso_handle_t *handle) KEL_NOEXCEPT;
/** Looks a symbol up in a module.
 * @param ressym  Receives its address.
 * @param handle  The handle.
 * @param symname The symbol's name.
 * @retval KEL_SUCCESS
 * @retval KEL_ESYMNOTFOUND the module has none.
 * @retval KEL_EINVAL a handle whose load failed. */
KEL_EXPORT kel_status_t kel_dso_sym(kel_dso_handle_sym_t *ressym, kel_dso_handle_t *handle,
                                    const char *symname) KEL_NOEXCEPT;
/** The system loader's text for the last failure on a handle.
 * @param handle  The handle.
 * @param buf     Receives the text ("no error" when there was none), cut to bufsize and
 *                always terminated.
 * @param bufsize Size of buf.
 * @return buf. */
KEL_EXPORT const char *kel_dso_error(kel_dso_handle_t *handle, char *buf,
                                     kel_size_t bufsize) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_DSO_H */
