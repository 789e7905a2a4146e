// SPDX-License-Identifier: MIT
// Queue throughput with 1/1, 4/4 and 8/8 producers/consumers: our bounded queue beside a bounded
// queue on std::mutex and std::condition_variable, and moodycamel's BlockingConcurrentQueue.
#include <benchmark/benchmark.h>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kel_queue.h"

namespace {

// Drives three queues through one template, BM_Queue, by giving each a class with the same push
// and pop. An iteration starts the consumers, then the producers, and joins them all. One queue
// object lasts through the iterations and is empty between them, since as many items are taken as
// were put in.
constexpr int kItems = 200000;        // items moved per iteration
constexpr unsigned kCapacity = 1024;  // room in the bounded queues

// The everyday bounded queue: one mutex, a condition per side, a wake-up on every change.
class StdQueue {
  public:
    void push(void *item) {
        std::unique_lock<std::mutex> l(m_);
        // The condition is tested again after each wake-up, so a spurious one can't push past
        // kCapacity.
        not_full_.wait(l, [this] { return items_.size() < kCapacity; });
        items_.push_back(item);
        not_empty_.notify_one();
    }
    void *pop() {
        std::unique_lock<std::mutex> l(m_);
        not_empty_.wait(l, [this] { return !items_.empty(); });
        void *item = items_.front();
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

  private:
    std::mutex m_;
    std::condition_variable not_empty_, not_full_;
    std::deque<void *> items_;
};

class KelQueue {
  public:
    KelQueue() {
        // The pool comes first because the queue is made from it; destroying the pool is the whole
        // clean-up.
        kel_pool_create(&pool_, nullptr);
        kel_queue_create(&q_, kCapacity, pool_);
    }
    ~KelQueue() { kel_pool_destroy(pool_); }
    void push(void *item) {
        // An interrupted call is tried again, so the interruption loses no item; every other
        // status ends the loop.
        while (kel_queue_push(q_, item) == KEL_EINTR) {
        }
    }
    void *pop() {
        void *item = nullptr;
        while (kel_queue_pop(q_, &item) == KEL_EINTR) {
        }
        return item;
    }

  private:
    kel_pool_t *pool_ = nullptr;
    kel_queue_t *q_ = nullptr;
};

class MoodycamelQueue {
  public:
    void push(void *item) { q_.enqueue(item); }
    void *pop() {
        void *item = nullptr;
        q_.wait_dequeue(item);
        return item;
    }

  private:
    moodycamel::BlockingConcurrentQueue<void *> q_;
};

// Moves kItems from the producers to the consumers, each taking an equal share.
template <typename Queue>
void BM_Queue(benchmark::State &state) {
    const int producers = static_cast<int>(state.range(0));
    const int consumers = static_cast<int>(state.range(1));
    Queue q;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int c = 0; c < consumers; ++c)
            threads.emplace_back([&] {
                // The thread counts must divide kItems. 8 consumers take 25,000 each, but 3
                // producers facing 1 consumer would push 199,998 and leave it waiting for the last
                // 2.
                for (int i = 0; i < kItems / consumers; ++i) benchmark::DoNotOptimize(q.pop());
            });
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                // Each item is a distinct nonzero number: producer 0 starts at 1, producer 1 at
                // 200,001.
                for (int i = 0; i < kItems / producers; ++i)
                    q.push(reinterpret_cast<void *>(static_cast<intptr_t>(p * kItems + i + 1)));
            });
        for (auto &t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// The work runs on other threads, so real time is measured; the CPU time of the calling thread
// would miss it.
void args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"p", "c"})
        ->Args({1, 1})
        ->Args({4, 4})
        ->Args({8, 8})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Queue<KelQueue>)->Name("BM_Queue/kel")->Apply(args);
BENCHMARK(BM_Queue<StdQueue>)->Name("BM_Queue/stdmutex")->Apply(args);
BENCHMARK(BM_Queue<MoodycamelQueue>)->Name("BM_Queue/moodycamel")->Apply(args);

}  // namespace
