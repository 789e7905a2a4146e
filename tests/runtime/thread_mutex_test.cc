// SPDX-License-Identifier: MIT
// Thread mutexes: the three kinds, trylock against a holder, and exclusion under load.
#include <future>
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

constexpr unsigned kKinds[] = {KEL_THREAD_MUTEX_DEFAULT, KEL_THREAD_MUTEX_NESTED,
                               KEL_THREAD_MUTEX_UNNESTED};

// Whether a mutex is held is probed from a second thread, because the owner of a nested mutex can
// take it again and would learn nothing from its own trylock.
class MutexTest : public kel::test::PoolTest {
  protected:
    // The trylock status another thread gets while this one holds m as it is.
    static kel_status_t trylock_elsewhere(kel_thread_mutex_t *m) {
        // The explicit launch policy forces a new thread; a deferred task would run inside get()
        // on the calling thread, which may be the owner. get() also waits, so the probe is over
        // when this returns.
        return std::async(std::launch::async,
                          [m] {
                              const kel_status_t rv = kel_thread_mutex_trylock(m);
                              // A successful probe gives the mutex back, leaving it as it was
                              // found.
                              if (rv == KEL_SUCCESS) kel_thread_mutex_unlock(m);
                              return rv;
                          })
            .get();
    }
};

TEST_F(MutexTest, CreateTakesTheThreeKindsOnly) {
    kel_thread_mutex_t *m = nullptr;
    for (unsigned flags : kKinds) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(kel_thread_mutex_create(&m, flags, pool_), KEL_SUCCESS);
        EXPECT_EQ(kel_thread_mutex_lock(m), KEL_SUCCESS);
        EXPECT_EQ(trylock_elsewhere(m), KEL_EBUSY);
        EXPECT_EQ(kel_thread_mutex_unlock(m), KEL_SUCCESS);
        EXPECT_EQ(trylock_elsewhere(m), KEL_SUCCESS);
        EXPECT_EQ(kel_thread_mutex_destroy(m), KEL_SUCCESS);
    }
    // Values outside the three kinds are refused, not treated as the default kind.
    for (unsigned flags : {3u, 4u, 0x100u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(kel_thread_mutex_create(&m, flags, pool_), KEL_EINVAL);
    }
}

// A successful trylock by the owner counts as a lock too, so two locks and one trylock need three
// unlocks. Other threads see the mutex busy at held = 3, 2 and 1, and free only after the last
// unlock.
TEST_F(MutexTest, NestedRelocksAndNeedsAsManyUnlocks) {
    kel_thread_mutex_t *m = nullptr;
    ASSERT_EQ(kel_thread_mutex_create(&m, KEL_THREAD_MUTEX_NESTED, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_lock(m), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_lock(m), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_trylock(m), KEL_SUCCESS);
    for (int held = 3; held > 0; --held) {
        SCOPED_TRACE(held);
        EXPECT_EQ(trylock_elsewhere(m), KEL_EBUSY);
        ASSERT_EQ(kel_thread_mutex_unlock(m), KEL_SUCCESS);
    }
    EXPECT_EQ(trylock_elsewhere(m), KEL_SUCCESS);
}

TEST_F(MutexTest, UnnestedRelockIsAnErrorNotAHang) {
    kel_thread_mutex_t *m = nullptr;
    ASSERT_EQ(kel_thread_mutex_create(&m, KEL_THREAD_MUTEX_UNNESTED, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_lock(m), KEL_SUCCESS);
    // The owner gets a different status from each call: a deadlock error from lock, plain busy
    // from trylock. Neither adds a hold, so the single unlock below is enough.
    EXPECT_EQ(kel_thread_mutex_lock(m), KEL_EDEADLK);
    EXPECT_EQ(kel_thread_mutex_trylock(m), KEL_EBUSY);
    ASSERT_EQ(kel_thread_mutex_unlock(m), KEL_SUCCESS);
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer reports the misuse this checks is refused
    // One lock, one unlock: a second unlock is refused.
    EXPECT_EQ(kel_thread_mutex_unlock(m), KEL_EPERM);
#endif
    // The mutex must still be usable by another thread after the failed calls.
    EXPECT_EQ(trylock_elsewhere(m), KEL_SUCCESS);
}

// Several threads adding to a plain counter under each kind of mutex lose no update.
TEST_F(MutexTest, ExcludesUnderContention) {
    for (unsigned flags : kKinds) {
        SCOPED_TRACE(flags);
        kel_thread_mutex_t *m = nullptr;
        ASSERT_EQ(kel_thread_mutex_create(&m, flags, pool_), KEL_SUCCESS);
        constexpr int kThreads = 8, kRounds = 20000;
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    // A thread that cannot lock stops early, which leaves the total short and
                    // fails the comparison below.
                    if (kel_thread_mutex_lock(m) != KEL_SUCCESS) return;
                    ++counter;
                    kel_thread_mutex_unlock(m);
                }
            });
        // Joining comes before the read of counter, which takes no lock, and before m and counter,
        // captured by reference, go out of scope. The total must be 8 * 20000 = 160000.
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(counter, long{kThreads} * kRounds);
    }
}

}  // namespace
