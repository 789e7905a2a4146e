// SPDX-License-Identifier: MIT
// Buckets and brigades through the C++ interface: a brigade as a range of buckets, the
// factories of each bucket type, buffered writes with and without a flush callable, and the
// cutting operations.
#include <string>
#include <string_view>
#include <vector>

#include "cxx_test.h"
#include "kel_buckets.hpp"
#include "kel_test.h"

#define CxxBuckets KEL_CXX_SUITE(CxxBuckets)

namespace {

class CxxBuckets : public kel::test::CxxPoolTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CxxPoolTest::SetUp());
        alloc_ = kel::BucketAlloc::create(pool_);  // before the brigades: it goes after them
        auto bb = kel::Brigade::create(pool_, alloc_);
        KEL_ASSERT_OK(bb);
        bb_ = *bb;
    }
    // Every byte of the brigade, bucket by bucket, and the type of each.
    std::string contents(kel::Brigade bb, std::vector<std::string> *types = nullptr) {
        std::string out;
        for (kel::Bucket b : bb) {
            if (types) types->emplace_back(b.type_name());
            auto bytes = b.read();
            EXPECT_TRUE(bytes.has_value()) << b.type_name();
            if (bytes) out += *bytes;
        }
        return out;
    }
    kel::BucketAlloc alloc_{nullptr};
    kel::Brigade bb_{nullptr};
};

TEST_F(CxxBuckets, EveryBucketTypeReadsItsBytes) {
    auto scratch = pool_.child();
    KEL_ASSERT_OK(scratch);
    std::string transient = "transient ";
    kel::Result<kel::Bucket> made[] = {
        kel::Bucket::heap(alloc_, "heap "),
        kel::Bucket::immortal(alloc_, "immortal "),
        kel::Bucket::transient(alloc_, transient),
        kel::Bucket::pool(alloc_, scratch->copy("pool"), *scratch),
        kel::Bucket::flush(alloc_),
        kel::Bucket::eos(alloc_),
    };
    for (auto &b : made) {
        KEL_ASSERT_OK(b);
        bb_.append(*b);
    }
    std::vector<std::string> types;
    EXPECT_EQ(contents(bb_, &types), "heap immortal transient pool");
    EXPECT_EQ(types,
              (std::vector<std::string>{"HEAP", "IMMORTAL", "TRANSIENT", "POOL", "FLUSH", "EOS"}));
    EXPECT_TRUE(bb_.back().is_eos());
    EXPECT_TRUE(bb_.back().is_metadata());
    EXPECT_TRUE(bb_.back().prev().is_flush());
    EXPECT_FALSE(bb_.front().is_metadata());

    // The pool bucket keeps its bytes when its pool goes first.
    *scratch = kel::Pool();
    EXPECT_EQ(contents(bb_), "heap immortal transient pool");
    EXPECT_EQ(bb_.length().value_or(-1), 28);
}

TEST_F(CxxBuckets, BufferedWritesGatherIntoBuckets) {
    ASSERT_TRUE(bb_.write("one ").ok());
    ASSERT_TRUE(bb_.putc('2').ok());
    const std::string_view pieces[] = {" three", " ", "four"};
    ASSERT_TRUE(bb_.writev(pieces).ok());
    ASSERT_TRUE(bb_.printf(" %d%s", 5, "!").ok());
    std::vector<std::string> types;
    EXPECT_EQ(contents(bb_, &types), "one 2 three four 5!");
    EXPECT_EQ(types, std::vector<std::string>{"HEAP"});  // all in one buffer
    auto flat = bb_.pflatten(pool_);
    KEL_ASSERT_OK(flat);
    EXPECT_EQ(*flat, "one 2 three four 5!");
    char small[5];
    EXPECT_EQ(bb_.flatten(small).value_or(0), 5u);
    EXPECT_EQ(std::string_view(small, 5), "one 2");
}

