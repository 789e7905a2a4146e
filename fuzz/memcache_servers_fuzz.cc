// SPDX-License-Identifier: MIT
// Fuzzes the memcache client's one-line server lists: the input, up to its first zero byte, is
// a list given to a client in a ketama mode that holds one server already and has room for
// eight. Whatever the text, the call must end with a status; a refused list adds no server,
// and an accepted one adds servers whose hosts and ports could have been written in a list.
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kel_memcache.h"

namespace {

void expect(bool ok) {
    if (!ok) std::abort();
}

// A pool whose abort function fails the run: nothing here may ask for more than exists.
int no_abort(int) {
    std::abort();
}

// Whether the host could stand in a list: a name of its bytes, or an IPv6 address.
bool plausible_host(const char *host) {
    const size_t n = strlen(host);
    if (n == 0 || n > 255) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = host[i];
        if (c == ' ' || c == ',' || c == '[' || c == ']' || c == '/' || c <= ' ' || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        expect(kel_pool_create(&p, nullptr) == KEL_SUCCESS);
        return p;
    }();
    const std::string list(reinterpret_cast<const char *>(data), size);
    kel_pool_t *p = nullptr;
    expect(kel_pool_create_ex(&p, root, no_abort, nullptr) == KEL_SUCCESS);
    kel_memcache_t *mc = nullptr;
    expect(kel_memcache_create(p, 8, 0, &mc) == KEL_SUCCESS);
    kel_memcache_server_t *first = nullptr;
    expect(kel_memcache_server_create(p, "first", 1, 0, 1, 1, 0, &first) == KEL_SUCCESS);
    expect(kel_memcache_add_server(mc, first) == KEL_SUCCESS);
    expect(kel_memcache_distribution_set(
               mc, size % 2 == 0 ? KEL_MEMCACHE_DIST_KETAMA : KEL_MEMCACHE_DIST_KETAMA_WEIGHTED) ==
           KEL_SUCCESS);

    const kel_status_t rv = kel_memcache_servers_parse(mc, list.c_str(), 0, 1, 1, 0);
    if (rv != KEL_SUCCESS) {
        expect(rv == KEL_EINVAL || rv == KEL_ENOMEM);
        expect(mc->server_count == 1);
    } else {
        expect(mc->server_count > 1);
        for (kel_uint16_t i = 1; i < mc->server_count; ++i) {
            expect(plausible_host(mc->servers[i]->host));
            expect(mc->servers[i]->port != 0);
            expect(mc->servers[i]->status == KEL_MEMCACHE_LIVE);
        }
    }
    // Every key still finds a server of the client on its continuum.
    kel_memcache_server_t *ms = kel_memcache_find_server_hash(mc, kel_memcache_hash(mc, "k", 1));
    bool known = false;
    for (kel_uint16_t i = 0; i < mc->server_count; ++i) known |= mc->servers[i] == ms;
    expect(known);
    kel_pool_destroy(p);
    return 0;
}
