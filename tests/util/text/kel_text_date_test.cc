// SPDX-License-Identifier: MIT
// Tests of the date parsers and their mask matcher: one instant in every accepted form, the
// year, day and time rules, zone offsets, and the 256-position limit of the matcher.
#include "kel_date.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

namespace {

// The expected instant, from the C library's timegm rather than our own converters.
kel_time_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return kel_time_from_sec(timegm(&tm));
}

const kel_time_t kInstant = utc(1994, 11, 6, 8, 49, 37);  // 784111777 s
const kel_time_t kHour = kel_time_from_sec(3600);

struct Case {
    const char *text;
    kel_time_t http;  // what kel_date_parse_http gives
    kel_time_t rfc;   // what kel_date_parse_rfc gives
};

void check(const Case *begin, const Case *end) {
    for (const Case *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->text);
        EXPECT_EQ(kel_date_parse_http(c->text), c->http);
        EXPECT_EQ(kel_date_parse_rfc(c->text), c->rfc);
    }
}

constexpr kel_time_t BAD = KEL_DATE_BAD;

TEST(DateTest, SameInstantInEveryForm) {
    const Case cases[] = {
        // The HTTP forms, with week-day names (whatever they say).
        {"Sun, 06 Nov 1994 08:49:37 GMT", kInstant, kInstant},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kInstant, kInstant},
        {"Sun Nov  6 08:49:37 1994", kInstant, kInstant},
        {"Sun, 6 Nov 1994 08:49:37 GMT", kInstant, kInstant},
        {"  Xyz, 06 Nov 1994 08:49:37 GMT", kInstant, kInstant},
        {"Sun Nov 06 08:49:37 1994 trailing", kInstant, kInstant},
        // Without a week-day name only the mail parser starts at the date.
        {"06 Nov 1994 08:49:37 GMT", BAD, kInstant},
        {"06-Nov-94 08:49:37 GMT", BAD, kInstant},
        // The further mail forms.
        {"Sun, 06 Nov 94 08:49:37 GMT", BAD, kInstant},
        {"Sun,  6 Nov 94 08:49:37 GMT", BAD, kInstant},
        {"Sun, 6 Nov 94 08:49:37 GMT", BAD, kInstant},
        {"06 Nov 94 08:49 GMT", BAD, kInstant - kel_time_from_sec(37)},
        {"6 Nov 94 08:49 GMT", BAD, kInstant - kel_time_from_sec(37)},
        {"06 Nov 94 8:49:37 GMT", BAD, kInstant},
        {"6 Nov 94 8:49:37 GMT", BAD, kInstant},
        {"Sun,  6 Nov 1994 08:49:37 GMT", BAD, kInstant},
        {"06-Nov-1994 08:49:37 GMT", BAD, kInstant},
        // Every form with seconds needs the space before its final part.
        {"Sun, 06 Nov 1994 08:49:37", BAD, BAD},
        {"06 Nov 1994 08:49:37", BAD, BAD},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(DateTest, ZoneOffsets) {
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 +0000", kInstant, kInstant},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kInstant, kInstant},
        {"Sun, 06 Nov 1994 08:49:37 ", kInstant, kInstant},
        // An eastern zone is ahead of UTC: the instant is earlier. The HTTP parser ignores it.
        {"Sun, 06 Nov 1994 08:49:37 +0100", kInstant, kInstant - kHour},
        {"Sun, 06 Nov 1994 08:49:37 -0800", kInstant, kInstant + 8 * kHour},
        {"Sun, 06 Nov 1994 08:49:37 +0130", kInstant, kInstant - kel_time_from_sec(5400)},
        {"06 Nov 94 08:49:37 -0230", BAD, kInstant + kel_time_from_sec(9000)},
        {"6 Nov 94 8:49:37 +0100", BAD, kInstant - kHour},
        // The forms without seconds have no zone position.
        {"06 Nov 94 08:49 +0100", BAD, kInstant - kel_time_from_sec(37)},
        // An offset whose seconds do not fit 32 bits is no zone.
        {"Sun, 06 Nov 1994 08:49:37 +99999999999", kInstant, BAD},
        {"Sun, 06 Nov 1994 08:49:37 -2147483647", kInstant, BAD},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(DateTest, YearsDaysAndTimes) {
    const Case cases[] = {
        {"Thu, 01-Jan-70 00:00:01 GMT", kel_time_from_sec(1), kel_time_from_sec(1)},
        {"Sun, 01-Jan-69 00:00:00 GMT", utc(2069, 1, 1, 0, 0, 0), utc(2069, 1, 1, 0, 0, 0)},
        {"Fri, 31-Dec-99 23:59:59 GMT", utc(1999, 12, 31, 23, 59, 59),
         utc(1999, 12, 31, 23, 59, 59)},
        {"Mon, 01 Jan 1900 00:00:00 GMT", utc(1900, 1, 1, 0, 0, 0), utc(1900, 1, 1, 0, 0, 0)},
        {"Sun, 31 Dec 1899 23:59:59 GMT", BAD, BAD},
        {"Sun, 06 nov 1994 08:49:37 GMT", BAD, BAD},
        {"Sun, 06 NOV 1994 08:49:37 GMT", BAD, BAD},
        {"Sun, 06 Nox 1994 08:49:37 GMT", BAD, BAD},
        {"Mon, 31 Apr 2001 00:00:00 GMT", BAD, BAD},
        {"Mon, 31 Jun 2001 00:00:00 GMT", BAD, BAD},
        {"Mon, 31 Sep 2001 00:00:00 GMT", BAD, BAD},
        {"Mon, 31 Nov 2001 00:00:00 GMT", BAD, BAD},
        {"Mon, 31 Dec 2001 00:00:00 GMT", utc(2001, 12, 31, 0, 0, 0), utc(2001, 12, 31, 0, 0, 0)},
        {"Mon, 30 Feb 2000 00:00:00 GMT", BAD, BAD},
        {"Mon, 29 Feb 1900 00:00:00 GMT", BAD, BAD},
        {"Mon, 29 Feb 2001 00:00:00 GMT", BAD, BAD},
        {"Tue, 29 Feb 2000 00:00:00 GMT", utc(2000, 2, 29, 0, 0, 0), utc(2000, 2, 29, 0, 0, 0)},
        {"Sun, 29 Feb 2004 00:00:00 GMT", utc(2004, 2, 29, 0, 0, 0), utc(2004, 2, 29, 0, 0, 0)},
        {"Mon, 00 Jan 2001 00:00:00 GMT", BAD, BAD},
        {"Mon, 32 Jan 2001 00:00:00 GMT", BAD, BAD},
        // Leap seconds pass and count into the next minute.
        {"Sat, 31 Dec 2016 23:59:60 GMT", utc(2017, 1, 1, 0, 0, 0), utc(2017, 1, 1, 0, 0, 0)},
        {"Sat, 31 Dec 2016 23:59:61 GMT", utc(2017, 1, 1, 0, 0, 1), utc(2017, 1, 1, 0, 0, 1)},
        {"Sat, 31 Dec 2016 23:59:62 GMT", BAD, BAD},
        {"Sat, 31 Dec 2016 23:60:00 GMT", BAD, BAD},
        {"Sat, 31 Dec 2016 24:00:00 GMT", BAD, BAD},
        {"Sun Nov 31 08:49:37 1994", BAD, BAD},
        {"", BAD, BAD},
        {"   ", BAD, BAD},
        {"Sun,", BAD, BAD},
        {"Sun, ", BAD, BAD},
    };
    check(std::begin(cases), std::end(cases));
    EXPECT_EQ(kel_date_parse_http(nullptr), KEL_DATE_BAD);
    EXPECT_EQ(kel_date_parse_rfc(nullptr), KEL_DATE_BAD);
}

TEST(DateTest, Checkmask) {
    const struct {
        const char *data, *mask;
        int match;
    } cases[] = {
        {"Nov", "@$$", 1}, {"nov", "@$$", 0},   {"NOV", "@$$", 0}, {"09", "##", 1},
        {"0a", "##", 0},   {" 9", "~#", 1},     {"x9", "~#", 0},   {"fF09", "&&&&", 1},
        {"fg", "&&", 0},   {"a-b", "a-b", 1},   {"a+b", "a-b", 0}, {"abc", "ab", 0},
        {"ab", "abc", 0},  {"abXYZ", "ab*", 1}, {"ab", "ab*", 1},  {"", "", 1},
        {"", "*", 1},      {"", "#", 0},        {"\xc9", "@", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + c.mask);
        EXPECT_EQ(kel_date_checkmask(c.data, c.mask), c.match);
    }
    // At most 256 positions: the terminator of a 255-character mask is the 256th.
    for (auto [length, match] : {std::pair{255, 1}, {256, 0}, {300, 0}}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        EXPECT_EQ(kel_date_checkmask(text.c_str(), text.c_str()), match);
    }
    std::string star(255, 'x');
    star += '*';
    EXPECT_EQ(kel_date_checkmask((star + "tail").c_str(), star.c_str()), 1);
}

}  // namespace
