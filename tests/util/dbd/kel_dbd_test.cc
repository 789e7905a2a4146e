// SPDX-License-Identifier: MIT
// The SQL front end against the test driver module: finding and loading drivers, the checked
// open, the transaction cleanup, the translation of prepared statements, and the forwarding of
// every other operation.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kel_dbd.h"
#include "kel_test.h"
#include "kex_dso.h"
#include "test_driver.h"

namespace {

// The front end lives for the whole process, on a root pool of its own, set up through a
// child pool so the driver's init shows that the root is used.
kel_pool_t *process_root() {
    // The lambda initialises a function-local static, so it runs once, on the first call, and
    // later calls only return the same pool. Nothing here destroys that pool, so drivers
    // registered in one test are still there for the next.
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr, *child = nullptr;
        kel_pool_create(&p, nullptr);
        kel_pool_create(&child, p);
        // The front end is given the child, yet the tests below expect the driver's init to
        // receive the parent; passing p itself here would make that check prove nothing.
        kel_dbd_init(child);
        return p;
    }();
    return root;
}

// Fixture that gives each test the "fetest" driver, one connection opened with "check=ok" and the
// module's call record. The module stays loaded between tests and so does its state, which is why
// tests compare counters such as transaction_ends with a value taken beforehand, or clear last
// themselves.
class DbdTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        // This comes before the look-up because the first call also initialises the front end.
        root_ = process_root();
        ASSERT_EQ(kel_dbd_get_driver(pool_, "fetest", &driver_), KEL_SUCCESS);
        handle_ = open(driver_);
        // A null handle stops the set-up here, before the next line reads through it.
        ASSERT_NE(handle_, nullptr);
        state_ = handle_->state;
    }
    // A connection of the driver, which also leads to the module's state.
    kel_dbd_t *open(const kel_dbd_driver_t *driver) {
        // An ASSERT can't be used in a function that returns a value, so a failed open is only
        // noted here and callers must test the returned pointer before using it.
        kel_dbd_t *h = nullptr;
        EXPECT_EQ(kel_dbd_open(driver, pool_, "check=ok", &h), KEL_SUCCESS);
        return h;
    }
    kel_pool_t *root_ = nullptr;
    const kel_dbd_driver_t *driver_ = nullptr;
    kel_dbd_t *handle_ = nullptr;
    // Points into the "fetest" module and is shared by all its connections. A driver loaded from
    // another module has a state of its own, reached through its own connection.
    TestState *state_ = nullptr;
};

TEST_F(DbdTest, SecondLookUpIsAnsweredFromTheTable) {
    const kel_dbd_driver_t *again = nullptr;
    // SetUp has already loaded the driver, so this look-up has to succeed without a pool to work
    // with.
    ASSERT_EQ(kel_dbd_get_driver(nullptr, "fetest", &again), KEL_SUCCESS);
    EXPECT_EQ(again, driver_);
    EXPECT_STREQ(kel_dbd_name(again), "fetest");
    // A second load through the module loader would have run init again.
    EXPECT_EQ(state_->init_calls, 1);
    // The pool seen by init is the root, although kel_dbd_init was handed its child.
    EXPECT_EQ(state_->init_pool, root_);
}

TEST_F(DbdTest, NamesThatLeaveTheSearchPathAreRefused) {
    // A slash or two dots in a row is enough for a refusal, even inside a name as in "fe..test".
    // The empty string has neither, so it gets as far as the loader.
    for (const char *name : {"../fetest", "fe/test", "..", "fe..test", "/tmp/x", ""}) {
        SCOPED_TRACE(name);
        // The output starts as a valid pointer, so finding null afterwards proves that the failed
        // call cleared it.
        const kel_dbd_driver_t *d = driver_;
        const kel_status_t rv = kel_dbd_get_driver(pool_, name, &d);
        if (*name == '\0') {
            EXPECT_EQ(rv, KEL_EMODULE);  // harmless, and simply not there
        } else {
            EXPECT_EQ(rv, KEL_EINVAL);
        }
        EXPECT_EQ(d, nullptr);
    }
    const kel_dbd_driver_t *d = nullptr;
    // A missing name and a missing place for the result are both argument errors, even when the
    // other argument is good.
    EXPECT_EQ(kel_dbd_get_driver(pool_, nullptr, &d), KEL_EINVAL);
    EXPECT_EQ(kel_dbd_get_driver(pool_, "fetest", nullptr), KEL_EINVAL);
}

