// SPDX-License-Identifier: MIT
// Tests of the bucket allocator: small and large chunks, the free list, block carving, refused
// sizes and the pool-bound allocator.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <set>
#include <vector>

#include "kel_buckets.h"
#include "kel_test.h"

namespace {

// The header in front of every chunk, as the allocator lays it out.
struct ChunkHeader {
    kel_size_t size;
    kel_bucket_alloc_t *owner;
    kel_allocator_node_t *node;
    void *next_free;
};
static_assert(sizeof(ChunkHeader) == KEL_BUCKET_CHUNK_HEADER_SIZE);
static_assert(KEL_BUCKET_CHUNK_HEADER_SIZE == 32 && KEL_BUCKET_SMALL_CHUNK_SIZE == 96,
              "the figures of a 64-bit target");

ChunkHeader *header_of(void *p) {
    return static_cast<ChunkHeader *>(p) - 1;
}

class BucketAllocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kel_allocator_create(&allocator_), KEL_SUCCESS);
        list_ = kel_bucket_alloc_create_ex(allocator_);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override {
        kel_bucket_alloc_destroy(list_);
        kel_allocator_destroy(allocator_);
    }
    kel_allocator_t *allocator_ = nullptr;
    kel_bucket_alloc_t *list_ = nullptr;
};

