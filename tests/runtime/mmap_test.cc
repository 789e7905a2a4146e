// SPDX-License-Identifier: MIT
// Memory maps: ranges at offsets that are not page-aligned, duplicates that outlive the pool
// of the original, and maps deleted by their pool's cleanup.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel_test.h"

namespace {

// Checks memory maps against a file whose bytes can be computed from their offset, so that a map
// starting at the wrong place shows. The fixture writes the file, opens it for reading and
// writing, and notes its resolved path. Tests create maps through file_, compare them using
// holds_pattern, and count the live mappings with mappings_of_file, which asks the kernel rather
// than the library. The size is three pages of 4096 bytes and 1000 more, 13288 in all, so the last
// page is only partly filled.
constexpr size_t kFileSize = 3 * 4096 + 1000;

char pattern_byte(size_t i) {
    // The product alone repeats every 256 bytes and would look the same in every page. The
    // quotient breaks that: offset 0 gives 0, while offset 4096 gives 28672 + 16, whose low byte
    // is 16.
    return static_cast<char>((i * 7 + i / 251) & 0xFF);
}

class MmapTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        path_ = dir_.file("mapped");
        std::ofstream out(path_, std::ios::binary);
        for (size_t i = 0; i < kFileSize; ++i) out.put(pattern_byte(i));
        // Closing writes out what the stream still buffers, so the file has its full size before a
        // map is made.
        out.close();
        ASSERT_EQ(kel_file_open(&file_, path_.c_str(), KEL_FOPEN_READ | KEL_FOPEN_WRITE,
                                KEL_FPROT_OS_DEFAULT, pool_),
                  KEL_SUCCESS);
        char real[PATH_MAX];
        // The kernel lists the path with symbolic links resolved, so the name must be resolved too
        // or no line would match.
        ASSERT_NE(realpath(path_.c_str(), real), nullptr);
        listed_path_ = real;
    }

    // How many mappings of the test file the process has, as the kernel lists them.
    int mappings_of_file() const {
        // The list is opened anew on each call, since it has to show the mappings of this moment.
        std::ifstream maps("/proc/self/maps");
        std::string line;
        int n = 0;
        while (std::getline(maps, line))
            if (line.size() >= listed_path_.size() &&
                line.compare(line.size() - listed_path_.size(), listed_path_.size(),
                             listed_path_) == 0)
                ++n;
        return n;
    }

    bool holds_pattern(kel_mmap_t *mm, size_t from) const {
        // The first byte of mm->mm must be the byte at file offset from, even though the system
        // can only map from a page boundary.
        const char *p = static_cast<const char *>(mm->mm);
        for (size_t i = 0; i < mm->size; ++i)
            if (p[i] != pattern_byte(from + i)) return false;
        return true;
    }

    kel::test::TempDir dir_;
    std::string path_;
    std::string listed_path_;  // the name /proc/self/maps shows
    kel_file_t *file_ = nullptr;
};