TEST_F(DbdTest, MissingModuleOrTableGivesTheLoadersStatus) {
    const kel_dbd_driver_t *d = driver_;
    EXPECT_EQ(kel_dbd_get_driver(pool_, "nosuchdriver", &d), KEL_EMODULE);
    EXPECT_EQ(d, nullptr);
    // The module loads but exports another symbol; nothing is remembered, so asking again
    // tries again and fails the same way.
    for (int i = 0; i < 2; ++i) {
        // Set again in each round, since the round before left it null and the check below would
        // then pass without the call doing anything.
        d = driver_;
        EXPECT_EQ(kel_dbd_get_driver(pool_, "fenosym", &d), KEL_ESYMNOTFOUND);
        EXPECT_EQ(d, nullptr);
    }
}

TEST_F(DbdTest, LongNamesAreCutToTheNameBuffers) {
    // The cases below are counted out for exactly these sizes, terminator included. With 18
    // letters the module name takes 8 + 18 + 5 = 31 characters and the symbol 8 + 18 + 7 = 33,
    // which fills both buffers; one letter more loses the last character of each.
    static_assert(KEL_DBD_MODULE_NAME_SIZE == 32 && KEL_DBD_SYMBOL_NAME_SIZE == 34);
    struct Case {
        const char *name;
        kel_status_t rv;
    } cases[] = {
        // 18 characters: "kel_dbd_<name>-1.so" and "kel_dbd_<name>_driver" just fit.
        {"abcdefghijklmnopqr", KEL_SUCCESS},
        // 19: the names become "kel_dbd_<name>-1.s" and "kel_dbd_<name>_drive", which the
        // test build provides; any other cut would miss them.
        {"abcdefghijklmnopqrs", KEL_SUCCESS},
        // 20: "kel_dbd_<name>-1." exists nowhere.
        {"abcdefghijklmnopqrst", KEL_EMODULE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const kel_dbd_driver_t *d = nullptr;
        ASSERT_EQ(kel_dbd_get_driver(pool_, c.name, &d), c.rv);
        if (c.rv == KEL_SUCCESS) {
            // The first two names differ by one letter only, so comparing the driver's own name
            // shows that each look-up reached its own module.
            EXPECT_STREQ(kel_dbd_name(d), c.name);
        }
    }
}

TEST_F(DbdTest, ModuleLoadedBeforeIsTakenAsItStands) {
    void *symbol = nullptr;
    // Loads the module past the front end, under the very file and symbol names the front end
    // forms for "fealias", so that it is already in memory at the first look-up.
    ASSERT_EQ(
        kex_dso_load(nullptr, &symbol, "kel_dbd_fealias-1.so", "kel_dbd_fealias_driver", pool_),
        KEL_SUCCESS);
    const kel_dbd_driver_t *d = nullptr;
    ASSERT_EQ(kel_dbd_get_driver(pool_, "fealias", &d), KEL_SUCCESS);
    // The same table address means that the front end took the copy already loaded.
    EXPECT_EQ(d, symbol);
    kel_dbd_t *h = open(d);
    ASSERT_NE(h, nullptr);
    // The driver still gets its one init call, on the root pool, although the module was in memory
    // before the front end was asked for it.
    EXPECT_EQ(h->state->init_calls, 1);
    EXPECT_EQ(h->state->init_pool, root_);
}

TEST_F(DbdTest, OpenChecksTheFreshConnection) {
    // For each parameter text, has_handle says whether the caller ends up with a connection and
    // closes how often the front end has closed it. With "check=fail" both hold at once: the
    // connection is closed once and still handed back.
    struct Case {
        const char *params;
        kel_status_t rv;
        bool has_handle;
        int closes;
        const char *error;
    } cases[] = {
        {"check=ok", KEL_SUCCESS, true, 0, nullptr},
        {"check=notimpl", KEL_SUCCESS, true, 0, nullptr},
        {"check=fail", KEL_EFAILED, true, 1, "test error 111"},
        {"fail", KEL_EFAILED, false, 0, "cannot open: fail"},
    };
    // The third case spells the check's status out as a number in its error text, so the text is
    // right only while the constant has this value.
    static_assert(TEST_DRIVER_CHECK_FAILURE == 111);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        // Starts as the fixture's connection, so the "fail" case shows that a failed open sets the
        // output to null.
        kel_dbd_t *h = handle_;
        const char *error = nullptr;
        EXPECT_EQ(kel_dbd_open_ex(driver_, pool_, c.params, &h, &error), c.rv);
        // EXPECT_STREQ takes two null pointers as equal, which covers the cases where no error
        // text is expected.
        EXPECT_STREQ(error, c.error);
        ASSERT_EQ(h != nullptr, c.has_handle);
        if (h != nullptr) {
            // The count can be read after the close because the test driver's close only
            // increments it, and the record itself belongs to pool_.
            EXPECT_EQ(h->closes, c.closes);
        }

        // The same open without an error output must give the same status. It makes a new
        // connection whose count starts at zero, so the expected number of closes doesn't add up
        // over the two calls.
        h = handle_;
        EXPECT_EQ(kel_dbd_open(driver_, pool_, c.params, &h), c.rv);
        if (h != nullptr) {
            EXPECT_EQ(h->closes, c.closes);
        }
    }
}

