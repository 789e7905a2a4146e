// Tests of the SDBM file lock: lock types and nesting, the whole-time locks of an open
// database, and per-operation locking against a second process that writes in between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kel_sdbm.h"
#include "kel_test.h"
#include "sdbm_test_support.h"

namespace {

using kel::test::datum;
using kel::test::text;

constexpr kel_int32_t kCreate = KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE;
constexpr kel_int32_t kReadWrite = KEL_FOPEN_READ | KEL_FOPEN_WRITE;
constexpr kel_int32_t kReadOnly = KEL_FOPEN_READ;
constexpr kel_int32_t kPerOp = KEL_FOPEN_SHARELOCK;

// One direction of a conversation between two processes, one int at a time.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe(fd_), 0); }
    ~Pipe() {
        close(fd_[0]);
        close(fd_[1]);
    }
    void put(int v) const {
        EXPECT_EQ(write(fd_[1], &v, sizeof v), static_cast<ssize_t>(sizeof v));
    }
    int get() const {
        int v = -1;
        return read(fd_[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v) ? v : -1;
    }

  private:
    int fd_[2] = {-1, -1};
};

// Runs body in a child process; its result is the child's exit code.
class Child {
  public:
    explicit Child(const std::function<int()> &body) {
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    // The child's exit code, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

  private:
    pid_t pid_;
};

class SdbmLockTest : public kel::test::PoolTest {
  protected:
    kel_sdbm_t *open(kel_int32_t flags, kel_pool_t *pool = nullptr) {
        kel_sdbm_t *db = nullptr;
        kel_status_t rv =
            kel_sdbm_open(&db, path_.c_str(), flags, KEL_FPROT_OS_DEFAULT, pool ? pool : pool_);
        EXPECT_EQ(rv, KEL_SUCCESS) << kel::test::status_text(rv);
        return db;
    }
    // Tries the directory lock through an open of its own, without waiting.
    kel_status_t probe(int type) {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, pool_);
        kel_file_t *f = nullptr;
        kel_status_t rv =
            kel_file_open(&f, (path_ + ".dir").c_str(), KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, p);
        if (rv == KEL_SUCCESS) rv = kel_file_lock(f, type | KEL_FLOCK_NONBLOCK);
        kel_pool_destroy(p);
        return rv;
    }
    kel::test::TempDir dir_;
    std::string path_ = dir_.file("db");
};

TEST_F(SdbmLockTest, TypesAndNesting) {
    kel_sdbm_t *db = open(kCreate | kPerOp);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS) << "per-operation locking holds nothing";
    EXPECT_EQ(kel_sdbm_lock(db, 0), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_lock(db, 3), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_lock(db, KEL_FLOCK_NONBLOCK), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_unlock(db), KEL_EINVAL);

    ASSERT_EQ(kel_sdbm_lock(db, KEL_FLOCK_SHARED), KEL_SUCCESS);
    ASSERT_EQ(kel_sdbm_lock(db, KEL_FLOCK_SHARED), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_lock(db, KEL_FLOCK_EXCLUSIVE), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_store(db, datum("k"), datum("v"), 0), KEL_EINVAL);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_EAGAIN);
    EXPECT_EQ(probe(KEL_FLOCK_SHARED), KEL_SUCCESS);
    ASSERT_EQ(kel_sdbm_unlock(db), KEL_SUCCESS);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_EAGAIN) << "one of two locks is left";
    ASSERT_EQ(kel_sdbm_unlock(db), KEL_SUCCESS);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_unlock(db), KEL_EINVAL);

    ASSERT_EQ(kel_sdbm_lock(db, KEL_FLOCK_EXCLUSIVE | KEL_FLOCK_NONBLOCK), KEL_SUCCESS);
    ASSERT_EQ(kel_sdbm_lock(db, KEL_FLOCK_SHARED), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_store(db, datum("k"), datum("v"), 0), KEL_SUCCESS);
    EXPECT_EQ(probe(KEL_FLOCK_SHARED), KEL_EAGAIN);
    EXPECT_EQ(kel_sdbm_unlock(db), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_unlock(db), KEL_SUCCESS);
    EXPECT_EQ(probe(KEL_FLOCK_SHARED), KEL_SUCCESS);
}

TEST_F(SdbmLockTest, OpenDatabasesHoldTheirLockUntilClosed) {
    kel_sdbm_t *db = open(kCreate);
    EXPECT_EQ(probe(KEL_FLOCK_SHARED), KEL_EAGAIN) << "a writer holds an exclusive lock";
    kel_sdbm_close(db);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);

    db = open(kReadOnly);
    EXPECT_EQ(probe(KEL_FLOCK_SHARED), KEL_SUCCESS);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_EAGAIN) << "a reader holds a shared lock";
    EXPECT_EQ(kel_sdbm_lock(db, KEL_FLOCK_EXCLUSIVE), KEL_EINVAL);
    kel_sdbm_close(db);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);
}

