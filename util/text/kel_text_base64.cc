// SPDX-License-Identifier: MIT
// Base64 encoding and lenient decoding into caller-sized buffers.
#include "kel_base64.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace kel::text {
namespace {
namespace {

constexpr char kBasis64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof kBasis64 == 65);

// Value of a byte in the alphabet; kInvalid for every other byte (NUL and "=" included).
constexpr unsigned char kInvalid = 64;
constexpr std::array<unsigned char, 256> kPr2six = [] {
    std::array<unsigned char, 256> t{};
    for (auto &v : t) v = kInvalid;
    for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBasis64[i])] = i;
    return t;
}();
static_assert(kPr2six.size() == 256);

// The two output characters of every 12-bit value, first character in the low byte: one
// lookup per half of a three-byte group.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
    std::array<std::uint16_t, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v) {
        t[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kBasis64[v >> 6]) |
                                          static_cast<unsigned char>(kBasis64[v & 0x3F]) << 8);
    }
    return t;
}();
static_assert(kPairs.size() == 4096);

[[gnu::always_inline]] inline std::uint16_t pair(std::uint64_t v) {
    return kPairs[v & 0xFFF];
}

// The eight characters of the six bytes in the top 48 bits of w.
[[gnu::always_inline]] inline std::uint64_t quad(std::uint64_t w) {
    return std::uint64_t{pair(w >> 52)} | std::uint64_t{pair(w >> 40)} << 16 |
           std::uint64_t{pair(w >> 28)} << 32 | std::uint64_t{pair(w >> 16)} << 48;
}

// Each decoded group of four characters is the OR of one entry per character, laid out as the
// three output bytes in memory order (byte 0 lowest), so a group is four loads and one store.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kDecode = [] {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint32_t c = kPr2six[b] & 0x3F;  // only valid characters are ever looked up
        t[0][b] = c << 2;
        t[1][b] = (c >> 4) | ((c & 0x0F) << 12);
        t[2][b] = ((c >> 2) << 8) | ((c & 0x03) << 22);
        t[3][b] = c << 16;
    }
    return t;
}();

constexpr std::size_t kEncodeMax = KEL_BASE64_ENCODE_MAX;
constexpr std::size_t kDecodeMax = KEL_BASE64_DECODE_MAX;
static_assert((kEncodeMax + 2) / 3 * 4 + 1 <= INT_MAX && (kEncodeMax + 3) / 3 * 4 + 1 > INT_MAX);
static_assert((kDecodeMax + 3) / 4 * 3 + 1 == INT_MAX);

static_assert(std::endian::native == std::endian::little, "kDecode assumes little endian");

int encoded_size(int len) {
    if (len < 0 || static_cast<std::size_t>(len) > kEncodeMax) return KEL_BASE64_TOO_LONG;
    return static_cast<int>((static_cast<std::size_t>(len) + 2) / 3 * 4 + 1);
}

// The three bytes of the four characters in the low 32 bits of w (first character lowest).
[[gnu::always_inline]] inline std::uint32_t group(std::uint64_t w) {
    return kDecode[0][w & 0xFF] | kDecode[1][(w >> 8) & 0xFF] | kDecode[2][(w >> 16) & 0xFF] |
           kDecode[3][(w >> 24) & 0xFF];
}

[[gnu::always_inline]] inline std::uint32_t group(const unsigned char *p) {
    return kDecode[0][p[0]] | kDecode[1][p[1]] | kDecode[2][p[2]] | kDecode[3][p[3]];
}

#if defined(__x86_64__)
// Kernels for processors with SSSE3, chosen at run time. Each takes whole blocks from the
// front of the input and returns how many bytes it took; the portable loops do the rest.

