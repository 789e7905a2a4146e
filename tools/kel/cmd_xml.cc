// SPDX-License-Identifier: MIT
// kel xml: an XML document parsed into the library's tree, then written back in one of the
// writer's styles, or shown as a tree with its namespace indexes.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "escape.h"
#include "kel_xml.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel xml [--style full|inner|lang-inner|full-ns-lang] [--tree] [FILE]\n"
    "\n"
    "Parses FILE (standard input when none, or \"-\") and writes the document's top element\n"
    "back as text, escaped, followed by a line feed. The prolog, comments and processing\n"
    "instructions are not kept. Namespace prefixes are not those of the source: every name\n"
    "in a namespace is written with the prefix nsN, N being the index of its URI in the\n"
    "document's table (index 0 is always DAV:).\n"
    "\n"
    "  --style full          (default) start tag, content, end tag; only the prefixes are\n"
    "                        not declared, so a document with namespaces needs full-ns-lang\n"
    "  --style inner         the content of the top element only\n"
    "  --style lang-inner    the top element's xml:lang value, a NUL byte, then the content\n"
    "  --style full-ns-lang  as full, declaring every URI of the table and xml:lang on the\n"
    "                        top element\n"
    "  --tree                print the table of namespace URIs and the tree instead: elements\n"
    "                        and attributes with their namespace indexes, xml:lang where an\n"
    "                        element sets it, namespace declarations, and the text before\n"
    "                        each element's first child and after its end tag; each level\n"
    "                        is indented by two more spaces, up to 32 levels deep (deeper\n"
    "                        ones are indented as the 32nd)\n"
    "\n"
    "Exit status 1 when the input cannot be read or is not a well-formed document; the\n"
    "message holds the parser's own text, after FILE:LINE:COLUMN, the place where the\n"
    "parser found the fault (lines and columns counted from 1, columns in characters; for\n"
    "an undefined namespace prefix, the start of the tag that uses it).\n";

constexpr std::size_t kReadChunk = std::size_t{1} << 16;
// The tree indents no deeper than this many levels: a document nested tens of thousands of
// levels deep would otherwise print mostly spaces, in the square of its depth.
constexpr std::size_t kMaxIndentDepth = 32;
// The tree's lines go out whenever this much of them has gathered.
constexpr std::size_t kTreeFlush = std::size_t{1} << 16;
// Room for the parser's error text.
constexpr std::size_t kErrorText = 512;

struct Style {
    const char *name;
    int value;
};
constexpr Style kStyles[] = {{"full", KEL_XML_TEXT_FULL},
                             {"inner", KEL_XML_TEXT_INNER},
                             {"lang-inner", KEL_XML_TEXT_LANG_INNER},
                             {"full-ns-lang", KEL_XML_TEXT_FULL_NS_LANG}};

void qualified(const char *name, kel_int32_t ns, std::string &out) {
    if (ns != KEL_XML_NO_NS) out += "ns" + std::to_string(ns) + ":";
    escape_field(name, out);
}

void quoted(const char *text, std::string &out) {
    out += '"';
    escape_field(text, out);
    out += '"';
}

// A text list as one quoted line: the parser cuts text wherever Expat hands it over (at
// references, line ends and buffer edges), which says nothing about the document.
void texts(const kel_text_header &h, const std::string &indent, std::string &out) {
    if (h.first == nullptr) return;
    std::string joined;
    for (const kel_text *t = h.first; t != nullptr; t = t->next) joined += t->text;
    out += indent;
    quoted(joined.c_str(), out);
    out += '\n';
}

// One element's own lines: its name, lang, declarations, attributes and leading text.
void element_head(const kel_xml_elem *e, const std::string &indent, std::string &out) {
    out += indent;
    qualified(e->name, e->ns, out);
    if (e->lang != nullptr && (e->parent == nullptr || e->parent->lang != e->lang)) {
        out += "  xml:lang=";
        quoted(e->lang, out);
    }
    out += '\n';
    std::string inner = indent + "  ";
    for (const kel_xml_ns_decl *d = e->ns_decls; d != nullptr; d = d->next) {
        out += inner + "xmlns";
        if (d->prefix[0] != '\0') out += std::string(":") + d->prefix;
        out += d->empty_uri ? std::string(" undeclared") : " = ns" + std::to_string(d->ns);
        out += '\n';
    }
    // The list runs against document order.
    std::vector<const kel_xml_attr *> attrs;
    for (const kel_xml_attr *a = e->attr; a != nullptr; a = a->next) attrs.push_back(a);
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
        out += inner + "@";
        qualified((*it)->name, (*it)->ns, out);
        out += " = ";
        quoted((*it)->value, out);
        out += '\n';
    }
    texts(e->leading_text, inner, out);
}

