// SPDX-License-Identifier: MIT
// kel digest and kel uuid: digests of the RFCs' test messages, lines that md5sum -c and
// sha1sum -c accept, lists checked as those programs check them (run beside kel on the same
// lists), and UUIDs in the RFC 4122 text form.
#include <gtest/gtest.h>

#include <ctype.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;

// RFC 1320 (MD4), RFC 1321 (MD5) and FIPS 180 (SHA-1) test messages.
const KelCase kDigestCases[] = {
    {{"digest", "md4"}, "", 0, "31d6cfe0d16ae931b73c59d7e0c089c0  -\n", ""},
    {{"digest", "md4", "-"}, "abc", 0, "a448017aaf21d8525fc10ae87aa6729d  -\n", ""},
    {{"digest", "md4"}, "message digest", 0, "d9130a8164549fe818874806e1c7014b  -\n", ""},
    {{"digest", "md5"}, "", 0, "d41d8cd98f00b204e9800998ecf8427e  -\n", ""},
    {{"digest", "md5"}, "abc", 0, "900150983cd24fb0d6963f7d28e17f72  -\n", ""},
    {{"digest", "md5"}, "message digest", 0, "f96b697d7cb7938d525a2f31aaf161d0  -\n", ""},
    {{"digest", "sha1"}, "", 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709  -\n", ""},
    {{"digest", "sha1"}, "abc", 0, "a9993e364706816aba3e25717850c26c9cd0d89d  -\n", ""},
    {{"digest", "sha1"},
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     0,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1  -\n",
     ""},
    {{"digest", "sha1", "/nonexistent"},
     "",
     1,
     "",
     "kel digest: /nonexistent: No such file or directory\n"},
    {{"digest"}, "", 2, "", "kel digest: which digest"},
    {{"digest", "sha256"}, "", 2, "", "kel digest: no digest 'sha256'"},
};

TEST(KelDigest, TestMessages) {
    for (const KelCase &c : kDigestCases) expect_kel(c);
}

// A million 'a's, read in many pieces (FIPS 180 and the MD5 test suite).
TEST(KelDigest, LongInput) {
    std::string a(1000000, 'a');
    expect_kel({{"digest", "sha1"}, a, 0, "34aa973cd4c4daa4f61eeb2bdbad27316534016f  -\n", ""});
    expect_kel({{"digest", "md5"}, a, 0, "7707d6ae4e027c70eea2a935c2296f21  -\n", ""});
}

// Files with awkward names (a space, a backslash, a line feed) and a missing one: the
// readable ones are written in lines the system's checkers accept, the missing one reported.
TEST(KelDigest, CheckedBySystemTools) {
    kel::test::TempDir dir;
    const std::string names[] = {"plain.txt", "with space", "back\\slash", "line\nfeed",
                                 "carriage\rreturn"};
    for (const std::string &n : names) ASSERT_TRUE(kel::test::write_file(dir.file(n), "data " + n));
    for (const char *alg : {"md5", "sha1"}) {
        SCOPED_TRACE(alg);
        kel::test::KelRun run;
        run.args = {"digest", alg};
        for (const std::string &n : names) run.args.push_back(n);
        run.args.push_back("missing");
        run.cwd = dir.path();
        kel::test::KelResult r = kel::test::run_kel(run);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kel digest: missing: No such file or directory\n");
        ASSERT_TRUE(kel::test::write_file(dir.file("sums"), r.out));
        auto [st, out] =
            kel::test::shell("cd " + dir.path() + " && " + alg + "sum -c --strict sums");
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(out,
                  "plain.txt: OK\nwith space: OK\nback\\slash: OK\n\\line\\nfeed: OK\n"
                  "carriage\rreturn: OK\n");
    }
}

// What a checking run leaves: exit status, standard output and standard error.
struct Checked {
    int status;
    std::string out, err;
};

// Runs the system's md5sum or sha1sum with args in dir; its name in messages becomes kel's, so
// the two programs' messages compare.
Checked system_check(const kel::test::TempDir &dir, const std::string &alg,
                     const std::string &args) {
    auto [st, out] = kel::test::shell("cd " + dir.path() + " && " + alg + "sum " + args + " 2>" +
                                      dir.file("stderr"));
    std::string err = kel::test::read_file(dir.file("stderr")), mine;
    const std::string theirs = alg + "sum: ";
    for (std::size_t at = 0, next; at < err.size(); at = next) {
        next = err.find(theirs, at + 1);
        if (next == std::string::npos) next = err.size();
        std::string piece = err.substr(at, next - at);
        if (piece.rfind(theirs, 0) == 0) piece = "kel digest: " + piece.substr(theirs.size());
        mine += piece;
    }
    return {st, out, mine};
}

Checked kel_check(const kel::test::TempDir &dir, std::vector<std::string> args) {
    kel::test::KelRun run;
    run.args = std::move(args);
    run.cwd = dir.path();
    kel::test::KelResult r = kel::test::run_kel(run);
    return {r.status, r.out, r.err};
}

void expect_same(const Checked &kel, const Checked &system) {
    EXPECT_EQ(kel.status, system.status);
    EXPECT_EQ(kel.out, system.out);
    EXPECT_EQ(kel.err, system.err);
}

// A list with one corrupted file and one missing file, written by kel (in both forms) and by
// the system's tool, is checked by kel as md5sum -c and sha1sum -c check it: the same OK and
// FAILED lines, summary lines and exit status, also with --quiet and --status.
TEST(KelDigest, CheckAgreesWithSystemTools) {
    kel::test::TempDir dir;
    const std::string names[] = {"one",         "two",        "three",
                                 "back\\slash", "line\nfeed", "carriage\rreturn"};
    for (const std::string &n : names) ASSERT_TRUE(kel::test::write_file(dir.file(n), "text " + n));
    ASSERT_TRUE(kel::test::write_file(dir.file("gone"), "soon gone"));
    for (const char *alg : {"md5", "sha1"}) {
        SCOPED_TRACE(alg);
        std::string all = " one two three 'back\\slash' 'line\nfeed' 'carriage\rreturn' gone";
        std::vector<std::string> files(std::begin(names), std::end(names));
        files.push_back("gone");
        for (bool tag : {false, true}) {
            std::vector<std::string> args = {"digest", alg};
            if (tag) args.insert(args.begin() + 1, "--tag");
            args.insert(args.end(), files.begin(), files.end());
            Checked made = kel_check(dir, args);
            ASSERT_EQ(made.status, 0) << made.err;
            ASSERT_TRUE(kel::test::write_file(dir.file(tag ? "kel-tags" : "kel-sums"), made.out));
            auto [st, out] = kel::test::shell("cd " + dir.path() + " && " + alg + "sum" +
                                              (tag ? " --tag" : "") + all);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(made.out, out);
            ASSERT_TRUE(kel::test::write_file(dir.file(tag ? "sys-tags" : "sys-sums"), out));
        }
        ASSERT_TRUE(kel::test::write_file(dir.file("two"), "corrupted"));
        std::filesystem::remove(dir.file("gone"));
        for (const char *list : {"kel-sums", "kel-tags", "sys-sums", "sys-tags"}) {
            for (const char *flag : {"", "--quiet", "--status"}) {
                SCOPED_TRACE(std::string(list) + " " + flag);
                std::vector<std::string> args = {"digest", alg, "--check", list};
                if (*flag != '\0') args.push_back(flag);
                Checked mine = kel_check(dir, args);
                Checked theirs = system_check(dir, alg, std::string("-c ") + list + " " + flag);
                expect_same(mine, theirs);
                EXPECT_EQ(mine.status, 1);
            }
        }
        Checked plain = kel_check(dir, {"digest", alg, "-c", "kel-sums"});
        EXPECT_EQ(plain.out,
                  "one: OK\ntwo: FAILED\nthree: OK\nback\\slash: OK\n\\line\\nfeed: OK\n"
                  "carriage\rreturn: OK\ngone: FAILED open or read\n");
        EXPECT_EQ(plain.err,
                  "kel digest: gone: No such file or directory\n"
                  "kel digest: WARNING: 1 listed file could not be read\n"
                  "kel digest: WARNING: 1 computed checksum did NOT match\n");
        ASSERT_TRUE(kel::test::write_file(dir.file("two"), "text two"));
        ASSERT_TRUE(kel::test::write_file(dir.file("gone"), "soon gone"));
    }
}

// Lines of every shape md5sum -c meets, each alone in a list (or with a neighbour where the
// order matters), read by kel as md5sum reads them.
TEST(KelDigest, CheckReadsLinesAsMd5sum) {
    kel::test::TempDir dir;
    ASSERT_TRUE(kel::test::write_file(dir.file("a"), "a\n"));
    ASSERT_TRUE(kel::test::write_file(dir.file("a b"), "a b"));
    // Names with a blank at an end: lines can name them, and kel quotes no name in messages.
    ASSERT_TRUE(kel::test::write_file(dir.file("a "), "a\n"));
    ASSERT_TRUE(kel::test::write_file(dir.file(" a"), "a\n"));
    const std::string h = "60b725f10c9c85c70d97880dfe8191b3";  // md5 of "a\n"
    std::string upper = h;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    const std::string lists[] = {
        h + "  a\n",
        h + " *a\n",
        h + "\t*a\n",
        h + " a\n",                // the reversed form of "md5 -r"
        h + " a\n" + h + "  a\n",  // the first usual line decides the layout
        h + "  a\n" + h + " a\n",
        "  " + h + "  a\n",     // leading blanks
        upper + "  a\n",        // upper-case digits
        h + "  a\r\n",          // a CR LF line end
        "\\" + h + "  \\x\n",   // an unknown escape spoils the line
        h + "  a \n",           // a trailing blank is part of the name
        h + "\n",               // no name
        h.substr(1) + "  a\n",  // a digest too short
        "MD5 (a) = " + h + "\n",
        "MD5(a)=" + h + "\n",
        "MD5 (a b) = " + h + "\n",  // the name may hold blanks, and digests differ
        "MD5  (a) = " + h + "\n",   // two blanks after the tag
        "md5 (a) = " + h + "\n",    // the tag in lower case
        "MD5 (a) = " + h + "0\n",   // a digit too many
        "MD5 (a) = " + h + " \n",
        "SHA1 (a) = " + h + "\n",  // another digest's tag
        "\\MD5 (a) = " + h + "\n",
        "# a comment\n\n" + h + "  a\n",  // comments and empty lines are skipped
        "  # not a comment\n" + h + "  a\n",
        "nothing here\n",
        "\n",
        "",
    };
    for (const std::string &text : lists) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(kel::test::write_file(dir.file("list"), text));
        expect_same(kel_check(dir, {"digest", "md5", "-c", "list"}),
                    system_check(dir, "md5", "-c list"));
        expect_same(kel_check(dir, {"digest", "md5", "-c", "list", "--quiet"}),
                    system_check(dir, "md5", "-c list --quiet"));
    }
    // From standard input, named by "-".
    kel::test::KelRun run;
    run.args = {"digest", "md5", "-c", "-"};
    run.cwd = dir.path();
    run.input = "MD5 (a) = " + h + "\n";
    kel::test::KelResult r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a: OK\n");
    run.input = "nothing\n";
    r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kel digest: standard input: no properly formatted checksum lines found\n");
}

