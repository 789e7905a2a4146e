// SPDX-License-Identifier: MIT
/* Loadable modules (shared objects opened at run time). */
#ifndef KEL_DSO_H
#define KEL_DSO_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_dso_handle_t kel_dso_handle_t;
typedef void *kel_dso_handle_sym_t;

/* Loads the module at path with every symbol resolved at once. The handle is made also when
 * loading fails, so kel_dso_error can tell why; the status is then KEL_EMODULE. The module
 * is unloaded when p is cleared or destroyed. */
KEL_EXPORT kel_status_t kel_dso_load(kel_dso_handle_t **res_handle, const char *path,
                                     kel_pool_t *p) KEL_NOEXCEPT;
/* Unloads at once and drops the pool cleanup. A handle whose load failed, or that is unloaded
 * already, has nothing to unload (KEL_SUCCESS). */
KEL_EXPORT kel_status_t kel_dso_unload(kel_dso_handle_t *handle) KEL_NOEXCEPT;
/* The address of symname in the module; KEL_ESYMNOTFOUND when it has none, KEL_EINVAL for a
 * handle whose load failed. */
KEL_EXPORT kel_status_t kel_dso_sym(kel_dso_handle_sym_t *ressym, kel_dso_handle_t *handle,
                                    const char *symname) KEL_NOEXCEPT;
/* The loader's text for the last failure on this handle ("no error" when there was none),
 * copied into buf (cut to bufsize, always terminated); returns buf. */
KEL_EXPORT const char *kel_dso_error(kel_dso_handle_t *handle, char *buf,
                                     kel_size_t bufsize) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_DSO_H */
