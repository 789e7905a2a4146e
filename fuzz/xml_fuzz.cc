// SPDX-License-Identifier: MIT
// Fuzzes the XML parser and writer: the input, fed whole and again in arbitrary pieces, must
// give the same outcome and tree; every tree is written in all four styles with sizes that
// match the text, and once quoted its FULL_NS_LANG form must parse back to the very same tree,
// white space in values and carriage returns in text included.
//
// Input layout: the first byte seeds the piece sizes, the rest is the document.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kel.h"
#include "kel_xml.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

kel_xml_doc *parse_whole(kel_pool_t *pool, std::string_view text) {
    kel_xml_parser *p = kel_xml_parser_create(pool);
    check(p != nullptr);
    kel_xml_doc *doc = nullptr;
    if (kel_xml_parser_feed(p, text.data(), text.size()) != KEL_SUCCESS) {
        char buf[128];
        kel_xml_parser_geterror(p, buf, sizeof buf);
        kel_xml_parser_done(p, nullptr);
        return nullptr;
    }
    return kel_xml_parser_done(p, &doc) == KEL_SUCCESS ? doc : nullptr;
}

kel_xml_doc *parse_pieces(kel_pool_t *pool, std::string_view text, uint8_t seed) {
    kel_xml_parser *p = kel_xml_parser_create(pool);
    check(p != nullptr);
    uint32_t state = seed * 2654435761u + 1;
    size_t limit = (seed & 31) + 1;
    bool failed = false;
    for (size_t off = 0; off < text.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        size_t n = state % (limit + 1);  // zero-length pieces now and then
        if (n > text.size() - off) n = text.size() - off;
        if (kel_xml_parser_feed(p, text.data() + off, n) != KEL_SUCCESS) failed = true;
        off += n;
    }
    kel_xml_doc *doc = nullptr;
    kel_status_t rv = kel_xml_parser_done(p, &doc);
    return failed || rv != KEL_SUCCESS ? nullptr : doc;
}

std::string joined(const kel_text_header &h) {
    std::string s;
    for (const kel_text *t = h.first; t != nullptr; t = t->next) s += t->text;
    return s;
}

std::string uri_of(const kel_xml_doc *doc, int ns) {
    if (ns == KEL_XML_NO_NS) return "-";
    check(ns >= 0 && ns < doc->namespaces->nelts);
    return KEL_ARRAY_IDX(doc->namespaces, ns, const char *);
}

// The tree modulo prefixes and piece boundaries. Input is at most a few kilobytes, so
// recursion is shallow. With reversed set the attributes are listed from the tail: written and
// parsed again, they come the other way round.
std::string shape(const kel_xml_doc *doc, const kel_xml_elem *e, bool reversed = false) {
    std::string out = std::string(e->name) + "#" + uri_of(doc, e->ns);
    if (e->lang != nullptr) {
        bool inherited = e->parent != nullptr && e->lang == e->parent->lang;
        out += inherited ? std::string(" ^") : std::string(" lang=") + e->lang;
    }
    std::vector<std::string> attrs;
    for (const kel_xml_attr *a = e->attr; a != nullptr; a = a->next) {
        attrs.push_back(std::string(" @") + a->name + "#" + uri_of(doc, a->ns) + "=" + a->value);
    }
    if (reversed) std::reverse(attrs.begin(), attrs.end());
    for (const std::string &a : attrs) out += a;
    out += "{" + joined(e->leading_text);
    for (const kel_xml_elem *c = e->first_child; c != nullptr; c = c->next) {
        out += shape(doc, c, reversed) + joined(c->trailing_text);
    }
    return out + "}";
}

// True when the written form cannot parse back the same: two attributes of one element that
// get the same written name (prefixes bound to one URI), or a name that began with a colon
// (its empty prefix is lost in writing).
bool unwritable(const kel_xml_elem *e, std::string_view input) {
    for (size_t i = 1; i < input.size(); ++i) {
        char b = input[i - 1];
        if (input[i] == ':' &&
            (b == '<' || b == '/' || b == ' ' || b == '\t' || b == '\n' || b == '\r'))
            return true;
    }
    for (const kel_xml_attr *a = e->attr; a != nullptr; a = a->next) {
        for (const kel_xml_attr *b = a->next; b != nullptr; b = b->next) {
            if (a->ns == b->ns && strcmp(a->name, b->name) == 0) return true;
        }
    }
    for (const kel_xml_elem *c = e->first_child; c != nullptr; c = c->next) {
        if (unwritable(c, {})) return true;
    }
    return false;
}

void write_all_styles(kel_pool_t *pool, const kel_xml_doc *doc) {
    int nelts = doc->namespaces->nelts;
    int *map = static_cast<int *>(kel_palloc(pool, sizeof(int) * nelts));
    for (int i = 0; i < nelts; ++i) map[i] = i * 7 + 3;
    std::string inner;
    for (int style = 0; style <= 4; ++style) {
        for (int *m : {static_cast<int *>(nullptr), map}) {
            const char *buf = nullptr;
            kel_size_t size = 0;
            kel_xml_to_text(pool, doc->root, style, doc->namespaces, m, &buf, &size);
            check(buf != nullptr && size >= 1 && buf[size - 1] == '\0');
            size_t start = 0;
            if (style == KEL_XML_TEXT_LANG_INNER) {
                const char *lang = doc->root->lang != nullptr ? doc->root->lang : "";
                start = strlen(lang) + 1;
                check(start <= size && memcmp(buf, lang, start) == 0);
            }
            // Texts and names hold no NUL, so the rest is one string of the measured size.
            check(strlen(buf + start) == size - 1 - start);
            if (style == KEL_XML_TEXT_INNER && m == nullptr) inner.assign(buf, size - 1);
            if (style == KEL_XML_TEXT_FULL && m == nullptr && !inner.empty()) {
                check(std::string_view(buf).find(inner) != std::string_view::npos);
            }
        }
    }
    check(kel_xml_empty_elem(pool, doc->root) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t seed = data[0];
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    kel_pool_t *pool = nullptr;
    check(kel_pool_create(&pool, nullptr) == KEL_SUCCESS);

    kel_xml_doc *whole = parse_whole(pool, text);
    kel_xml_doc *pieces = parse_pieces(pool, text, seed);
    check((whole == nullptr) == (pieces == nullptr));
    if (whole != nullptr) {
        const std::string want = shape(whole, whole->root);
        check(shape(pieces, pieces->root) == want);
        // Inner elements first, the quoted ones after (write_all_styles reads them raw).
        write_all_styles(pool, whole);
        kel_xml_quote_elem(pool, pieces->root);
        write_all_styles(pool, pieces);
        const char *out = nullptr;
        kel_xml_to_text(pool, pieces->root, KEL_XML_TEXT_FULL_NS_LANG, pieces->namespaces, nullptr,
                        &out, nullptr);
        kel_xml_doc *again = parse_whole(pool, out);
        if (!unwritable(whole->root, text)) {
            check(again != nullptr);
            // Escaped as it is written, every value and text comes back exactly.
            check(shape(again, again->root, true) == want);
        }
    }
    kel_pool_destroy(pool);
    return 0;
}
