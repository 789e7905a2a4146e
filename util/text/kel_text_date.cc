// SPDX-License-Identifier: MIT
// Parsers of HTTP and mail-header dates over a table of fixed-width forms, and the pattern
// matcher that recognises the forms.
#include "kel_date.h"

#include <ctype.h>

#include <array>
#include <cstdint>
#include <span>

#include "kel_time.h"

namespace kel::text {
namespace {
namespace {

// One accepted form: its mask and where its fields stand. Positions count from the start of
// the matched text; -1 marks a field the form does not have.
struct Form {
    const char *mask;
    std::int8_t day, day_digits;
    std::int8_t month;
    std::int8_t year, year_digits;
    std::int8_t hour, hour_digits, minute, second;
    std::int8_t zone;
};

// The first four are the HTTP forms (RFC 1123, RFC 850, asctime, RFC 1123 with a one-digit
// day); the mail parser tries all of them in this order.
constexpr std::array<Form, 13> kForms = {{
    {"## @$$ #### ##:##:## *", 0, 2, 3, 7, 4, 12, 2, 15, 18, 21},
    {"##-@$$-## ##:##:## *", 0, 2, 3, 7, 2, 10, 2, 13, 16, 19},
    {"@$$ ~# ##:##:## ####*", 4, 2, 0, 16, 4, 7, 2, 10, 13, -1},
    {"# @$$ #### ##:##:## *", 0, 1, 2, 6, 4, 11, 2, 14, 17, 20},
    {"## @$$ ## ##:##:## *", 0, 2, 3, 7, 2, 10, 2, 13, 16, 19},
    {" # @$$ ## ##:##:## *", 1, 1, 3, 7, 2, 10, 2, 13, 16, 19},
    {"# @$$ ## ##:##:## *", 0, 1, 2, 6, 2, 9, 2, 12, 15, 18},
    {"## @$$ ## ##:## *", 0, 2, 3, 7, 2, 10, 2, 13, -1, -1},
    {"# @$$ ## ##:## *", 0, 1, 2, 6, 2, 9, 2, 12, -1, -1},
    {"## @$$ ## #:##:## *", 0, 2, 3, 7, 2, 10, 1, 12, 15, 18},
    {"# @$$ ## #:##:## *", 0, 1, 2, 6, 2, 9, 1, 11, 14, 17},
    {" # @$$ #### ##:##:## *", 1, 1, 3, 7, 4, 12, 2, 15, 18, 21},
    {"##-@$$-#### ##:##:## *", 0, 2, 3, 7, 4, 12, 2, 15, 18, 21},
}};
constexpr std::size_t kHttpForms = 4;

constexpr std::uint32_t pack(const char *m) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(m[0])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(m[1])) << 8 |
           static_cast<unsigned char>(m[2]);
}

// The month names, each held as its three bytes in one number and matched exactly.
constexpr std::array<std::uint32_t, 12> kMonths = {
    pack("Jan"), pack("Feb"), pack("Mar"), pack("Apr"), pack("May"), pack("Jun"),
    pack("Jul"), pack("Aug"), pack("Sep"), pack("Oct"), pack("Nov"), pack("Dec")};
static_assert(kMonths.size() == 12);
constexpr int kFebruary = 1;

bool class_ok(char m, unsigned char d) {
    switch (m) {
        case '@':
            return isupper(d);
        case '$':
            return islower(d);
        case '&':
            return isxdigit(d);
        case '#':
            return isdigit(d);
        case '~':
            return d == ' ' || isdigit(d);
        default:
            return static_cast<unsigned char>(m) == d;
    }
}

// A data byte is read only while every earlier one matched, and a NUL matches no class or
// literal, so nothing past the data's terminator is read.
bool checkmask(const char *data, const char *mask) {
    for (int i = 0; i < KEL_DATE_MASK_MAX; ++i) {
        char m = mask[i];
        if (m == '\0') return data[i] == '\0';
        if (m == '*') return true;
        if (!class_ok(m, static_cast<unsigned char>(data[i]))) return false;
    }
    return false;
}

// Digits at fixed positions; the masks have made sure they are digits (or the space "~"
// allows, which counts as 0).
int digits(const char *p, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) v = v * 10 + (p[i] == ' ' ? 0 : p[i] - '0');
    return v;
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int month_of(const char *p) {
    std::uint32_t m = pack(p);
    for (int i = 0; i < 12; ++i) {
        if (kMonths[i] == m) return i;
    }
    return -1;
}

// The zone text "+hhmm" or "-hhmm" as seconds east of UTC, the number after the sign read as
// atoi does (so "+0130" is 5400). A zone name or nothing gives 0. false when the value does
// not fit the 32 bits of tm_gmtoff, which atoi itself would overflow on.
bool zone_offset(const char *z, std::int32_t *offset) {
    *offset = 0;
    if (*z != '+' && *z != '-') return true;
    const char *p = z + 1;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::int64_t n = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX) return false;
    }
    if (negative) n = -n;
    std::int64_t seconds = n / 100 * 3600 + n % 100 * 60;
    if (*z == '-') seconds = -seconds;
    if (seconds > INT32_MAX || seconds < INT32_MIN) return false;
    *offset = static_cast<std::int32_t>(seconds);
    return true;
}

