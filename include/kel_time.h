// SPDX-License-Identifier: MIT
/** @file
 * @brief Wall-clock time in microseconds, broken-down times, and sleeping.
 * @ingroup base_time
 */
#ifndef KEL_TIME_H
#define KEL_TIME_H

#include "kel_types.h"
#include "kel_errno.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_time
 * Threads: every function may be called from any thread at once; kel_time_exp_lt() reads the
 * process's time zone, which the program must not change (TZ, tzset) while other threads run.
 * @{
 */

/** A broken-down time. */
typedef struct kel_time_parts_t {
    kel_int32_t tm_usec;   /**< microseconds past the second, 0-999999 */
    kel_int32_t tm_sec;    /**< seconds past the minute, 0-61 (60 and 61 for leap seconds) */
    kel_int32_t tm_min;    /**< minutes past the hour, 0-59 */
    kel_int32_t tm_hour;   /**< hours past midnight, 0-23 */
    kel_int32_t tm_mday;   /**< day of the month, 1-31 */
    kel_int32_t tm_mon;    /**< month, 0-11 */
    kel_int32_t tm_year;   /**< years since 1900 */
    kel_int32_t tm_wday;   /**< days since Sunday, 0-6 */
    kel_int32_t tm_yday;   /**< days since January 1st, 0-365 */
    kel_int32_t tm_isdst;  /**< daylight saving time in effect */
    kel_int32_t tm_gmtoff; /**< seconds east of UTC */
} kel_time_parts_t;

/** Now, from the system's real-time clock.
 * @return Microseconds since the epoch. */
KEL_EXPORT kel_time_t kel_time_now(void) KEL_NOEXCEPT;

/** The instant of a broken-down time read as UTC; tm_gmtoff, tm_wday, tm_yday and tm_isdst
 * are not looked at. Out-of-range fields are carried into the next larger unit (second 60 is
 * the first second of the next minute); instants before 1970 are negative.
 * @param result Receives the instant.
 * @param input  The broken-down time.
 * @retval KEL_SUCCESS
 * @retval KEL_EBADDATE a month outside 0-11, or a time too far out for a ::kel_time_t. */
KEL_EXPORT kel_status_t kel_time_exp_get(kel_time_t *result,
                                         const kel_time_parts_t *input) KEL_NOEXCEPT;
/** As kel_time_exp_get(), less tm_gmtoff seconds: the broken-down time read in its own zone.
 * @param result Receives the instant.
 * @param input  The broken-down time.
 * @retval KEL_SUCCESS
 * @retval KEL_EBADDATE as kel_time_exp_get(). */
KEL_EXPORT kel_status_t kel_time_exp_gmt_get(kel_time_t *result,
                                             const kel_time_parts_t *input) KEL_NOEXCEPT;

/** Breaks an instant down in UTC (tm_gmtoff 0).
 * @param result Receives the parts.
 * @param t      The instant.
 * @return ::KEL_SUCCESS, or ::KEL_EBADDATE for an instant the calendar cannot hold. */
KEL_EXPORT kel_status_t kel_time_exp_gmt(kel_time_parts_t *result, kel_time_t t) KEL_NOEXCEPT;
/** Breaks an instant down in the process's local zone, with its offset in tm_gmtoff.
 * @param result Receives the parts.
 * @param t      The instant.
 * @return ::KEL_SUCCESS, or ::KEL_EBADDATE for an instant the calendar cannot hold. */
KEL_EXPORT kel_status_t kel_time_exp_lt(kel_time_parts_t *result, kel_time_t t) KEL_NOEXCEPT;
/** Breaks an instant down for a zone a given number of seconds east of UTC.
 * @param result Receives the parts.
 * @param t      The instant.
 * @param offs   The zone's offset, in seconds east of UTC.
 * @return ::KEL_SUCCESS, or ::KEL_EBADDATE for an instant the calendar cannot hold. */
KEL_EXPORT kel_status_t kel_time_exp_tz(kel_time_parts_t *result, kel_time_t t,
                                        kel_int32_t offs) KEL_NOEXCEPT;

/** Sleeps, at least as long as asked; signals do not cut it short.
 * @param t Microseconds. */
KEL_EXPORT void kel_sleep(kel_interval_t t) KEL_NOEXCEPT;

/** Status of kel_time_exp_get() and the others for times they cannot represent. */
#define KEL_EBADDATE 20008

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_TIME_H */
