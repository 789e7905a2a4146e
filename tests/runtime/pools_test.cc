// SPDX-License-Identifier: MIT
// Tests of pools, cleanups and the block allocator. Built twice: once with the single-threaded
// tests, and once (KEL_TEST_THREADS) with the tests that run threads against each other.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kel_pools.h"
#include "kel_test.h"

namespace {

#ifndef KEL_TEST_THREADS

// Each cleanup appends its name to the log it is registered with.
struct Logged {
    std::string *log;
    const char *name;
};

// Cleanup function for the tests. It reads its Logged record when it runs, so the record must
// outlive the pool it is registered on.
kel_status_t log_cleanup(void *data) {
    auto *l = static_cast<Logged *>(data);
    *l->log += l->name;
    return KEL_SUCCESS;
}

// A record in pool, so it lives as long as the cleanups that use it.
Logged *logged_in(kel_pool_t *pool, std::string *log, const char *name) {
    auto *l = static_cast<Logged *>(kel_palloc(pool, sizeof(Logged)));
    *l = Logged{log, name};
    return l;
}

// Records are allocated in pool_ while the cleanups go on pools created beneath it. Destroying
// such a pool therefore leaves the records readable, and log_ shows the order in which the
// cleanups ran.
class PoolCleanupTest : public kel::test::PoolTest {
  protected:
    Logged *logged(const char *name) { return logged_in(pool_, &log_, name); }
    void on(kel_pool_t *p, const char *name) {
        kel_pool_cleanup_register(p, logged(name), log_cleanup, kel_pool_cleanup_null);
    }
    void pre(kel_pool_t *p, const char *name) {
        kel_pool_pre_cleanup_register(p, logged(name), log_cleanup);
    }
    std::string log_;
};

TEST_F(PoolCleanupTest, RunLastRegisteredFirst) {
    kel_pool_t *p;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    on(p, "a");
    on(p, "b");
    on(p, "c");
    kel_pool_destroy(p);
    EXPECT_EQ(log_, "cba");
}

TEST_F(PoolCleanupTest, PreCleanupsThenChildrenThenCleanups) {
    kel_pool_t *p, *child, *grandchild;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&child, p), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&grandchild, child), KEL_SUCCESS);
    // The two kinds are registered alternately to show that each keeps its own last-first order:
    // 1, P, 2, Q gives Q, P before the child and 2, 1 after it.
    on(p, "1");
    pre(p, "P");
    on(p, "2");
    pre(p, "Q");
    on(child, "c");
    pre(child, "C");
    on(grandchild, "g");
    kel_pool_destroy(p);
    // Pre-cleanups last first, then the child (its pre-cleanup, its child, its cleanup), then
    // the ordinary cleanups.
    EXPECT_EQ(log_, "QPCgc21");
}

TEST_F(PoolCleanupTest, ClearRunsCleanupsAndKeepsThePoolUsable) {
    kel_pool_t *p, *child;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&child, p), KEL_SUCCESS);
    on(child, "c");
    on(p, "a");
    // Clearing takes the child down first, as destroying does, hence "c" before "a". The child
    // pointer must not be used after this.
    kel_pool_clear(p);
    EXPECT_EQ(log_, "ca");
    EXPECT_NE(kel_palloc(p, 100), nullptr);
    on(p, "b");
    kel_pool_destroy(p);
    EXPECT_EQ(log_, "cab");  // the cleared registrations do not run again
}

// A cleanup that registers more work on the pool being cleaned up.
struct Spawner {
    kel_pool_t *records;  // where the new cleanups' records go
    // The pool whose cleanup is in progress when spawn_cleanup runs, and to which the new work is
    // added.
    kel_pool_t *pool;
    std::string *log;
};

kel_status_t spawn_cleanup(void *data);

