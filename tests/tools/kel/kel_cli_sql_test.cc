// SPDX-License-Identifier: MIT
// kel sql on SQLite files: statements with their arguments bound as parameters (quotes and
// SQL in them stay data), scripts of several statements from the command line, a file or
// standard input, the output forms (CSV and JSON checked against the sqlite3 program), NULLs,
// the driver's own messages for failures; and connection texts with passwords, which no
// message shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kel_run.h"
#include "kel_sanitizers.h"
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
         "kel sql: loading the SQL driver nosuch: kel_dbd_nosuch-1.so: not found at /"},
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

// Scripts from a file or standard input run as they stand, a percent sign and all; a ';'
// inside a string or a comment ends nothing.
TEST_F(KelSql, ScriptsFromAFileOrStandardInput) {
    const std::string script =
        "UPDATE fruit SET price = 2 WHERE name = 'apple';\n"
        "-- 50% off; the ';' of a comment ends nothing\n"
        "INSERT INTO fruit VALUES ('fig; dried', '50%', 3);\n"
        "SELECT name, colour FROM fruit WHERE colour LIKE '%0%'";
    const std::string out =
        "1 row changed\n"
        "1 row changed\n"
        "name        colour\n"
        "----------  ------\n"
        "fig; dried  50%\n"
        "(1 row)\n";
    const std::string path = dir_.file("script.sql");
    ASSERT_TRUE(kel::test::write_file(path, script));
    expect_kel({{"sql", "--file", path, db()}, "", 0, out, ""});
    // The same again, read from standard input both ways: one more fig each time.
    const std::string figs = "fig; dried  50%\n";
    const std::string two =
        "1 row changed\n1 row changed\nname        colour\n"
        "----------  ------\n" +
        figs + figs + "(2 rows)\n";
    expect_kel({{"sql", db(), "-"}, script, 0, two, ""});
    expect_kel({{"sql", "--file", "-", "--tsv", db()},
                script,
                0,
                "name\tcolour\nfig; dried\t50%\nfig; dried\t50%\nfig; dried\t50%\n",
                ""});
    // Nothing to run is no failure.
    expect_kel({{"sql", db(), "-"}, "", 0, "", ""});
    expect_kel({{"sql", db(), "-"}, " ;\n-- nothing;\n/* here */;", 0, "", ""});
}

// The run stops at the first statement that fails, named by its number (empty statements do
// not count) and the line it starts on; what ran before it stays done.
TEST_F(KelSql, TheFirstFailureStopsTheRun) {
    const std::string script =
        "INSERT INTO fruit (name) VALUES ('plum');;\n"
        "\n"
        "  ;INSERT INTO nosuch VALUES (1);\n"
        "INSERT INTO fruit (name) VALUES ('never');";
    expect_kel({{"sql", db(), "-"},
                script,
                1,
                "1 row changed\n",
                "kel sql: running statement 2 at line 3 of standard input (driver error 1): "
                "no such table: nosuch\n"});
    const std::string path = dir_.file("bad.sql");
    ASSERT_TRUE(kel::test::write_file(path, "SELECT 1 AS a;\n/* two\nlines */ SELEC 2;"));
    expect_kel({{"sql", "--tsv", "--file", path, db()},
                "",
                1,
                "a\n1\n",
                "kel sql: running statement 2 at line 3 of " + path + " (driver error 1): "});
    // Statements given as STATEMENT are prepared, and all checked before the first runs.
    expect_kel({{"sql", db(), "SELECT 1 AS a;\n SELEC 2"},
                "",
                1,
                "a\n-\n1\n(1 row)\n",
                "kel sql: preparing statement 2 at line 2 of the command line (driver error 1): "
                "near \"SELEC\": syntax error\n"});
    expect_kel({{"sql", "--tsv", db(), "SELECT name FROM fruit WHERE name IN ('plum', 'never')"},
                "",
                0,
                "name\nplum\n",
                ""});
}

