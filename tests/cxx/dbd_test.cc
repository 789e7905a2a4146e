// SPDX-License-Identifier: MIT
// The SQL front end through the C++ interface, against the SQLite driver: typed placeholders
// chosen from the argument types, quoted text and percent signs left alone, rows read as
// ranges with typed columns, transactions ended by their scope, and handles that outlive their
// pools.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cxx_test.h"
#include "dbd_support.h"
#include "kel_dbd.hpp"
#include "kel_test.h"

// Runs typed statements against an SQLite database in memory, and checks at compile time which
// argument lists are accepted. Each test starts with its own pool, connection and empty fruit
// table, so no rows pass from one to another. Data goes in through insert() or a prepared
// statement and comes back through names() or column by column with get<T>(). Failures are
// compared as KEL_ codes or, for those of the driver, by the text that error_text() gives. The
// driver stays on a pool of the process, so that connections and their pools can come and go.
#define CxxDbd KEL_CXX_SUITE(CxxDbd)

namespace {

using namespace kel::dbd::literals;
using kel::dbd::Connection;
using kel::dbd::Driver;

// The front end and its driver live on a root pool for the whole process.
kel_pool_t *process_root() {
    // Initialised on the first call and kept from then on; the driver on it has to outlive the
    // connections that each test opens on its own pool.
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        (void)kel_pool_create(&p, nullptr);
        return p;
    }();
    return root;
}

class CxxDbd : public kel::test::CxxPoolTest {
  protected:
    void SetUp() override {
        // Without this wrapper a failed base SetUp would return and let this one go on with an
        // empty pool_.
        ASSERT_NO_FATAL_FAILURE(CxxPoolTest::SetUp());
        auto driver = Driver::load(process_root(), "sqlite3");
        KEL_ASSERT_OK(driver);
        // Such a database belongs to its one connection and vanishes when that closes, so there is
        // nothing to clean up.
        auto conn = Connection::open(pool_, *driver, ":memory:");
        KEL_ASSERT_OK(conn);
        conn_ = std::move(*conn);
        auto made = conn_.query(
            "CREATE TABLE fruit (name TEXT, kind TEXT, price REAL, stock INTEGER, photo BLOB)");
        KEL_ASSERT_OK(made);
    }

    // The names the query gives, in order.
    std::vector<std::string> names(kel::Result<kel::dbd::Results> res) {
        return kel::test::first_column(conn_, std::move(res));
    }

    // Leaves photo NULL. It runs on conn_, so a call made while a transaction is open belongs to
    // that transaction. A fatal failure ends just this helper, and the calling test goes on.
    void insert(std::string_view name, std::string_view kind, double price, long long stock) {
        auto stmt =
            conn_.prepare("INSERT INTO fruit (name, kind, price, stock) VALUES (?, ?, ?, ?)"_sql);
        KEL_ASSERT_OK(stmt);
        auto n = stmt->query(pool_, name, kind, price, stock);
        ASSERT_TRUE(n.has_value()) << conn_.error_text(n.error());
        EXPECT_EQ(*n, 1);
    }

    // Destroyed before pool_, which belongs to the base class, so the connection never outlasts
    // its pool here.
    Connection conn_;
};

TEST_F(CxxDbd, PlaceholdersTakeTheTypesOfTheArguments) {
    // The limits below are chosen around these prices: under 2.0 are apple and crab, under 1 only
    // crab, and under 3 pear as well.
    insert("apple", "apple", 1.5, 10);
    insert("pear", "pear", 2.5, 3);
    insert("crab", "apple", 0.5, 0);
    auto stmt = conn_.prepare("SELECT name FROM fruit WHERE price < ? AND kind = ? ORDER BY name");
    KEL_ASSERT_OK(stmt);
    EXPECT_EQ(stmt->args(), 2);
    EXPECT_EQ(names(stmt->select(pool_, 2.0, "apple")),
              (std::vector<std::string>{"apple", "crab"}));
    // The same statement with other argument types prepares again and still answers.
    EXPECT_EQ(names(stmt->select(pool_, 1, std::string("apple"))),
              (std::vector<std::string>{"crab"}));
    // Pear costs 2.5, so the price alone rules it out here; the next query raises the limit and
    // finds it.
    EXPECT_EQ(names(stmt->select(pool_, 2.0f, std::string_view("pear!", 4))),
              (std::vector<std::string>{}));
    // The view is "pear" without the "!". Read on to the NUL it would be "pear!", which matches no
    // kind.
    EXPECT_EQ(names(stmt->select(pool_, 3ULL, std::string_view("pear!", 4))),
              (std::vector<std::string>{"pear"}));
}

