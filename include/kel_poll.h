// SPDX-License-Identifier: MIT
/* Poll sets: wait for any of several sockets or files to become ready. A set belongs to one
 * thread at a time. */
#ifndef KEL_POLL_H
#define KEL_POLL_H

#include "kel_file_io.h"
#include "kel_network_io.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_POLLIN 0x001
#define KEL_POLLPRI 0x002
#define KEL_POLLOUT 0x004
#define KEL_POLLERR 0x010
#define KEL_POLLHUP 0x020
#define KEL_POLLNVAL 0x040

typedef enum { KEL_NO_DESC, KEL_POLL_SOCKET, KEL_POLL_FILE } kel_datatype_e;

typedef union {
    kel_file_t *f;
    kel_socket_t *s;
} kel_descriptor;

/* One descriptor to watch: what to wait for (reqevents), what happened (rtnevents, filled by
 * kel_pollset_poll), and a pointer of the caller's that comes back with it. */
typedef struct kel_pollfd_t {
    kel_pool_t *p;
    kel_datatype_e desc_type;
    kel_int16_t reqevents;
    kel_int16_t rtnevents;
    kel_descriptor desc;
    void *client_data;
} kel_pollfd_t;

typedef struct kel_pollset_t kel_pollset_t;

/* A set with room for size descriptors, in pool p (destroyed with it). flags must be 0
 * (KEL_EINVAL otherwise). */
KEL_EXPORT kel_status_t kel_pollset_create(kel_pollset_t **pollset, kel_uint32_t size,
                                           kel_pool_t *p, kel_uint32_t flags) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_pollset_destroy(kel_pollset_t *pollset) KEL_NOEXCEPT;
/* Adds a copy of descriptor; KEL_ENOMEM when the set is full, KEL_EINVAL for a descriptor of
 * no known type, KEL_EBADF for a closed socket or file. */
KEL_EXPORT kel_status_t kel_pollset_add(kel_pollset_t *pollset,
                                        const kel_pollfd_t *descriptor) KEL_NOEXCEPT;
/* Removes the entry for the same socket or file; KEL_NOTFOUND when there is none. */
KEL_EXPORT kel_status_t kel_pollset_remove(kel_pollset_t *pollset,
                                           const kel_pollfd_t *descriptor) KEL_NOEXCEPT;
/* Waits up to timeout microseconds (-1: forever) for any descriptor to become ready. On
 * success *num is the count ready and *descriptors points at copies of them with rtnevents
 * filled in (KEL_POLLERR, KEL_POLLHUP and KEL_POLLNVAL come whether asked for or not); the
 * copies stay valid until the next poll on the set, so entries may be removed while they are
 * looked at. KEL_TIMEUP (*num 0) when the time ran out with nothing ready; KEL_EINTR when a
 * signal came. */
KEL_EXPORT kel_status_t kel_pollset_poll(kel_pollset_t *pollset, kel_interval_t timeout,
                                         kel_int32_t *num,
                                         const kel_pollfd_t **descriptors) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_POLL_H */