TEST_F(BucketAllocTest, RequestSizeChoosesSmallOrLargeChunk) {
    const struct {
        kel_size_t size;
        bool small;
    } cases[] = {
        {0, true},
        {1, true},
        {KEL_BUCKET_SMALL_MAX, true},  // largest small request: exactly one small chunk
        {KEL_BUCKET_SMALL_MAX + 1, false},
        {KEL_BUCKET_BUFFER_SIZE, false},
        {100000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        void *p = kel_bucket_alloc(c.size, list_);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ChunkHeader *h = header_of(p);
        EXPECT_EQ(h->owner, list_);
        if (c.small) {
            EXPECT_EQ(h->size, KEL_BUCKET_SMALL_CHUNK_SIZE);
        } else {
            EXPECT_EQ(h->size, c.size + KEL_BUCKET_CHUNK_HEADER_SIZE);
            // A block of its own: the header sits where the block's free space begins, and
            // the block is not one the small chunks are carved from.
            EXPECT_EQ(h->node->first_avail, reinterpret_cast<char *>(h));
            EXPECT_GE(static_cast<kel_size_t>(h->node->endp - h->node->first_avail), h->size);
            EXPECT_EQ(h->node->next, nullptr);
        }
        memset(p, 0xA5, c.size);
        kel_bucket_free(p);
    }
}

TEST_F(BucketAllocTest, SmallChunksAreCarvedBackToBack) {
    char *a = static_cast<char *>(kel_bucket_alloc(KEL_BUCKET_SMALL_MAX, list_));
    char *b = static_cast<char *>(kel_bucket_alloc(1, list_));
    EXPECT_EQ(b - a, static_cast<ptrdiff_t>(KEL_BUCKET_SMALL_CHUNK_SIZE));
    EXPECT_EQ(header_of(a)->node, header_of(b)->node);
    kel_bucket_free(a);
    kel_bucket_free(b);
}

TEST_F(BucketAllocTest, LastFreedIsFirstReused) {
    void *a = kel_bucket_alloc(10, list_);
    void *b = kel_bucket_alloc(20, list_);
    void *c = kel_bucket_alloc(30, list_);
    void *large = kel_bucket_alloc(KEL_BUCKET_SMALL_MAX + 1, list_);
    kel_bucket_free(b);
    kel_bucket_free(a);
    kel_bucket_free(large);  // goes back to the base allocator, not to the free list
    EXPECT_EQ(kel_bucket_alloc(KEL_BUCKET_SMALL_MAX, list_), a);
    EXPECT_EQ(kel_bucket_alloc(0, list_), b);
    void *d = kel_bucket_alloc(1, list_);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
    EXPECT_NE(d, large);
    for (void *p : {a, b, c, d}) kel_bucket_free(p);
}

// However many chunks are free (a few, or far more than the allocator keeps at hand in its
// record), and however frees and allocations interleave, a chunk handed out is always the one
// freed last of those still free.
TEST_F(BucketAllocTest, ReuseIsLastFreedFirstAtAnyDepth) {
    for (size_t n : {1, 2, 63, 64, 65, 129, 500}) {
        SCOPED_TRACE(n);
        std::vector<void *> held(n), freed;
        for (void *&p : held) p = kel_bucket_alloc(32, list_);
        // Free every chunk, taking one back after each third free.
        for (size_t i = 0; i < n; ++i) {
            kel_bucket_free(held[i]);
            freed.push_back(held[i]);
            if (i % 3 == 2) {
                EXPECT_EQ(kel_bucket_alloc(32, list_), freed.back());
                held.push_back(freed.back());
                freed.pop_back();
                kel_bucket_free(held.back());
                freed.push_back(held.back());
            }
        }
        for (size_t i = freed.size(); i-- > 0;) EXPECT_EQ(kel_bucket_alloc(32, list_), freed[i]);
        for (void *p : freed) kel_bucket_free(p);
    }
}

TEST_F(BucketAllocTest, ChunksGoBackToTheirOwnAllocator) {
    kel_bucket_alloc_t *other = kel_bucket_alloc_create_ex(allocator_);
    ASSERT_NE(other, nullptr);
    void *a1 = kel_bucket_alloc(8, list_);
    void *b1 = kel_bucket_alloc(8, other);
    void *a2 = kel_bucket_alloc(8, list_);
    void *b2 = kel_bucket_alloc(8, other);
    // Frees that alternate between the owners still land on each owner's own list.
    for (void *p : {a1, b1, a2, b2}) kel_bucket_free(p);
    EXPECT_EQ(kel_bucket_alloc(8, other), b2);
    EXPECT_EQ(kel_bucket_alloc(8, list_), a2);
    EXPECT_EQ(kel_bucket_alloc(8, list_), a1);
    EXPECT_EQ(kel_bucket_alloc(8, other), b1);
    for (void *p : {a1, a2}) kel_bucket_free(p);
    kel_bucket_alloc_destroy(other);
}

TEST_F(BucketAllocTest, BlockWithOneChunkOfRoomLeftIsNotCarved) {
    const struct {
        kel_size_t room;
        bool fresh_block;
    } cases[] = {
        {KEL_BUCKET_SMALL_CHUNK_SIZE, true},
        {KEL_BUCKET_SMALL_CHUNK_SIZE + 16, false},
        {KEL_BUCKET_SMALL_CHUNK_SIZE - 16, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        void *p = kel_bucket_alloc(1, list_);
        kel_allocator_node_t *node = header_of(p)->node;
        // Carving goes on from first_avail; moving it leaves exactly the room under test.
        node->first_avail = node->endp - c.room;
        void *q = kel_bucket_alloc(1, list_);
        if (c.fresh_block) {
            EXPECT_NE(header_of(q)->node, node);
            EXPECT_EQ(header_of(q)->node->next, node);  // the old block stays chained
            EXPECT_EQ(node->first_avail, node->endp - c.room);
        } else {
            EXPECT_EQ(header_of(q)->node, node);
            EXPECT_EQ(reinterpret_cast<char *>(header_of(q)), node->endp - c.room);
        }
        kel_bucket_free(p);
        kel_bucket_free(q);
        // Drain the free list so the next case carves again.
        EXPECT_EQ(kel_bucket_alloc(1, list_), q);
        EXPECT_EQ(kel_bucket_alloc(1, list_), p);
    }
}

TEST_F(BucketAllocTest, ManyBlocksAreCarvedAndReleased) {
    std::set<kel_allocator_node_t *> blocks;
    std::vector<void *> chunks;
    for (int i = 0; i < 1000; ++i) {
        void *p = kel_bucket_alloc(KEL_BUCKET_SMALL_MAX, list_);
        ASSERT_NE(p, nullptr);
        memset(p, i, KEL_BUCKET_SMALL_MAX);
        blocks.insert(header_of(p)->node);
        chunks.push_back(p);
    }
    // Blocks are carved to their end (all but the last chunk's room of each is used).
    const kel_size_t per_block = KEL_BUCKET_ALLOC_BLOCK_SIZE / KEL_BUCKET_SMALL_CHUNK_SIZE - 1;
    EXPECT_LE(blocks.size(), 1000 / per_block + 1);
    for (void *p : chunks) kel_bucket_free(p);
}

// A block request of KEL_BUCKET_ALLOC_BLOCK_SIZE is exactly what two allocator units hold
// next to their node, so no block is rounded up to a third unit.
TEST_F(BucketAllocTest, BlockRequestFillsTwoAllocatorUnits) {
    kel_allocator_node_t *n = kel_allocator_alloc(allocator_, KEL_BUCKET_ALLOC_BLOCK_SIZE);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->endp - reinterpret_cast<char *>(n), 2 * KEL_ALLOCATOR_BOUNDARY);
    EXPECT_EQ(static_cast<kel_size_t>(n->endp - n->first_avail), KEL_BUCKET_ALLOC_BLOCK_SIZE);
    kel_allocator_free(allocator_, n);
}

TEST_F(BucketAllocTest, RequestsNearTheLargestSizeAreRefused) {
    const kel_size_t sizes[] = {
        KEL_SIZE_MAX,
        KEL_SIZE_MAX - KEL_BUCKET_CHUNK_HEADER_SIZE + 1,
        KEL_SIZE_MAX - KEL_BUCKET_CHUNK_HEADER_SIZE,  // fits the header, not the system
        KEL_SIZE_MAX / 2,
    };
    for (kel_size_t n : sizes) {
        SCOPED_TRACE(n);
        EXPECT_EQ(kel_bucket_alloc(n, list_), nullptr);
    }
    void *p = kel_bucket_alloc(1, list_);  // still usable
    EXPECT_NE(p, nullptr);
    kel_bucket_free(p);
}

TEST_F(BucketAllocTest, FreeOfNullDoesNothing) {
    kel_bucket_free(nullptr);
}

TEST(BucketAllocPoolTest, PoolCleanupReleasesTheBlocks) {
    kel_pool_t *root, *child;
    ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&child, root), KEL_SUCCESS);
    kel_bucket_alloc_t *list = kel_bucket_alloc_create(child);
    ASSERT_NE(list, nullptr);
    // Enough small chunks for several blocks, never freed: they die with the allocator.
    for (int i = 0; i < 500; ++i) ASSERT_NE(kel_bucket_alloc(40, list), nullptr);
    kel_pool_destroy(child);  // the leak checker sees any block not handed back

    // An allocator destroyed at once leaves no cleanup behind to run a second time.
    list = kel_bucket_alloc_create(root);
    for (int i = 0; i < 200; ++i) ASSERT_NE(kel_bucket_alloc(40, list), nullptr);
    kel_bucket_alloc_destroy(list);
    kel_pool_destroy(root);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEL_SANITIZED 1
