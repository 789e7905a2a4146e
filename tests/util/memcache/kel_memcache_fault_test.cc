// SPDX-License-Identifier: MIT
// The memcache client against peers that fail it or try to fool it, with exact bytes and
// timing: servers that accept and never answer, answer late or stop in the middle, cannot be
// connected to, read a large request slowly, send values for keys nobody asked them for, or
// announce values larger than any memory. Every call must come back, within the time-outs
// set, with a status that says what happened.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kel_memcache.h"
#include "peer_fixture.h"

namespace {

using kel::test::ScriptedPeer;
using After = ScriptedPeer::After;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr kel_interval_t kMs = 1000;  // microseconds

// Runs call on a thread of its own and gives how long it took. A call that has not returned
// within limit would hang the suite: the program says what did not happen and ends.
milliseconds bounded(const std::string &what, milliseconds limit, std::function<void()> call) {
    const Clock::time_point start = Clock::now();
    std::packaged_task<void()> task(std::move(call));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: %s did not return within %lld ms\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A listener whose queue of connections is full, so a new connection is never completed: a
// server too busy to take one more.
class FullListener {
  public:
    FullListener() : fd_(kel::test::loopback_listener(0, &port_)) {
        if (fd_ < 0) std::abort();
        // The one connection the queue holds; it is never accepted.
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<uint16_t>(port_));
        if (connect(filler_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) std::abort();
    }
    ~FullListener() {
        close(filler_);
        close(fd_);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;
    unsigned port() const { return port_; }

  private:
    unsigned port_ = 0;
    int fd_;
    int filler_ = -1;
};

// A peer for one large request that it reads slowly: its receive buffer is small, so the
// client's send waits on it; it reads nothing until its pause has passed or it is released,
// then reads the request line, answers it, and records every byte that arrives until the
// client closes the connection.
class SlowReader {
  public:
    SlowReader(std::string reply, milliseconds pause)
        : fd_(kel::test::loopback_listener(4, &port_, 4096)), reply_(std::move(reply)) {
        if (fd_ < 0) std::abort();
        thread_ = std::thread([this, pause] { serve(pause); });
    }
    ~SlowReader() {
        release();
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    SlowReader(const SlowReader &) = delete;
    SlowReader &operator=(const SlowReader &) = delete;
    unsigned port() const { return port_; }

    // Starts reading now.
    void release() {
        {
            std::lock_guard<std::mutex> g(m_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Every byte that came before the client closed; a test failure when it has not closed
    // within the deadline.
    std::string received() {
        std::unique_lock<std::mutex> g(m_);
        if (!changed_.wait_for(g, ScriptedPeer::kDeadline, [&] { return closed_; })) {
            ADD_FAILURE() << "the client did not close its connection to the slow reader within "
                          << ScriptedPeer::kDeadline.count() << " ms";
        }
        return received_;
    }

  private:
    void serve(milliseconds pause) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::unique_lock<std::mutex> g(m_);
            changed_.wait_for(g, pause, [&] { return released_; });
        }
        bool answered = false;
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::lock_guard<std::mutex> g(m_);
            // The line end is looked for only where it can be: in what just came, or across
            // its start.
            const size_t from = received_.empty() ? 0 : received_.size() - 1;
            received_.append(buf, static_cast<size_t>(n));
            if (!answered && received_.find("\r\n", from) != std::string::npos) {
                answered = true;
                send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
        }
        close(fd);
        std::lock_guard<std::mutex> g(m_);
        closed_ = true;
        changed_.notify_all();
    }

    unsigned port_ = 0;
    int fd_;
    std::string reply_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable changed_;
    bool released_ = false;
    bool closed_ = false;
    std::string received_;
};

class FaultTest : public kel::test::PeerFixture {
  protected:
    // The request a multi-get of every key of the table sends one server.
    std::string request_of_table() {
        std::string request = "get";
        for (const std::string &k : table_order()) request += " " + k;
        return request + "\r\n";
    }
};

// Keys beginning with 'a' go to the first server, all others to the second.
kel_uint32_t by_first_letter(void *, const char *key, kel_size_t) {
    return key[0] == 'a' ? 2 : 1;
}

TEST_F(FaultTest, SettingsRefuseValuesOutOfRange) {
    kel_memcache_t *mc = make_client({});
    struct Case {
        kel_interval_t connect, io;
        kel_status_t want;
    } cases[] = {
        {-2, 0, KEL_EINVAL},        {0, -2, KEL_EINVAL}, {INT64_MIN, -1, KEL_EINVAL},
        {-1, -1, KEL_SUCCESS},      {0, 0, KEL_SUCCESS}, {INT64_MAX, INT64_MAX, KEL_SUCCESS},
        {1000000, -1, KEL_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.connect) + " " + std::to_string(c.io));
        EXPECT_EQ(kel_memcache_timeouts_set(mc, c.connect, c.io), c.want);
    }
    EXPECT_EQ(kel_memcache_dead_retry_set(mc, -1), KEL_EINVAL);
    EXPECT_EQ(kel_memcache_dead_retry_set(mc, INT64_MIN), KEL_EINVAL);
    EXPECT_EQ(kel_memcache_dead_retry_set(mc, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_dead_retry_set(mc, INT64_MAX), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_value_max_set(mc, 0), KEL_SUCCESS);
}

// Against a server that takes the request and never answers, every command fails with the
// time-out once the I/O time-out has passed: the client commands mark the server dead, the
// server commands leave it live; the connection is never used again.
TEST_F(FaultTest, SilentServerTimesOutEveryCommand) {
    using Command = std::function<kel_status_t(kel_memcache_t *, kel_pool_t *)>;
    struct Case {
        const char *name;
        Command run;
        bool marks_dead;
    } cases[] = {
        {"get",
         [](kel_memcache_t *mc, kel_pool_t *p) {
             char *data = nullptr;
             kel_size_t len = 0;
             return kel_memcache_getp(mc, p, "k", &data, &len, nullptr);
         },
         true},
        {"set",
         [](kel_memcache_t *mc, kel_pool_t *) { return kel_memcache_set(mc, "k", "v", 1, 0, 0); },
         true},
        {"delete", [](kel_memcache_t *mc, kel_pool_t *) { return kel_memcache_delete(mc, "k", 0); },
         true},
        {"incr",
         [](kel_memcache_t *mc, kel_pool_t *) { return kel_memcache_incr(mc, "k", 1, nullptr); },
         true},
        {"version",
         [](kel_memcache_t *mc, kel_pool_t *p) {
             char *text = nullptr;
             return kel_memcache_version(mc->servers[0], p, &text);
         },
         false},
        {"stats",
         [](kel_memcache_t *mc, kel_pool_t *p) {
             return kel_memcache_stats(mc->servers[0], p, nullptr);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.reply("", After::kStall);
        kel_memcache_t *mc = make_client({peer.port()});
        ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 150 * kMs), KEL_SUCCESS);
        kel_status_t rv = KEL_SUCCESS;
        const milliseconds took = bounded(std::string(c.name) + " on a silent server",
                                          milliseconds(10000), [&] { rv = c.run(mc, pool_); });
        EXPECT_EQ(rv, KEL_TIMEUP);
        EXPECT_GE(took, milliseconds(140));
        EXPECT_LT(took, milliseconds(5000));
        EXPECT_EQ(mc->servers[0]->status, c.marks_dead ? KEL_MEMCACHE_DEAD : KEL_MEMCACHE_LIVE);
        // The check that follows waits for a real answer: a busy machine may take longer than
        // the short time-out to schedule the peer.
        ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 10000 * kMs), KEL_SUCCESS);
        kel::test::expect_connection_replaced(peer, mc->servers[0], pool_, 2);
    }
}

// The time-outs hold for every server of the client, the ones added before they were set and
// the ones added after.
TEST_F(FaultTest, TimeoutsHoldForServersAddedBeforeAndAfter) {
    ScriptedPeer before, after;
    before.reply("", After::kStall);
    after.reply("", After::kStall);
    kel_memcache_t *mc = make_client({before.port()}, 2);
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 100 * kMs), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_add_server(mc, make_server(after.port())), KEL_SUCCESS);
    for (kel_memcache_server_t *ms : {mc->servers[0], mc->servers[1]}) {
        char *text = nullptr;
        kel_status_t rv = KEL_SUCCESS;
        bounded("version on a silent server", milliseconds(10000),
                [&] { rv = kel_memcache_version(ms, pool_, &text); });
        EXPECT_EQ(rv, KEL_TIMEUP);
    }
}

// A server that cannot take another connection: connecting gives up after the connect
// time-out, and the server is marked dead.
TEST_F(FaultTest, ConnectGivesUpAfterTheConnectTimeout) {
    FullListener full;
    kel_memcache_t *mc = make_client({full.port()});
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 200 * kMs, -1), KEL_SUCCESS);
    kel_status_t rv = KEL_SUCCESS;
    const milliseconds took = bounded("set to a full listener", milliseconds(10000),
                                      [&] { rv = kel_memcache_set(mc, "k", "v", 1, 0, 0); });
    EXPECT_EQ(rv, KEL_TIMEUP);
    EXPECT_GE(took, milliseconds(190));
    EXPECT_LT(took, milliseconds(5000));
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_DEAD);
}

