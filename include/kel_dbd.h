// SPDX-License-Identifier: MIT
/** @file
 * @brief The SQL database front end over loadable drivers, with portable prepared
 * statements.
 * @ingroup dbd
 */
#ifndef KEL_DBD_H
#define KEL_DBD_H

#include <stdarg.h>

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup dbd
 * Drivers are loadable modules found by name, and every database operation goes to the
 * driver's table of functions. The front end adds the check of a fresh
 * connection, a pool cleanup that ends a transaction left open, and the translation of
 * prepared statements from portable placeholders into the driver's own.
 *
 * Drivers. A driver named NAME lives in the module "kel_dbd_NAME-1.so" and exports its table
 * as "kel_dbd_NAME_driver" (a kel_dbd_driver_t); the @ref loader_dso "module loader" finds it
 * along its search path. This library ships "sqlite3" and "pgsql".
 *
 * Prepared statements. kel_dbd_prepare() takes a query whose arguments are written as
 * conversions: <tt>\%hhd \%hhu \%hd \%hu \%d \%u \%ld \%lu \%lld \%llu \%f \%lf</tt>, <tt>\%s</tt>
 * (any other letter: a string), and <tt>\%pDt</tt> (text) <tt>\%pDi</tt> (time) <tt>\%pDd</tt>
 * (date) <tt>\%pDa</tt> (date and time) <tt>\%pDs</tt> (timestamp) <tt>\%pDz</tt> (zoned timestamp)
 * <tt>\%pDb</tt> (blob) <tt>\%pDc</tt> (clob) <tt>\%pDn</tt> (null). `%%` is a percent sign. The
 * values are always bound through the database's own parameters, never pasted into the statement.
 * - Text forms (pquery, pselect, pvquery, pvselect): one text per argument; a null pointer is
 *   SQL NULL. A blob or clob argument takes four texts: the bytes, their count in decimal, and
 *   a table and a column name (for databases that need them; ours ignore them).
 * - Binary forms (pbquery, pbselect, pvbquery, pvbselect): one pointer per argument, to a value
 *   of the C type the conversion names (signed char for <tt>\%hhd</tt>, ... double for
 *   <tt>\%lf</tt>); the text types take the text itself; a blob or clob takes four pointers:
 *   the bytes, a pointer to a kel_size_t count, a table and a column name; a null pointer, and
 *   any <tt>\%pDn</tt> argument, is NULL.
 *
 * Results of the drivers of this library: 0 is success, KEL_DBD_NO_ROW (-1) from get_row means
 * there is no such row, and any other value is an error number whose text kel_dbd_error()
 * gives.
 * Rows are numbered from 1; -1 asks for the next row. A select is sequential (rows are fetched
 * as they are read, only forward, num_tuples is -1, and a row is valid until the next get_row
 * on its result set) or random access (every row is fetched at once and may be read in any
 * order). Texts handed out live as long as the row or result set they came from.
 *
 * Threads: kel_dbd_init() and kel_dbd_get_driver() may be called from any thread. A
 * connection and everything made from it belongs to one thread at a time;
 * kel_dbd_mutex_lock() offers callers a process-wide lock for drivers they must not use from
 * two threads at once.
 * @{
 */

/* Handles defined by each driver and only passed through by the front end. */
typedef struct kel_dbd_t kel_dbd_t;                         /**< a connection */
typedef struct kel_dbd_results_t kel_dbd_results_t;         /**< a result set */
typedef struct kel_dbd_row_t kel_dbd_row_t;                 /**< a row of a result set */
typedef struct kel_dbd_prepared_t kel_dbd_prepared_t;       /**< a prepared statement */
typedef struct kel_dbd_transaction_t kel_dbd_transaction_t; /**< an open transaction */

/** The argument types of a prepared statement, and the types kel_dbd_datum_get() converts to. */
typedef enum kel_dbd_type_e {
    KEL_DBD_TYPE_NONE = 0,             /**< no type */
    KEL_DBD_TYPE_SCHAR = 1,            /**< \%hhd: signed char */
    KEL_DBD_TYPE_UCHAR = 2,            /**< \%hhu: unsigned char */
    KEL_DBD_TYPE_SHORT = 3,            /**< \%hd: short */
    KEL_DBD_TYPE_USHORT = 4,           /**< \%hu: unsigned short */
    KEL_DBD_TYPE_INT = 5,              /**< \%d: int */
    KEL_DBD_TYPE_UINT = 6,             /**< \%u: unsigned int */
    KEL_DBD_TYPE_LONG = 7,             /**< \%ld: long */
    KEL_DBD_TYPE_ULONG = 8,            /**< \%lu: unsigned long */
    KEL_DBD_TYPE_LONGLONG = 9,         /**< \%lld: long long */
    KEL_DBD_TYPE_ULONGLONG = 10,       /**< \%llu: unsigned long long */
    KEL_DBD_TYPE_FLOAT = 11,           /**< \%f: float */
    KEL_DBD_TYPE_DOUBLE = 12,          /**< \%lf: double */
    KEL_DBD_TYPE_STRING = 13,          /**< \%s (and any other letter): char * */
    KEL_DBD_TYPE_TEXT = 14,            /**< \%pDt: char * */
    KEL_DBD_TYPE_TIME = 15,            /**< \%pDi: char *, as the database writes times */
    KEL_DBD_TYPE_DATE = 16,            /**< \%pDd: char * */
    KEL_DBD_TYPE_DATETIME = 17,        /**< \%pDa: char * */
    KEL_DBD_TYPE_TIMESTAMP = 18,       /**< \%pDs: char * */
    KEL_DBD_TYPE_ZONED_TIMESTAMP = 19, /**< \%pDz: char * */
    KEL_DBD_TYPE_BLOB = 20,            /**< \%pDb: bytes, count, table, column */
    KEL_DBD_TYPE_CLOB = 21,            /**< \%pDc: bytes, count, table, column */
    KEL_DBD_TYPE_NULL = 22             /**< \%pDn: always NULL */
} kel_dbd_type_e;

/** What kel_dbd_datum_get() stores for ::KEL_DBD_TYPE_BLOB and ::KEL_DBD_TYPE_CLOB. */
typedef struct kel_dbd_blob_t {
    const void *data; /**< the bytes (which may hold zero bytes; valid as long as the row) */
    kel_size_t len;   /**< their count */
} kel_dbd_blob_t;

/** @name Transaction modes
 * Of the drivers of this library (kel_dbd_transaction_mode_set()). By default a transaction
 * commits at its end, unless one of its statements failed: then it rolls back, and every
 * statement after the failure is refused.
 * @{ */
#define KEL_DBD_TRANSACTION_COMMIT 0x00        /**< commit at the end (the default) */
#define KEL_DBD_TRANSACTION_ROLLBACK 0x01      /**< roll back at the end */
#define KEL_DBD_TRANSACTION_IGNORE_ERRORS 0x02 /**< a failed statement spoils nothing */
#define KEL_DBD_TRANSACTION_MODE_BITS 0x03     /**< the bits a mode may hold */
/** @} */

/** get_row's result when the row asked for does not exist (past the end, or out of range). */
#define KEL_DBD_NO_ROW (-1)

/** The table a driver module exports. The front end calls each operation with exactly the
 * arguments shown; "pool" is the caller's pool. init may be null (nothing to set up), and
 * placeholder_format is null for a driver without prepared statements. transaction_end must
 * be usable as a pool cleanup taking the transaction, and must accept a transaction that has
 * already ended. */
typedef struct kel_dbd_driver_t {
    /** the driver's name, such as "sqlite3" */
    const char *name;
    /** called once with the root pool; may be null */
    void (*init)(kel_pool_t *pool);
    /** kel_dbd_native_handle() */
    void *(*native_handle)(kel_dbd_t *handle);
    /** opens a connection (kel_dbd_open_ex()) */
    kel_dbd_t *(*open)(kel_pool_t *pool, const char *params, const char **error);
    /** kel_dbd_check_conn() */
    kel_status_t (*check_conn)(kel_pool_t *pool, kel_dbd_t *handle);
    /** kel_dbd_close() */
    kel_status_t (*close)(kel_dbd_t *handle);
    /** kel_dbd_set_dbname() */
    int (*set_dbname)(kel_pool_t *pool, kel_dbd_t *handle, const char *name);
    /** kel_dbd_transaction_start() */
    int (*transaction_start)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_transaction_t **trans);
    /** kel_dbd_transaction_end(); usable as a pool cleanup */
    int (*transaction_end)(kel_dbd_transaction_t *trans);
    /** kel_dbd_query() */
    int (*query)(kel_dbd_t *handle, int *nrows, const char *statement);
    /** kel_dbd_select() */
    int (*select)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                  const char *statement, int random);
    /** kel_dbd_num_cols() */
    int (*num_cols)(kel_dbd_results_t *res);
    /** kel_dbd_num_tuples() */
    int (*num_tuples)(kel_dbd_results_t *res);
    /** kel_dbd_get_row() */
    int (*get_row)(kel_pool_t *pool, kel_dbd_results_t *res, kel_dbd_row_t **row, int rownum);
    /** kel_dbd_get_entry() */
    const char *(*get_entry)(const kel_dbd_row_t *row, int col);
    /** kel_dbd_error() */
    const char *(*error)(kel_dbd_t *handle, int errnum);
    /** kel_dbd_escape() */
    const char *(*escape)(kel_pool_t *pool, const char *string, kel_dbd_t *handle);
    /** prepares a translated query (kel_dbd_prepare()) */
    int (*prepare)(kel_pool_t *pool, kel_dbd_t *handle, const char *query, const char *label,
                   int nargs, int nvals, kel_dbd_type_e *types, kel_dbd_prepared_t **statement);
    /** kel_dbd_pvquery() */
    int (*pvquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                   va_list args);
    /** kel_dbd_pvselect() */
    int (*pvselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                    kel_dbd_prepared_t *statement, int random, va_list args);
    /** kel_dbd_pquery() */
    int (*pquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                  const char **args);
    /** kel_dbd_pselect() */
    int (*pselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                   kel_dbd_prepared_t *statement, int random, const char **args);
    /** kel_dbd_get_name() */
    const char *(*get_name)(const kel_dbd_results_t *res, int col);
    /** kel_dbd_transaction_mode_get() */
    int (*transaction_mode_get)(kel_dbd_transaction_t *trans);
    /** kel_dbd_transaction_mode_set() */
    int (*transaction_mode_set)(kel_dbd_transaction_t *trans, int mode);
    /** the driver's placeholder, a format with one \%d; null without prepared statements */
    const char *placeholder_format;
    /** kel_dbd_pvbquery() */
    int (*pvbquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                    va_list args);
    /** kel_dbd_pvbselect() */
    int (*pvbselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                     kel_dbd_prepared_t *statement, int random, va_list args);
    /** kel_dbd_pbquery() */
    int (*pbquery)(kel_pool_t *pool, kel_dbd_t *handle, int *nrows, kel_dbd_prepared_t *statement,
                   const void **args);
    /** kel_dbd_pbselect() */
    int (*pbselect)(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                    kel_dbd_prepared_t *statement, int random, const void **args);
    /** kel_dbd_datum_get() */
    kel_status_t (*datum_get)(const kel_dbd_row_t *row, int col, kel_dbd_type_e type, void *data);
} kel_dbd_driver_t;