#endif
#endif

#ifndef KEL_SANITIZED
int report_abort(int retcode) {
    fprintf(stderr, "abort function called with %d\n", retcode);
    return 0;
}

// Runs in the death test's child: caps the address space at what is mapped now and uses up
// what malloc still holds, so the next block request fails.
void create_without_memory() {
    kel_pool_t *pool;
    if (kel_pool_create_ex(&pool, nullptr, report_abort, nullptr) != KEL_SUCCESS) return;
    struct rlimit lim = {0, 0};
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!f || fscanf(f, "%lu", &pages) != 1) return;
    fclose(f);
    lim.rlim_cur = lim.rlim_max = pages * 4096;
    if (setrlimit(RLIMIT_AS, &lim) != 0) return;
    // Chained, or the compiler may drop allocations whose result goes unused.
    void **held = nullptr;
    while (void **p = static_cast<void **>(malloc(1024))) {
        *p = held;
        held = p;
    }
    __asm__ volatile("" : : "r"(held) : "memory");
    kel_bucket_alloc_create(pool);
}
#endif

TEST(BucketAllocDeathTest, CreateCallsAbortFunctionThenAborts) {
#ifdef KEL_SANITIZED
    GTEST_SKIP() << "sanitizer allocators do not fail under an address-space cap";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(create_without_memory(), "abort function called with 12");
#endif
}

}  // namespace
