// SPDX-License-Identifier: MIT
// Tests of the XML document parser: the trees it builds, its namespace resolution, its error
// states, piecewise feeding, files, and the URI table, text list and quoting helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kel.h"
#include "kel_test.h"
#include "kel_xml.h"
#include "xml_tree.h"

namespace {

using kel::test::dump;
using kel::test::DumpMode;
using kel::test::fixture;
using kel::test::kFixtures;
using kel::test::read_fixture;
using kel::test::uris;

class XmlParseTest : public kel::test::PoolTest {
  protected:
    kel_xml_doc *parse(std::string_view text, std::string *error = nullptr) {
        return kel::test::parse(pool_, text, error);
    }
};

struct TreeCase {
    const char *doc;
    const char *tree;   // dump of the root
    const char *table;  // the URI table
};

// Each expectation follows the parser's rules: attributes and declarations are listed in
// reverse document order, and declarations are registered in that order.
const TreeCase kTrees[] = {
    {"<r>hi</r>", "r#-10 {'hi'}", "DAV:"},
    // The table holds "DAV:" first; declaring it gives index 0.
    {"<D:multistatus xmlns:D=\"DAV:\"><D:response/></D:multistatus>",
     "multistatus#0 decl(D)=0 {response#0 {}}", "DAV:"},
    // A default namespace, undeclared again by an empty "xmlns".
    {"<a xmlns=\"urn:x\"><b xmlns=\"\"><c/></b><d/></a>",
     "a#1 decl()=1 {b#-10 decl()=-10! {c#-10 {}}d#1 {}}", "DAV:|urn:x"},
    // "xmlns:" with a value declares the default namespace.
    {"<a xmlns:=\"urn:x\"><b/></a>", "a#1 decl()=1 {b#1 {}}", "DAV:|urn:x"},
    // The same URI under two prefixes is one entry.
    {"<p:a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\"><q:b/></p:a>", "a#1 decl(p)=1 decl(q)=1 {b#1 {}}",
     "DAV:|urn:x"},
    // Of two declarations, the one written later is registered first.
    {"<a xmlns:x=\"urn:first\" xmlns:y=\"urn:second\"><x:b/><y:c/></a>",
     "a#-10 decl(x)=2 decl(y)=1 {b#2 {}c#1 {}}", "DAV:|urn:second|urn:first"},
    // Unprefixed attributes stay in no namespace inside a default namespace; a prefix
    // declared after its use on the same element is in scope.
    {"<a xmlns=\"urn:x\" id=\"1\" p:k=\"2\" xmlns:p=\"urn:p\"/>",
     "a#2 @k#1='2' @id#-10='1' decl()=2 decl(p)=1 {}", "DAV:|urn:p|urn:x"},
    // Names starting with x, m, l in any case keep their colon; only "xml:lang" is lang.
    {"<a xml:space=\"preserve\" XML:lang=\"en\" XmL:foo=\"z\" xmlnsfoo=\"1\"/>",
     "a#-10 @xmlnsfoo#-10='1' @XmL:foo#-10='z' @XML:lang#-10='en' "
     "@xml:space#-10='preserve' {}",
     "DAV:"},
    {"<XMLfoo:bar xmlns:XMLfoo=\"urn:x\"><xml:b/></XMLfoo:bar>",
     "XMLfoo:bar#-10 decl(XMLfoo)=1 {xml:b#-10 {}}", "DAV:|urn:x"},
    // lang: inherited by the very pointer, an equal value of its own is a new pointer, an
    // empty value stops the inheritance, and the value is stored escaped.
    {"<a xml:lang=\"en\"><b><c xml:lang=\"en\"/></b><d xml:lang=\"\"><e/></d>"
     "<f xml:lang=\"x&amp;&quot;y\"/></a>",
     "a#-10 lang='en' {b#-10 lang=^ {c#-10 lang='en' {}}d#-10 lang='' {e#-10 lang=^ {}}"
     "f#-10 lang='x&amp;&quot;y' {}}",
     "DAV:"},
    // Text before the first child is leading text; text after a child is its trailing text.
    {"<a>one<b>two</b>three<c/>four</a>", "a#-10 {'one'b#-10 {'two'}'three'c#-10 {}'four'}",
     "DAV:"},
    // Every run of character data is its own piece: references and line ends split runs.
    {"<a>x&amp;y&#65;z\nw</a>", "a#-10 {'x''&''y''A''z''\n''w'}", "DAV:"},
    // CDATA content is character data; comments, processing instructions and references to
    // the document's own entities are dropped.
    {"<!DOCTYPE a [<!ENTITY e \"E\">]><a>x<!--c-->y<?pi d?>z&e;<![CDATA[<b>]]></a>",
     "a#-10 {'x''y''z''<b>'}", "DAV:"},
    // Whitespace-only text is kept like any other.
    {"<a> <b/>\n</a>", "a#-10 {' 'b#-10 {}'\n'}", "DAV:"},
    // URIs are stored escaped.
    {"<a xmlns=\"urn:a&amp;b&lt;&quot;'\"/>", "a#1 decl()=1 {}", "DAV:|urn:a&amp;b&lt;&quot;'"},
    // An inner declaration shadows an outer one only inside its element.
    {"<p:r xmlns:p=\"urn:1\"><p:a xmlns:p=\"urn:2\"><p:b/></p:a><p:c/></p:r>",
     "r#1 decl(p)=1 {a#2 decl(p)=2 {b#2 {}}c#1 {}}", "DAV:|urn:1|urn:2"},
    // A prefixed name is cut at its first colon; attribute values come with references
    // resolved and are not escaped.
    {"<p:a:b xmlns:p=\"urn:p\" p:c:d=\"&lt;&amp;\"/>", "a:b#1 @c:d#1='<&' decl(p)=1 {}",
     "DAV:|urn:p"},
};

TEST_F(XmlParseTest, BuildsTheTreeTheRulesGive) {
    for (const TreeCase &c : kTrees) {
        SCOPED_TRACE(c.doc);
        std::string error;
        kel_xml_doc *doc = parse(c.doc, &error);
        ASSERT_NE(doc, nullptr) << error;
        ASSERT_NE(doc->root, nullptr);
        EXPECT_EQ(dump(doc->root), c.tree);
        EXPECT_EQ(uris(doc), c.table);
        EXPECT_EQ(doc->root->parent, nullptr);
        EXPECT_EQ(doc->root->user_data, nullptr);
    }
}

TEST_F(XmlParseTest, ChildListsAndParentsAreLinked) {
    kel_xml_doc *doc = parse("<a><b/><c/><d/></a>");
    ASSERT_NE(doc, nullptr);
    kel_xml_elem *a = doc->root;
    ASSERT_NE(a->first_child, nullptr);
    EXPECT_STREQ(a->first_child->name, "b");
    EXPECT_STREQ(a->last_child->name, "d");
    EXPECT_EQ(a->last_child->next, nullptr);
    for (kel_xml_elem *c = a->first_child; c != nullptr; c = c->next) EXPECT_EQ(c->parent, a);
}

struct ErrorCase {
    const char *doc;
    bool fails_in_feed;  // else only the end of the document fails
    const char *text;
};

const ErrorCase kErrors[] = {
    {"<p:a/>", true, "An undefined namespace prefix was used."},
    {"<a p:x=\"1\"/>", true, "An undefined namespace prefix was used."},
    // A declaration is in scope only inside its element.
    {"<r><a xmlns:p=\"urn:p\"/><p:b/></r>", true, "An undefined namespace prefix was used."},
    {"<a xmlns:p=\"\"/>", true, "A namespace prefix was defined with an empty URI."},
    {"<a xmlns:=\"\"/>", true, "A namespace prefix was defined with an empty URI."},
    {"<a><b></a>", true, "XML parser error code: mismatched tag (7)"},
    {"<a/><b/>", true, "XML parser error code: junk after document element (9)"},
    {"<a x='1' x='2'/>", true, "XML parser error code: duplicate attribute (8)"},
    {"<a>&undef;</a>", true, "XML parser error code: undefined entity (11)"},
    {"<a>", false, "XML parser error code: no element found (3)"},
    {"", false, "XML parser error code: no element found (3)"},
};

TEST_F(XmlParseTest, ErrorsGiveTheirStateAndText) {
    for (const ErrorCase &c : kErrors) {
        SCOPED_TRACE(c.doc);
        kel_xml_parser *p = kel_xml_parser_create(pool_);
        ASSERT_NE(p, nullptr);
        kel_status_t fed = kel_xml_parser_feed(p, c.doc, strlen(c.doc));
        EXPECT_EQ(fed, c.fails_in_feed ? KEL_EFAILED : KEL_SUCCESS);
        kel_xml_doc marker{};
        kel_xml_doc *doc = &marker;
        EXPECT_EQ(kel_xml_parser_done(p, &doc), KEL_EFAILED);
        EXPECT_EQ(doc, &marker) << "a failed done leaves *pdoc alone";
        char buf[200];
        EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf), c.text);
        EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf), "No error.");
    }
}

