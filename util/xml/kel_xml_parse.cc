// SPDX-License-Identifier: MIT
// The XML document parser: drives Expat without its namespace processing and builds a tree in
// one pool, resolving every prefix through the declarations of the open elements.
#include <expat.h>
#include <string.h>

#include <algorithm>

#include "kel_file_io.h"
#include "kel_strings.h"
#include "kel_tables.h"
#include "kel_xml.h"
#include "kel_xml_internal.h"

struct kel_xml_parser {
    kel_xml_doc *doc;            // the document being built
    kel_pool_t *pool;            // everything comes from here
    kel_xml_elem *current_elem;  // the element whose content is being read
    kel_int32_t error;           // KEL_XML_ERR_* or a namespace error code
    XML_Parser expat;            // null once the parser is done
    int expat_error;             // Expat's code, when error is KEL_XML_ERR_EXPAT
    // Where the last error of the document was found, kept here since done frees Expat.
    bool has_position;
    bool expat_failed;  // Expat reported an error, and repeats it at every later call
    kel_size_t error_line;
    kel_size_t error_column;
    kel::xml::Arena arena;    // where the tree's records and strings are carved
    kel::xml::NsScope scope;  // the prefixes in force
    kel::xml::UriIndex uris;  // finds the URIs of doc->namespaces
    // Input held back from Expat while it waits for the end of a long token (see do_parse),
    // in memory of Expat's own, freed with it.
    char *held;
    size_t held_len;
    size_t held_room;
    kel_uint64_t handed;  // bytes given to Expat so far
    size_t waiting;       // of those, the bytes of the token Expat has not finished
};