// ARGs go with exactly one statement, from any source, whose conversions take them all; a
// wrong count runs nothing.
TEST_F(KelSql, ArgumentsGoWithOneStatement) {
    const std::string two =
        "INSERT INTO fruit (name) VALUES (%s); INSERT INTO fruit (name) "
        "VALUES ('y')";
    const KelCase cases[] = {
        {{"sql", db(), two, "x"},
         "",
         2,
         "",
         "ARGs go with one statement, and the command "
         "line holds 2\n"},
        {{"sql", db(), "-", "x"},
         two,
         2,
         "",
         "ARGs go with one statement, and standard input "
         "holds 2\n"},
        {{"sql", db(), "-", "x"}, "", 2, "", "and standard input holds 0\n"},
        {{"sql", db(), "SELECT 1; SELECT %d"},
         "",
         2,
         "",
         "statement 2 at line 1 of the command line takes 1 argument, 0 given\n"},
        {{"sql", db(), "-", "x", "y"},
         "SELECT %s",
         2,
         "",
         "statement 1 at line 1 of standard input takes 1 argument, 2 given\n"},
        // With ARGs a statement from standard input or a file takes conversions too.
        {{"sql", "--tsv", db(), "-", "kiwi"},
         "SELECT price FROM fruit WHERE name LIKE %s || '%%'",
         0,
         "price\n1.0\n",
         ""},
    };
    for (const KelCase &c : cases) expect_kel(c);
    const std::string path = dir_.file("one.sql");
    ASSERT_TRUE(
        kel::test::write_file(path, "\n\nSELECT count(*) AS n FROM fruit WHERE price > %s;\n"));
    expect_kel({{"sql", "--csv", "--file", path, db(), "0.6"}, "", 0, "2\n", ""});
    expect_kel({{"sql", "--tsv", db(), "SELECT count(*) AS n FROM fruit"}, "", 0, "n\n3\n", ""});
}

TEST_F(KelSql, BadScripts) {
    const std::string big = dir_.file("big.sql");
    ASSERT_TRUE(kel::test::write_file(big, "SELECT 1;\nSELECT '" + std::string(65 << 20, 'x')));
    kel::test::KelRun run;
    run.args = {"sql", "--tsv", db(), "-"};
    run.stdin_path = big;
    const kel::test::KelResult r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_EQ(r.err, "kel sql: statement 2 at line 2 of standard input is longer than 64 MiB\n");
    const KelCase cases[] = {
        // SQL text is a C string for the driver: a zero byte would cut it short unseen.
        {{"sql", "--tsv", db(), "-"},
         std::string("SELECT 1;\nSELECT 'a\0b';", 22),
         1,
         "1\n1\n",
         "kel sql: statement 2 at line 2 of standard input holds a zero byte\n"},
        {{"sql", db(), "-"},
         "SELECT 'unclosed",
         1,
         "",
         "kel sql: running statement 1 at line 1 of standard input (driver error 1): "},
        {{"sql", "--file", dir_.file("none.sql"), db()},
         "",
         1,
         "",
         "kel sql: opening " + dir_.file("none.sql") + ": No such file"},
        {{"sql", "--file", dir_.file("x.sql")}, "", 2, "", "kel sql: needs PARAMS\n"},
    };
    for (const KelCase &c : cases) expect_kel(c);
}

