// SPDX-License-Identifier: MIT
/* Names of the character encodings the system uses. */
#ifndef KEL_LOCALE_H
#define KEL_LOCALE_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The encoding of the current locale (as the C library's nl_langinfo(CODESET) names it, for
 * example "UTF-8" or "ANSI_X3.4-1968"), copied into p. */
KEL_EXPORT const char *kel_os_locale_encoding(kel_pool_t *p) KEL_NOEXCEPT;
/* The system's default encoding: the locale's when the program has chosen a locale for
 * character types (setlocale), "UTF-8" while it runs in the "C" locale it started in. */
KEL_EXPORT const char *kel_os_default_encoding(kel_pool_t *p) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_LOCALE_H */
