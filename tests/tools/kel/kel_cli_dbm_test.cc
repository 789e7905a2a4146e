// SPDX-License-Identifier: MIT
// kel dbm: single keys, listings, and import/export of SDBM and gdbm files, with the
// documented escapes: a million lines round-trip byte for byte, bad lines are reported by
// number, and a terminal gets a progress line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;
using kel::test::KelRun;
using kel::test::read_file;
using kel::test::run_kel;
using kel::test::write_file;

class KelDbm : public ::testing::Test {
  protected:
    std::string db(const char *name = "db") const { return dir_.file(name); }
    kel::test::TempDir dir_;
};

TEST_F(KelDbm, SingleKeys) {
    const std::string f = db();
    expect_kel({{"dbm", f, "list"},
                "",
                1,
                "",
                "kel dbm: opening the sdbm database " + f + ": No such file or directory\n"});
    expect_kel({{"dbm", f, "set", "apple", "red"}, "", 0, "", ""});
    EXPECT_TRUE(std::filesystem::exists(f + ".dir") && std::filesystem::exists(f + ".pag"));
    expect_kel({{"dbm", f, "set", "pear", "green\tand\nyellow"}, "", 0, "", ""});
    expect_kel({{"dbm", "--type", "sdbm", f, "set", "--", "-x", "-y"}, "", 0, "", ""});
    expect_kel({{"dbm", f, "get", "apple"}, "", 0, "red\n", ""});
    expect_kel({{"dbm", f, "get", "pear"}, "", 0, "green\\tand\\nyellow\n", ""});
    expect_kel({{"dbm", f, "get", "--raw", "pear"}, "", 0, "green\tand\nyellow", ""});
    expect_kel({{"dbm", f, "set", "apple", "green"}, "", 0, "", ""});
    expect_kel({{"dbm", f, "list"}, "", 0, "-x\napple\npear\n", ""});
    expect_kel(
        {{"dbm", f, "export"}, "", 0, "-x\t-y\napple\tgreen\npear\tgreen\\tand\\nyellow\n", ""});
    expect_kel({{"dbm", f, "delete", "apple"}, "", 0, "", ""});
    expect_kel({{"dbm", f, "get", "apple"}, "", 1, "", "kel dbm: " + f + ": no key 'apple': "});
    expect_kel({{"dbm", f, "delete", "apple"}, "", 1, "", "kel dbm: " + f + ": no key 'apple': "});
    expect_kel({{"dbm", f, "get", "a\tb"}, "", 1, "", "no key 'a\\tb'"});
}

// A notes.pag that holds text is no page file: a set fails and leaves it byte for byte, with
// no notes.dir made beside it; so does every other action.
TEST_F(KelDbm, PageFileOfSomethingElseIsLeftAlone) {
    const std::string notes = db("notes");
    const std::string text = "Buy milk.\nCall the plumber about the kitchen tap.\n";
    ASSERT_TRUE(write_file(notes + ".pag", text));
    const std::string refused = "kel dbm: opening the sdbm database " + notes + ": " + notes +
                                ".pag is not an SDBM page file";
    const KelCase cases[] = {
        {{"dbm", notes, "set", "a", "b"}, "", 1, "", refused},
        {{"dbm", notes, "import"}, "a\tb\n", 1, "", refused},
        {{"dbm", notes, "list"}, "", 1, "", "opening the sdbm database " + notes + ": "},
    };
    for (const KelCase &c : cases) {
        expect_kel(c);
        EXPECT_EQ(read_file(notes + ".pag"), text);
        EXPECT_FALSE(std::filesystem::exists(notes + ".dir"));
    }
}

TEST_F(KelDbm, UsageErrors) {
    const KelCase cases[] = {
        {{"dbm"}, "", 2, "", "kel dbm: needs a FILE and what to do with it"},
        {{"dbm", db()}, "", 2, "", "needs a FILE and what to do with it"},
        {{"dbm", db(), "fetch", "k"}, "", 2, "", "nothing called 'fetch' to do"},
        {{"dbm", db(), "get"}, "", 2, "", "wrong number of arguments for get"},
        {{"dbm", db(), "set", "k"}, "", 2, "", "wrong number of arguments for set"},
        {{"dbm", db(), "list", "x"}, "", 2, "", "wrong number of arguments for list"},
        {{"dbm", db(), "import", "a", "b"}, "", 2, "", "wrong number of arguments for import"},
        {{"dbm", db(), "list", "--raw"}, "", 2, "", "--raw is for get"},
        {{"dbm", "--type"}, "", 2, "", "--type needs a value"},
    };
    for (const KelCase &c : cases) expect_kel(c);
    EXPECT_FALSE(std::filesystem::exists(db() + ".dir"));
}

