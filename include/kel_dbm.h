// SPDX-License-Identifier: MIT
/* The DBM front end: one interface to key/value database files of several formats. A format is
 * a type table of operations; SDBM is built in and is the default ("sdbm"), other types are
 * loadable modules kel_dbm_NAME-1.so exporting the table kel_dbm_type_NAME, found through the
 * module loader (kex_dso.h).
 *
 * Conventions: keys and values are kel_datum_t. A datum a database hands out stays valid until
 * the next operation on the same database, or until kel_dbm_freedatum; copy what you keep.
 * A database belongs to one thread at a time; type lookups and module loading are serialised
 * by the module loader's mutex, and the types' own file locks coordinate processes. */
#ifndef KEL_DBM_H
#define KEL_DBM_H

#include "kel_file_io.h"
#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open modes. */
#define KEL_DBM_READONLY 1  /* read only; the database must exist */
#define KEL_DBM_READWRITE 2 /* read and write; the database must exist */
#define KEL_DBM_CREATE 3    /* read and write; created when missing */
#define KEL_DBM_TRUNCATE 4  /* read and write; created, or emptied when it exists */

/* A key or value: dsize bytes at dptr. A null dptr means there is no key or value. */
typedef struct kel_datum_t {
    char *dptr;
    kel_size_t dsize;
} kel_datum_t;

typedef struct kel_dbm_type_t kel_dbm_type_t;

/* An open database. The layout is shared with every loadable type, whose open fills it in. */
typedef struct kel_dbm_t {
    kel_pool_t *pool;           /* the pool the database was opened in */
    void *file;                 /* the type's own handle (for SDBM a kel_sdbm_t) */
    int errcode;                /* status of the last operation that recorded one */
    const char *errmsg;         /* text of errcode, or null */
    const kel_dbm_type_t *type; /* the type table of this database */
} kel_dbm_t;

/* A type table. Every operation on an open database calls the field of the same name. */
struct kel_dbm_type_t {
    const char *name;
    kel_status_t (*open)(kel_dbm_t **pdb, const char *pathname, int mode, kel_fileperms_t perm,
                         kel_pool_t *pool);
    void (*close)(kel_dbm_t *dbm);
    kel_status_t (*fetch)(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t *pvalue);
    kel_status_t (*store)(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t value);
    kel_status_t (*delete_key)(kel_dbm_t *dbm, kel_datum_t key);
    int (*exists)(kel_dbm_t *dbm, kel_datum_t key);
    kel_status_t (*firstkey)(kel_dbm_t *dbm, kel_datum_t *pkey);
    kel_status_t (*nextkey)(kel_dbm_t *dbm, kel_datum_t *pkey);
    void (*freedatum)(kel_dbm_t *dbm, kel_datum_t data);
    void (*getusednames)(kel_pool_t *pool, const char *pathname, const char **used1,
                         const char **used2);
};

/* The built-in SDBM type, named "sdbm". Its errors are the SDBM statuses (kel_sdbm.h); store
 * replaces an existing pair. */
KEL_EXPORT extern const kel_dbm_type_t kel_dbm_type_sdbm;

/* Opens pathname as a database of the type named type, in mode (KEL_DBM_*) with the runtime's
 * permission bits perm for files created; the database lives in pool.
 * Type names are compared without regard to case: "default" is "sdbm"; "gdbm", "ndbm" and
 * "sdbm" are recognised in any case; any other name is used as given. A type other than the
 * built-in one is looked for once per process as the module "kel_dbm_NAME-1.so" with the
 * table "kel_dbm_type_NAME" and stays loaded.
 * Statuses: KEL_SUCCESS; KEL_EINVAL for a null type name, or one so long that its module or
 * table name would not fit; the module loader's status when the type cannot be loaded
 * (KEL_EMODULE when no module file loads, *pdb untouched then); the type's open status (for
 * SDBM KEL_EINVAL for an unknown mode, or the SDBM open status, *pdb null). */