/** @name Sizes of the name buffers
 * The module name "kel_dbd_%s-1.so" and the symbol name "kel_dbd_%s_driver" are formatted
 * into buffers of these sizes; longer names are cut to fit, so a driver name of more than 18
 * characters is not found (unless a module of the cut name exists).
 * @{ */
#define KEL_DBD_MODULE_NAME_SIZE 32 /**< the module name's buffer */
#define KEL_DBD_SYMBOL_NAME_SIZE 34 /**< the symbol name's buffer */
/** @} */

/** Sets the front end up once per process, on the root pool of pool (the driver table and the
 * caller mutex live there, and the module loader is set up too). Later calls return
 * ::KEL_SUCCESS at once; calls from several threads at the same time wait for the first. When
 * that root pool is destroyed the table is forgotten, and the next call sets the front end up
 * again on the root of the pool it is given.
 * @param pool Any pool of the root to use.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a null pool.
 * @return Otherwise the status of making the mutex. */
KEL_EXPORT kel_status_t kel_dbd_init(kel_pool_t *pool) KEL_NOEXCEPT;

/** Finds a driver by name, loading its module on first use (under the module loader's mutex),
 * and calls its init with the root pool once.
 * @param pool   Not used.
 * @param name   The driver's name, such as "sqlite3".
 * @param driver Receives the driver; null on failure.
 * @retval KEL_SUCCESS
 * @retval KEL_EMODULE the module cannot be loaded.
 * @retval KEL_ESYMNOTFOUND the module lacks the table.
 * @retval KEL_EINVAL a name holding "/" or "..", a null argument, or before kel_dbd_init().
 * @return Otherwise the module loader's status. */