TEST_F(PoolCleanupTest, CleanupsRegisteredDuringCleanupRun) {
    kel_pool_t *p;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    // Registered first and so due last. It shows whether work added in the middle of a cleanup is
    // done before the older cleanups go on.
    on(p, "z");
    auto *s = static_cast<Spawner *>(kel_palloc(pool_, sizeof(Spawner)));
    *s = Spawner{pool_, p, &log_};
    kel_pool_cleanup_register(p, s, spawn_cleanup, kel_pool_cleanup_null);
    on(p, "a");
    // The log grows as a, S, then P, c, n, then z. After the spawner returns, the pool looks for
    // pre-cleanups and children again before it takes its next ordinary cleanup, so P and the
    // child's c come ahead of n.
    kel_pool_destroy(p);
    // "a", then the spawner, which adds a cleanup, a pre-cleanup and a child with a cleanup:
    // all of them run before the older "z".
    EXPECT_EQ(log_, "aSPcnz");
}

// Adds its work in the order n, P, c, which differs from the order P, c, n in which it runs: the
// kind of work decides, not the time of registration. The new records go in the longer-lived pool,
// not in the one being destroyed.
kel_status_t spawn_cleanup(void *data) {
    auto *s = static_cast<Spawner *>(data);
    *s->log += "S";
    kel_pool_cleanup_register(s->pool, logged_in(s->records, s->log, "n"), log_cleanup,
                              kel_pool_cleanup_null);
    kel_pool_pre_cleanup_register(s->pool, logged_in(s->records, s->log, "P"), log_cleanup);
    kel_pool_t *child;
    // If the child cannot be made its "c" is missing from the log, and the comparison in the test
    // fails.
    if (kel_pool_create(&child, s->pool) == KEL_SUCCESS) {
        kel_pool_cleanup_register(child, logged_in(s->records, s->log, "c"), log_cleanup,
                                  kel_pool_cleanup_null);
    }
    return KEL_SUCCESS;
}

// Counts its calls through data and returns an error, so a test can tell both how often it ran and
// whether its status was passed on.
kel_status_t failing_cleanup(void *data) {
    ++*static_cast<int *>(data);
    return KEL_EFAILED;
}

TEST_F(PoolCleanupTest, KillDropsTheMostRecentRegistrationOnly) {
    kel_pool_t *p;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    // The same record is registered before and after "y" so that the result shows which one was
    // killed. Dropping the later one leaves x, y, which run as "yx"; dropping the earlier one
    // would give "xy", and dropping both just "y".
    Logged *x = logged("x");
    kel_pool_cleanup_register(p, x, log_cleanup, kel_pool_cleanup_null);
    on(p, "y");
    kel_pool_cleanup_register(p, x, log_cleanup, kel_pool_cleanup_null);
    kel_pool_cleanup_kill(p, x, log_cleanup);
    // Same data with another function is a different registration: nothing to kill.
    kel_pool_cleanup_kill(p, x, failing_cleanup);
    // Killing reaches pre-cleanups too: were this one still registered, "q" would lead the log.
    Logged *q = logged("q");
    kel_pool_pre_cleanup_register(p, q, log_cleanup);
    kel_pool_cleanup_kill(p, q, log_cleanup);
    kel_pool_destroy(p);
    EXPECT_EQ(log_, "yx");
}

TEST_F(PoolCleanupTest, RunRunsOnceAndGivesTheStatus) {
    kel_pool_t *p;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    int calls = 0;
    kel_pool_cleanup_register(p, &calls, failing_cleanup, kel_pool_cleanup_null);
    // Running a cleanup by hand also takes it off the pool, so the destroy below leaves calls at
    // 1.
    EXPECT_EQ(kel_pool_cleanup_run(p, &calls, failing_cleanup), KEL_EFAILED);
    EXPECT_EQ(calls, 1);
    kel_pool_destroy(p);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kel_pool_cleanup_null(nullptr), KEL_SUCCESS);
}

