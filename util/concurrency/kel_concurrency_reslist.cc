// SPDX-License-Identifier: MIT
// Resource lists: a stock of reusable resources made and disposed of by the caller's callbacks,
// shared between threads under one mutex, with a minimum kept ready, ageing out above a soft
// maximum and waits at the hard maximum.
#include "kel_reslist.h"

#include <atomic>

#include "scoped_internal.h"
#include "kel_thread_cond.h"
#include "kel_thread_mutex.h"
#include "kel_time.h"

namespace {

// One container per idle resource; containers are reused through the free ring and go with
// the list's pool.
struct kel_reslist_item_t {
    kel_time_t idle_since;
    void *resource;
    struct {
        kel_reslist_item_t *next;
        kel_reslist_item_t *prev;
    } link;
};

}  // namespace

struct kel_reslist_t {
    kel_pool_t *pool;
    int total_count;
    int idle_count;
    int min;
    int soft_max;
    int hard_max;
    kel_interval_t ttl;
    kel_interval_t timeout;  // set without the lock: always accessed atomically
    kel_reslist_constructor constructor;
    kel_reslist_destructor destructor;
    void *params;
    // Ring heads: containers of their own that stand in the ring as its sentinel, only their
    // links in use.
    kel_reslist_item_t idle_list;
    kel_reslist_item_t free_list;
    kel_thread_mutex_t *list_lock;
    kel_thread_cond_t *idle_cond;
};

