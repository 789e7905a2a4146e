/* Socket addresses and stream sockets. Sockets live in a pool and close with it.
 *
 * Every socket has a timeout (kel_socket_timeout_set) that governs connect, accept, send and
 * receive: -1 waits as long as it takes, 0 never waits (KEL_EAGAIN when nothing can move),
 * above 0 waits at most that many microseconds (then KEL_TIMEUP). Sends never raise SIGPIPE:
 * a peer that went away gives KEL_EPIPE or KEL_ECONNRESET. */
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
    char *hostname;         /* the name it was resolved from, or null */
    kel_port_t port;
    kel_int32_t family;     /* KEL_INET or KEL_INET6 */
    socklen_t salen;        /* bytes of sa in use */
    kel_sockaddr_t *next;   /* the next address of the lookup, or null */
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
/* Connects, within the socket's timeout. */
KEL_EXPORT kel_status_t kel_socket_connect(kel_socket_t *sock, kel_sockaddr_t *sa) KEL_NOEXCEPT;
/* Binds (with SO_REUSEADDR set); port 0 lets the kernel choose, see kel_socket_addr_get. */
KEL_EXPORT kel_status_t kel_socket_bind(kel_socket_t *sock, kel_sockaddr_t *sa) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_socket_listen(kel_socket_t *sock, kel_int32_t backlog) KEL_NOEXCEPT;
/* Accepts one connection, within the listening socket's timeout; the new socket lives in p
 * and starts blocking. */
KEL_EXPORT kel_status_t kel_socket_accept(kel_socket_t **new_sock, kel_socket_t *sock,
                                          kel_pool_t *p) KEL_NOEXCEPT;
/* The local or remote address of a socket, in the socket's pool. */
KEL_EXPORT kel_status_t kel_socket_addr_get(kel_sockaddr_t **sa, kel_interface_e which,
                                            kel_socket_t *sock) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_socket_opt_set(kel_socket_t *sock, kel_int32_t opt,
                                           kel_int32_t on) KEL_NOEXCEPT;
/* Closes at once and drops the pool cleanup. */
KEL_EXPORT kel_status_t kel_socket_close(kel_socket_t *sock) KEL_NOEXCEPT;

/* Sends the nvec vectors, all of them unless the timeout runs out or an error comes first;
 * *len gets the bytes sent (which may then be fewer). */
KEL_EXPORT kel_status_t kel_socket_sendv(kel_socket_t *sock, const struct iovec *vec,
                                         kel_int32_t nvec, kel_size_t *len) KEL_NOEXCEPT;
/* Receives up to *len bytes, as soon as some are there; *len becomes the count. When the peer
 * has closed, *len is 0 and the status KEL_EOF. */
KEL_EXPORT kel_status_t kel_socket_recv(kel_socket_t *sock, char *buf,
                                        kel_size_t *len) KEL_NOEXCEPT;

KEL_EXPORT kel_status_t kel_socket_timeout_set(kel_socket_t *sock,
                                               kel_interval_t t) KEL_NOEXCEPT;
KEL_EXPORT kel_status_t kel_socket_timeout_get(kel_socket_t *sock,
                                               kel_interval_t *t) KEL_NOEXCEPT;

/* The system descriptor of a socket (for poll sets and diagnostics). */
KEL_EXPORT int kel_socket_fd_get(const kel_socket_t *sock) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_NETWORK_IO_H */
