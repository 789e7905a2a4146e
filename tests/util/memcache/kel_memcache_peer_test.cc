// The memcache client's servers against a scripted peer: hashing, the server choice, and a
// dead server's probe.
#include "kel_memcache.h"

#include <cstring>
#include <string>
#include <vector>

#include "kel_test.h"
#include "scripted_peer.h"

namespace {

using kel::test::ScriptedPeer;
using After = ScriptedPeer::After;
using Strings = std::vector<std::string>;

// A port on 127.0.0.1 where nothing listens: a peer's, after the peer has gone.
unsigned dead_port() {
    ScriptedPeer gone;
    return gone.port();
}

class PeerTest : public kel::test::PoolTest {
  protected:
    kel_memcache_server_t *make_server(unsigned port, kel_uint32_t min = 0) {
        kel_memcache_server_t *ms = nullptr;
        EXPECT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", static_cast<kel_port_t>(port), min,
                                             1, 4, 60000000, &ms),
                  KEL_SUCCESS);
        return ms;
    }
    // A client on the given ports, in that order.
    kel_memcache_t *make_client(const std::vector<unsigned> &ports) {
        kel_memcache_t *mc = nullptr;
        EXPECT_EQ(kel_memcache_create(pool_, static_cast<kel_uint16_t>(ports.size()), 0, &mc),
                  KEL_SUCCESS);
        for (unsigned port : ports) {
            kel_memcache_server_t *ms = make_server(port);
            if (ms != nullptr) {
                EXPECT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
            }
        }
        return mc;
    }
    kel_memcache_t *on(ScriptedPeer &peer) { return make_client({peer.port()}); }
};

TEST_F(PeerTest, HashesAreTheStandardCrc32) {
    struct Case {
        const char *text;
        kel_uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const kel_size_t n = strlen(c.text);
        EXPECT_EQ(kel_memcache_hash_crc32(nullptr, c.text, n), c.crc);
        EXPECT_EQ(kel_memcache_hash_default(nullptr, c.text, n), (c.crc >> 16) & 0x7FFF);
    }
    EXPECT_EQ(kel_memcache_hash_default(nullptr, "123456789", 9), 19444u);
}

TEST_F(PeerTest, ServerChoiceFollowsTheHash) {
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 3, 0, &mc), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 7), nullptr);  // no servers yet
    kel_memcache_server_t *s[3];
    for (kel_memcache_server_t *&ms : s) {
        ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11211, 0, 1, 1, 0, &ms),
                  KEL_SUCCESS);
        EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);  // until added
        ASSERT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
        EXPECT_EQ(ms->status, KEL_MEMCACHE_LIVE);
    }
    EXPECT_EQ(kel_memcache_hash(mc, "123456789", 9), 19444u);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 19444), s[1]);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 0), s[1]);  // 0 counts as 1
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 5), s[2]);
    // A hash callback of the caller's, and a choice of its own.
    mc->hash_fn = [](void *arg, const char *, kel_size_t) -> kel_uint32_t {
        return *static_cast<kel_uint32_t *>(arg);
    };
    kel_uint32_t fixed = 0;
    mc->hash_arg = &fixed;
    EXPECT_EQ(kel_memcache_hash(mc, "x", 1), 0u);
    mc->server_fn = [](void *arg, kel_memcache_t *, kel_uint32_t) {
        return static_cast<kel_memcache_server_t *>(arg);
    };
    mc->server_arg = s[0];
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 19444), s[0]);
    EXPECT_EQ(kel_memcache_find_server_hash_default(nullptr, mc, 19444), s[1]);
    // One server takes every hash, 0 included.
    kel_memcache_t *one = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 1, 0, &one), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_add_server(one, s[2]), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_find_server_hash(one, 0), s[2]);
}

TEST_F(PeerTest, ClientsHoldAsManyServersAsTheyWereMadeFor) {
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 2, 0, &mc), KEL_SUCCESS);
    kel_memcache_server_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(kel_memcache_server_create(pool_, "localhost", 11311, 0, 1, 1, 0, &a), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11312, 0, 1, 1, 0, &b), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11313, 0, 1, 1, 0, &c), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add_server(mc, a), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add_server(mc, b), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add_server(mc, c), KEL_ENOMEM);
    EXPECT_EQ(mc->server_count, 2);
    EXPECT_EQ(c->status, KEL_MEMCACHE_DEAD);
    EXPECT_EQ(kel_memcache_find_server(mc, "localhost", 11311), a);
    EXPECT_EQ(kel_memcache_find_server(mc, "127.0.0.1", 11312), b);
    // Host texts are compared, not the addresses they stand for.
    EXPECT_EQ(kel_memcache_find_server(mc, "127.0.0.1", 11311), nullptr);
    EXPECT_EQ(kel_memcache_find_server(mc, "127.0.0.1", 11313), nullptr);
}

TEST_F(PeerTest, FailedProbeLeavesTheServerDeadForAnotherDelay) {
    kel_memcache_t *mc = make_client({dead_port()});
    kel_memcache_server_t *ms = mc->servers[0];
    kel_memcache_disable_server(mc, ms);
    ms->dead_time = kel_time_now() - KEL_MEMCACHE_RETRY_DELAY - 1000;
    const kel_time_t before = kel_time_now();
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 1), nullptr);
    EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);
    EXPECT_GE(ms->dead_time, before);
}

}  // namespace
