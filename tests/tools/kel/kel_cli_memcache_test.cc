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

#include "kel_memcache.h"
#include "kel_run.h"
#include "kel_test.h"
#include "memcached_fixture.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;

// Fixture for the tests that talk to the shared servers. SetUp fills the ports, the comma list of
// servers and the key prefix; mc() and key() read them, so they are of use only once SetUp has
// run. A test that needs another server list spells out its arguments instead of calling mc().
class KelMemcache : public ::testing::Test {
  protected:
    // Reads pairs of process id and port until the extraction fails. A file that cannot be opened
    // yields no pairs, so it ends in the same assertion as a file with too few servers, and a
    // fatal failure here keeps the test body from running.
    void SetUp() override {
        std::ifstream in(kel::test::memcached_servers_file());
        // The pid is read only to step over it; the tests need the port alone.
        unsigned long pid, port;
        while (in >> pid >> port) ports_.push_back(static_cast<unsigned>(port));
        // Two servers are the least with which the tests of spreading keys mean something: with
        // one, each key would land on the same server whatever the hash.
        ASSERT_GE(ports_.size(), 2u) << "no servers in " << kel::test::memcached_servers_file();
        for (unsigned p : ports_) {
            if (!servers_.empty()) servers_ += ",";
            servers_ += "127.0.0.1:" + std::to_string(p);
        }
        // The servers outlive this test: keys of their own keep runs apart.
        prefix_ = "kelcli-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
    }
    // The words are taken by value, so the caller's vector stays as it was and can be used again
    // with another server list, as MultiGet does. The caller's options land after --servers and
    // before the command's own operands.
    std::vector<std::string> mc(std::vector<std::string> words) const {
        words.insert(words.begin(), {"memcache", "--servers", servers_});
        return words;
    }
    // Each value a test stores on the shared servers should go through here; a bare key could meet
    // one left by another test or run.
    std::string key(const std::string &k) const { return prefix_ + k; }

    std::vector<unsigned> ports_;
    std::string servers_, prefix_;
};

// One key's life through single runs of the program. The fields of a case are the arguments,
// standard input, exit status, standard output and standard error; several cases give only a
// telling piece of the error message.
TEST_F(KelMemcache, SetGetDeleteCount) {
    expect_kel({mc({"set", key("a"), "apple pie"}), "", 0, "", ""});
    expect_kel({mc({"get", key("a")}), "", 0, "apple pie\n", ""});
    // The tab and the newline in this value make the output forms differ: plain get escapes them
    // and ends the line, --raw gives the bytes with no newline added, and --show-flags puts the
    // flags and a tab in front.
    expect_kel({mc({"set", "--flags", "513", key("t"), "tab\there\nand more"}), "", 0, "", ""});
    expect_kel({mc({"get", key("t")}), "", 0, "tab\\there\\nand more\n", ""});
    expect_kel({mc({"get", "--raw", key("t")}), "", 0, "tab\there\nand more", ""});
    expect_kel({mc({"get", "--show-flags", key("t")}), "", 0, "513\ttab\\there\\nand more\n", ""});
    // Counters are decimal text on the server, so a plain set starts one: 40 + 2 gives 42, and 42
    // - 50 would fall below zero.
    expect_kel({mc({"set", key("n"), "40"}), "", 0, "", ""});
    expect_kel({mc({"incr", key("n"), "2"}), "", 0, "42\n", ""});
    expect_kel({mc({"decr", key("n"), "50"}), "", 0, "0\n", ""});  // memcached stops at 0
    // The value "apple pie" is no number, so the server refuses to count with it. That is another
    // failure than the missing key in the next case, and the message has to tell them apart.
    expect_kel({mc({"incr", key("a"), "1"}), "", 1, "", "kel memcache: incrementing '"});
    expect_kel({mc({"incr", key("none"), "1"}), "", 1, "", "no key '" + key("none") + "'\n"});
    expect_kel({mc({"delete", key("a")}), "", 0, "", ""});
    // The second delete finds nothing and says so with status 1, in the same words get uses for a
    // missing key.
    expect_kel({mc({"delete", key("a")}), "", 1, "", "kel memcache: no key '" + key("a") + "'\n"});
    expect_kel({mc({"get", key("a")}), "", 1, "", "kel memcache: no key '" + key("a") + "'\n"});
    // Above 30 days a time to live is a moment since the epoch: this one is long gone.
    expect_kel({mc({"set", "--ttl", "2592001", key("old"), "x"}), "", 0, "", ""});
    // The set before it succeeds although the value is expired from the start; only the fetch
    // shows it. 30 days are 30 * 86400 = 2592000 seconds, so 2592001 is the first value read as a
    // moment.
    expect_kel({mc({"get", key("old")}), "", 1, "", "no key"});
}

