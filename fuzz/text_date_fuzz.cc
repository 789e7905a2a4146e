// SPDX-License-Identifier: MIT
// Fuzzes both date parsers on the input as text, and the mask matcher with the input split
// at its first NUL into data and mask.
#include <cstdint>
#include <cstring>
#include <string>

#include "kel_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    kel_date_parse_http(text.c_str());
    kel_date_parse_rfc(text.c_str());
    std::size_t cut = std::strlen(text.c_str());
    const char *mask = cut < size ? text.c_str() + cut + 1 : "";
    kel_date_checkmask(text.c_str(), mask);
    kel_date_checkmask(mask, text.c_str());
    return 0;
}
