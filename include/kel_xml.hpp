// SPDX-License-Identifier: MIT
/** \file
 * XML documents for the C++ interface: a parser fed in pieces, and the namespace-resolved tree
 * it builds, walked as ranges.
 *
 *     auto parser = kel::xml::Parser::create(pool);
 *     parser->feed(text);
 *     auto doc = parser->done();          // on KEL_EFAILED: parser->error() tells why
 *     for (const kel::xml::Element &child : doc->root().children())
 *         for (kel::xml::Attribute a : child.attributes()) ...
 *
 * Lifetimes: a Parser owns its Expat parser until done() (or its destruction, or its pool's
 * end) frees it, and is safe after the pool goes (see kel_pools.hpp). The document, its
 * elements, attributes and texts are non-owning handles into the parser's pool and live as
 * long as it; Element and Attribute are small copyable handles of the C records, which stay
 * open for callers to change (kel_xml.h says how). Texts are UTF-8, handed out as
 * std::string_view into the pool. Threads: a parser, its document and its pool belong to one
 * thread at a time. */
#ifndef KEL_XML_HPP
#define KEL_XML_HPP

#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kel_file_io.hpp"
#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_tables.hpp"
#include "kel_xml.h"

namespace kel::xml {

/// Room for a parser's error text.
constexpr kel_size_t kErrorSize = 512;
/// The piece size parse_file reads the file in unless told otherwise.
constexpr kel_size_t kFileBufferSize = 8000;

/// \cond
namespace detail {

using kel::detail::Chain;

inline kel_text *next_text(kel_text *t) noexcept {
    return t->next;
}
inline kel_xml_attr *next_attr(kel_xml_attr *a) noexcept {
    return a->next;
}
inline kel_xml_elem *next_elem(kel_xml_elem *e) noexcept {
    return e->next;
}

/// A text piece as a view.
struct Piece {
    explicit Piece(kel_text *t) noexcept : text(kel::detail::view(t->text)) {}
    operator std::string_view() const noexcept { return text; }  // NOLINT: a piece is a text
    std::string_view text;
};

}  // namespace detail
/// \endcond

/// The pieces of a text list, in order; each run of character data the parser was handed is
/// its own piece.
using Texts = detail::Chain<kel_text, detail::Piece, detail::next_text>;

/// An attribute of an element (non-owning).
class Attribute {
  public:
    /// \param a an attribute record of the C layer
    explicit Attribute(kel_xml_attr *a) noexcept : a_(a) {}
    /// \return the C attribute record
    kel_xml_attr *get() const noexcept { return a_; }
    /// \return the local name (a prefix cut off)
    std::string_view name() const noexcept { return kel::detail::view(a_->name); }
    /// \return the namespace index; KEL_XML_NO_NS for an unprefixed attribute (the default
    /// namespace never applies to attributes)
    int ns() const noexcept { return a_->ns; }
    /// \return the value, references resolved (not escaped)
    std::string_view value() const noexcept { return kel::detail::view(a_->value); }

  private:
    kel_xml_attr *a_;
};

/// An element of a document (non-owning), or the null element. Every member but get(),
/// operator bool and == needs an element that is not null.
class Element {
  public:
    /// The child elements, in document order.
    using Children = detail::Chain<kel_xml_elem, Element, detail::next_elem>;
    /// In the reverse of document order, as the parser keeps them.
    using Attributes = detail::Chain<kel_xml_attr, Attribute, detail::next_attr>;

    /// \param e an element record of the C layer, or null for the null element
    explicit Element(kel_xml_elem *e) noexcept : e_(e) {}
    /// \return the C element record (null for the null element)
    kel_xml_elem *get() const noexcept { return e_; }
    /// False for the null element (the parent of the root, a missing child).
    explicit operator bool() const noexcept { return e_ != nullptr; }