// The pool's memory is still there while its cleanups run.
kel_status_t check_text(void *data) {
    auto *text = static_cast<char *>(data);
    // EXPECT is needed here because ASSERT returns without a value, which does not compile in a
    // function with a result.
    EXPECT_STREQ(text, "still here");
    // Shows that the memory can still be written. It also spoils the text, so a second run on the
    // same record would fail the comparison above.
    text[0] = 'S';
    return KEL_SUCCESS;
}

TEST_F(PoolCleanupTest, CleanupsRunBeforeTheMemoryGoes) {
    kel_pool_t *p;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    auto *text = static_cast<char *>(kel_palloc(p, 16));
    strcpy(text, "still here");
    kel_pool_cleanup_register(p, text, check_text, kel_pool_cleanup_null);
    // 100,000 bytes in small pieces make the pool grow well past the place where text lies, so the
    // cleanup must find an early allocation intact, not just the latest one.
    for (int i = 0; i < 1000; ++i) ASSERT_NE(kel_palloc(p, 100), nullptr);
    kel_pool_clear(p);
    // The old pointer ended with the clear, so the text is allocated and registered afresh. The
    // first round covers clearing, this one destroying.
    text = static_cast<char *>(kel_palloc(p, 16));
    strcpy(text, "still here");
    kel_pool_cleanup_register(p, text, check_text, kel_pool_cleanup_null);
    kel_pool_destroy(p);
}

TEST_F(PoolCleanupTest, ChildDestroyedAloneLeavesItsParent) {
    kel_pool_t *p, *a, *b;
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&a, p), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&b, p), KEL_SUCCESS);
    on(a, "a");
    on(b, "b");
    // Must also unlink the pool from its parent. Otherwise destroying p would visit it a second
    // time, and the log would not end as "ab".
    kel_pool_destroy(a);
    EXPECT_EQ(log_, "a");
    kel_pool_destroy(p);
    EXPECT_EQ(log_, "ab");
}

using PoolTreeTest = kel::test::PoolTest;

TEST_F(PoolTreeTest, ParentsAndAncestors) {
    kel_pool_t *a, *b, *a1, *a11;
    ASSERT_EQ(kel_pool_create(&a, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&b, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&a1, a), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&a11, a1), KEL_SUCCESS);
    EXPECT_EQ(kel_pool_parent_get(pool_), nullptr);
    EXPECT_EQ(kel_pool_parent_get(a11), a1);
    EXPECT_EQ(kel_pool_parent_get(a1), a);
    EXPECT_EQ(kel_pool_parent_get(a), pool_);

    // The cases cover a pool as its own ancestor, which counts as true, then ancestors one to
    // three levels up, the same relation turned round, and pools on separate branches.
    struct Case {
        kel_pool_t *a, *b;
        bool expected;
    } cases[] = {{a, a, true},    {pool_, a11, true}, {a, a11, true}, {a1, a11, true},
                 {a11, a, false}, {b, a11, false},    {a1, b, false}, {a11, pool_, false}};
    for (const Case &c : cases) EXPECT_EQ(kel_pool_is_ancestor(c.a, c.b) != 0, c.expected);

    // Children share the parent's allocator and abort function.
    EXPECT_EQ(kel_pool_allocator_get(a11), kel_pool_allocator_get(pool_));
    // pool_ has no abort function, so what the descendants take over is null.
    EXPECT_EQ(kel_pool_abort_get(a11), nullptr);
}

TEST(PoolCreateTest, NullOutPointerIsInvalid) {
    EXPECT_EQ(kel_pool_create(nullptr, nullptr), KEL_EINVAL);
    EXPECT_EQ(kel_pool_create_ex(nullptr, nullptr, nullptr, nullptr), KEL_EINVAL);
}

