// SPDX-License-Identifier: MIT
// Wall-clock time, broken-down times and sleeping. The calendar arithmetic is done here, in
// the proleptic Gregorian calendar, so conversions to and from UTC never depend on the TZ
// setting of the process.
#include <errno.h>
#include <time.h>

#include "kel_time.h"

namespace {

constexpr kel_int64_t kSecPerDay = 86400;
constexpr kel_int64_t kDaysPer400Years = 146097;
constexpr kel_int64_t kEpochWeekday = 4;  // 1970-01-01 was a Thursday
// Days from 0000-03-01, where the 400-year cycles of the calculation start, to 1970-01-01.
constexpr kel_int64_t kEraToEpochDays = 719468;

// Floor division and its remainder (b > 0), for instants before 1970. Neither multiplies,
// so both hold for every kel_time_t.
constexpr kel_int64_t floor_div(kel_int64_t a, kel_int64_t b) {
    return a / b - (a % b < 0);
}
constexpr kel_int64_t floor_mod(kel_int64_t a, kel_int64_t b) {
    return a % b < 0 ? a % b + b : a % b;
}

// Days from 1970-01-01 to the first of month (1-12) of year. The year is counted from
// March, so the leap day falls at the end of it.
constexpr kel_int64_t days_from_civil(kel_int64_t year, int month) {
    year -= month <= 2;
    const kel_int64_t era = floor_div(year, 400);
    const kel_int64_t yoe = year - era * 400;                       // 0-399
    const kel_int64_t mp = (month + 9) % 12;                        // March is 0
    const kel_int64_t doy = (153 * mp + 2) / 5;                     // day 1 of month
    const kel_int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0-146096
    return era * kDaysPer400Years + doe - kEraToEpochDays;
}
static_assert(days_from_civil(1970, 1) == 0);
static_assert(days_from_civil(2000, 3) == 11017);
static_assert(days_from_civil(1900, 1) == -25567);

struct Civil {
    kel_int64_t year;
    int month;  // 1-12
    int day;    // 1-31
};

constexpr Civil civil_from_days(kel_int64_t days) {
    days += kEraToEpochDays;
    const kel_int64_t era = floor_div(days, kDaysPer400Years);
    const kel_int64_t doe = days - era * kDaysPer400Years;                          // 0-146096
    const kel_int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0-399
    const kel_int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0-365
    const kel_int64_t mp = (5 * doy + 2) / 153;                                     // March is 0
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (month <= 2), month, day};
}
static_assert(civil_from_days(11016).month == 2 && civil_from_days(11016).day == 29);

// The instant of the broken-down time read as UTC, in microseconds; false on overflow.
bool to_instant(const kel_time_parts_t &in, kel_time_t *out) {
    const kel_int64_t days =
        days_from_civil(static_cast<kel_int64_t>(in.tm_year) + 1900, in.tm_mon + 1) + in.tm_mday -
        1;
    // With 32-bit fields the seconds stay far inside 64 bits; only the step to microseconds
    // can overflow.
    kel_int64_t secs = days * kSecPerDay + static_cast<kel_int64_t>(in.tm_hour) * 3600 +
                       static_cast<kel_int64_t>(in.tm_min) * 60 + in.tm_sec +
                       floor_div(in.tm_usec, KEL_USEC_PER_SEC);
    kel_int64_t usec = floor_mod(in.tm_usec, KEL_USEC_PER_SEC);
    // Before 1970 count the microseconds back from the next second, so the earliest instants
    // do not overflow on the way.
    if (secs < 0 && usec > 0) {
        secs += 1;
        usec -= KEL_USEC_PER_SEC;
    }
    kel_int64_t whole;
    if (__builtin_mul_overflow(secs, KEL_USEC_PER_SEC, &whole)) return false;
    return !__builtin_add_overflow(whole, usec, out);
}

