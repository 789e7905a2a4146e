// SPDX-License-Identifier: MIT
// Tests of the thread pool: priority order with push and top, scheduled tasks, growth, idle
// exits, trimming, cancelling, the task owner, destroy, and many threads queueing at once.
// Threads meet on gates and counters; where the pool's own counters are the event, the tests
// poll them, each wait with a deadline. A test ends only once the tasks that use its locals
// are done (or dropped).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kel_thread_pool.h"
#include "kel_test.h"

namespace {

using kel::test::wait_until;

// Closed until opened; tasks wait on it to stay busy. A waiter still uses the gate after
// open() has returned: once woken it must take the lock back and see the flag, and a busy
// machine may keep it from running for a while. So the gate must not go while anyone is inside
// wait(): the destructor opens it and waits until every waiter has left. (A test also has to
// wait for its tasks to be past wait() before the locals they use go, as the blocker's
// finished event tells.)
class Gate {
  public:
    ~Gate() {
        std::unique_lock<std::mutex> l(m_);
        open_ = true;  // a test that stopped early on a failed assertion lets its tasks go
        cv_.notify_all();
        cv_.wait(l, [this] { return waiters_ == 0; });
    }
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        ++waiters_;
        cv_.wait(l, [this] { return open_; });
        if (--waiters_ == 0) cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiters_ = 0;
};

// Counts events; wait(n) returns once n have happened, or fails the test when they have not
// within the wait limit.
class Events {
  public:
    void add() {
        std::lock_guard<std::mutex> l(m_);
        ++n_;
        cv_.notify_all();
    }
    void wait(int n) {
        std::unique_lock<std::mutex> l(m_);
        if (!cv_.wait_for(l, kel::test::kWaitLimit, [&] { return n_ >= n; }))
            ADD_FAILURE() << "waited for " << n << " events and saw " << n_;
    }
    int count() {
        std::lock_guard<std::mutex> l(m_);
        return n_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

// A task that calls a function; its argument lives in the test.
struct Call {
    std::function<void(kel_thread_t *)> fn;
};

void *run_call(kel_thread_t *thd, void *p) {
    static_cast<Call *>(p)->fn(thd);
    return nullptr;
}

// The order tasks ran in.
class Order {
  public:
    void add(int id) {
        std::lock_guard<std::mutex> l(m_);
        ids_.push_back(id);
        ran_.add();
    }
    std::vector<int> wait(int n) {
        ran_.wait(n);
        std::lock_guard<std::mutex> l(m_);
        return ids_;
    }
    std::vector<int> now() {
        std::lock_guard<std::mutex> l(m_);
        return ids_;
    }

  private:
    std::mutex m_;
    std::vector<int> ids_;
    Events ran_;
};

class ThreadPoolTest : public kel::test::PoolTest {
  protected:
    kel_thread_pool_t *make(kel_size_t init, kel_size_t max) {
        kel_thread_pool_t *tp = nullptr;
        EXPECT_EQ(kel_thread_pool_create(&tp, init, max, pool_), KEL_SUCCESS);
        return tp;
    }
    // A call that stays alive as long as the fixture.
    Call *call(std::function<void(kel_thread_t *)> fn) {
        calls_.push_back(std::make_unique<Call>(Call{std::move(fn)}));
        return calls_.back().get();
    }
    Call *blocker(Gate &gate, Events &started, Events *finished = nullptr) {
        return call([&gate, &started, finished](kel_thread_t *) {
            started.add();
            gate.wait();
            if (finished) finished->add();
        });
    }
    // Occupies one worker of tp until gate opens.
    void occupy(kel_thread_pool_t *tp, Gate &gate, Events *finished = nullptr) {
        Events started;
        ASSERT_EQ(kel_thread_pool_push(tp, run_call, blocker(gate, started, finished), 0, nullptr),
                  KEL_SUCCESS);
        started.wait(1);
    }
    Call *record(Order &order, int id) {
        return call([&order, id](kel_thread_t *) { order.add(id); });
    }

    std::vector<std::unique_ptr<Call>> calls_;
};

enum class How { kPush, kTop };

struct PriorityCase {
    const char *name;
    std::vector<std::pair<int, How>> tasks;  // queued in this order while the pool is busy
    std::vector<int> expected;               // indexes of tasks, in the order they ran
};

TEST_F(ThreadPoolTest, PriorityOrder) {
    const How P = How::kPush, T = How::kTop;
    const PriorityCase cases[] = {
        {"descending priority, equal ones first in first out",
         {{10, P}, {200, P}, {100, P}, {200, P}},
         {1, 3, 2, 0}},
        {"within the lowest segment", {{10, P}, {20, P}, {40, P}}, {2, 1, 0}},
        {"top goes ahead of its equals",
         {{200, P}, {200, P}, {200, T}, {200, T}, {100, P}, {100, T}},
         {3, 2, 0, 1, 5, 4}},
        {"across segments",
         {{10, P}, {100, P}, {255, P}, {70, P}, {130, P}, {64, P}, {63, P}},
         {2, 4, 1, 3, 5, 6, 0}},
        {"top into empty segments", {{5, P}, {250, T}, {128, T}, {0, P}, {5, T}}, {1, 2, 4, 0, 3}},
        {"push among mixed priorities of one segment",
         {{30, P}, {10, P}, {30, P}, {20, P}, {30, P}},
         {0, 2, 4, 3, 1}},
        {"top among mixed priorities of one segment",
         {{30, P}, {10, P}, {30, T}, {20, T}, {10, T}},
         {2, 0, 3, 4, 1}},
    };
    // And a long random run: among equal priorities, push queues at the back and top at the
    // front, as in one double-ended queue per priority.
    std::vector<PriorityCase> all(std::begin(cases), std::end(cases));
    PriorityCase random{"random", {}, {}};
    std::deque<int> by_priority[256];
    std::mt19937 rng(99);
    for (int i = 0; i < 400; ++i) {
        const int prio = rng() % 4 == 0 ? static_cast<int>(rng() % 256) : 60 + rng() % 8;
        const How how = rng() % 3 == 0 ? T : P;
        random.tasks.emplace_back(prio, how);
        if (how == P)
            by_priority[prio].push_back(i);
        else
            by_priority[prio].push_front(i);
    }
    for (int prio = 255; prio >= 0; --prio)
        random.expected.insert(random.expected.end(), by_priority[prio].begin(),
                               by_priority[prio].end());
    all.push_back(random);
    for (const PriorityCase &c : all) {
        SCOPED_TRACE(c.name);
        kel_thread_pool_t *tp = make(1, 1);
        Gate gate;
        Order order;
        occupy(tp, gate);
        for (size_t i = 0; i < c.tasks.size(); ++i) {
            const auto [prio, how] = c.tasks[i];
            Call *task = record(order, static_cast<int>(i));
            const auto priority = static_cast<kel_byte_t>(prio);
            ASSERT_EQ(how == How::kPush
                          ? kel_thread_pool_push(tp, run_call, task, priority, nullptr)
                          : kel_thread_pool_top(tp, run_call, task, priority, nullptr),
                      KEL_SUCCESS);
        }
        EXPECT_EQ(kel_thread_pool_tasks_count(tp), c.tasks.size());
        gate.open();
        EXPECT_EQ(order.wait(static_cast<int>(c.tasks.size())), c.expected);
        EXPECT_EQ(kel_thread_pool_destroy(tp), KEL_SUCCESS);
    }
}

TEST_F(ThreadPoolTest, ScheduledTaskWaitsForItsDelay) {
    kel_thread_pool_t *tp = make(2, 2);
    ASSERT_TRUE(
        wait_until("two idle threads", [&] { return kel_thread_pool_idle_count(tp) == 2; }));
    std::atomic<kel_time_t> ran{0};
    Events done;
    const kel_interval_t delay = 200000;
    const kel_time_t start = kel_time_now();
    ASSERT_EQ(kel_thread_pool_schedule(tp, run_call, call([&](kel_thread_t *) {
                                           ran = kel_time_now();
                                           done.add();
                                       }),
                                       delay, nullptr),
              KEL_SUCCESS);
    done.wait(1);
    EXPECT_GE(ran.load() - start, delay);
    EXPECT_EQ(kel_thread_pool_scheduled_tasks_count(tp), 0u);
}

TEST_F(ThreadPoolTest, ScheduleStartsAThreadWhenThereIsNone) {
    kel_thread_pool_t *tp = make(0, 2);
    EXPECT_EQ(kel_thread_pool_threads_count(tp), 0u);
    Events done;
    ASSERT_EQ(kel_thread_pool_schedule(tp, run_call, call([&](kel_thread_t *) { done.add(); }),
                                       50000, nullptr),
              KEL_SUCCESS);
    done.wait(1);
    EXPECT_EQ(kel_thread_pool_threads_high_count(tp), 1u);
    EXPECT_EQ(kel_thread_pool_tasks_run_count(tp), 1u);
}

TEST_F(ThreadPoolTest, ZeroDelayIsDueAtOnceAheadOfQueuedTasks) {
    kel_thread_pool_t *tp = make(1, 1);
    Gate gate;
    Order order;
    occupy(tp, gate);
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, record(order, 0), 255, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_pool_schedule(tp, run_call, record(order, 1), 0, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_pool_schedule(tp, run_call, record(order, 2), -5, nullptr), KEL_SUCCESS);
    EXPECT_EQ(kel_thread_pool_scheduled_tasks_count(tp), 2u);
    gate.open();
    EXPECT_EQ(order.wait(3), (std::vector<int>{1, 2, 0}));
}

TEST_F(ThreadPoolTest, NoIdleThreadsKeptWithoutIdleWait) {
    kel_thread_pool_t *tp = make(1, 4);
    ASSERT_TRUE(wait_until("one idle thread", [&] { return kel_thread_pool_idle_count(tp) == 1; }));
    EXPECT_EQ(kel_thread_pool_idle_max_set(tp, 0), 1u);  // stops the idle thread at once
    EXPECT_EQ(kel_thread_pool_threads_count(tp), 0u);
    Events done;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(kel_thread_pool_push(tp, run_call, call([&](kel_thread_t *) { done.add(); }), 0,
                                       nullptr),
                  KEL_SUCCESS);
        done.wait(round);
        ASSERT_TRUE(wait_until("every thread gone",
                               [&] { return kel_thread_pool_threads_count(tp) == 0; }));
    }
    EXPECT_EQ(kel_thread_pool_threads_idle_timeout_count(tp), 0u);
    EXPECT_EQ(kel_thread_pool_threads_high_count(tp), 1u);
}

TEST_F(ThreadPoolTest, SurplusIdleThreadLeavesAfterIdleWait) {
    kel_thread_pool_t *tp = make(1, 4);
    EXPECT_EQ(kel_thread_pool_idle_wait_set(tp, 100000), 0);
    EXPECT_EQ(kel_thread_pool_idle_wait_get(tp), 100000);
    ASSERT_TRUE(wait_until("one idle thread", [&] { return kel_thread_pool_idle_count(tp) == 1; }));
    EXPECT_EQ(kel_thread_pool_idle_max_set(tp, 0), 1u);
    Events done;
    ASSERT_EQ(
        kel_thread_pool_push(tp, run_call, call([&](kel_thread_t *) { done.add(); }), 0, nullptr),
        KEL_SUCCESS);
    done.wait(1);
    ASSERT_TRUE(
        wait_until("every thread gone", [&] { return kel_thread_pool_threads_count(tp) == 0; }));
    EXPECT_EQ(kel_thread_pool_threads_idle_timeout_count(tp), 1u);
}

// A surplus thread in its idle wait that is woken for work runs it, then leaves.
TEST_F(ThreadPoolTest, WokenSurplusThreadRunsTaskThenLeaves) {
    kel_thread_pool_t *tp = make(1, 4);
    kel_thread_pool_idle_wait_set(tp, 10 * KEL_USEC_PER_SEC);
    ASSERT_TRUE(wait_until("one idle thread", [&] { return kel_thread_pool_idle_count(tp) == 1; }));
    EXPECT_EQ(kel_thread_pool_idle_max_set(tp, 0), 1u);
    Events done;
    Call *task = call([&](kel_thread_t *) { done.add(); });
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, task, 0, nullptr), KEL_SUCCESS);
    done.wait(1);
    ASSERT_TRUE(wait_until("one idle thread", [&] { return kel_thread_pool_idle_count(tp) == 1; }));
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, task, 0, nullptr), KEL_SUCCESS);
    done.wait(2);
    ASSERT_TRUE(
        wait_until("every thread gone", [&] { return kel_thread_pool_threads_count(tp) == 0; }));
    EXPECT_EQ(kel_thread_pool_threads_idle_timeout_count(tp), 1u);
    EXPECT_EQ(kel_thread_pool_threads_high_count(tp), 1u);
}

