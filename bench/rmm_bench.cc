// SPDX-License-Identifier: MIT
// The shared-memory allocator beside boost::interprocess managed memory over the same kind of
// caller buffer: malloc/free of random sizes 16..1024 holding 100, 1000 or 10000 live blocks.
// Both run without a lock. An iteration is one free and one malloc.
#include <benchmark/benchmark.h>

#include <boost/interprocess/indexes/iset_index.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/interprocess/mem_algo/rbtree_best_fit.hpp>
#include <boost/interprocess/sync/mutex_family.hpp>
#include <random>
#include <vector>

#include "kel_rmm.h"

namespace {

namespace bip = boost::interprocess;

constexpr size_t kMinSize = 16, kMaxSize = 1024;
constexpr int kOps = 1 << 16;  // sizes and victims drawn up front

struct Workload {
    std::vector<size_t> sizes;
    std::vector<size_t> victims;  // which live block to replace, per operation
    explicit Workload(size_t live) {
        std::mt19937 rng(42);
        for (int i = 0; i < kOps; ++i) {
            sizes.push_back(kMinSize + rng() % (kMaxSize - kMinSize + 1));
            victims.push_back(rng() % live);
        }
    }
};

size_t region_size(size_t live) {
    return live * (kMaxSize + 64) * 2 + (1 << 16);
}

class KelRmm {
  public:
    explicit KelRmm(size_t size) : memory_(size / 8 + 1) {
        kel_pool_create(&pool_, nullptr);
        kel_rmm_init(&rmm_, nullptr, memory_.data(), size, pool_);
    }
    ~KelRmm() { kel_pool_destroy(pool_); }
    kel_rmm_off_t alloc(size_t n) { return kel_rmm_malloc(rmm_, n); }
    void free(kel_rmm_off_t off) { kel_rmm_free(rmm_, off); }

  private:
    std::vector<uint64_t> memory_;
    kel_pool_t *pool_ = nullptr;
    kel_rmm_t *rmm_ = nullptr;
};

class BoostRmm {
  public:
    using Segment =
        bip::basic_managed_external_buffer<char, bip::rbtree_best_fit<bip::null_mutex_family>,
                                           bip::iset_index>;
    explicit BoostRmm(size_t size)
        : memory_(size / 8 + 1), segment_(bip::create_only, memory_.data(), size) {}
    // A failed allocation gives 0, which the segment's own header occupies, so no block's
    // handle is ever 0. Both calls stay out of line: inlined into the benchmark loop, boost
    // 1.74's offset pointers come out wrong from g++ 12 even at -O2 (see concurrency.cmake),
    // and our side is a call into the library as well.
    [[gnu::noinline]] Segment::handle_t alloc(size_t n) {
        void *p = segment_.allocate(n, std::nothrow);
        return p ? segment_.get_handle_from_address(p) : 0;
    }
    [[gnu::noinline]] void free(Segment::handle_t h) {
        segment_.deallocate(segment_.get_address_from_handle(h));
    }

  private:
    std::vector<uint64_t> memory_;
    Segment segment_;
};

// Each iteration frees one live block (unless its allocation failed: 0 is never freed) and
// allocates another in its place. The region has room for twice the largest live set, so a
// failure would be a fault of the allocator; they are counted.
template <typename Alloc>
void BM_RmmMallocFree(benchmark::State &state) {
    const size_t live = static_cast<size_t>(state.range(0));
    const Workload w(live);
    Alloc a(region_size(live));
    std::vector<decltype(a.alloc(1))> blocks;
    size_t failed = 0;
    for (size_t i = 0; i < live; ++i) {
        blocks.push_back(a.alloc(w.sizes[i % kOps]));
        failed += blocks.back() == 0;
    }
    size_t op = 0;
    for (auto _ : state) {
        const size_t k = w.victims[op];
        if (blocks[k] != 0) a.free(blocks[k]);
        blocks[k] = a.alloc(w.sizes[op]);
        failed += blocks[k] == 0;
        benchmark::DoNotOptimize(blocks[k]);
        op = (op + 1) % kOps;
    }
    for (auto b : blocks)
        if (b != 0) a.free(b);
    if (failed) state.SkipWithError("allocations failed");
    state.counters["failed"] = static_cast<double>(failed);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RmmMallocFree<KelRmm>)->Name("BM_RmmMallocFree/kel")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RmmMallocFree<BoostRmm>)
    ->Name("BM_RmmMallocFree/boost")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000);

}  // namespace
