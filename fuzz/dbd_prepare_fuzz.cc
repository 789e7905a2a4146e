// SPDX-License-Identifier: MIT
// Fuzzes the translation of prepared statements: any statement text goes through
// kel_dbd_prepare to a driver table of the fuzzer's own, whose prepare checks what it is given.
// The placeholder format is marked with bytes the text itself never holds, so the placeholders
// can be found again: they must be numbered 1 to nargs in order, nargs must be what counting
// "%" before a letter (a "%%" skipped) gives, every type must be a real one, and each blob and
// clob must add three values.
#include <ctype.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kel.h"
#include "kel_dbd.h"

namespace {

constexpr char kOpen = '\x01', kClose = '\x02';

size_t expected;  // the argument count of the text being prepared

int check(kel_pool_t *, kel_dbd_t *, const char *query, const char *, int nargs, int nvals,
          kel_dbd_type_e *types, kel_dbd_prepared_t **) {
    if (nargs < 0 || static_cast<size_t>(nargs) != expected) std::abort();
    int values = 0;
    for (int i = 0; i < nargs; ++i) {
        if (types[i] < KEL_DBD_TYPE_SCHAR || types[i] > KEL_DBD_TYPE_NULL) std::abort();
        values += types[i] == KEL_DBD_TYPE_BLOB || types[i] == KEL_DBD_TYPE_CLOB ? 4 : 1;
    }
    if (values != nvals) std::abort();
    int seen = 0;
    for (const char *p = std::strchr(query, kOpen); p; p = std::strchr(p, kOpen)) {
        char *end = nullptr;
        const long n = std::strtol(p + 1, &end, 10);
        if (*end != kClose || n != ++seen) std::abort();
        p = end;
    }
    if (seen != nargs) std::abort();
    return 0;
}

size_t count(const std::string &text) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (isalpha(static_cast<unsigned char>(text[i + 1])))
            ++n;
        else if (text[i + 1] == '%')
            ++i;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kel_pool_t *pool = [] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        return p;
    }();
    static const char *formats[] = {"\x01%d\x02", "?\x01%d\x02", "\x01%d\x02 AS param_number_",
                                    "\x01%05d\x02"};
    if (size == 0) return 0;
    kel_dbd_driver_t driver{};
    driver.name = "fuzz";
    driver.prepare = check;
    driver.placeholder_format = formats[data[0] % (sizeof formats / sizeof formats[0])];
    std::string text;
    for (size_t i = 1; i < size; ++i)
        if (data[i] != 0 && data[i] != kOpen && data[i] != kClose)
            text += static_cast<char>(data[i]);
    expected = count(text);

    kel_dbd_prepared_t *st = nullptr;
    if (kel_dbd_prepare(&driver, pool, nullptr, text.c_str(), nullptr, &st) != 0) std::abort();
    kel_pool_clear(pool);
    return 0;
}
