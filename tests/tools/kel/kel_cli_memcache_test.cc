// SPDX-License-Identifier: MIT
// kel memcache against the real memcached servers of the test fixture: values stored,
// fetched one by one and all at once across the servers, counted and deleted; flags and
// expiry times reach the server; versions agree with the memcached program's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kel_run.h"
#include "kel_test.h"
#include "memcached_fixture.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;

class KelMemcache : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream in(kel::test::memcached_servers_file());
        unsigned long pid, port;
        while (in >> pid >> port) ports_.push_back(static_cast<unsigned>(port));
        ASSERT_GE(ports_.size(), 2u) << "no servers in " << kel::test::memcached_servers_file();
        for (unsigned p : ports_) {
            if (!servers_.empty()) servers_ += ",";
            servers_ += "127.0.0.1:" + std::to_string(p);
        }
        // The servers outlive this test: keys of their own keep runs apart.
        prefix_ = "kelcli-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
    }
    std::vector<std::string> mc(std::vector<std::string> words) const {
        words.insert(words.begin(), {"memcache", "--servers", servers_});
        return words;
    }
    std::string key(const std::string &k) const { return prefix_ + k; }

    std::vector<unsigned> ports_;
    std::string servers_, prefix_;
};

TEST_F(KelMemcache, SetGetDeleteCount) {
    expect_kel({mc({"set", key("a"), "apple pie"}), "", 0, "", ""});
    expect_kel({mc({"get", key("a")}), "", 0, "apple pie\n", ""});
    expect_kel({mc({"set", "--flags", "513", key("t"), "tab\there\nand more"}), "", 0, "", ""});
    expect_kel({mc({"get", key("t")}), "", 0, "tab\\there\\nand more\n", ""});
    expect_kel({mc({"get", "--raw", key("t")}), "", 0, "tab\there\nand more", ""});
    expect_kel({mc({"get", "--show-flags", key("t")}), "", 0, "513\ttab\\there\\nand more\n", ""});
    expect_kel({mc({"set", key("n"), "40"}), "", 0, "", ""});
    expect_kel({mc({"incr", key("n"), "2"}), "", 0, "42\n", ""});
    expect_kel({mc({"decr", key("n"), "50"}), "", 0, "0\n", ""});  // memcached stops at 0
    expect_kel({mc({"incr", key("a"), "1"}), "", 1, "", "kel memcache: incrementing of '"});
    expect_kel({mc({"incr", key("none"), "1"}), "", 1, "", "no key '" + key("none") + "': "});
    expect_kel({mc({"delete", key("a")}), "", 0, "", ""});
    expect_kel({mc({"delete", key("a")}), "", 1, "", "kel memcache: no key '" + key("a") + "': "});
    expect_kel({mc({"get", key("a")}), "", 1, "", "kel memcache: no key '" + key("a") + "': "});
    // Above 30 days a time to live is a moment since the epoch: this one is long gone.
    expect_kel({mc({"set", "--ttl", "2592001", key("old"), "x"}), "", 0, "", ""});
    expect_kel({mc({"get", key("old")}), "", 1, "", "no key"});
}

// Many keys at once: spread over every server, some missing, the found ones in the order
// asked for.
TEST_F(KelMemcache, MultiGet) {
    std::vector<std::string> words = {"get"};
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        std::string k = key(std::to_string(i));
        words.push_back(k);
        if (i % 7 == 3) continue;
        expect_kel(
            {mc({"set", "--flags", std::to_string(i), k, "v" + std::to_string(i)}), "", 0, "", ""});
        expected += k + "\tv" + std::to_string(i) + "\n";
    }
    kel::test::KelResult r = kel::test::run_kel(mc(words));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "kel memcache: no key '" + key("3") + "': not found\n" +
                         "kel memcache: no key '" + key("10") + "': not found\n" +
                         "kel memcache: no key '" + key("17") + "': not found\n" +
                         "kel memcache: no key '" + key("24") + "': not found\n");
    // The keys went to every server, each key to one: asked alone, each server has some.
    std::size_t found = 0;
    for (unsigned p : ports_) {
        std::vector<std::string> one = words;
        one.insert(one.begin(), {"memcache", "--servers", "127.0.0.1:" + std::to_string(p)});
        kel::test::KelResult alone = kel::test::run_kel(one);
        std::size_t lines =
            static_cast<std::size_t>(std::count(alone.out.begin(), alone.out.end(), '\n'));
        EXPECT_GT(lines, 0u) << p;
        found += lines;
    }
    EXPECT_EQ(found, 26u);
    kel::test::KelResult flags =
        kel::test::run_kel(mc({"get", "--show-flags", key("5"), key("6")}));
    EXPECT_EQ(flags.out, key("5") + "\t5\tv5\n" + key("6") + "\t6\tv6\n");
}

TEST_F(KelMemcache, VersionsAgreeWithTheServerProgram) {
    auto [st, text] = kel::test::shell(kel::test::memcached_binary() + " -V");
    ASSERT_EQ(st, 0);
    std::string version = text.substr(text.find(' ') + 1);  // "memcached 1.6.18\n"
    std::string expected;
    for (unsigned p : ports_) expected += "127.0.0.1:" + std::to_string(p) + " " + version;
    expect_kel({mc({"version"}), "", 0, expected, ""});
}