// The probe of a dead server waits for its answer no longer than the I/O time-out, or a
// second when there is none; the server stays dead.
TEST_F(FaultTest, ProbeOfASilentServerIsBounded) {
    struct Case {
        kel_interval_t io;
        milliseconds at_least, at_most;
    } cases[] = {
        {200 * kMs, milliseconds(190), milliseconds(5000)},
        {-1, milliseconds(KEL_MEMCACHE_PROBE_WAIT / 1000 - 10), milliseconds(8000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.io);
        ScriptedPeer peer;
        peer.reply("", After::kStall);
        kel_memcache_t *mc = make_client({peer.port()});
        ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, c.io), KEL_SUCCESS);
        kel_memcache_server_t *ms = mc->servers[0];
        kel_memcache_disable_server(mc, ms);
        ms->dead_time = kel_time_now() - KEL_MEMCACHE_RETRY_DELAY - 1000;
        kel_memcache_server_t *chosen = ms;
        const milliseconds took = bounded("selection probing a silent server", milliseconds(20000),
                                          [&] { chosen = kel_memcache_find_server_hash(mc, 1); });
        EXPECT_EQ(chosen, nullptr);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
        EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);
        EXPECT_EQ(peer.requests(), std::vector<std::string>{"version\r\n"});
    }
}