TEST(PoolCreateTest, RootPoolsWithAGivenAllocator) {
    kel_allocator_t *alloc;
    ASSERT_EQ(kel_allocator_create(&alloc), KEL_SUCCESS);
    kel_pool_t *a, *b;
    ASSERT_EQ(kel_pool_create_ex(&a, nullptr, nullptr, alloc), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create_ex(&b, nullptr, nullptr, alloc), KEL_SUCCESS);
    EXPECT_EQ(kel_pool_allocator_get(a), alloc);
    EXPECT_EQ(kel_pool_allocator_get(b), alloc);
    EXPECT_EQ(kel_pool_parent_get(a), nullptr);
    memset(kel_palloc(a, 20000), 1, 20000);
    memset(kel_palloc(b, 300), 2, 300);
    // Both pools go before the allocator, since their memory came from it. Destroying one root
    // pool leaves the other usable although they share the allocator.
    kel_pool_destroy(a);
    kel_pool_destroy(b);
    kel_allocator_destroy(alloc);  // the pools did not own it
}

using PoolAllocTest = kel::test::PoolTest;

TEST_F(PoolAllocTest, AlignedDistinctAndUsable) {
    // Sizes just below, at and above 16 test the rounding, the large ones need more than a small
    // piece's space, and the zeros and repeats check that even empty requests get separate
    // addresses.
    const size_t sizes[] = {0, 1, 7, 15, 16, 17, 100, 4000, 8000, 9000, 70000, 1, 0, 33};
    struct Piece {
        unsigned char *p;
        size_t n;
    };
    std::vector<Piece> pieces;
    for (int round = 0; round < 20; ++round) {
        for (size_t n : sizes) {
            auto *p = static_cast<unsigned char *>(kel_palloc(pool_, n));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % KEL_POOL_ALIGNMENT, 0u);
            // Each piece is filled with its own index modulo 256. The 20 rounds of 14 sizes make
            // 280 pieces, so the pattern wraps once: piece 256 is filled with 0, like piece 0.
            memset(p, static_cast<int>(pieces.size() & 0xff), n);
            pieces.push_back({p, n});
        }
    }
    // Every piece kept its own bytes, and even zero-byte pieces have addresses of their own.
    std::set<unsigned char *> seen;
    // Checked only after the last allocation, so that a later piece overlapping an earlier one
    // shows up as changed bytes. Zero-byte pieces have no bytes to compare, and for them the
    // address check is the whole test.
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_TRUE(seen.insert(pieces[i].p).second);
        for (size_t k = 0; k < pieces[i].n; ++k) {
            ASSERT_EQ(pieces[i].p[k], i & 0xff);
        }
    }
}

TEST_F(PoolAllocTest, CallocZeroes) {
    for (int i = 0; i < 3; ++i) {
        // Dirties the memory and gives it back, so the zeroed request that follows is likely to
        // land on 0xff bytes. Fresh memory might be zero by chance and prove nothing.
        memset(kel_palloc(pool_, 5000), 0xff, 5000);
        kel_pool_clear(pool_);
        auto *p = static_cast<unsigned char *>(kel_pcalloc(pool_, 5000));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(std::all_of(p, p + 5000, [](unsigned char c) { return c == 0; }));
    }
}

TEST_F(PoolAllocTest, ClearReusesTheSameBlocks) {
    // Enough 64-byte pieces to span several blocks, then the same again after a clear: every
    // address comes from the blocks the pool already had.
    constexpr int kPieces = 2000;
    // Sets compare the addresses without their order, so the pool is free to go through its blocks
    // differently after the clear.
    std::set<void *> before, after;
    for (int i = 0; i < kPieces; ++i) before.insert(kel_palloc(pool_, 64));
    kel_pool_clear(pool_);
    for (int i = 0; i < kPieces; ++i) after.insert(kel_palloc(pool_, 64));
    // A set drops duplicates, so a size of 2000 means that no address was handed out twice.
    EXPECT_EQ(before.size(), static_cast<size_t>(kPieces));
    EXPECT_EQ(before, after);
}

