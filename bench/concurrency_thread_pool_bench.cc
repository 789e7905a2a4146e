// SPDX-License-Identifier: MIT
// A million trivial tasks through our thread pool beside boost::asio::thread_pool, and the
// resident size of ten million tasks through ours (task records are recycled, so it stays
// where it was after the first ten thousand).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "kel_thread_pool.h"

namespace {

constexpr int kThreads = 4;
constexpr int kTasks = 1000000;

std::atomic<long> done_count{0};

void *trivial(kel_thread_t *, void *) {
    done_count.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void wait_done(long n) {
    while (done_count.load(std::memory_order_relaxed) < n) std::this_thread::yield();
}

class KelPool {
  public:
    KelPool() {
        kel_pool_create(&pool_, nullptr);
        kel_thread_pool_create(&tp_, kThreads, kThreads, pool_);
    }
    ~KelPool() { kel_pool_destroy(pool_); }
    void post() { kel_thread_pool_push(tp_, trivial, nullptr, 0, nullptr); }
    kel_thread_pool_t *get() const { return tp_; }

  private:
    kel_pool_t *pool_ = nullptr;
    kel_thread_pool_t *tp_ = nullptr;
};

class AsioPool {
  public:
    void post() {
        boost::asio::post(pool_, [] { done_count.fetch_add(1, std::memory_order_relaxed); });
    }

  private:
    boost::asio::thread_pool pool_{kThreads};
};

template <typename Pool>
void BM_ThreadPool(benchmark::State &state) {
    Pool pool;
    for (auto _ : state) {
        done_count = 0;
        for (int i = 0; i < kTasks; ++i) pool.post();
        wait_done(kTasks);
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

BENCHMARK(BM_ThreadPool<KelPool>)
    ->Name("BM_ThreadPool/kel/1000000")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadPool<AsioPool>)
    ->Name("BM_ThreadPool/asio/1000000")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A figure of /proc/self/status in kB: "VmRSS" (all resident pages) or "RssAnon" (heap and
// stacks, leaving out code and other file pages, which grow as code first runs).
long status_kb(const char *field) {
    long kb = 0;
    char line[256];
    const size_t n = strlen(field);
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = atol(line + n + 1);
            break;
        }
    fclose(f);
    return kb;
}

std::atomic<bool> held{false};

void *hold(kel_thread_t *, void *) {
    while (held.load()) std::this_thread::yield();
    return nullptr;
}

// Ten million tasks in batches of ten thousand, the producer waiting for each batch, so the
// queue never holds more than a batch. The first batch is queued while every worker is held,
// so it needs the most task records there will ever be: the resident size after it is the
// one the run must end with, since later tasks reuse those records.
void BM_ThreadPoolMemory(benchmark::State &state) {
    constexpr long kBatch = 10000, kTotal = 10000000;
    KelPool pool;
    for (auto _ : state) {
        done_count = 0;
        held = true;
        for (int i = 0; i < kThreads; ++i)
            kel_thread_pool_push(pool.get(), hold, nullptr, 255, nullptr);
        long first = 0, first_anon = 0;
        for (long sent = 0; sent < kTotal; sent += kBatch) {
            for (long i = 0; i < kBatch; ++i) pool.post();
            held = false;
            wait_done(sent + kBatch);
            if (sent == 0) {
                first = status_kb("VmRSS");
                first_anon = status_kb("RssAnon");
            }
        }
        const long last = status_kb("VmRSS"), last_anon = status_kb("RssAnon");
        state.counters["anon_first_kB"] = static_cast<double>(first_anon);
        state.counters["anon_end_kB"] = static_cast<double>(last_anon);
        state.counters["rss_first_kB"] = static_cast<double>(first);
        state.counters["rss_end_kB"] = static_cast<double>(last);
        state.counters["tasks_high"] =
            static_cast<double>(kel_thread_pool_tasks_high_count(pool.get()));
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}

BENCHMARK(BM_ThreadPoolMemory)
    ->Name("BM_ThreadPoolMemory/kel/10000000")
    ->Iterations(1)
    ->Repetitions(1)  // a check of ours alone, and a long one
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
