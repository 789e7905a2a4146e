// SPDX-License-Identifier: MIT
/** \file
 * SDBM databases for the C++ interface: kel::sdbm::Database owns an open database of a pool and
 * closes it when destroyed (or by close()); it is safe after the pool goes, which closes it
 * first (see kel_pools.hpp). Keys and values go in as std::string_view.
 *
 *     auto db = kel::sdbm::Database::open(pool, path, KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
 *     db->store("apple", "red");
 *     auto colour = db->fetch("apple");      // KEL_NOTFOUND when absent
 *     for (std::string_view key : db->keys()) ...
 *
 * A view handed out points into the database's page buffer and is good only until the next
 * operation on the same database: copy what you keep (kel::copy into a pool, or a
 * std::string). Statuses are those of kel_sdbm.h, and KEL_NOTFOUND for a key that is absent.
 * Threads: a database belongs to one thread at a time. */
#ifndef KEL_SDBM_HPP
#define KEL_SDBM_HPP

#include <climits>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "kel_pools.hpp"
#include "kel_sdbm.h"
#include "kel_strings.hpp"

namespace kel {

/// \cond
namespace detail {

/// The keys of a database as an input range, for the SDBM and DBM handles alike: First(db,
/// &key) and Next(db, &key) step through a datum of type Datum, a null dptr at the end.
/// status() tells, after the loop, why it ended: KEL_SUCCESS at the end of the keys, else the
/// failure that stopped it (KEL_EBADF for an empty handle).
template <typename Db, typename Datum, kel_status_t (*First)(Db *, Datum *),
          kel_status_t (*Next)(Db *, Datum *)>
class KeyRange {
  public:
    /// The iterator of the range: the standard iterator types and operators.
    class iterator {
      public:
        /// The standard iterator protocol.
        ///@{
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        iterator() noexcept = default;
        explicit iterator(KeyRange *range) noexcept : range_(range) {
            step(range_->db_ ? First(range_->db_, &key_) : Status(KEL_EBADF));
        }
        std::string_view operator*() const noexcept {
            return std::string_view(key_.dptr, static_cast<std::size_t>(key_.dsize));
        }
        iterator &operator++() noexcept {
            step(Next(range_->db_, &key_));
            return *this;
        }
        void operator++(int) noexcept { ++*this; }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.range_ == b.range_;
        }
        ///@}

      private:
        void step(Status s) noexcept {
            if (s.ok() && key_.dptr != nullptr) return;
            range_->status_ = s == KEL_EOF ? Status() : s;
            range_ = nullptr;
        }
        KeyRange *range_ = nullptr;
        Datum key_{};
    };

    explicit KeyRange(Db *db) noexcept : db_(db) {}
    iterator begin() noexcept { return iterator(this); }
    iterator end() noexcept { return iterator(); }
    Status status() const noexcept { return status_; }

  private:
    Db *db_;
    Status status_;
};

}  // namespace detail
/// \endcond

namespace sdbm {

/// Largest key size plus value size a database stores.
constexpr std::size_t kPairMax = KEL_SDBM_PAIR_MAX;

/// What store does when the key is there already.
enum class Store : int {
    kInsert = KEL_SDBM_INSERT,      ///< fail with KEL_EEXIST
    kReplace = KEL_SDBM_REPLACE,    ///< replace the first pair of the key
    kAllowDup = KEL_SDBM_ALLOW_DUP  ///< add the pair all the same
};

/// A datum of a view, without copying (the C layer does not change what it points at).
/// \param s the bytes; they must outlive the datum, and their size fit an int
/// \return the datum
inline kel_sdbm_datum_t datum(std::string_view s) noexcept {
    return kel_sdbm_datum_t{const_cast<char *>(s.data()), static_cast<int>(s.size())};
}
/// The bytes of a datum, without copying.
/// \param d the datum
/// \return a view of its bytes (empty for the null datum)
inline std::string_view view(kel_sdbm_datum_t d) noexcept {
    return d.dptr ? std::string_view(d.dptr, static_cast<std::size_t>(d.dsize))
                  : std::string_view();
}

/// An open SDBM database, closed when the handle goes (or by close()), or with its pool.
/// Operations on an empty handle give KEL_EBADF (read_only() false, keys() none).
class Database : public detail::Closable<Database, kel_sdbm_t, kel_sdbm_close> {
  public:
    /// The keys as an input range of std::string_view, each good until the next step or
    /// operation. Its status() tells after the loop why it ended: KEL_SUCCESS at the end of the
    /// keys, else the failure that stopped it (KEL_EFAILED for a page that fails its check,
    /// KEL_EBADF for an empty handle, or a lock or read failure).
    using KeyRange =
        detail::KeyRange<kel_sdbm_t, kel_sdbm_datum_t, kel_sdbm_firstkey, kel_sdbm_nextkey>;

