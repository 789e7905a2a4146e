// SPDX-License-Identifier: MIT
// The concurrency utilities through the C++ interface: a thread pool running callables by
// priority, schedule and owner, whose unrun callables are destroyed, never leaked; the typed
// queue; and resource lists with a typed constructor and destructor handing out leases.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cxx_test.h"
#include "kel_queue.hpp"
#include "kel_reslist.hpp"
#include "kel_thread_pool.hpp"

// Checks thread pools, pointer queues and resource lists under real threads, with results gathered
// in fixture members that callbacks reach through captured pointers. Where order matters, a gate
// task first occupies the single worker, the test queues its work, and opening the gate releases
// it. Token counts show that unrun callables are destroyed exactly once. Each group also checks
// the status a closed or terminated object returns, and two tests destroy the owning pool while a
// handle to it is still held.
#define CxxThreadPool KEL_CXX_SUITE(CxxThreadPool)
#define CxxQueue KEL_CXX_SUITE(CxxQueue)
#define CxxReslist KEL_CXX_SUITE(CxxReslist)

namespace {

using namespace std::chrono_literals;
// An upper bound for waits that should succeed: they return as soon as their condition holds, so
// only a failing test spends the ten seconds.
constexpr auto kDeadline = 10s;

// Counts its own destruction, once, whichever copy goes last.
class Token {
  public:
    explicit Token(std::atomic<int> *n) : n_(n) {}
    // Emptying the source makes a moved-from token die silently, so a callable moved several times
    // on its way into a pool still adds one to the count, not one per move.
    Token(Token &&o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    // With no copy constructor, a lambda holding a Token is move-only, so these tests also require
    // push and schedule to accept callables that cannot be copied.
    Token(const Token &) = delete;
    ~Token() {
        if (n_) ++*n_;
    }

  private:
    std::atomic<int> *n_;
};

// A latch for the tests to wait on, with a deadline.
class Latch {
  public:
    void open() {
        std::lock_guard held(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock held(m_);
        // The predicate is tested before sleeping, so an open() that came first is not lost. The
        // result is false only if the latch is still shut at the deadline.
        return cv_.wait_for(held, kDeadline, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What the tasks did, in order.
class Record {
  public:
    void add(const std::string &what) {
        std::lock_guard held(m_);
        log_.push_back(what);
        cv_.notify_all();
    }
    // The record once it holds n entries (or what it holds at the deadline).
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock held(m_);
        // The outcome of the wait is ignored: after a timeout the caller gets a short record and
        // its comparison fails. More than n entries may come back too, since the whole log is
        // returned.
        cv_.wait_for(held, kDeadline, [&] { return log_.size() >= n; });
        return log_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
};

using Fixture = kel::test::CxxPoolTest;

class CxxThreadPool : public Fixture {
  protected:
    // A pool of one thread, held busy by a task until gate_ opens.
    kel::ThreadPool blocked() {
        // With one thread at most, nothing queued later can run beside the gate task.
        auto tp = kel::ThreadPool::create(pool_, 1, 1);
        EXPECT_TRUE(tp.has_value()) << "no thread pool: the test ends here";
        EXPECT_TRUE(tp->push([this] {
                          started_.open();
                          gate_.wait();
                      }).ok());
        // Until the gate task has started it is still in the queue, where a later task of higher
        // priority could overtake it and run before the test has queued the rest.
        EXPECT_TRUE(started_.wait()) << "the gate task did not start";
        return std::move(tp).value();
    }
    Latch started_, gate_;
    Record record_;
};

TEST_F(CxxThreadPool, RunsCallablesOnWorkers) {
    auto tp = kel::ThreadPool::create(pool_, 2, 4);
    KEL_ASSERT_OK(tp);
    std::atomic<int> sum{0};
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(tp->push([&sum, i] { sum += i; }).ok());
    }
    // A task may take its worker's thread, and tell its owner from it.
    int owner = 0;
    // A plain pointer is enough: the worker writes it before taking the record's mutex in add(),
    // and the test reads it after finding that entry under the same mutex.
    const void *seen = nullptr;
    ASSERT_TRUE(tp->push(
                      [&](kel_thread_t *self) {
                          seen = kel::ThreadPool::task_owner(self).value_or(nullptr);
                          record_.add("owner");
                      },
                      0, &owner)
                    .ok());
    // A callable larger than the recycled boxes.
    std::array<char, 2000> big{};
    big[1999] = 'z';
    ASSERT_TRUE(tp->push([big, this] { record_.add(std::string(1, big[1999])); }).ok());
    // Several workers may finish these two tasks in either order, so only the number of entries is
    // checked.
    const auto done = record_.wait_for(2);
    EXPECT_EQ(done.size(), 2u);
    ASSERT_TRUE(tp->close().ok());  // waits for every worker
    // 1 + 2 + ... + 100 = 100 * 101 / 2 = 5050, so a lost or repeated task would show.
    EXPECT_EQ(sum.load(), 5050);
    EXPECT_EQ(seen, &owner);
    EXPECT_EQ(tp->push([] {}).code(), KEL_EBADF);
}

TEST_F(CxxThreadPool, HigherPrioritiesFirstTopAheadOfEquals) {
    kel::ThreadPool tp = blocked();
    ASSERT_TRUE(tp);
    // Keeps only the character pointer, which is enough because each caller passes a string
    // literal.
    auto note = [this](const char *what) { return [this, what] { record_.add(what); }; };
    ASSERT_TRUE(tp.push(note("low"), 1).ok());
    ASSERT_TRUE(tp.push(note("high"), 200).ok());
    ASSERT_TRUE(tp.push(note("mid"), 50).ok());
    ASSERT_TRUE(tp.push(note("mid-2"), 50).ok());
    ASSERT_TRUE(tp.top(note("mid-top"), 50).ok());
    ASSERT_TRUE(tp.schedule(note("scheduled"), 0ms).ok());  // due at once: ahead of all
    gate_.open();
    // After the scheduled task come priorities 200, 50 and 1. Among the three at 50, the one given
    // to top() leads although it was queued last, and the other two keep their push order.
    EXPECT_EQ(record_.wait_for(6),
              (std::vector<std::string>{"scheduled", "high", "mid-top", "mid", "mid-2", "low"}));
}

TEST_F(CxxThreadPool, CancelDropsTheOwnersTasksAndDestroysThem) {
    kel::ThreadPool tp = blocked();
    ASSERT_TRUE(tp);
    int mine = 0, theirs = 0;
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 5; ++i) {
        // The owner is only an address to compare: the value of mine is never used.
        ASSERT_TRUE(tp.push([t = Token(&destroyed), this] { record_.add("mine"); }, 0, &mine).ok());
    }
    ASSERT_TRUE(
        tp.schedule([t = Token(&destroyed), this] { record_.add("mine later"); }, 1h, &mine).ok());
    ASSERT_TRUE(tp.push([this] { record_.add("theirs"); }, 0, &theirs).ok());
    // The gate is still shut, so none of the six tasks can have started: five pushed plus one
    // scheduled give the count of 6 below.
    ASSERT_TRUE(tp.cancel(&mine).ok());
    EXPECT_EQ(destroyed.load(), 6);  // unrun, and destroyed by the cancel
    gate_.open();
    EXPECT_EQ(record_.wait_for(1), std::vector<std::string>{"theirs"});
    ASSERT_TRUE(tp.close().ok());
    // Asks again after the close, when no worker is left: a cancelled task that ran after "theirs"
    // would now be a second entry.
    EXPECT_EQ(record_.wait_for(1), std::vector<std::string>{"theirs"});
}

TEST_F(CxxThreadPool, ScheduledTasksRunWhenDueOrGoWithThePool) {
    auto tp = kel::ThreadPool::create(pool_, 1, 2);
    KEL_ASSERT_OK(tp);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(tp->schedule([this] { record_.add("soon"); }, 20ms).ok());
    EXPECT_EQ(record_.wait_for(1), std::vector<std::string>{"soon"});
    // The clock was read before the call to schedule, so the full delay lies inside the measured
    // span. No upper limit is set, as a busy machine may run the task late.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 20ms);

    std::atomic<int> destroyed{0};
    // An hour keeps these from coming due during the test, so their tokens can only be destroyed
    // by the close.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tp->schedule([t = Token(&destroyed)] {}, 1h).ok());
    EXPECT_EQ(tp->scheduled_tasks_count(), 3u);
    ASSERT_TRUE(tp->close().ok());
    EXPECT_EQ(destroyed.load(), 3);
}

TEST_F(CxxThreadPool, HandleOutlivesItsPool) {
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto tp = kel::ThreadPool::create(*child, 1, 1);
    KEL_ASSERT_OK(tp);
    std::atomic<int> destroyed{0};
    ASSERT_TRUE(tp->schedule([t = Token(&destroyed)] {}, 1h).ok());
    *child = kel::Pool();  // the thread pool goes with it, and the task it held
    EXPECT_FALSE(*tp);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(tp->push([] {}).code(), KEL_EBADF);
    EXPECT_EQ(tp->cancel(nullptr).code(), KEL_EBADF);
    // A query has no status to return, so the dead handle reports zero, while close() still
    // succeeds with nothing left to close.
    EXPECT_EQ(tp->threads_count(), 0u);
    EXPECT_TRUE(tp->close().ok());
}

TEST_F(CxxThreadPool, SettingsPassThrough) {
    auto tp = kel::ThreadPool::create(pool_, 0, 4);
    KEL_ASSERT_OK(tp);
    EXPECT_EQ(tp->thread_max(), 4u);
    tp->set_threshold(7);
    EXPECT_EQ(tp->threshold(), 7u);
    const kel::Duration before = tp->set_idle_wait(250ms);
    (void)before;
    EXPECT_EQ(tp->idle_wait(), 250ms);
}

using CxxQueue = Fixture;

TEST_F(CxxQueue, HandsPointersAcrossThreadsInOrder) {
    // Four slots for 1000 items, so whichever side runs ahead meets a full or an empty queue and
    // has to wait.
    auto q = kel::Queue<int *>::create(pool_, 4);
    KEL_ASSERT_OK(q);
    // Sized once and never resized, so the queued pointers stay valid. Each value equals its
    // index, which lets the consumer check the order by comparing with i.
    std::vector<int> items(1000);
    for (int i = 0; i < 1000; ++i) items[i] = i;
    std::thread producer([&] {
        for (int &item : items) {
            kel::Status s;
            while ((s = q->push(&item)) == KEL_EINTR) {
            }
            ASSERT_TRUE(s.ok());
        }
    });
    for (int i = 0; i < 1000; ++i) {
        auto item = q->pop();
        while (!item && item.error() == KEL_EINTR) item = q->pop();
        KEL_ASSERT_OK(item);
        EXPECT_EQ(**item, i);
    }
    producer.join();
    // All 1000 items are out and the producer has ended, so the queue is empty, and try_pop says
    // so instead of waiting.
    EXPECT_EQ(q->try_pop().error(), KEL_EAGAIN);
}

TEST_F(CxxQueue, FullEmptyInterruptedAndTerminated) {
    auto q = kel::Queue<const std::string *>::create(pool_, 1);
    KEL_ASSERT_OK(q);
    const std::string one = "one";
    ASSERT_TRUE(q->try_push(&one).ok());
    EXPECT_EQ(q->try_push(&one).code(), KEL_EAGAIN);
    EXPECT_EQ(q->size(), 1u);
    EXPECT_EQ(*q->try_pop().value_or(nullptr), "one");

    // A popper waiting on the empty queue is woken without an item.
    std::atomic<kel_status_t> woken{KEL_SUCCESS};
    std::atomic<bool> back{false};
    std::thread popper([&] {
        // Stored before back is set, so once the loop below sees back, woken already holds the
        // result.
        woken = q->pop().error().code();
        back = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!back && std::chrono::steady_clock::now() < deadline) {
        // Repeated because an interrupt may come before the popper has begun to wait; one call
        // alone could leave it sleeping.
        ASSERT_TRUE(q->interrupt_all().ok());
        std::this_thread::sleep_for(1ms);
    }
    popper.join();
    EXPECT_EQ(woken.load(), KEL_EINTR);

    ASSERT_TRUE(q->try_push(&one).ok());
    ASSERT_TRUE(q->terminate().ok());
    EXPECT_EQ(q->pop().error(), KEL_EOF);  // also while items remain
    // The single slot is still taken here, yet push returns at once instead of waiting for room.
    EXPECT_EQ(q->push(&one).code(), KEL_EOF);
}

class CxxReslist : public Fixture {
  protected:
    struct Conn {
        int id;
    };
    // A list whose constructor numbers its resources and whose destructor records them.
    kel::Result<kel::Reslist<Conn>> list(kel::ReslistLimits limits) {
        return kel::Reslist<Conn>::create(
            pool_, limits,
            [this](kel::PoolRef p) -> kel::Result<Conn *> {
                // Read at every construction, so a test can make an existing list start failing by
                // setting the flag later.
                if (fail_) return kel::unexpected(KEL_ECONNREFUSED);
                // The increment comes first, so ids start at 1; the object itself lives in the
                // pool handed to the constructor.
                Conn *c = p.make<Conn>(Conn{++made_});
                if (c == nullptr) return kel::unexpected(KEL_ENOMEM);
                return c;
            },
            [this](Conn *c, kel::PoolRef) { destroyed_.push_back(c->id); });
    }
    int made_ = 0;
    bool fail_ = false;
    std::vector<int> destroyed_;
};

TEST_F(CxxReslist, LeasesGiveBackOrThrowAway) {
    auto l = list({.min = 2, .smax = 3, .hmax = 3});
    KEL_ASSERT_OK(l);
    EXPECT_EQ(made_, 2);
    {
        auto a = l->acquire();
        KEL_ASSERT_OK(a);
        auto b = l->acquire();
        KEL_ASSERT_OK(b);
        EXPECT_EQ(l->acquired_count(), 2);
        EXPECT_NE((*a)->id, (*b)->id);
        ASSERT_TRUE(b->invalidate().ok());  // broken: destroyed, not given back
        EXPECT_EQ(destroyed_.size(), 1u);
    }  // a is given back
    EXPECT_EQ(l->acquired_count(), 0);

    // All three out: the next acquire waits out its timeout.
    l->set_timeout(20ms);
    std::vector<kel::Reslist<Conn>::Lease> out;
    for (int i = 0; i < 3; ++i) {
        auto lease = l->acquire();
        KEL_ASSERT_OK(lease);
        // Moved into the vector to outlive the loop body; left in the local, each lease would be
        // given back at the end of its pass.
        out.push_back(std::move(*lease));
    }
    EXPECT_EQ(l->acquire().error(), KEL_TIMEUP);
    out.clear();
    // The invalidated resource is already in the record, so the close is measured against this
    // count: from 1 to 4 if nothing else was destroyed.
    const std::size_t before = destroyed_.size();
    ASSERT_TRUE(l->close().ok());  // destroys the idle ones
    EXPECT_EQ(destroyed_.size(), before + 3);
    EXPECT_EQ(l->acquire().error(), KEL_EBADF);
}

TEST_F(CxxReslist, ConstructorFailuresAndLimitsAreStatuses) {
    fail_ = true;
    // With min at 1 a resource is built during creation, so the constructor's own error comes out
    // of create().
    EXPECT_EQ(list({.min = 1, .smax = 1, .hmax = 1}).error(), KEL_ECONNREFUSED);
    fail_ = false;
    EXPECT_EQ(list({.min = 2, .smax = 1, .hmax = 1}).error(), KEL_EINVAL);
    // With min at 0 nothing is built yet, so creation succeeds and the failure set below first
    // appears in acquire().
    auto l = list({.min = 0, .smax = 1, .hmax = 1});
    KEL_ASSERT_OK(l);
    fail_ = true;
    EXPECT_EQ(l->acquire().error(), KEL_ECONNREFUSED);
}

TEST_F(CxxReslist, ListOutlivesItsPool) {
    kel::Reslist<Conn> kept;
    {
        auto l = list({.min = 1, .smax = 1, .hmax = 2});
        KEL_ASSERT_OK(l);
        // Moved to the outer handle so that leaving the block does not end the list; the pool must
        // be what destroys it.
        kept = std::move(*l);
    }
    pool_ = kel::Pool();  // destroys the list and its idle resource
    EXPECT_EQ(destroyed_, std::vector<int>{1});
    EXPECT_FALSE(kept);
    EXPECT_EQ(kept.acquire().error(), KEL_EBADF);
    EXPECT_TRUE(kept.close().ok());
}

}  // namespace
