// SPDX-License-Identifier: MIT
// Threads: exit statuses through join, detaching, the thread's own pool and its keyed data, and
// what a pool keeps for the threads started on it.
#include <errno.h>
#include <malloc.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kel_test.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEL_TEST_SANITIZED 1
#endif
#endif
#ifdef KEL_TEST_SANITIZED
// From the sanitizers' allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

class ThreadTest : public kel::test::PoolTest {};

struct ExitCase {
    bool call_exit;
    kel_status_t status;
};

void *run_exit_case(kel_thread_t *self, void *data) {
    const auto *c = static_cast<const ExitCase *>(data);
    if (c->call_exit) kel_thread_exit(self, c->status);
    return self;  // a thread's result is not its status
}

TEST_F(ThreadTest, JoinGivesExitStatus) {
    const ExitCase cases[] = {
        {false, KEL_SUCCESS}, {true, 42}, {true, KEL_EOF}, {true, KEL_SUCCESS}};
    std::vector<kel_thread_t *> threads;
    for (const ExitCase &c : cases) {
        kel_thread_t *t = nullptr;
        ASSERT_EQ(kel_thread_create(&t, nullptr, run_exit_case, const_cast<ExitCase *>(&c), pool_),
                  KEL_SUCCESS);
        threads.push_back(t);
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        SCOPED_TRACE(i);
        kel_status_t status = -1;
        ASSERT_EQ(kel_thread_join(&status, threads[i]), KEL_SUCCESS);
        EXPECT_EQ(status, cases[i].status);
        EXPECT_EQ(kel_thread_join(&status, threads[i]), KEL_EINVAL);
        EXPECT_EQ(kel_thread_detach(threads[i]), KEL_EINVAL);
        EXPECT_EQ(kel_thread_pool_get(threads[i]), nullptr);
    }
}

struct Seen {
    kel_thread_t *self = nullptr;
    kel_thread_t *const *handle = nullptr;  // the creator's variable
    kel_thread_t *handle_value = nullptr;
    kel_pool_t *own_pool = nullptr;
};

void *look_around(kel_thread_t *self, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->self = self;
    seen->handle_value = *seen->handle;
    seen->own_pool = kel_thread_pool_get(self);
    // The thread's pool is its own to allocate from.
    if (seen->own_pool != nullptr && kel_palloc(seen->own_pool, 100) == nullptr)
        seen->own_pool = nullptr;
    return nullptr;
}

