// SPDX-License-Identifier: MIT
// Socket addresses and stream sockets over BSD sockets. A socket with a timeout of 0 or more is
// kept non-blocking and every operation that cannot move waits for it within that timeout; a
// socket that blocks (-1) leaves the waiting to the kernel. The timeout on record tells which
// of the two the descriptor is in, so a new timeout costs system calls only when it changes
// that.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "io_wait_internal.h"
#include "kel_network_io.h"
#include "kel_strings.h"

struct kel_socket_t {
    kel_pool_t *pool;
    int fd;                  // -1 once closed
    kel_interval_t timeout;  // -1 blocks; otherwise fd is non-blocking
};

namespace {

using kel::rt::IoDirection;
using kel::rt::wait_for_io;

// Vectors carried along with a partly sent one; a partial send is rare (the buffer was full),
// so a short window keeps the stack small without costing more than one extra call.
constexpr int kHeadWindow = 64;

kel_status_t socket_cleanup(void *data) {
    auto *sock = static_cast<kel_socket_t *>(data);
    const int fd = sock->fd;
    sock->fd = -1;
    if (fd < 0) return KEL_SUCCESS;
    // Linux releases the descriptor even when close reports EINTR; retrying would close
    // someone else's.
    if (close(fd) != 0 && errno != EINTR) return errno;
    return KEL_SUCCESS;
}

// Wraps fd (which the socket then owns) in a socket record of pool p.
kel_status_t wrap(kel_socket_t **out, int fd, kel_pool_t *p) {
    auto *sock = static_cast<kel_socket_t *>(kel_pcalloc(p, sizeof(kel_socket_t)));
    if (sock == nullptr) {
        close(fd);
        return KEL_ENOMEM;
    }
    sock->pool = p;
    sock->fd = fd;
    sock->timeout = -1;
    kel_pool_cleanup_register(p, sock, socket_cleanup, kel_pool_cleanup_null);
    *out = sock;
    return KEL_SUCCESS;
}

// The BSD view of an address record (the union starts with every sockaddr kind).
sockaddr *bsd(kel_sockaddr_t *sa) {
    return reinterpret_cast<sockaddr *>(&sa->sa);
}

// Fills sa from a system address of len bytes (IPv4 or IPv6).
void fill(kel_sockaddr_t *sa, const sockaddr *addr, socklen_t len, kel_pool_t *p) {
    sa->pool = p;
    sa->family = addr->sa_family;
    sa->salen = std::min<socklen_t>(len, sizeof sa->sa);
    memcpy(&sa->sa, addr, sa->salen);
    sa->port = ntohs(sa->family == AF_INET6 ? sa->sa.sin6.sin6_port : sa->sa.sin.sin_port);
}

kel_status_t resolver_status(int gai) {
    switch (gai) {
        case EAI_MEMORY:
            return KEL_ENOMEM;
        case EAI_SYSTEM:
            return errno != 0 ? errno : KEL_EHOSTNOTFOUND;
        case EAI_FAMILY:
            return KEL_EAFNOSUPPORT;
        default:
            // No such name, no address of that family, or no answer from the resolver.
            return KEL_EHOSTNOTFOUND;
    }
}

kel_status_t set_nonblocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    const int want = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (want != flags && fcntl(fd, F_SETFL, want) != 0) return errno;
    return KEL_SUCCESS;
}

// Waits for fd within the socket's timeout after a call found nothing to move.
kel_status_t wait_ready(const kel_socket_t *sock, IoDirection dir) {
    return wait_for_io(sock->fd, dir, sock->timeout);
}

