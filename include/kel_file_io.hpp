// SPDX-License-Identifier: MIT
/** \file
 * Files and pipes for the C++ interface: kel::File owns an open file of a pool and closes it
 * when destroyed (or by close()); it is safe after the pool goes, which closes the file first
 * (see kel_pools.hpp). Bytes go in as std::span<const std::byte> (or text as
 * std::string_view) and come into std::span<std::byte> buffers the caller owns.
 *
 * Statuses are those of kel_file_io.h: the errno of the system call that failed, KEL_EOF at the
 * end of a file. Threads: a file belongs to one thread at a time. */
#ifndef KEL_FILE_IO_HPP
#define KEL_FILE_IO_HPP

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "kel_file_io.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_time.hpp"

namespace kel {

/// Owns an open file or pipe (see the top of this header).
class File : public detail::Closable<File, kel_file_t, kel_file_close> {
  public:
    struct Pipe;

    /// Opens path with KEL_FOPEN_ flags (and KEL_FPROT_ permissions for a file created). The
    /// file lives in pool. KEL_EINVAL also for a path holding a NUL byte.
    /// \param pool the pool the file lives in
    /// \param path the file's path
    /// \param flags KEL_FOPEN_ flags
    /// \param perms KEL_FPROT_ permissions for a file created
    /// \return the owning handle, or the status
    static Result<File> open(PoolRef pool, std::string_view path, kel_int32_t flags,
                             kel_fileperms_t perms = KEL_FPROT_OS_DEFAULT) noexcept {
        detail::CText<> cpath(path);
        if (!cpath) return unexpected(cpath.failure());
        kel_file_t *f = nullptr;
        return made(kel_file_open(&f, cpath.c_str(), flags, perms, pool.get()), &f, pool.get());
    }
    /// A pipe in pool: bytes written to out come out of in. Both ends wait as long as it
    /// takes; writing once the reading end is closed raises SIGPIPE unless the program ignores
    /// it (then KEL_EPIPE).
    /// \param pool the pool that owns both ends
    /// \return the two ends; KEL_ENOMEM, or the errno of the failed pipe
    static Result<Pipe> pipe(PoolRef pool) noexcept;
    /// Takes ownership of an open file of the C layer.
    /// \param f the file, which stays in its pool
    /// \return the owning handle; KEL_ENOMEM, with f closed
    static Result<File> adopt(kel_file_t *f) noexcept { return own(f, kel_file_pool_get(f)); }

    File() noexcept = default;

