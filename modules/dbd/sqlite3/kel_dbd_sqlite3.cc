// SPDX-License-Identifier: MIT
// The SQLite driver of the SQL front end: a connection is one database file (or ":memory:"),
// prepared statements are SQLite statements with "?N" parameters, and results are read from
// the statement as it steps (sequential) or copied into the pool (random access).
//
// Results are SQLite's result codes, KEL_DBD_NO_ROW from get_row, and KEL_ENOTIMPL from
// set_dbname. Statements, result sets and transactions belong to their connection: closing it
// (or clearing its pool) releases them, and what is left of them afterwards reports an error.
#include <sqlite3.h>
#include <string.h>

#include "../driver_values.h"
#include "kel_dbd.h"
#include "kel_strings.h"

namespace {

using kel::dbd_driver::Form;
using kel::dbd_driver::Tracked;
using kel::dbd_driver::Value;

constexpr size_t kErrorSize = 512;
// How long a statement waits for another connection's lock on the file before it fails.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

struct kel_dbd_t {
    sqlite3 *db;  // null once closed
    kel_pool_t *pool;
    kel_dbd_transaction_t *trans;  // the open transaction, or null
    Tracked tracked;               // list head
    char error[kErrorSize];        // the text of the last failure
};

struct kel_dbd_transaction_t {
    kel_dbd_t *handle;  // null once ended
    int mode;
    int errnum;     // the first failure inside the transaction
    bool orphaned;  // its connection closed while it was open, so it rolled back
};

struct kel_dbd_prepared_t {
    Tracked link;
    sqlite3_stmt *stmt;  // null once released
    kel_dbd_t *handle;
    int nargs;
    int nvals;
    const kel_dbd_type_e *types;
    kel_dbd_results_t *active;  // the sequential result set stepping the statement
};

namespace {

// A copied column of a random-access result set.
struct Cell {
    int type;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    sqlite3_int64 i;
    double d;
    const char *bytes;  // text (terminated) or blob bytes
    int len;
};

}  // namespace

struct kel_dbd_results_t {
    Tracked link;  // only while it steps a statement of its own
    kel_dbd_t *handle;
    kel_pool_t *pool;
    sqlite3_stmt *stmt;            // sequential: the statement stepping, null when done
    kel_dbd_prepared_t *prepared;  // the prepared statement stmt belongs to, or null
    int random;
    int ncols;
    int ntuples;  // random access only
    int current;  // number of the row last read
    const char **names;
    Cell *cells;  // random access: ntuples rows of ncols cells
};

struct kel_dbd_row_t {
    kel_dbd_results_t *res;
    const Cell *cells;  // random access; a sequential row reads the statement
    int rownum;
};

// Named, so the table below can tell these functions from the C library's open and close.
namespace kel::dbd_sqlite3 {

using kel::dbd_driver::untrack;

void track(kel_dbd_t *h, Tracked *t, void (*release)(Tracked *)) {
    kel::dbd_driver::track(&h->tracked, t, release);
}

// Errors.

void note_failure(kel_dbd_t *h, int rc) {
    kel_dbd_transaction_t *t = h->trans;
    if (t == nullptr) return;
    // SQLite itself rolls a transaction back after some failures (a full disk, an I/O error);
    // then it is gone whatever the mode.
    const bool gone = sqlite3_get_autocommit(h->db) != 0;
    if ((gone || !(t->mode & KEL_DBD_TRANSACTION_IGNORE_ERRORS)) && t->errnum == 0) t->errnum = rc;
}

// A use of the driver that cannot work (a closed connection, a second transaction): the text
// is kept, but no statement failed, so an open transaction is not spoilt.
int misuse(kel_dbd_t *h, const char *text) {
    kel_cpystrn(h->error, text, sizeof h->error);
    return SQLITE_MISUSE;
}

int fail_text(kel_dbd_t *h, int rc, const char *text) {
    kel_cpystrn(h->error, text, sizeof h->error);
    if (h->db) note_failure(h, rc);
    return rc;
}

int fail(kel_dbd_t *h, int rc) {
    return fail_text(h, rc, sqlite3_errmsg(h->db));
}

// Whether a statement may run now: the connection is open and no earlier failure spoilt the
// transaction. 0, or the result to give.
int refuse(kel_dbd_t *h) {
    if (h->db == nullptr) return misuse(h, "the connection is closed");
    const kel_dbd_transaction_t *t = h->trans;
    if (t && t->errnum && !(t->mode & KEL_DBD_TRANSACTION_IGNORE_ERRORS)) {
        kel_cpystrn(h->error, "statement not run: the transaction has failed", sizeof h->error);
        return SQLITE_ABORT;
    }
    return 0;
}

// Runs one statement of the driver's own (transaction control), reporting failures.
int exec(kel_dbd_t *h, const char *sql) {
    const int rc = sqlite3_exec(h->db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : fail_text(h, rc, sqlite3_errmsg(h->db));
}

// Steps a statement that returns no rows to its end; *nrows gets the rows it changed.
int run(kel_dbd_t *h, sqlite3_stmt *stmt, int *nrows) {
    const sqlite3_int64 before = sqlite3_total_changes64(h->db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(h, rc);
    // sqlite3_changes keeps the count of the last statement that changed rows; only trust it
    // when this one did.
    if (nrows) *nrows = sqlite3_total_changes64(h->db) != before ? sqlite3_changes(h->db) : 0;
    return 0;
}

// Result sets.

// Stops a result set stepping its statement: a prepared statement is reset for its next run,
// a statement of its own finalized.
void finish(kel_dbd_results_t *r) {
    if (r->stmt == nullptr) return;
    if (r->prepared) {
        sqlite3_reset(r->stmt);
        if (r->prepared->active == r) r->prepared->active = nullptr;
    } else {
        untrack(&r->link);
        sqlite3_finalize(r->stmt);
    }
    r->stmt = nullptr;
    r->prepared = nullptr;
}

void release_results(Tracked *t) {
    finish(reinterpret_cast<kel_dbd_results_t *>(t));
}

kel_status_t results_cleanup(void *data) {
    finish(static_cast<kel_dbd_results_t *>(data));
    return KEL_SUCCESS;
}

// Copies the current row of stmt into cells.
bool copy_row(kel_pool_t *pool, sqlite3_stmt *stmt, Cell *cells, int ncols) {
    for (int c = 0; c < ncols; ++c) {
        Cell &cell = cells[c];
        cell = Cell{sqlite3_column_type(stmt, c), 0, 0, nullptr, 0};
        if (cell.type == SQLITE_NULL) continue;
        if (cell.type == SQLITE_INTEGER) cell.i = sqlite3_column_int64(stmt, c);
        if (cell.type == SQLITE_FLOAT) cell.d = sqlite3_column_double(stmt, c);
        // A blob keeps its bytes; everything else its text, as get_entry gives it.
        const void *src =
            cell.type == SQLITE_BLOB ? sqlite3_column_blob(stmt, c) : sqlite3_column_text(stmt, c);
        cell.len = sqlite3_column_bytes(stmt, c);
        char *copy = static_cast<char *>(kel_palloc(pool, static_cast<size_t>(cell.len) + 1));
        if (copy == nullptr) return false;
        if (cell.len > 0) memcpy(copy, src, static_cast<size_t>(cell.len));
        copy[cell.len] = '\0';
        cell.bytes = copy;
    }
    return true;
}

// Steps stmt to its end, copying every row.
int fetch_all(kel_dbd_t *h, kel_dbd_results_t *r, sqlite3_stmt *stmt) {
    int capacity = 0, rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (r->ntuples == capacity) {
            capacity = capacity ? capacity * 2 : 4;
            const size_t bytes = sizeof(Cell) * static_cast<size_t>(capacity) * r->ncols;
            auto *grown = static_cast<Cell *>(kel_palloc(r->pool, bytes));
            if (grown == nullptr) return fail_text(h, SQLITE_NOMEM, "out of memory");
            if (r->ntuples) memcpy(grown, r->cells, sizeof(Cell) * r->ntuples * r->ncols);
            r->cells = grown;
        }
        if (!copy_row(r->pool, stmt, r->cells + static_cast<size_t>(r->ntuples) * r->ncols,
                      r->ncols))
            return fail_text(h, SQLITE_NOMEM, "out of memory");
        ++r->ntuples;
    }
    return rc == SQLITE_DONE ? 0 : fail(h, rc);
}

// Makes the result set of stmt (a prepared statement's when prepared is not null, else one
// the result set owns and finalizes).
int start_results(kel_pool_t *pool, kel_dbd_t *h, kel_dbd_results_t **res, sqlite3_stmt *stmt,
                  kel_dbd_prepared_t *prepared, int random) {
    kel_dbd_results_t *r = kel::dbd_driver::results_for(pool, res, results_cleanup);
    if (r == nullptr) {
        if (!prepared) sqlite3_finalize(stmt);
        return fail_text(h, SQLITE_NOMEM, "out of memory");
    }
    r->handle = h;
    r->random = random;
    r->stmt = stmt;
    r->prepared = prepared;
    if (prepared) {
        prepared->active = r;
    } else {
        track(h, &r->link, release_results);
    }
    r->ncols = sqlite3_column_count(stmt);
    r->names = static_cast<const char **>(kel_pcalloc(pool, sizeof(char *) * (r->ncols + 1)));
    if (r->names == nullptr) {
        finish(r);
        return fail_text(h, SQLITE_NOMEM, "out of memory");
    }
    for (int c = 0; c < r->ncols; ++c)
        r->names[c] = kel_pstrdup(pool, sqlite3_column_name(stmt, c));
    if (!random) {
        r->ntuples = -1;
        return 0;
    }
    const int rc = fetch_all(h, r, stmt);
    finish(r);
    return rc;
}

// Prepared statements.

void release_prepared(Tracked *t) {
    auto *p = reinterpret_cast<kel_dbd_prepared_t *>(t);
    untrack(&p->link);
    if (p->active) {
        p->active->stmt = nullptr;
        p->active->prepared = nullptr;
        p->active = nullptr;
    }
    if (p->stmt) sqlite3_finalize(p->stmt);
    p->stmt = nullptr;
    p->handle = nullptr;
}

kel_status_t prepared_cleanup(void *data) {
    release_prepared(&static_cast<kel_dbd_prepared_t *>(data)->link);
    return KEL_SUCCESS;
}

// Binds the arguments of a run; destructor says whether SQLite must copy them (when the
// statement goes on stepping after the call).
int bind(kel_dbd_t *h, kel_dbd_prepared_t *p, Form form, const void *const *vals,
         sqlite3_destructor_type destructor) {
    sqlite3_stmt *stmt = p->stmt;
    for (int a = 0, v = 0; a < p->nargs; ++a) {
        const kel_dbd_type_e type = p->types[a];
        Value val;
        if (const char *wrong = kel::dbd_driver::decode(form, type, vals, &v, &val)) {
            char text[kErrorSize];
            kel_snprintf(text, sizeof text, "argument %d: %s", a + 1, wrong);
            return fail_text(h, SQLITE_MISMATCH, text);
        }
        const int n = a + 1;
        int rc = SQLITE_OK;
        switch (val.kind) {
            case Value::kNull:
                rc = sqlite3_bind_null(stmt, n);
                break;
            case Value::kSigned:
                rc = sqlite3_bind_int64(stmt, n, val.i);
                break;
            case Value::kUnsigned: {
                // Beyond SQLite's integers: keep every digit as text.
                char digits[24];
                const int len = kel_snprintf(digits, sizeof digits, "%llu",
                                             static_cast<unsigned long long>(val.u));
                rc = sqlite3_bind_text(stmt, n, digits, len, SQLITE_TRANSIENT);
                break;
            }
            case Value::kReal:
                rc = sqlite3_bind_double(stmt, n, val.d);
                break;
            case Value::kText:
                rc = sqlite3_bind_text64(stmt, n, val.data, val.len, destructor, SQLITE_UTF8);
                break;
            case Value::kBytes:
                if (type == KEL_DBD_TYPE_CLOB)
                    rc = sqlite3_bind_text64(stmt, n, val.data, val.len, destructor, SQLITE_UTF8);
                else if (val.len == 0)  // a null pointer would bind NULL
                    rc = sqlite3_bind_zeroblob(stmt, n, 0);
                else
                    rc = sqlite3_bind_blob64(stmt, n, val.data, val.len, destructor);
                break;
        }
        if (rc != SQLITE_OK) return fail(h, rc);
    }
    return 0;
}

// Whether a prepared statement can run now, leaving any sequential result set still stepping
// it without its statement. 0, or the result to give.
int ready(kel_dbd_t *h, kel_dbd_prepared_t *p) {
    if (const int rc = refuse(h)) return rc;
    if (p->stmt == nullptr || p->handle != h)
        return misuse(h, "the statement is not prepared on this connection");
    if (p->active) finish(p->active);
    return 0;
}

int run_prepared(kel_pool_t *, kel_dbd_t *h, int *nrows, kel_dbd_prepared_t *p, Form form,
                 const void *const *vals) {
    if (const int rc = ready(h, p)) return rc;
    int rc = bind(h, p, form, vals, SQLITE_STATIC);
    if (rc == 0) rc = run(h, p->stmt, nrows);
    sqlite3_reset(p->stmt);
    return rc;
}

int select_prepared(kel_pool_t *pool, kel_dbd_t *h, kel_dbd_results_t **res, kel_dbd_prepared_t *p,
                    int random, Form form, const void *const *vals) {
    if (const int rc = ready(h, p)) return rc;
    // A sequential result set steps on after the call, when the caller's values may be gone.
    const int rc = bind(h, p, form, vals, random ? SQLITE_STATIC : SQLITE_TRANSIENT);
    if (rc != 0) {
        sqlite3_reset(p->stmt);
        return rc;
    }
    return start_results(pool, h, res, p->stmt, p, random);
}

// Connections.

void close_connection(kel_dbd_t *h) {
    if (h->db == nullptr) return;
    kel::dbd_driver::release_dependents(h);  // an open transaction rolls back with it
    sqlite3_close_v2(h->db);
    h->db = nullptr;
}

kel_status_t connection_cleanup(void *data) {
    close_connection(static_cast<kel_dbd_t *>(data));
    return KEL_SUCCESS;
}

// The operations of the table.

void *native_handle(kel_dbd_t *handle) {
    return handle->db;
}

kel_dbd_t *open(kel_pool_t *pool, const char *params, const char **error) {
    if (params == nullptr) {
        if (error) *error = "no database file name";
        return nullptr;
    }
    sqlite3 *db = nullptr;
    // Each connection is used by one thread at a time, so SQLite's own locking is not needed.
    const int rc = sqlite3_open_v2(
        params, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = kel_pstrdup(pool, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    auto *h = static_cast<kel_dbd_t *>(kel_pcalloc(pool, sizeof(kel_dbd_t)));
    if (h == nullptr) {
        sqlite3_close(db);
        if (error) *error = "out of memory";
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    h->db = db;
    h->pool = pool;
    kel_pool_cleanup_register(pool, h, connection_cleanup, kel_pool_cleanup_null);
    return h;
}

// SQLite opens files lazily: reading the schema version shows whether the file is a database.
kel_status_t check_conn(kel_pool_t *, kel_dbd_t *handle) {
    if (handle->db == nullptr) {
        misuse(handle, "the connection is closed");
        return KEL_EFAILED;
    }
    return exec(handle, "PRAGMA schema_version") == 0 ? KEL_SUCCESS : KEL_EFAILED;
}

kel_status_t close(kel_dbd_t *handle) {
    kel_pool_cleanup_kill(handle->pool, handle, connection_cleanup);
    close_connection(handle);
    return KEL_SUCCESS;
}

// A connection is one database file, and its statements stay bound to it: there is no other
// database to switch to (ATTACH through query adds one beside it).
int set_dbname(kel_pool_t *, kel_dbd_t *handle, const char *) {
    misuse(handle, "a SQLite connection is one database file");
    return KEL_ENOTIMPL;
}

int transaction_start(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_transaction_t **trans) {
    if (handle->db == nullptr) return misuse(handle, "the connection is closed");
    if (handle->trans) return misuse(handle, "a transaction is already open on the connection");
    kel_dbd_transaction_t *t = kel::dbd_driver::transaction_record(pool, trans);
    if (t == nullptr) return fail_text(handle, SQLITE_NOMEM, "out of memory");
    if (const int rc = exec(handle, "BEGIN")) return rc;
    return kel::dbd_driver::transaction_opened(handle, t, trans);
}

int transaction_end(kel_dbd_transaction_t *trans) {
    if (trans == nullptr) return 0;
    if (trans->handle == nullptr) return kel::dbd_driver::end_ended(trans, SQLITE_ABORT);
    kel_dbd_t *h = trans->handle;
    h->trans = nullptr;
    trans->handle = nullptr;
    if (sqlite3_get_autocommit(h->db)) {
        // SQLite rolled it back already, after the failure noted.
        return trans->errnum ? fail_text(h, trans->errnum, "the transaction was rolled back") : 0;
    }
    if (trans->mode & KEL_DBD_TRANSACTION_ROLLBACK) return exec(h, "ROLLBACK");
    if (trans->errnum) {
        exec(h, "ROLLBACK");
        return fail_text(h, trans->errnum, "the transaction was rolled back: a statement failed");
    }
    const int rc = exec(h, "COMMIT");
    // A commit that failed (a busy lock, a deferred constraint) leaves the transaction open;
    // end it so the connection stays usable.
    if (rc != 0 && !sqlite3_get_autocommit(h->db))
        sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int query(kel_dbd_t *handle, int *nrows, const char *statement) {
    if (const int rc = refuse(handle)) return rc;
    int changed = 0;
    // Runs every statement of the text; the count is the last one's.
    for (const char *sql = statement; sql && *sql;) {
        sqlite3_stmt *stmt = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v2(handle->db, sql, -1, &stmt, &tail);
        if (rc != SQLITE_OK) return fail(handle, rc);
        sql = tail;
        if (stmt == nullptr) continue;  // only space or a comment
        rc = run(handle, stmt, &changed);
        sqlite3_finalize(stmt);
        if (rc != 0) return rc;
    }
    if (nrows) *nrows = changed;
    return 0;
}

int select(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res, const char *statement,
           int random) {
    if (const int rc = refuse(handle)) return rc;
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(handle->db, statement ? statement : "", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(handle, rc);
    if (stmt == nullptr) return fail_text(handle, SQLITE_MISUSE, "no statement to run");
    return start_results(pool, handle, res, stmt, nullptr, random);
}

int num_cols(kel_dbd_results_t *res) {
    return res->ncols;
}

int num_tuples(kel_dbd_results_t *res) {
    return res->random ? res->ntuples : -1;
}

int get_row(kel_pool_t *pool, kel_dbd_results_t *res, kel_dbd_row_t **row, int rownum) {
    const int want = kel::dbd_driver::wanted_row(rownum, res->current);
    if (res->random) {
        if (want < 1 || want > res->ntuples) return KEL_DBD_NO_ROW;
    } else {
        // Forward only: rows may be skipped, never read again.
        if (want <= res->current) return KEL_DBD_NO_ROW;
        while (res->stmt && res->current < want) {
            const int rc = sqlite3_step(res->stmt);
            if (rc == SQLITE_ROW) {
                ++res->current;
                continue;
            }
            if (rc != SQLITE_DONE && res->handle && res->handle->db) fail(res->handle, rc);
            finish(res);
            return rc == SQLITE_DONE ? KEL_DBD_NO_ROW : rc;
        }
        if (res->stmt == nullptr) return KEL_DBD_NO_ROW;
    }
    kel_dbd_row_t *r = *row;
    if (r == nullptr) {
        r = static_cast<kel_dbd_row_t *>(kel_palloc(pool, sizeof *r));
        if (r == nullptr) return SQLITE_NOMEM;
    }
    res->current = want;
    r->res = res;
    r->rownum = want;
    r->cells = res->random ? res->cells + static_cast<size_t>(want - 1) * res->ncols : nullptr;
    *row = r;
    return 0;
}

// The cell of column col of the row: copied, or read from the statement while it stays on
// that row. False for a column out of range or a row the statement has left.
bool cell_of(const kel_dbd_row_t *row, int col, Cell *cell) {
    const kel_dbd_results_t *res = row->res;
    if (col < 0 || col >= res->ncols) return false;
    if (row->cells) {
        *cell = row->cells[col];
        return true;
    }
    sqlite3_stmt *stmt = res->stmt;
    if (stmt == nullptr || row->rownum != res->current) return false;
    *cell = Cell{sqlite3_column_type(stmt, col), 0, 0, nullptr, 0};
    switch (cell->type) {
        case SQLITE_INTEGER:
            cell->i = sqlite3_column_int64(stmt, col);
            break;
        case SQLITE_FLOAT:
            cell->d = sqlite3_column_double(stmt, col);
            break;
        case SQLITE_BLOB:
            cell->bytes = static_cast<const char *>(sqlite3_column_blob(stmt, col));
            cell->len = sqlite3_column_bytes(stmt, col);
            if (cell->bytes == nullptr) cell->bytes = "";  // an empty blob
            return true;
        default:
            break;
    }
    if (cell->type != SQLITE_NULL) {
        cell->bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
        cell->len = sqlite3_column_bytes(stmt, col);
    }
    return true;
}

const char *get_entry(const kel_dbd_row_t *row, int col) {
    Cell cell;
    if (!cell_of(row, col, &cell) || cell.type == SQLITE_NULL) return nullptr;
    if (cell.type == SQLITE_BLOB && !row->cells)  // the text form of a blob, terminated
        return reinterpret_cast<const char *>(sqlite3_column_text(row->res->stmt, col));
    return cell.bytes;
}

const char *error(kel_dbd_t *handle, int errnum) {
    if (errnum == 0) return sqlite3_errstr(SQLITE_OK);
    return handle->error[0] ? handle->error : sqlite3_errstr(errnum);
}

const char *escape(kel_pool_t *pool, const char *string, kel_dbd_t *) {
    if (string == nullptr) return nullptr;
    char *quoted = sqlite3_mprintf("%q", string);
    if (quoted == nullptr) return nullptr;
    const char *copy = kel_pstrdup(pool, quoted);
    sqlite3_free(quoted);
    return copy;
}

// Whether the parameters of stmt are exactly ?1 to ?nargs, as the front end wrote them.
bool parameters_match(sqlite3_stmt *stmt, int nargs) {
    if (sqlite3_bind_parameter_count(stmt) != nargs) return false;
    for (int i = 1; i <= nargs; ++i) {
        const char *name = sqlite3_bind_parameter_name(stmt, i);
        char want[16];
        kel_snprintf(want, sizeof want, "?%d", i);
        if (name == nullptr || strcmp(name, want) != 0) return false;
    }
    return true;
}

int prepare(kel_pool_t *pool, kel_dbd_t *handle, const char *query, const char *, int nargs,
            int nvals, kel_dbd_type_e *types, kel_dbd_prepared_t **statement) {
    if (handle->db == nullptr) return misuse(handle, "the connection is closed");
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v3(handle->db, query, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(handle, rc);
    if (stmt == nullptr) return fail_text(handle, SQLITE_MISUSE, "no statement to prepare");
    // A placeholder inside a quoted literal is no parameter: every argument must have its own.
    if (!parameters_match(stmt, nargs)) {
        char text[kErrorSize];
        kel_snprintf(text, sizeof text,
                     "the statement does not have its %d arguments as parameters", nargs);
        sqlite3_finalize(stmt);
        return fail_text(handle, SQLITE_RANGE, text);
    }
    auto *p = static_cast<kel_dbd_prepared_t *>(kel_palloc(pool, sizeof(kel_dbd_prepared_t)));
    if (p == nullptr) {
        sqlite3_finalize(stmt);
        return fail_text(handle, SQLITE_NOMEM, "out of memory");
    }
    *p = kel_dbd_prepared_t{{}, stmt, handle, nargs, nvals, types, nullptr};
    track(handle, &p->link, release_prepared);
    kel_pool_cleanup_register(pool, p, prepared_cleanup, kel_pool_cleanup_null);
    *statement = p;
    return 0;
}

int nvals(const kel_dbd_prepared_t *statement) {
    return statement->nvals;
}

using Forms = kel::dbd_driver::PreparedForms<run_prepared, select_prepared, nvals, SQLITE_NOMEM>;

kel_status_t datum_get(const kel_dbd_row_t *row, int col, kel_dbd_type_e type, void *data) {
    Cell cell;
    if (!cell_of(row, col, &cell)) return KEL_EINVAL;
    if (cell.type == SQLITE_NULL) return KEL_ENOENT;
    if (kel::dbd_driver::is_integer(type) || kel::dbd_driver::is_real(type)) {
        if (cell.type == SQLITE_INTEGER)
            return kel::dbd_driver::store_number(type, Value{Value::kSigned, cell.i}, data);
        if (cell.type == SQLITE_FLOAT)
            return kel::dbd_driver::store_number(type, Value{Value::kReal, 0, 0, cell.d}, data);
        if (cell.type == SQLITE_TEXT)
            return kel::dbd_driver::store_number_text(type, cell.bytes,
                                                      static_cast<size_t>(cell.len), data);
        return KEL_EINVAL;  // a blob is no number
    }
    if (kel::dbd_driver::is_text(type)) {
        const char *text = get_entry(row, col);
        memcpy(data, &text, sizeof text);
        return KEL_SUCCESS;
    }
    if (kel::dbd_driver::is_lob(type)) {
        const kel_dbd_blob_t blob = {cell.bytes, static_cast<kel_size_t>(cell.len)};
        memcpy(data, &blob, sizeof blob);
        return KEL_SUCCESS;
    }
    return type == KEL_DBD_TYPE_NULL ? KEL_SUCCESS : KEL_EINVAL;
}

}  // namespace kel::dbd_sqlite3

namespace drv = kel::dbd_sqlite3;

extern "C" KEL_EXPORT const kel_dbd_driver_t kel_dbd_sqlite3_driver = {
    .name = "sqlite3",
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
    .placeholder_format = "?%d",
    .pvbquery = drv::Forms::pvbquery,
    .pvbselect = drv::Forms::pvbselect,
    .pbquery = drv::Forms::pbquery,
    .pbselect = drv::Forms::pbselect,
    .datum_get = drv::datum_get,
};
