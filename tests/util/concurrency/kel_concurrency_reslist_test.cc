// SPDX-License-Identifier: MIT
// Resource lists: creation checks, the minimum made at creation, last released first out,
// ageing out by time to live, bounded and unbounded waits at the hard maximum, invalidation,
// the cleanup (ordinary and pre-cleanup) and many threads sharing one list.
#include "kel_reslist.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

// What the callbacks did, and how they are told to fail. Resources are numbers 1, 2, 3, ...
// in the order they were made, so a test can tell which one it got.
struct Counts {
    std::atomic<int> calls{0};
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    int fail_construct_at = 0;  // the nth constructor call fails (0: none)
    bool fail_destruct = false;
    std::mutex m;
    std::vector<intptr_t> destroyed_ids;
};

constexpr kel_status_t kConstructFailure = KEL_ECONNREFUSED;
constexpr kel_status_t kDestructFailure = KEL_EIO;

kel_status_t construct(void **resource, void *params, kel_pool_t *) {
    auto *c = static_cast<Counts *>(params);
    if (++c->calls == c->fail_construct_at) return kConstructFailure;
    const int n = ++c->made;
    *resource = reinterpret_cast<void *>(static_cast<intptr_t>(n));
    return KEL_SUCCESS;
}

kel_status_t destruct(void *resource, void *params, kel_pool_t *) {
    auto *c = static_cast<Counts *>(params);
    ++c->destroyed;
    {
        std::lock_guard<std::mutex> g(c->m);
        c->destroyed_ids.push_back(reinterpret_cast<intptr_t>(resource));
    }
    return c->fail_destruct ? kDestructFailure : KEL_SUCCESS;
}

intptr_t id(void *resource) {
    return reinterpret_cast<intptr_t>(resource);
}

class ReslistTest : public kel::test::PoolTest {
  protected:
    kel_status_t make(int min, int smax, int hmax, kel_interval_t ttl) {
        return kel_reslist_create(&list_, min, smax, hmax, ttl, construct, destruct, &counts_,
                                  pool_);
    }
    void *acquire() {
        void *r = nullptr;
        EXPECT_EQ(kel_reslist_acquire(list_, &r), KEL_SUCCESS);
        return r;
    }
    // Waits until the clock has moved more than t past since (resources then count as older
    // than a time to live of t).
    static void outlive(kel_time_t since, kel_interval_t t) {
        while (kel_time_now() - since <= t) std::this_thread::yield();
    }
    kel_reslist_t *list_ = nullptr;
    Counts counts_;
};

TEST_F(ReslistTest, CreationChecksItsArguments) {
    struct Case {
        int min, smax, hmax;
        kel_interval_t ttl;
        kel_status_t want;
    } cases[] = {
        {0, 0, 1, 0, KEL_SUCCESS}, {1, 2, 3, 1000, KEL_SUCCESS}, {-1, 0, 1, 0, KEL_EINVAL},
        {2, 1, 3, 0, KEL_EINVAL},  {2, 2, 1, 0, KEL_EINVAL},     {0, 3, 2, 0, KEL_EINVAL},
        {0, 0, 0, 0, KEL_EINVAL},  {0, 0, 1, -1, KEL_EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " " << c.smax << " " << c.hmax << " " << c.ttl);
        kel_reslist_t *list = nullptr;
        Counts counts;
        EXPECT_EQ(kel_reslist_create(&list, c.min, c.smax, c.hmax, c.ttl, construct, destruct,
                                     &counts, pool_),
                  c.want);
        EXPECT_EQ(counts.made, c.want == KEL_SUCCESS ? c.min : 0);
        EXPECT_EQ(list != nullptr, c.want == KEL_SUCCESS);
        if (list != nullptr) {
            EXPECT_EQ(kel_reslist_destroy(list), KEL_SUCCESS);
        }
    }
}

TEST_F(ReslistTest, CreationMakesTheMinimumIdle) {
    ASSERT_EQ(make(3, 3, 5, 0), KEL_SUCCESS);
    EXPECT_EQ(counts_.made, 3);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 0);
    // The three are idle: taking them makes nothing new.
    for (int i = 0; i < 3; ++i) acquire();
    EXPECT_EQ(counts_.made, 3);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 3);
}

TEST_F(ReslistTest, ConstructorFailingDuringCreationUndoesIt) {
    counts_.fail_construct_at = 2;
    EXPECT_EQ(make(3, 3, 3, 0), kConstructFailure);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(counts_.made, 1);
    EXPECT_EQ(counts_.destroyed, 1);
    EXPECT_EQ(counts_.destroyed_ids, std::vector<intptr_t>{1});
}

TEST_F(ReslistTest, LastReleasedIsFirstOut) {
    ASSERT_EQ(make(0, 2, 2, 0), KEL_SUCCESS);
    void *a = acquire();
    void *b = acquire();
    ASSERT_NE(a, b);
    EXPECT_EQ(kel_reslist_release(list_, a), KEL_SUCCESS);
    EXPECT_EQ(kel_reslist_release(list_, b), KEL_SUCCESS);
    EXPECT_EQ(acquire(), b);
    EXPECT_EQ(acquire(), a);
    EXPECT_EQ(counts_.made, 2);
}

