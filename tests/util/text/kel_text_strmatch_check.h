// SPDX-License-Identifier: MIT
// What a search must find, by glibc's memmem: the matcher's tests and its fuzzer compare with
// these.
#ifndef KEL_TESTS_UTIL_TEXT_KEL_TEXT_STRMATCH_CHECK_H
#define KEL_TESTS_UTIL_TEXT_KEL_TEXT_STRMATCH_CHECK_H

#include <ctype.h>
#include <string.h>

#include <string>

namespace kel::test::strmatch {

// The offset of the first occurrence of needle in text, or -1.
inline long memmem_at(const std::string &text, const std::string &needle) {
    const void *hit = memmem(text.data(), text.size(), needle.data(), needle.size());
    return hit ? static_cast<const char *>(hit) - text.data() : -1;
}

// s with every byte through the current locale's tolower.
inline std::string lowered(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace kel::test::strmatch

#endif  // KEL_TESTS_UTIL_TEXT_KEL_TEXT_STRMATCH_CHECK_H
