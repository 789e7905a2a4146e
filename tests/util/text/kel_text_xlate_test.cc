// SPDX-License-Identifier: MIT
// Tests of the character-set translator: identity and single-byte tables (checked against
// iconv byte by byte and against the EBCDIC code chart), iconv mode with its partial,
// invalid and short-room results, the shift-state flush, the special names, and the cleanup.
#include "kel_xlate.h"

#include <iconv.h>

#include <string>

#include "kel_locale.h"
#include "kel_test.h"

namespace {

using XlateTest = kel::test::PoolTest;

struct Result {
    kel_status_t status;
    std::string out;
    kel_size_t in_left;
    kel_size_t out_left;
};

Result convert(kel_xlate_t *t, const std::string &in, kel_size_t room) {
    std::string out(room, '\0');
    kel_size_t in_left = in.size(), out_left = room;
    kel_status_t rv = kel_xlate_conv_buffer(t, in.data(), &in_left, out.data(), &out_left);
    out.resize(room - out_left);
    return {rv, out, in_left, out_left};
}

int sb(kel_xlate_t *t) {
    int on = -1;
    EXPECT_EQ(kel_xlate_sb_get(t, &on), KEL_SUCCESS);
    return on;
}

// The byte iconv itself makes of one input byte, or -1 when it does not make exactly one.
int iconv_byte(const char *to, const char *from, unsigned char b) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char in = static_cast<char>(b), out[4];
    char *ip = &in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t rv = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rv == static_cast<size_t>(-1) || il != 0 || ol != sizeof out - 1) return -1;
    return static_cast<unsigned char>(out[0]);
}

TEST_F(XlateTest, EqualNamesGiveIdentityTable) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "UTF-8", "UTF-8", pool_), KEL_SUCCESS);
    EXPECT_EQ(sb(t), 1);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(kel_xlate_conv_byte(t, static_cast<unsigned char>(b)), b);
    // A table converts byte for byte, also bytes that are not valid UTF-8.
    Result r = convert(t, "a\xff\xc3", 8);
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "a\xff\xc3");
    EXPECT_EQ(r.in_left, 0u);
}

// Two names of single-byte sets: table mode, holding what iconv makes of each byte.
TEST_F(XlateTest, SingleBytePairsBecomeTables) {
    const struct {
        const char *to, *from;
    } pairs[] = {{"ISO-8859-1", "LATIN1"}, {"ISO-8859-1", "IBM1047"}, {"IBM1047", "ISO-8859-1"}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p.from) + " to " + p.to);
        kel_xlate_t *t = nullptr;
        ASSERT_EQ(kel_xlate_open(&t, p.to, p.from, pool_), KEL_SUCCESS);
        EXPECT_EQ(sb(t), 1);
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
        Result r = convert(t, all, 256);
        ASSERT_EQ(r.status, KEL_SUCCESS);
        ASSERT_EQ(r.out.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            int want = iconv_byte(p.to, p.from, static_cast<unsigned char>(b));
            EXPECT_EQ(kel_xlate_conv_byte(t, static_cast<unsigned char>(b)), want) << "byte " << b;
            EXPECT_EQ(static_cast<unsigned char>(r.out[b]), want) << "byte " << b;
        }
        // Less room than input: the first 13 bytes, the rest left.
        std::string whole = r.out;
        r = convert(t, all, 13);
        EXPECT_EQ(r.out, whole.substr(0, 13));
        EXPECT_EQ(r.in_left, 243u);
        EXPECT_EQ(r.out_left, 0u);
    }
}

TEST_F(XlateTest, EbcdicTableConvertsBuffers) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "ISO-8859-1", "IBM1047", pool_), KEL_SUCCESS);
    // EBCDIC code page 1047: C1 C2 C3 are "ABC", 40 is a space, F1 F2 is "12", 81 is "a".
    Result r = convert(t, "\xc1\xc2\xc3\x40\xf1\xf2\x81", 16);
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "ABC 12a");
    // Less room than input: as much as fits, the rest stays.
    r = convert(t, "\xc1\xc2\xc3\x40\xf1\xf2\x81", 4);
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "ABC ");
    EXPECT_EQ(r.in_left, 3u);
    EXPECT_EQ(r.out_left, 0u);
    // A null input does nothing in table mode.
    kel_size_t in_left = 5, out_left = 7;
    char out[8];
    EXPECT_EQ(kel_xlate_conv_buffer(t, nullptr, &in_left, out, &out_left), KEL_SUCCESS);
    EXPECT_EQ(in_left, 5u);
    EXPECT_EQ(out_left, 7u);
}

