// SPDX-License-Identifier: MIT
// Escaping for XML: of one string, and in place over the texts and attribute values of a
// subtree.
#include <stdint.h>
#include <string.h>

#include <array>

#include "kel_xml.h"
#include "kel_xml_internal.h"

namespace kel::xml {
namespace {

using ExtraTable = std::array<uint8_t, 256>;

// Bytes each character grows by when escaped.
constexpr ExtraTable make_extra(bool quotes) {
    ExtraTable t{};
    t['<'] = 3;              // &lt;
    t['>'] = 3;              // &gt;
    t['&'] = 4;              // &amp;
    if (quotes) t['"'] = 5;  // &quot;
    return t;
}

constexpr ExtraTable kExtraPlain = make_extra(false);
constexpr ExtraTable kExtraQuotes = make_extra(true);
static_assert(kExtraPlain.size() == 256 && kExtraQuotes.size() == 256);

const char *quote(kel_pool_t *pool, const char *s, int quotes) {
    const ExtraTable &extra = quotes ? kExtraQuotes : kExtraPlain;
    size_t len = 0, grow = 0;
    for (; s[len] != '\0'; ++len) grow += extra[static_cast<unsigned char>(s[len])];
    if (grow == 0) return s;

    char *out = static_cast<char *>(kel_palloc(pool, len + grow + 1));
    if (out == nullptr) return nullptr;
    char *d = out;
    for (size_t i = 0; i < len; ++i) {
        char c = s[i];
        if (extra[static_cast<unsigned char>(c)] == 0) {
            *d++ = c;
            continue;
        }
        const char *ref = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : "&quot;";
        size_t n = strlen(ref);
        memcpy(d, ref, n);
        d += n;
    }
    *d = '\0';
    return out;
}

void quote_texts(kel_pool_t *pool, const kel_text_header &list) {
    for (kel_text *t = list.first; t != nullptr; t = t->next) {
        const char *q = t->text != nullptr ? quote(pool, t->text, 0) : nullptr;
        if (q != nullptr) t->text = q;
    }
}

}  // namespace
}  // namespace kel::xml

using namespace kel::xml;

extern "C" KEL_EXPORT const char *kel_xml_quote_string(kel_pool_t *pool, const char *s,
                                                       int quotes) noexcept {
    return quote(pool, s, quotes);
}

extern "C" KEL_EXPORT void kel_xml_quote_elem(kel_pool_t *pool, kel_xml_elem *elem) noexcept {
    // Each element quotes its own trailing text, so quoting the top reaches every text of the
    // subtree exactly once.
    walk(
        elem,
        [pool](kel_xml_elem *e) {
            quote_texts(pool, e->leading_text);
            quote_texts(pool, e->trailing_text);
            for (kel_xml_attr *a = e->attr; a != nullptr; a = a->next) {
                const char *q = a->value != nullptr ? quote(pool, a->value, 1) : nullptr;
                if (q != nullptr) a->value = q;
            }
        },
        [](kel_xml_elem *) {});
}
