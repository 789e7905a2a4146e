// SPDX-License-Identifier: MIT
/** @file
 * @brief Files and pipes.
 * @ingroup base_files
 */
#ifndef KEL_FILE_IO_H
#define KEL_FILE_IO_H

#include "kel_pools.h"
#include "kel_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_files
 * Handles live in a pool and are closed by its cleanup; kel_file_close() closes at once. Every
 * call returns the errno of the system call that failed as its status, and ::KEL_EINVAL for a
 * null handle or out pointer.
 *
 * Threads: a handle belongs to one thread at a time, except that kel_file_read_at() and
 * kel_file_write_at(), which neither use nor move the file position, may run on one handle
 * from several threads at once. Different handles, of the same file or not, are independent.
 * @{
 */

/** An open file or pipe (opaque). */
typedef struct kel_file_t kel_file_t;

/** @name Open flags
 * @{ */
#define KEL_FOPEN_READ 0x00001       /**< open for reading */
#define KEL_FOPEN_WRITE 0x00002      /**< open for writing */
#define KEL_FOPEN_CREATE 0x00004     /**< create the file if it is not there */
#define KEL_FOPEN_APPEND 0x00008     /**< every write goes to the end */
#define KEL_FOPEN_TRUNCATE 0x00010   /**< cut an existing file to length 0 */
#define KEL_FOPEN_BINARY 0x00020     /**< no text translation (there is none on Linux) */
#define KEL_FOPEN_EXCL 0x00040       /**< with CREATE: fail with KEL_EEXIST if the file exists */
#define KEL_FOPEN_BUFFERED 0x00080   /**< kept in the flags; reads go straight through */
#define KEL_FOPEN_DELONCLOSE 0x00100 /**< remove the file when it is closed */
#define KEL_FOPEN_XTHREAD 0x00200    /**< the handle may be shared by threads; kept in the flags */
#define KEL_FOPEN_SHARELOCK 0x00400  /**< accepted and kept in the flags */
/** @} */

/** Permission bits, the KEL_FPROT_ constants or'ed together. */
typedef kel_int32_t kel_fileperms_t;
/** @name Permission bits
 * @{ */
#define KEL_FPROT_USETID 0x8000   /**< set user id */
#define KEL_FPROT_UREAD 0x0400    /**< user may read */
#define KEL_FPROT_UWRITE 0x0200   /**< user may write */
#define KEL_FPROT_UEXECUTE 0x0100 /**< user may execute */
#define KEL_FPROT_GSETID 0x4000   /**< set group id */
#define KEL_FPROT_GREAD 0x0040    /**< group may read */
#define KEL_FPROT_GWRITE 0x0020   /**< group may write */
#define KEL_FPROT_GEXECUTE 0x0010 /**< group may execute */
#define KEL_FPROT_WSTICKY 0x2000  /**< sticky bit */
#define KEL_FPROT_WREAD 0x0004    /**< world may read */
#define KEL_FPROT_WWRITE 0x0002   /**< world may write */
#define KEL_FPROT_WEXECUTE 0x0001 /**< world may execute */
/** Use the system's default: 0666 for new files, narrowed by the umask. */
#define KEL_FPROT_OS_DEFAULT 0x0FFF
/** @} */

/** @name Seek origins
 * @{ */
#define KEL_SET 0 /**< from the start */
#define KEL_CUR 1 /**< from the current position */
#define KEL_END 2 /**< from the end */
/** @} */

/** @name Lock types for kel_file_lock()
 * The low four bits are the type.
 * @{ */
#define KEL_FLOCK_SHARED 1        /**< a shared lock */
#define KEL_FLOCK_EXCLUSIVE 2     /**< an exclusive lock */
#define KEL_FLOCK_TYPEMASK 0x000F /**< the bits of the type */
#define KEL_FLOCK_NONBLOCK 0x0010 /**< fail with ::KEL_EAGAIN instead of waiting */
/** @} */

/** Kinds of file. */
typedef enum {
    KEL_NOFILE = 0,   /**< no file */
    KEL_REG,          /**< a regular file */
    KEL_DIR,          /**< a directory */
    KEL_CHR,          /**< a character device */
    KEL_BLK,          /**< a block device */
    KEL_PIPE,         /**< a pipe or FIFO */
    KEL_LNK,          /**< a symbolic link */
    KEL_SOCK,         /**< a socket */
    KEL_UNKFILE = 127 /**< something else */
} kel_filetype_e;

/** @name Parts of kel_finfo_t
 * Which parts are wanted (kel_file_info_get() fills all of them on Linux and says so in
 * valid).
 * @{ */
#define KEL_FINFO_MTIME 0x0010    /**< mtime */
#define KEL_FINFO_CTIME 0x0020    /**< ctime */
#define KEL_FINFO_ATIME 0x0040    /**< atime */
#define KEL_FINFO_SIZE 0x0100     /**< size */
#define KEL_FINFO_CSIZE 0x0200    /**< csize */
#define KEL_FINFO_DEV 0x1000      /**< device */
#define KEL_FINFO_INODE 0x2000    /**< inode */
#define KEL_FINFO_NLINK 0x4000    /**< nlink */
#define KEL_FINFO_TYPE 0x8000     /**< filetype */
#define KEL_FINFO_USER 0x10000    /**< user */
#define KEL_FINFO_GROUP 0x20000   /**< group */
#define KEL_FINFO_UPROT 0x100000  /**< the user's protection bits */
#define KEL_FINFO_GPROT 0x200000  /**< the group's protection bits */
#define KEL_FINFO_WPROT 0x400000  /**< the world's protection bits */
#define KEL_FINFO_PROT 0x700000   /**< all protection bits */
#define KEL_FINFO_NAME 0x2000000  /**< fname */
#define KEL_FINFO_NORM 0x0073b170 /**< the usual set */
#define KEL_FINFO_ALL 0x7FFFFFFF  /**< everything */
/** @} */

/** What kel_file_info_get() tells about a file. */
typedef struct kel_finfo_t {
    kel_pool_t *pool;           /**< pool the record was filled for */
    kel_int32_t valid;          /**< KEL_FINFO_ bits that were filled */
    kel_fileperms_t protection; /**< permission bits */
    kel_filetype_e filetype;    /**< the kind of file */
    kel_uint32_t user;          /**< owner's user id */
    kel_uint32_t group;         /**< owner's group id */
    kel_uint64_t inode;         /**< inode number */
    kel_uint64_t device;        /**< device it is on */
    kel_int32_t nlink;          /**< hard links */
    kel_off_t size;             /**< bytes */
    kel_off_t csize;            /**< bytes of storage used */
    kel_time_t atime;           /**< last access */
    kel_time_t mtime;           /**< last change of the contents */
    kel_time_t ctime;           /**< last change of the inode */
    const char *fname;          /**< the name the file was opened by, or null */
} kel_finfo_t;

/** Opens a file. The descriptor is close-on-exec.
 * @param f     Receives the handle; null on every failure.
 * @param path  The file's path.
 * @param flags KEL_FOPEN_ flags.
 * @param perms Permissions when the file is created.
 * @param p     The pool that owns the handle; it closes when p is cleared.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL flags hold neither ::KEL_FOPEN_READ nor ::KEL_FOPEN_WRITE.
 * @return Otherwise the errno of the failed open (::KEL_ENOENT, ::KEL_EEXIST, ...). */
KEL_EXPORT kel_status_t kel_file_open(kel_file_t **f, const char *path, kel_int32_t flags,
                                      kel_fileperms_t perms, kel_pool_t *p) KEL_NOEXCEPT;
/** Closes the handle at once and drops its pool cleanup.
 * @param f The handle.
 * @retval KEL_SUCCESS
 * @retval KEL_EBADF it is closed already. */
KEL_EXPORT kel_status_t kel_file_close(kel_file_t *f) KEL_NOEXCEPT;

/** Reads what is there, up to a count. On a pipe the pipe's timeout applies.
 * @param f      The handle.
 * @param buf    Receives the bytes.
 * @param nbytes In: room in buf. Out: the count read, which may be short; 0 at the end.
 * @retval KEL_SUCCESS
 * @retval KEL_EOF at the end of the file.
 * @retval KEL_EAGAIN on a pipe that never waits, with nothing to read.
 * @retval KEL_TIMEUP on a pipe whose timeout ran out.
 * @return Otherwise the errno of the failed read. */
KEL_EXPORT kel_status_t kel_file_read(kel_file_t *f, void *buf, kel_size_t *nbytes) KEL_NOEXCEPT;
/** Reads until a count of bytes arrived or the end came.
 * @param f          The handle.
 * @param buf        Receives the bytes.
 * @param nbytes     How many are wanted.
 * @param bytes_read Receives the count read; may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_EOF the end came first.
 * @return Otherwise the errno of the failed read. */
KEL_EXPORT kel_status_t kel_file_read_full(kel_file_t *f, void *buf, kel_size_t nbytes,
                                           kel_size_t *bytes_read) KEL_NOEXCEPT;
/** Writes all the bytes unless an error comes first.
 * @param f             The handle.
 * @param buf           The bytes.
 * @param nbytes        How many.
 * @param bytes_written Receives the count written; may be null.
 * @return ::KEL_SUCCESS, or the errno of the failed write. */
KEL_EXPORT kel_status_t kel_file_write_full(kel_file_t *f, const void *buf, kel_size_t nbytes,
                                            kel_size_t *bytes_written) KEL_NOEXCEPT;
/** The positioned form of kel_file_read_full(): reads at an offset from the start of the file
 * without using or moving the file position, in as few system calls as the system allows
 * (one, unless the transfer is cut short).
 * @param f          The handle.
 * @param offset     Where to read, from the start.
 * @param buf        Receives the bytes.
 * @param nbytes     How many are wanted.
 * @param bytes_read Receives the count read; may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_EOF the end of the file came first (*bytes_read holds the count before it).
 * @retval KEL_EINVAL a negative offset.
 * @retval KEL_ESPIPE on a pipe.
 * @return Otherwise the errno of the failed read. */
KEL_EXPORT kel_status_t kel_file_read_at(kel_file_t *f, kel_off_t offset, void *buf,
                                         kel_size_t nbytes, kel_size_t *bytes_read) KEL_NOEXCEPT;
/** The positioned form of kel_file_write_full(), as kel_file_read_at() is of reading. On a
 * file opened with ::KEL_FOPEN_APPEND, writes land at the end whatever the offset.
 * @param f             The handle.
 * @param offset        Where to write, from the start.
 * @param buf           The bytes.
 * @param nbytes        How many.
 * @param bytes_written Receives the count written; may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a negative offset.
 * @retval KEL_ESPIPE on a pipe.
 * @return Otherwise the errno of the failed write. */
KEL_EXPORT kel_status_t kel_file_write_at(kel_file_t *f, kel_off_t offset, const void *buf,
                                          kel_size_t nbytes,
                                          kel_size_t *bytes_written) KEL_NOEXCEPT;
/** Moves the file position.
 * @param f      The handle.
 * @param where  ::KEL_SET, ::KEL_CUR or ::KEL_END.
 * @param offset In: the offset from where. Out: the new position from the start.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL another where.
 * @return Otherwise the errno of the failed seek. */
KEL_EXPORT kel_status_t kel_file_seek(kel_file_t *f, int where, kel_off_t *offset) KEL_NOEXCEPT;

/** Takes a whole-file advisory lock (flock), shared or exclusive, held by this open file: it
 * conflicts with locks through any other open of the same file, in this process or another.
 * @param f    The handle.
 * @param type ::KEL_FLOCK_SHARED or ::KEL_FLOCK_EXCLUSIVE, with ::KEL_FLOCK_NONBLOCK not to wait.
 * @retval KEL_SUCCESS
 * @retval KEL_EAGAIN held elsewhere, with ::KEL_FLOCK_NONBLOCK.
 * @retval KEL_EINVAL another type.
 * @return Otherwise the errno of the failed flock. */

KEL_EXPORT kel_status_t kel_file_lock(kel_file_t *f, int type) KEL_NOEXCEPT;
/** Releases the lock kel_file_lock() took.
 * @param f The handle.
 * @return ::KEL_SUCCESS, or the errno of the failed unlock. */
KEL_EXPORT kel_status_t kel_file_unlock(kel_file_t *f) KEL_NOEXCEPT;

/** Tells about an open file.
 * @param finfo  Receives what is known; its fname points into the handle.
 * @param wanted KEL_FINFO_ bits wanted (all are filled on Linux).
 * @param f      The handle.
 * @return ::KEL_SUCCESS, or the errno of the failed fstat. */
KEL_EXPORT kel_status_t kel_file_info_get(kel_finfo_t *finfo, kel_int32_t wanted,
                                          kel_file_t *f) KEL_NOEXCEPT;
/** The flags a file was opened with.
 * @param f The handle.
 * @return Its KEL_FOPEN_ flags. */
KEL_EXPORT kel_int32_t kel_file_flags_get(kel_file_t *f) KEL_NOEXCEPT;
/** The name the file was opened by.
 * @param fname Receives the name (null for pipes), owned by the handle.
 * @param f     The handle.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_file_name_get(const char **fname, kel_file_t *f) KEL_NOEXCEPT;
/** The pool a handle lives in.
 * @param f The handle.
 * @return Its pool. */
KEL_EXPORT kel_pool_t *kel_file_pool_get(const kel_file_t *f) KEL_NOEXCEPT;
/** Moves a handle into another pool: the file now closes with that pool.
 * @param new_file Receives a handle in p for the same open file; old_file itself when p is
 *                 already its pool.
 * @param old_file The handle; it must not be used again (calls on it fail with ::KEL_EBADF).
 * @param p        The new pool.
 * @retval KEL_SUCCESS
 * @retval KEL_EBADF old_file is closed.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_file_setaside(kel_file_t **new_file, kel_file_t *old_file,
                                          kel_pool_t *p) KEL_NOEXCEPT;

/** Makes a pipe. Both ends block at first. Writing to a pipe whose reading end is closed raises
 * SIGPIPE unless the program ignores it (then ::KEL_EPIPE).
 * @param in  Receives the reading end.
 * @param out Receives the writing end.
 * @param p   The pool that owns both ends.
 * @return ::KEL_SUCCESS, ::KEL_ENOMEM, or the errno of the failed pipe. */
KEL_EXPORT kel_status_t kel_file_pipe_create(kel_file_t **in, kel_file_t **out,
                                             kel_pool_t *p) KEL_NOEXCEPT;
/** Sets a pipe's timeout for reads and writes.
 * @param f       The pipe.
 * @param timeout Microseconds: -1 waits forever, 0 never waits (::KEL_EAGAIN when nothing can
 *                move), above 0 waits that long (then ::KEL_TIMEUP).
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL f is not a pipe. */
KEL_EXPORT kel_status_t kel_file_pipe_timeout_set(kel_file_t *f,
                                                  kel_interval_t timeout) KEL_NOEXCEPT;
/** A pipe's timeout, as kel_file_pipe_timeout_set() set it.
 * @param f       The pipe.
 * @param timeout Receives it.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL f is not a pipe. */
KEL_EXPORT kel_status_t kel_file_pipe_timeout_get(kel_file_t *f,
                                                  kel_interval_t *timeout) KEL_NOEXCEPT;

/** Splits a colon-separated list of paths. Empty elements are kept as empty strings; an empty
 * list gives an empty array.
 * @param pathelts Receives an array of `char *`.
 * @param liststr  The list.
 * @param p        The pool that owns the array and its texts.
 * @return ::KEL_SUCCESS, or ::KEL_ENOMEM. */
KEL_EXPORT kel_status_t kel_filepath_list_split(kel_array_t **pathelts, const char *liststr,
                                                kel_pool_t *p) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_FILE_IO_H */
