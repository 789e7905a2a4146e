// SPDX-License-Identifier: MIT
// The base runtime through the C++ interface: statuses and results as values, pools and the
// owning handles that stay safe when their pool goes first, tables, time, files, sockets,
// threads and locks, modules and random bytes.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cxx_test.h"
#include "kel.hpp"
#include "kel_test.h"

#define CxxStatus KEL_CXX_SUITE(CxxStatus)
#define CxxPool KEL_CXX_SUITE(CxxPool)
#define CxxTables KEL_CXX_SUITE(CxxTables)
#define CxxTime KEL_CXX_SUITE(CxxTime)
#define CxxFile KEL_CXX_SUITE(CxxFile)
#define CxxSocket KEL_CXX_SUITE(CxxSocket)
#define CxxThread KEL_CXX_SUITE(CxxThread)
#define CxxSystem KEL_CXX_SUITE(CxxSystem)
#define CxxLifetimeDeathTest KEL_CXX_SUITE(CxxLifetimeDeathTest)

// Whether this is the AddressSanitizer build, which sees memory a pool has given back.
#if defined(__SANITIZE_ADDRESS__)
#define KEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_TEST_ASAN 1
#endif
#endif
#ifndef KEL_TEST_ASAN
#define KEL_TEST_ASAN 0
#endif

namespace {

using namespace std::chrono_literals;

// A fresh root pool per test.
class PoolFixture : public kel::test::CxxPoolTest {
  protected:
    // A child of the test's pool, for handles that must see their pool go first.
    kel::Pool child() {
        auto c = pool_.child();
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : kel::Pool();
    }
};

std::span<std::byte> bytes(std::string &s) {
    return std::as_writable_bytes(std::span<char>(s.data(), s.size()));
}

TEST(CxxStatus, CarriesTheCodeAndItsText) {
    struct Case {
        kel_status_t code;
        std::string text;
    } cases[] = {
        {KEL_ENOENT, strerror(ENOENT)},
        {KEL_EAGAIN, strerror(EAGAIN)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const kel::Status s = c.code;
        EXPECT_EQ(s.code(), c.code);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.message(), c.text);
        EXPECT_EQ(s, kel::Status(c.code));
    }
    EXPECT_TRUE(kel::Status().ok());
    EXPECT_EQ(kel::Status().code(), KEL_SUCCESS);
    // The runtime's own codes have texts of their own, and an unknown number says so.
    EXPECT_NE(kel::Status(KEL_EOF).message(), kel::Status(KEL_NOTFOUND).message());
    EXPECT_EQ(kel::Status(123456).message(), "unknown status 123456");
}

TEST(CxxStatus, ResultHoldsAValueOrAFailure) {
    kel::Result<std::string> good = std::string("value");
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good.error().ok());
    EXPECT_EQ(good.value(), "value");
    EXPECT_EQ(*good, "value");
    EXPECT_EQ(good->size(), 5u);
    EXPECT_EQ(good.transform([](const std::string &s) { return s.size(); }).value_or(0), 5u);

    kel::Result<std::string> bad = kel::unexpected(KEL_NOTFOUND);
    EXPECT_FALSE(bad.has_value());
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), KEL_NOTFOUND);
    EXPECT_EQ(bad.value_or("other"), "other");
    EXPECT_EQ(bad.transform([](const std::string &s) { return s.size(); }).error(), KEL_NOTFOUND);

    // A failure made from a success still reads as a failure.
    kel::Result<int> odd = kel::unexpected(KEL_SUCCESS);
    EXPECT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(), KEL_EFAILED);

    // Copies and moves keep what they hold.
    kel::Result<std::string> copy = good;
    kel::Result<std::string> moved = std::move(copy);
    EXPECT_EQ(*moved, "value");
    moved = bad;
    EXPECT_EQ(moved.error(), KEL_NOTFOUND);
    moved = good;
    EXPECT_EQ(*moved, "value");
}

using CxxPool = PoolFixture;

TEST_F(CxxPool, ChildGoesWithItsParent) {
    auto parent = pool_.child();
    KEL_ASSERT_OK(parent);
    auto child = parent->child();
    KEL_ASSERT_OK(child);
    EXPECT_TRUE(*child);
    EXPECT_TRUE(kel_pool_is_ancestor(parent->get(), child->get()));
    *parent = kel::Pool::create().value();  // the old parent goes, and the child with it
    EXPECT_FALSE(*child);
    EXPECT_EQ(child->get(), nullptr);
    child->clear();  // nothing to clear, nothing touched
}

