// SPDX-License-Identifier: MIT
// Files: open flags, reads at the end, seeks, file information, closing by pool, setting
// aside, and whole-file locks seen by a second open and by another process.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kel_test.h"

namespace {

using kel::test::TempDir;

// Each test gets a new fixture object, and handles go into pool_ unless the test passes another
// pool. The usual path is write_text to lay down known bytes, open_ok to get a handle, the
// kel_file calls under test, then read_text, exists or lockable to look at the result through
// something other than that handle. A test that leaves a handle open relies on its pool to close
// it.
class FileTest : public kel::test::PoolTest {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test builds its paths from an
    // empty directory name.
    void SetUp() override {
        PoolTest::SetUp();
        ASSERT_FALSE(dir_.path().empty());
    }

    // The temporary stream is destroyed at the end of its statement, which flushes and closes it,
    // so the bytes are in the file before the path is returned. Binary mode keeps them as given,
    // and an existing file of that name is replaced.
    std::string write_text(const std::string &name, const std::string &text) {
        std::string path = dir_.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Reads through its own descriptor, so it sees what has reached the system and not what a kel
    // handle might still be holding back. A file that cannot be opened reads as an empty string.
    static std::string read_text(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Any failure of stat counts as absent, not just a missing name.
    static bool exists(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // A failed open is recorded but does not stop the test, so callers that go on to use the
    // handle check it for null first. Passing p ties the handle to a shorter-lived pool than
    // pool_.
    kel_file_t *open_ok(const std::string &path, kel_int32_t flags, kel_pool_t *p = nullptr) {
        kel_file_t *f = nullptr;
        kel_status_t rv =
            kel_file_open(&f, path.c_str(), flags, KEL_FPROT_OS_DEFAULT, p ? p : pool_);
        EXPECT_EQ(rv, KEL_SUCCESS) << path << ": " << kel::test::status_text(rv);
        return f;
    }
    // Whether another open of path could take an exclusive lock now.
    bool lockable(const std::string &path) {
        // The probe opens the file in its own child pool, and destroying that pool closes the
        // handle. A lock the probe managed to take goes with it, so lockable can be called again
        // and again without changing the answer.
        kel_pool_t *p;
        EXPECT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
        kel_file_t *f = open_ok(path, KEL_FOPEN_READ, p);
        // KEL_FLOCK_NONBLOCK is needed here: the conflicting lock is held by this same thread, so
        // a blocking call would wait forever.
        bool ok = f && kel_file_lock(f, KEL_FLOCK_EXCLUSIVE | KEL_FLOCK_NONBLOCK) == KEL_SUCCESS;
        kel_pool_destroy(p);
        return ok;
    }

    TempDir dir_;
};

TEST_F(FileTest, OpenMissingFileWithoutCreate) {
    // Starts as a non-null value that is never dereferenced, so the null check below proves that
    // the failed open wrote to f.
    kel_file_t *f = reinterpret_cast<kel_file_t *>(1);
    EXPECT_EQ(
        kel_file_open(&f, dir_.file("absent").c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool_),
        KEL_ENOENT);
    EXPECT_EQ(f, nullptr);
}

TEST_F(FileTest, OpenNeedsReadOrWrite) {
    kel_file_t *f;
    EXPECT_EQ(
        kel_file_open(&f, dir_.file("x").c_str(), KEL_FOPEN_CREATE, KEL_FPROT_OS_DEFAULT, pool_),
        KEL_EINVAL);
    // The refusal has to come before the file is created, or a rejected call would leave an empty
    // file behind.
    EXPECT_FALSE(exists(dir_.file("x")));
}

TEST_F(FileTest, ExclusiveCreateRefusesAnExistingFile) {
    const std::string path = dir_.file("new");
    const kel_int32_t flags = KEL_FOPEN_WRITE | KEL_FOPEN_CREATE | KEL_FOPEN_EXCL;
    // The first open creates the file and leaves its handle open; the second open with the same
    // flags must then fail.
    ASSERT_NE(open_ok(path, flags), nullptr);
    kel_file_t *f;
    EXPECT_EQ(kel_file_open(&f, path.c_str(), flags, KEL_FPROT_OS_DEFAULT, pool_), KEL_EEXIST);
    // Without EXCL the same create opens the file.
    EXPECT_NE(open_ok(path, KEL_FOPEN_WRITE | KEL_FOPEN_CREATE), nullptr);
}

TEST_F(FileTest, AppendWritesAtTheEndWhateverThePosition) {
    const std::string path = write_text("log", "abc");
    kel_file_t *f = open_ok(path, KEL_FOPEN_WRITE | KEL_FOPEN_APPEND);
    ASSERT_NE(f, nullptr);
    kel_off_t off = 0;
    // Moving to the start first is what gives the test its meaning: without KEL_FOPEN_APPEND the
    // write would land at 0 and leave "dec" instead of "abcde".
    ASSERT_EQ(kel_file_seek(f, KEL_SET, &off), KEL_SUCCESS);
    ASSERT_EQ(kel_file_write_full(f, "de", 2, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_file_close(f), KEL_SUCCESS);
    EXPECT_EQ(read_text(path), "abcde");
}

// Both halves start from the same six bytes. KEL_FOPEN_TRUNCATE empties the file at open, with no
// write needed, while plain KEL_FOPEN_WRITE replaces bytes 0 and 1 and leaves "cdef" standing.
TEST_F(FileTest, TruncateEmptiesAndPlainWriteOverwrites) {
    const std::string cut = write_text("cut", "abcdef");
    kel_file_t *f = open_ok(cut, KEL_FOPEN_WRITE | KEL_FOPEN_TRUNCATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kel_file_close(f), KEL_SUCCESS);
    EXPECT_EQ(read_text(cut), "");

    const std::string keep = write_text("keep", "abcdef");
    f = open_ok(keep, KEL_FOPEN_WRITE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kel_file_write_full(f, "XY", 2, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_file_close(f), KEL_SUCCESS);
    EXPECT_EQ(read_text(keep), "XYcdef");
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileOnCloseAndOnPoolClear) {
    const kel_int32_t flags = KEL_FOPEN_WRITE | KEL_FOPEN_CREATE | KEL_FOPEN_DELONCLOSE;
    const std::string a = dir_.file("a");
    kel_file_t *f = open_ok(a, flags);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(exists(a));
    EXPECT_EQ(kel_file_close(f), KEL_SUCCESS);
    EXPECT_FALSE(exists(a));

    const std::string b = dir_.file("b");
    // This handle is not closed by hand, so the removal of b has to come from the cleanup that
    // runs when the pool is cleared.
    ASSERT_NE(open_ok(b, flags), nullptr);
    EXPECT_TRUE(exists(b));
    // Clearing pool_ also ends the life of the handles made from it, so nothing opened earlier in
    // this test may be used after this point.
    kel_pool_clear(pool_);
    EXPECT_FALSE(exists(b));
}

TEST_F(FileTest, FlagsAreKeptAsGiven) {
    const kel_int32_t flags = KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE |
                              KEL_FOPEN_BINARY | KEL_FOPEN_BUFFERED | KEL_FOPEN_XTHREAD |
                              KEL_FOPEN_SHARELOCK;
    kel_file_t *f = open_ok(dir_.file("f"), flags);
    ASSERT_NE(f, nullptr);
    // Exact equality, so the open may neither drop a flag it has no use for nor add one of its
    // own.
    EXPECT_EQ(kel_file_flags_get(f), flags);
    EXPECT_EQ(kel_file_pool_get(f), pool_);
    const char *name = nullptr;
    ASSERT_EQ(kel_file_name_get(&name, f), KEL_SUCCESS);
    EXPECT_STREQ(name, dir_.file("f").c_str());
    // Buffered, cross-thread handles still read what was written, straight away.
    ASSERT_EQ(kel_file_write_full(f, "xyz", 3, nullptr), KEL_SUCCESS);
    // The handle is neither flushed nor closed before this second reader looks, so
    // KEL_FOPEN_BUFFERED must not delay the bytes.
    EXPECT_EQ(read_text(dir_.file("f")), "xyz");
}

TEST_F(FileTest, DescriptorIsCloseOnExec) {
    kel_file_t *f = open_ok(dir_.file("cloexec"), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    ASSERT_NE(f, nullptr);
    // Find the descriptor by the file it names (the links show the resolved path).
    char real[PATH_MAX];
    // The directory part of the path may go through symbolic links, and a plain comparison with
    // the /proc links would then miss the file.
    ASSERT_NE(realpath(dir_.file("cloexec").c_str(), real), nullptr);
    int found = -1;
    DIR *d = opendir("/proc/self/fd");
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate its result, so the string is built from the length n.
        // Entries that are not links, such as "." and "..", give -1 and are passed over by the n >
        // 0 test.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == real) found = atoi(e->d_name);
    }
    closedir(d);
    // Without this stop a failed search would look like success: fcntl on -1 returns -1, and -1 &
    // FD_CLOEXEC is not zero.
    ASSERT_GE(found, 0);
    EXPECT_TRUE(fcntl(found, F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileTest, PermissionsApplyToNewFiles) {
    kel_file_t *f;
    const std::string path = dir_.file("private");
    ASSERT_EQ(kel_file_open(&f, path.c_str(), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE,
                            KEL_FPROT_UREAD | KEL_FPROT_UWRITE, pool_),
              KEL_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits. A umask can just take bits away, so the usual ones,
    // which leave the owner's bits alone, do not change 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    kel_finfo_t info;
    ASSERT_EQ(kel_file_info_get(&info, KEL_FINFO_PROT, f), KEL_SUCCESS);
    // The same mode must come back through the handle, translated from the system's bits into
    // KEL_FPROT ones.
    EXPECT_EQ(info.protection, KEL_FPROT_UREAD | KEL_FPROT_UWRITE);
}

TEST_F(FileTest, ReadsAreShortAtTheEndThenEof) {
    kel_file_t *f = open_ok(write_text("hello", "hello"), KEL_FOPEN_READ);
    ASSERT_NE(f, nullptr);
    char buf[16];
    // n goes in as the room in buf and comes out as the bytes read: 16 asked for, 5 delivered, and
    // still KEL_SUCCESS. The end is reported by the next call, which has nothing to deliver.
    kel_size_t n = sizeof buf;
    ASSERT_EQ(kel_file_read(f, buf, &n), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "hello");
    // Set again because the first read left 5 in it.
    n = sizeof buf;
    EXPECT_EQ(kel_file_read(f, buf, &n), KEL_EOF);
    EXPECT_EQ(n, 0u);
    // Asking for nothing is not the end of the file.
    n = 0;
    EXPECT_EQ(kel_file_read(f, buf, &n), KEL_SUCCESS);
}

// Unlike kel_file_read, kel_file_read_full reports KEL_EOF on the same call that comes up short.
// Ten bytes less the first four leave six, so asking for 16 gives "456789" together with KEL_EOF,
// and the caller must look at got even when the status is not success.
TEST_F(FileTest, ReadFullStopsAtTheEndWithEof) {
    kel_file_t *f = open_ok(write_text("data", "0123456789"), KEL_FOPEN_READ);
    ASSERT_NE(f, nullptr);
    char buf[16];
    kel_size_t got = 0;
    ASSERT_EQ(kel_file_read_full(f, buf, 4, &got), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, got), "0123");
    EXPECT_EQ(kel_file_read_full(f, buf, sizeof buf, &got), KEL_EOF);
    EXPECT_EQ(std::string(buf, got), "456789");
}

TEST_F(FileTest, SeekFromEachOrigin) {
    kel_file_t *f = open_ok(dir_.file("seek"), KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    ASSERT_NE(f, nullptr);
    kel_size_t written = 0;
    ASSERT_EQ(kel_file_write_full(f, "0123456789", 10, &written), KEL_SUCCESS);
    EXPECT_EQ(written, 10u);
    struct Case {
        int where;
        kel_off_t offset;
        kel_off_t position;
        char next;
    };
    // The order of the rows matters: a KEL_CUR row counts from where the previous row's one-byte
    // read left the handle. The KEL_END row counts from the length, 10 - 1 = 9.
    const Case cases[] = {
        {KEL_SET, 2, 2, '2'},   // reading the byte moves the position to 3
        {KEL_CUR, 3, 6, '6'},   // from 3
        {KEL_CUR, -2, 5, '5'},  // from 7
        {KEL_END, -1, 9, '9'}, {KEL_SET, 0, 0, '0'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        // The seek overwrites its argument with the resulting position, so it works on a copy of
        // the constant offset.
        kel_off_t off = c.offset;
        ASSERT_EQ(kel_file_seek(f, c.where, &off), KEL_SUCCESS);
        EXPECT_EQ(off, c.position);
        char ch = 0;
        kel_size_t n = 1;
        ASSERT_EQ(kel_file_read(f, &ch, &n), KEL_SUCCESS);
        EXPECT_EQ(ch, c.next);
    }
    kel_off_t off = 0;
    // An origin that does not exist and a position before the start are both argument errors, not
    // system failures passed through.
    EXPECT_EQ(kel_file_seek(f, 7, &off), KEL_EINVAL);
    off = -1;
    EXPECT_EQ(kel_file_seek(f, KEL_SET, &off), KEL_EINVAL);
    // Beyond the end is a valid position; reading there is the end.
    off = 100;
    ASSERT_EQ(kel_file_seek(f, KEL_SET, &off), KEL_SUCCESS);
    char ch;
    kel_size_t n = 1;
    EXPECT_EQ(kel_file_read(f, &ch, &n), KEL_EOF);
}

// Seeking to where the handle already stands may skip the system call; reads, writes and
// appends in between must keep that answer right.
TEST_F(FileTest, SeekAfterReadsAndWritesLandsOnTheRightByte) {
    kel_file_t *f = open_ok(dir_.file("pos"), KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kel_file_write_full(f, "0123456789", 10, nullptr), KEL_SUCCESS);
    // Each call leaves the handle at at + 1, and the checks below are ordered around that: some
    // ask for the place where the handle already stands, others for one it has just left.
    auto byte_at = [&](kel_off_t at) {
        kel_off_t off = at;
        EXPECT_EQ(kel_file_seek(f, KEL_SET, &off), KEL_SUCCESS);
        EXPECT_EQ(off, at);
        char ch = 0;
        kel_size_t n = 1;
        EXPECT_EQ(kel_file_read(f, &ch, &n), KEL_SUCCESS);
        return ch;
    };
    EXPECT_EQ(byte_at(0), '0');
    EXPECT_EQ(byte_at(1), '1');  // where the last read left the handle
    EXPECT_EQ(byte_at(1), '1');  // again, after the read moved it on
    kel_off_t off = 4;
    ASSERT_EQ(kel_file_seek(f, KEL_SET, &off), KEL_SUCCESS);
    ASSERT_EQ(kel_file_write_full(f, "ab", 2, nullptr), KEL_SUCCESS);
    // A handle that still believed it stood at 4 would skip the seek and read '6', because the
    // two-byte write left the real offset at 6.
    EXPECT_EQ(byte_at(4), 'a');  // the write moved the offset on from 4
    EXPECT_EQ(byte_at(6), '6');
    // The read before this one ended at 7, so this has to be a real move backwards onto the second
    // written byte.
    EXPECT_EQ(byte_at(5), 'b');

    // An appending handle writes at the end, so its position after a write is the new end.
    kel_file_t *a = open_ok(dir_.file("pos"), KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_APPEND);
    ASSERT_NE(a, nullptr);
    off = 0;
    // Starting from 0 separates the two ways of counting: adding the write's length to the old
    // position would give 2, while the true position after the append is 10 + 2 = 12.
    ASSERT_EQ(kel_file_seek(a, KEL_SET, &off), KEL_SUCCESS);
    ASSERT_EQ(kel_file_write_full(a, "XY", 2, nullptr), KEL_SUCCESS);
    off = 0;
    ASSERT_EQ(kel_file_seek(a, KEL_CUR, &off), KEL_SUCCESS);
    EXPECT_EQ(off, 12);
    // 2 is the very position a wrong count would have recorded, so a wrongly skipped seek would
    // show here as a read at the end of the file instead of "23".
    off = 2;
    ASSERT_EQ(kel_file_seek(a, KEL_SET, &off), KEL_SUCCESS);
    // Three zeroed bytes for a two-byte read keep the text terminated for EXPECT_STREQ.
    char buf[3] = {};
    kel_size_t n = 2;
    ASSERT_EQ(kel_file_read(a, buf, &n), KEL_SUCCESS);
    EXPECT_STREQ(buf, "23");
}

// The position is set to 2 once, then reads and writes at 5, 6, 8, 12 and 50 follow. The plain
// read near the end must still deliver the byte at 2, whatever those calls did.
TEST_F(FileTest, PositionedTransfersLeaveThePositionAlone) {
    kel_file_t *f = open_ok(dir_.file("at"), KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kel_file_write_full(f, "0123456789", 10, nullptr), KEL_SUCCESS);
    kel_off_t off = 2;
    ASSERT_EQ(kel_file_seek(f, KEL_SET, &off), KEL_SUCCESS);

    kel_size_t n = 0;
    ASSERT_EQ(kel_file_write_at(f, 6, "ab", 2, &n), KEL_SUCCESS);
    EXPECT_EQ(n, 2u);
    char buf[16] = {};
    // The bytes at 6 and 7 have just been replaced, so three bytes from 5 are the old '5' and the
    // new "ab".
    ASSERT_EQ(kel_file_read_at(f, 5, buf, 3, &n), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "5ab");
    // Past the end: the bytes before it, and the end.
    ASSERT_EQ(kel_file_read_at(f, 8, buf, sizeof buf, &n), KEL_EOF);
    EXPECT_EQ(std::string(buf, n), "89");
    ASSERT_EQ(kel_file_read_at(f, 50, buf, sizeof buf, &n), KEL_EOF);
    EXPECT_EQ(n, 0u);
    // Writing past the end extends the file.
    ASSERT_EQ(kel_file_write_at(f, 12, "Z", 1, nullptr), KEL_SUCCESS);
    // Offsets 10 and 11 were never written and read as zero bytes. The length 13 is given because
    // the literal would otherwise end at the first of them.
    EXPECT_EQ(read_text(dir_.file("at")), std::string("012345ab89\0\0Z", 13));

    // The file position is where the seek put it.
    char ch = 0;
    n = 1;
    ASSERT_EQ(kel_file_read(f, &ch, &n), KEL_SUCCESS);
    EXPECT_EQ(ch, '2');

    EXPECT_EQ(kel_file_read_at(f, -1, buf, 1, nullptr), KEL_EINVAL);
    EXPECT_EQ(kel_file_write_at(f, -1, buf, 1, nullptr), KEL_EINVAL);
    kel_file_t *in, *out;
    // A pipe has no offsets, so a positioned transfer is refused on either end, even at offset 0.
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    EXPECT_EQ(kel_file_write_at(out, 0, "x", 1, nullptr), KEL_ESPIPE);
    EXPECT_EQ(kel_file_read_at(in, 0, buf, 1, nullptr), KEL_ESPIPE);
}

TEST_F(FileTest, InfoOfAFileMatchesTheSystem) {
    const std::string path = write_text("info", std::string(1234, 'x'));
    kel_file_t *f = open_ok(path, KEL_FOPEN_READ);
    ASSERT_NE(f, nullptr);
    kel_finfo_t info;
    ASSERT_EQ(kel_file_info_get(&info, KEL_FINFO_NORM, f), KEL_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const kel_int32_t needed =
        KEL_FINFO_SIZE | KEL_FINFO_TYPE | KEL_FINFO_MTIME | KEL_FINFO_INODE | KEL_FINFO_NAME;
    // Masked, so the call may fill in more than was asked for here, but every field in needed has
    // to be marked valid.
    EXPECT_EQ(info.valid & needed, needed);
    EXPECT_EQ(info.size, 1234);
    EXPECT_EQ(info.filetype, KEL_REG);
    // The system keeps nanoseconds and kel_time_make is given microseconds, so the last three
    // digits are cut off: 123456789 ns becomes 123456.
    EXPECT_EQ(info.mtime, kel_time_make(st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000));
    EXPECT_EQ(info.inode, st.st_ino);
    EXPECT_EQ(info.nlink, 1);
    EXPECT_EQ(info.user, st.st_uid);
    EXPECT_STREQ(info.fname, path.c_str());
    EXPECT_EQ(info.pool, pool_);
}

TEST_F(FileTest, InfoTellsDirectoriesAndPipes) {
    // A directory can be opened for reading like a file, which is what gives the information call
    // a handle to work on.
    kel_file_t *d = open_ok(dir_.path(), KEL_FOPEN_READ);
    ASSERT_NE(d, nullptr);
    kel_finfo_t info;
    ASSERT_EQ(kel_file_info_get(&info, KEL_FINFO_TYPE, d), KEL_SUCCESS);
    EXPECT_EQ(info.filetype, KEL_DIR);

    kel_file_t *in, *out;
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_file_info_get(&info, KEL_FINFO_TYPE, in), KEL_SUCCESS);
    EXPECT_EQ(info.filetype, KEL_PIPE);
    // A pipe was not opened by path, so there is no name to report.
    EXPECT_EQ(info.fname, nullptr);
}

// Closing gives up the descriptor but not the handle's memory, which belongs to the pool. Later
// calls can therefore recognise the closed handle and answer KEL_EBADF, including a second close.
TEST_F(FileTest, ClosedHandleReportsBadDescriptor) {
    kel_file_t *f = open_ok(write_text("c", "abc"), KEL_FOPEN_READ);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kel_file_close(f), KEL_SUCCESS);
    EXPECT_EQ(kel_file_close(f), KEL_EBADF);
    char buf[4];
    kel_size_t n = sizeof buf;
    EXPECT_EQ(kel_file_read(f, buf, &n), KEL_EBADF);
    kel_finfo_t info;
    EXPECT_EQ(kel_file_info_get(&info, KEL_FINFO_SIZE, f), KEL_EBADF);
}

// The lock belongs to the open and not to the process, so two handles on one file conflict like
// two strangers. The steps go from shared beside shared, to exclusive refused by shared, to
// exclusive refusing both kinds. Attempts that may meet a conflict are non-blocking, since this
// thread would otherwise wait for itself.
TEST_F(FileTest, LocksBetweenTwoOpensOfOneProcess) {
    const std::string path = write_text("lock", "x");
    kel_file_t *a = open_ok(path, KEL_FOPEN_READ);
    kel_file_t *b = open_ok(path, KEL_FOPEN_READ);
    ASSERT_TRUE(a && b);
    const int nb = KEL_FLOCK_NONBLOCK;
    ASSERT_EQ(kel_file_lock(a, KEL_FLOCK_SHARED), KEL_SUCCESS);
    EXPECT_EQ(kel_file_lock(b, KEL_FLOCK_SHARED | nb), KEL_SUCCESS);
    // b gives up its shared lock first, so the refusal that follows is caused by a alone.
    ASSERT_EQ(kel_file_unlock(b), KEL_SUCCESS);
    EXPECT_EQ(kel_file_lock(b, KEL_FLOCK_EXCLUSIVE | nb), KEL_EAGAIN);
    ASSERT_EQ(kel_file_unlock(a), KEL_SUCCESS);
    ASSERT_EQ(kel_file_lock(b, KEL_FLOCK_EXCLUSIVE | nb), KEL_SUCCESS);
    EXPECT_EQ(kel_file_lock(a, KEL_FLOCK_SHARED | nb), KEL_EAGAIN);
    EXPECT_EQ(kel_file_lock(a, KEL_FLOCK_EXCLUSIVE | nb), KEL_EAGAIN);

    // b still holds its exclusive lock here, so KEL_EINVAL instead of KEL_EAGAIN shows that the
    // type is checked before the lock is tried. The non-blocking flag alone names no type and is
    // refused as well.
    for (int bad : {0, 3, KEL_FLOCK_NONBLOCK, 0xF}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kel_file_lock(a, bad), KEL_EINVAL);
    }
}

TEST_F(FileTest, ClosingByPoolReleasesTheLock) {
    const std::string path = write_text("pool-lock", "x");
    kel_pool_t *sub;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    kel_file_t *f = open_ok(path, KEL_FOPEN_READ, sub);
    ASSERT_EQ(kel_file_lock(f, KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);
    EXPECT_FALSE(lockable(path));
    // Clearing runs the close but keeps the pool itself alive, which is why sub is still destroyed
    // at the end.
    kel_pool_clear(sub);
    EXPECT_TRUE(lockable(path));
    kel_pool_destroy(sub);
}

TEST_F(FileTest, SetasideMovesTheCloseToTheNewPool) {
    const std::string path = write_text("aside", "payload");
    kel_pool_t *from, *to;
    ASSERT_EQ(kel_pool_create(&from, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&to, pool_), KEL_SUCCESS);
    kel_file_t *old_file = open_ok(path, KEL_FOPEN_READ, from);
    // The exclusive lock doubles as a sign that the descriptor is open: it lasts until the file is
    // closed, and lockable can see it from outside.
    ASSERT_EQ(kel_file_lock(old_file, KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);

    kel_file_t *moved = nullptr;
    ASSERT_EQ(kel_file_setaside(&moved, old_file, to), KEL_SUCCESS);
    EXPECT_EQ(kel_file_pool_get(moved), to);
    // The old handle let go of the descriptor.
    char c;
    kel_size_t one = 1;
    EXPECT_EQ(kel_file_read(old_file, &c, &one), KEL_EBADF);
    kel_file_t *again = nullptr;
    EXPECT_EQ(kel_file_setaside(&again, old_file, pool_), KEL_EBADF);
    // If the old pool still had the close registered, destroying it would close the descriptor
    // under moved. old_file is gone after this line.
    kel_pool_destroy(from);

    // Still open (and still locked) after the old pool went.
    EXPECT_FALSE(lockable(path));
    char buf[16];
    kel_size_t n = sizeof buf;
    ASSERT_EQ(kel_file_read(moved, buf, &n), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "payload");
    const char *name = nullptr;
    // The name is read after from was destroyed, so it must not point into that pool's memory.
    ASSERT_EQ(kel_file_name_get(&name, moved), KEL_SUCCESS);
    EXPECT_STREQ(name, path.c_str());

    // The close now belongs to this pool, so clearing it releases the lock.
    kel_pool_clear(to);
    EXPECT_TRUE(lockable(path));
    kel_pool_destroy(to);
}

// With nothing to move, the same pointer comes back and the handle stays open, as the successful
// close shows.
TEST_F(FileTest, SetasideIntoTheSamePoolKeepsTheHandle) {
    kel_file_t *f = open_ok(write_text("same", "x"), KEL_FOPEN_READ);
    kel_file_t *moved = nullptr;
    ASSERT_EQ(kel_file_setaside(&moved, f, pool_), KEL_SUCCESS);
    EXPECT_EQ(moved, f);
    EXPECT_EQ(kel_file_close(moved), KEL_SUCCESS);
}

// The child process reports what it saw through its exit code: the status of the lock it
// tried, folded into 0-255.
int exit_code_of(kel_status_t rv) {
    // Together with its callers the codes are 0 for a granted lock, 1 for KEL_EAGAIN, 2 for
    // another status, 3 or 4 when child_try_lock could not get as far as locking, and -1 from
    // in_child.
    return rv == KEL_SUCCESS ? 0 : rv == KEL_EAGAIN ? 1 : 2;
}

// Runs body in a child process and gives its exit code (or -1 when it died).
template <typename Body>
int in_child(Body body) {
    // Text still waiting in stdio buffers would be copied into the child by fork and could come
    // out twice.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit leaves without running the exit handlers and static destructors that the child
    // inherited from the test program.
    if (pid == 0) _exit(body());
    int status = 0;
    // The pid < 0 test must come first, because waitpid with -1 would wait for any child at all.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// In a child: opens path afresh (an inherited descriptor would share the parent's lock) and
// tries a non-blocking lock.
int child_try_lock(const std::string &path, int type) {
    // The pool has no parent and is not destroyed here; the process exit that follows closes the
    // file and drops the lock.
    kel_pool_t *p;
    if (kel_pool_create(&p, nullptr) != KEL_SUCCESS) return 3;
    kel_file_t *f;
    if (kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, p) != KEL_SUCCESS)
        return 4;
    return exit_code_of(kel_file_lock(f, type | KEL_FLOCK_NONBLOCK));
}

// Each child has exited by the time in_child returns, so a lock it was granted does not stand in
// the way of the next step.
TEST_F(FileTest, LocksAreSeenByAnotherProcess) {
    const std::string path = write_text("shared", "x");
    kel_file_t *f = open_ok(path, KEL_FOPEN_READ);
    ASSERT_NE(f, nullptr);

    ASSERT_EQ(kel_file_lock(f, KEL_FLOCK_SHARED), KEL_SUCCESS);
    EXPECT_EQ(in_child([&] { return child_try_lock(path, KEL_FLOCK_EXCLUSIVE); }), 1);
    EXPECT_EQ(in_child([&] { return child_try_lock(path, KEL_FLOCK_SHARED); }), 0);
    ASSERT_EQ(kel_file_unlock(f), KEL_SUCCESS);

    ASSERT_EQ(kel_file_lock(f, KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);
    EXPECT_EQ(in_child([&] { return child_try_lock(path, KEL_FLOCK_SHARED); }), 1);
    ASSERT_EQ(kel_file_unlock(f), KEL_SUCCESS);
    EXPECT_EQ(in_child([&] { return child_try_lock(path, KEL_FLOCK_EXCLUSIVE); }), 0);
}

TEST_F(FileTest, LockHeldByAnotherProcessIsSeenHere) {
    const std::string path = write_text("held", "x");
    // Two pipes keep the processes in step: one tells the parent that the lock is held, the other
    // tells the child that it may go.
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Hold a shared lock until the parent has looked, then exit (which releases it).
        kel_pool_t *p;
        kel_file_t *f;
        // Stays 'n' unless the pool, the open and the lock all succeeded, so the parent stops with
        // a clear failure instead of testing against a lock nobody holds.
        char c = 'n';
        if (kel_pool_create(&p, nullptr) == KEL_SUCCESS &&
            kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, p) ==
                KEL_SUCCESS &&
            kel_file_lock(f, KEL_FLOCK_SHARED) == KEL_SUCCESS)
            c = 'y';
        if (write(to_parent[1], &c, 1) != 1) _exit(2);
        // Blocks here with the lock held until the parent writes. The value of the byte is not
        // looked at.
        if (read(to_child[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // Opened after the fork, so this handle shares nothing with the child's.
    kel_file_t *f = open_ok(path, KEL_FOPEN_READ);
    EXPECT_EQ(kel_file_lock(f, KEL_FLOCK_EXCLUSIVE | KEL_FLOCK_NONBLOCK), KEL_EAGAIN);
    EXPECT_EQ(kel_file_lock(f, KEL_FLOCK_SHARED | KEL_FLOCK_NONBLOCK), KEL_SUCCESS);
    ASSERT_EQ(kel_file_unlock(f), KEL_SUCCESS);
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    int status = 0;
    // Waiting first guarantees that the child, and with it the shared lock, is gone before the
    // blocking call below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock went with the process: a blocking exclusive lock is granted at once.
    EXPECT_EQ(kel_file_lock(f, KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

}  // namespace