TEST_F(PoolAllocTest, LargeRequestDoesNotWasteTheCurrentBlock) {
    char *a = static_cast<char *>(kel_palloc(pool_, 16));
    char *big = static_cast<char *>(kel_palloc(pool_, 100000));
    char *b = static_cast<char *>(kel_palloc(pool_, 16));
    ASSERT_NE(big, nullptr);
    // The second small piece follows the first directly: the large request was served elsewhere,
    // the current block stayed in use, and nothing is stored between pieces.
    EXPECT_EQ(b, a + 16);
    memset(big, 7, 100000);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the memory a pool has not handed out is poisoned.
TEST_F(PoolAllocTest, SanitizerSeesOverflowsAndUseAfterClear) {
    // In this style each death test starts the test program anew for its child process, which is
    // more dependable when other threads may exist. The bad writes happen in that child, so this
    // process keeps a sound pool.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first byte past the requested 20 must already be poisoned, even if the pool rounds the
    // piece up. volatile keeps the compiler from dropping a write whose result is not used.
    EXPECT_DEATH(
        {
            volatile char *q = static_cast<char *>(kel_palloc(pool_, 20));
            q[20] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            volatile char *q = static_cast<char *>(kel_palloc(pool_, 20000));
            q[20000] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            volatile char *q = static_cast<char *>(kel_palloc(pool_, 64));
            kel_pool_clear(pool_);
            q[0] = 1;
        },
        "use-after-poison");
}
#endif

// Globals, because an abort function receives only the error code and has no argument for a test's
// own data.
int abort_calls;
int abort_code;
int count_abort(int code) {
    ++abort_calls;
    abort_code = code;
    return 0;
}

TEST(PoolAbortTest, OverflowingSizesGiveNullAndCallTheAbortFunction) {
    kel_pool_t *p, *child;
    ASSERT_EQ(kel_pool_create_ex(&p, nullptr, count_abort, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&child, p), KEL_SUCCESS);
    EXPECT_EQ(kel_pool_abort_get(p), count_abort);
    EXPECT_EQ(kel_pool_abort_get(child), count_abort);
    // Each size fails at a different step. With rounding to 16, SIZE_MAX and SIZE_MAX - 1 would
    // wrap to 0; SIZE_MAX - 15 is already a multiple of 16 and wraps only once a node header is
    // added. SIZE_MAX / 2 + 1 does not wrap but is more than the heap can give.
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 15,
                            SIZE_MAX - KEL_ALLOCATOR_NODE_SIZE, SIZE_MAX / 2 + 1};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        abort_calls = 0;
        abort_code = 0;
        EXPECT_EQ(kel_palloc(child, n), nullptr);
        EXPECT_EQ(kel_pcalloc(p, n), nullptr);
        // One call for each of the two requests above. The child was created without an abort
        // function of its own, so its call also shows that it uses the parent's.
        EXPECT_EQ(abort_calls, 2);
        EXPECT_EQ(abort_code, KEL_ENOMEM);
    }
    // The pools still work afterwards.
    EXPECT_NE(kel_palloc(child, 10), nullptr);
    kel_pool_destroy(p);
}

