// SPDX-License-Identifier: MIT
// Broken-down times against known instants (from an independent calendar tool), carrying of
// out-of-range fields, zone offsets, and sleeping.
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "kel_test.h"

namespace {

// Checks conversions between a microsecond count since 1970 and broken-down fields, in both
// directions, plus the current time and sleeping. parts() builds the input fields from a full year
// and a month counted from 1, storing them from 1900 and from 0, with weekday, day of the year and
// daylight flag left at 0. One table of known instants drives both the UTC breakdown and its
// reverse, so each direction is held to outside values and not just to the other. Zone tests
// either pass an offset in seconds or change TZ for the process through a scoped object.
kel_time_parts_t parts(int year, int mon, int mday, int hour, int min, int sec, int usec = 0,
                       int gmtoff = 0) {
    kel_time_parts_t p{};
    p.tm_year = year - 1900;
    p.tm_mon = mon - 1;
    p.tm_mday = mday;
    p.tm_hour = hour;
    p.tm_min = min;
    p.tm_sec = sec;
    p.tm_usec = usec;
    p.tm_gmtoff = gmtoff;
    return p;
}

// Instants in UTC with their weekday and day of the year.
struct Known {
    int year, mon, mday, hour, min, sec, usec;
    // Whole seconds rounded down, with usec added on top: the last microsecond before 1970 is -1
    // with usec 999999.
    kel_int64_t epoch_sec;
    // Weekdays count from Sunday as 0 and days of the year from 0, so 1 January 1970, a Thursday,
    // has 4 and 0.
    int wday, yday;
};
// The March 1 rows pin the century rule: day 60 in 2000, a leap year, but 59 in 1900 and 2100.
constexpr Known kKnown[] = {
    {1970, 1, 1, 0, 0, 0, 0, 0, 4, 0},
    {2000, 2, 29, 12, 0, 0, 0, 951825600, 2, 59},
    {1900, 1, 1, 0, 0, 0, 0, -2208988800, 1, 0},
    {2038, 1, 19, 3, 14, 7, 0, 2147483647, 2, 18},
    {2000, 3, 1, 0, 0, 0, 0, 951868800, 3, 60},
    {1900, 3, 1, 0, 0, 0, 0, -2203891200, 4, 59},
    {2100, 3, 1, 0, 0, 0, 0, 4107542400, 1, 59},
    {2400, 2, 29, 0, 0, 0, 0, 13574563200, 2, 59},
    {1600, 2, 29, 23, 59, 59, 0, -11670912001, 2, 59},
    {2004, 2, 29, 0, 0, 0, 0, 1078012800, 0, 59},
    {1969, 12, 31, 23, 59, 59, 0, -1, 3, 364},
    {1969, 12, 31, 23, 59, 59, 999999, -1, 3, 364},
    {9999, 12, 31, 23, 59, 59, 0, 253402300799, 5, 364},
    {1066, 10, 14, 9, 0, 0, 0, -28502722800, 0, 286},
    {2024, 7, 4, 12, 0, 0, 250000, 1720094400, 4, 185},
};

// The row with -1 s and 999999 us comes to -1000000 + 999999 = -1.
kel_time_t instant(const Known &k) {
    return kel_time_make(k.epoch_sec, k.usec);
}

// The calendar fields of p, with the year in full and months from 1.
struct Calendar {
    int year, mon, mday, hour, min, wday, yday;
};
// Seconds, microseconds, daylight flag and offset are left to the caller, since the expected
// offset differs between tests.
void expect_calendar(const kel_time_parts_t &p, const Calendar &c) {
    EXPECT_EQ(p.tm_year, c.year - 1900);
    EXPECT_EQ(p.tm_mon, c.mon - 1);
    EXPECT_EQ(p.tm_mday, c.mday);
    EXPECT_EQ(p.tm_hour, c.hour);
    EXPECT_EQ(p.tm_min, c.min);
    EXPECT_EQ(p.tm_wday, c.wday);
    EXPECT_EQ(p.tm_yday, c.yday);
}

TEST(TimeTest, ExpGetOfKnownInstants) {
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.epoch_sec);
        kel_time_parts_t p = parts(k.year, k.mon, k.mday, k.hour, k.min, k.sec, k.usec);
        // Fields that are not looked at.
        p.tm_wday = 6;
        p.tm_yday = 300;
        p.tm_isdst = 1;
        // If this offset were applied, the result would be two hours off.
        p.tm_gmtoff = 7200;
        kel_time_t t = 0;
        ASSERT_EQ(kel_time_exp_get(&t, &p), KEL_SUCCESS);
        EXPECT_EQ(t, instant(k));
    }
}

TEST(TimeTest, ExpGmtOfKnownInstants) {
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.epoch_sec);
        kel_time_parts_t p;
        ASSERT_EQ(kel_time_exp_gmt(&p, instant(k)), KEL_SUCCESS);
        expect_calendar(p, {k.year, k.mon, k.mday, k.hour, k.min, k.wday, k.yday});
        EXPECT_EQ(p.tm_sec, k.sec);
        EXPECT_EQ(p.tm_usec, k.usec);
        EXPECT_EQ(p.tm_isdst, 0);
        EXPECT_EQ(p.tm_gmtoff, 0);
    }
}

