// SPDX-License-Identifier: MIT
// Tests of the bucket model and the in-memory bucket types: the type tables, the generic
// split and copy, shared records, and immortal, transient, heap, pool and marker buckets.
#include <string.h>

#include <functional>
#include <string>

#include "bucket_test.h"

namespace {

using kel::test::BucketTest;
using kel::test::destroy_bucket;
using kel::test::read_bucket;
using kel::test::refcount_of;

// Checks the type tables, then the operations behind them on buckets whose bytes are in memory.
// Simple types refer to bytes they do not own, while shared types point to a counted record that
// goes with its last holder. Reading or setting aside can change a bucket's type in place, so
// tests look at the type again afterwards. Releases are observed through the allocator: it hands
// out the chunk freed last first, so allocating after a destroy shows what was freed and in which
// order. Such checks break if another allocation from the same list comes between.
TEST(BucketTypeTest, TablesMatchTheirTypes) {
    // A flag tells whether a slot holds that stock function. Where no flag of a slot is set, the
    // type must have a function of its own, as in the set-aside of TRANSIENT, FILE and MMAP. The
    // types with shared split and copy are the ones without the empty destroy, since they have a
    // record to release.
    const struct {
        const kel_bucket_type_t *type;
        const char *name;
        int metadata;
        bool setaside_noop, setaside_notimpl, split_shared, split_simple, split_notimpl,
            copy_shared, copy_simple, copy_notimpl, destroy_noop;
    } cases[] = {
        {&kel_bucket_type_heap, "HEAP", 0, true, false, true, false, false, true, false, false,
         false},
        {&kel_bucket_type_transient, "TRANSIENT", 0, false, false, false, true, false, false, true,
         false, true},
        {&kel_bucket_type_immortal, "IMMORTAL", 0, true, false, false, true, false, false, true,
         false, true},
        {&kel_bucket_type_pool, "POOL", 0, true, false, true, false, false, true, false, false,
         false},
        {&kel_bucket_type_flush, "FLUSH", 1, true, false, false, false, true, false, true, false,
         true},
        {&kel_bucket_type_eos, "EOS", 1, true, false, false, false, true, false, true, false, true},
        {&kel_bucket_type_file, "FILE", 0, false, false, true, false, false, true, false, false,
         false},
        {&kel_bucket_type_mmap, "MMAP", 0, false, false, true, false, false, true, false, false,
         false},
        {&kel_bucket_type_pipe, "PIPE", 0, false, true, false, false, true, false, false, true,
         true},
        {&kel_bucket_type_socket, "SOCKET", 0, false, true, false, false, true, false, false, true,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const kel_bucket_type_t *t = c.type;
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(t->function_count, 5);
        EXPECT_EQ(t->metadata, c.metadata);
        // Comparing the result with the flag checks both directions: a stock function in a slot
        // where none is expected fails as well.
        EXPECT_EQ(t->setaside == kel_bucket_setaside_noop, c.setaside_noop);
        EXPECT_EQ(t->setaside == kel_bucket_setaside_notimpl, c.setaside_notimpl);
        EXPECT_EQ(t->split == kel_bucket_shared_split, c.split_shared);
        EXPECT_EQ(t->split == kel_bucket_simple_split, c.split_simple);
        EXPECT_EQ(t->split == kel_bucket_split_notimpl, c.split_notimpl);
        EXPECT_EQ(t->copy == kel_bucket_shared_copy, c.copy_shared);
        EXPECT_EQ(t->copy == kel_bucket_simple_copy, c.copy_simple);
        EXPECT_EQ(t->copy == kel_bucket_copy_notimpl, c.copy_notimpl);
        EXPECT_EQ(t->destroy == kel_bucket_destroy_noop, c.destroy_noop);
        EXPECT_NE(t->read, nullptr);
    }
}

TEST(BucketTypeTest, StockOperationsReport) {
    kel_bucket *c = nullptr;
    // Null arguments show that the stock operations do not look at the bucket. The number is
    // written out here, while other tests use KEL_ENOTIMPL for the same functions, which ties the
    // constant to its value.
    EXPECT_EQ(kel_bucket_setaside_noop(nullptr, nullptr), KEL_SUCCESS);
    EXPECT_EQ(kel_bucket_setaside_notimpl(nullptr, nullptr), 70023);
    EXPECT_EQ(kel_bucket_split_notimpl(nullptr, 1), 70023);
    EXPECT_EQ(kel_bucket_copy_notimpl(nullptr, &c), 70023);
    // A refused copy must leave the caller's pointer alone.
    EXPECT_EQ(c, nullptr);
    kel_bucket_destroy_noop(nullptr);
}

class SimpleBucketTest : public BucketTest {};

TEST_F(SimpleBucketTest, SplitCutsAtThePoint) {
    // An immortal bucket refers to these bytes without copying them, so they have to outlive it.
    static const char digits[] = "0123456789";
    const struct {
        kel_size_t point;
        kel_status_t rv;
        const char *first, *second;
    } cases[] = {
        {0, KEL_SUCCESS, "", "0123456789"},
        {4, KEL_SUCCESS, "0123", "456789"},
        {10, KEL_SUCCESS, "0123456789", ""},
        {11, KEL_EINVAL, "0123456789", nullptr},
        {KEL_SIZE_MAX, KEL_EINVAL, "0123456789", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        kel_bucket *a = kel_bucket_immortal_create(digits, 10, list_);
        ASSERT_EQ(kel_bucket_simple_split(a, c.point), c.rv);
        EXPECT_EQ(read_bucket(a), c.first);
        if (c.second) {
            kel_bucket *b = a->next;
            ASSERT_NE(b, a);
            EXPECT_EQ(b->prev, a);
            EXPECT_EQ(b->next, a);  // a ring of two
            // The new half is linked straight after a. As a was alone, each of the two is the
            // other's neighbour on both sides.
            EXPECT_EQ(a->prev, b);
            EXPECT_EQ(read_bucket(b), c.second);
            EXPECT_EQ(b->type, a->type);
            destroy_bucket(b);
        } else {
            // A refused split changes nothing: no new bucket in the ring, and length and start as
            // before.
            EXPECT_EQ(a->next, a);
            EXPECT_EQ(a->length, 10u);
            EXPECT_EQ(a->start, 0);
        }
        destroy_bucket(a);
    }
}

TEST_F(SimpleBucketTest, ImmortalHalvesReadTheSameMemory) {
    static const char bytes[] = "abcde";
    kel_bucket *a = kel_bucket_immortal_create(bytes, 5, list_);
    ASSERT_EQ(a->type->split(a, 2), KEL_SUCCESS);
    const char *s1, *s2;
    kel_size_t n1, n2;
    ASSERT_EQ(a->type->read(a, &s1, &n1, KEL_BLOCK_READ), KEL_SUCCESS);
    ASSERT_EQ(a->next->type->read(a->next, &s2, &n2, KEL_NONBLOCK_READ), KEL_SUCCESS);
    EXPECT_EQ(s1, bytes);
    EXPECT_EQ(n1, 2u);
    // The second half reads from start 2 of the same array: splitting moves start and length, not
    // bytes.
    EXPECT_EQ(s2, bytes + 2);
    EXPECT_EQ(n2, 3u);
    destroy_bucket(a->next);
    destroy_bucket(a);
}

TEST_F(SimpleBucketTest, CopyHasEveryFieldOfItsSource) {
    static const char bytes[] = "abcde";
    kel_bucket *a = kel_bucket_transient_create(bytes, 5, list_);
    kel_bucket *c = nullptr;
    ASSERT_EQ(a->type->copy(a, &c), KEL_SUCCESS);
    ASSERT_NE(c, a);
    // The whole record is compared, links included, so the copy's links still point to its source.
    // Whoever puts a copy in a ring has to set them first.
    EXPECT_EQ(memcmp(c, a, sizeof *a), 0);
    destroy_bucket(c);
    destroy_bucket(a);
}

TEST_F(SimpleBucketTest, CreateLinksToItselfAndSetsOwner) {
    kel_bucket *e = kel_bucket_immortal_create("x", 1, list_);
    EXPECT_EQ(e->next, e);
    EXPECT_EQ(e->prev, e);
    // The bucket carries its own free function and allocator, so it can be released without the
    // caller knowing where it came from.
    EXPECT_EQ(e->free_fn, kel_bucket_free);
    EXPECT_EQ(e->allocator, list_);
    EXPECT_EQ(e->start, 0);
    destroy_bucket(e);
}

TEST_F(SimpleBucketTest, TransientSetAsideKeepsACopy) {
    char buf[] = "transient";
    kel_bucket *e = kel_bucket_transient_create(buf, 9, list_);
    // The halves are "trans" and "ient". Only the second is set aside, so the two can be told
    // apart once the buffer is overwritten.
    ASSERT_EQ(e->type->split(e, 5), KEL_SUCCESS);
    kel_bucket *tail = e->next;
    ASSERT_EQ(tail->type->setaside(tail, pool_), KEL_SUCCESS);
    EXPECT_EQ(tail->type, &kel_bucket_type_heap);
    // Overwrites the caller's buffer; a bucket that still points into it now reads '#'.
    memset(buf, '#', 9);
    EXPECT_EQ(read_bucket(tail), "ient");
    EXPECT_EQ(read_bucket(e), "#####");  // the other half still refers to the caller's bytes
    destroy_bucket(tail);
    destroy_bucket(e);
}

TEST_F(SimpleBucketTest, HeapWithoutFreeFunctionOwnsACopy) {
    char buf[] = "hello";
    kel_bucket *e = kel_bucket_heap_create(buf, 5, nullptr, list_);
    ASSERT_NE(e, nullptr);
    // The bucket must not see this change, as its copy was made when it was created.
    buf[0] = 'j';
    EXPECT_EQ(read_bucket(e), "hello");
    auto *h = static_cast<kel_bucket_heap *>(e->data);
    // The copy is exactly as long as the data, with no room for a terminating null, so the bytes
    // must be read by length.
    EXPECT_EQ(h->capacity, 5u);
    // The copy came from the bucket allocator, so it has to go back through the matching function.
    EXPECT_EQ(h->free_fn, kel_bucket_free);
    EXPECT_NE(h->base, buf);
    destroy_bucket(e);
}

// A free function gets nothing but the pointer, so the calls are recorded outside it. A test has
// to reset the counter before it counts.
int free_calls = 0;
void *freed = nullptr;
void counting_free(void *p) {
    ++free_calls;
    freed = p;
}

TEST_F(SimpleBucketTest, HeapWithFreeFunctionAdoptsTheBuffer) {
    static char buf[] = "adopted";
    free_calls = 0;
    kel_bucket *e = kel_bucket_heap_create(buf, 7, counting_free, list_);
    const char *s;
    kel_size_t n;
    ASSERT_EQ(e->type->read(e, &s, &n, KEL_BLOCK_READ), KEL_SUCCESS);
    // The same address as the caller's buffer: nothing was copied, and the bucket now decides when
    // it is released.
    EXPECT_EQ(s, buf);
    EXPECT_EQ(n, 7u);
    destroy_bucket(e);
    // Called exactly once, and with the start of the buffer. The array is static, so a free
    // function that only counts leaves nothing unreleased.
    EXPECT_EQ(free_calls, 1);
    EXPECT_EQ(freed, buf);
}

TEST_F(SimpleBucketTest, MarkersReadAsNothing) {
    const struct {
        kel_bucket *(*create)(kel_bucket_alloc_t *);
        const kel_bucket_type_t *type;
    } cases[] = {{kel_bucket_flush_create, &kel_bucket_type_flush},
                 {kel_bucket_eos_create, &kel_bucket_type_eos}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type->name);
        kel_bucket *e = c.create(list_);
        EXPECT_EQ(e->type, c.type);
        EXPECT_TRUE(KEL_BUCKET_IS_METADATA(e));
        EXPECT_EQ(e->length, 0u);
        EXPECT_EQ(e->data, nullptr);
        // Both outputs start with wrong values, so the checks fail if the read leaves them unset.
        const char *s = "not null";
        kel_size_t n = 99;
        EXPECT_EQ(e->type->read(e, &s, &n, KEL_NONBLOCK_READ), KEL_SUCCESS);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(n, 0u);
        // Even a cut at 0, which data buckets accept, is refused for a marker, while copying one
        // works.
        EXPECT_EQ(e->type->split(e, 0), KEL_ENOTIMPL);
        kel_bucket *copy = nullptr;
        ASSERT_EQ(e->type->copy(e, &copy), KEL_SUCCESS);
        EXPECT_EQ(copy->type, c.type);
        destroy_bucket(copy);
        destroy_bucket(e);
    }
}

// Shared records, for each type that has them: splits and copies raise the count, and only
// the last holder's destroy releases the record. A released record is the free list's
// second chunk (after the bucket record, freed last), which tells the release apart.
class SharedRecordTest : public BucketTest {
  protected:
    void SetUp() override {
        BucketTest::SetUp();
        std::string path = dir_.file("ten");
        FILE *f = fopen(path.c_str(), "w");
        // A fatal failure in SetUp keeps the test body from running, so the body can rely on an
        // open file.
        ASSERT_NE(f, nullptr);
        fputs("0123456789", f);
        fclose(f);
        ASSERT_EQ(kel_file_open(&file_, path.c_str(), KEL_FOPEN_READ, 0, pool_), KEL_SUCCESS);
    }
    kel::test::TempDir dir_;
    // One handle serves both the file and the map case. It belongs to pool_, so destroying the
    // first case's buckets must not close it.
    kel_file_t *file_ = nullptr;
};

TEST_F(SharedRecordTest, SplitAndCopyShareOneRecord) {
    static const char digits[] = "0123456789";
    const struct {
        const char *name;
        std::function<kel_bucket *()> make;
    } cases[] = {
        {"heap", [&] { return kel_bucket_heap_create(digits, 10, nullptr, list_); }},
        {"pool",
         [&] { return kel_bucket_pool_create(kel_pstrdup(pool_, digits), 10, pool_, list_); }},
        {"file", [&] { return kel_bucket_file_create(file_, 0, 10, pool_, list_); }},
        {"mmap",
         [&] {
             kel_mmap_t *mm;
             EXPECT_EQ(kel_mmap_create(&mm, file_, 0, 10, KEL_MMAP_READ, pool_), KEL_SUCCESS);
             return kel_bucket_mmap_create(mm, 0, 10, list_);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kel_bucket *a = c.make();
        ASSERT_NE(a, nullptr);
        void *record = a->data;
        EXPECT_EQ(refcount_of(a), 1);
        ASSERT_EQ(a->type->split(a, 4), KEL_SUCCESS);
        kel_bucket *b = a->next;
        EXPECT_EQ(b->data, record);
        EXPECT_EQ(refcount_of(a), 2);
        kel_bucket *copy = nullptr;
        ASSERT_EQ(b->type->copy(b, &copy), KEL_SUCCESS);
        EXPECT_EQ(refcount_of(a), 3);
        // After the cut at 4, b holds 6 bytes, so 7 is out of range. The count must stay at 3: a
        // refused split may not leave an extra hold, or the record would never be released.
        EXPECT_EQ(b->type->split(b, 7), KEL_EINVAL);
        EXPECT_EQ(refcount_of(a), 3);

        destroy_bucket(copy);
        EXPECT_EQ(refcount_of(a), 2);
        b->next = b->prev = b;
        destroy_bucket(b);
        EXPECT_EQ(refcount_of(a), 1);
        // Takes b's bucket chunk off the top of the free list first, so the next allocation shows
        // what lies beneath it.
        void *bucket_chunk = kel_bucket_alloc(sizeof(kel_bucket), list_);
        EXPECT_NE(kel_bucket_alloc(1, list_), record);  // the record is still held
        kel_bucket_free(bucket_chunk);

        a->next = a->prev = a;
        destroy_bucket(a);
        // The bucket's chunk was freed last and so comes back first, followed by the record,
        // released now that the count has reached 0.
        EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket), list_), static_cast<void *>(a));
        EXPECT_EQ(kel_bucket_alloc(1, list_), record);
    }
}

// Pool buckets whose pool goes first, and pool buckets that go first.
class PoolBucketTest : public BucketTest {
  protected:
    void SetUp() override {
        BucketTest::SetUp();
        // The bytes get a child pool of their own, which a test can destroy while pool_ and the
        // bucket allocator stay in use.
        ASSERT_EQ(kel_pool_create(&bytes_pool_, pool_), KEL_SUCCESS);
        bytes_ = kel_pstrdup(bytes_pool_, "pool bytes");
    }
    kel_pool_t *bytes_pool_ = nullptr;
    char *bytes_ = nullptr;
};

TEST_F(PoolBucketTest, HalvesOutliveTheirPool) {
    kel_bucket *a = kel_bucket_pool_create(bytes_, 10, bytes_pool_, list_);
    ASSERT_EQ(a->type->split(a, 4), KEL_SUCCESS);
    kel_bucket *b = a->next;
    auto *p = static_cast<kel_bucket_pool *>(a->data);

    // The pool's cleanup saves the bytes: it copies them to the heap part of the shared record and
    // clears the pool pointers. It reaches only the record, not the buckets, so both halves are
    // still typed POOL until they are read.
    kel_pool_destroy(bytes_pool_);
    EXPECT_EQ(p->pool, nullptr);
    EXPECT_EQ(p->pool_data, nullptr);
    ASSERT_NE(p->heap.base, nullptr);
    EXPECT_EQ(a->type, &kel_bucket_type_pool);
    EXPECT_EQ(b->type, &kel_bucket_type_pool);

    EXPECT_EQ(read_bucket(a), "pool");
    EXPECT_EQ(a->type, &kel_bucket_type_heap);
    EXPECT_EQ(b->type, &kel_bucket_type_pool);  // changes on its own read
    EXPECT_EQ(read_bucket(b), " bytes");
    EXPECT_EQ(b->type, &kel_bucket_type_heap);

    // The copy and the record go with the second destroy, once.
    char *copy = p->heap.base;
    destroy_bucket(b);
    destroy_bucket(a);
    // The chunks come back in the reverse order of their release. Destroying b freed only its
    // bucket; destroying a freed the copy, then the record, then the bucket.
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket), list_), static_cast<void *>(a));
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket_pool), list_), static_cast<void *>(p));
    EXPECT_EQ(kel_bucket_alloc(10, list_), static_cast<void *>(copy));
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket), list_), static_cast<void *>(b));
}