kel_status_t exp_get(kel_time_t *result, const kel_time_parts_t *input, bool apply_offset) {
    if (result == nullptr || input == nullptr) return KEL_EINVAL;
    if (input->tm_mon < 0 || input->tm_mon > 11) return KEL_EBADDATE;
    kel_time_t t;
    if (!to_instant(*input, &t)) return KEL_EBADDATE;
    if (apply_offset && __builtin_sub_overflow(
                            t, static_cast<kel_int64_t>(input->tm_gmtoff) * KEL_USEC_PER_SEC, &t))
        return KEL_EBADDATE;
    *result = t;
    return KEL_SUCCESS;
}

// Breaks t + offs seconds down as if it were UTC and marks the result as offs east of UTC.
kel_status_t explode(kel_time_parts_t *result, kel_time_t t, kel_int32_t offs, int isdst) {
    if (result == nullptr) return KEL_EINVAL;
    kel_time_t local;
    if (__builtin_add_overflow(t, static_cast<kel_int64_t>(offs) * KEL_USEC_PER_SEC, &local))
        return KEL_EBADDATE;
    const kel_int64_t secs = floor_div(local, KEL_USEC_PER_SEC);
    const kel_int64_t days = floor_div(secs, kSecPerDay);
    const kel_int64_t sod = secs - days * kSecPerDay;
    const Civil c = civil_from_days(days);
    result->tm_usec = static_cast<kel_int32_t>(floor_mod(local, KEL_USEC_PER_SEC));
    result->tm_sec = static_cast<kel_int32_t>(sod % 60);
    result->tm_min = static_cast<kel_int32_t>(sod / 60 % 60);
    result->tm_hour = static_cast<kel_int32_t>(sod / 3600);
    result->tm_mday = c.day;
    result->tm_mon = c.month - 1;
    // A kel_time_t spans about 292,000 years either way, so the year always fits.
    result->tm_year = static_cast<kel_int32_t>(c.year - 1900);
    result->tm_wday = static_cast<kel_int32_t>(floor_mod(days + kEpochWeekday, 7));
    result->tm_yday = static_cast<kel_int32_t>(days - days_from_civil(c.year, 1));
    result->tm_isdst = isdst;
    result->tm_gmtoff = offs;
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT kel_time_t kel_time_now(void) noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return kel_time_make(ts.tv_sec, ts.tv_nsec / 1000);
}

extern "C" KEL_EXPORT kel_status_t kel_time_exp_get(kel_time_t *result,
                                                    const kel_time_parts_t *input) noexcept {
    return exp_get(result, input, false);
}

extern "C" KEL_EXPORT kel_status_t kel_time_exp_gmt_get(kel_time_t *result,
                                                        const kel_time_parts_t *input) noexcept {
    return exp_get(result, input, true);
}

extern "C" KEL_EXPORT kel_status_t kel_time_exp_gmt(kel_time_parts_t *result,
                                                    kel_time_t t) noexcept {
    return explode(result, t, 0, 0);
}

extern "C" KEL_EXPORT kel_status_t kel_time_exp_tz(kel_time_parts_t *result, kel_time_t t,
                                                   kel_int32_t offs) noexcept {
    return explode(result, t, offs, 0);
}

extern "C" KEL_EXPORT kel_status_t kel_time_exp_lt(kel_time_parts_t *result,
                                                   kel_time_t t) noexcept {
    if (result == nullptr) return KEL_EINVAL;
    // Only the zone's offset and daylight flag come from the C library; the calendar is ours,
    // as for every other zone.
    const time_t secs = static_cast<time_t>(floor_div(t, KEL_USEC_PER_SEC));
    struct tm tm;
    if (localtime_r(&secs, &tm) == nullptr) return KEL_EBADDATE;
    return explode(result, t, static_cast<kel_int32_t>(tm.tm_gmtoff), tm.tm_isdst > 0);
}

extern "C" KEL_EXPORT void kel_sleep(kel_interval_t t) noexcept {
    if (t <= 0) return;
    timespec left{static_cast<time_t>(t / KEL_USEC_PER_SEC),
                  static_cast<long>(t % KEL_USEC_PER_SEC) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
