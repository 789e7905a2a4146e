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

/// A handle on a region of blocks named by offset (see the top of this header); copies name
/// the same handle.
class Rmm {
  public:
    /// An offset into the region; 0 is none.
    using Offset = kel_rmm_off_t;

    /// The lock descriptions init and attach take: a thread mutex, for the threads of one
    /// process.
    /// \param m the mutex, which outlives the handle
    /// \return the description
    static kel_rmm_lock_t lock_of(const Mutex &m) noexcept {
        kel_rmm_lock_t l{KEL_RMM_LOCK_THREAD_MUTEX, {}};
        l.handle.thread_mutex = m.get();
        return l;
    }
    /// A process mutex, for every process sharing the region.
    /// \param m the mutex, which outlives the handle
    /// \return the description
    static kel_rmm_lock_t lock_of(const ProcMutex &m) noexcept {
        kel_rmm_lock_t l{KEL_RMM_LOCK_PROC_MUTEX, {}};
        l.handle.proc_mutex = m.get();
        return l;
    }
    /// A read/write lock, taken for writing (or shared, with write false: the caller answers
    /// for what that allows).
    /// \param l the lock, which outlives the handle
    /// \param write whether the calls take it for writing
    /// \return the description
    static kel_rmm_lock_t lock_of(const RwLock &l, bool write = true) noexcept {
        kel_rmm_lock_t out{write ? KEL_RMM_LOCK_WRITE : KEL_RMM_LOCK_READ, {}};
        out.handle.rwlock = l.get();
        return out;
    }
    /// \return the description of no lock: the caller keeps the calls apart
    static kel_rmm_lock_t no_lock() noexcept { return kel_rmm_lock_t{KEL_RMM_LOCK_NONE, {}}; }

    /// Formats region as an empty region (one free block) and makes a handle for it in pool.
    /// \param pool the pool that owns the handle
    /// \param region the region; the caller's, for as long as the handle is used
    /// \param lock held while the region is formatted and by the allocation calls (copied)
    /// \return the handle; KEL_EINVAL for a bad lock kind, or a region that is null, smaller
    ///         than KEL_RMM_MIN_REGION_SIZE or not aligned for kel_size_t; KEL_ENOMEM; or the
    ///         failure of taking or releasing the lock
    static Result<Rmm> init(PoolRef pool, std::span<std::byte> region,
                            kel_rmm_lock_t lock = no_lock()) noexcept {
        kel_rmm_t *r = nullptr;
        if (Status s = kel_rmm_init(&r, &lock, region.data(), region.size(), pool.get()); !s.ok())
            return unexpected(s);
        return Rmm(r);
    }
    /// A handle for a region another process formatted, its size read from the region. It
    /// changes nothing and takes no lock, unless the index of the free blocks is missing or
    /// damaged: then it builds the index (in free payloads only) under the lock.
    /// \param pool the pool that owns the handle
    /// \param region this process's view of the region
    /// \param lock held by the allocation calls (copied)
    /// \return the handle; KEL_EINVAL as for init() (but the size), KEL_ENOMEM, or the lock's
    ///         failure when the index had to be built
    static Result<Rmm> attach(PoolRef pool, void *region,
                              kel_rmm_lock_t lock = no_lock()) noexcept {
        kel_rmm_t *r = nullptr;
        if (Status s = kel_rmm_attach(&r, &lock, region, pool.get()); !s.ok()) return unexpected(s);
        return Rmm(r);
    }
    /// A handle of the C layer's.
    /// \param r the C handle
    explicit Rmm(kel_rmm_t *r) noexcept : r_(r) {}
    /// \return the C handle, for the C calls
    kel_rmm_t *get() const noexcept { return r_; }

    /// A payload of at least size bytes, best fit (calloc: zero-filled).
    /// \param size bytes of payload; 0 gives a header-only block
    /// \return its offset; KEL_ENOMEM when no free block is large enough, the size overflows
    ///         or the lock cannot be taken
    ///@{
    Result<Offset> malloc(std::size_t size) const noexcept {
        return made(kel_rmm_malloc(r_, size));
    }
    Result<Offset> calloc(std::size_t size) const noexcept {
        return made(kel_rmm_calloc(r_, size));
    }
    ///@}
    /// Moves the payload at off into a block of at least size bytes, copying as much as both
    /// hold, and frees the old block.
    /// \param off the payload's offset; 0: as malloc()
    /// \param size bytes of the new payload
    /// \return its new offset; KEL_ENOMEM on any failure (off not a payload handed out, no
    ///         room, an overflowing size, a lock that cannot be taken), the old block left as
    ///         it was
    Result<Offset> realloc(Offset off, std::size_t size) const noexcept {
        return made(kel_rmm_realloc(r_, off ? addr(off) : nullptr, size));
    }
    /// Frees the block of a payload, merging it with free neighbours.
    /// \param off the payload's offset
    /// \return KEL_SUCCESS; KEL_EINVAL when off is not a payload handed out or the lock kind is
    ///         bad (the region unchanged); otherwise the failure of taking or releasing the lock
    Status free(Offset off) const noexcept { return kel_rmm_free(r_, off); }

    /// Room for n zero-filled T; KEL_ENOMEM when it does not fit (or n * sizeof(T) overflows).
    /// \tparam T plain data (trivially copyable, aligned to at most KEL_RMM_ALIGNMENT)
    /// \param n how many
    /// \return the offset of the first, or the status as for calloc()
    template <typename T>
    Result<Offset> alloc(std::size_t n = 1) const noexcept {
        static_assert(std::is_trivially_copyable_v<T>, "keep only plain data in a shared region");
        static_assert(alignof(T) <= KEL_RMM_ALIGNMENT, "over-aligned for the region");
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) return unexpected(KEL_ENOMEM);
        return calloc(n * sizeof(T));
    }
    /// The address of off in this process (no range test).
    /// \tparam T what lies there (void: the bare address)
    /// \param off the offset; 0 is the region's start
    /// \return the address
    template <typename T = void>
    T *addr(Offset off) const noexcept {
        return static_cast<T *>(kel_rmm_addr_get(r_, off));
    }
    /// The offset of an address in this process's view of the region (no range test).
    /// \param p the address
    /// \return its offset from the region's start
    Offset offset(const void *p) const noexcept {
        return kel_rmm_offset_get(r_, const_cast<void *>(p));
    }

    /// Wipes the region under the lock: nothing can be allocated until init() formats it again.
    /// \return KEL_SUCCESS; KEL_EINVAL for a bad lock kind, or the failure of taking or
    ///         releasing the lock
    Status destroy() const noexcept { return kel_rmm_destroy(r_); }
    /// The bytes a region needs beyond its payloads for n allocations: the region header and,
    /// per block, its header and up to KEL_RMM_ALIGNMENT bytes of rounding.
    /// \param n the allocations; a negative n counts as 0
    /// \return the bytes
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