TEST_F(CxxDbd, ColumnsComeBackAsTheirTypes) {
    // The zero bytes at both ends show that the length comes from the span and not from a
    // terminator.
    const std::byte photo[] = {std::byte{0}, std::byte{0xff}, std::byte{'\r'}, std::byte{0}};
    auto ins = conn_.prepare("INSERT INTO fruit VALUES (?, ?, ?, ?, ?)"_sql);
    KEL_ASSERT_OK(ins);
    // The empty optional becomes NULL, and true is stored in the INTEGER column as 1, which is
    // read back below both as an int and as a bool.
    auto n = ins->query(pool_, "kiwi", std::optional<std::string_view>(), 0.25, true,
                        std::span<const std::byte>(photo));
    ASSERT_TRUE(n.has_value()) << conn_.error_text(n.error());
    auto res = conn_.select(pool_, "SELECT name, kind, price, stock, photo FROM fruit");
    KEL_ASSERT_OK(res);
    int rows = 0;
    // The rows are counted because the checks inside would pass unseen if the loop never ran.
    for (auto row : *res) {
        ++rows;
        EXPECT_EQ(row.get<std::string>(0).value_or("?"), "kiwi");
        EXPECT_EQ(row.get<std::string_view>(1).error(), KEL_ENOENT);
        // The fallback "x" stands for an error, so only a NULL that was really read gives nullopt.
        EXPECT_EQ(row.get<std::optional<std::string_view>>(1).value_or("x"), std::nullopt);
        EXPECT_EQ(row.get<double>(2).value_or(0), 0.25);
        EXPECT_EQ(row.get<int>(3).value_or(0), 1);
        EXPECT_EQ(row.get<bool>(3).value_or(false), true);
        auto blob = row.get<std::span<const std::byte>>(4);
        KEL_ASSERT_OK(blob);
        EXPECT_TRUE(std::equal(blob->begin(), blob->end(), std::begin(photo), std::end(photo)));
        EXPECT_EQ(row.get<int>(0).error(), KEL_EINVAL);  // "kiwi" is no number
        EXPECT_EQ(row.get<int>(9).error(), KEL_EINVAL);  // no such column
    }
    EXPECT_EQ(rows, 1);
    // A loop over rows has no place to report an error, so the status is asked for afterwards.
    EXPECT_TRUE(res->status().ok());
}

// Whether stmt.select(pool, args...) compiles.
template <typename S, typename... Args>
concept CanSelect = requires(S s, kel::PoolRef p, Args... a) {
    // This is type-checked and never run. A refused call makes the concept false only if the
    // refusal is part of the declaration of select(); an error inside its body would stop the
    // build instead.
    s.select(p, a...);
};

// Stands for any type that has no SQL counterpart.
struct NoPlaceholder {};

// Counts and types are checked where they are known at compile time.
static_assert(CanSelect<kel::dbd::Statement<2>, int, double>);
// A count in the type comes from a _sql literal, so a wrong number of arguments does not compile.
// With Statement<> the count is known only at run time: three arguments compile below, and a wrong
// number gives KEL_EINVAL.
static_assert(!CanSelect<kel::dbd::Statement<2>, int>);
static_assert(!CanSelect<kel::dbd::Statement<0>, int>);
static_assert(CanSelect<kel::dbd::Statement<>, int, int, int>);
static_assert(!CanSelect<kel::dbd::Statement<>, NoPlaceholder>);
static_assert(!CanSelect<kel::dbd::Statement<>, char>);  // a letter or a number? say which
static_assert(!CanSelect<kel::dbd::Statement<>, long double>);
static_assert(CanSelect<kel::dbd::Statement<>, std::optional<std::string>, std::nullptr_t>);
static_assert(CanSelect<kel::dbd::Statement<>, std::vector<std::byte>>);
// The newline ends the "--" comment, so the last "?" counts again: the first and the last make 2.
static_assert(decltype("SELECT ? FROM t WHERE a = '?' -- ?\n AND b = ?"_sql)::kArgs == 2);
// Double quotes hide a "?" just as the block comment does, which leaves one.
static_assert(decltype("SELECT /* ? */ ?, \"?\""_sql)::kArgs == 1);
// The doubled quote is part of the literal and does not end it, so the "?" is still inside.
static_assert(decltype("SELECT 'it''s ?'"_sql)::kArgs == 0);

