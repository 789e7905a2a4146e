// SPDX-License-Identifier: MIT
/* Files and pipes. Handles live in a pool and are closed by its cleanup; kel_file_close closes
 * at once. Every call returns the errno of the system call that failed as its status. */
#ifndef KEL_FILE_IO_H
#define KEL_FILE_IO_H

#include "kel_pools.h"
#include "kel_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_file_t kel_file_t;

/* Open flags. */
#define KEL_FOPEN_READ 0x00001       /* open for reading */
#define KEL_FOPEN_WRITE 0x00002      /* open for writing */
#define KEL_FOPEN_CREATE 0x00004     /* create the file if it is not there */
#define KEL_FOPEN_APPEND 0x00008     /* every write goes to the end */
#define KEL_FOPEN_TRUNCATE 0x00010   /* cut an existing file to length 0 */
#define KEL_FOPEN_BINARY 0x00020     /* no text translation (there is none on Linux) */
#define KEL_FOPEN_EXCL 0x00040       /* with CREATE: fail with KEL_EEXIST if the file exists */
#define KEL_FOPEN_BUFFERED 0x00080   /* accepted and kept in the flags; reads go straight through */
#define KEL_FOPEN_DELONCLOSE 0x00100 /* remove the file when it is closed */
#define KEL_FOPEN_XTHREAD 0x00200    /* the handle may be shared by threads; kept in the flags */
#define KEL_FOPEN_SHARELOCK 0x00400  /* accepted and kept in the flags */

/* Permission bits (kel_fileperms_t). */
typedef kel_int32_t kel_fileperms_t;
#define KEL_FPROT_USETID 0x8000
#define KEL_FPROT_UREAD 0x0400
#define KEL_FPROT_UWRITE 0x0200
#define KEL_FPROT_UEXECUTE 0x0100
#define KEL_FPROT_GSETID 0x4000
#define KEL_FPROT_GREAD 0x0040
#define KEL_FPROT_GWRITE 0x0020
#define KEL_FPROT_GEXECUTE 0x0010
#define KEL_FPROT_WSTICKY 0x2000
#define KEL_FPROT_WREAD 0x0004
#define KEL_FPROT_WWRITE 0x0002
#define KEL_FPROT_WEXECUTE 0x0001
/* Use the system's default: 0666 for new files, narrowed by the umask. */
#define KEL_FPROT_OS_DEFAULT 0x0FFF

/* Seek origins. */
#define KEL_SET 0
#define KEL_CUR 1
#define KEL_END 2

/* Lock types for kel_file_lock. The low four bits are the type. */
#define KEL_FLOCK_SHARED 1
#define KEL_FLOCK_EXCLUSIVE 2
#define KEL_FLOCK_TYPEMASK 0x000F
#define KEL_FLOCK_NONBLOCK 0x0010

typedef enum {
    KEL_NOFILE = 0,
    KEL_REG,
    KEL_DIR,
    KEL_CHR,
    KEL_BLK,
    KEL_PIPE,
    KEL_LNK,
    KEL_SOCK,
    KEL_UNKFILE = 127
} kel_filetype_e;

/* Which parts of kel_finfo_t are wanted (kel_file_info_get fills all of them on Linux and
 * says so in valid). */
#define KEL_FINFO_MTIME 0x0010
#define KEL_FINFO_CTIME 0x0020
#define KEL_FINFO_ATIME 0x0040
#define KEL_FINFO_SIZE 0x0100
#define KEL_FINFO_CSIZE 0x0200
#define KEL_FINFO_DEV 0x1000
#define KEL_FINFO_INODE 0x2000
#define KEL_FINFO_NLINK 0x4000
#define KEL_FINFO_TYPE 0x8000
#define KEL_FINFO_USER 0x10000
#define KEL_FINFO_GROUP 0x20000
#define KEL_FINFO_UPROT 0x100000
#define KEL_FINFO_GPROT 0x200000
#define KEL_FINFO_WPROT 0x400000
#define KEL_FINFO_PROT 0x700000
#define KEL_FINFO_NAME 0x2000000
#define KEL_FINFO_NORM 0x0073b170
#define KEL_FINFO_ALL 0x7FFFFFFF

typedef struct kel_finfo_t {
    kel_pool_t *pool;           /* pool the record was filled for */
    kel_int32_t valid;          /* KEL_FINFO_ bits that were filled */
    kel_fileperms_t protection; /* permission bits */
    kel_filetype_e filetype;
    kel_uint32_t user;
    kel_uint32_t group;
    kel_uint64_t inode;
    kel_uint64_t device;
    kel_int32_t nlink;
    kel_off_t size;  /* bytes */
    kel_off_t csize; /* bytes of storage used */
    kel_time_t atime;
    kel_time_t mtime;
    kel_time_t ctime;
    const char *fname; /* the name the file was opened by, or null */
} kel_finfo_t;

/* Opens path. perms apply when the file is created. The handle closes when p is cleared. The
 * descriptor is close-on-exec. KEL_EINVAL when flags hold neither KEL_FOPEN_READ nor
 * KEL_FOPEN_WRITE; *f is null on every failure. */
