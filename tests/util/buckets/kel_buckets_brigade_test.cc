// SPDX-License-Identifier: MIT
// Tests of brigades: life cycle, cutting at buckets and bytes, measuring, flattening, line
// reading, vectors, and the buffered writes and prints.
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include "bucket_test.h"

namespace {

using kel::test::append;
using kel::test::buckets_of;
using kel::test::contents;
using kel::test::read_bucket;
using kel::test::refcount_of;
using kel::test::ring_intact;
using kel::test::type_names;
using Names = std::vector<std::string>;

// Global, because the free callback gets no context of its own. It outlives a test, so SetUp
// zeroes it, and a test that counts per loop round has to zero it again itself.
int free_calls = 0;
// Stands in for a real free and releases nothing, so the buffers handed over with it are static
// arrays. The count tells how many times a bucket gave its buffer up.
void counting_free(void *) {
    ++free_calls;
}

// Casts the bucket's data without looking at the type, so the caller must know that the bucket is
// a heap one. The tests check type_names first or rely on what the write must have produced.
kel_size_t capacity_of(kel_bucket *e) {
    return static_cast<kel_bucket_heap *>(e->data)->capacity;
}

class BrigadeTest : public kel::test::BucketTest {
  protected:
    void SetUp() override {
        // Has to come first: the brigade below is built from pool_ and list_, which the base
        // fixture supplies.
        BucketTest::SetUp();
        bb_ = kel_brigade_create(pool_, list_);
        ASSERT_NE(bb_, nullptr);
        free_calls = 0;
    }
    // Appends a bucket that points straight at the caller's bytes, so s must outlive the brigade;
    // string literals do. The length leaves out the terminating null. The bucket is returned so
    // that a test can later check its identity and not only its bytes.
    kel_bucket *immortal(const char *s) {
        kel_bucket *e = kel_bucket_immortal_create(s, strlen(s), list_);
        append(bb_, e);
        return e;
    }
    // With a null free function the bucket takes a copy of the bytes in a buffer from list_,
    // unlike the tests that pass a static buffer and counting_free.
    kel_bucket *heap(const char *s) {
        kel_bucket *e = kel_bucket_heap_create(s, strlen(s), nullptr, list_);
        append(bb_, e);
        return e;
    }
    kel_bucket_brigade *bb_ = nullptr;
};

TEST_F(BrigadeTest, CreateGivesAnEmptyRing) {
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));
    EXPECT_EQ(bb_->pool, pool_);
    EXPECT_EQ(bb_->allocator, list_);
    // In a ring without buckets the sentinel is its own neighbour, backwards as well as forwards.
    EXPECT_EQ(KEL_BRIGADE_SENTINEL(bb_)->prev, KEL_BRIGADE_SENTINEL(bb_));
}

TEST_F(BrigadeTest, PoolCleanupDestroysTheBuckets) {
    kel_pool_t *child;
    ASSERT_EQ(kel_pool_create(&child, pool_), KEL_SUCCESS);
    // The brigade lives in the child pool while its buckets come from list_, which stays.
    // Destroying the child can therefore release the buckets only through a cleanup that the
    // brigade registered with it.
    kel_bucket_brigade *bb = kel_brigade_create(child, list_);
    static char buf[] = "owned";
    append(bb, kel_bucket_heap_create(buf, 5, counting_free, list_));
    // A marker without data, so the count below must come from the heap bucket alone.
    append(bb, kel_bucket_flush_create(list_));
    kel_pool_destroy(child);
    EXPECT_EQ(free_calls, 1);
}

TEST_F(BrigadeTest, CleanupEmptiesAndDestroyDropsThePoolCleanup) {
    static char buf[] = "owned";
    append(bb_, kel_bucket_heap_create(buf, 5, counting_free, list_));
    EXPECT_EQ(kel_brigade_cleanup(bb_), KEL_SUCCESS);
    // Cleanup drops the buckets and keeps the brigade registered and usable; destroy, in the
    // second half, also cancels its pool cleanup.
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));
    EXPECT_EQ(free_calls, 1);
    immortal("again");  // still usable
    EXPECT_EQ(contents(bb_), "again");

    // A pool of its own lets the brigade's pool go in the middle of the test while list_ and the
    // shared counter remain.
    kel_pool_t *child;
    ASSERT_EQ(kel_pool_create(&child, pool_), KEL_SUCCESS);
    kel_bucket_brigade *bb = kel_brigade_create(child, list_);
    append(bb, kel_bucket_heap_create(buf, 5, counting_free, list_));
    EXPECT_EQ(kel_brigade_destroy(bb), KEL_SUCCESS);
    EXPECT_EQ(free_calls, 2);
    // Its pool going later must not empty it again.
    kel_bucket *late = kel_bucket_heap_create(buf, 5, counting_free, list_);
    // The memory of the destroyed brigade still belongs to the living child pool, so its ring can
    // hold this probe. Were the cleanup still registered, destroying the child would free the
    // probe and the count would be 3 instead of 2.
    append(bb, late);
    kel_pool_destroy(child);
    EXPECT_EQ(free_calls, 2);
    // Nothing owns the probe any more, so it is released by hand: first its data through the type,
    // then the bucket record. It is not unlinked, because the ring it hung in went with the child
    // pool.
    late->type->destroy(late->data);
    late->free_fn(late);
    EXPECT_EQ(free_calls, 3);
}