// A read-only open keeps its shared lock; another process's exclusive attempt fails without
// waiting, and a waiting one gets the lock once the reader closes.
TEST_F(SdbmLockTest, ReaderHoldsOffAnotherProcessWriter) {
    kel_sdbm_close(open(kCreate));
    kel_sdbm_t *db = open(kReadOnly);
    Pipe to_child, to_parent;
    Child child([&] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        // A per-operation reader opens beside the reader; its exclusive attempts are the
        // writer's.
        kel_sdbm_t *other = nullptr;
        to_parent.put(
            kel_sdbm_open(&other, path_.c_str(), kReadOnly | kPerOp, KEL_FPROT_OS_DEFAULT, p));
        if (other == nullptr) return 1;
        to_parent.put(kel_sdbm_lock(other, KEL_FLOCK_EXCLUSIVE | KEL_FLOCK_NONBLOCK));
        if (to_child.get() != 1) return 2;
        to_parent.put(kel_sdbm_lock(other, KEL_FLOCK_EXCLUSIVE));  // waits for the close
        return kel_sdbm_unlock(other) == KEL_SUCCESS ? 0 : 3;
    });
    EXPECT_EQ(to_parent.get(), KEL_SUCCESS);
    EXPECT_EQ(to_parent.get(), KEL_EAGAIN);
    kel_sdbm_close(db);
    to_child.put(1);
    EXPECT_EQ(to_parent.get(), KEL_SUCCESS);
    EXPECT_EQ(child.wait(), 0);
}

// Two processes take turns with per-operation locking: each sees what the other wrote,
// including pages split and directory blocks grown by the other, since every lock taken
// from the unlocked state drops the cached page and directory block.
TEST_F(SdbmLockTest, PerOperationLockingSeesAnotherProcessWrites) {
    constexpr int kRounds = 40, kKeysPerRound = 60;
    kel_sdbm_t *db = open(kCreate | kPerOp);
    ASSERT_EQ(kel_sdbm_store(db, datum("counter"), datum("0"), 0), KEL_SUCCESS);
    Pipe to_child, to_parent;
    // Adds one to the counter, failing when it does not hold expected.
    auto bump = [](kel_sdbm_t *d, int expected) {
        // Never wait: a lock left held by the other side fails the test instead of hanging.
        if (kel_sdbm_lock(d, KEL_FLOCK_EXCLUSIVE | KEL_FLOCK_NONBLOCK) != KEL_SUCCESS) return false;
        kel_sdbm_datum_t v = kex__sdbm_nullitem;
        bool ok = kel_sdbm_fetch(d, &v, datum("counter")) == KEL_SUCCESS &&
                  text(v) == std::to_string(expected) &&
                  kel_sdbm_store(d, datum("counter"), datum(std::to_string(expected + 1)),
                                 KEL_SDBM_REPLACE) == KEL_SUCCESS;
        return kel_sdbm_unlock(d) == KEL_SUCCESS && ok;
    };
    Child child([&] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        kel_sdbm_t *other = nullptr;
        if (kel_sdbm_open(&other, path_.c_str(), kReadWrite | kPerOp, KEL_FPROT_OS_DEFAULT, p) !=
            KEL_SUCCESS)
            return 1;
        for (int round = 0; round < kRounds; ++round) {
            if (to_child.get() != round) return 2;
            if (!bump(other, 2 * round + 1)) return 3;
            for (int i = 0; i < kKeysPerRound; ++i) {
                std::string k = "child-" + std::to_string(round) + "-" + std::to_string(i);
                if (kel_sdbm_store(other, datum(k), datum(std::string(30, 'c')), 0) != KEL_SUCCESS)
                    return 4;
            }
            to_parent.put(round);
        }
        return 0;
    });
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(bump(db, 2 * round)) << round;
        to_child.put(round);
        ASSERT_EQ(to_parent.get(), round);
        // The child's keys of this round are all visible at once.
        for (int i = 0; i < kKeysPerRound; i += 7) {
            std::string k = "child-" + std::to_string(round) + "-" + std::to_string(i);
            kel_sdbm_datum_t v = kex__sdbm_nullitem;
            ASSERT_EQ(kel_sdbm_fetch(db, &v, datum(k)), KEL_SUCCESS);
            ASSERT_EQ(text(v), std::string(30, 'c')) << k;
        }
    }
    EXPECT_EQ(child.wait(), 0);
    kel_sdbm_datum_t v = kex__sdbm_nullitem;
    ASSERT_EQ(kel_sdbm_fetch(db, &v, datum("counter")), KEL_SUCCESS);
    EXPECT_EQ(text(v), std::to_string(2 * kRounds));
    int count = 0;
    kel_sdbm_datum_t k;
    kel_status_t rv;
    for (rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &k)) ++count;
    EXPECT_EQ(rv, KEL_EOF);
    EXPECT_EQ(count, kRounds * kKeysPerRound + 1);
}

}  // namespace
