// SPDX-License-Identifier: MIT
// The memcache client beside libmemcached (text protocol), both against the same four
// memcached servers that this program starts on loopback: single-thread set and get of
// 100-byte values, a 100-key multi-get over the four servers, and gets from 1 to 8 threads,
// once with a client per thread and once through one shared client. Consistent hashing has a
// pair of its own: the choice of a key's server in both ketama modes on the same ten servers,
// and gets through a ten-server ketama client against ten more servers. The shared main
// prints each pair's throughput ratio (ours over the peer's) at the end.
//
// The program also counts the system calls each side makes per get and per multi-get (it
// stands in front of the socket calls of both libraries and counts them while a measurement
// runs), and checks that a million gets through one client with a per-request pool cleared
// each time end with the resident size they had after the first thousand.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libmemcached-1.0/memcached.h>
#include <libmemcachedutil-1.0/pool.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kel_memcache.h"
#include "memcached_fixture.h"

// ---- Counting system calls ----
// Calls into the C library from both clients' shared objects resolve to these first; each
// counts (while counting is on) and passes on to the real call.

namespace {

std::atomic<bool> counting{false};
std::atomic<long> sends{0}, receives{0}, polls{0}, others{0};

template <typename Fn>
Fn next_fn(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void count(std::atomic<long> &c) {
    if (counting.load(std::memory_order_relaxed)) c.fetch_add(1, std::memory_order_relaxed);
}

struct SyscallCounts {
    double sends, receives, polls, others;
};

// Runs body n times with counting on and gives the calls per run.
template <typename Body>
SyscallCounts count_calls(int n, Body body) {
    sends = receives = polls = others = 0;
    counting = true;
    for (int i = 0; i < n; ++i) body(i);
    counting = false;
    return {static_cast<double>(sends) / n, static_cast<double>(receives) / n,
            static_cast<double>(polls) / n, static_cast<double>(others) / n};
}

}  // namespace

#define KEL_BENCH_PASS(ret, name, params, args, counter)                \
    extern "C" __attribute__((visibility("default"))) ret name params { \
        static const auto fn = next_fn<ret(*) params>(#name);           \
        count(counter);                                                 \
        return fn args;                                                 \
    }
KEL_BENCH_PASS(ssize_t, send, (int fd, const void *b, size_t n, int f), (fd, b, n, f), sends)
KEL_BENCH_PASS(ssize_t, sendto,
               (int fd, const void *b, size_t n, int f, const sockaddr *a, socklen_t l),
               (fd, b, n, f, a, l), sends)
KEL_BENCH_PASS(ssize_t, sendmsg, (int fd, const msghdr *m, int f), (fd, m, f), sends)
KEL_BENCH_PASS(ssize_t, write, (int fd, const void *b, size_t n), (fd, b, n), sends)
KEL_BENCH_PASS(ssize_t, writev, (int fd, const iovec *v, int n), (fd, v, n), sends)
KEL_BENCH_PASS(ssize_t, recv, (int fd, void *b, size_t n, int f), (fd, b, n, f), receives)
KEL_BENCH_PASS(ssize_t, recvfrom, (int fd, void *b, size_t n, int f, sockaddr *a, socklen_t *l),
               (fd, b, n, f, a, l), receives)
KEL_BENCH_PASS(ssize_t, recvmsg, (int fd, msghdr *m, int f), (fd, m, f), receives)
KEL_BENCH_PASS(ssize_t, read, (int fd, void *b, size_t n), (fd, b, n), receives)
KEL_BENCH_PASS(ssize_t, readv, (int fd, const iovec *v, int n), (fd, v, n), receives)
KEL_BENCH_PASS(int, poll, (pollfd * f, nfds_t n, int t), (f, n, t), polls)
KEL_BENCH_PASS(int, ppoll, (pollfd * f, nfds_t n, const timespec *t, const sigset_t *m),
               (f, n, t, m), polls)
KEL_BENCH_PASS(int, setsockopt, (int fd, int l, int o, const void *v, socklen_t n),
               (fd, l, o, v, n), others)
KEL_BENCH_PASS(int, getsockopt, (int fd, int l, int o, void *v, socklen_t *n), (fd, l, o, v, n),
               others)
#undef KEL_BENCH_PASS

// fcntl takes one optional argument; every command the clients use passes an int or a
// pointer, both carried in one register.
extern "C" __attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...) {
    static const auto fn = next_fn<int (*)(int, int, ...)>("fcntl");
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    count(others);
    return fn(fd, cmd, arg);
}

namespace {

constexpr int kServers = 4;
constexpr int kKeys = 1000;
constexpr int kValueSize = 100;
constexpr int kMultiKeys = 100;
constexpr int kThreads = 8;

// N memcached servers of the benchmark's own, started (or the program ends saying why).
template <int N>
struct ServerSet {
    kel::test::Memcached servers[N];
    std::vector<unsigned> ports;