TEST_F(BrigadeTest, CleanupGivesBackEveryRecordOnce) {
    // Three buckets sharing one buffer, a bucket of no record, and one with a copy of its
    // own: each record and buffer goes back once, the shared buffer with the last holder.
    static char buf[] = "abcdef";
    kel_bucket *h = kel_bucket_heap_create(buf, 6, counting_free, list_);
    append(bb_, h);
    // "abcdef" becomes "ab" and "cdef", and the next split cuts the latter into "cd" and "ef". All
    // three buckets then refer to the one record in h->data.
    ASSERT_EQ(h->type->split(h, 2), KEL_SUCCESS);
    ASSERT_EQ(h->next->type->split(h->next, 2), KEL_SUCCESS);
    immortal("x");
    kel_bucket *own = heap("yz");
    std::set<void *> records;
    for (kel_bucket *e : buckets_of(bb_)) records.insert(e);
    records.insert(h->data);
    records.insert(own->data);
    records.insert(static_cast<kel_bucket_heap *>(own->data)->base);
    // Five buckets, the record shared by the three pieces, the record of the copied bucket and
    // that bucket's buffer: 5 + 1 + 1 + 1 = 8. The static buf is not from list_ and is left out.
    ASSERT_EQ(records.size(), 8u);

    EXPECT_EQ(kel_brigade_cleanup(bb_), KEL_SUCCESS);
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));
    EXPECT_TRUE(ring_intact(bb_));
    EXPECT_EQ(free_calls, 1);
    // All of them are on the free list now, and nothing else came back.
    std::set<void *> reused;
    // As many small blocks are taken as were recorded, and all are held at once. A record that was
    // never given back would show up as a foreign address, and one given back twice would come out
    // twice and shrink the set.
    for (size_t i = 0; i < records.size(); ++i) reused.insert(kel_bucket_alloc(1, list_));
    EXPECT_EQ(reused, records);
    for (void *p : reused) kel_bucket_free(p);
}

TEST_F(BrigadeTest, SplitMovesTheBucketAndWhatFollows) {
    kel_bucket *a = immortal("a");
    kel_bucket *b = immortal("b");
    kel_bucket *c = immortal("c");
    // Without a target the split creates a brigade itself, taking pool and allocator from the one
    // being cut, as the checks below confirm.
    kel_bucket_brigade *tail = kel_brigade_split(bb_, b);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(buckets_of(bb_), (std::vector<kel_bucket *>{a}));
    EXPECT_EQ(buckets_of(tail), (std::vector<kel_bucket *>{b, c}));
    EXPECT_EQ(tail->pool, pool_);
    EXPECT_EQ(tail->allocator, list_);
    // Both ends of the moved run must be joined to the new sentinel; a link left pointing to the
    // old one would make a walk leave the ring.
    EXPECT_EQ(KEL_BRIGADE_LAST(tail)->next, KEL_BRIGADE_SENTINEL(tail));
    EXPECT_EQ(KEL_BRIGADE_FIRST(tail)->prev, KEL_BRIGADE_SENTINEL(tail));

    // Into a given brigade, which is emptied first.
    kel_bucket_brigade *target = kel_brigade_create(pool_, list_);
    static char buf[] = "old";
    append(target, kel_bucket_heap_create(buf, 3, counting_free, list_));
    // Returns the very brigade it was given, not a new one. The count of 1 comes from the "old"
    // bucket that was emptied out of it.
    EXPECT_EQ(kel_brigade_split_ex(tail, c, target), target);
    EXPECT_EQ(free_calls, 1);
    EXPECT_EQ(buckets_of(tail), (std::vector<kel_bucket *>{b}));
    EXPECT_EQ(buckets_of(target), (std::vector<kel_bucket *>{c}));

    // At the sentinel: nothing moves.
    kel_bucket_brigade *none = kel_brigade_split(bb_, KEL_BRIGADE_SENTINEL(bb_));
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(none));
    EXPECT_EQ(buckets_of(bb_), (std::vector<kel_bucket *>{a}));
}

