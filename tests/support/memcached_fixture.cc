// SPDX-License-Identifier: MIT
// The memcached CTest fixture: "start FILE" starts three servers on free loopback ports and
// lists them in FILE ("PID PORT" per line); "stop FILE" stops the servers FILE lists.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "memcached_fixture.h"

namespace {

constexpr int kServers = 3;

// Whether pid is a memcached process (so a stale list never makes us signal anything else).
bool is_memcached(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argv0;
    std::getline(in, argv0, '\0');
    return argv0.size() >= 9 && argv0.compare(argv0.size() - 9, 9, "memcached") == 0;
}

// Stops every server the file lists and removes it.
int stop(const std::string &file) {
    std::ifstream in(file);
    long pid = 0;
    unsigned port = 0;
    while (in >> pid >> port) {
        if (pid <= 0 || !is_memcached(pid)) continue;
        kill(static_cast<pid_t>(pid), SIGTERM);
        // Not our child any more: wait for it to be gone, then insist.
        for (int i = 0; i < 500 && kill(static_cast<pid_t>(pid), 0) == 0 && is_memcached(pid);
             ++i) {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (is_memcached(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    std::remove(file.c_str());
    return 0;
}

int start(const std::string &file) {
    stop(file);  // what an interrupted earlier run may have left
    kel::test::Memcached servers[kServers];
    for (kel::test::Memcached &s : servers) {
        if (!s.start()) {
            std::fprintf(stderr, "memcached_fixture: %s\n", s.error().c_str());
            return 1;
        }
    }
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp);
        for (const kel::test::Memcached &s : servers) out << s.pid() << ' ' << s.port() << '\n';
        if (!out) {
            std::fprintf(stderr, "memcached_fixture: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::perror("memcached_fixture: rename");
        return 1;
    }
    for (kel::test::Memcached &s : servers) {
        std::printf("memcached pid %d on 127.0.0.1:%u\n", static_cast<int>(s.pid()), s.port());
        s.detach();
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc == 3 ? argv[1] : "";
    if (what == "start") return start(argv[2]);
    if (what == "stop") return stop(argv[2]);
    std::fprintf(stderr, "usage: memcached_fixture start|stop FILE\n");
    return 2;
}
