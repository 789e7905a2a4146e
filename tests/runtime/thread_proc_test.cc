// Threads: exit statuses through join, detaching, the thread's own pool and its keyed data.
#include <future>
#include <string>
#include <vector>

#include "kel_test.h"

namespace {

class ThreadTest : public kel::test::PoolTest {};

struct ExitCase {
    bool call_exit;
    kel_status_t status;
};

void *run_exit_case(kel_thread_t *self, void *data) {
    const auto *c = static_cast<const ExitCase *>(data);
    if (c->call_exit) kel_thread_exit(self, c->status);
    return self;  // a thread's result is not its status
}

TEST_F(ThreadTest, JoinGivesExitStatus) {
    const ExitCase cases[] = {
        {false, KEL_SUCCESS}, {true, 42}, {true, KEL_EOF}, {true, KEL_SUCCESS}};
    std::vector<kel_thread_t *> threads;
    for (const ExitCase &c : cases) {
        kel_thread_t *t = nullptr;
        ASSERT_EQ(kel_thread_create(&t, nullptr, run_exit_case, const_cast<ExitCase *>(&c), pool_),
                  KEL_SUCCESS);
        threads.push_back(t);
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        SCOPED_TRACE(i);
        kel_status_t status = -1;
        ASSERT_EQ(kel_thread_join(&status, threads[i]), KEL_SUCCESS);
        EXPECT_EQ(status, cases[i].status);
        EXPECT_EQ(kel_thread_join(&status, threads[i]), KEL_EINVAL);
        EXPECT_EQ(kel_thread_detach(threads[i]), KEL_EINVAL);
        EXPECT_EQ(kel_thread_pool_get(threads[i]), nullptr);
    }
}

struct Seen {
    kel_thread_t *self = nullptr;
    kel_thread_t *const *handle = nullptr;  // the creator's variable
    kel_thread_t *handle_value = nullptr;
    kel_pool_t *own_pool = nullptr;
};

void *look_around(kel_thread_t *self, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->self = self;
    seen->handle_value = *seen->handle;
    seen->own_pool = kel_thread_pool_get(self);
    // The thread's pool is its own to allocate from.
    if (seen->own_pool != nullptr && kel_palloc(seen->own_pool, 100) == nullptr)
        seen->own_pool = nullptr;
    return nullptr;
}

TEST_F(ThreadTest, ThreadGetsItsRecordAndPool) {
    Seen seen;
    kel_thread_t *t = nullptr;
    seen.handle = &t;
    ASSERT_EQ(kel_thread_create(&t, nullptr, look_around, &seen, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_join(nullptr, t), KEL_SUCCESS);
    EXPECT_EQ(seen.self, t);
    EXPECT_EQ(seen.handle_value, t);
    ASSERT_NE(seen.own_pool, nullptr);
    EXPECT_NE(seen.own_pool, pool_);

    kel_threadattr_t *bogus = reinterpret_cast<kel_threadattr_t *>(&seen);
    EXPECT_EQ(kel_thread_create(&t, bogus, look_around, &seen, pool_), KEL_EINVAL);
}

// Signals from the thread's exit, after every piece of the runtime's work on it is done.
struct ExitNotice {
    std::promise<void> *done = nullptr;
    ~ExitNotice() {
        if (done != nullptr) done->set_value();
    }
};
thread_local ExitNotice exit_notice;

void *detached_body(kel_thread_t *, void *data) {
    exit_notice.done = static_cast<std::promise<void> *>(data);
    return nullptr;
}

TEST_F(ThreadTest, DetachedThreadEndsOnItsOwnAndMayOutliveItsPool) {
    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    kel_thread_t *t = nullptr;
    ASSERT_EQ(kel_thread_create(&t, nullptr, detached_body, &done, sub), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_detach(t), KEL_SUCCESS);
    EXPECT_EQ(kel_thread_detach(t), KEL_EINVAL);
    kel_status_t status = -1;
    EXPECT_EQ(kel_thread_join(&status, t), KEL_EINVAL);
    kel_pool_destroy(sub);  // may come before or after the thread's end
    ended.wait();
}

std::vector<std::string> cleaned;

kel_status_t note_cleanup(void *data) {
    cleaned.push_back(static_cast<const char *>(data));
    return KEL_SUCCESS;
}

struct DataOutcome {
    void *first = nullptr, *replaced = nullptr, *missing = reinterpret_cast<void *>(1);
    void *by_other_buffer = nullptr;
    kel_status_t rv = KEL_EFAILED;
};

void *use_data(kel_thread_t *self, void *data) {
    auto *out = static_cast<DataOutcome *>(data);
    static char one[] = "one", two[] = "two", three[] = "three";
    kel_status_t rv = kel_thread_data_set(one, "key", note_cleanup, self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->first, "key", self);
    // Replacing a value drops the cleanup of the old one.
    if (rv == KEL_SUCCESS) rv = kel_thread_data_set(two, "key", note_cleanup, self);
    char key[] = "key";
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->replaced, key, self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->missing, "other", self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_set(three, "plain", nullptr, self);
    if (rv == KEL_SUCCESS) rv = kel_thread_data_get(&out->by_other_buffer, "plain", self);
    out->rv = rv;
    return nullptr;
}

TEST_F(ThreadTest, DataKeptByKeyWithCleanupsAtThreadEnd) {
    cleaned.clear();
    DataOutcome out;
    kel_thread_t *t = nullptr;
    ASSERT_EQ(kel_thread_create(&t, nullptr, use_data, &out, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_join(nullptr, t), KEL_SUCCESS);
    ASSERT_EQ(out.rv, KEL_SUCCESS);
    EXPECT_STREQ(static_cast<char *>(out.first), "one");
    EXPECT_STREQ(static_cast<char *>(out.replaced), "two");
    EXPECT_EQ(out.missing, nullptr);
    EXPECT_STREQ(static_cast<char *>(out.by_other_buffer), "three");
    EXPECT_EQ(cleaned, std::vector<std::string>{"two"});

    void *after = nullptr;
    EXPECT_EQ(kel_thread_data_get(&after, "key", t), KEL_EINVAL);
}

void *count_up(kel_thread_t *self, void *data) {
    kel_thread_exit(self, static_cast<kel_status_t>(reinterpret_cast<intptr_t>(data)));
    return nullptr;
}

TEST_F(ThreadTest, ManyThreadsEachWithItsStatus) {
    std::vector<kel_thread_t *> threads(32);
    for (size_t i = 0; i < threads.size(); ++i)
        ASSERT_EQ(
            kel_thread_create(&threads[i], nullptr, count_up,
                              reinterpret_cast<void *>(static_cast<intptr_t>(i + 100)), pool_),
            KEL_SUCCESS);
    for (size_t i = 0; i < threads.size(); ++i) {
        kel_status_t status = -1;
        ASSERT_EQ(kel_thread_join(&status, threads[i]), KEL_SUCCESS);
        EXPECT_EQ(status, static_cast<kel_status_t>(i + 100));
    }
}

}  // namespace
