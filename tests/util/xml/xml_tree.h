// SPDX-License-Identifier: MIT
// Test helpers for the XML tree: a compact text dump of a parsed tree, one-call parsing, and
// the fixture documents.
//
// Dump of an element: NAME#NS, then " lang=^" when the element holds its parent's very lang
// pointer or " lang='V'" for a value of its own, each attribute in list order as
// " @NAME#NS='V'", each declaration in list order as " decl(PREFIX)=NS" ("!" appended when it
// undeclares), then "{", the leading text pieces each in quotes, the children each followed
// by its trailing pieces, "}". With uris set, NS is the URI itself ("-" for no namespace),
// declarations are left out and the pieces of one text are joined: that is the form two
// parses of the same content share even when their prefixes and piece boundaries differ.
// attrs_reversed lists the attributes from the tail.
#ifndef KEL_TESTS_UTIL_XML_XML_TREE_H
#define KEL_TESTS_UTIL_XML_XML_TREE_H

#include <stdio.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kel.h"
#include "kel_xml.h"

namespace kel::test {

struct DumpMode {
    const kel_xml_doc *doc = nullptr;  // set for the URI form
    // Attributes listed from the tail: the writer puts them out in list order, so a parse of
    // written text holds them the other way round.
    bool attrs_reversed = false;
};

inline std::string ns_text(int ns, const DumpMode &m) {
    if (m.doc == nullptr) return std::to_string(ns);
    if (ns == KEL_XML_NO_NS) return "-";
    if (ns < 0 || ns >= m.doc->namespaces->nelts) return "?" + std::to_string(ns);
    return std::string("{") + KEL_ARRAY_IDX(m.doc->namespaces, ns, const char *) + "}";
}

inline std::string texts(const kel_text_header &h, const DumpMode &m) {
    std::string out;
    if (m.doc != nullptr) {
        std::string joined;
        for (const kel_text *t = h.first; t != nullptr; t = t->next) joined += t->text;
        if (h.first != nullptr) out = "'" + joined + "'";
        return out;
    }
    for (const kel_text *t = h.first; t != nullptr; t = t->next) {
        out += "'";
        out += t->text;
        out += "'";
    }
    return out;
}

inline std::string dump(const kel_xml_elem *e, const DumpMode &m = {}) {
    std::string out = std::string(e->name) + "#" + ns_text(e->ns, m);
    if (e->lang != nullptr) {
        if (e->parent != nullptr && e->lang == e->parent->lang) {
            out += " lang=^";
        } else {
            out += std::string(" lang='") + e->lang + "'";
        }
    }
    std::vector<const kel_xml_attr *> attrs;
    for (const kel_xml_attr *a = e->attr; a != nullptr; a = a->next) attrs.push_back(a);
    if (m.attrs_reversed) std::reverse(attrs.begin(), attrs.end());
    for (const kel_xml_attr *a : attrs) {
        out += std::string(" @") + a->name + "#" + ns_text(a->ns, m) + "='" + a->value + "'";
    }
    if (m.doc == nullptr) {
        for (const kel_xml_ns_decl *d = e->ns_decls; d != nullptr; d = d->next) {
            out += std::string(" decl(") + d->prefix + ")=" + std::to_string(d->ns) +
                   (d->empty_uri ? "!" : "");
        }
    }
    out += " {" + texts(e->leading_text, m);
    for (const kel_xml_elem *c = e->first_child; c != nullptr; c = c->next) {
        out += dump(c, m) + texts(c->trailing_text, m);
    }
    return out + "}";
}

// The URI table joined by "|".
inline std::string uris(const kel_xml_doc *doc) {
    std::string out;
    for (int i = 0; i < doc->namespaces->nelts; ++i) {
        if (i > 0) out += "|";
        out += KEL_ARRAY_IDX(doc->namespaces, i, const char *);
    }
    return out;
}

// Parses text in one feed; null on failure, with the error text in *error when given.
inline kel_xml_doc *parse(kel_pool_t *pool, std::string_view text, std::string *error = nullptr) {
    kel_xml_parser *p = kel_xml_parser_create(pool);
    if (p == nullptr) return nullptr;
    kel_xml_doc *doc = nullptr;
    char buf[200];
    if (kel_xml_parser_feed(p, text.data(), text.size()) != KEL_SUCCESS ||
        kel_xml_parser_done(p, &doc) != KEL_SUCCESS) {
        if (error != nullptr) *error = kel_xml_parser_geterror(p, buf, sizeof buf);
        return nullptr;
    }
    return doc;
}

// The path of a document of tests/util/xml/fixtures (KEL_XML_FIXTURES is set by the build).
inline std::string fixture(const std::string &name) {
    return std::string(KEL_XML_FIXTURES) + "/" + name;
}

// The bytes of a fixture; empty when it cannot be read.
inline std::string read_fixture(const std::string &name) {
    std::string out;
    FILE *f = fopen(fixture(name).c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// The fixture documents: namespaces, lang, references, multi-byte characters, CDATA,
// comments and a DTD between them.
inline const char *const kFixtures[] = {"multistatus.xml", "propfind.xml", "mixed.xml"};

}  // namespace kel::test

#endif  // KEL_TESTS_UTIL_XML_XML_TREE_H