KEL_EXPORT kel_status_t kel_file_open(kel_file_t **f, const char *path, kel_int32_t flags,
                                      kel_fileperms_t perms, kel_pool_t *p) KEL_NOEXCEPT;
/* Closes the handle at once and drops its pool cleanup (KEL_EBADF when it is closed already). */
KEL_EXPORT kel_status_t kel_file_close(kel_file_t *f) KEL_NOEXCEPT;

/* Reads up to *nbytes bytes; *nbytes becomes the count read, which may be short. At the end
 * of the file *nbytes is 0 and the status KEL_EOF. On a pipe the pipe's timeout applies. */
KEL_EXPORT kel_status_t kel_file_read(kel_file_t *f, void *buf, kel_size_t *nbytes) KEL_NOEXCEPT;
/* Reads until nbytes bytes arrived or the end came (KEL_EOF); bytes_read (may be null) gets
 * the count. */
KEL_EXPORT kel_status_t kel_file_read_full(kel_file_t *f, void *buf, kel_size_t nbytes,
                                           kel_size_t *bytes_read) KEL_NOEXCEPT;
/* Writes all nbytes bytes unless an error comes first; bytes_written (may be null) gets the
 * count written. */
KEL_EXPORT kel_status_t kel_file_write_full(kel_file_t *f, const void *buf, kel_size_t nbytes,
                                            kel_size_t *bytes_written) KEL_NOEXCEPT;
/* Positioned forms of read_full and write_full: they read or write at offset from the start
 * of the file without using or moving the file position, in as few system calls as the
 * system allows (one, unless the transfer is cut short). Reading stops early only at the end
 * of the file (KEL_EOF, with *bytes_read the count before it). KEL_EINVAL for a negative
 * offset; KEL_ESPIPE on a pipe. On a file opened with KEL_FOPEN_APPEND, writes land at the
 * end whatever the offset. bytes_read/bytes_written may be null. */
KEL_EXPORT kel_status_t kel_file_read_at(kel_file_t *f, kel_off_t offset, void *buf,
                                         kel_size_t nbytes, kel_size_t *bytes_read) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_file_write_at(kel_file_t *f, kel_off_t offset, const void *buf,
                                          kel_size_t nbytes,
                                          kel_size_t *bytes_written) KEL_NOEXCEPT;
/* Moves the file position: *offset in is relative to where (KEL_SET, KEL_CUR, KEL_END), out
 * the new position from the start. */
KEL_EXPORT kel_status_t kel_file_seek(kel_file_t *f, int where, kel_off_t *offset) KEL_NOEXCEPT;

/* Whole-file advisory lock (flock), shared or exclusive, held by this open file: it conflicts
 * with locks through any other open of the same file, in this process or another. Waits
 * unless KEL_FLOCK_NONBLOCK is given, then fails with KEL_EAGAIN. KEL_EINVAL for another
 * type. */
KEL_EXPORT kel_status_t kel_file_lock(kel_file_t *f, int type) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_file_unlock(kel_file_t *f) KEL_NOEXCEPT;

KEL_EXPORT kel_status_t kel_file_info_get(kel_finfo_t *finfo, kel_int32_t wanted,
                                          kel_file_t *f) KEL_NOEXCEPT;
KEL_EXPORT kel_int32_t kel_file_flags_get(kel_file_t *f) KEL_NOEXCEPT;
/* The name the file was opened by (null for pipes). */
KEL_EXPORT kel_status_t kel_file_name_get(const char **fname, kel_file_t *f) KEL_NOEXCEPT;
KEL_EXPORT kel_pool_t *kel_file_pool_get(const kel_file_t *f) KEL_NOEXCEPT;
/* Moves the handle into pool p: *new_file is a handle in p for the same open file, old_file
 * must not be used again (calls on it fail with KEL_EBADF), and the file now closes with p.
 * When p is already the handle's pool, *new_file is old_file. */
KEL_EXPORT kel_status_t kel_file_setaside(kel_file_t **new_file, kel_file_t *old_file,
                                          kel_pool_t *p) KEL_NOEXCEPT;

/* A pipe: *in reads what is written to *out. Both block at first. Writing to a pipe whose
 * reading end is closed raises SIGPIPE unless the program ignores it (then KEL_EPIPE). */
KEL_EXPORT kel_status_t kel_file_pipe_create(kel_file_t **in, kel_file_t **out,
                                             kel_pool_t *p) KEL_NOEXCEPT;
/* A pipe's timeout for reads and writes, in microseconds: -1 waits forever, 0 never waits
 * (KEL_EAGAIN when nothing can move), above 0 waits that long (then KEL_TIMEUP).
 * KEL_EINVAL on a file that is not a pipe. */
KEL_EXPORT kel_status_t kel_file_pipe_timeout_set(kel_file_t *f,
                                                  kel_interval_t timeout) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_file_pipe_timeout_get(kel_file_t *f,
                                                  kel_interval_t *timeout) KEL_NOEXCEPT;

/* Splits a colon-separated list of paths into an array of char * in p. Empty elements are
 * kept as empty strings; an empty list gives an empty array. */
KEL_EXPORT kel_status_t kel_filepath_list_split(kel_array_t **pathelts, const char *liststr,
                                                kel_pool_t *p) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_FILE_IO_H */