    /// \return the local name (a prefix cut off)
    std::string_view name() const noexcept { return kel::detail::view(e_->name); }
    /// \return the namespace index: an entry of the document's URI table, or KEL_XML_NO_NS
    int ns() const noexcept { return e_->ns; }
    /// \return the xml:lang in force (escaped, inherited from the parent when the element has
    /// none of its own), empty when none
    std::string_view lang() const noexcept { return kel::detail::view(e_->lang); }

    /// The enclosing element, the next sibling, and the first and last child elements; the
    /// null element where there is none.
    /// \return the element
    ///@{
    Element parent() const noexcept { return Element(e_->parent); }
    Element next() const noexcept { return Element(e_->next); }
    Element first_child() const noexcept { return Element(e_->first_child); }
    Element last_child() const noexcept { return Element(e_->last_child); }
    ///@}
    /// \return the child elements, in document order
    Children children() const noexcept { return Children(e_->first_child); }
    /// The first child called name in namespace ns, or the null element.
    /// \param name the local name
    /// \param ns the namespace index (KEL_XML_NO_NS: in no namespace)
    /// \return the child, or the null element
    Element child(std::string_view name, int ns = KEL_XML_NO_NS) const noexcept {
        for (Element c : children()) {
            if (c.name() == name && c.ns() == ns) return c;
        }
        return Element(nullptr);
    }

    /// \return the attributes, without namespace declarations and xml:lang
    Attributes attributes() const noexcept { return Attributes(e_->attr); }
    /// The value of the attribute called name in namespace ns, if there is one.
    /// \param name the local name
    /// \param ns the namespace index (KEL_XML_NO_NS: an unprefixed attribute)
    /// \return the value (references resolved), or nothing
    std::optional<std::string_view> attribute(std::string_view name,
                                              int ns = KEL_XML_NO_NS) const noexcept {
        for (Attribute a : attributes()) {
            if (a.name() == name && a.ns() == ns) return a.value();
        }
        return std::nullopt;
    }

    /// The text between the start tag and the first child, and the text after the end tag (up
    /// to the next sibling or the parent's end tag).
    /// \return the text's pieces, in order
    ///@{
    Texts leading_text() const noexcept { return Texts(e_->leading_text.first); }
    Texts trailing_text() const noexcept { return Texts(e_->trailing_text.first); }
    ///@}
    /// The leading text's pieces joined, in pool (for an element holding only text, all of
    /// it); null data when memory ran out.
    /// \param pool the pool the joined text lives in (when there is more than one piece)
    /// \return the text, not escaped unless quote() ran
    std::string_view text(PoolRef pool) const noexcept {
        const kel_text *only = e_->leading_text.first;
        if (only == nullptr) return "";
        if (only->next == nullptr) return kel::detail::view(only->text);
        std::size_t size = 0;
        for (std::string_view p : leading_text()) size += p.size();
        char *out = static_cast<char *>(kel_palloc(pool.get(), size + 1));
        if (out == nullptr) return {};
        std::size_t at = 0;
        for (std::string_view p : leading_text()) {
            if (!p.empty()) std::memcpy(out + at, p.data(), p.size());
            at += p.size();
        }
        out[size] = '\0';
        return std::string_view(out, size);
    }

    /// The element and its subtree as text in style (KEL_XML_TEXT_FULL, _INNER, _LANG_INNER,
    /// _FULL_NS_LANG; namespaces, the document's URI table, only for the last), in pool.
    /// Texts and values are written as they stand: quote() first for well-formed output.
    /// \param pool the pool the text lives in
    /// \param style a KEL_XML_TEXT_ style
    /// \param namespaces the document's URI table, for KEL_XML_TEXT_FULL_NS_LANG
    /// \return the text (empty when pool has no room)
    std::string_view to_text(PoolRef pool, int style = KEL_XML_TEXT_FULL,
                             kel_array_t *namespaces = nullptr) const noexcept {
        const char *buf = nullptr;
        kel_size_t size = 0;
        kel_xml_to_text(pool.get(), e_, style, namespaces, nullptr, &buf, &size);
        return buf ? std::string_view(buf, size ? size - 1 : 0) : std::string_view();
    }
    /// Escapes every text of the subtree and every attribute value, in place, once (a second
    /// pass escapes the first's ampersands again).
    /// \param pool the pool the escaped texts come from
    void quote(PoolRef pool) const noexcept { kel_xml_quote_elem(pool.get(), e_); }
    /// "<NAME/>\r\n" (or "<nsN:NAME/>\r\n", N the namespace index), in pool; attributes are
    /// not written.
    /// \param pool the pool the text lives in
    /// \return the empty tag
    std::string_view empty_text(PoolRef pool) const noexcept {
        return kel::detail::view(kel_xml_empty_elem(pool.get(), e_));
    }

