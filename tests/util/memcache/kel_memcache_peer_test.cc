// SPDX-License-Identifier: MIT
// The memcache client against a scripted peer: the exact bytes of every request, how each
// reply maps to a status, replies a real server never sends (garbage, broken lengths, cut
// lines, a close in the middle of a value, silence), the server choice, dead servers and
// their probe, and the multi-get's grouping and waiting.
#include "kel_memcache.h"

#include <cstring>
#include <string>
#include <vector>

#include "peer_fixture.h"

namespace {

using kel::test::ScriptedPeer;
using After = ScriptedPeer::After;
using Strings = std::vector<std::string>;

// A port on 127.0.0.1 where nothing listens: a peer's, after the peer has gone.
unsigned dead_port() {
    ScriptedPeer gone;
    return gone.port();
}

class PeerTest : public kel::test::PeerFixture {};

TEST_F(PeerTest, StorageCommandsSendExactBytesAndMapTheirReplies) {
    struct Reply {
        const char *line;
        kel_status_t want;
    } replies[] = {
        {"STORED\r\n", KEL_SUCCESS},
        {"NOT_STORED\r\n", KEL_EEXIST},
        {"SERVER_ERROR out of memory\r\n", KEL_EFAILED},
        {"STORED but more\r\n", KEL_EFAILED},
    };
    using Store = kel_status_t (*)(kel_memcache_t *, const char *, const char *, kel_size_t,
                                   kel_uint32_t, kel_uint16_t);
    struct Command {
        const char *word;
        Store fn;
    } commands[] = {{"set", kel_memcache_set},
                    {"add", kel_memcache_add},
                    {"replace", kel_memcache_replace},
                    {"append", kel_memcache_append},
                    {"prepend", kel_memcache_prepend}};
    for (const Command &c : commands) {
        ScriptedPeer peer;
        kel_memcache_t *mc = on(peer);
        for (const Reply &r : replies) {
            SCOPED_TRACE(std::string(c.word) + " / " + r.line);
            peer.reply(r.line);
            EXPECT_EQ(c.fn(mc, "k", "abc", 3, 0, 5), r.want);
        }
        const std::string want = std::string(c.word) + " k 5 0 3 \r\nabc\r\n";
        EXPECT_EQ(peer.requests(), Strings(4, want));
        // Error lines end their reply: one connection served them all but the last, whose
        // line is no reply the protocol has.
        EXPECT_EQ(peer.connections(), 1);
        EXPECT_EQ(peer.wait_quits(1), 1);
    }
}

TEST_F(PeerTest, StorageSendsLargeNumbersAndBinaryDataAsTheyAre) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    const std::string data("a\0\r\nb", 5);
    peer.reply("STORED\r\n");
    EXPECT_EQ(kel_memcache_set(mc, "key", data.data(), data.size(), 4294967295u, 65535),
              KEL_SUCCESS);
    EXPECT_EQ(peer.requests(), Strings{"set key 65535 4294967295 5 \r\n" + data + "\r\n"});
}

TEST_F(PeerTest, GetReadsTheValueItsFlagsAndLength) {
    struct Case {
        const char *reply;
        kel_status_t want;
        const char *data;  // null: no data handed out
        kel_size_t len;
        kel_uint16_t flags;
    } cases[] = {
        {"VALUE k 5 3\r\nabc\r\nEND\r\n", KEL_SUCCESS, "abc", 3, 5},
        {"END\r\n", KEL_NOTFOUND, nullptr, 99, 99},
        {"VALUE k 0 0\r\n\r\nEND\r\n", KEL_SUCCESS, nullptr, 0, 0},
        {"VALUE k 65537 1 77\r\nx\r\nEND\r\n", KEL_SUCCESS, "x", 1, 1},  // 16 bits; a cas field
        {"SERVER_ERROR busy\r\n", KEL_EFAILED, nullptr, 99, 99},
    };
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        peer.reply(c.reply);
        char *data = reinterpret_cast<char *>(&peer);  // must be overwritten or left alone
        char *const untouched = data;
        kel_size_t len = 99;
        kel_uint16_t flags = 99;
        EXPECT_EQ(kel_memcache_getp(mc, pool_, "k", &data, &len, &flags), c.want);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(flags, c.flags);
        if (c.want != KEL_SUCCESS) {
            EXPECT_EQ(data, untouched);
        } else if (c.data == nullptr) {
            EXPECT_EQ(data, nullptr);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_STREQ(data, c.data);  // terminated
        }
    }
    EXPECT_EQ(peer.requests(), Strings(std::size(cases), "get k\r\n"));
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(PeerTest, GetWithoutFlagsPointer) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    peer.reply("VALUE k 5 2\r\nhi\r\nEND\r\n");
    char *data = nullptr;
    kel_size_t len = 0;
    EXPECT_EQ(kel_memcache_getp(mc, pool_, "k", &data, &len, nullptr), KEL_SUCCESS);
    EXPECT_STREQ(data, "hi");
}