namespace kel::xml {
namespace {

// Pieces are handed to Expat in parts of this size, or of the size of the token it is waiting
// to finish when that is larger (see do_parse). Expat copies what it is given into a buffer of
// its own that doubles to fit, so a large piece in one call would cost its size again (and
// more) in Expat's memory; in parts the buffer stays small.
constexpr size_t kExpatPiece = 64 * 1024;
// XML_Parse takes an int length.
constexpr size_t kMaxExpatCall = 1u << 30;
// Input is held back only for a token at least this long: a shorter one costs little more to
// scan again than the call that hands over the next piece, and the errors in a document of
// such tokens are then found by the very feed that brings them.
constexpr size_t kHoldFrom = 256;
// Initial room of the URI table, in entries.
constexpr int kInitialUris = 5;

constexpr const char kDavUri[] = "DAV:";

// Sets an error state found in the document, with the place Expat stands at: inside a handler
// the start of the event it is called for, after XML_Parse failed the fault it stopped at.
void set_error(kel_xml_parser *p, kel_int32_t state) {
    p->error = state;
    p->has_position = true;
    p->error_line = static_cast<kel_size_t>(XML_GetCurrentLineNumber(p->expat));
    p->error_column = static_cast<kel_size_t>(XML_GetCurrentColumnNumber(p->expat));
}

// Memory ran out inside a handler or while input is held: report it the way Expat reports its
// own shortage.
void no_memory(kel_xml_parser *p) {
    set_error(p, KEL_XML_ERR_EXPAT);
    p->expat_error = XML_ERROR_NO_MEMORY;
}

// True for a name whose first three characters are x, m, l in any case: such a name keeps its
// colon and stays in no namespace.
bool starts_xml(const char *n) {
    return (n[0] | 0x20) == 'x' && (n[1] | 0x20) == 'm' && (n[2] | 0x20) == 'l';
}

// True for "xmlns" and "xmlns:..." (and not for, say, "xmlnsfoo").
bool is_ns_decl(const char *n) {
    return n[0] == 'x' && strncmp(n, "xmlns", 5) == 0 && (n[5] == '\0' || n[5] == ':');
}

bool is_lang(const char *n) {
    return n[0] == 'x' && strcmp(n, "xml:lang") == 0;
}

// Names are short: a plain loop beats a call into the C library for them.
size_t name_length(const char *n) {
    size_t len = 0;
    while (n[len] != '\0') ++len;
    return len;
}

char *find_colon(const char *n) {
    for (; *n != '\0'; ++n) {
        if (*n == ':') return const_cast<char *>(n);
    }
    return nullptr;
}

int find_prefix(kel_xml_parser *p, const char *prefix, size_t len) {
    const kel_xml_ns_decl *d = p->scope.lookup(prefix, len);
    if (d != nullptr) return d->empty_uri ? KEL_XML_NO_NS : d->ns;
    return len == 0 ? KEL_XML_NO_NS : KEL_XML_NS_ERR_UNKNOWN_PREFIX;
}

// Cuts a prefixed name at its first colon and resolves the prefix; name and ns get the local
// name and the index (or an error code). A name without a colon is in no namespace here (the
// caller handles the default namespace of element names). Names of the tree are the parser's
// own copies, so writing the cut into them is safe.
void resolve(kel_xml_parser *p, const char *&name, kel_int32_t &ns) {
    char *colon = find_colon(name);
    if (colon == nullptr || starts_xml(name)) {
        ns = KEL_XML_NO_NS;
        return;
    }
    *colon = '\0';
    ns = find_prefix(p, name, static_cast<size_t>(colon - name));
    name = colon + 1;
}

// Takes the namespace declarations and xml:lang out of e's attributes (walked from the head,
// that is in reverse document order). False when it set an error state.
bool take_declarations(kel_xml_parser *p, kel_xml_elem *e) {
    kel_xml_attr *kept = nullptr;
    for (kel_xml_attr *a = e->attr; a != nullptr; a = a->next) {
        if (is_ns_decl(a->name)) {
            bool colon = a->name[5] == ':';
            if (colon && a->value[0] == '\0') {
                set_error(p, KEL_XML_NS_ERR_EMPTY_URI);
                return false;
            }
            const char *uri = kel_xml_quote_string(p->pool, a->value, 1);
            kel_xml_ns_decl *d = p->arena.record<kel_xml_ns_decl>();
            int ns = uri != nullptr ? p->uris.insert(p->doc->namespaces, uri) : kNsNoMemory;
            if (d == nullptr || ns == kNsNoMemory) {
                no_memory(p);
                return false;
            }
            d->prefix = a->name + (colon ? 6 : 5);
            d->ns = ns;
            d->empty_uri = *uri == '\0';
            d->next = e->ns_decls;
            e->ns_decls = d;
            if (!p->scope.declare(d, e)) {
                no_memory(p);
                return false;
            }
        } else if (is_lang(a->name)) {
            e->lang = kel_xml_quote_string(p->pool, a->value, 1);
            if (e->lang == nullptr) {
                no_memory(p);
                return false;
            }
        } else {
            kept = a;
            continue;
        }
        (kept != nullptr ? kept->next : e->attr) = a->next;
    }
    return true;
}

void XMLCALL start_handler(void *user, const XML_Char *name, const XML_Char **attrs) {
    auto *p = static_cast<kel_xml_parser *>(user);
    if (p->error != KEL_XML_ERR_NONE) return;

    kel_xml_elem *e = p->arena.record<kel_xml_elem>();
    if (e == nullptr || (e->name = p->arena.copy(name, name_length(name))) == nullptr) {
        no_memory(p);
        return;
    }
    for (const XML_Char **pair = attrs; pair[0] != nullptr; pair += 2) {
        kel_xml_attr *a = p->arena.record<kel_xml_attr>();
        if (a == nullptr || (a->name = p->arena.copy(pair[0], name_length(pair[0]))) == nullptr ||
            (a->value = p->arena.copy(pair[1], strlen(pair[1]))) == nullptr) {
            no_memory(p);
            return;
        }
        a->next = e->attr;
        e->attr = a;
    }

    // Linked before its names are resolved, so that its own declarations are in scope.
    kel_xml_elem *parent = p->current_elem;
    if (parent == nullptr) {
        p->doc->root = e;
    } else {
        e->parent = parent;
        if (parent->last_child == nullptr) {
            parent->first_child = e;
        } else {
            parent->last_child->next = e;
        }
        parent->last_child = e;
    }
    p->current_elem = e;

    if (!take_declarations(p, e)) return;
    if (e->lang == nullptr && parent != nullptr) e->lang = parent->lang;

    if (find_colon(e->name) == nullptr) {
        e->ns = find_prefix(p, "", 0);  // the default namespace, if one is in force
    } else {
        resolve(p, e->name, e->ns);
    }
    if (e->ns <= kNsErrorLimit) {
        set_error(p, e->ns);
        return;
    }
    for (kel_xml_attr *a = e->attr; a != nullptr; a = a->next) {
        resolve(p, a->name, a->ns);
        if (a->ns <= kNsErrorLimit) {
            set_error(p, a->ns);
            return;
        }
    }
}

void XMLCALL end_handler(void *user, const XML_Char *) {
    auto *p = static_cast<kel_xml_parser *>(user);
    // Expat has checked that the tags match; the name need not be compared.
    if (p->error != KEL_XML_ERR_NONE || p->current_elem == nullptr) return;
    p->scope.close(p->current_elem);
    p->current_elem = p->current_elem->parent;
}

void XMLCALL cdata_handler(void *user, const XML_Char *data, int len) {
    auto *p = static_cast<kel_xml_parser *>(user);
    kel_xml_elem *cur = p->current_elem;
    if (p->error != KEL_XML_ERR_NONE || cur == nullptr) return;
    kel_text *t = p->arena.raw_record<kel_text>();  // link_text sets next
    if (t == nullptr || (t->text = p->arena.copy(data, static_cast<size_t>(len))) == nullptr) {
        no_memory(p);
        return;
    }
    link_text(cur->last_child != nullptr ? &cur->last_child->trailing_text : &cur->leading_text, t);
}

// Installed so that Expat hands references to the document's own entities here instead of
// expanding them; they, comments, processing instructions and declarations are dropped.
void XMLCALL default_handler(void *, const XML_Char *, int) {}

kel_status_t cleanup_parser(void *data) {
    auto *p = static_cast<kel_xml_parser *>(data);
    if (p->expat != nullptr) {
        XML_MemFree(p->expat, p->held);
        XML_ParserFree(p->expat);
    }
    p->expat = nullptr;
    p->held = nullptr;
    p->held_len = p->held_room = 0;
    return KEL_SUCCESS;
}

// Adds n bytes to the input held back; false when memory runs out.
bool hold(kel_xml_parser *p, const char *data, size_t n) {
    if (n > p->held_room - p->held_len) {
        size_t room = std::max({p->held_len + n, 2 * p->held_room, kExpatPiece});
        auto *grown = static_cast<char *>(XML_MemRealloc(p->expat, p->held, room));
        if (grown == nullptr) return false;
        p->held = grown;
        p->held_room = room;
    }
    if (n > 0) memcpy(p->held + p->held_len, data, n);
    p->held_len += n;
    return true;
}

// Whether Expat should wait for more input than the left bytes: it would scan the token it is
// waiting to finish again from its start, for less new input than that token holds.
bool too_little(const kel_xml_parser *p, size_t left, bool is_final) {
    return !is_final && p->waiting >= kHoldFrom && left < p->waiting;
}

// Hands the n bytes at data to Expat, and returns how many of the last ones it kept back (too
// little to hand over yet), or n + 1 after a parse error.
size_t hand(kel_xml_parser *p, const char *data, size_t n, bool is_final) {
    size_t off = 0;
    do {
        const size_t left = n - off;
        if (too_little(p, left, is_final)) return left;
        const size_t part = std::min({left, std::max(kExpatPiece, p->waiting), kMaxExpatCall});
        const int last = is_final && part == left;
        if (XML_Parse(p->expat, data + off, static_cast<int>(part), last) == XML_STATUS_ERROR) {
            // Once it has failed, Expat's place moves on with every call that repeats the
            // error: the place is the one of the first report.
            if (p->expat_failed) {
                p->error = KEL_XML_ERR_EXPAT;
            } else {
                set_error(p, KEL_XML_ERR_EXPAT);
                p->expat_failed = true;
            }
            p->expat_error = XML_GetErrorCode(p->expat);
            // Expat takes nothing more, so nothing more is held for it.
            p->waiting = 0;
            return n + 1;
        }
        off += part;
        p->handed += part;
        // Once XML_Parse returns, the current position is where the unfinished token starts.
        const XML_Index at = XML_GetCurrentByteIndex(p->expat);
        p->waiting = at >= 0 && p->handed > static_cast<kel_uint64_t>(at)
                         ? static_cast<size_t>(p->handed - static_cast<kel_uint64_t>(at))
                         : 0;
    } while (off < n);
    return 0;
}

// Expat scans a token it has not finished (a long attribute value, comment, name) again from
// its start at every call, so a token cut into many pieces would cost time in the square of
// its length. Input is therefore held back while it is less than what Expat waits on, and
// then handed over at once: each scan of a token at least doubles the bytes it covers, which
// keeps the scans of one token within a few times its length.
kel_status_t do_parse(kel_xml_parser *p, const char *data, size_t len, bool is_final) {
    if (p->expat == nullptr) {
        // Not an error of the document: it has no place in it.
        p->error = KEL_XML_ERR_INACTIVE;
        p->has_position = false;
        return KEL_EFAILED;
    }
    if (too_little(p, p->held_len + len, is_final)) {
        if (!hold(p, data, len)) no_memory(p);
    } else if (p->held_len > 0) {
        // What is held goes first, with the new bytes behind it in one run.
        if (!hold(p, data, len)) {
            no_memory(p);
        } else {
            const size_t kept = hand(p, p->held, p->held_len, is_final);
            if (kept <= p->held_len) memmove(p->held, p->held + p->held_len - kept, kept);
            p->held_len = kept <= p->held_len ? kept : 0;
        }
    } else {
        const size_t kept = hand(p, data, len, is_final);
        if (kept <= len && !hold(p, data + len - kept, kept)) no_memory(p);
    }
    return p->error != KEL_XML_ERR_NONE ? KEL_EFAILED : KEL_SUCCESS;
}

kel_xml_parser *create(kel_pool_t *pool) {
    auto *p = static_cast<kel_xml_parser *>(kel_pcalloc(pool, sizeof(kel_xml_parser)));
    if (p == nullptr) return nullptr;
    p->pool = pool;
    p->doc = static_cast<kel_xml_doc *>(kel_pcalloc(pool, sizeof(kel_xml_doc)));
    if (p->doc == nullptr) return nullptr;
    p->doc->namespaces = kel_array_make(pool, kInitialUris, sizeof(const char *));
    if (p->doc->namespaces == nullptr) return nullptr;
    kel_xml_insert_uri(p->doc->namespaces, kDavUri);
    p->arena.init(pool);
    p->scope.init(pool, &p->arena);
    p->uris.init(pool);

    p->expat = XML_ParserCreate(nullptr);
    if (p->expat == nullptr) {
        kel_abortfunc_t abort_fn = kel_pool_abort_get(pool);
        if (abort_fn != nullptr) abort_fn(KEL_ENOMEM);
        return nullptr;
    }
    kel_pool_cleanup_register(pool, p, cleanup_parser, kel_pool_cleanup_null);
    XML_SetUserData(p->expat, p);
    XML_SetElementHandler(p->expat, start_handler, end_handler);
    XML_SetCharacterDataHandler(p->expat, cdata_handler);
    XML_SetDefaultHandler(p->expat, default_handler);
    return p;
}

const char *fixed_error_text(int state) {
    switch (state) {
        case KEL_XML_ERR_NONE:
            return "No error.";
        case KEL_XML_ERR_INACTIVE:
            return "The parser is not active.";
        case KEL_XML_NS_ERR_UNKNOWN_PREFIX:
            return "An undefined namespace prefix was used.";
        case KEL_XML_NS_ERR_EMPTY_URI:
            return "A namespace prefix was defined with an empty URI.";
        default:
            return "There was an unknown error within the XML body.";
    }
}

kel_status_t parse_file(kel_pool_t *pool, kel_xml_parser **parser, kel_xml_doc **ppdoc,
                        kel_file_t *xmlfd, kel_size_t buffer_length) {
    // A zero-byte buffer would read nothing forever.
    if (buffer_length == 0) {
        *parser = nullptr;
        return KEL_EINVAL;
    }
    *parser = create(pool);
    if (*parser == nullptr) return KEL_EFAILED;
    char *buf = static_cast<char *>(kel_palloc(pool, buffer_length));
    if (buf == nullptr) return KEL_ENOMEM;
    for (;;) {
        kel_size_t n = buffer_length;
        kel_status_t rv = kel_file_read(xmlfd, buf, &n);
        if (rv != KEL_SUCCESS && rv != KEL_EOF) return rv;
        if (n > 0) {
            kel_status_t fed = do_parse(*parser, buf, n, false);
            if (fed != KEL_SUCCESS) return fed;
        }
        if (rv == KEL_EOF) {
            rv = kel_xml_parser_done(*parser, ppdoc);
            *parser = nullptr;
            return rv;
        }
    }
}

}  // namespace
}  // namespace kel::xml