TEST_F(KelSql, FormsHeadersAndNull) {
    const std::string by_price = "SELECT name, price FROM fruit ORDER BY price";
    const std::string no_colour = "SELECT name, colour FROM fruit WHERE colour IS NULL";
    const KelCase cases[] = {
        {{"sql", "--no-header", db(), by_price},
         "",
         0,
         "apple          0.5\npear           0.75\nkiwi's \"best\"  1.0\n(3 rows)\n",
         ""},
        {{"sql", "--table", "--header", db(), no_colour},
         "",
         0,
         "name  colour\n----  ------\npear  \n(1 row)\n",
         ""},
        {{"sql", "--tsv", "--no-header", db(), by_price},
         "",
         0,
         "apple\t0.5\npear\t0.75\nkiwi's \"best\"\t1.0\n",
         ""},
        {{"sql", "--csv", db(), by_price},
         "",
         0,
         "apple,0.5\npear,0.75\n\"kiwi's \"\"best\"\"\",1.0\n",
         ""},
        {{"sql", "--csv", "--header", db(), no_colour}, "", 0, "name,colour\npear,\n", ""},
        {{"sql", "--json", db(), no_colour}, "", 0, "[{\"name\":\"pear\",\"colour\":null}]\n", ""},
        // --null names NULL in the output too: escaped in the table and lines, as it stands
        // in CSV (as sqlite3 -nullvalue).
        {{"sql", "--null", "(no\tne)", db(), no_colour},
         "",
         0,
         "name  colour\n----  --------\npear  (no\\tne)\n(1 row)\n",
         ""},
        {{"sql", "--tsv", "--null", "-", db(), no_colour}, "", 0, "name\tcolour\npear\t-\n", ""},
        {{"sql", "--csv", "--null", "a,b", db(), no_colour}, "", 0, "pear,a,b\n", ""},
        {{"sql", "--json", "--null", "x", db(), no_colour},
         "",
         0,
         "[{\"name\":\"pear\",\"colour\":null}]\n",
         ""},
        // Blobs, and text with a zero byte, whole in the table and lines.
        {{"sql", "--tsv", db(), "SELECT x'00ff41' AS b, CAST(x'610062' AS TEXT) AS t"},
         "",
         0,
         "b\tt\n\\x00\\xffA\ta\\x00b\n",
         ""},
        // A script may mix statements with rows and without: only the rows are written.
        {{"sql", "--csv", db(), "UPDATE fruit SET price = 1 WHERE 0; SELECT count(*) FROM fruit"},
         "",
         0,
         "3\n",
         ""},
        {{"sql", "--csv", "--json", db(), by_price}, "", 2, "", "exclude each other"},
        {{"sql", "--tsv", "--table", db(), by_price}, "", 2, "", "exclude each other"},
        {{"sql", "--header", "--no-header", db(), by_price}, "", 2, "", "exclude each other"},
        {{"sql", "--json", "--header", db(), by_price}, "", 2, "", "--json has no header line"},
        {{"sql", "--csv", db(), "DELETE FROM fruit; DELETE FROM fruit"},
         "",
         2,
         "",
         "--csv is for statements that return rows"},
    };
    for (const KelCase &c : cases) expect_kel(c);
}

// Connection texts that libpq refuses or cannot reach, each with a password: the message
// shows the text with the password as "***", and libpq's own text (which quotes pieces of the
// connection text, or all of it) never holds the password either.
TEST(KelSqlPasswords, NeverShownInMessages) {
    kel::test::leave_tls_unscanned();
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

// The sqlite3 program, run on the same database as kel: the peer whose -csv and -json output
// kel sql's --csv and --json must equal byte for byte.
class KelSqlPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kel::test::shell("command -v sqlite3 >/dev/null").first, 0)
            << "the sqlite3 program is not installed (Debian package sqlite3)";
        // Made by sqlite3 itself: every kind of value, and text that needs quoting.
        const std::pair<int, std::string> made = sqlite3(
            "",
            "CREATE TABLE v (id INTEGER PRIMARY KEY, t TEXT, i INTEGER, r REAL, b BLOB, n);"
            "INSERT INTO v VALUES"
            " (1, 'plain', 0, 0.0, x'', NULL),"
            " (2, 'comma, here', -42, 0.1, x'00ff41', 'x'),"
            " (3, 'quote \" and '' apostrophe', 9223372036854775807, 1e300, x'e282ac', 3.5),"
            " (4, 'line' || char(10) || 'feed' || char(13), -9223372036854775808, -0.0,"
            "  x'5c22', 1e999),"
            " (5, 'ünïcödé € 𝄞', 42, 1.5e-7, x'0a090d', -1e999),"
            " (6, '', NULL, 123456789012.5, NULL, ''),"
            " (7, ' lead and trail ', 7, 2.0, x'7f', 'tab' || char(9) || 'x'),"
            " (8, '42', 1, 1.0 / 3, x'41', char(1, 2, 8, 12, 31, 127));");
        ASSERT_EQ(made.first, 0);
    }

    static std::string quoted(const std::string &s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    // sqlite3 with options on the database, running sql.
    std::pair<int, std::string> sqlite3(const std::string &options, const std::string &sql) const {
        return kel::test::shell("sqlite3 -batch " + options + " " + quoted(db()) + " " +
                                quoted(sql));
    }
    std::string db() const { return dir_.file("peer.db"); }
    kel::test::TempDir dir_;
};

