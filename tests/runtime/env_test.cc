// SPDX-License-Identifier: MIT
// Reading the process environment.
#include <stdlib.h>

#include "kel_test.h"

namespace {

using EnvTest = kel::test::PoolTest;

constexpr const char kName[] = "KEL_TEST_ENV_VALUE";

TEST_F(EnvTest, GetCopiesTheValueIntoThePool) {
    ASSERT_EQ(setenv(kName, "some value", 1), 0);
    char *value = nullptr;
    ASSERT_EQ(kel_env_get(&value, kName, pool_), KEL_SUCCESS);
    EXPECT_STREQ(value, "some value");
    // A copy: changing the environment afterwards leaves it as it was.
    EXPECT_NE(value, getenv(kName));
    ASSERT_EQ(setenv(kName, "other", 1), 0);
    EXPECT_STREQ(value, "some value");

    ASSERT_EQ(setenv(kName, "", 1), 0);
    ASSERT_EQ(kel_env_get(&value, kName, pool_), KEL_SUCCESS);
    EXPECT_STREQ(value, "");
    unsetenv(kName);
}

TEST_F(EnvTest, GetOfAnUnsetVariableIsNotFound) {
    unsetenv(kName);
    char *value = nullptr;
    EXPECT_EQ(kel_env_get(&value, kName, pool_), KEL_ENOENT);
    EXPECT_EQ(value, nullptr);
}

}  // namespace
