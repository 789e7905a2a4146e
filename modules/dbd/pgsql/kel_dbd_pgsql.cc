// SPDX-License-Identifier: MIT
// The PostgreSQL driver of the SQL front end, over libpq: the parameter text is a libpq
// connection text, prepared statements are server-side statements with "$N" parameters (numbers
// and blobs sent in binary), random-access results hold the whole PGresult and sequential ones
// read row by row in libpq's single-row mode.
//
// Results are the ExecStatusType of a command the server refused (PGRES_FATAL_ERROR mostly),
// KEL_EINVAL for what the driver itself refuses (a closed connection, a second transaction, an
// argument that does not fit its conversion), KEL_ENOMEM, KEL_DBD_NO_ROW from get_row, and
// KEL_ENOTIMPL from set_dbname. One command runs on a connection at a time: a command started
// while a sequential result set is still being read first reads the rest of it into that result
// set, so it stays readable.
#include <libpq-fe.h>
#include <string.h>

#include "../driver_values.h"
#include "kel_dbd.h"
#include "kel_strings.h"

namespace {

using kel::dbd_driver::Form;
using kel::dbd_driver::Tracked;
using kel::dbd_driver::Value;

constexpr size_t kErrorSize = 1024;
// The savepoint each statement of an ignore-errors transaction runs under.
constexpr const char kSavepoint[] = "SAVEPOINT kel_dbd_ignore";
constexpr const char kReleaseSavepoint[] = "RELEASE SAVEPOINT kel_dbd_ignore";
constexpr const char kUndoSavepoint[] =
    "ROLLBACK TO SAVEPOINT kel_dbd_ignore; RELEASE SAVEPOINT kel_dbd_ignore";

// The types of the server the parameters are declared as (fixed since PostgreSQL's start).
constexpr Oid kUnknown = 0;
constexpr Oid kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
              kFloat8 = 701, kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184,
              kNumeric = 1700;

// A row of a sequential result set, or the error that ended it, read from the server before
// the caller asked for it.
struct Queued {
    PGresult *pg;
    Queued *next;
};

}  // namespace

struct kel_dbd_t {
    PGconn *conn;  // null once closed
    kel_pool_t *pool;
    kel_dbd_transaction_t *trans;  // the open transaction, or null
    kel_dbd_results_t *pending;    // the sequential result set the server is still sending
    Tracked tracked;               // prepared statements and sequential result sets
    unsigned generation;           // grows with every reset: the server forgot its statements
    unsigned long statements;      // for the names of unlabelled statements
    char error[kErrorSize];        // the text of the last failure
};

struct kel_dbd_transaction_t {
    kel_dbd_t *handle;  // null once ended
    int mode;
    int errnum;     // the first failure inside the transaction
    bool orphaned;  // its connection closed (or was reset) while it was open
};

struct kel_dbd_prepared_t {
    Tracked link;
    kel_dbd_t *handle;  // null once released
    const char *name;
    const char *query;
    int nargs;
    int nvals;
    const kel_dbd_type_e *types;
    Oid *oids;
    int *formats;
    unsigned generation;  // of the connection it was prepared on
};

struct kel_dbd_results_t {
    Tracked link;  // sequential: on the connection's list, which ends it when closing
    kel_dbd_t *handle;
    kel_pool_t *pool;
    int random;
    int ncols;
    int ntuples;  // random access only
    int current;  // number of the row last read
    const char **names;
    PGresult *pg;  // random access: every row; sequential: the current row
    Queued *head;  // sequential: read from the server, not yet by the caller
    Queued *tail;
    bool streaming;  // the server is still sending rows
    bool done;       // sequential: the rows have ended (or failed) for the caller
    bool failed;     // the server reported an error for the statement
    bool savepoint;  // the statement runs under the ignore-errors savepoint
};

struct kel_dbd_row_t {
    kel_dbd_results_t *res;
    kel_pool_t *pool;
    PGresult *pg;
    int index;  // in pg
    int rownum;
};

