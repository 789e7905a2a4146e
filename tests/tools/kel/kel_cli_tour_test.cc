// kel tour: it runs through every step on a machine with no server, and leaves nothing
// behind in the temporary folder it works in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kel_run.h"
#include "kel_test.h"

namespace {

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
    for (const char *piece :
         {"\n1. URIs", "scheme https, user ada, host example.com, port 8443", "\n2. Dates",
          "1997-11-21T15:55:06Z, 880127706 s", "\n3. XML",
          "<ns1:order id=\"42\" xmlns:ns1=\"urn:example:shop\" xmlns:ns0=\"DAV:\">",
          "\n4. Brigades", "line 2, 28 bytes: second line, a little longer\n",
          "is removed again"}) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(KelTour, UsageAndFailures) {
    kel::test::expect_kel({{"tour", "now"}, "", 2, "", "kel tour: takes no arguments"});
    kel::test::KelRun run;
    run.args = {"tour"};
    run.env = {"TMPDIR=/nonexistent/folder"};
    kel::test::KelResult r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kel tour: making the folder /nonexistent/folder/kel-tour-XXXXXX: No such file or "
              "directory\n");
}

}  // namespace