    /// \return the caller's pointer (null after parsing)
    void *user_data() const noexcept { return e_->user_data; }
    /// \param data the caller's pointer, never touched by the library
    void set_user_data(void *data) const noexcept { e_->user_data = data; }

    /// Whether two handles name the same element record.
    friend bool operator==(Element, Element) noexcept = default;

  private:
    kel_xml_elem *e_;
};

/// A parsed document (non-owning).
class Document {
  public:
    /// \param doc a document of the C layer
    explicit Document(kel_xml_doc *doc) noexcept : doc_(doc) {}
    /// \return the C document
    kel_xml_doc *get() const noexcept { return doc_; }
    /// \return the top element (the null element for a document without one)
    Element root() const noexcept { return Element(doc_->root); }
    /// \return the namespace URI table (escaped texts), indexed by the namespace indexes;
    /// index KEL_XML_DAV_NS is "DAV:"
    std::span<const char *const> namespaces() const noexcept {
        return {reinterpret_cast<const char *const *>(doc_->namespaces->elts),
                static_cast<std::size_t>(doc_->namespaces->nelts)};
    }
    /// The index of a URI in the table.
    /// \param uri the URI, escaped as the table keeps it
    /// \return the index, or -1 when the table does not hold it
    int namespace_index(std::string_view uri) const noexcept {
        const std::span<const char *const> table = namespaces();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (uri == table[i]) return static_cast<int>(i);
        }
        return -1;
    }

  private:
    kel_xml_doc *doc_;
};

/// A parser, owning its Expat parser until done.
class Parser : public kel::detail::Closable<Parser, kel_xml_parser> {
  public:
    /// Where an error was found: the line from 1, the column in characters from 0.
    struct Position {
        kel_size_t line = 0;    ///< the line, from 1
        kel_size_t column = 0;  ///< the column in characters, from 0
    };

    /// A parser and an empty document in pool, with "DAV:" at index 0 of its URI table.
    /// \param pool the pool of the parser and of every record of the tree
    /// \return the owning handle, or KEL_ENOMEM (also when Expat cannot make its parser)
    static Result<Parser> create(PoolRef pool) noexcept {
        kel_xml_parser *p = kel_xml_parser_create(pool.get());
        if (p == nullptr) return unexpected(KEL_ENOMEM);
        return own(p, pool.get());
    }
    Parser() noexcept = default;

    /// Parses the next bytes of the document. Bytes of a long token not yet finished are held
    /// back, so an error in them may show at a later feed or at done().
    /// \param bytes the next bytes, cut anywhere
    /// \return KEL_SUCCESS; KEL_EFAILED in an error state, set now or earlier and not yet read
    /// with error(); KEL_EBADF for an empty handle (after done())
    ///@{
    Status feed(std::string_view bytes) noexcept {
        return get() ? kel_xml_parser_feed(get(), bytes.data(), bytes.size()) : kClosed;
    }
    Status feed(std::span<const std::byte> bytes) noexcept { return feed(text_of(bytes)); }
    ///@}