TEST_F(BrigadeTest, PartitionGivesTheBucketStartingAtThePoint) {
    // The buckets hold 3, 5 and 2 bytes. Points 0, 3, 8 and 10 fall on a boundary and leave three
    // buckets; 1 and 4 fall inside one and cut it, giving four. Point 10 is the exact end and
    // succeeds, while 11 lies past it and is incomplete, though both hand back the sentinel.
    const struct {
        kel_off_t point;
        kel_status_t rv;
        const char *after;  // the bytes from the bucket given on; null for the sentinel
        size_t buckets;
    } cases[] = {
        {0, KEL_SUCCESS, "abc", 3},       {1, KEL_SUCCESS, "bc", 4},
        {3, KEL_SUCCESS, "defgh", 3},     {4, KEL_SUCCESS, "efgh", 4},
        {8, KEL_SUCCESS, "ij", 3},        {10, KEL_SUCCESS, nullptr, 3},
        {11, KEL_INCOMPLETE, nullptr, 3}, {1000, KEL_INCOMPLETE, nullptr, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        // Each case needs the uncut buckets again, as the previous partition may have split one.
        kel_brigade_cleanup(bb_);
        immortal("abc");
        heap("defgh");
        immortal("ij");
        kel_bucket *after = nullptr;
        ASSERT_EQ(kel_brigade_partition(bb_, c.point, &after), c.rv);
        if (c.after) {
            std::string rest;
            for (kel_bucket *e = after; e != KEL_BRIGADE_SENTINEL(bb_); e = e->next)
                rest += read_bucket(e);
            // The table lists only the first bytes expected, so the size is checked separately:
            // for point 1 the rest starts with "bc" and is 9 bytes long.
            EXPECT_EQ(rest.substr(0, strlen(c.after)), c.after);
            EXPECT_EQ(rest.size(), 10 - static_cast<size_t>(c.point));
        } else {
            EXPECT_EQ(after, KEL_BRIGADE_SENTINEL(bb_));
        }
        EXPECT_EQ(buckets_of(bb_).size(), c.buckets);
        EXPECT_EQ(contents(bb_), "abcdefghij");
    }
    // An address no bucket can have. It must survive the call, which shows that a negative point
    // is refused before the result is written.
    kel_bucket *untouched = reinterpret_cast<kel_bucket *>(0x1);
    EXPECT_EQ(kel_brigade_partition(bb_, -1, &untouched), KEL_EINVAL);
    EXPECT_EQ(untouched, reinterpret_cast<kel_bucket *>(0x1));
}

TEST_F(BrigadeTest, PartitionOfEmptyBrigade) {
    kel_bucket *after = nullptr;
    // In an empty brigade point 0 is already the end. Both calls give the sentinel, so only the
    // status tells the end from a point beyond it.
    EXPECT_EQ(kel_brigade_partition(bb_, 0, &after), KEL_SUCCESS);
    EXPECT_EQ(after, KEL_BRIGADE_SENTINEL(bb_));
    EXPECT_EQ(kel_brigade_partition(bb_, 1, &after), KEL_INCOMPLETE);
    EXPECT_EQ(after, KEL_BRIGADE_SENTINEL(bb_));
}

TEST_F(BrigadeTest, PartitionInsideASocketBucketReadsAndSplits) {
    kel::test::LoopbackPair pair(pool_);
    ASSERT_EQ(pair.send("hello world"), KEL_SUCCESS);
    append(bb_, kel_bucket_socket_create(pair.client, list_));
    kel_bucket *after = nullptr;
    ASSERT_EQ(kel_brigade_partition(bb_, 5, &after), KEL_SUCCESS);
    // Reading the socket puts the bytes into a heap bucket with the socket bucket behind it. The
    // cut at 5 then splits that heap bucket, which makes two.
    EXPECT_EQ(type_names(bb_), (Names{"HEAP", "HEAP", "SOCKET"}));
    EXPECT_EQ(read_bucket(KEL_BRIGADE_FIRST(bb_)), "hello");
    EXPECT_EQ(read_bucket(after), " world");
    // The two halves refer to one buffer, so the cut copied no bytes.
    EXPECT_EQ(refcount_of(after), 2);
}

TEST_F(BrigadeTest, LengthStopsAtAStreamUnlessToldToReadAll) {
    kel_file_t *in, *out;
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    immortal("abc");
    append(bb_, kel_bucket_pipe_create(in, list_));
    kel_off_t len = 0;
    EXPECT_EQ(kel_brigade_length(bb_, 0, &len), KEL_SUCCESS);
    // The pipe's size is unknown without reading it, and -1 reports that with a success status.
    EXPECT_EQ(len, -1);
    ASSERT_EQ(kel_file_write_full(out, "12345", 5, nullptr), KEL_SUCCESS);
    // The writing end has to be closed before everything is read, or the blocking read would wait
    // for an end that never comes.
    ASSERT_EQ(kel_file_close(out), KEL_SUCCESS);
    EXPECT_EQ(kel_brigade_length(bb_, 1, &len), KEL_SUCCESS);
    EXPECT_EQ(len, 8);
    // At its end the pipe bucket has turned into an immortal one. It holds no bytes, since 3 + 5
    // already make up the 8.
    EXPECT_EQ(type_names(bb_), (Names{"IMMORTAL", "HEAP", "IMMORTAL"}));
}

TEST_F(BrigadeTest, LengthReportsAFailingRead) {
    kel_file_t *in, *out;
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_file_pipe_timeout_set(in, 0), KEL_SUCCESS);  // nothing there: would block
    immortal("abcd");
    append(bb_, kel_bucket_pipe_create(in, list_));
    kel_off_t len = 0;
    EXPECT_EQ(kel_brigade_length(bb_, 1, &len), KEL_EAGAIN);
    // On failure the length still reports the bytes counted before the failing bucket, here
    // "abcd". The open writing end is what makes the read a would-block and not an end of file.
    EXPECT_EQ(len, 4);
}

TEST_F(BrigadeTest, FlattenCopiesWhatFits) {
    immortal("0123");
    append(bb_, kel_bucket_flush_create(list_));
    heap("456789");
    // The length goes in as the room and comes out as the bytes copied: room 5 cuts the second
    // data bucket after one byte, and room 64 comes back as 10. The flush marker adds nothing.
    const struct {
        kel_size_t room;
        const char *expect;
    } cases[] = {{4, "0123"}, {5, "01234"}, {10, "0123456789"}, {64, "0123456789"}, {0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        char buf[64];
        memset(buf, '#', sizeof buf);
        kel_size_t len = c.room;
        ASSERT_EQ(kel_brigade_flatten(bb_, buf, &len), KEL_SUCCESS);
        EXPECT_EQ(std::string(buf, len), c.expect);
        // The byte right after the copied ones must still be the filler, so the copy neither
        // overruns its count nor adds a terminating null.
        EXPECT_EQ(buf[len], '#');
    }
    // Flattening only copies; the same brigade serves every case and still holds all its bytes at
    // the end.
    EXPECT_EQ(contents(bb_), "0123456789");
}

TEST_F(BrigadeTest, PflattenGathersEverything) {
    immortal("one ");
    heap("two ");
    append(bb_, kel_bucket_pool_create(kel_pstrdup(pool_, "three"), 5, pool_, list_));
    char *buf = nullptr;
    kel_size_t len = 0;
    ASSERT_EQ(kel_brigade_pflatten(bb_, &buf, &len, pool_), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, len), "one two three");

    kel_brigade_cleanup(bb_);
    // A value the call must overwrite, so that the zero below is known to be its answer for an
    // empty brigade.
    len = 99;
    ASSERT_EQ(kel_brigade_pflatten(bb_, &buf, &len, pool_), KEL_SUCCESS);
    EXPECT_EQ(len, 0u);
}