TEST_F(PeerTest, DeleteSendsItsTimeoutAndMapsTheReply) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    peer.reply("DELETED\r\n");
    peer.reply("NOT_FOUND\r\n");
    peer.reply("CLIENT_ERROR bad command line format\r\n");
    EXPECT_EQ(kel_memcache_delete(mc, "k", 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_delete(mc, "k", 0), KEL_NOTFOUND);
    EXPECT_EQ(kel_memcache_delete(mc, "k", 7), KEL_EFAILED);
    EXPECT_EQ(peer.requests(), (Strings{"delete k 0\r\n", "delete k 0\r\n", "delete k 7\r\n"}));
}

TEST_F(PeerTest, TouchSendsItsTimeoutAndMapsTheReply) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    struct Case {
        kel_uint32_t timeout;
        const char *reply;
        kel_status_t want;
    } cases[] = {
        {0, "TOUCHED\r\n", KEL_SUCCESS},
        {60, "NOT_FOUND\r\n", KEL_NOTFOUND},
        {4294967295u, "ERROR\r\n", KEL_EFAILED},
        {5, "CLIENT_ERROR bad command line format\r\n", KEL_EFAILED},
        {5, "SERVER_ERROR out of memory\r\n", KEL_EFAILED},
    };
    Strings want;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        peer.reply(c.reply);
        EXPECT_EQ(kel_memcache_touch(mc, "k", c.timeout), c.want);
        want.push_back("touch k " + std::to_string(c.timeout) + "\r\n");
    }
    EXPECT_EQ(peer.requests(), want);
    // Error lines end their reply: one connection served every touch.
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(kel_memcache_touch(mc, "a b", 0), KEL_EINVAL);
    EXPECT_EQ(peer.requests().size(), want.size());
}

TEST_F(PeerTest, FlushAllSendsItsDelayAndMapsTheReply) {
    ScriptedPeer peer;
    kel_memcache_server_t *ms = make_server(peer.port());
    struct Case {
        kel_uint32_t delay;
        const char *reply;
        kel_status_t want;
    } cases[] = {
        {0, "OK\r\n", KEL_SUCCESS},    {30, "OK\r\n", KEL_SUCCESS},
        {1, "ERROR\r\n", KEL_EFAILED}, {2, "SERVER_ERROR flush_all not allowed\r\n", KEL_EFAILED},
        {3, "OKAY?\r\n", KEL_EFAILED},
    };
    Strings want;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        peer.reply(c.reply);
        EXPECT_EQ(kel_memcache_flush_all(ms, c.delay), c.want);
        want.push_back("flush_all " + std::to_string(c.delay) + "\r\n");
    }
    EXPECT_EQ(peer.requests(), want);
    // The last line was no reply the protocol has: its connection went, and a server command
    // leaves the server as it was.
    EXPECT_EQ(peer.wait_quits(1), 1);
    EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);  // never added: as it was made
}

TEST_F(PeerTest, CountersSendTheAmountUnsignedAndReadTheNewValue) {
    struct Case {
        bool incr;
        kel_int32_t amount;
        const char *request;
        const char *reply;
        kel_status_t want;
        kel_uint32_t value;
    } cases[] = {
        {true, 1, "incr n 1\r\n", "42\r\n", KEL_SUCCESS, 42},
        {false, -1, "decr n 4294967295\r\n", "0\r\n", KEL_SUCCESS, 0},
        {true, 5, "incr n 5\r\n", "4294967296\r\n", KEL_SUCCESS, 2147483647},
        {true, 5, "incr n 5\r\n", "18446744073709551615\r\n", KEL_SUCCESS, 2147483647},
        {true, 5, "incr n 5\r\n", "NOT_FOUND\r\n", KEL_NOTFOUND, 7},
        {true, 5, "incr n 5\r\n", "ERROR\r\n", KEL_EFAILED, 7},
        {false, 5, "decr n 5\r\n",
         "CLIENT_ERROR cannot increment or decrement non-numeric value\r\n", KEL_EFAILED, 7},
    };
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    Strings want_requests;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        peer.reply(c.reply);
        want_requests.push_back(c.request);
        kel_uint32_t value = 7;
        const kel_status_t rv = c.incr ? kel_memcache_incr(mc, "n", c.amount, &value)
                                       : kel_memcache_decr(mc, "n", c.amount, &value);
        EXPECT_EQ(rv, c.want);
        EXPECT_EQ(value, c.value);
    }
    peer.reply("43\r\n");
    want_requests.push_back("incr n 1\r\n");
    EXPECT_EQ(kel_memcache_incr(mc, "n", 1, nullptr), KEL_SUCCESS);
    EXPECT_EQ(peer.requests(), want_requests);
}

