// SPDX-License-Identifier: MIT
// The SQL drivers beside the database libraries they are built on: 100,000 prepared inserts in
// one transaction and 100,000 prepared point selects, through the front end and the sqlite3 and
// pgsql drivers, and the same statements through the sqlite3 C API and libpq directly. The
// PostgreSQL rows need a server: the benchmark starts a throw-away one with the test fixture's
// script, and skips those rows (saying why) when it cannot.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kel.h"
#include "kel_dbd.h"

#ifndef KEL_PG_FIXTURE
#error "KEL_PG_FIXTURE must name the PostgreSQL fixture script"
#endif
#ifndef KEL_PG_STATE
#error "KEL_PG_STATE must name a folder for the benchmark's PostgreSQL server"
#endif

namespace {

constexpr int kRows = 100000;
constexpr char kValue[] = "a value of some thirty bytes...";

// The keys of the point selects: every row once, in a scattered order.
int key_of(int i) {
    return static_cast<int>((static_cast<int64_t>(i) * 7919) % kRows) + 1;
}

kel_pool_t *root() {
    static kel_pool_t *pool = [] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        kel_dbd_init(p);
        return p;
    }();
    return pool;
}

const kel_dbd_driver_t *driver(const char *name) {
    const kel_dbd_driver_t *d = nullptr;
    if (kel_dbd_get_driver(root(), name, &d) != KEL_SUCCESS) {
        fprintf(stderr, "dbd_bench: no %s driver (is LD_LIBRARY_PATH the build's lib?)\n", name);
        exit(1);
    }
    return d;
}

// The PostgreSQL server, started on first use and stopped at exit; empty text when there is none.
struct Server {
    std::string conninfo;
    std::string why_not;
    Server() {
        const std::string start = std::string(KEL_PG_FIXTURE) + " start " + KEL_PG_STATE;
        if (system(start.c_str()) != 0) {
            why_not = "no PostgreSQL server could be started (" + start + ")";
            return;
        }
        std::ifstream in(std::string(KEL_PG_STATE) + "/conninfo");
        std::getline(in, conninfo);
        if (conninfo.empty()) why_not = "the PostgreSQL fixture wrote no connection text";
    }
    ~Server() {
        const std::string stop = std::string(KEL_PG_FIXTURE) + " stop " + KEL_PG_STATE;
        if (!conninfo.empty() && system(stop.c_str()) != 0)
            fprintf(stderr, "dbd_bench: stopping the PostgreSQL server failed\n");
    }
};

Server &server() {
    static Server s;
    return s;
}

// An SQLite file per benchmark, removed afterwards.
struct SqliteFile {
    std::string path;
    SqliteFile() {
        char tmpl[] = "/tmp/kel-dbd-bench-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
    }
    ~SqliteFile() {
        for (const char *suffix : {"", "-journal", "-wal"}) unlink((path + suffix).c_str());
    }
};