TEST_F(CxxPool, CleanupsRunOnClearAndTheTieSurvivesIt) {
    kel::Pool c = child();
    int runs = 0;
    ASSERT_TRUE(c.on_cleanup([&] { ++runs; }).ok());
    c.clear();
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(c);
    // Still tied after the clear: the parent's destruction empties the handle.
    ASSERT_TRUE(c.on_cleanup([&] { ++runs; }).ok());
    pool_ = kel::Pool::create().value();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(c);
}

// A pre-cleanup runs first however late it was registered: before the cleanups registered
// earlier and before the child pools (whose own cleanups then still find its data).
TEST_F(CxxPool, PreCleanupsRunBeforeCleanupsAndChildren) {
    kel::Pool c = child();
    auto grandchild = c.child();
    KEL_ASSERT_OK(grandchild);
    std::string order;
    ASSERT_TRUE(c.on_cleanup([&] { order += "plain "; }).ok());
    ASSERT_TRUE(grandchild->on_cleanup([&] { order += "child "; }).ok());
    ASSERT_TRUE(c.on_pre_cleanup([&] { order += "pre "; }).ok());
    c.clear();
    EXPECT_EQ(order.substr(0, 4), "pre ");
    EXPECT_NE(order.find("plain "), std::string::npos);
    EXPECT_NE(order.find("child "), std::string::npos);
    EXPECT_EQ(order.size(), std::string("pre plain child ").size());
    EXPECT_FALSE(*grandchild);
    ASSERT_TRUE(c.on_pre_cleanup([&] { order += "again"; }).ok());
    c = kel::Pool();  // destroyed: the pre-cleanup of after the clear runs too
    EXPECT_EQ(order.substr(order.size() - 5), "again");
}

// A non-owning handle is good only while its pool is. Using one after the pool has gone is the
// caller's fault, which the wrappers cannot see; the sanitizer build must catch it (the pool
// poisons or frees what it gives back), for each kind of handle the interface hands out.
TEST(CxxLifetimeDeathTest, HandleUsedAfterItsPoolIsCaught) {
    if (!KEL_TEST_ASAN) GTEST_SKIP() << "only the AddressSanitizer build sees it";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        void (*use_after)();
    };
    static constexpr Case kCases[] = {
        {"a text copied into the pool",
         [] {
             auto pool = kel::Pool::create();
             const std::string_view kept = pool->copy("apple");
             pool = kel::Pool();
             volatile char first = kept[0];
             (void)first;
         }},
        {"a hash table made in the pool",
         [] {
             auto pool = kel::Pool::create();
             auto table = kel::HashTable<int>::make(*pool);
             static int one = 1;
             (void)table->set("apple", &one);
             pool = kel::Pool();
             volatile bool found = table->contains("apple");
             (void)found;
         }},
        {"an array made in the pool",
         [] {
             auto pool = kel::Pool::create();
             auto array = kel::Array<int>::make(*pool, 4);
             (void)array->push(7);
             pool = kel::Pool();
             volatile int first = (*array)[0];
             (void)first;
         }},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.use_after(), "AddressSanitizer: (use-after-poison|heap-use-after-free)");
    }
}

