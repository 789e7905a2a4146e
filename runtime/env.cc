// SPDX-License-Identifier: MIT
// The process environment.
#include <stdlib.h>

#include "kel_env.h"
#include "kel_strings.h"

// Copies an environment variable's value into the caller's pool, writing *value only on success.
extern "C" KEL_EXPORT kel_status_t kel_env_get(char **value, const char *envvar,
                                               kel_pool_t *p) noexcept {
    if (value == nullptr || envvar == nullptr || p == nullptr) return KEL_EINVAL;
    const char *v = getenv(envvar);
    if (v == nullptr) return KEL_ENOENT;
    // A later setenv or putenv may change the text getenv points to.
    char *copy = kel_pstrdup(p, v);
    if (copy == nullptr) return KEL_ENOMEM;
    *value = copy;
    return KEL_SUCCESS;
}