TEST_F(ReslistTest, AcquireDestroysResourcesOlderThanTheirTimeToLive) {
    constexpr kel_interval_t kTtl = 1000;
    ASSERT_EQ(make(2, 2, 3, kTtl), KEL_SUCCESS);
    const kel_time_t made = kel_time_now();
    outlive(made, kTtl);
    void *r = acquire();
    EXPECT_EQ(id(r), 3);  // both idle ones expired on the way, a new one was made
    EXPECT_EQ(counts_.destroyed, 2);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 1);
}

TEST_F(ReslistTest, SoftMaximumZeroReapsEachRelease) {
    ASSERT_EQ(make(0, 0, 2, 0), KEL_SUCCESS);
    for (int i = 1; i <= 3; ++i) {
        void *r = acquire();
        EXPECT_EQ(id(r), i);
        EXPECT_EQ(kel_reslist_release(list_, r), KEL_SUCCESS);
        EXPECT_EQ(counts_.destroyed, i);
    }
    EXPECT_EQ(counts_.destroyed_ids, (std::vector<intptr_t>{1, 2, 3}));
}

TEST_F(ReslistTest, ExpiryTakesTheOldestFirstDownToTheSoftMaximum) {
    constexpr kel_interval_t kTtl = 1000;
    ASSERT_EQ(make(0, 1, 3, kTtl), KEL_SUCCESS);
    void *a = acquire();
    void *b = acquire();
    void *c = acquire();
    for (void *r : {a, b, c}) ASSERT_EQ(kel_reslist_release(list_, r), KEL_SUCCESS);
    EXPECT_EQ(counts_.destroyed, 0);  // all three younger than the time to live
    outlive(kel_time_now(), kTtl);
    EXPECT_EQ(kel_reslist_maintain(list_), KEL_SUCCESS);
    // All three have outlived it, but one may stay idle.
    EXPECT_EQ(counts_.destroyed_ids, (std::vector<intptr_t>{id(a), id(b)}));
    // Acquire has no soft maximum to keep: it meets c past its time to live and replaces it.
    EXPECT_EQ(id(acquire()), 4);
    EXPECT_EQ(counts_.destroyed_ids, (std::vector<intptr_t>{id(a), id(b), id(c)}));
}

TEST_F(ReslistTest, ReleaseBelowTheMinimumMakesOneMore) {
    ASSERT_EQ(make(2, 2, 5, 0), KEL_SUCCESS);
    void *a = acquire();
    acquire();
    EXPECT_EQ(counts_.made, 2);
    EXPECT_EQ(kel_reslist_release(list_, a), KEL_SUCCESS);
    EXPECT_EQ(counts_.made, 3);
    EXPECT_EQ(counts_.destroyed, 0);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 1);
}

TEST_F(ReslistTest, BoundedWaitAtTheHardMaximumTimesOut) {
    constexpr kel_interval_t kTimeout = 20000;
    ASSERT_EQ(make(0, 1, 1, 0), KEL_SUCCESS);
    acquire();
    kel_reslist_timeout_set(list_, kTimeout);
    void *r = nullptr;
    const kel_time_t start = kel_time_now();
    EXPECT_EQ(kel_reslist_acquire(list_, &r), KEL_TIMEUP);
    EXPECT_GE(kel_time_now() - start, kTimeout);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(counts_.made, 1);
}

// A second thread at the hard maximum can only get through once the holder gives back or
// throws away its resource, so what it ends up with shows which of the two happened.
TEST_F(ReslistTest, UnboundedWaitEndsWithReleaseOrInvalidate) {
    for (const bool invalidate : {false, true}) {
        SCOPED_TRACE(invalidate ? "invalidate" : "release");
        Counts counts;
        kel_reslist_t *list = nullptr;
        ASSERT_EQ(kel_reslist_create(&list, 0, 1, 1, 0, construct, destruct, &counts, pool_),
                  KEL_SUCCESS);
        void *held = nullptr;
        ASSERT_EQ(kel_reslist_acquire(list, &held), KEL_SUCCESS);
        void *got = nullptr;
        kel_status_t rv = KEL_EFAILED;
        std::thread waiter([&] { rv = kel_reslist_acquire(list, &got); });
        if (invalidate) {
            EXPECT_EQ(kel_reslist_invalidate(list, held), KEL_SUCCESS);
        } else {
            EXPECT_EQ(kel_reslist_release(list, held), KEL_SUCCESS);
        }
        waiter.join();
        EXPECT_EQ(rv, KEL_SUCCESS);
        EXPECT_EQ(id(got), invalidate ? 2 : 1);
        EXPECT_EQ(counts.made, invalidate ? 2 : 1);
        EXPECT_EQ(kel_reslist_release(list, got), KEL_SUCCESS);
        EXPECT_EQ(kel_reslist_destroy(list), KEL_SUCCESS);
    }
}