    /// Opens (with KEL_FOPEN_CREATE creates) name.dir and name.pag; mode holds kel_file_open
    /// flags (without KEL_FOPEN_WRITE read-only; KEL_FOPEN_SHARELOCK locks per operation).
    /// Without KEL_FOPEN_SHARELOCK the open waits for its file lock and holds it until closed.
    /// KEL_EINVAL for a name holding a NUL byte, KEL_ENOMEM when memory runs out, KEL_EFAILED
    /// for a page file of something else, else the status of the failed open, lock or read.
    /// \param pool the pool the database lives in
    /// \param name the path without ".dir" or ".pag"
    /// \param mode kel_file_open flags
    /// \param perms the permissions of files created
    /// \return the owning handle, or the status
    static Result<Database> open(PoolRef pool, std::string_view name, kel_int32_t mode,
                                 kel_fileperms_t perms = KEL_FPROT_OS_DEFAULT) noexcept {
        detail::CText<> cname(name);
        if (!cname) return unexpected(cname.failure());
        kel_sdbm_t *db = nullptr;
        return made(kel_sdbm_open(&db, cname.c_str(), mode, perms, pool.get()), &db, pool.get());
    }
    /// An empty handle.
    Database() noexcept = default;

    /// The value of the first pair of key (good until the next operation); KEL_NOTFOUND when
    /// there is none. KEL_EINVAL for an empty or oversized key, KEL_ENOSPC for a page that
    /// fails its check, else a lock or read failure.
    /// \param key the key
    /// \return the value, or the status
    Result<std::string_view> fetch(std::string_view key) noexcept {
        if (!get()) return unexpected(kClosed);
        if (!fits(key)) return unexpected(KEL_EINVAL);
        kel_sdbm_datum_t value = kex__sdbm_nullitem;
        if (Status s = kel_sdbm_fetch(get(), &value, datum(key)); !s.ok()) return unexpected(s);
        if (value.dptr == nullptr) return unexpected(KEL_NOTFOUND);
        return view(value);
    }
    /// Stores the pair; how says what happens when key is there already. KEL_EINVAL for an
    /// empty key, a key and value larger together than kPairMax, or a read-only database;
    /// KEL_EEXIST for an existing key with Store::kInsert; KEL_ENOSPC when splitting pages made
    /// no room; else a lock, read or write failure.
    /// \param key the key
    /// \param value the value
    /// \param how what to do with an existing pair of key
    /// \return KEL_SUCCESS or the status
    Status store(std::string_view key, std::string_view value,
                 Store how = Store::kReplace) noexcept {
        if (!get()) return kClosed;
        if (!fits(key) || !fits(value)) return KEL_EINVAL;
        return kel_sdbm_store(get(), datum(key), datum(value), static_cast<int>(how));
    }
    /// Removes the first pair of key (KEL_EFAILED when it is absent). KEL_EINVAL for an empty
    /// key or a read-only database, KEL_ENOSPC for a page that fails its check, else a lock,
    /// read or write failure.
    /// \param key the key
    /// \return KEL_SUCCESS or the status
    Status remove(std::string_view key) noexcept {
        if (!get()) return kClosed;
        if (!fits(key)) return KEL_EINVAL;
        return kel_sdbm_delete(get(), datum(key));
    }
    /// The keys, page by page, in the order stored within a page; lookups and stores in the
    /// loop are allowed.
    /// \return the range; its status() tells after the loop why it ended
    KeyRange keys() noexcept { return KeyRange(get()); }

    /// \return whether it was opened without KEL_FOPEN_WRITE (false for an empty handle)
    bool read_only() const noexcept { return get() && kel_sdbm_rdonly(get()) != 0; }
    /// Takes the file lock, or nests in the one held; each lock needs an unlock. Locking from
    /// unlocked reads the files afresh, so changes of other processes are seen. KEL_EINVAL for
    /// another type or an exclusive lock asked for while a shared one is held; KEL_EAGAIN with
    /// KEL_FLOCK_NONBLOCK while another process holds a conflicting lock.
    /// \param type KEL_FLOCK_SHARED or KEL_FLOCK_EXCLUSIVE, with KEL_FLOCK_NONBLOCK or not
    /// \return KEL_SUCCESS or the status
    Status lock(int type) noexcept { return get() ? kel_sdbm_lock(get(), type) : kClosed; }
    /// Undoes one lock(); the file is unlocked when none is left. KEL_EINVAL when none is held.
    /// \return KEL_SUCCESS or the status
    Status unlock() noexcept { return get() ? kel_sdbm_unlock(get()) : kClosed; }

  private:
    /// Sizes are ints in the C layer: anything larger is refused, not cut.
    static bool fits(std::string_view s) noexcept {
        return s.size() <= static_cast<std::size_t>(INT_MAX);
    }
};

}  // namespace sdbm

}  // namespace kel

#endif  // KEL_SDBM_HPP
