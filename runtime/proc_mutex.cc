// SPDX-License-Identifier: MIT
// Process mutexes: a robust, process-shared POSIX mutex in an anonymous shared mapping, so it
// is shared with every child made by fork and survives a holder that dies.
#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kel_proc_mutex.h"

struct kel_proc_mutex_t {
    kel_pool_t *pool;
    pthread_mutex_t *mutex;  // in the shared mapping
    pid_t owner_pid;         // the process that made it: only it destroys the mutex
};

namespace {

kel_status_t proc_mutex_cleanup(void *data) {
    auto *m = static_cast<kel_proc_mutex_t *>(data);
    if (m->mutex == nullptr) return KEL_SUCCESS;
    kel_status_t rv = KEL_SUCCESS;
    // A child's copy of the pool must not tear down the mutex its parent still uses; it only
    // drops its own view of the mapping.
    if (getpid() == m->owner_pid) rv = pthread_mutex_destroy(m->mutex);
    if (munmap(m->mutex, sizeof(pthread_mutex_t)) != 0 && rv == KEL_SUCCESS) rv = errno;
    m->mutex = nullptr;
    return rv;
}

kel_status_t init_shared(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    kel_status_t rv = pthread_mutexattr_init(&attr);
    if (rv != 0) return rv;
    rv = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rv == 0) rv = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rv == 0) rv = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rv;
}

// A lock whose previous holder died is ours now; mark it usable again so later lockers do not
// find it unrecoverable. What it guarded may be half-updated: that is the caller's to judge.
kel_status_t took(pthread_mutex_t *mutex, int rv) {
    if (rv == EOWNERDEAD) rv = pthread_mutex_consistent(mutex);
    return rv;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_proc_mutex_create(kel_proc_mutex_t **mutex, const char *name,
                                                         kel_pool_t *p) noexcept {
    if (mutex == nullptr || p == nullptr || name != nullptr) return KEL_EINVAL;
    auto *m = static_cast<kel_proc_mutex_t *>(kel_pcalloc(p, sizeof(kel_proc_mutex_t)));
    if (m == nullptr) return KEL_ENOMEM;
    void *shared = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return errno;
    m->pool = p;
    m->mutex = static_cast<pthread_mutex_t *>(shared);
    m->owner_pid = getpid();
    kel_status_t rv = init_shared(m->mutex);
    if (rv != 0) {
        munmap(shared, sizeof(pthread_mutex_t));
        return rv;
    }
    kel_pool_cleanup_register(p, m, proc_mutex_cleanup, kel_pool_cleanup_null);
    *mutex = m;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_proc_mutex_lock(kel_proc_mutex_t *mutex) noexcept {
    return took(mutex->mutex, pthread_mutex_lock(mutex->mutex));
}

extern "C" KEL_EXPORT kel_status_t kel_proc_mutex_trylock(kel_proc_mutex_t *mutex) noexcept {
    return took(mutex->mutex, pthread_mutex_trylock(mutex->mutex));
}

extern "C" KEL_EXPORT kel_status_t kel_proc_mutex_unlock(kel_proc_mutex_t *mutex) noexcept {
    return pthread_mutex_unlock(mutex->mutex);
}

extern "C" KEL_EXPORT kel_status_t kel_proc_mutex_destroy(kel_proc_mutex_t *mutex) noexcept {
    return kel_pool_cleanup_run(mutex->pool, mutex, proc_mutex_cleanup);
}