    static ServerSet *start() {
        auto *made = new ServerSet;
        for (kel::test::Memcached &m : made->servers) {
            if (!m.start()) {
                std::fprintf(stderr, "memcache_bench: %s\n", m.error().c_str());
                std::exit(1);
            }
            made->ports.push_back(m.port());
        }
        return made;
    }
};

using Servers = ServerSet<kServers>;

Servers &servers() {
    static Servers *s = Servers::start();
    return *s;
}

const std::vector<std::string> &keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kKeys; ++i) v.push_back("bench:key:" + std::to_string(i));
        return v;
    }();
    return k;
}

const std::string &value() {
    static const std::string v(kValueSize, 'v');
    return v;
}

// ---- Our side ----

// A client over the four servers in a pool of its own, keeping up to soft_max connections to
// each server (at most hard_max).
struct Kel {
    kel_pool_t *pool = nullptr;
    kel_memcache_t *mc = nullptr;

    Kel(int soft_max, int hard_max) {
        kel_pool_create(&pool, nullptr);
        kel_memcache_create(pool, kServers, 0, &mc);
        for (unsigned port : servers().ports) {
            kel_memcache_server_t *ms = nullptr;
            if (kel_memcache_server_create(pool, "127.0.0.1", static_cast<kel_port_t>(port), 0,
                                           soft_max, hard_max, 60000000, &ms) != KEL_SUCCESS ||
                kel_memcache_add_server(mc, ms) != KEL_SUCCESS) {
                std::fprintf(stderr, "memcache_bench: no server on port %u\n", port);
                std::exit(1);
            }
        }
    }
    ~Kel() { kel_pool_destroy(pool); }
    Kel(const Kel &) = delete;
    Kel &operator=(const Kel &) = delete;
};

// The client every single-thread benchmark uses, and the one the threads of the shared-client
// benchmark share.
Kel &kel_side() {
    static Kel *k = new Kel(kThreads, 2 * kThreads);
    return *k;
}

// One get into the per-request pool p, cleared after it as a server clears its request's.
bool kel_get(kel_memcache_t *mc, kel_pool_t *p, const std::string &key) {
    char *data = nullptr;
    kel_size_t len = 0;
    const bool ok = kel_memcache_getp(mc, p, key.c_str(), &data, &len, nullptr) == KEL_SUCCESS &&
                    len == kValueSize;
    kel_pool_clear(p);
    return ok;
}

bool kel_multiget(kel_memcache_t *mc, kel_pool_t *p) {
    kel_hash_t *values = nullptr;
    for (int i = 0; i < kMultiKeys; ++i)
        kel_memcache_add_multget_key(p, keys()[i].c_str(), &values);
    kel_pool_t *temp = nullptr;
    if (kel_pool_create(&temp, p) != KEL_SUCCESS) return false;
    if (kel_memcache_multgetp(mc, temp, p, values) != KEL_SUCCESS) return false;
    int found = 0;
    for (kel_hash_index_t *hi = kel_hash_first(p, values); hi; hi = kel_hash_next(hi)) {
        void *val = nullptr;
        kel_hash_this(hi, nullptr, nullptr, &val);
        found += static_cast<kel_memcache_value_t *>(val)->status == KEL_SUCCESS;
    }
    return found == kMultiKeys;
}

// ---- The peer's side ----

