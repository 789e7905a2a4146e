// SPDX-License-Identifier: MIT
// Benchmarks of the SDBM engine beside gdbm and LMDB: storing 100,000 pairs (16-byte keys,
// 100-byte values) into a new database, fetching all of them in random order, and one full
// iteration. At the end the ratios (ours / peer, items per second) are printed, and the
// system calls per fetch and per store are counted with strace -c for each library.
#include <benchmark/benchmark.h>
#include <ctype.h>
#include <gdbm.h>
#include <lmdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_main.h"
#include "kel_pools.h"
#include "kel_sdbm.h"

namespace {

constexpr int kPairs = 100000;
constexpr size_t kKeySize = 16;
constexpr size_t kValueSize = 100;
// 1 GiB. LMDB cannot store past its map size, and a put then fails. The pairs come to 100,000 *
// 116 = 11,600,000 bytes before the tree's own overhead.
constexpr size_t kLmdbMapSize = size_t{1} << 30;

struct Workload {
    std::vector<std::string> keys;  // in store order
    std::vector<int> fetch_order;   // a random permutation
    std::string value;
};

// The seed is fixed, so each process running this program gets the same keys in the same order.
// The probes depend on that: a child under strace rebuilds the workload and looks up the keys its
// parent stored.
const Workload &workload() {
    static const Workload w = [] {
        Workload w;
        std::mt19937_64 rng(42);
        w.keys.reserve(kPairs);
        for (int i = 0; i < kPairs; ++i) {
            char key[kKeySize + 1];
            snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(rng()));
            w.keys.emplace_back(key, kKeySize);
        }
        for (int i = 0; i < kPairs; ++i) w.fetch_order.push_back(i);
        std::shuffle(w.fetch_order.begin(), w.fetch_order.end(), rng);
        w.value.assign(kValueSize, 'v');
        return w;
    }();
    return w;
}

// A scratch folder for the process, removed at exit. A plain array: the exit handler runs
// after the destructors of static objects.
char scratch[4096];

const char *scratch_dir() {
    // An empty first character means that no folder exists yet. mkdtemp replaces the X's in place,
    // so scratch then holds the real path for later calls. If a long TMPDIR cut the template
    // short, mkdtemp would refuse it and the program would abort.
    if (scratch[0] == '\0') {
        const char *base = getenv("TMPDIR");
        snprintf(scratch, sizeof scratch, "%s/kel-dbm-bench-XXXXXX", base && *base ? base : "/tmp");
        if (mkdtemp(scratch) == nullptr) abort();
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch, ec);
        });
    }
    return scratch;
}

std::string db_path(const char *name) {
    return std::string(scratch_dir()) + "/" + name;
}

// The datum borrows the string's bytes and owns nothing, so s has to outlive the library call. The
// const_cast is needed because the library's field is a non-const pointer. The same goes for the
// two helpers below.
kel_sdbm_datum_t sdbm_datum(const std::string &s) {
    return {const_cast<char *>(s.data()), static_cast<int>(s.size())};
}

datum gdbm_datum(const std::string &s) {
    return {const_cast<char *>(s.data()), static_cast<int>(s.size())};
}

MDB_val lmdb_val(const std::string &s) {
    return {s.size(), const_cast<char *>(s.data())};
}

// Each library behind the same three jobs.
struct Kel {
    static constexpr const char *kName = "kel";
    kel_pool_t *pool = nullptr;
    kel_sdbm_t *db = nullptr;
    Kel() { kel_pool_create(&pool, nullptr); }
    ~Kel() { kel_pool_destroy(pool); }
    // extra is or-ed into the flags, which lets a probe add KEL_FOPEN_SHARELOCK. With create the
    // file is truncated, so a pass starts empty even on a path used before.
    bool open(const std::string &path, bool create, kel_int32_t extra = 0) {
        kel_int32_t flags =
            create ? KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE | KEL_FOPEN_TRUNCATE
                   : KEL_FOPEN_READ;
        return kel_sdbm_open(&db, path.c_str(), flags | extra, KEL_FPROT_OS_DEFAULT, pool) ==
               KEL_SUCCESS;
    }
    void close() { kel_sdbm_close(db); }
    bool store(const std::string &k, const std::string &v) {
        return kel_sdbm_store(db, sdbm_datum(k), sdbm_datum(v), KEL_SDBM_REPLACE) == KEL_SUCCESS;
    }
    size_t fetch(const std::string &k) {
        // The status of the fetch is not looked at. Starting from the null item lets a key that
        // was not found count as 0 bytes, and BM_DbmFetch then sees its sum fall short.
        kel_sdbm_datum_t v = kex__sdbm_nullitem;
        kel_sdbm_fetch(db, &v, sdbm_datum(k));
        return v.dptr ? static_cast<size_t>(v.dsize) : 0;
    }
    int iterate() {
        int n = 0;
        kel_sdbm_datum_t k;
        for (kel_status_t rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS;
             rv = kel_sdbm_nextkey(db, &k))
            ++n;
        return n;
    }
};

