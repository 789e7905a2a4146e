// SPDX-License-Identifier: MIT
/** \file
 * Addresses and stream sockets for the C++ interface. kel::SockAddr is a resolved address of a
 * pool (a non-owning handle, iterable over the chain of a lookup); kel::Socket owns a socket
 * of a pool and closes it when destroyed (or by close()), and is safe after the pool goes (see
 * kel_pools.hpp). Timeouts are kel::Duration: negative waits as long as it takes, zero never
 * waits (KEL_EAGAIN), above zero bounds each wait (KEL_TIMEUP).
 *
 * Statuses are those of kel_network_io.h. Threads: a socket belongs to one thread at a time. */
#ifndef KEL_NETWORK_IO_HPP
#define KEL_NETWORK_IO_HPP

#include <sys/uio.h>

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "kel_network_io.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_tables.hpp"
#include "kel_time.hpp"

namespace kel {

/// One resolved address, the head of its lookup's chain.
class SockAddr {
  public:
    /// Resolves host (a name or an address literal; empty for the wildcard address, to bind)
    /// for family (KEL_UNSPEC for both) and port, in pool. KEL_EHOSTNOTFOUND when the name has
    /// no address of that family.
    /// \param pool the pool the addresses live in
    /// \param host a name, an address literal or empty
    /// \param port the port
    /// \param family KEL_INET, KEL_INET6 or KEL_UNSPEC
    /// \return the first address of the chain, or the status
    static Result<SockAddr> lookup(PoolRef pool, std::string_view host, kel_port_t port,
                                   kel_int32_t family = KEL_UNSPEC) noexcept {
        detail::CText<> chost(host);
        if (!chost) return unexpected(chost.failure());
        kel_sockaddr_t *sa = nullptr;
        if (Status s = kel_sockaddr_info_get(&sa, host.empty() ? nullptr : chost.c_str(), family,
                                             port, 0, pool.get());
            !s.ok())
            return unexpected(s);
        return SockAddr(sa);
    }
    /// A handle of the C layer's address.
    /// \param sa the address; not null
    explicit SockAddr(kel_sockaddr_t *sa) noexcept : sa_(sa) {}

    /// \return the C address, for the C calls
    kel_sockaddr_t *get() const noexcept { return sa_; }
    /// \return the port
    kel_port_t port() const noexcept { return sa_->port; }
    /// \return KEL_INET or KEL_INET6
    kel_int32_t family() const noexcept { return sa_->family; }
    /// \return the name it was resolved from; empty for the wildcard address and for a
    ///         socket's own addresses
    std::string_view hostname() const noexcept { return detail::view(sa_->hostname); }

    /// The addresses of the lookup, this one first.
    /// \return the iterator at this address, or the one past the last of the chain
    ///@{
    auto begin() const noexcept { return Chain(sa_).begin(); }
    auto end() const noexcept { return Chain(sa_).end(); }
    ///@}

  private:
    static kel_sockaddr_t *next(kel_sockaddr_t *sa) noexcept { return sa->next; }
    using Chain = detail::Chain<kel_sockaddr_t, SockAddr, next>;
    kel_sockaddr_t *sa_;
};

/// Owns a socket (see the top of this header).
class Socket : public detail::Closable<Socket, kel_socket_t, kel_socket_close> {
  public:
    /// A socket in pool, close-on-exec, waiting as long as it takes (timeout negative).
    /// \param pool the pool that owns the socket
    /// \param family KEL_INET or KEL_INET6
    /// \param type KEL_SOCK_STREAM or KEL_SOCK_DGRAM
    /// \param protocol KEL_PROTO_TCP, or 0
    /// \return the owning handle; KEL_ENOMEM, or the errno of the failed socket
    static Result<Socket> create(PoolRef pool, int family = KEL_INET, int type = KEL_SOCK_STREAM,
                                 int protocol = KEL_PROTO_TCP) noexcept {
        kel_socket_t *sock = nullptr;
        return made(kel_socket_create(&sock, family, type, protocol, pool.get()), &sock,
                    pool.get());
    }

    Socket() noexcept = default;

