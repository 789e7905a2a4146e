// SPDX-License-Identifier: MIT
// Poll sets over real loopback sockets and pipes.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kel_test.h"
#include "socket_pair.h"

namespace {

using kel::test::connect_pair;
using kel::test::SocketPair;

// How long a poll waits for what the test has already sent: a poll that times out fails the
// test (KEL_TIMEUP) instead of waiting for ever.
constexpr kel_interval_t kReadyWait =
    std::chrono::duration_cast<std::chrono::microseconds>(kel::test::kWaitLimit).count();

// Fixture base with small helpers for the tests below. The helpers are void functions that use
// ASSERT, so a failure inside one leaves only the helper: it is recorded, but the calling test
// runs on.
class PollsetTest : public kel::test::PoolTest {
  protected:
    static kel_pollfd_t watch(kel_socket_t *s, kel_int16_t events, void *data) {
        // Zeroed first, so rtnevents holds no stray bits before a poll fills in a result.
        kel_pollfd_t d{};
        d.desc_type = KEL_POLL_SOCKET;
        d.desc.s = s;
        d.reqevents = events;
        d.client_data = data;
        return d;
    }
    static void send_byte(kel_socket_t *s) {
        char byte = '!';
        const iovec one = {&byte, 1};
        kel_size_t sent = 0;
        ASSERT_EQ(kel_socket_sendv(s, &one, 1, &sent), KEL_SUCCESS);
    }
    // Takes the one byte out again. A socket with unread input keeps being reported as ready, so a
    // test that wants the next poll to see only another socket must drain this one first.
    static void read_byte(kel_socket_t *s) {
        char byte;
        kel_size_t len = 1;
        ASSERT_EQ(kel_socket_recv(s, &byte, &len), KEL_SUCCESS);
    }
};

// Two connections, the server end of each watched for input with its pair as client data.
class TwoSocketsTest : public PollsetTest {
  protected:
    void SetUp() override {
        PollsetTest::SetUp();
        ASSERT_EQ(connect_pair(&a, pool_), KEL_SUCCESS);
        ASSERT_EQ(connect_pair(&b, pool_), KEL_SUCCESS);
        // Room for exactly the two sockets added below, so another add can succeed only after a
        // removal.
        ASSERT_EQ(kel_pollset_create(&set, 2, pool_, 0), KEL_SUCCESS);
        // The client data is the address of the fixture's own member, which lets a test tell the
        // pairs apart by comparing pointers.
        wa = watch(a.server, KEL_POLLIN, &a);
        wb = watch(b.server, KEL_POLLIN, &b);
        ASSERT_EQ(kel_pollset_add(set, &wa), KEL_SUCCESS);
        ASSERT_EQ(kel_pollset_add(set, &wb), KEL_SUCCESS);
    }
    SocketPair a, b;
    kel_pollset_t *set = nullptr;
    kel_pollfd_t wa{}, wb{};
};

TEST_F(TwoSocketsTest, ReportsReadySocketsWithClientData) {
    kel_int32_t num = -1;
    const kel_pollfd_t *ready = nullptr;
    // Nothing has been sent, so a zero timeout comes back at once. num starts at -1 to show that
    // the poll itself sets it to 0.
    EXPECT_EQ(kel_pollset_poll(set, 0, &num, &ready), KEL_TIMEUP);
    EXPECT_EQ(num, 0);

    // The pair added second goes first, so a set that merely reported its first entry would fail
    // in the first round.
    for (const SocketPair *pair : {&b, &a}) {
        send_byte(pair->client);
        ASSERT_EQ(kel_pollset_poll(set, kReadyWait, &num, &ready), KEL_SUCCESS);
        ASSERT_EQ(num, 1);
        EXPECT_EQ(ready[0].desc_type, KEL_POLL_SOCKET);
        EXPECT_EQ(ready[0].desc.s, pair->server);
        EXPECT_EQ(ready[0].client_data, pair);
        EXPECT_EQ(ready[0].reqevents, KEL_POLLIN);
        EXPECT_EQ(ready[0].rtnevents, KEL_POLLIN);
        // Without this the socket of b would still be readable in the round for a, and num would
        // be 2 instead of 1.
        read_byte(pair->server);
    }

    // Both ready at once; the entries can be removed while the result is looked at.
    send_byte(a.client);
    send_byte(b.client);
    // The two bytes may arrive at different moments, so one poll can return with a single socket
    // ready. Polling again works because the unread bytes keep both sockets ready. Stopping at 2
    // or more, not exactly 2, leaves a surplus for the assertion below to catch.
    ASSERT_TRUE(kel::test::wait_until("both sockets ready in one poll", [&] {
        return kel_pollset_poll(set, kReadyWait, &num, &ready) == KEL_SUCCESS && num >= 2;
    }));
    ASSERT_EQ(num, 2);
    for (int i = 0; i < num; ++i) {
        const kel_pollfd_t *d = &ready[i];
        EXPECT_EQ(d->client_data, d->desc.s == a.server ? &a : &b);
        EXPECT_EQ(kel_pollset_remove(set, d), KEL_SUCCESS);
        EXPECT_EQ(d->client_data, d->desc.s == a.server ? &a : &b);
    }
    // Both bytes are still unread, so running out of time here shows that the removals took
    // effect.
    EXPECT_EQ(kel_pollset_poll(set, 10000, &num, &ready), KEL_TIMEUP);
    EXPECT_EQ(kel_pollset_destroy(set), KEL_SUCCESS);
}

TEST_F(TwoSocketsTest, RemoveStopsWatchingOnlyThatDescriptor) {
    // Sent before the removal, so the socket has input waiting and the timeout below means it is
    // no longer watched.
    send_byte(a.client);
    // Only the socket matters for removal, not the events or client data given.
    const kel_pollfd_t other = watch(a.server, KEL_POLLOUT, nullptr);
    ASSERT_EQ(kel_pollset_remove(set, &other), KEL_SUCCESS);
    EXPECT_EQ(kel_pollset_remove(set, &wa), KEL_NOTFOUND);
    kel_int32_t num = -1;
    const kel_pollfd_t *ready = nullptr;
    EXPECT_EQ(kel_pollset_poll(set, 20000, &num, &ready), KEL_TIMEUP);
    EXPECT_EQ(num, 0);

    send_byte(b.client);
    ASSERT_EQ(kel_pollset_poll(set, kReadyWait, &num, &ready), KEL_SUCCESS);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(ready[0].client_data, &b);
    // The freed room takes a new entry.
    ASSERT_EQ(kel_pollset_add(set, &wa), KEL_SUCCESS);
}

TEST_F(PollsetTest, WritableErrorAndHangUp) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    kel_pollset_t *set = nullptr;
    ASSERT_EQ(kel_pollset_create(&set, 1, pool_, 0), KEL_SUCCESS);
    // Nothing has been sent on this new connection, so its send buffer has room and it is writable
    // at once.
    kel_pollfd_t w = watch(pair.client, KEL_POLLOUT, nullptr);
    ASSERT_EQ(kel_pollset_add(set, &w), KEL_SUCCESS);
    kel_int32_t num = 0;
    const kel_pollfd_t *ready = nullptr;
    ASSERT_EQ(kel_pollset_poll(set, kReadyWait, &num, &ready), KEL_SUCCESS);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(ready[0].rtnevents, KEL_POLLOUT);

