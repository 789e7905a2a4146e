// SPDX-License-Identifier: MIT
// Pipes: short reads, the end of the stream, timeouts that never wait or run out, and
// transfers larger than the pipe between two threads.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

class PipeTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        ASSERT_EQ(kel_file_pipe_create(&in_, &out_, pool_), KEL_SUCCESS);
    }
    kel_file_t *in_ = nullptr;
    kel_file_t *out_ = nullptr;
};

TEST_F(PipeTest, ReadGivesWhatIsThereThenEofAfterTheWriterCloses) {
    ASSERT_EQ(kel_file_write_full(out_, "abc", 3, nullptr), KEL_SUCCESS);
    char buf[100];
    kel_size_t n = sizeof buf;
    ASSERT_EQ(kel_file_read(in_, buf, &n), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "abc");

    ASSERT_EQ(kel_file_close(out_), KEL_SUCCESS);
    n = sizeof buf;
    EXPECT_EQ(kel_file_read(in_, buf, &n), KEL_EOF);
    EXPECT_EQ(n, 0u);
}

TEST_F(PipeTest, HandlesAreNamelessWithTheirDirection) {
    const char *name = "unset";
    ASSERT_EQ(kel_file_name_get(&name, in_), KEL_SUCCESS);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(kel_file_flags_get(in_) & (KEL_FOPEN_READ | KEL_FOPEN_WRITE), KEL_FOPEN_READ);
    EXPECT_EQ(kel_file_flags_get(out_) & (KEL_FOPEN_READ | KEL_FOPEN_WRITE), KEL_FOPEN_WRITE);
    EXPECT_EQ(kel_file_pool_get(in_), pool_);
}

TEST_F(PipeTest, TimeoutStartsBlockingAndIsKept) {
    for (kel_interval_t t :
         {kel_interval_t{-1}, kel_interval_t{0}, kel_interval_t{2500}, kel_interval_t{-1}}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(kel_file_pipe_timeout_set(in_, t), KEL_SUCCESS);
        kel_interval_t got = 12345;
        ASSERT_EQ(kel_file_pipe_timeout_get(in_, &got), KEL_SUCCESS);
        EXPECT_EQ(got, t);
    }
    kel_interval_t got = 0;
    ASSERT_EQ(kel_file_pipe_timeout_get(out_, &got), KEL_SUCCESS);
    EXPECT_EQ(got, -1);
}

TEST_F(PipeTest, EmptyPipeWaitsNoLongerThanItsTimeout) {
    struct Case {
        kel_interval_t timeout;
        kel_status_t expected;
    };
    // 0 never waits; a positive timeout runs out when nothing is written.
    for (const Case &c : {Case{0, KEL_EAGAIN}, Case{2000, KEL_TIMEUP}}) {
        SCOPED_TRACE(c.timeout);
        ASSERT_EQ(kel_file_pipe_timeout_set(in_, c.timeout), KEL_SUCCESS);
        char buf[8];
        kel_size_t n = sizeof buf;
        EXPECT_EQ(kel_file_read(in_, buf, &n), c.expected);
        EXPECT_EQ(n, 0u);
    }
}

TEST_F(PipeTest, NonBlockingReadsGetDataAndTheEnd) {
    ASSERT_EQ(kel_file_pipe_timeout_set(in_, 0), KEL_SUCCESS);
    ASSERT_EQ(kel_file_write_full(out_, "x", 1, nullptr), KEL_SUCCESS);
    char buf[8];
    kel_size_t n = sizeof buf;
    ASSERT_EQ(kel_file_read(in_, buf, &n), KEL_SUCCESS);
    EXPECT_EQ(n, 1u);
    // The end of the stream is the end, not "try again".
    ASSERT_EQ(kel_file_close(out_), KEL_SUCCESS);
    n = sizeof buf;
    EXPECT_EQ(kel_file_read(in_, buf, &n), KEL_EOF);
}

