// SPDX-License-Identifier: MIT
// The memcache client through the C++ interface, against the fixture's real memcached
// servers: values with their flags, the storage conditions and counters, keys the C layer
// could not see whole refused before anything is sent, the multi-get as a range in the order
// asked, and servers owned until a client takes them.
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cxx_test.h"
#include "kel_memcache.hpp"
#include "memcached_fixture.h"

#define CxxMemcache KEL_CXX_SUITE(CxxMemcache)

namespace {

using kel::memcache::Client;
using kel::memcache::Server;

// A key per test run, so runs against the same servers never see each other's values.
std::string unique(const std::string &name) {
    static const std::string run = std::to_string(getpid()) + "." + std::to_string(kel_time_now());
    return "cxx." + name + "." + run;
}

class CxxMemcache : public kel::test::CxxPoolTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CxxPoolTest::SetUp());
        ports_ = kel::test::memcached_ports();
        ASSERT_EQ(ports_.size(), 3u)
            << "no memcached fixture: " << kel::test::memcached_servers_file();
        auto c = Client::create(pool_, static_cast<kel_uint16_t>(ports_.size()));
        KEL_ASSERT_OK(c);
        client_ = *c;
        for (unsigned port : ports_) {
            ASSERT_TRUE(client_
                            .add_server("127.0.0.1", static_cast<kel_port_t>(port),
                                        {.min = 0, .smax = 2, .max = 8})
                            .ok());
        }
    }
    std::vector<unsigned> ports_;
    Client client_{nullptr};
};

TEST_F(CxxMemcache, ValuesComeBackWithTheirFlags) {
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    binary += "\r\nEND\r\n";
    struct Case {
        std::string key, value;
        kel_uint16_t flags;
    } cases[] = {
        {unique("small"), "apple", 7},
        {unique("empty"), "", 0},
        {unique("binary"), binary, 65535},
        {unique("big"), std::string(500000, 'b'), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(client_.set(c.key, c.value, kel::memcache::Ttl(0), c.flags).ok());
        auto v = client_.get(pool_, c.key);
        KEL_ASSERT_OK(v);
        EXPECT_EQ(v->data, c.value);
        EXPECT_EQ(v->flags, c.flags);
        EXPECT_EQ(v->data.data()[v->data.size()], '\0');
    }
    EXPECT_EQ(client_.get(pool_, unique("never-set")).error(), KEL_NOTFOUND);
}

TEST_F(CxxMemcache, StorageConditionsAndCounters) {
    const std::string key = unique("cond");
    EXPECT_EQ(client_.replace(key, "x").code(), KEL_EEXIST);  // not there yet
    EXPECT_TRUE(client_.add(key, "1").ok());
    EXPECT_EQ(client_.add(key, "2").code(), KEL_EEXIST);
    EXPECT_TRUE(client_.replace(key, "40").ok());
    EXPECT_EQ(client_.incr(key, 2).value_or(0), 42u);
    EXPECT_EQ(client_.decr(key).value_or(0), 41u);
    EXPECT_EQ(client_.get(pool_, key).value_or({}).data, "41");
    EXPECT_TRUE(client_.remove(key).ok());
    EXPECT_EQ(client_.remove(key).code(), KEL_NOTFOUND);
    EXPECT_EQ(client_.incr(key).error(), KEL_NOTFOUND);
}

TEST_F(CxxMemcache, KeysTheCLayerCouldNotSeeWholeAreRefused) {
    const std::string key = unique("ab");
    ASSERT_TRUE(client_.set(key, "whole key").ok());
    // Cut at its NUL byte the key would read the value of another.
    const std::string with_nul = key + std::string("\0cd", 3);
    EXPECT_EQ(client_.get(pool_, with_nul).error(), KEL_EINVAL);
    EXPECT_EQ(client_.set(with_nul, "x").code(), KEL_EINVAL);
    EXPECT_EQ(client_.remove(with_nul).code(), KEL_EINVAL);
    EXPECT_EQ(client_.get(pool_, key).value_or({}).data, "whole key");
    struct Case {
        std::string key;
    } refused[] = {
        {""}, {"has space"}, {"line\nend"}, {std::string(KEL_MEMCACHE_MAX_KEY_LEN + 1, 'k')}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.key.substr(0, 20));
        EXPECT_EQ(client_.get(pool_, c.key).error(), KEL_EINVAL);
        EXPECT_EQ(client_.set(c.key, "v").code(), KEL_EINVAL);
    }
    EXPECT_TRUE(client_.set(std::string(KEL_MEMCACHE_MAX_KEY_LEN, 'k'), "longest").ok());
    EXPECT_EQ(client_.set(key, "v", kel::memcache::Ttl(-1)).code(), KEL_EINVAL);
}

