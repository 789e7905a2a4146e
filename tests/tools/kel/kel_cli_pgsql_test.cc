// SPDX-License-Identifier: MIT
// kel sql --driver pgsql against the real PostgreSQL server of the test fixture: arguments
// bound as parameters, tables, tab-separated rows, CSV and JSON, NULLs, scripts with dollar
// quotes, and the server's own messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kel_run.h"
#include "kel_sanitizers.h"
#include "kel_test.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;

class KelPgsql : public ::testing::Test {
  protected:
    void SetUp() override {
        kel::test::leave_tls_unscanned();
        const char *build = getenv("KEL_TEST_BUILD_DIR");
        conninfo_ =
            kel::test::read_file(std::string(build ? build : ".") + "/tests/postgres/conninfo");
        while (!conninfo_.empty() && conninfo_.back() == '\n') conninfo_.pop_back();
        ASSERT_FALSE(conninfo_.empty()) << "no connection text from the postgres fixture";
        // The server outlives this test: a table of its own keeps runs apart.
        table_ = "kelcli_" + std::to_string(getpid());
        expect_kel({pg({"CREATE TABLE " + table_ + " (id integer, name text, note text)"}), "", 0,
                    "0 rows changed\n", ""});
    }
    void TearDown() override {
        expect_kel({pg({"DROP TABLE " + table_}), "", 0, "0 rows changed\n", ""});
    }
    std::vector<std::string> pg(std::vector<std::string> words, bool tsv = false) const {
        std::vector<std::string> args = {"sql", "--driver", "pgsql", "--null", "NULL"};
        if (tsv) args.push_back("--tsv");
        args.push_back(conninfo_);
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }
    // The arguments for one of the output forms, without --null.
    std::vector<std::string> form(const std::string &option, std::vector<std::string> words) const {
        std::vector<std::string> args = {"sql", "--driver", "pgsql", option, conninfo_};
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }
    std::string conninfo_, table_;
};

TEST_F(KelPgsql, StatementsWithParameters) {
    const std::string evil = "O'Brien'); DROP TABLE " + table_ + "; --";
    const std::string insert = "INSERT INTO " + table_ + " VALUES (%d, %s, %s)";
    expect_kel({pg({insert, "1", "apple", "red"}), "", 0, "1 row changed\n", ""});
    expect_kel({pg({insert, "2", evil, "NULL"}), "", 0, "1 row changed\n", ""});
    expect_kel({pg({insert, "3", "tab\there", "\xc3\xa9t\xc3\xa9"}), "", 0, "1 row changed\n", ""});
    expect_kel({pg({"SELECT id, name, note FROM " + table_ + " ORDER BY id"}), "", 0,
                "id  name" + std::string(evil.size() - 4, ' ') + "  note\n" + "--  " +
                    std::string(evil.size(), '-') + "  ----\n" + "1   apple" +
                    std::string(evil.size() - 5, ' ') + "  red\n" + "2   " + evil + "  NULL\n" +
                    "3   tab\\there" + std::string(evil.size() - 9, ' ') + "  \xc3\xa9t\xc3\xa9\n" +
                    "(3 rows)\n",
                ""});
    expect_kel({pg({"SELECT name, note FROM " + table_ + " WHERE id >= %d ORDER BY id", "2"}, true),
                "", 0, "name\tnote\n" + evil + "\tNULL\ntab\\there\t\xc3\xa9t\xc3\xa9\n", ""});
    expect_kel({pg({"UPDATE " + table_ + " SET note = %s WHERE note IS NULL", "set"}), "", 0,
                "1 row changed\n", ""});
    expect_kel({pg({"DELETE FROM " + table_ + " WHERE id = %d RETURNING name", "1"}, true), "", 0,
                "name\napple\n", ""});
}