KEL_EXPORT kel_status_t kel_dbd_get_driver(kel_pool_t *pool, const char *name,
                                           const kel_dbd_driver_t **driver) KEL_NOEXCEPT;

/** Takes a process-wide mutex for callers (the front end does not take it).
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL before kel_dbd_init().
 * @return Otherwise the thread mutex's status. */
KEL_EXPORT kel_status_t kel_dbd_mutex_lock(void) KEL_NOEXCEPT;
/** Releases the callers' mutex.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL before kel_dbd_init().
 * @return Otherwise the thread mutex's status. */
KEL_EXPORT kel_status_t kel_dbd_mutex_unlock(void) KEL_NOEXCEPT;

/** Opens a connection from the driver's parameter text and checks it. A driver that cannot
 * check counts as a passed check.
 * @param driver The driver.
 * @param pool   The pool that owns the connection: it is closed when pool is cleared, or by
 *               kel_dbd_close().
 * @param params The driver's parameter text.
 * @param handle Receives the connection.
 * @param error  Receives the driver's text on failure; may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED the driver cannot open it (*error may then hold the driver's text), or
 *         the check fails (*error gets the driver's text for the check's status, and the
 *         connection, still stored in *handle, is closed). */
KEL_EXPORT kel_status_t kel_dbd_open_ex(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                        const char *params, kel_dbd_t **handle,
                                        const char **error) KEL_NOEXCEPT;