TEST_F(PeerTest, VersionHandsOutTheTextAfterTheWord) {
    ScriptedPeer peer;
    kel_memcache_server_t *ms = make_server(peer.port());
    peer.reply("VERSION 1.4.5\r\n");
    peer.reply("ERROR\r\n");
    char *text = nullptr;
    EXPECT_EQ(kel_memcache_version(ms, pool_, &text), KEL_SUCCESS);
    EXPECT_STREQ(text, "1.4.5");
    EXPECT_EQ(kel_memcache_version(ms, pool_, &text), KEL_EFAILED);
    EXPECT_EQ(peer.requests(), Strings(2, "version\r\n"));
}

TEST_F(PeerTest, StatsConvertTheLinesItKnows) {
    ScriptedPeer peer;
    kel_memcache_server_t *ms = make_server(peer.port());
    peer.reply(
        "STAT pid 42\r\nSTAT time 10\r\nSTAT rusage_user 1.500000\r\nSTAT foo 1\r\n"
        "STAT version 1.6.18\r\nSTAT bytes 8589934592\r\nSTAT rusage_system 3:25\r\n"
        "STAT curr_items 4294967296\r\nSTAT threads -1\r\nEND\r\n");
    kel_memcache_stats_t *st = nullptr;
    ASSERT_EQ(kel_memcache_stats(ms, pool_, &st), KEL_SUCCESS);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->pid, 42u);
    EXPECT_EQ(st->time, 10000000);
    EXPECT_EQ(st->rusage_user, 1500000);
    EXPECT_EQ(st->rusage_system, 3000025);  // microseconds as written, not a fraction
    EXPECT_STREQ(st->version, "1.6.18");
    EXPECT_EQ(st->bytes, 8589934592u);
    EXPECT_EQ(st->curr_items, 2147483647u);  // beyond the signed 32-bit range
    EXPECT_EQ(st->threads, 4294967295u);     // -1 kept as its unsigned 32 bits
    EXPECT_EQ(st->uptime, 0u);
    EXPECT_EQ(st->evictions, 0u);
    EXPECT_EQ(peer.requests(), Strings{"stats\r\n"});
}

TEST_F(PeerTest, StatsHandOutTheRecordAfterAnErrorLine) {
    ScriptedPeer peer;
    kel_memcache_server_t *ms = make_server(peer.port());
    peer.reply("STAT pid 7\r\nERROR\r\n");
    kel_memcache_stats_t *st = nullptr;
    EXPECT_EQ(kel_memcache_stats(ms, pool_, &st), KEL_EFAILED);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->pid, 7u);
    // A connection that cannot be had gives no record.
    kel_memcache_server_t *gone = make_server(dead_port());
    st = nullptr;
    EXPECT_EQ(kel_memcache_stats(gone, pool_, &st), KEL_ECONNREFUSED);
    EXPECT_EQ(st, nullptr);
}

// A statistics line longer than the line buffer would come out cut short, and the rest of it
// read as the next line: the call fails instead, and the connection goes.
TEST_F(PeerTest, StatsLineLongerThanTheBufferFailsTheCall) {
    ScriptedPeer peer;
    kel_memcache_server_t *ms = make_server(peer.port());
    const std::string long_value(KEL_MEMCACHE_LINE_BUFFER_SIZE, 'v');
    peer.reply("STAT pid 7\r\nSTAT version " + long_value + "\r\nSTAT uptime 9\r\nEND\r\n");
    kel_memcache_stats_t *st = nullptr;
    EXPECT_EQ(kel_memcache_stats(ms, pool_, &st), KEL_EFAILED);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->pid, 7u);
    EXPECT_EQ(st->version, nullptr);
    EXPECT_EQ(st->uptime, 0u);
    EXPECT_EQ(peer.wait_quits(1), 1);
    // The longest line that fits is taken whole.
    const std::string fits(KEL_MEMCACHE_LINE_BUFFER_SIZE - std::strlen("STAT version \r\n"), 'v');
    peer.reply("STAT version " + fits + "\r\nEND\r\n");
    ASSERT_EQ(kel_memcache_stats(ms, pool_, &st), KEL_SUCCESS);
    EXPECT_EQ(std::string(st->version), fits);
}