TEST_F(XmlParseTest, ErrorStateStaysUntilRead) {
    kel_xml_parser *p = kel_xml_parser_create(pool_);
    ASSERT_NE(p, nullptr);
    const char bad[] = "<r><p:a/>";
    EXPECT_EQ(kel_xml_parser_feed(p, bad, strlen(bad)), KEL_EFAILED);
    // Good input does not clear it.
    EXPECT_EQ(kel_xml_parser_feed(p, "</r>", 4), KEL_EFAILED);
    char buf[200];
    EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf),
                 "An undefined namespace prefix was used.");
}

// Where errors are placed: Expat's line (from 1) and column (in characters, from 0) at the
// fault it stopped at, or at the start of the tag a namespace error is in.
struct PositionCase {
    const char *what;
    std::vector<std::string> pieces;  // fed one after the other, then done
    size_t found_by;                  // the call that fails: 0 for the first feed, ...; kAny
    kel_size_t line, column;
};
constexpr size_t kAny = SIZE_MAX;

// Pieces of size bytes of text.
std::vector<std::string> cut(const std::string &text, size_t size) {
    std::vector<std::string> pieces;
    for (size_t off = 0; off < text.size(); off += size) pieces.push_back(text.substr(off, size));
    return pieces;
}

TEST_F(XmlParseTest, ErrorPositionsAreWhereTheFaultIs) {
    // A long attribute value over lines, fed in small pieces: the parser holds them back, and
    // the '<' in it is found by a later call, at its place in the document.
    const std::string line(1000, 'x');
    const std::string held = "<r>\n<a v=\"" + line + "\n" + line + "<\"/></r>";
    const PositionCase cases[] = {
        // Expat stops at the name of the end tag that does not match.
        {"first line", {"<a><b></a>"}, 0, 1, 8},
        {"characters, not bytes", {"<a>\xc3\xa9<b></a>"}, 0, 1, 9},
        {"after several lines", {"<r>\n  <a>one\n  </b>"}, 0, 3, 4},
        {"after a carriage return and line feed", {"<a>\r\n<b\r\n></c>"}, 0, 3, 3},
        {"a later feed", {"<r>\n", "  <a>one\n", "  </b>"}, 2, 3, 4},
        {"a name cut between feeds", {"<r>\n  <a>one\n  </", "b>"}, 1, 3, 4},
        {"junk after the document", {"<a/>\n<b/>"}, 0, 2, 0},
        {"duplicate attribute", {"<a>", "\n\n<x y='1' y='2'/></a>"}, 1, 3, 9},
        // The end of the document: the place is where the text ends.
        {"unclosed at done", {"<a>\n\n<b>"}, 1, 3, 3},
        {"empty document", {}, 0, 1, 0},
        // Namespace errors: the start of the tag.
        {"undefined prefix", {"<r>\n\n  <p:x/></r>"}, 0, 3, 2},
        {"undefined prefix of an attribute", {"<r>\n <a\n  p:k='1'/></r>"}, 0, 2, 1},
        {"empty URI", {"<r>\n <a xmlns:p=\"\"/></r>"}, 0, 2, 1},
        {"held back in pieces", cut(held, 7), kAny, 3, 1000},
    };
    for (const PositionCase &c : cases) {
        SCOPED_TRACE(c.what);
        kel_xml_parser *p = kel_xml_parser_create(pool_);
        ASSERT_NE(p, nullptr);
        size_t call = 0;
        kel_status_t rv = KEL_SUCCESS;
        for (; call < c.pieces.size() && rv == KEL_SUCCESS; ++call) {
            rv = kel_xml_parser_feed(p, c.pieces[call].data(), c.pieces[call].size());
        }
        if (rv == KEL_SUCCESS) {
            rv = kel_xml_parser_done(p, nullptr);
            ++call;
        }
        EXPECT_EQ(rv, KEL_EFAILED);
        if (c.found_by != kAny) {
            EXPECT_EQ(call - 1, c.found_by) << "found by another call";
        }
        kel_size_t line = 0, column = 0;
        EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_SUCCESS);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
}