KEL_EXPORT kel_status_t kel_dbm_open_ex(kel_dbm_t **pdb, const char *type, const char *pathname,
                                        int mode, kel_fileperms_t perm,
                                        kel_pool_t *pool) KEL_NOEXCEPT;
/* kel_dbm_open_ex with the type "sdbm". */
KEL_EXPORT kel_status_t kel_dbm_open(kel_dbm_t **pdb, const char *pathname, int mode,
                                     kel_fileperms_t perm, kel_pool_t *pool) KEL_NOEXCEPT;
/* Closes the database. */
KEL_EXPORT void kel_dbm_close(kel_dbm_t *dbm) KEL_NOEXCEPT;

/* Looks key up: success with a null pvalue->dptr when it is absent. On failure the value is
 * null too. The status is recorded (kel_dbm_geterror). */
KEL_EXPORT kel_status_t kel_dbm_fetch(kel_dbm_t *dbm, kel_datum_t key,
                                      kel_datum_t *pvalue) KEL_NOEXCEPT;
/* Stores the pair, replacing an existing one; the status is recorded. */
KEL_EXPORT kel_status_t kel_dbm_store(kel_dbm_t *dbm, kel_datum_t key,
                                      kel_datum_t value) KEL_NOEXCEPT;
/* Removes the key; the status is recorded (for SDBM KEL_EFAILED when the key is absent). */
KEL_EXPORT kel_status_t kel_dbm_delete(kel_dbm_t *dbm, kel_datum_t key) KEL_NOEXCEPT;
/* 1 when the key is present, else 0 (also on failure); nothing is recorded. */
KEL_EXPORT int kel_dbm_exists(kel_dbm_t *dbm, kel_datum_t key) KEL_NOEXCEPT;
/* The first key; KEL_EOF with a null key for an empty database. The status is recorded. */
KEL_EXPORT kel_status_t kel_dbm_firstkey(kel_dbm_t *dbm, kel_datum_t *pkey) KEL_NOEXCEPT;
/* The key after *pkey. Always KEL_SUCCESS: the end of the iteration, and any failure, show as
 * a null key. The end records 0; SDBM records 0 for a failure too, other types may record
 * it. */
KEL_EXPORT kel_status_t kel_dbm_nextkey(kel_dbm_t *dbm, kel_datum_t *pkey) KEL_NOEXCEPT;
/* Gives back a datum the database handed out (SDBM: nothing to do). */
KEL_EXPORT void kel_dbm_freedatum(kel_dbm_t *dbm, kel_datum_t data) KEL_NOEXCEPT;

/* The last recorded status in *errcode (when errcode is not null) and its text copied into
 * errbuf (cut to errbufsize, always terminated; empty when there is no text). Returns
 * errbuf. */
KEL_EXPORT char *kel_dbm_geterror(kel_dbm_t *dbm, int *errcode, char *errbuf,
                                  kel_size_t errbufsize) KEL_NOEXCEPT;

/* The names of the files a database of the type would use for pathname, made in pool (for
 * SDBM pathname.dir and pathname.pag; a type with one file gives null in *used2).
 * Statuses: those of finding the type, as for kel_dbm_open_ex. */
KEL_EXPORT kel_status_t kel_dbm_get_usednames_ex(kel_pool_t *pool, const char *type,
                                                 const char *pathname, const char **used1,
                                                 const char **used2) KEL_NOEXCEPT;
/* kel_dbm_get_usednames_ex with the type "sdbm"; both names are null if that fails. */
KEL_EXPORT void kel_dbm_get_usednames(kel_pool_t *pool, const char *pathname, const char **used1,
                                      const char **used2) KEL_NOEXCEPT;

/* The POSIX mode bits of the runtime's permission bits: user, group and other read, write
 * and execute (0x400 ... 0x001 to 0400 ... 0001); all other bits are dropped. */
KEL_EXPORT int kel_posix_perms2mode(kel_fileperms_t perm) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_DBM_H */
