// SPDX-License-Identifier: MIT
/* Socket addresses and stream sockets. Sockets live in a pool and close with it; every
 * descriptor is close-on-exec.
 *
 * Every socket has a timeout (kel_socket_timeout_set) that governs connect, accept, send and
 * receive: -1 waits as long as it takes (the default), 0 never waits (KEL_EAGAIN when nothing
 * can move), above 0 waits at most that many microseconds for the socket to become ready
 * (then KEL_TIMEUP). The timeout bounds each wait, not the whole call: a large send that keeps
 * moving is not cut short. Sends never raise SIGPIPE: a peer that went away gives KEL_EPIPE or
 * KEL_ECONNRESET. Any other failing system call gives its errno.
 *
 * Threads: a socket belongs to one thread at a time. */
#ifndef KEL_NETWORK_IO_H
#define KEL_NETWORK_IO_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_UNSPEC AF_UNSPEC
#define KEL_INET AF_INET
#define KEL_INET6 AF_INET6

#define KEL_SOCK_STREAM SOCK_STREAM
#define KEL_SOCK_DGRAM SOCK_DGRAM
#define KEL_PROTO_TCP IPPROTO_TCP

/* Which end of a connection kel_socket_addr_get describes. */
typedef enum { KEL_LOCAL, KEL_REMOTE } kel_interface_e;

/* Socket options for kel_socket_opt_set. */
#define KEL_SO_KEEPALIVE 2
#define KEL_SO_REUSEADDR 16
#define KEL_TCP_NODELAY 512

/* One resolved address; a lookup gives a chain of them through next. */
typedef struct kel_sockaddr_t kel_sockaddr_t;
struct kel_sockaddr_t {
    kel_pool_t *pool;
    char *hostname; /* the name it was resolved from, or null */
    kel_port_t port;
    kel_int32_t family;   /* KEL_INET or KEL_INET6 */
    socklen_t salen;      /* bytes of sa in use */
    kel_sockaddr_t *next; /* the next address of the lookup, or null */
    union {
        struct sockaddr_in sin;
        struct sockaddr_in6 sin6;
        struct sockaddr_storage sas;
    } sa;
};

typedef struct kel_socket_t kel_socket_t;

/* Resolves hostname (a name or an IPv4/IPv6 literal; null means the wildcard address, for
 * binding) for family (KEL_UNSPEC for both) and port. flags is 0. KEL_EHOSTNOTFOUND when the
 * name has no address of that family. */
KEL_EXPORT kel_status_t kel_sockaddr_info_get(kel_sockaddr_t **sa, const char *hostname,
                                              kel_int32_t family, kel_port_t port,
                                              kel_int32_t flags, kel_pool_t *p) KEL_NOEXCEPT;

KEL_EXPORT kel_status_t kel_socket_create(kel_socket_t **new_sock, int family, int type,
                                          int protocol, kel_pool_t *p) KEL_NOEXCEPT;
/* Connects, within the socket's timeout. With timeout 0 a connection that cannot be made at
 * once gives KEL_EAGAIN and goes on in the background: poll for KEL_POLLOUT and call again
 * (KEL_SUCCESS once it is made, its error if it failed). On KEL_TIMEUP the socket is left
 * half-connected and should be closed. */
KEL_EXPORT kel_status_t kel_socket_connect(kel_socket_t *sock, kel_sockaddr_t *sa) KEL_NOEXCEPT;
/* Binds (with SO_REUSEADDR set); port 0 lets the kernel choose, see kel_socket_addr_get. */
KEL_EXPORT kel_status_t kel_socket_bind(kel_socket_t *sock, kel_sockaddr_t *sa) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_socket_listen(kel_socket_t *sock, kel_int32_t backlog) KEL_NOEXCEPT;
/* Accepts one connection, within the listening socket's timeout; the new socket lives in p
 * and starts blocking. */
KEL_EXPORT kel_status_t kel_socket_accept(kel_socket_t **new_sock, kel_socket_t *sock,
                                          kel_pool_t *p) KEL_NOEXCEPT;
/* The local or remote address of a socket, in the socket's pool (hostname null). */
KEL_EXPORT kel_status_t kel_socket_addr_get(kel_sockaddr_t **sa, kel_interface_e which,
                                            kel_socket_t *sock) KEL_NOEXCEPT;
/* Turns one of the KEL_SO_ and KEL_TCP_ options above on (on nonzero) or off; KEL_EINVAL for
 * any other option. */
KEL_EXPORT kel_status_t kel_socket_opt_set(kel_socket_t *sock, kel_int32_t opt,
                                           kel_int32_t on) KEL_NOEXCEPT;
/* Closes at once and drops the pool cleanup. KEL_EBADF when it was closed before. */
KEL_EXPORT kel_status_t kel_socket_close(kel_socket_t *sock) KEL_NOEXCEPT;

/* Sends the nvec vectors (any number of them, empty ones allowed), all of them unless the
 * timeout runs out or an error comes first; *len gets the bytes sent (which may then be
 * fewer, with the status of what stopped it). */
KEL_EXPORT kel_status_t kel_socket_sendv(kel_socket_t *sock, const struct iovec *vec,
                                         kel_int32_t nvec, kel_size_t *len) KEL_NOEXCEPT;
/* Receives up to *len bytes, as soon as some are there; *len becomes the count. When the peer
 * has closed, *len is 0 and the status KEL_EOF. Asking for 0 bytes returns KEL_SUCCESS at
 * once. On any failure *len is 0. */
KEL_EXPORT kel_status_t kel_socket_recv(kel_socket_t *sock, char *buf,
                                        kel_size_t *len) KEL_NOEXCEPT;

/* Sets the timeout in microseconds (any negative value means -1). */
KEL_EXPORT kel_status_t kel_socket_timeout_set(kel_socket_t *sock, kel_interval_t t) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_socket_timeout_get(kel_socket_t *sock, kel_interval_t *t) KEL_NOEXCEPT;

/* The system descriptor of a socket (for poll sets and diagnostics); -1 once closed. */
KEL_EXPORT int kel_socket_fd_get(const kel_socket_t *sock) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_NETWORK_IO_H */
