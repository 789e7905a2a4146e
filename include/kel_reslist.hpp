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
    int min = 0;
    int smax = 1;
    int hmax = 1;
    Duration ttl{0};
};

template <typename T>
class Reslist : public detail::Closable<Reslist<T>, kel_reslist_t, kel_reslist_destroy> {
    using Base = detail::Closable<Reslist<T>, kel_reslist_t, kel_reslist_destroy>;

  public:
    /// A resource handed out, given back when the lease goes.
    class Lease {
      public:
        Lease(kel_reslist_t *list, T *resource) noexcept : list_(list), r_(resource) {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease(Lease &&o) noexcept
            : list_(std::exchange(o.list_, nullptr)), r_(std::exchange(o.r_, nullptr)) {}
        Lease &operator=(Lease &&o) noexcept {
            if (this != &o) {
                (void)release();
                list_ = std::exchange(o.list_, nullptr);
                r_ = std::exchange(o.r_, nullptr);
            }
            return *this;
        }
        ~Lease() { (void)release(); }

        T *get() const noexcept { return r_; }
        T *operator->() const noexcept { return r_; }
        T &operator*() const noexcept { return *r_; }

        // Gives the resource back now: the status of the maintenance that follows.
        Status release() noexcept {
            if (r_ == nullptr) return {};
            return kel_reslist_release(std::exchange(list_, nullptr), std::exchange(r_, nullptr));
        }
        // Destroys the resource instead (a broken connection): the destructor's status.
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

    /// An idle resource, or a new one while fewer than hmax exist; waits while hmax are out
    /// (up to the timeout: KEL_TIMEUP).
    Result<Lease> acquire() noexcept {
        if (!this->get()) return unexpected(KEL_EBADF);
        void *r = nullptr;
        if (Status s = kel_reslist_acquire(this->get(), &r); !s.ok()) return unexpected(s);
        return Lease(this->get(), static_cast<T *>(r));
    }
    /// Makes resources up to min idle, then ages out idle ones beyond smax.
    Status maintain() noexcept {
        return this->get() ? kel_reslist_maintain(this->get()) : KEL_EBADF;
    }
    /// The longest acquire() waits (0: without limit).
    void set_timeout(Duration timeout) noexcept {
        if (this->get()) kel_reslist_timeout_set(this->get(), to_interval(timeout));
    }
    /// Resources handed out and not yet given back.
    int acquired_count() const noexcept {
        return this->get() ? kel_reslist_acquired_count(this->get()) : 0;
    }
    /// Destroy the idle resources before the pool's other cleanups (KEL_RESLIST_CLEANUP_PRE)
    /// or among them; set before the list is shared.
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