enum class Zone { kUtc, kOffset };

// Reads and checks the fields of form f in t, then converts: as UTC, or with the zone offset.
template <Zone kZone>
kel_time_t finish(const char *t, const Form &f) {
    kel_time_parts_t ds{};
    if (f.year_digits == 4) {
        int century = digits(t + f.year, 2);
        if (century < 19) return KEL_DATE_BAD;
        ds.tm_year = (century - 19) * 100 + digits(t + f.year + 2, 2);
    } else {
        int yy = digits(t + f.year, 2);
        ds.tm_year = yy < 70 ? yy + 100 : yy;
    }
    ds.tm_mday = digits(t + f.day, f.day_digits);
    ds.tm_hour = digits(t + f.hour, f.hour_digits);
    ds.tm_min = digits(t + f.minute, 2);
    ds.tm_sec = f.second >= 0 ? digits(t + f.second, 2) : 0;
    // Seconds up to 61 let leap seconds through.
    if (ds.tm_mday < 1 || ds.tm_mday > 31 || ds.tm_hour > 23 || ds.tm_min > 59 || ds.tm_sec > 61)
        return KEL_DATE_BAD;
    ds.tm_mon = month_of(t + f.month);
    if (ds.tm_mon < 0) return KEL_DATE_BAD;
    if (ds.tm_mday == 31 && (ds.tm_mon == 3 || ds.tm_mon == 5 || ds.tm_mon == 8 || ds.tm_mon == 10))
        return KEL_DATE_BAD;
    if (ds.tm_mon == kFebruary &&
        (ds.tm_mday > 29 || (ds.tm_mday == 29 && !leap(ds.tm_year + 1900))))
        return KEL_DATE_BAD;
    ds.tm_usec = 0;

    kel_time_t result;
    kel_status_t rv;
    if constexpr (kZone == Zone::kUtc) {
        rv = kel_time_exp_get(&result, &ds);
    } else {
        if (f.zone >= 0 && !zone_offset(t + f.zone, &ds.tm_gmtoff)) return KEL_DATE_BAD;
        rv = kel_time_exp_gmt_get(&result, &ds);
    }
    return rv == KEL_SUCCESS ? result : KEL_DATE_BAD;
}

template <Zone kZone>
kel_time_t parse_forms(const char *t, std::span<const Form> forms) {
    for (const Form &f : forms) {
        if (checkmask(t, f.mask)) return finish<kZone>(t, f);
    }
    return KEL_DATE_BAD;
}

// The text after the first space behind any leading white space: the week-day name and
// whatever follows it up to that space are skipped. Null when there is no such space.
const char *after_weekday(const char *date) {
    while (isspace(static_cast<unsigned char>(*date))) ++date;
    if (*date == '\0') return nullptr;
    while (*date != '\0' && *date != ' ') ++date;
    return *date == ' ' ? date + 1 : nullptr;
}

kel_time_t parse_http(const char *date) {
    if (date == nullptr) return KEL_DATE_BAD;
    const char *t = after_weekday(date);
    if (t == nullptr) return KEL_DATE_BAD;
    return parse_forms<Zone::kUtc>(t, std::span(kForms).first(kHttpForms));
}

kel_time_t parse_rfc(const char *date) {
    if (date == nullptr) return KEL_DATE_BAD;
    const char *t = isdigit(static_cast<unsigned char>(*date)) ? date : after_weekday(date);
    if (t == nullptr) return KEL_DATE_BAD;
    return parse_forms<Zone::kOffset>(t, kForms);
}

}  // namespace
}  // namespace
}  // namespace kel::text

extern "C" KEL_EXPORT int kel_date_checkmask(const char *data, const char *mask) noexcept {
    return kel::text::checkmask(data, mask) ? 1 : 0;
}

extern "C" KEL_EXPORT kel_time_t kel_date_parse_http(const char *date) noexcept {
    return kel::text::parse_http(date);
}

extern "C" KEL_EXPORT kel_time_t kel_date_parse_rfc(const char *date) noexcept {
    return kel::text::parse_rfc(date);
}
