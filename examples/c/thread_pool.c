// SPDX-License-Identifier: MIT
/* A thread pool fed through a bounded queue: WORKERS tasks of a thread pool take numbers from a
 * queue of QUEUE_SLOTS slots while the main thread puts NUMBERS numbers in, waiting whenever
 * the queue is full. Each task adds up the squares of what it takes; a stop marker per task
 * ends them, and destroying the thread pool waits for them all.
 *
 *   thread_pool */
#include <stdio.h>

#include "kel_util.h"

#define WORKERS 4
#define QUEUE_SLOTS 8
#define NUMBERS 1000

struct work {
    kel_queue_t *queue;
    kel_thread_mutex_t *lock; /* guards the two totals */
    unsigned long long sum_of_squares;
    int taken;
};

/* What the main thread puts in the queue after the numbers, once per task. */
static char stop_marker;

static int fail(const char *what, kel_status_t rv) {
    char text[256];
    fprintf(stderr, "thread_pool: %s: %s\n", what, kel_strerror(rv, text, sizeof text));
    return 1;
}

static void *sum_squares(kel_thread_t *thread, void *data) {
    (void)thread;
    struct work *w = data;
    unsigned long long sum = 0;
    int taken = 0;
    for (;;) {
        void *item;
        kel_status_t rv = kel_queue_pop(w->queue, &item);
        if (rv == KEL_EINTR) continue; /* woken without an item: wait again */
        if (rv != KEL_SUCCESS || item == &stop_marker) break;
        const int n = *(const int *)item;
        sum += (unsigned long long)n * (unsigned long long)n;
        ++taken;
    }
    kel_thread_mutex_lock(w->lock);
    w->sum_of_squares += sum;
    w->taken += taken;
    kel_thread_mutex_unlock(w->lock);
    return NULL;
}

int main(void) {
    kel_pool_t *pool;
    kel_status_t rv = kel_pool_create(&pool, NULL);
    if (rv != KEL_SUCCESS) return fail("making a pool", rv);

    static int numbers[NUMBERS];
    struct work work = {NULL, NULL, 0, 0};
    kel_thread_pool_t *threads = NULL;
    rv = kel_queue_create(&work.queue, QUEUE_SLOTS, pool);
    if (rv == KEL_SUCCESS) rv = kel_thread_mutex_create(&work.lock, KEL_THREAD_MUTEX_DEFAULT, pool);
    /* As many threads as tasks, so every task gets one at once. */
    if (rv == KEL_SUCCESS) rv = kel_thread_pool_create(&threads, WORKERS, WORKERS, pool);
    for (int i = 0; rv == KEL_SUCCESS && i < WORKERS; ++i)
        rv = kel_thread_pool_push(threads, sum_squares, &work, 0, NULL);
    if (rv != KEL_SUCCESS) {
        kel_pool_destroy(pool);
        return fail("setting up", rv);
    }

    for (int i = 0; rv == KEL_SUCCESS && i < NUMBERS + WORKERS; ++i) {
        void *item = &stop_marker;
        if (i < NUMBERS) {
            numbers[i] = i + 1;
            item = &numbers[i];
        }
        do {
            rv = kel_queue_push(work.queue, item); /* waits while the queue is full */
        } while (rv == KEL_EINTR);
    }
    if (rv != KEL_SUCCESS) kel_queue_term(work.queue); /* lets the tasks end */
    kel_thread_pool_destroy(threads);                  /* waits for every task to end */
    if (rv != KEL_SUCCESS) {
        kel_pool_destroy(pool);
        return fail("queueing", rv);
    }

    printf("%d tasks took %d numbers through a queue of %d slots\n", WORKERS, work.taken,
           QUEUE_SLOTS);
    printf("the sum of the squares of 1 to %d is %llu\n", NUMBERS, work.sum_of_squares);
    kel_pool_destroy(pool);
    return 0;
}
