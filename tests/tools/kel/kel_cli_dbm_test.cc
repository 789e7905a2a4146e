// SPDX-License-Identifier: MIT
// kel dbm: single keys, listings, and import/export of SDBM and gdbm files, with the
// documented escapes: a million lines round-trip byte for byte, bad lines are reported by
// number, and a terminal gets a progress line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
    expect_kel({{"dbm", f, "get", "apple"}, "", 1, "", "kel dbm: " + f + ": no key 'apple'\n"});
    expect_kel({{"dbm", f, "delete", "apple"}, "", 1, "", "kel dbm: " + f + ": no key 'apple'\n"});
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
        {{"dbm", "--type", "nosuch", db(), "list"},
         "",
         1,
         "",
         "kel dbm: opening the nosuch database " + db() + ": kel_dbm_nosuch-1.so: not found at /"},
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
         "kel dbm: standard input line 2: no tab between key and value\n"},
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

// What a terminal shows after the bytes it was sent: rows of text, each carriage return
// moving back to the start of its row, so redrawn text overwrites what was there.
std::vector<std::string> screen(const std::string &transcript) {
    std::vector<std::string> rows(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        char c = transcript[i];
        std::string &row = rows.back();
        if (c == '\n') {
            rows.emplace_back();
            col = 0;
        } else if (c == '\r') {
            col = 0;
        } else if (transcript.compare(i, 3, "\033[K") == 0) {
            row.resize(col);  // erase to the end of the row
            i += 2;
        } else {
            if (col >= row.size()) row.resize(col + 1, ' ');
            row[col++] = c;
        }
    }
    // Blanks at the end of a row look like nothing.
    for (std::string &row : rows) row.erase(row.find_last_not_of(' ') + 1);
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

class KelDbmProgress : public KelDbm {
  protected:
    void SetUp() override {
        for (int i = 0; i < kPairs; ++i) text_ += "k" + std::to_string(100000 + i) + "\tv\n";
        ASSERT_TRUE(write_file(dir_.file("in.tsv"), text_));
    }
    // The one row the terminal shows after the run: the summary, with nothing of the
    // progress lines it replaced (they were longer, with a bar) left behind.
    static void expect_summary(const std::string &transcript, const std::string &summary) {
        EXPECT_NE(transcript.find("\rkel dbm: 65536 " + summary.substr(0, 5) + ", "),
                  std::string::npos)
            << transcript;
        EXPECT_NE(transcript.find("/s  [###"), std::string::npos) << transcript;
        // After every redraw the row shows the line just drawn and nothing of longer ones.
        for (std::size_t at = transcript.find('\r', 1); at != std::string::npos;
             at = transcript.find('\r', at + 1)) {
            std::size_t from = transcript.rfind('\r', at - 1);
            std::string drawn = transcript.substr(from + 1, at - from - 1);
            drawn.erase(drawn.find_last_not_of(" \n") + 1);
            std::vector<std::string> before = screen(transcript.substr(0, at));
            ASSERT_FALSE(before.empty());
            EXPECT_EQ(before.back(), drawn);
        }
        std::vector<std::string> rows = screen(transcript);
        ASSERT_EQ(rows.size(), 1u) << transcript;
        EXPECT_EQ(rows[0].rfind("kel dbm: " + std::to_string(kPairs) + " " + summary + ", ", 0), 0u)
            << rows[0];
        EXPECT_EQ(rows[0].substr(rows[0].size() - 2), "/s") << rows[0];
    }
    static constexpr int kPairs = 200000;
    std::string text_;
};

// On a terminal a long import shows its count, rate and how far it got, and ends with a
// summary in place of the progress line.
TEST_F(KelDbmProgress, ImportOnTerminal) {
    KelRun run;
    run.args = {"dbm", db(), "import", dir_.file("in.tsv")};
    kel::test::KelResult r = kel::test::run_kel_tty(run, {});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_summary(r.out, "lines imported");
    // 65536 lines of 10 bytes are 32% of the file.
    EXPECT_NE(r.out.find("] 32%"), std::string::npos) << r.out;
}

// An export shows its progress when its output goes to a file, and none when the pairs go to
// the terminal, where the line would mix with them.
TEST_F(KelDbmProgress, ExportOnTerminal) {
    expect_kel({{"dbm", db(), "import", dir_.file("in.tsv")}, "", 0, "", ""});
    KelRun run;
    run.args = {"dbm", db(), "export"};
    run.stdout_path = dir_.file("out.tsv");
    kel::test::KelResult r = kel::test::run_kel_tty(run, {});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_summary(r.out, "pairs exported");
    EXPECT_TRUE(read_file(dir_.file("out.tsv")) == text_);

    run.args = {"dbm", db(), "export"};
    run.stdout_path.clear();
    r = kel::test::run_kel_tty(run, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("kel dbm:"), std::string::npos);
    EXPECT_EQ(r.out.size(), text_.size() + kPairs) << "not just the pairs, each ending in CR LF";
}

// --quiet, pipes and files: no progress line, and nothing else on standard error.
TEST_F(KelDbmProgress, QuietAndPipes) {
    for (const char *verb : {"import", "export"}) {
        SCOPED_TRACE(verb);
        KelRun run;
        run.args = {"dbm", db(), verb, "--quiet"};
        if (*verb == 'i') run.args.push_back(dir_.file("in.tsv"));
        if (*verb == 'e') run.stdout_path = dir_.file("out.tsv");
        kel::test::KelResult r = kel::test::run_kel_tty(run, {});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(read_file(dir_.file("out.tsv")) == text_);
    // Through pipes, with and without --quiet.
    expect_kel({{"dbm", db("again"), "import"}, text_, 0, "", ""});
    expect_kel({{"dbm", db("again"), "-q", "import"}, text_, 0, "", ""});
    kel::test::KelResult r = run_kel({"dbm", db("again"), "export"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == text_);
    expect_kel({{"dbm", db(), "list", "--quiet"}, "", 2, "", "--quiet is for import and export"});
    expect_kel({{"dbm", db(), "get", "-q", "k"}, "", 2, "", "--quiet is for import and export"});
}

}  // namespace