TEST_F(CxxMemcache, MultiGetAnswersInTheOrderAsked) {
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        keys.push_back(unique("multi" + std::to_string(i)));
        if (i % 3 != 0) {
            ASSERT_TRUE(client_.set(keys.back(), "v" + std::to_string(i), {}, i).ok());
        }
    }
    keys.push_back("bad key");
    keys.push_back(keys[1] + std::string("\0", 1));
    keys.push_back(keys[1]);  // asked twice, answered twice
    auto got = client_.multi_get(pool_, keys);
    KEL_ASSERT_OK(got);
    ASSERT_EQ(got->size(), keys.size());
    std::size_t i = 0;
    for (auto [key, value] : *got) {
        SCOPED_TRACE(i);
        EXPECT_EQ(key, keys[i]);
        if (i >= 20 && i < 22) {
            EXPECT_EQ(value.error(), KEL_EINVAL);
        } else if (const std::size_t n = i == 22 ? 1 : i; n % 3 == 0) {
            EXPECT_EQ(value.error(), KEL_NOTFOUND);
        } else {
            KEL_ASSERT_OK(value);
            EXPECT_EQ(value->data, "v" + std::to_string(n));
            EXPECT_EQ(value->flags, n);
        }
        ++i;
    }
    auto none = client_.multi_get(pool_, std::vector<std::string_view>{});
    KEL_ASSERT_OK(none);
    EXPECT_EQ(none->size(), 0u);
}

TEST_F(CxxMemcache, TimeoutsRetryAndLargestValue) {
    const std::string key = unique("limits");
    ASSERT_TRUE(client_.set(key, std::string(100, 'v')).ok());
    // Generous bounds: a loaded machine still answers a loopback get within them.
    ASSERT_TRUE(client_.set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5)).ok());
    EXPECT_EQ(client_.get(pool_, key).value_or({}).data.size(), 100u);
    ASSERT_TRUE(client_.set_timeouts(kel::memcache::kNoTimeout, kel::memcache::kNoTimeout).ok());
    EXPECT_EQ(client_.set_timeouts(kel::Duration(-2), kel::memcache::kNoTimeout).code(),
              KEL_EINVAL);
    EXPECT_EQ(client_.set_dead_retry(kel::Duration(-1)).code(), KEL_EINVAL);

    ASSERT_TRUE(client_.set_value_max(99).ok());
    EXPECT_EQ(client_.get(pool_, key).error(), KEL_EFAILED);  // announced longer than 99
    ASSERT_TRUE(client_.set_value_max(100).ok());
    EXPECT_EQ(client_.get(pool_, key).value_or({}).data.size(), 100u);

    // With no pause, a server marked dead is probed, and found live, at the next get.
    ASSERT_TRUE(client_.set_dead_retry(kel::Duration(0)).ok());
    kel_memcache_server_t *ms = client_.server_for(key);
    ASSERT_NE(ms, nullptr);
    ASSERT_TRUE(client_.disable_server(ms).ok());
    // A get in the same microsecond as the disable meets no pause passed yet and asks the next
    // server, which has no such key: ask again until the probe has been made.
    auto got = client_.get(pool_, key);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && got.error() == KEL_NOTFOUND && std::chrono::steady_clock::now() < deadline)
        got = client_.get(pool_, key);
    EXPECT_EQ(got.value_or({}).data.size(), 100u) << "the dead server was not probed within 5 s";
    EXPECT_EQ(ms->status, KEL_MEMCACHE_LIVE);
}

TEST_F(CxxMemcache, ServersFromAListAllOrNothing) {
    const std::string p0 = std::to_string(ports_[0]), p1 = std::to_string(ports_[1]),
                      p2 = std::to_string(ports_[2]);
    auto c = Client::create(pool_, 3);
    KEL_ASSERT_OK(c);
    for (std::string_view bad :
         {std::string_view(""), std::string_view("127.0.0.1:"), std::string_view("127.0.0.1:70000"),
          std::string_view("[::1"), std::string_view("127.0.0.1,\0x", 13)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(c->add_servers(bad).code(), KEL_EINVAL);
        EXPECT_EQ(c->servers().size(), 0u);
    }
    EXPECT_EQ(c->add_servers("a:1 b:2 c:3 d:4").code(), KEL_ENOMEM);  // room for three
    EXPECT_EQ(c->servers().size(), 0u);
    ASSERT_TRUE(
        c->add_servers("127.0.0.1:" + p0 + ", 127.0.0.1:" + p1 + "/2 127.0.0.1:" + p2).ok());
    ASSERT_EQ(c->servers().size(), 3u);
    EXPECT_EQ(c->servers()[1]->port, ports_[1]);
    ASSERT_TRUE(c->set_distribution(kel::memcache::Distribution::kKetamaWeighted).ok());
    const std::string key = unique("listed");
    ASSERT_TRUE(c->set(key, "from a list").ok());
    EXPECT_EQ(c->get(pool_, key).value_or({}).data, "from a list");
}

TEST_F(CxxMemcache, KetamaMovesOnlyTheKeysANewServerTakes) {
    // Servers that are never asked anything: choosing one needs no connection.
    auto three = Client::create(pool_, 3);
    auto four = Client::create(pool_, 4);
    KEL_ASSERT_OK(three);
    KEL_ASSERT_OK(four);
    ASSERT_TRUE(three->add_servers("10.0.0.1 10.0.0.2 10.0.0.3").ok());
    ASSERT_TRUE(four->add_servers("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4").ok());
    for (Client *c : {&*three, &*four})
        ASSERT_TRUE(c->set_distribution(kel::memcache::Distribution::kKetama).ok());
    int moved = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::string_view before = three->server_for(key)->host;
        const std::string_view after = four->server_for(key)->host;
        if (before != after) {
            EXPECT_EQ(after, "10.0.0.4") << key << " moved between old servers";
            ++moved;
        }
    }
    // The new server takes about a quarter of the keys, never all or none.
    EXPECT_GT(moved, 100);
    EXPECT_LT(moved, 450);
}