TEST_F(PeerTest, KeysTheProtocolCannotCarryAreRefusedBeforeAnythingIsSent) {
    const std::string longest(KEL_MEMCACHE_MAX_KEY_LEN, 'k');
    const std::string too_long(KEL_MEMCACHE_MAX_KEY_LEN + 1, 'k');
    const char *bad[] = {"a b", "a\tb", "a\r\nb", "a\x01", "\x1f", "a\x7f", "", too_long.c_str()};
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    for (const char *key : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        char *data = nullptr;
        kel_size_t len = 0;
        kel_uint32_t nv = 0;
        EXPECT_EQ(kel_memcache_set(mc, key, "x", 1, 0, 0), KEL_EINVAL);
        EXPECT_EQ(kel_memcache_add(mc, key, "x", 1, 0, 0), KEL_EINVAL);
        EXPECT_EQ(kel_memcache_replace(mc, key, "x", 1, 0, 0), KEL_EINVAL);
        EXPECT_EQ(kel_memcache_getp(mc, pool_, key, &data, &len, nullptr), KEL_EINVAL);
        EXPECT_EQ(kel_memcache_delete(mc, key, 0), KEL_EINVAL);
        EXPECT_EQ(kel_memcache_incr(mc, key, 1, &nv), KEL_EINVAL);
        EXPECT_EQ(kel_memcache_decr(mc, key, 1, &nv), KEL_EINVAL);
    }
    EXPECT_EQ(kel_memcache_getp(mc, pool_, nullptr, nullptr, nullptr, nullptr), KEL_EINVAL);
    EXPECT_EQ(peer.connections(), 0);
    // The longest key the protocol allows goes out, and so do bytes above 127.
    const std::string utf8 = "cl\xc3\xa9";
    peer.reply("END\r\n");
    peer.reply("END\r\n");
    char *data = nullptr;
    kel_size_t len = 0;
    EXPECT_EQ(kel_memcache_getp(mc, pool_, longest.c_str(), &data, &len, nullptr), KEL_NOTFOUND);
    EXPECT_EQ(kel_memcache_getp(mc, pool_, utf8.c_str(), &data, &len, nullptr), KEL_NOTFOUND);
    EXPECT_EQ(peer.requests(), (Strings{"get " + longest + "\r\n", "get " + utf8 + "\r\n"}));
}

// A line longer than the buffer is cut at its size, and the connection, with the rest of the
// line still unread, is not used again.
TEST_F(PeerTest, LongLineIsCutAtTheBufferAndItsConnectionDropped) {
    ScriptedPeer peer;
    kel_memcache_server_t *ms = make_server(peer.port());
    peer.reply("VERSION " + std::string(592, 'x'));  // 600 bytes, no line end
    peer.reply("VERSION 2\r\n");
    char *text = nullptr;
    EXPECT_EQ(kel_memcache_version(ms, pool_, &text), KEL_SUCCESS);
    EXPECT_EQ(std::string(text), std::string(KEL_MEMCACHE_LINE_BUFFER_SIZE - 8, 'x'));
    EXPECT_EQ(peer.wait_quits(1), 1);
    EXPECT_EQ(kel_memcache_version(ms, pool_, &text), KEL_SUCCESS);
    EXPECT_STREQ(text, "2");
    EXPECT_EQ(peer.connections(), 2);
}

