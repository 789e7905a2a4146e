// SPDX-License-Identifier: MIT
// The PostgreSQL driver across restarts of its server: the connection check finds a connection
// the server dropped and reconnects, with no statement failing first. The server is the one of
// the CTest fixture "postgres_restart", a server of these tests alone, which they restart,
// halt and resume through the fixture's script.
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "dbd_test_support.h"
#include "kel_dbd.h"
#include "kel_test.h"

namespace {

// The fixture's state folder, its script and the connection text of its server.
std::string state_dir() {
    return kel::test::fixture_state_dir("postgres_restart");
}

std::string fixture_script() {
    const char *source = getenv("KEL_TEST_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/support/postgres_fixture.sh";
}

std::string server_conninfo() {
    return kel::test::first_line(state_dir() + "/conninfo");
}

// Runs the script's action on the server (it waits at most 60 s for the server to go or come
// back, and fails when it does not); true when it worked.
bool server(const std::string &action) {
    const std::string command = "'" + fixture_script() + "' " + action + " '" + state_dir() + "'";
    const int rc = system(command.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

class PgsqlRestartTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        kel::test::dbd_process_root();
        ASSERT_EQ(kel_dbd_get_driver(pool_, "pgsql", &d_), KEL_SUCCESS);
        params_ = server_conninfo();
        ASSERT_FALSE(params_.empty())
            << "no PostgreSQL server: the CTest fixture \"postgres_restart\" writes its "
               "connection text to "
            << state_dir() << "/conninfo (run the tests through ctest)";
        const char *error = nullptr;
        ASSERT_EQ(kel_dbd_open_ex(d_, pool_, params_.c_str(), &h_, &error), KEL_SUCCESS)
            << params_ << ": " << (error ? error : "");
    }

    // The one value a statement selects, or "" when it fails.
    std::string value(const char *sql) {
        kel_dbd_results_t *res = nullptr;
        if (kel_dbd_select(d_, pool_, h_, &res, sql, 1) != 0) return "";
        kel_dbd_row_t *row = nullptr;
        if (kel_dbd_get_row(d_, pool_, res, &row, 1) != 0) return "";
        const char *v = kel_dbd_get_entry(d_, row, 0);
        return v ? v : "";
    }

    std::string error_text() { return kel_dbd_error(d_, h_, 1); }

    const kel_dbd_driver_t *d_ = nullptr;
    std::string params_;
    kel_dbd_t *h_ = nullptr;
};

// Between two checks the server restarts (every session ends) or stops: the second check tells
// which, reconnecting to the server that is back and failing while there is none; a statement
// prepared before works again on the new session.
TEST_F(PgsqlRestartTest, CheckSeesTheServerGoAndComeBack) {
    kel_dbd_prepared_t *add = nullptr;
    ASSERT_EQ(kel_dbd_prepare(d_, pool_, h_, "SELECT %d + 1", nullptr, &add), 0) << error_text();
    ASSERT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS) << error_text();
    const std::string first = value("SELECT pg_backend_pid()");
    ASSERT_FALSE(first.empty()) << error_text();

    ASSERT_TRUE(server("restart")) << "the server did not restart";
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS) << error_text();
    const std::string second = value("SELECT pg_backend_pid()");
    EXPECT_FALSE(second.empty()) << error_text();
    EXPECT_NE(second, first);

    ASSERT_TRUE(server("halt")) << "the server did not stop";
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_EFAILED);
    EXPECT_NE(error_text().find("server"), std::string::npos) << error_text();
    // Still none: the check goes on failing, and so do statements.
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_EFAILED);
    int n = 0;
    EXPECT_NE(kel_dbd_query(d_, h_, &n, "SELECT 1"), 0);

    ASSERT_TRUE(server("resume")) << "the server did not start again";
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS) << error_text();
    kel_dbd_results_t *res = nullptr;
    ASSERT_EQ(kel_dbd_pvselect(d_, pool_, h_, &res, add, 1, "41"), 0) << error_text();
    kel_dbd_row_t *row = nullptr;
    ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, 1), 0);
    EXPECT_STREQ(kel_dbd_get_entry(d_, row, 0), "42");
}

}  // namespace