TEST(AllocatorTest, NodeLayoutForOutsideCallers) {
    kel_allocator_t *a;
    ASSERT_EQ(kel_allocator_create(&a), KEL_SUCCESS);
    // The two sizes built from the constants sit on either side of a step: with its header the
    // first fills exactly one boundary unit, while the second needs more than one.
    const size_t sizes[] = {
        0,    1,     100, KEL_ALLOCATOR_BOUNDARY - KEL_ALLOCATOR_NODE_SIZE, KEL_ALLOCATOR_BOUNDARY,
        8000, 300000};
    kel_allocator_node_t *chain = nullptr;
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        kel_allocator_node_t *node = kel_allocator_alloc(a, n);
        ASSERT_NE(node, nullptr);
        char *base = reinterpret_cast<char *>(node);
        EXPECT_EQ(node->next, nullptr);
        EXPECT_EQ(node->first_avail, base + KEL_ALLOCATOR_NODE_SIZE);
        EXPECT_GE(static_cast<size_t>(node->endp - node->first_avail), n);
        // index counts the whole block in boundary units, header included, so endp can be worked
        // out from the node's address alone.
        EXPECT_EQ(static_cast<size_t>(node->endp - base),
                  size_t{node->index} * KEL_ALLOCATOR_BOUNDARY);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(node->first_avail) % KEL_POOL_ALIGNMENT, 0u);
        // The caller carves its memory and keeps its own chain.
        memset(node->first_avail, 0x5a, static_cast<size_t>(node->endp - node->first_avail));
        // Leaves the node as a real user would, with its space used up and a free_index of the
        // caller's own. The allocator must not depend on these values when it takes the node back.
        node->first_avail = node->endp;
        node->free_index = 42;
        node->next = chain;
        chain = node;
    }
    kel_allocator_free(a, chain);  // the whole chain goes back at once

    // A node of the same size class comes back from the kept ones, reset for its new user.
    kel_allocator_node_t *first = kel_allocator_alloc(a, 100);
    kel_allocator_node_t *again = kel_allocator_alloc(a, 100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(first, again);
    EXPECT_EQ(first->first_avail, reinterpret_cast<char *>(first) + KEL_ALLOCATOR_NODE_SIZE);
    EXPECT_EQ(first->next, nullptr);
    // Linked by hand, so that one call gives back both nodes.
    first->next = again;
    kel_allocator_free(a, first);
    kel_allocator_destroy(a);
}

TEST(AllocatorTest, OverflowingSizesGiveNull) {
    kel_allocator_t *a;
    ASSERT_EQ(kel_allocator_create(&a), KEL_SUCCESS);
    // Adding the header or rounding up to the boundary would wrap the larger sizes round to a
    // small block that looks valid. SIZE_MAX / 2 stays in range and has to be refused by the heap
    // itself.
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - KEL_ALLOCATOR_NODE_SIZE,
                            SIZE_MAX - KEL_ALLOCATOR_BOUNDARY, SIZE_MAX / 2};
    for (size_t n : sizes) EXPECT_EQ(kel_allocator_alloc(a, n), nullptr) << n;
    EXPECT_EQ(kel_allocator_create(nullptr), KEL_EINVAL);
    kel_allocator_destroy(a);
}

