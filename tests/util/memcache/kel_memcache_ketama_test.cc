// SPDX-License-Identifier: MIT
// Consistent hashing of the memcache client against libmemcached as the oracle: the server of
// every key in both ketama modes over lists of many sizes, ports and weights; how few keys
// move when a server comes or dies; the probe and revival of dead servers on the continuum;
// values written by one client and read by the other on the fixture's real memcached servers;
// and the one-line server lists.
#include <libmemcached-1.0/memcached.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kel_memcache.h"
#include "kel_test.h"
#include "memcached_fixture.h"

namespace {

struct Spec {
    std::string host;
    unsigned port;
    kel_uint32_t weight;
};
using Specs = std::vector<Spec>;

// The modes of ours and the behaviour that turns the same mode on in the oracle.
struct Mode {
    const char *name;
    int ours;
    memcached_behavior_t theirs;
};
constexpr Mode kKetamaModes[] = {
    {"ketama", KEL_MEMCACHE_DIST_KETAMA, MEMCACHED_BEHAVIOR_KETAMA},
    {"ketama-weighted", KEL_MEMCACHE_DIST_KETAMA_WEIGHTED, MEMCACHED_BEHAVIOR_KETAMA_WEIGHTED},
};

// n servers with mixed names, ports (11211 among them, which names leave out) and weights.
Specs mixed_servers(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Specs s;
    for (size_t i = 0; i < n; ++i) {
        std::string host;
        switch (i % 4) {
            case 0:
                host = "cache" + std::to_string(i) + ".example.net";
                break;
            case 1:
                host = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                break;
            case 2:
                host = "::ffff:10.2.0." + std::to_string(i + 1);
                break;
            default:
                host = "mc-" + std::to_string(rng() % 100000);
                break;
        }
        const unsigned port = i % 3 == 0 ? 11211 : 11211 + 1 + static_cast<unsigned>(rng() % 2000);
        s.push_back({host, port, 1 + static_cast<kel_uint32_t>(rng() % 9)});
    }
    return s;
}

// Random keys of 1 to 250 bytes (none of them a space or a control byte), and the names of some
// of the continuum's points themselves, whose hashes fall exactly on a point.
std::vector<std::string> random_keys(size_t n, const Specs &servers, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> keys;
    for (const Spec &s : servers) {
        const std::string name = s.port == 11211 ? s.host : s.host + ":" + std::to_string(s.port);
        for (int j : {0, 1, 37, 99}) keys.push_back(name + "-" + std::to_string(j));
    }
    while (keys.size() < n) {
        std::string k(1 + rng() % 250, 'x');
        for (char &c : k) c = static_cast<char>(33 + rng() % 222);  // '!' to 0xFE, no DEL gap
        for (char &c : k) {
            if (c == 0x7F) c = '~';
        }
        keys.push_back(k);
    }
    return keys;
}

class KetamaTest : public kel::test::PoolTest {
  protected:
    void TearDown() override {
        for (memcached_st *m : oracles_) memcached_free(m);
        PoolTest::TearDown();
    }
    // Our client on the servers, added one by one (or, with as_list, as one list).
    kel_memcache_t *ours(const Specs &servers, int mode, bool as_list = false) {
        kel_memcache_t *mc = nullptr;
        EXPECT_EQ(kel_memcache_create(pool_, static_cast<kel_uint16_t>(servers.size() + 1), 0, &mc),
                  KEL_SUCCESS);
        if (as_list) {
            // Set first: the list builds the continuum once for all its servers.
            EXPECT_EQ(kel_memcache_distribution_set(mc, mode), KEL_SUCCESS);
            std::string list;
            for (const Spec &s : servers) {
                const bool v6 = s.host.find(':') != std::string::npos;
                list += (list.empty() ? "" : ", ") + (v6 ? "[" + s.host + "]" : s.host) + ":" +
                        std::to_string(s.port) + "/" + std::to_string(s.weight);
            }
            EXPECT_EQ(kel_memcache_servers_parse(mc, list.c_str(), 0, 1, 1, 0), KEL_SUCCESS);
            return mc;
        }
        for (const Spec &s : servers) add(mc, s);
        EXPECT_EQ(kel_memcache_distribution_set(mc, mode), KEL_SUCCESS);
        return mc;
    }
    kel_memcache_server_t *add(kel_memcache_t *mc, const Spec &s) {
        kel_memcache_server_t *ms = nullptr;
        EXPECT_EQ(kel_memcache_server_create(pool_, s.host.c_str(), static_cast<kel_port_t>(s.port),
                                             0, 1, 1, 0, &ms),
                  KEL_SUCCESS);
        EXPECT_EQ(kel_memcache_server_weight_set(ms, s.weight), KEL_SUCCESS);
        EXPECT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
        return ms;
    }
    memcached_st *oracle(const Specs &servers, memcached_behavior_t mode) {
        memcached_st *m = memcached_create(nullptr);
        oracles_.push_back(m);
        for (const Spec &s : servers) {
            EXPECT_EQ(memcached_server_add_with_weight(m, s.host.c_str(),
                                                       static_cast<in_port_t>(s.port), s.weight),
                      MEMCACHED_SUCCESS);
        }
        EXPECT_EQ(memcached_behavior_set(m, mode, 1), MEMCACHED_SUCCESS);
        return m;
    }
    // The index among mc's servers of the server our client chooses for key; -1 for none.
    static int index_of(kel_memcache_t *mc, const std::string &key) {
        kel_memcache_server_t *ms =
            kel_memcache_find_server_hash(mc, kel_memcache_hash(mc, key.data(), key.size()));
        for (int i = 0; i < mc->server_count; ++i) {
            if (mc->servers[i] == ms) return i;
        }
        return -1;
    }
    static std::vector<int> indexes(kel_memcache_t *mc, const std::vector<std::string> &keys) {
        std::vector<int> v;
        v.reserve(keys.size());
        for (const std::string &k : keys) v.push_back(index_of(mc, k));
        return v;
    }
    std::vector<memcached_st *> oracles_;
};

TEST_F(KetamaTest, EveryKeyGoesWhereLibmemcachedSendsIt) {
    for (size_t n : {1u, 2u, 3u, 10u, 50u}) {
        const Specs servers = mixed_servers(n, static_cast<unsigned>(n));
        const std::vector<std::string> keys = random_keys(100000, servers, 1000 + n);
        for (const Mode &mode : kKetamaModes) {
            for (const bool as_list : {false, true}) {
                SCOPED_TRACE(std::to_string(n) + " servers, " + mode.name +
                             (as_list ? ", from a list" : ", added one by one"));
                kel_memcache_t *mc = ours(servers, mode.ours, as_list);
                ASSERT_EQ(mc->server_count, n);
                memcached_st *m = oracle(servers, mode.theirs);
                size_t differ = 0;
                std::string first;
                std::vector<size_t> per_server(n);
                for (const std::string &k : keys) {
                    const int mine = index_of(mc, k);
                    const auto theirs =
                        static_cast<int>(memcached_generate_hash(m, k.data(), k.size()));
                    if (mine != theirs && differ++ == 0) {
                        first = k.substr(0, 40) + ": ours " + std::to_string(mine) + ", theirs " +
                                std::to_string(theirs);
                    }
                    if (mine >= 0) ++per_server[static_cast<size_t>(mine)];
                }
                EXPECT_EQ(differ, 0u) << first;
                // Every server takes a share: a continuum that left one out agrees by luck only.
                for (size_t i = 0; i < n; ++i) EXPECT_GT(per_server[i], 0u) << "server " << i;
            }
        }
    }
}

// Adding an eleventh server to ten moves only the keys the new one takes over: a tenth or so
// in the ketama modes, every key it moves going to the new server. The choice by index moves
// nearly all (all but those whose hash gives the same index modulo 10 and 11).
TEST_F(KetamaTest, AddingAServerMovesFewKeys) {
    Specs servers;
    for (int i = 0; i < 11; ++i) servers.push_back({"10.0.0." + std::to_string(i + 1), 11211, 1});
    const std::vector<std::string> keys = random_keys(100000, {}, 7);
    struct Case {
        const char *name;
        int mode;
        double low, high;
    } cases[] = {
        {"ketama", KEL_MEMCACHE_DIST_KETAMA, 0.05, 0.15},
        {"ketama-weighted", KEL_MEMCACHE_DIST_KETAMA_WEIGHTED, 0.05, 0.15},
        {"modula", KEL_MEMCACHE_DIST_MODULA, 0.85, 0.95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kel_memcache_t *mc = ours(Specs(servers.begin(), servers.end() - 1), c.mode);
        const std::vector<int> before = indexes(mc, keys);
        add(mc, servers.back());
        const std::vector<int> after = indexes(mc, keys);
        size_t moved = 0, to_new = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            moved += before[i] != after[i];
            to_new += before[i] != after[i] && after[i] == 10;
        }
        const double share = static_cast<double>(moved) / static_cast<double>(keys.size());
        EXPECT_GE(share, c.low) << moved;
        EXPECT_LE(share, c.high) << moved;
        if (c.mode != KEL_MEMCACHE_DIST_MODULA) {
            EXPECT_EQ(to_new, moved);
        }
    }
}

// A dead server's keys go to the next point whose server lives, which is where a fleet without
// that server sends them; every other key stays where it was, and all come back when the
// server is enabled again.
TEST_F(KetamaTest, DeadServerKeysSpreadOverTheOthersAndComeBack) {
    const Specs servers = mixed_servers(10, 99);
    const std::vector<std::string> keys = random_keys(100000, {}, 8);
    constexpr int kDead = 3;
    Specs without = servers;
    without.erase(without.begin() + kDead);
    for (const Mode &mode : kKetamaModes) {
        SCOPED_TRACE(mode.name);
        kel_memcache_t *mc = ours(servers, mode.ours);
        // No probe within this test: the pause is an hour.
        ASSERT_EQ(kel_memcache_dead_retry_set(mc, 3600LL * 1000000), KEL_SUCCESS);
        const std::vector<int> before = indexes(mc, keys);
        ASSERT_EQ(kel_memcache_disable_server(mc, mc->servers[kDead]), KEL_SUCCESS);
        const std::vector<int> dead = indexes(mc, keys);
        // With plain points the others' points do not depend on the dead one; with weights
        // they do (the shares change), so there the oracle cannot say where its keys go.
        memcached_st *m =
            mode.ours == KEL_MEMCACHE_DIST_KETAMA ? oracle(without, mode.theirs) : nullptr;
        std::map<int, size_t> spread;
        size_t stayed = 0, wrong = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_NE(dead[i], kDead);
            if (before[i] != kDead) {
                stayed += dead[i] == before[i];
                continue;
            }
            ++spread[dead[i]];
            if (m != nullptr) {
                int theirs =
                    static_cast<int>(memcached_generate_hash(m, keys[i].data(), keys[i].size()));
                if (theirs >= kDead) ++theirs;
                wrong += theirs != dead[i];
            }
        }
        EXPECT_EQ(stayed, static_cast<size_t>(std::count_if(before.begin(), before.end(),
                                                            [](int b) { return b != kDead; })));
        EXPECT_EQ(wrong, 0u);
        size_t moved = 0, most = 0;
        for (const auto &[server, count] : spread) {
            moved += count;
            most = std::max(most, count);
        }
        // Spread, not handed to one neighbour: most of the others take some, none takes half.
        EXPECT_GE(spread.size(), 6u);
        EXPECT_LT(most, moved / 2);
        ASSERT_EQ(kel_memcache_enable_server(mc, mc->servers[kDead]), KEL_SUCCESS);
        EXPECT_EQ(indexes(mc, keys), before);
    }
}

