// SPDX-License-Identifier: MIT
// Text helpers on pools: copies, concatenation, bounded copy, tokens and number parsing.
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "kel_strings.h"

namespace {

// A copy of n bytes of s in p, terminated; n + 1 must not wrap.
char *dup_bytes(kel_pool_t *p, const char *s, size_t n) {
    if (n == SIZE_MAX) return nullptr;
    auto *out = static_cast<char *>(kel_palloc(p, n + 1));
    if (!out) return nullptr;
    memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

// The range from '\t' to '\r' takes in tab, newline, vertical tab, form feed and carriage return,
// whatever the locale.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" KEL_EXPORT char *kel_pstrdup(kel_pool_t *p, const char *s) noexcept {
    return s ? dup_bytes(p, s, strlen(s)) : nullptr;
}

// The scan stops at n, so s needs no terminator when its first n bytes hold none.
extern "C" KEL_EXPORT char *kel_pstrndup(kel_pool_t *p, const char *s, kel_size_t n) noexcept {
    return s ? dup_bytes(p, s, strnlen(s, n)) : nullptr;
}

// Copies exactly n bytes, embedded zero bytes included, so s must have n readable bytes.
extern "C" KEL_EXPORT char *kel_pstrmemdup(kel_pool_t *p, const char *s, kel_size_t n) noexcept {
    return s ? dup_bytes(p, s, n) : nullptr;
}

// Walks the arguments twice, first to measure and then to copy. The list must end with a null
// pointer; with no strings before it the result is an empty string.
extern "C" KEL_EXPORT char *kel_pstrcat(kel_pool_t *p, ...) noexcept {
    // The first lengths are remembered so most calls measure each string once.
    constexpr int kSaved = 8;
    size_t saved[kSaved];
    size_t total = 0;
    int count = 0;
    va_list ap;
    va_start(ap, p);
    for (const char *s; (s = va_arg(ap, const char *)) != nullptr; ++count) {
        size_t n = strlen(s);
        if (count < kSaved) saved[count] = n;
        // Keeps total + n at or below SIZE_MAX - 1, so that total + 1 below cannot wrap.
        if (n > SIZE_MAX - 1 - total) {
            va_end(ap);
            return nullptr;
        }
        total += n;
    }
    va_end(ap);

    auto *out = static_cast<char *>(kel_palloc(p, total + 1));
    if (!out) return nullptr;
    char *dst = out;
    va_start(ap, p);
    for (int i = 0; i < count; ++i) {
        const char *s = va_arg(ap, const char *);
        size_t n = i < kSaved ? saved[i] : strlen(s);
        memcpy(dst, s, n);
        dst += n;
    }
    va_end(ap);
    *dst = '\0';
    return out;
}

// Returns the address of the terminator it wrote: copying "hello" with dst_size 4 stores "hel" and
// returns dst + 3. A zero dst_size writes nothing.
extern "C" KEL_EXPORT char *kel_cpystrn(char *dst, const char *src, kel_size_t dst_size) noexcept {
    if (dst_size == 0) return dst;
    size_t n = strnlen(src, dst_size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst + n;
}

// Splits str in place. Later calls pass a null str and resume from *last, so the caller owns the
// scan position.
extern "C" KEL_EXPORT char *kel_strtok(char *str, const char *sep, char **last) noexcept {
    if (!str) str = *last;
    if (!str) return nullptr;
    str += strspn(str, sep);
    if (*str == '\0') {
        *last = str;
        return nullptr;
    }
    char *end = str + strcspn(str, sep);
    // At the end of the text, end stays on the terminator, so the next call finds no token.
    if (*end != '\0') *end++ = '\0';
    *last = end;
    return str;
}

extern "C" KEL_EXPORT kel_int64_t kel_atoi64(const char *buf) noexcept {
    while (is_space(*buf)) ++buf;
    bool negative = false;
    if (*buf == '-' || *buf == '+') negative = *buf++ == '-';
    // Accumulate the magnitude unsigned; the negative limit is one larger than the positive.
    const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
    uint64_t value = 0;
    bool clamped = false;
    for (; *buf >= '0' && *buf <= '9'; ++buf) {
        unsigned digit = static_cast<unsigned>(*buf - '0');
        // With the positive limit 9223372036854775807 and value 922337203685477580, digit 7 still
        // fits, but digit 8 lowers the quotient to 922337203685477579 and clamps.
        if (clamped || value > (limit - digit) / 10) {
            clamped = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (clamped) return negative ? INT64_MIN : INT64_MAX;
    // Negating while unsigned lets a magnitude of 2^63 become INT64_MIN without signed overflow.
    return negative ? static_cast<kel_int64_t>(0 - value) : static_cast<kel_int64_t>(value);
}
