// SPDX-License-Identifier: MIT
// Sixteen threads share one memcache client over the fixture's three servers, each doing ten
// thousand mixed commands on keys of its own and checking every answer against what it
// stored; threads choosing servers on a continuum while it is replaced. Run under
// ThreadSanitizer with the other concurrency tests.
#include "kel_memcache.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kel_test.h"
#include "memcached_fixture.h"

namespace {

constexpr int kThreads = 16;
constexpr int kOps = 10000;
constexpr int kKeysPerThread = 16;

class MemcacheStressTest : public kel::test::PoolTest {};

// One thread's work: its keys, what it believes the servers hold for them, and a count of
// answers that did not match.
struct Worker {
    kel_memcache_t *mc;
    int id;
    std::atomic<int> *mismatches;
    std::vector<std::string> keys;
    std::map<std::string, std::string> held;  // absent: not stored
    unsigned rng;

    unsigned next() {
        rng = rng * 1103515245u + 12345u;
        return rng >> 8;
    }
    void check(bool ok, const char *what) {
        if (!ok) {
            ++*mismatches;
            ADD_FAILURE() << "thread " << id << ": " << what;
        }
    }

    void run() {
        for (int k = 0; k < kKeysPerThread; ++k) {
            keys.push_back("stress." + std::to_string(getpid()) + "." + std::to_string(id) + "." +
                           std::to_string(k));
            kel_memcache_delete(mc, keys.back().c_str(), 0);
        }
        kel_pool_t *p = nullptr;
        if (kel_pool_create(&p, nullptr) != KEL_SUCCESS) return check(false, "pool");
        for (int i = 0; i < kOps; ++i) {
            one(p, i);
            kel_pool_clear(p);
        }
        kel_pool_destroy(p);
    }

    void one(kel_pool_t *p, int i) {
        const std::string &key = keys[next() % keys.size()];
        const unsigned op = next() % 100;
        auto it = held.find(key);
        if (op < 40) {
            char *data = nullptr;
            kel_size_t len = 0;
            const kel_status_t rv = kel_memcache_getp(mc, p, key.c_str(), &data, &len, nullptr);
            if (it == held.end()) {
                check(rv == KEL_NOTFOUND, "get of an absent key");
            } else {
                check(rv == KEL_SUCCESS && std::string(data ? data : "", len) == it->second, "get");
            }
        } else if (op < 65) {
            const std::string v = std::to_string(i) + std::string(next() % 300, 'v');
            check(kel_memcache_set(mc, key.c_str(), v.data(), v.size(), 0, 0) == KEL_SUCCESS,
                  "set");
            held[key] = v;
        } else if (op < 75) {
            kel_uint32_t nv = 0;
            const kel_status_t rv = kel_memcache_incr(mc, key.c_str(), 3, &nv);
            if (it == held.end()) {
                check(rv == KEL_NOTFOUND, "incr of an absent key");
            } else if (it->second.find_first_not_of("0123456789") == std::string::npos &&
                       it->second.size() < 9) {
                const unsigned long want = std::stoul(it->second) + 3;
                check(rv == KEL_SUCCESS && nv == want, "incr");
                it->second = std::to_string(want);
            } else {
                check(rv == KEL_EFAILED, "incr of text");
            }
        } else if (op < 80) {
            const std::string counter = std::to_string(next() % 1000);
            check(kel_memcache_set(mc, key.c_str(), counter.data(), counter.size(), 0, 0) ==
                      KEL_SUCCESS,
                  "set counter");
            held[key] = counter;
        } else if (op < 85) {
            const kel_status_t rv = kel_memcache_delete(mc, key.c_str(), 0);
            check(rv == (it == held.end() ? KEL_NOTFOUND : KEL_SUCCESS), "delete");
            held.erase(key);
        } else if (op < 90) {
            const kel_status_t rv = kel_memcache_add(mc, key.c_str(), "a", 1, 0, 0);
            check(rv == (it == held.end() ? KEL_SUCCESS : KEL_EEXIST), "add");
            if (it == held.end()) held[key] = "a";
        } else if (op < 99) {
            multiget(p);
        } else {
            char *version = nullptr;
            check(kel_memcache_version(mc->servers[next() % mc->server_count], p, &version) ==
                      KEL_SUCCESS,
                  "version");
        }
    }