    /// Ends the document and frees the Expat parser (the handle then holds nothing but can
    /// still tell the error): the document, or KEL_EFAILED when it failed or is not complete.
    /// \return the document (valid while the pool is), or KEL_EFAILED; KEL_EBADF for an
    /// empty handle (a second done())
    Result<Document> done() noexcept {
        kel_xml_parser *p = release();
        if (p == nullptr) return unexpected(kClosed);
        kel_xml_doc *doc = nullptr;
        if (Status s = kel_xml_parser_done(p, &doc); !s.ok()) {
            keep_error(p);
            return unexpected(s);
        }
        return Document(doc);
    }

    /// The text of the error state, which is then reset.
    /// \return the text, "" when there is none
    std::string error() {
        if (kel_xml_parser *p = get()) keep_error(p);
        return std::exchange(error_, std::string());
    }
    /// Where in the document the last error was found (also after done()); KEL_ENOENT when
    /// no error has been found in it.
    /// \return the position, or KEL_ENOENT
    Result<Position> error_position() noexcept {
        if (kel_xml_parser *p = get()) keep_position(p);
        if (!position_.line) return unexpected(KEL_ENOENT);
        return position_;
    }

  private:
    friend Closable;
    /// Frees the Expat parser; a document left incomplete is no failure of the close.
    static Status close_object(kel_xml_parser *p, const kel::detail::Tie &) noexcept {
        (void)kel_xml_parser_done(p, nullptr);
        return {};
    }
    void keep_error(kel_xml_parser *p) {
        keep_position(p);
        char buf[kErrorSize];
        kel_xml_parser_geterror(p, buf, sizeof buf);
        if (buf[0] != '\0') error_ = buf;
    }
    void keep_position(kel_xml_parser *p) noexcept {
        Position at;
        if (kel_xml_parser_error_position(p, &at.line, &at.column) == KEL_SUCCESS) position_ = at;
    }
    std::string error_;
    Position position_;  ///< line 0: none found
};

/// Parses the whole of an open file, read in pieces of buffer_length bytes: the document, or
/// the status that stopped it (*why, when given, gets the parser's text).
/// \param pool the pool of the parser, the tree and the read buffer
/// \param file the open file
/// \param buffer_length the bytes read at a time
/// \param why receives the parser's error text when the parser was still there (a failed
/// feed, read or buffer); may be null
/// \return the document, or the status: KEL_EFAILED (the parser cannot be made, or the
/// document fails), KEL_EINVAL for a buffer_length of 0, KEL_ENOMEM, KEL_EBADF for an empty
/// file handle, or the status of a failed read
inline Result<Document> parse_file(PoolRef pool, const File &file,
                                   kel_size_t buffer_length = kFileBufferSize,
                                   std::string *why = nullptr) {
    if (!file) return unexpected(KEL_EBADF);
    kel_xml_parser *parser = nullptr;
    kel_xml_doc *doc = nullptr;
    Status s = kel_xml_parse_file(pool.get(), &parser, &doc, file.get(), buffer_length);
    if (s.ok()) return Document(doc);
    if (parser != nullptr) {  // left for its error text: read it, then free Expat's parser
        char buf[kErrorSize];
        kel_xml_parser_geterror(parser, buf, sizeof buf);
        if (why) *why = buf;
        (void)kel_xml_parser_done(parser, nullptr);
    }
    return unexpected(s);
}

/// s escaped for XML ("&lt;" "&gt;" "&amp;", with quotes "&quot;" too), in pool; null data
/// when s holds a NUL byte or memory ran out.
/// \param pool the pool the escaped text lives in
/// \param s the text
/// \param quotes true for an attribute value: also a double quote, a tab and a line feed
/// are escaped (a carriage return always is)
/// \return the escaped text, or null data
inline std::string_view quote(PoolRef pool, std::string_view s, bool quotes) noexcept {
    const char *text = kel::detail::pool_text(pool, s);
    if (text == nullptr) return {};
    return kel::detail::view(kel_xml_quote_string(pool.get(), text, quotes ? 1 : 0));
}

}  // namespace kel::xml

#endif  // KEL_XML_HPP
