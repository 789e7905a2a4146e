// SPDX-License-Identifier: MIT
/** @file
 * @brief The utility library's version.
 * @ingroup loader_version
 */
#ifndef KEX_VERSION_H
#define KEX_VERSION_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup loader_version
 * The macros give the version a program was compiled against, kex_version() and
 * kex_version_string() the version of the library that runs.
 *
 * Threads: both functions may be called from any thread at once; they read constants.
 * @{
 */

/* The one place the version is set: the build reads these three numbers for the project's
   version, the libraries' sonames (libkel-util-1.so.MAJOR), the pkg-config files and the CMake
   package. The build reads each line as it stands: keep nothing behind the number. */
/** Incompatible API changes. */
#define KEX_MAJOR_VERSION 1
/** Compatible additions. */
#define KEX_MINOR_VERSION 5
/** Fixes only. */
#define KEX_PATCH_VERSION 3

/* Number to text in two steps, so that the version macros expand first. */
/** Helper of ::KEX_VERSION_STRING: @p n as text. */
#define KEX__STRINGIFY_(n) #n
/** Helper of ::KEX_VERSION_STRING: @p n expanded, then as text. */
#define KEX__STRINGIFY(n) KEX__STRINGIFY_(n)
/** "MAJOR.MINOR.PATCH", a string literal. */
#define KEX_VERSION_STRING            \
    KEX__STRINGIFY(KEX_MAJOR_VERSION) \
    "." KEX__STRINGIFY(KEX_MINOR_VERSION) "." KEX__STRINGIFY(KEX_PATCH_VERSION)

/** A version. */
typedef struct kex_version_t {
    int major;       /**< incompatible API changes */
    int minor;       /**< compatible additions */
    int patch;       /**< fixes only */
    int development; /**< nonzero for a development build */
} kex_version_t;

/** The version of the library that runs; a program compares it with the macros it was
 * compiled against.
 * @param v Receives ::KEX_MAJOR_VERSION, ::KEX_MINOR_VERSION, ::KEX_PATCH_VERSION as the
 *          library was built, and development 0. */
KEL_EXPORT void kex_version(kex_version_t *v) KEL_NOEXCEPT;
/** The running library's version as text.
 * @return Its ::KEX_VERSION_STRING, static text. */
KEL_EXPORT const char *kex_version_string(void) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEX_VERSION_H */
