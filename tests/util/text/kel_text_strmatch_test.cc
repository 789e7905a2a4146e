// SPDX-License-Identifier: MIT
// Tests of the precompiled matcher: a table of edge cases, cross-checks against std::search
// and glibc memmem on random texts and patterns (each text ending at an unreadable page, so any
// read past it faults), and both candidate filters (AVX2 and 64-bit words) driven directly.
#include "kel_strmatch.h"

#include <ctype.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "kel_test.h"
#include "kel_text_strmatch_check.h"
#include "kel_text_strmatch_internal.h"

namespace {

using kel::test::strmatch::lowered;
using kel::test::strmatch::memmem_at;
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

// Small alphabets make near-misses frequent, which is where shift mistakes show. The planted
// copies put matches at the middle and at the very end of the longer texts.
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

// Readable memory followed by an inaccessible page: any read at or beyond the end faults.
class GuardedText {
  public:
    explicit GuardedText(std::size_t room = 1) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        room_ = (room + page_ - 1) / page_ * page_;
        void *m = mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<char *>(m);
        if (mprotect(base_ + room_, page_, PROT_NONE) != 0) return;
        ok_ = true;
    }
    ~GuardedText() {
        if (base_) munmap(base_, room_ + page_);
    }
    bool ok() const { return ok_; }
    // Places text so that its last byte is the last readable one.
    const char *place(const std::string &text) {
        char *p = base_ + room_ - text.size();
        std::memcpy(p, text.data(), text.size());
        return p;
    }
    const char *end() const { return base_ + room_; }

  private:
    std::size_t page_ = 0, room_ = 0;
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

// Random texts and patterns of every kind of make-up, against glibc's memmem: bytes from
// alphabets of 2 to 255 letters (small ones make near-misses, where shift and filter mistakes
// show), patterns of 1 to 300 bytes (no NUL: it ends a pattern), planted in the text at random
// places, at its very start and end, or not at all, in texts of up to 70,000 bytes (the long
// ones take the filter's long run of full steps). Every text ends at an unreadable page.
struct RandomCase {
    std::string text, needle;
};

// With letters, the small alphabets are of letters (for folding) rather than of low bytes.
RandomCase random_case(std::mt19937 &rng, bool letters = false) {
    const std::size_t alphabet = std::array<std::size_t, 5>{2, 3, 4, 16, 255}[rng() % 5];
    const int low = letters && alphabet < 255 ? 'a' : 1;
    auto byte = [&] { return static_cast<char>(low + rng() % alphabet); };
    RandomCase c;
    c.needle.resize(1 + rng() % 300);
    if (rng() % 8 == 0) c.needle.resize(1 + rng() % 3);
    for (char &ch : c.needle) ch = byte();
    const std::size_t sizes[] = {rng() % 64, rng() % 2000, 16384 + rng() % 54000};
    c.text.resize(sizes[rng() % 3]);
    for (char &ch : c.text) ch = rng() % 50 == 0 ? '\0' : byte();
    if (c.needle.size() <= c.text.size()) {
        const std::size_t room = c.text.size() - c.needle.size();
        for (unsigned copies = rng() % 3; copies > 0; --copies) {
            const std::size_t spots[] = {0, room, rng() % (room + 1),
                                         room - rng() % (room + 1) / 8};
            c.text.replace(spots[rng() % 4], c.needle.size(), c.needle);
        }
    }
    return c;
}

TEST_F(StrmatchTest, AgreesWithMemmemOnRandomTexts) {
    GuardedText g(80000);
    ASSERT_TRUE(g.ok());
    std::mt19937 rng(20240611);
    for (int round = 0; round < 1500; ++round) {
        const bool sensitive = round % 3 != 0;
        RandomCase c = random_case(rng, !sensitive);
        if (!sensitive) {
            // Folding: the text and pattern in mixed case, compared as memmem sees them lowered.
            for (char &ch : c.text)
                if (rng() % 2) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(c.needle.size()) +
                     "-byte pattern in " + std::to_string(c.text.size()) + " bytes" +
                     (sensitive ? "" : " (folded)"));
        const char *s = g.place(c.text);
        const kel_strmatch_pattern *pat =
            kel_strmatch_precompile(pool_, c.needle.c_str(), sensitive);
        const char *hit = kel_strmatch(pat, s, c.text.size());
        const long want =
            sensitive ? memmem_at(c.text, c.needle) : memmem_at(lowered(c.text), lowered(c.needle));
        EXPECT_EQ(hit ? hit - s : -1, want);
    }
}

// The empty pattern and texts shorter than the pattern, at the edge of readable memory.
TEST_F(StrmatchTest, EmptyAndOverlongAtTheEdge) {
    GuardedText g;
    ASSERT_TRUE(g.ok());
    for (int sensitive : {1, 0}) {
        const kel_strmatch_pattern *empty = kel_strmatch_precompile(pool_, "", sensitive);
        EXPECT_EQ(kel_strmatch(empty, g.end(), 0), g.end());
        const std::string needle(300, 'q');
        const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool_, needle.c_str(), sensitive);
        for (std::size_t n : {0, 1, 299}) {
            const std::string text(n, 'q');
            EXPECT_EQ(kel_strmatch(pat, g.place(text), n), nullptr) << n;
        }
        const char *s = g.place(needle);
        EXPECT_EQ(kel_strmatch(pat, s, needle.size()), s);
    }
}