TEST_F(XmlParseTest, NoErrorPositionWithoutAFaultInTheDocument) {
    kel_xml_parser *p = kel_xml_parser_create(pool_);
    ASSERT_NE(p, nullptr);
    kel_size_t line = 77, column = 77;
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_ENOENT);
    const char good[] = "<r>\n <a/>\n</r>";
    ASSERT_EQ(kel_xml_parser_feed(p, good, strlen(good)), KEL_SUCCESS);
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_ENOENT);
    ASSERT_EQ(kel_xml_parser_done(p, nullptr), KEL_SUCCESS);
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_ENOENT);
    // Used after done: an error, but none of the document's.
    EXPECT_EQ(kel_xml_parser_feed(p, "<b/>", 4), KEL_EFAILED);
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_ENOENT);
    EXPECT_EQ(line, 77u);
    EXPECT_EQ(column, 77u);
}

// The place stays with the parser through reading the text and done, which frees Expat.
TEST_F(XmlParseTest, ErrorPositionOutlivesTheTextAndDone) {
    kel_xml_parser *p = kel_xml_parser_create(pool_);
    ASSERT_NE(p, nullptr);
    const char bad[] = "<a>\n<b></a>";
    ASSERT_EQ(kel_xml_parser_feed(p, bad, strlen(bad)), KEL_EFAILED);
    char buf[200];
    EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf),
                 "XML parser error code: mismatched tag (7)");
    kel_size_t line = 0, column = 0;
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_SUCCESS);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(column, 5u);
    EXPECT_EQ(kel_xml_parser_done(p, nullptr), KEL_EFAILED);
    line = column = 0;
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, nullptr), KEL_SUCCESS);
    EXPECT_EQ(kel_xml_parser_error_position(p, nullptr, &column), KEL_SUCCESS);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(column, 5u);
    // A later error replaces it; this one has no place.
    EXPECT_EQ(kel_xml_parser_done(p, nullptr), KEL_EFAILED);
    EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_ENOENT);
}

