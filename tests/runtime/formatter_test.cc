// SPDX-License-Identifier: MIT
// Tests of the formatter and the printing calls on it, checked against the C library's
// snprintf: every conversion, flag, width, precision and length modifier, truncation at every
// buffer size, the flush callback, "%pm" and malformed formats.
#include <float.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <memory>
#include <string>
#include <vector>

#include "kel_strings.h"
#include "kel_test.h"

namespace {

// Collects everything the formatter produces through a small window, flushing as it fills.
struct Collector {
    kel_vformatter_buffer_t b;  // first, so the flush function can find the rest
    char window[64];
    // How much of window is in use, from 1 to 64; set by the test before run_formatter.
    size_t size;
    std::string text;
    int flushes = 0;
    int stop_after = -1;  // flushes allowed before saying stop; -1: never stop
};

// Returning 0 tells the formatter to go on, and it then expects room between curpos and endpos,
// which is why both are set back to the whole window. Returning -1 makes it give up.
int collect(kel_vformatter_buffer_t *b) {
    auto *c = reinterpret_cast<Collector *>(b);
    // Tested before the append, so the window that is refused does not reach text.
    if (c->stop_after >= 0 && c->flushes >= c->stop_after) return -1;
    // The formatter only flushes a full window.
    EXPECT_EQ(b->curpos, c->window + c->size);
    c->text.append(c->window, static_cast<size_t>(b->curpos - c->window));
    ++c->flushes;
    b->curpos = c->window;
    b->endpos = c->window + c->size;
    return 0;
}

int run_formatter(Collector *c, const char *fmt, ...) {
    c->b = {c->window, c->window + c->size};
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vformatter(collect, &c->b, fmt, ap);
    va_end(ap);
    // The last, partly filled window is never flushed by the formatter, so it is picked up here.
    // After a failure it is left out, and text then holds exactly the windows that were flushed.
    if (n >= 0) c->text.append(c->window, static_cast<size_t>(c->b.curpos - c->window));
    return n;
}

// kel_snprintf without the compiler's format checks, for formats that are wrong on purpose or
// use our own extensions.
int unchecked(char *buf, size_t len, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vsnprintf(buf, len, fmt, ap);
    va_end(ap);
    return n;
}

class FormatterTest : public kel::test::PoolTest {
  protected:
    // Formats with the C library and with ours in every way ours offers, and compares.
    template <typename... Args>
    void check(const char *fmt, Args... args) {
        SCOPED_TRACE(fmt);
        // The trailing 0 is never used; it keeps formats without arguments warning-free.
        int n = snprintf(nullptr, 0, fmt, args..., 0);
        ASSERT_GE(n, 0);
        std::string want(static_cast<size_t>(n), '\0');
        snprintf(want.data(), want.size() + 1, fmt, args..., 0);

        std::vector<char> got(want.size() + 1);
        EXPECT_EQ(kel_snprintf(got.data(), got.size(), fmt, args..., 0), n);
        EXPECT_EQ(std::string(got.data()), want);
        // With a null buffer and size 0 the call gives the full length, as the C library does.
        EXPECT_EQ(kel_snprintf(nullptr, 0, fmt, args..., 0), n);
        EXPECT_EQ(std::string(kel_psprintf(pool_, fmt, args..., 0)), want);

        // Truncation at every buffer size; long texts at every size up to 32, then at a spread
        // of sizes and around their end.
        std::vector<char> buf(want.size() + 16);
        // Up to 300 bytes the loop tries every length from 1 to the text's length + 2. For a text
        // of 1000 it tries 1 to 32, then 997 to 1002, which keeps the cost of long texts down.
        const size_t every = want.size() <= 300 ? want.size() + 2 : 32;
        auto next = [&](size_t len) {
            if (len < every) return len + 1;
            if (len + 3 >= want.size()) return len + 1;
            return std::max(len * 2, want.size() - 3);
        };
        // Length size() + 1 is the first that holds text and terminator; one more shows that a
        // spare byte is left alone.
        for (size_t len = 1; len <= want.size() + 2; len = next(len)) {
            // The buffer is larger than any len tried, and the '#' bytes beyond len show up a
            // write past the limit.
            memset(buf.data(), '#', buf.size());
            int r = kel_snprintf(buf.data(), len, fmt, args..., 0);
            // This is where kel_snprintf differs from the C library: a cut result returns the
            // bytes placed, not the length wanted. "plain text" into 4 bytes gives "pla" and
            // returns 3, where snprintf would return 10.
            size_t placed = std::min(want.size(), len - 1);
            ASSERT_EQ(r, static_cast<int>(placed)) << "len " << len;
            ASSERT_EQ(std::string(buf.data(), placed), want.substr(0, placed)) << "len " << len;
            ASSERT_EQ(buf[placed], '\0');
            for (size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "len " << len;
        }

        // Through windows of a few sizes with a flush function.
        for (size_t window : {1, 3, 16, 64}) {
            Collector c;
            c.size = window;
            // The count covers the whole text, across all flushes, and not just what is left in
            // the window.
            EXPECT_EQ(run_formatter(&c, fmt, args..., 0), n);
            EXPECT_EQ(c.text, want) << "window " << window;
        }
    }
};

TEST_F(FormatterTest, Literals) {
    check("");
    check("plain text");
    check("100%% sure, %%%% twice");
    // Here the long text is the format itself, so literal runs are cut and flushed too.
    check(std::string(1000, 'x').c_str());
}

TEST_F(FormatterTest, SignedIntegers) {
    // INT_MIN is there because its magnitude does not fit in an int, so simple negation would
    // overflow.
    const int ints[] = {0, 1, -1, 7, 42, -42, 99, 100, 12345, -98765, INT_MAX, INT_MIN};
    // The mixes matter more than the single flags. A precision switches off zero padding, so
    // "%08.3d" of 42 is five spaces and "042", and "%.0d" of 0 prints no digits at all.
    const char *fmts[] = {"%d",    "%i",     "%5d",  "%-5d|", "%05d",    "%+d",    "% d",
                          "%+ d",  "%.3d",   "%.0d", "%8.3d", "%-8.3d|", "%08.3d", "%+08d",
                          "% 08d", "%-+8d|", "%1d",  "%.12d", "%+.0d",   "% .0d",  "%012i"};
    for (const char *f : fmts) {
        for (int v : ints) check(f, v);
    }
    const long long longs[] = {0, -1, LLONG_MAX, LLONG_MIN, 1234567890123456789LL};
    for (long long v : longs) {
        check("%lld", v);
        check("%+25lld", v);
        check("%-25.20lld|", v);
        check("%ld", static_cast<long>(v));
        check("%jd", static_cast<intmax_t>(v));
        check("%zd", static_cast<ssize_t>(v));
        check("%td", static_cast<ptrdiff_t>(v));
        check("%lli", v);
    }
    // hh and h convert the promoted int to char and short first.
    const int narrow[] = {0, 127, 128, 255, 256, 300, -129, 32767, 32768, 70000, -70000};
    for (int v : narrow) {
        check("%hhd", v);
        check("%hd", v);
        check("%hhi|%hi", v, v);
    }
}

TEST_F(FormatterTest, UnsignedIntegers) {
    const unsigned uints[] = {0, 1, 7, 8, 9, 15, 16, 255, 4096, 0xdeadbeef, UINT_MAX};
    // Zero is the awkward value with '#': "%#x" gives it no prefix and "%#.0x" prints nothing, but
    // "%#.0o" still prints a single 0.
    const char *fmts[] = {"%u",   "%o",    "%x",      "%X",        "%#o",    "%#x",   "%#X",
                          "%8x",  "%-8X|", "%08o",    "%#08x",     "%#.0o",  "%#.0x", "%.0u",
                          "%.5o", "%#.5o", "%#10.4x", "%-#10.4X|", "%#-8o|", "%012u", "%+u"};
    for (const char *f : fmts) {
        for (unsigned v : uints) check(f, v);
    }
    const unsigned long long ulls[] = {0, 1, ULLONG_MAX, 0x0123456789abcdefULL, 1ULL << 63};
    for (unsigned long long v : ulls) {
        check("%llu", v);
        check("%llo", v);
        check("%#llx", v);
        check("%llX", v);
        check("%lu", static_cast<unsigned long>(v));
        check("%ju", static_cast<uintmax_t>(v));
        check("%zx", static_cast<size_t>(v));
        // ULLONG_MAX takes 22 octal digits, so a precision of 25 adds zeros to even the longest
        // value, and the width of 30 then adds spaces.
        check("%#30.25llo", v);
    }
    const int narrow[] = {0, 255, 256, -1, 65535, 65536, -70000};
    for (int v : narrow) {
        check("%hhu %hho %hhx", v, v, v);
        check("%hu %ho %hX", v, v, v);
    }
    // A signed argument printed by an unsigned conversion: the bits of -1 must come out as the
    // largest value.
    check("%tu", static_cast<ptrdiff_t>(-1));
}

TEST_F(FormatterTest, StarWidthsAndPrecisions) {
    // A negative width taken from an argument means left alignment in its absolute value, so -5
    // with 42 gives "42" and three spaces.
    const int widths[] = {0, 1, 5, 20, -1, -5, -20};
    // A negative precision counts as not given at all, which is different from 0: with -1 "a
    // string" is printed whole, with 0 not at all.
    const int precs[] = {-1, -7, 0, 1, 3, 10};
    for (int w : widths) {
        for (int p : precs) {
            check("[%*d]", w, 42);
            check("[%*.*d]", w, p, -42);
            check("[%.*s]", p, "a string");
            check("[%*.*s]", w, p, "a string");
            check("[%-*x]", w, 0xabcu);
            check("[%*.*f]", w, p, 3.14159);
            check("[%0*.*e]", w, p, -2.5);
        }
    }
}

TEST_F(FormatterTest, CharactersAndStrings) {
    check("%c%c%c", 'a', 'b', 'c');
    check("[%5c][%-5c][%1c]", 'x', 'y', 'z');
    // A byte above 127, which must pass through unchanged whether or not char is signed.
    check("[%c]", 0xe9);
    check("[%s][%10s][%-10s][%.2s][%10.2s][%-10.2s][%.0s][%.10s]", "text", "text", "text", "text",
          "text", "text", "text", "text");
    check("%s", "");
    check("[%3s]", "");
    std::string big(5000, 'q');
    check("%s", big.c_str());
    // 13904 bytes in one call, long enough for both the copied strings and the padding to run
    // through many windows.
    check("<%s|%.4000s|%4900s>", big.c_str(), big.c_str(), "tail");
    // Wide text goes through conversion to bytes, and its precision counts bytes of output. These
    // letters take one byte each.
    check("[%lc][%3lc][%-3lc]", static_cast<wint_t>(L'a'), static_cast<wint_t>(L'b'),
          static_cast<wint_t>(L'c'));
    check("[%ls][%8ls][%-8ls][%.3ls][%8.2ls]", L"wide", L"wide", L"wide", L"wide", L"wide");
}

TEST_F(FormatterTest, StringPrecisionReadsNoFurther) {
    // Not terminated: the precision is all the formatter may read.
    std::unique_ptr<char[]> raw(new char[4]);
    memcpy(raw.get(), "abcd", 4);
    char out[16];
    EXPECT_EQ(unchecked(out, sizeof out, "%.4s|%.2s", raw.get(), raw.get()), 7);
    EXPECT_STREQ(out, "abcd|ab");
    // Compared with a fixed text and not through check, since a null string argument is undefined
    // for the C library.
    EXPECT_EQ(unchecked(out, sizeof out, "%s", static_cast<char *>(nullptr)), 6);
    EXPECT_STREQ(out, "(null)");
}

// The C standard leaves the look of "%p" to the library, so the local snprintf decides what is
// right here, for flags, widths and null as well.
TEST_F(FormatterTest, Pointers) {
    int x;
    check("%p", static_cast<void *>(&x));
    check("[%30p][%-30p]", static_cast<void *>(&x), static_cast<void *>(&x));
    check("%p", reinterpret_cast<void *>(0x1234));
    check("[%020p][%+p][% p][%.8p]", reinterpret_cast<void *>(0x1234),
          reinterpret_cast<void *>(0x1234), reinterpret_cast<void *>(0x1234),
          reinterpret_cast<void *>(0x1234));
    check("[%p][%10p][%-10p]", static_cast<void *>(nullptr), static_cast<void *>(nullptr),
          static_cast<void *>(nullptr));
}

TEST_F(FormatterTest, FloatingPoint) {
    // Both zeros, subnormal values, both infinities and both signs of NaN are included, because
    // the sign and the zero padding follow special rules there. 2.5 with "%.0f" is an exact tie,
    // so the direction of rounding counts too.
    const double values[] = {0.0,      -0.0,     1.0,       -1.5,       3.14159265358979,
                             0.1,      2.5,      1e10,      123456.789, 1e-5,
                             1e300,    -1e-300,  DBL_MAX,   DBL_MIN,    4.9e-324,
                             0.5e-320, HUGE_VAL, -HUGE_VAL, NAN,        -NAN};
    const char *fmts[] = {"%f",     "%e",     "%g",    "%a",      "%F",     "%E",    "%G",
                          "%A",     "%.0f",   "%.0e",  "%#.0f",   "%#.0e",  "%.3g",  "%#g",
                          "%#.3g",  "%.10a",  "%.0a",  "%+f",     "% e",    "%+ g",  "%20f",
                          "%-20e|", "%020f",  "%020e", "%-020g|", "%+020a", "%020A", "% 015.3f",
                          "%.15g",  "%#.17G", "%lf",   "%12.4lE"};
    for (const char *f : fmts) {
        for (double v : values) check(f, v);
    }
    // On platforms with a wider long double, 1e4000L and 1e-4000L lie outside the range of double,
    // so going through double would turn them into infinity and zero.
    const long double lvalues[] = {0.0L,
                                   -1.25L,
                                   1e4000L,
                                   1e-4000L,
                                   LDBL_MAX,
                                   LDBL_MIN,
                                   3.141592653589793238462643383279L,
                                   (long double)INFINITY};
    const char *lfmts[] = {"%Lf", "%Le", "%Lg", "%La", "%+030.20Le", "%-30Lg|", "%#.0Lf", "%025La"};
    for (const char *f : lfmts) {
        for (long double v : lvalues) check(f, v);
    }
}

TEST_F(FormatterTest, FloatingPointWithHugePrecisions) {
    // Precisions beyond every digit a value can hold, so zeros are padded on.
    check("%.1500f", 1.0 / 3);
    // The smallest subnormal is 2 to the power -1074 and has 1074 decimals, so the last 126 of the
    // 1200 asked for are padding.
    check("%.1200f", 4.9e-324);
    check("%.1500e", 1.0 / 3);
    check("%#.1300g", 2.0 / 3);
    // The same value with and without '#': the flag keeps trailing zeros, and plain "%g" has to
    // strip them again.
    check("%#.1300g", 1e-200);
    check("%.1300g", 1e-200);
    check("%.1200a", 1.0 / 3);
    check("%+2000.1200E|", -1.5);
    check("%02000.1200f|", -1.5);
    check("%.17000Lf", 1e-4000L);
    check("%.17000Le", 1.0L / 3);
    check("%#.17000Lg", 1.0L / 3);
    // NaN has no digits, so the precision must not add zeros to it.
    check("%.1200f", static_cast<double>(NAN));
}

TEST_F(FormatterTest, CountConversion) {
    // The targets start at values the conversion cannot produce here, so an untouched one shows.
    int n1 = -1, n2 = -1;
    signed char hh = -1;
    short h = -1;
    long l = -1;
    long long ll = -1;
    size_t z = 0;
    intmax_t j = -1;
    ptrdiff_t t = -1;
    char out[128];
    // The counts stored are 0 before "abc", 3 after it and 8 after the five columns of "%5d". Each
    // length modifier must write a target of its own size, or a neighbour would be overwritten.
    int r = kel_snprintf(out, sizeof out, "%nabc%n%5d%hhn%hn%ln%lln%zn%jn%tn", &n1, &n2, 7, &hh, &h,
                         &l, &ll, reinterpret_cast<ssize_t *>(&z), &j, &t);
    EXPECT_EQ(r, 8);
    EXPECT_STREQ(out, "abc    7");
    EXPECT_EQ(n1, 0);
    EXPECT_EQ(n2, 3);
    EXPECT_EQ(hh, 8);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(l, 8);
    EXPECT_EQ(ll, 8);
    EXPECT_EQ(z, 8u);
    EXPECT_EQ(j, 8);
    EXPECT_EQ(t, 8);
}

TEST_F(FormatterTest, MixedFormats) {
    check("%s=%d (%5.2f%%) [%-8s] %#x %c", "load", 17, 42.125, "ok", 255u, '!');
    check("%lu bytes in %zu blocks, %lld us", 123456ul, static_cast<size_t>(9), 7788LL);
}

TEST(FormatterBadFormatTest, PrintedAsTheyStandWithoutReadingFurther) {
    struct Case {
        const char *fmt;
        const char *expected;
    } cases[] = {
        {"%", "%"},       {"abc%", "abc%"}, {"%-", "%-"},   {"%5.3l", "%5.3l"},
        {"%hh", "%hh"},   {"x%#0", "x%#0"}, {"%y", "%y"},   {"%-5y|", "%-5y|"},
        {"%k%d", "%k7"},  {"%.", "%."},     {"%12", "%12"}, {"%ll", "%ll"},
        {"50%!", "50%!"}, {"%Ly", "%Ly"},   {"%q", "%q"},   {"%3$s", "%3$s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        // The format sits alone in an exact heap buffer, so reading past it is caught.
        size_t n = strlen(c.fmt) + 1;
        // The copy matters for formats that end in the middle of a conversion, such as "%5.3l":
        // the parser must stop at the terminator.
        std::unique_ptr<char[]> fmt(new char[n]);
        memcpy(fmt.get(), c.fmt, n);
        char out[64];
        int r = kel_snprintf(out, sizeof out, fmt.get(), 7);
        EXPECT_EQ(r, static_cast<int>(strlen(c.expected)));
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(FormatterBadFormatTest, WidthsBeyondTheCountGiveMinusOne) {
    char out[16];
    // snprintf stops where the bad conversion starts and reports what it placed.
    EXPECT_EQ(unchecked(out, sizeof out, "ab%99999999999d", 1), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(unchecked(nullptr, 0, "ab%99999999999d", 1), -1);
    EXPECT_EQ(unchecked(nullptr, 0, "%.99999999999f", 1.0), -1);
    // INT_MIN asks for left alignment in a width of its absolute value, which an int cannot hold.
    EXPECT_EQ(unchecked(nullptr, 0, "x%*d", INT_MIN, 1), -1);
    // A text longer than INT_MAX cannot be counted.
    EXPECT_EQ(unchecked(nullptr, 0, "x%2147483647d", 1), -1);
    // A wide field in a small buffer is cut at the buffer's end, without making all of it.
    EXPECT_EQ(unchecked(out, sizeof out, "%2147483647d", 1), 15);
    EXPECT_EQ(std::string(out), std::string(15, ' '));
}

TEST(FormatterFlushTest, StopsWhenFlushSaysSo) {
    std::string want(1000, 'z');
    // With a window of 16, stopping after 5 flushes leaves 80 bytes in text; stopping after 0
    // leaves none.
    for (int stop_after : {0, 1, 5}) {
        Collector c;
        c.size = 16;
        c.stop_after = stop_after;
        EXPECT_EQ(run_formatter(&c, "%s%d", want.c_str(), 5), -1);
        EXPECT_EQ(c.flushes, stop_after);
        EXPECT_EQ(c.text, want.substr(0, 16 * static_cast<size_t>(stop_after)));
    }
    // Output that exactly fills the window needs no flush.
    Collector c;
    c.size = 16;
    c.stop_after = 0;
    // stop_after is 0, so a flush at the moment the window fills, instead of when a further byte
    // needs room, would turn this into -1.
    EXPECT_EQ(run_formatter(&c, "%s", std::string(16, 'k').c_str()), 16);
    EXPECT_EQ(c.text, std::string(16, 'k'));
}

// Says to go on but leaves curpos at endpos, the case that could trap a formatter in an endless
// loop.
int no_room(kel_vformatter_buffer_t *) {
    return 0;
}

TEST(FormatterFlushTest, FlushThatMakesNoRoomStops) {
    char window[4];
    kel_vformatter_buffer_t b{window, window + sizeof window};
    auto run = [&](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int n = kel_vformatter(no_room, &b, fmt, ap);
        va_end(ap);
        return n;
    };
    // Four bytes fill the window and the fifth asks for a flush. As that brings no room, the
    // formatter has to give up.
    EXPECT_EQ(run("%s", "longer than four"), -1);
    // The failed run left the window full, so it is set back before the text that fits.
    b = {window, window + sizeof window};
    EXPECT_EQ(run("abc"), 3);
}

TEST(FormatterStatusTest, RuntimeCodesHaveTextsOfTheirOwn) {
    const kel_status_t codes[] = {
        KEL_SUCCESS,       KEL_EBADDATE,  KEL_EFAILED,  KEL_ESYMNOTFOUND, KEL_EMODULE,
        KEL_EHOSTNOTFOUND, KEL_EMISMATCH, KEL_TIMEUP,   KEL_INCOMPLETE,   KEL_BADARG,
        KEL_EOF,           KEL_NOTFOUND,  KEL_EALREADY, KEL_ENOTIMPL};
    std::vector<std::string> seen;
    for (kel_status_t code : codes) {
        std::string text = kel::test::status_text(code);
        SCOPED_TRACE(std::to_string(code) + ": " + text);
        EXPECT_FALSE(text.empty());
        // Leaving off the first letter catches both "Unknown" and "unknown".
        EXPECT_EQ(text.find("nknown"), std::string::npos);
        // No two codes may share a text, so each is looked up among those already seen.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end());
        seen.push_back(text);
    }
}

TEST(FormatterStatusTest, ErrnoValuesHaveTheSystemsText) {
    // 4000 is not one of the system's named errors, but it must still go to strerror like the
    // others.
    const int errs[] = {EPERM,  ENOENT, EINTR, EAGAIN,       ENOMEM,    EEXIST,
                        EINVAL, ENOSPC, EPIPE, ECONNREFUSED, ETIMEDOUT, 4000};
    for (int e : errs) EXPECT_EQ(kel::test::status_text(e), strerror(e)) << e;
}

TEST(FormatterStatusTest, UnknownCodesNameTheirNumber) {
    // Numbers between and beyond the known codes, with negative ones down to INT_MIN, whose sign
    // must appear in the text as well.
    const kel_status_t codes[] = {20001, 20999, 69999, 70500, 123456789, -5, INT_MIN};
    for (kel_status_t code : codes) {
        std::string text = kel::test::status_text(code);
        EXPECT_NE(text.find(std::to_string(code)), std::string::npos) << text;
    }
}

TEST(FormatterStatusTest, WidthsAndNull) {
    kel_status_t eof = KEL_EOF;
    std::string text = kel::test::status_text(eof);
    char out[128];
    // "%pm" takes a pointer to the status and obeys width, alignment and precision as "%s" would
    // on its text. The literal m at the end shows that the conversion takes exactly one m.
    unchecked(out, sizeof out, "[%-30pm][%30pm][%.3pm]m", &eof, &eof, &eof);
    char want[128];
    snprintf(want, sizeof want, "[%-30s][%30s][%.3s]m", text.c_str(), text.c_str(), text.c_str());
    EXPECT_STREQ(out, want);
    unchecked(out, sizeof out, "%pm", static_cast<kel_status_t *>(nullptr));
    EXPECT_STREQ(out, "(null)");
}

using PsprintfTest = kel::test::PoolTest;

TEST_F(PsprintfTest, ShortAndLongTexts) {
    EXPECT_STREQ(kel_psprintf(pool_, "%s-%d", "a", 1), "a-1");
    EXPECT_STREQ(kel_psprintf(pool_, "%s", ""), "");
    // Longer than the formatter's first buffer: measured, then formatted into the pool.
    for (size_t n : {255, 256, 257, 1000, 100000}) {
        std::string big(n, 'w');
        char *s = kel_psprintf(pool_, "<%s|%5d>", big.c_str(), 42);
        EXPECT_EQ(std::string(s), "<" + big + "|   42>");
    }
    kel_status_t rv = ENOENT;
    EXPECT_EQ(std::string(kel_psprintf(pool_, "open: %pm", &rv)),
              std::string("open: ") + strerror(ENOENT));
}

}  // namespace

TEST(FormatterStatusTest, StrerrorGivesTheFormattersTextCutToFit) {
    const kel_status_t codes[] = {KEL_SUCCESS,  KEL_EOF, KEL_EMISMATCH, ENOENT,
                                  ECONNREFUSED, 4000,    70500,         -5};
    for (kel_status_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = kel::test::status_text(code);
        char buf[256];
        // The return value is the caller's own buffer, so the call can stand directly inside an
        // expression.
        EXPECT_EQ(kel_strerror(code, buf, sizeof buf), buf);
        EXPECT_EQ(std::string(buf), text);
        // Every size from 1 up keeps a terminated prefix of the same text, and nothing past
        // the buffer is touched.
        for (size_t size = 1; size <= text.size() + 1; ++size) {
            // The text was found whole in the 256 bytes of buf, so size reaches 256 at most and
            // small[size] stays inside the array.
            char small[260];
            memset(small, 'x', sizeof small);
            kel_strerror(code, small, size);
            // A buffer of size 1 has room for the terminator alone and gives an empty string.
            EXPECT_EQ(std::string(small), text.substr(0, size - 1));
            EXPECT_EQ(small[size], 'x');
        }
    }
    char untouched = 'x';
    // With size 0 there is no room even for a terminator, so the byte must stay as it was.
    EXPECT_EQ(kel_strerror(KEL_EOF, &untouched, 0), &untouched);
    EXPECT_EQ(untouched, 'x');
}
