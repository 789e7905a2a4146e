// SPDX-License-Identifier: MIT
/** @file
 * @brief Socket addresses and stream sockets.
 * @ingroup base_network
 */
#ifndef KEL_NETWORK_IO_H
#define KEL_NETWORK_IO_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_network
 * Sockets live in a pool and close with it; every descriptor is close-on-exec.
 *
 * Every socket has a timeout (kel_socket_timeout_set) that governs connect, accept, send and
 * receive: -1 waits as long as it takes (the default), 0 never waits (KEL_EAGAIN when nothing
 * can move), above 0 waits at most that many microseconds for the socket to become ready
 * (then KEL_TIMEUP). The timeout bounds each wait, not the whole call: a large send that keeps
 * moving is not cut short. Sends never raise SIGPIPE: a peer that went away gives KEL_EPIPE or
 * KEL_ECONNRESET. Any other failing system call gives its errno; a null handle or out pointer
 * gives ::KEL_EINVAL.
 *
 * Threads: a socket belongs to one thread at a time.
 * @{
 */

#define KEL_UNSPEC AF_UNSPEC /**< any address family */
#define KEL_INET AF_INET     /**< IPv4 */
#define KEL_INET6 AF_INET6   /**< IPv6 */

#define KEL_SOCK_STREAM SOCK_STREAM /**< a stream socket */
#define KEL_SOCK_DGRAM SOCK_DGRAM   /**< a datagram socket */
#define KEL_PROTO_TCP IPPROTO_TCP   /**< TCP */

/** Which end of a connection kel_socket_addr_get() describes. */
typedef enum {
    KEL_LOCAL, /**< this end */
    KEL_REMOTE /**< the peer's */
} kel_interface_e;

/** @name Socket options for kel_socket_opt_set()
 * @{ */
#define KEL_SO_KEEPALIVE 2  /**< TCP keep-alive probes */
#define KEL_SO_REUSEADDR 16 /**< bind to an address still in TIME_WAIT */
#define KEL_TCP_NODELAY 512 /**< send small segments at once */
/** @} */

/** A resolved address (struct kel_sockaddr_t). */
typedef struct kel_sockaddr_t kel_sockaddr_t;
/** One resolved address; a lookup gives a chain of them through next. */
struct kel_sockaddr_t {
    kel_pool_t *pool;     /**< the pool it lives in */
    char *hostname;       /**< the name it was resolved from, or null */
    kel_port_t port;      /**< the port */
    kel_int32_t family;   /**< ::KEL_INET or ::KEL_INET6 */
    socklen_t salen;      /**< bytes of sa in use */
    kel_sockaddr_t *next; /**< the next address of the lookup, or null */
    /** The system's address record. */
    union {
        struct sockaddr_in sin;      /**< IPv4 */
        struct sockaddr_in6 sin6;    /**< IPv6 */
        struct sockaddr_storage sas; /**< room for either */
    } sa;
};

/** A socket (opaque). */
typedef struct kel_socket_t kel_socket_t;

/** Resolves a host name.
 * @param sa       Receives the first address of the chain.
 * @param hostname A name or an IPv4/IPv6 literal; null means the wildcard address, for
 *                 binding.
 * @param family   ::KEL_INET, ::KEL_INET6, or ::KEL_UNSPEC for both.
 * @param port     The port of every address.
 * @param flags    0.
 * @param p        The pool that owns the addresses.
 * @retval KEL_SUCCESS
 * @retval KEL_EHOSTNOTFOUND the name has no address of that family.
 * @retval KEL_EINVAL another family, or flags not 0.
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_sockaddr_info_get(kel_sockaddr_t **sa, const char *hostname,
                                              kel_int32_t family, kel_port_t port,
                                              kel_int32_t flags, kel_pool_t *p) KEL_NOEXCEPT;

/** Makes a socket; it starts blocking (timeout -1).
 * @param new_sock Receives the socket.
 * @param family   ::KEL_INET or ::KEL_INET6.
 * @param type     ::KEL_SOCK_STREAM or ::KEL_SOCK_DGRAM.
 * @param protocol ::KEL_PROTO_TCP, or 0.
 * @param p        The pool that owns the socket; it closes with it.
 * @return ::KEL_SUCCESS, ::KEL_ENOMEM, or the errno of the failed socket. */
KEL_EXPORT kel_status_t kel_socket_create(kel_socket_t **new_sock, int family, int type,
                                          int protocol, kel_pool_t *p) KEL_NOEXCEPT;
/** Connects, within the socket's timeout. On ::KEL_TIMEUP the socket is left half-connected
 * and should be closed.
 * @param sock The socket.
 * @param sa   The address.
 * @retval KEL_SUCCESS
 * @retval KEL_EAGAIN with timeout 0, a connection that cannot be made at once goes on in the
 *         background: poll for ::KEL_POLLOUT and call again (::KEL_SUCCESS once it is made,
 *         its error if it failed).
 * @retval KEL_TIMEUP
 * @return Otherwise the connection's error (::KEL_ECONNREFUSED, ...). */
KEL_EXPORT kel_status_t kel_socket_connect(kel_socket_t *sock, kel_sockaddr_t *sa) KEL_NOEXCEPT;
/** Binds, with SO_REUSEADDR set.
 * @param sock The socket.
 * @param sa   The address; port 0 lets the kernel choose (see kel_socket_addr_get()).
 * @return ::KEL_SUCCESS, or the errno of the failed bind. */
KEL_EXPORT kel_status_t kel_socket_bind(kel_socket_t *sock, kel_sockaddr_t *sa) KEL_NOEXCEPT;
/** Listens for connections.
 * @param sock    The bound socket.
 * @param backlog Connections the kernel may queue.
 * @return ::KEL_SUCCESS, or the errno of the failed listen. */
KEL_EXPORT kel_status_t kel_socket_listen(kel_socket_t *sock, kel_int32_t backlog) KEL_NOEXCEPT;
/** Accepts one connection, within the listening socket's timeout.
 * @param new_sock Receives the new socket, which starts blocking.
 * @param sock     The listening socket.
 * @param p        The pool that owns the new socket.
 * @return ::KEL_SUCCESS, ::KEL_EAGAIN, ::KEL_TIMEUP, or the errno of the failed accept. */
KEL_EXPORT kel_status_t kel_socket_accept(kel_socket_t **new_sock, kel_socket_t *sock,
                                          kel_pool_t *p) KEL_NOEXCEPT;
/** The local or remote address of a socket.
 * @param sa    Receives the address, in the socket's pool (hostname null).
 * @param which ::KEL_LOCAL or ::KEL_REMOTE.
 * @param sock  The socket.
 * @return ::KEL_SUCCESS, ::KEL_EAFNOSUPPORT for an address neither IPv4 nor IPv6,
 *         ::KEL_ENOMEM, or the errno of the failed call. */
KEL_EXPORT kel_status_t kel_socket_addr_get(kel_sockaddr_t **sa, kel_interface_e which,
                                            kel_socket_t *sock) KEL_NOEXCEPT;
/** Turns a socket option on or off.
 * @param sock The socket.
 * @param opt  ::KEL_SO_KEEPALIVE, ::KEL_SO_REUSEADDR or ::KEL_TCP_NODELAY.
 * @param on   Nonzero for on.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL any other option.
 * @return Otherwise the errno of the failed setsockopt. */
KEL_EXPORT kel_status_t kel_socket_opt_set(kel_socket_t *sock, kel_int32_t opt,
                                           kel_int32_t on) KEL_NOEXCEPT;
/** Closes at once and drops the pool cleanup.
 * @param sock The socket.
 * @retval KEL_SUCCESS
 * @retval KEL_EBADF it was closed before. */
KEL_EXPORT kel_status_t kel_socket_close(kel_socket_t *sock) KEL_NOEXCEPT;

/** Sends vectors of bytes, all of them unless the timeout runs out or an error comes first.
 * @param sock The socket.
 * @param vec  The vectors (empty ones allowed).
 * @param nvec How many (any number).
 * @param len  Receives the bytes sent (fewer than asked when something stopped it).
 * @return ::KEL_SUCCESS, or what stopped it (::KEL_TIMEUP, ::KEL_EAGAIN, ::KEL_EPIPE,
 *         ::KEL_ECONNRESET, ...). */
KEL_EXPORT kel_status_t kel_socket_sendv(kel_socket_t *sock, const struct iovec *vec,
                                         kel_int32_t nvec, kel_size_t *len) KEL_NOEXCEPT;
/** Receives bytes, as soon as some are there.
 * @param sock The socket.
 * @param buf  Receives the bytes.
 * @param len  In: room in buf. Out: the count received; 0 on any failure.
 * @retval KEL_SUCCESS also at once when 0 bytes are asked for.
 * @retval KEL_EOF the peer has closed.
 * @retval KEL_EAGAIN with timeout 0, nothing to read.
 * @retval KEL_TIMEUP the timeout ran out.
 * @return Otherwise the errno of the failed receive. */
KEL_EXPORT kel_status_t kel_socket_recv(kel_socket_t *sock, char *buf,
                                        kel_size_t *len) KEL_NOEXCEPT;

/** Sets a socket's timeout.
 * @param sock The socket.
 * @param t    Microseconds; -1 (or any negative value) waits as long as it takes.
 * @retval KEL_SUCCESS
 * @retval KEL_EBADF it is closed. */
KEL_EXPORT kel_status_t kel_socket_timeout_set(kel_socket_t *sock, kel_interval_t t) KEL_NOEXCEPT;
/** A socket's timeout.
 * @param sock The socket.
 * @param t    Receives it, in microseconds.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_socket_timeout_get(kel_socket_t *sock, kel_interval_t *t) KEL_NOEXCEPT;

/** The system descriptor of a socket (for poll sets and diagnostics).
 * @param sock The socket.
 * @return The descriptor; -1 once closed. */
KEL_EXPORT int kel_socket_fd_get(const kel_socket_t *sock) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_NETWORK_IO_H */
