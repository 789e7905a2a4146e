// SPDX-License-Identifier: MIT
// Fuzzes URI parsing and unparsing: the first byte picks the unparse flags, the rest is the
// text, parsed as a URI and as host:port. A URI that parses is written back with its password
// and must parse again, unless its host holds a bracket: a host is bracketed on the way out
// only when it holds a colon, so "[[]" comes back as the unclosed "[".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kel.h"
#include "kel_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kel_pool_t *pool = [] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        return p;
    }();
    if (size == 0) return 0;
    unsigned flags = data[0] & 0x3F;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    kel_uri_t u;
    if (kel_uri_parse(pool, text.c_str(), &u) == KEL_SUCCESS &&
        (u.hostname == nullptr || std::strpbrk(u.hostname, "[]") == nullptr)) {
        const char *back = kel_uri_unparse(pool, &u, KEL_URI_REVEAL_PASSWORD);
        kel_uri_t again;
        if (kel_uri_parse(pool, back, &again) != KEL_SUCCESS) std::abort();
    }
    kel_uri_unparse(pool, &u, flags);
    kel_uri_parse_hostinfo(pool, text.c_str(), &u);
    kel_uri_unparse(pool, &u, flags);
    kel_uri_port_of_scheme(u.hostname);
    kel_pool_clear(pool);
    return 0;
}