// The indentation of an element at depth (the root at 0), capped at kMaxIndentDepth.
std::string indent_of(std::size_t depth) {
    return std::string(2 * (std::min(depth, kMaxIndentDepth - 1) + 1), ' ');
}

// Lines gathered and written out as they come, so the tree never sits in memory whole.
class TreeOut {
  public:
    std::string &text() { return out_; }
    void flush_if_full() {
        if (out_.size() >= kTreeFlush) flush();
    }
    void flush() {
        write_out(out_);
        out_.clear();
    }

  private:
    std::string out_;
};

// The tree, walked without recursion so that no depth of nesting can exhaust the stack.
void print_tree(const kel_xml_doc *doc) {
    TreeOut out;
    out.text() += "namespaces\n";
    for (int i = 0; i < doc->namespaces->nelts; ++i) {
        out.text() += "  ns" + std::to_string(i) + "  ";
        escape_field(KEL_ARRAY_IDX(doc->namespaces, i, const char *), out.text());
        out.text() += '\n';
        out.flush_if_full();
    }
    out.text() += "tree\n";
    std::size_t depth = 0;
    const kel_xml_elem *e = doc->root;
    while (e != nullptr) {
        element_head(e, indent_of(depth), out.text());
        out.flush_if_full();
        if (e->first_child != nullptr) {
            ++depth;
            e = e->first_child;
            continue;
        }
        // Climb until an element has a next sibling; each element left writes its trailing
        // text at its own level.
        while (e != nullptr) {
            if (e->parent != nullptr) texts(e->trailing_text, indent_of(depth), out.text());
            out.flush_if_full();
            if (e->next != nullptr) {
                e = e->next;
                break;
            }
            e = e->parent;
            if (depth > 0) --depth;
        }
    }
    out.flush();
}

int run(Context &ctx, std::vector<const char *> &args) {
    const char *style_name = nullptr;
    bool tree = false;
    const Option options[] = {{"style", 0, nullptr, &style_name}, {"tree", 0, &tree, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.size() > 1) return usage(ctx, "one FILE at most");
    int style = KEL_XML_TEXT_FULL;
    if (style_name != nullptr) {
        if (tree) return usage(ctx, "--style and --tree exclude each other");
        const Style *found = nullptr;
        for (const Style &s : kStyles) {
            if (strcmp(s.name, style_name) == 0) found = &s;
        }
        if (found == nullptr) return usage(ctx, "no style '%s'", style_name);
        style = found->value;
    }

    Input in;
    const char *path = args.empty() ? nullptr : args[0];
    if (kel_status_t rv = in.open(path, ctx.pool); rv != KEL_SUCCESS) {
        return fail(ctx, rv, "opening %s", path);
    }
    kel_xml_parser *parser = kel_xml_parser_create(ctx.pool);
    if (parser == nullptr) return fail(ctx, KEL_ENOMEM, "making an XML parser");
    // The parser's text says all there is: the status would only repeat that it failed.
    auto parse_error = [&]() {
        char text[kErrorText];
        kel_xml_parser_geterror(parser, text, sizeof text);
        std::size_t len = strlen(text);
        if (len > 0 && text[len - 1] == '.') text[len - 1] = '\0';
        kel_size_t line, column;
        if (kel_xml_parser_error_position(parser, &line, &column) != KEL_SUCCESS) {
            return fail_plain(ctx, "%s: %s", in.name(), text);
        }
        // The parser counts columns from 0; messages count them from 1, as line numbers.
        return fail_plain(ctx, "%s:%zu:%zu: %s", in.name(), line, column + 1, text);
    };
    std::string buf(kReadChunk, '\0');
    for (;;) {
        kel_size_t n = buf.size();
        kel_status_t rv = in.read(buf.data(), &n);
        if (rv == KEL_EOF) break;
        if (rv != KEL_SUCCESS) return fail(ctx, rv, "reading %s", in.name());
        if (kel_xml_parser_feed(parser, buf.data(), n) != KEL_SUCCESS) return parse_error();
    }
    kel_xml_doc *doc = nullptr;
    if (kel_xml_parser_done(parser, &doc) != KEL_SUCCESS) return parse_error();

    if (tree) {
        print_tree(doc);
        return kExitOk;
    }
    kel_xml_quote_elem(ctx.pool, doc->root);
    const char *text;
    kel_size_t size;
    kel_xml_to_text(ctx.pool, doc->root, style, doc->namespaces, nullptr, &text, &size);
    write_out(std::string_view(text, size - 1));  // without the terminator
    write_out("\n");
    return kExitOk;
}

}  // namespace

const Command kXmlCommand = {"xml", "XML documents rewritten, or shown as a tree", kHelp, run};

}  // namespace kel::cli