// Many keys at once: spread over every server, some missing, the found ones in the order
// asked for.
TEST_F(KelMemcache, MultiGet) {
    // Holds the command and its keys without the leading program words, because the same list is
    // sent once to the whole set of servers and then to each server alone.
    std::vector<std::string> words = {"get"};
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        std::string k = key(std::to_string(i));
        words.push_back(k);
        // Leaves out 3, 10, 17 and 24. Their keys are already in the request, so get asks for them
        // and has to report them; 30 - 4 = 26 values are stored.
        if (i % 7 == 3) continue;
        expect_kel(
            {mc({"set", "--flags", std::to_string(i), k, "v" + std::to_string(i)}), "", 0, "", ""});
        // With more than one key asked for, each line starts with the key and a tab; a get of one
        // key prints the value alone.
        expected += k + "\tv" + std::to_string(i) + "\n";
    }
    kel::test::KelResult r = kel::test::run_kel(mc(words));
    // A few missing keys are enough for status 1, even though the 26 found values are still
    // printed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "kel memcache: no key '" + key("3") + "'\n" + "kel memcache: no key '" +
                         key("10") + "'\n" + "kel memcache: no key '" + key("17") + "'\n" +
                         "kel memcache: no key '" + key("24") + "'\n");
    // The keys went to every server, each key to one: asked alone, each server has some.
    std::size_t found = 0;
    // With a single server in the list each key is asked of that server, so a run prints just the
    // keys stored there, whichever server the full list would have chosen.
    for (unsigned p : ports_) {
        std::vector<std::string> one = words;
        one.insert(one.begin(), {"memcache", "--servers", "127.0.0.1:" + std::to_string(p)});
        kel::test::KelResult alone = kel::test::run_kel(one);
        // The stored values hold no newline, so the number of newlines is the number of keys
        // found.
        std::size_t lines =
            static_cast<std::size_t>(std::count(alone.out.begin(), alone.out.end(), '\n'));
        EXPECT_GT(lines, 0u) << p;
        found += lines;
    }
    // The sum shows that each value sits on one server: a value stored twice would push it above
    // 26, and a lost one would bring it below.
    EXPECT_EQ(found, 26u);
    kel::test::KelResult flags =
        kel::test::run_kel(mc({"get", "--show-flags", key("5"), key("6")}));
    // With several keys the flags stand between key and value. Keys 5 and 6 were both stored, as
    // neither leaves 3 when divided by 7.
    EXPECT_EQ(flags.out, key("5") + "\t5\tv5\n" + key("6") + "\t6\tv6\n");
}

TEST_F(KelMemcache, VersionsAgreeWithTheServerProgram) {
    auto [st, text] = kel::test::shell(kel::test::memcached_binary() + " -V");
    ASSERT_EQ(st, 0);
    // Keeps what follows the first space, newline included, so "memcached 1.6.18\n" becomes
    // "1.6.18\n" and the lines built from it need no ending of their own.
    std::string version = text.substr(text.find(' ') + 1);  // "memcached 1.6.18\n"
    std::string expected;
    // The program has to list the servers in the order of --servers, which SetUp built from the
    // same ports in the same order.
    for (unsigned p : ports_) expected += "127.0.0.1:" + std::to_string(p) + " " + version;
    expect_kel({mc({"version"}), "", 0, expected, ""});
}

