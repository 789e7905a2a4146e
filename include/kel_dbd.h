// SPDX-License-Identifier: MIT
/* The SQL database front end: drivers are loadable modules found by name, and every database
 * operation goes to the driver's table of functions. The front end adds the check of a fresh
 * connection, a pool cleanup that ends a transaction left open, and the translation of
 * prepared statements from portable placeholders into the driver's own.
 *
 * Drivers. A driver named NAME lives in the module "kel_dbd_NAME-1.so" and exports its table
 * as "kel_dbd_NAME_driver" (a kel_dbd_driver_t); the module loader (kex_dso.h) finds it along
 * LD_LIBRARY_PATH and the built-in module directory. This library ships "sqlite3" and "pgsql".
 *
 * Prepared statements. kel_dbd_prepare takes a query whose arguments are written as
 * conversions: %hhd %hhu %hd %hu %d %u %ld %lu %lld %llu %f %lf, %s (any other letter: a
 * string), and %pDt (text) %pDi (time) %pDd (date) %pDa (date and time) %pDs (timestamp) %pDz
 * (zoned timestamp) %pDb (blob) %pDc (clob) %pDn (null). "%%" is a percent sign. The values
 * are always bound through the database's own parameters, never pasted into the statement.
 *   Text forms (pquery, pselect, pvquery, pvselect): one text per argument; a null pointer is
 *   SQL NULL. A blob or clob argument takes four texts: the bytes, their count in decimal, and
 *   a table and a column name (for databases that need them; ours ignore them).
 *   Binary forms (pbquery, pbselect, pvbquery, pvbselect): one pointer per argument, to a value
 *   of the C type the conversion names (signed char for %hhd, ... double for %lf); the text
 *   types take the text itself; a blob or clob takes four pointers: the bytes, a pointer to a
 *   kel_size_t count, a table and a column name; a null pointer, and any %pDn argument, is NULL.
 *
 * Results of the drivers of this library: 0 is success, KEL_DBD_NO_ROW (-1) from get_row means
 * there is no such row, and any other value is an error number whose text kel_dbd_error gives.
 * Rows are numbered from 1; -1 asks for the next row. A select is sequential (rows are fetched
 * as they are read, only forward, num_tuples is -1, and a row is valid until the next get_row
 * on its result set) or random access (every row is fetched at once and may be read in any
 * order). Texts handed out live as long as the row or result set they came from.
 *
 * Threads: kel_dbd_init and kel_dbd_get_driver may be called from any thread. A connection and
 * everything made from it belongs to one thread at a time; kel_dbd_mutex_lock offers callers a
 * process-wide lock for drivers they must not use from two threads at once. */
#ifndef KEL_DBD_H
#define KEL_DBD_H

#include <stdarg.h>

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles defined by each driver and only passed through by the front end. */
typedef struct kel_dbd_t kel_dbd_t;                         /* a connection */
typedef struct kel_dbd_results_t kel_dbd_results_t;         /* a result set */
typedef struct kel_dbd_row_t kel_dbd_row_t;                 /* a row of a result set */
typedef struct kel_dbd_prepared_t kel_dbd_prepared_t;       /* a prepared statement */
typedef struct kel_dbd_transaction_t kel_dbd_transaction_t; /* an open transaction */

