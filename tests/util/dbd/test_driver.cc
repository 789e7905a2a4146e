// SPDX-License-Identifier: MIT
// A driver module for the front-end tests. It talks to no database: every operation records
// how it was called (see test_driver.h) and returns a result of its own, so the tests can see
// what the front end passes on and what it gives back. Built several times under different
// names (TEST_DRIVER_NAME, TEST_DRIVER_SYMBOL), with or without prepared statements.
#include "test_driver.h"

#include <string.h>

#include <initializer_list>

#include "kel_strings.h"

#ifndef TEST_DRIVER_NAME
#error "TEST_DRIVER_NAME must name the driver"
#endif
#ifndef TEST_DRIVER_SYMBOL
#error "TEST_DRIVER_SYMBOL must name the exported table"
#endif
#ifndef TEST_DRIVER_FORMAT
// The default when the build sets no format: argument 3 becomes "$3". A build with
// TEST_DRIVER_NO_PREPARE ignores it and puts a null format in the table.
#define TEST_DRIVER_FORMAT "$%d"
#endif

namespace td {

// One instance per loaded module, to which every connection points. constinit makes the compiler
// insist on constant initialisation, so no start-up code can reset counters later on.
constinit TestState state{};

// Every recording operation returns TEST_DRIVER_RESULT plus its number.
enum Op {
    // Counting from 1 keeps the recorded results apart from the bare TEST_DRIVER_RESULT that
    // transaction_end returns. The numbers must stay distinct, since the tests check that no two
    // operations answer alike.
    kNativeHandle = 1,
    kCheckConn,
    kSetDbname,
    kTransactionStart,
    kQuery,
    kSelect,
    kNumCols,
    kNumTuples,
    kGetRow,
    kGetEntry,
    kEscape,
    kPrepare,
    kPvquery,
    kPvselect,
    kPquery,
    kPselect,
    kGetName,
    kModeGet,
    kModeSet,
    kPvbquery,
    kPvbselect,
    kPbquery,
    kPbselect,
    kDatumGet,
};

// Replaces the last call with this one and returns its result, for example 4200 + 5 = 4205 for
// kQuery. The lists must fit the eight pointer and four number slots of TestCall; the longest,
// from prepare, has six pointers and two numbers.
int record(const char *op, Op n, std::initializer_list<const void *> ptrs,
           std::initializer_list<long long> nums = {}) {
    TestCall &c = state.last;
    // Clearing first puts nptr back to 0 and removes what a longer call left behind.
    c = TestCall{};
    c.op = op;
    for (const void *p : ptrs) c.ptr[c.nptr++] = p;
    int i = 0;
    for (long long v : nums) c.num[i++] = v;
    c.result = TEST_DRIVER_RESULT + n;
    return TEST_DRIVER_RESULT + n;
}

// For the operations that return a pointer.
template <typename T>
T *with_result(T *p) {
    // Must run after record, which has stored a number as the result; the address the caller
    // really gets takes its place.
    state.last.result = reinterpret_cast<long long>(p);
    return p;
}

// Texts the text-returning operations give back, one per operation.
constexpr const char kEntry[] = "entry";
// Separate arrays have separate addresses, which keeps the pointer results distinct as well.
constexpr const char kName[] = "name";
constexpr const char kEscaped[] = "escaped";

// The variable-argument forms read as many values as the statement takes.
void record_list(kel_dbd_prepared_t *statement, va_list args) {
    // Adds to the current record, so it must follow record, which would wipe it. After pvquery's
    // four fixed pointers a statement with two values fills slots 4 and 5; at eight pointers it
    // stops. Each value is read as a pointer, so callers must pass pointers.
    TestCall &c = state.last;
    for (int i = 0; i < statement->nvals && c.nptr < 8; ++i) c.ptr[c.nptr++] = va_arg(args, void *);
}

void init(kel_pool_t *pool) {
    // A count rather than a flag, so that a second init of the same module shows.
    ++state.init_calls;
    state.init_pool = pool;
}

void *native_handle(kel_dbd_t *handle) {
    record("native_handle", kNativeHandle, {handle});
    // The state's address serves as a native handle that is never null.
    return with_result(&state);
}

// Only the exact text "fail" is turned down; other parameters give a connection, and what they ask
// for takes effect later in check_conn. The error text is a literal, so it needs no pool, and it
// is stored only if the caller wants it.
kel_dbd_t *open(kel_pool_t *pool, const char *params, const char **error) {
    if (strcmp(params, "fail") == 0) {
        if (error) *error = "cannot open: fail";
        return nullptr;
    }
    // Zeroed memory gives the new connection a close count of 0 and an empty error text.
    auto *h = static_cast<kel_dbd_t *>(kel_pcalloc(pool, sizeof(kel_dbd_t)));
    h->state = &state;
    // Copied because check_conn reads the text after open has returned.
    h->params = kel_pstrdup(pool, params);
    return h;
}

// Answers as the connection's "check=" parameter says; without one, with its own result.
kel_status_t check_conn(kel_pool_t *pool, kel_dbd_t *handle) {
    kel_status_t rv = record("check_conn", kCheckConn, {pool, handle});
    if (const char *check = strstr(handle->params, "check=")) {
        // Skips the six characters of "check=", which leaves "ok" from "check=ok". The rest must
        // match to the end of the string, and text other than the two known words gives the
        // failure status.
        check += 6;
        rv = strcmp(check, "ok") == 0        ? KEL_SUCCESS
             : strcmp(check, "notimpl") == 0 ? KEL_ENOTIMPL
                                             : TEST_DRIVER_CHECK_FAILURE;
    }
    // record stored 4202, so the status really returned has to replace it for tests that compare
    // the two.
    state.last.result = rv;
    return rv;
}

kel_status_t close(kel_dbd_t *handle) {
    // Releases nothing, so a test can still read the count from a closed connection.
    ++handle->closes;
    return KEL_SUCCESS;
}

int set_dbname(kel_pool_t *pool, kel_dbd_t *handle, const char *name) {
    return record("set_dbname", kSetDbname, {pool, handle, name});
}

int transaction_start(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_transaction_t **trans) {
    const int rv = record("transaction_start", kTransactionStart, {pool, handle, trans});
    // A transaction the caller already has is kept. A new one comes from the given pool and goes
    // away with it.
    if (*trans == nullptr)
        *trans = static_cast<kel_dbd_transaction_t *>(kel_pcalloc(pool, sizeof **trans));
    return rv;
}

int transaction_end(kel_dbd_transaction_t *trans) {
    // Counted twice: the module's counter outlives the transaction's pool, while the transaction's
    // own tells which one was ended. No call is recorded, so the previous record stays in place.
    ++state.transaction_ends;
    ++trans->ends;
    return TEST_DRIVER_RESULT;
}

int query(kel_dbd_t *handle, int *nrows, const char *statement) {
    return record("query", kQuery, {handle, nrows, statement});
}

int select(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res, const char *statement,
           int random) {
    return record("select", kSelect, {pool, handle, res, statement}, {random});
}

int num_cols(kel_dbd_results_t *res) {
    return record("num_cols", kNumCols, {res});
}

int num_tuples(kel_dbd_results_t *res) {
    return record("num_tuples", kNumTuples, {res});
}

int get_row(kel_pool_t *pool, kel_dbd_results_t *res, kel_dbd_row_t **row, int rownum) {
    return record("get_row", kGetRow, {pool, res, row}, {rownum});
}

const char *get_entry(const kel_dbd_row_t *row, int col) {
    record("get_entry", kGetEntry, {row}, {col});
    return with_result(kEntry);
}

const char *error(kel_dbd_t *handle, int errnum) {
    // The text lies in the connection, so each call overwrites the one before. Status 111 gives
    // "test error 111".
    kel_snprintf(handle->error, sizeof handle->error, "test error %d", errnum);
    return handle->error;
}

const char *escape(kel_pool_t *pool, const char *string, kel_dbd_t *handle) {
    record("escape", kEscape, {pool, string, handle});
    return with_result(kEscaped);
}

int prepare(kel_pool_t *pool, kel_dbd_t *handle, const char *query, const char *label, int nargs,
            int nvals, kel_dbd_type_e *types, kel_dbd_prepared_t **statement) {
    // The result is 4212 and not zero, yet the statement is made and handed back all the same.
    const int rv =
        record("prepare", kPrepare, {pool, handle, query, label, types, statement}, {nargs, nvals});
    // Only the query is copied; the label and the types are kept as pointers, so the caller's
    // memory must last as long as the statement is used.
    auto *st = static_cast<kel_dbd_prepared_t *>(kel_pcalloc(pool, sizeof(kel_dbd_prepared_t)));
    *st = {kel_pstrdup(pool, query), label, nargs, nvals, types};
    *statement = st;
    return rv;
}

int pvquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
            va_list args) {
    const int rv = record("pvquery", kPvquery, {pool, handle, nrows, statement});
    // The statement is read here, so this form needs a live one, unlike pquery, which only stores
    // the pointer.
    record_list(statement, args);
    return rv;
}

int pvselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
             kel_dbd_prepared_t *statement, int random, va_list args) {
    const int rv = record("pvselect", kPvselect, {pool, handle, res, statement}, {random});
    record_list(statement, args);
    return rv;
}

int pquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
           const char **args) {
    // Records the address of the array and not its entries, so a null or short array does no harm
    // here.
    return record("pquery", kPquery, {pool, handle, nrows, statement, args});
}

int pselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
            kel_dbd_prepared_t *statement, int random, const char **args) {
    return record("pselect", kPselect, {pool, handle, res, statement, args}, {random});
}

const char *get_name(const kel_dbd_results_t *res, int col) {
    record("get_name", kGetName, {res}, {col});
    return with_result(kName);
}

int transaction_mode_get(kel_dbd_transaction_t *trans) {
    return record("transaction_mode_get", kModeGet, {trans});
}

int transaction_mode_set(kel_dbd_transaction_t *trans, int mode) {
    return record("transaction_mode_set", kModeSet, {trans}, {mode});
}

int pvbquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
             va_list args) {
    const int rv = record("pvbquery", kPvbquery, {pool, handle, nrows, statement});
    record_list(statement, args);
    return rv;
}

int pvbselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
              kel_dbd_prepared_t *statement, int random, va_list args) {
    const int rv = record("pvbselect", kPvbselect, {pool, handle, res, statement}, {random});
    record_list(statement, args);
    return rv;
}

int pbquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
            const void **args) {
    return record("pbquery", kPbquery, {pool, handle, nrows, statement, args});
}

int pbselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
             kel_dbd_prepared_t *statement, int random, const void **args) {
    return record("pbselect", kPbselect, {pool, handle, res, statement, args}, {random});
}

kel_status_t datum_get(const kel_dbd_row_t *row, int col, kel_dbd_type_e type, void *data) {
    // The type is recorded as a number after the column, so column 6 gives the list {6, type}.
    return record("datum_get", kDatumGet, {row, data}, {col, type});
}

}  // namespace td

// A const object at namespace scope would normally be private to its source file; extern "C" gives
// it external linkage and an unmangled name, so it can be looked up by that name. The designated
// initialisers must keep the order in which the struct declares its members.
extern "C" KEL_EXPORT const kel_dbd_driver_t TEST_DRIVER_SYMBOL = {
    .name = TEST_DRIVER_NAME,
    .init = td::init,
    .native_handle = td::native_handle,
    .open = td::open,
    .check_conn = td::check_conn,
    .close = td::close,
    .set_dbname = td::set_dbname,
    .transaction_start = td::transaction_start,
    .transaction_end = td::transaction_end,
    .query = td::query,
    .select = td::select,
    .num_cols = td::num_cols,
    .num_tuples = td::num_tuples,
    .get_row = td::get_row,
    .get_entry = td::get_entry,
    .error = td::error,
    .escape = td::escape,
    .prepare = td::prepare,
    .pvquery = td::pvquery,
    .pvselect = td::pvselect,
    .pquery = td::pquery,
    .pselect = td::pselect,
    .get_name = td::get_name,
    .transaction_mode_get = td::transaction_mode_get,
    .transaction_mode_set = td::transaction_mode_set,
#ifdef TEST_DRIVER_NO_PREPARE
    .placeholder_format = nullptr,
#else
    .placeholder_format = TEST_DRIVER_FORMAT,
#endif
    .pvbquery = td::pvbquery,
    .pvbselect = td::pvbselect,
    .pbquery = td::pbquery,
    .pbselect = td::pbselect,
    .datum_get = td::datum_get,
};
