// SPDX-License-Identifier: MIT
// kel xml: documents written back in the writer's four styles, the tree view with namespace
// indexes, and parse errors with the parser's text. Expected texts follow the writer's rules:
// attributes in the reverse of document order, nsN prefixes numbered by the URI table (DAV:
// first, then the URIs as registered: one element's declarations last first), empty elements
// as one tag, xml:lang where an element sets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::expect_kel;

const std::string kDoc =
    "<?xml version=\"1.0\"?>\n"
    "<!-- a comment -->\n"
    "<b:lib xmlns:b=\"urn:books\" xml:lang=\"en\" id=\"7\" kind=\"home\">"
    "<book b:isbn=\"1-2\" title=\"A &quot;B&quot; &amp; C\">Tom &lt;&amp;&gt; Jerry</book>"
    "<empty a=\"1\"/>tail"
    "</b:lib>";

TEST(KelXml, Styles) {
    const std::string content =
        "<book title=\"A &quot;B&quot; &amp; C\" ns1:isbn=\"1-2\">Tom &lt;&amp;&gt; Jerry</book>"
        "<empty a=\"1\"/>tail";
    expect_kel({{"xml"},
                kDoc,
                0,
                "<ns1:lib kind=\"home\" id=\"7\" xml:lang=\"en\">" + content + "</ns1:lib>\n",
                ""});
    expect_kel({{"xml", "--style", "inner"}, kDoc, 0, content + "\n", ""});
    expect_kel(
        {{"xml", "--style=lang-inner"}, kDoc, 0, std::string("en\0", 3) + content + "\n", ""});
    expect_kel({{"xml", "--style", "full-ns-lang", "-"},
                kDoc,
                0,
                "<ns1:lib kind=\"home\" id=\"7\" xml:lang=\"en\" xmlns:ns1=\"urn:books\" "
                "xmlns:ns0=\"DAV:\">" +
                    content + "</ns1:lib>\n",
                ""});
    // Whitespace makes an element non-empty; no children and no text make it one tag.
    expect_kel({{"xml"}, "<r x=\"1\"> </r>", 0, "<r x=\"1\"> </r>\n", ""});
    expect_kel({{"xml"}, "<r x=\"1\"></r>", 0, "<r x=\"1\"/>\n", ""});
}

TEST(KelXml, TreeWithNamespaceIndexes) {
    const std::string doc =
        "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" xml:lang=\"de\">\n"
        "  <p:x p:k=\"v\" k=\"w\">one<y xml:lang=\"fr\"/>two</p:x>\n"
        "  <z xmlns=\"\">t&#9;</z>\n"
        "</r>";
    expect_kel({{"xml", "--tree"},
                doc,
                0,
                "namespaces\n"
                "  ns0  DAV:\n"
                "  ns1  urn:p\n"
                "  ns2  urn:a\n"
                "tree\n"
                "  ns2:r  xml:lang=\"de\"\n"
                "    xmlns = ns2\n"
                "    xmlns:p = ns1\n"
                "    \"\\n  \"\n"
                "    ns1:x\n"
                "      @ns1:k = \"v\"\n"
                "      @k = \"w\"\n"
                "      \"one\"\n"
                "      ns2:y  xml:lang=\"fr\"\n"
                "      \"two\"\n"
                "    \"\\n  \"\n"
                "    z\n"
                "      xmlns undeclared\n"
                "      \"t\\t\"\n"
                "    \"\\n\"\n",
                ""});
}