/* The argument types of a prepared statement, and the types kel_dbd_datum_get converts to. */
typedef enum kel_dbd_type_e {
    KEL_DBD_TYPE_NONE = 0,
    KEL_DBD_TYPE_SCHAR = 1,            /* %hhd: signed char */
    KEL_DBD_TYPE_UCHAR = 2,            /* %hhu: unsigned char */
    KEL_DBD_TYPE_SHORT = 3,            /* %hd: short */
    KEL_DBD_TYPE_USHORT = 4,           /* %hu: unsigned short */
    KEL_DBD_TYPE_INT = 5,              /* %d: int */
    KEL_DBD_TYPE_UINT = 6,             /* %u: unsigned int */
    KEL_DBD_TYPE_LONG = 7,             /* %ld: long */
    KEL_DBD_TYPE_ULONG = 8,            /* %lu: unsigned long */
    KEL_DBD_TYPE_LONGLONG = 9,         /* %lld: long long */
    KEL_DBD_TYPE_ULONGLONG = 10,       /* %llu: unsigned long long */
    KEL_DBD_TYPE_FLOAT = 11,           /* %f: float */
    KEL_DBD_TYPE_DOUBLE = 12,          /* %lf: double */
    KEL_DBD_TYPE_STRING = 13,          /* %s (and any other letter): char * */
    KEL_DBD_TYPE_TEXT = 14,            /* %pDt: char * */
    KEL_DBD_TYPE_TIME = 15,            /* %pDi: char *, as the database writes times */
    KEL_DBD_TYPE_DATE = 16,            /* %pDd: char * */
    KEL_DBD_TYPE_DATETIME = 17,        /* %pDa: char * */
    KEL_DBD_TYPE_TIMESTAMP = 18,       /* %pDs: char * */
    KEL_DBD_TYPE_ZONED_TIMESTAMP = 19, /* %pDz: char * */
    KEL_DBD_TYPE_BLOB = 20,            /* %pDb: bytes, count, table, column */
    KEL_DBD_TYPE_CLOB = 21,            /* %pDc: bytes, count, table, column */
    KEL_DBD_TYPE_NULL = 22             /* %pDn: always NULL */
} kel_dbd_type_e;

/* What kel_dbd_datum_get stores for KEL_DBD_TYPE_BLOB and KEL_DBD_TYPE_CLOB: the bytes (which
 * may hold zero bytes; valid as long as the row) and their count. */
typedef struct kel_dbd_blob_t {
    const void *data;
    kel_size_t len;
} kel_dbd_blob_t;

/* Transaction modes of the drivers of this library (kel_dbd_transaction_mode_set). By default
 * a transaction commits at its end, unless one of its statements failed: then it rolls back,
 * and every statement after the failure is refused. */
#define KEL_DBD_TRANSACTION_COMMIT 0x00        /* commit at the end (the default) */
#define KEL_DBD_TRANSACTION_ROLLBACK 0x01      /* roll back at the end */
#define KEL_DBD_TRANSACTION_IGNORE_ERRORS 0x02 /* a failed statement spoils nothing */
#define KEL_DBD_TRANSACTION_MODE_BITS 0x03     /* the bits a mode may hold */

/* get_row's result when the row asked for does not exist (past the end, or out of range). */
#define KEL_DBD_NO_ROW (-1)

/* The table a driver module exports. The front end calls each operation with exactly the
 * arguments shown; "pool" is the caller's pool. init may be null (nothing to set up), and
 * placeholder_format is null for a driver without prepared statements. transaction_end must
 * be usable as a pool cleanup taking the transaction, and must accept a transaction that has
 * already ended. */
