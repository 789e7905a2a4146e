// SPDX-License-Identifier: MIT
// Helpers of the C++ interface's tests. Each suite is built twice, with and without
// exceptions; KEL_CXX_SUITE gives the two builds' suites different names, so CTest lists both:
//     #define CxxPool KEL_CXX_SUITE(CxxPool)
//     TEST(CxxPool, ChildGoesWithParent) ...
#ifndef KEL_TESTS_CXX_CXX_TEST_H
#define KEL_TESTS_CXX_CXX_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "kel_errno.hpp"
#include "kel_pools.hpp"

#ifdef __cpp_exceptions
#define KEL_CXX_SUITE(name) name
#else
#define KEL_CXX_SUITE(name) name##NoExceptions
#endif

namespace kel {

// How gtest prints a status: its code and text.
inline void PrintTo(Status s, std::ostream *os) {
    *os << s.code() << " (" << s.message() << ")";
}

}  // namespace kel

// A value of a Result, or a message naming the status it holds instead.
#define KEL_ASSERT_OK(result) \
    ASSERT_TRUE((result).has_value()) << "status " << ::testing::PrintToString((result).error())

namespace kel::test {

// A fresh root pool per test, destroyed after it.
class CxxPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto p = kel::Pool::create();
        KEL_ASSERT_OK(p);
        pool_ = std::move(*p);
    }
    kel::Pool pool_;
};

}  // namespace kel::test

#endif  // KEL_TESTS_CXX_CXX_TEST_H