    /// Connects to sa within the timeout; after KEL_TIMEUP the socket is half-connected and
    /// should be closed.
    /// \param sa the address
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_TIMEUP, KEL_EAGAIN with timeout 0 (the
    ///         connection goes on: poll for KEL_POLLOUT and call again), otherwise the
    ///         connection's error (KEL_ECONNREFUSED ...)
    Status connect(SockAddr sa) noexcept {
        return get() ? kel_socket_connect(get(), sa.get()) : kClosed;
    }
    /// Binds to sa, with SO_REUSEADDR set.
    /// \param sa the address; port 0 lets the kernel choose (see local_address())
    /// \return KEL_SUCCESS; KEL_EBADF once closed, or the errno of the failed bind
    Status bind(SockAddr sa) noexcept { return get() ? kel_socket_bind(get(), sa.get()) : kClosed; }
    /// Listens for connections on the bound socket.
    /// \param backlog the connections the kernel may queue
    /// \return KEL_SUCCESS; KEL_EBADF once closed, or the errno of the failed listen
    Status listen(kel_int32_t backlog) noexcept {
        return get() ? kel_socket_listen(get(), backlog) : kClosed;
    }
    /// One connection, within the listening socket's timeout; the new socket waits as long as
    /// it takes.
    /// \param pool the pool that owns the new socket
    /// \return the connection's socket; KEL_EBADF once closed, KEL_EAGAIN, KEL_TIMEUP, or the
    ///         errno of the failed accept
    Result<Socket> accept(PoolRef pool) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_socket_t *sock = nullptr;
        return made(kel_socket_accept(&sock, get(), pool.get()), &sock, pool.get());
    }

    /// The local and remote addresses, in the socket's pool (no hostname).
    /// \return the address; KEL_EBADF once closed, KEL_EAFNOSUPPORT for an address neither
    ///         IPv4 nor IPv6, KEL_ENOMEM, or the errno of the failed call
    ///@{
    Result<SockAddr> local_address() const noexcept { return address(KEL_LOCAL); }
    Result<SockAddr> remote_address() const noexcept { return address(KEL_REMOTE); }
    ///@}

    /// Turns a socket option on or off.
    /// \param opt KEL_SO_KEEPALIVE, KEL_SO_REUSEADDR or KEL_TCP_NODELAY
    /// \param on whether it is on
    /// \return KEL_SUCCESS; KEL_EBADF once closed, KEL_EINVAL for another option, or the errno
    ///         of the failed setsockopt
    Status set_option(kel_int32_t opt, bool on) noexcept {
        return get() ? kel_socket_opt_set(get(), opt, on ? 1 : 0) : kClosed;
    }
    /// Sets the timeout of connect, accept, send and receive (see the top of this header).
    /// \param timeout negative: as long as it takes; 0: never wait; above 0: bounds each wait
    /// \return KEL_SUCCESS; KEL_EBADF once closed
    Status set_timeout(Duration timeout) noexcept {
        return get() ? kel_socket_timeout_set(get(), to_interval(timeout)) : kClosed;
    }
    /// \return the socket's timeout, as set_timeout() set it; KEL_EBADF once closed
    Result<Duration> timeout() const noexcept {
        if (!get()) return unexpected(kClosed);
        kel_interval_t t = 0;
        if (Status s = kel_socket_timeout_get(get(), &t); !s.ok()) return unexpected(s);
        return Duration(t);
    }

    /// Sends all of data unless the timeout runs out or an error comes first; *sent
    /// (when given) gets the bytes sent either way. Never raises SIGPIPE.
    /// \param data the bytes
    /// \param sent null, or receives the count sent
    /// \return KEL_SUCCESS; KEL_EBADF once closed, or what stopped it (KEL_TIMEUP,
    ///         KEL_EAGAIN, KEL_EPIPE, KEL_ECONNRESET ...)
    Status send(std::span<const std::byte> data, std::size_t *sent = nullptr) noexcept {
        if (sent) *sent = 0;
        if (!get()) return kClosed;
        const struct iovec vec = {const_cast<std::byte *>(data.data()), data.size()};
        kel_size_t len = 0;
        Status s = kel_socket_sendv(get(), &vec, 1, &len);
        if (sent) *sent = len;
        return s;
    }
    /// The same for the bytes of text.
    /// \param text the bytes
    /// \param sent null, or receives the count sent
    /// \return as for the bytes of a span
    Status send(std::string_view text, std::size_t *sent = nullptr) noexcept {
        return send(bytes_of(text), sent);
    }
    /// Receives what is there, up to buf's size, as soon as some bytes are there.
    /// \param buf receives the bytes
    /// \return the count (0 at once for an empty buf); KEL_EBADF once closed, KEL_EOF once the
    ///         peer closed, KEL_EAGAIN with timeout 0 and nothing to read, KEL_TIMEUP, or the
    ///         errno of the failed receive
    Result<std::size_t> recv(std::span<std::byte> buf) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_size_t len = buf.size();
        if (Status s = kel_socket_recv(get(), reinterpret_cast<char *>(buf.data()), &len); !s.ok())
            return unexpected(s);
        return len;
    }

    /// \return the system descriptor (for poll sets and diagnostics); -1 once closed
    int fd() const noexcept { return get() ? kel_socket_fd_get(get()) : -1; }

  private:
    Result<SockAddr> address(kel_interface_e which) const noexcept {
        if (!get()) return unexpected(kClosed);
        kel_sockaddr_t *sa = nullptr;
        if (Status s = kel_socket_addr_get(&sa, which, get()); !s.ok()) return unexpected(s);
        return SockAddr(sa);
    }
};

}  // namespace kel

#endif  // KEL_NETWORK_IO_HPP