// While one caller probes a dead server, the others that meet it go on to the next live
// server at once instead of waiting for the probe.
TEST_F(FaultTest, OthersGoOnWhileADeadServerIsProbed) {
    ScriptedPeer slow, live;
    slow.reply("", After::kStall);  // the probe's "version" is never answered
    kel_memcache_t *mc = make_client({slow.port(), live.port()});
    mc->hash_fn = by_first_letter;
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 30000 * kMs), KEL_SUCCESS);
    kel_memcache_server_t *dead = mc->servers[0];
    kel_memcache_disable_server(mc, dead);
    dead->dead_time = kel_time_now() - KEL_MEMCACHE_RETRY_DELAY - 1000;

    std::atomic<bool> probe_done{false};
    std::thread prober([&] {
        kel_memcache_find_server_hash(mc, by_first_letter(nullptr, "a", 1));
        probe_done = true;
    });
    slow.wait_requests(1);  // the probe is waiting for its answer now
    live.reply("STORED\r\n");
    kel_status_t rv = KEL_SUCCESS;
    bounded("a set meeting a server under probe", milliseconds(10000),
            [&] { rv = kel_memcache_set(mc, "a1", "v", 1, 0, 0); });
    EXPECT_EQ(rv, KEL_SUCCESS);
    EXPECT_FALSE(probe_done) << "the set waited for the probe";
    EXPECT_EQ(live.requests(), std::vector<std::string>{"set a1 0 0 1 \r\nv\r\n"});
    // The probe ends when its connection does.
    slow.unstall();
    prober.join();
    EXPECT_EQ(dead->status, KEL_MEMCACHE_DEAD);
}