// On the continuum a dead server is probed as in the default choice, once its pause is over:
// one that answers is chosen again at once, one that does not is passed by (its pause begun
// anew) for the next point's live server.
TEST_F(KetamaTest, DeadServerIsProbedOnceItsPauseIsOver) {
    const std::vector<unsigned> ports = kel::test::memcached_ports();
    ASSERT_EQ(ports.size(), 3u) << "no memcached fixture: " << kel::test::memcached_servers_file();
    const unsigned nobody = kel::test::free_loopback_port();
    Specs servers = {{"127.0.0.1", ports[0], 1},
                     {"127.0.0.1", nobody, 1},
                     {"127.0.0.1", ports[1], 1},
                     {"127.0.0.1", ports[2], 1}};
    constexpr kel_interval_t kPause = 3600LL * 1000000;
    for (const Mode &mode : kKetamaModes) {
        SCOPED_TRACE(mode.name);
        kel_memcache_t *mc = ours(servers, mode.ours);
        ASSERT_EQ(kel_memcache_dead_retry_set(mc, kPause), KEL_SUCCESS);
        const std::vector<std::string> keys = random_keys(2000, {}, 9);
        const std::vector<int> before = indexes(mc, keys);
        for (int victim : {0, 1}) {
            SCOPED_TRACE(victim == 0 ? "a server that answers" : "a server that is gone");
            kel_memcache_server_t *ms = mc->servers[victim];
            ASSERT_EQ(kel_memcache_disable_server(mc, ms), KEL_SUCCESS);
            // Within the pause: passed by, no probe.
            const kel_time_t died = ms->dead_time;
            const std::vector<int> paused = indexes(mc, keys);
            EXPECT_EQ(ms->dead_time, died);
            EXPECT_EQ(std::count(paused.begin(), paused.end(), victim), 0);
            // The pause over, as if it had passed.
            ms->dead_time -= 2 * kPause;
            const kel_time_t start = kel_time_now();
            const std::vector<int> after = indexes(mc, keys);
            EXPECT_GE(ms->dead_time, start);  // probed
            if (victim == 0) {
                EXPECT_EQ(ms->status, KEL_MEMCACHE_LIVE);
                EXPECT_EQ(after, before);
            } else {
                EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);
                EXPECT_EQ(after, paused);
            }
        }
    }
}