namespace kel::concurrency {
namespace {
namespace {

using kel::rt::MutexGuard;

using Ring = kel_reslist_item_t;

void ring_init(Ring *r) {
    r->link.next = r->link.prev = r;
}

bool ring_empty(const Ring *r) {
    return r->link.next == r;
}

void unlink(kel_reslist_item_t *it) {
    it->link.prev->link.next = it->link.next;
    it->link.next->link.prev = it->link.prev;
}

void insert_head(Ring *r, kel_reslist_item_t *it) {
    it->link.next = r->link.next;
    it->link.prev = r;
    r->link.next->link.prev = it;
    r->link.next = it;
}

void insert_tail(Ring *r, kel_reslist_item_t *it) {
    it->link.prev = r->link.prev;
    it->link.next = r;
    r->link.prev->link.next = it;
    r->link.prev = it;
}

// A container from the free ring, else a new zero-filled one from the pool (null when the
// pool has no memory left).
kel_reslist_item_t *get_container(kel_reslist_t *rl) {
    if (!ring_empty(&rl->free_list)) {
        kel_reslist_item_t *it = rl->free_list.link.next;
        unlink(it);
        return it;
    }
    return static_cast<kel_reslist_item_t *>(kel_pcalloc(rl->pool, sizeof(kel_reslist_item_t)));
}

void free_container(kel_reslist_t *rl, kel_reslist_item_t *it) {
    insert_tail(&rl->free_list, it);
}

void push(kel_reslist_t *rl, kel_reslist_item_t *it) {
    insert_head(&rl->idle_list, it);
    it->idle_since = kel_time_now();
    ++rl->idle_count;
}

kel_reslist_item_t *pop(kel_reslist_t *rl) {
    kel_reslist_item_t *it = rl->idle_list.link.next;
    unlink(it);
    --rl->idle_count;
    return it;
}

kel_status_t destroy_resource(kel_reslist_t *rl, kel_reslist_item_t *it) {
    return rl->destructor(it->resource, rl->params, rl->pool);
}

// Makes one resource into a container; the container goes back to the free ring on failure.
kel_status_t construct(kel_reslist_t *rl, kel_reslist_item_t **out) {
    kel_reslist_item_t *it = get_container(rl);
    if (it == nullptr) return KEL_ENOMEM;
    const kel_status_t rv = rl->constructor(&it->resource, rl->params, rl->pool);
    if (rv != KEL_SUCCESS) {
        free_container(rl, it);
        return rv;
    }
    *out = it;
    return KEL_SUCCESS;
}

// Hands out the container's resource and keeps the container for reuse.
void hand_out(kel_reslist_t *rl, kel_reslist_item_t *it, void **resource) {
    *resource = it->resource;
    free_container(rl, it);
}

// Maintenance with list_lock held.
kel_status_t maintain_locked(kel_reslist_t *rl) {
    bool created = false;
    while (rl->idle_count < rl->min && rl->total_count < rl->hard_max) {
        kel_reslist_item_t *it = nullptr;
        kel_status_t rv = construct(rl, &it);
        if (rv != KEL_SUCCESS) return rv;
        push(rl, it);
        ++rl->total_count;
        created = true;
        rv = kel_thread_cond_signal(rl->idle_cond);
        if (rv != KEL_SUCCESS) return rv;
    }
    // Resources made just now are fresh; ageing out waits for a call that made none.
    if (created) return KEL_SUCCESS;

    const kel_time_t now = kel_time_now();
    while (rl->idle_count > rl->soft_max && rl->idle_count > 0) {
        kel_reslist_item_t *oldest = rl->idle_list.link.prev;
        if (now - oldest->idle_since < rl->ttl) break;  // every other one is younger
        unlink(oldest);
        --rl->idle_count;
        --rl->total_count;
        const kel_status_t rv = destroy_resource(rl, oldest);
        free_container(rl, oldest);
        if (rv != KEL_SUCCESS) return rv;
    }
    return KEL_SUCCESS;
}

kel_status_t reslist_cleanup(void *data) {
    auto *rl = static_cast<kel_reslist_t *>(data);
    kel_status_t last = KEL_SUCCESS;
    {
        MutexGuard held(rl->list_lock);
        while (rl->idle_count > 0) {
            kel_reslist_item_t *it = pop(rl);
            --rl->total_count;
            const kel_status_t rv = destroy_resource(rl, it);
            free_container(rl, it);
            if (rv != KEL_SUCCESS) last = rv;
        }
    }
    kel_thread_mutex_destroy(rl->list_lock);
    kel_thread_cond_destroy(rl->idle_cond);
    return last;
}

kel_status_t create(kel_reslist_t **out, int min, int smax, int hmax, kel_interval_t ttl,
                    kel_reslist_constructor con, kel_reslist_destructor de, void *params,
                    kel_pool_t *pool) {
    if (min < 0 || min > smax || min > hmax || smax > hmax || hmax == 0 || ttl < 0) {
        return KEL_EINVAL;
    }
    auto *rl = static_cast<kel_reslist_t *>(kel_pcalloc(pool, sizeof(kel_reslist_t)));
    if (rl == nullptr) return KEL_ENOMEM;
    rl->pool = pool;
    rl->min = min;
    rl->soft_max = smax;
    rl->hard_max = hmax;
    rl->ttl = ttl;
    rl->constructor = con;
    rl->destructor = de;
    rl->params = params;
    ring_init(&rl->idle_list);
    ring_init(&rl->free_list);

    kel_status_t rv = kel_thread_mutex_create(&rl->list_lock, KEL_THREAD_MUTEX_DEFAULT, pool);
    if (rv != KEL_SUCCESS) return rv;
    rv = kel_thread_cond_create(&rl->idle_cond, pool);
    if (rv != KEL_SUCCESS) {
        kel_thread_mutex_destroy(rl->list_lock);
        return rv;
    }
    {
        MutexGuard held(rl->list_lock);
        rv = maintain_locked(rl);
    }
    if (rv != KEL_SUCCESS) {
        reslist_cleanup(rl);
        return rv;
    }
    kel_pool_cleanup_register(pool, rl, reslist_cleanup, kel_pool_cleanup_null);
    *out = rl;
    return KEL_SUCCESS;
}

kel_status_t acquire(kel_reslist_t *rl, void **resource) {
    MutexGuard held(rl->list_lock);
    const kel_time_t now = kel_time_now();
    while (rl->idle_count > 0) {
        kel_reslist_item_t *it = pop(rl);
        if (rl->ttl != 0 && now - it->idle_since >= rl->ttl) {
            --rl->total_count;
            const kel_status_t rv = destroy_resource(rl, it);
            free_container(rl, it);
            if (rv != KEL_SUCCESS) return rv;
            continue;
        }
        hand_out(rl, it, resource);
        return KEL_SUCCESS;
    }
    while (rl->total_count >= rl->hard_max && rl->idle_count <= 0) {
        const kel_interval_t timeout =
            std::atomic_ref<kel_interval_t>(rl->timeout).load(std::memory_order_relaxed);
        if (timeout != 0) {
            const kel_status_t rv =
                kel_thread_cond_timedwait(rl->idle_cond, rl->list_lock, timeout);
            if (rv != KEL_SUCCESS) return rv;
        } else {
            kel_thread_cond_wait(rl->idle_cond, rl->list_lock);
        }
    }
    if (rl->idle_count > 0) {
        hand_out(rl, pop(rl), resource);
        return KEL_SUCCESS;
    }
    kel_reslist_item_t *it = nullptr;
    const kel_status_t rv = construct(rl, &it);
    if (rv != KEL_SUCCESS) return rv;
    ++rl->total_count;
    hand_out(rl, it, resource);
    return KEL_SUCCESS;
}

// Gives the resource back and runs maintenance in the same hold of the lock: a list shared by
// many threads sees every release, so taking the lock once instead of twice matters, and no
// other call can tell the difference.
kel_status_t release(kel_reslist_t *rl, void *resource) {
    MutexGuard held(rl->list_lock);
    kel_reslist_item_t *it = get_container(rl);
    if (it == nullptr) {
        // Without a container the resource cannot be kept; dispose of it so the counts stay
        // true.
        --rl->total_count;
        rl->destructor(resource, rl->params, rl->pool);
        kel_thread_cond_signal(rl->idle_cond);
        return KEL_ENOMEM;
    }
    it->resource = resource;
    push(rl, it);
    kel_thread_cond_signal(rl->idle_cond);
    return maintain_locked(rl);
}

kel_status_t invalidate(kel_reslist_t *rl, void *resource) {
    MutexGuard held(rl->list_lock);
    const kel_status_t rv = rl->destructor(resource, rl->params, rl->pool);
    --rl->total_count;
    kel_thread_cond_signal(rl->idle_cond);
    return rv;
}

}  // namespace
}  // namespace
}  // namespace kel::concurrency

