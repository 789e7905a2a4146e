// SPDX-License-Identifier: MIT
// Tests of the I/O bucket types on real files, maps, pipes and loopback sockets.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "bucket_test.h"

namespace {

using kel::test::buckets_of;
using kel::test::BucketTest;
using kel::test::contents;
using kel::test::destroy_bucket;
using kel::test::read_bucket;
using kel::test::refcount_of;
using kel::test::type_names;
using Names = std::vector<std::string>;

// Drives the file, map, pipe and socket buckets through the function pointers of their type
// tables, then checks both the bytes and the bucket types left behind. The central rule is that a
// read turns the bucket itself into one piece in memory and links a new bucket for the rest behind
// it. Tests therefore stream by reading the first bucket, deleting it and going on until the ring
// is empty or the stream has ended. Most buckets sit in the ring kept by the fixture, which
// destroys what is left there; those made outside it are destroyed by the test. Open descriptors
// and live mappings are counted through /proc, so these tests need Linux.
constexpr kel_size_t kMiB = 1024 * 1024;

// Bytes that differ with their position, so a piece read from the wrong offset shows.
std::string pattern(kel_size_t n) {
    std::string s(n, '\0');
    // Values run from '!' to 'z', so failures stay printable. The i * 7 term alone repeats after
    // 90 bytes; i / 997 shifts the sequence by one step each 997 bytes, so the whole repeats only
    // after 89730. Byte 0 is '!' and byte 8000 is '=', since (56000 + 8) % 90 is 28.
    for (kel_size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + i / 997) % 90);
    return s;
}

void write_file(const std::string &path, const std::string &bytes) {
    // Mode "wb" empties an existing file, so a test may write the same name twice. The assertions
    // here return from this function only: the caller still goes on after a failure.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(fclose(f), 0);
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so the
// number means something only as a difference between two calls.
int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Fixture for buckets linked in a ring. TearDown destroys what is still linked before the base
// fixture's own TearDown runs, so a test that stops at a failed assertion leaves nothing behind in
// the ring.
class IoBucketTest : public BucketTest {
  protected:
    void SetUp() override {
        BucketTest::SetUp();
        // The sentinel is the ring's head seen as a bucket; only its links are used. Linked to
        // itself it stands for an empty ring, and this must be set before anything is appended.
        kel_bucket *s = KEL_BRIGADE_SENTINEL(&ring_);
        s->next = s->prev = s;
        bb_ = &ring_;
    }
    void TearDown() override {
        while (!KEL_BRIGADE_EMPTY(bb_)) delete_first();
        BucketTest::TearDown();
    }
    // A file bucket appended to the ring.
    kel_bucket *insert_file(kel_file_t *f, kel_off_t start, kel_size_t len, int mmap = 1) {
        // The ring owns the returned bucket: delete_first or TearDown destroys it, so a caller
        // must not. The pointer is for looking at the bucket or its record.
        kel_bucket *e = kel_bucket_file_create(f, start, len, pool_, list_);
        kel_bucket_file_enable_mmap(e, mmap);
        kel::test::append(bb_, e);
        return e;
    }
    // Without a pool given, the handle goes into pool_; a default argument cannot name a member,
    // hence the null. The file is written and closed first, so its bytes are there when it is
    // opened. The open is checked with EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    kel_file_t *open_file(const std::string &name, const std::string &bytes,
                          kel_int32_t flags = KEL_FOPEN_READ, kel_pool_t *p = nullptr) {
        std::string path = dir_.file(name);
        write_file(path, bytes);
        kel_file_t *f = nullptr;
        EXPECT_EQ(kel_file_open(&f, path.c_str(), flags, 0, p ? p : pool_), KEL_SUCCESS);
        return f;
    }
    // Reads the first bucket of the brigade; its bytes, and its status in *rv.
    std::string read_first(kel_status_t *rv, kel_read_mode_t mode = KEL_BLOCK_READ) {
        // The ring must not be empty. The bytes are copied out, so the result stays valid after
        // delete_first. They are returned even when the status is an error, which the end-of-file
        // test depends on; a null pointer becomes an empty string.
        kel_bucket *e = KEL_BRIGADE_FIRST(bb_);
        const char *s = nullptr;
        kel_size_t n = 0;
        *rv = e->type->read(e, &s, &n, mode);
        return std::string(s ? s : "", s ? n : 0);
    }
    // Needs a ring that is not empty. When the bucket is the last one, both neighbours are the
    // sentinel, which ends up linked to itself again, so the ring counts as empty.
    void delete_first() {
        kel_bucket *e = KEL_BRIGADE_FIRST(bb_);
        e->prev->next = e->next;
        e->next->prev = e->prev;
        destroy_bucket(e);
    }
    kel::test::TempDir dir_;
    // A ring with a brigade's head, kept by hand: the buckets here need no brigade of a pool.
    kel_bucket_brigade ring_{};
    kel_bucket_brigade *bb_ = nullptr;
};

