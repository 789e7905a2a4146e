// SPDX-License-Identifier: MIT
// Loopback round trips through kel sockets (kel_socket_sendv, kel_socket_recv) beside the same
// traffic through raw writev and recv. Both sides talk to the same kind of echo thread, so the
// difference is the cost of the socket layer.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "kel.h"

namespace {

constexpr size_t kHeader = 16;  // every message goes as a header vector and a body vector

// Sends back whatever arrives on fd until the peer closes.
void echo(int fd) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) return;
            off += w;
        }
    }
}

void nodelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One loopback connection with an echo thread on its far end, for the whole run.
struct Connection {
    kel_pool_t *pool = nullptr;
    kel_socket_t *client = nullptr;
    kel_socket_t *server = nullptr;
    std::thread echoer;

    bool open() {
        if (kel_pool_create(&pool, nullptr) != KEL_SUCCESS) return false;
        kel_sockaddr_t *sa = nullptr, *bound = nullptr;
        kel_socket_t *listener = nullptr;
        if (kel_sockaddr_info_get(&sa, "127.0.0.1", KEL_INET, 0, 0, pool) != KEL_SUCCESS ||
            kel_socket_create(&listener, KEL_INET, KEL_SOCK_STREAM, 0, pool) != KEL_SUCCESS ||
            kel_socket_bind(listener, sa) != KEL_SUCCESS ||
            kel_socket_listen(listener, 1) != KEL_SUCCESS ||
            kel_socket_addr_get(&bound, KEL_LOCAL, listener) != KEL_SUCCESS ||
            kel_socket_create(&client, KEL_INET, KEL_SOCK_STREAM, 0, pool) != KEL_SUCCESS ||
            kel_socket_connect(client, bound) != KEL_SUCCESS ||
            kel_socket_accept(&server, listener, pool) != KEL_SUCCESS)
            return false;
        kel_socket_close(listener);
        nodelay(kel_socket_fd_get(client));
        nodelay(kel_socket_fd_get(server));
        echoer = std::thread(echo, kel_socket_fd_get(server));
        return true;
    }
    ~Connection() {
        if (client != nullptr) kel_socket_close(client);
        if (echoer.joinable()) echoer.join();
        if (pool != nullptr) kel_pool_destroy(pool);
    }
};

Connection &connection() {
    static Connection *c = [] {
        auto *made = new Connection;
        if (!made->open()) {
            std::fprintf(stderr, "runtime_net_bench: no loopback connection\n");
            std::exit(1);
        }
        return made;
    }();
    return *c;
}

struct Message {
    std::vector<char> out, in;
    iovec vec[2];
    explicit Message(size_t size) : out(size, 'k'), in(size) {
        vec[0] = {out.data(), kHeader};
        vec[1] = {out.data() + kHeader, size - kHeader};
    }
};

void BM_RoundTripKel(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    Message m(size);
    kel_socket_t *sock = connection().client;
    for (auto _ : state) {
        kel_size_t sent = 0;
        if (kel_socket_sendv(sock, m.vec, 2, &sent) != KEL_SUCCESS || sent != size) {
            state.SkipWithError("send failed");
            break;
        }
        for (size_t got = 0; got < size;) {
            kel_size_t len = size - got;
            if (kel_socket_recv(sock, m.in.data() + got, &len) != KEL_SUCCESS) {
                state.SkipWithError("recv failed");
                return;
            }
            got += len;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_RoundTripRaw(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    Message m(size);
    const int fd = kel_socket_fd_get(connection().client);
    for (auto _ : state) {
        if (writev(fd, m.vec, 2) != static_cast<ssize_t>(size)) {
            state.SkipWithError("writev failed");
            break;
        }
        for (size_t got = 0; got < size;) {
            const ssize_t n = recv(fd, m.in.data() + got, size - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                return;
            }
            got += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

int main(int argc, char **argv) {
    // Repetitions interleave at random, so slow drift of the machine hits both alike.
    // Throughput counts wall time: a round trip is mostly waiting for the echo thread, which
    // the calling thread's CPU time would leave out.
    for (int64_t size : {64, 1024, 16384, 262144}) {
        benchmark::RegisterBenchmark("BM_SocketRoundTrip/kel", BM_RoundTripKel)
            ->Arg(size)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_SocketRoundTrip/raw", BM_RoundTripRaw)
            ->Arg(size)
            ->UseRealTime();
    }
    return kel::bench::run(argc, argv);
}
