// SPDX-License-Identifier: MIT
// The installed manual pages and bash completion of kel: kel(1) says every word each command's
// --help says, in order, with every option copyable as typed; both pages set without a warning
// from groff; and the completion offers the commands, options and fixed values the help texts
// name, and file names where a command takes a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::kel_prefix;
using kel::test::read_file;
using kel::test::run_kel;
using kel::test::shell;

std::string manual_page() {
    return kel_prefix() + "/share/man/man1/kel.1";
}
std::string overview_page() {
    return kel_prefix() + "/share/man/man7/kel-util.7";
}
std::string completion_script() {
    return kel_prefix() + "/share/bash-completion/completions/kel";
}

std::vector<std::string> words_of(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A text in single quotes for sh.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The page set as plain text by groff for the device given (ascii or utf8), without bold or
// underlining.
std::string rendered(const std::string &page, const std::string &device) {
    const auto [status, text] =
        shell("groff -man -T" + device + " -P-c -P-b -P-u -P-o " + quoted(page) + " 2>/dev/null");
    EXPECT_EQ(status, 0) << "groff could not set " << page << " (is groff-base installed?)";
    return text;
}

// The command names "kel --help" lists.
std::vector<std::string> commands() {
    const kel::test::KelResult r = run_kel({"--help"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names;
    std::istringstream in(r.out);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "commands:") {
            listing = true;
        } else if (listing && line.rfind("  ", 0) == 0) {
            names.push_back(words_of(line).front());
        }
    }
    EXPECT_GE(names.size(), 10u) << r.out;
    return names;
}

std::string help_of(const std::string &name) {
    const kel::test::KelResult r = run_kel({name, "--help"});
    EXPECT_EQ(r.status, 0) << name;
    return r.out;
}

TEST(KelManual, SaysEveryWordOfEachCommandsHelpInOrder) {
    ASSERT_EQ(access(manual_page().c_str(), R_OK), 0) << manual_page();
    const std::vector<std::string> page = words_of(rendered(manual_page(), "ascii"));
    ASSERT_FALSE(page.empty());
    for (const std::string &name : commands()) {
        SCOPED_TRACE(name);
        std::vector<std::string> help = words_of(help_of(name));
        ASSERT_FALSE(help.empty());
        // The page sets the usage lines as a synopsis, without the word "usage:".
        ASSERT_EQ(help.front(), "usage:");
        help.erase(help.begin());
        const auto at = std::search(page.begin(), page.end(), help.begin(), help.end());
        EXPECT_NE(at, page.end()) << "the page does not hold the help of kel " << name
                                  << " word for word";
        // Its section is headed with the command.
        const std::vector<std::string> heading = {"kel", name, "kel", name};
        EXPECT_NE(std::search(page.begin(), page.end(), heading.begin(), heading.end()),
                  page.end());
    }
}

TEST(KelManual, EveryOptionOfEveryHelpIsThereAsTyped) {
    // A plain "-" in roff is a hyphen, which a terminal may show as one that cannot be typed
    // (some systems map it back to ASCII, others do not): every "-" of the text must be the
    // minus sign "\-".
    std::istringstream source(read_file(manual_page()));
    int line_number = 0;
    for (std::string line; std::getline(source, line);) {
        ++line_number;
        if (line.rfind(".\\\"", 0) == 0) continue;  // a comment
        for (std::size_t at = line.find('-'); at != std::string::npos; at = line.find('-', at + 1))
            EXPECT_TRUE(at > 0 && line[at - 1] == '\\') << "line " << line_number << ": " << line;
    }
    // Set for a UTF-8 terminal, every option comes out as the help writes it.
    const std::string page = rendered(manual_page(), "utf8");
    std::set<std::string> page_words;
    for (const std::string &w : words_of(page)) page_words.insert(w);
    const std::regex option("(^|[\\s\\[|(,])(--?[a-z][a-z0-9-]*)");
    for (const std::string &name : commands()) {
        SCOPED_TRACE(name);
        EXPECT_NE(page.find("kel " + name), std::string::npos);
        const std::string help = help_of(name);
        int options = 0;
        for (auto m = std::sregex_iterator(help.begin(), help.end(), option);
             m != std::sregex_iterator(); ++m) {
            const std::string opt = (*m)[2];
            ++options;
            const bool there =
                std::any_of(page_words.begin(), page_words.end(),
                            [&](const std::string &w) { return w.find(opt) != std::string::npos; });
            EXPECT_TRUE(there) << opt;
        }
        if (name != "tour" && name != "version" && name != "digest") {
            EXPECT_GT(options, 0);
        }
    }
}

TEST(KelManual, PagesSetWithoutWarnings) {
    for (const std::string &page : {manual_page(), overview_page()}) {
        SCOPED_TRACE(page);
        ASSERT_EQ(access(page.c_str(), R_OK), 0);
        // -ww: every warning; -z: set the page and throw the output away.
        const auto [status, warnings] = shell("groff -man -Tutf8 -ww -z " + quoted(page) + " 2>&1");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(warnings, "");
    }
    // The overview points at the program's page and at the reference documentation.
    const std::string overview = rendered(overview_page(), "ascii");
    EXPECT_NE(overview.find("kel(1)"), std::string::npos);
    EXPECT_NE(overview.find("share/doc/kel-util/html/index.html"), std::string::npos);
    EXPECT_NE(rendered(manual_page(), "ascii").find("kel-util(7)"), std::string::npos);
}

// Completes the words (the last one the word under the cursor) in a folder holding the files
// alpha.txt and beta.db, and gives the replies, sorted.
std::vector<std::string> complete(const std::vector<std::string> &words) {
    static const kel::test::TempDir dir;
    kel::test::write_file(dir.file("alpha.txt"), "a\n");
    kel::test::write_file(dir.file("beta.db"), "b\n");
    std::string array;
    for (const std::string &w : words) array += " " + quoted(w);
    const std::string script = "source " + quoted(completion_script()) + " || exit 9\n" +
                               "COMP_WORDS=(" + array + ")\n" +
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
                               "_kel || exit 8\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto [status, out] = shell("cd " + quoted(dir.path()) + " && bash -c " + quoted(script));
    EXPECT_EQ(status, 0) << script;
    std::vector<std::string> replies;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) replies.push_back(line);
    }
    std::sort(replies.begin(), replies.end());
    return replies;
}