TEST_F(IoBucketTest, TenMiBFileComesInPieces) {
    const std::string bytes = pattern(10 * kMiB);
    // The bucket type and the full piece size expected with mapping on and with mapping off.
    const struct {
        int mmap;
        const char *piece_type;
        kel_size_t piece;
    } cases[] = {{1, "MMAP", KEL_BUCKET_MMAP_LIMIT}, {0, "HEAP", KEL_BUCKET_BUFFER_SIZE}};
    kel_file_t *f = open_file("big", bytes);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.piece_type);
        kel_bucket *e = insert_file(f, 0, 10 * kMiB);
        // insert_file has already switched mapping on; this sets it as the case asks, before the
        // first read settles how the piece is fetched.
        ASSERT_EQ(kel_bucket_file_enable_mmap(e, c.mmap), KEL_SUCCESS);
        kel_status_t rv;
        std::string first = read_first(&rv);
        ASSERT_EQ(rv, KEL_SUCCESS);
        EXPECT_EQ(type_names(bb_), (Names{c.piece_type, "FILE"}));
        EXPECT_EQ(first.size(), c.piece);
        EXPECT_TRUE(first == bytes.substr(0, c.piece));
        kel_bucket *rest = KEL_BRIGADE_LAST(bb_);
        // The rest starts where the piece ended: with the 8000-byte buffer it has start 8000 and
        // length 10485760 - 8000 = 10477760.
        EXPECT_EQ(rest->start, static_cast<kel_off_t>(c.piece));
        EXPECT_EQ(rest->length, 10 * kMiB - c.piece);
        // The rest, piece by piece, in order.
        std::string all = first;
        delete_first();
        // An ordered set, so its last element is the largest piece. It cannot be empty at the
        // check below when a file bucket was left after the first read.
        std::set<kel_size_t> sizes;
        while (!KEL_BRIGADE_EMPTY(bb_)) {
            std::string piece = read_first(&rv);
            ASSERT_EQ(rv, KEL_SUCCESS);
            EXPECT_STREQ(KEL_BRIGADE_FIRST(bb_)->type->name, c.piece_type);
            sizes.insert(piece.size());
            all += piece;
            delete_first();
        }
        // Only an upper bound, because the last piece may be short: 10485760 bytes are 1310 full
        // buffers of 8000 and one piece of 5760.
        EXPECT_LE(*sizes.rbegin(), c.piece);
        EXPECT_TRUE(all == bytes);
    }
}

TEST_F(IoBucketTest, EmptyRangeReadsNothingAndLeavesNoFileBucket) {
    kel_file_t *f = open_file("some", "some bytes");
    // Offset 3 lies inside the 10-byte file, but the length is 0. The read succeeds instead of
    // reporting the end, and although mapping is on, the bucket becomes an empty heap bucket with
    // nothing behind it.
    insert_file(f, 3, 0);
    kel_status_t rv;
    EXPECT_EQ(read_first(&rv), "");
    EXPECT_EQ(rv, KEL_SUCCESS);
    EXPECT_EQ(type_names(bb_), (Names{"HEAP"}));
}

