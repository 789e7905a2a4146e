// SPDX-License-Identifier: MIT
/** @file
 * @brief The process environment.
 * @ingroup base_env
 */
#ifndef KEL_ENV_H
#define KEL_ENV_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_env
 * Threads: kel_env_get() may be called from any thread at once, as long as no thread changes
 * the environment (setenv, putenv) meanwhile.
 * @{
 */

/** Reads an environment variable.
 * @param value  Receives a copy of its value.
 * @param envvar The variable's name.
 * @param p      The pool that owns the copy.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOENT it is not set.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_env_get(char **value, const char *envvar, kel_pool_t *p) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_ENV_H */
