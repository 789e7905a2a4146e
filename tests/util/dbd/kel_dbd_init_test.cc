// SPDX-License-Identifier: MIT
// Setting the SQL front end up: first calls from many threads at once, the caller mutex, and
// the driver table forgotten with its root pool and made again afterwards.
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

}  // namespace
