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

/// A datum of a view, without copying (the C layer does not change what it points at).
/// \param s the bytes; they must outlive the datum
/// \return the datum
inline kel_datum_t datum(std::string_view s) noexcept {
    return kel_datum_t{const_cast<char *>(s.data()), s.size()};
}
/// The bytes of a datum, without copying.
/// \param d the datum
/// \return a view of its bytes (empty for a null dptr)
inline std::string_view view(kel_datum_t d) noexcept {
    return d.dptr ? std::string_view(d.dptr, d.dsize) : std::string_view();
}

/// The status and text a database recorded last.
struct Error {
    Status status;     ///< the status (KEL_EBADF for an empty handle)
    std::string text;  ///< its text, cut to 255 bytes; empty when there is none
};

/// An open database of some type, closed when the handle goes (or by close()), or with its
/// pool. Operations on an empty handle give KEL_EBADF (contains() false, keys() none).
class Database : public detail::Closable<Database, kel_dbm_t, kel_dbm_close> {
  public:
    /// The keys as an input range of std::string_view, each good until the next step or
    /// operation. Its status() tells after the loop why it ended: KEL_SUCCESS at the end, else
    /// the failure of reading the first key (KEL_EBADF for an empty handle). A failure after
    /// the first key ends the loop as the end does.
    using KeyRange = detail::KeyRange<kel_dbm_t, kel_datum_t, kel_dbm_firstkey, kel_dbm_nextkey>;

    /// Opens path as a database of type ("sdbm", "default", "gdbm", or a module's name) in mode
    /// (KEL_DBM_READONLY, _READWRITE, _CREATE, _TRUNCATE), perm for files created. Type names
    /// are compared without regard to case; a type other than SDBM is loaded once per process
    /// as the module kel_dbm_NAME-1.so. KEL_EINVAL for a path or type holding a NUL byte, a
    /// type name too long, or (SDBM) an unknown mode; KEL_EMODULE when no module of the type
    /// loads; else the module loader's status or that of the type's open (for SDBM those of
    /// kel::sdbm::Database::open).
    /// \param pool the pool the database lives in
    /// \param path the database's path
    /// \param mode a KEL_DBM_ open mode
    /// \param perm the permissions of files created
    /// \param type the type's name
    /// \return the owning handle, or the status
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
    /// An empty handle.
    Database() noexcept = default;

    /// The value of key (good until the next operation); KEL_NOTFOUND when absent, else the
    /// type's failure. The status is recorded for error().
    /// \param key the key
    /// \return the value, or the status
    Result<std::string_view> fetch(std::string_view key) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_datum_t value{nullptr, 0};
        if (Status s = kel_dbm_fetch(get(), datum(key), &value); !s.ok()) return unexpected(s);
        if (value.dptr == nullptr) return unexpected(KEL_NOTFOUND);
        return view(value);
    }
    /// Stores the pair, replacing an existing one; the status is recorded for error().
    /// \param key the key
    /// \param value the value
    /// \return KEL_SUCCESS, or the type's failure (for SDBM those of kel::sdbm::Database::store)
    Status store(std::string_view key, std::string_view value) noexcept {
        return get() ? kel_dbm_store(get(), datum(key), datum(value)) : kClosed;
    }
    /// Removes key; the status is recorded for error().
    /// \param key the key
    /// \return KEL_SUCCESS, or the type's failure (for SDBM KEL_EFAILED when key is absent)
    Status remove(std::string_view key) noexcept {
        return get() ? kel_dbm_delete(get(), datum(key)) : kClosed;
    }
    /// Whether key is present; nothing is recorded.
    /// \param key the key
    /// \return true when it is present; false when absent, on failure or for an empty handle
    bool contains(std::string_view key) noexcept {
        return get() && kel_dbm_exists(get(), datum(key)) != 0;
    }
    /// The keys.
    /// \return the range; its status() tells after the loop why it ended
    KeyRange keys() noexcept { return KeyRange(get()); }

    /// \return the status and text the database recorded last
    Error error() const {
        if (!get()) return Error{kClosed, {}};
        char buf[kErrorSize];
        int code = 0;
        kel_dbm_geterror(get(), &code, buf, sizeof buf);
        return Error{Status(code), buf};
    }
    /// \return the type's name ("sdbm" ...); empty for an empty handle
    std::string_view type() const noexcept { return get() ? get()->type->name : ""; }

  private:
    static constexpr kel_size_t kErrorSize = 256;
};

/// The names of the files a database of type would use for path (the second empty for a type
/// with one file), made in pool. KEL_EINVAL for a path or type holding a NUL byte, else the
/// status of finding the type, as for Database::open.
/// \param pool the pool that owns the names
/// \param path the database's path
/// \param type the type's name, as for Database::open
/// \return the two names (for SDBM path.dir and path.pag), or the status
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