TEST_F(CxxDbd, QuotesCommentsAndPercentSignsStayText) {
    // Only the "?" after each "||" is a placeholder; the others are in a literal, a block comment
    // and a line comment. The newline has to survive, or the FROM clause would be part of the last
    // comment.
    auto stmt = conn_.prepare(
        "SELECT '?' || ?, 'a%d%%s' /* ? */ || ?, \"%\" -- ?\n FROM (SELECT 1 AS \"%\")");
    KEL_ASSERT_OK(stmt);
    EXPECT_EQ(stmt->args(), 2);
    auto res = stmt->select(pool_, 5, "%s");
    ASSERT_TRUE(res.has_value()) << conn_.error_text(res.error());
    int rows = 0;
    for (auto row : *res) {
        ++rows;
        // The integer 5 is joined to '?' as text, giving "?5", while the "%s" passed as an
        // argument arrives unchanged at the end of the second column.
        EXPECT_EQ(row.get<std::string>(0).value_or("?"), "?5");
        EXPECT_EQ(row.get<std::string>(1).value_or("?"), "a%d%%s%s");
        EXPECT_EQ(row.get<int>(2).value_or(0), 1);
    }
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(res->column_name(2), "%");
}

TEST_F(CxxDbd, RunTimeMistakesAreRefused) {
    auto two = conn_.prepare("SELECT name FROM fruit WHERE price < ? AND kind = ?");
    KEL_ASSERT_OK(two);
    // One argument too few, then one too many; both are refused before any SQL runs.
    EXPECT_EQ(two->select(pool_, 1.0).error(), KEL_EINVAL);
    EXPECT_EQ(two->select(pool_, 1.0, "a", "b").error(), KEL_EINVAL);
    // The C layer would see "app": refused instead.
    EXPECT_EQ(two->select(pool_, 1.0, std::string_view("app\0le", 6)).error(), KEL_EINVAL);
    // The explicit length of 6 puts the NUL inside the string; built from the literal alone it
    // would stop at "app".
    EXPECT_EQ(two->select(pool_, 1.0, std::string("app\0le", 6)).error(), KEL_EINVAL);
    // A quote or comment left open is found while looking for placeholders, so prepare() itself
    // fails.
    EXPECT_EQ(conn_.prepare("SELECT 'open ?").error(), KEL_EINVAL);
    EXPECT_EQ(conn_.prepare("SELECT 1 /* open").error(), KEL_EINVAL);

    // The driver's own failures come back with its text.
    auto bad = conn_.prepare("SELEKT ?");
    KEL_ASSERT_OK(bad);
    auto res = bad->select(pool_, 1);
    ASSERT_FALSE(res.has_value());
    EXPECT_NE(conn_.error_text(res.error()).find("syntax error"), std::string_view::npos)
        << conn_.error_text(res.error());
    auto q = conn_.query("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(q.has_value());
    EXPECT_NE(conn_.error_text(q.error()).find("nowhere"), std::string_view::npos);
}

TEST_F(CxxDbd, NullsAndEmptyBlobsAreDistinct) {
    auto ins = conn_.prepare("INSERT INTO fruit (name, kind, photo) VALUES (?, ?, ?)"_sql);
    KEL_ASSERT_OK(ins);
    const std::vector<std::byte> none;
    ASSERT_TRUE(ins->query(pool_, "empty", nullptr, none).has_value());
    // An empty optional gives NULL whatever type it would hold, even an int for a TEXT column.
    ASSERT_TRUE(
        ins->query(pool_, "null", std::optional<int>(), std::optional<std::vector<std::byte>>())
            .has_value());
    auto res = conn_.select(pool_,
                            "SELECT name, kind IS NULL, photo IS NULL, length(photo) FROM fruit "
                            "ORDER BY name",
                            true);
    KEL_ASSERT_OK(res);
    // Sorting by name puts "empty" in row 1 and "null" in row 2.
    ASSERT_EQ(res->size(), 2);
    auto empty = res->row(1);
    KEL_ASSERT_OK(empty);
    EXPECT_EQ(empty->get<std::string>(0).value_or("?"), "empty");
    // IS NULL gives 1 or 0, so the fallback -1 cannot be mistaken for an answer.
    EXPECT_EQ(empty->get<int>(1).value_or(-1), 1);
    EXPECT_EQ(empty->get<int>(2).value_or(-1), 0);  // an empty blob, not NULL
    EXPECT_EQ(empty->get<int>(3).value_or(-1), 0);
    auto null = res->row(2);
    KEL_ASSERT_OK(null);
    EXPECT_EQ(null->get<int>(2).value_or(-1), 1);
    // length() of a NULL is itself NULL, unlike the 0 of the empty blob in row 1.
    EXPECT_EQ(null->get<std::optional<int>>(3).value_or(7), std::nullopt);
    // One past the last row is reported by its own code.
    EXPECT_EQ(res->row(3).error(), KEL_DBD_NO_ROW);
}

TEST_F(CxxDbd, StatementKeepsEachSignaturePrepared) {
    insert("fig", "fig", 3.0, 7);
    auto stmt = conn_.prepare("SELECT ? || name FROM fruit"_sql);
    KEL_ASSERT_OK(stmt);
    // The later rounds return to argument types already used, so a statement prepared for one type
    // must not disturb another. The single row "fig" makes each answer one string; true is bound
    // as 1 and reads like the integer.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(names(stmt->select(pool_, 1)), std::vector<std::string>{"1fig"});
        EXPECT_EQ(names(stmt->select(pool_, "a")), std::vector<std::string>{"afig"});
        EXPECT_EQ(names(stmt->select(pool_, 2.5)), std::vector<std::string>{"2.5fig"});
        EXPECT_EQ(names(stmt->select(pool_, (unsigned short)9)), std::vector<std::string>{"9fig"});
        EXPECT_EQ(names(stmt->select(pool_, true)), std::vector<std::string>{"1fig"});
    }
}