// Each query runs through kel sql with each form and through sqlite3 with the matching
// options, once given as STATEMENT and once on standard input.
TEST_F(KelSqlPeer, CsvAndJsonAreThoseOfSqlite3) {
    const struct {
        const char *what;
        const char *sql;
    } cases[] = {
        {"every kind of value", "SELECT * FROM v ORDER BY id"},
        {"NULLs", "SELECT id, i, b, n FROM v WHERE i IS NULL OR n IS NULL OR b IS NULL"},
        {"quotes, commas, line feeds", "SELECT t FROM v WHERE id BETWEEN 2 AND 4"},
        {"unicode and blanks", "SELECT t, n FROM v WHERE id IN (5, 7)"},
        {"integers", "SELECT i, i * 2 AS twice, -i FROM v WHERE i IS NOT NULL ORDER BY i"},
        {"reals", "SELECT r, r * 3, 1e999, -1e999, 2e20, 100.0, 1e-300 FROM v ORDER BY id"},
        {"blobs", "SELECT id, b, length(b) FROM v ORDER BY id"},
        {"a zero byte", "SELECT CAST(x'410042' AS TEXT) AS t, x'410042' AS b"},
        {"control bytes", "SELECT n FROM v WHERE id = 8"},
        {"column names to quote", "SELECT 1 AS 'a b', 2 AS 'x\"y', 3 AS '', 4 AS 'é,'"},
        {"numbers kept as text", "SELECT t, typeof(t) FROM v WHERE id = 8"},
        {"empty result", "SELECT * FROM v WHERE 0"},
        {"several statements",
         "SELECT i FROM v ORDER BY id; SELECT r, b FROM v WHERE id > 6;"
         "SELECT * FROM v WHERE 0; SELECT count(*) AS n FROM v"},
        {"statements without rows among them",
         "CREATE TEMP TABLE w (a); INSERT INTO w VALUES (1), (NULL); SELECT a FROM w;"
         "DELETE FROM w; SELECT a FROM w"},
    };
    const struct {
        std::vector<std::string> kel;
        std::string sqlite3;
    } forms[] = {
        {{"--csv"}, "-csv"},
        {{"--csv", "--header"}, "-csv -header"},
        {{"--csv", "--null", "<nil>"}, "-csv -nullvalue '<nil>'"},
        {{"--json"}, "-json"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &f : forms) {
            SCOPED_TRACE(f.sqlite3);
            const std::pair<int, std::string> peer = sqlite3(f.sqlite3, c.sql);
            ASSERT_EQ(peer.first, 0);
            std::vector<std::string> args = {"sql"};
            args.insert(args.end(), f.kel.begin(), f.kel.end());
            args.push_back(db());
            args.push_back(c.sql);
            const kel::test::KelResult given = kel::test::run_kel(args);
            EXPECT_EQ(given.status, 0) << given.err;
            EXPECT_EQ(given.out, peer.second);
            args.back() = "-";
            const kel::test::KelResult read = kel::test::run_kel(args, c.sql);
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(read.out, peer.second);
        }
    }
}