// Bytes the C library's heap has handed out, or 0 where a sanitizer replaces it.
size_t heap_in_use() {
    // Both figures are needed: uordblks counts bytes in use in the ordinary heap, while hblkhd
    // counts big blocks that malloc maps separately, as it may do for the 1 MiB blocks below.
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

TEST(AllocatorTest, KeepsAtMostItsBoundOfFreedBlocks) {
    if (heap_in_use() == 0) GTEST_SKIP() << "heap statistics not available";
    kel_allocator_t *a;
    ASSERT_EQ(kel_allocator_create(&a), KEL_SUCCESS);
    constexpr size_t kBlock = 1024 * 1024;
    // Three times the bound, so most of the blocks have to be given up when the chain is freed.
    constexpr int kBlocks = 3 * KEL_ALLOCATOR_MAX_FREE / kBlock;
    const size_t base = heap_in_use();
    kel_allocator_node_t *chain = nullptr;
    for (int i = 0; i < kBlocks; ++i) {
        kel_allocator_node_t *n = kel_allocator_alloc(a, kBlock);
        ASSERT_NE(n, nullptr);
        n->next = chain;
        chain = n;
    }
    EXPECT_GE(heap_in_use() - base, kBlocks * kBlock);
    kel_allocator_free(a, chain);
    // What is kept stays allocated, within the bound; the rest went back.
    const size_t kept = heap_in_use() - base;
    // The upper limit allows half a block for other heap use. The lower one allows two blocks,
    // because only whole blocks are kept and each is a little larger than kBlock with its header,
    // so the bound is not met exactly.
    EXPECT_LE(kept, KEL_ALLOCATOR_MAX_FREE + kBlock / 2);
    EXPECT_GE(kept, KEL_ALLOCATOR_MAX_FREE - 2 * kBlock);
    kel_allocator_destroy(a);
    EXPECT_LE(heap_in_use() - base, kBlock / 2);
}

#else  // KEL_TEST_THREADS

// The counter is atomic because cleanups run in several threads at once.
kel_status_t count_cleanup(void *data) {
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
    return KEL_SUCCESS;
}

TEST(PoolThreadsTest, ChildrenOfOneParentMadeAndDestroyedAtOnce) {
    kel_pool_t *parent;
    ASSERT_EQ(kel_pool_create(&parent, nullptr), KEL_SUCCESS);
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::atomic<int> cleanups{0};
    // Holds the threads until the last one has started, so that their work on the shared parent
    // really overlaps.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                kel_pool_t *child, *grandchild;
                // A failed ASSERT here returns from the lambda and ends this thread only; the
                // counts checked after the join then come out short.
                ASSERT_EQ(kel_pool_create(&child, parent), KEL_SUCCESS);
                ASSERT_EQ(kel_pool_create(&grandchild, child), KEL_SUCCESS);
                // The cleanup sits on the grandchild, so the count also proves that destroying a
                // child reaches the pools below it.
                kel_pool_cleanup_register(grandchild, &cleanups, count_cleanup,
                                          kel_pool_cleanup_null);
                memset(kel_palloc(child, 64 + i), t, 64 + i);
                memset(kel_palloc(grandchild, 10000), t, 10000);
                // Every tenth child stays for the parent to destroy.
                if (i % 10 != 0) kel_pool_destroy(child);
            }
        });
    }
    // The parent may be destroyed only when no thread is still making or destroying children in
    // it.
    for (std::thread &th : threads) th.join();
    // 8 threads of 500 rounds make 4000 grandchildren. Rounds 0, 10, 20 and so on keep theirs, 50
    // in each thread, so 3600 cleanups have run by now and the parent's destruction runs the other
    // 400.
    EXPECT_EQ(cleanups.load(), kThreads * kRounds * 9 / 10);
    kel_pool_destroy(parent);
    EXPECT_EQ(cleanups.load(), kThreads * kRounds);
}

TEST(PoolThreadsTest, RootPoolsSharingOneAllocator) {
    kel_allocator_t *alloc;
    ASSERT_EQ(kel_allocator_create(&alloc), KEL_SUCCESS);
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            kel_pool_t *p;
            ASSERT_EQ(kel_pool_create_ex(&p, nullptr, nullptr, alloc), KEL_SUCCESS);
            // The pools already exist at this point, so what the threads do at the same time is
            // take blocks from the shared allocator and return them.
            start.arrive_and_wait();
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 200; ++i) {
                    // Mixes small sizes with a large one at every fiftieth step. For t = 0, i = 1
                    // gives 37 and i = 100 gives 700 + 40000 = 40700. Zero occurs as well: i = 81
                    // with t = 3 gives 3000 % 3000.
                    size_t n = static_cast<size_t>((i * 37 + t) % 3000 + (i % 50 == 0 ? 40000 : 0));
                    memset(kel_palloc(p, n), t, n);
                }
                kel_pool_clear(p);
            }
            kel_pool_destroy(p);
        });
    }
    // Each thread destroys its own pool before it ends, so after the joins no pool is using the
    // allocator and it can go.
    for (std::thread &th : threads) th.join();
    kel_allocator_destroy(alloc);
}

#endif  // KEL_TEST_THREADS

}  // namespace
