// SPDX-License-Identifier: MIT
// The scope guards and the once-per-root set-up, through real mutexes, read-write locks, file
// locks and pools. Built twice: once with the single-threaded tests (some of them misuse a
// mutex on purpose, which ThreadSanitizer would report), and once (KEL_TEST_THREADS) with the
// tests that run threads against each other.
#include "scoped_internal.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

using kel::rt::RootOnce;

#ifndef KEL_TEST_THREADS

// An error-checking mutex: its unlock fails when this thread does not hold it, and its
// trylock tells whether it is held.
class MutexGuardTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        ASSERT_EQ(kel_thread_mutex_create(&m_, KEL_THREAD_MUTEX_UNNESTED, pool_), KEL_SUCCESS);
    }
    // True when nobody holds the mutex (it is left free again).
    bool is_free() {
        if (kel_thread_mutex_trylock(m_) != KEL_SUCCESS) return false;
        return kel_thread_mutex_unlock(m_) == KEL_SUCCESS;
    }
    kel_thread_mutex_t *m_ = nullptr;
};

TEST_F(MutexGuardTest, UnlockStatusIsMergedIntoTheResult) {
    struct Case {
        kel_status_t result;  // what the call under the guard came to
        bool unlock_fails;    // the mutex was released behind the guard's back
        kel_status_t expected;
    } cases[] = {
        {KEL_SUCCESS, false, KEL_SUCCESS},
        {KEL_SUCCESS, true, KEL_EPERM},  // a call that succeeded reports the failed unlock
        {KEL_EINTR, false, KEL_EINTR},
        {KEL_EINTR, true, KEL_EINTR},  // a call that failed keeps its own failure
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << (c.unlock_fails ? " unlock fails" : ""));
        kel::rt::MutexGuard held(m_);
        ASSERT_EQ(held.status(), KEL_SUCCESS);
        EXPECT_FALSE(is_free());
        if (c.unlock_fails) {
            ASSERT_EQ(kel_thread_mutex_unlock(m_), KEL_SUCCESS);
        }
        EXPECT_EQ(held.finish(c.result), c.expected);
        EXPECT_FALSE(held.held());
        EXPECT_TRUE(is_free());
    }
}

TEST_F(MutexGuardTest, HeldUntilTheScopeEndsOrItIsGivenBack) {
    {
        kel::rt::MutexGuard held(m_);
        ASSERT_EQ(held.status(), KEL_SUCCESS);
        EXPECT_FALSE(is_free());
        // A section without the lock, then the lock again.
        EXPECT_EQ(held.unlock(), KEL_SUCCESS);
        EXPECT_TRUE(is_free());
        EXPECT_EQ(held.unlock(), KEL_SUCCESS);  // not held: nothing to give back
        EXPECT_EQ(held.lock(), KEL_SUCCESS);
        EXPECT_FALSE(is_free());
    }
    EXPECT_TRUE(is_free());
    {
        kel::rt::MutexGuard held(m_);
        held.keep();
    }
    EXPECT_FALSE(is_free());  // kept: the caller gives it back
    EXPECT_EQ(kel_thread_mutex_unlock(m_), KEL_SUCCESS);
}

TEST_F(MutexGuardTest, LockThatWasNotTakenIsNeverGivenBack) {
    ASSERT_EQ(kel_thread_mutex_lock(m_), KEL_SUCCESS);
    {
        kel::rt::MutexGuard held(m_);  // this thread holds it already
        EXPECT_EQ(held.status(), KEL_EDEADLK);
        EXPECT_FALSE(held.held());
        EXPECT_EQ(held.finish(KEL_SUCCESS), KEL_SUCCESS);
    }
    // Still held by the lock taken above, which a stray unlock would have released.
    EXPECT_EQ(kel_thread_mutex_unlock(m_), KEL_SUCCESS);
    EXPECT_TRUE(is_free());
}

TEST_F(MutexGuardTest, NullMutexLocksNothing) {
    kel::rt::MutexGuard held(nullptr);
    EXPECT_EQ(held.status(), KEL_SUCCESS);
    EXPECT_EQ(held.finish(KEL_SUCCESS), KEL_SUCCESS);
}

// Two opens of one file: flock locks of one conflict with the other's, even in one process.
class FileGuardTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        const std::string path = dir_.file("lock");
        for (kel_file_t **f : {&holder_, &probe_})
            ASSERT_EQ(
                kel_file_open(f, path.c_str(), KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE,
                              KEL_FPROT_OS_DEFAULT, pool_),
                KEL_SUCCESS);
    }
    // True when the probe gets a lock of type at once (and gives it back).
    bool probe_gets(int type) {
        if (kel_file_lock(probe_, type | KEL_FLOCK_NONBLOCK) != KEL_SUCCESS) return false;
        return kel_file_unlock(probe_) == KEL_SUCCESS;
    }
    kel::test::TempDir dir_;
    kel_file_t *holder_ = nullptr;
    kel_file_t *probe_ = nullptr;
};

