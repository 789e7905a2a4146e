// SPDX-License-Identifier: MIT
/** @file
 * @brief Text helpers on pools, and the formatter every printing call of the library is built
 * on.
 * @ingroup base_strings
 */
#ifndef KEL_STRINGS_H
#define KEL_STRINGS_H

#include <stdarg.h>

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_strings
 * Copies and formatted text live in the pool given; the caller's buffers are sized by the
 * caller and never overrun.
 *
 * Threads: every function is reentrant; a pool passed in belongs to the calling thread.
 * @{
 */

/** Copies text into a pool.
 * @param p The pool that owns the copy.
 * @param s The text.
 * @return The copy, or null when s is null or memory runs out. */
KEL_EXPORT char *kel_pstrdup(kel_pool_t *p, const char *s) KEL_NOEXCEPT;
/** Copies at most n bytes of s, stopping at its terminator, then a terminator.
 * @param p The pool that owns the copy.
 * @param s The text.
 * @param n Most bytes copied.
 * @return The copy, or null when s is null or memory runs out. */
KEL_EXPORT char *kel_pstrndup(kel_pool_t *p, const char *s, kel_size_t n) KEL_NOEXCEPT;
/** Copies exactly n bytes of s (which may hold NUL bytes), then a terminator.
 * @param p The pool that owns the copy.
 * @param s The bytes.
 * @param n How many.
 * @return The copy, or null when s is null or memory runs out. */
KEL_EXPORT char *kel_pstrmemdup(kel_pool_t *p, const char *s, kel_size_t n) KEL_NOEXCEPT;
/** The concatenation of the strings up to the first null argument:
 * `kel_pstrcat(p, "a", "b", (char *)NULL)`.
 * @param p The pool that owns the result.
 * @return The text, or null when memory runs out. */
KEL_EXPORT char *kel_pstrcat(kel_pool_t *p, ...) KEL_NOEXCEPT;

/** Formatted text in a pool, with the conversions of kel_vformatter().
 * @param p   The pool that owns the result.
 * @param fmt The format.
 * @return The text, or null when memory runs out or the formatter gives -1. */
KEL_EXPORT char *kel_psprintf(kel_pool_t *p, const char *fmt, ...) KEL_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
/** As kel_psprintf(), with the arguments in a `va_list`.
 * @param p   The pool that owns the result.
 * @param fmt The format.
 * @param ap  The arguments.
 * @return The text, or null. */
KEL_EXPORT char *kel_pvsprintf(kel_pool_t *p, const char *fmt, va_list ap) KEL_NOEXCEPT;

/** Formats into a buffer, never writing more than len bytes and always terminating when
 * len > 0.
 * @param buf The buffer.
 * @param len Its size.
 * @param fmt The format, with the conversions of kel_vformatter().
 * @return The number of characters placed in buf (without the terminator), so advancing by
 *         the result always stays inside the buffer; with len 0 nothing is written and the
 *         result is the length the whole text needs, or -1 when that length passes INT_MAX. */
KEL_EXPORT int kel_snprintf(char *buf, kel_size_t len, const char *fmt, ...) KEL_NOEXCEPT
    __attribute__((format(printf, 3, 4)));
/** As kel_snprintf(), with the arguments in a `va_list`.
 * @param buf The buffer.
 * @param len Its size.
 * @param fmt The format.
 * @param ap  The arguments.
 * @return As kel_snprintf(). */
KEL_EXPORT int kel_vsnprintf(char *buf, kel_size_t len, const char *fmt, va_list ap) KEL_NOEXCEPT;

/** Copies at most dst_size - 1 bytes of src into dst and always terminates (with dst_size 0
 * nothing is written).
 * @param dst      The buffer.
 * @param src      The text.
 * @param dst_size Size of dst.
 * @return The address of the terminator written. */
KEL_EXPORT char *kel_cpystrn(char *dst, const char *src, kel_size_t dst_size) KEL_NOEXCEPT;

/** Splits text at any of the separator bytes, like `strtok_r`. Runs of separators are skipped.
 * @param str  The text the first time (it is written to), null after.
 * @param sep  The separator bytes.
 * @param last Where the position is kept between calls: the same every time.
 * @return The next token, or null when no token is left. */
KEL_EXPORT char *kel_strtok(char *str, const char *sep, char **last) KEL_NOEXCEPT;

/** Reads a signed decimal number with optional leading space and sign, like `strtoll` base 10.
 * @param buf The text.
 * @return The number; out of range values are clamped to INT64_MIN/INT64_MAX. */
KEL_EXPORT kel_int64_t kel_atoi64(const char *buf) KEL_NOEXCEPT;

/** The formatter's window into its output. */
typedef struct kel_vformatter_buffer_t {
    char *curpos; /**< where the next byte goes */
    char *endpos; /**< one past the last byte the formatter may write */
} kel_vformatter_buffer_t;

/** Formats into a window, handing full windows to a flush function. The formatter writes no
 * terminator.
 *
 * Conversions: every C99 conversion (d i o u x X e E f F g G a A c s p n %) with the flags
 * "-+ #0", field widths and precisions (also given as "*"; a negative "*" width is the '-'
 * flag, a negative "*" precision counts as none), and the length modifiers hh h l ll j z t L.
 * Output matches the C library's in the "C" locale; floating-point conversions are done by
 * it, one at a time. A null "%s" prints "(null)", a null "%p" "(nil)"; wide characters of
 * "%lc" and "%ls" that the locale cannot encode print as '?'.
 * "%pm" takes a pointer to a kel_status_t and prints its text: the runtime's own text for
 * its codes, the system's text for errno values, "unknown status N" for other numbers, and
 * "(null)" for a null pointer. An unknown conversion, or a format ending inside one, is
 * printed as it stands; nothing past the format's terminator is read.
 *
 * @param flush_func Called as flush_func(b) when the window is full and more output is due: it
 *                   must hand the bytes on, point curpos/endpos at free room and return 0, or
 *                   return -1 to stop the formatter. A null flush_func, or one that returns 0
 *                   without making room, stops the formatter as -1 does.
 * @param b          The window.
 * @param fmt        The format.
 * @param ap         The arguments.
 * @return The number of bytes produced, or -1 when it was stopped, or when a width, a
 *         precision or the whole count passes INT_MAX (then it stops where that conversion
 *         starts). */
KEL_EXPORT int kel_vformatter(int (*flush_func)(kel_vformatter_buffer_t *b),
                              kel_vformatter_buffer_t *b, const char *fmt, va_list ap) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_STRINGS_H */
