// SPDX-License-Identifier: MIT
// The formatter every printing call is built on: integer and text conversions done here,
// floating point handed to the C library one conversion at a time, and "%pm" for the text of
// a status. kel_snprintf, kel_psprintf and their va_list forms sit on top of it.
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "kel_strings.h"
#include "kel_time.h"

namespace {

// ---- Status texts ------------------------------------------------------------------------

struct StatusText {
    kel_status_t code;
    const char *text;
};

constexpr std::array<StatusText, 14> kStatusTexts = {{
    {KEL_SUCCESS, "success"},
    {KEL_EBADDATE, "invalid date"},
    {KEL_EFAILED, "general failure"},
    {KEL_ESYMNOTFOUND, "symbol not found in the module"},
    {KEL_EMODULE, "the module could not be loaded"},
    {KEL_EHOSTNOTFOUND, "host name could not be resolved"},
    {KEL_EMISMATCH, "password does not match"},
    {KEL_TIMEUP, "the time limit ran out"},
    {KEL_INCOMPLETE, "partial results, or input ends inside a unit"},
    {KEL_BADARG, "bad argument"},
    {KEL_EOF, "end of data"},
    {KEL_NOTFOUND, "not found"},
    {KEL_EALREADY, "already initialised or loaded"},
    {KEL_ENOTIMPL, "not implemented"},
}};

// The text of status: a constant of ours, the system's text for an errno value, or a text
// naming the number, formatted into buf.
const char *status_text(kel_status_t status, char *buf, size_t len) {
    for (const StatusText &s : kStatusTexts) {
        if (s.code == status) return s.text;
    }
    if (status > 0 && status < KEL_OS_START_ERROR) return strerror_r(status, buf, len);
    kel_snprintf(buf, len, "unknown status %d", status);
    return buf;
}

// ---- Output window -----------------------------------------------------------------------

// Everything produced goes through here; it keeps the count and calls the flush function
// when the window is full. Counts past INT_MAX cannot be returned, so they stop the work.
class Out {
  public:
    Out(int (*flush)(kel_vformatter_buffer_t *), kel_vformatter_buffer_t *b)
        : flush_(flush), b_(b) {}

    bool failed() const { return failed_; }
    int result() const { return failed_ ? -1 : static_cast<int>(count_); }
    size_t count() const { return count_; }
    bool fail() {
        failed_ = true;
        return false;
    }
    // Checks up front that n more bytes keep the count within INT_MAX, so a huge field fails
    // at once instead of after producing most of it.
    bool fits(size_t n) { return n <= kMax - count_ || fail(); }

    bool put(const char *s, size_t n) {
        return emit(n, [&s](char *dst, size_t k) {
            memcpy(dst, s, k);
            s += k;
        });
    }

    bool fill(char c, size_t n) {
        return emit(n, [c](char *dst, size_t k) { memset(dst, c, k); });
    }

  private:
    static constexpr size_t kMax = INT_MAX;

    // Produces n bytes, copy(dst, k) writing each run of k that fits in the window.
    template <typename Copy>
    bool emit(size_t n, Copy copy) {
        if (n > kMax - count_) return fail();
        count_ += n;
        while (n > 0) {
            size_t k = room();
            if (k == 0 && (k = flush()) == 0) return false;
            if (k > n) k = n;
            copy(b_->curpos, k);
            b_->curpos += k;
            n -= k;
        }
        return true;
    }

    size_t room() const {
        return b_->endpos > b_->curpos ? static_cast<size_t>(b_->endpos - b_->curpos) : 0;
    }
    // Room after a flush, or 0 once the flush function said stop (or made no room).
    size_t flush() {
        size_t k = 0;
        if (flush_ && flush_(b_) == 0) k = room();
        if (k == 0) fail();
        return k;
    }