TEST_F(XmlParseTest, DoneTwiceMakesTheParserInactive) {
    kel_xml_parser *p = kel_xml_parser_create(pool_);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(kel_xml_parser_feed(p, "<a/>", 4), KEL_SUCCESS);
    kel_xml_doc *doc = nullptr;
    ASSERT_EQ(kel_xml_parser_done(p, &doc), KEL_SUCCESS);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->root->name, "a");

    kel_xml_doc *again = nullptr;
    EXPECT_EQ(kel_xml_parser_done(p, &again), KEL_EFAILED);
    EXPECT_EQ(again, nullptr);
    char buf[200];
    EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf), "The parser is not active.");
    EXPECT_EQ(kel_xml_parser_feed(p, "<b/>", 4), KEL_EFAILED);
    EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf), "The parser is not active.");
    // The document outlives the parser's Expat handle.
    EXPECT_STREQ(doc->root->name, "a");
}

TEST_F(XmlParseTest, DoneAcceptsANullDocumentPointer) {
    kel_xml_parser *p = kel_xml_parser_create(pool_);
    ASSERT_EQ(kel_xml_parser_feed(p, "<a/>", 4), KEL_SUCCESS);
    EXPECT_EQ(kel_xml_parser_done(p, nullptr), KEL_SUCCESS);
}

