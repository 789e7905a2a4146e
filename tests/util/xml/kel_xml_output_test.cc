// SPDX-License-Identifier: MIT
// Tests of the XML writer: the four styles, the namespace map, the empty-element rule, the
// quoting of a subtree, empty element tags, round trips and documents of extreme shape.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kel.h"
#include "kel_test.h"
#include "kel_xml.h"
#include "xml_tree.h"

namespace {

using kel::test::dump;
using kel::test::DumpMode;

class XmlOutputTest : public kel::test::PoolTest {
  protected:
    kel_xml_doc *parse(std::string_view text) {
        std::string error;
        kel_xml_doc *doc = kel::test::parse(pool_, text, &error);
        EXPECT_NE(doc, nullptr) << error;
        return doc;
    }

    // The text form, with its size checked against the length written plus one.
    std::string text(const kel_xml_elem *e, int style, kel_array_t *ns = nullptr,
                     int *map = nullptr) {
        const char *buf = nullptr;
        kel_size_t size = 0;
        kel_xml_to_text(pool_, e, style, ns, map, &buf, &size);
        EXPECT_NE(buf, nullptr);
        if (buf == nullptr || size == 0) return "<none>";
        EXPECT_EQ(buf[size - 1], '\0');
        return std::string(buf, size - 1);
    }
};

// Decls are read in reverse: xml:lang, then z (index 1), then D ("DAV:", index 0). The
// attributes of D:empty are listed b before a, as they stand in the list.
constexpr const char kDoc[] =
    "<D:prop xmlns:D=\"DAV:\" xmlns:z=\"urn:z\" xml:lang=\"en\">"
    "<z:size unit=\"b\">12</z:size><D:empty a=\"1\" b=\"2\"/> "
    "<z:t xml:lang=\"de\">x</z:t>tail</D:prop>";

constexpr const char kInner[] =
    "<ns1:size unit=\"b\">12</ns1:size><ns0:empty b=\"2\" a=\"1\"/> "
    "<ns1:t xml:lang=\"de\">x</ns1:t>tail";

TEST_F(XmlOutputTest, StylesOfTheRoot) {
    kel_xml_doc *doc = parse(kDoc);
    ASSERT_NE(doc, nullptr);
    const std::string inner = kInner;
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL),
              "<ns0:prop xml:lang=\"en\">" + inner + "</ns0:prop>");
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_INNER), inner);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_LANG_INNER), std::string("en\0", 3) + inner);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces),
              "<ns0:prop xml:lang=\"en\" xmlns:ns1=\"urn:z\" xmlns:ns0=\"DAV:\">" + inner +
                  "</ns0:prop>");
    // An unknown style is INNER.
    EXPECT_EQ(text(doc->root, 42), inner);
    EXPECT_EQ(text(doc->root, -1), inner);
}

TEST_F(XmlOutputTest, StylesOfAChild) {
    kel_xml_doc *doc = parse(kDoc);
    ASSERT_NE(doc, nullptr);
    kel_xml_elem *size = doc->root->first_child;
    kel_xml_elem *t = doc->root->last_child;
    // An inherited lang is not repeated in FULL; the trailing text is not part of the form.
    EXPECT_EQ(text(size, KEL_XML_TEXT_FULL), "<ns1:size unit=\"b\">12</ns1:size>");
    EXPECT_EQ(text(t, KEL_XML_TEXT_FULL), "<ns1:t xml:lang=\"de\">x</ns1:t>");
    // FULL_NS_LANG always writes the lang in force.
    EXPECT_EQ(text(size, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces),
              "<ns1:size unit=\"b\" xml:lang=\"en\" xmlns:ns1=\"urn:z\" xmlns:ns0=\"DAV:\">12"
              "</ns1:size>");
    EXPECT_EQ(text(size, KEL_XML_TEXT_LANG_INNER), std::string("en\0", 3) + "12");
    // Without a table FULL_NS_LANG declares nothing.
    EXPECT_EQ(text(size, KEL_XML_TEXT_FULL_NS_LANG),
              "<ns1:size unit=\"b\" xml:lang=\"en\">12</ns1:size>");
}

TEST_F(XmlOutputTest, MapRenumbersNamesButNotDeclarations) {
    kel_xml_doc *doc = parse(kDoc);
    ASSERT_NE(doc, nullptr);
    int map[] = {0, 5};
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL, nullptr, map),
              "<ns0:prop xml:lang=\"en\"><ns5:size unit=\"b\">12</ns5:size>"
              "<ns0:empty b=\"2\" a=\"1\"/> <ns5:t xml:lang=\"de\">x</ns5:t>tail</ns0:prop>");
    int shifted[] = {3, 7};
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces, shifted),
              "<ns3:prop xml:lang=\"en\" xmlns:ns1=\"urn:z\" xmlns:ns0=\"DAV:\">"
              "<ns7:size unit=\"b\">12</ns7:size><ns3:empty b=\"2\" a=\"1\"/> "
              "<ns7:t xml:lang=\"de\">x</ns7:t>tail</ns3:prop>");
}