TEST_F(FileGuardTest, HoldsTheTypeAskedForUntilTheScopeEnds) {
    struct Case {
        int held, probe;
        bool shared;
    } cases[] = {
        {KEL_FLOCK_SHARED, KEL_FLOCK_SHARED, true},
        {KEL_FLOCK_SHARED, KEL_FLOCK_EXCLUSIVE, false},
        {KEL_FLOCK_EXCLUSIVE, KEL_FLOCK_SHARED, false},
        {KEL_FLOCK_EXCLUSIVE, KEL_FLOCK_EXCLUSIVE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << ", probe " << c.probe);
        {
            kel::rt::FileGuard held(holder_, c.held);
            ASSERT_EQ(held.status(), KEL_SUCCESS);
            EXPECT_EQ(probe_gets(c.probe), c.shared);
        }
        EXPECT_TRUE(probe_gets(KEL_FLOCK_EXCLUSIVE));
    }
}

TEST_F(FileGuardTest, LockThatWouldWaitFailsAndReportsIt) {
    kel::rt::FileGuard held(holder_, KEL_FLOCK_EXCLUSIVE);
    ASSERT_EQ(held.status(), KEL_SUCCESS);
    kel::rt::FileGuard refused(probe_, KEL_FLOCK_SHARED | KEL_FLOCK_NONBLOCK);
    EXPECT_EQ(refused.status(), KEL_EAGAIN);
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(held.finish(KEL_SUCCESS), KEL_SUCCESS);
    EXPECT_EQ(refused.lock(), KEL_SUCCESS);  // free now
}

// What the set-ups and forgets of the tests below saw.
struct Record {
    int set_ups = 0;
    int forgets = 0;
    kel_pool_t *root = nullptr;         // the pool the last set-up was given
    kel_status_t answer = KEL_SUCCESS;  // what the next set-up returns
};
constinit Record record;

kel_status_t record_set_up(kel_pool_t *root) noexcept {
    ++record.set_ups;
    record.root = root;
    return record.answer;
}

void record_forget() noexcept {
    ++record.forgets;
}

class RootOnceTest : public ::testing::Test {
  protected:
    void SetUp() override { record = Record{}; }
    static kel_pool_t *make_pool(kel_pool_t *parent) {
        kel_pool_t *p = nullptr;
        EXPECT_EQ(kel_pool_create(&p, parent), KEL_SUCCESS);
        return p;
    }
    RootOnce once_{record_set_up, record_forget};
};

TEST_F(RootOnceTest, SetsUpOnceOnTheRootAndAgainAfterTheRootGoes) {
    kel_pool_t *a = make_pool(nullptr), *b = make_pool(nullptr);
    kel_pool_t *a_grandchild = make_pool(make_pool(a));

    EXPECT_EQ(once_.run(a_grandchild), KEL_SUCCESS);
    EXPECT_EQ(record.set_ups, 1);
    EXPECT_EQ(record.root, a);
    // Later calls, from any root, find it set up.
    EXPECT_EQ(once_.run(b), KEL_SUCCESS);
    EXPECT_EQ(once_.run(a), KEL_SUCCESS);
    EXPECT_EQ(record.set_ups, 1);

    kel_pool_destroy(a);
    EXPECT_EQ(record.forgets, 1);
    EXPECT_EQ(once_.run(b), KEL_SUCCESS);
    EXPECT_EQ(record.set_ups, 2);
    EXPECT_EQ(record.root, b);

    // Clearing the root takes the tables as well.
    kel_pool_clear(b);
    EXPECT_EQ(record.forgets, 2);
    EXPECT_EQ(once_.run(b), KEL_SUCCESS);
    EXPECT_EQ(record.set_ups, 3);
    kel_pool_destroy(b);
    EXPECT_EQ(record.forgets, 3);
}

TEST_F(RootOnceTest, FailedSetUpIsTriedAgainAndNeverForgotten) {
    kel_pool_t *root = make_pool(nullptr);
    record.answer = KEL_ENOMEM;
    EXPECT_EQ(once_.run(root), KEL_ENOMEM);
    EXPECT_EQ(once_.run(root), KEL_ENOMEM);
    record.answer = KEL_SUCCESS;
    EXPECT_EQ(once_.run(root), KEL_SUCCESS);
    EXPECT_EQ(once_.run(root), KEL_SUCCESS);
    EXPECT_EQ(record.set_ups, 3);
    kel_pool_destroy(root);
    EXPECT_EQ(record.forgets, 1);  // only the set-up that succeeded is undone
}

