// SPDX-License-Identifier: MIT
// The fixture of the memcache tests against scripted peers: a fresh pool, servers and clients
// on loopback ports, and a multi-get table with the calls that fill, run and read it.
#ifndef KEL_TESTS_UTIL_MEMCACHE_PEER_FIXTURE_H
#define KEL_TESTS_UTIL_MEMCACHE_PEER_FIXTURE_H

#include <string>
#include <vector>

#include "kel_memcache.h"
#include "kel_test.h"
#include "scripted_peer.h"

namespace kel::test {

class PeerFixture : public PoolTest {
  protected:
    kel_memcache_server_t *make_server(unsigned port, kel_uint32_t min = 0) {
        kel_memcache_server_t *ms = nullptr;
        EXPECT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", static_cast<kel_port_t>(port), min,
                                             1, 4, 60000000, &ms),
                  KEL_SUCCESS);
        return ms;
    }
    // A client on the given ports, in that order, with room for at least room servers.
    kel_memcache_t *make_client(const std::vector<unsigned> &ports, kel_uint16_t room = 0) {
        kel_memcache_t *mc = nullptr;
        const auto n = static_cast<kel_uint16_t>(ports.size());
        EXPECT_EQ(kel_memcache_create(pool_, room > n ? room : n, 0, &mc), KEL_SUCCESS);
        for (unsigned port : ports) {
            kel_memcache_server_t *ms = make_server(port);
            if (ms != nullptr) {
                EXPECT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
            }
        }
        return mc;
    }
    kel_memcache_t *on(ScriptedPeer &peer) { return make_client({peer.port()}); }

    // ---- The multi-get table ----
    void add(const std::string &key) { kel_memcache_add_multget_key(pool_, key.c_str(), &values_); }
    kel_memcache_value_t *value(const std::string &key) {
        return static_cast<kel_memcache_value_t *>(
            kel_hash_get(values_, key.c_str(), KEL_HASH_KEY_STRING));
    }
    // The table's keys in its own order, the order a request lists them in.
    std::vector<std::string> table_order() {
        std::vector<std::string> order;
        for (kel_hash_index_t *hi = kel_hash_first(pool_, values_); hi; hi = kel_hash_next(hi)) {
            const void *k = nullptr;
            kel_hash_this(hi, &k, nullptr, nullptr);
            order.emplace_back(static_cast<const char *>(k));
        }
        return order;
    }
    // The keys among keys, in the table's order.
    std::vector<std::string> table_order(const std::vector<std::string> &keys) {
        std::vector<std::string> order;
        for (const std::string &k : table_order()) {
            for (const std::string &want : keys) {
                if (want == k) order.push_back(want);
            }
        }
        return order;
    }
    // Runs the multi-get of the table, with a temporary pool of its own.
    kel_status_t run(kel_memcache_t *mc) {
        kel_pool_t *temp = nullptr;
        EXPECT_EQ(kel_pool_create(&temp, pool_), KEL_SUCCESS);
        const kel_status_t rv = kel_memcache_multgetp(mc, temp, pool_, values_);
        kel_pool_destroy(temp);
        return rv;
    }
    kel_hash_t *values_ = nullptr;
};

}  // namespace kel::test

#endif  // KEL_TESTS_UTIL_MEMCACHE_PEER_FIXTURE_H
