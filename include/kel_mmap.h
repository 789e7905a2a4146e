// SPDX-License-Identifier: MIT
/* Memory maps of file ranges. A map lives in a pool and is unmapped by its cleanup. */
#ifndef KEL_MMAP_H
#define KEL_MMAP_H

#include "kel_file_io.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_MMAP_READ 1
#define KEL_MMAP_WRITE 2

typedef struct kel_mmap_t kel_mmap_t;
struct kel_mmap_t {
    kel_pool_t *cntxt; /* the pool that owns the map: always the first field */
    void *mm;          /* first mapped byte (offset 0 of the map) */
    kel_size_t size;   /* mapped bytes */
    /* The runtime keeps private state after these fields; records are made only by
     * kel_mmap_create and kel_mmap_dup. */
};

/* Maps size bytes of file from offset (any offset; the runtime aligns the mapping itself).
 * flag is KEL_MMAP_READ, KEL_MMAP_WRITE or both; write maps are shared with the file.
 * KEL_EINVAL for size 0, a negative offset, a flag with neither bit, or a range that does not
 * lie wholly inside a regular file (touching a mapped page past the end of a file would kill
 * the process). */
KEL_EXPORT kel_status_t kel_mmap_create(kel_mmap_t **newmmap, kel_file_t *file, kel_off_t offset,
                                        kel_size_t size, kel_int32_t flag,
                                        kel_pool_t *cntxt) KEL_NOEXCEPT;
/* A second record for the same mapping in pool p; the mapping goes when the last record
 * holding it is deleted or its pool goes. */
KEL_EXPORT kel_status_t kel_mmap_dup(kel_mmap_t **new_mmap, kel_mmap_t *old_mmap,
                                     kel_pool_t *p) KEL_NOEXCEPT;
/* Deletes the record at once (and the mapping when it is the last record); KEL_EINVAL when
 * it is deleted already. */
KEL_EXPORT kel_status_t kel_mmap_delete(kel_mmap_t *mm) KEL_NOEXCEPT;
/* The address of byte offset of the map; offset may be the size (one past the last byte).
 * KEL_EINVAL beyond that, for a negative offset, or on a deleted map. */
KEL_EXPORT kel_status_t kel_mmap_offset(void **addr, kel_mmap_t *mm, kel_off_t offset) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_MMAP_H */