// A connection the peer resets fails its first read and reads as ended after that: a
// pflatten that measured first and flattened second would hand out the bytes before it as the
// whole brigade.
TEST_F(BrigadeTest, PflattenReturnsTheFailureOfTheMeasure) {
    kel::test::LoopbackPair pair(pool_);
    immortal("before the socket ");
    append(bb_, kel_bucket_socket_create(pair.client, list_));
    // Lingering switched on with a time of zero makes close drop the connection with a reset. It
    // has to be set on the descriptor before the socket is closed.
    const linger reset = {1, 0};
    const int server = kel_socket_fd_get(pair.server);
    ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);  // a reset, not an orderly end

    // Both results start from recognisable values, and the checks below require a failing call to
    // leave them alone.
    char untouched[] = "untouched";
    char *buf = untouched;
    kel_size_t len = 99;
    EXPECT_EQ(kel_brigade_pflatten(bb_, &buf, &len, pool_), KEL_ECONNRESET);
    EXPECT_EQ(buf, untouched);
    EXPECT_EQ(len, 99u);
}

TEST_F(BrigadeTest, ToIovecFillsAtMostTheVectorsGiven) {
    static const char a[] = "aa", b[] = "bbb", c[] = "c";
    for (const char *s : {a, b, c}) append(bb_, kel_bucket_immortal_create(s, strlen(s), list_));
    struct iovec vec[5];
    // The count goes in as the number of vectors available and comes out as the number filled. Two
    // vectors for three buckets is a success, not an error, so a caller has to compare counts if
    // it needs everything.
    const struct { int given, filled; } cases[] = {{2, 2}, {5, 3}, {0, 0}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.given);
        int n = t.given;
        ASSERT_EQ(kel_brigade_to_iovec(bb_, vec, &n), KEL_SUCCESS);
        ASSERT_EQ(n, t.filled);
        const char *expect[] = {a, b, c};
        for (int i = 0; i < n; ++i) {
            // Compares addresses, not text: the vectors must point at the buckets' own bytes. They
            // are valid only as long as those buckets are.
            EXPECT_EQ(vec[i].iov_base, expect[i]);
            EXPECT_EQ(vec[i].iov_len, strlen(expect[i]));
        }
    }
}

// Split line.

class SplitLineTest : public BrigadeTest {
  protected:
    void SetUp() override {
        BrigadeTest::SetUp();
        out_ = kel_brigade_create(pool_, list_);
    }
    // Receives the lines, while bb_ is the input. Splitting off a line appends here and does not
    // empty it first, so tests that want one line at a time clean it up between calls.
    kel_bucket_brigade *out_ = nullptr;
};

TEST_F(SplitLineTest, MovesTheBucketCutAfterTheLineFeed) {
    kel_bucket *e = immortal("ab\ncd");
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
    // The original bucket itself is moved, shortened to 3 bytes; the remainder "cd" is the new
    // bucket left in the input.
    EXPECT_EQ(buckets_of(out_), (std::vector<kel_bucket *>{e}));
    EXPECT_EQ(contents(out_), "ab\n");
    EXPECT_EQ(contents(bb_), "cd");
    EXPECT_EQ(buckets_of(bb_).size(), 1u);
}

TEST_F(SplitLineTest, LineOfAHeapBucketSharesItsBufferWithTheRest) {
    kel_bucket *e = heap("one\ntwo\nthree");
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
    EXPECT_EQ(buckets_of(out_), (std::vector<kel_bucket *>{e}));
    EXPECT_EQ(contents(out_), "one\n");
    ASSERT_EQ(buckets_of(bb_).size(), 1u);
    kel_bucket *rest = KEL_BRIGADE_FIRST(bb_);
    // Same data record, so the split made a second reference and not a second buffer. Each later
    // cut adds one: after the next line the holders are "one\n", "two\n" and "three", hence the
    // count of 3.
    EXPECT_EQ(rest->data, e->data);
    EXPECT_EQ(refcount_of(e), 2);
    EXPECT_EQ(contents(bb_), "two\nthree");
    EXPECT_TRUE(ring_intact(out_));
    EXPECT_TRUE(ring_intact(bb_));
    // The next line comes off the rest the same way, behind the first in the output.
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
    EXPECT_EQ(buckets_of(out_), (std::vector<kel_bucket *>{e, rest}));
    EXPECT_EQ(contents(out_), "one\ntwo\n");
    EXPECT_EQ(refcount_of(e), 3);
    EXPECT_EQ(contents(bb_), "three");
    EXPECT_TRUE(ring_intact(out_));
    EXPECT_TRUE(ring_intact(bb_));
}

// A type of heap buckets with a split of its own.
int split_calls = 0;
// Splits just as the shared helper does and only records that the type's own function was called.
kel_status_t counting_split(kel_bucket *e, kel_size_t point) {
    ++split_calls;
    return kel_bucket_shared_split(e, point);
}
// Fails before touching the bucket, so whatever the caller finds afterwards is the caller's own
// doing.
kel_status_t failing_split(kel_bucket *, kel_size_t) {
    ++split_calls;
    return KEL_ENOMEM;
}