TEST_F(CxxPool, MadeObjectsAreDestroyedWithThePool) {
    struct Counted {
        explicit Counted(int *n) : n_(n) {}
        ~Counted() { ++*n_; }
        int *n_;
    };
    int destroyed = 0;
    {
        kel::Pool c = child();
        ASSERT_NE(c.make<Counted>(&destroyed), nullptr);
        ASSERT_NE(c.make<Counted>(&destroyed), nullptr);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST_F(CxxPool, TextsAreTerminatedCopies) {
    std::string source = "abc";
    const std::string_view copy = pool_.copy(std::string_view(source).substr(0, 2));
    source = "xyz";
    EXPECT_EQ(copy, "ab");
    EXPECT_EQ(copy.data()[copy.size()], '\0');
    EXPECT_EQ(kel::concat(pool_, {"a", "", "bc", std::string_view("d\0e", 3)}),
              std::string_view("abcd\0e", 6));
    const std::string_view none;  // empty, with null data: still the empty text
    EXPECT_NE(pool_.copy(none).data(), nullptr);
    EXPECT_EQ(pool_.copy(none), "");
    kel_status_t eof = KEL_EOF;
    EXPECT_EQ(kel::format(pool_, "%d-%s %pm", 7, "x", &eof),
              "7-x " + kel::Status(KEL_EOF).message());
}

TEST_F(CxxPool, ThreadsMakeChildrenOfOneParentAtOnce) {
    // The C layer lets threads make and destroy children of one parent at once; the handles'
    // ties must not touch the shared parent (ThreadSanitizer would see it).
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto c = pool_.child();
                if (!c || c->copy("request").data() == nullptr) ++failures;
                if (c) c->clear();
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(CxxPool, ReleasedPoolIsTheCallersToDestroy) {
    kel::Pool c = child();
    kel_pool_t *raw = c.release();
    EXPECT_FALSE(c);
    ASSERT_NE(raw, nullptr);
    kel_pool_destroy(raw);
}

using CxxTables = PoolFixture;

TEST_F(CxxTables, HashTableCopiesNewKeysAndIteratesPairs) {
    auto table = kel::HashTable<int>::make(pool_);
    KEL_ASSERT_OK(table);
    int one = 1, two = 2, three = 3;
    {
        std::string key = "one";
        ASSERT_TRUE(table->set(key, &one).ok());
        key = "xxx";  // the table kept its own copy
    }
    ASSERT_TRUE(table->set(std::string_view("t\0o", 3), &two).ok());
    ASSERT_TRUE(table->set("three", &three).ok());
    ASSERT_TRUE(table->set("three", &two).ok());             // replaces the value
    ASSERT_TRUE(table->set(std::string_view(), &one).ok());  // the empty key, from null data
    EXPECT_EQ(table->get(""), &one);
    table->erase(std::string_view());
    EXPECT_FALSE(table->contains(""));
    EXPECT_EQ(table->get("one"), &one);
    EXPECT_EQ(table->get(std::string_view("t\0o", 3)), &two);
    EXPECT_EQ(table->get("t"), nullptr);
    EXPECT_EQ(table->size(), 3u);

    std::map<std::string, int> seen;
    for (auto [key, value] : *table) seen[std::string(key)] = *value;
    EXPECT_EQ(seen,
              (std::map<std::string, int>{{"one", 1}, {std::string("t\0o", 3), 2}, {"three", 2}}));

    // Nested iterations each on an index of their own.
    int pairs = 0;
    for (auto outer : table->entries(pool_)) {
        for (auto inner : table->entries(pool_)) pairs += outer.first != inner.first;
    }
    EXPECT_EQ(pairs, 6);

    table->erase("one");
    EXPECT_FALSE(table->contains("one"));
    EXPECT_EQ(table->size(), 2u);
}

TEST_F(CxxTables, ArrayGrowsAndKnowsItsElementSize) {
    auto a = kel::Array<long>::make(pool_, 1);
    KEL_ASSERT_OK(a);
    for (long i = 0; i < 100; ++i) ASSERT_NE(a->push(i * i), nullptr);
    ASSERT_EQ(a->size(), 100u);
    long sum = 0;
    for (long v : *a) sum += v;
    EXPECT_EQ(sum, 328350);  // the sum of the squares below 100
    EXPECT_EQ(kel::Array<char>::of(a->get()).error(), KEL_EINVAL);
    EXPECT_TRUE(kel::Array<long>::of(a->get()).has_value());
}

TEST(CxxTime, ConvertsAndBreaksDown) {
    // RFC 1123's example instant: Sun, 06 Nov 1994 08:49:37 GMT.
    const kel::Time t = kel::from_kel_time(kel_time_from_sec(784111777) + 250);
    EXPECT_EQ(kel::to_kel_time(t), INT64_C(784111777000250));
    auto parts = kel::explode_gmt(t);
    KEL_ASSERT_OK(parts);
    EXPECT_EQ(parts->tm_year, 94);
    EXPECT_EQ(parts->tm_mon, 10);
    EXPECT_EQ(parts->tm_mday, 6);
    EXPECT_EQ(parts->tm_hour, 8);
    EXPECT_EQ(parts->tm_wday, 0);
    EXPECT_EQ(parts->tm_usec, 250);
    EXPECT_EQ(kel::implode(*parts).value_or(kel::Time{}), t);
    auto east = kel::explode(t, 2h);
    KEL_ASSERT_OK(east);
    EXPECT_EQ(east->tm_hour, 10);
    EXPECT_EQ(kel::implode_gmt(*east).value_or(kel::Time{}), t);
    kel_time_parts_t bad = *parts;
    bad.tm_mon = 12;
    EXPECT_EQ(kel::implode(bad).error(), KEL_EBADDATE);

    // The runtime's clock is the system's.
    const auto before =
        std::chrono::time_point_cast<kel::Duration>(std::chrono::system_clock::now());
    const kel::Time now = kel::now();
    const auto after =
        std::chrono::time_point_cast<kel::Duration>(std::chrono::system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_EQ(kel::to_interval(10ms), 10000);
}

class CxxFile : public PoolFixture {
  protected:
    kel::test::TempDir dir_;
};

TEST_F(CxxFile, WritesReadsAndSeeks) {
    const std::string path = dir_.file("data");
    auto f = kel::File::open(pool_, path, KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(f);
    EXPECT_EQ(f->name(), path);
    ASSERT_TRUE(f->write("hello, world").ok());
    EXPECT_EQ(f->seek(KEL_SET, 7).value_or(-1), 7);
    std::string buf(16, '\0');
    EXPECT_EQ(f->read(bytes(buf)).value_or(0), 5u);
    EXPECT_EQ(buf.substr(0, 5), "world");
    EXPECT_EQ(f->read(bytes(buf)).error(), KEL_EOF);
    // A full read short only at the end of the file, and a read at an offset.
    EXPECT_EQ(f->read_at(0, bytes(buf)).value_or(0), 12u);
    EXPECT_EQ(buf.substr(0, 12), "hello, world");
    ASSERT_TRUE(f->write_at(0, kel::bytes_of("J")).ok());
    std::string two(2, '\0');
    EXPECT_EQ(f->read_at(0, bytes(two)).value_or(0), 2u);
    EXPECT_EQ(two, "Je");
    auto info = f->info();
    KEL_ASSERT_OK(info);
    EXPECT_EQ(info->size, 12);
    EXPECT_EQ(info->filetype, KEL_REG);
    EXPECT_TRUE(f->close().ok());
    EXPECT_TRUE(f->close().ok());  // nothing left to close
    EXPECT_EQ(f->read(bytes(buf)).error(), KEL_EBADF);
}

TEST_F(CxxFile, RefusesWhatTheCLayerCannotSee) {
    EXPECT_EQ(kel::File::open(pool_, dir_.file("none"), KEL_FOPEN_READ).error(), KEL_ENOENT);
    // "ok\0x" would open "ok": refused instead.
    const std::string with_nul = dir_.file("ok") + std::string("\0x", 2);
    EXPECT_EQ(kel::File::open(pool_, with_nul, KEL_FOPEN_WRITE | KEL_FOPEN_CREATE).error(),
              KEL_EINVAL);
    EXPECT_FALSE(kel::File::open(pool_, dir_.file("ok"), KEL_FOPEN_READ).has_value());
}

TEST_F(CxxFile, HandleOutlivesItsPool) {
    kel::Pool c = child();
    auto f = kel::File::open(c, dir_.file("short"), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(f);
    kel::File moved = std::move(*f);
    EXPECT_FALSE(*f);
    ASSERT_TRUE(moved);
    c = kel::Pool::create().value();  // the file's pool goes, closing the file
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.write("late").code(), KEL_EBADF);
    EXPECT_TRUE(moved.close().ok());
}  // and the handles' destruction touches nothing of the pool

TEST_F(CxxFile, PipeCarriesBytes) {
    auto p = kel::File::pipe(pool_);
    KEL_ASSERT_OK(p);
    ASSERT_TRUE(p->out.write("through").ok());
    ASSERT_TRUE(p->out.close().ok());
    std::string buf(16, '\0');
    EXPECT_EQ(p->in.read_full(bytes(buf)).value_or(0), 7u);
    EXPECT_EQ(buf.substr(0, 7), "through");
}

TEST_F(CxxFile, MapsAFileRange) {
    const std::string path = dir_.file("mapped");
    auto f = kel::File::open(pool_, path, KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(f);
    ASSERT_TRUE(f->write("0123456789").ok());
    auto m = kel::Mmap::create(pool_, *f, 2, 5);
    KEL_ASSERT_OK(m);
    EXPECT_EQ(kel::text_of(m->bytes()), "23456");
    EXPECT_TRUE(m->close().ok());
    EXPECT_TRUE(m->bytes().empty());
    EXPECT_EQ(kel::Mmap::create(pool_, *f, 8, 5).error(), KEL_EINVAL);  // past the end
}

using CxxSocket = PoolFixture;

TEST_F(CxxSocket, ConnectsSendsReceivesAndPolls) {
    auto where = kel::SockAddr::lookup(pool_, "127.0.0.1", 0, KEL_INET);
    KEL_ASSERT_OK(where);
    auto listener = kel::Socket::create(pool_);
    KEL_ASSERT_OK(listener);
    ASSERT_TRUE(listener->bind(*where).ok());
    ASSERT_TRUE(listener->listen(4).ok());
    auto bound = listener->local_address();
    KEL_ASSERT_OK(bound);
    ASSERT_NE(bound->port(), 0);

    auto target = kel::SockAddr::lookup(pool_, "127.0.0.1", bound->port(), KEL_INET);
    KEL_ASSERT_OK(target);
    auto client = kel::Socket::create(pool_);
    KEL_ASSERT_OK(client);
    ASSERT_TRUE(client->set_timeout(5s).ok());
    EXPECT_EQ(client->timeout().value_or(0s), 5s);
    ASSERT_TRUE(client->connect(*target).ok());
    auto server = listener->accept(pool_);
    KEL_ASSERT_OK(server);

    // Nothing to read yet: a zero timeout says so at once, a poll runs out.
    ASSERT_TRUE(server->set_timeout(0s).ok());
    std::string buf(16, '\0');
    EXPECT_EQ(server->recv(bytes(buf)).error(), KEL_EAGAIN);
    auto set = kel::PollSet::create(pool_, 2);
    KEL_ASSERT_OK(set);
    int marker = 0;
    ASSERT_TRUE(set->add(*server, KEL_POLLIN, &marker).ok());
    EXPECT_EQ(set->poll(10ms).error(), KEL_TIMEUP);

    std::size_t sent = 0;
    ASSERT_TRUE(client->send("ping", &sent).ok());
    EXPECT_EQ(sent, 4u);
    auto ready = set->poll(5s);
    KEL_ASSERT_OK(ready);
    ASSERT_EQ(ready->size(), 1u);
    EXPECT_EQ((*ready)[0].client_data, &marker);
    EXPECT_EQ(server->recv(bytes(buf)).value_or(0), 4u);
    EXPECT_EQ(buf.substr(0, 4), "ping");
    EXPECT_TRUE(set->remove(*server).ok());
    EXPECT_EQ(set->remove(*server).code(), KEL_NOTFOUND);

    ASSERT_TRUE(client->close().ok());
    ASSERT_TRUE(server->set_timeout(5s).ok());
    EXPECT_EQ(server->recv(bytes(buf)).error(), KEL_EOF);
    EXPECT_EQ(client->fd(), -1);
}

TEST_F(CxxSocket, LookupOfAnUnknownNameFails) {
    auto r = kel::SockAddr::lookup(pool_, "no-such-host.invalid", 80);
    EXPECT_FALSE(r.has_value());
}

using CxxThread = PoolFixture;

TEST_F(CxxThread, RunsCallablesAndJoinsThem) {
    auto mutex = kel::Mutex::create(pool_);
    KEL_ASSERT_OK(mutex);
    int counter = 0;
    std::vector<kel::Thread> threads;
    for (int i = 0; i < 4; ++i) {
        auto t = kel::Thread::start(pool_, [&] {
            for (int n = 0; n < 1000; ++n) {
                kel::Lock held(*mutex);
                ASSERT_TRUE(held.status().ok());
                ++counter;
            }
        });
        KEL_ASSERT_OK(t);
        threads.push_back(std::move(*t));
    }
    for (kel::Thread &t : threads) EXPECT_EQ(t.join().value_or(KEL_EFAILED), KEL_SUCCESS);
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(threads[0].join().error(), KEL_EINVAL);  // joined already
}

TEST_F(CxxThread, ThreadWhosePoolGoesFirstRunsToItsEnd) {
    std::atomic<bool> go{false}, done{false};
    {
        kel::Pool c = child();
        auto t = kel::Thread::start(c, [&](kel_thread_t *self) {
            EXPECT_NE(self, nullptr);
            while (!go.load()) std::this_thread::yield();
            done.store(true);
        });
        KEL_ASSERT_OK(t);
        kel::Thread handle = std::move(*t);
        c = kel::Pool::create().value();  // detaches the thread
        EXPECT_FALSE(handle);
        go.store(true);
    }  // the handle goes without joining anything
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done.load()) << "the detached thread did not finish within 10 s";
}

TEST_F(CxxThread, LocksAndConditions) {
    auto mutex = kel::Mutex::create(pool_, KEL_THREAD_MUTEX_UNNESTED);
    KEL_ASSERT_OK(mutex);
    auto cond = kel::Cond::create(pool_);
    KEL_ASSERT_OK(cond);
    ASSERT_TRUE(mutex->lock().ok());
    EXPECT_EQ(mutex->lock().code(), KEL_EDEADLK);
    EXPECT_EQ(cond->wait_for(*mutex, 1ms).code(), KEL_TIMEUP);
    ASSERT_TRUE(mutex->unlock().ok());

    auto rw = kel::RwLock::create(pool_);
    KEL_ASSERT_OK(rw);
    ASSERT_TRUE(rw->read_lock().ok());
    ASSERT_TRUE(rw->read_lock().ok());
    ASSERT_TRUE(rw->unlock().ok());
    ASSERT_TRUE(rw->unlock().ok());

    auto pm = kel::ProcMutex::create(pool_);
    KEL_ASSERT_OK(pm);
    {
        kel::BasicLock<kel::ProcMutex> held(*pm);
        ASSERT_TRUE(held.status().ok());
    }
    EXPECT_TRUE(pm->try_lock().ok());
    EXPECT_TRUE(pm->unlock().ok());

    // Destroyed early, the mutex handle refuses instead of touching freed memory.
    ASSERT_TRUE(mutex->close().ok());
    EXPECT_EQ(mutex->lock().code(), KEL_EBADF);
}

using CxxSystem = PoolFixture;

TEST_F(CxxSystem, EnvironmentAndEncodings) {
    ASSERT_EQ(setenv("KEL_CXX_TEST_VAR", "value 1", 1), 0);
    EXPECT_EQ(kel::env_get(pool_, "KEL_CXX_TEST_VAR").value_or(""), "value 1");
    EXPECT_EQ(kel::env_get(pool_, "KEL_CXX_TEST_NO_VAR").error(), KEL_ENOENT);
    EXPECT_EQ(kel::default_encoding(pool_), "UTF-8");  // the program never set a locale
    EXPECT_FALSE(kel::locale_encoding(pool_).empty());
}

TEST_F(CxxSystem, ModulesAndTheirSymbols) {
    auto lib = kel::Dso::load(pool_, KEL_TEST_LIBKEL);
    KEL_ASSERT_OK(lib);
    auto now = lib->sym<kel_time_t (*)(void)>("kel_time_now");
    KEL_ASSERT_OK(now);
    EXPECT_EQ(*now, &kel_time_now);  // the library this program runs on
    EXPECT_EQ(lib->sym<void *>("kel_no_such_symbol").error(), KEL_ESYMNOTFOUND);

    std::string why;
    EXPECT_EQ(kel::Dso::load(pool_, "/nonexistent/kel_none.so", &why).error(), KEL_EMODULE);
    EXPECT_NE(why.find("/nonexistent/kel_none.so"), std::string::npos) << why;
}

TEST_F(CxxSystem, RandomBytesDiffer) {
    auto a = kel::random_array<32>();
    auto b = kel::random_array<32>();
    KEL_ASSERT_OK(a);
    KEL_ASSERT_OK(b);
    EXPECT_NE(*a, *b);  // equal with probability 2^-256
}

}  // namespace
