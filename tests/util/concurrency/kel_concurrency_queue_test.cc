// SPDX-License-Identifier: MIT
// Tests of the bounded FIFO queue: order and wrap-around, the try forms, waiting, interrupt,
// terminate, capacity 0, and many threads at once.
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kel_queue.h"
#include "kel_test.h"

namespace {

void *item(intptr_t n) {
    return reinterpret_cast<void *>(n);
}

// Whether thread tid of this process is asleep (blocked in the kernel); false once it has
// gone.
bool asleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return false;
    char buf[512];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const std::string text(buf, n);
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

using kel::test::wait_until;

// One blocking push or pop on its own thread, with its result once it returns. A call still
// blocked when the object goes (a test that failed early) is sent back by terminating the
// queue, so the thread can always be joined.
class Caller {
  public:
    static Caller *pop(kel_queue_t *q) {
        return new Caller(q, [q](Caller *c) { return kel_queue_pop(q, &c->got_); });
    }
    static Caller *push(kel_queue_t *q, void *it) {
        return new Caller(q, [q, it](Caller *) { return kel_queue_push(q, it); });
    }
    ~Caller() {
        if (!done()) kel_queue_term(q_);
        thread_.join();
    }

    bool done() const { return done_.load(); }
    // Whether the call is asleep inside the queue.
    bool asleep() const {
        const pid_t tid = tid_.load();
        return tid != 0 && !done() && ::asleep(tid);
    }
    // Succeeds once the call is asleep inside the queue (or has returned).
    ::testing::AssertionResult wait_asleep() const {
        return wait_until("the call asleep in the queue", [this] { return done() || asleep(); });
    }
    // The call's result, or -1 (and a failure) when it has not returned in time.
    kel_status_t result() {
        const ::testing::AssertionResult returned =
            wait_until("the call to return", [this] { return done(); });
        EXPECT_TRUE(returned);
        return returned ? rv_ : -1;
    }
    void *got() const { return got_; }

  private:
    Caller(kel_queue_t *q, std::function<kel_status_t(Caller *)> call)
        : q_(q), thread_([this, call] {
              tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
              rv_ = call(this);
              done_.store(true);
          }) {}