TEST_F(DbdTest, TransactionLeftOpenEndsWithItsPool) {
    kel_pool_t *scope = nullptr;
    // A child pool lets the transaction's pool go while the connection, made from pool_, stays
    // usable.
    ASSERT_EQ(kel_pool_create(&scope, pool_), KEL_SUCCESS);
    kel_dbd_transaction_t *trans = nullptr;
    // The driver answers 4204 rather than zero but does set trans, and the end is still expected
    // to follow from the pool's destruction.
    EXPECT_EQ(kel_dbd_transaction_start(driver_, scope, handle_, &trans), state_->last.result);
    ASSERT_NE(trans, nullptr);
    const int ends = state_->transaction_ends;
    kel_pool_destroy(scope);
    // The module's counter is read because trans itself was allocated from the destroyed pool.
    EXPECT_EQ(state_->transaction_ends, ends + 1);
}

TEST_F(DbdTest, EndingATransactionDropsItsCleanup) {
    kel_pool_t *scope = nullptr;
    ASSERT_EQ(kel_pool_create(&scope, pool_), KEL_SUCCESS);
    kel_dbd_transaction_t *trans = nullptr;
    kel_dbd_transaction_start(driver_, scope, handle_, &trans);
    ASSERT_NE(trans, nullptr);
    const int ends = state_->transaction_ends;
    EXPECT_EQ(kel_dbd_transaction_end(driver_, scope, trans), TEST_DRIVER_RESULT);
    // This has to be read before the pool is destroyed, since the record lies in it.
    EXPECT_EQ(trans->ends, 1);
    kel_pool_destroy(scope);
    // Still one end only: had the cleanup stayed registered, destroying the pool would have ended
    // the transaction again and given ends + 2.
    EXPECT_EQ(state_->transaction_ends, ends + 1);
}

// One translation: the query as the caller writes it, the text the driver must receive, and the
// argument types and value count passed with it. In "%hx" the "%h" is incomplete, so it becomes
// "$1" as a string and the "x" stays, giving "$1x"; "%pDx" likewise loses only "%p" and leaves
// "Dx".
struct PrepareCase {
    const char *query;
    const char *text;
    // Numeric values of kel_dbd_type_e, one per placeholder in order; the length is also the
    // expected argument count.
    std::vector<int> types;
    // Types 20 and 21 take four values and the others one, so the types {5, 13, 20} come to 1 + 1
    // + 4 = 6.
    int nvals;
};