// ---- The candidate filters, each driven directly ----

// The probes and comparison the exact search uses, over the filter F.
template <typename F>
long filter_at(const std::string &text, const std::string &needle) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const auto *p = reinterpret_cast<const unsigned char *>(needle.data());
    const std::size_t m = needle.size(), n = text.size();
    const std::size_t mid = kel::text::middle_probe(p, m);
    const kel::text::Probes probes{
        {0, p[0], p[0]}, {mid, p[mid], p[mid]}, {m - 1, p[m - 1], p[m - 1]}};
    auto verify = [&](std::size_t i) {
        EXPECT_LE(i + m, n);
        return std::memcmp(s + i, p, m) == 0;
    };
    const std::size_t at = F::find(s, n, m, probes, verify);
    return at == kel::text::kNotFound ? -1 : static_cast<long>(at);
}

struct FilterKind {
    const char *name;
    long (*at)(const std::string &, const std::string &);
    bool available;
};

std::vector<FilterKind> filters() {
    std::vector<FilterKind> v = {{"words", filter_at<kel::text::WordFilter>, true}};
#if KEL_STRMATCH_HAVE_AVX2
    v.push_back({"avx2", filter_at<kel::text::Avx2Filter>, kel::text::cpu_has_avx2()});
#endif
    return v;
}

// Each filter against memmem, with patterns that may hold any byte (NUL
// too: the filters take a length) and text that ends at an unreadable page.
TEST(StrmatchFilterTest, EachFilterAgreesWithMemmem) {
    GuardedText g(80000);
    ASSERT_TRUE(g.ok());
    for (const FilterKind &f : filters()) {
        if (!f.available) {
            ADD_FAILURE() << f.name << " is not available on this processor";
            continue;
        }
        std::mt19937 rng(99);
        for (int round = 0; round < 1200; ++round) {
            RandomCase c = random_case(rng);
            if (round % 4 == 0)
                for (char &ch : c.needle) ch = static_cast<char>(rng() % 256);
            SCOPED_TRACE(std::string(f.name) + ", round " + std::to_string(round) + ": " +
                         std::to_string(c.needle.size()) + "-byte pattern in " +
                         std::to_string(c.text.size()) + " bytes");
            const std::string placed(g.place(c.text), c.text.size());
            EXPECT_EQ(f.at(placed, c.needle), memmem_at(c.text, c.needle));
        }
    }
}

// Matches placed around the edges of the filters' steps (a second one further on, in the same
// step or a later one, must not win), and in the last positions, where the final step overlaps
// the one before it, in a text of copies of the pattern with its last byte changed, so that
// every copy is a near miss. The pattern repeats no part of itself, so no window but the
// planted ones can match.
TEST(StrmatchFilterTest, LeftmostAcrossSteps) {
    GuardedText g(70000);
    ASSERT_TRUE(g.ok());
    const std::string needle = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
    for (const FilterKind &f : filters()) {
        if (!f.available) continue;
        for (std::size_t m : {2, 17, 64}) {
            const std::string p = needle.substr(0, m);
            const std::size_t last = 70000 - m;  // the last position a match can take
            for (std::size_t first :
                 {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63},
                  std::size_t{64}, std::size_t{4095}, std::size_t{4096}, std::size_t{12290},
                  std::size_t{40000}, last - 64, last - 33, last - 32, last - 31, last - 1, last}) {
                for (long second : {-1L, static_cast<long>(m), 4096L, 5000L}) {
                    std::string text;
                    while (text.size() < 70000) text += p.substr(0, m - 1) + "!";
                    text.resize(70000);
                    if (first + m > text.size()) continue;
                    text.replace(first, m, p);
                    if (second > 0 && first + second + m <= text.size())
                        text.replace(first + second, m, p);
                    SCOPED_TRACE(std::string(f.name) + " m " + std::to_string(m) + " at " +
                                 std::to_string(first) + " and +" + std::to_string(second));
                    const std::string placed(g.place(text), text.size());
                    EXPECT_EQ(f.at(placed, p), static_cast<long>(first));
                }
            }
        }
    }
}

}  // namespace