typedef struct kel_dbd_driver_t {
    const char *name;
    void (*init)(kel_pool_t *pool);
    void *(*native_handle)(kel_dbd_t *handle);
    kel_dbd_t *(*open)(kel_pool_t *pool, const char *params, const char **error);
    kel_status_t (*check_conn)(kel_pool_t *pool, kel_dbd_t *handle);
    kel_status_t (*close)(kel_dbd_t *handle);
    int (*set_dbname)(kel_pool_t *pool, kel_dbd_t *handle, const char *name);
    int (*transaction_start)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_transaction_t **trans);
    int (*transaction_end)(kel_dbd_transaction_t *trans);
    int (*query)(kel_dbd_t *handle, int *nrows, const char *statement);
    int (*select)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                  const char *statement, int random);
    int (*num_cols)(kel_dbd_results_t *res);
    int (*num_tuples)(kel_dbd_results_t *res);
    int (*get_row)(kel_pool_t *pool, kel_dbd_results_t *res, kel_dbd_row_t **row, int rownum);
    const char *(*get_entry)(const kel_dbd_row_t *row, int col);
    const char *(*error)(kel_dbd_t *handle, int errnum);
    const char *(*escape)(kel_pool_t *pool, const char *string, kel_dbd_t *handle);
    int (*prepare)(kel_pool_t *pool, kel_dbd_t *handle, const char *query, const char *label,
                   int nargs, int nvals, kel_dbd_type_e *types, kel_dbd_prepared_t **statement);
    int (*pvquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                   va_list args);
    int (*pvselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                    kel_dbd_prepared_t *statement, int random, va_list args);
    int (*pquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                  const char **args);
    int (*pselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                   kel_dbd_prepared_t *statement, int random, const char **args);
    const char *(*get_name)(const kel_dbd_results_t *res, int col);
    int (*transaction_mode_get)(kel_dbd_transaction_t *trans);
    int (*transaction_mode_set)(kel_dbd_transaction_t *trans, int mode);
    const char *placeholder_format;
    int (*pvbquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                    va_list args);
    int (*pvbselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                     kel_dbd_prepared_t *statement, int random, va_list args);
    int (*pbquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                   const void **args);
    int (*pbselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                    kel_dbd_prepared_t *statement, int random, const void **args);
    kel_status_t (*datum_get)(const kel_dbd_row_t *row, int col, kel_dbd_type_e type, void *data);
} kel_dbd_driver_t;

/* Sizes of the buffers the module name "kel_dbd_%s-1.so" and the symbol name
 * "kel_dbd_%s_driver" are formatted into; longer names are cut to fit, so a driver name of
 * more than 18 characters is not found (unless a module of the cut name exists). */
#define KEL_DBD_MODULE_NAME_SIZE 32
#define KEL_DBD_SYMBOL_NAME_SIZE 34

/* Sets the front end up once per process, on the root pool of pool (the driver table and the
 * caller mutex live there, and the module loader is set up too). Later calls return
 * KEL_SUCCESS at once; calls from several threads at the same time wait for the first. When
 * that root pool is destroyed the table is forgotten, and the next call sets the front end up
 * again on the root of the pool it is given. Returns the status of making the mutex, or
 * KEL_EINVAL for a null pool. */
KEL_EXPORT kel_status_t kel_dbd_init(kel_pool_t *pool) KEL_NOEXCEPT;

/* Finds the driver called name, loading its module on first use (under the module loader's
 * mutex), and calls its init with the root pool once. pool is not used. Returns KEL_SUCCESS,
 * the module loader's status when the module cannot be loaded (KEL_EMODULE, or
 * KEL_ESYMNOTFOUND when it lacks the table), KEL_EINVAL for a name holding "/" or "..", a null
 * argument, or before kel_dbd_init; *driver is null on failure. */
KEL_EXPORT kel_status_t kel_dbd_get_driver(kel_pool_t *pool, const char *name,
                                           const kel_dbd_driver_t **driver) KEL_NOEXCEPT;

/* A process-wide mutex for callers (the front end does not take it). KEL_EINVAL before
 * kel_dbd_init, otherwise the thread mutex's status. */
KEL_EXPORT kel_status_t kel_dbd_mutex_lock(void) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_dbd_mutex_unlock(void) KEL_NOEXCEPT;

/* Opens a connection in pool from the driver's parameter text and checks it. KEL_EFAILED when
 * the driver cannot open it (*error, if error is not null, may then hold the driver's text) or
 * when the check fails (*error gets the driver's text for the check's status, and the
 * connection, still stored in *handle, is closed). A driver that cannot check counts as a
 * passed check. The connection is closed when pool is cleared, or by kel_dbd_close. */
KEL_EXPORT kel_status_t kel_dbd_open_ex(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                        const char *params, kel_dbd_t **handle,
                                        const char **error) KEL_NOEXCEPT;
/* kel_dbd_open_ex without the error text. */
KEL_EXPORT kel_status_t kel_dbd_open(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                     const char *params, kel_dbd_t **handle) KEL_NOEXCEPT;
/* Closes the connection at once. */
KEL_EXPORT kel_status_t kel_dbd_close(const kel_dbd_driver_t *driver,
                                      kel_dbd_t *handle) KEL_NOEXCEPT;