struct Gdbm {
    static constexpr const char *kName = "gdbm";
    GDBM_FILE db = nullptr;
    bool open(const std::string &path, bool create) {
        db = gdbm_open(path.c_str(), 0, create ? GDBM_NEWDB : GDBM_READER, 0600, nullptr);
        return db != nullptr;
    }
    void close() { gdbm_close(db); }
    bool store(const std::string &k, const std::string &v) {
        return gdbm_store(db, gdbm_datum(k), gdbm_datum(v), GDBM_REPLACE) == 0;
    }
    size_t fetch(const std::string &k) {
        datum v = gdbm_fetch(db, gdbm_datum(k));
        free(v.dptr);
        return v.dptr ? static_cast<size_t>(v.dsize) : 0;
    }
    int iterate() {
        int n = 0;
        for (datum k = gdbm_firstkey(db); k.dptr != nullptr;) {
            ++n;
            // gdbm finds the next key from the current one, so k may be freed only after this
            // call. Each key comes in memory that the caller has to free.
            datum next = gdbm_nextkey(db, k);
            free(k.dptr);
            k = next;
        }
        return n;
    }
};

// LMDB without fsync (the others do not sync either); a store pass is one write transaction,
// a fetch or iteration pass one read transaction.
struct Lmdb {
    static constexpr const char *kName = "lmdb";
    MDB_env *env = nullptr;
    MDB_txn *txn = nullptr;
    MDB_dbi dbi = 0;
    bool writing = false;
    bool open(const std::string &path, bool create) {
        // LMDB has no open flag that empties a database, so the old file is removed first, along
        // with the lock file, which MDB_NOSUBDIR puts at the path plus "-lock". A file that does
        // not exist is no error for remove.
        if (create) {
            std::filesystem::remove(path);
            std::filesystem::remove(path + "-lock");
        }
        writing = create;
        // The order matters: the map size is set between creating and opening the environment, and
        // the database handle is opened inside the transaction that then stays open until close().
        return mdb_env_create(&env) == 0 && mdb_env_set_mapsize(env, kLmdbMapSize) == 0 &&
               mdb_env_open(env, path.c_str(),
                            MDB_NOSUBDIR | MDB_NOSYNC | (create ? 0 : MDB_RDONLY), 0600) == 0 &&
               mdb_txn_begin(env, nullptr, create ? 0 : MDB_RDONLY, &txn) == 0 &&
               mdb_dbi_open(txn, nullptr, 0, &dbi) == 0;
    }
    void close() {
        // The stored pairs are committed here, so the close() in fill is part of the work being
        // timed. The transaction has to end before its environment is closed.
        if (writing)
            mdb_txn_commit(txn);
        else
            mdb_txn_abort(txn);
        mdb_env_close(env);
    }
    bool store(const std::string &k, const std::string &v) {
        MDB_val key = lmdb_val(k), value = lmdb_val(v);
        return mdb_put(txn, dbi, &key, &value, 0) == 0;
    }
    size_t fetch(const std::string &k) {
        MDB_val key = lmdb_val(k), value;
        return mdb_get(txn, dbi, &key, &value) == 0 ? value.mv_size : 0;
    }
    int iterate() {
        MDB_cursor *cursor = nullptr;
        if (mdb_cursor_open(txn, dbi, &cursor) != 0) return 0;
        int n = 0;
        MDB_val key, value;
        for (int rv = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rv == 0;
             rv = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))
            ++n;
        mdb_cursor_close(cursor);
        return n;
    }
};

// One complete store pass: create, store each key with the same value, close. Closing belongs to
// it because a library may still have data to write then, as LMDB does with its commit.
template <class Db>
bool fill(Db &db, const std::string &path) {
    const Workload &w = workload();
    if (!db.open(path, true)) return false;
    for (const auto &k : w.keys)
        if (!db.store(k, w.value)) return false;
    db.close();
    return true;
}