TEST_F(ThreadPoolTest, GrowsPastThresholdUpToMaximum) {
    kel_thread_pool_t *tp = make(1, 3);
    EXPECT_EQ(kel_thread_pool_threshold_get(tp), 0u);
    Gate gate;
    Events started, finished;
    // A push starts a thread only when no thread is idle, and an idle thread counts as idle
    // until it wakes for its task: let each task start before the next push, or the pushes
    // could all find the first thread still idle.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(kel_thread_pool_push(tp, run_call, blocker(gate, started, &finished), 0, nullptr),
                  KEL_SUCCESS);
        if (i < 3) started.wait(i + 1);
    }
    EXPECT_EQ(kel_thread_pool_threads_count(tp), 3u);
    EXPECT_EQ(kel_thread_pool_busy_count(tp), 3u);
    EXPECT_EQ(kel_thread_pool_tasks_count(tp), 1u);
    EXPECT_GE(kel_thread_pool_tasks_high_count(tp), 1u);
    gate.open();
    finished.wait(4);
    EXPECT_EQ(kel_thread_pool_threads_high_count(tp), 3u);
    ASSERT_TRUE(
        wait_until("four tasks run", [&] { return kel_thread_pool_tasks_run_count(tp) == 4; }));
    EXPECT_EQ(kel_thread_pool_threshold_set(tp, 7), 0u);
    EXPECT_EQ(kel_thread_pool_threshold_get(tp), 7u);
}