TEST_F(ReslistTest, InvalidateCountsTheResourceGoneWhenItsDestructorFails) {
    ASSERT_EQ(make(0, 2, 2, 0), KEL_SUCCESS);
    void *a = acquire();
    acquire();
    EXPECT_EQ(kel_reslist_acquired_count(list_), 2);
    counts_.fail_destruct = true;
    EXPECT_EQ(kel_reslist_invalidate(list_, a), kDestructFailure);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 1);
    // Its place is free again: a third one can be made below the hard maximum of two.
    EXPECT_EQ(id(acquire()), 3);
    counts_.fail_destruct = false;
}

TEST_F(ReslistTest, FailingConstructorInAcquireChangesNoCount) {
    ASSERT_EQ(make(0, 1, 1, 0), KEL_SUCCESS);
    counts_.fail_construct_at = 1;
    void *r = nullptr;
    EXPECT_EQ(kel_reslist_acquire(list_, &r), kConstructFailure);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 0);
    // The failed attempt took no place below the hard maximum.
    EXPECT_EQ(id(acquire()), 1);
}

TEST_F(ReslistTest, DestroyLeavesHeldResourcesAlone) {
    ASSERT_EQ(make(0, 4, 4, 0), KEL_SUCCESS);
    void *r[4];
    for (void *&x : r) x = acquire();
    ASSERT_EQ(kel_reslist_release(list_, r[0]), KEL_SUCCESS);
    ASSERT_EQ(kel_reslist_release(list_, r[1]), KEL_SUCCESS);
    EXPECT_EQ(kel_reslist_destroy(list_), KEL_SUCCESS);
    // Freshest first, and only the two idle ones.
    EXPECT_EQ(counts_.destroyed_ids, (std::vector<intptr_t>{id(r[1]), id(r[0])}));
}

TEST_F(ReslistTest, CleanupGoesOnPastFailingDestructors) {
    ASSERT_EQ(make(3, 3, 3, 0), KEL_SUCCESS);
    counts_.fail_destruct = true;
    EXPECT_EQ(kel_reslist_destroy(list_), kDestructFailure);
    EXPECT_EQ(counts_.destroyed, 3);
}

// The list's cleanup as a pre-cleanup runs before cleanups registered on the pool after the
// list; as an ordinary one it runs after them (last registered, first run).
TEST_F(ReslistTest, CleanupOrderDecidesWhenIdleResourcesGo) {
    for (const int mode : {KEL_RESLIST_CLEANUP_ORDINARY, KEL_RESLIST_CLEANUP_PRE}) {
        SCOPED_TRACE(mode);
        static std::vector<std::string> events;
        events.clear();
        kel_pool_t *p = nullptr;
        ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
        kel_reslist_t *list = nullptr;
        auto con = [](void **res, void *, kel_pool_t *) -> kel_status_t {
            *res = &events;
            return KEL_SUCCESS;
        };
        auto de = [](void *, void *, kel_pool_t *) -> kel_status_t {
            events.push_back("resource");
            return KEL_SUCCESS;
        };
        ASSERT_EQ(kel_reslist_create(&list, 1, 1, 1, 0, con, de, nullptr, p), KEL_SUCCESS);
        kel_reslist_cleanup_order_set(list, mode);
        kel_pool_cleanup_register(
            p, nullptr,
            [](void *) -> kel_status_t {
                events.push_back("later cleanup");
                return KEL_SUCCESS;
            },
            kel_pool_cleanup_null);
        kel_pool_destroy(p);
        const std::vector<std::string> want =
            mode == KEL_RESLIST_CLEANUP_PRE ? std::vector<std::string>{"resource", "later cleanup"}
                                            : std::vector<std::string>{"later cleanup", "resource"};
        EXPECT_EQ(events, want);
    }
}

// Many threads share a list smaller than their number: nobody ever holds a resource another
// holds, the hard maximum is never passed, and every resource made is accounted for.
TEST_F(ReslistTest, ThreadsShareAListSmallerThanTheirNumber) {
    constexpr int kThreads = 8, kRounds = 2000, kHardMax = 3;
    ASSERT_EQ(make(1, 2, kHardMax, 0), KEL_SUCCESS);
    std::vector<std::atomic<int>> holders(kThreads * kRounds + 2);
    std::atomic<int> held{0}, most_held{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                void *r = nullptr;
                if (kel_reslist_acquire(list_, &r) != KEL_SUCCESS) {
                    ++failures;
                    continue;
                }
                const int now = ++held;
                int most = most_held.load();
                while (now > most && !most_held.compare_exchange_weak(most, now)) {
                }
                if (++holders[id(r)] != 1) ++failures;
                --holders[id(r)];
                --held;
                const kel_status_t rv = (i + t) % 7 == 0 ? kel_reslist_invalidate(list_, r)
                                                         : kel_reslist_release(list_, r);
                if (rv != KEL_SUCCESS) ++failures;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(most_held, kHardMax);
    EXPECT_EQ(kel_reslist_acquired_count(list_), 0);
    EXPECT_EQ(kel_reslist_destroy(list_), KEL_SUCCESS);
    EXPECT_EQ(counts_.made, counts_.destroyed);
}

}  // namespace