/* The driver's name. */
KEL_EXPORT const char *kel_dbd_name(const kel_dbd_driver_t *driver) KEL_NOEXCEPT;
/* The database library's own connection handle (sqlite3 *, PGconn *). */
KEL_EXPORT void *kel_dbd_native_handle(const kel_dbd_driver_t *driver,
                                       kel_dbd_t *handle) KEL_NOEXCEPT;
/* Checks that the connection works (reconnecting where the driver can); KEL_SUCCESS,
 * KEL_ENOTIMPL when the driver cannot check, or another status. The PostgreSQL driver asks the
 * server (one round trip), so a connection the server has dropped is found without a statement
 * failing first; it then connects again with the same parameters (the new session's
 * statements are prepared again on first use, and a transaction that was open is lost) and
 * gives KEL_EFAILED while the server cannot be reached. */
KEL_EXPORT int kel_dbd_check_conn(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                  kel_dbd_t *handle) KEL_NOEXCEPT;
/* Selects another database on the connection, where the driver can. */
KEL_EXPORT int kel_dbd_set_dbname(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                  kel_dbd_t *handle, const char *name) KEL_NOEXCEPT;

/* Starts a transaction; *trans (null, or a record to reuse) gets it. A transaction still open
 * when pool is cleared is ended then, as kel_dbd_transaction_end would. */
KEL_EXPORT int kel_dbd_transaction_start(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                         kel_dbd_t *handle,
                                         kel_dbd_transaction_t **trans) KEL_NOEXCEPT;
/* Ends the transaction (committing or rolling back as its mode and its errors say); pool is
 * the pool given to kel_dbd_transaction_start. */
KEL_EXPORT int kel_dbd_transaction_end(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                       kel_dbd_transaction_t *trans) KEL_NOEXCEPT;
/* The transaction's mode, and setting it (the result is the mode now in force). */
KEL_EXPORT int kel_dbd_transaction_mode_get(const kel_dbd_driver_t *driver,
                                            kel_dbd_transaction_t *trans) KEL_NOEXCEPT;
KEL_EXPORT int kel_dbd_transaction_mode_set(const kel_dbd_driver_t *driver,
                                            kel_dbd_transaction_t *trans, int mode) KEL_NOEXCEPT;

/* Runs a statement that returns no rows; *nrows gets the number of rows it changed. */
KEL_EXPORT int kel_dbd_query(const kel_dbd_driver_t *driver, kel_dbd_t *handle, int *nrows,
                             const char *statement) KEL_NOEXCEPT;
/* Runs a statement that returns rows; *res (null, or a result set to reuse) gets them, made
 * in pool; random nonzero asks for random access. */
KEL_EXPORT int kel_dbd_select(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                              kel_dbd_results_t **res, const char *statement,
                              int random) KEL_NOEXCEPT;
/* The number of columns, and of rows (-1 for a sequential result set). */
KEL_EXPORT int kel_dbd_num_cols(const kel_dbd_driver_t *driver,
                                kel_dbd_results_t *res) KEL_NOEXCEPT;
KEL_EXPORT int kel_dbd_num_tuples(const kel_dbd_driver_t *driver,
                                  kel_dbd_results_t *res) KEL_NOEXCEPT;
/* Reads row rownum (from 1; -1 for the next) into *row (null, or a row record to reuse, made
 * in pool). KEL_DBD_NO_ROW when there is no such row. */
KEL_EXPORT int kel_dbd_get_row(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                               kel_dbd_results_t *res, kel_dbd_row_t **row,
                               int rownum) KEL_NOEXCEPT;
/* The text of column col (from 0) of the row; null for SQL NULL or a column out of range. */
KEL_EXPORT const char *kel_dbd_get_entry(const kel_dbd_driver_t *driver, kel_dbd_row_t *row,
                                         int col) KEL_NOEXCEPT;
/* The name of column col (from 0); null out of range. */
KEL_EXPORT const char *kel_dbd_get_name(const kel_dbd_driver_t *driver, kel_dbd_results_t *res,
                                        int col) KEL_NOEXCEPT;