// Expected texts and types follow the conversion table: a complete conversion is consumed
// whole; an incomplete one is a string that takes only the "%" and its first letter.
const PrepareCase kPrepareCases[] = {
    {"SELECT a FROM t WHERE b = %d AND c = %s AND d = %pDb",
     "SELECT a FROM t WHERE b = $1 AND c = $2 AND d = $3",
     {5, 13, 20},
     6},
    {"%hhd %hhu %hd %hu %d %u %ld %lu %lld %llu %f %lf",
     "$1 $2 $3 $4 $5 $6 $7 $8 $9 $10 $11 $12",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     12},
    {"%pDt,%pDi,%pDd,%pDa,%pDs,%pDz,%pDb,%pDc,%pDn",
     "$1,$2,$3,$4,$5,$6,$7,$8,$9",
     {14, 15, 16, 17, 18, 19, 20, 21, 22},
     15},
    {"%s %x %q %S", "$1 $2 $3 $4", {13, 13, 13, 13}, 4},
    {"%hx %hhx %lx %llx %lld", "$1x $2hx $3x $4lx $5", {13, 13, 13, 13, 9}, 5},
    {"%px %pd %pDx %pD", "$1x $2d $3Dx $4D", {13, 13, 13, 13}, 4},
    {"%h %hh %l %ll", "$1 $2h $3 $4l", {13, 13, 13, 13}, 4},
    {"%llf %lf %ff", "$1lf $2 $3f", {13, 12, 11}, 3},
    {"a%dz%ub", "a$1z$2b", {5, 6}, 2},
    {"'%s' = \"%s\"", "'$1' = \"$2\"", {13, 13}, 2},
    {"%%d", "%d", {}, 0},
    {"100%% sure, %%%d", "100% sure, %$1", {5}, 1},
    {"%%%%", "%%", {}, 0},
    {"%5 and % d and %-d", "%5 and % d and %-d", {}, 0},
    {"ends in %", "ends in %", {}, 0},
    {"%pDc%pDb%d", "$1$2$3", {21, 20, 5}, 9},
    {"\xc3\xa9%d\xc3\xa9", "\xc3\xa9$1\xc3\xa9", {5}, 1},
    {"", "", {}, 0},
};

TEST_F(DbdTest, PrepareTranslatesConversions) {
    for (const PrepareCase &c : kPrepareCases) {
        SCOPED_TRACE(c.query);
        kel_dbd_prepared_t *st = nullptr;
        ASSERT_EQ(kel_dbd_prepare(driver_, pool_, handle_, c.query, "label", &st),
                  state_->last.result);
        ASSERT_STREQ(state_->last.op, "prepare");
        EXPECT_EQ(state_->last.ptr[0], pool_);
        EXPECT_EQ(state_->last.ptr[1], handle_);
        // Entry 3 is the label; entry 2, the translated text, is compared below through the copy
        // the statement keeps.
        EXPECT_STREQ(static_cast<const char *>(state_->last.ptr[3]), "label");
        ASSERT_NE(st, nullptr);
        EXPECT_STREQ(st->query, c.text);
        EXPECT_EQ(st->nargs, static_cast<int>(c.types.size()));
        EXPECT_EQ(st->nvals, c.nvals);
        // The statement holds the types pointer just as the driver got it, so this reads the front
        // end's array after prepare has returned and requires it to live on.
        EXPECT_EQ(std::vector<int>(st->types, st->types + st->nargs), c.types);
    }
}

