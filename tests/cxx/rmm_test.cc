// SPDX-License-Identifier: MIT
// The relocatable memory manager through the C++ interface: typed allocations by offset, the
// failures as statuses, and a region shared with a forked process under a process mutex.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "cxx_test.h"
#include "kel_rmm.hpp"

#define CxxRmm KEL_CXX_SUITE(CxxRmm)

namespace {

struct Counter {
    long hits;
    char name[16];
};

class CxxRmm : public kel::test::CxxPoolTest {
  protected:
    std::span<std::byte> region(std::size_t size) {
        storage_.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
        return std::as_writable_bytes(std::span(storage_)).first(size);
    }
    std::vector<std::max_align_t> storage_;
};

TEST_F(CxxRmm, AllocatesTypedBlocksByOffset) {
    auto mutex = kel::Mutex::create(pool_);
    KEL_ASSERT_OK(mutex);
    auto rmm = kel::Rmm::init(pool_, region(4096), kel::Rmm::lock_of(*mutex));
    KEL_ASSERT_OK(rmm);
    auto off = rmm->alloc<Counter>();
    KEL_ASSERT_OK(off);
    Counter *c = rmm->addr<Counter>(*off);
    EXPECT_EQ(c->hits, 0);  // zero-filled
    c->hits = 41;
    std::strcpy(c->name, "apples");
    EXPECT_EQ(rmm->offset(c), *off);

    // Another handle on the same region (as another process would make) sees the block.
    auto other = kel::Rmm::attach(pool_, storage_.data());
    KEL_ASSERT_OK(other);
    EXPECT_EQ(other->addr<Counter>(*off)->hits, 41);

    auto moved = rmm->realloc(*off, sizeof(Counter) * 4);
    KEL_ASSERT_OK(moved);
    EXPECT_STREQ(rmm->addr<Counter>(*moved)->name, "apples");
    EXPECT_EQ(rmm->free(*off).code(), KEL_EINVAL);  // freed by the realloc
    EXPECT_TRUE(rmm->free(*moved).ok());
    EXPECT_EQ(rmm->free(12345).code(), KEL_EINVAL);
}

TEST_F(CxxRmm, FailuresAreStatuses) {
    auto rmm = kel::Rmm::init(pool_, region(1024));
    KEL_ASSERT_OK(rmm);
    EXPECT_EQ(rmm->malloc(4096).error(), KEL_ENOMEM);
    EXPECT_EQ(rmm->alloc<Counter>(SIZE_MAX / 2).error(), KEL_ENOMEM);  // the size overflows
    std::vector<kel::Rmm::Offset> taken;
    while (auto off = rmm->malloc(64)) taken.push_back(*off);
    EXPECT_GT(taken.size(), 5u);
    // Each block costs its header besides the 64 bytes, and the region its own header.
    EXPECT_LE(KEL_RMM_HDR_SIZE + taken.size() * (KEL_RMM_BLOCK_HDR_SIZE + 64), 1024u);
    EXPECT_GT(KEL_RMM_HDR_SIZE + (taken.size() + 1) * (KEL_RMM_BLOCK_HDR_SIZE + 64), 1024u);
    ASSERT_TRUE(rmm->destroy().ok());
    EXPECT_EQ(rmm->malloc(8).error(), KEL_ENOMEM);
    EXPECT_EQ(kel::Rmm::init(pool_, region(KEL_RMM_MIN_REGION_SIZE - 1)).error(), KEL_EINVAL);
}

TEST_F(CxxRmm, SharedWithAForkedProcess) {
    const std::size_t size = 8192;
    void *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto lock = kel::ProcMutex::create(pool_);
    KEL_ASSERT_OK(lock);
    auto rmm = kel::Rmm::init(pool_, std::span(static_cast<std::byte *>(shared), size),
                              kel::Rmm::lock_of(*lock));
    KEL_ASSERT_OK(rmm);
    auto off = rmm->alloc<Counter>();
    KEL_ASSERT_OK(off);
    constexpr int kRounds = 1000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kRounds; ++i) {
            if (!lock->lock().ok()) _exit(1);
            ++rmm->addr<Counter>(*off)->hits;
            if (!lock->unlock().ok()) _exit(1);
        }
        _exit(rmm->malloc(16) ? 0 : 2);  // the child allocates too, under the same lock
    }
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(lock->lock().ok());
        ++rmm->addr<Counter>(*off)->hits;
        ASSERT_TRUE(lock->unlock().ok());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rmm->addr<Counter>(*off)->hits, 2 * kRounds);
    EXPECT_EQ(munmap(shared, size), 0);
}

}  // namespace