TEST_F(ThreadPoolTest, LoweringThreadMaxStopsIdleThenBusyThreads) {
    kel_thread_pool_t *tp = make(10, 10);
    ASSERT_TRUE(
        wait_until("ten idle threads", [&] { return kel_thread_pool_idle_count(tp) == 10; }));
    Gate gate;
    Events started;
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(kel_thread_pool_push(tp, run_call, blocker(gate, started), 0, nullptr),
                  KEL_SUCCESS);
    started.wait(8);
    ASSERT_TRUE(
        wait_until("two idle threads", [&] { return kel_thread_pool_idle_count(tp) == 2; }));
    EXPECT_EQ(kel_thread_pool_thread_max_set(tp, 5), 5u);
    EXPECT_EQ(kel_thread_pool_thread_max_get(tp), 5u);
    // The idle ones are gone at once, the busy ones go after their task.
    EXPECT_EQ(kel_thread_pool_idle_count(tp), 0u);
    EXPECT_EQ(kel_thread_pool_threads_count(tp), 8u);
    gate.open();
    ASSERT_TRUE(
        wait_until("five threads left", [&] { return kel_thread_pool_threads_count(tp) == 5; }));
    ASSERT_TRUE(
        wait_until("five idle threads", [&] { return kel_thread_pool_idle_count(tp) == 5; }));
    EXPECT_EQ(kel_thread_pool_thread_max_set(tp, 0), 0u);  // only stores the figure
    EXPECT_EQ(kel_thread_pool_threads_count(tp), 5u);
}