TEST_F(IoBucketTest, FileShorterThanItsRangeReportsTheEnd) {
    const std::string bytes = pattern(10000);
    for (int mmap : {1, 0}) {
        SCOPED_TRACE(mmap);
        kel_file_t *f = open_file("short", bytes);
        // The range claims 20000 bytes of a 10000-byte file. Even with mapping switched on, the
        // pieces come out as heap buckets, so both passes expect the same result.
        insert_file(f, 0, 20000, mmap);
        kel_status_t rv;
        std::string got = read_first(&rv);
        EXPECT_EQ(rv, KEL_SUCCESS);
        EXPECT_EQ(got.size(), KEL_BUCKET_BUFFER_SIZE);
        EXPECT_EQ(type_names(bb_), (Names{"HEAP", "FILE"}));
        delete_first();
        got = read_first(&rv);
        // The second read delivers the last 2000 bytes and reports the end in the same call. A
        // caller that drops the bytes on KEL_EOF would lose them. No file bucket follows, though
        // the range promised 10000 bytes more.
        EXPECT_EQ(rv, KEL_EOF);
        EXPECT_TRUE(got == bytes.substr(KEL_BUCKET_BUFFER_SIZE));
        EXPECT_EQ(type_names(bb_), (Names{"HEAP"}));
        delete_first();
    }
}

TEST_F(IoBucketTest, CopiedFileBucketReleasesItsRecordOnce) {
    kel_file_t *f = open_file("ten", "0123456789");
    kel_bucket *a = kel_bucket_file_create(f, 2, 5, pool_, list_);
    kel_bucket_file_enable_mmap(a, 0);
    void *record = a->data;
    kel_bucket *b;
    ASSERT_EQ(a->type->copy(a, &b), KEL_SUCCESS);
    // Makes the copy a ring of its own, so that work on its links cannot reach the neighbours of
    // its source.
    b->next = b->prev = b;
    EXPECT_EQ(read_bucket(a), "23456");
    EXPECT_EQ(a->type, &kel_bucket_type_heap);
    // Reading turned a into a heap bucket and gave up its hold, taking the count from 2 to 1. The
    // record may still be looked at through the saved pointer only because b holds it.
    EXPECT_EQ(static_cast<kel_bucket_file *>(record)->refcount.count, 1);
    EXPECT_EQ(read_bucket(b), "23456");  // the last holder lets go of the record
    // The allocator hands out the chunk freed last first, so getting the record's address back
    // shows that the read of b released it.
    EXPECT_EQ(kel_bucket_alloc(sizeof(kel_bucket_file), list_), record);
    destroy_bucket(a);
    destroy_bucket(b);
}

TEST_F(IoBucketTest, SetAsideMovesTheHandleOnlyIntoALongerLivingPool) {
    kel_pool_t *child;
    ASSERT_EQ(kel_pool_create(&child, pool_), KEL_SUCCESS);

    // The handle's pool outlives the one asked for: nothing changes.
    kel_file_t *f = open_file("a", "abcdef");
    kel_bucket *e = kel_bucket_file_create(f, 0, 6, pool_, list_);
    auto *a = static_cast<kel_bucket_file *>(e->data);
    // pool_ is the parent of child and lives at least as long, so the handle can stay where it is.
    EXPECT_EQ(e->type->setaside(e, child), KEL_SUCCESS);
    EXPECT_EQ(a->file, f);
    EXPECT_EQ(a->read_pool, pool_);
    destroy_bucket(e);

    // A handle in the child moves up to the parent and survives the child.
    f = open_file("b", "ghijkl", KEL_FOPEN_READ, child);
    e = kel_bucket_file_create(f, 1, 4, child, list_);
    // With mapping off, the read further down has to go through the moved handle itself.
    kel_bucket_file_enable_mmap(e, 0);
    a = static_cast<kel_bucket_file *>(e->data);
    EXPECT_EQ(e->type->setaside(e, pool_), KEL_SUCCESS);
    EXPECT_EQ(kel_file_pool_get(a->file), pool_);
    EXPECT_EQ(a->read_pool, pool_);
    // Destroying the child ends what was still tied to it. The read after this works only if the
    // handle really moved. The range starts at 1 and is 4 long, so "ghijkl" gives "hijk".
    kel_pool_destroy(child);
    EXPECT_EQ(read_bucket(e), "hijk");
    destroy_bucket(e);
}