TEST_F(ThreadTest, ThreadGetsItsRecordAndPool) {
    Seen seen;
    kel_thread_t *t = nullptr;
    seen.handle = &t;
    ASSERT_EQ(kel_thread_create(&t, nullptr, look_around, &seen, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_join(nullptr, t), KEL_SUCCESS);
    EXPECT_EQ(seen.self, t);
    EXPECT_EQ(seen.handle_value, t);
    ASSERT_NE(seen.own_pool, nullptr);
    EXPECT_NE(seen.own_pool, pool_);

    kel_threadattr_t *bogus = reinterpret_cast<kel_threadattr_t *>(&seen);
    EXPECT_EQ(kel_thread_create(&t, bogus, look_around, &seen, pool_), KEL_EINVAL);
}

// Signals from the thread's exit, after every piece of the runtime's work on it is done.
struct ExitNotice {
    std::promise<void> *done = nullptr;
    ~ExitNotice() {
        if (done != nullptr) done->set_value();
    }
};
thread_local ExitNotice exit_notice;

void *detached_body(kel_thread_t *, void *data) {
    exit_notice.done = static_cast<std::promise<void> *>(data);
    return nullptr;
}

TEST_F(ThreadTest, DetachedThreadEndsOnItsOwnAndMayOutliveItsPool) {
    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    kel_thread_t *t = nullptr;
    ASSERT_EQ(kel_thread_create(&t, nullptr, detached_body, &done, sub), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_detach(t), KEL_SUCCESS);
    EXPECT_EQ(kel_thread_detach(t), KEL_EINVAL);
    kel_status_t status = -1;
    EXPECT_EQ(kel_thread_join(&status, t), KEL_EINVAL);
    kel_pool_destroy(sub);  // may come before or after the thread's end
    ASSERT_EQ(ended.wait_for(kel::test::kWaitLimit), std::future_status::ready)
        << "the detached thread did not end";
}

std::vector<std::string> cleaned;

kel_status_t note_cleanup(void *data) {
    cleaned.push_back(static_cast<const char *>(data));
    return KEL_SUCCESS;
}

struct DataOutcome {
    void *first = nullptr, *replaced = nullptr, *missing = reinterpret_cast<void *>(1);
    void *by_other_buffer = nullptr;
    kel_status_t rv = KEL_EFAILED;
};

void *use_data(kel_thread_t *self, void *data) {
    auto *out = static_cast<DataOutcome *>(data);
    static char one[] = "one", two[] = "two", three[] = "three";
    kel_status_t rv = kel_thread_data_set(one, "key", note_cleanup, self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->first, "key", self);
    // Replacing a value drops the cleanup of the old one.
    if (rv == KEL_SUCCESS) rv = kel_thread_data_set(two, "key", note_cleanup, self);
    char key[] = "key";
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->replaced, key, self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->missing, "other", self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_set(three, "plain", nullptr, self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->by_other_buffer, "plain", self);
    out->rv = rv;
    return nullptr;
}

TEST_F(ThreadTest, DataKeptByKeyWithCleanupsAtThreadEnd) {
    cleaned.clear();
    DataOutcome out;
    kel_thread_t *t = nullptr;
    ASSERT_EQ(kel_thread_create(&t, nullptr, use_data, &out, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_join(nullptr, t), KEL_SUCCESS);
    ASSERT_EQ(out.rv, KEL_SUCCESS);
    EXPECT_STREQ(static_cast<char *>(out.first), "one");
    EXPECT_STREQ(static_cast<char *>(out.replaced), "two");
    EXPECT_EQ(out.missing, nullptr);
    EXPECT_STREQ(static_cast<char *>(out.by_other_buffer), "three");
    EXPECT_EQ(cleaned, std::vector<std::string>{"two"});

    void *after = nullptr;
    EXPECT_EQ(kel_thread_data_get(&after, "key", t), KEL_EINVAL);
}

void *count_up(kel_thread_t *self, void *data) {
    kel_thread_exit(self, static_cast<kel_status_t>(reinterpret_cast<intptr_t>(data)));
    return nullptr;
}

TEST_F(ThreadTest, ManyThreadsEachWithItsStatus) {
    std::vector<kel_thread_t *> threads(32);
    for (size_t i = 0; i < threads.size(); ++i)
        ASSERT_EQ(
            kel_thread_create(&threads[i], nullptr, count_up,
                              reinterpret_cast<void *>(static_cast<intptr_t>(i + 100)), pool_),
            KEL_SUCCESS);
    for (size_t i = 0; i < threads.size(); ++i) {
        kel_status_t status = -1;
        ASSERT_EQ(kel_thread_join(&status, threads[i]), KEL_SUCCESS);
        EXPECT_EQ(status, static_cast<kel_status_t>(i + 100));
    }
}

// Bytes of heap handed out and not yet freed: the sanitizer's count where one replaces malloc,
// the C library's otherwise.
long long heap_in_use() {
#ifdef KEL_TEST_SANITIZED
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 mi = mallinfo2();
    return static_cast<long long>(mi.uordblks + mi.hblkhd);
#endif
}

// Enough starts that one leaked record apiece (well over 100 bytes) stands out of the noise by
// far; fewer where a sanitizer makes every start slow.
#ifdef KEL_TEST_SANITIZED
constexpr int kStarts = 20000;
#else
constexpr int kStarts = 100000;
#endif
// The most a pool and the heap may grow over all those starts: a few records, not one per start.
constexpr long long kGrowthBound = 64 * 1024;

// Counts threads whose exit is complete, the runtime's work on them included: thread-local
// destructors run after the thread's function has returned and its record was let go.
std::atomic<int> threads_ended{0};
struct EndCounter {
    bool armed = false;
    ~EndCounter() {
        if (armed) threads_ended.fetch_add(1, std::memory_order_release);
    }
};
thread_local EndCounter end_counter;

void *count_end(kel_thread_t *, void *) {
    end_counter.armed = true;
    return nullptr;
}

::testing::AssertionResult wait_ended(int n) {
    return kel::test::wait_until("the threads' ends counted", [n] {
        return threads_ended.load(std::memory_order_acquire) >= n;
    });
}

// What starting threads one after another on one pool costs it: the distance between two small
// allocations made before and after (they lie side by side when the starts took next to nothing
// from the pool), and how far the heap grew.
class ThreadMemoryTest : public ThreadTest {
  protected:
    template <typename Body>
    void measure(Body body) {
        // Let the first starts pay for what the C library and the runtime make once.
        for (int i = 0; i < 64; ++i) body(i);
        if (HasFatalFailure()) return;
        const long long heap_before = heap_in_use();
        const auto before = reinterpret_cast<uintptr_t>(kel_palloc(pool_, 1));
        for (int i = 0; i < kStarts && !HasFatalFailure(); ++i) body(i);
        const auto after = reinterpret_cast<uintptr_t>(kel_palloc(pool_, 1));
        const long long heap_growth = heap_in_use() - heap_before;
        RecordProperty("pool_bytes", std::to_string(after - before));
        RecordProperty("heap_growth", std::to_string(heap_growth));
        EXPECT_GT(after, before);
        EXPECT_LT(after - before, 1024u) << "the pool grew as threads came and went";
        EXPECT_LT(heap_growth, kGrowthBound) << "records of ended threads were kept";
    }
};

TEST_F(ThreadMemoryTest, JoinedThreadsLeaveTheirPoolAsItWas) {
    measure([this](int) {
        kel_thread_t *t = nullptr;
        ASSERT_EQ(kel_thread_create(&t, nullptr, count_end, nullptr, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_thread_join(nullptr, t), KEL_SUCCESS);
    });
}

TEST_F(ThreadMemoryTest, DetachedThreadsLeaveTheirPoolAsItWas) {
    threads_ended.store(0);
    int started = 0;
    measure([this, &started](int i) {
        kel_thread_t *t = nullptr;
        ASSERT_EQ(kel_thread_create(&t, nullptr, count_end, nullptr, pool_), KEL_SUCCESS);
        ++started;
        // Detached while it may still run, or only once it has ended.
        const bool while_running = i % 2 == 0;
        if (while_running) {
            ASSERT_EQ(kel_thread_detach(t), KEL_SUCCESS);
        }
        ASSERT_TRUE(wait_ended(started));
        if (!while_running) {
            ASSERT_EQ(kel_thread_detach(t), KEL_SUCCESS);
        }
    });
}

// Held by a thread until the test lets it go.
void *wait_for_gate(kel_thread_t *, void *data) {
    end_counter.armed = true;
    static_cast<std::shared_future<void> *>(data)->wait();
    return nullptr;
}

// Threads nobody joined or detached are detached when their pool goes, whether they have ended
// or still run; the pool can be used again after a clear. (Leaks and uses after free here show
// in the sanitizer builds.)
TEST_F(ThreadTest, PoolGoesWithThreadsNobodyJoined) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "clear");
        threads_ended.store(0);
        kel_pool_t *sub = nullptr;
        ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
        kel_thread_t *ended = nullptr, *running = nullptr;
        ASSERT_EQ(kel_thread_create(&ended, nullptr, count_end, nullptr, sub), KEL_SUCCESS);
        ASSERT_TRUE(wait_ended(1));
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        ASSERT_EQ(kel_thread_create(&running, nullptr, wait_for_gate, &opened, sub), KEL_SUCCESS);
        if (destroy) {
            kel_pool_destroy(sub);
        } else {
            kel_pool_clear(sub);
            kel_thread_t *again = nullptr;
            kel_status_t status = -1;
            ASSERT_EQ(
                kel_thread_create(&again, nullptr, count_up, reinterpret_cast<void *>(9), sub),
                KEL_SUCCESS);
            ASSERT_EQ(kel_thread_join(&status, again), KEL_SUCCESS);
            EXPECT_EQ(status, 9);
            kel_pool_destroy(sub);
        }
        gate.set_value();
        ASSERT_TRUE(wait_ended(2));
    }
}

