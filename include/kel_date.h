// SPDX-License-Identifier: MIT
/** @file
 * @brief Parsers of the dates that HTTP and mail headers carry, and the fixed-width pattern
 * matcher they share.
 * @ingroup date
 */
#ifndef KEL_DATE_H
#define KEL_DATE_H

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup date
 * Dates are read into a ::kel_time_t (microseconds since the epoch).
 *
 * kel_date_parse_http() takes the three forms HTTP allows, after a week-day name and a space:
 *
 *     "Sun, 06 Nov 1994 08:49:37 GMT"   (RFC 1123; also with a one-digit day)
 *     "Sunday, 06-Nov-94 08:49:37 GMT"  (RFC 850)
 *     "Sun Nov  6 08:49:37 1994"        (asctime)
 *
 * and reads the time as UTC, whatever zone text follows. kel_date_parse_rfc() takes those and
 * the longer list of forms seen in mail headers (week-day name optional, seconds optional,
 * two- or four-digit years, one-digit days and hours) and applies a numeric zone offset such
 * as "+0130" or "-0800"; a zone name counts as UTC.
 *
 * Years: a four-digit year must be 1900 or later; a two-digit year is 1970-1999 for 70-99 and
 * 2000-2069 for 00-69. Days are checked against their month (February 29 only in a Gregorian
 * leap year); seconds 60 and 61 are accepted as leap seconds. Month names are matched exactly
 * ("Nov", not "nov" or "NOV").
 *
 * Threads: neither parser allocates or keeps state; all three functions are reentrant and may
 * be called from any thread at once.
 * @{
 */

/** The result for every text that is not a valid date. */
#define KEL_DATE_BAD ((kel_time_t)0)

/** Most positions kel_date_checkmask() compares. */
#define KEL_DATE_MASK_MAX 256

/** Matches text against a mask, position by position. Mask characters: `@` an upper-case
 * letter, `$` a lower-case letter, `&` a hexadecimal digit, `#` a decimal digit, `~` a space or
 * a decimal digit, `*` the rest of the data whatever it is (the match succeeds at once); any
 * other character matches itself, and the end of the mask matches only the end of the data.
 * Classes are the locale's (isupper, islower, isxdigit, isdigit). At most KEL_DATE_MASK_MAX
 * positions are compared: a mask that has not ended or reached `*` by then does not match.
 * @param data The text.
 * @param mask The mask.
 * @return 1 if data matches mask, else 0. */
KEL_EXPORT int kel_date_checkmask(const char *data, const char *mask) KEL_NOEXCEPT;

/** Reads an HTTP date (see above).
 * @param date The text.
 * @return Its instant, or ::KEL_DATE_BAD, also for a null date. */
KEL_EXPORT kel_time_t kel_date_parse_http(const char *date) KEL_NOEXCEPT;

/** Reads a mail or HTTP date (see above) with its numeric offset applied.
 * @param date The text.
 * @return Its instant, or ::KEL_DATE_BAD, also for a null date and for an offset whose
 *         seconds do not fit 32 bits. */
KEL_EXPORT kel_time_t kel_date_parse_rfc(const char *date) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_DATE_H */