    int (*flush_)(kel_vformatter_buffer_t *);
    kel_vformatter_buffer_t *b_;
    size_t count_ = 0;
    bool failed_ = false;
};

// ---- Conversion specifications -----------------------------------------------------------

enum class Length { kNone, kHH, kH, kL, kLL, kJ, kZ, kT, kBigL };

struct Spec {
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    size_t width = 0;
    int prec = -1;  // -1: none given
    Length length = Length::kNone;
};

// What a byte means inside a conversion specification: a flag (its index, 1 to 5, in the
// order "-+ #0") or a one-letter length modifier.
struct SpecChar {
    unsigned char flag;
    Length length;
};

constexpr std::array<SpecChar, 256> kSpecChars = [] {
    std::array<SpecChar, 256> t{};
    const char flags[] = "-+ #0";
    for (unsigned char i = 0; flags[i]; ++i) {
        t[static_cast<unsigned char>(flags[i])].flag = static_cast<unsigned char>(i + 1);
    }
    t['j'].length = Length::kJ;
    t['z'].length = Length::kZ;
    t['t'].length = Length::kT;
    t['L'].length = Length::kBigL;
    return t;
}();
static_assert(kSpecChars.size() == 256);

// Reads decimal digits into *value; false when the number passes INT_MAX.
bool read_number(const char **f, int *value) {
    long long v = 0;
    for (; **f >= '0' && **f <= '9'; ++*f) {
        v = v * 10 + (**f - '0');
        if (v > INT_MAX) return false;
    }
    *value = static_cast<int>(v);
    return true;
}

constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();
static_assert(kDigitPairs.size() == 200);

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes v backwards ending at end; gives the first digit.
char *decimal(uintmax_t v, char *end) {
    while (v >= 100) {
        unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        end -= 2;
        memcpy(end, &kDigitPairs[2 * r], 2);
    }
    if (v >= 10) {
        end -= 2;
        memcpy(end, &kDigitPairs[2 * v], 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

char *in_base(uintmax_t v, char *end, unsigned shift, const char *digits) {
    const uintmax_t mask = (uintmax_t{1} << shift) - 1;
    do {
        *--end = digits[v & mask];
        v >>= shift;
    } while (v != 0);
    return end;
}

// Lays out prefix, precision zeros and digits inside the field width.
bool emit_number(Out &out, const Spec &sp, const char *prefix, size_t plen, const char *digits,
                 size_t nd, size_t zeros) {
    size_t body = plen + zeros + nd;
    size_t pad = sp.width > body ? sp.width - body : 0;
    if (!out.fits(body + pad)) return false;
    bool zero_pad = sp.zero && !sp.minus && sp.prec < 0;
    if (pad && !sp.minus && !zero_pad && !out.fill(' ', pad)) return false;
    if (plen && !out.put(prefix, plen)) return false;
    if (zero_pad) zeros += pad;
    if (zeros && !out.fill('0', zeros)) return false;
    if (nd && !out.put(digits, nd)) return false;
    return !(pad && sp.minus) || out.fill(' ', pad);
}

bool emit_integer(Out &out, const Spec &sp, char conv, uintmax_t v, bool negative) {
    char buf[3 * sizeof(uintmax_t) + 2];
    char *end = buf + sizeof buf;
    char *digits;
    char prefix[3];
    size_t plen = 0;
    switch (conv) {
        case 'o':
            digits = in_base(v, end, 3, kLowerHex);
            break;
        case 'x':
        case 'p':
            digits = in_base(v, end, 4, kLowerHex);
            break;
        case 'X':
            digits = in_base(v, end, 4, kUpperHex);
            break;
        default:
            digits = decimal(v, end);
            break;
    }
    size_t nd = static_cast<size_t>(end - digits);
    if (sp.prec == 0 && v == 0) nd = 0;  // "%.0d" of zero prints no digits
    size_t zeros = sp.prec > 0 && static_cast<size_t>(sp.prec) > nd ? sp.prec - nd : 0;

    if (conv == 'd' || conv == 'i' || conv == 'p') {
        if (negative) {
            prefix[plen++] = '-';
        } else if (sp.plus) {
            prefix[plen++] = '+';
        } else if (sp.space) {
            prefix[plen++] = ' ';
        }
    }
    if (conv == 'p' || (sp.alt && v != 0 && (conv == 'x' || conv == 'X'))) {
        prefix[plen++] = '0';
        prefix[plen++] = conv == 'X' ? 'X' : 'x';
    }
    // "#o" makes the first digit a zero.
    if (conv == 'o' && sp.alt && zeros == 0 && (nd == 0 || digits[0] != '0')) zeros = 1;
    return emit_number(out, sp, prefix, plen, digits, nd, zeros);
}

bool emit_text(Out &out, const Spec &sp, const char *s, size_t n) {
    size_t pad = sp.width > n ? sp.width - n : 0;
    if (!out.fits(n + pad)) return false;
    if (pad && !sp.minus && !out.fill(' ', pad)) return false;
    if (!out.put(s, n)) return false;
    return !(pad && sp.minus) || out.fill(' ', pad);
}

bool emit_string(Out &out, const Spec &sp, const char *s) {
    if (!s) s = sp.prec < 0 || sp.prec >= 6 ? "(null)" : "";
    size_t n = sp.prec < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(sp.prec));
    return emit_text(out, sp, s, n);
}

// One wide character in the locale's multibyte form; unencodable ones become '?'.
size_t narrow(wchar_t wc, char *mb, mbstate_t *st) {
    size_t n = wcrtomb(mb, wc, st);
    if (n == static_cast<size_t>(-1)) {
        *st = mbstate_t{};
        mb[0] = '?';
        n = 1;
    }
    return n;
}

bool emit_wide_string(Out &out, const Spec &sp, const wchar_t *ws) {
    if (!ws) return emit_string(out, sp, nullptr);
    // Measure first for the padding; a precision limits bytes, and never splits a character.
    const size_t limit = sp.prec < 0 ? SIZE_MAX : static_cast<size_t>(sp.prec);
    char mb[MB_LEN_MAX];
    mbstate_t st{};
    size_t total = 0, chars = 0;
    for (const wchar_t *w = ws; *w; ++w, ++chars) {
        size_t n = narrow(*w, mb, &st);
        if (n > limit - total) break;
        total += n;
    }
    size_t pad = sp.width > total ? sp.width - total : 0;
    if (!out.fits(total + pad)) return false;
    if (pad && !sp.minus && !out.fill(' ', pad)) return false;
    st = mbstate_t{};
    for (size_t i = 0; i < chars; ++i) {
        if (!out.put(mb, narrow(ws[i], mb, &st))) return false;
    }
    return !(pad && sp.minus) || out.fill(' ', pad);
}

// Precision beyond which every digit a floating conversion prints is a zero: a double's exact
// value has at most 1074 digits after the point, a long double's at most 16445, and no more
// significant digits than that. Larger precisions are formatted at the cap and the zeros
// added here, which keeps the C library's buffer bounded.
constexpr int kDoublePrecisionCap = 1100;
constexpr int kLongDoublePrecisionCap = 16500;

// One conversion by the C library into buf, without the '+' and ' ' flags, which the caller
// applies. strfromd and strfroml skip printf's parsing of the format; they know no flags, so
// '#' goes through snprintf.
template <typename T>
int c_convert(char *buf, size_t size, bool alt, char conv, int prec, T v) {
    constexpr bool is_long = sizeof(T) > sizeof(double);
    char fmt[16];
    size_t f = 0;
    fmt[f++] = '%';
    if (alt) fmt[f++] = '#';
    if (prec >= 0) {
        fmt[f++] = '.';
        char digits[12];
        char *end = digits + sizeof digits;
        char *d = decimal(static_cast<uintmax_t>(prec), end);
        memcpy(fmt + f, d, static_cast<size_t>(end - d));
        f += static_cast<size_t>(end - d);
    }
    if (alt && is_long) fmt[f++] = 'L';
    fmt[f++] = conv;
    fmt[f] = '\0';
    if (alt) return snprintf(buf, size, fmt, v);
    if constexpr (is_long) {
        return strfroml(buf, size, fmt, v);
    } else {
        return strfromd(buf, size, fmt, v);
    }
}

template <typename T>
bool emit_float(Out &out, const Spec &sp, char conv, T v) {
    const bool finite = isfinite(v);
    const int cap = sizeof(T) > sizeof(double) ? kLongDoublePrecisionCap : kDoublePrecisionCap;
    int prec = sp.prec;
    size_t extra = 0;
    if (finite && prec > cap) {
        // %g without '#' drops trailing zeros anyway.
        if (sp.alt || (conv != 'g' && conv != 'G')) extra = static_cast<size_t>(prec - cap);
        prec = cap;
    }

    // The first byte of either buffer is kept for a sign the flags add.
    char stack[512];
    char *text = stack + 1;
    int n = c_convert(text, sizeof stack - 1, sp.alt, conv, prec, v);
    if (n < 0) return out.fail();
    // Long results are rare (huge values in %f, large precisions): a bounded heap buffer.
    char *heap = nullptr;
    if (static_cast<size_t>(n) >= sizeof stack - 1) {
        heap = static_cast<char *>(malloc(static_cast<size_t>(n) + 2));
        if (!heap) return out.fail();
        text = heap + 1;
        c_convert(text, static_cast<size_t>(n) + 1, sp.alt, conv, prec, v);
    }
    size_t len = static_cast<size_t>(n);
    if ((sp.plus || sp.space) && text[0] != '-') {
        *--text = sp.plus ? '+' : ' ';
        ++len;
    }

    // The added zeros go before the exponent, if the text has one.
    size_t at = len;
    if (extra) {
        const char *marks = (conv == 'a' || conv == 'A') ? "pP" : "eE";
        for (size_t i = 0; i < len; ++i) {
            if (strchr(marks, text[i])) {
                at = i;
                break;
            }
        }
    }
    // Zero padding goes after the sign and a hexadecimal prefix.
    size_t head = 0;
    const bool zero_pad = sp.zero && !sp.minus && finite;
    if (zero_pad) {
        if (len > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) head = 1;
        if ((conv == 'a' || conv == 'A') && len >= head + 2) head += 2;
    }
    size_t total = len + extra;
    size_t pad = sp.width > total ? sp.width - total : 0;
    bool ok = out.fits(total + pad) && (!pad || sp.minus || zero_pad || out.fill(' ', pad)) &&
              out.put(text, head) && (!zero_pad || out.fill('0', pad)) &&
              out.put(text + head, at - head) && out.fill('0', extra) &&
              out.put(text + at, len - at) && (!pad || !sp.minus || out.fill(' ', pad));
    free(heap);
    return ok;
}

// Calls f with a zero of the signed type the length modifier names.
template <typename F>
decltype(auto) by_length(Length length, F &&f) {
    switch (length) {
        case Length::kHH:
            return f(static_cast<signed char>(0));
        case Length::kH:
            return f(static_cast<short>(0));
        case Length::kL:
            return f(0L);
        case Length::kLL:
        case Length::kBigL:
            return f(0LL);
        case Length::kJ:
            return f(intmax_t{0});
        case Length::kZ:
            return f(ssize_t{0});
        case Length::kT:
            return f(ptrdiff_t{0});
        case Length::kNone:
            break;
    }
    return f(0);
}

// The next argument as the type T, taking what default promotion made of types below int.
template <typename T>
T next_arg(va_list &ap) {
    if constexpr (sizeof(T) < sizeof(int)) {
        using Promoted = std::conditional_t<std::is_signed_v<T>, int, unsigned>;
        return static_cast<T>(va_arg(ap, Promoted));
    } else {
        return va_arg(ap, T);
    }
}

intmax_t signed_arg(va_list &ap, Length length) {
    return by_length(length, [&](auto zero) -> intmax_t { return next_arg<decltype(zero)>(ap); });
}

uintmax_t unsigned_arg(va_list &ap, Length length) {
    return by_length(length, [&](auto zero) -> uintmax_t {
        return next_arg<std::make_unsigned_t<decltype(zero)>>(ap);
    });
}

void store_count(va_list &ap, Length length, size_t count) {
    by_length(length, [&](auto zero) {
        using T = decltype(zero);
        *va_arg(ap, T *) = static_cast<T>(count);
    });
}

// Parses the flags, width, precision and length of the conversion after '%' at *f, taking
// "*" arguments from ap. False when a width or precision passes INT_MAX.
bool parse_spec(const char **fp, va_list &ap, Spec *sp) {
    const char *f = *fp;
    bool *const flags[] = {nullptr, &sp->minus, &sp->plus, &sp->space, &sp->alt, &sp->zero};
    for (int i; (i = kSpecChars[static_cast<unsigned char>(*f)].flag) != 0; ++f) *flags[i] = true;
    if (*f == '*') {
        ++f;
        int w = va_arg(ap, int);
        // A negative width is the '-' flag and its magnitude.
        if (w < 0) {
            sp->minus = true;
            sp->width = static_cast<size_t>(-static_cast<long long>(w));
        } else {
            sp->width = static_cast<size_t>(w);
        }
        if (sp->width > INT_MAX) return false;
    } else {
        int w;
        if (!read_number(&f, &w)) return false;
        sp->width = static_cast<size_t>(w);
    }
    if (*f == '.') {
        ++f;
        if (*f == '*') {
            ++f;
            int p = va_arg(ap, int);
            sp->prec = p < 0 ? -1 : p;  // a negative precision counts as none
        } else if (!read_number(&f, &sp->prec)) {
            return false;
        }
    }
    if (*f == 'h') {
        sp->length = *++f == 'h' ? (++f, Length::kHH) : Length::kH;
    } else if (*f == 'l') {
        sp->length = *++f == 'l' ? (++f, Length::kLL) : Length::kL;
    } else if (Length one = kSpecChars[static_cast<unsigned char>(*f)].length;
               one != Length::kNone) {
        sp->length = one;
        ++f;
    }
    *fp = f;
    return true;
}

// Formats one conversion; *fp points after the '%' and is left after the conversion.
bool convert(Out &out, const char *start, const char **fp, va_list &ap) {
    Spec sp;
    if (!parse_spec(fp, ap, &sp)) return out.fail();
    const char *f = *fp;
    const char conv = *f;
    // A format ending inside a conversion is printed as it stands, and nothing past its
    // terminator is read.
    if (conv == '\0') return out.put(start, static_cast<size_t>(f - start));
    *fp = ++f;
    switch (conv) {
        case 'd':
        case 'i': {
            intmax_t v = signed_arg(ap, sp.length);
            uintmax_t mag = v < 0 ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
            return emit_integer(out, sp, conv, mag, v < 0);
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return emit_integer(out, sp, conv, unsigned_arg(ap, sp.length), false);
        case 'c':
            if (sp.length == Length::kL) {
                char mb[MB_LEN_MAX];
                mbstate_t st{};
                auto wc = static_cast<wchar_t>(va_arg(ap, wint_t));
                return emit_text(out, sp, mb, narrow(wc, mb, &st));
            } else {
                char c = static_cast<char>(va_arg(ap, int));
                return emit_text(out, sp, &c, 1);
            }
        case 's':
            if (sp.length == Length::kL) return emit_wide_string(out, sp, va_arg(ap, wchar_t *));
            return emit_string(out, sp, va_arg(ap, const char *));
        case 'p': {
            const void *ptr = va_arg(ap, const void *);
            if (*f == 'm') {
                *fp = f + 1;
                if (!ptr) return emit_string(out, sp, nullptr);
                char buf[128];
                return emit_string(
                    out, sp, status_text(*static_cast<const kel_status_t *>(ptr), buf, sizeof buf));
            }
            if (!ptr) {
                sp.prec = -1;
                return emit_string(out, sp, "(nil)");
            }
            return emit_integer(out, sp, 'p', reinterpret_cast<uintptr_t>(ptr), false);
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (sp.length == Length::kBigL)
                return emit_float(out, sp, conv, va_arg(ap, long double));
            return emit_float(out, sp, conv, va_arg(ap, double));
        case 'n':
            store_count(ap, sp.length, out.count());
            return true;
        case '%':
            return out.put("%", 1);
        default:
            // Unknown conversions are printed as they stand.
            return out.put(start, static_cast<size_t>(f - start));
    }
}

// ---- Sinks for the printing calls --------------------------------------------------------

// A window whose overflow is thrown away, for measuring. The buffer record comes first, so
// the flush function can reach the rest from the pointer it is given.
struct Measure {
    kel_vformatter_buffer_t b;
    bool spilled;
    char room[256];
};

int discard(kel_vformatter_buffer_t *b) {
    auto *m = reinterpret_cast<Measure *>(b);
    m->spilled = true;
    b->curpos = m->room;
    b->endpos = m->room + sizeof m->room;
    return 0;
}

}  // namespace

extern "C" KEL_EXPORT int kel_vformatter(int (*flush_func)(kel_vformatter_buffer_t *b),
                                         kel_vformatter_buffer_t *b, const char *fmt,
                                         va_list ap) noexcept {
    Out out(flush_func, b);
    va_list args;
    va_copy(args, ap);
    const char *f = fmt;
    while (*f) {
        if (*f != '%') {
            const char *q = strchrnul(f, '%');
            if (!out.put(f, static_cast<size_t>(q - f))) break;
            f = q;
            continue;
        }
        const char *start = f++;
        if (!convert(out, start, &f, args)) break;
    }
    va_end(args);
    return out.result();
}

extern "C" KEL_EXPORT int kel_vsnprintf(char *buf, kel_size_t len, const char *fmt,
                                        va_list ap) noexcept {
    if (len == 0) {
        Measure m{{nullptr, nullptr}, false, {}};
        m.b = {m.room, m.room + sizeof m.room};
        return kel_vformatter(discard, &m.b, fmt, ap);
    }
    // Without a flush function the formatter stops where the buffer ends.
    kel_vformatter_buffer_t b{buf, buf + len - 1};
    kel_vformatter(nullptr, &b, fmt, ap);
    *b.curpos = '\0';
    return static_cast<int>(b.curpos - buf);
}

extern "C" KEL_EXPORT int kel_snprintf(char *buf, kel_size_t len, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vsnprintf(buf, len, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" KEL_EXPORT char *kel_pvsprintf(kel_pool_t *p, const char *fmt, va_list ap) noexcept {
    va_list again;
    va_copy(again, ap);
    // Short texts are formatted once on the stack; longer ones are measured there first and
    // formatted again straight into the pool.
    Measure m{{nullptr, nullptr}, false, {}};
    m.b = {m.room, m.room + sizeof m.room};
    int n = kel_vformatter(discard, &m.b, fmt, ap);
    char *out = n < 0 ? nullptr : static_cast<char *>(kel_palloc(p, static_cast<size_t>(n) + 1));
    if (out) {
        if (!m.spilled) {
            memcpy(out, m.room, static_cast<size_t>(n));
        } else {
            kel_vformatter_buffer_t b{out, out + n};
            kel_vformatter(nullptr, &b, fmt, again);
        }
        out[n] = '\0';
    }
    va_end(again);
    return out;
}

extern "C" KEL_EXPORT char *kel_psprintf(kel_pool_t *p, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    char *out = kel_pvsprintf(p, fmt, ap);
    va_end(ap);
    return out;
}

extern "C" KEL_EXPORT char *kel_strerror(kel_status_t status, char *buf,
                                         kel_size_t bufsize) noexcept {
    if (buf == nullptr || bufsize == 0) return buf;
    // The system's text may come back in a static string rather than in scratch, so it is
    // copied either way, cut to what the caller's buffer holds.
    char scratch[128];
    const char *text = status_text(status, scratch, sizeof scratch);
    const size_t n = std::min(strlen(text), bufsize - 1);
    memmove(buf, text, n);
    buf[n] = '\0';
    return buf;
}