using namespace kel::xml;

extern "C" KEL_EXPORT kel_xml_parser *kel_xml_parser_create(kel_pool_t *pool) noexcept {
    return create(pool);
}

extern "C" KEL_EXPORT kel_status_t kel_xml_parser_feed(kel_xml_parser *parser, const char *data,
                                                       kel_size_t len) noexcept {
    return do_parse(parser, data, len, false);
}

extern "C" KEL_EXPORT kel_status_t kel_xml_parser_done(kel_xml_parser *parser,
                                                       kel_xml_doc **pdoc) noexcept {
    kel_status_t rv = do_parse(parser, nullptr, 0, true);
    kel_pool_cleanup_run(parser->pool, parser, cleanup_parser);
    if (rv == KEL_SUCCESS && pdoc != nullptr) *pdoc = parser->doc;
    return rv;
}

extern "C" KEL_EXPORT char *kel_xml_parser_geterror(kel_xml_parser *parser, char *errbuf,
                                                    kel_size_t errbufsize) noexcept {
    if (parser->error == KEL_XML_ERR_EXPAT) {
        const char *msg = XML_ErrorString(static_cast<XML_Error>(parser->expat_error));
        kel_snprintf(errbuf, errbufsize, "XML parser error code: %s (%d)",
                     msg != nullptr ? msg : "unknown", parser->expat_error);
    } else {
        kel_cpystrn(errbuf, fixed_error_text(parser->error), errbufsize);
    }
    parser->error = KEL_XML_ERR_NONE;
    return errbuf;
}

extern "C" KEL_EXPORT kel_status_t kel_xml_parser_error_position(kel_xml_parser *parser,
                                                                 kel_size_t *line,
                                                                 kel_size_t *column) noexcept {
    if (!parser->has_position) return KEL_ENOENT;
    if (line != nullptr) *line = parser->error_line;
    if (column != nullptr) *column = parser->error_column;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_xml_parse_file(kel_pool_t *pool, kel_xml_parser **parser,
                                                      kel_xml_doc **ppdoc, kel_file_t *xmlfd,
                                                      kel_size_t buffer_length) noexcept {
    return parse_file(pool, parser, ppdoc, xmlfd, buffer_length);
}

extern "C" KEL_EXPORT void kel_text_append(kel_pool_t *pool, kel_text_header *hdr,
                                           const char *text) noexcept {
    auto *t = static_cast<kel_text *>(kel_palloc(pool, sizeof(kel_text)));
    if (t == nullptr) return;
    t->text = text;
    link_text(hdr, t);
}