// What a broken reply costs: the status, whether the connection is used again, whether the
// server is taken for dead, and never an allocation of the length a server claims.
TEST_F(PeerTest, BrokenGetRepliesFailWithoutTrustingTheServer) {
    struct Case {
        std::string reply;
        After after;
        kel_status_t want;
        bool keeps_connection;
        bool server_dies;
    } cases[] = {
        {"VALUE k 0 abc\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 -1\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 3x\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 18446744073709551615\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 9223372036854775806\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 99999999999999999999999\r\n", After::kKeep, KEL_EFAILED, false, false},
        // Longer than the client takes: refused before anything is read or allocated for it.
        {"VALUE k 0 1000000000000000\r\nabc", After::kClose, KEL_EFAILED, false, false},
        {"VALUE k 0 107374182400\r\nabc", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 1073741825\r\nabc", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 10\r\nabc", After::kClose, KEL_INCOMPLETE, false, true},
        {"VALUE k 0 3\r\nabc\r\n", After::kClose, KEL_EOF, false, true},
        {"VALUE k 0 3\r\nabcXYEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        // The value of another key is not this one's, whatever else the reply holds.
        {"VALUE x 0 3\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE kk 0 3\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE K 0 3\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE  0 3\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE x 0 100000\r\nabc", After::kKeep, KEL_EFAILED, false, false},
        {"VALUE k 0 3\r\nabc\r\nVALUE k 0 3\r\nabc\r\nEND\r\n", After::kKeep, KEL_EFAILED, false,
         false},
        {std::string("\x00\x01garbage\r\n", 11), After::kKeep, KEL_EFAILED, false, false},
        {"ERROR\r\n", After::kKeep, KEL_EFAILED, true, false},
        {"", After::kClose, KEL_EOF, false, true},
        {"END", After::kClose, KEL_EOF, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        ScriptedPeer peer;
        kel_memcache_t *mc = on(peer);
        kel_memcache_server_t *ms = mc->servers[0];
        // A pool that reports any request it cannot serve (a claimed length).
        static int aborts;
        aborts = 0;
        kel_pool_t *p = nullptr;
        ASSERT_EQ(kel_pool_create_ex(
                      &p, pool_,
                      [](int) {
                          ++aborts;
                          return 0;
                      },
                      nullptr),
                  KEL_SUCCESS);
        peer.reply(c.reply, c.after);
        char *data = nullptr;
        kel_size_t len = 42;
        EXPECT_EQ(kel_memcache_getp(mc, p, "k", &data, &len, nullptr), c.want);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(len, 42u);
        EXPECT_EQ(aborts, 0);
        EXPECT_EQ(ms->status, c.server_dies ? KEL_MEMCACHE_DEAD : KEL_MEMCACHE_LIVE);
        // The next exchange shows whether the connection was kept.
        peer.reply("VERSION 1\r\n");
        char *text = nullptr;
        EXPECT_EQ(kel_memcache_version(ms, pool_, &text), KEL_SUCCESS);
        EXPECT_EQ(peer.connections(), c.keeps_connection ? 1 : 2);
        kel_pool_destroy(p);
    }
}

// Bytes beyond the end of a reply would be read as the answer to the next request: the
// connection they came on is not used again.
TEST_F(PeerTest, BytesBeyondAReplyCostTheConnection) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    peer.reply("STORED\r\nSTORED\r\n");
    peer.reply("NOT_STORED\r\n");
    EXPECT_EQ(kel_memcache_set(mc, "k", "v", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_set(mc, "k", "v", 1, 0, 0), KEL_EEXIST);
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
}

TEST_F(PeerTest, ServerClosingMidValueIsMarkedDeadAndSkipped) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    peer.reply("VALUE k 0 10\r\nabc", After::kClose);
    char *data = nullptr;
    kel_size_t len = 0;
    EXPECT_EQ(kel_memcache_getp(mc, pool_, "k", &data, &len, nullptr), KEL_INCOMPLETE);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_DEAD);
    // Every server dead for less than the retry delay: nothing is sent.
    EXPECT_EQ(kel_memcache_set(mc, "k", "v", 1, 0, 0), KEL_NOTFOUND);
    EXPECT_EQ(kel_memcache_getp(mc, pool_, "k", &data, &len, nullptr), KEL_NOTFOUND);
    EXPECT_EQ(peer.requests(), Strings{"get k\r\n"});
}

TEST_F(PeerTest, HashesAreTheStandardCrc32) {
    struct Case {
        const char *text;
        kel_uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const kel_size_t n = strlen(c.text);
        EXPECT_EQ(kel_memcache_hash_crc32(nullptr, c.text, n), c.crc);
        EXPECT_EQ(kel_memcache_hash_default(nullptr, c.text, n), (c.crc >> 16) & 0x7FFF);
    }
    EXPECT_EQ(kel_memcache_hash_default(nullptr, "123456789", 9), 19444u);
}

TEST_F(PeerTest, ServerChoiceFollowsTheHash) {
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 3, 0, &mc), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 7), nullptr);  // no servers yet
    kel_memcache_server_t *s[3];
    for (kel_memcache_server_t *&ms : s) {
        ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11211, 0, 1, 1, 0, &ms),
                  KEL_SUCCESS);
        EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);  // until added
        ASSERT_EQ(kel_memcache_add_server(mc, ms), KEL_SUCCESS);
        EXPECT_EQ(ms->status, KEL_MEMCACHE_LIVE);
    }
    EXPECT_EQ(kel_memcache_hash(mc, "123456789", 9), 19444u);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 19444), s[1]);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 0), s[1]);  // 0 counts as 1
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 5), s[2]);
    // A hash callback of the caller's, and a choice of its own.
    mc->hash_fn = [](void *arg, const char *, kel_size_t) -> kel_uint32_t {
        return *static_cast<kel_uint32_t *>(arg);
    };
    kel_uint32_t fixed = 0;
    mc->hash_arg = &fixed;
    EXPECT_EQ(kel_memcache_hash(mc, "x", 1), 0u);
    mc->server_fn = [](void *arg, kel_memcache_t *, kel_uint32_t) {
        return static_cast<kel_memcache_server_t *>(arg);
    };
    mc->server_arg = s[0];
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 19444), s[0]);
    EXPECT_EQ(kel_memcache_find_server_hash_default(nullptr, mc, 19444), s[1]);
    // One server takes every hash, 0 included.
    kel_memcache_t *one = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 1, 0, &one), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_add_server(one, s[2]), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_find_server_hash(one, 0), s[2]);
}

