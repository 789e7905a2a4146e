// SPDX-License-Identifier: MIT
// Files: open, close, read, write, seek, whole-file locks and file information, on plain
// descriptors owned by pool cleanups.
#include "file_io_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "file_io_internal.h"
#include "io_wait_internal.h"
#include "kel_strings.h"

namespace {

using kel::rt::IoDirection;

// Permission bits: the runtime's value and the system's, pair by pair.
struct PermBit {
    kel_fileperms_t kel;
    mode_t mode;
};
constexpr std::array<PermBit, 12> kPermBits{{
    {KEL_FPROT_USETID, S_ISUID},
    {KEL_FPROT_UREAD, S_IRUSR},
    {KEL_FPROT_UWRITE, S_IWUSR},
    {KEL_FPROT_UEXECUTE, S_IXUSR},
    {KEL_FPROT_GSETID, S_ISGID},
    {KEL_FPROT_GREAD, S_IRGRP},
    {KEL_FPROT_GWRITE, S_IWGRP},
    {KEL_FPROT_GEXECUTE, S_IXGRP},
    {KEL_FPROT_WSTICKY, S_ISVTX},
    {KEL_FPROT_WREAD, S_IROTH},
    {KEL_FPROT_WWRITE, S_IWOTH},
    {KEL_FPROT_WEXECUTE, S_IXOTH},
}};
static_assert(kPermBits.size() == 12);

constexpr mode_t kDefaultMode = 0666;  // narrowed by the umask, as the system does

mode_t perms_to_mode(kel_fileperms_t perms) noexcept {
    if (perms == KEL_FPROT_OS_DEFAULT) return kDefaultMode;
    mode_t mode = 0;
    for (const PermBit &b : kPermBits)
        if (perms & b.kel) mode |= b.mode;
    return mode;
}

kel_fileperms_t mode_to_perms(mode_t mode) noexcept {
    kel_fileperms_t perms = 0;
    for (const PermBit &b : kPermBits)
        if (mode & b.mode) perms |= b.kel;
    return perms;
}

kel_filetype_e mode_to_type(mode_t mode) noexcept {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return KEL_REG;
        case S_IFDIR:
            return KEL_DIR;
        case S_IFCHR:
            return KEL_CHR;
        case S_IFBLK:
            return KEL_BLK;
        case S_IFIFO:
            return KEL_PIPE;
        case S_IFLNK:
            return KEL_LNK;
        case S_IFSOCK:
            return KEL_SOCK;
        default:
            return KEL_UNKFILE;
    }
}

kel_time_t to_time(const timespec &ts) noexcept {
    return kel_time_make(ts.tv_sec, ts.tv_nsec / 1000);
}

// The system's open flags for the runtime's, or -1 when neither read nor write is asked.
int open_flags(kel_int32_t flags) noexcept {
    int oflags;
    if ((flags & KEL_FOPEN_READ) && (flags & KEL_FOPEN_WRITE)) {
        oflags = O_RDWR;
    } else if (flags & KEL_FOPEN_READ) {
        oflags = O_RDONLY;
    } else if (flags & KEL_FOPEN_WRITE) {
        oflags = O_WRONLY;
    } else {
        return -1;
    }
    if (flags & KEL_FOPEN_CREATE) {
        oflags |= O_CREAT;
        // O_EXCL without O_CREAT has no defined meaning for ordinary files.
        if (flags & KEL_FOPEN_EXCL) oflags |= O_EXCL;
    }
    if (flags & KEL_FOPEN_APPEND) oflags |= O_APPEND;
    if (flags & KEL_FOPEN_TRUNCATE) oflags |= O_TRUNC;
    // Never leak descriptors into programs this process may start.
    return oflags | O_CLOEXEC;
}