TEST_F(CxxMemcache, AppendPrependTouchAndFlush) {
    const std::string key = unique("edit");
    EXPECT_EQ(client_.append(key, "x").code(), KEL_EEXIST);
    EXPECT_EQ(client_.touch(key, std::chrono::seconds(60)).code(), KEL_NOTFOUND);
    ASSERT_TRUE(client_.set(key, "b", {}, 9).ok());
    ASSERT_TRUE(client_.append(key, "c").ok());
    ASSERT_TRUE(client_.prepend(key, "a").ok());
    ASSERT_TRUE(client_.touch(key, std::chrono::seconds(60)).ok());
    auto v = client_.get(pool_, key);
    KEL_ASSERT_OK(v);
    EXPECT_EQ(v->data, "abc");
    EXPECT_EQ(v->flags, 9);  // the value keeps its own

    // A server of the test's own, so the flush empties nobody else's values.
    kel::test::Memcached own;
    ASSERT_TRUE(own.start()) << own.error();
    auto c = Client::create(pool_, 1);
    KEL_ASSERT_OK(c);
    ASSERT_TRUE(c->add_server("127.0.0.1", static_cast<kel_port_t>(own.port())).ok());
    ASSERT_TRUE(c->set(key, "gone soon").ok());
    ASSERT_TRUE(Server::flush_all_of(c->servers()[0], kel::memcache::Ttl(0)).ok());
    EXPECT_EQ(c->get(pool_, key).error(), KEL_NOTFOUND);
}

TEST_F(CxxMemcache, ServersAreOwnedUntilAClientTakesThem) {
    // A server of another pool may go before the client: refused.
    auto other = kel::Pool::create();
    KEL_ASSERT_OK(other);
    auto stray = Server::create(*other, "127.0.0.1", static_cast<kel_port_t>(ports_[0]));
    KEL_ASSERT_OK(stray);
    auto c = Client::create(pool_, 1);
    KEL_ASSERT_OK(c);
    EXPECT_EQ(c->add_server(std::move(*stray)).code(), KEL_EINVAL);
    EXPECT_TRUE(*stray);  // still the handle's, closed when it goes

    auto mine = Server::create(pool_, "127.0.0.1", static_cast<kel_port_t>(ports_[0]));
    KEL_ASSERT_OK(mine);
    auto version = mine->version(pool_);
    KEL_ASSERT_OK(version);
    EXPECT_FALSE(version->empty());
    auto stats = mine->stats(pool_);
    KEL_ASSERT_OK(stats);
    EXPECT_EQ(stats->version, *version);
    EXPECT_GT(stats->pid, 0u);
    ASSERT_TRUE(c->add_server(std::move(*mine)).ok());
    EXPECT_FALSE(*mine);  // the client's now
    EXPECT_EQ(c->add_server("127.0.0.1", static_cast<kel_port_t>(ports_[1])).code(), KEL_ENOMEM);
    EXPECT_EQ(c->servers().size(), 1u);
    EXPECT_EQ(c->find_server("127.0.0.1", static_cast<kel_port_t>(ports_[0])), c->servers()[0]);
    const std::string key = unique("one-server");
    ASSERT_TRUE(c->set(key, "only").ok());
    EXPECT_EQ(c->get(pool_, key).value_or({}).data, "only");
}

TEST_F(CxxMemcache, ServerHandleOutlivesItsPool) {
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto server = Server::create(*child, "127.0.0.1", static_cast<kel_port_t>(ports_[2]),
                                 {.min = 1, .smax = 1, .max = 2});
    KEL_ASSERT_OK(server);
    EXPECT_EQ(server->port(), ports_[2]);
    *child = kel::Pool();  // closes its connection
    EXPECT_FALSE(*server);
    EXPECT_EQ(server->version(pool_).error(), KEL_EBADF);
    EXPECT_TRUE(server->close().ok());

    // A server that cannot be reached fails only when a connection is asked for at once.
    const unsigned closed = kel::test::free_loopback_port();
    EXPECT_TRUE(Server::create(pool_, "127.0.0.1", static_cast<kel_port_t>(closed)).has_value());
    EXPECT_EQ(
        Server::create(pool_, "127.0.0.1", static_cast<kel_port_t>(closed), {.min = 1}).error(),
        KEL_ECONNREFUSED);
}

}  // namespace
