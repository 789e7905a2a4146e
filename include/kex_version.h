// SPDX-License-Identifier: MIT
/* The utility library's version. */
#ifndef KEX_VERSION_H
#define KEX_VERSION_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one place the version is set: the build reads these three numbers for the project's
   version, the libraries' sonames (libkel-util-1.so.MAJOR), the pkg-config files and the CMake
   package. */
#define KEX_MAJOR_VERSION 1
#define KEX_MINOR_VERSION 5
#define KEX_PATCH_VERSION 3

/* Number to text in two steps, so that the version macros expand first. */
#define KEX__STRINGIFY_(n) #n
#define KEX__STRINGIFY(n) KEX__STRINGIFY_(n)
/* "MAJOR.MINOR.PATCH", a string literal. */
#define KEX_VERSION_STRING            \
    KEX__STRINGIFY(KEX_MAJOR_VERSION) \
    "." KEX__STRINGIFY(KEX_MINOR_VERSION) "." KEX__STRINGIFY(KEX_PATCH_VERSION)

typedef struct kex_version_t {
    int major;       /* incompatible API changes */
    int minor;       /* compatible additions */
    int patch;       /* fixes only */
    int development; /* nonzero for a development build */
} kex_version_t;

/* Fills v with the version of the library that runs (KEX_MAJOR_VERSION, KEX_MINOR_VERSION,
   KEX_PATCH_VERSION as it was built, and development 0); a program compares it with the
   macros it was compiled against. */
KEL_EXPORT void kex_version(kex_version_t *v) KEL_NOEXCEPT;
/* The running library's KEX_VERSION_STRING, static text. */
KEL_EXPORT const char *kex_version_string(void) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEX_VERSION_H */
