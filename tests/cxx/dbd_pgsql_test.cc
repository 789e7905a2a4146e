// SPDX-License-Identifier: MIT
// Typed SQL through the C++ interface against the PostgreSQL driver (the server of the CTest
// fixture "postgres"), whose placeholders are "$N": the same "?" statements with their types,
// quotes and casts, values of every kind back and forth, and a transaction ended by its scope.
#include <cctype>
#include <cstddef>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cxx_test.h"
#include "dbd_support.h"
#include "kel_dbd.hpp"

// Runs typed statements against a live server, each test in a schema of its own. SetUp loads the
// driver, reads the connection text, recreates the schema over a short-lived connection, and then
// opens conn_ with search_path set to it, so that the plain name "fruit" means this test's table.
// The schema has to exist before that table is created. The tests prepare statements on conn_, run
// them on pool_ and read the rows through names() or by row number.
#define CxxPgsql KEL_CXX_SUITE(CxxPgsql)

namespace {

using namespace kel::dbd::literals;

// The front end and its driver live on a root pool for the whole process.
kel_pool_t *process_root() {
    // Made once, on the first call, and not destroyed by this code, so the driver loaded on it
    // outlasts the pool of each test.
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        (void)kel_pool_create(&p, nullptr);
        return p;
    }();
    return root;
}

// The connection text the fixture wrote: BUILD/tests/postgres/conninfo.
std::string conninfo_file() {
    const char *build = getenv("KEL_TEST_BUILD_DIR");
    return std::string(build ? build : ".") + "/tests/postgres/conninfo";
}

class CxxPgsql : public kel::test::CxxPoolTest {
  protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns from that function alone; this check stops
        // here too, before an empty pool_ is used.
        ASSERT_NO_FATAL_FAILURE(CxxPoolTest::SetUp());
        auto driver = kel::dbd::Driver::load(process_root(), "pgsql");
        KEL_ASSERT_OK(driver);
        std::string base;
        // A missing file leaves base empty, which the next assertion reports.
        std::getline(std::ifstream(conninfo_file()), base);
        ASSERT_FALSE(base.empty()) << "no PostgreSQL server: the fixture writes " << conninfo_file()
                                   << " (run the tests through ctest)";
        // A schema of this test's own, so tests running side by side never meet.
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // For example, CxxPgsql and TransactionsEndWithTheirScope give
        // cxx_cxxpgsql_transactionsendwiththeirscope. With just lowercase letters, digits and
        // underscores the name needs no quotes, either in SQL or in the connection options.
        std::string schema = std::string("cxx_") + info->test_suite_name() + "_" + info->name();
        for (char &c : schema)
            c = std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_';
        // PostgreSQL by default keeps 63 bytes of an identifier; cutting here makes every use of
        // the name agree.
        schema.resize(std::min<std::size_t>(schema.size(), 63));
        {
            // The inner block closes this connection before the test's own is opened. The drop
            // comes first, so that a schema left by an earlier run cannot make the CREATE fail.
            auto boot = kel::dbd::Connection::open(pool_, *driver, base);
            KEL_ASSERT_OK(boot);
            auto made = boot->query("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " +
                                    schema);
            ASSERT_TRUE(made.has_value()) << boot->error_text(made.error());
        }
        // When opening fails there is no connection to ask for the error text, so it comes back
        // through this string.
        std::string why;
        auto conn = kel::dbd::Connection::open(
            pool_, *driver, base + " options='-c search_path=" + schema + "'", &why);
        ASSERT_TRUE(conn.has_value()) << why;
        conn_ = std::move(*conn);
        auto made = conn_.query(
            "CREATE TABLE fruit (name TEXT, kind TEXT, price DOUBLE PRECISION, stock BIGINT, "
            "photo BYTEA)");
        ASSERT_TRUE(made.has_value()) << conn_.error_text(made.error());
    }

    std::vector<std::string> names(kel::Result<kel::dbd::Results> res) {
        return kel::test::first_column(conn_, std::move(res));
    }

    // Members of the derived class are destroyed before the base's, so the connection goes before
    // the pool_ it was opened on.
    kel::dbd::Connection conn_;
};

TEST_F(CxxPgsql, PlaceholdersBecomeNumberedParameters) {
    auto ins =
        conn_.prepare("INSERT INTO fruit (name, kind, price, stock) VALUES (?, ?, ?, ?)"_sql);
    KEL_ASSERT_OK(ins);
    for (auto [name, kind, price, stock] :
         {std::tuple("apple", "pome", 1.5, 10LL), std::tuple("crab", "pome", 0.5, 0LL),
          std::tuple("plum", "drupe", 2.5, 3LL)}) {
        auto n = ins->query(pool_, name, kind, price, stock);
        ASSERT_TRUE(n.has_value()) << conn_.error_text(n.error());
        EXPECT_EQ(*n, 1);
    }
    auto stmt = conn_.prepare("SELECT name FROM fruit WHERE price < ? AND kind = ? ORDER BY name");
    KEL_ASSERT_OK(stmt);
    // Apple at 1.5 and crab at 0.5 are below 2.0; plum is out by both price and kind.
    EXPECT_EQ(names(stmt->select(pool_, 2.0, "pome")), (std::vector<std::string>{"apple", "crab"}));
    // The view covers just "drupe" of "drupes", so plum is found only if the length is kept and
    // the text not read on to its NUL.
    EXPECT_EQ(names(stmt->select(pool_, 3.0, std::string_view("drupes", 5))),
              std::vector<std::string>{"plum"});
}