kel_status_t file_cleanup(void *data) noexcept {
    auto *f = static_cast<kel_file_t *>(data);
    if (f->fd < 0) return KEL_SUCCESS;
    const int fd = f->fd;
    f->fd = -1;
    kel_status_t rv = KEL_SUCCESS;
    // On Linux the descriptor is gone even when close reports EINTR; retrying could close a
    // descriptor another thread has just been given.
    if (close(fd) != 0 && errno != EINTR) rv = errno;
    if ((f->flags & KEL_FOPEN_DELONCLOSE) && f->fname != nullptr && unlink(f->fname) != 0 &&
        rv == KEL_SUCCESS)
        rv = errno;
    return rv;
}

// Whether an operation on f that found the descriptor not ready should wait for it, and
// how long. Only pipes with a timeout are non-blocking; everything else reports the error.
kel_status_t wait_ready(const kel_file_t *f, IoDirection dir) noexcept {
    if (!f->is_pipe || f->timeout < 0) return KEL_EAGAIN;
    return kel::rt::wait_for_io(f->fd, dir, f->timeout);
}

}  // namespace

namespace kel::rt {

kel_file_t *make(kel_pool_t *p, int fd, kel_int32_t flags, const char *fname,
                 bool is_pipe) noexcept {
    auto *f = static_cast<kel_file_t *>(kel_palloc(p, sizeof(kel_file_t)));
    if (f == nullptr) return nullptr;
    const char *name = nullptr;
    if (fname != nullptr && (name = kel_pstrdup(p, fname)) == nullptr) return nullptr;
    *f = kel_file_t{p, fd, flags, name, is_pipe, -1, -1};
    // The descriptor is close-on-exec, so a child process needs no cleanup of its own.
    kel_pool_cleanup_register(p, f, file_cleanup, kel_pool_cleanup_null);
    return f;
}

int file_fd(const kel_file_t *f) noexcept {
    return f ? f->fd : -1;
}

}  // namespace kel::rt