// Named, so the table below can tell these functions from the C library's open and close.
namespace kel::dbd_pgsql {

using kel::dbd_driver::untrack;

// Errors.

void keep_text(kel_dbd_t *h, const char *text) {
    char *end = kel_cpystrn(h->error, text ? text : "unknown error", sizeof h->error);
    while (end > h->error && (end[-1] == '\n' || end[-1] == ' ')) *--end = '\0';
}

// A use of the driver that cannot work: the text is kept, but no statement failed.
int misuse(kel_dbd_t *h, const char *text) {
    keep_text(h, text);
    return KEL_EINVAL;
}

void note_failure(kel_dbd_t *h, int rc) {
    kel_dbd_transaction_t *t = h->trans;
    if (t && !(t->mode & KEL_DBD_TRANSACTION_IGNORE_ERRORS) && t->errnum == 0) t->errnum = rc;
}

int fail_text(kel_dbd_t *h, int rc, const char *text) {
    keep_text(h, text);
    note_failure(h, rc);
    return rc;
}

// The text of a failed command: the server's, libpq's, or at least the status.
const char *failure_text(kel_dbd_t *h, const PGresult *pg) {
    const char *text = pg ? PQresultErrorMessage(pg) : "";
    if (*text == '\0') text = PQerrorMessage(h->conn);
    if (*text == '\0') text = PQresStatus(pg ? PQresultStatus(pg) : PGRES_FATAL_ERROR);
    return text;
}

// The result of a command that failed, which is cleared.
int fail_result(kel_dbd_t *h, PGresult *pg) {
    const int rc = pg ? PQresultStatus(pg) : PGRES_FATAL_ERROR;
    fail_text(h, rc, failure_text(h, pg));
    PQclear(pg);
    return rc;
}

bool succeeded(const PGresult *pg) {
    const ExecStatusType st = PQresultStatus(pg);
    return pg && (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK);
}

// Runs a command of the driver's own (transaction control).
int exec(kel_dbd_t *h, const char *sql) {
    PGresult *pg = PQexec(h->conn, sql);
    if (!succeeded(pg)) return fail_result(h, pg);
    PQclear(pg);
    return 0;
}

// Sequential result sets.

void enqueue(kel_dbd_results_t *r, PGresult *pg) {
    auto *q = static_cast<Queued *>(kel_palloc(r->pool, sizeof(Queued)));
    if (q == nullptr) {
        PQclear(pg);
        return;
    }
    *q = {pg, nullptr};
    if (r->tail) {
        r->tail->next = q;
    } else {
        r->head = q;
    }
    r->tail = q;
}

PGresult *dequeue(kel_dbd_results_t *r) {
    Queued *q = r->head;
    if (q == nullptr) return nullptr;
    r->head = q->next;
    if (r->head == nullptr) r->tail = nullptr;
    return q->pg;
}

// Ends a statement run under the ignore-errors savepoint: kept when it worked, undone when not.
void end_savepoint(kel_dbd_t *h, bool failed) {
    PGresult *pg = PQexec(h->conn, failed ? kUndoSavepoint : kReleaseSavepoint);
    const bool ok = succeeded(pg);
    PQclear(pg);
    // Without its savepoint the transaction is spoilt after all.
    if (!ok && h->trans && h->trans->errnum == 0) h->trans->errnum = PGRES_FATAL_ERROR;
}

// The server has sent everything for r.
void end_stream(kel_dbd_results_t *r) {
    kel_dbd_t *h = r->handle;
    r->streaming = false;
    if (h == nullptr) return;
    if (h->pending == r) h->pending = nullptr;
    if (r->savepoint) end_savepoint(h, r->failed);
    r->savepoint = false;
}

// Reads one result of the stream into r's queue; false when the stream is done.
bool pull(kel_dbd_results_t *r) {
    PGresult *pg = PQgetResult(r->handle->conn);
    if (pg == nullptr) {
        end_stream(r);
        return false;
    }
    const ExecStatusType st = PQresultStatus(pg);
    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        r->failed = true;
        if (!r->savepoint) note_failure(r->handle, st);
    }
    enqueue(r, pg);
    return true;
}

// Reads the rest of the stream the server is sending, so the connection is free for the next
// command; the rows wait in their result set.
void settle(kel_dbd_t *h) {
    while (h->pending && pull(h->pending)) {
    }
}

void drop_rows(kel_dbd_results_t *r) {
    while (PGresult *pg = dequeue(r)) PQclear(pg);
    PQclear(r->pg);
    r->pg = nullptr;
}

// The connection of a sequential result set closed or was reset: what did not reach the caller
// is gone with it, read from the server or not.
void release_stream(Tracked *t) {
    auto *r = reinterpret_cast<kel_dbd_results_t *>(t);
    untrack(t);
    r->streaming = false;
    if (r->handle && r->handle->pending == r) r->handle->pending = nullptr;
    r->handle = nullptr;
    drop_rows(r);
}

void clear_results(kel_dbd_results_t *r) {
    if (r->streaming && r->handle && r->handle->pending == r) settle(r->handle);
    untrack(&r->link);
    drop_rows(r);
}

kel_status_t results_cleanup(void *data) {
    clear_results(static_cast<kel_dbd_results_t *>(data));
    return KEL_SUCCESS;
}

