// SPDX-License-Identifier: MIT
// Splitting colon-separated search paths.
#include <string>
#include <vector>

#include "kel_test.h"

namespace {

using FilepathTest = kel::test::PoolTest;

// Every colon separates two elements, so n colons give n + 1 parts, and empty ones are kept:
// "/a::/b" has two colons and gives "/a", "" and "/b". The empty list is the exception and gives
// no parts, not one empty part.
TEST_F(FilepathTest, ListSplitKeepsEveryElement) {
    struct Case {
        const char *list;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {}},
        {"/usr/lib", {"/usr/lib"}},
        {"/a:/b/c", {"/a", "/b/c"}},
        {"/a::/b", {"/a", "", "/b"}},
        {":", {"", ""}},
        {"/a:", {"/a", ""}},
        {":/a", {"", "/a"}},
        {"with space:x", {"with space", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        kel_array_t *arr = nullptr;
        ASSERT_EQ(kel_filepath_list_split(&arr, c.list, pool_), KEL_SUCCESS);
        ASSERT_NE(arr, nullptr);
        // Checked before the loop reads the elements as char pointers.
        ASSERT_EQ(arr->elt_size, static_cast<int>(sizeof(char *)));
        std::vector<std::string> got;
        for (int i = 0; i < arr->nelts; ++i) got.emplace_back(KEL_ARRAY_IDX(arr, i, char *));
        EXPECT_EQ(got, c.parts);
    }
}

TEST_F(FilepathTest, ListSplitLeavesItsInputAlone) {
    // A writable array, so splitting in place by overwriting the colon would show as a changed
    // list.
    char list[] = "/x:/y";
    kel_array_t *arr = nullptr;
    ASSERT_EQ(kel_filepath_list_split(&arr, list, pool_), KEL_SUCCESS);
    EXPECT_STREQ(list, "/x:/y");
    // The array can grow like any other.
    KEL_ARRAY_PUSH(arr, const char *) = "/z";
    EXPECT_EQ(arr->nelts, 3);
    EXPECT_STREQ(KEL_ARRAY_IDX(arr, 2, const char *), "/z");
}

// A null list is an argument error, unlike the empty one, which succeeds.
TEST_F(FilepathTest, ListSplitRefusesANullList) {
    kel_array_t *arr = nullptr;
    EXPECT_EQ(kel_filepath_list_split(&arr, nullptr, pool_), KEL_EINVAL);
}

}  // namespace
