// SPDX-License-Identifier: MIT
// Condition variables over POSIX conditions. Timed waits run on the monotonic clock, so a
// change of the wall clock neither shortens nor stretches them.
#include <errno.h>
#include <time.h>

#include "kel_thread_cond.h"
#include "thread_mutex_internal.h"

struct kel_thread_cond_t {
    kel_pool_t *pool;
    pthread_cond_t cond;
};

namespace {

constexpr long kNsecPerSec = 1000000000L;

kel_status_t cond_cleanup(void *data) {
    return pthread_cond_destroy(&static_cast<kel_thread_cond_t *>(data)->cond);
}

// The monotonic time timeout microseconds from now; false when that is beyond what a timespec
// holds (such a wait is as good as endless).
bool deadline_after(kel_interval_t timeout, timespec *out) {
    clock_gettime(CLOCK_MONOTONIC, out);
    const time_t sec = static_cast<time_t>(timeout / 1000000);
    long nsec = out->tv_nsec + static_cast<long>(timeout % 1000000) * 1000;
    time_t total;
    if (__builtin_add_overflow(out->tv_sec, sec, &total)) return false;
    if (nsec >= kNsecPerSec) {
        nsec -= kNsecPerSec;
        if (__builtin_add_overflow(total, 1, &total)) return false;
    }
    out->tv_sec = total;
    out->tv_nsec = nsec;
    return true;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_thread_cond_create(kel_thread_cond_t **cond,
                                                          kel_pool_t *p) noexcept {
    if (cond == nullptr || p == nullptr) return KEL_EINVAL;
    auto *c = static_cast<kel_thread_cond_t *>(kel_pcalloc(p, sizeof(kel_thread_cond_t)));
    if (c == nullptr) return KEL_ENOMEM;
    c->pool = p;

    pthread_condattr_t attr;
    kel_status_t rv = pthread_condattr_init(&attr);
    if (rv != 0) return rv;
    rv = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rv == 0) rv = pthread_cond_init(&c->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rv != 0) return rv;

    kel_pool_cleanup_register(p, c, cond_cleanup, kel_pool_cleanup_null);
    *cond = c;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_cond_wait(kel_thread_cond_t *cond,
                                                        kel_thread_mutex_t *mutex) noexcept {
    return pthread_cond_wait(&cond->cond, &mutex->mutex);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_cond_timedwait(kel_thread_cond_t *cond,
                                                             kel_thread_mutex_t *mutex,
                                                             kel_interval_t timeout) noexcept {
    if (timeout <= 0) {
        // Nothing to wait for, but callers rely on the mutex being given up for a moment.
        kel_status_t rv = pthread_mutex_unlock(&mutex->mutex);
        if (rv != 0) return rv;
        rv = pthread_mutex_lock(&mutex->mutex);
        return rv != 0 ? rv : KEL_TIMEUP;
    }
    timespec deadline;
    if (!deadline_after(timeout, &deadline)) return pthread_cond_wait(&cond->cond, &mutex->mutex);
    const int rv = pthread_cond_timedwait(&cond->cond, &mutex->mutex, &deadline);
    return rv == ETIMEDOUT ? KEL_TIMEUP : rv;
}

extern "C" KEL_EXPORT kel_status_t kel_thread_cond_signal(kel_thread_cond_t *cond) noexcept {
    return pthread_cond_signal(&cond->cond);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_cond_broadcast(kel_thread_cond_t *cond) noexcept {
    return pthread_cond_broadcast(&cond->cond);
}

extern "C" KEL_EXPORT kel_status_t kel_thread_cond_destroy(kel_thread_cond_t *cond) noexcept {
    return kel_pool_cleanup_run(cond->pool, cond, cond_cleanup);
}