TEST_F(CxxPgsql, QuotesCastsAndPercentSignsStayText) {
    auto stmt =
        conn_.prepare("SELECT '?' || ?::text, 'a%d%%s' /* ? */ || ?::text, ?::int + 1 -- ?\n");
    KEL_ASSERT_OK(stmt);
    // Of the six question marks, one is in a literal and two are in comments, which leaves three
    // placeholders.
    EXPECT_EQ(stmt->args(), 3);
    auto res = stmt->select_all(pool_, "x", "%s", 41);
    ASSERT_TRUE(res.has_value()) << conn_.error_text(res.error());
    ASSERT_EQ(res->size(), 1);
    // Rows are numbered from 1 and columns from 0.
    auto row = res->row(1);
    KEL_ASSERT_OK(row);
    // '?' joined with "x" gives "?x", and 'a%d%%s' joined with "%s" gives "a%d%%s%s": no percent
    // sign is doubled, dropped or read as a format. The last column is 41 + 1.
    EXPECT_EQ(row->get<std::string>(0).value_or("?"), "?x");
    EXPECT_EQ(row->get<std::string>(1).value_or("?"), "a%d%%s%s");
    EXPECT_EQ(row->get<int>(2).value_or(0), 42);
}

TEST_F(CxxPgsql, ValuesOfEveryKindComeBack) {
    // Zero bytes at both ends and a backslash, which has a meaning in the text form of BYTEA,
    // would show a value that was cut short or unescaped.
    const std::byte photo[] = {std::byte{0}, std::byte{0xff}, std::byte{'\\'}, std::byte{0}};
    auto ins = conn_.prepare("INSERT INTO fruit VALUES (?, ?, ?, ?, ?)"_sql);
    KEL_ASSERT_OK(ins);
    // The empty optional is stored as NULL, and 9000000000 is too large for a 32-bit integer.
    auto n = ins->query(pool_, "kiwi", std::optional<std::string>(), 0.25, 9000000000LL,
                        std::span<const std::byte>(photo));
    ASSERT_TRUE(n.has_value()) << conn_.error_text(n.error());
    auto none = ins->query(pool_, "empty", nullptr, nullptr, nullptr, std::vector<std::byte>());
    ASSERT_TRUE(none.has_value()) << conn_.error_text(none.error());
    auto res = conn_.select(pool_,
                            "SELECT name, kind, price, stock, photo, photo IS NULL FROM fruit "
                            "ORDER BY name",
                            true);
    KEL_ASSERT_OK(res);
    ASSERT_EQ(res->size(), 2);
    auto empty = res->row(1);
    KEL_ASSERT_OK(empty);
    // Sorting by name puts "empty" in row 1. The fallback 1.0 appears only on an error, so an
    // error cannot pass for a NULL.
    EXPECT_EQ(empty->get<std::optional<double>>(2).value_or(1.0), std::nullopt);
    EXPECT_EQ(empty->get<std::span<const std::byte>>(4).value_or({}).size(), 0u);
    EXPECT_EQ(empty->get<bool>(5).value_or(true), false);  // empty, not NULL
    auto kiwi = res->row(2);
    KEL_ASSERT_OK(kiwi);
    EXPECT_EQ(kiwi->get<std::string_view>(0).value_or("?"), "kiwi");
    // A NULL read as a type that cannot hold one is an error of its own, not an empty string.
    EXPECT_EQ(kiwi->get<std::string_view>(1).error(), KEL_ENOENT);
    EXPECT_EQ(kiwi->get<double>(2).value_or(0), 0.25);
    EXPECT_EQ(kiwi->get<long long>(3).value_or(0), 9000000000LL);
    // The stored 9000000000 does not fit an int, and the read fails instead of cutting it down.
    EXPECT_EQ(kiwi->get<int>(3).error(), KEL_ERANGE);
    auto blob = kiwi->get<std::span<const std::byte>>(4);
    KEL_ASSERT_OK(blob);
    EXPECT_TRUE(std::equal(blob->begin(), blob->end(), std::begin(photo), std::end(photo)));
}

TEST_F(CxxPgsql, TransactionsEndWithTheirScope) {
    auto ins = conn_.prepare("INSERT INTO fruit (name) VALUES (?)"_sql);
    KEL_ASSERT_OK(ins);
    {
        // The transaction lasts as long as t does, so it needs a name: an unnamed result would end
        // it before the insert. At the brace it commits.
        auto t = conn_.begin(pool_);
        KEL_ASSERT_OK(t);
        ASSERT_TRUE(ins->query(pool_, "kept").has_value());
    }
    {
        auto t = conn_.begin(pool_);
        KEL_ASSERT_OK(t);
        // The mode is read when t ends, so the insert below succeeds and is undone at the brace.
        t->set_mode(KEL_DBD_TRANSACTION_ROLLBACK);
        ASSERT_TRUE(ins->query(pool_, "undone").has_value());
    }
    EXPECT_EQ(names(conn_.select(pool_, "SELECT name FROM fruit")),
              std::vector<std::string>{"kept"});
}

}  // namespace