/* The text of the connection's last error (errnum is the result that reported it). */
KEL_EXPORT const char *kel_dbd_error(const kel_dbd_driver_t *driver, kel_dbd_t *handle,
                                     int errnum) KEL_NOEXCEPT;
/* string made safe to put between single quotes in a statement of this database, in pool.
 * Null when it cannot be: for a null string, a closed connection, or (PostgreSQL) text that is
 * not valid in the connection's encoding; the connection's error text (kel_dbd_error with a
 * non-zero number) then says why. A null result is an error to report, never a text to use.
 * SQLite takes any bytes. Parameters of prepared statements are the better way to pass
 * values. */
KEL_EXPORT const char *kel_dbd_escape(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                      const char *string, kel_dbd_t *handle) KEL_NOEXCEPT;

/* Translates query's conversions (see above) into the driver's placeholders and prepares it,
 * under label if the driver uses one (null: the driver picks a name). The statement is made in
 * pool and released when pool is cleared. KEL_ENOTIMPL for a driver without prepared
 * statements; otherwise the driver's result. */
KEL_EXPORT int kel_dbd_prepare(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               const char *query, const char *label,
                               kel_dbd_prepared_t **statement) KEL_NOEXCEPT;
/* Runs a prepared statement with texts. nargs is the number of arguments args brings (not
 * passed on: the statement knows how many values it takes, four texts for a blob or clob, and
 * the driver reads that many). For a statement made by kel_dbd_prepare, an nargs below the
 * number of its arguments gives KEL_EINVAL before any of args is read; more is allowed. */
KEL_EXPORT int kel_dbd_pquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                              int *nrows, kel_dbd_prepared_t *statement, int nargs,
                              const char **args) KEL_NOEXCEPT;
KEL_EXPORT int kel_dbd_pselect(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               kel_dbd_results_t **res, kel_dbd_prepared_t *statement, int random,
                               int nargs, const char **args) KEL_NOEXCEPT;
/* The same with the texts as further arguments (const char *). There is no count here to
 * check: give exactly the values the statement takes. */
KEL_EXPORT int kel_dbd_pvquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               int *nrows, kel_dbd_prepared_t *statement, ...) KEL_NOEXCEPT;
KEL_EXPORT int kel_dbd_pvselect(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                                kel_dbd_results_t **res, kel_dbd_prepared_t *statement, int random,
                                ...) KEL_NOEXCEPT;
/* Runs a prepared statement with pointers to raw values; args must hold every value the
 * statement takes (there is no count to check). */
KEL_EXPORT int kel_dbd_pbquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               int *nrows, kel_dbd_prepared_t *statement,
                               const void **args) KEL_NOEXCEPT;
KEL_EXPORT int kel_dbd_pbselect(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                                kel_dbd_results_t **res, kel_dbd_prepared_t *statement, int random,
                                const void **args) KEL_NOEXCEPT;
/* The same with the pointers as further arguments (const void *). */
KEL_EXPORT int kel_dbd_pvbquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                                int *nrows, kel_dbd_prepared_t *statement, ...) KEL_NOEXCEPT;
KEL_EXPORT int kel_dbd_pvbselect(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                 kel_dbd_t *handle, kel_dbd_results_t **res,
                                 kel_dbd_prepared_t *statement, int random, ...) KEL_NOEXCEPT;

/* Converts column col of the row into *data of the C type type names (a const char * for the
 * text types, a kel_dbd_blob_t for blobs and clobs). The drivers of this library return
 * KEL_SUCCESS, KEL_ENOENT for SQL NULL (data untouched), KEL_EINVAL for a column out of range,
 * KEL_DBD_TYPE_NONE or a value that is no number of that type, and KEL_ERANGE for a number
 * the type cannot hold. */
KEL_EXPORT kel_status_t kel_dbd_datum_get(const kel_dbd_driver_t *driver, kel_dbd_row_t *row,
                                          int col, kel_dbd_type_e type, void *data) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_DBD_H */