TEST_F(PoolBucketTest, DestroyedUnreadHalfAfterPoolWentReleasesCopy) {
    kel_bucket *a = kel_bucket_pool_create(bytes_, 10, bytes_pool_, list_);
    kel_pool_destroy(bytes_pool_);
    // The record can still be used after the pool has gone, because it comes from the bucket
    // allocator. The bucket has not been read, so it has not yet changed to the heap type.
    auto *p = static_cast<kel_bucket_pool *>(a->data);
    char *copy = p->heap.base;
    destroy_bucket(a);  // still typed POOL: destroys as a heap bucket would
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket), list_), static_cast<void *>(a));
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket_pool), list_), static_cast<void *>(p));
    EXPECT_EQ(kel_bucket_alloc(10, list_), static_cast<void *>(copy));
}

TEST_F(PoolBucketTest, DestroyingTheBucketFirstRemovesThePoolCleanup) {
    kel_bucket *a = kel_bucket_pool_create(bytes_, 10, bytes_pool_, list_);
    // Kept for the check at the end, since the bucket is gone by then. The pool is still alive
    // during the read, so no copy of the bytes has been made.
    void *record = a->data;
    EXPECT_EQ(read_bucket(a), "pool bytes");
    destroy_bucket(a);
    // Had the cleanup stayed, destroying the pool would write into the freed record and take
    // a chunk for a copy off the free list.
    kel_pool_destroy(bytes_pool_);
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket), list_), static_cast<void *>(a));
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket_pool), list_), record);
}

}  // namespace