TEST_F(IoBucketTest, SharedHandleIsReopenedWithoutTouchingTheFile) {
    // Opened to be shared between threads, and to create and empty the file: the reopen for
    // reading must not empty it again or delete it.
    std::string path = dir_.file("shared");
    kel_file_t *f;
    ASSERT_EQ(kel_file_open(&f, path.c_str(),
                            KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE |
                                KEL_FOPEN_TRUNCATE | KEL_FOPEN_XTHREAD,
                            KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    const std::string bytes = pattern(9000);
    // Writing leaves the handle's position at 9000, the end of the file. The bucket carries its
    // own offset, 0, so its read must not start from that position.
    ASSERT_EQ(kel_file_write_full(f, bytes.data(), bytes.size(), nullptr), KEL_SUCCESS);
    kel_bucket *e = insert_file(f, 0, bytes.size(), 0);
    auto *a = static_cast<kel_bucket_file *>(e->data);
    kel_status_t rv;
    // Of 9000 bytes the first read takes 8000, so a file bucket for 1000 bytes stays linked and
    // keeps the record behind a alive for the checks below.
    EXPECT_EQ(read_first(&rv).size(), KEL_BUCKET_BUFFER_SIZE);
    ASSERT_EQ(rv, KEL_SUCCESS);
    EXPECT_NE(a->file, f);  // the rest still holds the record
    EXPECT_EQ(kel_file_flags_get(a->file) & KEL_FOPEN_XTHREAD, 0);
    EXPECT_EQ(kel_file_flags_get(f) & KEL_FOPEN_XTHREAD, KEL_FOPEN_XTHREAD);
    // The heap bucket is read again, then the last 1000 bytes come through the reopened handle.
    // Had the reopen emptied or deleted the file, these bytes would be missing.
    EXPECT_TRUE(contents(bb_) == bytes);
}

TEST_F(IoBucketTest, MapBucketReadsAndSetsAsideByDuplicating) {
    kel_pool_t *map_pool, *other;
    ASSERT_EQ(kel_pool_create(&map_pool, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&other, pool_), KEL_SUCCESS);
    // inner is a child of map_pool and goes with it, while other is its sibling and can outlive
    // it. The two set-aside cases below rest on this difference.
    kel_pool_t *inner;
    ASSERT_EQ(kel_pool_create(&inner, map_pool), KEL_SUCCESS);
    kel_file_t *f = open_file("map", "mapped bytes");
    kel_mmap_t *mm;
    ASSERT_EQ(kel_mmap_create(&mm, f, 0, 12, KEL_MMAP_READ, map_pool), KEL_SUCCESS);
    // Offset 7 skips "mapped ", so the 5 bytes are "bytes".
    kel_bucket *e = kel_bucket_mmap_create(mm, 7, 5, list_);
    EXPECT_EQ(read_bucket(e), "bytes");

    // Into a pool the map's pool outlives: the same map.
    EXPECT_EQ(e->type->setaside(e, inner), KEL_SUCCESS);
    EXPECT_EQ(static_cast<kel_bucket_mmap *>(e->data)->mmap, mm);

    // Into an unrelated pool: a duplicate there, which outlives the first map's pool.
    EXPECT_EQ(e->type->setaside(e, other), KEL_SUCCESS);
    kel_mmap_t *dup = static_cast<kel_bucket_mmap *>(e->data)->mmap;
    EXPECT_NE(dup, mm);
    EXPECT_EQ(dup->cntxt, other);
    // The bucket now has a record of its own with a single holder, pointing at the duplicate.
    EXPECT_EQ(refcount_of(e), 1);
    // Ends the first map. The bucket can still be read because its duplicate belongs to other.
    kel_pool_destroy(map_pool);
    EXPECT_EQ(read_bucket(e), "bytes");
    destroy_bucket(e);
    kel_pool_destroy(other);
}

TEST_F(IoBucketTest, MapBucketFailsOnceItsPoolIsCleared) {
    kel_pool_t *map_pool;
    ASSERT_EQ(kel_pool_create(&map_pool, pool_), KEL_SUCCESS);
    kel_file_t *f = open_file("gone", "gone soon");
    kel_mmap_t *mm;
    ASSERT_EQ(kel_mmap_create(&mm, f, 0, 9, KEL_MMAP_READ, map_pool), KEL_SUCCESS);
    kel_bucket *e = kel_bucket_mmap_create(mm, 0, 9, list_);
    // The halves "gone" and " soon" share one record, so the loss of the map has to show in both
    // of them.
    ASSERT_EQ(e->type->split(e, 4), KEL_SUCCESS);
    kel_bucket *tail = e->next;
    kel_pool_clear(map_pool);
    // read_bucket reports a failed read as text with the status in it. Reading and setting aside
    // must both fail here rather than touch memory that is no longer mapped, and the buckets must
    // still be destroyable.
    EXPECT_EQ(read_bucket(e), "<status " + std::to_string(KEL_EINVAL) + ">");
    EXPECT_EQ(e->type->setaside(e, pool_), KEL_EINVAL);
    EXPECT_EQ(read_bucket(tail), "<status " + std::to_string(KEL_EINVAL) + ">");
    destroy_bucket(tail);
    destroy_bucket(e);
    kel_pool_destroy(map_pool);
}

TEST_F(IoBucketTest, MapBucketBeyondItsMapIsRefused) {
    kel_file_t *f = open_file("small", "small");
    kel_mmap_t *mm;
    ASSERT_EQ(kel_mmap_create(&mm, f, 0, 5, KEL_MMAP_READ, pool_), KEL_SUCCESS);
    // Start 3 plus length 10 is 13, beyond the 5 mapped bytes. Creating the bucket does not fail;
    // the read does, and it gives nothing, not even the two bytes "ll" that are inside the map.
    kel_bucket *e = kel_bucket_mmap_create(mm, 3, 10, list_);
    EXPECT_EQ(read_bucket(e), "<status " + std::to_string(KEL_EINVAL) + ">");
    destroy_bucket(e);
}

TEST_F(IoBucketTest, LinesOfAFileComeOutWholeMappedOrRead) {
    // Lines of 97 bytes, so the 8000-byte read pieces end inside lines.
    std::string text;
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        text += n + std::string(96 - n.size(), '.') + "\n";
    }
    text += "no line feed";
    kel_file_t *f = open_file("lines", text);
    for (int mmap : {1, 0}) {
        SCOPED_TRACE(mmap);
        insert_file(f, 0, text.size(), mmap);
        kel_bucket_brigade *out = kel_brigade_create(pool_, list_);
        size_t pos = 0;
        while (!KEL_BRIGADE_EMPTY(bb_)) {
            // The limit of 512 is well above 97, so a line ends at its line feed or at the end of
            // the data, not at the limit.
            ASSERT_EQ(kel_brigade_split_line(out, bb_, KEL_BLOCK_READ, 512), KEL_SUCCESS);
            size_t end = text.find('\n', pos);
            // The line feed belongs to its line, hence the + 1. After position 29100 there is
            // none, so the last line runs to the end of the text.
            end = end == std::string::npos ? text.size() : end + 1;
            ASSERT_EQ(contents(out), text.substr(pos, end - pos));
            // A mapped file is one piece, so its lines are cuts of one map; read lines that
            // cross a piece come in a copy and a cut of the next piece; the short end without
            // a line feed is copied.
            Names types = type_names(out);
            if (end == text.size()) {
                EXPECT_EQ(types, Names{"HEAP"});
            } else if (mmap) {
                EXPECT_EQ(types, Names{"MMAP"});
            } else {
                EXPECT_TRUE(types == Names{"HEAP"} || types == (Names{"HEAP", "HEAP"}));
            }
            pos = end;
            // Empties out for the next line; otherwise its contents would pile up and differ from
            // the single line expected.
            kel_brigade_cleanup(out);
        }
        EXPECT_EQ(pos, text.size());
        kel_brigade_destroy(out);
    }
}

TEST_F(IoBucketTest, LineOfAMapWhosePoolWentIsRefused) {
    kel_pool_t *map_pool;
    ASSERT_EQ(kel_pool_create(&map_pool, pool_), KEL_SUCCESS);
    kel_file_t *f = open_file("gone", "gone\nsoon");
    kel_mmap_t *mm;
    ASSERT_EQ(kel_mmap_create(&mm, f, 0, 9, KEL_MMAP_READ, map_pool), KEL_SUCCESS);
    kel_bucket *e = kel_bucket_mmap_create(mm, 0, 9, list_);
    kel::test::append(bb_, e);
    kel_pool_clear(map_pool);
    kel_bucket_brigade *out = kel_brigade_create(pool_, list_);
    // The refusal must leave both brigades as they were: nothing half moved into out, and the same
    // bucket e, neither split nor replaced, still in the ring for delete_first.
    EXPECT_EQ(kel_brigade_split_line(out, bb_, KEL_BLOCK_READ, 512), KEL_EINVAL);
    EXPECT_TRUE(KEL_BRIGADE_EMPTY(out));
    EXPECT_EQ(buckets_of(bb_), std::vector<kel_bucket *>{e});
    delete_first();
    kel_pool_destroy(map_pool);
}

// Memory while streaming a file of 1 GiB (sparse, so nothing is written to disk): the brigade
// never holds more than one map piece or one read buffer, and pieces are released as they go.
int mappings_of(const std::string &path) {
    FILE *f = fopen("/proc/self/maps", "r");
    // Room for a path of 4096 bytes and the address and permission fields before it, so that a
    // mapping arrives as one line.
    char line[4096 + 256];
    int n = 0;
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        // A line ends with the path and a line feed, so the path is compared just before the last
        // character. In a 100-character line a 20-character path is sought at 79. The size check
        // comes first because the subtraction is unsigned and would wrap on a short line.
        if (l.size() > path.size() && l.compare(l.size() - path.size() - 1, path.size(), path) == 0)
            ++n;
    }
    fclose(f);
    return n;
}

