// SPDX-License-Identifier: MIT
// Tests of the SDBM file lock: lock types and nesting, the whole-time locks of an open
// database, per-operation locking against a second process that writes or cuts the files in
// between, and truncating opens that wait for the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kel_sdbm.h"
#include "kel_test.h"
#include "kel_sdbm_test_support.h"

namespace {

using kel::test::Child;
using kel::test::datum;
using kel::test::Pipe;
using kel::test::text;

constexpr kel_int32_t kCreate = KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE;
constexpr kel_int32_t kReadWrite = KEL_FOPEN_READ | KEL_FOPEN_WRITE;
constexpr kel_int32_t kReadOnly = KEL_FOPEN_READ;
constexpr kel_int32_t kPerOp = KEL_FOPEN_SHARELOCK;

// Succeeds once some process waits for a flock on the file at path (an entry of /proc/locks
// with "->" for its inode); fails when the child ended first or nothing waited in time.
::testing::AssertionResult lock_waiter_seen(const std::string &path, Child &child) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "no " << path;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    bool seen = false;
    ::testing::AssertionResult waited =
        kel::test::wait_until("a process waiting for the lock on " + path, [&] {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);)
                if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
                    return seen = true;
            return !child.running();
        });
    if (!waited || seen) return waited;
    return ::testing::AssertionFailure() << "the child ended without waiting for the lock";
}

std::string key_of(int i) {
    return "key-" + std::to_string(i);
}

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
    // Stores count pairs key_of(i) -> value; false when a store fails.
    bool fill(kel_sdbm_t *db, int count, const std::string &value) {
        for (int i = 0; i < count; ++i)
            if (kel_sdbm_store(db, datum(key_of(i)), datum(value), KEL_SDBM_INSERT) != KEL_SUCCESS)
                return false;
        return true;
    }
    kel::test::TempDir dir_;
    std::string path_ = dir_.file("db");
    std::string dir_file_ = path_ + ".dir", pag_file_ = path_ + ".pag";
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

// Another process cuts the files while a per-operation handle holds no lock: the handle reads
// its pages from the files, so it finds what is left (a page cut short reads as empty), never
// faults, and writes on.
TEST_F(SdbmLockTest, PerOperationHandleSurvivesFilesCutBetweenOperations) {
    constexpr int kKeys = 400;
    const std::string value(60, 'v');
    struct Cut {
        const char *what;
        std::function<int()> apply;  // run in the other process; 0 on success
    };
    const Cut cuts[] = {
        {"page file cut inside page 1", [&] { return truncate(pag_file_.c_str(), 1500); }},
        {"page file emptied", [&] { return truncate(pag_file_.c_str(), 0); }},
        {"truncating open",
         [&] {
             kel_pool_t *p = nullptr;
             kel_pool_create(&p, nullptr);
             kel_sdbm_t *other = nullptr;
             return kel_sdbm_open(&other, path_.c_str(), kCreate | KEL_FOPEN_TRUNCATE | kPerOp,
                                  KEL_FPROT_OS_DEFAULT, p) == KEL_SUCCESS
                        ? 0
                        : 1;
         }},
    };
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.what);
        std::filesystem::remove(dir_file_);
        std::filesystem::remove(pag_file_);
        kel_sdbm_t *db = open(kCreate | kPerOp);
        ASSERT_TRUE(fill(db, kKeys, value));
        kel_sdbm_datum_t v = kex__sdbm_nullitem;
        ASSERT_EQ(kel_sdbm_fetch(db, &v, datum(key_of(0))), KEL_SUCCESS);
        ASSERT_EQ(text(v), value);

        Child child(cut.apply);
        ASSERT_EQ(child.wait(), 0);
        int found = 0;
        for (int i = 0; i < kKeys; ++i) {
            v = kex__sdbm_nullitem;
            ASSERT_EQ(kel_sdbm_fetch(db, &v, datum(key_of(i))), KEL_SUCCESS) << i;
            if (v.dptr != nullptr) {
                ASSERT_EQ(text(v), value) << i;
                ++found;
            }
        }
        EXPECT_LT(found, kKeys);
        int listed = 0;
        kel_sdbm_datum_t k;
        kel_status_t rv;
        for (rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &k))
            ++listed;
        EXPECT_EQ(rv, KEL_EOF);
        EXPECT_EQ(listed, found) << "the iteration lists what the lookups find";
        ASSERT_EQ(kel_sdbm_store(db, datum("after"), datum("the cut"), 0), KEL_SUCCESS);
        v = kex__sdbm_nullitem;
        ASSERT_EQ(kel_sdbm_fetch(db, &v, datum("after")), KEL_SUCCESS);
        EXPECT_EQ(text(v), "the cut");
        kel_sdbm_close(db);
    }
}