TEST(TimeTest, ExpGetCarriesOutOfRangeFields) {
    struct Case {
        const char *what;
        kel_time_parts_t in;
        // In microseconds, unlike the seconds of the known instants.
        kel_int64_t epoch_usec;
    };
    // Day 0 of March 2000 and hour 24 of February 28 both name the start of February 29, hence the
    // same expected value.
    const Case cases[] = {
        {"second 60 is the next minute", parts(1998, 12, 31, 23, 59, 60), 915148800000000},
        {"1900 has no February 29", parts(1900, 2, 29, 0, 0, 0), -2203891200000000},
        {"2100 has no February 29", parts(2100, 2, 29, 0, 0, 0), 4107542400000000},
        {"January 32", parts(2001, 1, 32, 0, 0, 0), 980985600000000},
        {"day 0 is the last of the month before", parts(2000, 3, 0, 0, 0, 0), 951782400000000},
        {"hour 24", parts(2000, 2, 28, 24, 0, 0), 951782400000000},
        {"minute -1", parts(1970, 1, 1, 0, -1, 0), -60000000},
        {"microseconds past a second", parts(1970, 1, 1, 0, 0, 0, 1500000), 1500000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kel_time_t t = 0;
        ASSERT_EQ(kel_time_exp_get(&t, &c.in), KEL_SUCCESS);
        EXPECT_EQ(t, c.epoch_usec);
    }
}

// Months are the exception to carrying: one outside 0 to 11 is an error, as is a result that does
// not fit the 64-bit microsecond count.
TEST(TimeTest, ExpGetRefusesBadMonthsAndOverflow) {
    struct Case {
        const char *what;
        kel_time_parts_t in;
    };
    kel_time_parts_t far_future = parts(2000, 1, 1, 0, 0, 0);
    far_future.tm_year = INT32_MAX;
    kel_time_parts_t far_past = far_future;
    // Set directly because parts() subtracts 1900, which would overflow an int here.
    far_past.tm_year = INT32_MIN;
    kel_time_parts_t month_12 = parts(2000, 1, 1, 0, 0, 0);
    month_12.tm_mon = 12;
    kel_time_parts_t month_neg = month_12;
    month_neg.tm_mon = -1;
    // INT64_MAX microseconds fall on 10 January 294247 at 04:00:54.775807, so second 55 is the
    // first whole second out of range.
    const Case cases[] = {
        {"month 12", month_12},
        {"month -1", month_neg},
        {"year 2^31 - 1", far_future},
        {"year -2^31", far_past},
        {"just past the last microsecond", parts(294247, 1, 10, 4, 0, 55)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value: a refused conversion must leave the output as it was.
        kel_time_t t = 12345;
        EXPECT_EQ(kel_time_exp_get(&t, &c.in), KEL_EBADDATE);
        EXPECT_EQ(kel_time_exp_gmt_get(&t, &c.in), KEL_EBADDATE);
        EXPECT_EQ(t, 12345);
    }
}

// Noon at offset 3600 is 11:00 UTC, so the expected instant is 946728000 - 3600 = 946724400; a
// western, negative offset makes it later.
TEST(TimeTest, ExpGmtGetTakesTheOffsetAway) {
    struct Case {
        int gmtoff;
        kel_int64_t epoch_sec;
    };
    // 2000-01-01 12:00:00 written in zones east and west of UTC.
    const Case cases[] = {
        {0, 946728000}, {3600, 946724400}, {-18000, 946746000}, {19800, 946708200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gmtoff);
        kel_time_parts_t p = parts(2000, 1, 1, 12, 0, 0, 0, c.gmtoff);
        kel_time_t t = 0;
        ASSERT_EQ(kel_time_exp_gmt_get(&t, &p), KEL_SUCCESS);
        EXPECT_EQ(t, kel_time_from_sec(c.epoch_sec));
        // The plain conversion ignores the offset.
        ASSERT_EQ(kel_time_exp_get(&t, &p), KEL_SUCCESS);
        EXPECT_EQ(t, kel_time_from_sec(946728000));
    }
}

TEST(TimeTest, ExpTzBreaksDownInTheGivenZone) {
    struct Case {
        kel_time_t t;
        int offs;
        Calendar local;
    };
    // The instant 951825600 is noon UTC on February 29, so twelve hours west is midnight of that
    // day and twelve hours east is already March 1.
    const Case cases[] = {
        {0, 3600, {1970, 1, 1, 1, 0, 4, 0}},
        {0, -3600, {1969, 12, 31, 23, 0, 3, 364}},
        {kel_time_from_sec(951825600), 19800, {2000, 2, 29, 17, 30, 2, 59}},
        {kel_time_from_sec(951825600), -43200, {2000, 2, 29, 0, 0, 2, 59}},
        {kel_time_from_sec(951825600), 43200, {2000, 3, 1, 0, 0, 3, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offs);
        kel_time_parts_t p;
        ASSERT_EQ(kel_time_exp_tz(&p, c.t, c.offs), KEL_SUCCESS);
        expect_calendar(p, c.local);
        // The conversion back below depends on this field to undo the shift.
        EXPECT_EQ(p.tm_gmtoff, c.offs);
        // Read back in its own zone it is the same instant.
        kel_time_t back = 0;
        ASSERT_EQ(kel_time_exp_gmt_get(&back, &p), KEL_SUCCESS);
        EXPECT_EQ(back, c.t);
    }
}

TEST(TimeTest, ExtremeInstantsRoundTrip) {
    // The cast gives -1 the type of the other elements, as a braced list in a range for needs a
    // single type.
    for (kel_time_t t : {INT64_MIN, INT64_MIN + 1, kel_time_t{-1}, INT64_MAX - 1, INT64_MAX}) {
        SCOPED_TRACE(t);
        kel_time_parts_t p;
        ASSERT_EQ(kel_time_exp_gmt(&p, t), KEL_SUCCESS);
        // Negative instants must round down to the second: INT64_MIN is second -9223372036855 plus
        // 224192 us, not a negative fraction.
        EXPECT_GE(p.tm_usec, 0);
        EXPECT_LT(p.tm_usec, 1000000);
        kel_time_t back = 0;
        ASSERT_EQ(kel_time_exp_get(&back, &p), KEL_SUCCESS);
        EXPECT_EQ(back, t);
    }
    kel_time_parts_t p;
    // An hour east of the last instant, the local time no longer fits in 64 bits.
    EXPECT_EQ(kel_time_exp_tz(&p, INT64_MAX, 3600), KEL_EBADDATE);
}

// Changes the zone of the process for one test.
class LocalZone {
  public:
    explicit LocalZone(const char *tz) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char *old = getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Runs even when a failed ASSERT leaves the test early, so later tests get their zone back.
    ~LocalZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string old_;
    // Tells a TZ that was unset from one set to an empty string.
    bool had_ = false;
};

TEST(TimeTest, ExpLtUsesTheProcessZone) {
    // The rule is spelled out: five hours west of UTC, with summer time from the second Sunday of
    // March to the first of November.
    LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        kel_int64_t epoch_sec;
        int hour, gmtoff, isdst;
    };
    // Both instants are noon UTC, one in January and one in July, so the local hour is 7 and then
    // 8.
    const Case cases[] = {{1705320000, 7, -18000, 0}, {1720094400, 8, -14400, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.epoch_sec);
        kel_time_parts_t p;
        ASSERT_EQ(kel_time_exp_lt(&p, kel_time_from_sec(c.epoch_sec)), KEL_SUCCESS);
        EXPECT_EQ(p.tm_hour, c.hour);
        EXPECT_EQ(p.tm_gmtoff, c.gmtoff);
        EXPECT_EQ(p.tm_isdst, c.isdst);
        EXPECT_EQ(p.tm_min, 0);
    }
}

TEST(TimeTest, UtcConversionsIgnoreTheProcessZone) {
    // In this notation the sign is reversed: -9 is nine hours east of UTC, so a leak of the local
    // zone would show as a nine-hour error.
    LocalZone zone("JST-9");
    kel_time_t t = 0;
    kel_time_parts_t p = parts(2000, 2, 29, 12, 0, 0);
    ASSERT_EQ(kel_time_exp_get(&t, &p), KEL_SUCCESS);
    EXPECT_EQ(t, kel_time_from_sec(951825600));
    ASSERT_EQ(kel_time_exp_gmt(&p, t), KEL_SUCCESS);
    EXPECT_EQ(p.tm_hour, 12);
}

TEST(TimeTest, NowFollowsTheSystemClock) {
    auto realtime = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Nanoseconds are cut, not rounded, to microseconds, so the reading is never ahead of the
        // clock.
        return kel_time_make(ts.tv_sec, ts.tv_nsec / 1000);
    };
    const kel_time_t before = realtime();
    const kel_time_t now = kel_time_now();
    const kel_time_t after = realtime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(TimeTest, SleepLastsAtLeastAsLongAsAsked) {
    timespec a, b;
    // The monotonic clock is unaffected by someone setting the system time during the sleep.
    clock_gettime(CLOCK_MONOTONIC, &a);
    kel_sleep(20000);
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The nanosecond difference may be negative: from 1.99 s to 2.01 s gives 1000000 - 980000 =
    // 20000.
    const kel_int64_t slept =
        (b.tv_sec - a.tv_sec) * KEL_USEC_PER_SEC + (b.tv_nsec - a.tv_nsec) / 1000;
    // No upper bound, since a busy machine may wake the thread late.
    EXPECT_GE(slept, 20000);
    kel_sleep(0);
    kel_sleep(-5);  // nothing to wait for
}

}  // namespace