TEST_F(IoBucketTest, StreamingAGigabyteHoldsOnePieceAtATime) {
    const kel_off_t kGiB = 1024 * 1024 * 1024;
    std::string path = dir_.file("sparse");
    write_file(path, "head");
    // Extends the file to 1 GiB with a hole after "head"; the hole reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), kGiB), 0);
    kel_file_t *f;
    ASSERT_EQ(kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, 0, pool_), KEL_SUCCESS);
    const struct {
        int mmap;
        kel_size_t piece;
    } cases[] = {{1, KEL_BUCKET_MMAP_LIMIT}, {0, KEL_BUCKET_BUFFER_SIZE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mmap);
        insert_file(f, 0, kGiB, c.mmap);
        kel_off_t total = 0;
        // The distinct addresses of the read buffers, which tell whether memory is used again or
        // grows with the file.
        std::set<const char *> buffers;
        kel_size_t most_held = 0;
        int most_maps = 0;
        while (!KEL_BRIGADE_EMPTY(bb_)) {
            kel_status_t rv;
            std::string_view piece;
            {
                kel_bucket *first = KEL_BRIGADE_FIRST(bb_);
                const char *s;
                kel_size_t n;
                rv = first->type->read(first, &s, &n, KEL_BLOCK_READ);
                ASSERT_EQ(rv, KEL_SUCCESS);
                // A view into the bucket's own memory, valid only until delete_first at the end of
                // the round.
                piece = std::string_view(s, n);
                if (!c.mmap) buffers.insert(s);
            }
            // Everything in memory now: every bucket but a file bucket for the rest.
            kel_size_t held = 0;
            for (kel_bucket *b : buckets_of(bb_))
                if (b->type != &kel_bucket_type_file) held += b->length;
            most_held = std::max(most_held, held);
            // Reading the list of mappings is slow, so it is sampled at each 16th piece, the first
            // included. The piece just read is still held then, so one mapping is the expected
            // peak.
            if (c.mmap && (total / static_cast<kel_off_t>(c.piece)) % 16 == 0)
                most_maps = std::max(most_maps, mappings_of(path));
            if (total == 0) {
                EXPECT_EQ(piece.substr(0, 4), "head");
            }
            ASSERT_LE(piece.size(), c.piece);
            total += static_cast<kel_off_t>(piece.size());
            delete_first();
        }
        EXPECT_EQ(total, kGiB);
        EXPECT_EQ(most_held, c.piece);
        if (c.mmap) {
            EXPECT_EQ(most_maps, 1);
            // pool_ is still alive, so it was destroying the buckets that removed the mappings,
            // not the end of the pool.
            EXPECT_EQ(mappings_of(path), 0);
        } else {
            // Each buffer goes back before the next is taken, so the same memory serves.
            EXPECT_LE(buffers.size(), 2u);
        }
    }
}

