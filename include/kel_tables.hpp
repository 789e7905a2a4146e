// SPDX-License-Identifier: MIT
/** \file
 * Growable arrays for the C++ interface: kel::Array<T> over a kel_array_t of trivially
 * copyable elements, a contiguous range; and the range over a chain of C records (XML
 * children and attributes, resolved addresses) the other headers share.
 *
 * Lifetime: a non-owning handle into its pool; the elements live as long as the pool. push()
 * may move the elements (the array doubles its room), so element pointers and spans are good
 * until the next push. Threads: one thread at a time. */
#ifndef KEL_TABLES_HPP
#define KEL_TABLES_HPP

#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>

#include "kel_pools.hpp"
#include "kel_tables.h"

namespace kel {

/// A handle of a growable array in a pool, whose elements are T.
/// \tparam T the element type, trivially copyable (the C layer copies elements bytewise)
template <typename T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>, "kel_array_t copies its elements bytewise");

  public:
    /// An empty array in pool with room for capacity elements (KEL_ENOMEM when memory ran out).
    /// \param pool the pool the array and its elements live in
    /// \param capacity the elements to make room for (at least one is)
    /// \return the handle; KEL_EINVAL for a negative capacity, else KEL_ENOMEM
    static Result<Array> make(PoolRef pool, int capacity = 1) noexcept {
        kel_array_t *a = kel_array_make(pool.get(), capacity, static_cast<int>(sizeof(T)));
        if (a == nullptr) return unexpected(capacity < 0 ? KEL_EINVAL : KEL_ENOMEM);
        return Array(a);
    }
    /// A handle of an existing array; KEL_EINVAL when its elements are not the size of T.
    /// \param a the C array, which stays its pool's (null gives KEL_EINVAL)
    /// \return the handle, or KEL_EINVAL
    static Result<Array> of(kel_array_t *a) noexcept {
        if (a == nullptr || a->elt_size != static_cast<int>(sizeof(T)))
            return unexpected(KEL_EINVAL);
        return Array(a);
    }

    /// \return the C array, for the C calls
    kel_array_t *get() const noexcept { return a_; }

    /// Adds value at the end; the new element, or null when memory ran out.
    /// \param value the element copied in
    /// \return the new element (good until the next push), or null when memory ran out
    T *push(const T &value) noexcept {
        void *slot = kel_array_push(a_);
        if (slot == nullptr) return nullptr;
        return ::new (slot) T(value);
    }

    /// \return the number of elements
    std::size_t size() const noexcept { return static_cast<std::size_t>(a_->nelts); }
    /// \return whether the array has no elements
    bool empty() const noexcept { return a_->nelts == 0; }
    /// \return the first element's address (good until the next push)
    T *data() const noexcept { return reinterpret_cast<T *>(a_->elts); }
    /// Element i, unchecked: i must be below size().
    /// \param i the element's index
    /// \return the element
    T &operator[](std::size_t i) const noexcept { return data()[i]; }
    /// \return the elements as a span (good until the next push)
    std::span<T> span() const noexcept { return {data(), size()}; }
    /// The elements as a contiguous range (good until the next push).
    /// \return the first element's address (begin), or the address past the last (end)
    ///@{
    T *begin() const noexcept { return data(); }
    T *end() const noexcept { return data() + size(); }
    ///@}

  private:
    explicit Array(kel_array_t *a) noexcept : a_(a) {}
    kel_array_t *a_;
};

/// \cond
namespace detail {

/// A forward range over a null-terminated chain of C records, each yielding a handle H.
template <typename Rec, typename H, Rec *(*Next)(Rec *)>
class Chain {
  public:
    /// The iterator of the range: the standard iterator types and operators.
    class iterator {
      public:
        /// The standard iterator protocol.
        ///@{
        using iterator_category = std::forward_iterator_tag;
        using value_type = H;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = H;
        iterator() noexcept = default;
        explicit iterator(Rec *r) noexcept : r_(r) {}
        H operator*() const noexcept { return H(r_); }
        iterator &operator++() noexcept {
            r_ = Next(r_);
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator before = *this;
            r_ = Next(r_);
            return before;
        }
        friend bool operator==(const iterator &, const iterator &) noexcept = default;
        ///@}

      private:
        Rec *r_ = nullptr;
    };
    explicit Chain(Rec *first) noexcept : first_(first) {}
    iterator begin() const noexcept { return iterator(first_); }
    iterator end() const noexcept { return iterator(); }
    bool empty() const noexcept { return first_ == nullptr; }

  private:
    Rec *first_;
};

}  // namespace detail
/// \endcond

}  // namespace kel

#endif  // KEL_TABLES_HPP