// A connect that went on in the background: wait until it settles and take its outcome.
kel_status_t finish_connect(kel_socket_t *sock) {
    kel_status_t rv = wait_ready(sock, IoDirection::kWrite);
    if (rv != KEL_SUCCESS) return rv;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// Moves (*index, *offset) forward over n sent bytes, then past empty vectors.
void advance(const iovec *vec, kel_int32_t nvec, kel_int32_t *index, size_t *offset, size_t n) {
    while (*index < nvec) {
        const size_t left = vec[*index].iov_len - *offset;
        if (n < left) {
            *offset += n;
            return;
        }
        n -= left;
        *offset = 0;
        ++*index;
        if (n == 0) break;
    }
    while (*index < nvec && vec[*index].iov_len == 0) ++*index;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_sockaddr_info_get(kel_sockaddr_t **sa, const char *hostname,
                                                         kel_int32_t family, kel_port_t port,
                                                         kel_int32_t flags,
                                                         kel_pool_t *p) noexcept {
    if (sa == nullptr || p == nullptr || flags != 0) return KEL_EINVAL;
    if (family != KEL_UNSPEC && family != KEL_INET && family != KEL_INET6) return KEL_EINVAL;

    char service[8];
    *std::to_chars(service, service + sizeof service - 1, port).ptr = '\0';
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    hints.ai_flags = AI_NUMERICSERV | (hostname == nullptr ? AI_PASSIVE : 0);
    addrinfo *found = nullptr;
    errno = 0;
    const int gai = getaddrinfo(hostname, service, &hints, &found);
    if (gai != 0) return resolver_status(gai);

    char *name = hostname == nullptr ? nullptr : kel_pstrdup(p, hostname);
    kel_sockaddr_t *head = nullptr;
    kel_sockaddr_t **tail = &head;
    kel_status_t rv = KEL_SUCCESS;
    for (const addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        auto *entry = static_cast<kel_sockaddr_t *>(kel_pcalloc(p, sizeof(kel_sockaddr_t)));
        if (entry == nullptr || (hostname != nullptr && name == nullptr)) {
            rv = KEL_ENOMEM;
            break;
        }
        fill(entry, ai->ai_addr, ai->ai_addrlen, p);
        entry->hostname = name;
        *tail = entry;
        tail = &entry->next;
    }
    freeaddrinfo(found);
    if (rv != KEL_SUCCESS) return rv;
    if (head == nullptr) return KEL_EHOSTNOTFOUND;
    *sa = head;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_create(kel_socket_t **new_sock, int family, int type,
                                                     int protocol, kel_pool_t *p) noexcept {
    if (new_sock == nullptr || p == nullptr) return KEL_EINVAL;
    const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return errno;
    return wrap(new_sock, fd, p);
}

extern "C" KEL_EXPORT kel_status_t kel_socket_connect(kel_socket_t *sock,
                                                      kel_sockaddr_t *sa) noexcept {
    if (sock == nullptr || sa == nullptr) return KEL_EINVAL;
    if (connect(sock->fd, bsd(sa), sa->salen) == 0) return KEL_SUCCESS;
    switch (errno) {
        case EISCONN:  // an earlier attempt (timeout 0) has completed
            return KEL_SUCCESS;
        case EINPROGRESS:  // non-blocking: the handshake goes on
        case EALREADY:     // an earlier attempt is still going on
        case EINTR:        // a blocking connect cut short goes on in the background too
            return finish_connect(sock);
        default:
            return errno;
    }
}

extern "C" KEL_EXPORT kel_status_t kel_socket_bind(kel_socket_t *sock,
                                                   kel_sockaddr_t *sa) noexcept {
    if (sock == nullptr || sa == nullptr) return KEL_EINVAL;
    const int on = 1;
    if (setsockopt(sock->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
    if (bind(sock->fd, bsd(sa), sa->salen) != 0) return errno;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_listen(kel_socket_t *sock,
                                                     kel_int32_t backlog) noexcept {
    if (sock == nullptr) return KEL_EINVAL;
    return listen(sock->fd, backlog) == 0 ? KEL_SUCCESS : errno;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_accept(kel_socket_t **new_sock, kel_socket_t *sock,
                                                     kel_pool_t *p) noexcept {
    if (new_sock == nullptr || sock == nullptr || p == nullptr) return KEL_EINVAL;
    for (;;) {
        const int fd = accept4(sock->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return wrap(new_sock, fd, p);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        kel_status_t rv = wait_ready(sock, IoDirection::kRead);
        if (rv != KEL_SUCCESS) return rv;
    }
}

extern "C" KEL_EXPORT kel_status_t kel_socket_addr_get(kel_sockaddr_t **sa, kel_interface_e which,
                                                       kel_socket_t *sock) noexcept {
    if (sa == nullptr || sock == nullptr) return KEL_EINVAL;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    auto *addr = reinterpret_cast<sockaddr *>(&ss);
    const int rc =
        which == KEL_LOCAL ? getsockname(sock->fd, addr, &len) : getpeername(sock->fd, addr, &len);
    if (rc != 0) return errno;
    if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) return KEL_EAFNOSUPPORT;
    auto *entry = static_cast<kel_sockaddr_t *>(kel_pcalloc(sock->pool, sizeof(kel_sockaddr_t)));
    if (entry == nullptr) return KEL_ENOMEM;
    fill(entry, addr, len, sock->pool);
    *sa = entry;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_opt_set(kel_socket_t *sock, kel_int32_t opt,
                                                      kel_int32_t on) noexcept {
    if (sock == nullptr) return KEL_EINVAL;
    int level = SOL_SOCKET;
    int name;
    switch (opt) {
        case KEL_SO_KEEPALIVE:
            name = SO_KEEPALIVE;
            break;
        case KEL_SO_REUSEADDR:
            name = SO_REUSEADDR;
            break;
        case KEL_TCP_NODELAY:
            level = IPPROTO_TCP;
            name = TCP_NODELAY;
            break;
        default:
            return KEL_EINVAL;
    }
    const int value = on != 0;
    return setsockopt(sock->fd, level, name, &value, sizeof value) == 0 ? KEL_SUCCESS : errno;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_close(kel_socket_t *sock) noexcept {
    if (sock == nullptr) return KEL_EINVAL;
    if (sock->fd < 0) return KEL_EBADF;
    return kel_pool_cleanup_run(sock->pool, sock, socket_cleanup);
}

extern "C" KEL_EXPORT kel_status_t kel_socket_sendv(kel_socket_t *sock, const struct iovec *vec,
                                                    kel_int32_t nvec, kel_size_t *len) noexcept {
    if (len == nullptr) return KEL_EINVAL;
    *len = 0;
    if (sock == nullptr || nvec < 0 || (vec == nullptr && nvec > 0)) return KEL_EINVAL;
    kel_int32_t index = 0;
    size_t offset = 0;
    size_t sent = 0;
    advance(vec, nvec, &index, &offset, 0);
    while (index < nvec) {
        msghdr msg{};
        iovec head[kHeadWindow];
        if (offset == 0) {
            // sendmsg only reads the vectors; the kernel takes at most IOV_MAX per call.
            msg.msg_iov = const_cast<iovec *>(vec + index);
            msg.msg_iovlen = std::min(nvec - index, IOV_MAX);
        } else {
            const int count = std::min(nvec - index, kHeadWindow);
            head[0].iov_base = static_cast<char *>(vec[index].iov_base) + offset;
            head[0].iov_len = vec[index].iov_len - offset;
            std::copy(vec + index + 1, vec + index + count, head + 1);
            msg.msg_iov = head;
            msg.msg_iovlen = count;
        }
        const ssize_t n = sendmsg(sock->fd, &msg, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            advance(vec, nvec, &index, &offset, static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        kel_status_t rv = errno;
        if (rv == EAGAIN || rv == EWOULDBLOCK) rv = wait_ready(sock, IoDirection::kWrite);
        if (rv != KEL_SUCCESS) {
            *len = sent;
            return rv;
        }
    }
    *len = sent;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_recv(kel_socket_t *sock, char *buf,
                                                   kel_size_t *len) noexcept {
    if (len == nullptr) return KEL_EINVAL;
    if (sock == nullptr || buf == nullptr) {
        *len = 0;
        return KEL_EINVAL;
    }
    if (*len == 0) return KEL_SUCCESS;  // recv would give 0, which means end of data
    for (;;) {
        const ssize_t n = recv(sock->fd, buf, *len, 0);
        if (n > 0) {
            *len = static_cast<kel_size_t>(n);
            return KEL_SUCCESS;
        }
        if (n == 0) {
            *len = 0;
            return KEL_EOF;
        }
        if (errno == EINTR) continue;
        kel_status_t rv = errno;
        if (rv == EAGAIN || rv == EWOULDBLOCK) rv = wait_ready(sock, IoDirection::kRead);
        if (rv != KEL_SUCCESS) {
            *len = 0;
            return rv;
        }
    }
}

extern "C" KEL_EXPORT kel_status_t kel_socket_timeout_set(kel_socket_t *sock,
                                                          kel_interval_t t) noexcept {
    if (sock == nullptr) return KEL_EINVAL;
    if (sock->fd < 0) return KEL_EBADF;
    if (t < 0) t = -1;
    if ((t >= 0) != (sock->timeout >= 0)) {
        kel_status_t rv = set_nonblocking(sock->fd, t >= 0);
        if (rv != KEL_SUCCESS) return rv;
    }
    sock->timeout = t;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_socket_timeout_get(kel_socket_t *sock,
                                                          kel_interval_t *t) noexcept {
    if (sock == nullptr || t == nullptr) return KEL_EINVAL;
    *t = sock->timeout;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT int kel_socket_fd_get(const kel_socket_t *sock) noexcept {
    return sock == nullptr ? -1 : sock->fd;
}