// Pipes and sockets.

class StreamBucketTest : public IoBucketTest {};

TEST_F(StreamBucketTest, PipeReadsPiecesThenClosesAtTheEnd) {
    kel_file_t *in, *out;
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    const std::string bytes = pattern(20000);
    // Nobody reads yet, so the 20000 bytes must fit in the pipe's own buffer, 64 KiB by default on
    // Linux; a blocking write beyond it would hang here.
    ASSERT_EQ(kel_file_write_full(out, bytes.data(), bytes.size(), nullptr), KEL_SUCCESS);
    // With the write end closed, the reader finds an end after the last byte instead of waiting
    // for more.
    ASSERT_EQ(kel_file_close(out), KEL_SUCCESS);
    kel_bucket *e = kel_bucket_pipe_create(in, list_);
    // A stream's length is unknown until its end: -1 stands for that in both fields. The data
    // pointer is the handle itself, with no counted record between.
    EXPECT_EQ(e->length, static_cast<kel_size_t>(-1));
    EXPECT_EQ(e->start, -1);
    EXPECT_EQ(e->data, in);
    kel::test::append(bb_, e);

    kel_status_t rv;
    std::string first = read_first(&rv);
    ASSERT_EQ(rv, KEL_SUCCESS);
    EXPECT_EQ(first.size(), KEL_BUCKET_BUFFER_SIZE);
    EXPECT_EQ(type_names(bb_), (Names{"HEAP", "PIPE"}));
    EXPECT_EQ(static_cast<kel_bucket_heap *>(KEL_BRIGADE_FIRST(bb_)->data)->capacity,
              KEL_BUCKET_BUFFER_SIZE);
    EXPECT_EQ(KEL_BRIGADE_LAST(bb_)->data, in);

    std::string all = first;
    delete_first();
    int before = 0;
    for (;;) {
        // Taken again before each read, so the last value is from just before the read that meets
        // the end.
        before = open_descriptors();
        std::string piece = read_first(&rv);
        ASSERT_EQ(rv, KEL_SUCCESS);
        // The end shows as a bucket changed to the immortal type, with success as its status. It
        // is left in the ring for the check below.
        if (KEL_BRIGADE_FIRST(bb_)->type == &kel_bucket_type_immortal) break;
        all += piece;
        delete_first();
    }
    EXPECT_TRUE(all == bytes);
    EXPECT_EQ(type_names(bb_), (Names{"IMMORTAL"}));
    EXPECT_EQ(open_descriptors(), before - 1);  // the pipe closed at its end
}

