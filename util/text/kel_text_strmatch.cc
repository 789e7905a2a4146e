// SPDX-License-Identifier: MIT
// The precompiled Boyer-Moore-Horspool matcher: a shift table per pattern, and search
// functions for exact and case-folded matching. Long texts are searched through a candidate
// filter (kel_text_strmatch_internal.h) that finds the windows whose first and last bytes
// match, many at a time; short ones by the shift table.
#include "kel_strmatch.h"

#include <ctype.h>

#include <cstring>

#include "kel_text_strmatch_internal.h"

namespace kel::text {
namespace {

struct Exact {
    unsigned char operator()(unsigned char c) const { return c; }
};

// The locale's lower-case mapping, read once per search through the table tolower uses.
struct Folded {
    const __int32_t *table = *__ctype_tolower_loc();
    unsigned char operator()(unsigned char c) const { return static_cast<unsigned char>(table[c]); }
};

// Boyer-Moore-Horspool over window ends, for texts too short for the filter to pay and for
// folding in a locale where a byte has more than two cases: the window's last position k moves
// by the shift of the byte under it, and a window whose last byte matches is compared
// backwards. Positions are offsets, never pointers past the text; every byte read is at an
// offset at most k, and k is always below the end of the text, so nothing at or beyond
// s + slen is read. The result is the end of the first matching window, or kNotFound.
template <typename Fold>
std::size_t horspool(const kel_strmatch_pattern *pat, const unsigned char *text, std::size_t slen,
                     Fold fold) {
    const auto *p = reinterpret_cast<const unsigned char *>(pat->pattern);
    const std::size_t len = pat->length;
    const unsigned char last = fold(p[len - 1]);
    for (std::size_t k = len - 1; k < slen;) {
        const unsigned char c = fold(text[k]);
        if (c == last) {
            const unsigned char *w = text + k - (len - 1);
            std::size_t j = len - 1;
            while (j > 0 && fold(w[j - 1]) == fold(p[j - 1])) --j;
            if (j == 0) [[unlikely]]
                return k;
        }
        k += pat->shift_table[c];
    }
    return kNotFound;
}

// Texts below this many bytes are searched by the shift table alone: the filter's set-up
// (and, folding, finding both cases of its anchor bytes) would cost more than it saves.
constexpr std::size_t kFilterMinText = 64;
constexpr std::size_t kFoldedFilterMinText = 512;

// The filter the processor runs best, chosen once.
template <typename Verify>
std::size_t filter(const unsigned char *s, std::size_t n, std::size_t m, const Probes &probes,
                   Verify verify) {
#if KEL_STRMATCH_HAVE_AVX2
    static const bool avx2 = cpu_has_avx2();
    if (avx2) return Avx2Filter::find(s, n, m, probes, verify);
#endif
    return WordFilter::find(s, n, m, probes, verify);
}

const char *at(const char *s, std::size_t pos) {
    return pos == kNotFound ? nullptr : s + pos;
}

const char *match_no_op(const kel_strmatch_pattern *, const char *s, kel_size_t) {
    return s;
}

const char *match_boyer_moore_horspool(const kel_strmatch_pattern *pat, const char *s,
                                       kel_size_t slen) {
    const std::size_t m = pat->length;
    if (m > slen) return nullptr;
    const auto *text = reinterpret_cast<const unsigned char *>(s);
    const auto *p = reinterpret_cast<const unsigned char *>(pat->pattern);
    if (m == 1) return static_cast<const char *>(std::memchr(s, p[0], slen));
    if (slen < kFilterMinText) {
        const std::size_t end = horspool(pat, text, slen, Exact{});
        return end == kNotFound ? nullptr : s + (end - (m - 1));
    }
    const std::size_t mid = middle_probe(p, m);
    const Probes probes{{0, p[0], p[0]}, {mid, p[mid], p[mid]}, {m - 1, p[m - 1], p[m - 1]}};
    // A candidate's inner bytes are compared (the first and last are known to match).
    return at(s, filter(text, slen, m, probes, [&](std::size_t i) {
                  return std::memcmp(text + i + 1, p + 1, m - 2) == 0;
              }));
}

// The probe at offset at of pattern p: the bytes whose lower-case form is that of p[at], in the
// current locale. False when there are more than two.
bool cases_of(const unsigned char *p, std::size_t at, const Folded &fold, Anchor *out) {
    const unsigned char c = p[at], lower = fold(c);
    *out = {at, c, c};
    bool other = false;
    for (unsigned x = 0; x < 256; ++x) {
        if (fold(static_cast<unsigned char>(x)) != lower || x == c) continue;
        if (other) return false;
        other = true;
        out->b = static_cast<unsigned char>(x);
    }
    return true;
}

const char *match_boyer_moore_horspool_nocase(const kel_strmatch_pattern *pat, const char *s,
                                              kel_size_t slen) {
    const std::size_t m = pat->length;
    if (m > slen) return nullptr;
    const auto *text = reinterpret_cast<const unsigned char *>(s);
    const auto *p = reinterpret_cast<const unsigned char *>(pat->pattern);
    const Folded fold;
    Probes probes;
    if (slen < kFoldedFilterMinText || !cases_of(p, 0, fold, &probes.first) ||
        !cases_of(p, middle_probe(p, m), fold, &probes.mid) ||
        !cases_of(p, m - 1, fold, &probes.last)) {
        const std::size_t end = horspool(pat, text, slen, fold);
        return end == kNotFound ? nullptr : s + (end - (m - 1));
    }
    return at(s, filter(text, slen, m, probes, [&](std::size_t i) {
                  for (std::size_t j = 1; j + 1 < m; ++j)
                      if (fold(text[i + j]) != fold(p[j])) return false;
                  return true;
              }));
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
}  // namespace kel::text

extern "C" KEL_EXPORT const kel_strmatch_pattern *kel_strmatch_precompile(
    kel_pool_t *pool, const char *s, int case_sensitive) noexcept {
    return kel::text::precompile(pool, s, case_sensitive != 0);
}