// Rows go out as they are read: those before a failure are written, the JSON array closed as
// sqlite3 closes it.
TEST_F(KelSqlPeer, RowsBeforeAFailureAreWritten) {
    const std::string sql =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 5) "
        "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775808) END AS v FROM c";
    for (const char *form : {"csv", "json"}) {
        SCOPED_TRACE(form);
        const std::pair<int, std::string> peer = sqlite3(std::string("-") + form, sql);
        EXPECT_EQ(peer.first, 1);
        expect_kel({{"sql", std::string("--") + form, db(), sql},
                    "",
                    1,
                    peer.second,
                    "kel sql: reading the rows of the statement (driver error 1): integer "
                    "overflow\n"});
    }
}

// A million rows (20 MB of CSV, 32 MB of JSON) through kel sql. Outside the sanitizers (whose
// shadow memory a limit on address space would refuse), kel runs with 128 MB of address
// space: enough for rows written as they are read, not for all of them kept (as the table
// form keeps them).
TEST_F(KelSqlPeer, RowsAreNotKept) {
    constexpr int kRows = 1000000;
    const std::string sql =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
        "LIMIT " +
        std::to_string(kRows) + ") SELECT x, 'row ' || x AS r FROM c";
    const struct {
        const char *form;
        std::string last;  // the end of the output
    } cases[] = {
        {"--csv", "\n" + std::to_string(kRows) + ",\"row " + std::to_string(kRows) + "\"\n"},
        {"--json",
         ",\n{\"x\":" + std::to_string(kRows) + ",\"r\":\"row " + std::to_string(kRows) + "\"}]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        const std::string out = dir_.file("rows.out");
        std::string command = "LD_LIBRARY_PATH=" + quoted(kel::test::kel_prefix() + "/lib") + " " +
                              quoted(kel::test::kel_path()) + " sql " + c.form + " " +
                              quoted(db()) + " " + quoted(sql) + " > " + quoted(out);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        command = "ulimit -v 131072 && " + command;
#endif
        ASSERT_EQ(kel::test::shell(command).first, 0) << command;
        const std::string text = kel::test::read_file(out);
        ASSERT_GE(text.size(), c.last.size());
        EXPECT_EQ(text.substr(text.size() - c.last.size()), c.last);
        EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), kRows);
    }
}

// Statements are cut where sqlite3 cuts them: not at a ';' in a string, a quoted name or a
// comment, nor in the body of a trigger; empty statements are skipped.
TEST_F(KelSqlPeer, ScriptsAreCutAsSqlite3CutsThem) {
    const char *scripts[] = {
        "SELECT 'a;b' AS v; SELECT 2 AS v",
        "SELECT 'it''s; here' AS v;",
        "SELECT 1 AS \"a;b\"; SELECT 2 AS \"x\"\"y;\"",
        "SELECT 1 AS `a;b`",
        "SELECT 1 AS v -- not here; nor here\n; SELECT 2 AS v",
        "SELECT /* ; */ 1 AS v /* ;\n ; */; SELECT 6/2 AS v, 4 - -3 AS w",
        "SELECT 1 AS v;;; ;\n-- only a comment;\n",
        "CREATE TEMP TABLE log (x); CREATE TEMP TABLE t (a);\n"
        "CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN\n"
        "  INSERT INTO log VALUES (new.a);\n  INSERT INTO log VALUES (new.a * 10);\nEND;\n"
        "INSERT INTO t VALUES (4); SELECT x FROM log ORDER BY x",
        "CREATE TEMP TABLE t (a); CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN "
        "SELECT CASE WHEN new.a > 1 THEN 'big' ELSE 'small' END; end  /* c */ ; "
        "INSERT INTO t VALUES (2); SELECT a FROM t",
        "SELECT 'no end' AS v",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        const std::pair<int, std::string> peer = sqlite3("-json", script);
        ASSERT_EQ(peer.first, 0);
        expect_kel({{"sql", "--json", db(), "-"}, script, 0, peer.second, ""});
    }
}

}  // namespace
