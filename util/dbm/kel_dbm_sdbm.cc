// SPDX-License-Identifier: MIT
// The built-in DBM type: the front end's operations over the SDBM engine, with each status
// recorded in the database for kel_dbm_geterror.
#include <limits.h>
#include <stddef.h>

#include <type_traits>

#include "kel_dbm.h"
#include "kel_sdbm.h"
#include "kel_strings.h"

namespace {

// Room for the text of any status; the text of the last failure lives here, so a database
// that fails again and again does not grow its pool.
constexpr kel_size_t kErrorTextSize = 256;

// The database record with the binding's own state behind it.
struct SdbmDbm {
    kel_dbm_t dbm;
    char error_text[kErrorTextSize];
};
static_assert(std::is_standard_layout_v<SdbmDbm> && offsetof(SdbmDbm, dbm) == 0);

kel_sdbm_t *engine(kel_dbm_t *dbm) noexcept {
    return static_cast<kel_sdbm_t *>(dbm->file);
}

kel_status_t set_error(kel_dbm_t *dbm, kel_status_t status) noexcept {
    dbm->errcode = status;
    if (status == KEL_SUCCESS) {
        dbm->errmsg = nullptr;
    } else {
        // dbm is the first member of its SdbmDbm (see vt_open).
        auto *record = reinterpret_cast<SdbmDbm *>(dbm);
        kel_snprintf(record->error_text, sizeof record->error_text, "%pm", &status);
        dbm->errmsg = record->error_text;
    }
    return status;
}

// Front-end sizes are kel_size_t, the engine's are int: a size that does not fit is refused
// rather than cut to a smaller one.
bool to_engine(const kel_datum_t &in, kel_sdbm_datum_t *out) noexcept {
    if (in.dsize > static_cast<kel_size_t>(INT_MAX)) return false;
    out->dptr = in.dptr;
    out->dsize = static_cast<int>(in.dsize);
    return true;
}

kel_datum_t from_engine(const kel_sdbm_datum_t &in) noexcept {
    // Engine data come from checked pages, so their sizes are never negative.
    return {in.dptr, in.dptr ? static_cast<kel_size_t>(in.dsize) : 0};
}

kel_status_t vt_open(kel_dbm_t **pdb, const char *pathname, int mode, kel_fileperms_t perm,
                     kel_pool_t *pool) noexcept {
    *pdb = nullptr;
    kel_int32_t flags;
    switch (mode) {
        case KEL_DBM_READONLY:
            flags = KEL_FOPEN_READ | KEL_FOPEN_BUFFERED;
            break;
        case KEL_DBM_READWRITE:
            flags = KEL_FOPEN_READ | KEL_FOPEN_WRITE;
            break;
        case KEL_DBM_CREATE:
            flags = KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE;
            break;
        case KEL_DBM_TRUNCATE:
            flags = KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE | KEL_FOPEN_TRUNCATE;
            break;
        default:
            return KEL_EINVAL;
    }
    kel_sdbm_t *file = nullptr;
    kel_status_t rv = kel_sdbm_open(&file, pathname, flags, perm, pool);
    if (rv != KEL_SUCCESS) return rv;
    auto *record = static_cast<SdbmDbm *>(kel_pcalloc(pool, sizeof(SdbmDbm)));
    if (record == nullptr) {
        kel_sdbm_close(file);
        return KEL_ENOMEM;
    }
    record->dbm.pool = pool;
    record->dbm.file = file;
    record->dbm.type = &kel_dbm_type_sdbm;
    *pdb = &record->dbm;
    return KEL_SUCCESS;
}

void vt_close(kel_dbm_t *dbm) noexcept {
    kel_sdbm_close(engine(dbm));
}

kel_status_t vt_fetch(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t *pvalue) noexcept {
    kel_sdbm_datum_t k;
    kel_sdbm_datum_t value = kex__sdbm_nullitem;
    kel_status_t rv = to_engine(key, &k) ? kel_sdbm_fetch(engine(dbm), &value, k) : KEL_EINVAL;
    *pvalue = from_engine(value);
    return set_error(dbm, rv);
}

kel_status_t vt_store(kel_dbm_t *dbm, kel_datum_t key, kel_datum_t value) noexcept {
    kel_sdbm_datum_t k, v;
    if (!to_engine(key, &k) || !to_engine(value, &v)) return set_error(dbm, KEL_EINVAL);
    return set_error(dbm, kel_sdbm_store(engine(dbm), k, v, KEL_SDBM_REPLACE));
}

kel_status_t vt_delete(kel_dbm_t *dbm, kel_datum_t key) noexcept {
    kel_sdbm_datum_t k;
    if (!to_engine(key, &k)) return set_error(dbm, KEL_EINVAL);
    return set_error(dbm, kel_sdbm_delete(engine(dbm), k));
}

int vt_exists(kel_dbm_t *dbm, kel_datum_t key) noexcept {
    kel_sdbm_datum_t k;
    kel_sdbm_datum_t value = kex__sdbm_nullitem;
    if (!to_engine(key, &k)) return 0;
    return kel_sdbm_fetch(engine(dbm), &value, k) == KEL_SUCCESS && value.dptr != nullptr;
}

kel_status_t vt_firstkey(kel_dbm_t *dbm, kel_datum_t *pkey) noexcept {
    kel_sdbm_datum_t key = kex__sdbm_nullitem;
    kel_status_t rv = kel_sdbm_firstkey(engine(dbm), &key);
    *pkey = from_engine(key);
    return set_error(dbm, rv);
}

// The end of the iteration, and any failure, show as a null key.
kel_status_t vt_nextkey(kel_dbm_t *dbm, kel_datum_t *pkey) noexcept {
    kel_sdbm_datum_t key = kex__sdbm_nullitem;
    kel_sdbm_nextkey(engine(dbm), &key);
    *pkey = from_engine(key);
    return set_error(dbm, KEL_SUCCESS);
}

// SDBM data live in the database's page buffer: nothing to give back.
void vt_freedatum(kel_dbm_t *, kel_datum_t) noexcept {}

void vt_usednames(kel_pool_t *pool, const char *pathname, const char **used1,
                  const char **used2) noexcept {
    *used1 = kel_pstrcat(pool, pathname, ".dir", static_cast<char *>(nullptr));
    *used2 = kel_pstrcat(pool, pathname, ".pag", static_cast<char *>(nullptr));
}

}  // namespace

extern "C" KEL_EXPORT const kel_dbm_type_t kel_dbm_type_sdbm = {
    .name = "sdbm",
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