// Twelve bytes to sixteen characters per step. The shuffle puts bytes b1 b0 b2 b1 into each
// 32-bit lane; two masked multiplies move the four 6-bit fields into the lane's four bytes;
// the last steps add to each value the offset of its alphabet range ("A", "a", "0", "+" or
// "/"), found with a 16-entry shuffle table.
__attribute__((target("ssse3"))) std::size_t encode_ssse3(char *out, const unsigned char *in,
                                                          std::size_t n) {
    std::size_t i = 0;
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // Sixteen bytes are loaded per step of twelve, so a step needs four bytes beyond it.
    for (; i + 16 <= n; i += 12, out += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        x = _mm_shuffle_epi8(x, spread);
        __m128i hi = _mm_mulhi_epu16(_mm_and_si128(x, _mm_set1_epi32(0x0FC0FC00)),
                                     _mm_set1_epi32(0x04000040));
        __m128i lo = _mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi32(0x003F03F0)),
                                     _mm_set1_epi32(0x01000010));
        __m128i idx = _mm_or_si128(hi, lo);
        // Table index: 13 for 0-25, 0 for 26-51, 1-12 for 52-63.
        __m128i sel = _mm_subs_epu8(idx, _mm_set1_epi8(51));
        sel = _mm_or_si128(
            sel, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), idx), _mm_set1_epi8(13)));
        __m128i chars = _mm_add_epi8(idx, _mm_shuffle_epi8(offsets, sel));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), chars);
    }
    return i;
}

// Sixteen characters, all known to be in the alphabet, to twelve bytes per step. A character's
// value is the character plus an offset picked by its high nibble ("/" is told from "+" by
// moving its index one down); two multiply-adds pack the 6-bit values of each lane into 24
// bits, and a shuffle writes them out high byte first.
__attribute__((target("ssse3"))) std::size_t decode_ssse3(unsigned char *out,
                                                          const unsigned char *in, std::size_t n) {
    std::size_t i = 0;
    const __m128i roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // A step stores sixteen bytes for its twelve; the four spilled bytes are overwritten by
    // what follows, so at least eight characters (six bytes) must remain behind a step.
    for (; i + 24 <= n; i += 16, out += 12) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i hi = _mm_and_si128(_mm_srli_epi32(x, 4), _mm_set1_epi8(0x0F));
        __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('/'));
        __m128i v = _mm_add_epi8(x, _mm_shuffle_epi8(roll, _mm_add_epi8(slash, hi)));
        __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
        __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(lanes, gather));
    }
    return i;
}
#endif

int encode(char *out, const unsigned char *in, int len) {
    int size = encoded_size(len);
    if (size < 0) return size;
    char *p = out;
    std::size_t n = static_cast<std::size_t>(len);
    std::size_t i = 0;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) {
        i = encode_ssse3(p, in, n);
        p += i / 3 * 4;
    }
#endif
    // Six input bytes give eight characters: one eight-byte load (two bytes beyond the group,
    // so only while eight are left), four pair lookups, one eight-byte store.
    for (; i + 8 <= n; i += 6) {
        std::uint64_t w;
        std::memcpy(&w, in + i, 8);
        std::uint64_t out4 = quad(__builtin_bswap64(w));
        std::memcpy(p, &out4, 8);
        p += 8;
    }
    for (; i + 2 < n; i += 3) {
        std::uint32_t v =
            (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::uint32_t two = pair(v >> 12) | std::uint32_t{pair(v)} << 16;
        std::memcpy(p, &two, 4);
        p += 4;
    }
    if (i + 1 == n) {
        *p++ = kBasis64[in[i] >> 2];
        *p++ = kBasis64[(in[i] & 0x03) << 4];
        *p++ = '=';
        *p++ = '=';
    } else if (i + 2 == n) {
        *p++ = kBasis64[in[i] >> 2];
        *p++ = kBasis64[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
        *p++ = kBasis64[(in[i + 1] & 0x0F) << 2];
        *p++ = '=';
    }
    *p = '\0';
    return size;
}

// Length of the run of alphabet characters at the start of the len bytes at p.
std::size_t valid_run(const unsigned char *p, std::size_t len) {
    std::size_t i = 0;
#if defined(__x86_64__)
    // Sixteen bytes at a time: letters are the bytes that fall in a-z once bit 5 is set, "/"
    // and the digits form one range, "+" is tested on its own. Ranges are unsigned compares
    // done as signed ones on values shifted by 0x80.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    auto in_range = [&](__m128i x, char lo, char hi) {
        __m128i t = _mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(lo)), flip);
        return _mm_cmplt_epi8(t, _mm_set1_epi8(static_cast<char>((hi - lo + 1) ^ 0x80)));
    };
    for (; i + 16 <= len; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i ok = _mm_or_si128(in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z'),
                                  in_range(x, '/', '9'));
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
        if (mask != 0xFFFF) return i + static_cast<unsigned>(__builtin_ctz(~mask));
    }