// A document nested 80,000 levels deep (560 KB): one line per element, indented two spaces a
// level up to the 32 levels the help gives and no deeper, written as the walk goes. Outside the
// sanitizers (whose shadow memory a limit on address space would refuse), kel runs with
// 512 MB of address space: the tree of the document fits many times over, its whole text
// indented without a cap (some 6 GB of spaces) would not.
TEST(KelXml, TreeOfADeepDocument) {
    constexpr int kDepth = 80000;
    constexpr std::size_t kCapLevels = 32;
    kel::test::TempDir dir;
    std::string doc;
    for (int i = 0; i < kDepth; ++i) doc += "<a>";
    for (int i = 0; i < kDepth; ++i) doc += "</a>";
    ASSERT_EQ(doc.size(), 560000u);
    ASSERT_TRUE(kel::test::write_file(dir.file("deep.xml"), doc));
    const std::string out = dir.file("tree.txt");
    std::string command = "LD_LIBRARY_PATH='" + kel::test::kel_prefix() + "/lib' '" +
                          kel::test::kel_path() + "' xml --tree '" + dir.file("deep.xml") +
                          "' > '" + out + "'";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    command = "ulimit -v 524288 && " + command;
#endif
    ASSERT_EQ(kel::test::shell(command).first, 0) << command;

    const std::string tree = kel::test::read_file(out);
    std::size_t line_start = 0, lines = 0;
    const std::string head = "namespaces\n  ns0  DAV:\ntree\n";
    ASSERT_EQ(tree.compare(0, head.size(), head), 0);
    for (std::size_t at = head.size(); at < tree.size(); at = line_start) {
        const std::size_t end = tree.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line has no line feed";
        const std::size_t level = std::min<std::size_t>(lines, kCapLevels - 1) + 1;
        ASSERT_EQ(tree.compare(at, end - at, std::string(2 * level, ' ') + "a"), 0)
            << "element line " << lines << " reads '" << tree.substr(at, 80) << "'";
        ++lines;
        line_start = end + 1;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kDepth));
}

// A fault is placed as FILE:LINE:COLUMN, lines and columns counted from 1 as compilers count
// them (columns in characters): at the name of an end tag that does not match, where the text
// ends for an unclosed document, at the start of a tag with an undefined prefix. The line
// ends with the parser's text: no status text follows it.
TEST(KelXml, ErrorsSayWhere) {
    std::string long_doc = "<r>\n";
    for (int i = 0; i < 20000; ++i) long_doc += "<x/>\n";  // 100 KB: more than one read
    long_doc += "</b>";
    const std::string mismatched = " XML parser error code: mismatched tag (7)\n";
    const std::string no_element = " XML parser error code: no element found (3)\n";
    const kel::test::KelCase cases[] = {
        {{"xml"}, "<a><b></a>", 1, "", "kel xml: standard input:1:9:" + mismatched},
        {{"xml"}, "<a>\xc3\xa9\xc3\xa9<b></a>", 1, "", "standard input:1:11:" + mismatched},
        {{"xml"}, "<r>\n  <a>one\n  </b>\n</r>", 1, "", "standard input:3:5:" + mismatched},
        {{"xml"}, long_doc, 1, "", "standard input:20002:3:" + mismatched},
        {{"xml"}, "<a>\n\n<b>", 1, "", "kel xml: standard input:3:4:" + no_element},
        {{"xml"}, "", 1, "", "kel xml: standard input:1:1:" + no_element},
        {{"xml", "--tree"},
         "<r>\n\n  <p:x/></r>",
         1,
         "",
         "kel xml: standard input:3:3: An undefined namespace prefix was used\n"},
    };
    for (const kel::test::KelCase &c : cases) expect_kel(c);
}

TEST(KelXml, ParseErrorsAndUsage) {
    kel::test::TempDir dir;
    ASSERT_TRUE(kel::test::write_file(dir.file("bad.xml"), "<a><b></a>"));
    expect_kel(
        {{"xml", dir.file("bad.xml")},
         "",
         1,
         "",
         "kel xml: " + dir.file("bad.xml") + ":1:9: XML parser error code: mismatched tag (7)\n"});
    expect_kel({{"xml"}, "<a:b/>", 1, "", "An undefined namespace prefix was used"});
    expect_kel({{"xml", "--tree"}, "<a>\xff</a>", 1, "", "not well-formed"});
    expect_kel({{"xml", dir.file("none.xml")}, "", 1, "", "No such file or directory"});
    expect_kel({{"xml", dir.path()}, "", 1, "", "Is a directory"});
    expect_kel({{"xml", "--style", "pretty"}, "", 2, "", "kel xml: no style 'pretty'"});
    expect_kel({{"xml", "--style", "full", "--tree"}, "", 2, "", "exclude each other"});
    expect_kel({{"xml", "a", "b"}, "", 2, "", "one FILE at most"});
}

}  // namespace
