// SPDX-License-Identifier: MIT
// kel sql on SQLite files: statements with their arguments bound as parameters (quotes and
// SQL in them stay data), aligned tables and tab-separated rows, NULLs, and the driver's own
// messages for failures; and connection texts with passwords, which no message shows.
#include <gtest/gtest.h>

#include <string>

#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;

class KelSql : public ::testing::Test {
  protected:
    std::string db() const { return dir_.file("shop.db"); }
    void SetUp() override {
        expect_kel({{"sql", db(), "CREATE TABLE fruit (name TEXT, colour TEXT, price REAL)"},
                    "",
                    0,
                    "0 rows changed\n",
                    ""});
        for (const char *const *row : {kApple, kPear, kKiwi}) {
            expect_kel({{"sql", "--null", "-", db(), "INSERT INTO fruit VALUES (%s, %s, %s)",
                         row[0], row[1], row[2]},
                        "",
                        0,
                        "1 row changed\n",
                        ""});
        }
    }
    static constexpr const char *kApple[] = {"apple", "red", "0.5"};
    static constexpr const char *kPear[] = {"pear", "-", "0.75"};
    static constexpr const char *kKiwi[] = {"kiwi's \"best\"", "green\tbrown", "1"};
    kel::test::TempDir dir_;
};

TEST_F(KelSql, Tables) {
    expect_kel({{"sql", db(), "SELECT name, colour, price FROM fruit ORDER BY price"},
                "",
                0,
                "name           colour        price\n"
                "-------------  ------------  -----\n"
                "apple          red           0.5\n"
                "pear                         0.75\n"
                "kiwi's \"best\"  green\\tbrown  1.0\n"
                "(3 rows)\n",
                ""});
    expect_kel({{"sql", "--tsv", db(), "SELECT name, colour FROM fruit WHERE price < %s ORDER BY 1",
                 "0.8"},
                "",
                0,
                "name\tcolour\napple\tred\npear\t\\N\n",
                ""});
    expect_kel(
        {{"sql", db(), "  -- which?\n  select count(*) AS n FROM fruit WHERE name LIKE 'p%%'"},
         "",
         0,
         "n\n-\n1\n(1 row)\n",
         ""});
    expect_kel({{"sql", db(), "UPDATE fruit SET price = price * 2 WHERE colour IS NOT NULL"},
                "",
                0,
                "2 rows changed\n",
                ""});
}

// An argument is a value, whatever it holds: it cannot end the statement or add to it.
TEST_F(KelSql, ArgumentsAreNeverSql) {
    const std::string evil = "x'); DROP TABLE fruit; --";
    expect_kel({{"sql", db(), "INSERT INTO fruit (name) VALUES (%s)", evil},
                "",
                0,
                "1 row changed\n",
                ""});
    expect_kel({{"sql", "--tsv", db(), "SELECT name FROM fruit WHERE name = %s", evil},
                "",
                0,
                "name\n" + evil + "\n",
                ""});
    expect_kel(
        {{"sql", "--tsv", db(), "SELECT count(*) FROM fruit WHERE name = %s", "apple' OR '1'='1"},
         "",
         0,
         "count(*)\n0\n",
         ""});
}

TEST_F(KelSql, FailuresAndUsage) {
    const KelCase cases[] = {
        {{"sql", db(), "SELEC 1"}, "", 1, "", "kel sql: preparing the statement (driver error "},
        {{"sql", db(), "INSERT INTO nosuch VALUES (1)"}, "", 1, "", "no such table: nosuch"},
        {{"sql", "--driver", "nosuch", db(), "SELECT 1"},
         "",
         1,
         "",
         "kel sql: loading the SQL driver nosuch: "},
        {{"sql", dir_.file("no/such/dir.db"), "SELECT 1"},
         "",
         1,
         "",
         "kel sql: opening the sqlite3 database '"},
        {{"sql"}, "", 2, "", "kel sql: needs PARAMS and a STATEMENT"},
        {{"sql", db()}, "", 2, "", "needs PARAMS and a STATEMENT"},
        {{"sql", db(), "SELECT %s, %s", "1"},
         "",
         2,
         "",
         "the statement takes 2 arguments, 1 given"},
        {{"sql", db(), "SELECT 1", "x"}, "", 2, "", "the statement takes 0 arguments, 1 given"},
        {{"sql", db(), "SELECT '100%%', %d", "1", "2"},
         "",
         2,
         "",
         "the statement takes 1 argument, 2 given"},
        {{"sql", "--select", "--query", db(), "SELECT 1"}, "", 2, "", "exclude each other"},
        {{"sql", "--tsv", db(), "DELETE FROM fruit"}, "", 2, "", "--tsv is for statements"},
    };
    for (const KelCase &c : cases) expect_kel(c);
    expect_kel({{"sql", "--tsv", db(), "SELECT count(*) FROM fruit"}, "", 0, "count(*)\n3\n", ""});
}

// Connection texts that libpq refuses or cannot reach, each with a password: the message
// shows the text with the password as "***", and libpq's own text (which quotes pieces of the
// connection text, or all of it) never holds the password either.
TEST(KelSqlPasswords, NeverShownInMessages) {
    // Servers that are not there: a socket folder that does not exist.
    const std::string at = "%2Fnonexistent%2Fkel-test";
    const std::string host = "host=/nonexistent/kel-test";
    const struct {
        std::string params;
        std::string secret;
        std::string shown;  // the connection text as the message gives it
    } cases[] = {
        {host + " user=kel password=s3cretA dbname=x", "s3cretA",
         host + " user=kel password=*** dbname=x"},
        {host + " password = 'se cret\\'s B' dbname=x", "se cret",
         host + " password = '***' dbname=x"},
        {host + " PassWord=s3cretC", "s3cretC", host + " PassWord=***"},
        {host + " sslpassword=s3cretD", "s3cretD", host + " sslpassword=***"},
        {"password s3cretE " + host, "s3cretE", "password *** " + host},
        {"postgresql://kel:s3cretF@" + at + "/x", "s3cretF", "postgresql://kel:***@" + at + "/x"},
        {"postgres://kel@" + at + "/x?connect_timeout=5&password=s3cretG", "s3cretG",
         "postgres://kel@" + at + "/x?connect_timeout=5&password=***"},
        // libpq quotes the whole text, or the token it could not decode.
        {"postgresql://kel:s3cretH@[::1/x", "s3cretH", "postgresql://kel:***@[::1/x"},
        {"postgresql://kel:s3%zzcretI@" + at, "s3%zzcretI", "postgresql://kel:***@" + at},
        // An '@' in the password: libpq takes what follows it for a host name.
        {"postgresql://kel:p@s3cretJ@" + at, "s3cretJ", "postgresql://kel:***@" + at},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        const kel::test::KelResult r =
            kel::test::run_kel({"sql", "--driver", "pgsql", c.params, "SELECT 1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find(c.secret), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("kel sql: opening the pgsql database '" + c.shown + "': ", 0), 0u)
            << r.err;
    }
}

}  // namespace
