// SPDX-License-Identifier: MIT
/** @file
 * @brief A precompiled string matcher: a fixed pattern prepared once and searched for quickly
 * in many texts.
 * @ingroup strmatch
 */
#ifndef KEL_STRMATCH_H
#define KEL_STRMATCH_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup strmatch
 * A fixed pattern is prepared once (Boyer-Moore-Horspool) and then searched for quickly in
 * many texts, case-sensitively or not.
 *
 * The precompiled pattern carries its own search function; callers search by calling it,
 * directly or through kel_strmatch():
 *
 *     const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool, "needle", 1);
 *     const char *hit = kel_strmatch(pat, text, text_len);
 *
 * The result is always the first (leftmost) occurrence, and no byte outside the text is read.
 * Texts of a few dozen bytes are searched by the shift table alone; longer ones through a
 * filter that finds, many windows at a time (with AVX2 where the processor has it), those whose
 * first, last and a middle byte match, and compares only those. None of this changes what
 * is found.
 *
 * Threads: a precompiled pattern is read-only and may be used by several threads at once, as
 * long as its pattern text stays unchanged. Case-insensitive searching folds bytes with the
 * calling thread's locale (tolower).
 * @{
 */

/** Number of entries of a pattern's shift table: one per byte value. */
#define KEL_STRMATCH_TABLE_SIZE 256

/** A precompiled pattern (struct kel_strmatch_pattern). */
typedef struct kel_strmatch_pattern kel_strmatch_pattern;

/** A precompiled pattern. */
struct kel_strmatch_pattern {
    /** Searches the slen bytes at s (which need not be terminated and may hold NUL bytes) for
     * the first occurrence of the pattern: its address inside s, or null. Reads no byte at or
     * beyond s + slen. */
    const char *(*compare)(const kel_strmatch_pattern *this_pattern, const char *s,
                           kel_size_t slen);
    /** The pattern text: not copied, so the caller keeps it alive and unchanged while the
     * record is used. */
    const char *pattern;
    /** The pattern's length (its strlen). */
    kel_size_t length;
    /** ::KEL_STRMATCH_TABLE_SIZE entries, or null for the empty pattern. Entry c is how far the
     * search window moves when the text byte c (for a case-insensitive pattern, its
     * lower-case form) stands under the window's last position. */
    kel_size_t *shift_table;
};

/** Precompiles a pattern. The empty pattern matches at the start of every text, the empty one
 * included.
 * @param pool           The pool the record and its table come from.
 * @param s              The NUL-terminated pattern, which must stay alive and unchanged while
 *                       the result is used.
 * @param case_sensitive 0 makes the search fold case (the locale's tolower, byte by byte).
 * @return The pattern; null only when the pool cannot give the memory (after its abort
 *         function has been called). */
KEL_EXPORT const kel_strmatch_pattern *kel_strmatch_precompile(kel_pool_t *pool, const char *s,
                                                               int case_sensitive) KEL_NOEXCEPT;

/** Searches the @p slen bytes at @p s for the precompiled pattern @p pat (see compare above):
 * the address of the first occurrence inside s, or null. */
#define kel_strmatch(pat, s, slen) (*((pat)->compare))((pat), (s), (slen))

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_STRMATCH_H */
