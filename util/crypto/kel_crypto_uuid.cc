// SPDX-License-Identifier: MIT
// The text form of identifiers: 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12.
#include <array>

#include "kel_uuid.h"

namespace {

constexpr char kHexDigit[] = "0123456789abcdef";

// The value of each hexadecimal digit in either case, -1 for every other byte.
constexpr std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> t{};
    for (auto &v : t) v = -1;
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<signed char>(10 + i);
        t['A' + i] = static_cast<signed char>(10 + i);
    }
    return t;
}();
static_assert(kHexValue.size() == 256);

// Where each byte's pair of digits starts in the text.
constexpr std::array<int, 16> kPairAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
static_assert(kPairAt.size() == 16);

constexpr bool hyphen_at(int i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

extern "C" KEL_EXPORT void kel_uuid_format(char *buffer, const kel_uuid_t *uuid) noexcept {
    char *p = buffer;
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) *p++ = '-';
        *p++ = kHexDigit[uuid->data[k] >> 4];
        *p++ = kHexDigit[uuid->data[k] & 0x0F];
    }
    *p = '\0';
}

extern "C" KEL_EXPORT kel_status_t kel_uuid_parse(kel_uuid_t *uuid, const char *uuid_str) noexcept {
    const auto *s = reinterpret_cast<const unsigned char *>(uuid_str);
    // Checked one character at a time, so a short text fails at its terminator and nothing
    // behind it is read. A digit where a hyphen belongs passes and is skipped below.
    for (int i = 0; i < KEL_UUID_TEXT_LENGTH; ++i) {
        if (kHexValue[s[i]] < 0 && !(s[i] == '-' && hyphen_at(i))) return KEL_BADARG;
    }
    if (s[KEL_UUID_TEXT_LENGTH] != '\0') return KEL_BADARG;
    for (int k = 0; k < 16; ++k) {
        const int at = kPairAt[k];
        uuid->data[k] = static_cast<unsigned char>(kHexValue[s[at]] << 4 | kHexValue[s[at + 1]]);
    }
    return KEL_SUCCESS;
}