    void multiget(kel_pool_t *p) {
        kel_hash_t *values = nullptr;
        for (int k = 0; k < 6; ++k) {
            kel_memcache_add_multget_key(p, keys[next() % keys.size()].c_str(), &values);
        }
        kel_pool_t *temp = nullptr;
        if (kel_pool_create(&temp, p) != KEL_SUCCESS) return check(false, "pool");
        check(kel_memcache_multgetp(mc, temp, p, values) == KEL_SUCCESS, "multiget");
        for (kel_hash_index_t *hi = kel_hash_first(p, values); hi; hi = kel_hash_next(hi)) {
            void *val = nullptr;
            kel_hash_this(hi, nullptr, nullptr, &val);
            auto *v = static_cast<kel_memcache_value_t *>(val);
            auto it = held.find(v->key);
            if (it == held.end()) {
                check(v->status == KEL_NOTFOUND, "multiget of an absent key");
            } else {
                check(v->status == KEL_SUCCESS &&
                          std::string(v->data ? v->data : "", v->len) == it->second,
                      "multiget");
            }
        }
    }
};

TEST_F(MemcacheStressTest, SixteenThreadsShareOneClient) {
    const std::vector<unsigned> ports = kel::test::memcached_ports();
    ASSERT_EQ(ports.size(), 3u) << "no memcached fixture: " << kel::test::memcached_servers_file();
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 3, 0, &mc), KEL_SUCCESS);
    // A loaded machine may take longer than the default 50 ms multi-get wait to answer; what
    // is checked here is the answers, so every wait gets a limit long enough for any load.
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 10 * 1000000, 10 * 1000000), KEL_SUCCESS);
    for (unsigned port : ports) {
        kel_memcache_server_t *ms = nullptr;
        // Fewer connections than threads, so threads wait for each other's.
        ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", static_cast<kel_port_t>(port), 1,
                                             2, 6, 1000000, &ms),
                  KEL_SUCCESS);
        ASSERT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
    }
    std::atomic<int> mismatches{0};
    std::vector<Worker> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(Worker{mc, t, &mismatches, {}, {}, static_cast<unsigned>(t * 7919 + 1)});
    }
    std::vector<std::thread> threads;
    for (Worker &w : workers) threads.emplace_back([&w] { w.run(); });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
    for (kel_uint16_t i = 0; i < mc->server_count; ++i) {
        EXPECT_EQ(mc->servers[i]->status, KEL_MEMCACHE_LIVE);
        EXPECT_EQ(kel_reslist_acquired_count(mc->servers[i]->conns), 0);
    }
}

// Threads choose servers on the continuum of a ketama client while servers are added (each
// addition publishes a new continuum) and one of them dies and comes back: every choice is a
// server added by then, and readers of a continuum replaced meanwhile finish on it.
TEST_F(MemcacheStressTest, ChoicesOnAContinuumBeingReplaced) {
    constexpr int kServers = 48, kChoosers = 4;
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, kServers, 0, &mc), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_distribution_set(mc, KEL_MEMCACHE_DIST_KETAMA), KEL_SUCCESS);
    // No probe: a dead server's pause outlasts the test.
    ASSERT_EQ(kel_memcache_dead_retry_set(mc, 3600LL * 1000000), KEL_SUCCESS);
    std::vector<kel_memcache_server_t *> made(kServers);
    for (int i = 0; i < kServers; ++i) {
        const std::string host = "10.9.0." + std::to_string(i + 1);
        ASSERT_EQ(kel_memcache_server_create(pool_, host.c_str(), 11211, 0, 1, 1, 0, &made[i]),
                  KEL_SUCCESS);
    }
    ASSERT_EQ(kel_memcache_add_server(mc, made[0]), KEL_SUCCESS);
    std::atomic<int> added{1};
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> choices{0};
    std::vector<std::thread> choosers;
    for (int t = 0; t < kChoosers; ++t) {
        choosers.emplace_back([&, t] {
            for (unsigned i = 0; !done.load(); ++i) {
                const std::string key = "k" + std::to_string(t) + "." + std::to_string(i);
                kel_memcache_server_t *ms = kel_memcache_find_server_hash(
                    mc, kel_memcache_hash(mc, key.data(), key.size()));
                // One of the servers added by now, or the one being added (its continuum is
                // out before it is counted here).
                const int upto = std::min(added.load() + 1, kServers);
                bool ok = false;
                for (int k = 0; k < upto && !ok; ++k) ok = ms == made[k];
                if (!ok) ++bad;
                ++choices;
            }
        });
    }
    for (int i = 1; i < kServers; ++i) {
        ASSERT_EQ(kel_memcache_add_server(mc, made[i]), KEL_SUCCESS);
        added.store(i + 1);
        kel_memcache_disable_server(mc, made[i / 2]);
        kel_memcache_enable_server(mc, made[i / 2]);
    }
    // Every chooser meets the last continuum too.
    const long before = choices.load();
    ASSERT_TRUE(kel::test::wait_until("a thousand choices on the last continuum",
                                      [&] { return choices.load() >= before + 1000; }));
    done.store(true);
    for (std::thread &t : choosers) t.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