bool copy_names(kel_dbd_results_t *r, const PGresult *pg) {
    r->ncols = PQnfields(pg);
    r->names = static_cast<const char **>(kel_pcalloc(r->pool, sizeof(char *) * (r->ncols + 1)));
    if (r->names == nullptr) return false;
    for (int c = 0; c < r->ncols; ++c) r->names[c] = kel_pstrdup(r->pool, PQfname(pg, c));
    return true;
}

// Makes the result set of a command that was sent: all of it at once for random access, or
// its first result (to see errors and the columns) in single-row mode.
int start_results(kel_pool_t *pool, kel_dbd_t *h, kel_dbd_results_t **res, int random,
                  bool savepoint) {
    kel_dbd_results_t *r = kel::dbd_driver::results_for(pool, res, results_cleanup);
    if (r == nullptr) {
        while (PGresult *pg = PQgetResult(h->conn)) PQclear(pg);
        if (savepoint) end_savepoint(h, true);
        return KEL_ENOMEM;
    }
    r->handle = h;
    r->random = random;
    r->savepoint = savepoint;
    if (random) {
        // The last result of the command is the one that counts.
        PGresult *last = nullptr;
        while (PGresult *pg = PQgetResult(h->conn)) {
            PQclear(last);
            last = pg;
        }
        const bool ok = succeeded(last);
        if (savepoint) end_savepoint(h, !ok);
        if (!ok) return fail_result(h, last);
        r->pg = last;
        r->ntuples = PQntuples(last);
        return copy_names(r, last) ? 0 : KEL_ENOMEM;
    }
    PQsetSingleRowMode(h->conn);
    r->streaming = true;
    r->ntuples = -1;
    h->pending = r;
    kel::dbd_driver::track(&h->tracked, &r->link, release_stream);
    pull(r);
    PGresult *first = r->head ? r->head->pg : nullptr;
    if (first == nullptr || r->failed) {
        settle(h);
        PGresult *pg = dequeue(r);
        if (pg == nullptr) return fail_text(h, PGRES_FATAL_ERROR, PQerrorMessage(h->conn));
        keep_text(h, PQresultErrorMessage(pg));
        const int rc = PQresultStatus(pg);
        PQclear(pg);
        return rc;
    }
    return copy_names(r, first) ? 0 : KEL_ENOMEM;
}

// Commands.

// Whether a command may run now: the connection is open, no earlier failure spoilt the
// transaction, and the server is free. In the ignore-errors mode the command runs under a
// savepoint, which *savepoint tells. 0, or the result to give.
int begin_command(kel_dbd_t *h, bool *savepoint) {
    *savepoint = false;
    if (h->conn == nullptr) return misuse(h, "the connection is closed");
    settle(h);
    const kel_dbd_transaction_t *t = h->trans;
    if (t == nullptr) return 0;
    if (t->errnum && !(t->mode & KEL_DBD_TRANSACTION_IGNORE_ERRORS)) {
        keep_text(h, "statement not run: the transaction has failed");
        return PGRES_FATAL_ERROR;
    }
    if (!(t->mode & KEL_DBD_TRANSACTION_IGNORE_ERRORS)) return 0;
    if (const int rc = exec(h, kSavepoint)) return rc;
    *savepoint = true;
    return 0;
}

// Ends a command that ran at once; pg is its result, cleared unless the caller keeps it.
int finish_command(kel_dbd_t *h, PGresult *pg, bool savepoint, int *nrows) {
    const bool ok = succeeded(pg);
    if (savepoint) end_savepoint(h, !ok);
    if (!ok) {
        if (savepoint) {
            keep_text(h, failure_text(h, pg));
            const int rc = pg ? PQresultStatus(pg) : PGRES_FATAL_ERROR;
            PQclear(pg);
            return rc;
        }
        return fail_result(h, pg);
    }
    if (nrows) *nrows = atoi(PQcmdTuples(pg));
    PQclear(pg);
    return 0;
}

// Prepared statements.

