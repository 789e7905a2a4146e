// SPDX-License-Identifier: MIT
/** @file
 * @brief XML documents: a parser that builds a namespace-resolved tree, and its writer.
 * @ingroup xml
 */
#ifndef KEL_XML_H
#define KEL_XML_H

#include "kel_file_io.h"
#include "kel_pools.h"
#include "kel_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup xml
 * A parser that builds a namespace-resolved tree from text fed in pieces, and a writer that
 * turns an element of such a tree back into text.
 *
 * Conventions:
 * - Every record of a tree comes from the parser's pool and lives until that pool is cleared
 *   or destroyed; nothing is freed one by one. Strings are NUL-terminated UTF-8.
 * - The records are open: callers walk them and may change them. The writer and the quoting
 *   walk a subtree through first_child, next and parent, so a caller who moves elements keeps
 *   those links consistent (a child's parent is the element whose child list holds it).
 * - Namespace prefixes of the source are not kept. Every namespaced name carries the index of
 *   its URI in the document's table (kel_xml_doc.namespaces), and the writer names the
 *   prefixes "ns" plus that index.
 * - Threads: nothing is locked. A parser, its document and its pool belong to one thread at a
 *   time; separate parsers on separate pools are independent.
 * @{
 */

/** @name Namespace index values
 * An index of -100 or lower is an error code, never a table index.
 * @{ */
/** "DAV:", which every document's table holds in its first slot. */
#define KEL_XML_DAV_NS 0
/** The name is in no namespace. */
#define KEL_XML_NO_NS (-10)
/** A prefix was used that no open element declares. */
#define KEL_XML_NS_ERR_UNKNOWN_PREFIX (-1000)
/** A prefix was declared with an empty URI. */
#define KEL_XML_NS_ERR_EMPTY_URI (-1001)
/** @} */

/** @name Parser error states
 * ::KEL_XML_NS_ERR_UNKNOWN_PREFIX and ::KEL_XML_NS_ERR_EMPTY_URI are states too.
 * @{ */
#define KEL_XML_ERR_NONE 0     /**< no error */
#define KEL_XML_ERR_EXPAT 1    /**< Expat reported an error */
#define KEL_XML_ERR_INACTIVE 2 /**< the parser is done; there is no Expat parser any more */
/** @} */

/** @name Output styles of kel_xml_to_text()
 * Any other value behaves as ::KEL_XML_TEXT_INNER.
 * @{ */
#define KEL_XML_TEXT_FULL 0         /**< start tag, content, end tag */
#define KEL_XML_TEXT_INNER 1        /**< content only */
#define KEL_XML_TEXT_LANG_INNER 2   /**< the xml:lang value and a NUL byte, then the content */
#define KEL_XML_TEXT_FULL_NS_LANG 3 /**< FULL with every namespace and xml:lang declared */
/** @} */

/** A piece of text (struct kel_text). */
typedef struct kel_text kel_text;
/** One piece of text. Each run of character data the parser is handed becomes its own piece;
 * pieces are never merged. */
struct kel_text {
    const char *text; /**< the string (kel_text_append() does not copy it) */
    kel_text *next;   /**< the next piece, or null */
};

/** A list of text pieces; first and last are both null for an empty list. */
typedef struct kel_text_header {
    kel_text *first; /**< the first piece */
    kel_text *last;  /**< the last piece */
} kel_text_header;

/** An attribute (struct kel_xml_attr). */
typedef struct kel_xml_attr kel_xml_attr;
/** An attribute. */
struct kel_xml_attr {
    /** The local name: a prefixed name is cut at its first colon and this points behind it; a
     * name without a colon, or one whose first three characters are x, m, l in any case, is
     * kept whole. */
    const char *name;
    /** Namespace index. An unprefixed attribute is always in ::KEL_XML_NO_NS: the default
     * namespace never applies to attributes. */
    kel_int32_t ns;
    /** The value with references resolved, as the document means it (not escaped). */
    const char *value;
    /** The next attribute. The list is in the reverse of document order. */
    kel_xml_attr *next;
};

/** A namespace declaration (struct kel_xml_ns_decl). */
typedef struct kel_xml_ns_decl kel_xml_ns_decl;
/** One namespace declaration made on an element. */
struct kel_xml_ns_decl {
    const char *prefix;    /**< the declared prefix; "" for the default namespace */
    kel_int32_t ns;        /**< index of the URI, ::KEL_XML_NO_NS when the URI is empty */
    kel_int32_t empty_uri; /**< 1 when the URI is empty: the declaration undeclares the prefix */
    kel_xml_ns_decl *next; /**< the element's next declaration */
};

/** An element (struct kel_xml_elem). */
typedef struct kel_xml_elem kel_xml_elem;
/** An element. */
struct kel_xml_elem {
    const char *name; /**< the local name, cut like an attribute's */
    kel_int32_t ns;   /**< namespace index: an entry of the URI table, or ::KEL_XML_NO_NS */
    /** The xml:lang value in force (escaped), or null. An element without xml:lang of its own
     * holds its parent's very pointer, so inheritance shows as pointer equality. */
    const char *lang;
    kel_text_header leading_text;  /**< text between the start tag and the first child */
    kel_text_header trailing_text; /**< text after the end tag, up to the next sibling or the
                                        parent's end tag */
    kel_xml_elem *parent;          /**< enclosing element; null for the root */
    kel_xml_elem *next;            /**< next sibling */
    kel_xml_elem *first_child;     /**< first child element */
    kel_xml_attr *attr;            /**< first attribute; namespace declarations and xml:lang are
                                        not in the list */
    kel_xml_elem *last_child;      /**< last child element */
    kel_xml_ns_decl *ns_decls;     /**< first namespace declaration made on this element */
    void *user_data;               /**< the caller's; null after parsing, never touched here */
};

/** A parsed document. */
typedef struct kel_xml_doc {
    kel_xml_elem *root; /**< the top element; null until the first start tag */
    /** The namespace URI table: an array of const char *, URIs in escaped form
     * (kel_xml_quote_string() with quotes on). Entry 0 is "DAV:"; the others are the URIs the
     * document declares, each once, in the order they were first registered. */
    kel_array_t *namespaces;
} kel_xml_doc;

/** The parser; opaque. */
typedef struct kel_xml_parser kel_xml_parser;

/** Makes a parser and an empty document, with "DAV:" at index 0 of the URI table. The Expat
 * parser is freed by kel_xml_parser_done(), or by the pool's cleanup if the pool goes first.
 * @param pool The pool that owns the parser and every record of the tree.
 * @return The parser, or null, after calling the pool's abort function (if it has one) with
 *         ::KEL_ENOMEM, when Expat cannot make its parser. */
KEL_EXPORT kel_xml_parser *kel_xml_parser_create(kel_pool_t *pool) KEL_NOEXCEPT;

/** Parses the next bytes of the document. Once in an error state the tree is no longer built,
 * while Expat goes on checking the input. After kel_xml_parser_done() it sets
 * ::KEL_XML_ERR_INACTIVE. Parsing takes time in proportion to the input however it is cut
 * into pieces: while a token of 256 bytes or more is unfinished (a long attribute value, name
 * or comment), bytes fed are held back (copied, in memory that goes with the parser) until
 * they match what is waiting, so what they hold, and an error in it, reaches the tree or the
 * error state at a later feed or at kel_xml_parser_done().
 * @param parser The parser.
 * @param data   The bytes.
 * @param len    How many.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED the parser is in an error state (set now or earlier and not yet read
 *         with kel_xml_parser_geterror()). */
KEL_EXPORT kel_status_t kel_xml_parser_feed(kel_xml_parser *parser, const char *data,
                                            kel_size_t len) KEL_NOEXCEPT;

/** Ends the document and frees the Expat parser, whatever the outcome. The document stays
 * valid until the pool goes.
 * @param parser The parser.
 * @param pdoc   Receives the document on success; may be null; left alone on failure.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED an error state, a document that is not complete, or a second call
 *         (which sets ::KEL_XML_ERR_INACTIVE). */
KEL_EXPORT kel_status_t kel_xml_parser_done(kel_xml_parser *parser,
                                            kel_xml_doc **pdoc) KEL_NOEXCEPT;

/** The text of the error state; resets the state to ::KEL_XML_ERR_NONE.
 * @param parser     The parser.
 * @param errbuf     Receives the text, always terminated when errbufsize > 0, truncated to
 *                   fit.
 * @param errbufsize Size of errbuf.
 * @return errbuf. */
KEL_EXPORT char *kel_xml_parser_geterror(kel_xml_parser *parser, char *errbuf,
                                         kel_size_t errbufsize) KEL_NOEXCEPT;

/** Where in the document the last error was found, as Expat counts. For an error Expat
 * reports, that is the place it stopped at; for a namespace error (and for memory that ran out
 * while the tree was built), the start of the tag being read. An error in input that was held
 * back (see kel_xml_parser_feed()) is placed where it stands in the document, whichever call
 * found it. The position is kept in the parser, so it can still be read after
 * kel_xml_parser_done(), and kel_xml_parser_geterror() does not clear it: it stays until a
 * later error replaces it. Threads: as the parser's other calls.
 * @param parser The parser.
 * @param line   Receives the line, from 1; may be null.
 * @param column Receives the column in characters from 0 within that line; may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOENT storing nothing, when no error has been found in the document, or when
 *         the last error is the use of a parser that is done (::KEL_XML_ERR_INACTIVE), which
 *         has no place in it. */
KEL_EXPORT kel_status_t kel_xml_parser_error_position(kel_xml_parser *parser, kel_size_t *line,
                                                      kel_size_t *column) KEL_NOEXCEPT;

/** Parses the whole of an open file.
 * @param pool          The pool that owns the parser, the tree and the read buffer.
 * @param parser        Receives the parser; null on success (the parser is done).
 * @param ppdoc         Receives the document on success.
 * @param xmlfd         The file.
 * @param buffer_length Bytes read at a time.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED the parser cannot be made (*parser null) or the document fails (after a
 *         failed feed *parser stays set so the caller can read the error text; after a failed
 *         end of document it is null).
 * @retval KEL_EINVAL a buffer_length of 0 (*parser null).
 * @retval KEL_ENOMEM the buffer cannot be had (*parser set).
 * @return Otherwise the status of a failed read (*parser set). */
KEL_EXPORT kel_status_t kel_xml_parse_file(kel_pool_t *pool, kel_xml_parser **parser,
                                           kel_xml_doc **ppdoc, kel_file_t *xmlfd,
                                           kel_size_t buffer_length) KEL_NOEXCEPT;

/** The index of a URI in a table, adding the pointer (not a copy) at the end when no entry is
 * equal. Entries are compared exactly, from the last to the first.
 * @param uri_array An array of const char *.
 * @param uri       The URI; the empty string gives ::KEL_XML_NO_NS and is never added.
 * @return The index. */
KEL_EXPORT int kel_xml_insert_uri(kel_array_t *uri_array, const char *uri) KEL_NOEXCEPT;

/** Appends one piece holding a text pointer (not a copy) to a list.
 * @param pool The pool the record comes from.
 * @param hdr  The list.
 * @param text The text. */
KEL_EXPORT void kel_text_append(kel_pool_t *pool, kel_text_header *hdr,
                                const char *text) KEL_NOEXCEPT;

/** Escapes text for XML: `<` as `&lt;`, `>` as `&gt;`, `&` as `&amp;`, a carriage return as
 * `&#13;` and, with quotes (for attribute values), a double quote as `&quot;`, a tab as `&#9;`
 * and a line feed as `&#10;`; the apostrophe is never escaped. Written so, each comes back
 * from a parse as it was (white space in an attribute value written as itself would come back
 * as a space, a carriage return in text as a line feed).
 * @param pool   The pool that owns a new string.
 * @param s      The text.
 * @param quotes Non-zero for attribute values.
 * @return s itself when nothing needs escaping, else a new string from pool. */
KEL_EXPORT const char *kel_xml_quote_string(kel_pool_t *pool, const char *s,
                                            int quotes) KEL_NOEXCEPT;

/** Writes an element and its subtree as text into one new buffer, terminated by NUL. Text,
 * attribute values and names are written as they stand: apply kel_xml_quote_elem() first for
 * well-formed output. The walk uses no recursion, so any depth is fine.
 * @param pool       The pool that owns the buffer.
 * @param elem       The element.
 * @param style      A KEL_XML_TEXT_ value.
 * @param namespaces The URI table, read only by ::KEL_XML_TEXT_FULL_NS_LANG, which declares
 *                   every URI of it on the start tag, the highest index first, numbered by the
 *                   table's own indexes.
 * @param ns_map     Namespaced names are written with the prefix "ns" and the number
 *                   ns_map[ns] when ns_map is given, else ns.
 * @param pbuf       Receives the buffer.
 * @param psize      Receives its size including the terminator; may be null. */
KEL_EXPORT void kel_xml_to_text(kel_pool_t *pool, const kel_xml_elem *elem, int style,
                                kel_array_t *namespaces, int *ns_map, const char **pbuf,
                                kel_size_t *psize) KEL_NOEXCEPT;

/** Escapes, in place, every text piece of a subtree (the element's own trailing text
 * included) with quotes off, and every attribute value with quotes on. Names, lang values and
 * URIs are left alone (the parser stores the latter two escaped). Meant to be applied once: a
 * second pass escapes the ampersands of the first again.
 * @param pool The pool the new strings come from, only for strings that need escaping.
 * @param elem The element. */
KEL_EXPORT void kel_xml_quote_elem(kel_pool_t *pool, kel_xml_elem *elem) KEL_NOEXCEPT;

/** An empty tag for an element: `<NAME/>` and a carriage return and line feed for an element
 * in no namespace, else `<nsN:NAME/>` and the same, with N the element's namespace index
 * (never mapped). Attributes are not written.
 * @param pool The pool that owns the string.
 * @param elem The element.
 * @return The string. */
KEL_EXPORT char *kel_xml_empty_elem(kel_pool_t *pool, const kel_xml_elem *elem) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_XML_H */
