// SPDX-License-Identifier: MIT
// Tests of the Base64 coder: the standard vectors, every short length against an independent
// bit-stream encoder, the lenient decoder, exact buffer use, and the refusal of sizes that do
// not fit an int.
#include "kel_base64.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Encodes by feeding bits one at a time into six-bit groups: a different method from the
// library's table-driven one.
std::string reference_encode(const std::vector<unsigned char> &in) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0, bits = 0;
    for (unsigned char b : in) {
        for (int k = 7; k >= 0; --k) {
            acc = (acc << 1) | ((b >> k) & 1u);
            if (++bits == 6) {
                out += alphabet[acc];
                acc = bits = 0;
            }
        }
    }
    if (bits > 0) out += alphabet[acc << (6 - bits)];
    while (out.size() % 4 != 0) out += '=';
    return out;
}

constexpr char kSentinel = '\x5A';

TEST(Base64Test, KnownVectors) {
    struct Case {
        std::string plain, coded;
    } cases[] = {
        // RFC 4648, section 10
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"\xff", "/w=="},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coded);
        int len = static_cast<int>(c.plain.size());
        std::vector<char> buf(kel_base64_encode_len(len));
        EXPECT_EQ(kel_base64_encode(buf.data(), c.plain.data(), len),
                  static_cast<int>(c.coded.size()) + 1);
        EXPECT_STREQ(buf.data(), c.coded.c_str());

        std::vector<char> plain(kel_base64_decode_len(c.coded.c_str()));
        int n = kel_base64_decode(plain.data(), c.coded.c_str());
        EXPECT_EQ(std::string(plain.data(), n), c.plain);
        EXPECT_EQ(plain[n], '\0');
    }
}

// Every length 0 to 300, all byte values: the encoding equals the reference, the buffers are
// used to the byte (nothing written past the returned length), and decoding gives the input.
TEST(Base64Test, EveryLengthRoundTrips) {
    for (int len = 0; len <= 300; ++len) {
        SCOPED_TRACE(len);
        std::vector<unsigned char> in(len);
        for (int i = 0; i < len; ++i) in[i] = static_cast<unsigned char>(i * 151 + len * 7);
        std::string want = reference_encode(in);

        int elen = kel_base64_encode_len(len);
        ASSERT_EQ(elen, (len + 2) / 3 * 4 + 1);
        std::vector<char> enc(elen + 8, kSentinel);
        ASSERT_EQ(kel_base64_encode_binary(enc.data(), in.data(), len), elen);
        EXPECT_EQ(std::string(enc.data()), want);
        for (int i = elen; i < elen + 8; ++i) EXPECT_EQ(enc[i], kSentinel);

        int dlen = kel_base64_decode_len(enc.data());
        std::vector<unsigned char> dec(dlen + 8, kSentinel);
        int n = kel_base64_decode_binary(dec.data(), enc.data());
        ASSERT_EQ(n, len);
        EXPECT_LE(n, dlen - 1);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), dec.begin()));
        for (std::size_t i = n; i < dec.size(); ++i) EXPECT_EQ(dec[i], kSentinel);
    }
}

TEST(Base64Test, DecodingStopsAtFirstCharacterOutsideAlphabet) {
    struct Case {
        const char *coded;
        int decode_len;
        std::string plain;
    } cases[] = {
        {"", 1, ""},
        {"Y", 4, ""},
        {"YQ", 4, "a"},
        {"YQ==", 4, "a"},
        {"YWI=", 4, "ab"},
        {"YWJj", 4, "abc"},
        {"QUJD=REVG", 4, "ABC"},
        {"QUJDREVG", 7, "ABCDEF"},
        {"QUJD REVG", 4, "ABC"},
        {"QUJD\nREVG", 4, "ABC"},
        {"QUJD\x80REVG", 4, "ABC"},
        {"QUJDR", 7, "ABC"},
        {"QUJDRE", 7, "ABCD"},
        {"-_-_", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coded);
        EXPECT_EQ(kel_base64_decode_len(c.coded), c.decode_len);
        std::vector<char> plain(c.decode_len + 4, kSentinel);
        int n = kel_base64_decode(plain.data(), c.coded);
        EXPECT_EQ(std::string(plain.data(), n), c.plain);
        EXPECT_EQ(plain[n], '\0');
        EXPECT_EQ(plain[n + 1], kSentinel);
    }
}

TEST(Base64Test, DecodeBinaryWritesNoTerminator) {
    unsigned char buf[8];
    std::memset(buf, kSentinel, sizeof buf);
    EXPECT_EQ(kel_base64_decode_binary(buf, "YWJj"), 3);
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    EXPECT_EQ(buf[3], kSentinel);
}

TEST(Base64Test, EncoderRefusesLengthsWhoseSizeDoesNotFitInt) {
    EXPECT_EQ(kel_base64_encode_len(KEL_BASE64_ENCODE_MAX), INT_MAX - 2);
    for (int len : {-1, INT_MIN, KEL_BASE64_ENCODE_MAX + 1, INT_MAX}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(kel_base64_encode_len(len), KEL_BASE64_TOO_LONG);
        // The input is never read, so a small one stands in for the claimed length.
        char out[4];
        std::memset(out, kSentinel, sizeof out);
        const unsigned char in[4] = {1, 2, 3, 4};
        EXPECT_EQ(kel_base64_encode_binary(out, in, len), KEL_BASE64_TOO_LONG);
        EXPECT_EQ(kel_base64_encode(out, "abcd", len), KEL_BASE64_TOO_LONG);
        for (char c : out) EXPECT_EQ(c, kSentinel);
    }
}

// A text of more than KEL_BASE64_DECODE_MAX valid characters, built from one block of "A"s
// mapped again and again behind itself, so it costs a few MiB of memory, not 3 GiB.
class HugeText {
  public:
    static constexpr std::size_t kBlock = 16u << 20;
    HugeText() {
        std::size_t blocks = (std::size_t{KEL_BASE64_DECODE_MAX} + kBlock) / kBlock;
        size_ = (blocks + 1) * kBlock;
        fd_ = memfd_create("kel-base64-test", 0);
        if (fd_ < 0 || ftruncate(fd_, kBlock) != 0) return;
        void *area = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return;
        base_ = static_cast<char *>(area);
        void *first = mmap(base_, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
        if (first == MAP_FAILED) return;
        std::memset(base_, 'A', kBlock);
        for (std::size_t i = 1; i < blocks; ++i) {
            if (mmap(base_ + i * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, fd_, 0) ==
                MAP_FAILED)
                return;
        }
        // The last block stays anonymous zero memory: the terminator.
        if (mmap(base_ + blocks * kBlock, kBlock, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            return;
        ok_ = true;
    }
    ~HugeText() {
        if (base_) munmap(base_, size_);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    const char *text() const { return base_; }

  private:
    int fd_ = -1;
    char *base_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

TEST(Base64Test, DecoderRefusesTextWhoseSizeDoesNotFitInt) {
    HugeText huge;
    ASSERT_TRUE(huge.ok()) << "could not map the test text";
    EXPECT_EQ(kel_base64_decode_len(huge.text()), KEL_BASE64_TOO_LONG);
    char out[8];
    std::memset(out, kSentinel, sizeof out);
    // kel_base64_decode_binary takes the same path without the terminator.
    EXPECT_EQ(kel_base64_decode(out, huge.text()), KEL_BASE64_TOO_LONG);
    for (char c : out) EXPECT_EQ(c, kSentinel);
}

}  // namespace
