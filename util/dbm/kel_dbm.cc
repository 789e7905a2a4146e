// SPDX-License-Identifier: MIT
// The DBM front end: finds a database type by name (the built-in SDBM type, or a module loaded
// through the module loader) and forwards every operation to the database's type table.
#include <stddef.h>

#include <atomic>
#include <string_view>
#include <type_traits>

#include "loader/kel_loader_internal.h"
#include "scoped_internal.h"
#include "kel_dbm.h"
#include "kel_hash.h"
#include "kel_strings.h"
#include "kex_dso.h"

// Loadable types are built against this layout: keep it.
static_assert(std::is_standard_layout_v<kel_dbm_t> && offsetof(kel_dbm_t, pool) == 0 &&
              offsetof(kel_dbm_t, file) < offsetof(kel_dbm_t, errcode) &&
              offsetof(kel_dbm_t, errcode) < offsetof(kel_dbm_t, errmsg) &&
              offsetof(kel_dbm_t, errmsg) < offsetof(kel_dbm_t, type));
static_assert(offsetof(kel_dbm_type_t, name) == 0 &&
              offsetof(kel_dbm_type_t, getusednames) == 10 * sizeof(void *));

namespace {

constexpr const char kSdbm[] = "sdbm";
constexpr const char kGdbm[] = "gdbm";
constexpr const char kNdbm[] = "ndbm";
constexpr const char kDb[] = "db";

// Buffers for the module and symbol names; a name that does not fit is refused rather than
// cut, so a type name can never end up naming another module.
constexpr kel_size_t kModuleNameSize = 32;
constexpr kel_size_t kSymbolNameSize = 34;

// The type table: type name to kel_dbm_type_t, in the root pool. Its cleanup forgets it.
constinit std::atomic<kel_hash_t *> drivers{nullptr};

bool same_nocase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// "default" is the built-in type; the dbm family is recognised in any case; every other name
// stays as the caller wrote it.
const char *normalise(const char *type) noexcept {
    std::string_view name(type);
    if (same_nocase(name, "default")) return kSdbm;
    if (same_nocase(name, kDb)) return kDb;
    if (name.size() == 4 && same_nocase(name.substr(1), "dbm")) {
        switch (name[0]) {
            case 'g':
            case 'G':
                return kGdbm;
            case 'n':
            case 'N':
                return kNdbm;
            case 's':
            case 'S':
                return kSdbm;
            default:
                break;
        }
    }
    return type;
}

bool is_constant_name(const char *name) noexcept {
    return name == kSdbm || name == kGdbm || name == kNdbm || name == kDb;
}

void forget_drivers() noexcept {
    drivers.store(nullptr);
}

// Sets the loader up on the root pool (unless it lives elsewhere already) and makes the type
// table there with the built-in type entered.
kel_status_t set_up(kel_pool_t *root) noexcept {
    kel_status_t rv = kex_dso_init(root);
    if (rv != KEL_SUCCESS) return rv;
    kel_hash_t *table = kel_hash_make(root);
    if (table == nullptr) return KEL_ENOMEM;
    kel_hash_set(table, kSdbm, KEL_HASH_KEY_STRING, &kel_dbm_type_sdbm);
    drivers.store(table);
    return KEL_SUCCESS;
}

constinit kel::rt::RootOnce once{set_up, forget_drivers};

// Finds the type table for type, loading its module the first time.
kel_status_t dbm_open_type(const kel_dbm_type_t **vtable, const char *type,
                           kel_pool_t *pool) noexcept {
    *vtable = nullptr;
    if (type == nullptr || pool == nullptr) return KEL_EINVAL;
    const char *name = normalise(type);

    // After the root pool of the table went away, the loader and the table are set up again
    // on the root of this pool.
    kel_status_t rv = once.run(pool);
    if (rv != KEL_SUCCESS) return rv;

    kel::loader::LoaderGuard held;
    if (held.status() != KEL_SUCCESS) return held.status();
    kel_hash_t *table = drivers.load();
    if (table == nullptr) return KEL_EINVAL;  // its root pool is going away just now
    if (auto *found =
            static_cast<const kel_dbm_type_t *>(kel_hash_get(table, name, KEL_HASH_KEY_STRING))) {
        *vtable = found;
        return KEL_SUCCESS;
    }

    char module[kModuleNameSize];
    char symbol[kSymbolNameSize];
    if (static_cast<kel_size_t>(kel_snprintf(nullptr, 0, "kel_dbm_%s-1.so", name)) >=
            sizeof module ||
        static_cast<kel_size_t>(kel_snprintf(nullptr, 0, "kel_dbm_type_%s", name)) >= sizeof symbol)
        return KEL_EINVAL;
    kel_snprintf(module, sizeof module, "kel_dbm_%s-1.so", name);
    kel_snprintf(symbol, sizeof symbol, "kel_dbm_type_%s", name);

    // The loader's scratch work goes into a pool of its own, so failed lookups leave
    // nothing behind in the root pool.
    kel::rt::ScratchPool scratch(pool);
    if (scratch.status() != KEL_SUCCESS) return scratch.status();
    void *symbol_value = nullptr;
    rv = kex_dso_load(nullptr, &symbol_value, module, symbol, scratch.get());
    if (rv != KEL_SUCCESS && rv != KEL_EALREADY) return rv;

    kel_pool_t *root = kel_hash_pool_get(table);
    const char *key = is_constant_name(name) ? name : kel_pstrdup(root, name);
    if (key == nullptr) return KEL_ENOMEM;
    *vtable = static_cast<const kel_dbm_type_t *>(symbol_value);
    kel_hash_set(table, key, KEL_HASH_KEY_STRING, symbol_value);
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_dbm_open_ex(kel_dbm_t **pdb, const char *type,
                                                   const char *pathname, int mode,
                                                   kel_fileperms_t perm,
                                                   kel_pool_t *pool) noexcept {
    const kel_dbm_type_t *vtable = nullptr;
    kel_status_t rv = dbm_open_type(&vtable, type, pool);
    if (rv != KEL_SUCCESS) return rv;
    return vtable->open(pdb, pathname, mode, perm, pool);
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_open(kel_dbm_t **pdb, const char *pathname, int mode,
                                                kel_fileperms_t perm, kel_pool_t *pool) noexcept {
    return kel_dbm_open_ex(pdb, kSdbm, pathname, mode, perm, pool);
}

extern "C" KEL_EXPORT void kel_dbm_close(kel_dbm_t *dbm) noexcept {
    dbm->type->close(dbm);
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_fetch(kel_dbm_t *dbm, kel_datum_t key,
                                                 kel_datum_t *pvalue) noexcept {
    return dbm->type->fetch(dbm, key, pvalue);
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_store(kel_dbm_t *dbm, kel_datum_t key,
                                                 kel_datum_t value) noexcept {
    return dbm->type->store(dbm, key, value);
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_delete(kel_dbm_t *dbm, kel_datum_t key) noexcept {
    return dbm->type->delete_key(dbm, key);
}

extern "C" KEL_EXPORT int kel_dbm_exists(kel_dbm_t *dbm, kel_datum_t key) noexcept {
    return dbm->type->exists(dbm, key);
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_firstkey(kel_dbm_t *dbm, kel_datum_t *pkey) noexcept {
    return dbm->type->firstkey(dbm, pkey);
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_nextkey(kel_dbm_t *dbm, kel_datum_t *pkey) noexcept {
    return dbm->type->nextkey(dbm, pkey);
}

extern "C" KEL_EXPORT void kel_dbm_freedatum(kel_dbm_t *dbm, kel_datum_t data) noexcept {
    dbm->type->freedatum(dbm, data);
}

extern "C" KEL_EXPORT char *kel_dbm_geterror(kel_dbm_t *dbm, int *errcode, char *errbuf,
                                             kel_size_t errbufsize) noexcept {
    if (errcode != nullptr) *errcode = dbm->errcode;
    if (dbm->errmsg != nullptr)
        kel_cpystrn(errbuf, dbm->errmsg, errbufsize);
    else if (errbufsize > 0)
        *errbuf = '\0';
    return errbuf;
}

extern "C" KEL_EXPORT kel_status_t kel_dbm_get_usednames_ex(kel_pool_t *pool, const char *type,
                                                            const char *pathname,
                                                            const char **used1,
                                                            const char **used2) noexcept {
    const kel_dbm_type_t *vtable = nullptr;
    kel_status_t rv = dbm_open_type(&vtable, type, pool);
    if (rv == KEL_SUCCESS) vtable->getusednames(pool, pathname, used1, used2);
    return rv;
}

extern "C" KEL_EXPORT void kel_dbm_get_usednames(kel_pool_t *pool, const char *pathname,
                                                 const char **used1, const char **used2) noexcept {
    if (kel_dbm_get_usednames_ex(pool, kSdbm, pathname, used1, used2) != KEL_SUCCESS) {
        *used1 = nullptr;
        *used2 = nullptr;
    }
}

extern "C" KEL_EXPORT int kel_posix_perms2mode(kel_fileperms_t perm) noexcept {
    // User rights sit in bits 8-10, group in 4-6, other in 0-2; POSIX packs them as octal
    // digits.
    return ((perm >> 8) & 7) << 6 | ((perm >> 4) & 7) << 3 | (perm & 7);
}