bool sqlite_exec(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool pg_exec(PGconn *conn, const char *sql) {
    PGresult *r = PQexec(conn, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

constexpr char kCreate[] =
    "DROP TABLE IF EXISTS bench; CREATE TABLE bench (k INTEGER PRIMARY "
    "KEY, v TEXT)";

// Runs sql through a driver connection, stopping the benchmark on failure.
bool kel_exec(benchmark::State &state, const kel_dbd_driver_t *d, kel_dbd_t *h, const char *sql) {
    int n = 0;
    const int rv = kel_dbd_query(d, h, &n, sql);
    if (rv != 0) state.SkipWithError(kel_dbd_error(d, h, rv));
    return rv == 0;
}

// A driver connection in a pool of its own for one benchmark; handle is null (and the
// benchmark skipped) when it cannot be opened.
struct Connection {
    kel_pool_t *pool = nullptr;
    kel_dbd_t *handle = nullptr;
    Connection(benchmark::State &state, const kel_dbd_driver_t *d, const std::string &params) {
        kel_pool_create(&pool, root());
        const char *error = nullptr;
        if (kel_dbd_open_ex(d, pool, params.c_str(), &handle, &error) != KEL_SUCCESS) {
            state.SkipWithError(error ? error : "open failed");
            handle = nullptr;
        }
    }
    ~Connection() { kel_pool_destroy(pool); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

// One transaction of kRows prepared inserts through a driver.
void kel_insert(benchmark::State &state, const kel_dbd_driver_t *d, const std::string &params) {
    Connection c(state, d, params);
    kel_dbd_t *h = c.handle;
    kel_pool_t *pool = c.pool;
    if (h == nullptr) return;
    kel_dbd_prepared_t *ins = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (!kel_exec(state, d, h, kCreate) ||
            kel_dbd_prepare(d, pool, h, "INSERT INTO bench VALUES (%d, %s)", nullptr, &ins) != 0)
            break;
        state.ResumeTiming();
        kel_dbd_transaction_t *trans = nullptr;
        kel_dbd_transaction_start(d, pool, h, &trans);
        for (int k = 1; k <= kRows; ++k) {
            int n = 0;
            const void *args[] = {&k, kValue};
            if (const int rv = kel_dbd_pbquery(d, pool, h, &n, ins, args)) {
                state.SkipWithError(kel_dbd_error(d, h, rv));
                break;
            }
        }
        if (kel_dbd_transaction_end(d, pool, trans) != 0) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// kRows prepared point selects through a driver, each in a pool of its own as a request would,
// on a table both sides find filled the same way.
void kel_select(benchmark::State &state, const kel_dbd_driver_t *d, const std::string &params) {
    Connection c(state, d, params);
    kel_dbd_t *h = c.handle;
    kel_pool_t *pool = c.pool, *request = nullptr;
    if (h == nullptr) return;
    kel_pool_create(&request, pool);
    kel_dbd_prepared_t *sel = nullptr;
    if (const int rv =
            kel_dbd_prepare(d, pool, h, "SELECT v FROM bench WHERE k = %d", nullptr, &sel)) {
        state.SkipWithError(kel_dbd_error(d, h, rv));
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            const int k = key_of(i);
            const void *args[] = {&k};
            kel_dbd_results_t *res = nullptr;
            kel_dbd_row_t *row = nullptr;
            // One row wanted: random access fetches it in one go, as the peers do.
            if (kel_dbd_pbselect(d, request, h, &res, sel, 1, args) != 0 ||
                kel_dbd_get_row(d, request, res, &row, -1) != 0) {
                state.SkipWithError(kel_dbd_error(d, h, 1));
                break;
            }
            bytes += strlen(kel_dbd_get_entry(d, row, 0));
            kel_pool_clear(request);
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_Sqlite3InsertKel(benchmark::State &state) {
    SqliteFile file;
    kel_insert(state, driver("sqlite3"), file.path);
}

void BM_Sqlite3InsertPeer(benchmark::State &state) {
    SqliteFile file;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_stmt *ins = nullptr;
        if (!sqlite_exec(db, kCreate) ||
            sqlite3_prepare_v3(db, "INSERT INTO bench VALUES (?1, ?2)", -1,
                               SQLITE_PREPARE_PERSISTENT, &ins, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        state.ResumeTiming();
        sqlite_exec(db, "BEGIN");
        for (int k = 1; k <= kRows; ++k) {
            sqlite3_bind_int64(ins, 1, k);
            sqlite3_bind_text(ins, 2, kValue, -1, SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) {
                state.SkipWithError(sqlite3_errmsg(db));
                break;
            }
            sqlite3_reset(ins);
        }
        sqlite_exec(db, "COMMIT");
        sqlite3_finalize(ins);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    sqlite3_close(db);
}

// The table of the point selects, kRows rows, filled through the C API.
bool sqlite_fill(benchmark::State &state, const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt *ins = nullptr;
    bool ok = sqlite_exec(db, kCreate) &&
              sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?1, ?2)", -1, &ins, nullptr) ==
                  SQLITE_OK &&
              sqlite_exec(db, "BEGIN");
    for (int k = 1; ok && k <= kRows; ++k) {
        sqlite3_bind_int64(ins, 1, k);
        sqlite3_bind_text(ins, 2, kValue, -1, SQLITE_STATIC);
        ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
    }
    ok = ok && sqlite_exec(db, "COMMIT");
    if (!ok) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_finalize(ins);
    sqlite3_close(db);
    return ok;
}

void BM_Sqlite3SelectKel(benchmark::State &state) {
    SqliteFile file;
    if (sqlite_fill(state, file.path)) kel_select(state, driver("sqlite3"), file.path);
}

void BM_Sqlite3SelectPeer(benchmark::State &state) {
    SqliteFile file;
    sqlite3 *db = nullptr;
    if (!sqlite_fill(state, file.path)) return;
    sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt *sel = nullptr;
    sqlite3_prepare_v3(db, "SELECT v FROM bench WHERE k = ?1", -1, SQLITE_PREPARE_PERSISTENT, &sel,
                       nullptr);
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int64(sel, 1, key_of(i));
            if (sqlite3_step(sel) != SQLITE_ROW) {
                state.SkipWithError(sqlite3_errmsg(db));
                break;
            }
            bytes += strlen(reinterpret_cast<const char *>(sqlite3_column_text(sel, 0)));
            sqlite3_reset(sel);
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    sqlite3_finalize(sel);
    sqlite3_close(db);
}

bool pg_ready(benchmark::State &state) {
    if (!server().conninfo.empty()) return true;
    state.SkipWithError(server().why_not.c_str());
    return false;
}

void BM_PgsqlInsertKel(benchmark::State &state) {
    if (pg_ready(state)) kel_insert(state, driver("pgsql"), server().conninfo);
}

// The parameters the driver sends for (%d, %s): a binary int4 and a text.
struct PgArgs {
    uint32_t key;
    const char *values[2];
    int lengths[2] = {4, 0};
    int formats[2] = {1, 0};
    void set(int k) {
        key = htonl(static_cast<uint32_t>(k));
        values[0] = reinterpret_cast<const char *>(&key);
        values[1] = kValue;
    }
};

PGconn *pg_connect(benchmark::State &state) {
    PGconn *conn = PQconnectdb(server().conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

bool pg_prepare(benchmark::State &state, PGconn *conn, const char *name, const char *sql, int n,
                const Oid *types) {
    PGresult *r = PQprepare(conn, name, sql, n, types);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

constexpr Oid kInsertTypes[] = {23, 0};  // int4, and text as the context wants

void BM_PgsqlInsertPeer(benchmark::State &state) {
    if (!pg_ready(state)) return;
    PGconn *conn = pg_connect(state);
    if (conn == nullptr) return;
    PgArgs args;
    for (auto _ : state) {
        state.PauseTiming();
        pg_exec(conn, "DEALLOCATE ALL");
        if (!pg_exec(conn, kCreate) ||
            !pg_prepare(state, conn, "ins", "INSERT INTO bench VALUES ($1, $2)", 2, kInsertTypes))
            break;
        state.ResumeTiming();
        pg_exec(conn, "BEGIN");
        for (int k = 1; k <= kRows; ++k) {
            args.set(k);
            PGresult *r =
                PQexecPrepared(conn, "ins", 2, args.values, args.lengths, args.formats, 0);
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!ok) {
                state.SkipWithError(PQerrorMessage(conn));
                break;
            }
        }
        pg_exec(conn, "COMMIT");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    PQfinish(conn);
}

// The table of the point selects, kRows rows, filled through libpq and vacuumed so that no
// side pays for the first reads of fresh rows.
bool pg_fill(benchmark::State &state) {
    PGconn *conn = pg_connect(state);
    if (conn == nullptr) return false;
    PgArgs args;
    bool ok = pg_exec(conn, "DEALLOCATE ALL") && pg_exec(conn, kCreate) && pg_exec(conn, "BEGIN") &&
              pg_prepare(state, conn, "fill", "INSERT INTO bench VALUES ($1, $2)", 2, kInsertTypes);
    for (int k = 1; ok && k <= kRows; ++k) {
        args.set(k);
        PGresult *r = PQexecPrepared(conn, "fill", 2, args.values, args.lengths, args.formats, 0);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    ok = ok && pg_exec(conn, "COMMIT") && pg_exec(conn, "VACUUM ANALYZE bench");
    if (!ok) state.SkipWithError(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

void BM_PgsqlSelectKel(benchmark::State &state) {
    if (pg_ready(state) && pg_fill(state)) kel_select(state, driver("pgsql"), server().conninfo);
}

void BM_PgsqlSelectPeer(benchmark::State &state) {
    if (!pg_ready(state) || !pg_fill(state)) return;
    PGconn *conn = pg_connect(state);
    if (conn == nullptr) return;
    PgArgs args;
    if (!pg_prepare(state, conn, "sel", "SELECT v FROM bench WHERE k = $1", 1, kInsertTypes)) {
        PQfinish(conn);
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            args.set(key_of(i));
            PGresult *r =
                PQexecPrepared(conn, "sel", 1, args.values, args.lengths, args.formats, 0);
            if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
                state.SkipWithError(PQerrorMessage(conn));
                PQclear(r);
                break;
            }
            bytes += strlen(PQgetvalue(r, 0, 0));
            PQclear(r);
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    PQfinish(conn);
}

}  // namespace

int main(int argc, char **argv) {
    struct Bench {
        const char *name;
        void (*fn)(benchmark::State &);
    } benches[] = {
        {"BM_Sqlite3Insert/kel", BM_Sqlite3InsertKel},
        {"BM_Sqlite3Insert/sqlite3", BM_Sqlite3InsertPeer},
        {"BM_Sqlite3Select/kel", BM_Sqlite3SelectKel},
        {"BM_Sqlite3Select/sqlite3", BM_Sqlite3SelectPeer},
        {"BM_PgsqlInsert/kel", BM_PgsqlInsertKel},
        {"BM_PgsqlInsert/libpq", BM_PgsqlInsertPeer},
        {"BM_PgsqlSelect/kel", BM_PgsqlSelectKel},
        {"BM_PgsqlSelect/libpq", BM_PgsqlSelectPeer},
    };
    // One iteration is 100,000 statements; pairs run next to each other, and wall time counts
    // since the server does its share in another process.
    // Repetitions of the pairs are interleaved at random (the shared main's default), so drift
    // of the machine (other work, the server's housekeeping) falls on both sides alike.
    for (const Bench &b : benches)
        benchmark::RegisterBenchmark(b.name, b.fn)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    return kel::bench::run(argc, argv);
}