// Values written through one client are found by the other on the same three real servers,
// both ways and in both modes, the multi-get included.
TEST_F(KetamaTest, ValuesCrossBetweenTheClientsOnRealServers) {
    const std::vector<unsigned> ports = kel::test::memcached_ports();
    ASSERT_EQ(ports.size(), 3u) << "no memcached fixture: " << kel::test::memcached_servers_file();
    Specs servers;
    for (size_t i = 0; i < ports.size(); ++i) {
        servers.push_back({"127.0.0.1", ports[i], static_cast<kel_uint32_t>(1 + 2 * i)});
    }
    const std::string run = std::to_string(getpid()) + "." + std::to_string(kel_time_now());
    for (const Mode &mode : kKetamaModes) {
        SCOPED_TRACE(mode.name);
        kel_memcache_t *mc = ours(servers, mode.ours);
        memcached_st *m = oracle(servers, mode.theirs);
        std::vector<std::string> ours_keys, theirs_keys;
        for (int i = 0; i < 200; ++i) {
            ours_keys.push_back(std::string("ketama.ours.") + mode.name + "." + run + "." +
                                std::to_string(i));
            theirs_keys.push_back(std::string("ketama.theirs.") + mode.name + "." + run + "." +
                                  std::to_string(i));
        }
        for (const std::string &k : ours_keys) {
            ASSERT_EQ(kel_memcache_set(mc, k.c_str(), k.data(), k.size(), 0, 7), KEL_SUCCESS);
        }
        for (const std::string &k : theirs_keys) {
            ASSERT_EQ(memcached_set(m, k.data(), k.size(), k.data(), k.size(), 0, 9),
                      MEMCACHED_SUCCESS);
        }
        size_t found_theirs = 0;
        for (const std::string &k : ours_keys) {
            size_t len = 0;
            uint32_t flags = 0;
            memcached_return_t rc;
            char *v = memcached_get(m, k.data(), k.size(), &len, &flags, &rc);
            found_theirs += v != nullptr && std::string(v, len) == k && flags == 7;
            free(v);
        }
        EXPECT_EQ(found_theirs, ours_keys.size());
        kel_hash_t *values = nullptr;
        for (const std::string &k : theirs_keys)
            kel_memcache_add_multget_key(pool_, k.c_str(), &values);
        kel_pool_t *temp = nullptr;
        ASSERT_EQ(kel_pool_create(&temp, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_memcache_multgetp(mc, temp, pool_, values), KEL_SUCCESS);
        kel_pool_destroy(temp);
        size_t found_ours = 0, single = 0;
        for (const std::string &k : theirs_keys) {
            auto *v = static_cast<kel_memcache_value_t *>(
                kel_hash_get(values, k.c_str(), KEL_HASH_KEY_STRING));
            found_ours +=
                v->status == KEL_SUCCESS && std::string(v->data, v->len) == k && v->flags == 9;
            char *data = nullptr;
            kel_size_t len = 0;
            single += kel_memcache_getp(mc, pool_, k.c_str(), &data, &len, nullptr) == KEL_SUCCESS;
        }
        EXPECT_EQ(found_ours, theirs_keys.size());
        EXPECT_EQ(single, theirs_keys.size());
        // Each key is on one server only, and every server holds some.
        std::vector<size_t> held(ports.size());
        for (size_t s = 0; s < ports.size(); ++s) {
            kel_memcache_t *alone = ours({servers[s]}, KEL_MEMCACHE_DIST_MODULA);
            for (const std::string &k : ours_keys) {
                char *data = nullptr;
                kel_size_t len = 0;
                held[s] +=
                    kel_memcache_getp(alone, pool_, k.c_str(), &data, &len, nullptr) == KEL_SUCCESS;
            }
        }
        size_t total = 0;
        for (size_t h : held) {
            EXPECT_GT(h, 0u);
            total += h;
        }
        EXPECT_EQ(total, ours_keys.size());
    }
}

TEST_F(KetamaTest, SettingsRefuseWhatTheyDoNotKnow) {
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 2, 0, &mc), KEL_SUCCESS);
    for (int bad : {-1, 3, 100}) {
        EXPECT_EQ(kel_memcache_distribution_set(mc, bad), KEL_EINVAL) << bad;
        EXPECT_EQ(mc->hash_fn, nullptr);
        EXPECT_EQ(mc->server_fn, nullptr);
    }
    kel_memcache_server_t *ms = add(mc, {"a", 1, 1});
    EXPECT_EQ(kel_memcache_server_weight_set(ms, 0), KEL_EINVAL);
    // The modes set the callbacks, and the default takes them back off.
    ASSERT_EQ(kel_memcache_distribution_set(mc, KEL_MEMCACHE_DIST_KETAMA_WEIGHTED), KEL_SUCCESS);
    EXPECT_EQ(mc->hash_fn, kel_memcache_hash_ketama);
    EXPECT_EQ(mc->server_fn, kel_memcache_find_server_ketama);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 12345), ms);
    ASSERT_EQ(kel_memcache_distribution_set(mc, KEL_MEMCACHE_DIST_MODULA), KEL_SUCCESS);
    EXPECT_EQ(mc->hash_fn, nullptr);
    EXPECT_EQ(mc->server_fn, nullptr);
    // A client with no server chooses none.
    kel_memcache_t *empty = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 1, 0, &empty), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_distribution_set(empty, KEL_MEMCACHE_DIST_KETAMA), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_find_server_hash(empty, 1), nullptr);
    EXPECT_EQ(kel_memcache_set(empty, "k", "v", 1, 0, 0), KEL_NOTFOUND);
}