struct CompletionCase {
    std::vector<std::string> words;
    std::vector<std::string> replies;  // sorted
};

TEST(KelCompletion, OffersWhatTheHelpTextsName) {
    ASSERT_EQ(access(completion_script().c_str(), R_OK), 0) << completion_script();
    const std::vector<std::string> files = {"alpha.txt", "beta.db"};
    const CompletionCase cases[] = {
        {{"kel", "d"}, {"date", "dbm", "digest"}},
        {{"kel", "--v"}, {"--version"}},
        {{"kel", "help", "x"}, {"xml"}},
        {{"kel", "dbm", "--t"}, {"--type"}},
        {{"kel", "dbm", "--type", ""}, {"gdbm", "sdbm"}},
        // "--type=g" where "=" breaks words.
        {{"kel", "dbm", "--type", "=", "g"}, {"gdbm"}},
        {{"kel", "dbm", "--type", "="}, {"gdbm", "sdbm"}},
        {{"kel", "dbm", ""}, files},
        {{"kel", "dbm", "--type", "gdbm", "users", ""},
         {"delete", "export", "get", "import", "list", "set"}},
        {{"kel", "dbm", "users", "import", ""}, files},
        {{"kel", "dbm", "users", "get", ""}, {}},
        {{"kel", "sql", "--driver", ""}, {"pgsql", "sqlite3"}},
        // The word after --null is its value, so --driver here is a file name's place.
        {{"kel", "sql", "--null", "--driver", ""}, files},
        {{"kel", "sql", "--s"}, {"--select"}},
        {{"kel", "xml", "--style", ""}, {"full", "full-ns-lang", "inner", "lang-inner"}},
        {{"kel", "xml", "--style", "f"}, {"full", "full-ns-lang"}},
        {{"kel", "digest", ""}, {"md4", "md5", "sha1"}},
        {{"kel", "digest", "sha1", "a"}, {"alpha.txt"}},
        {{"kel", "memcache", "--servers", "h:1", ""},
         {"add", "append", "decr", "delete", "flush", "get", "incr", "prepend", "replace", "set",
          "stats", "touch", "version"}},
        {{"kel", "memcache", "--servers", "h:1", "set", "--tt"}, {"--ttl"}},
        {{"kel", "passwd", "--sha"}, {"--sha1", "--sha512"}},
        {{"kel", "passwd", "--dbm", "--type", ""}, {"gdbm", "sdbm"}},
        {{"kel", "base64", "--w"}, {"--wrap"}},
        {{"kel", "base64", "-h"}, {"-h"}},
        {{"kel", "base64", "-w", ""}, {}},
        {{"kel", "base64", "-w", "76", ""}, files},
        {{"kel", "digest", "--tag", "md5", ""}, files},
        {{"kel", "iconv", "--from", "UTF-8", "--to", "LATIN1", ""}, files},
        {{"kel", "uri", ""}, {}},
        {{"kel", "tour", ""}, {}},
        // After "--" every word is a positional one.
        {{"kel", "dbm", "--", "--type", ""}, {"delete", "export", "get", "import", "list", "set"}},
        {{"kel", "nosuch", ""}, {}},
    };
    for (const CompletionCase &c : cases) {
        std::string line;
        for (const std::string &w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(complete(c.words), c.replies);
    }

    // Every command is offered first, with help and the program's own options.
    std::vector<std::string> first = commands();
    for (const char *extra : {"help", "-h", "--help", "--version"}) first.push_back(extra);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(complete({"kel", ""}), first);
}

}  // namespace