TEST_F(KelPgsql, ServerMessages) {
    const KelCase cases[] = {
        {pg({"SELEC 1"}), "", 1, "", "kel sql: preparing the statement (driver error "},
        {pg({"SELECT * FROM nosuch_table"}), "", 1, "", "nosuch_table"},
        {pg({"INSERT INTO " + table_ + " VALUES (%d, %s, %s)", "one", "x", "y"}), "", 1, "",
         "kel sql: running the statement (driver error "},
        {{"sql", "--driver", "pgsql", "host=/nonexistent/socket/dir dbname=x", "SELECT 1"},
         "",
         1,
         "",
         "kel sql: opening the pgsql database 'host=/nonexistent/socket/dir dbname=x': "},
        // Text that is not valid in the connection's encoding is refused, never stored.
        {pg({"INSERT INTO " + table_ + " VALUES (%d, %s, %s)", "1", "caf\xe9", "x"}), "", 1, "",
         "invalid byte sequence for encoding \"UTF8\""},
        {pg({"SELECT %s", "\xff\xfe"}), "", 1, "", "invalid byte sequence for encoding"},
        // The password of a connection text stays out of the message.
        {{"sql", "--driver", "pgsql", "host=/nonexistent/socket/dir password=s3cret", "SELECT 1"},
         "",
         1,
         "",
         "kel sql: opening the pgsql database 'host=/nonexistent/socket/dir password=***': "},
    };
    for (const KelCase &c : cases) {
        expect_kel(c);
    }
    // A failure message is one line, however many the server wrote.
    kel::test::KelResult r = kel::test::run_kel(pg({"SELECT * FROM nosuch_table"}));
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    expect_kel({pg({"SELECT count(*) FROM " + table_}, true), "", 0, "count\n0\n", ""});
}

// CSV by the rules of sqlite3 -csv; JSON with every value a string, since this driver gives
// text only.
TEST_F(KelPgsql, CsvAndJson) {
    const std::string insert = "INSERT INTO " + table_ + " VALUES (%d, %s, %s)";
    expect_kel({pg({insert, "1", "a;b", "NULL"}), "", 0, "1 row changed\n", ""});
    expect_kel(
        {pg({insert, "2", "say \"hi\", 'you'", "line\nfeed"}), "", 0, "1 row changed\n", ""});
    const std::string select = "SELECT id, name, note FROM " + table_ + " ORDER BY id";
    expect_kel({form("--csv", {select}), "", 0,
                "1,a;b,\n2,\"say \"\"hi\"\", 'you'\",\"line\nfeed\"\n", ""});
    expect_kel({form("--json", {select}), "", 0,
                "[{\"id\":\"1\",\"name\":\"a;b\",\"note\":null},\n"
                "{\"id\":\"2\",\"name\":\"say \\\"hi\\\", 'you'\",\"note\":\"line\\nfeed\"}]\n",
                ""});
}

// Scripts on standard input: the ';' of function bodies in dollar quotes end nothing, nor do
// those of a trigger function, and the first failure stops the run, named by its number.
TEST_F(KelPgsql, ScriptsWithDollarQuotes) {
    const std::string f = table_ + "_f";
    const std::string script = "INSERT INTO " + table_ +
                               " VALUES (1, 'a;b', NULL);\n"
                               "CREATE FUNCTION " +
                               f +
                               "(t text) RETURNS text AS $$ SELECT t || ';' $$ LANGUAGE sql;\n"
                               "CREATE FUNCTION " +
                               f +
                               "2() RETURNS text AS $body$\n"
                               "  SELECT 'x$$y;' -- $body is not the end; nor this\n"
                               "$body$ LANGUAGE sql;\n"
                               "SELECT " +
                               f + "(name) AS v, " + f + "2() AS w FROM " + table_ +
                               ";\n"
                               "DROP FUNCTION " +
                               f + "; DROP FUNCTION " + f + "2";
    expect_kel({form("--json", {"-"}), script, 0, "[{\"v\":\"a;b;\",\"w\":\"x$$y;\"}]\n", ""});
    // A trigger function's body holds BEGIN ... END; in its quotes, and the trigger, which
    // calls it, has no body of its own: it ends at its ';'.
    const std::string trigger = "CREATE FUNCTION " + f +
                                "_t() RETURNS trigger AS $fn$\n"
                                "BEGIN\n"
                                "  NEW.note := upper(NEW.name) || ';';\n"
                                "  RETURN NEW;\n"
                                "END;\n"
                                "$fn$ LANGUAGE plpgsql;\n"
                                "CREATE TRIGGER " +
                                f + "_tr BEFORE INSERT ON " + table_ +
                                " FOR EACH ROW EXECUTE FUNCTION " + f +
                                "_t();\n"
                                "INSERT INTO " +
                                table_ +
                                " VALUES (5, 'abc', NULL);\n"
                                "SELECT note FROM " +
                                table_ +
                                " WHERE id = 5;\n"
                                "DROP TRIGGER " +
                                f + "_tr ON " + table_ + "; DROP FUNCTION " + f + "_t();";
    expect_kel({form("--json", {"-"}), trigger, 0, "[{\"note\":\"ABC;\"}]\n", ""});
    expect_kel({form("--csv", {"-"}), "SELECT 1 AS a;\nSELECT * FROM nosuch_table; SELECT 3", 1,
                "1\n", "kel sql: running statement 2 at line 2 of standard input (driver error "});
}

}  // namespace