TEST_F(KelMemcache, FailuresAndUsage) {
    // Nothing is expected to listen on this port, so connecting fails at once with "Connection
    // refused" and no time-out is involved.
    const std::string dead = "127.0.0.1:" + std::to_string(kel::test::free_loopback_port());
    std::string many = "h:1";
    // Adds h:2 to h:65 to the first entry, which makes 65 servers, one more than the message
    // allows.
    for (int i = 2; i <= 65; ++i) many += ",h:" + std::to_string(i);
    // Status 2 stands for a command line that is wrong in itself, status 1 for a well-formed one
    // that could not be carried out: a dead server, a key with a space, a file that does not open.
    // Several numbers sit just past a limit: 65536 for the flags, 2147483648 for decr, 86400001
    // for the time-out. "-1" after incr is taken for an option; only behind "--" does it reach the
    // check of the number.
    const KelCase cases[] = {
        {{"memcache", "--servers", many, "version"}, "", 2, "", "kel memcache: at most 64 servers"},
        {{"memcache", "--servers", dead, "get", "k"}, "", 1, "", "kel memcache: getting 'k': "},
        {{"memcache", "--servers", dead, "version"},
         "",
         1,
         "",
         "kel memcache: version of " + dead + ": Connection refused\n"},
        {mc({"set", "a b", "v"}), "", 1, "",
         "kel memcache: 'a b' is not a key: it holds a space\n"},
        {{"memcache", "get", "k"},
         "",
         2,
         "",
         "kel memcache: --servers (or MEMCACHED_SERVERS) is needed"},
        {{"memcache", "--servers", "h:70000", "get", "k"},
         "",
         2,
         "",
         "kel memcache: --servers 'h:70000' is not a list of HOST[:PORT][/WEIGHT]"},
        {{"memcache", "--servers", "h:1,", "get", "k"}, "", 2, "", "'h:1,' is not a list"},
        {{"memcache", "--servers", "h/0", "get", "k"}, "", 2, "", "'h/0' is not a list"},
        {{"memcache", "--servers", "[::1", "get", "k"}, "", 2, "", "'[::1' is not a list"},
        {{"memcache", "--servers", "", "get", "k"}, "", 2, "", "'' is not a list"},
        {mc({"--distribution", "rendezvous", "get", "k"}), "", 2, "",
         "--distribution is modula, ketama or ketama-weighted, not 'rendezvous'"},
        {mc({}), "", 2, "", "what to do: get, set"},
        {mc({"fetch", "k"}), "", 2, "", "nothing called 'fetch' to do"},
        {mc({"get"}), "", 2, "", "wrong number of arguments for get"},
        {mc({"set", "k"}), "", 2, "", "KEY and VALUE (or KEY and --file F)"},
        {mc({"set", "--file", "/dev/null", "k", "v"}), "", 2, "", "with --file, KEY alone"},
        {mc({"touch", "k"}), "", 2, "", "wrong number of arguments for touch"},
        {mc({"touch", "k", "soon"}), "", 2, "", "touch needs a number of seconds, not 'soon'"},
        {mc({"flush", "--delay", "x"}), "", 2, "", "--delay needs a number of seconds"},
        {mc({"get", "--delay", "1", "k"}), "", 2, "", "--delay is for flush"},
        {mc({"get", "--file", "f", "k"}), "", 2, "", "--file is for set, add, replace"},
        {mc({"append", "--flags", "1", "k", "v"}), "", 2, "", "--ttl and --flags N are for set"},
        {mc({"set", "--file", "/nonexistent/v", "k"}), "", 1, "",
         "kel memcache: opening /nonexistent/v: "},
        {mc({"incr", "k"}), "", 2, "", "wrong number of arguments for incr"},
        {mc({"stats", "x"}), "", 2, "", "wrong number of arguments for stats"},
        {mc({"get", "--ttl", "5", "k"}), "", 2, "", "--ttl and --flags N are for set"},
        {mc({"set", "--raw", "k", "v"}), "", 2, "", "--raw and --flags are for get"},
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
    // The bare keys such as "k" are no danger to other tests as long as each case fails as
    // expected, since no value is then stored on the shared servers.
    for (const KelCase &c : cases) expect_kel(c);
}

// A server that takes connections and never answers (a listening socket nobody accepts on:
// the kernel completes the connections and takes the requests).
class SilentServer {
  public:
    SilentServer() : fd_(kel::test::loopback_listener(16, &port_)) {}
    ~SilentServer() {
        // A negative descriptor means the listener could not be opened, and there is nothing to
        // close.
        if (fd_ >= 0) close(fd_);
    }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after it had been given to another file.
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    unsigned port() const { return port_; }

  private:
    // Has to stay declared before fd_. Members are initialised in this order, and the listener
    // opened for fd_ writes the port through a pointer; declared after it, port_ would be set back
    // to 0.
    unsigned port_ = 0;
    int fd_;
};

// --timeout bounds the wait for a server that never answers; without it the wait is five
// seconds. The bounds are generous: what matters is that the wait ends, with the time-out.
TEST_F(KelMemcache, TimeoutBoundsTheWaitForAServer) {
    // Lives to the end of the test, so the port stays open during each timed run; were it closed,
    // the runs would fail with a refused connection instead of a time-out.
    SilentServer silent;
    // The port is still 0 if no listener was opened, and the timings would then mean nothing.
    ASSERT_NE(silent.port(), 0u);
    const std::string timeup = ": the time limit ran out\n";
    using Clock = std::chrono::steady_clock;
    // The lower bounds lie a little under the time-out (150 for 200, 4500 for the default 5000).
    // The upper bound of 4000 for the runs with --timeout lies below the default, so an option
    // that was ignored would be noticed. Of the two keys 'a' and 'b' the message is expected to
    // name the first.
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
        // Built by hand because mc() would name the fixture's servers, which do answer.
        std::vector<std::string> args = {"memcache", "--servers", silent.address()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const Clock::time_point start = Clock::now();
        const kel::test::KelResult r = kel::test::run_kel(args);
        // The time covers starting the program as well as its wait, another reason for roomy upper
        // bounds. The clock is a steady one, so a change of the system time cannot spoil the
        // result.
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

// The servers may come from MEMCACHED_SERVERS, in the same form; --servers wins over it.
TEST_F(KelMemcache, ServersFromTheEnvironment) {
    // Stored through --servers and fetched below through the variable. The key is found only if
    // both forms give the same spread over the servers.
    expect_kel({mc({"set", key("env"), "from the list"}), "", 0, "", ""});
    kel::test::KelRun run;
    run.args = {"memcache", "get", key("env")};
    run.env = {"MEMCACHED_SERVERS=" + servers_};
    kel::test::KelResult r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from the list\n");
    // Replaces the whole environment list of the run, and port 0 makes the new value invalid. The
    // error has to name the variable, not --servers, as the source of the bad list.
    run.env = {"MEMCACHED_SERVERS=h:0"};
    r = kel::test::run_kel(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("MEMCACHED_SERVERS 'h:0' is not a list of HOST[:PORT][/WEIGHT]"),
              std::string::npos)
        << r.err;
    // The bad MEMCACHED_SERVERS is still set in this run, so a correct answer shows that --servers
    // was used in its place.
    run.args = {"memcache", "--servers", servers_, "get", key("env")};
    r = kel::test::run_kel(run);
    EXPECT_EQ(r.out, "from the list\n");
}

// --distribution spreads keys as the library's modes do: each key stored through kel is on
// the server a client of that mode chooses for it (asked alone), and the other mode's get
// misses some of them.
TEST_F(KelMemcache, DistributionSpreadsAsTheLibraryDoes) {
    std::string list;
    for (size_t i = 0; i < ports_.size(); ++i) {
        // Entries are separated by spaces here, where SetUp uses commas, and carry weights of 1,
        // 4, 7 and so on. Unequal weights let the weighted mode differ from the plain one.
        list += (i ? " " : "") + std::string("127.0.0.1:") + std::to_string(ports_[i]) + "/" +
                std::to_string(1 + 3 * i);
    }
    for (const auto &[name, mode] :
         {std::pair<std::string, int>{"ketama", KEL_MEMCACHE_DIST_KETAMA},
          {"ketama-weighted", KEL_MEMCACHE_DIST_KETAMA_WEIGHTED}}) {
        SCOPED_TRACE(name);
        // Each mode gets a pool and a library client of its own, so no state of the first mode
        // reaches the second.
        kel_pool_t *pool = nullptr;
        ASSERT_EQ(kel_pool_create(&pool, nullptr), KEL_SUCCESS);
        kel_memcache_t *lib = nullptr;
        ASSERT_EQ(kel_memcache_create(pool, 3, 0, &lib), KEL_SUCCESS);
        // The library reads the very string the program is given, so both sides work with the same
        // servers, order and weights.
        ASSERT_EQ(kel_memcache_servers_parse(lib, list.c_str(), 0, 1, 1, 0), KEL_SUCCESS);
        ASSERT_EQ(kel_memcache_distribution_set(lib, mode), KEL_SUCCESS);
        std::vector<std::string> words = {"get"};
        for (int i = 0; i < 20; ++i) {
            // The mode's name is part of the key. Without it the second round would meet values
            // the first had stored on other servers, and the checks for absence would fail.
            const std::string k = key(name + std::to_string(i));
            expect_kel({{"memcache", "--servers", list, "--distribution", name, "set", k, "v"},
                        "",
                        0,
                        "",
                        ""});
            words.push_back(k);
            // The library only says which server it would choose for the key; the value itself is
            // stored and fetched by the program.
            kel_memcache_server_t *ms =
                kel_memcache_find_server_hash(lib, kel_memcache_hash(lib, k.data(), k.size()));
            ASSERT_NE(ms, nullptr);
            for (unsigned p : ports_) {
                // The port is enough to tell the servers apart, as they share one address.
                const bool here = ms->port == p;
                expect_kel({{"memcache", "--servers", "127.0.0.1:" + std::to_string(p), "get", k},
                            "",
                            here ? 0 : 1,
                            here ? "v\n" : "",
                            here ? "" : "kel memcache: "});
            }
        }
        // The client and the server records it handed out came from this pool, so they must not be
        // used from here on; the runs below need only the strings.
        kel_pool_destroy(pool);
        std::vector<std::string> same = {"memcache", "--servers", list, "--distribution", name};
        same.insert(same.end(), words.begin(), words.end());
        // Status 0 means that none of the 20 keys was missing when asked for with the mode that
        // stored them.
        EXPECT_EQ(kel::test::run_kel(same).status, 0);
        std::vector<std::string> other = {"memcache", "--servers", list};
        other.insert(other.end(), words.begin(), words.end());
        // Without --distribution the default spread is used. Status 1 means at least one key was
        // looked for on a server that does not hold it; how many depends on the ports.
        EXPECT_EQ(kel::test::run_kel(other).status, 1);
    }
}

// A value from standard input or a file is stored byte for byte: a megabyte of random bytes
// goes in through "set KEY -" and comes back whole through "get --raw".
TEST_F(KelMemcache, ValuesFromStandardInputAndFiles) {
    kel::test::TempDir dir;
    // A million bytes stay under 1048576, memcached's usual limit for one item, with room for the
    // key and the item's header.
    std::string bytes(1000000, '\0');
    ASSERT_EQ(
        kel_generate_random_bytes(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size()),
        KEL_SUCCESS);
    const std::string file = dir.file("value.bin");
    ASSERT_TRUE(kel::test::write_file(file, bytes));
    kel::test::KelRun set;
    // The "-" in place of the value makes set read it from standard input, which is the file
    // itself here.
    set.args = mc({"set", key("big"), "-"});
    set.stdin_path = file;
    kel::test::KelResult r = kel::test::run_kel(set);
    ASSERT_EQ(r.status, 0) << r.err;
    kel::test::KelRun get;
    get.args = mc({"get", "--raw", key("big")});
    // The output goes straight to a file, and --raw adds no newline, so the file can be compared
    // with the input as a whole.
    get.stdout_path = dir.file("out.bin");
    r = kel::test::run_kel(get);
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two
    // million-byte strings.
    EXPECT_TRUE(kel::test::read_file(get.stdout_path) == bytes) << "the value came back changed";
    // --file, and the storage words around it.
    ASSERT_TRUE(kel::test::write_file(dir.file("small"), std::string("a\0b\r\n", 5)));
    expect_kel({mc({"add", "--file", dir.file("small"), key("f")}), "", 0, "", ""});
    expect_kel({mc({"get", key("f")}), "", 0, "a\\x00b\\r\\n\n", ""});
    // The input has no newline at its end and none may be added: the pieces must join to 5 + 5 + 4
    // = 14 bytes, as the raw get below checks.
    expect_kel({mc({"append", key("f"), "-"}), "+end", 0, "", ""});
    expect_kel({mc({"prepend", "--file", dir.file("small"), key("f")}), "", 0, "", ""});
    expect_kel(
        {mc({"get", "--raw", key("f")}), "", 0, std::string("a\0b\r\na\0b\r\n+end", 14), ""});
    // The key now exists, so add has to refuse it. The replace that follows needs the opposite, an
    // existing key, and drops the joined value.
    expect_kel({mc({"add", key("f"), "x"}), "", 1, "",
                "kel memcache: '" + key("f") + "' is there already, so it was not added\n"});
    expect_kel({mc({"replace", key("f"), "r"}), "", 0, "", ""});
    expect_kel({mc({"get", key("f")}), "", 0, "r\n", ""});
    // replace, append and prepend each need an existing key, and each message says what was being
    // tried.
    expect_kel({mc({"replace", key("nothing"), "r"}), "", 1, "",
                "kel memcache: no key '" + key("nothing") + "' to replace\n"});
    expect_kel({mc({"append", key("nothing"), "r"}), "", 1, "",
                "kel memcache: no key '" + key("nothing") + "' to append to\n"});
    expect_kel({mc({"prepend", key("nothing"), "r"}), "", 1, "",
                "kel memcache: no key '" + key("nothing") + "' to prepend to\n"});
}

// touch, get --flags, keys from standard input, and keys that are no keys, each saying why.
TEST_F(KelMemcache, TouchFlagsKeysFromInputAndBadKeys) {
    expect_kel({mc({"set", "--flags", "9", key("t"), "v"}), "", 0, "", ""});
    expect_kel({mc({"touch", key("t"), "3600"}), "", 0, "", ""});
    // touch changes the expiry time and must leave value and flags alone. With get, --flags takes
    // no number and only shows them; with set it takes one.
    expect_kel({mc({"get", "--flags", key("t")}), "", 0, "9\tv\n", ""});
    // An expiry above 30 days is a moment since the epoch: this one is long gone.
    expect_kel({mc({"touch", key("t"), "2592001"}), "", 0, "", ""});
    expect_kel({mc({"get", key("t")}), "", 1, "", "kel memcache: no key '" + key("t") + "'\n"});
    expect_kel(
        {mc({"touch", key("t"), "5"}), "", 1, "", "kel memcache: no key '" + key("t") + "'\n"});

    std::string input, expected;
    for (int i = 0; i < 2500; ++i) {
        const std::string k = key("in" + std::to_string(i));
        // Line endings alternate between LF and CR LF; both have to be cut off before the line is
        // used as a key.
        input += k + (i % 2 ? "\r\n" : "\n");
        // Picks 7, 507, 1007, 1507 and 2007, five keys in all. These are odd numbers, so the keys
        // that must be found come from CR LF lines: a carriage return left on the key would make
        // them fail.
        if (i % 500 == 7) {
            expect_kel({mc({"set", "--flags", std::to_string(i), k, "v" + std::to_string(i)}), "",
                        0, "", ""});
            expected += k + "\t" + std::to_string(i) + "\tv" + std::to_string(i) + "\n";
        }
    }
    // From a file: the program answers while it reads, more than a pipe holds.
    kel::test::TempDir dir;
    ASSERT_TRUE(kel::test::write_file(dir.file("keys"), input));
    kel::test::KelRun from_file;
    from_file.args = mc({"get", "--flags", "-"});
    from_file.stdin_path = dir.file("keys");
    kel::test::KelResult r = kel::test::run_kel(from_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
    // One line for each key not found: 2500 asked for less the 5 stored leaves 2495.
    EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), 2500u - 5u);

    // One byte over the longest key memcached takes.
    const std::string long_key(251, 'k');
    // These are bad keys, not bad command lines, so the status is 1. The tab is shown escaped in
    // the message. The delete character, 0x7f, counts as a control byte although it lies above the
    // printable range.
    const KelCase cases[] = {
        {mc({"get", long_key}), "", 1, "",
         "kel memcache: '" + long_key + "' is not a key: it is longer than 250 bytes\n"},
        {mc({"set", "a\tb", "v"}), "", 1, "",
         "kel memcache: 'a\\tb' is not a key: it holds a control byte\n"},
        {mc({"delete", "a b"}), "", 1, "", "kel memcache: 'a b' is not a key: it holds a space\n"},
        {mc({"touch", "", "1"}), "", 1, "", "kel memcache: '' is not a key: it is empty\n"},
        {mc({"incr", "a\x7f", "1"}), "", 1, "", "it holds a control byte\n"},
    };
    for (const KelCase &c : cases) expect_kel(c);
    // Among many keys a bad one is reported and the others still fetched.
    expect_kel({mc({"set", key("good"), "g"}), "", 0, "", ""});
    expect_kel({mc({"get", key("good"), "a b"}), "", 1, key("good") + "\tg\n",
                "kel memcache: 'a b' is not a key: it holds a space\n"});
    // The second line of the input is empty and counts as an empty key instead of being skipped.
    // The good key is printed with its name, as for several keys.
    expect_kel({mc({"get", "-"}), key("good") + "\n\n", 1, key("good") + "\tg\n",
                "kel memcache: '' is not a key: it is empty\n"});
}

// flush empties every server, at once or after --delay; on servers of the test's own, so the
// shared ones keep the other tests' values.
TEST_F(KelMemcache, FlushEmptiesEveryServer) {
    kel::test::Memcached own[2];
    std::string list;
    for (kel::test::Memcached &m : own) {
        // A server has to be running before its port goes into the list.
        ASSERT_TRUE(m.start()) << m.error();
        list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(m.port());
    }
    const std::vector<std::string> base = {"memcache", "--servers", list};
    // Does for these servers what mc() does for the shared ones. The keys need no prefix, since no
    // other test uses these servers.
    auto with = [&](std::vector<std::string> words) {
        words.insert(words.begin(), base.begin(), base.end());
        return words;
    };
    std::vector<std::string> get_all = {"get"};
    std::string all;
    for (int i = 0; i < 20; ++i) {
        const std::string k = "flush" + std::to_string(i);
        expect_kel({with({"set", k, "v"}), "", 0, "", ""});
        get_all.push_back(k);
        all += k + "\tv\n";
    }
    expect_kel({with({"flush", "--delay", "3600"}), "", 0, "", ""});
    // The flush is an hour away, so the values must all still be there, in the order asked for.
    EXPECT_EQ(kel::test::run_kel(with(get_all)).out, all);
    expect_kel({with({"flush"}), "", 0, "", ""});
    const kel::test::KelResult r = kel::test::run_kel(with(get_all));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    own[1].stop();
    // One server being down is enough for status 1, and the message names that server. The port is
    // asked for after stop(), so a stopped server must still know it.
    expect_kel({with({"flush"}), "", 1, "",
                "kel memcache: the flush of 127.0.0.1:" + std::to_string(own[1].port()) + ": "});
}

}  // namespace