/** kel_dbd_open_ex() without the error text.
 * @param driver The driver.
 * @param pool   The pool that owns the connection.
 * @param params The driver's parameter text.
 * @param handle Receives the connection.
 * @return As kel_dbd_open_ex(). */
KEL_EXPORT kel_status_t kel_dbd_open(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                     const char *params, kel_dbd_t **handle) KEL_NOEXCEPT;
/** Closes the connection at once.
 * @param driver The driver.
 * @param handle The connection.
 * @return The driver's status. */
KEL_EXPORT kel_status_t kel_dbd_close(const kel_dbd_driver_t *driver,
                                      kel_dbd_t *handle) KEL_NOEXCEPT;

/** The driver's name.
 * @param driver The driver.
 * @return Its name. */
KEL_EXPORT const char *kel_dbd_name(const kel_dbd_driver_t *driver) KEL_NOEXCEPT;
/** The database library's own connection handle.
 * @param driver The driver.
 * @param handle The connection.
 * @return The handle (sqlite3 *, PGconn *). */
KEL_EXPORT void *kel_dbd_native_handle(const kel_dbd_driver_t *driver,
                                       kel_dbd_t *handle) KEL_NOEXCEPT;
/** Checks that the connection works, reconnecting where the driver can. The PostgreSQL driver
 * asks the server (one round trip), so a connection the server has dropped is found without a
 * statement failing first; it then connects again with the same parameters (the new session's
 * statements are prepared again on first use, and a transaction that was open is lost).
 * @param driver The driver.
 * @param pool   The caller's pool.
 * @param handle The connection.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOTIMPL the driver cannot check.
 * @retval KEL_EFAILED (PostgreSQL) the server cannot be reached.
 * @return Otherwise the driver's status. */
