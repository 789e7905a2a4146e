// SPDX-License-Identifier: MIT
// The bucket allocator on several threads at once, each thread with allocators of its own.
#include <thread>
#include <vector>

#include "kel_buckets.h"
#include "kel_test.h"

namespace {

// Each thread serves two allocators, as a thread serving two connections would, and gives
// chunks back to them alternately: every allocator must hand out next the chunk it got back
// last, whatever the other threads and its sibling do meanwhile.
TEST(BucketAllocThreadsTest, EachAllocatorReusesWhatItGotBackLast) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr int kHeld = 16;
    kel_allocator_t *base = nullptr;
    ASSERT_EQ(kel_allocator_create(&base), KEL_SUCCESS);
    std::vector<int> misses(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([base, &miss = misses[t]] {
            kel_bucket_alloc_t *lists[2] = {kel_bucket_alloc_create_ex(base),
                                            kel_bucket_alloc_create_ex(base)};
            void *held[kHeld][2];
            for (int r = 0; r < kRounds; ++r) {
                for (auto &h : held)
                    for (int k = 0; k < 2; ++k) h[k] = kel_bucket_alloc(16, lists[k]);
                for (auto &h : held)
                    for (int k = 0; k < 2; ++k) kel_bucket_free(h[k]);
                for (int k = 0; k < 2; ++k) {
                    void *p = kel_bucket_alloc(16, lists[k]);
                    if (p != held[kHeld - 1][k]) ++miss;
                    kel_bucket_free(p);
                }
            }
            for (kel_bucket_alloc_t *list : lists) kel_bucket_alloc_destroy(list);
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(misses[t], 0) << "thread " << t;
    kel_allocator_destroy(base);
}

}  // namespace