memcached_st *lib_make() {
    memcached_st *m = memcached_create(nullptr);
    for (unsigned port : servers().ports) {
        memcached_server_add(m, "127.0.0.1", static_cast<in_port_t>(port));
    }
    // The same socket options as ours: requests are never held back by Nagle.
    memcached_behavior_set(m, MEMCACHED_BEHAVIOR_TCP_NODELAY, 1);
    return m;
}

memcached_st *lib_side() {
    static memcached_st *m = lib_make();
    return m;
}

bool lib_get(memcached_st *m, const std::string &key) {
    size_t len = 0;
    uint32_t flags = 0;
    memcached_return_t rc;
    char *v = memcached_get(m, key.data(), key.size(), &len, &flags, &rc);
    free(v);
    return v != nullptr && len == kValueSize;
}

// Gets key after key, from keys()[first] on, through get(key) (false: the get failed).
template <typename Get>
void timed_gets(benchmark::State &state, Get get, int first = 0) {
    int i = first;
    for (auto _ : state) {
        if (!get(keys()[i++ % kKeys])) {
            state.SkipWithError("get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

bool lib_multiget(memcached_st *m) {
    static const std::vector<const char *> k = [] {
        std::vector<const char *> v;
        for (int i = 0; i < kMultiKeys; ++i) v.push_back(keys()[i].c_str());
        return v;
    }();
    static const std::vector<size_t> lens = [] {
        std::vector<size_t> v;
        for (int i = 0; i < kMultiKeys; ++i) v.push_back(keys()[i].size());
        return v;
    }();
    if (memcached_mget(m, k.data(), lens.data(), kMultiKeys) != MEMCACHED_SUCCESS) return false;
    memcached_result_st result;
    memcached_result_create(m, &result);
    int found = 0;
    memcached_return_t rc;
    while (memcached_fetch_result(m, &result, &rc) != nullptr) ++found;
    memcached_result_free(&result);
    return found == kMultiKeys;
}

void populate() {
    for (const std::string &k : keys()) {
        kel_memcache_set(kel_side().mc, k.c_str(), value().data(), value().size(), 0, 0);
        memcached_set(lib_side(), k.data(), k.size(), value().data(), value().size(), 0, 0);
    }
}

void report_calls(benchmark::State &state, const SyscallCounts &c) {
    state.counters["sends"] = c.sends;
    state.counters["recvs"] = c.receives;
    state.counters["polls"] = c.polls;
    state.counters["other_calls"] = c.others;
}

// ---- Benchmarks ----

void BM_SetKel(benchmark::State &state) {
    kel_memcache_t *mc = kel_side().mc;
    int i = 0;
    for (auto _ : state) {
        const std::string &k = keys()[i++ % kKeys];
        if (kel_memcache_set(mc, k.c_str(), value().data(), value().size(), 0, 0) != KEL_SUCCESS) {
            state.SkipWithError("set failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    report_calls(state, count_calls(1000, [&](int n) {
                     const std::string &k = keys()[n % kKeys];
                     kel_memcache_set(mc, k.c_str(), value().data(), value().size(), 0, 0);
                 }));
}

void BM_SetLib(benchmark::State &state) {
    memcached_st *m = lib_side();
    int i = 0;
    for (auto _ : state) {
        const std::string &k = keys()[i++ % kKeys];
        if (memcached_set(m, k.data(), k.size(), value().data(), value().size(), 0, 0) !=
            MEMCACHED_SUCCESS) {
            state.SkipWithError("set failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    report_calls(state, count_calls(1000, [&](int n) {
                     const std::string &k = keys()[n % kKeys];
                     memcached_set(m, k.data(), k.size(), value().data(), value().size(), 0, 0);
                 }));
}

void BM_GetKel(benchmark::State &state) {
    kel_memcache_t *mc = kel_side().mc;
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, nullptr);
    timed_gets(state, [&](const std::string &key) { return kel_get(mc, p, key); });
    report_calls(state, count_calls(1000, [&](int n) { kel_get(mc, p, keys()[n % kKeys]); }));
    kel_pool_destroy(p);
}

void BM_GetLib(benchmark::State &state) {
    memcached_st *m = lib_side();
    timed_gets(state, [&](const std::string &key) { return lib_get(m, key); });
    report_calls(state, count_calls(1000, [&](int n) { lib_get(m, keys()[n % kKeys]); }));
}

void BM_MultiGetKel(benchmark::State &state) {
    kel_memcache_t *mc = kel_side().mc;
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, nullptr);
    for (auto _ : state) {
        const bool ok = kel_multiget(mc, p);
        kel_pool_clear(p);
        if (!ok) {
            state.SkipWithError("multi-get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMultiKeys);
    report_calls(state, count_calls(100, [&](int) {
                     kel_multiget(mc, p);
                     kel_pool_clear(p);
                 }));
    kel_pool_destroy(p);
}

void BM_MultiGetLib(benchmark::State &state) {
    memcached_st *m = lib_side();
    for (auto _ : state) {
        if (!lib_multiget(m)) {
            state.SkipWithError("multi-get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMultiKeys);
    report_calls(state, count_calls(100, [&](int) { lib_multiget(m); }));
}

// CPU time the servers have used so far, in microseconds (from their statistics).
double server_cpu_us() {
    kel_pool_t *p = nullptr;
    if (kel_pool_create(&p, nullptr) != KEL_SUCCESS) return 0;
    double total = 0;
    kel_memcache_t *mc = kel_side().mc;
    for (kel_uint16_t i = 0; i < mc->server_count; ++i) {
        kel_memcache_stats_t *st = nullptr;
        if (kel_memcache_stats(mc->servers[i], p, &st) == KEL_SUCCESS) {
            total += static_cast<double>(st->rusage_user + st->rusage_system);
        }
    }
    kel_pool_destroy(p);
    return total;
}

// Gets from every thread of a threaded benchmark, each thread through get(key) (false: the
// get failed). Thread 0 also reports the servers' CPU time per get.
template <typename Get>
void threaded_gets(benchmark::State &state, Get get) {
    const double cpu_before = state.thread_index() == 0 ? server_cpu_us() : 0;
    timed_gets(state, get, static_cast<int>(state.thread_index()) * 97);
    if (state.thread_index() == 0) {
        state.counters["server_cpu_us"] =
            benchmark::Counter(server_cpu_us() - cpu_before, benchmark::Counter::kAvgIterations);
    }
}

// A client per thread: every thread of ours makes a client of its own (with its own
// connections), as every thread of the peer's clones a handle of its own.
void BM_GetClientPerThreadKel(benchmark::State &state) {
    Kel own(1, 1);
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, nullptr);
    threaded_gets(state, [&](const std::string &key) { return kel_get(own.mc, p, key); });
    kel_pool_destroy(p);
}

void BM_GetClientPerThreadLib(benchmark::State &state) {
    memcached_st *m = memcached_clone(nullptr, lib_side());
    threaded_gets(state, [&](const std::string &key) { return lib_get(m, key); });
    memcached_free(m);
}

// One shared client: our threads share one client and its connection lists; the peer's
// threads share its own way of sharing connections, a pool of handles, each taken by one
// thread for one request.
memcached_pool_st *lib_pool() {
    static memcached_pool_st *pool = memcached_pool_create(lib_side(), kThreads, 2 * kThreads);
    return pool;
}

void BM_GetSharedClientKel(benchmark::State &state) {
    kel_memcache_t *mc = kel_side().mc;
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, nullptr);
    threaded_gets(state, [&](const std::string &key) { return kel_get(mc, p, key); });
    kel_pool_destroy(p);
}

void BM_GetSharedClientLib(benchmark::State &state) {
    memcached_pool_st *pool = lib_pool();
    threaded_gets(state, [&](const std::string &key) {
        memcached_return_t rc;
        memcached_st *m = memcached_pool_pop(pool, true, &rc);
        const bool ok = m != nullptr && lib_get(m, key);
        if (m != nullptr) memcached_pool_push(pool, m);
        return ok;
    });
}

long resident_kib() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A million gets through one client and one per-request pool cleared after each.
void BM_GetMemoryKel(benchmark::State &state) {
    kel_memcache_t *mc = kel_side().mc;
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, nullptr);
    // Reading the size once beforehand keeps the pages of the reading itself out of the
    // figures.
    long first = resident_kib(), last = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000000; ++i) {
            if (!kel_get(mc, p, keys()[i % kKeys])) {
                state.SkipWithError("get failed");
                break;
            }
            if (i == 999) first = resident_kib();
        }
        last = resident_kib();
    }
    state.SetItemsProcessed(1000000);
    state.counters["rss_after_1k_kib"] = static_cast<double>(first);
    state.counters["rss_after_1m_kib"] = static_cast<double>(last);
    state.counters["rss_growth_kib"] = static_cast<double>(last - first);
    kel_pool_destroy(p);
}

// ---- Consistent hashing ----

constexpr int kKetamaServers = 10;

// Ten more servers, started the first time a ketama benchmark runs.
using KetamaServers = ServerSet<kKetamaServers>;

KetamaServers *ketama_started = nullptr;

KetamaServers &ketama_servers() {
    static KetamaServers *s = ketama_started = KetamaServers::start();
    return *s;
}

// Our client and the peer's on the ten servers, weights 1 to 10, in one of the ketama modes.
struct KetamaPair {
    kel_pool_t *pool = nullptr;
    kel_memcache_t *mc = nullptr;
    memcached_st *m = nullptr;

    explicit KetamaPair(bool weighted) {
        kel_pool_create(&pool, nullptr);
        kel_memcache_create(pool, kKetamaServers, 0, &mc);
        kel_memcache_distribution_set(
            mc, weighted ? KEL_MEMCACHE_DIST_KETAMA_WEIGHTED : KEL_MEMCACHE_DIST_KETAMA);
        std::string list;
        m = memcached_create(nullptr);
        for (int i = 0; i < kKetamaServers; ++i) {
            const unsigned port = ketama_servers().ports[static_cast<size_t>(i)];
            list += "127.0.0.1:" + std::to_string(port) + "/" + std::to_string(i + 1) + " ";
            memcached_server_add_with_weight(m, "127.0.0.1", static_cast<in_port_t>(port),
                                             static_cast<uint32_t>(i + 1));
        }
        if (kel_memcache_servers_parse(mc, list.c_str(), 0, kThreads, 2 * kThreads, 60000000) !=
            KEL_SUCCESS) {
            std::fprintf(stderr, "memcache_bench: the ketama servers cannot be set up\n");
            std::exit(1);
        }
        memcached_behavior_set(
            m, weighted ? MEMCACHED_BEHAVIOR_KETAMA_WEIGHTED : MEMCACHED_BEHAVIOR_KETAMA, 1);
        memcached_behavior_set(m, MEMCACHED_BEHAVIOR_TCP_NODELAY, 1);
    }
};

KetamaPair &ketama_pair(bool weighted) {
    static KetamaPair *plain = new KetamaPair(false);
    static KetamaPair *by_weight = new KetamaPair(true);
    return weighted ? *by_weight : *plain;
}

// Both clients must send every key to the same server, or the pair measures two things.
void check_same_choice(benchmark::State &state, bool weighted) {
    KetamaPair &p = ketama_pair(weighted);
    for (const std::string &k : keys()) {
        kel_memcache_server_t *ms =
            kel_memcache_find_server_hash(p.mc, kel_memcache_hash(p.mc, k.data(), k.size()));
        const uint32_t theirs = memcached_generate_hash(p.m, k.data(), k.size());
        if (theirs >= static_cast<uint32_t>(p.mc->server_count) || ms != p.mc->servers[theirs]) {
            state.SkipWithError("the clients choose different servers");
            return;
        }
    }
}

void BM_KetamaChoiceKel(benchmark::State &state, bool weighted) {
    check_same_choice(state, weighted);
    kel_memcache_t *mc = ketama_pair(weighted).mc;
    size_t i = 0;
    for (auto _ : state) {
        const std::string &k = keys()[i++ % kKeys];
        benchmark::DoNotOptimize(
            kel_memcache_find_server_hash(mc, kel_memcache_hash(mc, k.data(), k.size())));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_key"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KetamaChoiceLib(benchmark::State &state, bool weighted) {
    check_same_choice(state, weighted);
    memcached_st *m = ketama_pair(weighted).m;
    size_t i = 0;
    for (auto _ : state) {
        const std::string &k = keys()[i++ % kKeys];
        benchmark::DoNotOptimize(memcached_generate_hash(m, k.data(), k.size()));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_key"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every key stored on the ten servers, by both clients (on the same server, as checked).
void ketama_populate() {
    static const bool done = [] {
        KetamaPair &p = ketama_pair(false);
        for (const std::string &k : keys()) {
            kel_memcache_set(p.mc, k.c_str(), value().data(), value().size(), 0, 0);
            memcached_set(p.m, k.data(), k.size(), value().data(), value().size(), 0, 0);
        }
        return true;
    }();
    (void)done;
}

void BM_KetamaGetKel(benchmark::State &state) {
    check_same_choice(state, false);
    ketama_populate();
    kel_memcache_t *mc = ketama_pair(false).mc;
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, nullptr);
    timed_gets(state, [&](const std::string &key) { return kel_get(mc, p, key); });
    kel_pool_destroy(p);
}

void BM_KetamaGetLib(benchmark::State &state) {
    check_same_choice(state, false);
    ketama_populate();
    memcached_st *m = ketama_pair(false).m;
    timed_gets(state, [&](const std::string &key) { return lib_get(m, key); });
}

}  // namespace

int main(int argc, char **argv) {
    // The servers before any client, so both find them running; every key stored before a
    // benchmark reads it.
    populate();
    // Wall time: a request is mostly waiting for the server, which CPU time would leave out.
    // Pairs run next to each other, so drift of the machine hits both alike.
    benchmark::RegisterBenchmark("BM_Set/kel/100", BM_SetKel)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Set/libmemcached/100", BM_SetLib)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Get/kel/100", BM_GetKel)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Get/libmemcached/100", BM_GetLib)->UseRealTime();
    benchmark::RegisterBenchmark("BM_MultiGet/kel/100x4", BM_MultiGetKel)->UseRealTime();
    benchmark::RegisterBenchmark("BM_MultiGet/libmemcached/100x4", BM_MultiGetLib)->UseRealTime();
    const struct {
        const char *name;
        void (*fn)(benchmark::State &);
    } threaded[] = {
        {"BM_GetClientPerThread/kel", BM_GetClientPerThreadKel},
        {"BM_GetClientPerThread/libmemcached", BM_GetClientPerThreadLib},
        {"BM_GetSharedClient/kel", BM_GetSharedClientKel},
        {"BM_GetSharedClient/libmemcached", BM_GetSharedClientLib},
    };
    for (const auto &t : threaded)
        benchmark::RegisterBenchmark(t.name, t.fn)->ThreadRange(1, kThreads)->UseRealTime();
    // A check of ours alone, and a long one: run once.
    benchmark::RegisterBenchmark("BM_GetMemory/kel/1000000", BM_GetMemoryKel)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_MemcacheKetamaChoice/kel/ketama", BM_KetamaChoiceKel, false);
    benchmark::RegisterBenchmark("BM_MemcacheKetamaChoice/libmemcached/ketama", BM_KetamaChoiceLib,
                                 false);
    benchmark::RegisterBenchmark("BM_MemcacheKetamaChoice/kel/weighted", BM_KetamaChoiceKel, true);
    benchmark::RegisterBenchmark("BM_MemcacheKetamaChoice/libmemcached/weighted",
                                 BM_KetamaChoiceLib, true);
    benchmark::RegisterBenchmark("BM_MemcacheKetamaGet/kel/100x10", BM_KetamaGetKel)->UseRealTime();
    benchmark::RegisterBenchmark("BM_MemcacheKetamaGet/libmemcached/100x10", BM_KetamaGetLib)
        ->UseRealTime();
    const int rv = kel::bench::run(argc, argv);
    for (kel::test::Memcached &m : servers().servers) m.stop();
    if (ketama_started != nullptr) {
        for (kel::test::Memcached &m : ketama_started->servers) m.stop();
    }
    return rv;
}