KEL_EXPORT int kel_dbd_check_conn(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                  kel_dbd_t *handle) KEL_NOEXCEPT;
/** Selects another database on the connection, where the driver can.
 * @param driver The driver.
 * @param pool   The caller's pool.
 * @param handle The connection.
 * @param name   The database.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_set_dbname(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                  kel_dbd_t *handle, const char *name) KEL_NOEXCEPT;

/** Starts a transaction. A transaction still open when pool is cleared is ended then, as
 * kel_dbd_transaction_end() would.
 * @param driver The driver.
 * @param pool   The pool the transaction lives in.
 * @param handle The connection.
 * @param trans  In: null, or a record to reuse. Out: the transaction.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_transaction_start(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                         kel_dbd_t *handle,
                                         kel_dbd_transaction_t **trans) KEL_NOEXCEPT;
/** Ends the transaction, committing or rolling back as its mode and its errors say.
 * @param driver The driver.
 * @param pool   The pool given to kel_dbd_transaction_start().
 * @param trans  The transaction.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_transaction_end(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                       kel_dbd_transaction_t *trans) KEL_NOEXCEPT;
/** The transaction's mode.
 * @param driver The driver.
 * @param trans  The transaction.
 * @return Its KEL_DBD_TRANSACTION_ bits. */
KEL_EXPORT int kel_dbd_transaction_mode_get(const kel_dbd_driver_t *driver,
                                            kel_dbd_transaction_t *trans) KEL_NOEXCEPT;
/** Sets the transaction's mode.
 * @param driver The driver.
 * @param trans  The transaction.
 * @param mode   KEL_DBD_TRANSACTION_ bits.
 * @return The mode now in force. */
KEL_EXPORT int kel_dbd_transaction_mode_set(const kel_dbd_driver_t *driver,
                                            kel_dbd_transaction_t *trans, int mode) KEL_NOEXCEPT;

/** Runs a statement that returns no rows.
 * @param driver    The driver.
 * @param handle    The connection.
 * @param nrows     Receives the number of rows it changed.
 * @param statement The statement.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_query(const kel_dbd_driver_t *driver, kel_dbd_t *handle, int *nrows,
                             const char *statement) KEL_NOEXCEPT;
/** Runs a statement that returns rows.
 * @param driver    The driver.
 * @param pool      The pool the result set is made in.
 * @param handle    The connection.
 * @param res       In: null, or a result set to reuse. Out: the rows.
 * @param statement The statement.
 * @param random    Nonzero asks for random access.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_select(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                              kel_dbd_results_t **res, const char *statement,
                              int random) KEL_NOEXCEPT;
/** The number of columns of a result set.
 * @param driver The driver.
 * @param res    The result set.
 * @return The count. */
KEL_EXPORT int kel_dbd_num_cols(const kel_dbd_driver_t *driver,
                                kel_dbd_results_t *res) KEL_NOEXCEPT;
/** The number of rows of a result set.
 * @param driver The driver.
 * @param res    The result set.
 * @return The count; -1 for a sequential result set. */
KEL_EXPORT int kel_dbd_num_tuples(const kel_dbd_driver_t *driver,
                                  kel_dbd_results_t *res) KEL_NOEXCEPT;
/** Reads a row.
 * @param driver The driver.
 * @param pool   The pool the row record is made in.
 * @param res    The result set.
 * @param row    In: null, or a row record to reuse. Out: the row.
 * @param rownum The row, from 1; -1 for the next.
 * @retval 0
 * @retval KEL_DBD_NO_ROW there is no such row.
 * @return Otherwise the driver's error number. */