// The server type a conversion is declared as, and whether its value goes in binary.
void declare(kel_dbd_type_e type, Oid *oid, int *binary) {
    struct Declared {
        Oid oid;
        int binary;
    };
    static constexpr Declared table[] = {
        {kUnknown, 0},                                 // none
        {kInt2, 1},        {kInt2, 1},    {kInt2, 1},  // signed char, unsigned char, short
        {kInt4, 1},        {kInt4, 1},                 // unsigned short, int
        {kInt8, 1},        {kInt8, 1},                 // unsigned int, long
        {kNumeric, 0},                                 // unsigned long
        {kInt8, 1},        {kNumeric, 0},              // long long, unsigned long long
        {kFloat4, 1},      {kFloat8, 1},               // float, double
        {kUnknown, 0},     {kUnknown, 0},              // string, text: as the context wants
        {kTime, 0},        {kDate, 0},    {kTimestamp, 0}, {kTimestamp, 0},
        {kTimestampTz, 0}, {kBytea, 1},   {kText, 1},  // blob, clob
        {kUnknown, 0},                                 // null
    };
    static_assert(sizeof table / sizeof table[0] == KEL_DBD_TYPE_NULL + 1);
    const Declared &d = table[type >= 0 && type <= KEL_DBD_TYPE_NULL ? type : 0];
    *oid = d.oid;
    *binary = d.binary;
}

int prepare_on_server(kel_dbd_t *h, kel_dbd_prepared_t *p) {
    PGresult *pg = PQprepare(h->conn, p->name, p->query, p->nargs, p->oids);
    if (!succeeded(pg)) return fail_result(h, pg);
    PQclear(pg);
    p->generation = h->generation;
    return 0;
}

void release_prepared(Tracked *t) {
    auto *p = reinterpret_cast<kel_dbd_prepared_t *>(t);
    untrack(&p->link);
    p->handle = nullptr;
}

// Drops the statement on the server too, unless the server forgot it already or a failed
// transaction would refuse.
kel_status_t prepared_cleanup(void *data) {
    auto *p = static_cast<kel_dbd_prepared_t *>(data);
    kel_dbd_t *h = p->handle;
    if (h && h->conn && p->generation == h->generation && PQstatus(h->conn) == CONNECTION_OK &&
        PQtransactionStatus(h->conn) != PQTRANS_INERROR) {
        settle(h);
        if (char *name = PQescapeIdentifier(h->conn, p->name, strlen(p->name))) {
            char sql[kErrorSize];
            kel_snprintf(sql, sizeof sql, "DEALLOCATE %s", name);
            PQfreemem(name);
            PQclear(PQexec(h->conn, sql));
        }
    }
    release_prepared(&p->link);
    return KEL_SUCCESS;
}

// Writes x into out in network order, n bytes.
void put_big_endian(char *out, uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i, x >>= 8) out[i] = static_cast<char>(x & 0xff);
}

// The values of one run, as PQexecPrepared takes them.
class Params {
  public:
    Params(kel_pool_t *pool, int n) : values_(pool, n), lengths_(pool, n), scratch_(pool, n) {}
    bool ok() const { return values_.get() && lengths_.get() && scratch_.get(); }
    const char *const *values() const { return values_.get(); }
    const int *lengths() const { return lengths_.get(); }

    // Puts argument a, declared as oid, as its value says. Null, or what is wrong.
    const char *put(int a, Oid oid, const Value &v) {
        const char **value = &values_.get()[a];
        int *length = &lengths_.get()[a];
        char *room = scratch_.get()[a].bytes;
        switch (v.kind) {
            case Value::kNull:
                *value = nullptr;
                return nullptr;
            case Value::kText:
                *value = v.data;
                return nullptr;
            case Value::kBytes:
                if (v.len > static_cast<size_t>(INT32_MAX)) return "too long for the server";
                *value = v.len ? v.data : "";
                *length = static_cast<int>(v.len);
                return nullptr;
            case Value::kReal:
                if (oid == kFloat4) {
                    const float f = static_cast<float>(v.d);
                    uint32_t bits;
                    memcpy(&bits, &f, sizeof bits);
                    put_big_endian(room, bits, 4);
                    *length = 4;
                } else {
                    uint64_t bits;
                    memcpy(&bits, &v.d, sizeof bits);
                    put_big_endian(room, bits, 8);
                    *length = 8;
                }
                *value = room;
                return nullptr;
            case Value::kSigned:
            case Value::kUnsigned:
                break;
        }
        *value = room;
        if (oid == kNumeric) {
            if (v.kind == Value::kUnsigned) {
                kel_snprintf(room, sizeof(Room), "%llu", static_cast<unsigned long long>(v.u));
            } else {
                kel_snprintf(room, sizeof(Room), "%lld", static_cast<long long>(v.i));
            }
            return nullptr;
        }
        // Every C type is declared wide enough for all its values.
        const int width = oid == kInt2 ? 2 : oid == kInt4 ? 4 : 8;
        put_big_endian(room, static_cast<uint64_t>(v.i), width);
        *length = width;
        return nullptr;
    }

