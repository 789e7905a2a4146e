// SPDX-License-Identifier: MIT
// Fuzzes the precompiled matcher against memmem: the input is a pattern and a text, searched
// exactly and with case folding (against memmem on lower-cased copies), with the text copied
// to the end of a buffer of its own so that the sanitizer reports any read past it.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "kel_strmatch.h"
#include "kel_text_strmatch_check.h"

using kel::test::strmatch::lowered;
using kel::test::strmatch::memmem_at;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // A pattern ends at its first NUL, as the C string it is.
    const std::string needle = in.ConsumeRandomLengthString(300);
    const std::string pattern = needle.substr(0, needle.find('\0'));
    const std::string text = in.ConsumeRemainingBytesAsString();
    // A text starting "L" and a count is repeated that many times: long texts from short
    // inputs, for the filter's many-window steps.
    unsigned copies = 1;
    if (text.size() >= 2 && text[0] == 'L') copies += static_cast<unsigned char>(text[1]);
    std::string whole;
    for (unsigned i = 0; i < copies; ++i) whole += text;
    std::vector<char> buf(whole.begin(), whole.end());  // exactly its bytes: ASan guards the end
    kel_pool_t *pool = nullptr;
    if (kel_pool_create(&pool, nullptr) != KEL_SUCCESS) abort();
    for (int sensitive : {1, 0}) {
        const kel_strmatch_pattern *pat = kel_strmatch_precompile(pool, pattern.c_str(), sensitive);
        const char *hit = kel_strmatch(pat, buf.data(), buf.size());
        // The empty pattern matches at the start, which for an empty text may be null.
        const long got = hit || pattern.empty() ? hit - buf.data() : -1;
        const long want =
            sensitive ? memmem_at(whole, pattern) : memmem_at(lowered(whole), lowered(pattern));
        if (got != want) {
            fprintf(stderr, "strmatch: %s search for %zu bytes in %zu: %ld, memmem %ld\n",
                    sensitive ? "exact" : "folded", pattern.size(), whole.size(), got, want);
            abort();
        }
    }
    kel_pool_destroy(pool);
    return 0;
}