namespace rs = kel::concurrency;

extern "C" KEL_EXPORT kel_status_t kel_reslist_create(kel_reslist_t **reslist, int min, int smax,
                                                      int hmax, kel_interval_t ttl,
                                                      kel_reslist_constructor con,
                                                      kel_reslist_destructor de, void *params,
                                                      kel_pool_t *pool) noexcept {
    return rs::create(reslist, min, smax, hmax, ttl, con, de, params, pool);
}

extern "C" KEL_EXPORT kel_status_t kel_reslist_destroy(kel_reslist_t *reslist) noexcept {
    return kel_pool_cleanup_run(reslist->pool, reslist, rs::reslist_cleanup);
}

extern "C" KEL_EXPORT kel_status_t kel_reslist_acquire(kel_reslist_t *reslist,
                                                       void **resource) noexcept {
    return rs::acquire(reslist, resource);
}

extern "C" KEL_EXPORT kel_status_t kel_reslist_release(kel_reslist_t *reslist,
                                                       void *resource) noexcept {
    return rs::release(reslist, resource);
}

extern "C" KEL_EXPORT kel_status_t kel_reslist_invalidate(kel_reslist_t *reslist,
                                                          void *resource) noexcept {
    return rs::invalidate(reslist, resource);
}

extern "C" KEL_EXPORT kel_status_t kel_reslist_maintain(kel_reslist_t *reslist) noexcept {
    kel::rt::MutexGuard held(reslist->list_lock);
    return rs::maintain_locked(reslist);
}

extern "C" KEL_EXPORT void kel_reslist_timeout_set(kel_reslist_t *reslist,
                                                   kel_interval_t timeout) noexcept {
    std::atomic_ref<kel_interval_t>(reslist->timeout).store(timeout, std::memory_order_relaxed);
}

extern "C" KEL_EXPORT int kel_reslist_acquired_count(kel_reslist_t *reslist) noexcept {
    kel::rt::MutexGuard held(reslist->list_lock);
    return reslist->total_count - reslist->idle_count;
}

extern "C" KEL_EXPORT void kel_reslist_cleanup_order_set(kel_reslist_t *reslist,
                                                         int mode) noexcept {
    kel_pool_cleanup_kill(reslist->pool, reslist, rs::reslist_cleanup);
    if (mode == KEL_RESLIST_CLEANUP_PRE) {
        kel_pool_pre_cleanup_register(reslist->pool, reslist, rs::reslist_cleanup);
    } else {
        kel_pool_cleanup_register(reslist->pool, reslist, rs::reslist_cleanup,
                                  kel_pool_cleanup_null);
    }
}