TEST_F(XmlOutputTest, EmptyElementRule) {
    using namespace std::string_literals;  // LANG_INNER texts hold a NUL
    struct Case {
        const char *doc;
        int style;
        std::string out;
    } cases[] = {
        {"<a x=\"1\" y=\"2\"/>", KEL_XML_TEXT_FULL, "<a y=\"2\" x=\"1\"/>"},
        {"<a x=\"1\"></a>", KEL_XML_TEXT_FULL, "<a x=\"1\"/>"},
        {"<a> </a>", KEL_XML_TEXT_FULL, "<a> </a>"},
        {"<a>\n</a>", KEL_XML_TEXT_FULL, "<a>\n</a>"},
        {"<a><b/></a>", KEL_XML_TEXT_FULL, "<a><b/></a>"},
        {"<a/>", KEL_XML_TEXT_INNER, ""},
        {"<a/>", KEL_XML_TEXT_LANG_INNER, "\0"s},
        {"<a xml:lang=\"\"/>", KEL_XML_TEXT_LANG_INNER, "\0"s},
        {"<a xml:lang=\"fr\"/>", KEL_XML_TEXT_LANG_INNER, "fr\0"s},
        {"<a xml:lang=\"fr\"/>", KEL_XML_TEXT_FULL, "<a xml:lang=\"fr\"/>"},
        {"<a xml:lang=\"\"/>", KEL_XML_TEXT_FULL, "<a xml:lang=\"\"/>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        SCOPED_TRACE(c.style);
        kel_xml_doc *doc = parse(c.doc);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(text(doc->root, c.style), c.out);
    }
    kel_xml_doc *doc = parse("<p:a xmlns:p=\"urn:p\"/>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces),
              "<ns1:a xmlns:ns1=\"urn:p\" xmlns:ns0=\"DAV:\"/>");
}

TEST_F(XmlOutputTest, SizeCountsTheTerminator) {
    kel_xml_doc *doc = parse("<a/>");
    ASSERT_NE(doc, nullptr);
    const char *buf = nullptr;
    kel_size_t size = 99;
    kel_xml_to_text(pool_, doc->root, KEL_XML_TEXT_INNER, nullptr, nullptr, &buf, &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buf[0], '\0');
    kel_xml_to_text(pool_, doc->root, KEL_XML_TEXT_LANG_INNER, nullptr, nullptr, &buf, &size);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(memcmp(buf, "\0\0", 2), 0);
    // psize may be null.
    kel_xml_to_text(pool_, doc->root, KEL_XML_TEXT_FULL, nullptr, nullptr, &buf, nullptr);
    EXPECT_STREQ(buf, "<a/>");
}

TEST_F(XmlOutputTest, EmptyElemTag) {
    kel_xml_doc *doc = parse(
        "<D:r xmlns:D=\"DAV:\" xmlns:q=\"urn:q\"><D:prop a=\"1\"/>"
        "<prop>x</prop><q:n/></D:r>");
    ASSERT_NE(doc, nullptr);
    kel_xml_elem *e = doc->root->first_child;
    EXPECT_STREQ(kel_xml_empty_elem(pool_, e), "<ns0:prop/>\r\n");
    EXPECT_STREQ(kel_xml_empty_elem(pool_, e->next), "<prop/>\r\n");
    EXPECT_STREQ(kel_xml_empty_elem(pool_, e->next->next), "<ns1:n/>\r\n");
}

TEST_F(XmlOutputTest, QuoteElemEscapesTextsAndValues) {
    // Once quoted, FULL gives back the document: every text and value was unescaped by the
    // parse and is escaped again by the quoting.
    constexpr const char kText[] =
        "<a x=\"q&quot;&lt;'\">a&lt;b&amp;c<b y=\"&amp;&gt;\"/>t&gt;<c>\"</c></a>";
    kel_xml_doc *doc = parse(kText);
    ASSERT_NE(doc, nullptr);
    kel_xml_quote_elem(pool_, doc->root);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL),
              "<a x=\"q&quot;&lt;'\">a&lt;b&amp;c<b y=\"&amp;&gt;\"/>t&gt;<c>\"</c></a>");
    EXPECT_EQ(dump(doc->root),
              "a#-10 @x#-10='q&quot;&lt;'' {'a''&lt;''b''&amp;''c'b#-10 @y#-10='&amp;&gt;' {}"
              "'t''&gt;'c#-10 {'\"'}}");
}