KEL_EXPORT int kel_dbd_get_row(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                               kel_dbd_results_t *res, kel_dbd_row_t **row,
                               int rownum) KEL_NOEXCEPT;
/** The text of a column of a row.
 * @param driver The driver.
 * @param row    The row.
 * @param col    The column, from 0.
 * @return The text, or null for SQL NULL or a column out of range. */
KEL_EXPORT const char *kel_dbd_get_entry(const kel_dbd_driver_t *driver, kel_dbd_row_t *row,
                                         int col) KEL_NOEXCEPT;
/** The name of a column.
 * @param driver The driver.
 * @param res    The result set.
 * @param col    The column, from 0.
 * @return The name, or null out of range. */
KEL_EXPORT const char *kel_dbd_get_name(const kel_dbd_driver_t *driver, kel_dbd_results_t *res,
                                        int col) KEL_NOEXCEPT;
/** The text of the connection's last error.
 * @param driver The driver.
 * @param handle The connection.
 * @param errnum The result that reported it.
 * @return The text. */
KEL_EXPORT const char *kel_dbd_error(const kel_dbd_driver_t *driver, kel_dbd_t *handle,
                                     int errnum) KEL_NOEXCEPT;
/** Makes text safe to put between single quotes in a statement of this database. SQLite
 * takes any bytes. Parameters of prepared statements are the better way to pass values.
 * @param driver The driver.
 * @param pool   The pool that owns the result.
 * @param string The text.
 * @param handle The connection.
 * @return The escaped text, or null when it cannot be: for a null string, a closed
 *         connection, or (PostgreSQL) text that is not valid in the connection's encoding; the
 *         connection's error text (kel_dbd_error() with a non-zero number) then says why. A
 *         null result is an error to report, never a text to use. */
KEL_EXPORT const char *kel_dbd_escape(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                      const char *string, kel_dbd_t *handle) KEL_NOEXCEPT;

/** Translates a query's conversions (see above) into the driver's placeholders and prepares
 * it.
 * @param driver    The driver.
 * @param pool      The pool the statement is made in; it is released when pool is cleared.
 * @param handle    The connection.
 * @param query     The query.
 * @param label     The statement's name, if the driver uses one; null: the driver picks one.
 * @param statement Receives the statement.
 * @retval 0
 * @retval KEL_ENOTIMPL a driver without prepared statements.
 * @return Otherwise the driver's result. */
KEL_EXPORT int kel_dbd_prepare(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               const char *query, const char *label,
                               kel_dbd_prepared_t **statement) KEL_NOEXCEPT;
/** Runs a prepared statement that returns no rows, with texts.
 * @param driver    The driver.
 * @param pool      The caller's pool.
 * @param handle    The connection.
 * @param nrows     Receives the number of rows it changed.
 * @param statement The statement.
 * @param nargs     The number of texts args brings (not passed on: the statement knows how
 *                  many values it takes, four texts for a blob or clob, and the driver reads
 *                  that many); more is allowed.
 * @param args      The texts.
 * @retval 0
 * @retval KEL_EINVAL for a statement made by kel_dbd_prepare(), an nargs below the number of
 *         its arguments, before any of args is read.
 * @return Otherwise the driver's error number. */
KEL_EXPORT int kel_dbd_pquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                              int *nrows, kel_dbd_prepared_t *statement, int nargs,
                              const char **args) KEL_NOEXCEPT;
/** Runs a prepared statement that returns rows, with texts.
 * @param driver    The driver.
 * @param pool      The pool the result set is made in.
 * @param handle    The connection.
 * @param res       In: null, or a result set to reuse. Out: the rows.
 * @param statement The statement.
 * @param random    Nonzero asks for random access.
 * @param nargs     The number of texts args brings, as for kel_dbd_pquery().
 * @param args      The texts.
 * @return As kel_dbd_pquery(). */