  private:
    struct Room {
        char bytes[24];  // a number in binary, or an unsigned 64-bit one in digits
    };
    kel::dbd_driver::Scratch<const char *> values_;
    kel::dbd_driver::Scratch<int> lengths_;
    kel::dbd_driver::Scratch<Room> scratch_;
};

// Reads the arguments of a run into params. 0, or the result to give.
int gather(kel_dbd_t *h, const kel_dbd_prepared_t *p, Form form, const void *const *vals,
           Params *params) {
    if (!params->ok()) return misuse(h, "out of memory");
    for (int a = 0, v = 0; a < p->nargs; ++a) {
        Value val;
        const char *wrong = kel::dbd_driver::decode(form, p->types[a], vals, &v, &val);
        if (wrong == nullptr) wrong = params->put(a, p->oids[a], val);
        if (wrong != nullptr) {
            char text[kErrorSize];
            kel_snprintf(text, sizeof text, "argument %d: %s", a + 1, wrong);
            return fail_text(h, KEL_EINVAL, text);
        }
    }
    return 0;
}

// Whether the statement can run now, preparing it again on a connection that was reset.
int ready(kel_dbd_t *h, kel_dbd_prepared_t *p, bool *savepoint) {
    *savepoint = false;
    if (p->handle != h) return misuse(h, "the statement is not prepared on this connection");
    if (const int rc = begin_command(h, savepoint)) return rc;
    if (p->generation == h->generation) return 0;
    const int rc = prepare_on_server(h, p);
    if (rc != 0 && *savepoint) end_savepoint(h, true);
    return rc;
}

int run_prepared(kel_pool_t *pool, kel_dbd_t *h, int *nrows, kel_dbd_prepared_t *p, Form form,
                 const void *const *vals) {
    if (h->conn == nullptr) return misuse(h, "the connection is closed");
    Params params(pool, p->nargs);
    if (const int rc = gather(h, p, form, vals, &params)) return rc;
    bool savepoint;
    if (const int rc = ready(h, p, &savepoint)) return rc;
    PGresult *pg = PQexecPrepared(h->conn, p->name, p->nargs, params.values(), params.lengths(),
                                  p->formats, 0);
    return finish_command(h, pg, savepoint, nrows);
}

int select_prepared(kel_pool_t *pool, kel_dbd_t *h, kel_dbd_results_t **res, kel_dbd_prepared_t *p,
                    int random, Form form, const void *const *vals) {
    if (h->conn == nullptr) return misuse(h, "the connection is closed");
    Params params(pool, p->nargs);
    if (const int rc = gather(h, p, form, vals, &params)) return rc;
    bool savepoint;
    if (const int rc = ready(h, p, &savepoint)) return rc;
    if (!PQsendQueryPrepared(h->conn, p->name, p->nargs, params.values(), params.lengths(),
                             p->formats, 0)) {
        if (savepoint) end_savepoint(h, true);
        return fail_text(h, PGRES_FATAL_ERROR, PQerrorMessage(h->conn));
    }
    return start_results(pool, h, res, random, savepoint);
}

// Connections.

// The server's notices (warnings and the like) are not printed: the library prints nothing.
void ignore_notice(void *, const char *) {}

void close_connection(kel_dbd_t *h) {
    if (h->conn == nullptr) return;
    kel::dbd_driver::release_dependents(h);
    h->pending = nullptr;
    PQfinish(h->conn);
    h->conn = nullptr;
}

kel_status_t connection_cleanup(void *data) {
    close_connection(static_cast<kel_dbd_t *>(data));
    return KEL_SUCCESS;
}

// After a reset the server knows nothing of the old session: its statements are prepared
// again on first use, and a transaction that was open is lost.
void after_reset(kel_dbd_t *h) {
    ++h->generation;
    if (kel_dbd_results_t *r = h->pending) release_stream(&r->link);
    if (h->trans && h->trans->errnum == 0) h->trans->errnum = PGRES_FATAL_ERROR;
}

// The operations of the table.

void *native_handle(kel_dbd_t *handle) {
    return handle->conn;
}

kel_dbd_t *open(kel_pool_t *pool, const char *params, const char **error) {
    if (params == nullptr) {
        if (error) *error = "no connection text";
        return nullptr;
    }
    PGconn *conn = PQconnectdb(params);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        if (error) {
            char *text = kel_pstrdup(pool, conn ? PQerrorMessage(conn) : "out of memory");
            if (text) {
                for (char *end = text + strlen(text); end > text && end[-1] == '\n';) *--end = '\0';
            }
            *error = text;
        }
        PQfinish(conn);
        return nullptr;
    }
    auto *h = static_cast<kel_dbd_t *>(kel_pcalloc(pool, sizeof(kel_dbd_t)));
    if (h == nullptr) {
        PQfinish(conn);
        if (error) *error = "out of memory";
        return nullptr;
    }
    PQsetNoticeProcessor(conn, ignore_notice, nullptr);
    h->conn = conn;
    h->pool = pool;
    kel_pool_cleanup_register(pool, h, connection_cleanup, kel_pool_cleanup_null);
    return h;
}