TEST_F(XmlParseTest, ErrorTextIsTruncatedToTheBuffer) {
    kel_xml_parser *p = kel_xml_parser_create(pool_);
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(kel_xml_parser_geterror(p, buf, 5), "No e");
    EXPECT_EQ(buf[5], 'x');
    ASSERT_EQ(kel_xml_parser_feed(p, "<a></b>", 7), KEL_EFAILED);
    EXPECT_STREQ(kel_xml_parser_geterror(p, buf, 9), "XML pars");
    EXPECT_EQ(kel_xml_parser_done(p, nullptr), KEL_EFAILED);
}

TEST_F(XmlParseTest, PoolGoingFreesAnActiveParser) {
    // The leak checker of the sanitizer build sees it if the Expat parser stays behind.
    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    kel_xml_parser *p = kel_xml_parser_create(sub);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(kel_xml_parser_feed(p, "<a><b>", 6), KEL_SUCCESS);
    kel_pool_destroy(sub);
}

TEST_F(XmlParseTest, PiecesOfEverySizeGiveTheSameTree) {
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        std::string text = read_fixture(name);
        ASSERT_FALSE(text.empty());
        kel_xml_doc *whole = parse(text);
        ASSERT_NE(whole, nullptr);
        // Piece boundaries may split runs of text differently, so texts are compared joined.
        const std::string want = dump(whole->root, DumpMode{whole});
        const std::string want_table = uris(whole);
        for (size_t size = 1; size <= text.size(); ++size) {
            SCOPED_TRACE(size);
            kel_xml_parser *p = kel_xml_parser_create(pool_);
            for (size_t off = 0; off < text.size(); off += size) {
                size_t n = std::min(size, text.size() - off);
                ASSERT_EQ(kel_xml_parser_feed(p, text.data() + off, n), KEL_SUCCESS);
            }
            kel_xml_doc *doc = nullptr;
            ASSERT_EQ(kel_xml_parser_done(p, &doc), KEL_SUCCESS);
            ASSERT_EQ(dump(doc->root, DumpMode{doc}), want);
            ASSERT_EQ(uris(doc), want_table);
            kel_pool_clear(pool_);
            whole = parse(text);
            ASSERT_NE(whole, nullptr);
        }
    }
}

TEST_F(XmlParseTest, PiecesOfEverySizeGiveTheSameError) {
    const std::string text = "<r xmlns:a=\"urn:a\"><a:x>t</a:x><b:y/></r>";
    for (size_t size = 1; size <= text.size(); ++size) {
        SCOPED_TRACE(size);
        kel_xml_parser *p = kel_xml_parser_create(pool_);
        kel_status_t rv = KEL_SUCCESS;
        for (size_t off = 0; off < text.size() && rv == KEL_SUCCESS; off += size) {
            rv = kel_xml_parser_feed(p, text.data() + off, std::min(size, text.size() - off));
        }
        EXPECT_EQ(rv, KEL_EFAILED);
        char buf[200];
        EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf),
                     "An undefined namespace prefix was used.");
        kel_pool_clear(pool_);
    }
}

