// SPDX-License-Identifier: MIT
// Tests of the SDBM page operations and the key hash, against the byte layout and the rules.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kel_sdbm.h"
#include "kel_sdbm_test_support.h"

namespace {

using kel::test::datum;
using kel::test::RawPage;
using kel::test::rule_hash;
using kel::test::text;

// Checks the page functions on single 1024-byte pages in memory, and the key hash on plain
// strings, without opening a database. A page starts with a 16-bit count of offsets, followed by a
// key offset and a value offset for each pair. The data is packed from the end of the page
// downward, each value directly below its key. Expected results come from literal offsets and
// bytes, from pages built pair by pair with RawPage, or from a list of pairs kept beside the page.
// The split tests rely on rule_hash for the side each key belongs to, and the last test compares
// the engine's hash with it.
TEST(SdbmPageTest, ZeroPageIsEmptyAndValid) {
    RawPage page;
    EXPECT_EQ(kex__sdbm_chkpage(page.bytes), 1);
    std::string key = "k";
    EXPECT_EQ(kex__sdbm_getpair(page.bytes, datum(key)).dptr, nullptr);
    EXPECT_EQ(kex__sdbm_getnkey(page.bytes, 1).dptr, nullptr);
    EXPECT_EQ(kex__sdbm_duppair(page.bytes, datum(key)), 0);
    EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(key)), 0);
    // The count word leaves 1022 bytes, and a pair needs 4 bytes of index besides its data, so
    // 1018 is the largest size that fits.
    EXPECT_EQ(kex__sdbm_fitpair(page.bytes, 1018), 1);
    EXPECT_EQ(kex__sdbm_fitpair(page.bytes, 1019), 0);
    EXPECT_EQ(kex__sdbm_nullitem.dptr, nullptr);
    EXPECT_EQ(kex__sdbm_nullitem.dsize, 0);
}

TEST(SdbmPageTest, AppendPacksDownwardInLittleEndian) {
    RawPage page;
    std::string key = "a", value = "xyz";
    kex__sdbm_putpair(page.bytes, datum(key), datum(value));
    RawPage expected;
    expected.bytes[0] = 2;                        // n = 2
    expected.bytes[2] = static_cast<char>(0xFF);  // ofs[1] = 1023
    expected.bytes[3] = 0x03;
    expected.bytes[4] = static_cast<char>(0xFC);  // ofs[2] = 1020
    expected.bytes[5] = 0x03;
    // The value ends where its key begins, so the bytes read "xyz" and then "a" although the key
    // was placed first.
    std::string("xyza").copy(expected.bytes + 1020, 4);
    EXPECT_EQ(page.str(), expected.str());
    EXPECT_EQ(text(kex__sdbm_getnkey(page.bytes, 1)), "a");
    EXPECT_EQ(kex__sdbm_getnkey(page.bytes, 2).dptr, nullptr);
    // Pair numbers start at 1, so 0 gives the same null item as a number past the last pair.
    EXPECT_EQ(kex__sdbm_getnkey(page.bytes, 0).dptr, nullptr);
    EXPECT_EQ(text(kex__sdbm_getpair(page.bytes, datum(key))), "xyz");
    // 1024 - 6 bytes of count and index - 4 data bytes - 4 for the next index entries.
    EXPECT_EQ(kex__sdbm_fitpair(page.bytes, 1010), 1);
    EXPECT_EQ(kex__sdbm_fitpair(page.bytes, 1011), 0);
}

TEST(SdbmPageTest, EmptyValueTakesNoBytes) {
    RawPage page;
    std::string key = "key", empty;
    // A null pointer is a valid value as long as its size is 0. The key takes 1024 - 3 = 1021, and
    // the value offset repeats it.
    kex__sdbm_putpair(page.bytes, datum(key), {nullptr, 0});
    EXPECT_EQ(page.get(1), 1021);
    EXPECT_EQ(page.get(2), 1021);
    kel_sdbm_datum_t v = kex__sdbm_getpair(page.bytes, datum(key));
    // The pointer, not the size, tells a stored empty value from an absent key, which gives a null
    // pointer.
    ASSERT_NE(v.dptr, nullptr);
    EXPECT_EQ(v.dsize, 0);
}