// Whether the server still answers on the connection. libpq learns that the server dropped a
// connection (restarted, or ended the session) only when it next talks to it, so an empty
// statement goes to the server and back; it changes nothing, in a failed transaction too.
bool answers(kel_dbd_t *h) {
    if (PQstatus(h->conn) != CONNECTION_OK) return false;
    settle(h);
    PQclear(PQexec(h->conn, ""));
    return PQstatus(h->conn) == CONNECTION_OK;
}

kel_status_t check_conn(kel_pool_t *, kel_dbd_t *handle) {
    if (handle->conn == nullptr) {
        misuse(handle, "the connection is closed");
        return KEL_EFAILED;
    }
    if (answers(handle)) return KEL_SUCCESS;
    PQreset(handle->conn);
    if (PQstatus(handle->conn) != CONNECTION_OK) {
        keep_text(handle, PQerrorMessage(handle->conn));
        return KEL_EFAILED;
    }
    after_reset(handle);
    return KEL_SUCCESS;
}

kel_status_t close(kel_dbd_t *handle) {
    kel_pool_cleanup_kill(handle->pool, handle, connection_cleanup);
    close_connection(handle);
    return KEL_SUCCESS;
}

// A connection belongs to one database, and its server-side statements with it; another
// database needs another connection (with dbname= in its connection text).
int set_dbname(kel_pool_t *, kel_dbd_t *handle, const char *) {
    keep_text(handle, "a PostgreSQL connection cannot change its database");
    return KEL_ENOTIMPL;
}

int transaction_start(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_transaction_t **trans) {
    if (handle->conn == nullptr) return misuse(handle, "the connection is closed");
    if (handle->trans) return misuse(handle, "a transaction is already open on the connection");
    kel_dbd_transaction_t *t = kel::dbd_driver::transaction_record(pool, trans);
    if (t == nullptr) return misuse(handle, "out of memory");
    settle(handle);
    if (const int rc = exec(handle, "BEGIN")) return rc;
    return kel::dbd_driver::transaction_opened(handle, t, trans);
}

int transaction_end(kel_dbd_transaction_t *trans) {
    if (trans == nullptr) return 0;
    if (trans->handle == nullptr) return kel::dbd_driver::end_ended(trans, PGRES_FATAL_ERROR);
    kel_dbd_t *h = trans->handle;
    settle(h);
    h->trans = nullptr;
    trans->handle = nullptr;
    if (PQtransactionStatus(h->conn) == PQTRANS_IDLE) {
        // Lost with a reset of the connection.
        keep_text(h, "the transaction was lost with the connection");
        return trans->mode & KEL_DBD_TRANSACTION_ROLLBACK ? 0 : PGRES_FATAL_ERROR;
    }
    if (trans->mode & KEL_DBD_TRANSACTION_ROLLBACK) return exec(h, "ROLLBACK");
    if (trans->errnum || PQtransactionStatus(h->conn) == PQTRANS_INERROR) {
        exec(h, "ROLLBACK");
        keep_text(h, "the transaction was rolled back: a statement failed");
        return trans->errnum ? trans->errnum : PGRES_FATAL_ERROR;
    }
    PGresult *pg = PQexec(h->conn, "COMMIT");
    if (!succeeded(pg)) return fail_result(h, pg);
    // The server answers a commit of a failed transaction with a rollback.
    const bool rolled_back = strcmp(PQcmdStatus(pg), "ROLLBACK") == 0;
    PQclear(pg);
    if (rolled_back) {
        keep_text(h, "the transaction was rolled back by the server");
        return PGRES_FATAL_ERROR;
    }
    return 0;
}

int query(kel_dbd_t *handle, int *nrows, const char *statement) {
    bool savepoint;
    if (const int rc = begin_command(handle, &savepoint)) return rc;
    PGresult *pg = PQexec(handle->conn, statement ? statement : "");
    return finish_command(handle, pg, savepoint, nrows);
}

int select(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res, const char *statement,
           int random) {
    bool savepoint;
    if (const int rc = begin_command(handle, &savepoint)) return rc;
    if (!PQsendQuery(handle->conn, statement ? statement : "")) {
        if (savepoint) end_savepoint(handle, true);
        return fail_text(handle, PGRES_FATAL_ERROR, PQerrorMessage(handle->conn));
    }
    return start_results(pool, handle, res, random, savepoint);
}

