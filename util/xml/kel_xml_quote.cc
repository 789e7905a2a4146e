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

// What each byte is written as when it needs escaping (null: as itself). Inside attribute
// values (quotes on) a double quote would end the value, and tab, line feed and carriage
// return would come back as spaces, the parser normalising white space there; in text a
// carriage return would come back as a line feed. Their references keep them as they are.
using RefTable = std::array<const char *, 256>;

constexpr RefTable make_refs(bool quotes) {
    RefTable t{};
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['&'] = "&amp;";
    t['\r'] = "&#13;";
    if (quotes) {
        t['"'] = "&quot;";
        t['\t'] = "&#9;";
        t['\n'] = "&#10;";
    }
    return t;
}

constexpr size_t length(const char *s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Bytes each character grows by when escaped.
using ExtraTable = std::array<uint8_t, 256>;

constexpr ExtraTable make_extra(const RefTable &refs) {
    ExtraTable t{};
    for (size_t c = 0; c < refs.size(); ++c) {
        if (refs[c] != nullptr) t[c] = static_cast<uint8_t>(length(refs[c]) - 1);
    }
    return t;
}

constexpr RefTable kRefsPlain = make_refs(false);
constexpr RefTable kRefsQuotes = make_refs(true);
constexpr ExtraTable kExtraPlain = make_extra(kRefsPlain);
constexpr ExtraTable kExtraQuotes = make_extra(kRefsQuotes);
static_assert(kExtraPlain.size() == 256 && kExtraQuotes.size() == 256);
static_assert(kExtraQuotes['"'] == 5 && kExtraQuotes['\n'] == 4 && kExtraPlain['\r'] == 4);

const char *quote(kel_pool_t *pool, const char *s, int quotes) {
    const ExtraTable &extra = quotes ? kExtraQuotes : kExtraPlain;
    const RefTable &refs = quotes ? kRefsQuotes : kRefsPlain;
    size_t len = 0, grow = 0;
    for (; s[len] != '\0'; ++len) grow += extra[static_cast<unsigned char>(s[len])];
    if (grow == 0) return s;

    char *out = static_cast<char *>(kel_palloc(pool, len + grow + 1));
    if (out == nullptr) return nullptr;
    char *d = out;
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (extra[c] == 0) {
            *d++ = static_cast<char>(c);
            continue;
        }
        const size_t n = extra[c] + size_t{1};
        memcpy(d, refs[c], n);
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