TEST_F(XmlOutputTest, QuoteElemReachesTheOwnTrailingText) {
    kel_xml_doc *doc = parse("<r><a>1</a>&lt;<b/></r>");
    ASSERT_NE(doc, nullptr);
    kel_xml_elem *a = doc->root->first_child;
    const char *untouched = a->leading_text.first->text;
    kel_xml_quote_elem(pool_, a);
    EXPECT_STREQ(a->trailing_text.first->text, "&lt;");
    // Nothing needed escaping here: the string is not replaced.
    EXPECT_EQ(a->leading_text.first->text, untouched);
}

// Writes the tree of text in FULL inside an element declaring its prefixes, and in
// FULL_NS_LANG alone, parses both and compares the trees modulo prefixes (and the order of
// attributes, which writing and parsing again turns round).
void expect_round_trip(kel_pool_t *pool, const std::string &text) {
    std::string error;
    kel_xml_doc *doc = kel::test::parse(pool, text, &error);
    ASSERT_NE(doc, nullptr) << error;
    const std::string want = dump(doc->root, DumpMode{doc});
    kel_xml_quote_elem(pool, doc->root);

    const char *full = nullptr;
    kel_xml_to_text(pool, doc->root, KEL_XML_TEXT_FULL, nullptr, nullptr, &full, nullptr);
    std::string wrapped = "<wrap";
    for (int i = doc->namespaces->nelts - 1; i >= 0; --i) {
        wrapped += " xmlns:ns" + std::to_string(i) + "=\"" +
                   KEL_ARRAY_IDX(doc->namespaces, i, const char *) + "\"";
    }
    wrapped += std::string(">") + full + "</wrap>";
    kel_xml_doc *again = kel::test::parse(pool, wrapped, &error);
    ASSERT_NE(again, nullptr) << error << "\n" << wrapped;
    EXPECT_EQ(dump(again->root->first_child, DumpMode{again, true}), want);

    const char *ns_lang = nullptr;
    kel_xml_to_text(pool, doc->root, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces, nullptr, &ns_lang,
                    nullptr);
    again = kel::test::parse(pool, ns_lang, &error);
    ASSERT_NE(again, nullptr) << error << "\n" << ns_lang;
    EXPECT_EQ(dump(again->root, DumpMode{again, true}), want);
    // The declarations come out in the order that registers every URI at its old index.
    EXPECT_EQ(kel::test::uris(again), kel::test::uris(doc));
}

TEST_F(XmlOutputTest, RoundTripsKeepTheTree) {
    const char *const docs[] = {
        kDoc,
        "<a xmlns=\"urn:x\" xml:lang=\"en\"><b xmlns=\"\" k=\"v&amp;&quot;\"><c/></b>"
        "<d xml:lang=\"en\">t&lt;</d><e xml:lang=\"\"><f/></e></a>",
        "<p:a xmlns:p=\"urn:x\" xmlns:q=\"urn:y\" q:k=\"1\" p:k=\"2\"><q:b>&amp;&gt;</q:b></p:a>",
        // Tab, line feed and carriage return by reference stay themselves in values, URIs,
        // xml:lang and text; written as themselves they would come back as spaces (and a
        // carriage return in text as a line feed). Literal ones are already spaces.
        "<a k=\"1&#9;2&#10;3&#13;4&#13;&#10;5\" j=\"x\ty\nz\r\nw\" xmlns:t=\"urn:&#9;t\""
        " xml:lang=\"e&#10;n\"><t:b t:v=\"&#9;\">x&#13;y&#13;&#10;z\r\nw&#9;</t:b></a>",
    };
    for (const char *d : docs) {
        SCOPED_TRACE(d);
        expect_round_trip(pool_, d);
    }
    for (const char *name : kel::test::kFixtures) {
        SCOPED_TRACE(name);
        std::string text = kel::test::read_fixture(name);
        ASSERT_FALSE(text.empty());
        expect_round_trip(pool_, text);
    }
}

constexpr int kHuge = 100000;

TEST_F(XmlOutputTest, DeepAndWideTreesAreWrittenAndQuoted) {
    std::string deep;
    for (int i = 0; i < kHuge - 1; ++i) deep += "<a k=\"&amp;\">";
    deep += "<a>&lt;</a>";
    for (int i = 0; i < kHuge - 1; ++i) deep += "</a>";
    kel_xml_doc *doc = parse(deep);
    ASSERT_NE(doc, nullptr);
    kel_xml_quote_elem(pool_, doc->root);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL), deep);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_INNER), deep.substr(13, deep.size() - 13 - 4));

    std::string wide = "<r>";
    for (int i = 0; i < kHuge; ++i) wide += "<c>&amp;</c>";
    wide += "</r>";
    doc = parse(wide);
    ASSERT_NE(doc, nullptr);
    kel_xml_quote_elem(pool_, doc->root);
    EXPECT_EQ(text(doc->root, KEL_XML_TEXT_FULL_NS_LANG, doc->namespaces),
              "<r xmlns:ns0=\"DAV:\">" + wide.substr(3));
}

}  // namespace