TEST_F(MmapTest, RangesAtAnyOffset) {
    struct Case {
        kel_off_t offset;
        kel_size_t size;
    };
    // The range at 5000 begins 904 bytes into the second page, {4096, 4096} is exactly one page,
    // and {4095, 2} has one byte on either side of a page boundary.
    const Case cases[] = {
        {0, kFileSize}, {5000, 3000}, {4096, 4096}, {1, 1}, {kFileSize - 1, 1}, {4095, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        kel_mmap_t *mm = nullptr;
        ASSERT_EQ(kel_mmap_create(&mm, file_, c.offset, c.size, KEL_MMAP_READ, pool_), KEL_SUCCESS);
        EXPECT_EQ(mm->cntxt, pool_);
        EXPECT_EQ(mm->size, c.size);
        EXPECT_TRUE(holds_pattern(mm, c.offset));
        EXPECT_EQ(kel_mmap_delete(mm), KEL_SUCCESS);
    }
    // A delete that released only the requested bytes, and not the whole pages around them, could
    // leave a mapping listed here.
    EXPECT_EQ(mappings_of_file(), 0);
}

TEST_F(MmapTest, OffsetGivesAddressesInsideTheMap) {
    kel_mmap_t *mm = nullptr;
    ASSERT_EQ(kel_mmap_create(&mm, file_, 5000, 3000, KEL_MMAP_READ, pool_), KEL_SUCCESS);
    void *addr = nullptr;
    ASSERT_EQ(kel_mmap_offset(&addr, mm, 100), KEL_SUCCESS);
    EXPECT_EQ(addr, static_cast<char *>(mm->mm) + 100);
    // Map offset 100 in a range that begins at 5000 is file offset 5100.
    EXPECT_EQ(*static_cast<char *>(addr), pattern_byte(5100));
    EXPECT_EQ(kel_mmap_offset(&addr, mm, 0), KEL_SUCCESS);
    EXPECT_EQ(addr, mm->mm);
    // Like an end iterator, this address may be formed but not read, so the first offset refused
    // is 3001.
    EXPECT_EQ(kel_mmap_offset(&addr, mm, 3000), KEL_SUCCESS);  // the end of the range
    EXPECT_EQ(kel_mmap_offset(&addr, mm, 3001), KEL_EINVAL);
    EXPECT_EQ(kel_mmap_offset(&addr, mm, -1), KEL_EINVAL);
}

TEST_F(MmapTest, RefusesRangesThatAreNotInTheFile) {
    struct Case {
        kel_off_t offset;
        kel_size_t size;
        kel_int32_t flag;
    };
    const Case cases[] = {
        {0, 0, KEL_MMAP_READ},                 // nothing to map
        {-1, 10, KEL_MMAP_READ},               // before the start
        {0, kFileSize + 1, KEL_MMAP_READ},     // past the end: touching it would be fatal
        {kFileSize, 1, KEL_MMAP_READ},         // starts at the end
        {kFileSize + 4096, 1, KEL_MMAP_READ},  // starts beyond the end
        {0, static_cast<kel_size_t>(-1), KEL_MMAP_READ},
        {0, 10, 0},  // neither read nor write
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        // The pointer starts out as a value that is neither null nor usable, so the null check
        // below proves that a refused call clears it.
        kel_mmap_t *mm = reinterpret_cast<kel_mmap_t *>(1);
        EXPECT_EQ(kel_mmap_create(&mm, file_, c.offset, c.size, c.flag, pool_), KEL_EINVAL);
        EXPECT_EQ(mm, nullptr);
    }
}

TEST_F(MmapTest, DupOutlivesThePoolOfTheOriginal) {
    kel_pool_t *first, *second;
    ASSERT_EQ(kel_pool_create(&first, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_pool_create(&second, pool_), KEL_SUCCESS);
    kel_mmap_t *mm = nullptr;
    ASSERT_EQ(kel_mmap_create(&mm, file_, 6000, 5000, KEL_MMAP_READ, first), KEL_SUCCESS);
    kel_mmap_t *dup = nullptr;
    ASSERT_EQ(kel_mmap_dup(&dup, mm, second), KEL_SUCCESS);
    EXPECT_EQ(dup->cntxt, second);
    EXPECT_EQ(dup->mm, mm->mm);
    EXPECT_EQ(dup->size, 5000u);
    EXPECT_EQ(mappings_of_file(), 1);  // one mapping, two records

    // The record mm lives in this pool and is gone from here on, so only dup may be used.
    kel_pool_destroy(first);
    EXPECT_EQ(mappings_of_file(), 1);
    EXPECT_TRUE(holds_pattern(dup, 6000));

    kel_pool_destroy(second);
    EXPECT_EQ(mappings_of_file(), 0);
}

TEST_F(MmapTest, PoolCleanupDeletesTheMap) {
    kel_pool_t *sub;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    kel_mmap_t *mm = nullptr;
    ASSERT_EQ(kel_mmap_create(&mm, file_, 0, 100, KEL_MMAP_READ, sub), KEL_SUCCESS);
    EXPECT_EQ(mappings_of_file(), 1);
    // Clearing runs the pool's cleanups but leaves the pool itself usable, which is why it is
    // still destroyed at the end.
    kel_pool_clear(sub);
    EXPECT_EQ(mappings_of_file(), 0);
    kel_pool_destroy(sub);
}

TEST_F(MmapTest, DeletedMapIsRefused) {
    kel_mmap_t *mm = nullptr, *dup = nullptr;
    ASSERT_EQ(kel_mmap_create(&mm, file_, 0, 100, KEL_MMAP_READ, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_mmap_delete(mm), KEL_SUCCESS);
    EXPECT_EQ(mappings_of_file(), 0);
    void *addr;
    // The record's memory belongs to pool_, which is still alive, so mm can be passed again after
    // its delete; each call has to notice that the mapping is gone.
    EXPECT_EQ(kel_mmap_offset(&addr, mm, 0), KEL_EINVAL);
    EXPECT_EQ(kel_mmap_dup(&dup, mm, pool_), KEL_EINVAL);
    EXPECT_EQ(kel_mmap_delete(mm), KEL_EINVAL);
}

TEST_F(MmapTest, WriteMapsChangeTheFile) {
    kel_mmap_t *mm = nullptr;
    ASSERT_EQ(kel_mmap_create(&mm, file_, 4100, 5, KEL_MMAP_READ | KEL_MMAP_WRITE, pool_),
              KEL_SUCCESS);
    memcpy(mm->mm, "HELLO", 5);
    ASSERT_EQ(kel_mmap_delete(mm), KEL_SUCCESS);
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // The seven bytes from 4099 are the five written at 4100 to 4104 and one neighbour on each
    // side, which must be unchanged.
    EXPECT_EQ(s.str().substr(4099, 7),
              std::string(1, pattern_byte(4099)) + "HELLO" + std::string(1, pattern_byte(4105)));
}

TEST_F(MmapTest, WriteMapOfAReadOnlyFileIsRefused) {
    kel_file_t *ro;
    ASSERT_EQ(kel_file_open(&ro, path_.c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    kel_mmap_t *mm = nullptr;
    EXPECT_EQ(kel_mmap_create(&mm, ro, 0, 10, KEL_MMAP_WRITE, pool_), KEL_EACCES);
    // The same file maps for reading, so the refusal above comes from the write flag and not from
    // the file.
    EXPECT_EQ(kel_mmap_create(&mm, ro, 0, 10, KEL_MMAP_READ, pool_), KEL_SUCCESS);
}

}  // namespace
