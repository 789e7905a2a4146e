// SPDX-License-Identifier: MIT
/** \file
 * Pools for the C++ interface: kel::Pool owns a pool, kel::PoolRef names one, and the
 * machinery that lets a handle close its object early and stay safe when the pool goes first.
 *
 * Ownership, the rule of the whole C++ interface:
 * - kel::Pool owns a pool: move-only, child() makes a sub-pool, destruction destroys it (and
 *   with it everything made in it). A child Pool whose parent went first is empty (get() null)
 *   and its destruction does nothing.
 * - Everything made in a pool (tables, brigades, buckets, XML trees, result sets, texts
 *   handed out as std::string_view ...) is a non-owning handle: a copyable pointer whose
 *   lifetime is the pool's. Keep the pool while you use it.
 * - Objects that have a close of their own (files, sockets, DBD connections and transactions,
 *   XML parsers, translators, thread pools, memcache servers, DBM databases ...) get owning
 *   handles: move-only, closing the object early when destroyed (or by close()), and safe
 *   after the pool goes: the pool's cleanup tells the handle, which then holds nothing
 *   (get() null, close() KEL_SUCCESS) instead of pointing at freed memory. Each such handle
 *   keeps one small record on the heap for that tie; release() gives the object back to its
 *   pool's lifetime. An operation on an empty handle (closed, released, moved from, or gone
 *   with its pool) gives KEL_EBADF.
 * Clear and destroy a Pool through the handle (clear(), or letting it go): cleared behind its
 * back with kel_pool_clear, it would lose its tie and never destroy the pool.
 * Threads: a pool and its handles belong to one thread at a time, as the C layer says; as
 * there, threads may make children of one pool at once (child() touches only the child). */
#ifndef KEL_POOLS_HPP
#define KEL_POOLS_HPP

#include <cstddef>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kel_errno.hpp"
#include "kel_pools.h"
#include "kel_strings.h"

namespace kel {

class Pool;
class PoolRef;

/// \cond
namespace detail {

/// The bytes of s for a C call that takes null as "no text": an empty view may have null data,
/// and is still the empty text.
inline const char *text_data(std::string_view s) noexcept {
    return s.data() != nullptr ? s.data() : "";
}

/// Runs the destructor of a T made in a pool, when the pool goes.
template <typename T>
kel_status_t destroy_in_pool(void *data) noexcept {
    static_cast<T *>(data)->~T();
    return KEL_SUCCESS;
}

/// Runs a callable made in a pool once, when the pool goes, and then destroys it.
template <typename F>
kel_status_t run_in_pool(void *data) noexcept {
    F *f = static_cast<F *>(data);
    (*f)();
    f->~F();
    return KEL_SUCCESS;
}

/// Operations every pool offers, for Pool and PoolRef alike.
template <typename Derived>
class PoolOps {
  public:
    /// size bytes aligned to KEL_POOL_ALIGNMENT, zero-filled; null when memory ran out (after
    /// the pool's abort function).
    void *alloc(std::size_t size) const noexcept { return kel_pcalloc(pool(), size); }

    /// A T made in the pool from args, whose destructor (when it has one that does work) runs
    /// when the pool goes; null when memory ran out.
    template <typename T, typename... Args>
    T *make(Args &&...args) const noexcept {
        static_assert(alignof(T) <= KEL_POOL_ALIGNMENT, "over-aligned for a pool");
        void *mem = kel_palloc(pool(), sizeof(T));
        if (mem == nullptr) return nullptr;
        T *obj = ::new (mem) T(std::forward<Args>(args)...);
        if constexpr (!std::is_trivially_destructible_v<T>) {
            kel_pool_cleanup_register(pool(), obj, destroy_in_pool<T>, kel_pool_cleanup_null);
        }
        return obj;
    }

    /// A terminated copy of s in the pool; a view with null data when memory ran out.
    std::string_view copy(std::string_view s) const noexcept {
        const char *c = kel_pstrmemdup(pool(), detail::text_data(s), s.size());
        return c ? std::string_view(c, s.size()) : std::string_view();
    }

    /// Runs f() when the pool is cleared or destroyed (after the cleanups registered later, as
    /// pool cleanups go). KEL_ENOMEM when the pool has no room for f.
    template <typename F>
    Status on_cleanup(F &&f) const noexcept {
        std::decay_t<F> *fn = place(std::forward<F>(f));
        if (fn == nullptr) return KEL_ENOMEM;
        kel_pool_cleanup_register(pool(), fn, run_in_pool<std::decay_t<F>>, kel_pool_cleanup_null);
        return {};
    }
    /// Runs f() when the pool is cleared or destroyed, before every cleanup of on_cleanup()
    /// and before the child pools go, so f may still use what they hold. KEL_ENOMEM when the
    /// pool has no room for f.
    template <typename F>
    Status on_pre_cleanup(F &&f) const noexcept {
        std::decay_t<F> *fn = place(std::forward<F>(f));
        if (fn == nullptr) return KEL_ENOMEM;
        kel_pool_pre_cleanup_register(pool(), fn, run_in_pool<std::decay_t<F>>);
        return {};
    }