KEL_EXPORT int kel_dbd_pselect(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               kel_dbd_results_t **res, kel_dbd_prepared_t *statement, int random,
                               int nargs, const char **args) KEL_NOEXCEPT;
/** As kel_dbd_pquery(), with the texts as further arguments (const char *). There is no count
 * here to check: give exactly the values the statement takes.
 * @param driver    The driver.
 * @param pool      The caller's pool.
 * @param handle    The connection.
 * @param nrows     Receives the number of rows it changed.
 * @param statement The statement.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_pvquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               int *nrows, kel_dbd_prepared_t *statement, ...) KEL_NOEXCEPT;
/** As kel_dbd_pselect(), with the texts as further arguments (const char *); give exactly the
 * values the statement takes.
 * @param driver    The driver.
 * @param pool      The pool the result set is made in.
 * @param handle    The connection.
 * @param res       In: null, or a result set to reuse. Out: the rows.
 * @param statement The statement.
 * @param random    Nonzero asks for random access.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_pvselect(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                                kel_dbd_results_t **res, kel_dbd_prepared_t *statement, int random,
                                ...) KEL_NOEXCEPT;
/** Runs a prepared statement that returns no rows, with pointers to raw values.
 * @param driver    The driver.
 * @param pool      The caller's pool.
 * @param handle    The connection.
 * @param nrows     Receives the number of rows it changed.
 * @param statement The statement.
 * @param args      Every value the statement takes (there is no count to check).
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_pbquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                               int *nrows, kel_dbd_prepared_t *statement,
                               const void **args) KEL_NOEXCEPT;
/** Runs a prepared statement that returns rows, with pointers to raw values.
 * @param driver    The driver.
 * @param pool      The pool the result set is made in.
 * @param handle    The connection.
 * @param res       In: null, or a result set to reuse. Out: the rows.
 * @param statement The statement.
 * @param random    Nonzero asks for random access.
 * @param args      Every value the statement takes.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_pbselect(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                                kel_dbd_results_t **res, kel_dbd_prepared_t *statement, int random,
                                const void **args) KEL_NOEXCEPT;
/** As kel_dbd_pbquery(), with the pointers as further arguments (const void *).
 * @param driver    The driver.
 * @param pool      The caller's pool.
 * @param handle    The connection.
 * @param nrows     Receives the number of rows it changed.
 * @param statement The statement.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_pvbquery(const kel_dbd_driver_t *driver, kel_pool_t *pool, kel_dbd_t *handle,
                                int *nrows, kel_dbd_prepared_t *statement, ...) KEL_NOEXCEPT;
/** As kel_dbd_pbselect(), with the pointers as further arguments (const void *).
 * @param driver    The driver.
 * @param pool      The pool the result set is made in.
 * @param handle    The connection.
 * @param res       In: null, or a result set to reuse. Out: the rows.
 * @param statement The statement.
 * @param random    Nonzero asks for random access.
 * @return 0, or the driver's error number. */
KEL_EXPORT int kel_dbd_pvbselect(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                 kel_dbd_t *handle, kel_dbd_results_t **res,
                                 kel_dbd_prepared_t *statement, int random, ...) KEL_NOEXCEPT;

/** Converts a column of a row into a value of a C type. The statuses below are those of the
 * drivers of this library.
 * @param driver The driver.
 * @param row    The row.
 * @param col    The column, from 0.
 * @param type   The type wanted.
 * @param data   Receives a value of the C type type names (a const char * for the text types,
 *               a kel_dbd_blob_t for blobs and clobs).
 * @retval KEL_SUCCESS
 * @retval KEL_ENOENT SQL NULL (data untouched).
 * @retval KEL_EINVAL a column out of range, ::KEL_DBD_TYPE_NONE, or a value that is no number
 *         of that type.
 * @retval KEL_ERANGE a number the type cannot hold. */
KEL_EXPORT kel_status_t kel_dbd_datum_get(const kel_dbd_driver_t *driver, kel_dbd_row_t *row,
                                          int col, kel_dbd_type_e type, void *data) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_DBD_H */
