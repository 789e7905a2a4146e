// SPDX-License-Identifier: MIT
// XML through the C++ interface: a parser fed in pieces, the tree walked as ranges of
// children, attributes and text pieces with their namespaces, the writer, the errors as values,
// and parsers that outlive their pool.
#include <string>
#include <string_view>
#include <vector>

#include "cxx_test.h"
#include "kel_test.h"
#include "kel_xml.hpp"

#define CxxXml KEL_CXX_SUITE(CxxXml)

namespace {

using kel::xml::Attribute;
using kel::xml::Element;

class CxxXml : public kel::test::CxxPoolTest {
  protected:
    // The document of text, fed piece bytes at a time.
    kel::Result<kel::xml::Document> parse(std::string_view text, std::size_t piece = 7) {
        auto parser = kel::xml::Parser::create(pool_);
        if (!parser) return kel::unexpected(parser.error());
        for (std::size_t at = 0; at < text.size(); at += piece) {
            if (kel::Status s = parser->feed(text.substr(at, piece)); !s.ok()) {
                error_ = parser->error();
                return kel::unexpected(s);
            }
        }
        auto doc = parser->done();
        if (!doc) error_ = parser->error();
        return doc;
    }
    std::string error_;
};

TEST_F(CxxXml, TreeWalksAsRanges) {
    auto doc = parse(
        "<?xml version='1.0'?>\n"
        "<basket xmlns='urn:fruit' xmlns:p='urn:price' xml:lang='en'>"
        "<apple colour='red' p:eur='1.5'>Cox &amp; Orange</apple>"
        "<pear colour='green'>Concorde</pear>tail"
        "</basket>");
    ASSERT_TRUE(doc.has_value()) << error_;
    const Element root = doc->root();
    EXPECT_EQ(root.name(), "basket");
    const int fruit = doc->namespace_index("urn:fruit");
    const int price = doc->namespace_index("urn:price");
    ASSERT_GT(fruit, KEL_XML_DAV_NS);
    ASSERT_GT(price, KEL_XML_DAV_NS);
    EXPECT_EQ(doc->namespaces()[KEL_XML_DAV_NS], std::string_view("DAV:"));
    EXPECT_EQ(root.ns(), fruit);
    EXPECT_EQ(root.lang(), "en");

    std::vector<std::string> names, texts;
    for (const Element &child : root.children()) {
        names.emplace_back(child.name());
        texts.emplace_back(child.text(pool_));
        EXPECT_EQ(child.ns(), fruit);  // the default namespace holds for elements
        EXPECT_EQ(child.parent(), root);
        EXPECT_EQ(child.lang(), "en");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "pear"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Cox & Orange", "Concorde"}));

    const Element apple = root.child("apple", fruit);
    ASSERT_TRUE(apple);
    EXPECT_FALSE(root.child("apple"));  // not in the default namespace's absence
    std::vector<std::string> attrs;
    for (Attribute a : apple.attributes()) {
        attrs.push_back(std::string(a.name()) + "=" + std::string(a.value()) + "@" +
                        std::to_string(a.ns()));
    }
    // Unprefixed attributes are in no namespace; the list runs against document order.
    EXPECT_EQ(attrs, (std::vector<std::string>{"eur=1.5@" + std::to_string(price),
                                               "colour=red@" + std::to_string(KEL_XML_NO_NS)}));
    EXPECT_EQ(apple.attribute("colour").value_or(""), "red");
    EXPECT_EQ(apple.attribute("eur", price).value_or(""), "1.5");
    EXPECT_FALSE(apple.attribute("eur").has_value());
    std::string tail;
    for (std::string_view piece : root.last_child().trailing_text()) tail += piece;
    EXPECT_EQ(tail, "tail");
}

TEST_F(CxxXml, WritesTheTreeBack) {
    auto doc = parse("<a x='&quot;1&quot;'>b &lt; c<d/></a>", 1);
    ASSERT_TRUE(doc.has_value()) << error_;
    doc->root().quote(pool_);
    EXPECT_EQ(doc->root().to_text(pool_), "<a x=\"&quot;1&quot;\">b &lt; c<d/></a>");
    EXPECT_EQ(doc->root().to_text(pool_, KEL_XML_TEXT_INNER), "b &lt; c<d/>");
    EXPECT_EQ(doc->root().first_child().empty_text(pool_), "<d/>\r\n");
    EXPECT_EQ(kel::xml::quote(pool_, "<a & \"b\">'", true), "&lt;a &amp; &quot;b&quot;&gt;'");
    EXPECT_EQ(kel::xml::quote(pool_, "<a & \"b\">'", false), "&lt;a &amp; \"b\"&gt;'");
    EXPECT_EQ(kel::xml::quote(pool_, std::string_view("a\0b", 3), false).data(), nullptr);
}

TEST_F(CxxXml, ErrorsAreValuesWithTheirText) {
    struct Case {
        std::string_view text;
    } cases[] = {{"<a><b></a>"}, {"<a>"}, {"<p:a/>"}, {"not xml"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        error_.clear();
        auto doc = parse(c.text);
        EXPECT_EQ(doc.error(), KEL_EFAILED);
        EXPECT_FALSE(error_.empty());
    }
    // The place of an error is kept past done(): line 2, where Expat stops in the end tag
    // that does not match.
    auto bad = kel::xml::Parser::create(pool_);
    KEL_ASSERT_OK(bad);
    EXPECT_EQ(bad->error_position().error(), KEL_ENOENT);
    EXPECT_EQ(bad->feed("<a>\n  <b></a>").code(), KEL_EFAILED);
    EXPECT_EQ(bad->done().error(), KEL_EFAILED);
    auto at = bad->error_position();
    KEL_ASSERT_OK(at);
    EXPECT_EQ(at->line, 2u);
    EXPECT_EQ(at->column, 7u);

    auto parser = kel::xml::Parser::create(pool_);
    KEL_ASSERT_OK(parser);
    ASSERT_TRUE(parser->feed("<a/>").ok());
    KEL_ASSERT_OK(parser->done());
    EXPECT_EQ(parser->done().error(), KEL_EBADF);  // done already
    EXPECT_EQ(parser->feed("<b/>").code(), KEL_EBADF);
}

TEST_F(CxxXml, ParsesAFile) {
    kel::test::TempDir dir;
    auto f = kel::File::open(pool_, dir.file("doc.xml"),
                             KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(f);
    std::string text = "<list>";
    for (int i = 0; i < 1000; ++i) text += "<item n='" + std::to_string(i) + "'/>";
    text += "</list>";
    ASSERT_TRUE(f->write(text).ok());
    ASSERT_TRUE(f->seek(KEL_SET, 0).has_value());
    auto doc = kel::xml::parse_file(pool_, *f, 100);
    KEL_ASSERT_OK(doc);
    int items = 0;
    for (const Element &item : doc->root().children())
        items += item.attribute("n").value_or("") == std::to_string(items);
    EXPECT_EQ(items, 1000);

    ASSERT_TRUE(f->seek(KEL_SET, 3).has_value());  // starts inside a tag
    std::string why;
    EXPECT_EQ(kel::xml::parse_file(pool_, *f, 100, &why).error(), KEL_EFAILED);
    EXPECT_FALSE(why.empty());
}

TEST_F(CxxXml, ParserOutlivesItsPool) {
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto parser = kel::xml::Parser::create(*child);
    KEL_ASSERT_OK(parser);
    ASSERT_TRUE(parser->feed("<unfinished>").ok());
    *child = kel::Pool();  // frees the Expat parser
    EXPECT_FALSE(*parser);
    EXPECT_EQ(parser->feed("</unfinished>").code(), KEL_EBADF);
    EXPECT_EQ(parser->done().error(), KEL_EBADF);

    // A parser given up early frees Expat's parser with it (the leak check would tell).
    auto early = kel::xml::Parser::create(pool_);
    KEL_ASSERT_OK(early);
    ASSERT_TRUE(early->feed("<half").ok());
}

}  // namespace
