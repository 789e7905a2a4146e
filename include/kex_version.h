// SPDX-License-Identifier: MIT
/* The utility library's version. */
#ifndef KEX_VERSION_H
#define KEX_VERSION_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEX_MAJOR_VERSION 1
#define KEX_MINOR_VERSION 5
#define KEX_PATCH_VERSION 3
#define KEX_VERSION_STRING "1.5.3"

typedef struct kex_version_t {
    int major;       /* incompatible API changes */
    int minor;       /* compatible additions */
    int patch;       /* fixes only */
    int development; /* nonzero for a development build */
} kex_version_t;

/* Fills v with 1, 5, 3, 0. */
KEL_EXPORT void kex_version(kex_version_t *v) KEL_NOEXCEPT;
/* "1.5.3". */
KEL_EXPORT const char *kex_version_string(void) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEX_VERSION_H */