int num_cols(kel_dbd_results_t *res) {
    return res->ncols;
}

int num_tuples(kel_dbd_results_t *res) {
    return res->random ? res->ntuples : -1;
}

// The next row of a sequential result set into res->pg: 0, KEL_DBD_NO_ROW at the end, or the
// server's error.
int next_row(kel_dbd_results_t *res) {
    for (;;) {
        PGresult *pg = dequeue(res);
        if (pg == nullptr) {
            if (!res->streaming || res->handle == nullptr || !pull(res)) return KEL_DBD_NO_ROW;
            continue;
        }
        const ExecStatusType st = PQresultStatus(pg);
        if (st == PGRES_SINGLE_TUPLE) {
            PQclear(res->pg);
            res->pg = pg;
            return 0;
        }
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            if (res->handle) keep_text(res->handle, PQresultErrorMessage(pg));
            PQclear(pg);
            return st;
        }
        PQclear(pg);  // the end of the rows; the stream ends with a null result
    }
}

int get_row(kel_pool_t *pool, kel_dbd_results_t *res, kel_dbd_row_t **row, int rownum) {
    const int want = kel::dbd_driver::wanted_row(rownum, res->current);
    if (res->random) {
        if (want < 1 || want > res->ntuples) return KEL_DBD_NO_ROW;
    } else {
        if (res->done || want <= res->current) return KEL_DBD_NO_ROW;  // forward only
        while (res->current < want) {
            if (const int rc = next_row(res)) {
                // Nothing more will come: the next asks get no row.
                res->done = true;
                PQclear(res->pg);
                res->pg = nullptr;
                return rc;
            }
            ++res->current;
        }
    }
    kel_dbd_row_t *r = *row;
    if (r == nullptr) {
        r = static_cast<kel_dbd_row_t *>(kel_palloc(pool, sizeof *r));
        if (r == nullptr) return KEL_ENOMEM;
    }
    res->current = want;
    *r = {res, pool, res->pg, res->random ? want - 1 : 0, want};
    *row = r;
    return 0;
}

// Whether column col of the row can be read: in range, and for a sequential result set still
// the row it is on.
bool readable(const kel_dbd_row_t *row, int col) {
    const kel_dbd_results_t *res = row->res;
    return col >= 0 && col < res->ncols && row->pg != nullptr &&
           (res->random || (row->rownum == res->current && row->pg == res->pg));
}

const char *get_entry(const kel_dbd_row_t *row, int col) {
    if (!readable(row, col) || PQgetisnull(row->pg, row->index, col)) return nullptr;
    return PQgetvalue(row->pg, row->index, col);
}

const char *error(kel_dbd_t *handle, int errnum) {
    if (errnum == 0) return "no error";
    return handle->error[0] ? handle->error : "unknown error";
}

const char *escape(kel_pool_t *pool, const char *string, kel_dbd_t *handle) {
    if (string == nullptr) return nullptr;
    if (handle->conn == nullptr) {
        misuse(handle, "the connection is closed");
        return nullptr;
    }
    const size_t len = strlen(string);
    if (len > (SIZE_MAX - 1) / 2) return nullptr;
    char *out = static_cast<char *>(kel_palloc(pool, 2 * len + 1));
    if (out == nullptr) return nullptr;
    int failed = 0;
    PQescapeStringConn(handle->conn, out, string, len, &failed);
    if (failed) {
        keep_text(handle, PQerrorMessage(handle->conn));
        return nullptr;
    }
    return out;
}

int prepare(kel_pool_t *pool, kel_dbd_t *handle, const char *query, const char *label, int nargs,
            int nvals, kel_dbd_type_e *types, kel_dbd_prepared_t **statement) {
    if (handle->conn == nullptr) return misuse(handle, "the connection is closed");
    auto *p = static_cast<kel_dbd_prepared_t *>(kel_pcalloc(pool, sizeof(kel_dbd_prepared_t)));
    Oid *oids = static_cast<Oid *>(kel_palloc(pool, sizeof(Oid) * (nargs + 1)));
    int *formats = static_cast<int *>(kel_palloc(pool, sizeof(int) * (nargs + 1)));
    const char *name =
        label ? kel_pstrdup(pool, label) : kel_psprintf(pool, "kel_dbd_%lu", ++handle->statements);
    const char *text = kel_pstrdup(pool, query);
    if (!p || !oids || !formats || !name || !text) return misuse(handle, "out of memory");
    for (int a = 0; a < nargs; ++a) declare(types[a], &oids[a], &formats[a]);
    *p = kel_dbd_prepared_t{{}, handle, name, text, nargs, nvals, types, oids, formats, 0};
    bool savepoint;
    if (const int rc = begin_command(handle, &savepoint)) return rc;
    const int rc = prepare_on_server(handle, p);
    if (savepoint) end_savepoint(handle, rc != 0);
    if (rc != 0) return rc;
    kel::dbd_driver::track(&handle->tracked, &p->link, release_prepared);
    kel_pool_cleanup_register(pool, p, prepared_cleanup, kel_pool_cleanup_null);
    *statement = p;
    return 0;
}

