// SPDX-License-Identifier: MIT
// Tests of the precompiled matcher: a table of edge cases, a cross-check against std::search
// on many small-alphabet texts, and searches at the very end of readable memory.
#include "kel_strmatch.h"

#include <ctype.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "kel_test.h"

namespace {

using StrmatchTest = kel::test::PoolTest;

using namespace std::string_literals;

long find(const kel_strmatch_pattern *pat, const std::string &text) {
    const char *hit = kel_strmatch(pat, text.data(), text.size());
    return hit ? hit - text.data() : -1;
}

TEST_F(StrmatchTest, FindsFirstOccurrence) {
    struct Case {
        const char *pattern;
        bool case_sensitive;
        std::string text;
        long at;
    } cases[] = {
        {"", true, "abc", 0},
        {"", false, "", 0},
        {"abc", true, "ab", -1},
        {"abc", true, "abc", 0},
        {"abc", true, "xyzabc", 3},
        {"abc", true, "abcabc", 0},
        {"abc", true, "xabcabc", 1},
        {"abc", true, "abdabcab", 3},
        {"aab", true, "aaab", 1},
        {"abab", true, "abaabab", 3},
        {"a", true, "bbba", 3},
        {"a", true, "bbb", -1},
        {"abc", true, "\0\0ab\0abc\0"s, 5},
        {"b\0c", true, "ab", 1},  // the pattern ends at its terminator: "b"
        {"\xe9t\xe9", true, "caf\xe9t\xe9", 3},
        {"AbC", false, "xabcx", 1},
        {"AbC", true, "xabcx", -1},
        {"abc", false, "XXABC", 2},
        {"ABC", false, "ab\0aBc"s, 3},
        {"aBa", false, "AbAbA", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
        const kel_strmatch_pattern *pat =
            kel_strmatch_precompile(pool_, c.pattern, c.case_sensitive);
        ASSERT_NE(pat, nullptr);
        EXPECT_EQ(pat->pattern, c.pattern);
        EXPECT_EQ(pat->length, std::strlen(c.pattern));
        EXPECT_EQ(find(pat, c.text), c.at);
    }
}

// Entries follow the distance from a byte's last occurrence (the final position left out) to
// the pattern's end; every other byte moves the window by the whole length.
TEST_F(StrmatchTest, ShiftTableFollowsLastOccurrence) {
    const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool_, "abcab", 1);
    ASSERT_NE(pat->shift_table, nullptr);
    EXPECT_EQ(pat->shift_table['a'], 1u);
    EXPECT_EQ(pat->shift_table['b'], 3u);
    EXPECT_EQ(pat->shift_table['c'], 2u);
    EXPECT_EQ(pat->shift_table['A'], 5u);
    EXPECT_EQ(pat->shift_table[0xFF], 5u);
    const kel_strmatch_pattern *folded = kel_strmatch_precompile(pool_, "AbCaB", 0);
    EXPECT_EQ(folded->shift_table['a'], 1u);
    EXPECT_EQ(folded->shift_table['A'], 5u);
    EXPECT_EQ(kel_strmatch_precompile(pool_, "", 1)->shift_table, nullptr);
}

// Small alphabets make near-misses frequent, which is where shift mistakes show. Long texts
// and patterns take the path that scans two halves at once; the planted copies put matches
// in either half, on the border between them and at the very end.
TEST_F(StrmatchTest, AgreesWithStdSearch) {
    std::mt19937 rng(12345);
    auto fold = [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    };
    const std::string alphabet = "abAB\0"s;
    for (int round = 0; round < 3000; ++round) {
        bool longer = round % 3 == 0;
        std::string needle(1 + rng() % (longer ? 14 : 6), ' ');
        std::string text(longer ? 1000 + rng() % 3000 : rng() % 40, ' ');
        for (auto &ch : needle) ch = alphabet[rng() % 4];  // no NUL inside the pattern
        for (auto &ch : text) ch = alphabet[rng() % alphabet.size()];
        if (longer && needle.size() <= text.size() && rng() % 2) {
            std::size_t room = text.size() - needle.size();
            std::size_t spots[] = {room / 2, room / 2 + 1, room - rng() % 8, rng() % room};
            text.replace(spots[rng() % 4], needle.size(), needle);
        }
        bool sensitive = round % 2 == 0;
        SCOPED_TRACE(needle + " in " + std::to_string(text.size()) + " bytes" +
                     (sensitive ? "" : " (folded)"));
        auto want = sensitive
                        ? std::search(text.begin(), text.end(), needle.begin(), needle.end())
                        : std::search(text.begin(), text.end(), needle.begin(), needle.end(), fold);
        long at = want == text.end() ? -1 : want - text.begin();
        EXPECT_EQ(find(kel_strmatch_precompile(pool_, needle.c_str(), sensitive), text), at);
    }
}

// A page of text followed by an inaccessible page: any read at or beyond the end faults.
class GuardedText {
  public:
    GuardedText() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *m =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<char *>(m);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
        ok_ = true;
    }
    ~GuardedText() {
        if (base_) munmap(base_, 2 * page_);
    }
    bool ok() const { return ok_; }
    // Places text so that its last byte is the last readable one.
    const char *place(const std::string &text) {
        char *p = base_ + page_ - text.size();
        std::memcpy(p, text.data(), text.size());
        return p;
    }
    const char *end() const { return base_ + page_; }

  private:
    std::size_t page_ = 0;
    char *base_ = nullptr;
    bool ok_ = false;
};

TEST_F(StrmatchTest, NeverReadsAtOrPastEndOfText) {
    GuardedText g;
    ASSERT_TRUE(g.ok());
    for (int sensitive : {1, 0}) {
        SCOPED_TRACE(sensitive);
        const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool_, "needle", sensitive);
        const std::string text = "hay hay needle hay needle";
        const char *s = g.place(text);
        EXPECT_EQ(kel_strmatch(pat, s, text.size()), s + 8);
        const std::string tail = "hay hay neeneedle";
        s = g.place(tail);
        EXPECT_EQ(kel_strmatch(pat, s, tail.size()), s + 11);
        const std::string none = "hay hay needl";
        s = g.place(none);
        EXPECT_EQ(kel_strmatch(pat, s, none.size()), nullptr);
        // Longer than the text: nothing is read, not even the text's first byte.
        EXPECT_EQ(kel_strmatch(pat, g.end(), 5), nullptr);
        EXPECT_EQ(kel_strmatch(pat, g.end(), 0), nullptr);
    }
    // A long text and pattern: both halves are scanned up to the last readable byte.
    const kel_strmatch_pattern *longer = kel_strmatch_precompile(pool_, "0123456789abcdef", 1);
    std::string big(3000, 'x');
    const char *s = g.place(big + "0123456789abcdef");
    EXPECT_EQ(kel_strmatch(longer, s, big.size() + 16), s + big.size());
    s = g.place(big + "0123456789abcde");
    EXPECT_EQ(kel_strmatch(longer, s, big.size() + 15), nullptr);
    const kel_strmatch_pattern *empty = kel_strmatch_precompile(pool_, "", 1);
    EXPECT_EQ(kel_strmatch(empty, g.end(), 0), g.end());
}

}  // namespace