TEST_F(SplitLineTest, BucketIsCutByItsTypesOwnSplit) {
    // A bucket keeps a pointer to its type, and the last case leaves its bucket in bb_ when the
    // test body ends. The types are therefore static and not locals of the body. Each is a copy of
    // the heap type with only name and split replaced.
    static const kel_bucket_type_t counting = [] {
        kel_bucket_type_t t = kel_bucket_type_heap;
        t.name = "COUNTED";
        t.split = counting_split;
        return t;
    }();
    static const kel_bucket_type_t unsplittable = [] {
        kel_bucket_type_t t = kel_bucket_type_heap;
        t.name = "WHOLE";
        t.split = kel_bucket_split_notimpl;
        return t;
    }();
    static const kel_bucket_type_t failing = [] {
        kel_bucket_type_t t = kel_bucket_type_heap;
        t.name = "FAILING";
        t.split = failing_split;
        return t;
    }();
    const struct {
        const kel_bucket_type_t *type;
        kel_status_t status;
        const char *out, *in;
    } cases[] = {
        {&counting, KEL_SUCCESS, "ab\n", "cd"},
        // Not splittable: the whole bucket goes, bytes after the line feed too.
        {&unsplittable, KEL_SUCCESS, "ab\ncd", ""},
        // Any other failure moves nothing.
        {&failing, KEL_ENOMEM, "", "ab\ncd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type->name);
        kel_brigade_cleanup(out_);
        kel_brigade_cleanup(bb_);
        split_calls = 0;
        kel_bucket *e = heap("ab\ncd");
        // Changing the type of a finished heap bucket works because the copied types expect the
        // same data record.
        e->type = c.type;
        EXPECT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), c.status);
        // The unsplittable type uses the library's own function, which does not count, so 0 is
        // expected there; the other two are asked exactly once.
        EXPECT_EQ(split_calls, c.type == &unsplittable ? 0 : 1);
        EXPECT_EQ(contents(out_), c.out);
        EXPECT_EQ(contents(bb_), c.in);
        // Success moves the original bucket to the output, whole or cut. A failure must leave that
        // same bucket at the head of the input.
        EXPECT_EQ(KEL_BRIGADE_FIRST(c.status == KEL_SUCCESS ? out_ : bb_), e);
        EXPECT_TRUE(ring_intact(out_));
        EXPECT_TRUE(ring_intact(bb_));
    }
}

TEST_F(SplitLineTest, LineFeedAtTheEndMovesTheWholeBucket) {
    kel_bucket *e = heap("line\n");
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
    EXPECT_EQ(buckets_of(out_), (std::vector<kel_bucket *>{e}));
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));
    // With the line feed as the last byte there is nothing to cut off. A count of 1 shows that no
    // split was made and no empty remainder created.
    EXPECT_EQ(refcount_of(e), 1);
}

TEST_F(SplitLineTest, LineAcrossBucketsIsGathered) {
    // "ab" is copied into a buffer. The flush marker then ends that run, so "c" starts a second
    // buffer behind it. The bucket with the line feed is cut after "d\n" and moved without
    // copying, which gives the immortal one at the end.
    immortal("ab");
    append(bb_, kel_bucket_flush_create(list_));
    immortal("c");
    immortal("d\nef\n");
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
    EXPECT_EQ(contents(out_), "abcd\n");
    // Small pieces are copied into one buffer; the marker moves as it is.
    EXPECT_EQ(type_names(out_), (Names{"HEAP", "FLUSH", "HEAP", "IMMORTAL"}));
    EXPECT_EQ(contents(bb_), "ef\n");
}

TEST_F(SplitLineTest, PieceWithoutLineFeedIsCopiedOrMovedBySize) {
    // The border lies between 2000 and 2001 bytes: up to 2000 a piece is copied and its bucket
    // destroyed, above that the bucket itself changes brigade.
    const struct {
        kel_size_t size;
        bool moved;
    } cases[] = {{600, false}, {2000, false}, {2001, true}, {3000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        kel_brigade_cleanup(out_);
        // Reset after the cleanup above and not before it: a bucket moved in the previous round is
        // freed by that cleanup and would otherwise be counted in this one.
        free_calls = 0;
        static char buf[3000];
        memset(buf, 'x', sizeof buf);
        kel_bucket *e = kel_bucket_heap_create(buf, c.size, counting_free, list_);
        append(bb_, e);
        // The bytes hold no line feed, so the call ends because the input runs out, which counts
        // as success.
        ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
        EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));
        EXPECT_EQ(contents(out_), std::string(c.size, 'x'));
        ASSERT_EQ(buckets_of(out_).size(), 1u);
        if (c.moved) {
            EXPECT_EQ(KEL_BRIGADE_FIRST(out_), e);
            EXPECT_EQ(free_calls, 0);
        } else {
            EXPECT_NE(KEL_BRIGADE_FIRST(out_), e);
            EXPECT_EQ(free_calls, 1);  // the bucket was destroyed after the copy
        }
    }
}

TEST_F(SplitLineTest, StopsOnceTheLimitIsReached) {
    for (int i = 0; i < 10; ++i) immortal("0123456789");
    // The limit is checked between buckets and does not cut one: after 10 and 20 bytes the call
    // goes on, at 30 it stops. Three buckets have moved and seven remain.
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 25), KEL_SUCCESS);
    EXPECT_EQ(contents(out_), std::string("0123456789") + "0123456789" + "0123456789");
    EXPECT_EQ(buckets_of(bb_).size(), 7u);
    // No line feed and the input runs dry: everything, and success.
    ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 1000), KEL_SUCCESS);
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));
    // The output was not emptied between the calls, so it holds the 30 bytes from before and the
    // 70 of this call.
    EXPECT_EQ(contents(out_).size(), 100u);
}

TEST_F(SplitLineTest, ReadsTheLineOffASocket) {
    kel::test::LoopbackPair pair(pool_);
    ASSERT_EQ(pair.send("VALUE key 0 5\r\nhello\r\nEND\r\n"), KEL_SUCCESS);
    append(bb_, kel_bucket_socket_create(pair.client, list_));
    const char *lines[] = {"VALUE key 0 5\r\n", "hello\r\n", "END\r\n"};
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
        char buf[512];
        kel_size_t len = sizeof buf;
        // A line may arrive in more than one bucket, so it is joined before it is compared.
        ASSERT_EQ(kel_brigade_flatten(out_, buf, &len), KEL_SUCCESS);
        EXPECT_EQ(std::string(buf, len), line);
        kel_brigade_cleanup(out_);
    }
    // Nothing ready yet: the would-block status comes back and the socket bucket stays.
    EXPECT_EQ(kel_brigade_split_line(out_, bb_, KEL_NONBLOCK_READ, 512), KEL_EAGAIN);
    EXPECT_EQ(type_names(bb_), (Names{"SOCKET"}));
}