TEST_F(KelMemcache, FailuresAndUsage) {
    const std::string dead = "127.0.0.1:" + std::to_string(kel::test::free_loopback_port());
    std::string many = "h:1";
    for (int i = 2; i <= 65; ++i) many += ",h:" + std::to_string(i);
    const KelCase cases[] = {
        {{"memcache", "--servers", many, "version"}, "", 2, "", "kel memcache: at most 64 servers"},
        {{"memcache", "--servers", dead, "get", "k"}, "", 1, "", "kel memcache: getting 'k': "},
        {{"memcache", "--servers", dead, "version"},
         "",
         1,
         "",
         "kel memcache: version of " + dead + ": Connection refused\n"},
        {mc({"set", "a b", "v"}), "", 1, "", "kel memcache: storing 'a b': Invalid argument\n"},
        {{"memcache", "get", "k"}, "", 2, "", "kel memcache: --servers is needed"},
        {{"memcache", "--servers", "localhost", "get", "k"},
         "",
         2,
         "",
         "'localhost' is not HOST:PORT"},
        {{"memcache", "--servers", "h:70000", "get", "k"}, "", 2, "", "'h:70000' is not HOST:PORT"},
        {{"memcache", "--servers", "h:1,", "get", "k"}, "", 2, "", "'' is not HOST:PORT"},
        {mc({}), "", 2, "", "what to do: get, set"},
        {mc({"fetch", "k"}), "", 2, "", "nothing called 'fetch' to do"},
        {mc({"get"}), "", 2, "", "wrong number of arguments for get"},
        {mc({"set", "k"}), "", 2, "", "wrong number of arguments for set"},
        {mc({"incr", "k"}), "", 2, "", "wrong number of arguments for incr"},
        {mc({"stats", "x"}), "", 2, "", "wrong number of arguments for stats"},
        {mc({"get", "--ttl", "5", "k"}), "", 2, "", "--ttl and --flags are for set"},
        {mc({"set", "--raw", "k", "v"}), "", 2, "", "--raw and --show-flags are for get"},
        {mc({"get", "--raw", "a", "b"}), "", 2, "", "--raw is for one key alone"},
        {mc({"set", "--flags", "65536", "k", "v"}), "", 2, "", "--flags needs a number"},
        {mc({"set", "--ttl", "-1", "k", "v"}), "", 2, "", "--ttl needs a number of seconds"},
        {mc({"incr", "k", "-1"}), "", 2, "", "unknown option '-1'"},
        {mc({"incr", "--", "k", "-1"}), "", 2, "", "incr needs a number from 0 to 2147483647"},
        {mc({"decr", "k", "2147483648"}), "", 2, "", "decr needs a number from 0 to 2147483647"},
        {mc({"--timeout", "soon", "version"}), "", 2, "",
         "--timeout needs a number of milliseconds"},
        {mc({"--timeout", "0", "version"}), "", 2, "", "--timeout needs a number of milliseconds"},
        {mc({"--timeout", "86400001", "version"}), "", 2, "", "from 1 to 86400000, not"},
    };
    for (const KelCase &c : cases) expect_kel(c);
}

// A server that takes connections and never answers (a listening socket nobody accepts on:
// the kernel completes the connections and takes the requests).
class SilentServer {
  public:
    SilentServer() : fd_(kel::test::loopback_listener(16, &port_)) {}
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    unsigned port() const { return port_; }

  private:
    unsigned port_ = 0;
    int fd_;
};

// --timeout bounds the wait for a server that never answers; without it the wait is five
// seconds. The bounds are generous: what matters is that the wait ends, with the time-out.
TEST_F(KelMemcache, TimeoutBoundsTheWaitForAServer) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0u);
    const std::string timeup = ": the time limit ran out\n";
    using Clock = std::chrono::steady_clock;
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::chrono::milliseconds at_least, at_most;
    } cases[] = {
        {{"--timeout", "200", "get", "k"},
         "kel memcache: getting 'k'" + timeup,
         std::chrono::milliseconds(150),
         std::chrono::milliseconds(4000)},
        {{"--timeout", "200", "get", "a", "b"},
         "kel memcache: getting 'a'" + timeup,
         std::chrono::milliseconds(150),
         std::chrono::milliseconds(4000)},
        {{"--timeout", "300", "version"},
         "kel memcache: version of " + silent.address() + timeup,
         std::chrono::milliseconds(250),
         std::chrono::milliseconds(4000)},
        {{"get", "k"},
         "kel memcache: getting 'k'" + timeup,
         std::chrono::milliseconds(4500),
         std::chrono::milliseconds(30000)},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"memcache", "--servers", silent.address()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Clock::time_point start = Clock::now();
        const kel::test::KelResult r = kel::test::run_kel(args);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
    }
    // The help says so.
    const kel::test::KelResult help = kel::test::run_kel({"memcache", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--timeout MS"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("(default 5000)"), std::string::npos) << help.out;
}

}  // namespace
