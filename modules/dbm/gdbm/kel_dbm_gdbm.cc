// SPDX-License-Identifier: MIT
// The gdbm DBM type, loaded by the DBM front end as kel_dbm_gdbm-1.so: the front end's
// operations over a gdbm database file, with gdbm's own error texts.
//
// gdbm hands out keys and values in memory of its own. The type keeps the last value fetched
// and the last key of the iteration and frees each when the next one replaces it, when
// kel_dbm_freedatum gives it back, or when the database closes; so memory stays bounded
// however many lookups a database serves.
#include <errno.h>
#include <gdbm.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>

#include <type_traits>

#include "kel_dbm.h"
#include "kel_strings.h"

extern "C" KEL_EXPORT const kel_dbm_type_t kel_dbm_type_gdbm;

namespace {

constexpr kel_size_t kErrorTextSize = 256;
constexpr int kDefaultMode = 0666;  // what KEL_FPROT_OS_DEFAULT means for new files

struct GdbmDbm {
    kel_dbm_t dbm;
    GDBM_FILE file;
    char *value;  // the last value fetched, or null
    char *key;    // the last key of the iteration, or null
    char error_text[kErrorTextSize];
};
static_assert(std::is_standard_layout_v<GdbmDbm> && offsetof(GdbmDbm, dbm) == 0);

// dbm is the first member of the GdbmDbm that vt_open made.
GdbmDbm *record_of(kel_dbm_t *dbm) noexcept {
    return reinterpret_cast<GdbmDbm *>(dbm);
}

// The status for a gdbm error: the system's error where gdbm reports one, KEL_EINVAL for
// requests gdbm refuses, KEL_EFAILED for everything else.
kel_status_t status_of(gdbm_error code, int syserr) noexcept {
    if (gdbm_check_syserr(code) && syserr != 0) return syserr;
    switch (code) {
        case GDBM_NO_ERROR:
            return KEL_SUCCESS;
        case GDBM_MALLOC_ERROR:
            return KEL_ENOMEM;
        case GDBM_READER_CANT_STORE:
        case GDBM_READER_CANT_DELETE:
        case GDBM_MALFORMED_DATA:
        case GDBM_BAD_OPEN_FLAGS:
        case GDBM_ERR_USAGE:
            return KEL_EINVAL;
        case GDBM_CANNOT_REPLACE:
            return KEL_EEXIST;
        case GDBM_CANT_BE_READER:
        case GDBM_CANT_BE_WRITER:
            return KEL_EAGAIN;
        default:
            return KEL_EFAILED;
    }
}

kel_status_t set_error(kel_dbm_t *dbm, kel_status_t status) noexcept {
    GdbmDbm *record = record_of(dbm);
    dbm->errcode = status;
    if (status == KEL_SUCCESS) {
        dbm->errmsg = nullptr;
    } else {
        kel_cpystrn(record->error_text, gdbm_db_strerror(record->file), sizeof record->error_text);
        dbm->errmsg = record->error_text;
    }
    return status;
}

// Records a refusal found before gdbm was called, with the text gdbm has for it.
kel_status_t refuse(kel_dbm_t *dbm, gdbm_error code) noexcept {
    GdbmDbm *record = record_of(dbm);
    gdbm_set_errno(record->file, code, 0);
    return set_error(dbm, status_of(code, 0));
}

kel_status_t last_error(kel_dbm_t *dbm) noexcept {
    GDBM_FILE file = record_of(dbm)->file;
    return set_error(dbm, status_of(gdbm_last_errno(file), gdbm_last_syserr(file)));
}

// gdbm sizes are int: a size that does not fit is refused rather than cut. gdbm refuses a
// null pointer even for an empty datum, which the front end allows.
bool to_gdbm(const kel_datum_t &in, datum *out) noexcept {
    if (in.dsize > static_cast<kel_size_t>(INT_MAX)) return false;
    if (in.dptr == nullptr && in.dsize > 0) return false;
    static char empty[1];
    out->dptr = in.dptr ? in.dptr : empty;
    out->dsize = static_cast<int>(in.dsize);
    return true;
}

kel_datum_t from_gdbm(const datum &in) noexcept {
    return {in.dptr, in.dptr ? static_cast<kel_size_t>(in.dsize) : 0};
}

// Keeps what gdbm handed out in slot, freeing what the slot held before.
void keep(char **slot, char *data) noexcept {
    free(*slot);
    *slot = data;
}

kel_status_t close_file(void *data) noexcept {
    auto *record = static_cast<GdbmDbm *>(data);
    gdbm_close(record->file);
    free(record->value);
    free(record->key);
    record->value = record->key = nullptr;
    return KEL_SUCCESS;
}

kel_status_t vt_open(kel_dbm_t **pdb, const char *pathname, int mode, kel_fileperms_t perm,
                     kel_pool_t *pool) noexcept {
    *pdb = nullptr;
    int flags;
    switch (mode) {
        case KEL_DBM_READONLY:
            flags = GDBM_READER;
            break;
        case KEL_DBM_READWRITE:
            flags = GDBM_WRITER;
            break;
        case KEL_DBM_CREATE:
            flags = GDBM_WRCREAT;
            break;
        case KEL_DBM_TRUNCATE:
            flags = GDBM_NEWDB;
            break;
        default:
            return KEL_EINVAL;
    }
    int posix_mode = perm == KEL_FPROT_OS_DEFAULT ? kDefaultMode : kel_posix_perms2mode(perm);
    auto *record = static_cast<GdbmDbm *>(kel_pcalloc(pool, sizeof(GdbmDbm)));
    if (record == nullptr) return KEL_ENOMEM;
    errno = 0;
    record->file = gdbm_open(pathname, 0, flags | GDBM_CLOEXEC, posix_mode, nullptr);
    if (record->file == nullptr) {
        kel_status_t rv = status_of(gdbm_errno, errno);
        return rv != KEL_SUCCESS ? rv : KEL_EFAILED;
    }
    kel_pool_cleanup_register(pool, record, close_file, kel_pool_cleanup_null);
    record->dbm.pool = pool;
    record->dbm.file = record->file;
    record->dbm.type = &kel_dbm_type_gdbm;
    *pdb = &record->dbm;
    return KEL_SUCCESS;
}

void vt_close(kel_dbm_t *dbm) noexcept {
    kel_pool_cleanup_run(dbm->pool, dbm, close_file);
}

kel_status_t vt_fetch(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t *pvalue) noexcept {
    GdbmDbm *record = record_of(dbm);
    *pvalue = {nullptr, 0};
    datum k;
    if (!to_gdbm(key, &k)) return refuse(dbm, GDBM_MALFORMED_DATA);
    datum value = gdbm_fetch(record->file, k);
    if (value.dptr == nullptr) {
        // An absent key is no failure: the value is null.
        if (gdbm_last_errno(record->file) == GDBM_ITEM_NOT_FOUND) return set_error(dbm, 0);
        return last_error(dbm);
    }
    keep(&record->value, value.dptr);
    *pvalue = from_gdbm(value);
    return set_error(dbm, KEL_SUCCESS);
}

kel_status_t vt_store(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t value) noexcept {
    datum k, v;
    if (!to_gdbm(key, &k) || !to_gdbm(value, &v)) return refuse(dbm, GDBM_MALFORMED_DATA);
    if (gdbm_store(record_of(dbm)->file, k, v, GDBM_REPLACE) != 0) return last_error(dbm);
    return set_error(dbm, KEL_SUCCESS);
}

kel_status_t vt_delete(kel_dbm_t *dbm, kel_datum_t key) noexcept {
    GdbmDbm *record = record_of(dbm);
    datum k;
    if (!to_gdbm(key, &k)) return refuse(dbm, GDBM_MALFORMED_DATA);
    if (gdbm_delete(record->file, k) == 0) return set_error(dbm, KEL_SUCCESS);
    // As for SDBM, deleting an absent key is a general failure.
    if (gdbm_last_errno(record->file) == GDBM_ITEM_NOT_FOUND) return set_error(dbm, KEL_EFAILED);
    return last_error(dbm);
}

int vt_exists(kel_dbm_t *dbm, kel_datum_t key) noexcept {
    datum k;
    if (!to_gdbm(key, &k)) return 0;
    return gdbm_exists(record_of(dbm)->file, k) ? 1 : 0;
}

kel_status_t vt_firstkey(kel_dbm_t *dbm, kel_datum_t *pkey) noexcept {
    GdbmDbm *record = record_of(dbm);
    datum key = gdbm_firstkey(record->file);
    keep(&record->key, key.dptr);
    *pkey = from_gdbm(key);
    if (key.dptr != nullptr) return set_error(dbm, KEL_SUCCESS);
    if (gdbm_last_errno(record->file) == GDBM_ITEM_NOT_FOUND) return set_error(dbm, KEL_EOF);
    return last_error(dbm);
}

// As for SDBM, the end of the iteration and a failure both show as a null key; a failure is
// recorded, the end is not.
kel_status_t vt_nextkey(kel_dbm_t *dbm, kel_datum_t *pkey) noexcept {
    GdbmDbm *record = record_of(dbm);
    datum previous;
    datum key = {nullptr, 0};
    bool failed = false;
    if (pkey->dptr != nullptr && to_gdbm(*pkey, &previous)) {
        key = gdbm_nextkey(record->file, previous);
        failed = key.dptr == nullptr && gdbm_last_errno(record->file) != GDBM_ITEM_NOT_FOUND;
    }
    // The previous key may be the one kept in the slot: replace it only now.
    keep(&record->key, key.dptr);
    *pkey = from_gdbm(key);
    if (failed)
        last_error(dbm);
    else
        set_error(dbm, KEL_SUCCESS);
    return KEL_SUCCESS;
}

void vt_freedatum(kel_dbm_t *dbm, kel_datum_t data) noexcept {
    GdbmDbm *record = record_of(dbm);
    if (data.dptr == nullptr) return;
    if (data.dptr == record->value) keep(&record->value, nullptr);
    if (data.dptr == record->key) keep(&record->key, nullptr);
}

void vt_usednames(kel_pool_t *pool, const char *pathname, const char **used1,
                  const char **used2) noexcept {
    *used1 = kel_pstrdup(pool, pathname);
    *used2 = nullptr;
}

}  // namespace

const kel_dbm_type_t kel_dbm_type_gdbm = {
    .name = "gdbm",
    .open = vt_open,
    .close = vt_close,
    .fetch = vt_fetch,
    .store = vt_store,
    .delete_key = vt_delete,
    .exists = vt_exists,
    .firstkey = vt_firstkey,
    .nextkey = vt_nextkey,
    .freedatum = vt_freedatum,
    .getusednames = vt_usednames,
};
