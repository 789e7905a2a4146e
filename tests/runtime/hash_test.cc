// SPDX-License-Identifier: MIT
// Tests of hash tables: storing, replacing and deleting, binary keys, growth, iteration order
// and deletion while iterating.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kel_hash.h"
#include "kel_test.h"

namespace {

// Exercises the kel_hash functions on a table, ht_, that is made in the fixture's pool before each
// test. kel_hash_set stores, replaces or, given a null value, deletes, and kel_hash_get looks up.
// The entries helper walks a table with kel_hash_first, kel_hash_this and kel_hash_next and copies
// what it meets into a vector, so contents and order can still be compared after the table has
// changed. The table keeps the caller's key pointer, so the bytes of a stored key must stay
// readable as long as its entry does.
class HashTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        // The base set-up has to come first, because the table is made in pool_.
        PoolTest::SetUp();
        ht_ = kel_hash_make(pool_);
        ASSERT_NE(ht_, nullptr);
    }
    // Key texts that live in the pool as long as the table.
    const char *key(const std::string &s) { return kel_pstrdup(pool_, s.c_str()); }
    // The table's entries in iteration order, as key text and value text.
    static std::vector<std::pair<std::string, std::string>> entries(kel_hash_t *h,
                                                                    kel_pool_t *p = nullptr) {
        std::vector<std::pair<std::string, std::string>> out;
        for (kel_hash_index_t *hi = kel_hash_first(p, h); hi; hi = kel_hash_next(hi)) {
            const void *k;
            kel_ssize_t klen;
            void *v;
            kel_hash_this(hi, &k, &klen, &v);
            // The key is built from klen, so zero bytes inside it survive. The value is read up to
            // its terminator, so this helper suits only tables whose values are C strings.
            out.emplace_back(std::string(static_cast<const char *>(k), klen),
                             static_cast<const char *>(v));
        }
        return out;
    }
    kel_hash_t *ht_ = nullptr;
};

TEST_F(HashTest, SetGetReplaceDelete) {
    EXPECT_EQ(kel_hash_pool_get(ht_), pool_);
    EXPECT_EQ(kel_hash_count(ht_), 0u);
    EXPECT_EQ(kel_hash_first(nullptr, ht_), nullptr);
    EXPECT_EQ(kel_hash_get(ht_, "missing", KEL_HASH_KEY_STRING), nullptr);

    // A named array rather than a literal gives this key an address of its own, so the loop below
    // can tell which of two equal texts the table holds.
    char first_key[] = "colour";
    kel_hash_set(ht_, first_key, KEL_HASH_KEY_STRING, "red");
    kel_hash_set(ht_, "size", KEL_HASH_KEY_STRING, "large");
    EXPECT_EQ(kel_hash_count(ht_), 2u);
    EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, "colour", KEL_HASH_KEY_STRING)), "red");
    EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, "size", 4)), "large");

    // Replacing keeps the first key pointer and the count.
    char other_key[] = "colour";
    kel_hash_set(ht_, other_key, KEL_HASH_KEY_STRING, "blue");
    EXPECT_EQ(kel_hash_count(ht_), 2u);
    EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, "colour", 6)), "blue");
    for (kel_hash_index_t *hi = kel_hash_first(nullptr, ht_); hi; hi = kel_hash_next(hi)) {
        const void *k;
        kel_ssize_t klen;
        kel_hash_this(hi, &k, &klen, nullptr);
        // Only "colour" has six bytes, so the length alone picks the replaced entry out of the
        // two.
        if (klen == 6) {
            EXPECT_EQ(k, first_key);
        }
        kel_hash_this(hi, nullptr, nullptr, nullptr);  // every out pointer may be null
    }

    kel_hash_set(ht_, "colour", KEL_HASH_KEY_STRING, nullptr);
    EXPECT_EQ(kel_hash_count(ht_), 1u);
    EXPECT_EQ(kel_hash_get(ht_, "colour", KEL_HASH_KEY_STRING), nullptr);
    kel_hash_set(ht_, "colour", KEL_HASH_KEY_STRING, nullptr);  // deleting again: no change
    kel_hash_set(ht_, "never", KEL_HASH_KEY_STRING, nullptr);
    EXPECT_EQ(kel_hash_count(ht_), 1u);
    EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, "size", KEL_HASH_KEY_STRING)), "large");
}