TEST_F(SplitLineTest, EndlessLineHoldsNoMoreThanTheLimitAndOneRead) {
    kel::test::LoopbackPair pair(pool_);
    const std::string junk(64 * 1024, 'z');
    ASSERT_EQ(pair.send(junk), KEL_SUCCESS);
    // Closing after the data has been sent gives the reader an orderly end, without which the loop
    // below would block once the 65536 bytes are used up.
    ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);
    append(bb_, kel_bucket_socket_create(pair.client, list_));
    const kel_off_t limit = 10000;
    kel_size_t total = 0;
    for (int calls = 0; !KEL_BRIGADE_EMPTY(bb_); ++calls) {
        // Only stops a loop that makes no progress. With at least 10000 bytes taken by every call
        // but the last, seven calls are enough.
        ASSERT_LT(calls, 100);
        ASSERT_EQ(kel_brigade_split_line(out_, bb_, KEL_BLOCK_READ, limit), KEL_SUCCESS);
        kel_off_t held = 0;
        ASSERT_EQ(kel_brigade_length(out_, 0, &held), KEL_SUCCESS);
        // Reading goes on only while less than the limit is held, and one read brings at most one
        // buffer, so the overshoot cannot exceed that size.
        EXPECT_LE(held, limit + KEL_BUCKET_BUFFER_SIZE);
        if (!KEL_BRIGADE_EMPTY(bb_)) {
            // A call may return less than the limit only when the input is used up.
            EXPECT_GE(held, limit);
        }
        // The input never holds more than the one read beyond the socket.
        EXPECT_LE(buckets_of(bb_).size(), 2u);
        total += static_cast<kel_size_t>(held);
        kel_brigade_cleanup(out_);
    }
    // Over all calls no byte was lost or handed out twice.
    EXPECT_EQ(total, junk.size());
}

// Buffered writes.

TEST_F(BrigadeTest, SmallWritesShareOneBuffer) {
    // Together 6000 bytes, which fit the one buffer that the first write allocates at full size.
    const std::string a(3000, 'a'), b(3000, 'b');
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, a.data(), a.size()), KEL_SUCCESS);
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, b.data(), b.size()), KEL_SUCCESS);
    ASSERT_EQ(type_names(bb_), (Names{"HEAP"}));
    EXPECT_EQ(KEL_BRIGADE_FIRST(bb_)->length, 6000u);
    EXPECT_EQ(capacity_of(KEL_BRIGADE_FIRST(bb_)), KEL_BUCKET_BUFFER_SIZE);
    EXPECT_TRUE(contents(bb_) == a + b);
}

TEST_F(BrigadeTest, EmptyWriteAppendsAnEmptyBuffer) {
    // Even zero bytes leave a heap bucket behind, with a full-size buffer that later writes can
    // fill. Code that tests a brigade for emptiness after a write must not take a bucket for data.
    const struct {
        const char *name;
        kel_status_t (*write)(kel_bucket_brigade *);
    } cases[] = {
        {"write",
         [](kel_bucket_brigade *b) { return kel_brigade_write(b, nullptr, nullptr, "", 0); }},
        {"writev",
         [](kel_bucket_brigade *b) { return kel_brigade_writev(b, nullptr, nullptr, nullptr, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kel_brigade_cleanup(bb_);
        ASSERT_EQ(c.write(bb_), KEL_SUCCESS);
        ASSERT_EQ(type_names(bb_), (Names{"HEAP"}));
        EXPECT_EQ(KEL_BRIGADE_FIRST(bb_)->length, 0u);
        EXPECT_EQ(capacity_of(KEL_BRIGADE_FIRST(bb_)), KEL_BUCKET_BUFFER_SIZE);
    }
}

TEST_F(BrigadeTest, WriteTooLargeForTheBufferIsCopiedExactly) {
    // More than the buffer size and no flush to pass it to, so the bytes are copied into an
    // allocation of exactly their length.
    const std::string big(9000, 'q');
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, big.data(), big.size()), KEL_SUCCESS);
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, "0123456789", 10), KEL_SUCCESS);
    auto buckets = buckets_of(bb_);
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[0]->length, 9000u);
    EXPECT_EQ(capacity_of(buckets[0]), 9000u);
    // No room in the exact copy: the small write starts a buffer of its own.
    EXPECT_EQ(buckets[1]->length, 10u);
    EXPECT_EQ(capacity_of(buckets[1]), KEL_BUCKET_BUFFER_SIZE);
    EXPECT_TRUE(contents(bb_) == big + "0123456789");
}

TEST_F(BrigadeTest, SmallWritesPastAFullBufferStartTheNext) {
    // Enough pieces of 16 bytes to fill two buffers to the last byte, plus one that has to open a
    // third. With a buffer of 8000 bytes that is 1001 writes.
    const int writes = 2 * KEL_BUCKET_BUFFER_SIZE / 16 + 1;
    std::string expect;
    for (int i = 0; i < writes; ++i) {
        char piece[17];
        // Sixteen digits and the null fill the array. Each piece is different, so a lost or
        // swapped write shows in the comparison.
        snprintf(piece, sizeof piece, "%016d", i);
        ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, piece, 16), KEL_SUCCESS);
        expect += piece;
    }
    auto buckets = buckets_of(bb_);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0]->length, KEL_BUCKET_BUFFER_SIZE);
    EXPECT_EQ(buckets[1]->length, KEL_BUCKET_BUFFER_SIZE);
    EXPECT_EQ(buckets[2]->length, 16u);
    EXPECT_TRUE(contents(bb_) == expect);
}

