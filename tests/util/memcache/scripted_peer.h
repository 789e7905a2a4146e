// SPDX-License-Identifier: MIT
// A scripted memcache peer for the tests that need exact bytes or faults a real server never
// produces: a loopback listener that records every request it receives and answers each with
// the next reply of its script (after a pause, when the script says so), then keeps the
// connection, closes it, or stalls on it.
//
// Requests are framed as the text protocol frames them: one line, and for the storage commands
// also the data block and its line end that the header announces. "quit" lines are counted,
// not recorded, and end the connection. A request beyond the script is answered with
// "SERVER_ERROR unscripted". Each connection is served by a thread of its own, so a client may
// hold several connections at once.
#ifndef KEL_TESTS_UTIL_MEMCACHE_SCRIPTED_PEER_H
#define KEL_TESTS_UTIL_MEMCACHE_SCRIPTED_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kel_memcache.h"
#include "kel_test.h"
#include "memcached_fixture.h"

namespace kel::test {

class ScriptedPeer {
  public:
    // What the peer does after sending a reply.
    enum class After {
        kKeep,   // go on reading requests
        kClose,  // close the connection
        kStall,  // neither read nor write until unstall() or until the peer goes; then close
    };

    ScriptedPeer() {
        listener_ = loopback_listener(16, &port_);
        if (listener_ < 0) std::abort();  // the tests cannot run without a loopback listener
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~ScriptedPeer() {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
            for (int fd : open_) shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
        for (std::thread &t : workers_) t.join();
    }

    // The longest any wait for the client's doing lasts before the test fails.
    static constexpr std::chrono::milliseconds kDeadline = kWaitLimit;

    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    unsigned port() const { return port_; }

    // Appends a reply to the script, sent pause after its request came in.
    void reply(std::string bytes, After after = After::kKeep,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        std::lock_guard<std::mutex> g(m_);
        script_.push_back(Step{std::move(bytes), after, pause});
    }
    // Ends every stall: the stalled connections close.
    void unstall() {
        {
            std::lock_guard<std::mutex> g(m_);
            unstalled_ = true;
        }
        changed_.notify_all();
    }

    // The requests received so far, in order of arrival.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    // Connections accepted so far.
    int connections() {
        std::lock_guard<std::mutex> g(m_);
        return connections_;
    }
    // Waits until n "quit" lines have arrived in all, and returns how many have; a test
    // failure names what did not come within kDeadline.
    int wait_quits(int n) {
        std::unique_lock<std::mutex> g(m_);
        if (!changed_.wait_for(g, kDeadline, [&] { return quits_ >= n || stopping_; })) {
            ADD_FAILURE() << "the peer did not receive " << n << " \"quit\" lines within "
                          << kDeadline.count() << " ms (it received " << quits_ << ")";
        }
        return quits_;
    }
    // Waits until n requests have arrived in all, as wait_quits does.
    int wait_requests(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        if (!changed_.wait_for(g, kDeadline, [&] { return requests_.size() >= n || stopping_; })) {
            ADD_FAILURE() << "the peer did not receive " << n << " requests within "
                          << kDeadline.count() << " ms (it received " << requests_.size() << ")";
        }
        return static_cast<int>(requests_.size());
    }
    // Waits until n connections have ended (closed by either side), as wait_quits does.
    void wait_closed(int n) {
        std::unique_lock<std::mutex> g(m_);
        if (!changed_.wait_for(g, kDeadline, [&] { return closed_ >= n || stopping_; })) {
            ADD_FAILURE() << n << " connections to the peer did not end within "
                          << kDeadline.count() << " ms (" << closed_ << " did)";
        }
    }

  private:
    struct Step {
        std::string bytes;
        After after;
        std::chrono::milliseconds pause;
    };

    void accept_loop() {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> g(m_);
            if (fd < 0 || stopping_) {
                if (fd >= 0) close(fd);
                return;
            }
            ++connections_;
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads one request into *req from the bytes buffered in *in and the socket; false at the
    // end of the connection.
    static bool read_request(int fd, std::string *in, std::string *req) {
        size_t need = 0;  // bytes of the whole request once its header line is known
        for (;;) {
            if (need == 0) {
                const size_t eol = in->find("\r\n");
                if (eol != std::string::npos) {
                    need = eol + 2 + data_bytes(in->substr(0, eol));
                }
            }
            if (need != 0 && in->size() >= need) {
                *req = in->substr(0, need);
                in->erase(0, need);
                return true;
            }
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in->append(buf, static_cast<size_t>(n));
        }
    }

    // The data block (and its line end) a storage command's header line announces: its fifth
    // field.
    static size_t data_bytes(const std::string &line) {
        static const char *const kStorage[] = {"set ", "add ", "replace ", "append ", "prepend "};
        bool storage = false;
        for (const char *word : kStorage) storage |= line.rfind(word, 0) == 0;
        if (!storage) return 0;
        size_t pos = 0;
        for (int field = 0; field < 4; ++field) {
            pos = line.find(' ', pos);
            if (pos == std::string::npos) return 0;
            while (pos < line.size() && line[pos] == ' ') ++pos;
        }
        return std::strtoull(line.c_str() + pos, nullptr, 10) + 2;
    }

    static bool send_all(int fd, const std::string &bytes) {
        for (size_t off = 0; off < bytes.size();) {
            const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        std::string in, req;
        while (read_request(fd, &in, &req)) {
            Step step{"SERVER_ERROR unscripted\r\n", After::kKeep, std::chrono::milliseconds(0)};
            {
                std::lock_guard<std::mutex> g(m_);
                if (req == "quit\r\n") {
                    ++quits_;
                    changed_.notify_all();
                    break;
                }
                requests_.push_back(req);
                changed_.notify_all();
                if (!script_.empty()) {
                    step = std::move(script_.front());
                    script_.pop_front();
                }
            }
            if (step.pause.count() > 0) {
                // A server slow to answer; the wait ends early when the peer goes.
                std::unique_lock<std::mutex> g(m_);
                changed_.wait_for(g, step.pause, [&] { return stopping_; });
            }
            if (!send_all(fd, step.bytes) || step.after == After::kClose) break;
            if (step.after == After::kStall) {
                std::unique_lock<std::mutex> g(m_);
                changed_.wait(g, [&] { return stopping_ || unstalled_; });
                break;
            }
        }
        std::lock_guard<std::mutex> g(m_);
        for (int &open : open_) {
            if (open == fd) open = -1;
        }
        close(fd);
        ++closed_;
        changed_.notify_all();
    }

    int listener_ = -1;
    unsigned port_ = 0;
    std::thread acceptor_;
    std::mutex m_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool unstalled_ = false;
    std::deque<Step> script_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    int connections_ = 0;
    int quits_ = 0;
    int closed_ = 0;
};

// Checks that the client threw its connection to peer away: once peer's stalled connections
// have closed, the next exchange with ms ("version") comes on connection number connections.
inline void expect_connection_replaced(ScriptedPeer &peer, kel_memcache_server_t *ms,
                                       kel_pool_t *pool, int connections) {
    peer.unstall();
    peer.wait_closed(connections - 1);
    peer.reply("VERSION 1\r\n");
    char *text = nullptr;
    EXPECT_EQ(kel_memcache_version(ms, pool, &text), KEL_SUCCESS);
    EXPECT_EQ(peer.connections(), connections);
}

}  // namespace kel::test

#endif  // KEL_TESTS_UTIL_MEMCACHE_SCRIPTED_PEER_H