TEST_F(HashTest, BinaryKeysAreComparedByLengthAndBytes) {
    static const char kA0b[] = {'a', '\0', 'b'};
    static const char kA0c[] = {'a', '\0', 'c'};
    static const char kNul[] = {'\0'};
    struct Case {
        const void *key;
        kel_ssize_t len;
        const char *val;
    } cases[] = {
        {kA0b, 3, "a0b"}, {kA0c, 3, "a0c"}, {kA0b, 2, "a0"},
        {kA0b, 1, "a"},   {kNul, 1, "nul"}, {"", 0, "empty"},
    };
    for (const Case &c : cases) kel_hash_set(ht_, c.key, c.len, c.val);
    EXPECT_EQ(kel_hash_count(ht_), 6u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.val);
        EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, c.key, c.len)), c.val);
    }
    // Lengths below -1 are refused rather than read as huge sizes.
    kel_hash_set(ht_, kA0b, -2, "bad");
    EXPECT_EQ(kel_hash_count(ht_), 6u);
    EXPECT_EQ(kel_hash_get(ht_, kA0b, -2), nullptr);
    // A text key is its bytes without the terminator, so it meets the same binary key.
    EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, "a", KEL_HASH_KEY_STRING)), "a");
    EXPECT_STREQ(static_cast<char *>(kel_hash_get(ht_, "", KEL_HASH_KEY_STRING)), "empty");
    auto all = entries(ht_);
    std::map<std::string, std::string> seen(all.begin(), all.end());
    EXPECT_EQ(seen.size(), 6u);
    // The explicit length is needed: a std::string made from the bare literal would end at the
    // zero byte and look up "a" instead.
    EXPECT_EQ(seen[std::string("a\0b", 3)], "a0b");
    EXPECT_EQ(seen[std::string("\0", 1)], "nul");
}

TEST_F(HashTest, GrowsAndKeepsEveryEntry) {
    constexpr int kKeys = 20000;
    for (int i = 0; i < kKeys; ++i) {
        // The std::string is a temporary that dies with this statement, so the table has to be
        // given the pool copy.
        const char *k = key("key-" + std::to_string(i));
        kel_hash_set(ht_, k, KEL_HASH_KEY_STRING, k);
    }
    EXPECT_EQ(kel_hash_count(ht_), static_cast<unsigned>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
        std::string k = "key-" + std::to_string(i);
        // The text looked up sits in a different buffer from the stored key, so a hit shows that
        // keys match by content and not by address.
        auto *v = static_cast<const char *>(kel_hash_get(ht_, k.c_str(), KEL_HASH_KEY_STRING));
        ASSERT_NE(v, nullptr) << k;
        ASSERT_EQ(k, v);
    }
    // Iteration visits each entry exactly once.
    auto all = entries(ht_, pool_);
    std::map<std::string, std::string> seen(all.begin(), all.end());
    // The two sizes catch different errors: an entry visited twice makes all too long, while seen,
    // which merges equal keys, comes out short if a key is missing.
    EXPECT_EQ(all.size(), static_cast<size_t>(kKeys));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kKeys));
}

TEST_F(HashTest, OrderDependsOnlyOnTheOperations) {
    // Two tables fed the same sets and deletes iterate the same way, also across growth.
    kel_hash_t *other = kel_hash_make(pool_);
    for (kel_hash_t *h : {ht_, other}) {
        for (int i = 0; i < 3000; ++i) {
            kel_hash_set(h, key("k" + std::to_string(i)), KEL_HASH_KEY_STRING, "v");
            // The deleted key i / 2 was set in this round or an earlier one: round 0 sets and
            // deletes k0, round 3 deletes k1, round 6 deletes k3. The 1000 deletes hit 1000
            // different keys, so 2000 of the 3000 remain. The length -1 marks a text key.
            if (i % 3 == 0) kel_hash_set(h, key("k" + std::to_string(i / 2)), -1, nullptr);
        }
    }
    auto a = entries(ht_);
    EXPECT_EQ(a.size(), kel_hash_count(ht_));
    EXPECT_EQ(a, entries(other));

    // Deleting everything and adding it back in the same order gives the same order again.
    for (const auto &[k, v] : a) kel_hash_set(other, k.c_str(), KEL_HASH_KEY_STRING, nullptr);
    EXPECT_EQ(kel_hash_count(other), 0u);
    for (int i = 0; i < 3000; ++i) {
        kel_hash_set(ht_, key("k" + std::to_string(i)), KEL_HASH_KEY_STRING, nullptr);
    }
    for (kel_hash_t *h : {ht_, other}) {
        for (int i = 0; i < 100; ++i) kel_hash_set(h, key("r" + std::to_string(i)), -1, "w");
    }
    EXPECT_EQ(entries(ht_), entries(other));
}

TEST_F(HashTest, DeletingTheCurrentEntryWhileIterating) {
    constexpr int kKeys = 500;
    for (int i = 0; i < kKeys; ++i) {
        const char *k = key(std::to_string(i));
        kel_hash_set(ht_, k, KEL_HASH_KEY_STRING, k);
    }
    std::map<std::string, int> visits;
    for (kel_hash_index_t *hi = kel_hash_first(nullptr, ht_); hi; hi = kel_hash_next(hi)) {
        const void *k;
        kel_hash_this(hi, &k, nullptr, nullptr);
        // The map makes its own copy of the key text, so the count stays valid once the entry is
        // deleted.
        ++visits[static_cast<const char *>(k)];
        // kel_hash_next is called on hi after this delete, so the iteration must be able to go on
        // without the entry it stands on.
        kel_hash_set(ht_, k, KEL_HASH_KEY_STRING, nullptr);
    }
    EXPECT_EQ(visits.size(), static_cast<size_t>(kKeys));
    for (const auto &[k, n] : visits) EXPECT_EQ(n, 1) << k;
    EXPECT_EQ(kel_hash_count(ht_), 0u);
    EXPECT_EQ(kel_hash_first(nullptr, ht_), nullptr);
}