// The exported hash and choice serve callers who set the callback fields themselves: with the
// fields set by hand on a default client, the choice is the ketama mode's.
TEST_F(KetamaTest, CallbacksSetByHandChooseAsTheMode) {
    const Specs servers = mixed_servers(10, 5);
    const std::vector<std::string> keys = random_keys(20000, servers, 5);
    kel_memcache_t *by_mode = ours(servers, KEL_MEMCACHE_DIST_KETAMA);
    kel_memcache_t *by_hand = ours(servers, KEL_MEMCACHE_DIST_MODULA);
    by_hand->hash_fn = kel_memcache_hash_ketama;
    by_hand->server_fn = kel_memcache_find_server_ketama;
    EXPECT_EQ(indexes(by_hand, keys), indexes(by_mode, keys));
    // One-at-a-time: the hash of "a", worked out apart from this code from its rules.
    EXPECT_EQ(kel_memcache_hash_ketama(nullptr, "a", 1), 0xCA2E9442u);
    EXPECT_EQ(kel_memcache_hash_ketama(nullptr, "", 0), 0u);
    // The weighted mode's key hash is the first word of the MD5 digest:
    // MD5("") = d41d8cd98f00b204..., its first word read little-endian.
    kel_memcache_t *weighted = ours(servers, KEL_MEMCACHE_DIST_KETAMA_WEIGHTED);
    EXPECT_EQ(kel_memcache_hash_ketama(weighted, "", 0), 0xD98C1DD4u);
    EXPECT_EQ(memcached_generate_hash_value("abc", 3, MEMCACHED_HASH_MD5),
              kel_memcache_hash_ketama(weighted, "abc", 3));
    for (const std::string k : {"abc", "\xe9t\xe9", "\xff\x80"}) {
        EXPECT_EQ(memcached_generate_hash_value(k.data(), k.size(), MEMCACHED_HASH_DEFAULT),
                  kel_memcache_hash_ketama(by_mode, k.data(), k.size()));
    }
}

