// SPDX-License-Identifier: MIT
/** @file
 * @brief Memory maps of file ranges.
 * @ingroup base_mmap
 */
#ifndef KEL_MMAP_H
#define KEL_MMAP_H

#include "kel_file_io.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_mmap
 * A map lives in a pool and is unmapped by its cleanup.
 *
 * Threads: a map record belongs to one thread at a time; records of one mapping made by
 * kel_mmap_dup() may be used and deleted from different threads at once (the mapping counts
 * its records atomically). Reading the mapped bytes from several threads is safe.
 * @{
 */

#define KEL_MMAP_READ 1  /**< map for reading */
#define KEL_MMAP_WRITE 2 /**< map for writing, shared with the file */

/** A memory map (struct kel_mmap_t). */
typedef struct kel_mmap_t kel_mmap_t;
/** A map of a file range: its first fields are open. */
struct kel_mmap_t {
    kel_pool_t *cntxt; /**< the pool that owns the map: always the first field */
    void *mm;          /**< first mapped byte (offset 0 of the map) */
    kel_size_t size;   /**< mapped bytes */
    /* The runtime keeps private state after these fields; records are made only by
     * kel_mmap_create and kel_mmap_dup. */
};

/** Maps a range of a file.
 * @param newmmap Receives the map.
 * @param file    The file.
 * @param offset  Where the range starts (any offset; the runtime aligns the mapping itself).
 * @param size    Bytes mapped.
 * @param flag    ::KEL_MMAP_READ, ::KEL_MMAP_WRITE or both.
 * @param cntxt   The pool that owns the map.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL size 0, a negative offset, a flag with neither bit, or a range that does
 *         not lie wholly inside a regular file (touching a mapped page past the end of a file
 *         would kill the process).
 * @retval KEL_EBADF the file is closed.
 * @retval KEL_ENOMEM
 * @return Otherwise the errno of the failed mmap. */
KEL_EXPORT kel_status_t kel_mmap_create(kel_mmap_t **newmmap, kel_file_t *file, kel_off_t offset,
                                        kel_size_t size, kel_int32_t flag,
                                        kel_pool_t *cntxt) KEL_NOEXCEPT;
/** Makes a second record for the same mapping; the mapping goes when the last record holding
 * it is deleted or its pool goes.
 * @param new_mmap Receives the record.
 * @param old_mmap The map.
 * @param p        The pool that owns the new record.
 * @return ::KEL_SUCCESS, ::KEL_EINVAL on a deleted map, or ::KEL_ENOMEM. */
KEL_EXPORT kel_status_t kel_mmap_dup(kel_mmap_t **new_mmap, kel_mmap_t *old_mmap,
                                     kel_pool_t *p) KEL_NOEXCEPT;
/** Deletes the record at once, and the mapping when it is the last record.
 * @param mm The map.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL it is deleted already. */
KEL_EXPORT kel_status_t kel_mmap_delete(kel_mmap_t *mm) KEL_NOEXCEPT;
/** The address of a byte of the map.
 * @param addr   Receives the address.
 * @param mm     The map.
 * @param offset The byte's offset; may be the size (one past the last byte).
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL beyond that, for a negative offset, or on a deleted map. */
KEL_EXPORT kel_status_t kel_mmap_offset(void **addr, kel_mmap_t *mm, kel_off_t offset) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_MMAP_H */
