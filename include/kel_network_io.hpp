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
    explicit SockAddr(kel_sockaddr_t *sa) noexcept : sa_(sa) {}

    kel_sockaddr_t *get() const noexcept { return sa_; }
    kel_port_t port() const noexcept { return sa_->port; }
    kel_int32_t family() const noexcept { return sa_->family; }
    std::string_view hostname() const noexcept { return detail::view(sa_->hostname); }

    /// The addresses of the lookup, this one first.
    auto begin() const noexcept { return Chain(sa_).begin(); }
    auto end() const noexcept { return Chain(sa_).end(); }

  private:
    static kel_sockaddr_t *next(kel_sockaddr_t *sa) noexcept { return sa->next; }
    using Chain = detail::Chain<kel_sockaddr_t, SockAddr, next>;
    kel_sockaddr_t *sa_;
};

class Socket : public detail::Closable<Socket, kel_socket_t, kel_socket_close> {
  public:
    static Result<Socket> create(PoolRef pool, int family = KEL_INET, int type = KEL_SOCK_STREAM,
                                 int protocol = KEL_PROTO_TCP) noexcept {
        kel_socket_t *sock = nullptr;
        return made(kel_socket_create(&sock, family, type, protocol, pool.get()), &sock,
                    pool.get());
    }

    Socket() noexcept = default;

    Status connect(SockAddr sa) noexcept {
        return get() ? kel_socket_connect(get(), sa.get()) : kClosed;
    }
    Status bind(SockAddr sa) noexcept { return get() ? kel_socket_bind(get(), sa.get()) : kClosed; }
    Status listen(kel_int32_t backlog) noexcept {
        return get() ? kel_socket_listen(get(), backlog) : kClosed;
    }
    /// One connection, a socket of pool.
    Result<Socket> accept(PoolRef pool) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_socket_t *sock = nullptr;
        return made(kel_socket_accept(&sock, get(), pool.get()), &sock, pool.get());
    }

    /// The local and remote addresses, in the socket's pool.
    Result<SockAddr> local_address() const noexcept { return address(KEL_LOCAL); }
    Result<SockAddr> remote_address() const noexcept { return address(KEL_REMOTE); }

    /// KEL_SO_KEEPALIVE, KEL_SO_REUSEADDR or KEL_TCP_NODELAY on or off.
    Status set_option(kel_int32_t opt, bool on) noexcept {
        return get() ? kel_socket_opt_set(get(), opt, on ? 1 : 0) : kClosed;
    }
    Status set_timeout(Duration timeout) noexcept {
        return get() ? kel_socket_timeout_set(get(), to_interval(timeout)) : kClosed;
    }
    Result<Duration> timeout() const noexcept {
        if (!get()) return unexpected(kClosed);
        kel_interval_t t = 0;
        if (Status s = kel_socket_timeout_get(get(), &t); !s.ok()) return unexpected(s);
        return Duration(t);
    }

    /// Sends all of data unless the timeout runs out or an error comes first; *sent (when
    /// given) gets the bytes sent either way.
    Status send(std::span<const std::byte> data, std::size_t *sent = nullptr) noexcept {
        if (sent) *sent = 0;
        if (!get()) return kClosed;
        const struct iovec vec = {const_cast<std::byte *>(data.data()), data.size()};
        kel_size_t len = 0;
        Status s = kel_socket_sendv(get(), &vec, 1, &len);
        if (sent) *sent = len;
        return s;
    }
    Status send(std::string_view text, std::size_t *sent = nullptr) noexcept {
        return send(bytes_of(text), sent);
    }
    /// Receives what is there, up to buf's size: the count (KEL_EOF once the peer closed).
    Result<std::size_t> recv(std::span<std::byte> buf) noexcept {
        if (!get()) return unexpected(kClosed);
        kel_size_t len = buf.size();
        if (Status s = kel_socket_recv(get(), reinterpret_cast<char *>(buf.data()), &len); !s.ok())
            return unexpected(s);
        return len;
    }

    /// The system descriptor; -1 once closed.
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