TEST_F(CxxDbd, TransactionsEndWithTheirScope) {
    {
        // The block is what ends the transaction: t has to stay in scope while insert() runs on
        // the same connection.
        auto t = conn_.begin(pool_);
        KEL_ASSERT_OK(t);
        insert("kept", "k", 1, 1);
    }  // commits
    {
        auto t = conn_.begin(pool_);
        KEL_ASSERT_OK(t);
        // set_mode() returns the mode now in force.
        EXPECT_EQ(t->set_mode(KEL_DBD_TRANSACTION_ROLLBACK), KEL_DBD_TRANSACTION_ROLLBACK);
        insert("undone", "u", 1, 1);
    }  // rolls back
    {
        auto t = conn_.begin(pool_);
        KEL_ASSERT_OK(t);
        insert("spoilt", "s", 1, 1);
        // The insert before it succeeded, but one failed query spoils the whole transaction, so
        // "spoilt" is undone as well.
        EXPECT_FALSE(conn_.query("INSERT INTO nowhere VALUES (1)").has_value());
        EXPECT_FALSE(t->end().ok());  // rolled back, and says so
        // The first end() has finished the work, so this one and the destructor of t find nothing
        // left to do.
        EXPECT_TRUE(t->end().ok());   // ended already
    }
    EXPECT_EQ(names(conn_.select(pool_, "SELECT name FROM fruit")),
              std::vector<std::string>{"kept"});
}

TEST_F(CxxDbd, HandlesOutliveTheirPools) {
    // A child pool can be destroyed on its own, while pool_ and the driver live on.
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto driver = Driver::load(process_root(), "sqlite3");
    KEL_ASSERT_OK(driver);
    auto conn = Connection::open(*child, *driver, ":memory:");
    KEL_ASSERT_OK(conn);
    auto trans = conn->begin(*child);
    KEL_ASSERT_OK(trans);
    *child = kel::Pool();  // ends the transaction, closes the connection
    // Both handles now test false, although neither was closed or ended by hand.
    EXPECT_FALSE(*trans);
    EXPECT_FALSE(*conn);
    EXPECT_EQ(Connection().driver().name(), "");
    // Work on a closed connection fails with KEL_EBADF, while ending and closing again below
    // succeed, as there is nothing left to end.
    EXPECT_EQ(conn->query("SELECT 1").error(), KEL_EBADF);
    EXPECT_EQ(conn->prepare("SELECT ?").error(), KEL_EBADF);
    EXPECT_TRUE(trans->end().ok());
    EXPECT_TRUE(conn->close().ok());
}

TEST_F(CxxDbd, DriversAndConnectionsThatCannotBeHad) {
    EXPECT_FALSE(Driver::load(process_root(), "nosuchdriver").has_value());
    // A name that holds a path is refused as a bad argument, unlike the name above, for which
    // there is simply no driver.
    EXPECT_EQ(Driver::load(process_root(), "../sqlite3").error(), KEL_EINVAL);
    auto driver = Driver::load(process_root(), "sqlite3");
    KEL_ASSERT_OK(driver);
    EXPECT_EQ(driver->name(), "sqlite3");
    kel::test::TempDir dir;
    std::string why;
    // A directory cannot be opened as a database file. With no connection to ask, the reason
    // arrives in why.
    EXPECT_EQ(Connection::open(pool_, *driver, dir.path(), &why).error(), KEL_EFAILED);
    EXPECT_FALSE(why.empty());
    // Escaping doubles the quote inside the text and adds none around it.
    EXPECT_EQ(conn_.escape(pool_, "it's").value_or("?"), "it''s");
    EXPECT_NE(conn_.native_handle(), nullptr);
}

}  // namespace