TEST_F(StreamBucketTest, PipeNonBlockingReadWithNothingReady) {
    // A negative timeout waits for ever and the other waits five seconds. A non-blocking read has
    // to return at once under both, and leave the setting as it found it.
    const kel_interval_t timeouts[] = {-1, 5 * KEL_USEC_PER_SEC};
    for (kel_interval_t t : timeouts) {
        SCOPED_TRACE(t);
        kel_file_t *in, *out;
        ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_file_pipe_timeout_set(in, t), KEL_SUCCESS);
        kel_bucket *e = kel_bucket_pipe_create(in, list_);
        const char *s;
        kel_size_t n;
        EXPECT_EQ(e->type->read(e, &s, &n, KEL_NONBLOCK_READ), KEL_EAGAIN);
        EXPECT_EQ(e->type, &kel_bucket_type_pipe);
        EXPECT_EQ(e->length, static_cast<kel_size_t>(-1));
        // Still alone in its ring: a read that got nothing must not link a bucket for the rest.
        EXPECT_EQ(e->next, e);
        kel_interval_t now;
        ASSERT_EQ(kel_file_pipe_timeout_get(in, &now), KEL_SUCCESS);
        EXPECT_EQ(now, t);
        // Once bytes are there the same bucket reads them.
        ASSERT_EQ(kel_file_write_full(out, "late", 4, nullptr), KEL_SUCCESS);
        EXPECT_EQ(read_bucket(e, KEL_NONBLOCK_READ), "late");
        // The write end is still open, so the stream goes on in a new pipe bucket, which has to be
        // destroyed too.
        kel_bucket *rest = e->next;
        EXPECT_EQ(rest->type, &kel_bucket_type_pipe);
        destroy_bucket(rest);
        destroy_bucket(e);
    }
}