TEST_F(ThreadPoolTest, CancelDropsQueuedTasksAndWaitsForRunningOnes) {
    kel_thread_pool_t *tp = make(2, 2);
    int a, b;
    Gate gate_a, gate_b;
    Events started, b_finished;
    std::atomic<bool> a_finished{false};
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, call([&](kel_thread_t *) {
                                       started.add();
                                       gate_a.wait();
                                       a_finished = true;
                                   }),
                                   0, &a),
              KEL_SUCCESS);
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, blocker(gate_b, started, &b_finished), 0, &b),
              KEL_SUCCESS);
    started.wait(2);
    Order order;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(kel_thread_pool_push(tp, run_call, record(order, i), 0, &a), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, record(order, 10), 0, &b), KEL_SUCCESS);
    ASSERT_EQ(
        kel_thread_pool_schedule(tp, run_call, record(order, 20), 3600 * KEL_USEC_PER_SEC, &a),
        KEL_SUCCESS);

    std::atomic<bool> cancelled{false}, finished_first{false};
    std::thread canceller([&] {
        EXPECT_EQ(kel_thread_pool_tasks_cancel(tp, &a), KEL_SUCCESS);
        finished_first = a_finished.load();
        cancelled = true;
    });
    // The canceller is running: the test goes on to join it whatever this wait finds.
    EXPECT_TRUE(wait_until("a's queued and scheduled tasks dropped", [&] {
        return kel_thread_pool_tasks_count(tp) == 1 &&
               kel_thread_pool_scheduled_tasks_count(tp) == 0;
    }));
    EXPECT_FALSE(cancelled.load());  // a's task still runs behind the closed gate
    gate_a.open();
    canceller.join();
    EXPECT_TRUE(finished_first.load());
    gate_b.open();
    EXPECT_EQ(order.wait(1), std::vector<int>{10});
    // b's task uses gate_b after it opens; the test ends only once that task is done.
    b_finished.wait(1);
}

