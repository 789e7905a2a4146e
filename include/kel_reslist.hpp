// SPDX-License-Identifier: MIT
/** \file
 * Resource lists for the C++ interface: kel::Reslist<T> keeps a stock of T objects made and
 * disposed of by a typed pair of callables, and hands them out as leases that give the
 * resource back when they go.
 *
 *     auto conns = kel::Reslist<Conn>::create(pool, {.min = 1, .smax = 4, .hmax = 8},
 *         [](kel::PoolRef p) -> kel::Result<Conn *> { ... },
 *         [](Conn *c, kel::PoolRef p) -> kel::Status { ... });
 *     auto lease = conns->acquire();
 *     (*lease)->send(...);          // released when lease goes; lease->invalidate() if broken
 *
 * The constructor takes the list's pool and gives a T * or the status that stopped it; the
 * destructor takes the resource and the pool and gives a status (or nothing). Both are stored
 * in the pool and run under the list's lock, one at a time (kel_reslist.h).
 *
 * Lifetime: a Reslist owns its list and destroys it when destroyed (or by close()), which
 * destroys the idle resources; it is safe after its pool goes (see kel_pools.hpp). Leases must
 * go before their list. Threads: acquire and release from any thread. */
#ifndef KEL_RESLIST_HPP
#define KEL_RESLIST_HPP

#include <type_traits>
#include <utility>

#include "kel_pools.hpp"
#include "kel_reslist.h"
#include "kel_time.hpp"

namespace kel {

/// The sizes of a resource list: at least min idle, idle ones beyond smax aged out after ttl
/// (0: at the next maintenance), never more than hmax at once.
struct ReslistLimits {
    int min = 0;      ///< idle resources kept ready
    int smax = 1;     ///< idle resources beyond which they age out
    int hmax = 1;     ///< most resources at once
    Duration ttl{0};  ///< how long an idle resource beyond smax may stay
};

/// Owns a resource list of T objects (see the top of this header).
template <typename T>
class Reslist : public detail::Closable<Reslist<T>, kel_reslist_t, kel_reslist_destroy> {
    using Base = detail::Closable<Reslist<T>, kel_reslist_t, kel_reslist_destroy>;

  public:
    /// A resource handed out, given back when the lease goes.
    class Lease {
      public:
        /// A lease of resource, taken from list with kel_reslist_acquire().
        /// \param list the list it goes back to
        /// \param resource the resource
        Lease(kel_reslist_t *list, T *resource) noexcept : list_(list), r_(resource) {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        /// Takes over o's resource; o is left empty.
        /// \param o the lease moved from
        Lease(Lease &&o) noexcept
            : list_(std::exchange(o.list_, nullptr)), r_(std::exchange(o.r_, nullptr)) {}
        /// Gives this lease's resource back (release()), then takes over o's; o is left empty.
        /// \param o the lease moved from
        /// \return this lease
        Lease &operator=(Lease &&o) noexcept {
            if (this != &o) {
                (void)release();
                list_ = std::exchange(o.list_, nullptr);
                r_ = std::exchange(o.r_, nullptr);
            }
            return *this;
        }
        /// Gives the resource back (release()).
        ~Lease() { (void)release(); }

        /// \return the resource; null once given back, invalidated or moved from
        T *get() const noexcept { return r_; }
        /// \return the resource, for its members (the lease must hold one)
        T *operator->() const noexcept { return r_; }
        /// \return the resource (the lease must hold one)
        T &operator*() const noexcept { return *r_; }

        /// Gives the resource back now: it becomes the list's freshest idle resource, then the
        /// list is maintained (Reslist::maintain()).
        /// \return KEL_SUCCESS (also when the lease holds nothing), or the maintenance's failure
        Status release() noexcept {
            if (r_ == nullptr) return {};
            return kel_reslist_release(std::exchange(list_, nullptr), std::exchange(r_, nullptr));
        }
        /// Destroys the resource instead of giving it back (a broken connection); its place is
        /// freed for a new one whatever the destructor gives.
        /// \return the destructor's status; KEL_SUCCESS when the lease holds nothing
        Status invalidate() noexcept {
            if (r_ == nullptr) return {};
            return kel_reslist_invalidate(std::exchange(list_, nullptr),
                                          std::exchange(r_, nullptr));
        }

      private:
        kel_reslist_t *list_;
        T *r_;
    };

