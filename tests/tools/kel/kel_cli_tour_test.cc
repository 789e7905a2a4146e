// SPDX-License-Identifier: MIT
// kel tour: it runs through every step on a machine with no server, and leaves nothing
// behind in the temporary folder it works in.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "kel_run.h"
#include "kel_test.h"

namespace {

// Runs the whole tour once in a private temporary folder and compares the transcript with fixed
// pieces, then makes the tour fail on purpose. Both tests steer the program through TMPDIR, since
// the tour takes no arguments. Output that depends on the run, such as the folder's suffix and the
// password hash, is matched only by its prefix or shape.
TEST(KelTour, RunsEveryStepAndCleansUp) {
    kel::test::TempDir tmp;
    kel::test::KelRun run;
    run.args = {"tour"};
    run.env = {"TMPDIR=" + tmp.path()};
    kel::test::KelResult r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("A tour of kel-util 1.5.3, working in " + tmp.path() + "/kel-tour-", 0),
              0u)
        << r.out;
    // The steps, in order, each with a piece of what it shows.
    const char *const pieces[] = {
        "\n1. Key/value files",
        "   sdbm  3 pairs stored in fruit.dir and fruit.pag; read back: kiwi is green, 3 keys in "
        "all\n"
        "   gdbm  3 pairs stored in fruit.gdbm; read back: kiwi is green, 3 keys in all\n",
        "\n2. SQL",
        "   made shop.db with a table of 3 fruit, inserted through a prepared statement\n"
        "   selected those under 1.00: banana at 0.25, apple at 0.4\n",
        "\n3. Passwords",
        "\"correct horse battery staple\" matches\n   \"correct horse battery stable\" does not "
        "match\n",
        "\n4. UUIDs",
        "\n5. URIs",
        "scheme https, user ada, host example.com, port 8443",
        "\n6. Dates",
        "1997-11-21T15:55:06Z, 880127706 s",
        "\n7. XML",
        "<ns1:order id=\"42\" xmlns:ns1=\"urn:example:shop\" xmlns:ns0=\"DAV:\">",
        "\n8. Brigades",
        "line 2, 28 bytes: second line, a little longer\n",
        "is removed again",
    };
    // Each search starts where the last piece was found, which is what checks the order of the
    // steps. A missing piece leaves the position alone, so the later ones are still looked for.
    std::size_t at = 0;
    for (const char *piece : pieces) {
        std::size_t found = r.out.find(piece, at);
        EXPECT_NE(found, std::string::npos) << piece << "\n" << r.out;
        if (found != std::string::npos) at = found;
    }
    // The bcrypt line is checked by shape: "$2y$08$" and then 53 characters, 22 of salt and 31 of
    // hash.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n   \\$2y\\$08\\$[./A-Za-z0-9]{53}\n")))
        << r.out;
    // This has to run while tmp is still in scope.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(KelTour, UsageAndFailures) {
    kel::test::expect_kel({{"tour", "now"}, "", 2, "", "kel tour: takes no arguments"});
    kel::test::KelRun run;
    run.args = {"tour"};
    // The parent folder does not exist, so making the tour's folder fails and the message shows
    // the template with its X's unfilled.
    run.env = {"TMPDIR=/nonexistent/folder"};
    kel::test::KelResult r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kel tour: making the folder /nonexistent/folder/kel-tour-XXXXXX: No such file or "
              "directory\n");
}

}  // namespace