TEST_F(ThreadPoolTest, TaskCancellingItsOwnOwnerDoesNotWaitForItself) {
    kel_thread_pool_t *tp = make(1, 1);
    int owner;
    Gate gate;
    Events started;
    Order order;
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, call([&](kel_thread_t *) {
                                       started.add();
                                       gate.wait();
                                       EXPECT_EQ(kel_thread_pool_tasks_cancel(tp, &owner),
                                                 KEL_SUCCESS);
                                       order.add(0);
                                   }),
                                   0, &owner),
              KEL_SUCCESS);
    started.wait(1);
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, record(order, 1), 0, &owner), KEL_SUCCESS);
    gate.open();
    EXPECT_EQ(order.wait(1), std::vector<int>{0});
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, record(order, 2), 0, nullptr), KEL_SUCCESS);
    EXPECT_EQ(order.wait(2), (std::vector<int>{0, 2}));
}

TEST_F(ThreadPoolTest, TwoTasksOfOneOwnerCancellingItDoNotWaitForEachOther) {
    kel_thread_pool_t *tp = make(2, 2);
    int owner;
    Events started, done;
    Call *task = call([&](kel_thread_t *) {
        started.add();
        started.wait(2);
        EXPECT_EQ(kel_thread_pool_tasks_cancel(tp, &owner), KEL_SUCCESS);
        done.add();
    });
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, task, 0, &owner), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, task, 0, &owner), KEL_SUCCESS);
    done.wait(2);
}

TEST_F(ThreadPoolTest, TaskOwnerInsideAndOutsideATask) {
    kel_thread_pool_t *tp = make(1, 1);
    int owner;
    Events done;
    void *seen = nullptr;
    kel_status_t rv = -1;
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, call([&](kel_thread_t *thd) {
                                       rv = kel_thread_pool_task_owner_get(thd, &seen);
                                       done.add();
                                   }),
                                   0, &owner),
              KEL_SUCCESS);
    done.wait(1);
    EXPECT_EQ(rv, KEL_SUCCESS);
    EXPECT_EQ(seen, &owner);

    // A thread of no thread pool runs no task.
    struct Outside {
        kel_status_t rv = -1;
        void *owner = &rv;
    } outside;
    kel_thread_t *thd = nullptr;
    ASSERT_EQ(kel_thread_create(
                  &thd, nullptr,
                  [](kel_thread_t *self, void *p) -> void * {
                      auto *o = static_cast<Outside *>(p);
                      o->rv = kel_thread_pool_task_owner_get(self, &o->owner);
                      return nullptr;
                  },
                  &outside, pool_),
              KEL_SUCCESS);
    kel_status_t retval;
    ASSERT_EQ(kel_thread_join(&retval, thd), KEL_SUCCESS);
    EXPECT_EQ(outside.rv, KEL_BADARG);
    EXPECT_EQ(outside.owner, nullptr);
}

