// SPDX-License-Identifier: MIT
/** @file
 * @brief The DBM front end: one interface to key/value database files of several formats.
 * @ingroup dbm
 */
#ifndef KEL_DBM_H
#define KEL_DBM_H

#include "kel_file_io.h"
#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup dbm
 * A format is a type table of operations; SDBM is built in and is the default ("sdbm"), other
 * types are loadable modules kel_dbm_NAME-1.so exporting the table kel_dbm_type_NAME, found
 * through the @ref loader_dso "module loader".
 *
 * Conventions: keys and values are kel_datum_t. A datum a database hands out stays valid until
 * the next operation on the same database, or until kel_dbm_freedatum(); copy what you keep.
 *
 * Threads: a database belongs to one thread at a time; type lookups and module loading are
 * serialised by the module loader's mutex, and the types' own file locks coordinate
 * processes.
 * @{
 */

/** @name Open modes
 * @{ */
#define KEL_DBM_READONLY 1  /**< read only; the database must exist */
#define KEL_DBM_READWRITE 2 /**< read and write; the database must exist */
#define KEL_DBM_CREATE 3    /**< read and write; created when missing */
#define KEL_DBM_TRUNCATE 4  /**< read and write; created, or emptied when it exists */
/** @} */

/** A key or value: dsize bytes at dptr. A null dptr means there is no key or value. */
typedef struct kel_datum_t {
    char *dptr;       /**< the bytes, or null */
    kel_size_t dsize; /**< how many */
} kel_datum_t;

/** A DBM type table (struct kel_dbm_type_t). */
typedef struct kel_dbm_type_t kel_dbm_type_t;

/** An open database. The layout is shared with every loadable type, whose open fills it in. */
typedef struct kel_dbm_t {
    kel_pool_t *pool;           /**< the pool the database was opened in */
    void *file;                 /**< the type's own handle (for SDBM a kel_sdbm_t) */
    int errcode;                /**< status of the last operation that recorded one */
    const char *errmsg;         /**< text of errcode, or null */
    const kel_dbm_type_t *type; /**< the type table of this database */
} kel_dbm_t;

/** A type table. Every operation on an open database calls the field of the same name. */
struct kel_dbm_type_t {
    const char *name; /**< the type's name, such as "sdbm" */
    /** Opens a database, as kel_dbm_open_ex() describes. */
    kel_status_t (*open)(kel_dbm_t **pdb, const char *pathname, int mode, kel_fileperms_t perm,
                         kel_pool_t *pool);
    void (*close)(kel_dbm_t *dbm); /**< kel_dbm_close() */
    /** kel_dbm_fetch() */
    kel_status_t (*fetch)(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t *pvalue);
    /** kel_dbm_store() */
    kel_status_t (*store)(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t value);
    /** kel_dbm_delete() */
    kel_status_t (*delete_key)(kel_dbm_t *dbm, kel_datum_t key);
    int (*exists)(kel_dbm_t *dbm, kel_datum_t key);              /**< kel_dbm_exists() */
    kel_status_t (*firstkey)(kel_dbm_t *dbm, kel_datum_t *pkey); /**< kel_dbm_firstkey() */
    kel_status_t (*nextkey)(kel_dbm_t *dbm, kel_datum_t *pkey);  /**< kel_dbm_nextkey() */
    void (*freedatum)(kel_dbm_t *dbm, kel_datum_t data);         /**< kel_dbm_freedatum() */
    /** kel_dbm_get_usednames_ex() */
    void (*getusednames)(kel_pool_t *pool, const char *pathname, const char **used1,
                         const char **used2);
};

/** The built-in SDBM type, named "sdbm". Its errors are the SDBM statuses (@ref sdbm); store
 * replaces an existing pair. */
KEL_EXPORT extern const kel_dbm_type_t kel_dbm_type_sdbm;

/** Opens a database of a named type. Type names are compared without regard to case:
 * "default" is "sdbm"; "gdbm", "ndbm" and "sdbm" are recognised in any case; any other name
 * is used as given. A type other than the built-in one is looked for once per process as the
 * module "kel_dbm_NAME-1.so" with the table "kel_dbm_type_NAME" and stays loaded.
 * @param pdb      Receives the database.
 * @param type     The type's name.
 * @param pathname The database's path.
 * @param mode     A KEL_DBM_ open mode.
 * @param perm     The runtime's permission bits for files created.
 * @param pool     The pool the database lives in.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a null type name, or one so long that its module or table name would not
 *         fit; for SDBM also an unknown mode (*pdb null).
 * @retval KEL_EMODULE no module file of the type loads (*pdb untouched).
 * @return Otherwise the module loader's status when the type cannot be loaded, or the type's
 *         open status (for SDBM the kel_sdbm_open() status, *pdb null). */
KEL_EXPORT kel_status_t kel_dbm_open_ex(kel_dbm_t **pdb, const char *type, const char *pathname,
                                        int mode, kel_fileperms_t perm,
                                        kel_pool_t *pool) KEL_NOEXCEPT;
/** kel_dbm_open_ex() with the type "sdbm".
 * @param pdb      Receives the database.
 * @param pathname The database's path.
 * @param mode     A KEL_DBM_ open mode.
 * @param perm     The runtime's permission bits for files created.
 * @param pool     The pool the database lives in.
 * @return As kel_dbm_open_ex(). */
KEL_EXPORT kel_status_t kel_dbm_open(kel_dbm_t **pdb, const char *pathname, int mode,
                                     kel_fileperms_t perm, kel_pool_t *pool) KEL_NOEXCEPT;
/** Closes the database.
 * @param dbm The database. */
KEL_EXPORT void kel_dbm_close(kel_dbm_t *dbm) KEL_NOEXCEPT;

/** Looks a key up. The status is recorded (kel_dbm_geterror()).
 * @param dbm    The database.
 * @param key    The key.
 * @param pvalue Receives the value; a null dptr when the key is absent, and on failure.
 * @retval KEL_SUCCESS also when the key is absent.
 * @return Otherwise the type's failure. */
KEL_EXPORT kel_status_t kel_dbm_fetch(kel_dbm_t *dbm, kel_datum_t key,
                                      kel_datum_t *pvalue) KEL_NOEXCEPT;
/** Stores a pair, replacing an existing one; the status is recorded.
 * @param dbm   The database.
 * @param key   The key.
 * @param value The value.
 * @return ::KEL_SUCCESS, or the type's failure. */
KEL_EXPORT kel_status_t kel_dbm_store(kel_dbm_t *dbm, kel_datum_t key,
                                      kel_datum_t value) KEL_NOEXCEPT;
/** Removes a key; the status is recorded.
 * @param dbm The database.
 * @param key The key.
 * @return ::KEL_SUCCESS, or the type's failure (for SDBM ::KEL_EFAILED when the key is
 *         absent). */
KEL_EXPORT kel_status_t kel_dbm_delete(kel_dbm_t *dbm, kel_datum_t key) KEL_NOEXCEPT;
/** Tells whether a key is present; nothing is recorded.
 * @param dbm The database.
 * @param key The key.
 * @return 1 when the key is present, else 0 (also on failure). */
KEL_EXPORT int kel_dbm_exists(kel_dbm_t *dbm, kel_datum_t key) KEL_NOEXCEPT;
/** The first key of an iteration; the status is recorded.
 * @param dbm  The database.
 * @param pkey Receives the key.
 * @retval KEL_SUCCESS
 * @retval KEL_EOF an empty database (a null key).
 * @return Otherwise the type's failure. */
KEL_EXPORT kel_status_t kel_dbm_firstkey(kel_dbm_t *dbm, kel_datum_t *pkey) KEL_NOEXCEPT;
/** The key after the one given. The end records 0; SDBM records 0 for a failure too, other
 * types may record it.
 * @param dbm  The database.
 * @param pkey In: the last key. Out: the next, or a null key at the end and on any failure.
 * @retval KEL_SUCCESS always. */
KEL_EXPORT kel_status_t kel_dbm_nextkey(kel_dbm_t *dbm, kel_datum_t *pkey) KEL_NOEXCEPT;
/** Gives back a datum the database handed out (SDBM: nothing to do).
 * @param dbm  The database.
 * @param data The datum. */
KEL_EXPORT void kel_dbm_freedatum(kel_dbm_t *dbm, kel_datum_t data) KEL_NOEXCEPT;

/** The last recorded status and its text.
 * @param dbm        The database.
 * @param errcode    Receives the status; may be null.
 * @param errbuf     Receives the text (cut to errbufsize, always terminated; empty when there
 *                   is no text).
 * @param errbufsize Size of errbuf.
 * @return errbuf. */
KEL_EXPORT char *kel_dbm_geterror(kel_dbm_t *dbm, int *errcode, char *errbuf,
                                  kel_size_t errbufsize) KEL_NOEXCEPT;

/** The names of the files a database of a type would use.
 * @param pool     The pool that owns the names.
 * @param type     The type's name, as for kel_dbm_open_ex().
 * @param pathname The database's path.
 * @param used1    Receives the first name (for SDBM pathname.dir).
 * @param used2    Receives the second (for SDBM pathname.pag); null for a type with one file.
 * @return ::KEL_SUCCESS, or the status of finding the type, as for kel_dbm_open_ex(). */
KEL_EXPORT kel_status_t kel_dbm_get_usednames_ex(kel_pool_t *pool, const char *type,
                                                 const char *pathname, const char **used1,
                                                 const char **used2) KEL_NOEXCEPT;
/** kel_dbm_get_usednames_ex() with the type "sdbm".
 * @param pool     The pool that owns the names.
 * @param pathname The database's path.
 * @param used1    Receives the first name; null if that fails.
 * @param used2    Receives the second; null if that fails. */
KEL_EXPORT void kel_dbm_get_usednames(kel_pool_t *pool, const char *pathname, const char **used1,
                                      const char **used2) KEL_NOEXCEPT;

/** The POSIX mode bits of the runtime's permission bits: user, group and other read, write
 * and execute (0x400 ... 0x001 to 0400 ... 0001); all other bits are dropped.
 * @param perm The runtime's permission bits.
 * @return The mode bits. */
KEL_EXPORT int kel_posix_perms2mode(kel_fileperms_t perm) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_DBM_H */