#endif
    while (i < len && kPr2six[p[i]] < kInvalid) ++i;
    return i;
}

// Number of leading alphabet characters. strnlen tells how much text a chunk holds without
// reading past the terminator, so the checks above can read whole blocks.
std::size_t valid_prefix(const unsigned char *s) {
    constexpr std::size_t kChunk = 4096;
    std::size_t n = 0;
    for (;;) {
        const unsigned char *p = s + n;
        std::size_t len = strnlen(reinterpret_cast<const char *>(p), kChunk);
        std::size_t i = valid_run(p, len);
        n += i;
        if (i < kChunk) return n;
    }
}

int decoded_size(std::size_t n) {
    return static_cast<int>((n + 3) / 4 * 3 - ((4 - n) & 3));
}

int decode(unsigned char *out, const char *text) {
    auto in = reinterpret_cast<const unsigned char *>(text);
    std::size_t n = valid_prefix(in);
    if (n > kDecodeMax) return KEL_BASE64_TOO_LONG;
    int size = decoded_size(n);
    unsigned char *p = out;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) {
        std::size_t done = decode_ssse3(p, in, n);
        n -= done;
        in += done;
        p += done / 4 * 3;
    }
#endif
    // Wide stores spill past their group's output: eight characters make six bytes stored as
    // eight, a group of four makes three stored as four. The spilled bytes are overwritten by
    // the groups that follow, so each loop runs only while enough of them are left, and the
    // last groups use exact stores.
    for (; n >= 16; n -= 8, in += 8, p += 6) {
        std::uint64_t w;
        std::memcpy(&w, in, 8);
        std::uint64_t v = group(w) | std::uint64_t{group(w >> 32)} << 24;
        std::memcpy(p, &v, 8);
    }
    for (; n > 8; n -= 4, in += 4, p += 3) {
        std::uint32_t v = group(in);
        std::memcpy(p, &v, 4);
    }
    for (; n > 4; n -= 4, in += 4, p += 3) {
        std::uint32_t v = group(in);
        std::memcpy(p, &v, 3);
    }
    if (n >= 2) *p++ = static_cast<unsigned char>(kPr2six[in[0]] << 2 | kPr2six[in[1]] >> 4);
    if (n >= 3) *p++ = static_cast<unsigned char>(kPr2six[in[1]] << 4 | kPr2six[in[2]] >> 2);
    if (n >= 4) *p++ = static_cast<unsigned char>(kPr2six[in[2]] << 6 | kPr2six[in[3]]);
    return size;
}

}  // namespace
}  // namespace
}  // namespace kel::text

using namespace kel::text;

extern "C" KEL_EXPORT int kel_base64_encode_len(int len) noexcept {
    return encoded_size(len);
}

extern "C" KEL_EXPORT int kel_base64_encode_binary(char *encoded, const unsigned char *string,
                                                   int len) noexcept {
    return encode(encoded, string, len);
}

extern "C" KEL_EXPORT int kel_base64_encode(char *encoded, const char *string, int len) noexcept {
    return encode(encoded, reinterpret_cast<const unsigned char *>(string), len);
}

extern "C" KEL_EXPORT int kel_base64_decode_len(const char *bufcoded) noexcept {
    std::size_t n = valid_prefix(reinterpret_cast<const unsigned char *>(bufcoded));
    if (n > kDecodeMax) return KEL_BASE64_TOO_LONG;
    return static_cast<int>((n + 3) / 4 * 3 + 1);
}

extern "C" KEL_EXPORT int kel_base64_decode_binary(unsigned char *bufplain,
                                                   const char *bufcoded) noexcept {
    return decode(bufplain, bufcoded);
}

extern "C" KEL_EXPORT int kel_base64_decode(char *bufplain, const char *bufcoded) noexcept {
    int len = decode(reinterpret_cast<unsigned char *>(bufplain), bufcoded);
    if (len >= 0) bufplain[len] = '\0';
    return len;
}