TEST_F(DbdTest, PrepareFormatsTheDriversPlaceholders) {
    // The formats differ in what surrounds the number; in ":param%d_" the text after it must be
    // kept as well.
    struct Case {
        const char *format;
        const char *piece;  // the conversion repeated in the query
        int type;
        int values_each;
    } cases[] = {{"?%d", "%d", 5, 1}, {":param%d_", "%pDb", 20, 4}, {"$%d", "%pDc", 21, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // The module's table is const and shared by all tests, so a copy is changed and passed in
        // its place.
        kel_dbd_driver_t driver = *driver_;
        driver.placeholder_format = c.format;
        // Enough arguments that their numbers grow to four digits.
        constexpr int kArgs = 1200;
        // The text starts as a copy of the query; from here on both grow together, one with the
        // conversion and the other with the placeholder expected for it.
        std::string query = "INSERT INTO t VALUES (", text = query;
        for (int i = 1; i <= kArgs; ++i) {
            query += c.piece + std::string(i < kArgs ? "," : ")");
            char placeholder[32];
            // The longest result, ":param1200_", has 11 characters and fits easily.
            snprintf(placeholder, sizeof placeholder, c.format, i);
            text += placeholder + std::string(i < kArgs ? "," : ")");
        }
        kel_dbd_prepared_t *st = nullptr;
        ASSERT_EQ(kel_dbd_prepare(&driver, pool_, handle_, query.c_str(), nullptr, &st),
                  state_->last.result);
        // Since text is a std::string, this compares contents and not addresses.
        EXPECT_EQ(st->query, text);
        EXPECT_EQ(st->nargs, kArgs);
        // For the two cases with four values each this is 1200 * 4 = 4800, while the argument
        // count stays at 1200.
        EXPECT_EQ(st->nvals, kArgs * c.values_each);
        EXPECT_EQ(st->label, nullptr);
        // ASSERT stops at the first wrong type instead of reporting up to 1200 of them.
        for (int i = 0; i < st->nargs; ++i) ASSERT_EQ(st->types[i], c.type) << i;
    }
}

TEST_F(DbdTest, PrepareWithoutPlaceholdersIsNotImplemented) {
    const kel_dbd_driver_t *plain = nullptr;
    ASSERT_EQ(kel_dbd_get_driver(pool_, "fenoprep", &plain), KEL_SUCCESS);
    kel_dbd_t *h = open(plain);
    ASSERT_NE(h, nullptr);
    // Opening the connection has just recorded a check_conn, which must be cleared for the null
    // test below to mean that no operation ran.
    h->state->last = TestCall{};
    kel_dbd_prepared_t *st = nullptr;
    EXPECT_EQ(kel_dbd_prepare(plain, pool_, h, "SELECT %d", nullptr, &st), KEL_ENOTIMPL);
    EXPECT_EQ(h->state->last.op, nullptr);
    EXPECT_EQ(st, nullptr);
}

// Every operation without work of its own passes its arguments on in order and gives back the
// driver's result unchanged.
TEST_F(DbdTest, OperationsForwardArgumentsAndResults) {
    // Supplies distinct addresses to stand for results, rows and transactions. The driver's
    // operations called here only record such pointers, so nothing is ever read through them.
    char marks[8];
    auto *res = reinterpret_cast<kel_dbd_results_t *>(&marks[0]);
    auto *row = reinterpret_cast<kel_dbd_row_t *>(&marks[1]);
    auto *trans = reinterpret_cast<kel_dbd_transaction_t *>(&marks[2]);
    const void *data = &marks[3];
    int nrows = 0;
    kel_dbd_results_t *res_out = nullptr;
    kel_dbd_row_t *row_out = nullptr;
    const char *texts[] = {"one", "two"};
    const void *values[] = {&marks[4], &marks[5]};
    kel_dbd_prepared_t *st = nullptr;
    // This one has to be a real statement, because the variable-argument forms read its nvals to
    // know how many values to take.
    ASSERT_EQ(kel_dbd_prepare(driver_, pool_, handle_, "%d %s", nullptr, &st), state_->last.result);
    ASSERT_EQ(st->nvals, 2);
    kel_pool_t *p = pool_;
    kel_dbd_t *h = handle_;
    const kel_dbd_driver_t *d = driver_;
    // Turns pointer results into numbers the same way the driver does, so that all calls can share
    // one return type.
    auto addr = [](const void *ptr) { return reinterpret_cast<long long>(ptr); };

    // Each case names the operation the driver must record, makes the call, and lists the pointers
    // and numbers expected, each in the order received. Transaction start and prepare do work of
    // their own and have separate tests.
    struct Case {
        const char *op;
        std::function<long long()> call;
        std::vector<const void *> ptrs;
        // The count of 99 given to pquery and pselect appears in neither list, because the
        // driver's functions have no parameter for it.
        std::vector<long long> nums;
    } cases[] = {
        {"native_handle", [&] { return addr(kel_dbd_native_handle(d, h)); }, {h}, {}},
        {"check_conn", [&] { return kel_dbd_check_conn(d, p, h); }, {p, h}, {}},
        {"set_dbname", [&] { return kel_dbd_set_dbname(d, p, h, "db"); }, {p, h, "db"}, {}},
        {"transaction_mode_get",
         [&] { return kel_dbd_transaction_mode_get(d, trans); },
         {trans},
         {}},
        {"transaction_mode_set",
         [&] { return kel_dbd_transaction_mode_set(d, trans, 3); },
         {trans},
         {3}},
        {"query", [&] { return kel_dbd_query(d, h, &nrows, "q"); }, {h, &nrows, "q"}, {}},
        {"select",
         [&] { return kel_dbd_select(d, p, h, &res_out, "s", 7); },
         {p, h, &res_out, "s"},
         {7}},
        {"num_cols", [&] { return kel_dbd_num_cols(d, res); }, {res}, {}},
        {"num_tuples", [&] { return kel_dbd_num_tuples(d, res); }, {res}, {}},
        {"get_row",
         [&] { return kel_dbd_get_row(d, p, res, &row_out, 9); },
         {p, res, &row_out},
         {9}},
        {"get_entry", [&] { return addr(kel_dbd_get_entry(d, row, 4)); }, {row}, {4}},
        {"get_name", [&] { return addr(kel_dbd_get_name(d, res, 5)); }, {res}, {5}},
        {"escape", [&] { return addr(kel_dbd_escape(d, p, "it's", h)); }, {p, "it's", h}, {}},
        {"pquery",
         [&] { return kel_dbd_pquery(d, p, h, &nrows, st, 99, texts); },
         {p, h, &nrows, st, texts},
         {}},
        {"pselect",
         [&] { return kel_dbd_pselect(d, p, h, &res_out, st, 1, 99, texts); },
         {p, h, &res_out, st, texts},
         {1}},
        {"pbquery",
         [&] { return kel_dbd_pbquery(d, p, h, &nrows, st, values); },
         {p, h, &nrows, st, values},
         {}},
        {"pbselect",
         [&] { return kel_dbd_pbselect(d, p, h, &res_out, st, 0, values); },
         {p, h, &res_out, st, values},
         {0}},
        {"pvquery",
         [&] { return kel_dbd_pvquery(d, p, h, &nrows, st, texts[0], texts[1]); },
         {p, h, &nrows, st, texts[0], texts[1]},
         {}},
        {"pvselect",
         [&] { return kel_dbd_pvselect(d, p, h, &res_out, st, 1, texts[0], texts[1]); },
         {p, h, &res_out, st, texts[0], texts[1]},
         {1}},
        {"pvbquery",
         [&] { return kel_dbd_pvbquery(d, p, h, &nrows, st, values[0], values[1]); },
         {p, h, &nrows, st, values[0], values[1]},
         {}},
        {"pvbselect",
         [&] { return kel_dbd_pvbselect(d, p, h, &res_out, st, 2, values[0], values[1]); },
         {p, h, &res_out, st, values[0], values[1]},
         {2}},
        {"datum_get",
         [&] { return kel_dbd_datum_get(d, row, 6, KEL_DBD_TYPE_DOUBLE, &marks[3]); },
         {row, data},
         {6, KEL_DBD_TYPE_DOUBLE}},
    };
    std::vector<long long> results;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        // Cleared before each call, so a call that doesn't reach the driver leaves a null name and
        // not the one from the case before.
        state_->last = TestCall{};
        const long long got = c.call();
        ASSERT_STREQ(state_->last.op, c.op);
        EXPECT_EQ(got, state_->last.result);
        EXPECT_EQ(std::vector<const void *>(state_->last.ptr, state_->last.ptr + state_->last.nptr),
                  c.ptrs);
        // The record keeps no count of its numbers, so the expected list decides how many are
        // compared.
        EXPECT_EQ(std::vector<long long>(state_->last.num, state_->last.num + c.nums.size()),
                  c.nums);
        results.push_back(got);
    }
    // The results are the driver's own, one per operation.
    std::sort(results.begin(), results.end());
    // On a sorted range std::unique returns the end only if no two neighbours are equal, so any
    // result that appears twice fails here.
    EXPECT_EQ(std::unique(results.begin(), results.end()), results.end());
}

