// SPDX-License-Identifier: MIT
/** \file
 * The relocatable memory manager for the C++ interface: kel::Rmm allocates blocks inside a
 * region the caller provides (typically shared memory mapped at different addresses in several
 * processes), handing out offsets from the region's start, never addresses.
 *
 *     auto rmm = kel::Rmm::init(pool, region, kel::Rmm::lock_of(mutex));
 *     auto off = rmm->alloc<Counter>();          // zero-filled, or KEL_ENOMEM
 *     rmm->addr<Counter>(*off)->hits++;
 *
 * Lifetime: a non-owning handle of a handle in its pool (detaching releases nothing); the
 * region is the caller's. Offsets mean the same in every process that maps the region; keep
 * only trivially copyable data in it. Locks: the caller's lock (lock_of) is held by init,
 * destroy and the allocation calls, as kel_rmm.h says.
 * Threads: one handle may serve several threads only under the caller's lock. */
#ifndef KEL_RMM_HPP
#define KEL_RMM_HPP

#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>

#include "kel_pools.hpp"
#include "kel_proc_mutex.hpp"
#include "kel_rmm.h"
#include "kel_thread_mutex.hpp"
#include "kel_thread_rwlock.hpp"

namespace kel {

class Rmm {
  public:
    /// An offset into the region; 0 is none.
    using Offset = kel_rmm_off_t;

    /// The lock descriptions init and attach take.
    static kel_rmm_lock_t lock_of(const Mutex &m) noexcept {
        kel_rmm_lock_t l{KEL_RMM_LOCK_THREAD_MUTEX, {}};
        l.handle.thread_mutex = m.get();
        return l;
    }
    static kel_rmm_lock_t lock_of(const ProcMutex &m) noexcept {
        kel_rmm_lock_t l{KEL_RMM_LOCK_PROC_MUTEX, {}};
        l.handle.proc_mutex = m.get();
        return l;
    }
    /// A read/write lock, taken for writing (or shared, with write false: the caller answers
    /// for what that allows).
    static kel_rmm_lock_t lock_of(const RwLock &l, bool write = true) noexcept {
        kel_rmm_lock_t out{write ? KEL_RMM_LOCK_WRITE : KEL_RMM_LOCK_READ, {}};
        out.handle.rwlock = l.get();
        return out;
    }
    static kel_rmm_lock_t no_lock() noexcept { return kel_rmm_lock_t{KEL_RMM_LOCK_NONE, {}}; }

    /// Formats region as an empty region and makes a handle for it in pool.
    static Result<Rmm> init(PoolRef pool, std::span<std::byte> region,
                            kel_rmm_lock_t lock = no_lock()) noexcept {
        kel_rmm_t *r = nullptr;
        if (Status s = kel_rmm_init(&r, &lock, region.data(), region.size(), pool.get()); !s.ok())
            return unexpected(s);
        return Rmm(r);
    }
    /// A handle for a region another process formatted.
    static Result<Rmm> attach(PoolRef pool, void *region,
                              kel_rmm_lock_t lock = no_lock()) noexcept {
        kel_rmm_t *r = nullptr;
        if (Status s = kel_rmm_attach(&r, &lock, region, pool.get()); !s.ok()) return unexpected(s);
        return Rmm(r);
    }
    explicit Rmm(kel_rmm_t *r) noexcept : r_(r) {}
    kel_rmm_t *get() const noexcept { return r_; }

    /// A payload of at least size bytes (calloc: zero-filled); KEL_ENOMEM when none is free.
    Result<Offset> malloc(std::size_t size) const noexcept {
        return made(kel_rmm_malloc(r_, size));
    }
    Result<Offset> calloc(std::size_t size) const noexcept {
        return made(kel_rmm_calloc(r_, size));
    }
    /// Moves the payload at off into a block of at least size bytes: its new offset (the old
    /// block left as it was on failure).
    Result<Offset> realloc(Offset off, std::size_t size) const noexcept {
        return made(kel_rmm_realloc(r_, off ? addr(off) : nullptr, size));
    }
    /// KEL_EINVAL when off is not a payload handed out.
    Status free(Offset off) const noexcept { return kel_rmm_free(r_, off); }

    /// Room for n zero-filled T; KEL_ENOMEM when it does not fit (or n * sizeof(T) overflows).
    template <typename T>
    Result<Offset> alloc(std::size_t n = 1) const noexcept {
        static_assert(std::is_trivially_copyable_v<T>, "keep only plain data in a shared region");
        static_assert(alignof(T) <= KEL_RMM_ALIGNMENT, "over-aligned for the region");
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) return unexpected(KEL_ENOMEM);
        return calloc(n * sizeof(T));
    }
    /// The address of off in this process (no range test).
    template <typename T = void>
    T *addr(Offset off) const noexcept {
        return static_cast<T *>(kel_rmm_addr_get(r_, off));
    }
    Offset offset(const void *p) const noexcept {
        return kel_rmm_offset_get(r_, const_cast<void *>(p));
    }

    /// Wipes the region: nothing can be allocated until it is formatted again.
    Status destroy() const noexcept { return kel_rmm_destroy(r_); }
    /// The bytes a region needs beyond its payloads for n allocations.
    static std::size_t overhead(int n) noexcept { return kel_rmm_overhead_get(n); }

  private:
    static Result<Offset> made(Offset off) noexcept {
        if (off == 0) return unexpected(KEL_ENOMEM);
        return off;
    }
    kel_rmm_t *r_;
};

}  // namespace kel

#endif  // KEL_RMM_HPP
