// SPDX-License-Identifier: MIT
// The DBM front end's first use in a process, from several threads at once, and its set-up
// again after the root pool that held its type table is gone. A program of its own, so that
// these really are the first calls.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kel_dbm.h"
#include "kel_test.h"

namespace {

constexpr int kThreads = 8;

// Every thread looks a type up and opens a database of it in a child pool of root, all
// starting together.
void open_from_threads(kel_pool_t *root, const std::string &dir, const char *type) {
    std::latch start(kThreads);
    std::vector<kel_status_t> opened(kThreads, -1), named(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            kel_pool_t *pool = nullptr;
            kel_pool_create(&pool, root);
            std::string path = dir + "/" + type + std::to_string(i);
            start.arrive_and_wait();
            const char *used1 = nullptr, *used2 = nullptr;
            named[i] = kel_dbm_get_usednames_ex(pool, type, path.c_str(), &used1, &used2);
            kel_dbm_t *db = nullptr;
            opened[i] = kel_dbm_open_ex(&db, type, path.c_str(), KEL_DBM_CREATE,
                                        KEL_FPROT_OS_DEFAULT, pool);
            if (opened[i] == KEL_SUCCESS) {
                std::string k = "key", v = "value";
                kel_datum_t key = {k.data(), k.size()}, value = {v.data(), v.size()};
                if (kel_dbm_store(db, key, value) != KEL_SUCCESS) opened[i] = KEL_EFAILED;
                kel_dbm_close(db);
            }
            kel_pool_destroy(pool);
        });
    }
    for (auto &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(named[i], KEL_SUCCESS) << kel::test::status_text(named[i]);
        EXPECT_EQ(opened[i], KEL_SUCCESS) << kel::test::status_text(opened[i]);
    }
}

TEST(DbmInitTest, FirstUseFromManyThreadsAndAgainAfterTheRootPool) {
    kel::test::TempDir dir;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kel_pool_t *root = nullptr;
        ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
        open_from_threads(root, dir.path(), "gdbm");
        open_from_threads(root, dir.path(), "sdbm");
        // The root pool takes the type table and the loaded module with it; the next round
        // sets both up again on a new root.
        kel_pool_destroy(root);
    }
}

}  // namespace