TEST_F(ThreadPoolTest, DestroyLetsRunningTaskFinishAndDropsQueuedOnes) {
    kel_thread_pool_t *tp = make(1, 1);
    Gate gate;
    Events finished;
    Order order;
    occupy(tp, gate, &finished);
    ASSERT_EQ(kel_thread_pool_push(tp, run_call, record(order, 1), 0, nullptr), KEL_SUCCESS);
    std::atomic<int> finished_before{-1};
    std::thread destroyer([&] {
        EXPECT_EQ(kel_thread_pool_destroy(tp), KEL_SUCCESS);
        finished_before = finished.count();
    });
    // The destroy has begun once it has lowered the idle maximum (the destroyer is joined
    // whatever this wait finds).
    EXPECT_TRUE(wait_until("the destroy lowering the idle maximum",
                           [&] { return kel_thread_pool_idle_max_get(tp) == 0; }));
    gate.open();
    destroyer.join();
    EXPECT_EQ(finished_before.load(), 1);
    EXPECT_TRUE(order.now().empty());
}

TEST_F(ThreadPoolTest, ManyThreadsQueueAtOnceAndTasksQueueMore) {
    kel_thread_pool_t *tp = make(2, 8);
    constexpr int kQueuers = 4, kEach = 5000;
    std::atomic<int> runs{0};
    Call *leaf = call([&](kel_thread_t *) { runs.fetch_add(1); });
    // Every other task queues a follow-up of its own.
    Call *parent = call([&](kel_thread_t *) {
        runs.fetch_add(1);
        EXPECT_EQ(kel_thread_pool_top(tp, run_call, leaf, 7, nullptr), KEL_SUCCESS);
    });
    std::vector<std::thread> queuers;
    for (int q = 0; q < kQueuers; ++q)
        queuers.emplace_back([&, q] {
            for (int i = 0; i < kEach; ++i) {
                Call *task = i % 2 ? parent : leaf;
                const auto prio = static_cast<kel_byte_t>((q * 61 + i) % 256);
                ASSERT_EQ(kel_thread_pool_push(tp, run_call, task, prio, nullptr), KEL_SUCCESS);
            }
        });
    for (auto &t : queuers) t.join();
    const int expected = kQueuers * kEach + kQueuers * kEach / 2;
    ASSERT_TRUE(wait_until("every task run", [&] { return runs.load() == expected; }));
    ASSERT_TRUE(wait_until("the pool counting every task run", [&] {
        return kel_thread_pool_tasks_run_count(tp) == kel_size_t(expected);
    }));
    EXPECT_LE(kel_thread_pool_threads_high_count(tp), 8u);
    EXPECT_EQ(kel_thread_pool_tasks_count(tp), 0u);
}

TEST_F(ThreadPoolTest, BadArguments) {
    EXPECT_EQ(kel_thread_pool_create(nullptr, 1, 1, pool_), KEL_EINVAL);
    kel_thread_pool_t *tp = make(0, 1);
    EXPECT_EQ(kel_thread_pool_push(tp, nullptr, nullptr, 0, nullptr), KEL_EINVAL);
    EXPECT_EQ(kel_thread_pool_schedule(tp, nullptr, nullptr, 0, nullptr), KEL_EINVAL);
    void *owner = &owner;
    EXPECT_EQ(kel_thread_pool_task_owner_get(nullptr, &owner), KEL_BADARG);
    EXPECT_EQ(owner, nullptr);
}

}  // namespace
