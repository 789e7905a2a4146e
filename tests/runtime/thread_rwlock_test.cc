// SPDX-License-Identifier: MIT
// Read/write locks: readers share, a writer is alone.
#include <atomic>
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

class RwlockTest : public kel::test::PoolTest {};

// Every reader holds the lock until all of them do: with an exclusive lock they never all do.
TEST_F(RwlockTest, ReadersHoldItTogether) {
    kel_thread_rwlock_t *l = nullptr;
    ASSERT_EQ(kel_thread_rwlock_create(&l, pool_), KEL_SUCCESS);
    constexpr int kReaders = 6;
    std::atomic<int> inside{0};
    std::vector<std::thread> readers;
    std::atomic<int> failures{0};
    std::atomic<bool> gave_up{false};
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            if (kel_thread_rwlock_rdlock(l) != KEL_SUCCESS) {
                ++failures;
                ++inside;
                return;
            }
            ++inside;
            // Should the lock let readers in one at a time, the first to give up makes the
            // others stop waiting too, so the test fails once instead of once per reader.
            const ::testing::AssertionResult together =
                kel::test::wait_until("every reader inside the lock at once",
                                      [&] { return inside.load() == kReaders || gave_up.load(); });
            if (!together) gave_up = true;
            EXPECT_TRUE(together);
            if (kel_thread_rwlock_unlock(l) != KEL_SUCCESS) ++failures;
        });
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // All released: a writer gets in.
    ASSERT_EQ(kel_thread_rwlock_wrlock(l), KEL_SUCCESS);
    EXPECT_EQ(kel_thread_rwlock_unlock(l), KEL_SUCCESS);
    EXPECT_EQ(kel_thread_rwlock_destroy(l), KEL_SUCCESS);
}

// Writers and readers hammer the lock; no writer ever meets another holder, and the plain data
// it guards stays consistent (ThreadSanitizer sees any unguarded access).
TEST_F(RwlockTest, WriterIsAlone) {
    kel_thread_rwlock_t *l = nullptr;
    ASSERT_EQ(kel_thread_rwlock_create(&l, pool_), KEL_SUCCESS);
    std::atomic<int> readers_in{0}, writers_in{0}, violations{0};
    long a = 0, b = 0;  // a writer keeps them equal
    constexpr int kRounds = 5000;
    auto writer = [&] {
        for (int i = 0; i < kRounds; ++i) {
            if (kel_thread_rwlock_wrlock(l) != KEL_SUCCESS) {
                ++violations;
                return;
            }
            if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) ++violations;
            ++a;
            ++b;
            writers_in.fetch_sub(1);
            kel_thread_rwlock_unlock(l);
        }
    };
    auto reader = [&] {
        for (int i = 0; i < kRounds; ++i) {
            if (kel_thread_rwlock_rdlock(l) != KEL_SUCCESS) {
                ++violations;
                return;
            }
            readers_in.fetch_add(1);
            if (writers_in.load() != 0 || a != b) ++violations;
            readers_in.fetch_sub(1);
            kel_thread_rwlock_unlock(l);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(writer);
    for (int i = 0; i < 5; ++i) threads.emplace_back(reader);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(a, 3L * kRounds);
    EXPECT_EQ(b, 3L * kRounds);
}

}  // namespace