    // A reset peer: hang-up (and the error) come without being asked for.
    ASSERT_EQ(kel_pollset_remove(set, &w), KEL_SUCCESS);
    // Writability would end the next poll straight away, before the peer's reset. Urgent data
    // never comes in this test, so only the reset can wake it.
    w.reqevents = KEL_POLLPRI;
    ASSERT_EQ(kel_pollset_add(set, &w), KEL_SUCCESS);
    // Lingering switched on with a time of 0 makes close() reset the connection instead of ending
    // it in the normal way.
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(kel_socket_fd_get(pair.server), SOL_SOCKET, SO_LINGER, &hard, sizeof hard),
              0);
    ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);
    ASSERT_EQ(kel_pollset_poll(set, kReadyWait, &num, &ready), KEL_SUCCESS);
    ASSERT_EQ(num, 1);
    EXPECT_TRUE(ready[0].rtnevents & KEL_POLLHUP);
    // The result may hold these six flags and nothing else, so no bit of the system's own poll
    // interface leaks through to the caller.
    const kel_int16_t known =
        KEL_POLLIN | KEL_POLLPRI | KEL_POLLOUT | KEL_POLLERR | KEL_POLLHUP | KEL_POLLNVAL;
    EXPECT_EQ(ready[0].rtnevents & ~known, 0);
}

