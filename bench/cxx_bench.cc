// SPDX-License-Identifier: MIT
// The C++ interface beside the C calls it wraps, on the same inputs: a memcache get (against a
// memcached this program starts on loopback), a prepared SQL select of one row (SQLite in
// memory), the MD5 digest of 64 bytes, and a million brigade writes of 16 bytes. The wrapper is
// held to the C call's speed; at the end each pair prints the ratio of the medians (C++ over
// C, throughput) and the range of the ratios of the repetitions, run interleaved
// (--benchmark_enable_random_interleaving) so both sides share the machine's moments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kel_util.hpp"
#include "memcached_fixture.h"

namespace {

[[noreturn]] void die(const char *what, kel::Status s) {
    std::fprintf(stderr, "cxx_bench: %s: %s\n", what, s.message().c_str());
    std::exit(1);
}

// The root pool the whole run works in.
kel::Pool &root() {
    // The pool sits behind a pointer that is never deleted, so no static destructor frees it at
    // exit while other long-lived objects here still use it.
    static kel::Pool *p = [] {
        auto made = kel::Pool::create();
        if (!made) die("making a pool", made.error());
        return new kel::Pool(std::move(*made));
    }();
    return *p;
}

// ---- A memcache get of a 100-byte value ----

constexpr int kKeys = 100;
constexpr int kValueSize = 100;

struct Cache {
    kel::test::Memcached server;
    kel::memcache::Client client{nullptr};
    std::vector<std::string> keys;
};

// Null until cache() first runs. main reads this instead of calling cache(), which would start a
// server merely to stop it.
Cache *cache_made = nullptr;

// Built once, on the first call: the server starts, the client learns its port, then kKeys values
// are stored. Both get benchmarks call this before their timed loop, so none of it is measured,
// and both use the same client and keys.
Cache &cache() {
    static Cache *c = [] {
        auto *made = cache_made = new Cache;
        if (!made->server.start()) {
            std::fprintf(stderr, "cxx_bench: %s\n", made->server.error().c_str());
            std::exit(1);
        }
        auto client = kel::memcache::Client::create(root(), 1);
        if (!client) die("making a client", client.error());
        made->client = *client;
        if (kel::Status s = made->client.add_server(
                "127.0.0.1", static_cast<kel_port_t>(made->server.port()), {0, 1, 2});
            !s.ok())
            die("adding the server", s);
        const std::string value(kValueSize, 'v');
        for (int i = 0; i < kKeys; ++i) {
            made->keys.push_back("cxx_bench:" + std::to_string(i));
            if (kel::Status s = made->client.set(made->keys.back(), value); !s.ok())
                die("storing a value", s);
        }
        return made;
    }();
    return *c;
}

void BM_CxxMemcacheGet_cpp(benchmark::State &state) {
    Cache &c = cache();
    auto p = root().child();
    int i = 0;
    for (auto _ : state) {
        auto v = c.client.get(*p, c.keys[i++ % kKeys]);
        if (!v || v->data.size() != kValueSize) state.SkipWithError("get failed");
        benchmark::DoNotOptimize(v);
        // Clearing in each round keeps the pool from growing with the iteration count, and the C
        // version pays for the same step inside its loop. It has to follow the last use of v,
        // whose data may lie in this pool.
        p->clear();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CxxMemcacheGet_c(benchmark::State &state) {
    Cache &c = cache();
    // Without arguments get() hands out the raw handle of the same client, so the two sides differ
    // just in the calls they make.
    kel_memcache_t *mc = c.client.get();
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, root().get());
    int i = 0;
    for (auto _ : state) {
        char *data = nullptr;
        kel_size_t len = 0;
        kel_uint16_t flags = 0;
        if (kel_memcache_getp(mc, p, c.keys[i++ % kKeys].c_str(), &data, &len, &flags) !=
                KEL_SUCCESS ||
            len != kValueSize)
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(data);
        kel_pool_clear(p);
    }
    state.SetItemsProcessed(state.iterations());
    kel_pool_destroy(p);
}

// ---- A prepared select of one row by its key ----

constexpr int kRows = 1000;

struct Sql {
    kel::dbd::Connection conn;
    const kel_dbd_driver_t *driver = nullptr;
    kel_dbd_prepared_t *c_stmt = nullptr;  // the same statement, prepared through the C call
};

// Opens the database once and fills it before either select is timed. An in-memory SQLite database
// vanishes with its connection, so the connection is moved into a heap object that lasts for the
// whole run.
Sql &sql() {
    static Sql *s = [] {
        auto *made = new Sql;
        auto driver = kel::dbd::Driver::load(root(), "sqlite3");
        if (!driver) die("loading the sqlite3 driver", driver.error());
        auto conn = kel::dbd::Connection::open(root(), *driver, ":memory:");
        if (!conn) die("opening SQLite", conn.error());
        made->conn = std::move(*conn);
        made->driver = driver->get();
        if (auto r = made->conn.query("CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, "
                                      "price REAL)");
            !r)
            die("making the table", r.error());
        auto insert = made->conn.prepare("INSERT INTO fruit VALUES (?, ?, ?)");
        if (!insert) die("preparing the insert", insert.error());
        // Ids run from 1 to 1000 without gaps, which the benchmarks rely on when they compute an
        // id. Row 4, for instance, holds "fruit 4" and 1.0.
        for (int id = 1; id <= kRows; ++id) {
            if (auto r = insert->query(root(), id, "fruit " + std::to_string(id), id * 0.25); !r)
                die("inserting", r.error());
        }
        // This call reports failure as a nonzero number and not as a status, so die is given the
        // general KEL_EFAILED.
        if (kel_dbd_prepare(made->driver, root().get(), made->conn.get(),
                            "SELECT name, price FROM fruit WHERE id = %d", nullptr,
                            &made->c_stmt) != 0)
            die("preparing the select", KEL_EFAILED);
        return made;
    }();
    return *s;
}

using namespace kel::dbd::literals;

void BM_CxxSqlSelect_cpp(benchmark::State &state) {
    Sql &s = sql();
    auto stmt = s.conn.prepare("SELECT name, price FROM fruit WHERE id = ?"_sql);
    if (!stmt) die("preparing the select", stmt.error());
    auto p = root().child();
    int i = 0;
    for (auto _ : state) {
        // Turns the counter into an id that exists: i = 0 gives 1, i = 999 gives 1000, and i =
        // 1000 gives 1 again.
        const int id = i++ % kRows + 1;
        auto res = stmt->select(*p, id);
        int rows = 0;
        if (res) {
            for (auto row : *res) {
                auto name = row.get<std::string_view>(0);
                auto price = row.get<double>(1);
                benchmark::DoNotOptimize(name);
                benchmark::DoNotOptimize(price);
                // A row counts only if both columns could be read, so an unreadable column leaves
                // rows at 0 and trips the check below.
                rows += name.has_value() && price.has_value();
            }
        }
        if (rows != 1) state.SkipWithError("select failed");
        p->clear();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CxxSqlSelect_c(benchmark::State &state) {
    Sql &s = sql();
    kel_pool_t *p = nullptr;
    kel_pool_create(&p, root().get());
    int i = 0;
    for (auto _ : state) {
        const int id = i++ % kRows + 1;
        const void *args[] = {&id};
        kel_dbd_results_t *res = nullptr;
        int rows = 0;
        if (kel_dbd_pbselect(s.driver, p, s.conn.get(), &res, s.c_stmt, 0, args) == 0) {
            kel_dbd_row_t *row = nullptr;
            // Reads on until the call returns nonzero, past the single row expected, so a second
            // row would raise rows to 2 and be reported. The C++ loop runs to the end of its
            // result as well.
            while (kel_dbd_get_row(s.driver, p, res, &row, -1) == 0) {
                const char *name = nullptr;
                double price = 0;
                const bool ok =
                    kel_dbd_datum_get(s.driver, row, 0, KEL_DBD_TYPE_STRING, &name) ==
                        KEL_SUCCESS &&
                    kel_dbd_datum_get(s.driver, row, 1, KEL_DBD_TYPE_DOUBLE, &price) == KEL_SUCCESS;
                benchmark::DoNotOptimize(name);
                benchmark::DoNotOptimize(price);
                rows += ok;
            }
        }
        if (rows != 1) state.SkipWithError("select failed");
        kel_pool_clear(p);
    }
    state.SetItemsProcessed(state.iterations());
    kel_pool_destroy(p);
}

// ---- MD5 of 64 bytes ----

constexpr std::size_t kDigestInput = 64;
const std::array<std::byte, kDigestInput> &digest_input() {
    static const std::array<std::byte, kDigestInput> in = [] {
        std::array<std::byte, kDigestInput> a;
        // The cast keeps the low eight bits, so the pattern wraps: i = 36 gives 253, and i = 37
        // gives 260, stored as 4.
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::byte>(i * 7 + 1);
        return a;
    }();
    return in;
}

void BM_CxxMd5_cpp(benchmark::State &state) {
    const auto &in = digest_input();
    for (auto _ : state) {
        auto d = kel::md5(in);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDigestInput));
}

void BM_CxxMd5_c(benchmark::State &state) {
    const auto &in = digest_input();
    for (auto _ : state) {
        unsigned char d[KEL_MD5_DIGEST_LEN];
        kel_md5(d, reinterpret_cast<const unsigned char *>(in.data()), in.size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDigestInput));
}

// ---- A million 16-byte brigade writes ----

constexpr std::size_t kWrites = 1000000;
constexpr std::size_t kWriteSize = 16;
constexpr char kPiece[kWriteSize + 1] = "0123456789abcdef";

// Each iteration builds a pool, an allocator and a brigade, writes 1,000,000 * 16 = 16,000,000
// bytes and tears everything down, all of it timed. p is declared first and therefore destroyed
// last, after the objects made from it.
void BM_CxxBrigadeWrite_cpp(benchmark::State &state) {
    for (auto _ : state) {
        auto p = root().child();
        const kel::BucketAlloc alloc = kel::BucketAlloc::create(*p);
        auto bb = kel::Brigade::create(*p, alloc);
        const std::string_view piece(kPiece, kWriteSize);
        for (std::size_t i = 0; i < kWrites; ++i) {
            if (!bb->write(piece).ok()) state.SkipWithError("write failed");
        }
        benchmark::DoNotOptimize(bb->back().get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrites * kWriteSize));
}

void BM_CxxBrigadeWrite_c(benchmark::State &state) {
    for (auto _ : state) {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, root().get());
        kel_bucket_alloc_t *list = kel_bucket_alloc_create(p);
        kel_bucket_brigade *bb = kel_brigade_create(p, list);
        for (std::size_t i = 0; i < kWrites; ++i) {
            if (kel_brigade_write(bb, nullptr, nullptr, kPiece, kWriteSize) != KEL_SUCCESS)
                state.SkipWithError("write failed");
        }
        benchmark::DoNotOptimize(KEL_BRIGADE_LAST(bb));
        // Stays inside the loop because the C++ version's pool also ends with each iteration; both
        // sides must pay for the teardown.
        kel_pool_destroy(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrites * kWriteSize));
}

// Prints as usual and keeps every repetition's throughput, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            // Aggregate rows such as the mean are left out, as are runs that ended in an error;
            // the console still shows them.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            // Each benchmark here sets either bytes or items processed, so one name collects one
            // kind of rate. Zero rates are dropped because PrintRatios divides by the peer's.
            for (const char *key : {"bytes_per_second", "items_per_second"}) {
                auto it = r.counters.find(key);
                if (it != r.counters.end() && it->second.value > 0)
                    rates_[r.run_name.str()].push_back(it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // For each pair: the ratio of the medians and the range of the repetitions' ratios.
    void PrintRatios() const {
        std::printf("\nRatios (C++ interface / C call, throughput):\n");
        for (const auto &[name, ours] : rates_) {
            // The search starts from the C++ side: "BM_CxxMd5/kel_cpp/64" has "/kel_cpp" at 9, and
            // the text from 9 + 8 = 17 on is "/64", so the peer is "BM_CxxMd5/c_api/64". A pair
            // whose C half did not run, because of a filter for example, prints nothing.
            const auto at = name.find("/kel_cpp");
            if (at == std::string::npos) continue;
            auto peer = rates_.find(name.substr(0, at) + "/c_api" + name.substr(at + 8));
            if (peer == rates_.end()) continue;
            const std::vector<double> &theirs = peer->second;
            std::vector<double> each;
            // Pairs the i-th repetition of one side with the i-th of the other and stops at the
            // shorter list. Rates 10, 20, 30 against 10, 10, 20 give the ratios 1, 2 and 1.5,
            // printed as 1.000 to 2.000 beside the medians' 20 / 10 = 2.000. Neither list is
            // empty, since a name enters rates_ together with its first value.
            for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
                each.push_back(ours[i] / theirs[i]);
            std::sort(each.begin(), each.end());
            std::printf("  %-28s %6.3f  (repetitions %.3f to %.3f, %zu pairs)\n", name.c_str(),
                        median(ours) / median(theirs), each.front(), each.back(), each.size());
        }
    }

  private:
    // Sorts a copy, which leaves rates_ in the repetition order that PrintRatios pairs by. 2, 3, 1
    // gives 2, and 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. v must not be empty.
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> rates_;
};

// The pairs, C++ first. Names follow BM_Family/IMPL[/ARGS]: the C call is the peer.
struct Bench {
    // The names of a pair must be equal except for /kel_cpp and /c_api, or PrintRatios finds no
    // peer.
    const char *name;
    void (*fn)(benchmark::State &);
    benchmark::TimeUnit unit;
};
constexpr Bench kBenches[] = {
    {"BM_CxxMemcacheGet/kel_cpp", BM_CxxMemcacheGet_cpp, benchmark::kMicrosecond},
    {"BM_CxxMemcacheGet/c_api", BM_CxxMemcacheGet_c, benchmark::kMicrosecond},
    {"BM_CxxSqlSelect/kel_cpp", BM_CxxSqlSelect_cpp, benchmark::kMicrosecond},
    {"BM_CxxSqlSelect/c_api", BM_CxxSqlSelect_c, benchmark::kMicrosecond},
    {"BM_CxxMd5/kel_cpp/64", BM_CxxMd5_cpp, benchmark::kNanosecond},
    {"BM_CxxMd5/c_api/64", BM_CxxMd5_c, benchmark::kNanosecond},
    {"BM_CxxBrigadeWrite/kel_cpp", BM_CxxBrigadeWrite_cpp, benchmark::kMillisecond},
    {"BM_CxxBrigadeWrite/c_api", BM_CxxBrigadeWrite_c, benchmark::kMillisecond},
};

}  // namespace

// KEL_CXX_BENCH_ITERATIONS=N runs every benchmark for exactly N iterations, with the servers
// and tables made beforehand: for counting instructions per iteration (valgrind --tool=callgrind
// --toggle-collect='*BM_Cxx*'), where the figures must not include the setting up.
int main(int argc, char **argv) {
    const char *fixed = std::getenv("KEL_CXX_BENCH_ITERATIONS");
    for (const Bench &b : kBenches) {
        auto *r = benchmark::RegisterBenchmark(b.name, b.fn)->Unit(b.unit);
        if (fixed) r->Iterations(std::atoll(fixed));
    }
    // In a normal run this is skipped and the first benchmark that needs the server or the tables
    // makes them, so a run filtered to MD5 starts no server.
    if (fixed) {
        (void)cache();
        (void)sql();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over is an unknown argument
    // and ends the run before any timing.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    // The Cache is never deleted, so no destructor of its server member runs and the stop has to
    // be explicit. The pointer is null when no memcache benchmark ran.
    if (cache_made) cache_made->server.stop();  // the server this program started
    return 0;
}
