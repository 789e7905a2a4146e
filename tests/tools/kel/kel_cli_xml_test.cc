// SPDX-License-Identifier: MIT
// kel xml: documents written back in the writer's four styles, the tree view with namespace
// indexes, and parse errors with the parser's text. Expected texts follow the writer's rules:
// attributes in the reverse of document order, nsN prefixes numbered by the URI table (DAV:
// first, then the URIs as registered: one element's declarations last first), empty elements
// as one tag, xml:lang where an element sets it.
#include <gtest/gtest.h>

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

TEST(KelXml, ParseErrorsAndUsage) {
    kel::test::TempDir dir;
    ASSERT_TRUE(kel::test::write_file(dir.file("bad.xml"), "<a><b></a>"));
    expect_kel({{"xml", dir.file("bad.xml")},
                "",
                1,
                "",
                "kel xml: " + dir.file("bad.xml") + ": XML parser error code: mismatched tag"});
    expect_kel(
        {{"xml"}, "", 1, "", "kel xml: standard input: XML parser error code: no element found"});
    expect_kel({{"xml"}, "<a:b/>", 1, "", "An undefined namespace prefix was used"});
    expect_kel({{"xml", "--tree"}, "<a>\xff</a>", 1, "", "not well-formed"});
    expect_kel({{"xml", dir.file("none.xml")}, "", 1, "", "No such file or directory"});
    expect_kel({{"xml", dir.path()}, "", 1, "", "Is a directory"});
    expect_kel({{"xml", "--style", "pretty"}, "", 2, "", "kel xml: no style 'pretty'"});
    expect_kel({{"xml", "--style", "full", "--tree"}, "", 2, "", "exclude each other"});
    expect_kel({{"xml", "a", "b"}, "", 2, "", "one FILE at most"});
}

}  // namespace