// The pause before a dead server is probed again is the client's to set.
TEST_F(FaultTest, DeadRetryPauseIsSettable) {
    ScriptedPeer peer;
    kel_memcache_t *mc = make_client({peer.port()});
    kel_memcache_server_t *ms = mc->servers[0];
    ASSERT_EQ(kel_memcache_dead_retry_set(mc, 60 * 1000 * kMs), KEL_SUCCESS);
    kel_memcache_disable_server(mc, ms);
    // Dead for longer than the usual pause, but not for the one set.
    ms->dead_time = kel_time_now() - 2 * KEL_MEMCACHE_RETRY_DELAY;
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 1), nullptr);
    EXPECT_EQ(peer.connections(), 0);
    ms->dead_time = kel_time_now() - 61 * 1000 * kMs;
    peer.reply("VERSION 1\r\n");
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 1), ms);
    EXPECT_EQ(ms->status, KEL_MEMCACHE_LIVE);
    // With no pause at all, the next selection probes at once.
    ASSERT_EQ(kel_memcache_dead_retry_set(mc, 0), KEL_SUCCESS);
    kel_memcache_disable_server(mc, ms);
    ms->dead_time -= 1;  // the clock may not have moved since
    peer.reply("VERSION 1\r\n");
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 1), ms);
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"version\r\n", "version\r\n"}));
}

// A reply that starts late but within the I/O time-out is read: the multi-get's reply wait
// is the I/O time-out when one is set. Without one it is the short wait, after which the
// keys fail and the server stays live.
TEST_F(FaultTest, MultiGetReplyWaitIsTheIoTimeout) {
    struct Case {
        kel_interval_t io;
        kel_status_t want;
    } cases[] = {
        {2000 * kMs, KEL_SUCCESS},
        {-1, KEL_TIMEUP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.io);
        ScriptedPeer peer;
        kel_memcache_t *mc = make_client({peer.port()});
        ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, c.io), KEL_SUCCESS);
        values_ = nullptr;
        add("a");
        peer.reply("VALUE a 0 1\r\nA\r\nEND\r\n", After::kKeep,
                   milliseconds(4 * KEL_MEMCACHE_MULTGET_WAIT / 1000));
        bounded("a multi-get of a late server", milliseconds(10000),
                [&] { EXPECT_EQ(run(mc), KEL_SUCCESS); });
        EXPECT_EQ(value("a")->status, c.want);
        EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
    }
}

// A server that never answers a multi-get fails its keys with the time-out once the I/O
// time-out has passed, and stays live.
TEST_F(FaultTest, MultiGetOfASilentServerEndsAtTheIoTimeout) {
    ScriptedPeer silent, fine;
    kel_memcache_t *mc = make_client({silent.port(), fine.port()});
    mc->hash_fn = by_first_letter;
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 300 * kMs), KEL_SUCCESS);
    silent.reply("", After::kStall);
    fine.reply("VALUE b 0 1\r\nB\r\nEND\r\n");
    for (const char *k : {"a", "a2", "b"}) add(k);
    const milliseconds took = bounded("a multi-get of a silent server", milliseconds(10000),
                                      [&] { EXPECT_EQ(run(mc), KEL_SUCCESS); });
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(5000));
    EXPECT_EQ(value("a")->status, KEL_TIMEUP);
    EXPECT_EQ(value("a2")->status, KEL_TIMEUP);
    EXPECT_EQ(value("b")->status, KEL_SUCCESS);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
}