TEST(SdbmPageTest, PrefixesDoNotMatch) {
    RawPage page;
    std::string stored = "abc", value = "1";
    kex__sdbm_putpair(page.bytes, datum(stored), datum(value));
    // The probes are a shorter prefix, a longer key, a key of equal length that differs in its
    // last byte, and the tail of the stored key. A match therefore needs equal length and equal
    // bytes.
    for (std::string probe : {"ab", "abcd", "abd", "bc"}) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(kex__sdbm_getpair(page.bytes, datum(probe)).dptr, nullptr);
        EXPECT_EQ(kex__sdbm_duppair(page.bytes, datum(probe)), 0);
        EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(probe)), 0);
    }
    EXPECT_EQ(text(kex__sdbm_getpair(page.bytes, datum(stored))), "1");
}

TEST(SdbmPageTest, DuplicatesResolveToTheEarliest) {
    RawPage page;
    std::string key = "dup", first = "first", second = "second";
    kex__sdbm_putpair(page.bytes, datum(key), datum(first));
    // putpair appends without looking for an equal key; a caller that wants unique keys has to ask
    // duppair first.
    kex__sdbm_putpair(page.bytes, datum(key), datum(second));
    EXPECT_EQ(kex__sdbm_duppair(page.bytes, datum(key)), 1);
    EXPECT_EQ(text(kex__sdbm_getpair(page.bytes, datum(key))), "first");
    EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(key)), 1);
    // Each delete removes one pair, so the later duplicate becomes visible once the earlier one is
    // gone.
    EXPECT_EQ(text(kex__sdbm_getpair(page.bytes, datum(key))), "second");
    EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(key)), 1);
    EXPECT_EQ(kex__sdbm_getpair(page.bytes, datum(key)).dptr, nullptr);
    EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(key)), 0);
    EXPECT_EQ(page.get(0), 0);
}

TEST(SdbmPageTest, DeleteInTheMiddleMovesLaterPairsUp) {
    RawPage page;
    std::string k1 = "k1", v1 = "AAA", k2 = "k2", v2 = "BBBBB", k3 = "k3", v3 = "C";
    kex__sdbm_putpair(page.bytes, datum(k1), datum(v1));
    kex__sdbm_putpair(page.bytes, datum(k2), datum(v2));
    kex__sdbm_putpair(page.bytes, datum(k3), datum(v3));
    // k1 [1022,1024) v1 [1019,1022) k2 [1017,1019) v2 [1012,1017) k3 [1010,1012) v3 [1009,1010)
    ASSERT_EQ(page.get(6), 1009);

    EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(k2)), 1);
    // The seven bytes of k2 and v2 are gone: k3 and v3 move up by seven.
    EXPECT_EQ(page.get(0), 4);
    // Pair 1 lies above the removed bytes and keeps its offsets. The third pair takes over index
    // words 3 and 4 with 1010 + 7 = 1017 and 1009 + 7 = 1016.
    EXPECT_EQ(page.get(1), 1022);
    EXPECT_EQ(page.get(2), 1019);
    EXPECT_EQ(page.get(3), 1017);
    EXPECT_EQ(page.get(4), 1016);
    EXPECT_EQ(std::string(page.bytes + 1016, 8), "Ck3AAAk1");
    EXPECT_EQ(text(kex__sdbm_getnkey(page.bytes, 1)), "k1");
    EXPECT_EQ(text(kex__sdbm_getnkey(page.bytes, 2)), "k3");
    EXPECT_EQ(kex__sdbm_getnkey(page.bytes, 3).dptr, nullptr);
    EXPECT_EQ(text(kex__sdbm_getpair(page.bytes, datum(k1))), "AAA");
    EXPECT_EQ(text(kex__sdbm_getpair(page.bytes, datum(k3))), "C");
    EXPECT_EQ(kex__sdbm_chkpage(page.bytes), 1);
}

TEST(SdbmPageTest, DeleteOfTheLastPairOnlyLowersTheCount) {
    RawPage page;
    std::string k1 = "k1", v1 = "AAA", k2 = "k2", v2 = "BBBBB";
    kex__sdbm_putpair(page.bytes, datum(k1), datum(v1));
    kex__sdbm_putpair(page.bytes, datum(k2), datum(v2));
    RawPage before = page;
    EXPECT_EQ(kex__sdbm_delpair(page.bytes, datum(k2)), 1);
    // Only the count drops, from 4 to 2. The offsets and bytes of k2 stay in the page as leftovers
    // beyond the count, so the comparison covers them too.
    before.set(0, 2);
    EXPECT_EQ(page.str(), before.str());
}