TEST_F(StreamBucketTest, StreamBucketsRefuseSetAsideSplitAndCopy) {
    kel_file_t *in, *out;
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    kel::test::LoopbackPair pair(pool_);
    kel_bucket *buckets[] = {kel_bucket_pipe_create(in, list_),
                             kel_bucket_socket_create(pair.client, list_)};
    for (kel_bucket *e : buckets) {
        SCOPED_TRACE(e->type->name);
        kel_bucket *c = nullptr;
        // The handles stay with pool_: destroying these buckets does not close them, so the
        // refusals leave nothing to undo.
        EXPECT_EQ(e->type->setaside(e, pool_), KEL_ENOTIMPL);
        EXPECT_EQ(e->type->split(e, 1), KEL_ENOTIMPL);
        EXPECT_EQ(e->type->copy(e, &c), KEL_ENOTIMPL);
        destroy_bucket(e);
    }
}

TEST_F(StreamBucketTest, SocketReadLeavesANewSocketBucket) {
    kel::test::LoopbackPair pair(pool_);
    const std::string bytes = pattern(20000);
    ASSERT_EQ(pair.send(bytes), KEL_SUCCESS);
    kel_bucket *e = kel_bucket_socket_create(pair.client, list_);
    const char *s;
    kel_size_t n;
    ASSERT_EQ(e->type->read(e, &s, &n, KEL_BLOCK_READ), KEL_SUCCESS);
    EXPECT_GT(n, 0u);
    // A socket may return fewer bytes than were sent, so the test accepts a length from 1 to the
    // buffer size and compares just that much.
    EXPECT_LE(n, KEL_BUCKET_BUFFER_SIZE);
    EXPECT_TRUE(std::string(s, n) == bytes.substr(0, n));
    EXPECT_EQ(e->type, &kel_bucket_type_heap);
    // The capacity is the full buffer even after a short read, so the heap bucket took over the
    // read buffer rather than a copy cut to length.
    EXPECT_EQ(static_cast<kel_bucket_heap *>(e->data)->capacity, KEL_BUCKET_BUFFER_SIZE);
    kel_bucket *rest = e->next;
    EXPECT_EQ(rest->type, &kel_bucket_type_socket);
    EXPECT_EQ(rest->data, pair.client);
    EXPECT_EQ(rest->length, static_cast<kel_size_t>(-1));
    destroy_bucket(rest);
    destroy_bucket(e);
}

TEST_F(StreamBucketTest, SocketReadAfterPeerClosedEndsTheStream) {
    kel::test::LoopbackPair pair(pool_);
    ASSERT_EQ(pair.send("last words"), KEL_SUCCESS);
    // The bytes already sent still arrive; only after them does the client see the end of the
    // stream.
    ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);
    kel::test::append(bb_, kel_bucket_socket_create(pair.client, list_));
    EXPECT_EQ(contents(bb_), "last words");
    EXPECT_EQ(type_names(bb_), (Names{"HEAP", "IMMORTAL"}));
    EXPECT_EQ(KEL_BRIGADE_LAST(bb_)->length, 0u);
    EXPECT_GE(kel_socket_fd_get(pair.client), 0);  // the socket stays open
    // A later pass finds no socket bucket to read.
    EXPECT_EQ(contents(bb_), "last words");
    EXPECT_EQ(type_names(bb_), (Names{"HEAP", "IMMORTAL"}));
}

TEST_F(StreamBucketTest, SocketNonBlockingReadWithNothingReady) {
    const kel_interval_t timeouts[] = {-1, 2 * KEL_USEC_PER_SEC};
    for (kel_interval_t t : timeouts) {
        SCOPED_TRACE(t);
        kel::test::LoopbackPair pair(pool_);
        ASSERT_EQ(kel_socket_timeout_set(pair.client, t), KEL_SUCCESS);
        kel_bucket *e = kel_bucket_socket_create(pair.client, list_);
        const char *s;
        kel_size_t n;
        // Under the negative timeout a read that waited would never come back, as the peer sends
        // nothing. The bucket must stay a socket bucket, ready for a later read.
        EXPECT_EQ(e->type->read(e, &s, &n, KEL_NONBLOCK_READ), KEL_EAGAIN);
        EXPECT_EQ(e->type, &kel_bucket_type_socket);
        EXPECT_EQ(e->length, static_cast<kel_size_t>(-1));
        EXPECT_EQ(e->next, e);
        kel_interval_t now;
        ASSERT_EQ(kel_socket_timeout_get(pair.client, &now), KEL_SUCCESS);
        EXPECT_EQ(now, t);
        destroy_bucket(e);
    }
}

}  // namespace
