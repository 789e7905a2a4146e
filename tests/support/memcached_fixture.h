// SPDX-License-Identifier: MIT
// memcached servers for the tests and benchmarks: start one on a free loopback port, stop,
// pause or kill it, and read the ports of the servers the CTest fixture started for the whole
// run.
//
// The fixture (memcached_fixture start|stop FILE, see memcached.cmake) writes one line
// "PID PORT" per server to KEL_TEST_BUILD_DIR/tests/memcached.servers; memcached_ports() reads
// the ports back. Test programs that must kill and restart a server start their own with
// Memcached, so the shared servers stay up for the other tests.
#ifndef KEL_TESTS_SUPPORT_MEMCACHED_FIXTURE_H
#define KEL_TESTS_SUPPORT_MEMCACHED_FIXTURE_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kel::test {

// Where the shared servers of the CTest fixture are listed.
inline std::string memcached_servers_file() {
    const char *dir = getenv("KEL_TEST_BUILD_DIR");
    return std::string(dir && *dir ? dir : ".") + "/tests/memcached.servers";
}

// The memcached program: KEL_MEMCACHED if set, else the first memcached on PATH, else the
// Debian location. Empty when none can be run.
inline std::string memcached_binary() {
    if (const char *own = getenv("KEL_MEMCACHED"); own && *own) {
        return access(own, X_OK) == 0 ? own : "";
    }
    const char *path = getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/sbin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) {
            std::string candidate = dirs.substr(start, end - start) + "/memcached";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// A loopback port nobody listens on right now (the kernel's choice for port 0).
inline unsigned free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    unsigned port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) == 0) {
        port = ntohs(sin.sin_port);
    }
    close(fd);
    return port;
}

// A socket listening on 127.0.0.1 with the given queue, on a port the kernel picks (in
// *port), its receive buffer set first when receive_buffer is above 0 (connections it accepts
// keep it); -1 when it cannot be made.
inline int loopback_listener(int backlog, unsigned *port, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receive_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sin.sin_port);
    return fd;
}

// Whether something accepts connections on the loopback port (of IPv6's ::1 with ipv6).
inline bool loopback_port_answers(unsigned port, bool ipv6 = false) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (ipv6) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_loopback;
        sin6.sin6_port = htons(static_cast<uint16_t>(port));
        ok = connect(fd, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) == 0;
    } else {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<uint16_t>(port));
        ok = connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
    }
    close(fd);
    return ok;
}

// Whether this machine has IPv6's loopback address to listen on.
inline bool ipv6_loopback_usable() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) == 0;
    close(fd);
    return ok;
}

// One memcached process on 127.0.0.1, stopped when the object goes.
class Memcached {
  public:
    Memcached() = default;
    ~Memcached() { stop(); }
    Memcached(const Memcached &) = delete;
    Memcached &operator=(const Memcached &) = delete;

    // Starts the server on port (0: a free one; a taken free port is retried with another) of
    // 127.0.0.1, or of ::1 with ipv6. Returns false with a message in error() if it cannot be
    // started.
    bool start(unsigned port = 0, bool ipv6 = false) {
        ipv6_ = ipv6;
        const std::string bin = memcached_binary();
        if (bin.empty()) {
            error_ = "memcached not found (install the memcached package: scripts/deps)";
            return false;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            const unsigned p = port != 0 ? port : free_loopback_port();
            if (p == 0) continue;
            if (launch(bin, p)) return true;
            if (port != 0) break;
        }
        return false;
    }

    // Stops the server politely and waits for it to exit.
    void stop() { end(SIGTERM); }
    // Kills it at once, as a crash would, and waits for it to be gone.
    void kill_now() { end(SIGKILL); }
    // Stops it where it is (SIGSTOP), as a hung or swapped-out server would be: connections
    // are still taken by the kernel, but nothing is read or answered until resume().
    void pause() {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    // Leaves the server running when the object goes (the fixture's servers outlive it).
    void detach() { pid_ = -1; }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    unsigned port() const { return port_; }
    const std::string &error() const { return error_; }

  private:
    bool launch(const std::string &bin, unsigned port) {
        const std::string port_text = std::to_string(port);
        // 2 MiB items so that 1 MB values (plus the item header) fit; no UDP.
        std::vector<std::string> args = {bin,   "-l",      ipv6_ ? "::1" : "127.0.0.1",
                                         "-p",  port_text, "-U",
                                         "0",   "-m",      "64",
                                         "-I",  "2m",      "-c",
                                         "4096"};
        if (geteuid() == 0) {
            args.push_back("-u");
            args.push_back("nobody");
        }
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        const pid_t pid = fork();
        if (pid < 0) {
            error_ = std::string("fork: ") + strerror(errno);
            return false;
        }
        if (pid == 0) {
            // Its own session and no inherited output, so whoever waits for our output (CTest)
            // does not wait for the server too.
            setsid();
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Ready when it accepts a connection; gone when it exits first (port taken, bad
        // option). Give it up to ten seconds.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                error_ = bin + " on port " + port_text + " exited at once (status " +
                         std::to_string(status) + ")";
                return false;
            }
            if (loopback_port_answers(port, ipv6_)) {
                pid_ = pid;
                port_ = port;
                return true;
            }
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        error_ = bin + " on port " + port_text + " did not start listening";
        return false;
    }

    void end(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        ::kill(pid_, SIGCONT);  // a paused server takes the signal only once it runs
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    unsigned port_ = 0;
    bool ipv6_ = false;
    std::string error_;
};

// The ports of the fixture's servers, in the order they were started; empty when the fixture
// did not run.
inline std::vector<unsigned> memcached_ports() {
    std::vector<unsigned> ports;
    std::ifstream in(memcached_servers_file());
    long pid = 0;
    unsigned port = 0;
    while (in >> pid >> port) ports.push_back(port);
    return ports;
}

}  // namespace kel::test

#endif  // KEL_TESTS_SUPPORT_MEMCACHED_FIXTURE_H
