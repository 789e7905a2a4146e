// SPDX-License-Identifier: MIT
// Thread mutexes over POSIX mutexes: the default kind, a recursive kind and an
// error-checking kind, each living in a pool and destroyed by the pool's cleanup.
#include "thread_mutex_internal.h"

#include <errno.h>

namespace {

kel_status_t mutex_cleanup(void *data) {
    auto *m = static_cast<kel_thread_mutex_t *>(data);
    return pthread_mutex_destroy(&m->mutex);
}

// The POSIX kind for each flag value; -1 for a flag we do not know.
int mutex_kind(unsigned int flags) {
    switch (flags) {
        case KEL_THREAD_MUTEX_DEFAULT:
            return PTHREAD_MUTEX_DEFAULT;
        case KEL_THREAD_MUTEX_NESTED:
            return PTHREAD_MUTEX_RECURSIVE;
        case KEL_THREAD_MUTEX_UNNESTED:
            return PTHREAD_MUTEX_ERRORCHECK;
        default:
            return -1;
    }
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_thread_mutex_create(kel_thread_mutex_t **mutex,
                                                           unsigned int flags,
                                                           kel_pool_t *p) noexcept {
    if (mutex == nullptr || p == nullptr) return KEL_EINVAL;
    const int kind = mutex_kind(flags);
    if (kind < 0) return KEL_EINVAL;
    auto *m = static_cast<kel_thread_mutex_t *>(kel_pcalloc(p, sizeof(kel_thread_mutex_t)));
    if (m == nullptr) return KEL_ENOMEM;
    m->pool = p;

    pthread_mutexattr_t attr;
    kel_status_t rv = pthread_mutexattr_init(&attr);
    if (rv != 0) return rv;
    rv = pthread_mutexattr_settype(&attr, kind);
    if (rv == 0) rv = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rv != 0) return rv;

    kel_pool_cleanup_register(p, m, mutex_cleanup, kel_pool_cleanup_null);
    *mutex = m;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_mutex_lock(kel_thread_mutex_t *mutex) noexcept {
    return pthread_mutex_lock(&mutex->mutex);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_mutex_trylock(kel_thread_mutex_t *mutex) noexcept {
    return pthread_mutex_trylock(&mutex->mutex);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_mutex_unlock(kel_thread_mutex_t *mutex) noexcept {
    return pthread_mutex_unlock(&mutex->mutex);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_mutex_destroy(kel_thread_mutex_t *mutex) noexcept {
    return kel_pool_cleanup_run(mutex->pool, mutex, mutex_cleanup);
}