// Tokens far longer than the pieces that bring them (an attribute value, a name, a comment, a
// processing instruction, text, CDATA), each between short ones, give the tree of the whole
// document in pieces of any size; and an error in such a token, or just behind it, is still
// found, by a feed or by done, with the text the whole document gives.
TEST_F(XmlParseTest, LongTokensInPiecesOfAnySize) {
    const std::string big(200000, 'x');
    struct Case {
        const char *what;
        std::string doc;
    };
    const Case docs[] = {
        {"attribute", "<r><a k=\"1\"/><a v=\"" + big + "&amp;\" w=\"2\">t</a><b/></r>"},
        {"name", "<r><a" + big + " k=\"1\"/>tail</r>"},
        {"comment", "<r>x<!--" + big + "-->y</r>"},
        {"processing instruction", "<r>x<?p " + big + "?>y</r>"},
        {"text", "<r><a/>" + big + "<b/></r>"},
        {"CDATA", "<r><![CDATA[" + big + "]]></r>"},
    };
    const Case bad[] = {
        {"'<' in an attribute value", "<r><a v=\"" + big + "<\"/></r>"},
        {"a mismatched tag after a long one", "<r><a v=\"" + big + "\"></b></r>"},
        {"an unclosed comment", "<r><!--" + big + "</r>"},
    };
    const size_t sizes[] = {1, 3, 1000, 8192, 65536, 65537, 300000};
    auto feed = [&](const std::string &text, size_t size, kel_xml_doc **doc) {
        kel_xml_parser *p = kel_xml_parser_create(pool_);
        kel_status_t rv = KEL_SUCCESS;
        for (size_t off = 0; off < text.size() && rv == KEL_SUCCESS; off += size) {
            rv = kel_xml_parser_feed(p, text.data() + off, std::min(size, text.size() - off));
        }
        if (rv == KEL_SUCCESS) rv = kel_xml_parser_done(p, doc);
        char buf[200];
        return rv == KEL_SUCCESS ? std::string() : kel_xml_parser_geterror(p, buf, sizeof buf);
    };
    for (const Case &c : docs) {
        SCOPED_TRACE(c.what);
        kel_xml_doc *whole = parse(c.doc);
        ASSERT_NE(whole, nullptr);
        const std::string want = dump(whole->root, DumpMode{whole});
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            kel_xml_doc *doc = nullptr;
            EXPECT_EQ(feed(c.doc, size, &doc), "");
            ASSERT_NE(doc, nullptr);
            EXPECT_TRUE(dump(doc->root, DumpMode{doc}) == want) << "the trees differ";
        }
    }
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        std::string want;
        ASSERT_EQ(parse(c.doc, &want), nullptr);
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            kel_xml_doc *doc = nullptr;
            EXPECT_EQ(feed(c.doc, size, &doc), want);
            EXPECT_EQ(doc, nullptr);
        }
    }
}

TEST_F(XmlParseTest, FixtureTreeIsResolved) {
    // Spot checks on the multistatus fixture, worked out by hand from its text.
    kel_xml_doc *doc = parse(read_fixture("multistatus.xml"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(uris(doc), "DAV:|http://example.com/ns/props|urn:example:a&amp;b");
    kel_xml_elem *root = doc->root;
    EXPECT_STREQ(root->name, "multistatus");
    EXPECT_EQ(root->ns, KEL_XML_DAV_NS);
    EXPECT_STREQ(root->lang, "en");
    kel_xml_elem *response = root->first_child;
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response->name, "response");
    EXPECT_EQ(response->lang, root->lang);
}

class XmlFileTest : public XmlParseTest {};

TEST_F(XmlFileTest, SmallAndLargeBuffersGiveTheSameTree) {
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        kel_xml_doc *whole = parse(read_fixture(name));
        ASSERT_NE(whole, nullptr);
        const std::string want = dump(whole->root, DumpMode{whole});
        for (kel_size_t size :
             {kel_size_t{1}, kel_size_t{7}, kel_size_t{4096}, kel_size_t{1} << 20}) {
            SCOPED_TRACE(size);
            kel_file_t *f = nullptr;
            ASSERT_EQ(kel_file_open(&f, fixture(name).c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT,
                                    pool_),
                      KEL_SUCCESS);
            kel_xml_parser *p = reinterpret_cast<kel_xml_parser *>(&f);
            kel_xml_doc *doc = nullptr;
            ASSERT_EQ(kel_xml_parse_file(pool_, &p, &doc, f, size), KEL_SUCCESS);
            EXPECT_EQ(p, nullptr);
            ASSERT_NE(doc, nullptr);
            EXPECT_EQ(dump(doc->root, DumpMode{doc}), want);
        }
    }
}

