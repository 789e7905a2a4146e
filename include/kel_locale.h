// SPDX-License-Identifier: MIT
/** @file
 * @brief Names of the character encodings the system uses.
 * @ingroup base_locale
 */
#ifndef KEL_LOCALE_H
#define KEL_LOCALE_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_locale
 * Threads: both functions may be called from any thread at once, as long as no thread changes
 * the locale (setlocale) meanwhile; the program chooses its locale at start-up.
 * @{
 */

/** The encoding of the current locale, as the C library's nl_langinfo(CODESET) names it.
 * @param p The pool that owns the copy.
 * @return Its name, for example "UTF-8" or "ANSI_X3.4-1968". */
KEL_EXPORT const char *kel_os_locale_encoding(kel_pool_t *p) KEL_NOEXCEPT;
/** The system's default encoding: the locale's when the program has chosen a locale for
 * character types (setlocale), "UTF-8" while it runs in the "C" locale it started in.
 * @param p The pool that owns the copy.
 * @return Its name. */
KEL_EXPORT const char *kel_os_default_encoding(kel_pool_t *p) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_LOCALE_H */
