// SPDX-License-Identifier: MIT
// kel digest and kel uuid: digests of the RFCs' test messages, lines that md5sum -c and
// sha1sum -c accept, and UUIDs in the RFC 4122 text form.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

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
    const std::string names[] = {"plain.txt", "with space", "back\\slash", "line\nfeed"};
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
        EXPECT_EQ(out, "plain.txt: OK\nwith space: OK\nback\\slash: OK\n\\line\\nfeed: OK\n");
    }
}

TEST(KelUuid, TextFormAndUniqueness) {
    kel::test::KelResult r = kel::test::run_kel({"uuid", "--count", "1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Version 1 in the time-high field, the RFC 4122 variant in the clock sequence.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::istringstream lines(r.out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(kel::test::run_kel({"uuid"}).out.size(), 37u);
    expect_kel({{"uuid", "--count", "0"}, "", 2, "", "--count needs a number from 1"});
    expect_kel({{"uuid", "--count", "x"}, "", 2, "", "--count needs a number from 1"});
    expect_kel({{"uuid", "7"}, "", 2, "", "kel uuid: takes no arguments"});
}

}  // namespace
