// SPDX-License-Identifier: MIT
/** @file
 * @brief Buckets and brigades: typed pieces of a data stream kept in rings, and the brigades
 * that read, cut and write them.
 * @ingroup buckets
 */
#ifndef KEL_BUCKETS_H
#define KEL_BUCKETS_H

#include <stdarg.h>
#include <sys/uio.h>

#include "kel_errno.h"
#include "kel_file_io.h"
#include "kel_mmap.h"
#include "kel_network_io.h"
#include "kel_pools.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup buckets
 * Typed pieces of a data stream (bytes in memory, file and map ranges, pipes, sockets,
 * markers) kept in rings, and the brigades that read, cut and write them.
 *
 * A bucket is an open record that points at its type, a constant table of five operations.
 * Bucket records and their data records come from a bucket allocator, a free-list allocator
 * with no lock. A brigade is a ring of buckets owned by a pool; its pool cleanup
 * destroys its buckets.
 *
 * Ring layout: a brigade's head stands in its ring as a sentinel bucket address
 * (KEL_BRIGADE_SENTINEL) that marks the place after the last bucket; it is never read as a
 * bucket. Walk a brigade with
 *
 *     for (e = KEL_BRIGADE_FIRST(bb); e != KEL_BRIGADE_SENTINEL(bb); e = e->next) ...
 *
 * Lifetimes: buckets must be gone before the allocator they came from. When a brigade and
 * its allocator share a pool, make the allocator first so the brigade's cleanup runs first.
 * Statuses are those of @ref base_errno; failures of the base runtime pass through unchanged.
 *
 * Threads: nothing is locked. An allocator, every bucket made from it and every brigade using
 * it belong to one thread at a time.
 * @{
 */

/** Most bytes one file, pipe or socket read brings in; buffer size of the heap buckets the
 * brigade writes make and of the print operations' formatting buffer. */
#define KEL_BUCKET_BUFFER_SIZE 8000
/** Largest memory map one file bucket read makes (4 MiB). */
#define KEL_BUCKET_MMAP_LIMIT 4194304

/** @name The bucket allocator's figures
 * Every chunk is preceded by a header of four pointer-sized
 * fields (size, owner, node, free-list link), 32 bytes on a 64-bit target. Requests of at
 * most KEL_BUCKET_SMALL_MAX bytes take a small chunk of KEL_BUCKET_SMALL_CHUNK_SIZE bytes,
 * header included, from the free list (last freed, first reused); larger ones take a block of
 * their own from the base allocator and give it back when freed. Small chunks are carved from
 * blocks of KEL_BUCKET_ALLOC_BLOCK_SIZE bytes, the most a block of two allocator units holds
 * besides its node; a block with no more than one small chunk of room left is not carved
 * further. A request within KEL_BUCKET_CHUNK_HEADER_SIZE bytes of KEL_SIZE_MAX is refused.
 * @{ */
#define KEL_BUCKET_CHUNK_HEADER_SIZE (4 * sizeof(void *)) /**< the header before every chunk */
#define KEL_BUCKET_SMALL_MAX 64 /**< the largest request served by a small chunk */
/** A small chunk, header included. */
#define KEL_BUCKET_SMALL_CHUNK_SIZE (KEL_BUCKET_CHUNK_HEADER_SIZE + KEL_BUCKET_SMALL_MAX)
/** The blocks small chunks are carved from. */
#define KEL_BUCKET_ALLOC_BLOCK_SIZE (2 * KEL_ALLOCATOR_BOUNDARY - KEL_ALLOCATOR_NODE_SIZE)
/** @} */

/** Read modes: wait for data, or return at once when none is ready. */
typedef enum {
    KEL_BLOCK_READ = 0,   /**< wait for data */
    KEL_NONBLOCK_READ = 1 /**< return at once when none is ready */
} kel_read_mode_t;

/* Values of kel_bucket_type_t.metadata. */
#define KEL_BUCKET_DATA 0     /**< a type that carries bytes */
#define KEL_BUCKET_METADATA 1 /**< a marker type that carries no bytes */

/** A bucket (struct kel_bucket). */
typedef struct kel_bucket kel_bucket;
/** A bucket type (struct kel_bucket_type_t). */
typedef struct kel_bucket_type_t kel_bucket_type_t;
/** The bucket allocator (opaque). */
typedef struct kel_bucket_alloc_t kel_bucket_alloc_t;
/** A brigade (struct kel_bucket_brigade). */
typedef struct kel_bucket_brigade kel_bucket_brigade;

/** One bucket. A bucket just made links to itself on both sides. The record may alias other
 * types: a brigade's head is read through it as the ring's sentinel. */
struct __attribute__((__may_alias__)) kel_bucket {
    kel_bucket *next;              /**< ring link to the next bucket */
    kel_bucket *prev;              /**< ring link to the previous bucket */
    const kel_bucket_type_t *type; /**< reading may change it */
    kel_size_t length;             /**< bytes, or (kel_size_t)-1 while not yet known */
    kel_off_t start;               /**< offset of the first byte within what data refers to */
    void *data;                    /**< the type's own record */
    void (*free_fn)(void *e);      /**< releases the bucket record (kel_bucket_free()) */
    kel_bucket_alloc_t *allocator; /**< where the record, data records and buffers come from */
};

/** A bucket type: a constant record, one exported object per type. */
struct kel_bucket_type_t {
    const char *name;   /**< "HEAP", "FILE", ... */
    int function_count; /**< number of operation slots: 5 */
    int metadata;       /**< ::KEL_BUCKET_DATA or ::KEL_BUCKET_METADATA (carries no bytes) */
    /** Drops one bucket's hold on its data record; runs before the record itself goes. */
    void (*destroy)(void *data);
    /** Makes the bytes addressable: *str and *len get their address and count. May change the
     * bucket's type and insert buckets after it. */
    kel_status_t (*read)(kel_bucket *b, const char **str, kel_size_t *len, kel_read_mode_t block);
    /** Makes the bytes stay valid as long as pool lives. */
    kel_status_t (*setaside)(kel_bucket *e, kel_pool_t *pool);
    /** Cuts the bucket at byte point; the second half is a new bucket right after it.
     * ::KEL_EINVAL for a point beyond the length. */
    kel_status_t (*split)(kel_bucket *e, kel_size_t point);
    /** *c gets a second bucket with the same bytes; its links are copied from e and the
     * caller links it in. */
    kel_status_t (*copy)(kel_bucket *e, kel_bucket **c);
};

/** The start of every data record that several buckets may share. */
typedef struct kel_bucket_refcount {
    kel_int32_t count; /**< the number of buckets that refer to the record */
} kel_bucket_refcount;

/** Data record of heap buckets: a buffer the buckets own. */
typedef struct kel_bucket_heap {
    kel_bucket_refcount refcount; /**< buckets sharing the buffer */
    char *base;                   /**< start of the buffer */
    kel_size_t capacity;          /**< size of the buffer; may exceed the bytes in use */
    void (*free_fn)(void *data);  /**< called with base when the last bucket lets go */
} kel_bucket_heap;

/** Data record of pool buckets: bytes in a pool, copied to a heap buffer when it goes. */
typedef struct kel_bucket_pool {
    kel_bucket_heap heap;          /**< refcount, and the heap copy once the pool has gone */
    const char *pool_data;         /**< the bytes in the pool; null once it has gone */
    kel_pool_t *pool;              /**< null once it has gone */
    kel_bucket_alloc_t *allocator; /**< where the copy comes from */
} kel_bucket_pool;

/** Data record of file buckets. */
typedef struct kel_bucket_file {
    kel_bucket_refcount refcount; /**< buckets sharing the record */
    kel_file_t *file;             /**< never closed by the buckets */
    kel_pool_t *read_pool;        /**< pool for maps of the file and for reopening it */
    int mmap_enabled;             /**< whether reads may map the file; 1 when made */
} kel_bucket_file;

/** Data record of memory-map buckets. */
typedef struct kel_bucket_mmap {
    kel_bucket_refcount refcount; /**< buckets sharing the record */
    kel_mmap_t *mmap;             /**< null once the map's pool has been cleared or destroyed */
} kel_bucket_mmap;

/** Called by the brigade writes when data does not fit the buffer; the data is then in the
 * brigade as transient buckets, valid only during the call. Its status is passed back. */
typedef kel_status_t (*kel_brigade_flush_fn)(kel_bucket_brigade *bb, void *ctx);

/** A brigade: a ring of buckets standing for one stream, owned by pool. */
struct kel_bucket_brigade {
    kel_pool_t *pool; /**< holds the record; its cleanup empties the brigade */
    /** The ring head, laid out like a bucket's links. */
    struct {
        kel_bucket *next;          /**< first bucket, or the sentinel when empty */
        kel_bucket *prev;          /**< last bucket, or the sentinel when empty */
    } buckets;                     /**< the ring head */
    kel_bucket_alloc_t *allocator; /**< for the buckets the brigade's own operations make */
};

/** The sentinel of brigade @p bb: the head's links seen as a bucket whose next and prev they
 * are. */
#define KEL_BRIGADE_SENTINEL(bb) \
    ((kel_bucket *)(void *)((char *)&(bb)->buckets - offsetof(kel_bucket, next)))
/** The first bucket of @p bb, or its sentinel when it is empty. */
#define KEL_BRIGADE_FIRST(bb) (KEL_BRIGADE_SENTINEL(bb)->next)
/** The last bucket of @p bb, or its sentinel when it is empty. */
#define KEL_BRIGADE_LAST(bb) (KEL_BRIGADE_SENTINEL(bb)->prev)
/** Nonzero when @p bb holds no bucket. */
#define KEL_BRIGADE_EMPTY(bb) (KEL_BRIGADE_FIRST(bb) == KEL_BRIGADE_SENTINEL(bb))
/** Nonzero when bucket @p e is a marker that carries no bytes. */
#define KEL_BUCKET_IS_METADATA(e) ((e)->type->metadata == KEL_BUCKET_METADATA)

/** @name The built-in types
 * Destroy, read, setaside, split, copy:
 *
 *     heap       heap      heap      no-op       shared      shared
 *     transient  no-op     simple    heap copy   simple      simple
 *     immortal   no-op     simple    no-op       simple      simple
 *     pool       pool      pool      no-op       shared      shared
 *     flush/eos  no-op     empty     no-op       not impl.   simple   (metadata)
 *     file       file      file      file        shared      shared
 *     mmap       map       map       map         shared      shared
 *     pipe       no-op     pipe      not impl.   not impl.   not impl.
 *     socket     no-op     socket    not impl.   not impl.   not impl.
 * @{
 */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_heap;      /**< "HEAP" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_transient; /**< "TRANSIENT" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_immortal;  /**< "IMMORTAL" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_pool;      /**< "POOL" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_flush;     /**< "FLUSH" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_eos;       /**< "EOS" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_file;      /**< "FILE" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_mmap;      /**< "MMAP" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_pipe;      /**< "PIPE" */
KEL_EXPORT extern const kel_bucket_type_t kel_bucket_type_socket;    /**< "SOCKET" */
/** @} */

/** @name Bucket allocator
 * @{ */

/** Makes an allocator on the pool's block allocator, released by a cleanup on the pool.
 * @param p The pool.
 * @return The allocator; never null: when no memory can be had it calls the pool's abort
 *         function (if any) with ::KEL_ENOMEM and aborts the process. */
KEL_EXPORT kel_bucket_alloc_t *kel_bucket_alloc_create(kel_pool_t *p) KEL_NOEXCEPT;
/** Makes an allocator on a block allocator, without a pool: the caller destroys it.
 * @param allocator The block allocator.
 * @return The allocator, or null when the block allocator gives nothing. */
KEL_EXPORT kel_bucket_alloc_t *kel_bucket_alloc_create_ex(kel_allocator_t *allocator) KEL_NOEXCEPT;
/** Releases all the allocator's blocks at once (and its pool cleanup, if it has one). Small
 * chunks die with it whether freed or not; large chunks still held are not released.
 * @param list The allocator. */
KEL_EXPORT void kel_bucket_alloc_destroy(kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Takes a chunk, aligned to 16.
 * @param size Bytes wanted.
 * @param list The allocator.
 * @return The chunk, or null when the base allocator gives nothing (the allocator stays
 *         usable) or size is within ::KEL_BUCKET_CHUNK_HEADER_SIZE of ::KEL_SIZE_MAX. */
KEL_EXPORT void *kel_bucket_alloc(kel_size_t size, kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Takes a chunk back; its owner is found from its header. Must run on the thread that uses
 * the owner.
 * @param block The chunk; null does nothing. */
KEL_EXPORT void kel_bucket_free(void *block) KEL_NOEXCEPT;
/** @} */

/** @name Shared data records and generic operations
 * @{ */

/** Sets a bucket's data, start and length and the record's count to 1; the caller sets the
 * type.
 * @param b      The bucket.
 * @param data   The shared record, starting with a kel_bucket_refcount.
 * @param start  Offset of the first byte.
 * @param length Bytes.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_shared_make(kel_bucket *b, void *data, kel_off_t start,
                                              kel_size_t length) KEL_NOEXCEPT;
/** The simple split (kel_bucket_simple_split()); on success the record's count grows by one.
 * @param b     The bucket.
 * @param point Where to cut.
 * @return As kel_bucket_simple_split(). */
KEL_EXPORT kel_status_t kel_bucket_shared_split(kel_bucket *b, kel_size_t point) KEL_NOEXCEPT;
/** The simple copy (kel_bucket_simple_copy()), and the record's count grows by one.
 * @param a The bucket.
 * @param b Receives the copy.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM no bucket record can be had. */
KEL_EXPORT kel_status_t kel_bucket_shared_copy(kel_bucket *a, kel_bucket **b) KEL_NOEXCEPT;
/** Lowers the record's count by one.
 * @param data The shared record.
 * @return 1 when this was the last reference (the caller then releases the record), else 0. */
KEL_EXPORT int kel_bucket_shared_destroy(void *data) KEL_NOEXCEPT;

/** Makes a new bucket record from a's allocator holding a copy of every field of a, links
 * included.
 * @param a The bucket.
 * @param b Receives the copy.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM no record can be had. */
KEL_EXPORT kel_status_t kel_bucket_simple_copy(kel_bucket *a, kel_bucket **b) KEL_NOEXCEPT;
/** Cuts a bucket: it keeps the first point bytes, a new bucket after it (a simple copy) the
 * rest. A point equal to the length leaves an empty second bucket.
 * @param a     The bucket.
 * @param point Where to cut.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a point beyond the length (nothing changes).
 * @retval KEL_ENOMEM no record can be had. */
KEL_EXPORT kel_status_t kel_bucket_simple_split(kel_bucket *a, kel_size_t point) KEL_NOEXCEPT;

/** A stock set-aside for type tables that need none.
 * @param data The bucket.
 * @param pool Ignored.
 * @retval KEL_SUCCESS always. */
KEL_EXPORT kel_status_t kel_bucket_setaside_noop(kel_bucket *data,
                                                 kel_pool_t *pool) KEL_NOEXCEPT; /* KEL_SUCCESS */
/** A stock set-aside for types that cannot.
 * @param data The bucket.
 * @param pool Ignored.
 * @retval KEL_ENOTIMPL always. */
KEL_EXPORT kel_status_t kel_bucket_setaside_notimpl(kel_bucket *data, kel_pool_t *pool)
    KEL_NOEXCEPT; /* KEL_ENOTIMPL */
/** A stock split for types that cannot.
 * @param data  The bucket.
 * @param point Ignored.
 * @retval KEL_ENOTIMPL always. */
KEL_EXPORT kel_status_t kel_bucket_split_notimpl(kel_bucket *data,
                                                 kel_size_t point) KEL_NOEXCEPT; /* KEL_ENOTIMPL */
/** A stock copy for types that cannot.
 * @param e The bucket.
 * @param c Not set.
 * @retval KEL_ENOTIMPL always. */
KEL_EXPORT kel_status_t kel_bucket_copy_notimpl(kel_bucket *e,
                                                kel_bucket **c) KEL_NOEXCEPT; /* KEL_ENOTIMPL */
/** A stock destroy for types whose data needs none.
 * @param data Ignored. */
KEL_EXPORT void kel_bucket_destroy_noop(void *data) KEL_NOEXCEPT;
/** @} */

/** @name In-memory bucket types
 * Each make turns an existing bucket record into a bucket of the type in place: it sets
 * type, data, start and length, leaves links, free_fn and allocator alone, and does not
 * release what the record referred to before. Each create takes a new record from list,
 * links it to itself, sets free_fn to kel_bucket_free() and allocator to list, then makes.
 * Both return the bucket; a make that needs memory it cannot get returns null and leaves the
 * bucket as it was, and the matching create then returns null too.
 * @{ */

/** Makes an immortal bucket: bytes that outlive every bucket.
 * @param b     The bucket record.
 * @param buf   The bytes.
 * @param nbyte How many.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_immortal_make(kel_bucket *b, const char *buf,
                                                kel_size_t nbyte) KEL_NOEXCEPT;
/** Creates an immortal bucket.
 * @param buf   The bytes.
 * @param nbyte How many.
 * @param list  The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_immortal_create(const char *buf, kel_size_t nbyte,
                                                  kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Makes a transient bucket: bytes valid only until the caller returns; setting the bucket
 * aside copies them into a heap bucket (::KEL_ENOMEM, bucket unchanged, when the copy cannot
 * be had).
 * @param b     The bucket record.
 * @param buf   The bytes.
 * @param nbyte How many.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_transient_make(kel_bucket *b, const char *buf,
                                                 kel_size_t nbyte) KEL_NOEXCEPT;
/** Creates a transient bucket.
 * @param buf   The bytes.
 * @param nbyte How many.
 * @param list  The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_transient_create(const char *buf, kel_size_t nbyte,
                                                   kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Makes a heap bucket: a buffer the bucket owns.
 * @param b         The bucket record.
 * @param buf       The bytes.
 * @param nbyte     How many.
 * @param free_func Null: the bytes are copied into a chunk of the bucket's allocator;
 *                  otherwise buf is adopted and free_func(buf) runs when the last bucket lets
 *                  go (on a null result the buffer still belongs to the caller).
 * @return b, or null. */
KEL_EXPORT kel_bucket *kel_bucket_heap_make(kel_bucket *b, const char *buf, kel_size_t nbyte,
                                            void (*free_func)(void *data)) KEL_NOEXCEPT;
/** Creates a heap bucket.
 * @param buf       The bytes.
 * @param nbyte     How many.
 * @param free_func As for kel_bucket_heap_make().
 * @param list      The allocator of the record (and of the copy).
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_heap_create(const char *buf, kel_size_t nbyte,
                                              void (*free_func)(void *data),
                                              kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Makes a pool bucket: bytes in a pool. If the pool is cleared or destroyed while buckets
 * refer to them, its cleanup copies them into a chunk of the bucket's allocator (on that
 * thread) and the buckets become heap buckets as they are next read. Destroying the last
 * bucket first removes that cleanup.
 * @param b      The bucket record.
 * @param buf    The bytes, in pool.
 * @param length How many.
 * @param pool   The pool that holds them.
 * @return b, or null. */
KEL_EXPORT kel_bucket *kel_bucket_pool_make(kel_bucket *b, const char *buf, kel_size_t length,
                                            kel_pool_t *pool) KEL_NOEXCEPT;
/** Creates a pool bucket.
 * @param buf    The bytes, in pool.
 * @param length How many.
 * @param pool   The pool that holds them.
 * @param list   The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_pool_create(const char *buf, kel_size_t length, kel_pool_t *pool,
                                              kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Makes a flush marker: metadata of length 0, read as zero bytes at a null address.
 * @param b The bucket record.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_flush_make(kel_bucket *b) KEL_NOEXCEPT;
/** Creates a flush marker.
 * @param list The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_flush_create(kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Makes an end-of-stream marker: metadata of length 0, read as zero bytes at a null address.
 * @param b The bucket record.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_eos_make(kel_bucket *b) KEL_NOEXCEPT;
/** Creates an end-of-stream marker.
 * @param list The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_eos_create(kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** @} */

/** @name I/O bucket types
 * Make and create as for the in-memory types. Reading one brings bytes into memory and turns
 * it into an in-memory bucket, leaving an I/O bucket for the rest after it.
 * @{ */

/** Makes a file bucket: len bytes of fd from offset. A read maps up to
 * ::KEL_BUCKET_MMAP_LIMIT bytes of the range when mapping is enabled (and the file holds the
 * whole range), else reads at most ::KEL_BUCKET_BUFFER_SIZE bytes into a heap bucket and
 * leaves a file bucket for the rest. A file opened with ::KEL_FOPEN_XTHREAD is reopened
 * without it in p before its first plain read. A read that meets the end of the file reports
 * ::KEL_EOF with the bytes before it and leaves no file bucket behind. The file is never
 * closed by its buckets. Setting aside moves the handle into the pool asked for (unless the
 * handle's pool already outlives it).
 * @param b      The bucket record.
 * @param fd     The file.
 * @param offset Where the range starts.
 * @param len    Bytes of the range.
 * @param p      The pool for maps of the file and for reopening it.
 * @return b, or null. */
KEL_EXPORT kel_bucket *kel_bucket_file_make(kel_bucket *b, kel_file_t *fd, kel_off_t offset,
                                            kel_size_t len, kel_pool_t *p) KEL_NOEXCEPT;
/** Creates a file bucket.
 * @param fd     The file.
 * @param offset Where the range starts.
 * @param len    Bytes of the range.
 * @param p      The pool for maps of the file and for reopening it.
 * @param list   The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_file_create(kel_file_t *fd, kel_off_t offset, kel_size_t len,
                                              kel_pool_t *p, kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Sets whether reads of a file bucket may map the file.
 * @param e       The file bucket.
 * @param enabled Nonzero to allow maps.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_bucket_file_enable_mmap(kel_bucket *e, int enabled) KEL_NOEXCEPT;

/** Makes a map bucket: length bytes of a map from start. When the map's pool is cleared or
 * destroyed, reads and set-asides report ::KEL_EINVAL. The last bucket deletes the map.
 * Setting aside into a pool the map's pool does not outlive duplicates the map into that pool.
 * @param b      The bucket record.
 * @param mm     The map.
 * @param start  Offset of the first byte in the map.
 * @param length Bytes.
 * @return b, or null. */
KEL_EXPORT kel_bucket *kel_bucket_mmap_make(kel_bucket *b, kel_mmap_t *mm, kel_off_t start,
                                            kel_size_t length) KEL_NOEXCEPT;
/** Creates a map bucket.
 * @param mm     The map.
 * @param start  Offset of the first byte in the map.
 * @param length Bytes.
 * @param list   The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_mmap_create(kel_mmap_t *mm, kel_off_t start, kel_size_t length,
                                              kel_bucket_alloc_t *list) KEL_NOEXCEPT;

/** Makes a pipe bucket: the stream of a pipe, of unknown length. Each read that brings bytes
 * (at most ::KEL_BUCKET_BUFFER_SIZE) turns the bucket into a heap bucket with a buffer of that
 * capacity and inserts a new bucket on the same handle after it. At the end of the stream the
 * bucket becomes an empty immortal bucket and no stream bucket is left; the pipe is closed
 * then. A read with ::KEL_NONBLOCK_READ sets the handle's timeout to 0 for the read and puts
 * it back after; with nothing ready it reports ::KEL_EAGAIN and changes nothing. Any other
 * failed read is reported and changes nothing. Set-aside, split and copy report
 * ::KEL_ENOTIMPL.
 * @param b The bucket record.
 * @param p The pipe's reading end.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_pipe_make(kel_bucket *b, kel_file_t *p) KEL_NOEXCEPT;
/** Creates a pipe bucket.
 * @param p    The pipe's reading end.
 * @param list The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_pipe_create(kel_file_t *p, kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Makes a socket bucket: the stream of a socket, read as a pipe bucket is, except that the
 * socket is not closed at the end of the stream.
 * @param b        The bucket record.
 * @param thissock The socket.
 * @return b. */
KEL_EXPORT kel_bucket *kel_bucket_socket_make(kel_bucket *b, kel_socket_t *thissock) KEL_NOEXCEPT;
/** Creates a socket bucket.
 * @param thissock The socket.
 * @param list     The allocator of the record.
 * @return The bucket, or null. */
KEL_EXPORT kel_bucket *kel_bucket_socket_create(kel_socket_t *thissock,
                                                kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** @} */

/** @name Brigades
 * To read a bucket below is to call its type's read; to destroy it, its type's destroy with
 * its data and then its free_fn; to append it, to link it in before the sentinel.
 * @{ */

/** Makes an empty brigade; its pool's cleanup empties it.
 * @param p    The pool that owns the brigade.
 * @param list The allocator of the buckets the brigade's own operations make.
 * @return The brigade, or null when p has no memory. */
KEL_EXPORT kel_bucket_brigade *kel_brigade_create(kel_pool_t *p,
                                                  kel_bucket_alloc_t *list) KEL_NOEXCEPT;
/** Removes the pool cleanup and destroys every bucket.
 * @param b The brigade.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_brigade_destroy(kel_bucket_brigade *b) KEL_NOEXCEPT;
/** Destroys every bucket; the brigade stays usable.
 * @param data The brigade.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_brigade_cleanup(void *data) KEL_NOEXCEPT;
/** Moves a bucket and every bucket after it, in order, to another brigade.
 * @param b The brigade.
 * @param e The first bucket moved; the sentinel moves nothing.
 * @param a The target, emptied first; null: a new brigade in b's pool.
 * @return The target, or null when a new brigade cannot be had. */
KEL_EXPORT kel_bucket_brigade *kel_brigade_split_ex(kel_bucket_brigade *b, kel_bucket *e,
                                                    kel_bucket_brigade *a) KEL_NOEXCEPT;
/** kel_brigade_split_ex() into a new brigade.
 * @param b The brigade.
 * @param e The first bucket moved.
 * @return The new brigade, or null. */
KEL_EXPORT kel_bucket_brigade *kel_brigade_split(kel_bucket_brigade *b, kel_bucket *e) KEL_NOEXCEPT;
/** Finds the bucket that starts at a byte offset, splitting one if needed (and reading a
 * bucket that cannot be split in blocking mode first).
 * @param b           The brigade.
 * @param point       The offset.
 * @param after_point Receives the bucket; the sentinel when point is the end.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a negative point (*after_point untouched).
 * @retval KEL_INCOMPLETE the brigade holds fewer bytes (*after_point the sentinel).
 * @return Otherwise a failing read or split's status, with *after_point at the bucket
 *         concerned. */
KEL_EXPORT kel_status_t kel_brigade_partition(kel_bucket_brigade *b, kel_off_t point,
                                              kel_bucket **after_point) KEL_NOEXCEPT;
/** The sum of the bucket lengths.
 * @param bb       The brigade.
 * @param read_all Nonzero: read buckets of unknown length in blocking mode; zero: such a
 *                 bucket gives -1 at once (::KEL_SUCCESS).
 * @param length   Receives the sum.
 * @return ::KEL_SUCCESS, or a failing read's status with the sum so far. */
KEL_EXPORT kel_status_t kel_brigade_length(kel_bucket_brigade *bb, int read_all,
                                           kel_off_t *length) KEL_NOEXCEPT;
/** Reads the buckets in blocking mode and copies their bytes into a buffer. Bytes that do not
 * fit are left in the brigade and not copied.
 * @param bb  The brigade.
 * @param c   Receives the bytes.
 * @param len In: room in c. Out: the count copied.
 * @return ::KEL_SUCCESS, or a failing read's status with *len untouched. */
KEL_EXPORT kel_status_t kel_brigade_flatten(kel_bucket_brigade *bb, char *c,
                                            kel_size_t *len) KEL_NOEXCEPT;
/** All the brigade's bytes in a new buffer (no terminator).
 * @param bb   The brigade.
 * @param c    Receives the buffer's address.
 * @param len  Receives its size; untouched on failure.
 * @param pool The pool that owns the buffer.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM pool cannot hold the bytes.
 * @return Otherwise a failing read's status. */
KEL_EXPORT kel_status_t kel_brigade_pflatten(kel_bucket_brigade *bb, char **c, kel_size_t *len,
                                             kel_pool_t *pool) KEL_NOEXCEPT;
/** Moves bytes from the front of one brigade to another up to and including the first line
 * feed. Buckets without a line feed are moved whole when they are metadata or hold more than
 * 2000 bytes, else copied into bbOut's buffer.
 * @param bbOut    Receives the bytes.
 * @param bbIn     The brigade read.
 * @param block    The read mode for bbIn's buckets.
 * @param maxbytes Stops once this many bytes have been taken, so bbOut never gains more than
 *                 maxbytes plus one bucket's bytes.
 * @retval KEL_SUCCESS bbOut ends in a line feed, maxbytes bytes were taken, or bbIn ran dry.
 * @return Otherwise a failing read's status, with what was moved so far left in bbOut. */
KEL_EXPORT kel_status_t kel_brigade_split_line(kel_bucket_brigade *bbOut, kel_bucket_brigade *bbIn,
                                               kel_read_mode_t block,
                                               kel_off_t maxbytes) KEL_NOEXCEPT;
/** Fills vectors with the addresses and lengths of the first buckets, read in non-blocking
 * mode.
 * @param b    The brigade.
 * @param vec  Receives the vectors.
 * @param nvec In: room in vec. Out: the count filled.
 * @return ::KEL_SUCCESS, or a failing read's status with *nvec untouched. */
KEL_EXPORT kel_status_t kel_brigade_to_iovec(kel_bucket_brigade *b, struct iovec *vec,
                                             int *nvec) KEL_NOEXCEPT;

/** Writes bytes, buffered. Small writes are gathered into heap buckets of
 * ::KEL_BUCKET_BUFFER_SIZE bytes: a write goes into the last bucket when it is an unshared
 * heap bucket with room for it. Data that does not fit is handed to flush as transient
 * buckets referring to the caller's memory. With flush null it goes into a new buffer, or,
 * when larger than a buffer, into a heap bucket of exactly its size.
 * @param b     The brigade.
 * @param flush Called with the brigade and ctx when data does not fit; may be null.
 * @param ctx   Passed to flush.
 * @param str   The bytes.
 * @param nbyte How many.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM buckets cannot be had.
 * @return Otherwise flush's status. */
KEL_EXPORT kel_status_t kel_brigade_write(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                          void *ctx, const char *str,
                                          kel_size_t nbyte) KEL_NOEXCEPT;
/** As kel_brigade_write() for vectors, in order; above ::KEL_BUCKET_BUFFER_SIZE bytes in total
 * each vector gets a bucket of its own.
 * @param b     The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @param vec   The vectors.
 * @param nvec  How many.
 * @return As kel_brigade_write(). */
KEL_EXPORT kel_status_t kel_brigade_writev(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                           void *ctx, const struct iovec *vec,
                                           kel_size_t nvec) KEL_NOEXCEPT;
/** As kel_brigade_write() for one character.
 * @param b     The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @param c     The character.
 * @return As kel_brigade_write(). */
KEL_EXPORT kel_status_t kel_brigade_putc(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                         void *ctx, const char c) KEL_NOEXCEPT;
/** As kel_brigade_write() for a string without its terminator.
 * @param bb    The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @param str   The string.
 * @return As kel_brigade_write(). */
KEL_EXPORT kel_status_t kel_brigade_puts(kel_bucket_brigade *bb, kel_brigade_flush_fn flush,
                                         void *ctx, const char *str) KEL_NOEXCEPT;
/** Writes the strings up to a null argument, in batches of 8 through kel_brigade_writev().
 * @param b     The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @return ::KEL_SUCCESS, or the first failing batch's status, which ends it. */
KEL_EXPORT kel_status_t kel_brigade_putstrs(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                            void *ctx, ...) KEL_NOEXCEPT __attribute__((sentinel));
/** As kel_brigade_putstrs(), with the strings in a `va_list`.
 * @param b     The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @param va    The strings, ending with a null one.
 * @return As kel_brigade_putstrs(). */
KEL_EXPORT kel_status_t kel_brigade_vputstrs(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                             void *ctx, va_list va) KEL_NOEXCEPT;
/** Writes formatted text (the conversions of kel_vformatter()) through a
 * ::KEL_BUCKET_BUFFER_SIZE-byte buffer written with kel_brigade_write() whenever it fills.
 * @param b     The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @param fmt   The format.
 * @return -1 when a write of a full buffer failed, else the status of the last write. */
KEL_EXPORT kel_status_t kel_brigade_printf(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                           void *ctx, const char *fmt, ...) KEL_NOEXCEPT
    __attribute__((format(printf, 4, 5)));
/** As kel_brigade_printf(), with the arguments in a `va_list`.
 * @param b     The brigade.
 * @param flush As for kel_brigade_write().
 * @param ctx   Passed to flush.
 * @param fmt   The format.
 * @param va    The arguments.
 * @return As kel_brigade_printf(). */
KEL_EXPORT kel_status_t kel_brigade_vprintf(kel_bucket_brigade *b, kel_brigade_flush_fn flush,
                                            void *ctx, const char *fmt, va_list va) KEL_NOEXCEPT;
/** Appends one file bucket for a range of a file.
 * @param bb     The brigade.
 * @param f      The file.
 * @param start  Where the range starts.
 * @param length Bytes of the range.
 * @param p      The pool for maps and reopening.
 * @return The bucket, or null for a negative start or length or when no bucket can be had. */
KEL_EXPORT kel_bucket *kel_brigade_insert_file(kel_bucket_brigade *bb, kel_file_t *f,
                                               kel_off_t start, kel_off_t length,
                                               kel_pool_t *p) KEL_NOEXCEPT;
/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_BUCKETS_H */
