// SPDX-License-Identifier: MIT
// Read/write locks over POSIX rwlocks, living in a pool and destroyed by its cleanup.
#include <pthread.h>

#include "kel_thread_rwlock.h"

// Forwards each lock call to a POSIX rwlock held in pool memory and hands its error number back
// unchanged as the status. Creation allocates the object, initialises the lock, then registers a
// cleanup on the same pool. Explicit destruction runs that same cleanup function through the pool
// remembered in the object.
struct kel_thread_rwlock_t {
    kel_pool_t *pool;
    pthread_rwlock_t rwlock;
};

namespace {

kel_status_t rwlock_cleanup(void *data) {
    return pthread_rwlock_destroy(&static_cast<kel_thread_rwlock_t *>(data)->rwlock);
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_thread_rwlock_create(kel_thread_rwlock_t **rwlock,
                                                            kel_pool_t *p) noexcept {
    if (rwlock == nullptr || p == nullptr) return KEL_EINVAL;
    auto *l = static_cast<kel_thread_rwlock_t *>(kel_pcalloc(p, sizeof(kel_thread_rwlock_t)));
    if (l == nullptr) return KEL_ENOMEM;
    l->pool = p;
    kel_status_t rv = pthread_rwlock_init(&l->rwlock, nullptr);
    // Leaving before the registration means the cleanup can only ever see an initialised lock;
    // *rwlock is not written, and the zeroed object stays with the pool.
    if (rv != 0) return rv;
    kel_pool_cleanup_register(p, l, rwlock_cleanup, kel_pool_cleanup_null);
    *rwlock = l;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_rwlock_rdlock(kel_thread_rwlock_t *rwlock) noexcept {
    return pthread_rwlock_rdlock(&rwlock->rwlock);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_rwlock_wrlock(kel_thread_rwlock_t *rwlock) noexcept {
    return pthread_rwlock_wrlock(&rwlock->rwlock);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_rwlock_unlock(kel_thread_rwlock_t *rwlock) noexcept {
    return pthread_rwlock_unlock(&rwlock->rwlock);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_rwlock_destroy(kel_thread_rwlock_t *rwlock) noexcept {
    return kel_pool_cleanup_run(rwlock->pool, rwlock, rwlock_cleanup);
}