// One page for the check, given as the words to set; the others keep the value a new RawPage has.
struct CheckCase {
    const char *what;
    std::vector<std::pair<int, int>> words;  // (word index, value)
    int expected;
};

// A valid page has an even count n and offsets that never rise from 1024 downward, the last one
// not below the end of the index at 2 * (n + 1). For n = 2 the index ends at 6, so a value at 5 is
// refused and one at 6 passes. Equal neighbours are allowed because keys and values may be empty
// here.
TEST(SdbmPageTest, CheckRefusesEveryPageThatCouldPointOutside) {
    const std::vector<CheckCase> cases = {
        {"count 513", {{0, 513}}, 0},
        {"negative count", {{0, -2}}, 0},
        {"count 512", {{0, 512}}, 0},
        {"count 511 reaches the last word", {{0, 511}}, 0},
        {"odd count", {{0, 3}, {1, 1020}, {2, 1010}, {3, 1000}}, 0},
        {"value above key", {{0, 2}, {1, 1000}, {2, 1001}}, 0},
        {"first key above the page", {{0, 2}, {1, 1025}, {2, 1020}}, 0},
        {"second key above the first value",
         {{0, 4}, {1, 1020}, {2, 1010}, {3, 1011}, {4, 1000}},
         0},
        {"value inside the index", {{0, 2}, {1, 1023}, {2, 5}}, 0},
        {"value at the end of the index", {{0, 2}, {1, 1023}, {2, 6}}, 1},
        {"empty key and value", {{0, 2}, {1, 1024}, {2, 1024}}, 1},
        {"one pair", {{0, 2}, {1, 1023}, {2, 1020}}, 1},
        {"two pairs", {{0, 4}, {1, 1020}, {2, 1010}, {3, 1008}, {4, 1000}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawPage page;
        for (auto [w, v] : c.words) page.set(w, v);
        EXPECT_EQ(kex__sdbm_chkpage(page.bytes), c.expected);
    }
}

TEST(SdbmPageTest, CheckAcceptsTheLargestIndex) {
    // 255 pairs of empty keys and values: the index ends at byte 1022.
    RawPage page;
    // 510 is the largest even count that fits: the next, 512, would need 2 * 513 = 1026 bytes for
    // count and index.
    page.set(0, 510);
    for (int i = 1; i <= 510; ++i) page.set(i, 1024);
    EXPECT_EQ(kex__sdbm_chkpage(page.bytes), 1);
    page.set(510, 1021);  // the last value would start inside the index
    EXPECT_EQ(kex__sdbm_chkpage(page.bytes), 0);
}

TEST(SdbmPageTest, SplitByOneBitKeepsOrder) {
    // A one-byte key hashes to its byte value, so odd letters have the low bit set.
    RawPage page, fresh;
    memset(fresh.bytes, 0x5A, sizeof fresh.bytes);  // the new page is rewritten entirely
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"a", "1"}, {"b", "22"}, {"c", "333"}, {"d", "4444"}, {"e", ""}, {"f", "666666"}};
    for (const auto &[k, v] : pairs) kex__sdbm_putpair(page.bytes, datum(k), datum(v));
    // Pairs whose hash has the given bit go to the new page and the rest stay, so b, d and f
    // remain while a, c and e move.
    kex__sdbm_splpage(page.bytes, fresh.bytes, 1);

    RawPage even, odd;
    for (const auto &[k, v] : pairs) (rule_hash(k) & 1 ? odd : even).add(k, v);
    // Whole pages are compared, so the unused bytes count as well: remains of the old pairs or of
    // the 0x5A fill would fail.
    EXPECT_EQ(page.str(), even.str());
    EXPECT_EQ(fresh.str(), odd.str());
    EXPECT_EQ(text(kex__sdbm_getnkey(page.bytes, 1)), "b");
    EXPECT_EQ(text(kex__sdbm_getnkey(fresh.bytes, 3)), "e");
}

TEST(SdbmPageTest, SplitByAHigherBit) {
    RawPage page, fresh;
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i));
    // All 40 pairs fit one page: 380 bytes of data and 162 of count and index. This matters
    // because fitpair is not asked here.
    for (const auto &k : keys) kex__sdbm_putpair(page.bytes, datum(k), datum(k));
    const kel_uint32_t sbit = 1u << 5;
    kex__sdbm_splpage(page.bytes, fresh.bytes, sbit);
    RawPage low, high;
    for (const auto &k : keys) (rule_hash(k) & sbit ? high : low).add(k, k);
    EXPECT_EQ(page.str(), low.str());
    EXPECT_EQ(fresh.str(), high.str());
}