// The database each fetch and iteration benchmark reads, filled once per process.
template <class Db>
const std::string &filled_path() {
    // There is one static per Db type, so each library reads a file of its own. The benchmarks
    // call this before their timed loop, which keeps the filling out of the figures, and
    // print_syscalls uses the same files.
    static const std::string path = [] {
        std::string p = db_path((std::string(Db::kName) + "-read").c_str());
        Db db;
        if (!fill(db, p)) abort();
        return p;
    }();
    return path;
}

template <class Db>
void BM_DbmStore(benchmark::State &state) {
    const std::string path = db_path((std::string(Db::kName) + "-store").c_str());
    for (auto _ : state) {
        // A fresh Db recreates the file at the same path in each iteration, so no pass inherits
        // pairs from the one before.
        Db db;
        if (!fill(db, path)) {
            state.SkipWithError("store failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}

template <class Db>
void BM_DbmFetch(benchmark::State &state) {
    const Workload &w = workload();
    Db db;
    if (!db.open(filled_path<Db>(), false)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        size_t bytes = 0;
        for (int i : w.fetch_order) bytes += db.fetch(w.keys[static_cast<size_t>(i)]);
        // A full pass gives 100,000 * 100 = 10,000,000 bytes. A missing key adds 0 and makes the
        // sum fall short, so the loop above needs no test per fetch.
        if (bytes != kPairs * kValueSize) {
            state.SkipWithError("a value was missing");
            break;
        }
    }
    db.close();
    state.SetItemsProcessed(state.iterations() * kPairs);
}

template <class Db>
void BM_DbmIterate(benchmark::State &state) {
    Db db;
    if (!db.open(filled_path<Db>(), false)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // This also checks the workload: two equal keys would be stored as one pair, and the count
        // would come out below kPairs.
        if (db.iterate() != kPairs) {
            state.SkipWithError("the iteration missed keys");
            break;
        }
    }
    db.close();
    state.SetItemsProcessed(state.iterations() * kPairs);
}

BENCHMARK(BM_DbmStore<Kel>)->Name("BM_DbmStore/kel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DbmStore<Gdbm>)
    ->Name("BM_DbmStore/gdbm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DbmStore<Lmdb>)
    ->Name("BM_DbmStore/lmdb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DbmFetch<Kel>)->Name("BM_DbmFetch/kel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DbmFetch<Gdbm>)
    ->Name("BM_DbmFetch/gdbm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DbmFetch<Lmdb>)
    ->Name("BM_DbmFetch/lmdb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DbmIterate<Kel>)
    ->Name("BM_DbmIterate/kel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DbmIterate<Gdbm>)
    ->Name("BM_DbmIterate/gdbm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DbmIterate<Lmdb>)
    ->Name("BM_DbmIterate/lmdb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// System-call counting: the program runs itself under strace -c for count jobs and for none,
// and the difference per job is the cost of one job.
constexpr const char kProbeFlag[] = "--syscall-probe=";

// The probes work on databases the benchmarks filled, passed by path.
template <class Db>
int probe_fetches(const std::string &path, int count, kel_int32_t extra_flags = 0) {
    // Built even for count 0, so the system calls made here, like those of opening and closing,
    // occur in both runs and cancel out.
    const Workload &w = workload();
    Db db;
    bool opened;
    // Only Kel::open takes a third argument. With if constexpr the branch not taken is not
    // instantiated, where a plain if would fail to compile for the other types; for them
    // extra_flags is ignored.
    if constexpr (std::is_same_v<Db, Kel>)
        opened = db.open(path, false, extra_flags);
    else
        opened = db.open(path, false);
    if (!opened) return 1;
    size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += db.fetch(w.keys[static_cast<size_t>(w.fetch_order[static_cast<size_t>(i)])]);
    db.close();
    return bytes == count * kValueSize ? 0 : 1;
}

template <class Db>
int probe_stores(const std::string &path, int count) {
    const Workload &w = workload();
    Db db;
    // Opening with create empties the path, so the run for kPairs finds nothing left by the run
    // for none.
    if (!db.open(path, true)) return 1;
    for (int i = 0; i < count; ++i)
        if (!db.store(w.keys[static_cast<size_t>(i)], w.value)) return 1;
    db.close();
    return 0;
}

// probe: JOB:COUNT:PATH
int run_probe(const std::string &probe) {
    // Only the first two colons split the text, so the path may contain more.
    // "fetch-gdbm:100000:/tmp/d/gdbm-read" has them at 10 and 17: atoi reads 100000 and stops at
    // the second, and the path starts at 18. A result of 2 means a malformed probe or an unknown
    // job, 1 a job that failed.
    size_t colon = probe.find(':'), second = probe.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) return 2;
    std::string job = probe.substr(0, colon);
    int count = atoi(probe.c_str() + colon + 1);
    std::string path = probe.substr(second + 1);
    if (job == "fetch-kel") return probe_fetches<Kel>(path, count);
    if (job == "fetch-kel-perop") return probe_fetches<Kel>(path, count, KEL_FOPEN_SHARELOCK);
    if (job == "fetch-gdbm") return probe_fetches<Gdbm>(path, count);
    if (job == "fetch-lmdb") return probe_fetches<Lmdb>(path, count);
    if (job == "store-kel") return probe_stores<Kel>(path, count);
    if (job == "store-gdbm") return probe_stores<Gdbm>(path, count);
    if (job == "store-lmdb") return probe_stores<Lmdb>(path, count);
    return 2;
}

// Calls per system call of one strace -c run of the job, or an empty map when strace fails.
std::map<std::string, long> traced_calls(const std::string &self, const std::string &job, int count,
                                         const std::string &path) {
    std::string out = std::string(scratch_dir()) + "/strace.txt";
    std::string cmd = "strace -f -c -o '" + out + "' '" + self + "' '" + kProbeFlag + job + ":" +
                      std::to_string(count) + ":" + path + "' >/dev/null 2>&1";
    std::map<std::string, long> calls;
    // strace exits with the status of the program it traced, so a probe that returns 1 or 2 gives
    // an empty map as well.
    if (system(cmd.c_str()) != 0) return calls;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string s; fields >> s;) f.push_back(s);
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        if (f.size() < 5 || f.back() == "total" || !isdigit(static_cast<unsigned char>(f[0][0])))
            continue;
        // The errors column is blank when there were none, so a line has five or six fields. The
        // count is the fourth either way and the name the last: "45.00 0.010 1 10000 pread64"
        // gives 10000 for pread64. The header and the dashed rules do not start with a digit and
        // are skipped above.
        calls[f.back()] = atol(f[3].c_str());
    }
    return calls;
}

void print_syscalls(const std::string &self) {
    printf("\nsystem calls per operation (strace -c, %d operations less none):\n", kPairs);
    // The fetch jobs read the databases the benchmarks use; the store jobs get files of their own,
    // since they empty what they open.
    const struct {
        const char *job;
        std::string path;
    } jobs[] = {
        {"fetch-kel", filled_path<Kel>()},     {"fetch-kel-perop", filled_path<Kel>()},
        {"fetch-gdbm", filled_path<Gdbm>()},   {"fetch-lmdb", filled_path<Lmdb>()},
        {"store-kel", db_path("probe-kel")},   {"store-gdbm", db_path("probe-gdbm")},
        {"store-lmdb", db_path("probe-lmdb")},
    };
    for (const auto &[job, path] : jobs) {
        auto none = traced_calls(self, job, 0, path);
        auto all = traced_calls(self, job, kPairs, path);
        if (all.empty()) {
            printf("  %-16s n/a (strace failed)\n", job);
            continue;
        }
        long total = 0;
        std::string detail;
        for (const auto &[name, n] : all) {
            // A call that is absent from the empty run counts as 0 there. With 12 calls of pread64
            // for none and 200012 for all, extra is 200000 and the line shows 2.00. Differences of
            // zero or less are left out of the total too.
            long extra = n - (none.count(name) ? none.at(name) : 0);
            if (extra <= 0) continue;
            total += extra;
            char part[64];
            snprintf(part, sizeof part, " %s %.2f", name.c_str(), double(extra) / kPairs);
            detail += part;
        }
        printf("  %-16s %.2f%s\n", job, double(total) / kPairs, detail.c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Comes first so that a traced child does its one job and exits, without running the
    // benchmarks or starting traces of its own.
    if (argc == 2 && strncmp(argv[1], kProbeFlag, strlen(kProbeFlag)) == 0)
        return run_probe(argv[1] + strlen(kProbeFlag));

    bool filtered = false;
    // The search comes before run() because Google Benchmark takes the flags it recognises out of
    // argv when it parses them. 19 is the length of the flag with its equals sign.
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--benchmark_filter=", 19) == 0) filtered = true;
    const int rv = kel::bench::run(argc, argv);
    if (rv != 0) return rv;

    // The counts take a while; a run of some benchmarks only leaves them out.
    char self[4096];
    // A filtered run sets n to -1, just as a failing readlink does; either way the counts are left
    // out and the program still returns 0. readlink writes no terminator, so one byte is kept free
    // for the zero added below.
    ssize_t n = filtered ? -1 : readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        print_syscalls(self);
    }
    return 0;
}
