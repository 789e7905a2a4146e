// SPDX-License-Identifier: MIT
// Random bytes from the kernel.
#include <algorithm>
#include <vector>

#include "kel_test.h"

namespace {

bool all_zero(const unsigned char *p, size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

TEST(RandomTest, DrawsAreFilledAndDistinct) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_EQ(kel_generate_random_bytes(a, sizeof a), KEL_SUCCESS);
    ASSERT_EQ(kel_generate_random_bytes(b, sizeof b), KEL_SUCCESS);
    // Either failing by chance has a probability of 2^-512.
    EXPECT_FALSE(all_zero(a, sizeof a));
    EXPECT_FALSE(std::equal(a, a + sizeof a, b));
}

TEST(RandomTest, LargeRequestsAreFilledToTheEnd) {
    // Far above the size getrandom promises to fill in one call.
    std::vector<unsigned char> buf(8 << 20, 0);
    ASSERT_EQ(kel_generate_random_bytes(buf.data(), buf.size()), KEL_SUCCESS);
    EXPECT_FALSE(all_zero(buf.data() + buf.size() - 64, 64));
}

TEST(RandomTest, EmptyAndBadRequests) {
    EXPECT_EQ(kel_generate_random_bytes(nullptr, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_generate_random_bytes(nullptr, 1), KEL_EINVAL);
}

}  // namespace