// The test driver's prepare, reporting success (0) as the drivers of the library do; the front
// end keeps the argument counts of the statements it prepared only.
const kel_dbd_driver_t *recording_driver = nullptr;
// The driver table holds plain function pointers, which can't carry captured data, so the real
// driver is reached through recording_driver. A test must set that before its first prepare.
int prepare_succeeding(kel_pool_t *pool, kel_dbd_t *handle, const char *query, const char *label,
                       int nargs, int nvals, kel_dbd_type_e *types,
                       kel_dbd_prepared_t **statement) {
    // The driver's own result of 4212 is dropped, but the statement it makes is kept. The record
    // still says 4212, so callers compare with 0 and not with last.result.
    recording_driver->prepare(pool, handle, query, label, nargs, nvals, types, statement);
    return 0;
}

// A run given fewer arguments than the statement's placeholders is refused before the driver
// reads any of them; a blob's four values count as one argument.
TEST_F(DbdTest, RunsWithTooFewArgumentsAreRefused) {
    recording_driver = driver_;
    kel_dbd_driver_t driver = *driver_;
    driver.prepare = prepare_succeeding;
    // "two" takes two arguments and two values; "lob" also takes two arguments but 1 + 4 = 5
    // values.
    kel_dbd_prepared_t *two = nullptr, *lob = nullptr;
    ASSERT_EQ(kel_dbd_prepare(&driver, pool_, handle_, "%d %s", nullptr, &two), 0);
    ASSERT_EQ(kel_dbd_prepare(&driver, pool_, handle_, "%d %pDb", nullptr, &lob), 0);
    const char *texts[] = {"1", "2", "3", "4", "5"};
    // The limit is the argument count: "lob" runs with 2 although it has five values, and "two"
    // may be given 5. A negative count is refused like any other that is too small.
    const struct {
        kel_dbd_prepared_t *statement;
        int nargs;
        bool refused;
    } cases[] = {{two, -1, true}, {two, 0, true}, {two, 1, true}, {two, 2, false},
                 {two, 5, false}, {lob, 1, true}, {lob, 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.statement == two ? "two" : "lob") + " with " +
                     std::to_string(c.nargs));
        int nrows = 0;
        kel_dbd_results_t *res = nullptr;
        // Built anew for each case because the closures hold c, nrows and res by reference.
        const std::vector<std::pair<const char *, std::function<int()>>> runs = {
            {"pquery",
             [&] {
                 return kel_dbd_pquery(&driver, pool_, handle_, &nrows, c.statement, c.nargs,
                                       texts);
             }},
            {"pselect",
             [&] {
                 return kel_dbd_pselect(&driver, pool_, handle_, &res, c.statement, 0, c.nargs,
                                        texts);
             }},
        };
        for (const auto &[op, run] : runs) {
            SCOPED_TRACE(op);
            state_->last = TestCall{};
            const int rv = run();
            if (c.refused) {
                EXPECT_EQ(rv, KEL_EINVAL);
                // A null name shows that the refusal came before any driver operation.
                EXPECT_EQ(state_->last.op, nullptr);
            } else {
                EXPECT_EQ(rv, state_->last.result);
                EXPECT_STREQ(state_->last.op, op);
            }
        }
    }
}

