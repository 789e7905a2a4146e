// The precompiled Boyer-Moore-Horspool matcher: a shift table per pattern, and search
// functions for exact and case-folded matching.
#include "kel_strmatch.h"

#include <ctype.h>

#include <cstring>

namespace kel::strmatch {
namespace {

struct Exact {
    unsigned char operator()(unsigned char c) const { return c; }
};

// The locale's lower-case mapping, read once per search through the table tolower uses.
struct Folded {
    const __int32_t *table = *__ctype_tolower_loc();
    unsigned char operator()(unsigned char c) const { return static_cast<unsigned char>(table[c]); }
};

// The window's last position k moves through the text by the shift of the byte under it; a
// window whose last byte matches is compared backwards. Positions are offsets, never pointers
// past the text, and k < slen holds at every read, so no byte at or beyond s + slen is read.
template <typename Fold>
const char *search(const kel_strmatch_pattern *pat, const char *s, kel_size_t slen) {
    const std::size_t len = pat->length;
    if (len > slen) return nullptr;
    Fold fold;
    auto text = reinterpret_cast<const unsigned char *>(s);
    auto p = reinterpret_cast<const unsigned char *>(pat->pattern);
    const kel_size_t *shift = pat->shift_table;
    const unsigned char last = fold(p[len - 1]);
    for (std::size_t k = len - 1; k < slen;) {
        unsigned char c = fold(text[k]);
        if (c == last) {
            std::size_t start = k - (len - 1), j = len - 1;
            while (j > 0 && fold(text[start + j - 1]) == fold(p[j - 1])) --j;
            if (j == 0) return s + start;
        }
        k += shift[c];
    }
    return nullptr;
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
}  // namespace kel::strmatch

extern "C" KEL_EXPORT const kel_strmatch_pattern *kel_strmatch_precompile(
    kel_pool_t *pool, const char *s, int case_sensitive) noexcept {
    return kel::strmatch::precompile(pool, s, case_sensitive != 0);
}
