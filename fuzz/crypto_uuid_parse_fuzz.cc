// SPDX-License-Identifier: MIT
// Fuzzes the identifier parser with arbitrary texts: it must refuse or accept without reading
// past the terminator, and what it accepts must format back to the same digits in lower case.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kel_uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An exact-size NUL-terminated copy, so that any read past the text is caught.
    auto text = std::make_unique<char[]>(size + 1);
    memcpy(text.get(), data, size);
    text[size] = '\0';

    kel_uuid_t u;
    memset(u.data, 0x5A, sizeof u.data);
    const kel_status_t rv = kel_uuid_parse(&u, text.get());
    if (rv == KEL_BADARG) {
        for (unsigned char b : u.data)
            if (b != 0x5A) __builtin_trap();  // a refusal leaves the output untouched
        return 0;
    }
    if (rv != KEL_SUCCESS || strlen(text.get()) != KEL_UUID_TEXT_LENGTH) __builtin_trap();

    char out[KEL_UUID_TEXT_LENGTH + 1];
    kel_uuid_format(out, &u);
    for (int i = 0; i < KEL_UUID_TEXT_LENGTH; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? out[i] != '-' : out[i] != std::tolower(static_cast<unsigned char>(text[i])))
            __builtin_trap();
    }
    kel_uuid_t again;
    if (kel_uuid_parse(&again, out) != KEL_SUCCESS || memcmp(again.data, u.data, 16) != 0)
        __builtin_trap();
    return 0;
}