TEST_F(XmlFileTest, FailuresLeaveTheParserToAsk) {
    kel::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        const char *content;
        kel_status_t rv;
        bool parser_kept;  // a failed feed keeps it, a failed end of document does not
        const char *text;
        kel_size_t line, column;  // where the fault is, read in pieces of 3 bytes
    } cases[] = {
        {"<a>\n<b></a>", KEL_EFAILED, true, "XML parser error code: mismatched tag (7)", 2, 5},
        {"<r>\n\n <p:a/></r>", KEL_EFAILED, true, "An undefined namespace prefix was used.", 3, 1},
        {"<a>", KEL_EFAILED, false, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = dir.file("doc.xml");
        FILE *out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fputs(c.content, out);
        fclose(out);
        kel_file_t *f = nullptr;
        ASSERT_EQ(kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool_),
                  KEL_SUCCESS);
        kel_xml_parser *p = nullptr;
        kel_xml_doc *doc = nullptr;
        EXPECT_EQ(kel_xml_parse_file(pool_, &p, &doc, f, 3), c.rv);
        EXPECT_EQ(doc, nullptr);
        if (c.parser_kept) {
            ASSERT_NE(p, nullptr);
            char buf[200];
            EXPECT_STREQ(kel_xml_parser_geterror(p, buf, sizeof buf), c.text);
            kel_size_t line = 0, column = 0;
            EXPECT_EQ(kel_xml_parser_error_position(p, &line, &column), KEL_SUCCESS);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(column, c.column);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST_F(XmlFileTest, ReadErrorsPassThrough) {
    kel::test::TempDir dir;
    kel_file_t *f = nullptr;
    // Reading a directory fails with EISDIR.
    ASSERT_EQ(kel_file_open(&f, dir.path().c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    kel_xml_parser *p = nullptr;
    kel_xml_doc *doc = nullptr;
    EXPECT_EQ(kel_xml_parse_file(pool_, &p, &doc, f, 64), KEL_EISDIR);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(doc, nullptr);
}

TEST_F(XmlFileTest, ZeroBufferIsRefused) {
    kel_file_t *f = nullptr;
    ASSERT_EQ(kel_file_open(&f, fixture("propfind.xml").c_str(), KEL_FOPEN_READ,
                            KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    kel_xml_parser *p = reinterpret_cast<kel_xml_parser *>(&f);
    kel_xml_doc *doc = nullptr;
    EXPECT_EQ(kel_xml_parse_file(pool_, &p, &doc, f, 0), KEL_EINVAL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(doc, nullptr);
}

// A document nested this deep, or this wide, must not exhaust the stack anywhere.
constexpr int kHuge = 100000;

TEST_F(XmlParseTest, DeepAndWideDocumentsParse) {
    std::string deep;
    for (int i = 0; i < kHuge; ++i) deep += "<a>";
    for (int i = 0; i < kHuge; ++i) deep += "</a>";
    kel_xml_doc *doc = parse(deep);
    ASSERT_NE(doc, nullptr);
    int depth = 0;
    for (kel_xml_elem *e = doc->root; e != nullptr; e = e->first_child) ++depth;
    EXPECT_EQ(depth, kHuge);

    std::string wide = "<r xmlns=\"urn:w\">";
    for (int i = 0; i < kHuge; ++i) wide += "<c/>";
    wide += "</r>";
    doc = parse(wide);
    ASSERT_NE(doc, nullptr);
    int width = 0;
    for (kel_xml_elem *e = doc->root->first_child; e != nullptr; e = e->next) {
        ++width;
        ASSERT_EQ(e->ns, 1);
    }
    EXPECT_EQ(width, kHuge);
}

TEST_F(XmlParseTest, ManyDeclarationsStayCheap) {
    // Every element declares a new URI and the innermost uses the outermost prefix: the
    // lookups and registrations must not grow with the depth.
    std::string text;
    for (int i = 0; i < kHuge; ++i)
        text += "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) +
                "=\"urn:example:" + std::to_string(i) + "\">";
    text += "<p0:x/>";
    for (int i = kHuge - 1; i >= 0; --i) text += "</p" + std::to_string(i) + ":e>";
    kel_xml_doc *doc = parse(text);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->namespaces->nelts, kHuge + 1);
    kel_xml_elem *e = doc->root;
    while (e->first_child != nullptr) e = e->first_child;
    EXPECT_STREQ(e->name, "x");
    EXPECT_EQ(e->ns, 1);
    EXPECT_EQ(e->parent->ns, kHuge);
}

constexpr const char kLaughsDtd[] =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
    "]>";

TEST_F(XmlParseTest, EntityAmplificationIsRefused) {
    // In an attribute value Expat must expand the reference, and its amplification limit
    // stops it.
    std::string error;
    EXPECT_EQ(parse(std::string(kLaughsDtd) + "<lolz a=\"&lol9;\"/>", &error), nullptr);
    EXPECT_EQ(error,
              "XML parser error code: limit on input amplification factor (from DTD and "
              "entities) breached (43)");
    // In content the reference reaches the default handler unexpanded and is dropped.
    kel_xml_doc *doc = parse(std::string(kLaughsDtd) + "<lolz>&lol9;</lolz>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(dump(doc->root), "lolz#-10 {}");
}

TEST_F(XmlParseTest, InsertUriScansFromTheEnd) {
    kel_array_t *t = kel_array_make(pool_, 2, sizeof(const char *));
    ASSERT_NE(t, nullptr);
    const char a[] = "urn:a", b[] = "urn:b", a2[] = "urn:a";
    EXPECT_EQ(kel_xml_insert_uri(t, a), 0);
    EXPECT_EQ(kel_xml_insert_uri(t, b), 1);
    EXPECT_EQ(kel_xml_insert_uri(t, a2), 0);  // compared by content
    EXPECT_EQ(t->nelts, 2);
    EXPECT_EQ(KEL_ARRAY_IDX(t, 0, const char *), a);  // the pointer, not a copy
    EXPECT_EQ(kel_xml_insert_uri(t, ""), KEL_XML_NO_NS);
    EXPECT_EQ(t->nelts, 2);
    // With an entry placed twice by hand, the later one is found.
    KEL_ARRAY_PUSH(t, const char *) = a;
    EXPECT_EQ(kel_xml_insert_uri(t, "urn:a"), 2);
}

TEST_F(XmlParseTest, TextAppendLinksWithoutCopying) {
    kel_text_header h = {nullptr, nullptr};
    const char *pieces[] = {"one", "", "three"};
    for (const char *s : pieces) kel_text_append(pool_, &h, s);
    int i = 0;
    for (kel_text *t = h.first; t != nullptr; t = t->next, ++i) {
        ASSERT_LT(i, 3);
        EXPECT_EQ(t->text, pieces[i]);
    }
    EXPECT_EQ(i, 3);
    ASSERT_NE(h.last, nullptr);
    EXPECT_EQ(h.last->text, pieces[2]);
    EXPECT_EQ(h.last->next, nullptr);
}

TEST_F(XmlParseTest, QuoteStringEscapes) {
    struct Case {
        const char *in;
        int quotes;
        const char *out;
    } cases[] = {
        {"a<b>c&d", 0, "a&lt;b&gt;c&amp;d"},
        {"say \"hi\" 'there'", 0, "say \"hi\" 'there'"},
        {"say \"hi\" 'there'", 1, "say &quot;hi&quot; 'there'"},
        {"&&", 1, "&amp;&amp;"},
        {"<\">", 1, "&lt;&quot;&gt;"},
        {"caf\xc3\xa9 & \xe6\x97\xa5", 0, "caf\xc3\xa9 &amp; \xe6\x97\xa5"},
        // White space a parse would not give back as it was (XML 1.0, sections 2.11 and 3.3.3).
        {"a\tb\nc\rd\r\n", 1, "a&#9;b&#10;c&#13;d&#13;&#10;"},
        {"a\tb\nc\rd\r\n", 0, "a\tb\nc&#13;d&#13;\n"},
        {"", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(kel_xml_quote_string(pool_, c.in, c.quotes), c.out);
    }
    // Nothing to escape: the very same pointer comes back.
    const char plain[] = "plain text, 'even' this";
    EXPECT_EQ(kel_xml_quote_string(pool_, plain, 1), plain);
    const char quoted[] = "a \"b\"";
    EXPECT_EQ(kel_xml_quote_string(pool_, quoted, 0), quoted);
}

}  // namespace