  private:
    kel_pool_t *pool() const noexcept { return static_cast<const Derived *>(this)->get(); }
    // A cleanup's callable, moved into the pool; null when the pool has no room.
    template <typename F>
    std::decay_t<F> *place(F &&f) const noexcept {
        using Fn = std::decay_t<F>;
        static_assert(std::is_invocable_v<Fn &>, "a cleanup is called with no arguments");
        void *mem = kel_palloc(pool(), sizeof(Fn));
        return mem ? ::new (mem) Fn(std::forward<F>(f)) : nullptr;
    }
};

/// The record that ties an owning handle to its object's pool. The pool's cleanup clears
/// object when the pool goes first; the handle frees the record.
struct Tie {
    void *object;
    kel_pool_t *pool;
    const void *extra;  ///< what the handle's close needs besides the object (a driver table)
};

inline kel_status_t tie_cut(void *data) noexcept {
    static_cast<Tie *>(data)->object = nullptr;
    return KEL_SUCCESS;
}

/// Base of the owning handles: Close(T *) closes the object, or Derived::close_object(T *,
/// const Tie &) when Close is not given. Move-only; closes on destruction and on move
/// assignment.
template <typename Derived, typename T, auto Close = nullptr>
class Closable {
  public:
    Closable(const Closable &) = delete;
    Closable &operator=(const Closable &) = delete;
    Closable(Closable &&o) noexcept : tie_(std::exchange(o.tie_, nullptr)) {}
    Closable &operator=(Closable &&o) noexcept {
        if (this != &o) {
            (void)close();
            delete tie_;
            tie_ = std::exchange(o.tie_, nullptr);
        }
        return *this;
    }
    ~Closable() {
        (void)close();
        delete tie_;
    }

    /// The C object; null once closed, released, or gone with its pool.
    T *get() const noexcept { return tie_ ? static_cast<T *>(tie_->object) : nullptr; }
    explicit operator bool() const noexcept { return get() != nullptr; }

    /// Closes the object now: its close's status, or KEL_SUCCESS when there was none to close.
    Status close() noexcept {
        T *obj = release();
        return obj ? close_with(obj, *tie_) : Status();
    }
    /// Gives the object back to its pool, which then closes it; the handle holds nothing.
    T *release() noexcept {
        if (tie_ == nullptr || tie_->object == nullptr) return nullptr;
        kel_pool_cleanup_kill(tie_->pool, tie_, tie_cut);
        return static_cast<T *>(std::exchange(tie_->object, nullptr));
    }

  protected:
    Closable() noexcept = default;

    /// The status of an operation on an empty handle.
    static constexpr kel_status_t kClosed = KEL_EBADF;

    /// Ties obj, which lives in pool, to this handle. On KEL_ENOMEM obj is closed.
    Status tie(T *obj, kel_pool_t *pool, const void *extra = nullptr) noexcept {
        tie_ = new (std::nothrow) Tie{obj, pool, extra};
        if (tie_ == nullptr) {
            (void)close_with(obj, Tie{obj, pool, extra});
            return KEL_ENOMEM;
        }
        kel_pool_cleanup_register(pool, tie_, tie_cut, kel_pool_cleanup_null);
        return {};
    }
    /// Makes a handle of obj, or the status of failing to.
    static Result<Derived> own(T *obj, kel_pool_t *pool, const void *extra = nullptr) {
        Derived d;
        if (Status s = d.tie(obj, pool, extra); !s.ok()) return unexpected(s);
        return Result<Derived>(std::move(d));
    }
    /// The handle of what a C call "s = make(&obj, ...)" made in pool: *obj when s is
    /// KEL_SUCCESS, else s (obj is read after the call, so pass its address).
    static Result<Derived> made(Status s, T *const *obj, kel_pool_t *pool,
                                const void *extra = nullptr) {
        if (!s.ok()) return unexpected(s);
        return own(*obj, pool, extra);
    }
    const void *extra() const noexcept { return tie_ ? tie_->extra : nullptr; }
    kel_pool_t *tied_pool() const noexcept { return get() ? tie_->pool : nullptr; }