TEST_F(PipeTest, WritesToAFullPipeStopAtWhatFits) {
    const std::vector<char> big(1 << 20, 'z');
    ASSERT_EQ(kel_file_pipe_timeout_set(out_, 0), KEL_SUCCESS);
    kel_size_t fitted = 0;
    ASSERT_EQ(kel_file_write_full(out_, big.data(), big.size(), &fitted), KEL_EAGAIN);
    EXPECT_GT(fitted, 0u);
    EXPECT_LT(fitted, big.size());

    ASSERT_EQ(kel_file_pipe_timeout_set(out_, 2000), KEL_SUCCESS);
    kel_size_t more = 1;
    EXPECT_EQ(kel_file_write_full(out_, "y", 1, &more), KEL_TIMEUP);
    EXPECT_EQ(more, 0u);

    // Everything that was accepted comes out the other end, and no more.
    ASSERT_EQ(kel_file_pipe_timeout_set(in_, 0), KEL_SUCCESS);
    std::vector<char> buf(big.size());
    kel_size_t total = 0;
    kel_status_t rv;
    for (;;) {
        kel_size_t n = buf.size() - total;
        rv = kel_file_read(in_, buf.data() + total, &n);
        total += n;
        if (rv != KEL_SUCCESS) break;
    }
    EXPECT_EQ(rv, KEL_EAGAIN);
    EXPECT_EQ(total, fitted);
}

TEST_F(PipeTest, WriteWithTheReaderGoneReportsBrokenPipe) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    ASSERT_EQ(kel_file_close(in_), KEL_SUCCESS);
    EXPECT_EQ(kel_file_write_full(out_, "x", 1, nullptr), KEL_EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(PipeTest, TimeoutIsOnlyForPipes) {
    kel::test::TempDir dir;
    kel_file_t *f;
    ASSERT_EQ(kel_file_open(&f, dir.file("plain").c_str(), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE,
                            KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    kel_interval_t t;
    EXPECT_EQ(kel_file_pipe_timeout_set(f, 0), KEL_EINVAL);
    EXPECT_EQ(kel_file_pipe_timeout_get(f, &t), KEL_EINVAL);
}

// A transfer many times the pipe's size, so the writer fills the pipe and waits for the reader
// again and again; with a timeout both sides take the non-blocking path and wait for each other.
class PipeTransferTest : public PipeTest, public ::testing::WithParamInterface<kel_interval_t> {};

TEST_P(PipeTransferTest, LargeTransferArrivesWhole) {
    ASSERT_EQ(kel_file_pipe_timeout_set(in_, GetParam()), KEL_SUCCESS);
    ASSERT_EQ(kel_file_pipe_timeout_set(out_, GetParam()), KEL_SUCCESS);
    std::vector<unsigned char> sent(4 << 20);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 131 + 7);

    kel_status_t write_rv = -1;
    kel_size_t written = 0;
    std::thread writer([&] {
        write_rv = kel_file_write_full(out_, sent.data(), sent.size(), &written);
        kel_file_close(out_);
    });
    std::vector<unsigned char> got(sent.size() + 1);
    kel_size_t n = 0;
    kel_status_t read_rv = kel_file_read_full(in_, got.data(), got.size(), &n);
    writer.join();

    EXPECT_EQ(write_rv, KEL_SUCCESS);
    EXPECT_EQ(written, sent.size());
    EXPECT_EQ(read_rv, KEL_EOF);  // asked for one byte more than was sent
    ASSERT_EQ(n, sent.size());
    got.resize(n);
    EXPECT_TRUE(got == sent);
}

// -1 blocks in the system; the positive timeout is generous and only keeps a broken run from
// hanging.
INSTANTIATE_TEST_SUITE_P(Timeouts, PipeTransferTest,
                         ::testing::Values(kel_interval_t{-1}, kel_interval_t{30000000}));

}  // namespace