// Every escape in keys and values, raw bytes that stand for themselves on import, and the
// canonical form export gives back.
TEST_F(KelDbm, EscapesRoundTrip) {
    const std::string in =
        "caf\xc3\xa9\tunicode stays as it is\n"
        "tab\\there\tnew\\nline\n"
        "nul\\x00byte\t\\x00\\x01\\x7f\\xff\\xc3\n"
        "back\\\\slash\t\\r\\\\\n"
        "empty\t\n"
        "raw\x01"
        "ctl\tCR at the end\r\n"
        "upper\\xFF\tUPPER\n";
    const std::string out =
        "back\\\\slash\t\\r\\\\\n"
        "caf\xc3\xa9\tunicode stays as it is\n"
        "empty\t\n"
        "nul\\x00byte\t\\x00\\x01\\x7f\\xff\\xc3\n"
        "raw\\x01ctl\tCR at the end\\r\n"
        "tab\\there\tnew\\nline\n"
        "upper\\xff\tUPPER\n";
    for (const char *type : {"sdbm", "gdbm"}) {
        SCOPED_TRACE(type);
        const std::string f = db(type);
        expect_kel({{"dbm", "--type", type, f, "import"}, in, 0, "", ""});
        expect_kel({{"dbm", "--type", type, f, "export"}, "", 0, out, ""});
        expect_kel(
            {{"dbm", "--type", type, f, "get", "--raw", "tab\there"}, "", 0, "new\nline", ""});
    }
    // gdbm keeps one file named as given.
    EXPECT_TRUE(std::filesystem::is_regular_file(db("gdbm")));
    EXPECT_FALSE(std::filesystem::exists(db("gdbm") + ".pag"));
}

TEST_F(KelDbm, BadImportLines) {
    const KelCase cases[] = {
        {{"dbm", db(), "import"},
         "a\t1\nno tab here\nb\t2\n",
         1,
         "",
         "kel dbm: standard input line 2: no tab between key and value: "},
        {{"dbm", db(), "import"}, "a\t1\tx\n", 1, "", "standard input line 1: more than one tab"},
        {{"dbm", db(), "import"}, "a\\q\t1\n", 1, "", "line 1: bad escape in the key"},
        {{"dbm", db(), "import"}, "a\t\\x4\n", 1, "", "line 1: bad escape in the value"},
        {{"dbm", db(), "import"}, "a\t1\nb\tends in \\", 1, "", "line 2: bad escape in the value"},
        {{"dbm", db(), "import"}, "\n", 1, "", "line 1: no tab"},
        {{"dbm", db(), "import", dir_.file("none.tsv")},
         "",
         1,
         "",
         "kel dbm: opening " + dir_.file("none.tsv") + ": No such file or directory"},
        {{"dbm", "--type", "nosuch", db(), "list"},
         "",
         1,
         "",
         "kel dbm: opening the nosuch database " + db() + ": "},
        {{"dbm", db(), "import"},
         std::string(2000, 'k') + "\tv\n",
         1,
         "",
         "kel dbm: standard input line 1: storing '" + std::string(60, 'k') + "...': "},
    };
    for (const KelCase &c : cases) expect_kel(c);
    // The lines before a bad one are stored.
    expect_kel({{"dbm", db(), "export"}, "", 0, "a\t1\n", ""});
}

// The text of a million sorted pairs, with escapes here and there, in the form export writes.
std::string million_lines() {
    std::string text;
    text.reserve(40u << 20);
    char key[32];
    for (int i = 0; i < 1000000; ++i) {
        snprintf(key, sizeof key, "key%07d", i);
        text += key;
        switch (i % 1000) {
            case 7:
                text += "\\t";
                break;
            case 8:
                text += "\\x00\\xfe";
                break;
            default:
                break;
        }
        text += '\t';
        text += "value ";
        text += std::to_string(static_cast<long long>(i) * 7919);
        if (i % 997 == 0) text += " \\\\ \\n \xe2\x82\xac";
        text += '\n';
    }
    return text;
}

TEST_F(KelDbm, MillionLinesRoundTrip) {
    const std::string text = million_lines();
    ASSERT_TRUE(write_file(dir_.file("in.tsv"), text));
    expect_kel({{"dbm", db(), "import", dir_.file("in.tsv")}, "", 0, "", ""});
    KelRun exp;
    exp.args = {"dbm", db(), "export"};
    exp.stdout_path = dir_.file("out.tsv");
    EXPECT_EQ(run_kel(exp).status, 0);
    EXPECT_TRUE(read_file(dir_.file("out.tsv")) == text) << "the export differs from the import";
    expect_kel({{"dbm", db(), "get", "key0999999"}, "", 0, "value 7918992081\n", ""});
}

// On a terminal a long import shows its count and rate, and ends with a summary.
TEST_F(KelDbm, ProgressOnTerminal) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "k" + std::to_string(i) + "\tv\n";
    ASSERT_TRUE(write_file(dir_.file("in.tsv"), text));
    KelRun run;
    run.args = {"dbm", db(), "import", dir_.file("in.tsv")};
    kel::test::KelResult r = kel::test::run_kel_tty(run, {});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\rkel dbm: 65536 lines, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lines/s  ["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kel dbm: 200000 lines imported, "), std::string::npos) << r.out;
    // Not on a pipe.
    expect_kel({{"dbm", db("again"), "import"}, text, 0, "", ""});
}

}  // namespace