  private:
    static Status close_with(T *obj, const Tie &tie) noexcept {
        if constexpr (std::is_same_v<decltype(Close), std::nullptr_t>) {
            return Derived::close_object(obj, tie);
        } else if constexpr (std::is_void_v<decltype(Close(obj))>) {
            Close(obj);
            return {};
        } else {
            return Close(obj);
        }
    }
    Tie *tie_ = nullptr;
};

}  // namespace detail
/// \endcond

/// Owns a pool. Pool::create() makes a root pool, child() a sub-pool.
class Pool : public detail::PoolOps<Pool> {
  public:
    /// A root pool with an allocator of its own.
    /// \return the owning handle, or KEL_ENOMEM
    static Result<Pool> create() noexcept {
        kel_pool_t *p = nullptr;
        if (Status s = kel_pool_create(&p, nullptr); !s.ok()) return unexpected(s);
        return Pool(p, nullptr);
    }
    /// Takes ownership of p (a root pool or a child): the Pool destroys it. A child stays
    /// destroyed with its parent; the Pool then holds nothing.
    /// \param p the pool, which nothing else destroys from now on (but its parent)
    /// \return the owning handle, or KEL_ENOMEM (for a child, whose tie found no room; p is
    ///         left as it was)
    static Result<Pool> adopt(kel_pool_t *p) noexcept {
        if (kel_pool_parent_get(p) == nullptr) return Pool(p, nullptr);
        // The tie hangs on the child itself, never on the parent: threads may make children of
        // one parent at once, but only the parent's owner may touch its cleanups.
        auto *tie = new (std::nothrow) detail::Tie{p, p, nullptr};
        if (tie == nullptr) return unexpected(KEL_ENOMEM);
        kel_pool_cleanup_register(p, tie, detail::tie_cut, kel_pool_cleanup_null);
        return Pool(p, tie);
    }

    /// An empty handle (get() null), to move a pool into.
    Pool() noexcept = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    /// Moves ownership; the handle moved from is left empty.
    /// \param o the handle moved from
    Pool(Pool &&o) noexcept
        : pool_(std::exchange(o.pool_, nullptr)), tie_(std::exchange(o.tie_, nullptr)) {}
    /// Destroys the pool held, then moves ownership; the handle moved from is left empty.
    /// \param o the handle moved from
    /// \return this handle
    Pool &operator=(Pool &&o) noexcept {
        if (this != &o) {
            reset();
            pool_ = std::exchange(o.pool_, nullptr);
            tie_ = std::exchange(o.tie_, nullptr);
        }
        return *this;
    }
    /// Destroys the pool (unless a parent took it along already).
    ~Pool() { reset(); }

    /// A sub-pool, destroyed with this one unless destroyed first.
    /// \return the owning handle of the child, or KEL_ENOMEM
    Result<Pool> child() const noexcept;

    /// The pool; null once destroyed (also when a parent took it along).
    /// \return the C pool, still owned by this handle
    kel_pool_t *get() const noexcept {
        return tie_ ? static_cast<kel_pool_t *>(tie_->object) : pool_;
    }
    /// Whether the handle holds a live pool.
    explicit operator bool() const noexcept { return get() != nullptr; }

    /// Runs the cleanups and destroys the children; the memory stays for reuse.
    void clear() noexcept {
        kel_pool_t *p = get();
        if (p == nullptr) return;
        kel_pool_clear(p);  // runs the tie's cleanup too: tie again
        if (tie_) {
            tie_->object = p;
            kel_pool_cleanup_register(p, tie_, detail::tie_cut, kel_pool_cleanup_null);
        }
    }
    /// Gives up ownership: the caller destroys the pool (or its parent does).
    /// \return the C pool, or null when the handle held none
    kel_pool_t *release() noexcept {
        kel_pool_t *p = get();
        untie();
        pool_ = nullptr;
        return p;
    }

  private:
    Pool(kel_pool_t *p, detail::Tie *tie) noexcept : pool_(p), tie_(tie) {}
    void reset() noexcept {
        if (kel_pool_t *p = get()) kel_pool_destroy(p);  // runs the tie's cleanup on the way
        untie();
        pool_ = nullptr;
    }
    /// Drops the tie and its registration (when the pool has not run it).
    void untie() noexcept {
        if (tie_ == nullptr) return;
        if (tie_->object != nullptr) kel_pool_cleanup_kill(tie_->pool, tie_, detail::tie_cut);
        delete std::exchange(tie_, nullptr);
    }

    kel_pool_t *pool_ = nullptr;  ///< root pools, which nothing else destroys
    detail::Tie *tie_ = nullptr;  ///< child pools, which their parent may take along
};

/// Names a pool someone else owns; every call that takes a pool takes one, made from a Pool
/// or a kel_pool_t *. Never null.
class PoolRef : public detail::PoolOps<PoolRef> {
  public:
    /// Names p.
    /// \param p the C pool (not null)
    constexpr PoolRef(kel_pool_t *p) noexcept : p_(p) {}  // NOLINT: implicit on purpose
    /// Names the pool p owns.
    /// \param p the owning handle, which must hold a pool
    PoolRef(const Pool &p) noexcept : p_(p.get()) {}  // NOLINT: implicit on purpose
    /// The pool, for the C calls.
    /// \return the C pool named
    constexpr kel_pool_t *get() const noexcept { return p_; }

    /// A sub-pool owned by the caller.
    /// \return the owning handle of the child, or KEL_ENOMEM
    Result<Pool> child() const noexcept {
        kel_pool_t *p = nullptr;
        if (Status s = kel_pool_create(&p, p_); !s.ok()) return unexpected(s);
        Result<Pool> r = Pool::adopt(p);
        if (!r) kel_pool_destroy(p);
        return r;
    }

  private:
    kel_pool_t *p_;
};

inline Result<Pool> Pool::child() const noexcept {
    return PoolRef(get()).child();
}

}  // namespace kel

#endif  // KEL_POOLS_HPP
