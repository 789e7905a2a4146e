// SPDX-License-Identifier: MIT
// The XML writer: turns an element and its subtree back into text in one pool buffer, measured
// first so that it takes a single allocation of the exact size.
#include <assert.h>
#include <string.h>

#include <string_view>

#include "kel_strings.h"
#include "kel_xml.h"
#include "kel_xml_internal.h"

namespace kel::xml {
namespace {

// Decimal text of v into buf (room for any int); returns its length.
size_t format_int(char *buf, int v) {
    char tmp[12];
    size_t n = 0;
    // Work on the magnitude as unsigned so that INT_MIN is no special case.
    unsigned int m = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
    do {
        tmp[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    size_t len = 0;
    if (v < 0) buf[len++] = '-';
    while (n > 0) buf[len++] = tmp[--n];
    return len;
}

// Counts what the writer would write.
class Measure {
  public:
    void put(std::string_view s) { n_ += s.size(); }
    void put(const char *s) { n_ += s != nullptr ? strlen(s) : 0; }
    void put(char) { ++n_; }
    void number(int v) {
        char buf[12];
        n_ += format_int(buf, v);
    }
    size_t size() const { return n_; }

  private:
    size_t n_ = 0;
};

// Writes into a buffer measured beforehand.
class Write {
  public:
    explicit Write(char *p) : p_(p) {}
    void put(std::string_view s) {
        memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    void put(const char *s) {
        if (s != nullptr) put(std::string_view(s));
    }
    void put(char c) { *p_++ = c; }
    void number(int v) { p_ += format_int(p_, v); }
    char *pos() const { return p_; }

  private:
    char *p_;
};

bool is_empty(const kel_xml_elem *e) {
    return e->first_child == nullptr && e->leading_text.first == nullptr;
}

template <typename Sink>
void put_texts(Sink &out, const kel_text_header &list) {
    for (const kel_text *t = list.first; t != nullptr; t = t->next) out.put(t->text);
}

// The text form of top: one walk for the measuring pass and the same walk for the writing
// pass, so the two can never disagree.
template <typename Sink>
void emit(Sink &out, const kel_xml_elem *top, int style, const kel_array_t *namespaces,
          const int *ns_map) {
    const bool top_tags = style == KEL_XML_TEXT_FULL || style == KEL_XML_TEXT_FULL_NS_LANG;

    // "name" or "nsN:name"; the map renumbers only names, never the declarations.
    auto put_name = [&](const char *name, int ns) {
        if (ns != KEL_XML_NO_NS) {
            out.put("ns");
            out.number(ns_map != nullptr && ns >= 0 ? ns_map[ns] : ns);
            out.put(':');
        }
        out.put(name);
    };

    auto start_tag = [&](const kel_xml_elem *e, bool is_top) {
        out.put('<');
        put_name(e->name, e->ns);
        for (const kel_xml_attr *a = e->attr; a != nullptr; a = a->next) {
            out.put(' ');
            put_name(a->name, a->ns);
            out.put("=\"");
            out.put(a->value);
            out.put('"');
        }
        bool ns_lang = is_top && style == KEL_XML_TEXT_FULL_NS_LANG;
        // A lang inherited by pointer from the parent is already in force there.
        if (e->lang != nullptr && (ns_lang || e->parent == nullptr || e->lang != e->parent->lang)) {
            out.put(" xml:lang=\"");
            out.put(e->lang);
            out.put('"');
        }
        if (ns_lang && namespaces != nullptr) {
            const auto *uris = reinterpret_cast<const char *const *>(namespaces->elts);
            for (int i = namespaces->nelts - 1; i >= 0; --i) {
                out.put(" xmlns:ns");
                out.number(i);
                out.put("=\"");
                out.put(uris[i]);
                out.put('"');
            }
        }
        out.put(is_empty(e) ? std::string_view("/>") : std::string_view(">"));
    };

    walk(
        top,
        [&](const kel_xml_elem *e) {
            bool is_top = e == top;
            if (is_top && style == KEL_XML_TEXT_LANG_INNER) {
                out.put(e->lang);
                out.put('\0');
            }
            if (!is_top || top_tags) start_tag(e, is_top);
            put_texts(out, e->leading_text);
        },
        [&](const kel_xml_elem *e) {
            bool is_top = e == top;
            if ((!is_top || top_tags) && !is_empty(e)) {
                out.put("</");
                put_name(e->name, e->ns);
                out.put('>');
            }
            // The top's own trailing text is not part of its text form.
            if (!is_top) put_texts(out, e->trailing_text);
        });
}

int normal_style(int style) {
    switch (style) {
        case KEL_XML_TEXT_FULL:
        case KEL_XML_TEXT_INNER:
        case KEL_XML_TEXT_LANG_INNER:
        case KEL_XML_TEXT_FULL_NS_LANG:
            return style;
        default:
            return KEL_XML_TEXT_INNER;
    }
}

}  // namespace
}  // namespace kel::xml

using namespace kel::xml;

extern "C" KEL_EXPORT void kel_xml_to_text(kel_pool_t *pool, const kel_xml_elem *elem, int style,
                                           kel_array_t *namespaces, int *ns_map, const char **pbuf,
                                           kel_size_t *psize) noexcept {
    style = normal_style(style);
    Measure m;
    emit(m, elem, style, namespaces, ns_map);
    size_t n = m.size();
    char *buf = static_cast<char *>(kel_palloc(pool, n + 1));
    if (buf == nullptr) {
        // The pool's abort function has been told; hand out nothing rather than a short text.
        *pbuf = nullptr;
        if (psize != nullptr) *psize = 0;
        return;
    }
    Write w(buf);
    emit(w, elem, style, namespaces, ns_map);
    assert(w.pos() == buf + n);
    buf[n] = '\0';
    *pbuf = buf;
    if (psize != nullptr) *psize = n + 1;
}

extern "C" KEL_EXPORT char *kel_xml_empty_elem(kel_pool_t *pool,
                                               const kel_xml_elem *elem) noexcept {
    if (elem->ns == KEL_XML_NO_NS) return kel_psprintf(pool, "<%s/>\r\n", elem->name);
    return kel_psprintf(pool, "<ns%d:%s/>\r\n", elem->ns, elem->name);
}