// An open that truncates waits for the lock before it cuts the files: a reader that holds the
// database open goes on reading all it opened, and the cut comes when the reader closes.
TEST_F(SdbmLockTest, TruncatingOpenWaitsForTheLock) {
    constexpr int kKeys = 500;
    const std::string value(80, 'w');
    kel_sdbm_t *db = open(kCreate);
    ASSERT_TRUE(fill(db, kKeys, value));
    kel_sdbm_close(db);
    const auto pag_size = std::filesystem::file_size(pag_file_);
    ASSERT_GT(pag_size, 0u);

    // The child starts before the reader opens: a child would hold the reader's lock too
    // through the descriptors it inherits, and wait for itself.
    Pipe to_child;
    Child child([&] {
        if (to_child.get() != 1) return 1;
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        kel_sdbm_t *other = nullptr;
        if (kel_sdbm_open(&other, path_.c_str(), kCreate | KEL_FOPEN_TRUNCATE, KEL_FPROT_OS_DEFAULT,
                          p) != KEL_SUCCESS)
            return 2;
        kel_sdbm_datum_t k;
        return kel_sdbm_firstkey(other, &k) == KEL_EOF ? 0 : 3;
    });
    db = open(kReadOnly);
    to_child.put(1);
    ASSERT_TRUE(lock_waiter_seen(dir_file_, child)) << "the truncating open should wait";
    EXPECT_EQ(std::filesystem::file_size(pag_file_), pag_size);
    for (int i = 0; i < kKeys; ++i) {
        kel_sdbm_datum_t v = kex__sdbm_nullitem;
        ASSERT_EQ(kel_sdbm_fetch(db, &v, datum(key_of(i))), KEL_SUCCESS) << i;
        ASSERT_EQ(text(v), value) << i;
    }
    kel_sdbm_close(db);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(std::filesystem::file_size(pag_file_), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir_file_), 0u);
}

// A reader opened with the whole-time lock that lets the lock go takes it per operation from
// then on, and sees another process's writes, pages past the end of the file it opened
// included.
TEST_F(SdbmLockTest, ReaderThatLetsItsLockGoSeesAnotherProcessWrites) {
    constexpr int kKeys = 3000;
    const std::string value(200, 'x');
    kel_sdbm_t *db = open(kCreate);
    ASSERT_TRUE(fill(db, 10, value));
    kel_sdbm_close(db);
    const auto pag_size = std::filesystem::file_size(pag_file_);

    db = open(kReadOnly);
    kel_sdbm_datum_t v = kex__sdbm_nullitem;
    ASSERT_EQ(kel_sdbm_fetch(db, &v, datum(key_of(9))), KEL_SUCCESS);
    ASSERT_EQ(text(v), value);
    ASSERT_EQ(kel_sdbm_unlock(db), KEL_SUCCESS);
    EXPECT_EQ(probe(KEL_FLOCK_EXCLUSIVE), KEL_SUCCESS);
    Child child([&] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        kel_sdbm_t *other = nullptr;
        if (kel_sdbm_open(&other, path_.c_str(), kReadWrite, KEL_FPROT_OS_DEFAULT, p) !=
            KEL_SUCCESS)
            return 1;
        for (int i = 10; i < kKeys; ++i)
            if (kel_sdbm_store(other, datum(key_of(i)), datum(value), 0) != KEL_SUCCESS) return 2;
        return kel_sdbm_close(other) == KEL_SUCCESS ? 0 : 3;
    });
    ASSERT_EQ(child.wait(), 0);
    ASSERT_GT(std::filesystem::file_size(pag_file_), pag_size);
    for (int i = 0; i < kKeys; ++i) {
        v = kex__sdbm_nullitem;
        ASSERT_EQ(kel_sdbm_fetch(db, &v, datum(key_of(i))), KEL_SUCCESS) << i;
        ASSERT_EQ(text(v), value) << i;
    }
    int listed = 0;
    kel_sdbm_datum_t k;
    for (kel_status_t rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS;
         rv = kel_sdbm_nextkey(db, &k))
        ++listed;
    EXPECT_EQ(listed, kKeys);
}

}  // namespace