// A multi-get takes from a server only values of keys it sent that server, each once. Here
// the first server answers for the second server's keys, for a key refused before anything
// was sent, for a key of a server that could not be reached, for a key twice, and for keys
// nobody asked for; all of it is read and dropped.
TEST_F(FaultTest, MultiGetTakesOnlyTheKeysItSentToEachServer) {
    ScriptedPeer hostile, honest;
    const unsigned gone = [] {
        ScriptedPeer p;
        return p.port();
    }();
    kel_memcache_t *mc = make_client({hostile.port(), honest.port(), gone});
    // a*: the first server; b*: the second; c*: the unreachable third, then (once it is
    // dead) the first.
    mc->hash_fn = [](void *, const char *key, kel_size_t) -> kel_uint32_t {
        return key[0] == 'a' ? 3 : key[0] == 'b' ? 1 : 2;
    };
    for (const char *k : {"a1", "a2", "b1", "b2", "bad\x01key", "c1"}) add(k);
    auto block = [](const std::string &key, const std::string &data) {
        return "VALUE " + key + " 0 " + std::to_string(data.size()) + "\r\n" + data + "\r\n";
    };
    hostile.reply(block("b1", "wrong b1") + block("b2", "wrong b2") +
                  block("bad\x01key", "wrong bad") + block("c1", "wrong c1") +
                  block("zz", "not asked") + block("a1", "first a1") + block("a1", "second a1") +
                  "END\r\n");
    honest.reply(block("b1", "right b1") + block("a2", "wrong a2") + "END\r\n");
    bounded("a multi-get of a hostile server", milliseconds(10000),
            [&] { EXPECT_EQ(run(mc), KEL_SUCCESS); });
    struct Want {
        const char *key;
        kel_status_t status;
        const char *data;
    } wants[] = {
        {"a1", KEL_SUCCESS, "first a1"},     {"a2", KEL_NOTFOUND, nullptr},
        {"b1", KEL_SUCCESS, "right b1"},     {"b2", KEL_NOTFOUND, nullptr},
        {"bad\x01key", KEL_EINVAL, nullptr}, {"c1", KEL_ECONNREFUSED, nullptr},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(testing::PrintToString(std::string(w.key)));
        kel_memcache_value_t *v = value(w.key);
        EXPECT_EQ(v->status, w.status);
        if (w.data == nullptr) {
            EXPECT_EQ(v->data, nullptr);
        } else {
            EXPECT_EQ(std::string(v->data, v->len), w.data);
        }
    }
    // Both replies were read to their end: the connections are fit for another request.
    hostile.reply("VERSION 1\r\n");
    char *text = nullptr;
    EXPECT_EQ(kel_memcache_version(mc->servers[0], pool_, &text), KEL_SUCCESS);
    EXPECT_EQ(hostile.connections(), 1);
    const std::string asked = hostile.requests()[0];
    EXPECT_TRUE(asked == "get a1 a2\r\n" || asked == "get a2 a1\r\n") << asked;
}

// A value announced as longer than the client takes is refused before a byte of it is read or
// allocated for: the get fails, a multi-get ends that server's query, and the connection goes.
TEST_F(FaultTest, ValuesLongerThanTheLargestAreRefused) {
    ScriptedPeer peer;
    kel_memcache_t *mc = make_client({peer.port()});
    ASSERT_EQ(kel_memcache_value_max_set(mc, 5), KEL_SUCCESS);
    char *data = nullptr;
    kel_size_t len = 0;
    peer.reply("VALUE k 0 5\r\nabcde\r\nEND\r\n");
    EXPECT_EQ(kel_memcache_getp(mc, pool_, "k", &data, &len, nullptr), KEL_SUCCESS);
    EXPECT_EQ(std::string(data, len), "abcde");
    peer.reply("VALUE k 0 6\r\nabcdef\r\nEND\r\n");
    EXPECT_EQ(kel_memcache_getp(mc, pool_, "k", &data, &len, nullptr), KEL_EFAILED);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
    EXPECT_EQ(peer.wait_quits(1), 1);

    // A hundred gigabytes announced, a few bytes sent: the multi-get does not wait for more.
    for (const char *k : {"a", "b"}) add(k);
    ASSERT_EQ(kel_memcache_value_max_set(mc, KEL_MEMCACHE_VALUE_MAX), KEL_SUCCESS);
    peer.reply("VALUE a 0 1\r\nA\r\nVALUE b 0 107374182400\r\nxyz");
    bounded("a multi-get of a 100 GB value", milliseconds(10000),
            [&] { EXPECT_EQ(run(mc), KEL_SUCCESS); });
    EXPECT_EQ(value("a")->status, KEL_SUCCESS);
    EXPECT_EQ(value("b")->status, KEL_EFAILED);
    EXPECT_EQ(value("b")->data, nullptr);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
    EXPECT_EQ(peer.wait_quits(2), 2);
}