// A statement the front end did not prepare has no count to check, and neither has one whose
// pool is gone: its record went with the pool.
TEST_F(DbdTest, StatementsWithoutACountAreNotChecked) {
    recording_driver = driver_;
    kel_dbd_driver_t driver = *driver_;
    driver.prepare = prepare_succeeding;
    kel_dbd_prepared_t *failed = nullptr, *gone = nullptr;
    // The test driver's own prepare reports a failure, with a statement made all the same.
    ASSERT_NE(kel_dbd_prepare(driver_, pool_, handle_, "%d %d", nullptr, &failed), 0);
    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    // This prepare succeeds, so the statement does get a count at first, tied to the pool sub.
    ASSERT_EQ(kel_dbd_prepare(&driver, sub, handle_, "%d %d", nullptr, &gone), 0);
    // From here on gone points to released memory and may be passed along but not read.
    kel_pool_destroy(sub);
    int nrows = 0;
    // Both statements have two placeholders, so with a count on record a run with 0 arguments
    // would give KEL_EINVAL and never reach the driver.
    for (kel_dbd_prepared_t *st : {failed, gone}) {
        state_->last = TestCall{};
        // The driver keeps the pointer and reads nothing through it.
        EXPECT_EQ(kel_dbd_pquery(&driver, pool_, handle_, &nrows, st, 0, nullptr),
                  state_->last.result);
        EXPECT_STREQ(state_->last.op, "pquery");
    }
}

TEST_F(DbdTest, TransactionStartPassesItsRecordOn) {
    kel_dbd_transaction_t *trans = nullptr;
    const int rv = kel_dbd_transaction_start(driver_, pool_, handle_, &trans);
    ASSERT_STREQ(state_->last.op, "transaction_start");
    EXPECT_EQ(rv, state_->last.result);
    EXPECT_EQ(state_->last.ptr[0], pool_);
    EXPECT_EQ(state_->last.ptr[1], handle_);
    // The driver gets the address of the caller's own variable, so what it stores there reaches
    // the caller directly.
    EXPECT_EQ(state_->last.ptr[2], &trans);
}

// The lock is released again because the front end and its mutex outlive this test.
TEST_F(DbdTest, CallerMutexLocksAndUnlocks) {
    EXPECT_EQ(kel_dbd_mutex_lock(), KEL_SUCCESS);
    EXPECT_EQ(kel_dbd_mutex_unlock(), KEL_SUCCESS);
}

}  // namespace
