// SPDX-License-Identifier: MIT
// Socket addresses and stream sockets, over real loopback connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kel_test.h"
#include "socket_pair.h"

namespace {

using kel::test::connect_pair;
using kel::test::listen_on;
using kel::test::SocketPair;

// Drives the kel_socket calls over real connections inside one process and checks the results
// against the system's own view through fcntl, getsockopt and poll. Most tests get a connected
// client and server from connect_pair, and some use listen_on for a bare listener. A generated
// byte pattern goes out through kel_socket_sendv and comes back through recv_all, so both order
// and count can be checked. Sockets belong to a pool, whose cleanup closes those a test leaves
// open. Lengths passed to receive calls go in as room and come out as bytes received, so they must
// be set again before each call.
class SocketTest : public kel::test::PoolTest {};

// A byte pattern that does not repeat with any short period, so a lost, doubled or reordered
// piece shows.
std::vector<char> pattern(size_t n) {
    std::vector<char> out(n);
    // The start value is fixed, so each call gives the same bytes, and it must not be zero,
    // because the shifts and exclusive-ors below would then give nothing but zeros.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

std::string address_text(const kel_sockaddr_t *sa) {
    // The buffer starts as an empty string, so a failed conversion gives empty text rather than
    // stray bytes. The IPv6 length is also enough for IPv4.
    char buf[INET6_ADDRSTRLEN] = "";
    const void *raw = sa->family == KEL_INET6 ? static_cast<const void *>(&sa->sa.sin6.sin6_addr)
                                              : static_cast<const void *>(&sa->sa.sin.sin_addr);
    inet_ntop(sa->family, raw, buf, sizeof buf);
    return buf;
}

// Reads until n bytes came or the socket reports anything but success.
kel_status_t recv_all(kel_socket_t *sock, char *buf, size_t n, size_t *got) {
    *got = 0;
    while (*got < n) {
        kel_size_t len = n - *got;
        // The count is added before the status is looked at, so bytes that came ahead of an end or
        // a timeout are reported in got along with that status.
        kel_status_t rv = kel_socket_recv(sock, buf + *got, &len);
        *got += len;
        if (rv != KEL_SUCCESS) return rv;
    }
    return KEL_SUCCESS;
}

bool has_ipv6_loopback(kel_pool_t *p) {
    kel_socket_t *sock = nullptr;
    // Listening on ::1 is itself the probe. The socket stays open until the pool p is cleaned up.
    return listen_on(&sock, nullptr, "::1", KEL_INET6, 1, p) == KEL_SUCCESS;
}

TEST_F(SocketTest, SockaddrInfoGetResolvesNamesAndLiterals) {
    struct Case {
        const char *host;
        kel_int32_t family;
        kel_status_t status;
        kel_int32_t want_family;
        const char *want_addr;
    };
    // A literal resolves only under its own family or KEL_UNSPEC, and a null host gives the
    // wildcard address of the family. Rows that fail leave the wanted address unset, since the
    // loop stops at the status for them.
    const Case cases[] = {
        {"127.0.0.1", KEL_INET, KEL_SUCCESS, KEL_INET, "127.0.0.1"},
        {"127.0.0.1", KEL_UNSPEC, KEL_SUCCESS, KEL_INET, "127.0.0.1"},
        {"::1", KEL_INET6, KEL_SUCCESS, KEL_INET6, "::1"},
        {"::1", KEL_UNSPEC, KEL_SUCCESS, KEL_INET6, "::1"},
        {"localhost", KEL_INET, KEL_SUCCESS, KEL_INET, "127.0.0.1"},
        {nullptr, KEL_INET, KEL_SUCCESS, KEL_INET, "0.0.0.0"},
        {nullptr, KEL_INET6, KEL_SUCCESS, KEL_INET6, "::"},
        {"127.0.0.1", KEL_INET6, KEL_EHOSTNOTFOUND, 0, nullptr},
        {"::1", KEL_INET, KEL_EHOSTNOTFOUND, 0, nullptr},
        // The .invalid domain never resolves (RFC 6761).
        {"no-such-host.invalid", KEL_UNSPEC, KEL_EHOSTNOTFOUND, 0, nullptr},
        {"127.0.0.1", 12345, KEL_EINVAL, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + " family " +
                     std::to_string(c.family));
        kel_sockaddr_t *sa = nullptr;
        ASSERT_EQ(kel_sockaddr_info_get(&sa, c.host, c.family, 8080, 0, pool_), c.status);
        if (c.status != KEL_SUCCESS) continue;
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(sa->family, c.want_family);
        EXPECT_EQ(sa->port, 8080);
        EXPECT_EQ(address_text(sa), c.want_addr);
        // The port field of the union is in network byte order while sa->port is in host order.
        // Read without ntohs on a little-endian machine, 8080 (0x1F90) would appear as 36895
        // (0x901F).
        const in_port_t wire =
            c.want_family == KEL_INET6 ? sa->sa.sin6.sin6_port : sa->sa.sin.sin_port;
        EXPECT_EQ(ntohs(wire), 8080);
        EXPECT_EQ(sa->salen,
                  c.want_family == KEL_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        if (c.host == nullptr) {
            EXPECT_EQ(sa->hostname, nullptr);
        } else {
            ASSERT_NE(sa->hostname, nullptr);
            EXPECT_STREQ(sa->hostname, c.host);
            // Equal text at a different address shows that the result holds a copy and does not
            // depend on the caller's string.
            EXPECT_NE(sa->hostname, c.host);
        }
        // One lookup can give several addresses, linked by next, and each one must be of a family
        // that the rest of the code can handle.
        for (const kel_sockaddr_t *e = sa; e != nullptr; e = e->next)
            EXPECT_TRUE(e->family == KEL_INET || e->family == KEL_INET6);
    }
    kel_sockaddr_t *sa = nullptr;
    EXPECT_EQ(kel_sockaddr_info_get(&sa, "127.0.0.1", KEL_INET, 80, 1, pool_), KEL_EINVAL);
}

TEST_F(SocketTest, SocketsAreCloseOnExec) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    for (kel_socket_t *s : {pair.client, pair.server}) {
        const int flags = fcntl(kel_socket_fd_get(s), F_GETFD);
        // This check has to come first: a failed fcntl gives -1, which has every bit set and would
        // pass the flag test below.
        ASSERT_GE(flags, 0);
        EXPECT_TRUE(flags & FD_CLOEXEC);
    }
}

TEST_F(SocketTest, AddressesOfBothEnds) {
    kel_socket_t *listener = nullptr;
    kel_sockaddr_t *listen_addr = nullptr;
    ASSERT_EQ(listen_on(&listener, &listen_addr, "127.0.0.1", KEL_INET, 4, pool_), KEL_SUCCESS);
    EXPECT_NE(listen_addr->port, 0);
    EXPECT_EQ(address_text(listen_addr), "127.0.0.1");

    kel_socket_t *client = nullptr;
    kel_socket_t *server = nullptr;
    ASSERT_EQ(kel_socket_create(&client, KEL_INET, KEL_SOCK_STREAM, KEL_PROTO_TCP, pool_),
              KEL_SUCCESS);
    // The system completes the handshake for a listening socket by itself, so connect can return
    // before accept is called and one thread is enough.
    ASSERT_EQ(kel_socket_connect(client, listen_addr), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_accept(&server, listener, pool_), KEL_SUCCESS);

    kel_sockaddr_t *client_local = nullptr, *client_remote = nullptr, *server_remote = nullptr;
    ASSERT_EQ(kel_socket_addr_get(&client_local, KEL_LOCAL, client), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_addr_get(&client_remote, KEL_REMOTE, client), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_addr_get(&server_remote, KEL_REMOTE, server), KEL_SUCCESS);
    EXPECT_EQ(client_remote->port, listen_addr->port);
    // The client never bound a port, so the system chose one. Both ends must name the same number.
    EXPECT_EQ(server_remote->port, client_local->port);
    EXPECT_EQ(address_text(server_remote), "127.0.0.1");
    EXPECT_EQ(server_remote->family, KEL_INET);

    kel_socket_t *unconnected = nullptr;
    ASSERT_EQ(kel_socket_create(&unconnected, KEL_INET, KEL_SOCK_STREAM, 0, pool_), KEL_SUCCESS);
    kel_sockaddr_t *none = nullptr;
    EXPECT_EQ(kel_socket_addr_get(&none, KEL_REMOTE, unconnected), KEL_ENOTCONN);
}

TEST_F(SocketTest, CloseIsImmediateAndPoolCleanupCloses) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    // The descriptor number is saved first, because the socket gives -1 once it is closed.
    const int fd = kel_socket_fd_get(pair.client);
    EXPECT_EQ(kel_socket_close(pair.client), KEL_SUCCESS);
    EXPECT_EQ(kel_socket_fd_get(pair.client), -1);
    // Asking the system about the old number shows that the descriptor was really closed and not
    // just forgotten by the socket object. Nothing may open a descriptor in between, or the number
    // could be in use again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(kel_socket_close(pair.client), KEL_EBADF);
    // The peer sees the connection end.
    char buf[8];
    kel_size_t len = sizeof buf;
    EXPECT_EQ(kel_socket_recv(pair.server, buf, &len), KEL_EOF);

    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    kel_socket_t *sock = nullptr;
    ASSERT_EQ(kel_socket_create(&sock, KEL_INET, KEL_SOCK_STREAM, 0, sub), KEL_SUCCESS);
    const int sub_fd = kel_socket_fd_get(sock);
    // Seeing the descriptor open here makes the later failure proof that destroying the pool
    // closed it.
    ASSERT_GE(fcntl(sub_fd, F_GETFD), 0);
    kel_pool_destroy(sub);
    EXPECT_EQ(fcntl(sub_fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SocketTest, OptionsAndTimeouts) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    const int fd = kel_socket_fd_get(pair.client);
    struct Case {
        kel_int32_t opt;
        int level, name;
    };
    // Each row pairs an option of the library with the system's level and name for it, so the
    // result can be read back without going through the library.
    const Case cases[] = {{KEL_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
                          {KEL_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
                          {KEL_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR}};
    for (const Case &c : cases) {
        for (int on : {1, 0}) {
            SCOPED_TRACE(std::to_string(c.opt) + " " + std::to_string(on));
            ASSERT_EQ(kel_socket_opt_set(pair.client, c.opt, on), KEL_SUCCESS);
            int value = -1;
            socklen_t len = sizeof value;
            ASSERT_EQ(getsockopt(fd, c.level, c.name, &value, &len), 0);
            // Only zero or not zero is compared, because a system may report an option that is on
            // as some value other than 1.
            EXPECT_EQ(value != 0, on != 0);
        }
    }
    EXPECT_EQ(kel_socket_opt_set(pair.client, 12345, 1), KEL_EINVAL);

    kel_interval_t t = 0;
    ASSERT_EQ(kel_socket_timeout_get(pair.client, &t), KEL_SUCCESS);
    // A new connection has no timeout, which is reported as -1.
    EXPECT_EQ(t, -1);
    for (kel_interval_t set : {kel_interval_t{0}, kel_interval_t{250000}, kel_interval_t{-7}}) {
        ASSERT_EQ(kel_socket_timeout_set(pair.client, set), KEL_SUCCESS);
        ASSERT_EQ(kel_socket_timeout_get(pair.client, &t), KEL_SUCCESS);
        // Any negative timeout means none and reads back as -1, so -7 becomes -1 while 0 and
        // 250000 are kept as given.
        EXPECT_EQ(t, set < 0 ? -1 : set);
    }
}

// Large sends of many vectors (more than the system takes in one call, with empty ones among
// them) arrive whole and in order, whether the socket blocks or waits within a timeout.
class SendvTest : public SocketTest, public ::testing::WithParamInterface<kel_interval_t> {};

TEST_P(SendvTest, ManyVectorsArriveWholeAndInOrder) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_timeout_set(pair.client, GetParam()), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_timeout_set(pair.server, GetParam()), KEL_SUCCESS);
    // Small buffers, so that sends stop part-way through vectors again and again.
    const int small = 16384;
    ASSERT_EQ(
        setsockopt(kel_socket_fd_get(pair.client), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(
        setsockopt(kel_socket_fd_get(pair.server), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

    const size_t total = 6 << 20;
    const std::vector<char> data = pattern(total);
    std::vector<iovec> vec;
    static const size_t kSizes[] = {0, 1, 7, 100, 1000, 4096, 5000, 0, 13, 1500, 8191};
    // One round of the eleven sizes covers 19908 bytes, so 6291456 bytes take 316 rounds and five
    // more vectors, 3481 in all. The index i moves on even for an empty vector, which leaves off
    // where it was.
    for (size_t off = 0, i = 0; off < total; ++i) {
        // The last vector is cut to what remains: 528 bytes are left after the full rounds, and
        // after 0, 1, 7 and 100 the size 1000 becomes 420.
        const size_t n = std::min(kSizes[i % std::size(kSizes)], total - off);
        // The system's iovec has no const form. Sending only reads the bytes, so dropping const
        // here changes nothing.
        vec.push_back({const_cast<char *>(data.data()) + off, n});
        off += n;
    }
    ASSERT_GT(vec.size(), size_t{IOV_MAX} * 2);

    std::vector<char> got(total);
    size_t received = 0;
    kel_status_t recv_rv = KEL_EFAILED;
    // A second thread has to read during the send, because 6 MiB do not fit in the small buffers
    // and a blocking send would never finish.
    std::thread reader([&] { recv_rv = recv_all(pair.server, got.data(), total, &received); });
    kel_size_t sent = 0;
    const kel_status_t send_rv =
        kel_socket_sendv(pair.client, vec.data(), static_cast<kel_int32_t>(vec.size()), &sent);
    kel_socket_close(pair.client);  // a failed send must not leave the reader waiting
    // The reader writes recv_rv, received and got, so none of them may be looked at before this
    // join.
    reader.join();
    EXPECT_EQ(send_rv, KEL_SUCCESS);
    EXPECT_EQ(sent, total);
    EXPECT_EQ(recv_rv, KEL_SUCCESS);
    ASSERT_EQ(received, total);
    EXPECT_TRUE(memcmp(got.data(), data.data(), total) == 0);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, SendvTest,
                         ::testing::Values(kel_interval_t{-1}, kel_interval_t{30000000}));

TEST_F(SocketTest, SendvOfNothing) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    char byte = 'x';
    const iovec empty[] = {{&byte, 0}, {&byte, 0}};
    // The length starts at 99 so that the zero expected below must have been written by the call.
    kel_size_t len = 99;
    EXPECT_EQ(kel_socket_sendv(pair.client, empty, 0, &len), KEL_SUCCESS);
    EXPECT_EQ(len, 0u);
    len = 99;
    // Two vectors without any bytes count as a finished send of nothing, not as an error or a
    // wait.
    EXPECT_EQ(kel_socket_sendv(pair.client, empty, 2, &len), KEL_SUCCESS);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(kel_socket_sendv(pair.client, empty, -1, &len), KEL_EINVAL);
}

// A send that cannot finish because the peer does not read stops with the timeout's status,
// and the count it gives is exactly what the peer then receives.
TEST_F(SocketTest, SendvStoppedByTimeoutCountsWhatWent) {
    struct Case {
        kel_interval_t timeout;
        kel_status_t status;
    };
    const Case cases[] = {{0, KEL_EAGAIN}, {20000, KEL_TIMEUP}};
    const size_t piece = 1 << 20;
    const size_t pieces = 64;  // far beyond what loopback buffers hold
    const std::vector<char> data = pattern(piece);
    // All 64 vectors point at the same 1 MiB, so the send offers 64 MiB without the test holding
    // that much.
    std::vector<iovec> vec(pieces, iovec{const_cast<char *>(data.data()), piece});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        SocketPair pair;
        ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_socket_timeout_set(pair.client, c.timeout), KEL_SUCCESS);
        kel_size_t sent = 0;
        EXPECT_EQ(kel_socket_sendv(pair.client, vec.data(), pieces, &sent), c.status);
        // The count must lie strictly between nothing and everything. Otherwise the send would not
        // have stopped part-way, and the checks below would prove little.
        ASSERT_GT(sent, 0u);
        ASSERT_LT(sent, piece * pieces);

        std::vector<char> got(sent);
        size_t received = 0;
        ASSERT_EQ(recv_all(pair.server, got.data(), sent, &received), KEL_SUCCESS);
        for (size_t off = 0; off < sent; off += piece) {
            // The data repeats every piece, so each stretch is compared with the start of data. If
            // 2.5 MiB went out, the stretches are 1 MiB, 1 MiB and 0.5 MiB.
            const size_t n = std::min(piece, sent - off);
            ASSERT_TRUE(memcmp(got.data() + off, data.data(), n) == 0) << "at " << off;
        }
        // Nothing beyond the count was sent.
        ASSERT_EQ(kel_socket_close(pair.client), KEL_SUCCESS);
        // With the client closed, a surplus byte would be received as a success, so the end of the
        // stream proves that the count was exact.
        char extra;
        kel_size_t len = 1;
        EXPECT_EQ(kel_socket_recv(pair.server, &extra, &len), KEL_EOF);
    }
}

TEST_F(SocketTest, RecvGivesEofAfterPeerCloses) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    char hello[] = "hello";
    const iovec vec[] = {{hello, 2}, {hello + 2, 3}};
    kel_size_t sent = 0;
    ASSERT_EQ(kel_socket_sendv(pair.server, vec, 2, &sent), KEL_SUCCESS);
    ASSERT_EQ(sent, 5u);
    ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);

    char buf[16];
    size_t got = 0;
    // The buffer asks for 16 bytes but only 5 were sent, so recv_all returns the end status
    // together with the 5 bytes it had gathered.
    EXPECT_EQ(recv_all(pair.client, buf, sizeof buf, &got), KEL_EOF);
    EXPECT_EQ(std::string(buf, got), "hello");
    kel_size_t len = sizeof buf;
    // The end of the stream is not used up by being reported once: a further read gives it again,
    // with length 0.
    EXPECT_EQ(kel_socket_recv(pair.client, buf, &len), KEL_EOF);
    EXPECT_EQ(len, 0u);
    len = 0;
    // A read of no bytes succeeds even at the end of the stream, since nothing was asked for.
    EXPECT_EQ(kel_socket_recv(pair.client, buf, &len), KEL_SUCCESS);
}

// With nothing to read or accept, timeout 0 reports KEL_EAGAIN at once and a short timeout
// reports KEL_TIMEUP.
TEST_F(SocketTest, TimeoutsWhenNothingIsReady) {
    struct Case {
        kel_interval_t timeout;
        kel_status_t status;
    };
    const Case cases[] = {{0, KEL_EAGAIN}, {20000, KEL_TIMEUP}};
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    kel_socket_t *listener = nullptr;
    ASSERT_EQ(listen_on(&listener, nullptr, "127.0.0.1", KEL_INET, 4, pool_), KEL_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        ASSERT_EQ(kel_socket_timeout_set(pair.client, c.timeout), KEL_SUCCESS);
        char buf[8];
        // The length is set for each case, because the failed receive writes 0 into it.
        kel_size_t len = sizeof buf;
        EXPECT_EQ(kel_socket_recv(pair.client, buf, &len), c.status);
        EXPECT_EQ(len, 0u);

        ASSERT_EQ(kel_socket_timeout_set(listener, c.timeout), KEL_SUCCESS);
        kel_socket_t *accepted = nullptr;
        EXPECT_EQ(kel_socket_accept(&accepted, listener, pool_), c.status);
        EXPECT_EQ(accepted, nullptr);
    }
    // Data that is there is read at once even with timeout 0.
    char byte = 'z';
    const iovec one = {&byte, 1};
    kel_size_t sent = 0;
    ASSERT_EQ(kel_socket_sendv(pair.server, &one, 1, &sent), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_timeout_set(pair.client, 0), KEL_SUCCESS);
    pollfd pfd{kel_socket_fd_get(pair.client), POLLIN, 0};
    // The byte may still be on its way when the send returns. Waiting for it here without a limit
    // keeps the read with timeout 0 from coming too early.
    ASSERT_EQ(poll(&pfd, 1, -1), 1);
    char buf = 0;
    kel_size_t len = 1;
    EXPECT_EQ(kel_socket_recv(pair.client, &buf, &len), KEL_SUCCESS);
    EXPECT_EQ(buf, 'z');
}

// A port with a bound socket that does not listen refuses connections, with or without a
// timeout (the timed connect learns it from the socket's error after waiting).
TEST_F(SocketTest, ConnectToClosedPortIsRefused) {
    kel_sockaddr_t *sa = nullptr;
    // Port 0 leaves the choice to the system when holder is bound, so the real number has to be
    // read back from the socket afterwards.
    ASSERT_EQ(kel_sockaddr_info_get(&sa, "127.0.0.1", KEL_INET, 0, 0, pool_), KEL_SUCCESS);
    kel_socket_t *holder = nullptr;
    ASSERT_EQ(kel_socket_create(&holder, KEL_INET, KEL_SOCK_STREAM, 0, pool_), KEL_SUCCESS);
    // While holder stays bound, no other program can take the port and start listening on it.
    ASSERT_EQ(kel_socket_bind(holder, sa), KEL_SUCCESS);
    kel_sockaddr_t *closed = nullptr;
    ASSERT_EQ(kel_socket_addr_get(&closed, KEL_LOCAL, holder), KEL_SUCCESS);
    for (kel_interval_t timeout : {kel_interval_t{-1}, kel_interval_t{30000000}}) {
        SCOPED_TRACE(timeout);
        kel_socket_t *sock = nullptr;
        // Each attempt gets a new socket, so the outcome of the first connect cannot affect the
        // second.
        ASSERT_EQ(kel_socket_create(&sock, KEL_INET, KEL_SOCK_STREAM, 0, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_socket_timeout_set(sock, timeout), KEL_SUCCESS);
        EXPECT_EQ(kel_socket_connect(sock, closed), KEL_ECONNREFUSED);
    }
}

// A listener whose queue is full lets further handshakes wait: a timed connect gives up with
// KEL_TIMEUP, and one with timeout 0 reports KEL_EAGAIN at once.
TEST_F(SocketTest, ConnectTimesOutAgainstFullQueue) {
    kel_socket_t *listener = nullptr;
    kel_sockaddr_t *addr = nullptr;
    ASSERT_EQ(listen_on(&listener, &addr, "127.0.0.1", KEL_INET, 0, pool_), KEL_SUCCESS);
    // Fill the queue (its length is the system's business) until a connect stalls.
    kel_status_t rv = KEL_SUCCESS;
    // Nobody accepts, and the sockets stay open in the pool, so each connection keeps its place in
    // the queue. The limit of 16 only keeps the loop from running on; the assertion after it
    // requires that a connect really stalled.
    for (int i = 0; i < 16 && rv == KEL_SUCCESS; ++i) {
        kel_socket_t *sock = nullptr;
        ASSERT_EQ(kel_socket_create(&sock, KEL_INET, KEL_SOCK_STREAM, 0, pool_), KEL_SUCCESS);
        ASSERT_EQ(kel_socket_timeout_set(sock, 200000), KEL_SUCCESS);
        rv = kel_socket_connect(sock, addr);
    }
    ASSERT_EQ(rv, KEL_TIMEUP);
    kel_socket_t *sock = nullptr;
    ASSERT_EQ(kel_socket_create(&sock, KEL_INET, KEL_SOCK_STREAM, 0, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_socket_timeout_set(sock, 0), KEL_SUCCESS);
    // The handshake cannot finish while the queue is full, so with no time to wait the connect is
    // reported as unfinished, not as failed.
    EXPECT_EQ(kel_socket_connect(sock, addr), KEL_EAGAIN);
    EXPECT_EQ(kel_socket_connect(sock, addr), KEL_EAGAIN);  // still under way
}

// Sending to a peer that has gone gives a status, never SIGPIPE (which would end the test
// program: its default action is left in place).
TEST_F(SocketTest, SendToClosedPeerGivesStatusNotSignal) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "peer reset" : "peer closed");
        SocketPair pair;
        ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
        if (reset) {
            // Lingering switched on with a time of zero makes close drop the connection with a
            // reset instead of ending it in the normal way.
            const linger hard{1, 0};
            ASSERT_EQ(setsockopt(kel_socket_fd_get(pair.server), SOL_SOCKET, SO_LINGER, &hard,
                                 sizeof hard),
                      0);
        }
        ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);
        char buf[4];
        kel_size_t len = sizeof buf;
        if (!reset) {
            ASSERT_EQ(kel_socket_recv(pair.client, buf, &len), KEL_EOF);
            // The peer answers the next segment with a reset.
            const iovec one = {buf, 1};
            kel_size_t sent = 0;
            // This send succeeds because the system only takes the byte into its buffer; the
            // peer's refusal arrives later.
            EXPECT_EQ(kel_socket_sendv(pair.client, &one, 1, &sent), KEL_SUCCESS);
        }
        // Asking for no events waits for the error or hang-up alone.
        pollfd pfd{kel_socket_fd_get(pair.client), 0, 0};
        // The wait makes sure that the reset has arrived. Without it the sends below could still
        // succeed.
        ASSERT_EQ(poll(&pfd, 1, -1), 1);
        // The first send may use up the error stored on the socket and the next then meet a closed
        // connection, so the two can give different statuses, and either one is accepted.
        for (int i = 0; i < 2; ++i) {
            const iovec one = {buf, 1};
            // The count starts at 7 so that the zero below shows that a failed send writes it.
            kel_size_t sent = 7;
            const kel_status_t rv = kel_socket_sendv(pair.client, &one, 1, &sent);
            EXPECT_TRUE(rv == KEL_EPIPE || rv == KEL_ECONNRESET) << "status " << rv;
            EXPECT_EQ(sent, 0u);
        }
    }
}

TEST_F(SocketTest, Ipv6Loopback) {
    if (!has_ipv6_loopback(pool_)) GTEST_SKIP() << "no ::1 on this machine";
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_, "::1", KEL_INET6), KEL_SUCCESS);
    char text[] = "over six";
    const iovec vec[] = {{text, 5}, {text + 5, 3}};
    kel_size_t sent = 0;
    ASSERT_EQ(kel_socket_sendv(pair.client, vec, 2, &sent), KEL_SUCCESS);
    char buf[8];
    size_t got = 0;
    // The text is exactly 8 bytes, the size of the buffer, so recv_all finishes with success while
    // the client is still open.
    ASSERT_EQ(recv_all(pair.server, buf, sizeof buf, &got), KEL_SUCCESS);
    EXPECT_EQ(std::string(buf, got), "over six");
    kel_sockaddr_t *remote = nullptr;
    ASSERT_EQ(kel_socket_addr_get(&remote, KEL_REMOTE, pair.server), KEL_SUCCESS);
    EXPECT_EQ(remote->family, KEL_INET6);
    EXPECT_EQ(address_text(remote), "::1");
}

}  // namespace