// ---- Server lists ----

struct Parsed {
    std::string host;
    unsigned port;
};

TEST_F(KetamaTest, ServerListsAreReadWholeOrNotAtAll) {
    struct Good {
        const char *list;
        std::vector<Parsed> servers;
    } good[] = {
        {"cache1:11211,cache2:11212/3, [::1]:11213",
         {{"cache1", 11211}, {"cache2", 11212}, {"::1", 11213}}},
        {"cache1", {{"cache1", 11211}}},
        {"  a:1  b:65535\tc/7\n", {{"a", 1}, {"b", 65535}, {"c", 11211}}},
        {"a , b ,c", {{"a", 11211}, {"b", 11211}, {"c", 11211}}},
        {"[::1]", {{"::1", 11211}}},
        {"[fe80::1%eth0]:5/2", {{"fe80::1%eth0", 5}}},
        {"[::ffff:10.0.0.1]:11211", {{"::ffff:10.0.0.1", 11211}}},
        {"10.0.0.1:011211/4294967295", {{"10.0.0.1", 11211}}},
        {"my_host-1.example.com:80", {{"my_host-1.example.com", 80}}},
    };
    for (const Good &g : good) {
        SCOPED_TRACE(g.list);
        kel_memcache_t *mc = nullptr;
        ASSERT_EQ(kel_memcache_create(pool_, 4, 0, &mc), KEL_SUCCESS);
        ASSERT_EQ(kel_memcache_servers_parse(mc, g.list, 0, 1, 1, 0), KEL_SUCCESS);
        ASSERT_EQ(mc->server_count, g.servers.size());
        for (size_t i = 0; i < g.servers.size(); ++i) {
            EXPECT_STREQ(mc->servers[i]->host, g.servers[i].host.c_str());
            EXPECT_EQ(mc->servers[i]->port, g.servers[i].port);
            EXPECT_EQ(mc->servers[i]->status, KEL_MEMCACHE_LIVE);
        }
    }
    const std::string long_host(256, 'h');
    const char *const bad[] = {
        "",
        "   ",
        ",",
        "a,",
        ",a",
        "a,,b",
        "a, ,b",
        ":11211",       // no host
        "/3",           // no host
        "a:11211, :1",  // no host in the second
        "a:0",          // port 0
        "a:65536",      // above 65535
        "a:99999999999999999999",
        "a:",  // no port after the colon
        "a:-1",
        "a:+5",
        "a/0",           // weight 0
        "a/4294967296",  // above 32 bits
        "a/",
        "a:1/x",
        "[::1",  // bracket not closed
        "[::1:11211",
        "[]",
        "[not-v6]:1",
        "[::1]x",
        "[fe80::1%]",
        "::1",    // IPv6 needs brackets
        "a:1:2",  // trailing garbage
        "a:1/2/3",
        "a:1x",
        "a;b",
        "a\x01",
        "h\xc3\xa9te",
        long_host.c_str(),
    };
    for (const char *list : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(list)));
        kel_memcache_t *mc = nullptr;
        ASSERT_EQ(kel_memcache_create(pool_, 4, 0, &mc), KEL_SUCCESS);
        // One server there already: a refused list adds nothing to it.
        add(mc, {"first", 1, 1});
        EXPECT_EQ(kel_memcache_servers_parse(mc, list, 0, 1, 1, 0), KEL_EINVAL);
        EXPECT_EQ(mc->server_count, 1);
    }
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 2, 0, &mc), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_servers_parse(mc, nullptr, 0, 1, 1, 0), KEL_EINVAL);
    // More than the client has room for: none added.
    EXPECT_EQ(kel_memcache_servers_parse(mc, "a b c", 0, 1, 1, 0), KEL_ENOMEM);
    EXPECT_EQ(mc->server_count, 0);
    EXPECT_EQ(kel_memcache_servers_parse(mc, "a b", 0, 1, 1, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_servers_parse(mc, "c", 0, 1, 1, 0), KEL_ENOMEM);
    EXPECT_EQ(mc->server_count, 2);
}

