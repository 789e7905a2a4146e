// SPDX-License-Identifier: MIT
/** @file
 * @brief Poll sets: wait for any of several sockets or files to become ready.
 * @ingroup base_poll
 */
#ifndef KEL_POLL_H
#define KEL_POLL_H

#include "kel_file_io.h"
#include "kel_network_io.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_poll
 * A set lives in its pool and is destroyed with it.
 *
 * Threads: a set belongs to one thread at a time.
 * @{
 */

#define KEL_POLLIN 0x001   /**< data to read */
#define KEL_POLLPRI 0x002  /**< urgent data to read */
#define KEL_POLLOUT 0x004  /**< room to write */
#define KEL_POLLERR 0x010  /**< an error is pending */
#define KEL_POLLHUP 0x020  /**< the other end hung up */
#define KEL_POLLNVAL 0x040 /**< the descriptor is not open */

/** What a kel_pollfd_t watches. */
typedef enum {
    KEL_NO_DESC,     /**< nothing */
    KEL_POLL_SOCKET, /**< a socket (desc.s) */
    KEL_POLL_FILE    /**< a file or pipe (desc.f) */
} kel_datatype_e;

/** The socket or file of a kel_pollfd_t. */
typedef union {
    kel_file_t *f;   /**< with ::KEL_POLL_FILE */
    kel_socket_t *s; /**< with ::KEL_POLL_SOCKET */
} kel_descriptor;

/** One descriptor to watch. */
typedef struct kel_pollfd_t {
    kel_pool_t *p;            /**< the caller's pool, not used by the set */
    kel_datatype_e desc_type; /**< what desc holds */
    kel_int16_t reqevents;    /**< KEL_POLL bits to wait for */
    kel_int16_t rtnevents;    /**< KEL_POLL bits that happened, filled by kel_pollset_poll() */
    kel_descriptor desc;      /**< the socket or file */
    void *client_data;        /**< the caller's pointer, given back with it */
} kel_pollfd_t;

/** A poll set (opaque). */
typedef struct kel_pollset_t kel_pollset_t;

/** Makes a poll set.
 * @param pollset Receives the set.
 * @param size    Most descriptors it holds.
 * @param p       The pool that owns the set; it is destroyed with it.
 * @param flags   0.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL flags not 0.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_pollset_create(kel_pollset_t **pollset, kel_uint32_t size,
                                           kel_pool_t *p, kel_uint32_t flags) KEL_NOEXCEPT;
/** Destroys a poll set at once and drops its pool cleanup.
 * @param pollset The set.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_pollset_destroy(kel_pollset_t *pollset) KEL_NOEXCEPT;
/** Adds a copy of a descriptor.
 * @param pollset    The set.
 * @param descriptor What to watch.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM the set is full.
 * @retval KEL_EINVAL a descriptor of no known type.
 * @retval KEL_EBADF a closed socket or file. */
KEL_EXPORT kel_status_t kel_pollset_add(kel_pollset_t *pollset,
                                        const kel_pollfd_t *descriptor) KEL_NOEXCEPT;
/** Removes the entry for the same socket or file.
 * @param pollset    The set.
 * @param descriptor Names the socket or file.
 * @retval KEL_SUCCESS
 * @retval KEL_NOTFOUND there is none. */
KEL_EXPORT kel_status_t kel_pollset_remove(kel_pollset_t *pollset,
                                           const kel_pollfd_t *descriptor) KEL_NOEXCEPT;
/** Waits for any descriptor of the set to become ready.
 * @param pollset     The set.
 * @param timeout     Microseconds; -1 waits forever.
 * @param num         Receives the count ready.
 * @param descriptors Receives copies of the ready entries with rtnevents filled in
 *                    (::KEL_POLLERR, ::KEL_POLLHUP and ::KEL_POLLNVAL come whether asked for
 *                    or not); they stay valid until the next poll on the set, so entries may
 *                    be removed while they are looked at.
 * @retval KEL_SUCCESS
 * @retval KEL_TIMEUP the time ran out with nothing ready (*num 0).
 * @retval KEL_EINTR a signal came.
 * @return Otherwise the errno of the failed poll. */
KEL_EXPORT kel_status_t kel_pollset_poll(kel_pollset_t *pollset, kel_interval_t timeout,
                                         kel_int32_t *num,
                                         const kel_pollfd_t **descriptors) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_POLL_H */
