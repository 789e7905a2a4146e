// SPDX-License-Identifier: MIT
// The memcache client against real memcached servers: the fixture's three for every command
// and the multi-get (one of a hundred thousand keys among them), and servers of the test's own
// for a server killed, or stopped, in the middle of a run and brought back.
#include "kel_memcache.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kel_test.h"
#include "memcached_fixture.h"

namespace {

using kel::test::Memcached;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr kel_interval_t kMs = 1000;  // microseconds

// A key per test run, so runs against the same servers never see each other's values.
std::string unique(const std::string &name) {
    static const std::string run = std::to_string(getpid()) + "." + std::to_string(kel_time_now());
    return name + "." + run;
}

class MemcacheTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        ports_ = kel::test::memcached_ports();
        ASSERT_EQ(ports_.size(), 3u)
            << "no memcached fixture: " << kel::test::memcached_servers_file();
        mc_ = client(ports_);
    }
    kel_memcache_t *client(const std::vector<unsigned> &ports) {
        kel_memcache_t *mc = nullptr;
        EXPECT_EQ(kel_memcache_create(pool_, static_cast<kel_uint16_t>(ports.size()), 0, &mc),
                  KEL_SUCCESS);
        // Real servers on a loaded machine may answer later than the default 50 ms multi-get
        // wait; these tests check answers, so every wait gets a limit long enough for any load.
        EXPECT_EQ(kel_memcache_timeouts_set(mc, 10 * 1000000, 10 * 1000000), KEL_SUCCESS);
        for (unsigned port : ports) {
            kel_memcache_server_t *ms = nullptr;
            EXPECT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", static_cast<kel_port_t>(port),
                                                 0, 2, 8, 60000000, &ms),
                      KEL_SUCCESS);
            EXPECT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
        }
        return mc;
    }
    // The value of key, or the status in place of it.
    std::string get(kel_memcache_t *mc, const std::string &key, kel_uint16_t *flags = nullptr) {
        char *data = nullptr;
        kel_size_t len = 0;
        const kel_status_t rv = kel_memcache_getp(mc, pool_, key.c_str(), &data, &len, flags);
        if (rv != KEL_SUCCESS) return "status " + std::to_string(rv);
        if (len == 0) return data == nullptr ? "" : "non-null empty value";
        if (data[len] != '\0') return "unterminated";
        return std::string(data, len);
    }
    // Starts the servers own and gives a client on them, in that order (their ports in
    // *ports); null, with a failure, when one cannot be started.
    template <size_t N>
    kel_memcache_t *client_of_own(Memcached (&own)[N], std::vector<unsigned> *ports) {
        for (Memcached &m : own) {
            if (!m.start()) {
                ADD_FAILURE() << m.error();
                return nullptr;
            }
            ports->push_back(m.port());
        }
        return client(*ports);
    }
    kel_memcache_server_t *server_of(kel_memcache_t *mc, const std::string &key) {
        return kel_memcache_find_server_hash(mc, kel_memcache_hash(mc, key.data(), key.size()));
    }
    std::vector<unsigned> ports_;
    kel_memcache_t *mc_ = nullptr;
};

TEST_F(MemcacheTest, StoredValuesComeBackWithTheirFlags) {
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    binary += "\r\nEND\r\nVALUE x 0 1\r\n";
    const std::string big(1000000, 'm');
    struct Case {
        std::string key, value;
        kel_uint16_t flags;
    } cases[] = {
        {unique("empty"), "", 0},
        {unique("small"), "abc", 5},
        {unique("binary"), binary, 65535},
        {unique("big"), big, 1},
        {unique(std::string(200, 'L')), "long key", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.substr(0, 20));
        ASSERT_EQ(kel_memcache_set(mc_, c.key.c_str(), c.value.data(), c.value.size(), 0, c.flags),
                  KEL_SUCCESS);
        kel_uint16_t flags = 0;
        EXPECT_EQ(get(mc_, c.key, &flags), c.value);
        EXPECT_EQ(flags, c.flags);
    }
    EXPECT_EQ(get(mc_, unique("never-set")), "status " + std::to_string(KEL_NOTFOUND));
}