TEST_F(XlateTest, SingleByteToUtf8UsesIconv) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "UTF-8", "ISO-8859-1", pool_), KEL_SUCCESS);
    EXPECT_EQ(sb(t), 0);
    EXPECT_EQ(kel_xlate_conv_byte(t, 'a'), -1);
    Result r = convert(t, "caf\xe9", 16);
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "caf\xc3\xa9");
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(r.out_left, 11u);
    // Room for one two-byte character and one byte: the second waits, and that is success.
    r = convert(t, "\xe9\xe9\xe9", 3);
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "\xc3\xa9");
    EXPECT_EQ(r.in_left, 2u);
    EXPECT_EQ(r.out_left, 1u);
}

TEST_F(XlateTest, CharacterCutInHalfIsIncomplete) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "ISO-8859-1", "UTF-8", pool_), KEL_SUCCESS);
    EXPECT_EQ(sb(t), 0);
    Result r = convert(t, "a\xc3", 8);
    EXPECT_EQ(r.status, KEL_INCOMPLETE);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(r.in_left, 1u);
    // The caller passes the kept tail again with the rest of the character.
    r = convert(t, "\xc3\xa9!", 8);
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "\xe9!");
}

TEST_F(XlateTest, InvalidSequenceIsEinval) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "UTF-16LE", "UTF-8", pool_), KEL_SUCCESS);
    Result r = convert(t,
                       "ab\xff"
                       "cd",
                       16);
    EXPECT_EQ(r.status, KEL_EINVAL);
    EXPECT_EQ(r.out, std::string("a\0b\0", 4));
    EXPECT_EQ(r.in_left, 3u);
}

// A null input writes the sequence back to the initial shift state (RFC 1468: ESC ( B).
TEST_F(XlateTest, NullInputFlushesShiftState) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "ISO-2022-JP", "UTF-8", pool_), KEL_SUCCESS);
    Result r = convert(t, "\xe6\x97\xa5", 16);  // U+65E5, JIS X 0208 0x467C
    EXPECT_EQ(r.status, KEL_SUCCESS);
    EXPECT_EQ(r.out, "\x1b$BF|");
    char out[8];
    kel_size_t out_left = sizeof out;
    EXPECT_EQ(kel_xlate_conv_buffer(t, nullptr, nullptr, out, &out_left), KEL_SUCCESS);
    EXPECT_EQ(std::string(out, sizeof out - out_left), "\x1b(B");
}

TEST_F(XlateTest, UnknownNameFailsAndHandsOutNothing) {
    for (auto names : {std::pair{"NO-SUCH-CHARSET-X", "UTF-8"}, std::pair{"UTF-8", "NO-SUCH-X"}}) {
        SCOPED_TRACE(std::string(names.first) + " " + names.second);
        kel_xlate_t *t = reinterpret_cast<kel_xlate_t *>(this);
        EXPECT_EQ(kel_xlate_open(&t, names.first, names.second, pool_), KEL_EINVAL);
        EXPECT_EQ(t, nullptr);
    }
}

// The special names resolve before anything else, so each opened against the name it stands
// for is an identity table.
TEST_F(XlateTest, SpecialNamesResolveToRuntimeEncodings) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, kel_os_default_encoding(pool_), KEL_CHARSET_DEFAULT, pool_),
              KEL_SUCCESS);
    EXPECT_EQ(sb(t), 1);
    ASSERT_EQ(kel_xlate_open(&t, KEL_CHARSET_LOCALE, kel_os_locale_encoding(pool_), pool_),
              KEL_SUCCESS);
    EXPECT_EQ(sb(t), 1);
}

// Close runs the cleanup once: the pool's destruction afterwards must not close the handle
// again (the sanitizer build would see the double free), and a translator never closed is
// closed by its pool (the leak check would see it otherwise).
TEST_F(XlateTest, CloseAndPoolCleanupRunOnce) {
    kel_xlate_t *t = nullptr;
    ASSERT_EQ(kel_xlate_open(&t, "UTF-8", "ISO-8859-1", pool_), KEL_SUCCESS);
    EXPECT_EQ(kel_xlate_close(t), KEL_SUCCESS);

    kel_pool_t *child = nullptr;
    ASSERT_EQ(kel_pool_create(&child, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_xlate_open(&t, "UTF-16", "UTF-8", child), KEL_SUCCESS);
    kel_xlate_t *table = nullptr;
    ASSERT_EQ(kel_xlate_open(&table, "LATIN1", "ISO-8859-1", child), KEL_SUCCESS);
    EXPECT_EQ(kel_xlate_close(table), KEL_SUCCESS);
    kel_pool_destroy(child);
}

}  // namespace