TEST_F(CxxBuckets, FlushCallableTakesWhatDoesNotFit) {
    ASSERT_TRUE(bb_.write("head ").ok());
    const std::string big(KEL_BUCKET_BUFFER_SIZE * 2, 'x');
    std::string flushed;
    int calls = 0;
    auto flush = [&](kel::Brigade out) -> kel::Status {
        ++calls;
        for (kel::Bucket b : out) {
            auto bytes = b.read();
            if (!bytes) return bytes.error();
            flushed += *bytes;
        }
        out.clear();
        return {};
    };
    ASSERT_TRUE(bb_.write(big, flush).ok());
    EXPECT_GE(calls, 1);
    EXPECT_EQ(flushed + contents(bb_), "head " + big);

    // A flush's failure comes back as the write's status (a const callable does too).
    const auto refuse = [](kel::Brigade) { return kel::Status(KEL_ENOSPC); };
    EXPECT_EQ(bb_.write(big, refuse).code(), KEL_ENOSPC);
}

TEST_F(CxxBuckets, SplitPartitionAndLines) {
    auto b = kel::Bucket::heap(alloc_, "first\nsecond\nrest");
    KEL_ASSERT_OK(b);
    bb_.append(*b);
    auto line = kel::Brigade::create(pool_, alloc_);
    KEL_ASSERT_OK(line);
    ASSERT_TRUE(bb_.split_line(*line).ok());
    EXPECT_EQ(contents(*line), "first\n");
    EXPECT_EQ(contents(bb_), "second\nrest");

    auto at = bb_.partition(7);
    KEL_ASSERT_OK(at);
    auto tail = bb_.split(*at);
    KEL_ASSERT_OK(tail);
    EXPECT_EQ(contents(bb_), "second\n");
    EXPECT_EQ(contents(*tail), "rest");
    EXPECT_EQ(bb_.partition(100).error(), KEL_INCOMPLETE);

    // A copy reads the same bytes; a split bucket reads as two.
    auto copy = tail->front().copy();
    KEL_ASSERT_OK(copy);
    tail->append(*copy);
    ASSERT_TRUE(tail->front().split(1).ok());
    std::vector<std::string> pieces;
    for (kel::Bucket piece : *tail) pieces.emplace_back(piece.read().value_or("?"));
    EXPECT_EQ(pieces, (std::vector<std::string>{"r", "est", "rest"}));
    EXPECT_EQ(tail->front().split(5).code(), KEL_EINVAL);

    // Buckets leave the ring one by one.
    for (auto it = tail->begin(); it != tail->end();) (*it++).erase();
    EXPECT_TRUE(tail->empty());
}

TEST_F(CxxBuckets, FileAndPipeBucketsReadTheirSource) {
    kel::test::TempDir dir;
    auto f = kel::File::open(pool_, dir.file("data"),
                             KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(f);
    ASSERT_TRUE(f->write("0123456789").ok());
    auto fb = bb_.insert_file(*f, 2, 6, pool_);
    KEL_ASSERT_OK(fb);
    EXPECT_EQ(fb->type_name(), "FILE");
    EXPECT_EQ(contents(bb_), "234567");

    // A file shorter than its bucket gives the bytes it has, and the end is no failure.
    auto tail = kel::Brigade::create(pool_, alloc_);
    KEL_ASSERT_OK(tail);
    auto past = kel::Bucket::file(alloc_, *f, 6, 100, pool_);
    KEL_ASSERT_OK(past);
    tail->append(*past);
    EXPECT_EQ(contents(*tail), "6789");

    auto pipe = kel::File::pipe(pool_);
    KEL_ASSERT_OK(pipe);
    ASSERT_TRUE(pipe->out.write("piped").ok());
    ASSERT_TRUE(pipe->out.close().ok());
    auto in = kel::Brigade::create(pool_, alloc_);
    KEL_ASSERT_OK(in);
    auto pb = kel::Bucket::pipe(alloc_, pipe->in);
    KEL_ASSERT_OK(pb);
    EXPECT_FALSE(pb->length_known());
    in->append(*pb);
    EXPECT_EQ(in->pflatten(pool_).value_or("?"), "piped");
}

TEST_F(CxxBuckets, BrigadeGoesWithItsPool) {
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto bb = kel::Brigade::create(*child, alloc_);
    KEL_ASSERT_OK(bb);
    ASSERT_TRUE(bb->write(std::string(KEL_BUCKET_BUFFER_SIZE * 3, 'y')).ok());
    *child = kel::Pool();  // its cleanup destroys the buckets, back to alloc_
    // The allocator is still there and serves new buckets.
    ASSERT_TRUE(bb_.write("after").ok());
    EXPECT_EQ(contents(bb_), "after");
}

}  // namespace
