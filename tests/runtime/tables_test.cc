// SPDX-License-Identifier: MIT
// Tests of growable arrays in pools.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include "kel_tables.h"
#include "kel_test.h"

namespace {

using ArrayTest = kel::test::PoolTest;

// Room for zero elements is rounded up to one slot, so the first push has somewhere to go.
// Zero-sized elements keep the requested count and still get a non-null elts.
TEST_F(ArrayTest, MakeGivesAnEmptyArrayWithRoom) {
    struct Case {
        int nelts, elt_size, nalloc;
    } cases[] = {{0, 4, 1}, {1, 4, 1}, {10, 8, 10}, {3, 0, 3}, {1000, 1, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nelts);
        kel_array_t *a = kel_array_make(pool_, c.nelts, c.elt_size);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->pool, pool_);
        EXPECT_EQ(a->nelts, 0);
        EXPECT_EQ(a->nalloc, c.nalloc);
        EXPECT_EQ(a->elt_size, c.elt_size);
        EXPECT_NE(a->elts, nullptr);
    }
}

// The sign of each argument counts, not that of the product: INT_MIN times INT_MIN is 2^62, a
// positive number.
TEST_F(ArrayTest, MakeRefusesBadSizes) {
    EXPECT_EQ(kel_array_make(pool_, -1, 4), nullptr);
    EXPECT_EQ(kel_array_make(pool_, 4, -1), nullptr);
    EXPECT_EQ(kel_array_make(pool_, INT_MIN, INT_MIN), nullptr);
    // A product no pool can hold gives null, not a short array.
    EXPECT_EQ(kel_array_make(pool_, INT_MAX, INT_MAX), nullptr);
}

// Starting from a single slot, 5000 pushes force the array to grow many times.
TEST_F(ArrayTest, PushGrowsKeepsAndZeroes) {
    struct Rec {
        int id;
        char tag[12];
    };
    // Dirty the pool's blocks first, so zero-filling is visible.
    for (int i = 0; i < 100; ++i) memset(kel_palloc(pool_, 4000), 0xee, 4000);
    kel_pool_clear(pool_);
    kel_array_t *a = kel_array_make(pool_, 1, sizeof(Rec));
    ASSERT_NE(a, nullptr);
    constexpr int kCount = 5000;
    for (int i = 0; i < kCount; ++i) {
        auto *r = static_cast<Rec *>(kel_array_push(a));
        ASSERT_NE(r, nullptr);
        // Checked before the record is filled in. With tag[11], its last byte, this looks at both
        // ends of the new element.
        EXPECT_EQ(r->id, 0);
        EXPECT_EQ(r->tag[11], 0);
        r->id = i;
        snprintf(r->tag, sizeof r->tag, "r%d", i);
        EXPECT_LE(a->nelts, a->nalloc);
    }
    EXPECT_EQ(a->nelts, kCount);
    // Read back only after the last push, so each record must have survived the growths that came
    // after it. Elements are looked up again by index because growth may move them.
    for (int i = 0; i < kCount; ++i) {
        const Rec &r = KEL_ARRAY_IDX(a, i, Rec);
        ASSERT_EQ(r.id, i);
        ASSERT_EQ(std::string(r.tag), "r" + std::to_string(i));
    }
}

TEST_F(ArrayTest, PushMacroAndZeroSizedElements) {
    // Made with room for one, so the second push has to grow the array. The macro yields the new
    // slot as something that can be assigned to.
    kel_array_t *a = kel_array_make(pool_, 0, sizeof(const char *));
    KEL_ARRAY_PUSH(a, const char *) = "first";
    KEL_ARRAY_PUSH(a, const char *) = "second";
    ASSERT_EQ(a->nelts, 2);
    EXPECT_STREQ(KEL_ARRAY_IDX(a, 0, const char *), "first");
    EXPECT_STREQ(KEL_ARRAY_IDX(a, 1, const char *), "second");

    // Elements of no size take no storage, yet each push counts and returns a non-null pointer, so
    // null still means failure alone.
    kel_array_t *z = kel_array_make(pool_, 0, 0);
    for (int i = 0; i < 10; ++i) EXPECT_NE(kel_array_push(z), nullptr);
    EXPECT_EQ(z->nelts, 10);
}

}  // namespace