#else  // KEL_TEST_THREADS

constexpr int kThreads = 8;

using kel::test::wait_until;

// The threaded set-up: it waits until every thread has come to run(), so that the others
// call while it runs.
struct Race {
    std::atomic<int> entered{0};
    std::atomic<int> set_ups{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> all_came{true};
    std::atomic<kel_pool_t *> root{nullptr};
    kel_status_t first_answer = KEL_SUCCESS;
};
constinit Race *race = nullptr;

kel_status_t racing_set_up(kel_pool_t *root) noexcept {
    const int n = race->set_ups.fetch_add(1);
    race->root.store(root);
    if (n == 0) {
        if (!wait_until("every thread in run()", [] { return race->entered.load() == kThreads; }))
            race->all_came.store(false);
        if (race->first_answer != KEL_SUCCESS) return race->first_answer;
    }
    race->finished.store(true);
    return KEL_SUCCESS;
}

void racing_forget() noexcept {}

TEST(RootOnceThreadsTest, FirstCallsWaitForTheOneSetUp) {
    struct Case {
        kel_status_t first_answer;
        int set_ups;  // a failed set-up is tried again by one of the waiting calls
        int failures;
    } cases[] = {{KEL_SUCCESS, 1, 0}, {KEL_ENOMEM, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first_answer);
        Race state;
        state.first_answer = c.first_answer;
        race = &state;
        RootOnce once{racing_set_up, racing_forget};
        kel_pool_t *root = nullptr;
        ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
        std::vector<kel_pool_t *> pools(kThreads);
        for (kel_pool_t *&p : pools) ASSERT_EQ(kel_pool_create(&p, root), KEL_SUCCESS);

        std::latch start(kThreads);
        std::vector<kel_status_t> results(kThreads, -1);
        std::vector<char> saw_it_done(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                state.entered.fetch_add(1);
                results[i] = once.run(pools[i]);
                saw_it_done[i] = state.finished.load();
            });
        for (std::thread &t : threads) t.join();

        EXPECT_TRUE(state.all_came.load()) << "not every thread came to run() in time";
        EXPECT_EQ(state.set_ups.load(), c.set_ups);
        EXPECT_EQ(state.root.load(), root);
        int failures = 0;
        for (int i = 0; i < kThreads; ++i) {
            if (results[i] == KEL_SUCCESS) {
                EXPECT_TRUE(saw_it_done[i]) << "thread " << i << " returned before the set-up";
            } else {
                EXPECT_EQ(results[i], c.first_answer) << i;
                ++failures;
            }
        }
        EXPECT_EQ(failures, c.failures);
        kel_pool_destroy(root);
        race = nullptr;
    }
}

class RwGuardTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        ASSERT_EQ(kel_thread_rwlock_create(&l_, pool_), KEL_SUCCESS);
    }

    // Every thread takes a guard G on the lock, rounds times, and runs work under it; gives
    // the most threads that held one at once. With wait_for_all each holder waits (up to the
    // deadline) until every thread has come in, which only a shared lock lets happen.
    template <typename G, typename Work>
    int most_at_once(int rounds, bool wait_for_all, Work work) {
        std::atomic<int> inside{0}, arrived{0}, most{0}, failures{0};
        std::atomic<bool> gave_up{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int r = 0; r < rounds; ++r) {
                    G held(l_);
                    if (held.status() != KEL_SUCCESS) {
                        ++failures;
                        return;
                    }
                    const int now = inside.fetch_add(1) + 1;
                    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                    }
                    arrived.fetch_add(1);
                    // One that waited in vain is enough: the others do not wait as well.
                    const auto all_in = [&] {
                        return arrived.load() >= kThreads || gave_up.load();
                    };
                    if (wait_for_all && !wait_until("every thread holding the lock", all_in))
                        gave_up.store(true);
                    work();
                    inside.fetch_sub(1);
                }
            });
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        return most.load();
    }

    kel_thread_rwlock_t *l_ = nullptr;
};

TEST_F(RwGuardTest, ReadGuardsShareTheLockAndWriteGuardsDoNot) {
    EXPECT_EQ(most_at_once<kel::rt::ReadGuard>(1, true, [] {}), kThreads)
        << "the readers never held the lock all at once";
    // Plain data changed under write guards: ThreadSanitizer sees any change they leave
    // unguarded, and overlapping writers would lose counts.
    constexpr int kRounds = 2000;
    long count = 0;
    EXPECT_EQ(most_at_once<kel::rt::WriteGuard>(kRounds, false, [&] { ++count; }), 1);
    EXPECT_EQ(count, long{kThreads} * kRounds);
}

#endif  // KEL_TEST_THREADS

}  // namespace