    kel_queue_t *q_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    kel_status_t rv_ = -1;
    void *got_ = nullptr;
    std::thread thread_;
};

// Interrupts until the blocked call returns: an interrupt sent before it waits wakes nobody.
kel_status_t interrupt_until_done(kel_queue_t *q, Caller *c) {
    EXPECT_TRUE(wait_until("the call to return on an interrupt", [&] {
        if (c->asleep()) {
            EXPECT_EQ(kel_queue_interrupt_all(q), KEL_SUCCESS);
        }
        return c->done();
    }));
    return c->result();
}

class QueueTest : public kel::test::PoolTest {
  protected:
    kel_queue_t *make(kel_uint32_t capacity) {
        kel_queue_t *q = nullptr;
        EXPECT_EQ(kel_queue_create(&q, capacity, pool_), KEL_SUCCESS);
        return q;
    }
    static intptr_t pop_now(kel_queue_t *q) {
        void *got = nullptr;
        EXPECT_EQ(kel_queue_trypop(q, &got), KEL_SUCCESS);
        return reinterpret_cast<intptr_t>(got);
    }
};

TEST_F(QueueTest, FifoAndTryFormsAtCapacity) {
    kel_queue_t *q = make(3);
    void *got = item(99);
    EXPECT_EQ(kel_queue_trypop(q, &got), KEL_EAGAIN);
    EXPECT_EQ(got, item(99));
    for (intptr_t i = 1; i <= 3; ++i) EXPECT_EQ(kel_queue_trypush(q, item(i)), KEL_SUCCESS);
    EXPECT_EQ(kel_queue_trypush(q, item(4)), KEL_EAGAIN);
    EXPECT_EQ(kel_queue_size(q), 3u);
    for (intptr_t i = 1; i <= 3; ++i) EXPECT_EQ(pop_now(q), i);
    EXPECT_EQ(kel_queue_size(q), 0u);
}

TEST_F(QueueTest, WrapsAround) {
    kel_queue_t *q = make(3);
    for (intptr_t i = 1; i <= 3; ++i) ASSERT_EQ(kel_queue_push(q, item(i)), KEL_SUCCESS);
    EXPECT_EQ(pop_now(q), 1);
    EXPECT_EQ(pop_now(q), 2);
    ASSERT_EQ(kel_queue_push(q, item(4)), KEL_SUCCESS);
    ASSERT_EQ(kel_queue_push(q, item(5)), KEL_SUCCESS);
    EXPECT_EQ(kel_queue_size(q), 3u);
    EXPECT_EQ(kel_queue_trypush(q, item(6)), KEL_EAGAIN);
    void *got = nullptr;
    for (intptr_t want : {3, 4, 5}) {
        ASSERT_EQ(kel_queue_pop(q, &got), KEL_SUCCESS);
        EXPECT_EQ(got, item(want));
    }
}

TEST_F(QueueTest, InterruptWakesWaitingPopWithEintr) {
    kel_queue_t *q = make(2);
    std::unique_ptr<Caller> popper(Caller::pop(q));
    EXPECT_EQ(interrupt_until_done(q, popper.get()), KEL_EINTR);
    EXPECT_EQ(kel_queue_size(q), 0u);
    // The queue still works.
    EXPECT_EQ(kel_queue_push(q, item(7)), KEL_SUCCESS);
    EXPECT_EQ(pop_now(q), 7);
}

TEST_F(QueueTest, InterruptWakesWaitingPushWithEintr) {
    kel_queue_t *q = make(1);
    ASSERT_EQ(kel_queue_push(q, item(1)), KEL_SUCCESS);
    std::unique_ptr<Caller> pusher(Caller::push(q, item(2)));
    EXPECT_EQ(interrupt_until_done(q, pusher.get()), KEL_EINTR);
    EXPECT_EQ(kel_queue_size(q), 1u);
    EXPECT_EQ(pop_now(q), 1);
}

TEST_F(QueueTest, PopFreesSlotForWaitingPush) {
    kel_queue_t *q = make(1);
    ASSERT_EQ(kel_queue_push(q, item(1)), KEL_SUCCESS);
    std::unique_ptr<Caller> pusher(Caller::push(q, item(2)));
    ASSERT_TRUE(pusher->wait_asleep());
    EXPECT_EQ(pop_now(q), 1);
    EXPECT_EQ(pusher->result(), KEL_SUCCESS);
    EXPECT_EQ(pop_now(q), 2);
}

// One push wakes one of two waiting poppers; the other keeps waiting and takes the next item
// (a wake-up of both would send it back with KEL_EINTR).
TEST_F(QueueTest, OnePushWakesOnePopper) {
    kel_queue_t *q = make(4);
    std::unique_ptr<Caller> a(Caller::pop(q)), b(Caller::pop(q));
    ASSERT_TRUE(a->wait_asleep());
    ASSERT_TRUE(b->wait_asleep());
    ASSERT_EQ(kel_queue_push(q, item(1)), KEL_SUCCESS);
    ASSERT_TRUE(wait_until("one popper to return", [&] { return a->done() || b->done(); }));
    Caller *first = a->done() ? a.get() : b.get();
    Caller *second = first == a.get() ? b.get() : a.get();
    EXPECT_EQ(first->result(), KEL_SUCCESS);
    EXPECT_EQ(first->got(), item(1));
    ASSERT_TRUE(second->wait_asleep());
    EXPECT_FALSE(second->done());
    ASSERT_EQ(kel_queue_push(q, item(2)), KEL_SUCCESS);
    EXPECT_EQ(second->result(), KEL_SUCCESS);
    EXPECT_EQ(second->got(), item(2));
}

TEST_F(QueueTest, TerminatedQueueGivesEofWithItemsLeft) {
    kel_queue_t *q = make(3);
    ASSERT_EQ(kel_queue_push(q, item(1)), KEL_SUCCESS);
    ASSERT_EQ(kel_queue_push(q, item(2)), KEL_SUCCESS);
    EXPECT_EQ(kel_queue_term(q), KEL_SUCCESS);
    void *got = nullptr;
    EXPECT_EQ(kel_queue_pop(q, &got), KEL_EOF);
    EXPECT_EQ(kel_queue_trypop(q, &got), KEL_EOF);
    EXPECT_EQ(kel_queue_push(q, item(3)), KEL_EOF);
    EXPECT_EQ(kel_queue_trypush(q, item(3)), KEL_EOF);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(kel_queue_size(q), 2u);
}

// Capacity 0 holds nothing: a push and a pop both wait, and terminate sends both back.
TEST_F(QueueTest, CapacityZeroBlocksBothSidesUntilTerminated) {
    kel_queue_t *q = make(0);
    void *got = nullptr;
    EXPECT_EQ(kel_queue_trypush(q, item(1)), KEL_EAGAIN);
    EXPECT_EQ(kel_queue_trypop(q, &got), KEL_EAGAIN);
    std::unique_ptr<Caller> pusher(Caller::push(q, item(1))), popper(Caller::pop(q));
    ASSERT_TRUE(pusher->wait_asleep());
    ASSERT_TRUE(popper->wait_asleep());
    EXPECT_FALSE(pusher->done());
    EXPECT_FALSE(popper->done());
    EXPECT_EQ(kel_queue_term(q), KEL_SUCCESS);
    EXPECT_EQ(pusher->result(), KEL_EOF);
    EXPECT_EQ(popper->result(), KEL_EOF);
    EXPECT_EQ(kel_queue_size(q), 0u);
}

TEST_F(QueueTest, CapacityZeroPushInterrupted) {
    kel_queue_t *q = make(0);
    std::unique_ptr<Caller> pusher(Caller::push(q, item(1)));
    EXPECT_EQ(interrupt_until_done(q, pusher.get()), KEL_EINTR);
}

TEST_F(QueueTest, BadArguments) {
    EXPECT_EQ(kel_queue_create(nullptr, 1, pool_), KEL_EINVAL);
    kel_queue_t *q = make(1);
    EXPECT_EQ(kel_queue_pop(q, nullptr), KEL_EINVAL);
    EXPECT_EQ(kel_queue_trypop(q, nullptr), KEL_EINVAL);
    EXPECT_EQ(kel_queue_push(nullptr, item(1)), KEL_EINVAL);
}

// Every item arrives exactly once, and each producer's items in the order it pushed them, for
// rings of one cell, of a size that is not a power of two, and larger; half the calls are the
// try forms, which go round again when the queue is full or empty.
TEST_F(QueueTest, ManyProducersAndConsumers) {
    constexpr int kProducers = 4, kConsumers = 4, kItems = 20000;
    for (kel_uint32_t capacity : {1u, 3u, 16u, 1024u}) {
        SCOPED_TRACE(capacity);
        kel_queue_t *q = make(capacity);
        std::vector<std::vector<intptr_t>> seen(kConsumers);
        std::atomic<size_t> taken{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < kConsumers; ++c)
            threads.emplace_back([&, c] {
                for (;;) {
                    void *got = nullptr;
                    const bool try_form = c % 2 == 1;
                    kel_status_t rv = try_form ? kel_queue_trypop(q, &got) : kel_queue_pop(q, &got);
                    if (rv == KEL_EOF) return;
                    ASSERT_TRUE(rv == KEL_SUCCESS || rv == (try_form ? KEL_EAGAIN : KEL_EINTR))
                        << rv;
                    if (rv != KEL_SUCCESS) continue;
                    seen[c].push_back(reinterpret_cast<intptr_t>(got));
                    taken.fetch_add(1);
                }
            });
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                // A pusher woken for a slot another pusher took first gets KEL_EINTR and calls
                // again; a try-push finding the queue full gets KEL_EAGAIN.
                const kel_status_t again = p % 2 == 1 ? KEL_EAGAIN : KEL_EINTR;
                for (intptr_t i = 0; i < kItems; ++i) {
                    void *it = item(p * kItems + i + 1);
                    kel_status_t rv;
                    do {
                        rv = p % 2 == 1 ? kel_queue_trypush(q, it) : kel_queue_push(q, it);
                    } while (rv == again);
                    ASSERT_EQ(rv, KEL_SUCCESS);
                }
            });
        // Terminating the queue sends back every call still waiting, so the threads can be
        // joined even when the items did not all get through.
        EXPECT_TRUE(wait_until("every item taken", [&] {
            return taken.load() == static_cast<size_t>(kProducers * kItems);
        }));
        EXPECT_EQ(kel_queue_term(q), KEL_SUCCESS);
        for (auto &t : producers) t.join();
        for (auto &t : threads) t.join();

        std::set<intptr_t> all;
        for (const auto &list : seen) {
            std::vector<intptr_t> last(kProducers, 0);
            for (intptr_t v : list) {
                const intptr_t p = (v - 1) / kItems;
                EXPECT_GT(v, last[p]);
                last[p] = v;
                EXPECT_TRUE(all.insert(v).second) << v;
            }
        }
        EXPECT_EQ(all.size(), static_cast<size_t>(kProducers * kItems));
        EXPECT_EQ(kel_queue_size(q), 0u);
    }
}

}  // namespace