// Each file is closed once digested, so lists and command lines longer than the limit of open
// files work.
TEST(KelDigest, ManyFilesWithFewDescriptors) {
    kel::test::TempDir dir;
    std::string names;
    for (int i = 0; i < 200; ++i) {
        std::string n = "f" + std::to_string(i);
        ASSERT_TRUE(kel::test::write_file(dir.file(n), n));
        names += " " + n;
    }
    const std::string kel = "LD_LIBRARY_PATH=" + kel::test::kel_prefix() + "/lib " +
                            kel::test::kel_path() + " digest md5";
    auto [made, list] =
        kel::test::shell("cd " + dir.path() + " && ulimit -n 32 && " + kel + names + " 2>&1");
    EXPECT_EQ(made, 0) << list;
    auto [expected_st, expected] = kel::test::shell("cd " + dir.path() + " && md5sum" + names);
    ASSERT_EQ(expected_st, 0);
    EXPECT_EQ(list, expected);
    ASSERT_TRUE(kel::test::write_file(dir.file("list"), expected));
    auto [checked, out] = kel::test::shell("cd " + dir.path() + " && ulimit -n 32 && " + kel +
                                           " -c list --quiet 2>&1");
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(out, "");
}

TEST(KelDigest, CheckUsageErrors) {
    const KelCase cases[] = {
        {{"digest", "md5", "--check"}, "", 2, "", "kel digest: --check needs a value"},
        {{"digest", "md5", "-c", "list", "file"}, "", 2, "", "--check reads the names from LIST"},
        {{"digest", "--tag", "md5", "-c", "list"}, "", 2, "", "--tag is for writing digests"},
        {{"digest", "md5", "--quiet"}, "", 2, "", "--quiet and --status are for --check"},
        {{"digest", "md5", "--status", "f"}, "", 2, "", "--quiet and --status are for --check"},
        {{"digest", "md5", "-c", "/nonexistent"},
         "",
         1,
         "",
         "kel digest: opening /nonexistent: No such file or directory\n"},
    };
    for (const KelCase &c : cases) expect_kel(c);
}