TEST_F(BrigadeTest, WriteNeverFillsASharedBuffer) {
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, "abc", 3), KEL_SUCCESS);
    kel_bucket *copy = nullptr;
    kel_bucket *e = KEL_BRIGADE_FIRST(bb_);
    // The copy is not in the brigade but refers to the same buffer, which raises the count to 2.
    ASSERT_EQ(e->type->copy(e, &copy), KEL_SUCCESS);
    EXPECT_EQ(refcount_of(e), 2);
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, "def", 3), KEL_SUCCESS);
    // The first buffer has plenty of room, yet "def" goes into a new bucket, because filling it
    // would change memory that another bucket also refers to.
    EXPECT_EQ(buckets_of(bb_).size(), 2u);
    EXPECT_EQ(read_bucket(e), "abc");
    EXPECT_EQ(read_bucket(copy), "abc");
    EXPECT_EQ(contents(bb_), "abcdef");
    // The copy belongs to no brigade, so no cleanup reaches it and the test has to release it.
    copy->type->destroy(copy->data);
    copy->free_fn(copy);
}

// A flush callback that keeps what the write handed it (the transient buckets are valid only
// during the call) and returns a chosen status.
struct FlushLog {
    int calls = 0;
    std::string seen;
    std::vector<std::string> types;
    // Returned by every call of the callback. With success the interrupted write goes on; any
    // error lets a test see how the writer passes it on.
    kel_status_t rv = KEL_SUCCESS;
};
// Runs inside the write. Types and bytes are copied into the log first, then the brigade is
// emptied, so the writer continues with an empty one and no transient bucket outlasts the call.
kel_status_t log_flush(kel_bucket_brigade *bb, void *ctx) {
    auto *log = static_cast<FlushLog *>(ctx);
    ++log->calls;
    for (auto &t : type_names(bb)) log->types.push_back(t);
    log->seen += contents(bb);
    kel_brigade_cleanup(bb);
    return log->rv;
}

TEST_F(BrigadeTest, WriteHandsLargeDataToTheFlushByReference) {
    FlushLog log;
    log.rv = KEL_EAGAIN;  // passed back unchanged
    std::string big(9000, 'r');
    ASSERT_EQ(kel_brigade_write(bb_, log_flush, &log, big.data(), big.size()), KEL_EAGAIN);
    EXPECT_EQ(log.calls, 1);
    // Transient means that the bucket refers to the caller's bytes; without a flush the same 9000
    // bytes would have been copied to the heap.
    EXPECT_EQ(log.types, (Names{"TRANSIENT"}));
    EXPECT_TRUE(log.seen == big);
    // Data that fits is buffered without a flush.
    ASSERT_EQ(kel_brigade_write(bb_, log_flush, &log, "small", 5), KEL_SUCCESS);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(contents(bb_), "small");
}

TEST_F(BrigadeTest, WritevFillsTheBufferWithWholeVectors) {
    // 7990 bytes leave room for 10.
    const std::string fill(7990, 'f');
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, fill.data(), fill.size()), KEL_SUCCESS);
    char six1[] = "111111", six2[] = "222222", two[] = "33";
    struct iovec vec[] = {{six1, 6}, {six2, 6}, {two, 2}};
    FlushLog log;
    // After the first vector 4 bytes of room remain. The second needs 6, so the flush sees 7996
    // bytes, although the 2 bytes of the third would still have fitted.
    ASSERT_EQ(kel_brigade_writev(bb_, log_flush, &log, vec, 3), KEL_SUCCESS);
    // The first vector fits; the second does not, so the flush runs and a new buffer takes
    // the second and third (the third is not squeezed in before the second).
    EXPECT_EQ(log.calls, 1);
    EXPECT_TRUE(log.seen == fill + "111111");
    ASSERT_EQ(type_names(bb_), (Names{"HEAP"}));
    EXPECT_EQ(contents(bb_), "22222233");
    EXPECT_EQ(capacity_of(KEL_BRIGADE_FIRST(bb_)), KEL_BUCKET_BUFFER_SIZE);

    // Without a flush the first buffer simply stays.
    kel_brigade_cleanup(bb_);
    ASSERT_EQ(kel_brigade_write(bb_, nullptr, nullptr, fill.data(), fill.size()), KEL_SUCCESS);
    ASSERT_EQ(kel_brigade_writev(bb_, nullptr, nullptr, vec, 3), KEL_SUCCESS);
    // One bucket of 7996 bytes and one of 8: the split of the vectors is the same as with a flush,
    // only nothing leaves the brigade.
    EXPECT_EQ(buckets_of(bb_).size(), 2u);
    EXPECT_TRUE(contents(bb_) == fill + "11111122222233");
}

TEST_F(BrigadeTest, WritevAboveTheBufferGivesEachVectorABucket) {
    // Each vector would fit a buffer alone. It is the sum of 9000 that exceeds the size and sends
    // both down the path for large data.
    std::string a(5000, 'a'), b(4000, 'b');
    struct iovec vec[] = {{a.data(), a.size()}, {b.data(), b.size()}};
    FlushLog log;
    ASSERT_EQ(kel_brigade_writev(bb_, log_flush, &log, vec, 2), KEL_SUCCESS);
    EXPECT_EQ(log.types, (Names{"TRANSIENT", "TRANSIENT"}));
    EXPECT_TRUE(log.seen == a + b);
    ASSERT_EQ(kel_brigade_writev(bb_, nullptr, nullptr, vec, 2), KEL_SUCCESS);
    EXPECT_EQ(type_names(bb_), (Names{"HEAP", "HEAP"}));
    // Without a flush each vector gets a heap copy of its exact size, so this bucket has no room
    // left for later writes.
    EXPECT_EQ(capacity_of(KEL_BRIGADE_FIRST(bb_)), 5000u);
    EXPECT_TRUE(contents(bb_) == a + b);
}