TEST_F(HashTest, DeletingOtherEntriesWhileIterating) {
    constexpr int kKeys = 400;
    for (int i = 0; i < kKeys; ++i) {
        const char *k = key(std::to_string(i));
        kel_hash_set(ht_, k, KEL_HASH_KEY_STRING, k);
    }
    // At each step delete the current entry and three not yet visited ones: the deleted ones
    // never show up later, every other entry shows up exactly once.
    auto order = entries(ht_);
    std::map<std::string, int> visits;
    std::map<std::string, bool> deleted;
    size_t step = 0;
    for (kel_hash_index_t *hi = kel_hash_first(pool_, ht_); hi; hi = kel_hash_next(hi), ++step) {
        const void *k;
        kel_hash_this(hi, &k, nullptr, nullptr);
        std::string name = static_cast<const char *>(k);
        // Looking up a name that is not in the map adds it as false, so an entry that was never
        // deleted passes.
        EXPECT_FALSE(deleted[name]) << name;
        ++visits[name];
        kel_hash_set(ht_, name.c_str(), KEL_HASH_KEY_STRING, nullptr);
        deleted[name] = true;
        for (size_t ahead : {1, 2, 7}) {
            // Step s stands on order[3s], since its two followers are deleted here each time. Step
            // 0 visits 0 and deletes 1, 2 and 7; step 1 visits 3 and deletes 4, 5 and 10. Position
            // 3s + 7 is deleted again two steps later, which must change nothing.
            size_t at = step * 3 + ahead;
            // Near the end the positions run past the list: step 131 gives 393 + 7 = 400, one
            // beyond the last index, 399.
            if (at < order.size()) {
                kel_hash_set(ht_, order[at].first.c_str(), KEL_HASH_KEY_STRING, nullptr);
                deleted[order[at].first] = true;
            }
        }
    }
    for (const auto &[name, n] : visits) EXPECT_EQ(n, 1) << name;
    for (const auto &[name, v] : order) {
        EXPECT_TRUE(deleted[name]) << name;  // visited or deleted ahead of time
    }
    EXPECT_EQ(kel_hash_count(ht_), 0u);
}

TEST_F(HashTest, ChurnRecyclesEntries) {
    // A table whose live size stays bounded takes no more pool memory once warmed up.
    kel_pool_t *p;
    // The table gets a pool of its own, so that nothing but the table and the two probes below
    // takes memory from it.
    ASSERT_EQ(kel_pool_create(&p, pool_), KEL_SUCCESS);
    kel_hash_t *h = kel_hash_make(p);
    std::vector<std::string> names;
    // The list is filled before any key pointer is taken from it, because growing the vector may
    // move the strings and their text.
    for (int i = 0; i < 64; ++i) names.push_back("n" + std::to_string(i));
    auto churn = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            const std::string &n = names[static_cast<size_t>(r) % names.size()];
            kel_hash_set(h, n.c_str(), KEL_HASH_KEY_STRING, "v");
            // Modulo 64, r + 32 is the name set 32 rounds earlier, so a warmed-up table holds 32
            // entries, and 33 between the set and the delete.
            const std::string &old = names[static_cast<size_t>(r + 32) % names.size()];
            kel_hash_set(h, old.c_str(), KEL_HASH_KEY_STRING, nullptr);
        }
    };
    churn(1000);
    char *before = static_cast<char *>(kel_palloc(p, 16));
    churn(100000);
    char *after = static_cast<char *>(kel_palloc(p, 16));
    // The two probes are adjacent only if the 100000 rounds between them took nothing from the
    // pool.
    EXPECT_EQ(after, before + 16);
    kel_pool_destroy(p);
}

TEST_F(HashTest, IndependentIterationsWithPools) {
    for (int i = 0; i < 20; ++i) {
        const char *k = key(std::to_string(i));
        kel_hash_set(ht_, k, KEL_HASH_KEY_STRING, k);
    }
    int pairs = 0;
    for (kel_hash_index_t *a = kel_hash_first(pool_, ht_); a; a = kel_hash_next(a)) {
        // The inner walk runs to its end inside each outer step. If the two shared their position,
        // the outer walk would be disturbed and the total would not be 20 * 20 = 400.
        for (kel_hash_index_t *b = kel_hash_first(pool_, ht_); b; b = kel_hash_next(b)) ++pairs;
    }
    EXPECT_EQ(pairs, 400);
}

}  // namespace
