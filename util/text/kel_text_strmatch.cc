// SPDX-License-Identifier: MIT
// The precompiled Boyer-Moore-Horspool matcher: a shift table per pattern, and search
// functions for exact and case-folded matching.
#include "kel_strmatch.h"

#include <ctype.h>

#include <cstring>

namespace kel::text {
namespace {
namespace {

struct Exact {
    unsigned char operator()(unsigned char c) const { return c; }
};

// The locale's lower-case mapping, read once per search through the table tolower uses.
struct Folded {
    const __int32_t *table = *__ctype_tolower_loc();
    unsigned char operator()(unsigned char c) const { return static_cast<unsigned char>(table[c]); }
};

// Boyer-Moore-Horspool over window ends: the window's last position k moves by the shift of
// the byte under it, and a window whose last byte matches is compared backwards. Positions are
// offsets, never pointers past the text; every byte read is at an offset at most k, and k is
// always below the end of the text, so nothing at or beyond s + slen is read.
template <typename Fold>
struct Scan {
    Scan(const kel_strmatch_pattern *pat, const unsigned char *t)
        : text(t),
          p(reinterpret_cast<const unsigned char *>(pat->pattern)),
          len(pat->length),
          shift(pat->shift_table),
          last(fold(p[len - 1])) {}

    bool matches(std::size_t k) const {
        const unsigned char *w = text + k - (len - 1);
        std::size_t j = len - 1;
        while (j > 0 && fold(w[j - 1]) == fold(p[j - 1])) --j;
        return j == 0;
    }

    // The end of the first matching window whose end lies in [k, end), or kNone.
    std::size_t run(std::size_t k, std::size_t end) const {
        while (k < end) {
            unsigned char c = fold(text[k]);
            if (c == last && matches(k)) [[unlikely]]
                return k;
            k += shift[c];
        }
        return kNone;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    Fold fold;
    const unsigned char *text, *p;
    std::size_t len;
    const kel_size_t *shift;
    unsigned char last;
};

// Two scans pay off on long texts and for patterns long enough that a scan moves by several
// bytes per step; with shorter ones the two contend and one scan is quicker.
constexpr std::size_t kTwoScanMinEnds = 512;
constexpr std::size_t kTwoScanMinLength = 8;

// Each step of a scan waits on two dependent loads (the text byte, then its shift), so a long
// text is searched as two halves at once: scan a takes the window ends in the first half, b
// those in the second. A match of a is leftmost; b's counts only when a has none.
template <typename Fold>
std::size_t find_end(const Scan<Fold> &scan, std::size_t slen) {
    const std::size_t first = scan.len - 1, ends = slen - first;
    if (ends < kTwoScanMinEnds || scan.len < kTwoScanMinLength) return scan.run(first, slen);
    const std::size_t mid = first + ends / 2;
    std::size_t a = first, b = mid;
    while (a < mid && b < slen) {
        unsigned char ca = scan.fold(scan.text[a]), cb = scan.fold(scan.text[b]);
        if (ca == scan.last && scan.matches(a)) [[unlikely]]
            return a;
        if (cb == scan.last && scan.matches(b)) [[unlikely]] {
            std::size_t hit = scan.run(a, mid);
            return hit != Scan<Fold>::kNone ? hit : b;
        }
        a += scan.shift[ca];
        b += scan.shift[cb];
    }
    std::size_t hit = scan.run(a, mid);
    return hit != Scan<Fold>::kNone ? hit : scan.run(b, slen);
}

template <typename Fold>
const char *search(const kel_strmatch_pattern *pat, const char *s, kel_size_t slen) {
    if (pat->length > slen) return nullptr;
    Scan<Fold> scan(pat, reinterpret_cast<const unsigned char *>(s));
    std::size_t end = find_end(scan, slen);
    return end == Scan<Fold>::kNone ? nullptr : s + (end - (pat->length - 1));
}

const char *match_no_op(const kel_strmatch_pattern *, const char *s, kel_size_t) {
    return s;
}

const char *match_boyer_moore_horspool(const kel_strmatch_pattern *pat, const char *s,
                                       kel_size_t slen) {
    return search<Exact>(pat, s, slen);
}

const char *match_boyer_moore_horspool_nocase(const kel_strmatch_pattern *pat, const char *s,
                                              kel_size_t slen) {
    return search<Folded>(pat, s, slen);
}

template <typename Fold>
void fill_shifts(kel_size_t *shift, const unsigned char *p, std::size_t len) {
    Fold fold;
    for (std::size_t c = 0; c < KEL_STRMATCH_TABLE_SIZE; ++c) shift[c] = len;
    // Every byte but the last; later positions overwrite earlier ones.
    for (std::size_t i = 0; i + 1 < len; ++i) shift[fold(p[i])] = len - 1 - i;
}

const kel_strmatch_pattern *precompile(kel_pool_t *pool, const char *s, bool case_sensitive) {
    auto pat = static_cast<kel_strmatch_pattern *>(kel_palloc(pool, sizeof(kel_strmatch_pattern)));
    if (pat == nullptr) return nullptr;
    pat->pattern = s;
    pat->length = std::strlen(s);
    if (pat->length == 0) {
        pat->compare = match_no_op;
        pat->shift_table = nullptr;
        return pat;
    }
    pat->shift_table =
        static_cast<kel_size_t *>(kel_palloc(pool, KEL_STRMATCH_TABLE_SIZE * sizeof(kel_size_t)));
    if (pat->shift_table == nullptr) return nullptr;
    auto p = reinterpret_cast<const unsigned char *>(s);
    if (case_sensitive) {
        fill_shifts<Exact>(pat->shift_table, p, pat->length);
        pat->compare = match_boyer_moore_horspool;
    } else {
        fill_shifts<Folded>(pat->shift_table, p, pat->length);
        pat->compare = match_boyer_moore_horspool_nocase;
    }
    return pat;
}

}  // namespace
}  // namespace
}  // namespace kel::text

extern "C" KEL_EXPORT const kel_strmatch_pattern *kel_strmatch_precompile(
    kel_pool_t *pool, const char *s, int case_sensitive) noexcept {
    return kel::text::precompile(pool, s, case_sensitive != 0);
}