TEST_F(MemcacheTest, AddAndReplaceDependOnTheKeyBeingThere) {
    const std::string key = unique("addrep");
    EXPECT_EQ(kel_memcache_replace(mc_, key.c_str(), "r", 1, 0, 0), KEL_EEXIST);
    EXPECT_EQ(kel_memcache_add(mc_, key.c_str(), "a", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add(mc_, key.c_str(), "b", 1, 0, 0), KEL_EEXIST);
    EXPECT_EQ(get(mc_, key), "a");
    EXPECT_EQ(kel_memcache_replace(mc_, key.c_str(), "r", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(get(mc_, key), "r");
    EXPECT_EQ(kel_memcache_delete(mc_, key.c_str(), 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_delete(mc_, key.c_str(), 0), KEL_NOTFOUND);
    EXPECT_EQ(get(mc_, key), "status " + std::to_string(KEL_NOTFOUND));
}

// append and prepend add to a value that is there and refuse one that is not; touch gives a
// value a new expiry; flush_all empties a server, at once or after a delay.
TEST_F(MemcacheTest, AppendPrependTouchAndFlush) {
    const std::string key = unique("concat");
    EXPECT_EQ(kel_memcache_append(mc_, key.c_str(), "x", 1, 0, 0), KEL_EEXIST);
    EXPECT_EQ(kel_memcache_prepend(mc_, key.c_str(), "x", 1, 0, 0), KEL_EEXIST);
    EXPECT_EQ(get(mc_, key), "status " + std::to_string(KEL_NOTFOUND));
    ASSERT_EQ(kel_memcache_set(mc_, key.c_str(), "mid", 3, 0, 42), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_append(mc_, key.c_str(), "\0end", 4, 0, 7), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_prepend(mc_, key.c_str(), "start-", 6, 0, 7), KEL_SUCCESS);
    kel_uint16_t flags = 0;
    EXPECT_EQ(get(mc_, key, &flags), std::string("start-mid\0end", 13));
    EXPECT_EQ(flags, 42);  // the value's own, not those sent

    const std::string touched = unique("touched");
    EXPECT_EQ(kel_memcache_touch(mc_, touched.c_str(), 0), KEL_NOTFOUND);
    ASSERT_EQ(kel_memcache_set(mc_, touched.c_str(), "t", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_touch(mc_, touched.c_str(), 3600), KEL_SUCCESS);
    EXPECT_EQ(get(mc_, touched), "t");
    // Above 30 days an expiry is a moment since the epoch: one long gone ends the value.
    EXPECT_EQ(kel_memcache_touch(mc_, touched.c_str(), 2592001), KEL_SUCCESS);
    EXPECT_EQ(get(mc_, touched), "status " + std::to_string(KEL_NOTFOUND));
    EXPECT_EQ(kel_memcache_touch(mc_, "bad key", 0), KEL_EINVAL);

    // Flushing empties a server of the test's own, not the shared ones.
    Memcached own[1];
    std::vector<unsigned> ports;
    kel_memcache_t *mc = client_of_own(own, &ports);
    ASSERT_NE(mc, nullptr);
    ASSERT_EQ(kel_memcache_set(mc, "a", "1", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_flush_all(mc->servers[0], 3600), KEL_SUCCESS);
    EXPECT_EQ(get(mc, "a"), "1");  // not yet
    EXPECT_EQ(kel_memcache_flush_all(mc->servers[0], 0), KEL_SUCCESS);
    EXPECT_EQ(get(mc, "a"), "status " + std::to_string(KEL_NOTFOUND));
    own[0].stop();
    EXPECT_NE(kel_memcache_flush_all(mc->servers[0], 0), KEL_SUCCESS);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);  // a server command marks none dead
}

// The server's counters are unsigned 64-bit: incr wraps past the largest value, decr stops at
// 0. The client reads the new value as a signed 32-bit number, held at its limits.
TEST_F(MemcacheTest, CountersFollowTheServersArithmetic) {
    struct Case {
        const char *start;
        bool incr;
        kel_int32_t amount;
        kel_uint32_t want;
        const char *stored;
    } cases[] = {
        {"41", true, 1, 42, "42"},
        {"18446744073709551615", true, 1, 0, "0"},
        {"5", false, 10, 0, "0"},
        {"10", false, 3, 7, "7"},
        {"4294967296", false, -1, 1, "1"},  // -1 goes out as 4294967295
        {"2147483647", true, 1, 2147483647, "2147483648"},
    };
    const std::string key = unique("counter");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_EQ(kel_memcache_set(mc_, key.c_str(), c.start, strlen(c.start), 0, 0), KEL_SUCCESS);
        kel_uint32_t nv = 12345;
        EXPECT_EQ(c.incr ? kel_memcache_incr(mc_, key.c_str(), c.amount, &nv)
                         : kel_memcache_decr(mc_, key.c_str(), c.amount, &nv),
                  KEL_SUCCESS);
        EXPECT_EQ(nv, c.want);
        // The server rewrites a shorter number in place, padded with spaces.
        std::string stored = get(mc_, key);
        stored.erase(stored.find_last_not_of(' ') + 1);
        EXPECT_EQ(stored, c.stored);
    }
    kel_uint32_t nv = 0;
    EXPECT_EQ(kel_memcache_incr(mc_, unique("no-counter").c_str(), 1, &nv), KEL_NOTFOUND);
    ASSERT_EQ(kel_memcache_set(mc_, key.c_str(), "text", 4, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_incr(mc_, key.c_str(), 1, &nv), KEL_EFAILED);
}

TEST_F(MemcacheTest, ExpiredValuesAreGone) {
    const std::string key = unique("expiring");
    // An expiry time in the past (absolute, as the server reads values above 30 days).
    ASSERT_EQ(kel_memcache_set(mc_, key.c_str(), "v", 1, 3000000, 0), KEL_SUCCESS);
    EXPECT_EQ(get(mc_, key), "status " + std::to_string(KEL_NOTFOUND));
}

TEST_F(MemcacheTest, VersionAndStatsOfEachServer) {
    for (kel_uint16_t i = 0; i < mc_->server_count; ++i) {
        kel_memcache_server_t *ms = mc_->servers[i];
        char *version = nullptr;
        ASSERT_EQ(kel_memcache_version(ms, pool_, &version), KEL_SUCCESS);
        ASSERT_NE(version, nullptr);
        EXPECT_TRUE(strlen(version) > 0 && version[0] >= '1' && version[0] <= '9') << version;
        // One set and one get of our own show up in the counters.
        kel_memcache_stats_t *before = nullptr, *after = nullptr;
        ASSERT_EQ(kel_memcache_stats(ms, pool_, &before), KEL_SUCCESS);
        kel_memcache_t *only = client({ports_[i]});
        const std::string key = unique("stats");
        ASSERT_EQ(kel_memcache_set(only, key.c_str(), "v", 1, 0, 0), KEL_SUCCESS);
        EXPECT_EQ(get(only, key), "v");
        ASSERT_EQ(kel_memcache_stats(ms, pool_, &after), KEL_SUCCESS);
        EXPECT_STREQ(after->version, version);
        EXPECT_GT(after->pid, 0u);
        EXPECT_GT(after->time, kel_time_from_sec(1600000000));
        EXPECT_EQ(after->pointer_size, 64u);
        EXPECT_EQ(after->limit_maxbytes, 64u * 1024 * 1024);
        EXPECT_GE(after->threads, 1u);
        EXPECT_GE(after->curr_connections, 1u);
        EXPECT_GE(after->cmd_set, before->cmd_set + 1);
        EXPECT_GE(after->get_hits, before->get_hits + 1);
        EXPECT_GT(after->bytes_read, before->bytes_read);
        EXPECT_GE(after->curr_items, 1u);
        EXPECT_GT(after->bytes, 0u);
    }
}

TEST_F(MemcacheTest, MultiGetOverEveryServer) {
    kel_hash_t *values = nullptr;
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) keys.push_back(unique("multi." + std::to_string(i)));
    std::vector<int> per_server(3);
    for (int i = 0; i < 100; ++i) {
        kel_memcache_add_multget_key(pool_, keys[i].c_str(), &values);
        if (i % 10 == 9) continue;  // every tenth is never stored
        const std::string v = i % 7 == 0 ? "" : "value " + std::to_string(i);
        ASSERT_EQ(kel_memcache_set(mc_, keys[i].c_str(), v.data(), v.size(), 0,
                                   static_cast<kel_uint16_t>(i)),
                  KEL_SUCCESS);
        kel_memcache_server_t *ms = server_of(mc_, keys[i]);
        for (int s = 0; s < 3; ++s) per_server[s] += ms == mc_->servers[s];
    }
    for (int n : per_server) EXPECT_GT(n, 0);  // the keys really are spread
    kel_memcache_add_multget_key(pool_, "not a key", &values);

    kel_pool_t *temp = nullptr;
    ASSERT_EQ(kel_pool_create(&temp, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_multgetp(mc_, temp, pool_, values), KEL_SUCCESS);
    kel_pool_destroy(temp);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        auto *v = static_cast<kel_memcache_value_t *>(
            kel_hash_get(values, keys[i].c_str(), KEL_HASH_KEY_STRING));
        ASSERT_NE(v, nullptr);
        if (i % 10 == 9) {
            EXPECT_EQ(v->status, KEL_NOTFOUND);
            continue;
        }
        ASSERT_EQ(v->status, KEL_SUCCESS);
        EXPECT_EQ(v->flags, i);
        if (i % 7 == 0) {
            EXPECT_EQ(v->len, 0u);
            EXPECT_EQ(v->data, nullptr);
        } else {
            EXPECT_EQ(std::string(v->data, v->len), "value " + std::to_string(i));
            EXPECT_EQ(v->data[v->len], '\0');
        }
    }
    auto *bad =
        static_cast<kel_memcache_value_t *>(kel_hash_get(values, "not a key", KEL_HASH_KEY_STRING));
    EXPECT_EQ(bad->status, KEL_EINVAL);
    // The connections went back and keep working.
    EXPECT_EQ(get(mc_, keys[0]), "");
    EXPECT_EQ(get(mc_, keys[1]), "value 1");
}

// A server killed in the middle of a run: its keys fail and it is marked dead while the other
// servers go on; once it runs again and the retry delay has passed, a probe brings it back.
// The delay is passed by moving the time the server was marked dead, not by waiting.
TEST_F(MemcacheTest, KilledServerIsSkippedAndProbedBackAfterRestart) {
    Memcached own[3];
    std::vector<unsigned> ports;
    kel_memcache_t *mc = client_of_own(own, &ports);
    ASSERT_NE(mc, nullptr);
    // A key on each server.
    std::vector<std::string> keys(3);
    for (int found = 0, i = 0; found < 3; ++i) {
        const std::string key = unique("kill." + std::to_string(i));
        for (int s = 0; s < 3; ++s) {
            if (keys[s].empty() && server_of(mc, key) == mc->servers[s]) {
                keys[s] = key;
                ++found;
            }
        }
    }
    for (const std::string &k : keys) {
        ASSERT_EQ(kel_memcache_set(mc, k.c_str(), k.data(), k.size(), 0, 0), KEL_SUCCESS);
    }
    kel_memcache_server_t *victim = mc->servers[1];
    own[1].kill_now();

    // Its key fails on the connection that was open, and the server is dead.
    char *data = nullptr;
    kel_size_t len = 0;
    EXPECT_NE(kel_memcache_getp(mc, pool_, keys[1].c_str(), &data, &len, nullptr), KEL_SUCCESS);
    EXPECT_EQ(victim->status, KEL_MEMCACHE_DEAD);
    // The live servers keep their keys; the dead one's keys go to the next live server.
    EXPECT_EQ(get(mc, keys[0]), keys[0]);
    EXPECT_EQ(get(mc, keys[2]), keys[2]);
    EXPECT_EQ(server_of(mc, keys[1]), mc->servers[2]);
    EXPECT_EQ(get(mc, keys[1]), "status " + std::to_string(KEL_NOTFOUND));

    ASSERT_TRUE(own[1].start(ports[1])) << own[1].error();
    // Before the delay has passed it is still skipped.
    EXPECT_EQ(server_of(mc, keys[1]), mc->servers[2]);
    // As if it had died a retry delay ago.
    victim->dead_time = kel_time_now() - KEL_MEMCACHE_RETRY_DELAY - 1000;
    // The next key that meets it probes it and uses it again.
    ASSERT_EQ(kel_memcache_set(mc, keys[1].c_str(), "back", 4, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(victim->status, KEL_MEMCACHE_LIVE);
    EXPECT_EQ(get(client({ports[1]}), keys[1]), "back");
    EXPECT_EQ(get(mc, keys[1]), "back");
}

// A multi-get of a hundred thousand keys, half of them stored, across three servers: each
// server's request is a megabyte long and its reply longer, and every stored value comes back,
// every other key not found. The servers are the test's own, so the load of it does not slow
// down the tests sharing the fixture's.
TEST_F(MemcacheTest, HundredThousandKeysInOneMultiGet) {
    constexpr int kKeys = 100000;
    Memcached own[3];
    std::vector<unsigned> ports;
    kel_memcache_t *mc = client_of_own(own, &ports);
    ASSERT_NE(mc, nullptr);
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 1000 * kMs), KEL_SUCCESS);
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(unique("hundred-thousand." + std::to_string(i)));
    // Every second key stored, by eight threads sharing the client.
    std::atomic<int> failed{0};
    std::vector<std::thread> setters;
    for (int t = 0; t < 8; ++t) {
        setters.emplace_back([&, t] {
            for (int i = 2 * t; i < kKeys; i += 16) {
                const std::string v = "v" + std::to_string(i);
                if (kel_memcache_set(mc, keys[i].c_str(), v.data(), v.size(), 0, 0) !=
                    KEL_SUCCESS) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread &t : setters) t.join();
    ASSERT_EQ(failed, 0);

    kel_hash_t *values = nullptr;
    for (const std::string &k : keys) kel_memcache_add_multget_key(pool_, k.c_str(), &values);
    kel_pool_t *temp = nullptr;
    ASSERT_EQ(kel_pool_create(&temp, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_multgetp(mc, temp, pool_, values), KEL_SUCCESS);
    kel_pool_destroy(temp);
    int found = 0, missing = 0, wrong = 0;
    for (int i = 0; i < kKeys; ++i) {
        auto *v = static_cast<kel_memcache_value_t *>(
            kel_hash_get(values, keys[i].c_str(), KEL_HASH_KEY_STRING));
        if (i % 2 != 0) {
            missing += v->status == KEL_NOTFOUND;
            wrong += v->status != KEL_NOTFOUND;
        } else if (v->status == KEL_SUCCESS &&
                   std::string(v->data, v->len) == "v" + std::to_string(i)) {
            ++found;
        } else {
            ++wrong;
        }
    }
    EXPECT_EQ(found, kKeys / 2);
    EXPECT_EQ(missing, kKeys / 2);
    EXPECT_EQ(wrong, 0);
    for (kel_uint16_t i = 0; i < mc->server_count; ++i) {
        EXPECT_EQ(mc->servers[i]->status, KEL_MEMCACHE_LIVE);
    }
}

// A server stopped in the middle of a run (SIGSTOP: the kernel still takes its connections
// and requests, but nothing is read or answered) while eight threads call: every call comes
// back within the connect and I/O time-outs and the bound of a probe, the stopped server's
// keys fail or move to the other server, and once it runs again it is live after the retry
// pause.
TEST_F(MemcacheTest, StoppedServerHangsNoCallerAndComesBack) {
    Memcached own[2];
    std::vector<unsigned> ports;
    kel_memcache_t *mc = client_of_own(own, &ports);
    ASSERT_NE(mc, nullptr);
    constexpr kel_interval_t kConnect = 500 * kMs, kIo = 300 * kMs, kRetry = 200 * kMs;
    ASSERT_EQ(kel_memcache_timeouts_set(mc, kConnect, kIo), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_dead_retry_set(mc, kRetry), KEL_SUCCESS);
    kel_memcache_server_t *victim = mc->servers[0];
    std::vector<std::string> keys;
    for (int i = 0; i < 64; ++i) keys.push_back(unique("stopped." + std::to_string(i)));

    struct Calls {
        std::mutex m;
        std::vector<std::string> odd;  // statuses no call should give
        long count = 0;
        milliseconds longest{0};
    } calls;
    std::atomic<bool> stop{false};
    auto work = [&](int id) {
        kel_pool_t *p = nullptr;
        if (kel_pool_create(&p, nullptr) != KEL_SUCCESS) return;
        for (unsigned n = static_cast<unsigned>(id); !stop; n = n * 1103515245u + 12345u) {
            const std::string &key = keys[(n >> 8) % keys.size()];
            const Clock::time_point start = Clock::now();
            kel_status_t rv;
            const bool is_set = (n >> 4) % 2 == 0;
            if (is_set) {
                rv = kel_memcache_set(mc, key.c_str(), "v", 1, 0, 0);
            } else {
                char *data = nullptr;
                kel_size_t len = 0;
                rv = kel_memcache_getp(mc, p, key.c_str(), &data, &len, nullptr);
            }
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            kel_pool_clear(p);
            std::lock_guard<std::mutex> g(calls.m);
            ++calls.count;
            if (took > calls.longest) calls.longest = took;
            const bool fine =
                rv == KEL_SUCCESS || rv == KEL_TIMEUP || (!is_set && rv == KEL_NOTFOUND);
            if (!fine)
                calls.odd.push_back((is_set ? "set: " : "get: ") + kel::test::status_text(rv));
        }
        kel_pool_destroy(p);
    };
    auto count = [&] {
        std::lock_guard<std::mutex> g(calls.m);
        return calls.count;
    };
    // The client writes a server's status atomically while its threads run.
    auto status = [&] {
        return std::atomic_ref<kel_memcache_server_status_t>(victim->status).load();
    };
    auto dead_time = [&] {
        kel_thread_mutex_lock(victim->lock);
        const kel_time_t t = victim->dead_time;
        kel_thread_mutex_unlock(victim->lock);
        return t;
    };
    std::vector<std::thread> threads;
    // However the test ends, the threads stop and are joined.
    struct Joiner {
        std::atomic<bool> &stop;
        std::vector<std::thread> &threads;
        ~Joiner() {
            stop = true;
            for (std::thread &t : threads) t.join();
        }
    } joiner{stop, threads};
    for (int t = 0; t < 8; ++t) threads.emplace_back(work, t + 1);

    ASSERT_TRUE(kel::test::wait_until("a first round of calls", [&] { return count() >= 200; }));
    own[0].pause();
    ASSERT_TRUE(kel::test::wait_until("the stopped server marked dead",
                                      [&] { return status() == KEL_MEMCACHE_DEAD; }));
    // Probes after the retry pause find it still stopped, each within its bound.
    const kel_time_t died = dead_time();
    ASSERT_TRUE(
        kel::test::wait_until("a probe of the stopped server", [&] { return dead_time() > died; }));
    const kel_time_t probed = dead_time();
    ASSERT_TRUE(kel::test::wait_until("another probe of the stopped server",
                                      [&] { return dead_time() > probed; }));
    EXPECT_EQ(status(), KEL_MEMCACHE_DEAD);
    own[0].resume();
    ASSERT_TRUE(kel::test::wait_until("the server live again after it was resumed",
                                      [&] { return status() == KEL_MEMCACHE_LIVE; }));
    const long before = count();
    ASSERT_TRUE(kel::test::wait_until("calls after the server came back",
                                      [&] { return count() >= before + 200; }));
    stop = true;
    for (std::thread &t : threads) t.join();
    threads.clear();

    const milliseconds bound((kConnect + kIo + (kConnect + kIo)) / 1000);
    // The bound holds for the client's own waits; a loaded machine may add to each call.
    EXPECT_LE(calls.longest, bound + milliseconds(1500));
    EXPECT_TRUE(calls.odd.empty())
        << calls.odd.size() << " odd results, the first " << calls.odd.front();
    // It serves again.
    std::string on_victim;
    for (const std::string &k : keys) {
        if (server_of(mc, k) == victim) on_victim = k;
    }
    ASSERT_FALSE(on_victim.empty());
    ASSERT_EQ(kel_memcache_set(mc, on_victim.c_str(), "back", 4, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(get(client({ports[0]}), on_victim), "back");
}

// A server list's IPv6 address in brackets is reached over IPv6, beside IPv4 servers named in
// the same list; a value stored through the list is there on the server its key goes to.
TEST_F(MemcacheTest, ServerListReachesIPv6AndIPv4Servers) {
    if (!kel::test::ipv6_loopback_usable()) GTEST_SKIP() << "no IPv6 loopback address here";
    Memcached v6;
    ASSERT_TRUE(v6.start(0, true)) << v6.error();
    const std::string list =
        "[::1]:" + std::to_string(v6.port()) + ", 127.0.0.1:" + std::to_string(ports_[0]);
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 2, 0, &mc), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_servers_parse(mc, list.c_str(), 0, 1, 2, 0), KEL_SUCCESS);
    ASSERT_EQ(mc->server_count, 2);
    EXPECT_STREQ(mc->servers[0]->host, "::1");
    char *text = nullptr;
    EXPECT_EQ(kel_memcache_version(mc->servers[0], pool_, &text), KEL_SUCCESS);
    std::vector<std::string> on_v6;
    for (int i = 0; i < 40; ++i) {
        const std::string key = unique("v6." + std::to_string(i));
        ASSERT_EQ(kel_memcache_set(mc, key.c_str(), key.data(), key.size(), 0, 0), KEL_SUCCESS);
        EXPECT_EQ(get(mc, key), key);
        if (server_of(mc, key) == mc->servers[0]) on_v6.push_back(key);
    }
    ASSERT_FALSE(on_v6.empty());
    kel_memcache_server_t *ms = nullptr;
    ASSERT_EQ(kel_memcache_server_create(pool_, "::1", static_cast<kel_port_t>(v6.port()), 0, 1, 1,
                                         0, &ms),
              KEL_SUCCESS);
    kel_memcache_t *direct = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 1, 0, &direct), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_add_server(direct, ms), KEL_SUCCESS);
    for (const std::string &key : on_v6) EXPECT_EQ(get(direct, key), key);
}

}  // namespace
