// SPDX-License-Identifier: MIT
// Private view of thread mutexes: condition variables wait on the POSIX mutex inside.
#ifndef KEL_RUNTIME_THREAD_MUTEX_INTERNAL_H
#define KEL_RUNTIME_THREAD_MUTEX_INTERNAL_H

#include <pthread.h>

#include "kel_thread_mutex.h"

struct kel_thread_mutex_t {
    kel_pool_t *pool;
    pthread_mutex_t mutex;
};

#endif  // KEL_RUNTIME_THREAD_MUTEX_INTERNAL_H