// The lines of a run of kel uuid, each checked against the RFC 4122 text form of version.
std::vector<std::string> uuids(const std::vector<std::string> &args, char version) {
    kel::test::KelResult r = kel::test::run_kel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The version in the time-high field, the RFC 4122 variant (binary 10) in the clock
    // sequence.
    const std::regex form(std::string("[0-9a-f]{8}-[0-9a-f]{4}-") + version +
                          "[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::istringstream lines(r.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        all.push_back(line);
    }
    return all;
}

TEST(KelUuid, TimeBasedFormAndUniqueness) {
    std::vector<std::string> all = uuids({"uuid", "--count", "1000"}, '1');
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 1000u);
    EXPECT_EQ(uuids({"uuid"}, '1').size(), 1u);
    EXPECT_EQ(uuids({"uuid", "-n", "3"}, '1').size(), 3u);
    EXPECT_EQ(uuids({"uuid", "-n7"}, '1').size(), 7u);
}

// Version 4: apart from the version and variant bits every digit varies, and no two repeat.
TEST(KelUuid, RandomFormAndUniqueness) {
    std::vector<std::string> all = uuids({"uuid", "--random", "-n", "2000"}, '4');
    ASSERT_EQ(all.size(), 2000u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 2000u);
    for (std::size_t pos = 0; pos < 36; ++pos) {
        std::set<char> seen;
        for (const std::string &u : all) seen.insert(u[pos]);
        SCOPED_TRACE(pos);
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            EXPECT_EQ(seen, std::set<char>{'-'});
        } else if (pos == 14) {
            EXPECT_EQ(seen, std::set<char>{'4'});
        } else if (pos == 19) {
            // The two free bits of the variant digit take all four values.
            EXPECT_EQ(seen, (std::set<char>{'8', '9', 'a', 'b'}));
        } else {
            // 2000 draws of 16 values all leave a few out with chance below 1e-50.
            EXPECT_EQ(seen.size(), 16u);
        }
    }
    EXPECT_EQ(uuids({"uuid", "--random"}, '4').size(), 1u);
}

TEST(KelUuid, UsageErrors) {
    expect_kel({{"uuid", "--count", "0"}, "", 2, "", "--count needs a number from 1"});
    expect_kel({{"uuid", "-n", "x"}, "", 2, "", "--count needs a number from 1"});
    expect_kel({{"uuid", "--count", "10000001"}, "", 2, "", "--count needs a number from 1"});
    expect_kel({{"uuid", "7"}, "", 2, "", "kel uuid: takes no arguments"});
    expect_kel({{"uuid", "--random=yes"}, "", 2, "", "--random takes no value"});
}

}  // namespace
