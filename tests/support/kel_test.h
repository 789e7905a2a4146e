// SPDX-License-Identifier: MIT
// Helpers shared by the tests: a fresh root pool per test, a temporary folder removed
// afterwards, and a wait with a deadline for what another thread or process should do.
#ifndef KEL_TESTS_SUPPORT_KEL_TEST_H
#define KEL_TESTS_SUPPORT_KEL_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "kel.h"

namespace kel::test {

// A temporary folder under TMPDIR (or /tmp), removed with everything in it when the object
// goes.
class TempDir {
  public:
    TempDir() {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kel-test-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A fixture with a fresh root pool, destroyed after the test.
class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(kel_pool_create(&pool_, nullptr), KEL_SUCCESS); }
    void TearDown() override { kel_pool_destroy(pool_); }
    kel_pool_t *pool_ = nullptr;
};

// How long a test waits for another thread or process before it gives up. Generous, since
// sanitizer builds on a loaded machine are slow, yet well inside CTest's limit per test, so a
// hang fails with a message saying what did not happen instead of being killed.
inline constexpr std::chrono::milliseconds kWaitLimit{60000};

// Calls cond until it returns true or limit has passed. The result names what did not happen:
//     ASSERT_TRUE(kel::test::wait_until("both workers idle", [&] { return idle() == 2; }));
// For its first milliseconds it only yields between calls, so threads meeting at a start line
// cross it together; after that it sleeps a millisecond between calls, so a long wait costs
// next to no processor time. cond may be called from any thread and at any pace.
template <class Cond>
[[nodiscard]] ::testing::AssertionResult wait_until(std::string_view what, Cond &&cond,
                                                    std::chrono::milliseconds limit = kWaitLimit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point spin_end = start + std::chrono::milliseconds(5);
    const Clock::time_point deadline = start + limit;
    for (;;) {
        if (cond()) return ::testing::AssertionSuccess();
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        if (now < spin_end) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return ::testing::AssertionFailure()
           << "gave up after " << limit.count() << " ms waiting for: " << what;
}

// The text of a status, as "%pm" prints it.
inline std::string status_text(kel_status_t rv) {
    char buf[256];
    kel_snprintf(buf, sizeof buf, "%pm", &rv);
    return buf;
}

}  // namespace kel::test

#endif  // KEL_TESTS_SUPPORT_KEL_TEST_H