    /// A list in pool, with its min resources made now (the constructor's failure is
    /// returned, the ones made so far destroyed). KEL_EINVAL unless 0 <= min <= smax <= hmax,
    /// hmax > 0 and ttl >= 0.
    /// \param pool the pool the list lives in
    /// \param limits the list's sizes and time-to-live
    /// \param make the constructor of a resource
    /// \param destroy the destructor of a resource
    /// \return the list, or the status
    template <typename Make, typename Destroy>
    static Result<Reslist> create(PoolRef pool, const ReslistLimits &limits, Make &&make,
                                  Destroy &&destroy) noexcept {
        using Pair = Callables<std::decay_t<Make>, std::decay_t<Destroy>>;
        static_assert(std::is_invocable_r_v<Result<T *>, std::decay_t<Make> &, PoolRef>,
                      "the constructor takes a PoolRef and gives a Result<T *>");
        static_assert(std::is_invocable_v<std::decay_t<Destroy> &, T *, PoolRef>,
                      "the destructor takes a T * and a PoolRef");
        Pair *pair = pool.make<Pair>(std::forward<Make>(make), std::forward<Destroy>(destroy));
        if (pair == nullptr) return unexpected(KEL_ENOMEM);
        kel_reslist_t *list = nullptr;
        return Base::made(
            kel_reslist_create(&list, limits.min, limits.smax, limits.hmax, to_interval(limits.ttl),
                               Pair::construct, Pair::destruct, pair, pool.get()),
            &list, pool.get());
    }
    Reslist() noexcept = default;

    /// An idle resource (the most recently released first), or a new one while fewer than
    /// hmax exist; waits while hmax are out (up to the timeout: KEL_TIMEUP). Idle resources
    /// found older than ttl on the way are destroyed (ttl 0: none).
    /// \return the lease; KEL_EBADF once closed, KEL_TIMEUP, or the status of a failing
    ///         constructor or destructor, with nothing handed out
    Result<Lease> acquire() noexcept {
        if (!this->get()) return unexpected(KEL_EBADF);
        void *r = nullptr;
        if (Status s = kel_reslist_acquire(this->get(), &r); !s.ok()) return unexpected(s);
        return Lease(this->get(), static_cast<T *>(r));
    }
    /// Makes resources up to min idle (or hmax in all); a call that made none then destroys the
    /// idle ones beyond smax idle for ttl, oldest first.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, or the status of the first failing
    ///         constructor or destructor, which ends the call
    Status maintain() noexcept {
        return this->get() ? kel_reslist_maintain(this->get()) : KEL_EBADF;
    }
    /// The longest acquire() waits, for waits that begin afterwards; any thread may set it.
    /// \param timeout the wait; 0 (the value at creation) waits without limit
    void set_timeout(Duration timeout) noexcept {
        if (this->get()) kel_reslist_timeout_set(this->get(), to_interval(timeout));
    }
    /// \return the resources handed out and not yet given back (0 once closed)
    int acquired_count() const noexcept {
        return this->get() ? kel_reslist_acquired_count(this->get()) : 0;
    }
    /// Destroy the idle resources before the pool's other cleanups (KEL_RESLIST_CLEANUP_PRE)
    /// or among them; set before the list is shared.
    /// \param mode KEL_RESLIST_CLEANUP_PRE, or KEL_RESLIST_CLEANUP_ORDINARY (any other mode)
    void set_cleanup_order(int mode) noexcept {
        if (this->get()) kel_reslist_cleanup_order_set(this->get(), mode);
    }

  private:
    /// The two callables, in the list's pool, behind the C callbacks.
    template <typename Make, typename Destroy>
    struct Callables {
        template <typename M, typename D>
        Callables(M &&m, D &&d) noexcept : make(std::forward<M>(m)), destroy(std::forward<D>(d)) {}
        Make make;
        Destroy destroy;
        static kel_status_t construct(void **resource, void *params, kel_pool_t *pool) noexcept {
            Result<T *> r = static_cast<Callables *>(params)->make(PoolRef(pool));
            if (!r) return r.error().code();
            *resource = *r;
            return KEL_SUCCESS;
        }
        static kel_status_t destruct(void *resource, void *params, kel_pool_t *pool) noexcept {
            auto &d = static_cast<Callables *>(params)->destroy;
            if constexpr (std::is_void_v<std::invoke_result_t<Destroy &, T *, PoolRef>>) {
                d(static_cast<T *>(resource), PoolRef(pool));
                return KEL_SUCCESS;
            } else {
                return Status(d(static_cast<T *>(resource), PoolRef(pool))).code();
            }
        }
    };
};

}  // namespace kel

#endif  // KEL_RESLIST_HPP