// The keys of a request about five times as large as the socket buffers.
std::vector<std::string> large_request_keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 25000; ++i) {
        std::string k = "k" + std::to_string(i) + ".";
        keys.push_back(k + std::string(200 - k.size(), 'x'));
    }
    return keys;
}

// A large request goes out whole however long its server takes to read it: each wait to send
// is bounded by the I/O time-out when one is set, and by nothing otherwise, never by the
// short reply wait of the multi-get. The reply is read after it.
TEST_F(FaultTest, LargeRequestToASlowReaderIsSentWhole) {
    const std::vector<std::string> keys = large_request_keys();
    for (const kel_interval_t io : {kel_interval_t{-1}, 2000 * kMs}) {
        SCOPED_TRACE(io);
        // Pauses four reply waits before it reads a byte.
        SlowReader peer("VALUE " + keys[7] + " 3 2\r\nhi\r\nEND\r\n",
                        milliseconds(4 * KEL_MEMCACHE_MULTGET_WAIT / 1000));
        kel_memcache_t *mc = make_client({peer.port()});
        ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, io), KEL_SUCCESS);
        values_ = nullptr;
        for (const std::string &k : keys) add(k);
        const std::string request = request_of_table();
        bounded("a multi-get to a slow reader", milliseconds(30000),
                [&] { EXPECT_EQ(run(mc), KEL_SUCCESS); });
        // The reply comes once the peer has read the whole request. With an I/O time-out its
        // wait is long; without, it is the short wait, which a loaded machine may miss after
        // the last bytes went out: then the keys fail with the time-out, and nothing else.
        kel_memcache_value_t *v = value(keys[7]);
        if (io != -1 || v->status == KEL_SUCCESS) {
            ASSERT_EQ(v->status, KEL_SUCCESS);
            EXPECT_EQ(std::string(v->data), "hi");
            EXPECT_EQ(value(keys[8])->status, KEL_NOTFOUND);
        } else {
            EXPECT_EQ(v->status, KEL_TIMEUP);
        }
        EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
        // The connection went back whole; it closes, with a goodbye, with its pool.
        kel_pool_clear(pool_);
        const std::string got = peer.received();
        EXPECT_EQ(got.size(), request.size() + 6);
        EXPECT_TRUE(got == request + "quit\r\n") << "the request did not come whole and alone";
    }
}

// A request that cannot be sent whole in time costs its connection, which is closed without
// another byte: a "quit" after a cut line would be read as the rest of it.
TEST_F(FaultTest, CutRequestIsClosedWithoutAnotherByte) {
    const std::vector<std::string> keys = large_request_keys();
    SlowReader peer("END\r\n", milliseconds(ScriptedPeer::kDeadline));
    kel_memcache_t *mc = make_client({peer.port()});
    ASSERT_EQ(kel_memcache_timeouts_set(mc, 1000 * kMs, 100 * kMs), KEL_SUCCESS);
    for (const std::string &k : keys) add(k);
    const std::string request = request_of_table();
    bounded("a multi-get to a reader that has stopped", milliseconds(10000),
            [&] { EXPECT_EQ(run(mc), KEL_SUCCESS); });
    EXPECT_EQ(value(keys[0])->status, KEL_TIMEUP);
    EXPECT_EQ(value(keys.back())->status, KEL_TIMEUP);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_DEAD);
    peer.release();
    const std::string got = peer.received();
    EXPECT_LT(got.size(), request.size());
    EXPECT_TRUE(got == request.substr(0, got.size())) << "bytes after the cut request";
}

}  // namespace