// Random appends and deletes against a list of pairs in insertion order.
TEST(SdbmPageTest, PageFollowsAModelOfItsPairs) {
    // The fixed seed makes a failure repeatable. With 24 possible keys and two appends for each
    // delete on average, duplicates and full pages come up often.
    std::mt19937 rng(4);
    RawPage page;
    std::vector<std::pair<std::string, std::string>> model;
    auto used = [&] {
        int bytes = 0;
        for (const auto &[k, v] : model) bytes += static_cast<int>(k.size() + v.size());
        return bytes;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string key = "k" + std::to_string(rng() % 24);
        if (rng() % 3 != 0) {
            std::string value(rng() % 60, static_cast<char>('a' + rng() % 26));
            int need = static_cast<int>(key.size() + value.size());
            // Free space is the page less the count word, 4 bytes of index per pair and the data.
            // One pair of 4 bytes leaves 1024 - 2 - 4 - 4 = 1014, so up to 1010 more bytes fit.
            int free_bytes = 1024 - 2 - 4 * static_cast<int>(model.size()) - used();
            int fits = need + 4 <= free_bytes;
            ASSERT_EQ(kex__sdbm_fitpair(page.bytes, need), fits);
            if (fits) {
                kex__sdbm_putpair(page.bytes, datum(key), datum(value));
                model.emplace_back(key, value);
            }
        } else {
            // The search runs in insertion order, so it finds the earliest duplicate, the one
            // delpair must remove.
            auto it = std::find_if(model.begin(), model.end(),
                                   [&](const auto &p) { return p.first == key; });
            ASSERT_EQ(kex__sdbm_delpair(page.bytes, datum(key)), it != model.end());
            if (it != model.end()) model.erase(it);
        }
        ASSERT_EQ(kex__sdbm_chkpage(page.bytes), 1);
        ASSERT_EQ(page.get(0), 2 * static_cast<int>(model.size()));
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(text(kex__sdbm_getnkey(page.bytes, static_cast<int>(i + 1))), model[i].first);
        // Searched afresh because the append or erase above may have invalidated earlier iterators
        // and changed which pair is first.
        auto first =
            std::find_if(model.begin(), model.end(), [&](const auto &p) { return p.first == key; });
        kel_sdbm_datum_t v = kex__sdbm_getpair(page.bytes, datum(key));
        if (first == model.end())
            ASSERT_EQ(v.dptr, nullptr);
        else
            ASSERT_EQ(text(v), first->second);
    }
}

// Each step multiplies the hash by 65599 and adds the next byte, modulo 2^32: bytes 1 and 2 give 1
// * 65599 + 2 = 65601. Bytes count as unsigned, so 0xFF gives 255 and not -1.
TEST(SdbmHashTest, KnownValues) {
    const std::vector<std::pair<std::string, kel_int32_t>> cases = {
        {"", 0},       {"\x01", 1},        {std::string("\x01\x02", 2), 65601},
        {"\xff", 255}, {"abc", 807794786}, {"abcdefghij", 1977932101},
    };
    for (const auto &[s, h] : cases) {
        SCOPED_TRACE(s);
        EXPECT_EQ(kex__sdbm_hash(s.data(), static_cast<int>(s.size())), h);
    }
    // A length of zero or less gives 0 whatever the pointer holds; -1 does not mean a
    // null-terminated string.
    EXPECT_EQ(kex__sdbm_hash("abc", -1), 0);
    EXPECT_EQ(kex__sdbm_hash("abc", 0), 0);
}

TEST(SdbmHashTest, UnrolledLoopEqualsThePlainLoop) {
    std::mt19937 rng(7);
    std::string s;
    // Growing the string a byte at a time takes the unrolled loop through whole rounds and partial
    // ones alike.
    for (int len = 1; len <= 100; ++len) {
        s.push_back(static_cast<char>(rng()));
        SCOPED_TRACE(len);
        // The engine's hash is signed and rule_hash is compared as unsigned; the cast keeps the
        // bits and makes the two comparable.
        EXPECT_EQ(static_cast<uint32_t>(kex__sdbm_hash(s.data(), len)), rule_hash(s));
    }
}

}  // namespace
