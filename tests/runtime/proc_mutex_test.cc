// SPDX-License-Identifier: MIT
// Process mutexes shared with forked children: exclusion over shared memory, a holder that
// dies, and a child's pool cleanup leaving the parent's mutex alone.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kel_test.h"

namespace {

class ProcMutexTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        ASSERT_EQ(kel_proc_mutex_create(&mutex_, nullptr, pool_), KEL_SUCCESS);
    }
    // Runs body in a forked child, which exits with body's result (never returning here).
    template <typename Body>
    static pid_t spawn(Body body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        return pid;
    }
    // The child's exit code, or -1 when it did not exit normally.
    static int exit_code(pid_t pid) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    kel_proc_mutex_t *mutex_ = nullptr;
};

TEST_F(ProcMutexTest, GuardsACounterSharedWithAChild) {
    void *shared =
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    volatile long *counter = static_cast<volatile long *>(shared);
    *counter = 0;
    constexpr int kRounds = 20000;
    // A read, a pause and a write: without exclusion the two processes lose updates.
    auto add = [&]() -> int {
        for (int i = 0; i < kRounds; ++i) {
            if (kel_proc_mutex_lock(mutex_) != KEL_SUCCESS) return 1;
            const long v = *counter;
            if (i % 64 == 0) sched_yield();
            *counter = v + 1;
            if (kel_proc_mutex_unlock(mutex_) != KEL_SUCCESS) return 2;
        }
        return 0;
    };
    const pid_t child = spawn(add);
    ASSERT_GT(child, 0);
    EXPECT_EQ(add(), 0);
    EXPECT_EQ(exit_code(child), 0);
    EXPECT_EQ(*counter, 2L * kRounds);
    munmap(shared, sizeof(long));
}

TEST_F(ProcMutexTest, HolderThatDiesDoesNotLockItForever) {
    const pid_t child = spawn([&] { return kel_proc_mutex_lock(mutex_) == KEL_SUCCESS ? 0 : 1; });
    ASSERT_EQ(exit_code(child), 0);  // gone, still holding it
    EXPECT_EQ(kel_proc_mutex_lock(mutex_), KEL_SUCCESS);
    EXPECT_EQ(kel_proc_mutex_unlock(mutex_), KEL_SUCCESS);
    EXPECT_EQ(kel_proc_mutex_trylock(mutex_), KEL_SUCCESS);
    EXPECT_EQ(kel_proc_mutex_unlock(mutex_), KEL_SUCCESS);
}

TEST_F(ProcMutexTest, TrylockIsBusyWhileAChildHoldsIt) {
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = spawn([&] {
        if (kel_proc_mutex_lock(mutex_) != KEL_SUCCESS) return 1;
        char c = 'L';
        if (write(held[1], &c, 1) != 1) return 2;
        if (read(release[0], &c, 1) != 1) return 3;
        return kel_proc_mutex_unlock(mutex_) == KEL_SUCCESS ? 0 : 4;
    });
    ASSERT_GT(child, 0);
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    EXPECT_EQ(kel_proc_mutex_trylock(mutex_), KEL_EBUSY);
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer reports the misuse this checks is refused
    EXPECT_EQ(kel_proc_mutex_unlock(mutex_), KEL_EPERM);  // not ours to release
#endif
    ASSERT_EQ(write(release[1], &c, 1), 1);
    EXPECT_EQ(exit_code(child), 0);
    EXPECT_EQ(kel_proc_mutex_lock(mutex_), KEL_SUCCESS);
    EXPECT_EQ(kel_proc_mutex_unlock(mutex_), KEL_SUCCESS);
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

TEST_F(ProcMutexTest, ChildPoolCleanupLeavesTheParentsMutex) {
    const pid_t child = spawn([&] {
        kel_pool_destroy(pool_);  // the child's copy of the pool
        return 0;
    });
    ASSERT_EQ(exit_code(child), 0);
    EXPECT_EQ(kel_proc_mutex_lock(mutex_), KEL_SUCCESS);
    EXPECT_EQ(kel_proc_mutex_unlock(mutex_), KEL_SUCCESS);
    EXPECT_EQ(kel_proc_mutex_destroy(mutex_), KEL_SUCCESS);
}

TEST_F(ProcMutexTest, OnlyAnonymousMutexes) {
    kel_proc_mutex_t *named = nullptr;
    EXPECT_EQ(kel_proc_mutex_create(&named, "/some-name", pool_), KEL_EINVAL);
}

}  // namespace