    /// Reads what is there, up to buf's size (on a pipe, within its timeout).
    /// \param buf receives the bytes
    /// \return the count, which may be short; KEL_EBADF once closed, KEL_EOF at the end of the
    ///         file, KEL_EAGAIN or KEL_TIMEUP on a pipe, or the errno of the failed read
    Result<std::size_t> read(std::span<std::byte> buf) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_size_t n = buf.size();
        if (Status s = kel_file_read(get(), buf.data(), &n); !s.ok()) return unexpected(s);
        return n;
    }
    /// Reads until buf is full or the file ends.
    /// \param buf receives the bytes
    /// \return the count, short only at the end; KEL_EBADF once closed, or the errno of the
    ///         failed read
    Result<std::size_t> read_full(std::span<std::byte> buf) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_size_t n = 0;
        const Status s = kel_file_read_full(get(), buf.data(), buf.size(), &n);
        return full(s, n);
    }
    /// The same at offset from the start, without using or moving the file position (so
    /// several threads may read one file at once).
    /// \param offset where to read
    /// \param buf receives the bytes
    /// \return the count, short only at the end; KEL_EBADF once closed, KEL_EINVAL for a
    ///         negative offset, KEL_ESPIPE on a pipe, or the errno of the failed read
    Result<std::size_t> read_at(kel_off_t offset, std::span<std::byte> buf) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_size_t n = 0;
        const Status s = kel_file_read_at(get(), offset, buf.data(), buf.size(), &n);
        return full(s, n);
    }
    /// Writes all the bytes unless an error comes first.
    /// \param data the bytes
    /// \return KEL_SUCCESS; KEL_EBADF once closed, or the errno of the failed write
    Status write(std::span<const std::byte> data) noexcept {
        if (!get()) return kClosed;
        return kel_file_write_full(get(), data.data(), data.size(), nullptr);
    }
    /// The same for the bytes of text.
    /// \param text the bytes
    /// \return as for the bytes of a span
    Status write(std::string_view text) noexcept { return write(bytes_of(text)); }
    /// Writes all the bytes at offset from the start, without using or moving the file
    /// position; on a file opened with KEL_FOPEN_APPEND they land at the end whatever offset.
    /// \param offset where to write
    /// \param data the bytes
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EINVAL for a negative offset,
    ///         KEL_ESPIPE on a pipe, or the errno of the failed write
    Status write_at(kel_off_t offset, std::span<const std::byte> data) noexcept {
        if (!get()) return kClosed;
        return kel_file_write_at(get(), offset, data.data(), data.size(), nullptr);
    }

    /// Moves the file position.
    /// \param where KEL_SET, KEL_CUR or KEL_END
    /// \param offset the offset from where
    /// \return the new position from the start; KEL_EBADF once closed, KEL_EINVAL for another
    ///         where, or the errno of the failed seek
    Result<kel_off_t> seek(int where, kel_off_t offset) noexcept {
        if (!get()) return unexpected(kClosed);
        if (Status s = kel_file_seek(get(), where, &offset); !s.ok()) return unexpected(s);
        return offset;
    }
    /// Takes the whole-file advisory lock of kel_file_lock(), held by this open file: it
    /// conflicts with locks through any other open of the same file.
    /// \param type KEL_FLOCK_SHARED or KEL_FLOCK_EXCLUSIVE, | KEL_FLOCK_NONBLOCK not to wait
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EAGAIN when held elsewhere with
    ///         KEL_FLOCK_NONBLOCK, KEL_EINVAL for another type, or the errno of the failed flock
    Status lock(int type) noexcept { return get() ? kel_file_lock(get(), type) : kClosed; }
    /// Releases the lock lock() took.
    /// \return KEL_SUCCESS; KEL_EBADF once closed, or the errno of the failed unlock
    Status unlock() noexcept { return get() ? kel_file_unlock(get()) : kClosed; }

    /// What the system tells about the open file.
    /// \param wanted the KEL_FINFO_ parts wanted (Linux fills all of them)
    /// \return the record, whose fname points into the handle (good while the file is open);
    ///         KEL_EBADF once closed, or the errno of the failed fstat
    Result<kel_finfo_t> info(kel_int32_t wanted = KEL_FINFO_NORM) const noexcept {
        if (!get()) return unexpected(kClosed);
        return detail::out_param<kel_finfo_t>(kel_file_info_get, wanted, get());
    }
    /// \return the name the file was opened by, good while it is open; empty for a pipe or
    ///         once closed
    std::string_view name() const noexcept {
        const char *n = nullptr;
        if (get()) (void)kel_file_name_get(&n, get());
        return detail::view(n);
    }
    /// \return the KEL_FOPEN_ flags the file was opened with; 0 once closed
    kel_int32_t flags() const noexcept { return get() ? kel_file_flags_get(get()) : 0; }

    /// Sets a pipe's timeout for reads and writes.
    /// \param timeout negative: waits as long as it takes; 0: never waits (KEL_EAGAIN when
    ///        nothing can move); above 0: waits that long (then KEL_TIMEUP)
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EINVAL when the file is not a pipe
    Status set_pipe_timeout(Duration timeout) noexcept {
        return get() ? kel_file_pipe_timeout_set(get(), to_interval(timeout)) : kClosed;
    }

  private:
    /// The count of a full read, the end of the file being no failure there.
    static Result<std::size_t> full(Status s, kel_size_t n) noexcept {
        if (!s.ok() && s != KEL_EOF) return unexpected(s);
        return n;
    }
};

/// The two ends of a pipe.
struct File::Pipe {
    File in;   ///< the end to read
    File out;  ///< the end to write
};

inline Result<File::Pipe> File::pipe(PoolRef pool) noexcept {
    kel_file_t *in = nullptr, *out = nullptr;
    if (Status s = kel_file_pipe_create(&in, &out, pool.get()); !s.ok()) return unexpected(s);
    Result<File> rin = adopt(in);
    Result<File> rout = adopt(out);
    if (!rin) return unexpected(rin.error());
    if (!rout) return unexpected(rout.error());
    return Pipe{std::move(*rin), std::move(*rout)};
}

}  // namespace kel

#endif  // KEL_FILE_IO_HPP
