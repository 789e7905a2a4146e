// SPDX-License-Identifier: MIT
// Loopback connections for the socket and poll set tests: a listener on a port the kernel
// picks, and a connected pair of sockets through it.
#ifndef KEL_TESTS_RUNTIME_SOCKET_PAIR_H
#define KEL_TESTS_RUNTIME_SOCKET_PAIR_H

#include "kel.h"

namespace kel::test {

// A listening stream socket on the literal address host, port chosen by the kernel; *addr
// (if not null) gets the address it listens on.
inline kel_status_t listen_on(kel_socket_t **out, kel_sockaddr_t **addr, const char *host,
                              kel_int32_t family, kel_int32_t backlog, kel_pool_t *p) {
    kel_sockaddr_t *sa = nullptr;
    kel_status_t rv = kel_sockaddr_info_get(&sa, host, family, 0, 0, p);
    if (rv != KEL_SUCCESS) return rv;
    kel_socket_t *sock = nullptr;
    rv = kel_socket_create(&sock, sa->family, KEL_SOCK_STREAM, KEL_PROTO_TCP, p);
    if (rv == KEL_SUCCESS) rv = kel_socket_bind(sock, sa);
    if (rv == KEL_SUCCESS) rv = kel_socket_listen(sock, backlog);
    kel_sockaddr_t *bound = nullptr;
    if (rv == KEL_SUCCESS) rv = kel_socket_addr_get(&bound, KEL_LOCAL, sock);
    if (rv != KEL_SUCCESS) return rv;
    *out = sock;
    if (addr != nullptr) *addr = bound;
    return KEL_SUCCESS;
}

// Both ends of one loopback TCP connection.
struct SocketPair {
    kel_socket_t *client = nullptr;
    kel_socket_t *server = nullptr;
};

inline kel_status_t connect_pair(SocketPair *pair, kel_pool_t *p, const char *host = "127.0.0.1",
                                 kel_int32_t family = KEL_INET) {
    kel_socket_t *listener = nullptr;
    kel_sockaddr_t *addr = nullptr;
    kel_status_t rv = listen_on(&listener, &addr, host, family, 4, p);
    if (rv != KEL_SUCCESS) return rv;
    rv = kel_socket_create(&pair->client, addr->family, KEL_SOCK_STREAM, KEL_PROTO_TCP, p);
    if (rv == KEL_SUCCESS) rv = kel_socket_connect(pair->client, addr);
    if (rv == KEL_SUCCESS) rv = kel_socket_accept(&pair->server, listener, p);
    kel_socket_close(listener);
    return rv;
}

}  // namespace kel::test

#endif  // KEL_TESTS_RUNTIME_SOCKET_PAIR_H