TEST_F(PeerTest, ClientsHoldAsManyServersAsTheyWereMadeFor) {
    kel_memcache_t *mc = nullptr;
    ASSERT_EQ(kel_memcache_create(pool_, 2, 0, &mc), KEL_SUCCESS);
    kel_memcache_server_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(kel_memcache_server_create(pool_, "localhost", 11311, 0, 1, 1, 0, &a), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11312, 0, 1, 1, 0, &b), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11313, 0, 1, 1, 0, &c), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add_server(mc, a), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add_server(mc, b), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_add_server(mc, c), KEL_ENOMEM);
    EXPECT_EQ(mc->server_count, 2);
    EXPECT_EQ(c->status, KEL_MEMCACHE_DEAD);
    EXPECT_EQ(kel_memcache_find_server(mc, "localhost", 11311), a);
    EXPECT_EQ(kel_memcache_find_server(mc, "127.0.0.1", 11312), b);
    // Host texts are compared, not the addresses they stand for.
    EXPECT_EQ(kel_memcache_find_server(mc, "127.0.0.1", 11311), nullptr);
    EXPECT_EQ(kel_memcache_find_server(mc, "127.0.0.1", 11313), nullptr);
}

TEST_F(PeerTest, UnreachableServers) {
    const unsigned port = dead_port();
    // With connections to make at once, creation fails.
    kel_memcache_server_t *ms = nullptr;
    EXPECT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", static_cast<kel_port_t>(port), 1, 1, 1,
                                         0, &ms),
              KEL_ECONNREFUSED);
    EXPECT_EQ(ms, nullptr);
    EXPECT_EQ(kel_memcache_server_create(pool_, "no-such-host.invalid", 11211, 1, 1, 1, 0, &ms),
              KEL_EHOSTNOTFOUND);
    EXPECT_EQ(kel_memcache_server_create(pool_, "127.0.0.1", 11211, 2, 1, 1, 0, &ms), KEL_EINVAL);
    EXPECT_EQ(ms, nullptr);
    // Without, the first command meets the refusal and the server is dead.
    kel_memcache_t *mc = make_client({port});
    EXPECT_EQ(kel_memcache_set(mc, "k", "v", 1, 0, 0), KEL_ECONNREFUSED);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_DEAD);
}

TEST_F(PeerTest, DeadServerIsSkippedThenProbedAfterTheDelay) {
    ScriptedPeer first, second;
    kel_memcache_t *mc = make_client({first.port(), second.port()});
    kel_memcache_server_t *a = mc->servers[0], *b = mc->servers[1];
    // Every key to the first server while it lives.
    mc->hash_fn = [](void *, const char *, kel_size_t) -> kel_uint32_t { return 2; };
    ASSERT_EQ(kel_memcache_disable_server(mc, a), KEL_SUCCESS);
    EXPECT_EQ(a->status, KEL_MEMCACHE_DEAD);

    // Dead for less than the delay: its keys go to the next server, no probe.
    second.reply("STORED\r\n");
    EXPECT_EQ(kel_memcache_set(mc, "k", "v", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(first.connections(), 0);
    EXPECT_EQ(second.requests(), Strings{"set k 0 0 1 \r\nv\r\n"});

    // Past the delay, the next caller probes it; any line brings it back.
    a->dead_time = kel_time_now() - KEL_MEMCACHE_RETRY_DELAY - 1000;
    first.reply("hello\r\n");
    first.reply("STORED\r\n");
    const kel_time_t before = kel_time_now();
    EXPECT_EQ(kel_memcache_set(mc, "k", "v", 1, 0, 0), KEL_SUCCESS);
    EXPECT_EQ(first.requests(), (Strings{"version\r\n", "set k 0 0 1 \r\nv\r\n"}));
    EXPECT_EQ(a->status, KEL_MEMCACHE_LIVE);
    EXPECT_GE(a->dead_time, before);

    // Enable brings a server back at once, without a probe.
    ASSERT_EQ(kel_memcache_disable_server(mc, a), KEL_SUCCESS);
    ASSERT_EQ(kel_memcache_enable_server(mc, a), KEL_SUCCESS);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 2), a);
    EXPECT_EQ(first.requests().size(), 2u);

    // Both dead for less than the delay: no server, nothing sent.
    kel_memcache_disable_server(mc, a);
    kel_memcache_disable_server(mc, b);
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 2), nullptr);
    EXPECT_EQ(kel_memcache_delete(mc, "k", 0), KEL_NOTFOUND);
}

