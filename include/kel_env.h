// SPDX-License-Identifier: MIT
/* The process environment. */
#ifndef KEL_ENV_H
#define KEL_ENV_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A copy in p of the value of envvar; KEL_ENOENT when it is not set. */
KEL_EXPORT kel_status_t kel_env_get(char **value, const char *envvar, kel_pool_t *p) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_ENV_H */
