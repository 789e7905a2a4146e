// SPDX-License-Identifier: MIT
/** \file
 * Hash tables for the C++ interface: kel::HashTable<V> maps byte keys (std::string_view) to
 * V *, over a kel_hash_t, and iterates as a range of (key, value) pairs:
 *
 *     auto table = kel::HashTable<Fruit>::make(pool);
 *     table->set("apple", &apple);
 *     for (auto [key, fruit] : *table) ...
 *
 * Lifetime: a table is a non-owning handle into its pool and lives as long as the pool. set()
 * copies a new key into the table's pool, so keys need not outlive the call; values are kept
 * by pointer and must live as long as their entry.
 * Iteration: a plain range uses the table's own index, so one iteration of a table runs at a
 * time; entries(pool) iterates on an index of its own in pool, for nested iterations. The
 * rules of kel_hash.h on changes during an iteration hold. Threads: one thread at a time. */
#ifndef KEL_HASH_HPP
#define KEL_HASH_HPP

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "kel_hash.h"
#include "kel_pools.hpp"

namespace kel {

/// A handle of a hash table in a pool whose keys are bytes and whose values are V *.
/// \tparam V the type the values point to (void for untyped values)
template <typename V = void>
class HashTable {
  public:
    using value_type = std::pair<std::string_view, V *>;  ///< an entry: its key and value

    /// An input iterator over the entries of an iteration.
    class iterator {
      public:
        /// The standard iterator types.
        ///@{
        using iterator_category = std::input_iterator_tag;
        using value_type = HashTable::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;
        ///@}

        /// The end of every iteration.
        iterator() noexcept = default;
        /// The entry hi is at.
        /// \param hi an index of kel_hash_first or kel_hash_next; null for the end
        explicit iterator(kel_hash_index_t *hi) noexcept : hi_(hi) {}
        /// The iterator protocol: * reads the entry (a key stored by a C caller as terminated
        /// text reads up to its terminator), ++ steps to the next.
        /// \return the entry (*), this iterator (++)
        ///@{
        value_type operator*() const noexcept {
            const void *key = nullptr;
            kel_ssize_t klen = 0;
            void *val = nullptr;
            kel_hash_this(hi_, &key, &klen, &val);
            const char *k = static_cast<const char *>(key);
            const std::size_t n =
                klen < 0 ? std::char_traits<char>::length(k) : static_cast<std::size_t>(klen);
            return {std::string_view(k, n), static_cast<V *>(val)};
        }
        iterator &operator++() noexcept {
            hi_ = kel_hash_next(hi_);
            return *this;
        }
        ///@}
        /// Steps to the next entry (the postfix form of an input iterator gives nothing back).
        void operator++(int) noexcept { ++*this; }
        /// Whether both are at one entry, or both at the end.
        /// \return true when they are
        friend bool operator==(const iterator &, const iterator &) noexcept = default;

      private:
        kel_hash_index_t *hi_ = nullptr;
    };

    /// A range over the entries; see the top of this header for which index it uses.
    class Entries {
      public:
        /// The entries of h, iterated on an index made in pool.
        /// \param pool where each begin() makes its index (null: the table's own index)
        /// \param h the table
        Entries(kel_pool_t *pool, kel_hash_t *h) noexcept : pool_(pool), h_(h) {}
        /// The first entry, on a new index; end() when the table is empty.
        /// \return the iterator at the first entry
        iterator begin() const noexcept { return iterator(kel_hash_first(pool_, h_)); }
        /// \return the end of the iteration
        iterator end() const noexcept { return iterator(); }

      private:
        kel_pool_t *pool_;
        kel_hash_t *h_;
    };

    /// An empty table in pool (KEL_ENOMEM when memory ran out).
    /// \param pool the pool the table lives in
    /// \return the handle, or KEL_ENOMEM
    static Result<HashTable> make(PoolRef pool) noexcept {
        kel_hash_t *h = kel_hash_make(pool.get());
        if (h == nullptr) return unexpected(KEL_ENOMEM);
        return HashTable(h);
    }
    /// A handle of an existing table whose values are V *.
    /// \param h the C table, which stays its pool's
    explicit HashTable(kel_hash_t *h) noexcept : h_(h) {}

    /// \return the C table, for the C calls
    kel_hash_t *get() const noexcept { return h_; }

    /// The value stored under key, or null.
    /// \param key the key's bytes
    /// \return the value, or null when there is no entry for key
    V *get(std::string_view key) const noexcept {
        return static_cast<V *>(kel_hash_get(h_, detail::text_data(key), ssize(key)));
    }
    /// Whether key has an entry.
    /// \param key the key's bytes
    /// \return true when get(key) is not null
    bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }

    /// Stores value under key (a null value removes the entry). A new key is copied into the
    /// table's pool; KEL_ENOMEM when there was no room for it or its entry.
    /// \param key the key
    /// \param value the value (null removes the entry)
    /// \return KEL_SUCCESS or KEL_ENOMEM
    Status set(std::string_view key, V *value) noexcept {
        if (value == nullptr || contains(key)) {
            kel_hash_set(h_, detail::text_data(key), ssize(key), value);
            return {};
        }
        const std::string_view kept = PoolRef(kel_hash_pool_get(h_)).copy(key);
        if (kept.data() == nullptr) return KEL_ENOMEM;
        kel_hash_set(h_, kept.data(), ssize(kept), value);
        return contains(kept) ? Status() : Status(KEL_ENOMEM);
    }
    /// Removes the entry for key, if there is one.
    /// \param key the key's bytes
    void erase(std::string_view key) noexcept {
        kel_hash_set(h_, detail::text_data(key), ssize(key), nullptr);
    }

    /// \return the number of entries
    std::size_t size() const noexcept { return kel_hash_count(h_); }
    /// \return whether the table has no entries
    bool empty() const noexcept { return size() == 0; }

    /// The first entry, on the table's own index (one such iteration at a time).
    /// \return the iterator at the first entry; end() when the table is empty
    iterator begin() const noexcept { return iterator(kel_hash_first(nullptr, h_)); }
    /// \return the end of every iteration
    iterator end() const noexcept { return iterator(); }
    /// The entries on an index of their own in pool.
    /// \param pool where each iteration makes its index, which lives as long as pool
    /// \return the range, for a range-for
    Entries entries(PoolRef pool) const noexcept { return Entries(pool.get(), h_); }

  private:
    static kel_ssize_t ssize(std::string_view key) noexcept {
        return static_cast<kel_ssize_t>(key.size());
    }
    kel_hash_t *h_;
};

}  // namespace kel

#endif  // KEL_HASH_HPP