TEST_F(PeerTest, FailedProbeLeavesTheServerDeadForAnotherDelay) {
    kel_memcache_t *mc = make_client({dead_port()});
    kel_memcache_server_t *ms = mc->servers[0];
    kel_memcache_disable_server(mc, ms);
    ms->dead_time = kel_time_now() - KEL_MEMCACHE_RETRY_DELAY - 1000;
    const kel_time_t before = kel_time_now();
    EXPECT_EQ(kel_memcache_find_server_hash(mc, 1), nullptr);
    EXPECT_EQ(ms->status, KEL_MEMCACHE_DEAD);
    EXPECT_GE(ms->dead_time, before);
}

// ---- Multi-get ----

class MultiGetTest : public PeerTest {};

TEST_F(MultiGetTest, AddingKeysMakesTheTableAndReplacesEntries) {
    add("a");
    ASSERT_NE(values_, nullptr);
    kel_memcache_value_t *first = value("a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->status, KEL_NOTFOUND);
    EXPECT_STREQ(first->key, "a");
    EXPECT_EQ(first->data, nullptr);
    EXPECT_EQ(first->len, 0u);
    add("a");
    EXPECT_EQ(kel_hash_count(values_), 1u);
    EXPECT_NE(value("a"), first);
}

// With the default hash, "a" and "c" go to the second of two servers and "b" to the first
// (their CRC-32s are 0xE8B7BE43, 0x06B9DF6F and 0x71BEEFF9).
TEST_F(MultiGetTest, OneRequestPerServerAndAnOutcomePerKey) {
    ScriptedPeer first, second;
    kel_memcache_t *mc = make_client({first.port(), second.port()});
    for (const char *k : {"a", "b", "c"}) add(k);
    first.reply("VALUE b 2 2\r\nBB\r\nEND\r\n");
    second.reply("VALUE a 1 1\r\nA\r\nEND\r\n");
    EXPECT_EQ(run(mc), KEL_SUCCESS);

    const Strings ac = table_order({"a", "c"});
    EXPECT_EQ(first.requests(), Strings{"get b\r\n"});
    EXPECT_EQ(second.requests(), Strings{"get " + ac[0] + " " + ac[1] + "\r\n"});
    kel_memcache_value_t *a = value("a"), *b = value("b"), *c = value("c");
    EXPECT_EQ(a->status, KEL_SUCCESS);
    EXPECT_STREQ(a->data, "A");
    EXPECT_EQ(a->len, 1u);
    EXPECT_EQ(a->flags, 1);
    EXPECT_EQ(b->status, KEL_SUCCESS);
    EXPECT_STREQ(b->data, "BB");
    EXPECT_EQ(b->flags, 2);
    EXPECT_EQ(c->status, KEL_NOTFOUND);
    EXPECT_EQ(c->data, nullptr);
    // Both connections were given back and serve the next requests.
    first.reply("VERSION 1\r\n");
    char *text = nullptr;
    EXPECT_EQ(kel_memcache_version(mc->servers[0], pool_, &text), KEL_SUCCESS);
    EXPECT_EQ(first.connections(), 1);
}

TEST_F(MultiGetTest, SilentServerTimesOutAndStaysLive) {
    ScriptedPeer first, second;
    kel_memcache_t *mc = make_client({first.port(), second.port()});
    for (const char *k : {"a", "b", "c"}) add(k);
    first.reply("VALUE b 0 1\r\nB\r\nEND\r\n");
    second.reply("", After::kStall);
    EXPECT_EQ(run(mc), KEL_SUCCESS);
    EXPECT_EQ(value("b")->status, KEL_SUCCESS);
    EXPECT_EQ(value("a")->status, KEL_TIMEUP);
    EXPECT_EQ(value("c")->status, KEL_TIMEUP);
    EXPECT_EQ(mc->servers[1]->status, KEL_MEMCACHE_LIVE);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
    // The silent server's connection was thrown away: the next request needs a new one. The
    // check waits for the peer to have taken the stalled request first, so the version request
    // cannot meet the stall step of the script on a busy machine.
    kel::test::expect_connection_replaced(second, mc->servers[1], pool_, 2);
}

// A reply wait that runs out in the middle of a reply is no more proof of a dead server than
// one before it: the keys fail, the connection goes, the server stays live.
TEST_F(MultiGetTest, ServerStallingMidReplyFailsItsKeysWithinTheWait) {
    ScriptedPeer first, second;
    kel_memcache_t *mc = make_client({first.port(), second.port()});
    for (const char *k : {"a", "b"}) add(k);
    first.reply("VALUE b 0 1\r\nB\r\nEND\r\n");
    second.reply("VALUE a 0 5\r\nab", After::kStall);
    EXPECT_EQ(run(mc), KEL_SUCCESS);
    EXPECT_EQ(value("b")->status, KEL_SUCCESS);
    EXPECT_EQ(value("a")->status, KEL_TIMEUP);
    EXPECT_EQ(value("a")->data, nullptr);
    EXPECT_EQ(mc->servers[1]->status, KEL_MEMCACHE_LIVE);
    kel::test::expect_connection_replaced(second, mc->servers[1], pool_, 2);
}

TEST_F(MultiGetTest, RefusedKeysAndUnaskedValues) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    for (const char *k : {"a", "b", "bad key", ""}) add(k);
    // A value nobody asked for whose data looks like a reply line for "a": it is read as
    // data, not as a line.
    const std::string inner = "VALUE a 0 4\r\nEVIL\r\n";
    peer.reply("VALUE x 0 " + std::to_string(inner.size()) + "\r\n" + inner +
               "\r\nVALUE b 3 1\r\nB\r\nEND\r\n");
    EXPECT_EQ(run(mc), KEL_SUCCESS);
    EXPECT_EQ(value("bad key")->status, KEL_EINVAL);
    EXPECT_EQ(value("")->status, KEL_EINVAL);
    EXPECT_EQ(value("a")->status, KEL_NOTFOUND);
    EXPECT_EQ(value("a")->data, nullptr);
    EXPECT_EQ(value("b")->status, KEL_SUCCESS);
    EXPECT_STREQ(value("b")->data, "B");
    const Strings ab = table_order({"a", "b"});
    EXPECT_EQ(peer.requests(), Strings{"get " + ab[0] + " " + ab[1] + "\r\n"});
}