// The thread pool's way: workers are joined from other threads while the pool's owner starts
// more on the same pool. Every join must get its own thread's status.
TEST_F(ThreadTest, JoinsElsewhereWhileTheOwnerStartsMore) {
    constexpr int kThreads = 3000;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<kel_thread_t *, int>> handed;
    bool all_started = false;
    std::atomic<int> wrong{0};
    auto reap = [&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return !handed.empty() || all_started; });
            if (handed.empty()) return;
            auto [t, n] = handed.front();
            handed.pop_front();
            lock.unlock();
            kel_status_t status = -1;
            if (n % 3 == 0) {
                if (kel_thread_detach(t) != KEL_SUCCESS) ++wrong;
            } else if (kel_thread_join(&status, t) != KEL_SUCCESS || status != n) {
                ++wrong;
            }
        }
    };
    std::thread reapers[] = {std::thread(reap), std::thread(reap)};
    for (int i = 1; i <= kThreads; ++i) {
        kel_thread_t *t = nullptr;
        ASSERT_EQ(kel_thread_create(&t, nullptr, count_up,
                                    reinterpret_cast<void *>(static_cast<intptr_t>(i)), pool_),
                  KEL_SUCCESS);
        std::lock_guard<std::mutex> lock(m);
        handed.emplace_back(t, i);
        cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        all_started = true;
        cv.notify_all();
    }
    for (std::thread &r : reapers) r.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct SelfJoin {
    kel_status_t rv = KEL_SUCCESS;
    std::promise<void> tried;
};

void *join_self(kel_thread_t *self, void *data) {
    auto *out = static_cast<SelfJoin *>(data);
    out->rv = kel_thread_join(nullptr, self);
    out->tried.set_value();
    return nullptr;
}

// A thread cannot join itself, and stays joinable for its creator.
TEST_F(ThreadTest, SelfJoinFailsAndLeavesTheThreadJoinable) {
    SelfJoin out;
    kel_thread_t *t = nullptr;
    ASSERT_EQ(kel_thread_create(&t, nullptr, join_self, &out, pool_), KEL_SUCCESS);
    ASSERT_EQ(out.tried.get_future().wait_for(kel::test::kWaitLimit), std::future_status::ready)
        << "the thread's join of itself did not return";
    kel_status_t status = -1;
    ASSERT_EQ(kel_thread_join(&status, t), KEL_SUCCESS);
    EXPECT_EQ(out.rv, EDEADLK);
    EXPECT_EQ(status, KEL_SUCCESS);
}

}  // namespace