TEST_F(BrigadeTest, PutcPutsAndPutstrs) {
    ASSERT_EQ(kel_brigade_putc(bb_, nullptr, nullptr, '<'), KEL_SUCCESS);
    ASSERT_EQ(kel_brigade_puts(bb_, nullptr, nullptr, "puts"), KEL_SUCCESS);
    // Twelve strings, more than the eight taken in one batch, with an empty one among them that
    // must not end the list. The list ends at a null pointer, and the cast matters because a bare
    // NULL may not be passed as a pointer through variable arguments.
    ASSERT_EQ(kel_brigade_putstrs(bb_, nullptr, nullptr, "1", "2", "3", "4", "5", "6", "7", "8",
                                  "9", "10", "", "11", static_cast<char *>(nullptr)),
              KEL_SUCCESS);
    // No strings at all is a success that adds no bytes.
    ASSERT_EQ(kel_brigade_putstrs(bb_, nullptr, nullptr, static_cast<char *>(nullptr)),
              KEL_SUCCESS);
    ASSERT_EQ(kel_brigade_putc(bb_, nullptr, nullptr, '>'), KEL_SUCCESS);
    EXPECT_EQ(contents(bb_), "<puts1234567891011>");
    EXPECT_EQ(type_names(bb_), (Names{"HEAP"}));
}

TEST_F(BrigadeTest, PutstrsStopsAtTheFirstFailingBatch) {
    // Eight strings above the buffer size make the first batch go to the flush.
    const std::string piece(1001, 'p');
    const char *s = piece.c_str();
    FlushLog log;
    log.rv = KEL_EPIPE;
    EXPECT_EQ(kel_brigade_putstrs(bb_, log_flush, &log, s, s, s, s, s, s, s, s, "ninth",
                                  static_cast<char *>(nullptr)),
              KEL_EPIPE);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.seen.size(), 8 * piece.size());
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(bb_));  // the ninth string was never written
}

TEST_F(BrigadeTest, PrintfFormatsThroughTheBuffer) {
    ASSERT_EQ(kel_brigade_printf(bb_, nullptr, nullptr, "%s=%d;%05.1f|%-4s|%x", "n", -42, 3.14159,
                                 "ab", 255),
              KEL_SUCCESS);
    // The C library's result is the reference: "n=-42;003.1|ab  |ff", which covers zero padding,
    // rounding, left alignment and hexadecimal.
    char expect[64];
    snprintf(expect, sizeof expect, "%s=%d;%05.1f|%-4s|%x", "n", -42, 3.14159, "ab", 255);
    EXPECT_EQ(contents(bb_), expect);
}

TEST_F(BrigadeTest, PrintfLongerThanTheBuffer) {
    // With the brackets 20002 bytes, so the formatter has to change buffers in the middle of a
    // single %s.
    const std::string big(20000, 'L');
    ASSERT_EQ(kel_brigade_printf(bb_, nullptr, nullptr, "[%s]", big.c_str()), KEL_SUCCESS);
    EXPECT_TRUE(contents(bb_) == "[" + big + "]");

    // With a flush: full buffers go to it by reference while the call lasts.
    kel_brigade_cleanup(bb_);
    FlushLog log;
    ASSERT_EQ(kel_brigade_printf(bb_, log_flush, &log, "[%s]", big.c_str()), KEL_SUCCESS);
    EXPECT_GE(log.calls, 1);
    // What did not fill a last buffer stays in the brigade, so the full text is what the flush saw
    // followed by what is left.
    EXPECT_TRUE(log.seen + contents(bb_) == "[" + big + "]");

    // A flush that fails stops the formatting.
    kel_brigade_cleanup(bb_);
    FlushLog failing;
    failing.rv = KEL_ECONNRESET;
    // The result is -1 and not the status of the callback, unlike write and putstrs, which hand
    // that status back. A caller that needs the cause has to keep it in the callback's context.
    EXPECT_EQ(kel_brigade_printf(bb_, log_flush, &failing, "[%s]", big.c_str()), -1);
    EXPECT_EQ(failing.calls, 1);
}

TEST_F(BrigadeTest, InsertFileAppendsOneFileBucket) {
    kel::test::TempDir dir;
    std::string path = dir.file("f");
    FILE *fp = fopen(path.c_str(), "w");
    fputs("0123456789", fp);
    // Closing writes the buffered bytes out, so they are in the file before it is opened for
    // reading.
    fclose(fp);
    kel_file_t *f;
    ASSERT_EQ(kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, 0, pool_), KEL_SUCCESS);
    immortal("<");
    // Offset 2 and length 6 select "234567" from the ten digits. The returned bucket is already
    // linked at the tail of the brigade.
    kel_bucket *e = kel_brigade_insert_file(bb_, f, 2, 6, pool_);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(KEL_BRIGADE_LAST(bb_), e);
    EXPECT_EQ(e->type, &kel_bucket_type_file);
    EXPECT_EQ(e->start, 2);
    EXPECT_EQ(e->length, 6u);
    EXPECT_EQ(contents(bb_), "<234567");
    // A negative length and a negative offset are both refused with null, so the result has to be
    // checked before use.
    EXPECT_EQ(kel_brigade_insert_file(bb_, f, 0, -1, pool_), nullptr);
    EXPECT_EQ(kel_brigade_insert_file(bb_, f, -1, 1, pool_), nullptr);
}

}  // namespace
