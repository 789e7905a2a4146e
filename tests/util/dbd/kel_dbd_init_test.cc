// SPDX-License-Identifier: MIT
// Setting the SQL front end up: first calls from many threads at once, the caller mutex, and
// the driver table forgotten with its root pool and made again afterwards; and the argument
// counts of prepared statements, kept and forgotten from many threads at once.
#include <latch>
#include <thread>
#include <vector>

#include "kel_dbd.h"
#include "kel_test.h"
#include "test_driver.h"

namespace {

constexpr int kThreads = 8;

TEST(DbdInitTest, FirstCallsFromManyThreadsSetUpOnce) {
    kel_pool_t *root = nullptr;
    ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
    std::vector<kel_pool_t *> pools(kThreads);
    for (kel_pool_t *&p : pools) ASSERT_EQ(kel_pool_create(&p, root), KEL_SUCCESS);

    std::latch start(kThreads);
    std::vector<kel_status_t> inits(kThreads, -1), lookups(kThreads, -1);
    std::vector<const kel_dbd_driver_t *> found(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            inits[i] = kel_dbd_init(pools[i]);
            lookups[i] = kel_dbd_get_driver(pools[i], "fetest", &found[i]);
        });
    for (std::thread &t : threads) t.join();

    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(inits[i], KEL_SUCCESS) << i;
        EXPECT_EQ(lookups[i], KEL_SUCCESS) << i;
        EXPECT_EQ(found[i], found[0]) << i;
    }
    ASSERT_NE(found[0], nullptr);
    kel_dbd_t *h = nullptr;
    ASSERT_EQ(kel_dbd_open(found[0], pools[0], "check=ok", &h), KEL_SUCCESS);
    EXPECT_EQ(h->state->init_calls, 1);
    EXPECT_EQ(h->state->init_pool, root);
    kel_pool_destroy(root);
}

TEST(DbdInitTest, CallerMutexSerialisesCallers) {
    kel_pool_t *root = nullptr;
    ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_dbd_init(root), KEL_SUCCESS);
    constexpr int kRounds = 2000;
    long counter = 0;  // guarded by the caller mutex alone
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < kRounds; ++n) {
                ASSERT_EQ(kel_dbd_mutex_lock(), KEL_SUCCESS);
                ++counter;
                ASSERT_EQ(kel_dbd_mutex_unlock(), KEL_SUCCESS);
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    kel_pool_destroy(root);
}

TEST(DbdInitTest, TableGoesWithItsRootPoolAndComesBack) {
    kel_pool_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(kel_pool_create(&first, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_dbd_init(first), KEL_SUCCESS);
    const kel_dbd_driver_t *d = nullptr;
    ASSERT_EQ(kel_dbd_get_driver(first, "fetest", &d), KEL_SUCCESS);
    kel_pool_destroy(first);

    // Nothing of the old table is used any more.
    d = reinterpret_cast<const kel_dbd_driver_t *>(&d);
    EXPECT_EQ(kel_dbd_get_driver(nullptr, "fetest", &d), KEL_EINVAL);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(kel_dbd_mutex_lock(), KEL_EINVAL);
    EXPECT_EQ(kel_dbd_mutex_unlock(), KEL_EINVAL);

    ASSERT_EQ(kel_pool_create(&second, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_dbd_init(second), KEL_SUCCESS);
    ASSERT_EQ(kel_dbd_get_driver(second, "fetest", &d), KEL_SUCCESS);
    kel_dbd_t *h = nullptr;
    ASSERT_EQ(kel_dbd_open(d, second, "check=ok", &h), KEL_SUCCESS);
    EXPECT_EQ(h->state->init_pool, second);
    EXPECT_EQ(kel_dbd_mutex_lock(), KEL_SUCCESS);
    EXPECT_EQ(kel_dbd_mutex_unlock(), KEL_SUCCESS);
    kel_pool_destroy(second);
}

// A driver whose statements are records that hold the number of values they take, and whose
// runs read that many: safe from any thread, as the front end's own bookkeeping must be.
struct CountingStatement {
    int nvals;
};

int counting_prepare(kel_pool_t *pool, kel_dbd_t *, const char *, const char *, int, int nvals,
                     kel_dbd_type_e *, kel_dbd_prepared_t **statement) {
    auto *st = static_cast<CountingStatement *>(kel_palloc(pool, sizeof(int)));
    st->nvals = nvals;
    *statement = reinterpret_cast<kel_dbd_prepared_t *>(st);
    return 0;
}

// The sum of the values, so that a read past them shows under the sanitizers.
int counting_pquery(kel_pool_t *, kel_dbd_t *, int *nrows, kel_dbd_prepared_t *statement,
                    const char **args) {
    const auto *st = reinterpret_cast<const CountingStatement *>(statement);
    int sum = 0;
    for (int i = 0; i < st->nvals; ++i) sum += args[i][0] - '0';
    *nrows = sum;
    return 0;
}

// Threads prepare statements in pools of their own, run them with too few and with enough
// arguments, and destroy the pools, all at once: each run is judged by its own statement.
TEST(DbdStatementsTest, CountsFromManyThreadsAtOnce) {
    kel_dbd_driver_t driver{};
    driver.placeholder_format = "$%d";
    driver.prepare = counting_prepare;
    driver.pquery = counting_pquery;
    constexpr int kRounds = 500;
    std::latch start(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            kel_pool_t *root = nullptr;
            kel_pool_create(&root, nullptr);
            start.arrive_and_wait();
            const char *args[] = {"1", "2", "3"};
            for (int n = 0; n < kRounds; ++n) {
                kel_pool_t *pool = nullptr;
                kel_pool_create(&pool, root);
                // One, two or three arguments, by thread and round.
                const int nargs = 1 + (t + n) % 3;
                const char *query = nargs == 1 ? "%d" : nargs == 2 ? "%d %d" : "%d %d %d";
                kel_dbd_prepared_t *st = nullptr;
                int rows = -1;
                if (kel_dbd_prepare(&driver, pool, nullptr, query, nullptr, &st) != 0 ||
                    kel_dbd_pquery(&driver, pool, nullptr, &rows, st, nargs - 1, args) !=
                        KEL_EINVAL ||
                    kel_dbd_pquery(&driver, pool, nullptr, &rows, st, nargs, args) != 0 ||
                    rows != nargs * (nargs + 1) / 2)
                    ++wrong[t];
                kel_pool_destroy(pool);
            }
            kel_pool_destroy(root);
        });
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
