// SPDX-License-Identifier: MIT
// Helpers shared by the tests: a fresh root pool per test, and a temporary folder removed
// afterwards.
#ifndef KEL_TESTS_SUPPORT_KEL_TEST_H
#define KEL_TESTS_SUPPORT_KEL_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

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

// The text of a status, as "%pm" prints it.
inline std::string status_text(kel_status_t rv) {
    char buf[256];
    kel_snprintf(buf, sizeof buf, "%pm", &rv);
    return buf;
}

}  // namespace kel::test

#endif  // KEL_TESTS_SUPPORT_KEL_TEST_H