TEST_F(PollsetTest, RefusesWhatItCannotWatch) {
    kel_pollset_t *set = nullptr;
    EXPECT_EQ(kel_pollset_create(&set, 1, pool_, 1), KEL_EINVAL);
    ASSERT_EQ(kel_pollset_create(&set, 1, pool_, 0), KEL_SUCCESS);
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);

    kel_pollfd_t none{};
    none.desc_type = KEL_NO_DESC;
    EXPECT_EQ(kel_pollset_add(set, &none), KEL_EINVAL);
    const kel_pollfd_t client = watch(pair.client, KEL_POLLIN, nullptr);
    const kel_pollfd_t server = watch(pair.server, KEL_POLLIN, nullptr);
    ASSERT_EQ(kel_pollset_add(set, &client), KEL_SUCCESS);
    // The set was made for one entry and the client holds it, so a second socket does not fit.
    EXPECT_EQ(kel_pollset_add(set, &server), KEL_ENOMEM);
    // The client is removed as well, so that there is room again and the refusal below can come
    // only from the closed socket.
    ASSERT_EQ(kel_socket_close(pair.server), KEL_SUCCESS);
    ASSERT_EQ(kel_pollset_remove(set, &client), KEL_SUCCESS);
    EXPECT_EQ(kel_pollset_add(set, &server), KEL_EBADF);
}

TEST_F(PollsetTest, WatchesPipes) {
    kel_file_t *in = nullptr, *out = nullptr;
    ASSERT_EQ(kel_file_pipe_create(&in, &out, pool_), KEL_SUCCESS);
    kel_pollset_t *set = nullptr;
    ASSERT_EQ(kel_pollset_create(&set, 2, pool_, 0), KEL_SUCCESS);
    int tag = 0;
    // Filled in by hand, since watch() sets the socket member of desc and a pipe end goes in the
    // file member.
    kel_pollfd_t w{};
    w.desc_type = KEL_POLL_FILE;
    w.desc.f = in;
    w.reqevents = KEL_POLLIN;
    w.client_data = &tag;
    ASSERT_EQ(kel_pollset_add(set, &w), KEL_SUCCESS);
    kel_int32_t num = -1;
    const kel_pollfd_t *ready = nullptr;
    EXPECT_EQ(kel_pollset_poll(set, 10000, &num, &ready), KEL_TIMEUP);

    kel_size_t written = 0;
    ASSERT_EQ(kel_file_write_full(out, "x", 1, &written), KEL_SUCCESS);
    ASSERT_EQ(kel_pollset_poll(set, kReadyWait, &num, &ready), KEL_SUCCESS);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(ready[0].desc_type, KEL_POLL_FILE);
    EXPECT_EQ(ready[0].desc.f, in);
    EXPECT_EQ(ready[0].client_data, &tag);
    EXPECT_EQ(ready[0].rtnevents, KEL_POLLIN);
    // Removed while still open; the same entry is then offered again after the close and must be
    // refused.
    ASSERT_EQ(kel_pollset_remove(set, &w), KEL_SUCCESS);
    ASSERT_EQ(kel_file_close(in), KEL_SUCCESS);
    EXPECT_EQ(kel_pollset_add(set, &w), KEL_EBADF);
}

// Empty on purpose: the signal only has to be caught. The default action of SIGUSR1 would end the
// process, and an ignored signal would not interrupt the wait.
void on_signal(int) {}

// A signal ends a wait that nothing else would end. The signal is sent again until the poll
// has come back, since the first one may land before the wait began. Should the signals never
// end it, a byte on the socket does, and the test fails instead of hanging.
TEST_F(PollsetTest, SignalInterruptsWait) {
    SocketPair pair;
    ASSERT_EQ(connect_pair(&pair, pool_), KEL_SUCCESS);
    kel_pollset_t *set = nullptr;
    ASSERT_EQ(kel_pollset_create(&set, 1, pool_, 0), KEL_SUCCESS);
    const kel_pollfd_t w = watch(pair.server, KEL_POLLIN, nullptr);
    ASSERT_EQ(kel_pollset_add(set, &w), KEL_SUCCESS);

    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    std::atomic<bool> back{false};
    // Taken here, in the thread that polls; inside the lambda pthread_self() would name the kicker
    // instead.
    const pthread_t waiter = pthread_self();
    std::thread kicker([&] {
        const ::testing::AssertionResult ended =
            kel::test::wait_until("the poll to end on a signal", [&] {
                // Checked before each signal, so the kicker stops once the poll is known to have
                // returned. Returning false asks wait_until for another try.
                if (back.load()) return true;
                pthread_kill(waiter, SIGUSR1);
                return false;
            });
        if (!ended) send_byte(pair.client);
        EXPECT_TRUE(ended);
    });
    kel_int32_t num = -1;
    const kel_pollfd_t *ready = nullptr;
    // With a timeout of -1 the wait has no end of its own: only a signal or the kicker's fallback
    // byte can finish it.
    const kel_status_t rv = kel_pollset_poll(set, -1, &num, &ready);
    back.store(true);
    // The join must come before the old handler is put back. The kicker may send one more signal
    // after the poll has returned, and under the default action that late signal would kill the
    // test process.
    kicker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rv, KEL_EINTR);
    EXPECT_EQ(num, 0);
}

}  // namespace
