// SPDX-License-Identifier: MIT
// Condition variables: timed waits that run out, signals and broadcasts that end waits.
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

// Long enough never to run out in a working run; a wait that does shows a lost wake-up.
constexpr kel_interval_t kForever = 60 * KEL_USEC_PER_SEC;

class CondTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        // Unnested, so that a wait that returns without the mutex shows in the unlock status.
        ASSERT_EQ(kel_thread_mutex_create(&mutex_, KEL_THREAD_MUTEX_UNNESTED, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_thread_cond_create(&cond_, pool_), KEL_SUCCESS);
    }
    kel_thread_mutex_t *mutex_ = nullptr;
    kel_thread_cond_t *cond_ = nullptr;
};

TEST_F(CondTest, TimedWaitRunsOutHoldingTheMutex) {
    for (kel_interval_t timeout :
         {kel_interval_t{20000}, kel_interval_t{1}, kel_interval_t{0}, kel_interval_t{-5}}) {
        SCOPED_TRACE(timeout);
        ASSERT_EQ(kel_thread_mutex_lock(mutex_), KEL_SUCCESS);
        EXPECT_EQ(kel_thread_cond_timedwait(cond_, mutex_, timeout), KEL_TIMEUP);
        EXPECT_EQ(kel_thread_mutex_unlock(mutex_), KEL_SUCCESS);
    }
    // A timeout too long for the clock is a wait without limit, not an overflow into the
    // past: it ends by the signal alone.
    kel_thread_cond_t *started_cond = nullptr;
    ASSERT_EQ(kel_thread_cond_create(&started_cond, pool_), KEL_SUCCESS);
    bool started = false, ready = false;
    kel_status_t rv = KEL_SUCCESS;
    std::thread waiter([&] {
        kel_thread_mutex_lock(mutex_);
        started = true;
        kel_thread_cond_signal(started_cond);
        while (!ready && rv == KEL_SUCCESS)
            rv = kel_thread_cond_timedwait(cond_, mutex_, INT64_MAX);
        kel_thread_mutex_unlock(mutex_);
    });
    ASSERT_EQ(kel_thread_mutex_lock(mutex_), KEL_SUCCESS);
    // Holding the mutex after the waiter set started means it is inside its wait.
    while (!started) ASSERT_EQ(kel_thread_cond_wait(started_cond, mutex_), KEL_SUCCESS);
    ready = true;
    ASSERT_EQ(kel_thread_cond_signal(cond_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_unlock(mutex_), KEL_SUCCESS);
    waiter.join();
    EXPECT_EQ(rv, KEL_SUCCESS);
}

// Items handed one at a time through a single slot, each side waiting for the other.
TEST_F(CondTest, SignalHandsOverEveryItem) {
    kel_thread_cond_t *empty = nullptr;
    ASSERT_EQ(kel_thread_cond_create(&empty, pool_), KEL_SUCCESS);
    constexpr int kItems = 2000;
    int slot = 0;  // 0: empty
    bool timed_out = false;
    std::vector<int> got;
    std::thread consumer([&] {
        kel_thread_mutex_lock(mutex_);
        for (int i = 0; i < kItems && !timed_out; ++i) {
            while (slot == 0 && !timed_out) {
                // Alternate the two kinds of wait.
                const kel_status_t rv = (i & 1)
                                            ? kel_thread_cond_wait(cond_, mutex_)
                                            : kel_thread_cond_timedwait(cond_, mutex_, kForever);
                timed_out = rv == KEL_TIMEUP;
            }
            got.push_back(slot);
            slot = 0;
            kel_thread_cond_signal(empty);
        }
        kel_thread_mutex_unlock(mutex_);
    });
    ASSERT_EQ(kel_thread_mutex_lock(mutex_), KEL_SUCCESS);
    for (int i = 1; i <= kItems && !timed_out; ++i) {
        while (slot != 0) ASSERT_EQ(kel_thread_cond_wait(empty, mutex_), KEL_SUCCESS);
        slot = i;
        ASSERT_EQ(kel_thread_cond_signal(cond_), KEL_SUCCESS);
    }
    ASSERT_EQ(kel_thread_mutex_unlock(mutex_), KEL_SUCCESS);
    consumer.join();
    EXPECT_FALSE(timed_out);
    ASSERT_EQ(got.size(), size_t{kItems});
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i + 1);
}

// Every waiter is known to wait before the broadcast goes out; each must wake from it.
TEST_F(CondTest, BroadcastWakesEveryWaiter) {
    kel_thread_cond_t *arrived = nullptr;
    ASSERT_EQ(kel_thread_cond_create(&arrived, pool_), KEL_SUCCESS);
    constexpr int kWaiters = 8;
    int waiting = 0, woken = 0, timed_out = 0;
    bool go = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            kel_thread_mutex_lock(mutex_);
            ++waiting;
            kel_thread_cond_signal(arrived);
            while (!go) {
                if (kel_thread_cond_timedwait(cond_, mutex_, kForever) == KEL_TIMEUP) {
                    ++timed_out;
                    break;
                }
            }
            if (go) ++woken;
            kel_thread_mutex_unlock(mutex_);
        });
    ASSERT_EQ(kel_thread_mutex_lock(mutex_), KEL_SUCCESS);
    while (waiting < kWaiters) ASSERT_EQ(kel_thread_cond_wait(arrived, mutex_), KEL_SUCCESS);
    go = true;
    ASSERT_EQ(kel_thread_cond_broadcast(cond_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_unlock(mutex_), KEL_SUCCESS);
    for (std::thread &t : waiters) t.join();
    EXPECT_EQ(woken, kWaiters);
    EXPECT_EQ(timed_out, 0);
}

}  // namespace