// A server that cannot be made (min 1 toward a port where nothing listens) fails the whole
// list with its status, the servers made before it included.
TEST_F(KetamaTest, ServerListWithAnUnreachableServerAddsNone) {
    const std::vector<unsigned> ports = kel::test::memcached_ports();
    ASSERT_EQ(ports.size(), 3u) << "no memcached fixture: " << kel::test::memcached_servers_file();
    const std::string list = "127.0.0.1:" + std::to_string(ports[0]) +
                             " 127.0.0.1:" + std::to_string(kel::test::free_loopback_port());
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 4, 0, &mc), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_servers_parse(mc, list.c_str(), 1, 1, 1, 0), KEL_ECONNREFUSED);
    EXPECT_EQ(mc->server_count, 0);
}

// The weights of a list are the weights of the weighted mode: the same keys go where the
// oracle sends them with the same weights.
TEST_F(KetamaTest, ServerListWeightsWeighTheContinuum) {
    const Specs servers = {{"a", 11211, 1}, {"b", 11300, 5}, {"::1", 11400, 2}};
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 3, 0, &mc), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_servers_parse(mc, "a b:11300/5,[::1]:11400/2", 0, 1, 1, 0), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_distribution_set(mc, KEL_MEMCACHE_DIST_KETAMA_WEIGHTED), KEL_SUCCESS);
    memcached_st *m = oracle(servers, MEMCACHED_BEHAVIOR_KETAMA_WEIGHTED);
    const std::vector<std::string> keys = random_keys(20000, servers, 3);
    std::vector<size_t> share(3);
    for (const std::string &k : keys) {
        const int mine = index_of(mc, k);
        ASSERT_EQ(mine, static_cast<int>(memcached_generate_hash(m, k.data(), k.size()))) << k;
        ++share[static_cast<size_t>(mine)];
    }
    // b weighs five times as much as a.
    EXPECT_GT(share[1], 3 * share[0]);
}

}  // namespace