int nvals(const kel_dbd_prepared_t *statement) {
    return statement->nvals;
}

using Forms = kel::dbd_driver::PreparedForms<run_prepared, select_prepared, nvals, KEL_ENOMEM>;

// The bytes of a blob or clob column: a bytea column comes as text in the server's escape
// format and is decoded into the row's pool.
kel_status_t lob_of(const kel_dbd_row_t *row, int col, kel_dbd_blob_t *blob) {
    const char *text = PQgetvalue(row->pg, row->index, col);
    const size_t len = static_cast<size_t>(PQgetlength(row->pg, row->index, col));
    if (PQftype(row->pg, col) != kBytea) {
        *blob = {text, len};
        return KEL_SUCCESS;
    }
    size_t n = 0;
    unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &n);
    if (bytes == nullptr) return KEL_ENOMEM;
    char *copy = static_cast<char *>(kel_palloc(row->pool, n + 1));
    if (copy != nullptr) {
        memcpy(copy, bytes, n);
        copy[n] = '\0';
    }
    PQfreemem(bytes);
    if (copy == nullptr) return KEL_ENOMEM;
    *blob = {copy, n};
    return KEL_SUCCESS;
}

kel_status_t datum_get(const kel_dbd_row_t *row, int col, kel_dbd_type_e type, void *data) {
    if (!readable(row, col)) return KEL_EINVAL;
    if (PQgetisnull(row->pg, row->index, col)) return KEL_ENOENT;
    const char *text = PQgetvalue(row->pg, row->index, col);
    if (kel::dbd_driver::is_integer(type) || kel::dbd_driver::is_real(type)) {
        const size_t len = static_cast<size_t>(PQgetlength(row->pg, row->index, col));
        return kel::dbd_driver::store_number_text(type, text, len, data);
    }
    if (kel::dbd_driver::is_text(type)) {
        memcpy(data, &text, sizeof text);
        return KEL_SUCCESS;
    }
    if (kel::dbd_driver::is_lob(type)) {
        kel_dbd_blob_t blob;
        const kel_status_t rv = lob_of(row, col, &blob);
        if (rv == KEL_SUCCESS) memcpy(data, &blob, sizeof blob);
        return rv;
    }
    return type == KEL_DBD_TYPE_NULL ? KEL_SUCCESS : KEL_EINVAL;
}

}  // namespace kel::dbd_pgsql

namespace drv = kel::dbd_pgsql;

extern "C" KEL_EXPORT const kel_dbd_driver_t kel_dbd_pgsql_driver = {
    .name = "pgsql",
    .init = nullptr,
    .native_handle = drv::native_handle,
    .open = drv::open,
    .check_conn = drv::check_conn,
    .close = drv::close,
    .set_dbname = drv::set_dbname,
    .transaction_start = drv::transaction_start,
    .transaction_end = drv::transaction_end,
    .query = drv::query,
    .select = drv::select,
    .num_cols = drv::num_cols,
    .num_tuples = drv::num_tuples,
    .get_row = drv::get_row,
    .get_entry = drv::get_entry,
    .error = drv::error,
    .escape = drv::escape,
    .prepare = drv::prepare,
    .pvquery = drv::Forms::pvquery,
    .pvselect = drv::Forms::pvselect,
    .pquery = drv::Forms::pquery,
    .pselect = drv::Forms::pselect,
    .get_name = kel::dbd_driver::column_name<kel_dbd_results_t>,
    .transaction_mode_get = kel::dbd_driver::mode_of<kel_dbd_transaction_t>,
    .transaction_mode_set = kel::dbd_driver::set_mode<kel_dbd_transaction_t>,
    .placeholder_format = "$%d",
    .pvbquery = drv::Forms::pvbquery,
    .pvbselect = drv::Forms::pvbselect,
    .pbquery = drv::Forms::pbquery,
    .pbselect = drv::Forms::pbselect,
    .datum_get = drv::datum_get,
};
