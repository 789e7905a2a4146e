// SPDX-License-Identifier: MIT
/** \file
 * Poll sets for the C++ interface: kel::PollSet owns a set of a pool and destroys it when
 * destroyed (safe after the pool goes, see kel_pools.hpp). Sockets and files are added with
 * the events to wait for (KEL_POLLIN, KEL_POLLOUT ...) and a pointer of the caller's that
 * comes back with them. Threads: a set belongs to one thread at a time. */
#ifndef KEL_POLL_HPP
#define KEL_POLL_HPP

#include <span>

#include "kel_file_io.hpp"
#include "kel_network_io.hpp"
#include "kel_poll.h"
#include "kel_pools.hpp"
#include "kel_time.hpp"

namespace kel {

/// Owns a poll set of sockets and files (see the top of this header).
class PollSet : public detail::Closable<PollSet, kel_pollset_t, kel_pollset_destroy> {
  public:
    /// A set with room for size descriptors.
    /// \param pool the pool that owns the set
    /// \param size the most descriptors it holds
    /// \return the owning handle; KEL_ENOMEM
    static Result<PollSet> create(PoolRef pool, kel_uint32_t size) noexcept {
        kel_pollset_t *ps = nullptr;
        return made(kel_pollset_create(&ps, size, pool.get(), 0), &ps, pool.get());
    }
    PollSet() noexcept = default;

    /// Adds a socket or a file to watch for events.
    /// \param sock the socket
    /// \param events the KEL_POLL bits to wait for
    /// \param client_data the caller's pointer, given back with the entry
    /// \return KEL_SUCCESS; KEL_EBADF when the set or the socket is closed, KEL_ENOMEM when the
    ///         set is full
    Status add(const Socket &sock, kel_int16_t events, void *client_data = nullptr) noexcept {
        return get() ? kel_pollset_add(get(), &entry(sock, events, client_data)) : kClosed;
    }
    /// The same for a file or pipe.
    /// \param file the file or pipe
    /// \param events the KEL_POLL bits to wait for
    /// \param client_data the caller's pointer, given back with the entry
    /// \return as for a socket
    Status add(const File &file, kel_int16_t events, void *client_data = nullptr) noexcept {
        return get() ? kel_pollset_add(get(), &entry(file, events, client_data)) : kClosed;
    }
    /// Removes the entry of a socket or a file.
    /// \param sock the socket
    /// \return KEL_SUCCESS; KEL_EBADF when the set is closed, KEL_NOTFOUND when it is not in
    ///         the set
    Status remove(const Socket &sock) noexcept {
        return get() ? kel_pollset_remove(get(), &entry(sock, 0, nullptr)) : kClosed;
    }
    /// The same for a file or pipe.
    /// \param file the file or pipe
    /// \return as for a socket
    Status remove(const File &file) noexcept {
        return get() ? kel_pollset_remove(get(), &entry(file, 0, nullptr)) : kClosed;
    }
    /// Waits up to timeout (negative: no limit) for any descriptor to become ready: copies of
    /// those ready with rtnevents set (KEL_POLLERR, KEL_POLLHUP and KEL_POLLNVAL come whether
    /// asked for or not), good until the next poll, so entries may be removed meanwhile.
    /// \param timeout how long to wait (negative: no limit)
    /// \return the ready descriptors; KEL_EBADF once closed, KEL_TIMEUP when none became ready,
    ///         KEL_EINTR when a signal came, or the errno of the failed poll
    Result<std::span<const kel_pollfd_t>> poll(Duration timeout) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_int32_t num = 0;
        const kel_pollfd_t *ready = nullptr;
        if (Status s = kel_pollset_poll(get(), to_interval(timeout), &num, &ready); !s.ok())
            return unexpected(s);
        return std::span<const kel_pollfd_t>(ready, static_cast<std::size_t>(num));
    }

  private:
    /// The descriptor record, kept in the handle while the C call copies it.
    const kel_pollfd_t &entry(const Socket &sock, kel_int16_t events, void *data) noexcept {
        fd_ = kel_pollfd_t{nullptr, KEL_POLL_SOCKET, events, 0, {}, data};
        fd_.desc.s = sock.get();
        return fd_;
    }
    const kel_pollfd_t &entry(const File &file, kel_int16_t events, void *data) noexcept {
        fd_ = kel_pollfd_t{nullptr, KEL_POLL_FILE, events, 0, {}, data};
        fd_.desc.f = file.get();
        return fd_;
    }
    kel_pollfd_t fd_{};
};

}  // namespace kel

#endif  // KEL_POLL_HPP