// A server may leave keys out, answer in another order than asked, and write the numbers of a
// "VALUE" line in any width; every value still reaches its own key.
TEST_F(MultiGetTest, ValuesInAnyOrderReachTheirKeys) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    Strings keys;
    for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i));
    for (const std::string &k : keys) add(k.c_str());
    const Strings order = table_order(keys);
    // The first half in the order asked with every third key left out, the rest backwards
    // (further from where the server should be than any look-ahead), one of them with flags
    // wider than 16 bits.
    std::vector<size_t> sent;
    for (size_t i = 0; i < 20; ++i) {
        if (i % 3 != 2) sent.push_back(i);
    }
    for (size_t i = 40; i-- > 20;) sent.push_back(i);
    std::string reply;
    for (const size_t i : sent) {
        const std::string flags = i == 30 ? "65566" : std::to_string(i);
        reply += "VALUE " + order[i] + " " + flags + " " + std::to_string(order[i].size()) +
                 "\r\n" + order[i] + "\r\n";
    }
    peer.reply(reply + "END\r\n");
    EXPECT_EQ(run(mc), KEL_SUCCESS);
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        kel_memcache_value_t *v = value(order[i].c_str());
        if (i < 20 && i % 3 == 2) {
            EXPECT_EQ(v->status, KEL_NOTFOUND);
            EXPECT_EQ(v->data, nullptr);
            continue;
        }
        EXPECT_EQ(v->status, KEL_SUCCESS);
        EXPECT_STREQ(v->data, order[i].c_str());
        EXPECT_EQ(v->len, order[i].size());
        EXPECT_EQ(v->flags, i == 30 ? 30 : i);  // 65566 is 30 in 16 bits
    }
}

TEST_F(MultiGetTest, BrokenValueEndsItsServersQuery) {
    ScriptedPeer peer;
    kel_memcache_t *mc = on(peer);
    for (const char *k : {"a", "b"}) add(k);
    peer.reply("VALUE a 0 1\r\nA\r\nVALUE b 0 99999999999999999999\r\n");
    EXPECT_EQ(run(mc), KEL_SUCCESS);
    EXPECT_EQ(value("a")->status, KEL_SUCCESS);
    EXPECT_EQ(value("b")->status, KEL_EFAILED);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_LIVE);
    EXPECT_EQ(peer.wait_quits(1), 1);
}

TEST_F(MultiGetTest, UnreachableServerGivesItsKeysTheConnectStatus) {
    kel_memcache_t *mc = make_client({dead_port()});
    add("a");
    EXPECT_EQ(run(mc), KEL_SUCCESS);
    EXPECT_EQ(value("a")->status, KEL_ECONNREFUSED);
    EXPECT_EQ(mc->servers[0]->status, KEL_MEMCACHE_DEAD);
}

}  // namespace
