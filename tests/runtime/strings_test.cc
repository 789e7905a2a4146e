// SPDX-License-Identifier: MIT
// Tests of the text helpers: pool copies, concatenation, bounded copy, tokens, numbers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kel_strings.h"
#include "kel_test.h"

namespace {

using StringsTest = kel::test::PoolTest;

// The zero byte inside text splits the helpers into two groups: kel_pstrdup and kel_pstrndup stop
// at it, while kel_pstrmemdup copies past it.
TEST_F(StringsTest, Copies) {
    const char text[] = "abc\0def";  // 7 bytes and a terminator
    char *d = kel_pstrdup(pool_, text);
    EXPECT_STREQ(d, "abc");
    EXPECT_NE(d, text);

    struct Case {
        size_t n;
        const char *nd;  // kel_pstrndup stops at the terminator
        std::string md;  // kel_pstrmemdup copies exactly n bytes
    } cases[] = {
        {0, "", std::string()},
        {2, "ab", std::string("ab")},
        {3, "abc", std::string("abc")},
        {5, "abc", std::string("abc\0d", 5)},
        {7, "abc", std::string("abc\0def", 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_STREQ(kel_pstrndup(pool_, text, c.n), c.nd);
        char *m = kel_pstrmemdup(pool_, text, c.n);
        ASSERT_NE(m, nullptr);
        // Compared by length, since a plain string comparison would stop at the inner zero. For n
        // = 5 the copy must hold a, b, c, zero, d.
        EXPECT_EQ(std::string(m, c.n), c.md);
        // The copy takes n + 1 bytes: a terminator follows the n copied ones even when they
        // contain a zero themselves.
        EXPECT_EQ(m[c.n], '\0');
    }
    // kel_pstrndup reads no further than n bytes: here the source is not terminated.
    char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_STREQ(kel_pstrndup(pool_, unterminated, 4), "wxyz");

    // A null source gives a null result, not an empty string, whatever the length.
    EXPECT_EQ(kel_pstrdup(pool_, nullptr), nullptr);
    EXPECT_EQ(kel_pstrndup(pool_, nullptr, 3), nullptr);
    EXPECT_EQ(kel_pstrmemdup(pool_, nullptr, 3), nullptr);
    // With SIZE_MAX, adding the terminator's byte would wrap the size to 0, so the call has to
    // fail instead of copying into a tiny block.
    EXPECT_EQ(kel_pstrmemdup(pool_, text, SIZE_MAX), nullptr);
}

TEST_F(StringsTest, Concatenation) {
    // The list ends at a null pointer. The cast matters because a variadic call does not convert a
    // bare 0 or NULL to a pointer. A list with no pieces gives an empty string, not null.
    EXPECT_STREQ(kel_pstrcat(pool_, static_cast<char *>(nullptr)), "");
    EXPECT_STREQ(kel_pstrcat(pool_, "one", static_cast<char *>(nullptr)), "one");
    // Empty pieces add nothing and do not end the list.
    EXPECT_STREQ(kel_pstrcat(pool_, "a", "", "bc", "", static_cast<char *>(nullptr)), "abc");
    // More pieces than the lengths remembered on the first pass.
    EXPECT_STREQ(kel_pstrcat(pool_, "1", "22", "333", "4", "55", "6", "7", "8", "99", "10", "11",
                             "twelve", static_cast<char *>(nullptr)),
                 "122333455678991011twelve");
    std::string longer(10000, 'x');
    EXPECT_EQ(kel_pstrcat(pool_, longer.c_str(), "-", longer.c_str(), static_cast<char *>(nullptr)),
              longer + "-" + longer);
}

// The size counts the terminator, so size 5 leaves room for four characters of "hello". The result
// points at the terminator, which lets a caller get the copied length as end - buf.
TEST(CpystrnTest, AlwaysTerminatesWithinTheSize) {
    struct Case {
        const char *src;
        size_t size;
        const char *expected;
    } cases[] = {
        {"hello", 1, ""},      {"hello", 2, "h"},       {"hello", 5, "hell"}, {"hello", 6, "hello"},
        {"hello", 7, "hello"}, {"hello", 100, "hello"}, {"", 1, ""},          {"", 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        // One byte more than the largest size in the table, so the check for stray writes has at
        // least one '#' to look at in each case.
        char buf[101];
        memset(buf, '#', sizeof buf);
        char *end = kel_cpystrn(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(end, buf + strlen(c.expected));
        EXPECT_EQ(*end, '\0');
        // Nothing is written past the size given.
        for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#');
    }
    char untouched = '#';
    // Size 0 has no room even for a terminator: the destination comes back unchanged.
    EXPECT_EQ(kel_cpystrn(&untouched, "abc", 0), &untouched);
    EXPECT_EQ(untouched, '#');
}

// Separators at the start, at the end or in a row give no empty tokens, and text made only of
// separators gives no tokens. With an empty separator set the whole text is one token.
TEST(StrtokTest, SplitsAtRunsOfSeparators) {
    struct Case {
        const char *text;
        const char *sep;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a b c", " ", {"a", "b", "c"}},
        {"  ,a,,b ;c  ;", ", ;", {"a", "b", "c"}},
        {"single", ",", {"single"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"x", "", {"x"}},
        {"key=value=more", "=", {"key", "value", "more"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The tokenizer takes writable text, so it works on a copy of the literal. The first call
        // passes the text, later ones pass null and go on from last.
        std::string copy = c.text;
        char *last = nullptr;
        std::vector<std::string> got;
        for (char *t = kel_strtok(copy.data(), c.sep, &last); t;
             t = kel_strtok(nullptr, c.sep, &last)) {
            got.emplace_back(t);
        }
        EXPECT_EQ(got, c.tokens);
        // Asking again after the end stays at the end.
        EXPECT_EQ(kel_strtok(nullptr, c.sep, &last), nullptr);
    }
}

// Leading white space and a single sign are accepted, then digits up to the first other character;
// without digits right after the sign the result is 0. Values out of range clamp:
// 9223372036854775808 is one past INT64_MAX, and 18446744073709551616 is 2^64, which unchecked
// 64-bit arithmetic would wrap to 0.
TEST(Atoi64Test, ParsesAndClampsLikeStrtoll) {
    struct Case {
        const char *text;
        int64_t expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  \t\n\v\f\r42", 42},
        {"-42", -42},
        {"+42", 42},
        {"007", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"--5", 0},
        {"+-5", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999999999", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"-99999999999999999999999999", INT64_MIN},
        {"18446744073709551616", INT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kel_atoi64(c.text), c.expected);
    }
}

}  // namespace
