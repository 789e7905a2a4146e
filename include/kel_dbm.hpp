// SPDX-License-Identifier: MIT
/** \file
 * The DBM front end for the C++ interface: kel::dbm::Database owns an open database of any
 * type (SDBM built in, others loadable) and closes it when destroyed (or by close()); it is
 * safe after the pool goes, which closes it first (see kel_pools.hpp).
 *
 * Views a database hands out are good until the next operation on it: copy what you keep.
 * Statuses are those of kel_dbm.h, and KEL_NOTFOUND for a key that is absent; error() gives
 * the status and text the database recorded last. Threads: one thread at a time. */
#ifndef KEL_DBM_HPP
#define KEL_DBM_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kel_dbm.h"
#include "kel_pools.hpp"
#include "kel_sdbm.hpp"
#include "kel_strings.hpp"

namespace kel::dbm {

inline kel_datum_t datum(std::string_view s) noexcept {
    return kel_datum_t{const_cast<char *>(s.data()), s.size()};
}
inline std::string_view view(kel_datum_t d) noexcept {
    return d.dptr ? std::string_view(d.dptr, d.dsize) : std::string_view();
}

/// The status and text a database recorded last.
struct Error {
    Status status;
    std::string text;
};

class Database : public detail::Closable<Database, kel_dbm_t, kel_dbm_close> {
  public:
    using KeyRange = detail::KeyRange<kel_dbm_t, kel_datum_t, kel_dbm_firstkey, kel_dbm_nextkey>;

    /// Opens path as a database of type ("sdbm", "default", "gdbm", or a module's name) in mode
    /// (KEL_DBM_READONLY, _READWRITE, _CREATE, _TRUNCATE), perm for files created.
    static Result<Database> open(PoolRef pool, std::string_view path, int mode,
                                 kel_fileperms_t perm = KEL_FPROT_OS_DEFAULT,
                                 std::string_view type = "sdbm") noexcept {
        detail::CText<> cpath(path);
        detail::CText<> ctype(type);
        if (!cpath) return unexpected(cpath.failure());
        if (!ctype) return unexpected(ctype.failure());
        kel_dbm_t *db = nullptr;
        return made(kel_dbm_open_ex(&db, ctype.c_str(), cpath.c_str(), mode, perm, pool.get()), &db,
                    pool.get());
    }
    Database() noexcept = default;

    /// The value of key (good until the next operation); KEL_NOTFOUND when absent.
    Result<std::string_view> fetch(std::string_view key) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_datum_t value{nullptr, 0};
        if (Status s = kel_dbm_fetch(get(), datum(key), &value); !s.ok()) return unexpected(s);
        if (value.dptr == nullptr) return unexpected(KEL_NOTFOUND);
        return view(value);
    }
    /// Stores the pair, replacing an existing one.
    Status store(std::string_view key, std::string_view value) noexcept {
        return get() ? kel_dbm_store(get(), datum(key), datum(value)) : kClosed;
    }
    Status remove(std::string_view key) noexcept {
        return get() ? kel_dbm_delete(get(), datum(key)) : kClosed;
    }
    bool contains(std::string_view key) noexcept {
        return get() && kel_dbm_exists(get(), datum(key)) != 0;
    }
    /// The keys; see detail::KeyRange for the status after the loop.
    KeyRange keys() noexcept { return KeyRange(get()); }

    Error error() const {
        if (!get()) return Error{kClosed, {}};
        char buf[kErrorSize];
        int code = 0;
        kel_dbm_geterror(get(), &code, buf, sizeof buf);
        return Error{Status(code), buf};
    }
    /// The type's name ("sdbm" ...).
    std::string_view type() const noexcept { return get() ? get()->type->name : ""; }

  private:
    static constexpr kel_size_t kErrorSize = 256;
};

/// The names of the files a database of type would use for path (the second empty for a type
/// with one file), made in pool.
inline Result<std::pair<std::string_view, std::string_view>> used_names(
    PoolRef pool, std::string_view path, std::string_view type = "sdbm") noexcept {
    detail::CText<> cpath(path);
    detail::CText<> ctype(type);
    if (!cpath) return unexpected(cpath.failure());
    if (!ctype) return unexpected(ctype.failure());
    const char *one = nullptr, *two = nullptr;
    if (Status s = kel_dbm_get_usednames_ex(pool.get(), ctype.c_str(), cpath.c_str(), &one, &two);
        !s.ok())
        return unexpected(s);
    return std::pair(detail::view(one), detail::view(two));
}

}  // namespace kel::dbm

#endif  // KEL_DBM_HPP