extern "C" KEL_EXPORT kel_status_t kel_file_open(kel_file_t **f, const char *path,
                                                 kel_int32_t flags, kel_fileperms_t perms,
                                                 kel_pool_t *p) noexcept {
    if (f == nullptr) return KEL_EINVAL;
    *f = nullptr;
    if (path == nullptr || p == nullptr) return KEL_EINVAL;
    const int oflags = open_flags(flags);
    if (oflags < 0) return KEL_EINVAL;
    int fd;
    do {
        fd = open(path, oflags, perms_to_mode(perms));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    kel_file_t *file = kel::rt::make(p, fd, flags, path, false);
    if (file == nullptr) {
        close(fd);
        return KEL_ENOMEM;
    }
    *f = file;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_file_close(kel_file_t *f) noexcept {
    if (f == nullptr) return KEL_EINVAL;
    if (f->fd < 0) return KEL_EBADF;
    return kel_pool_cleanup_run(f->pool, f, file_cleanup);
}

extern "C" KEL_EXPORT kel_status_t kel_file_read(kel_file_t *f, void *buf,
                                                 kel_size_t *nbytes) noexcept {
    if (f == nullptr || nbytes == nullptr || (buf == nullptr && *nbytes != 0)) return KEL_EINVAL;
    const kel_size_t want = *nbytes;
    *nbytes = 0;
    // A read of nothing would look like the end of the file.
    if (want == 0) return KEL_SUCCESS;
    for (;;) {
        const ssize_t n = read(f->fd, buf, want);
        if (n > 0) {
            *nbytes = static_cast<kel_size_t>(n);
            if (f->pos >= 0) f->pos += n;
            return KEL_SUCCESS;
        }
        if (n == 0) return KEL_EOF;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN) return err;
        const kel_status_t rv = wait_ready(f, IoDirection::kRead);
        if (rv != KEL_SUCCESS) return rv;
    }
}

extern "C" KEL_EXPORT kel_status_t kel_file_read_full(kel_file_t *f, void *buf, kel_size_t nbytes,
                                                      kel_size_t *bytes_read) noexcept {
    kel_size_t total = 0;
    kel_status_t rv = KEL_SUCCESS;
    while (total < nbytes) {
        kel_size_t n = nbytes - total;
        rv = kel_file_read(f, static_cast<char *>(buf) + total, &n);
        total += n;
        if (rv != KEL_SUCCESS) break;
    }
    if (bytes_read) *bytes_read = total;
    return rv;
}

extern "C" KEL_EXPORT kel_status_t kel_file_write_full(kel_file_t *f, const void *buf,
                                                       kel_size_t nbytes,
                                                       kel_size_t *bytes_written) noexcept {
    if (bytes_written) *bytes_written = 0;
    if (f == nullptr || (buf == nullptr && nbytes != 0)) return KEL_EINVAL;
    kel_size_t total = 0;
    kel_status_t rv = KEL_SUCCESS;
    while (total < nbytes) {
        const ssize_t n = write(f->fd, static_cast<const char *>(buf) + total, nbytes - total);
        if (n > 0) {
            total += static_cast<kel_size_t>(n);
            continue;
        }
        // write gives 0 only for a request of 0 bytes; anything else would loop forever.
        if (n == 0) {
            rv = KEL_EIO;
            break;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN) {
            rv = err;
            break;
        }
        rv = wait_ready(f, IoDirection::kWrite);
        if (rv != KEL_SUCCESS) break;
    }
    if (bytes_written) *bytes_written = total;
    // Appending writes land at the end, wherever the offset was.
    if (f->pos >= 0) f->pos = (f->flags & KEL_FOPEN_APPEND) ? -1 : f->pos + total;
    return rv;
}

namespace {

// The loop shared by the positioned transfers: op moves up to n bytes at an offset and gives
// the count, 0 at the end of the file, or -1 with errno.
template <typename Buf, typename Op>
kel_status_t transfer_at(kel_file_t *f, kel_off_t offset, Buf *buf, kel_size_t nbytes,
                         kel_size_t *done, Op op) noexcept {
    if (done) *done = 0;
    if (f == nullptr || offset < 0 || (buf == nullptr && nbytes != 0)) return KEL_EINVAL;
    if (f->fd < 0) return KEL_EBADF;
    kel_size_t total = 0;
    kel_status_t rv = KEL_SUCCESS;
    while (total < nbytes) {
        const ssize_t n =
            op(f->fd, buf + total, nbytes - total, static_cast<off_t>(offset + total));
        if (n > 0) {
            total += static_cast<kel_size_t>(n);
            continue;
        }
        if (n == 0) {
            rv = KEL_EOF;
            break;
        }
        if (errno == EINTR) continue;
        rv = errno;
        break;
    }
    if (done) *done = total;
    return rv;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_file_read_at(kel_file_t *f, kel_off_t offset, void *buf,
                                                    kel_size_t nbytes,
                                                    kel_size_t *bytes_read) noexcept {
    return transfer_at(f, offset, static_cast<char *>(buf), nbytes, bytes_read, pread);
}

extern "C" KEL_EXPORT kel_status_t kel_file_write_at(kel_file_t *f, kel_off_t offset,
                                                     const void *buf, kel_size_t nbytes,
                                                     kel_size_t *bytes_written) noexcept {
    kel_status_t rv =
        transfer_at(f, offset, static_cast<const char *>(buf), nbytes, bytes_written, pwrite);
    // pwrite gives 0 only for a request of 0 bytes; a 0 here would mean no progress.
    return rv == KEL_EOF ? KEL_EIO : rv;
}

extern "C" KEL_EXPORT kel_status_t kel_file_seek(kel_file_t *f, int where,
                                                 kel_off_t *offset) noexcept {
    if (f == nullptr || offset == nullptr) return KEL_EINVAL;
    int whence;
    switch (where) {
        case KEL_SET:
            whence = SEEK_SET;
            break;
        case KEL_CUR:
            whence = SEEK_CUR;
            break;
        case KEL_END:
            whence = SEEK_END;
            break;
        default:
            return KEL_EINVAL;
    }
    // Readers that seek before every read (file buckets do) mostly ask for the offset the
    // last read left behind: answer those without a system call.
    if (whence == SEEK_SET && f->pos >= 0 && *offset == f->pos) return KEL_SUCCESS;
    const off_t pos = lseek(f->fd, static_cast<off_t>(*offset), whence);
    if (pos < 0) {
        f->pos = -1;
        return errno;
    }
    *offset = f->pos = static_cast<kel_off_t>(pos);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_file_lock(kel_file_t *f, int type) noexcept {
    if (f == nullptr) return KEL_EINVAL;
    int op;
    switch (type & KEL_FLOCK_TYPEMASK) {
        case KEL_FLOCK_SHARED:
            op = LOCK_SH;
            break;
        case KEL_FLOCK_EXCLUSIVE:
            op = LOCK_EX;
            break;
        default:
            return KEL_EINVAL;
    }
    if (type & KEL_FLOCK_NONBLOCK) op |= LOCK_NB;
    // flock locks belong to the open file, so a second open of the same file conflicts even
    // in this process, unlike fcntl record locks.
    while (flock(f->fd, op) != 0) {
        if (errno != EINTR) return errno == EWOULDBLOCK ? KEL_EAGAIN : errno;
    }
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_file_unlock(kel_file_t *f) noexcept {
    if (f == nullptr) return KEL_EINVAL;
    while (flock(f->fd, LOCK_UN) != 0) {
        if (errno != EINTR) return errno;
    }
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_file_info_get(kel_finfo_t *finfo, kel_int32_t wanted,
                                                     kel_file_t *f) noexcept {
    (void)wanted;  // one fstat gives everything
    if (finfo == nullptr || f == nullptr) return KEL_EINVAL;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return errno;
    finfo->pool = f->pool;
    finfo->valid = KEL_FINFO_NORM | KEL_FINFO_CSIZE | KEL_FINFO_NLINK;
    finfo->protection = mode_to_perms(st.st_mode);
    finfo->filetype = mode_to_type(st.st_mode);
    finfo->user = st.st_uid;
    finfo->group = st.st_gid;
    finfo->inode = st.st_ino;
    finfo->device = st.st_dev;
    finfo->nlink = static_cast<kel_int32_t>(st.st_nlink);
    finfo->size = st.st_size;
    finfo->csize = static_cast<kel_off_t>(st.st_blocks) * 512;  // st_blocks counts 512 bytes
    finfo->atime = to_time(st.st_atim);
    finfo->mtime = to_time(st.st_mtim);
    finfo->ctime = to_time(st.st_ctim);
    finfo->fname = f->fname;
    if (f->fname) finfo->valid |= KEL_FINFO_NAME;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_int32_t kel_file_flags_get(kel_file_t *f) noexcept {
    return f ? f->flags : 0;
}

extern "C" KEL_EXPORT kel_status_t kel_file_name_get(const char **fname, kel_file_t *f) noexcept {
    if (fname == nullptr || f == nullptr) return KEL_EINVAL;
    *fname = f->fname;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_pool_t *kel_file_pool_get(const kel_file_t *f) noexcept {
    return f ? f->pool : nullptr;
}

extern "C" KEL_EXPORT kel_status_t kel_file_setaside(kel_file_t **new_file, kel_file_t *old_file,
                                                     kel_pool_t *p) noexcept {
    if (new_file == nullptr || old_file == nullptr || p == nullptr) return KEL_EINVAL;
    if (old_file->fd < 0) return KEL_EBADF;
    if (old_file->pool == p) {
        *new_file = old_file;
        return KEL_SUCCESS;
    }
    kel_file_t *f =
        kel::rt::make(p, old_file->fd, old_file->flags, old_file->fname, old_file->is_pipe);
    if (f == nullptr) return KEL_ENOMEM;
    f->timeout = old_file->timeout;
    f->pos = old_file->pos;
    kel_pool_cleanup_kill(old_file->pool, old_file, file_cleanup);
    // The old handle no longer owns the descriptor: using it now fails instead of reaching a
    // descriptor that the new pool may already have closed and the system reused.
    old_file->fd = -1;
    *new_file = f;
    return KEL_SUCCESS;
}
