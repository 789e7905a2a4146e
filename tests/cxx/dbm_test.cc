// SPDX-License-Identifier: MIT
// SDBM databases and the DBM front end through the C++ interface: keys and values as views,
// absence as KEL_NOTFOUND, the keys as a range, and database handles that outlive their pool.
#include <set>
#include <string>
#include <string_view>

#include "cxx_test.h"
#include "kel_dbm.hpp"
#include "kel_sdbm.hpp"
#include "kel_test.h"

// Runs two database wrappers against files in a temporary directory: a test opens a database in a
// pool, stores pairs, and checks what fetch, remove and the key range then report. Failures come
// back as status codes, so the tests compare codes. Both suites use one fixture under two alias
// names, and the macros have to precede the aliases and the tests so that both expand to the same
// suite name. A handle depends on its pool staying alive; one test destroys the pool early to see
// the handle refuse further work.
#define CxxSdbm KEL_CXX_SUITE(CxxSdbm)
#define CxxDbm KEL_CXX_SUITE(CxxDbm)

namespace {

class Fixture : public kel::test::CxxPoolTest {
  protected:
    kel::test::TempDir dir_;
};

using CxxSdbm = Fixture;

TEST_F(CxxSdbm, StoresFetchesAndIterates) {
    auto db =
        kel::sdbm::Database::open(pool_, dir_.file("fruit"), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(db);
    // The explicit length keeps the NUL and the two bytes after it; built from the bare literal,
    // the string would stop at "k".
    const std::string binary("k\0ey", 4);
    ASSERT_TRUE(db->store("apple", "red").ok());
    ASSERT_TRUE(db->store(binary, std::string_view("v\0al", 4)).ok());
    ASSERT_TRUE(db->store("apple", "green").ok());  // replaces
    EXPECT_EQ(db->fetch("apple").value_or("?"), "green");
    EXPECT_EQ(db->fetch(binary).value_or("?"), std::string_view("v\0al", 4));
    EXPECT_EQ(db->fetch("k").error(), KEL_NOTFOUND);  // a prefix of the binary key is no key
    // The default store replaced this key above; kInsert makes a store to a present key fail
    // instead.
    EXPECT_EQ(db->store("apple", "again", kel::sdbm::Store::kInsert).code(), KEL_EEXIST);

    std::set<std::string> keys;
    auto range = db->keys();
    // Each view is copied into a string, so the set does not depend on how long the range keeps
    // the bytes valid, and the comparison does not depend on the order of the keys.
    for (std::string_view k : range) keys.emplace(k);
    // The loop ends the same way at the last key and on a failure, so only the status tells them
    // apart.
    EXPECT_TRUE(range.status().ok());
    EXPECT_EQ(keys, (std::set<std::string>{"apple", binary}));

    EXPECT_TRUE(db->remove("apple").ok());
    // Removing an absent key is KEL_EFAILED, unlike fetching one, which is KEL_NOTFOUND.
    EXPECT_EQ(db->remove("apple").code(), KEL_EFAILED);
    EXPECT_EQ(db->fetch("apple").error(), KEL_NOTFOUND);
}

TEST_F(CxxSdbm, RefusesPairsTooLargeAndWritesWhenReadOnly) {
    {
        auto db =
            kel::sdbm::Database::open(pool_, dir_.file("db"), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
        KEL_ASSERT_OK(db);
        const std::string key = "k";
        // The limit covers key and value together: a 1-byte key leaves room for kPairMax - 1
        // bytes, and one byte more is refused.
        EXPECT_TRUE(db->store(key, std::string(kel::sdbm::kPairMax - key.size(), 'v')).ok());
        EXPECT_EQ(db->store(key, std::string(kel::sdbm::kPairMax, 'v')).code(), KEL_EINVAL);
        EXPECT_EQ(db->store("", "empty key").code(), KEL_EINVAL);
    }  // closed here, so the read-only open gets its lock
    auto ro = kel::sdbm::Database::open(pool_, dir_.file("db"), KEL_FOPEN_READ);
    KEL_ASSERT_OK(ro);
    EXPECT_TRUE(ro->read_only());
    EXPECT_EQ(ro->store("new", "value").code(), KEL_EINVAL);
    // The size is that of the first store, so the refused larger one left the old value in place.
    EXPECT_EQ(ro->fetch("k").value_or("").size(), kel::sdbm::kPairMax - 1);
    EXPECT_EQ(kel::sdbm::Database::open(pool_, dir_.file("none"), KEL_FOPEN_READ).error(),
              KEL_ENOENT);
}

TEST_F(CxxSdbm, HandleOutlivesItsPool) {
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto db =
        kel::sdbm::Database::open(*child, dir_.file("short"), KEL_FOPEN_WRITE | KEL_FOPEN_CREATE);
    KEL_ASSERT_OK(db);
    ASSERT_TRUE(db->store("k", "v").ok());
    *child = kel::Pool();  // closes the database
    EXPECT_FALSE(*db);
    EXPECT_EQ(db->fetch("k").error(), KEL_EBADF);
    // Iterating over a closed database gives an empty range rather than a crash; its status is
    // what distinguishes that from a database without keys.
    auto keys = db->keys();
    EXPECT_EQ(keys.begin(), keys.end());
    EXPECT_EQ(keys.status(), KEL_EBADF);
    // The pair was written before the close.
    auto again = kel::sdbm::Database::open(pool_, dir_.file("short"), KEL_FOPEN_READ);
    KEL_ASSERT_OK(again);
    EXPECT_EQ(again->fetch("k").value_or("?"), "v");
}

using CxxDbm = Fixture;

TEST_F(CxxDbm, EveryTypeThroughOneInterface) {
    for (const char *type : {"sdbm", "default", "gdbm"}) {
        SCOPED_TRACE(type);
        const std::string path = dir_.file(std::string("db-") + type);
        auto db = kel::dbm::Database::open(pool_, path, KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT, type);
        KEL_ASSERT_OK(db);
        // "default" is resolved to a concrete type, so the handle reports "sdbm" for it and not
        // the name that was asked for.
        EXPECT_EQ(db->type(), std::string_view(type) == "gdbm" ? "gdbm" : "sdbm");
        ASSERT_TRUE(db->store("pear", "yellow").ok());
        ASSERT_TRUE(db->store("plum", "purple").ok());
        EXPECT_EQ(db->fetch("pear").value_or("?"), "yellow");
        EXPECT_EQ(db->fetch("fig").error(), KEL_NOTFOUND);
        EXPECT_TRUE(db->contains("plum"));
        EXPECT_FALSE(db->contains("fig"));
        std::set<std::string> keys;
        auto range = db->keys();
        for (std::string_view k : range) keys.emplace(k);
        EXPECT_TRUE(range.status().ok());
        EXPECT_EQ(keys, (std::set<std::string>{"pear", "plum"}));
        ASSERT_TRUE(db->remove("pear").ok());
        EXPECT_FALSE(db->contains("pear"));
    }
}

TEST_F(CxxDbm, NamesErrorsAndUnknownTypes) {
    auto names = kel::dbm::used_names(pool_, "/tmp/x");
    KEL_ASSERT_OK(names);
    EXPECT_EQ(names->first, "/tmp/x.dir");
    EXPECT_EQ(names->second, "/tmp/x.pag");
    EXPECT_EQ(kel::dbm::Database::open(pool_, dir_.file("x"), KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT,
                                       "nosuchtype")
                  .error(),
              KEL_EMODULE);
    EXPECT_EQ(kel::dbm::Database::open(pool_, dir_.file("missing"), KEL_DBM_READONLY).error(),
              KEL_ENOENT);

    auto db = kel::dbm::Database::open(pool_, dir_.file("e"), KEL_DBM_CREATE);
    KEL_ASSERT_OK(db);
    EXPECT_EQ(db->remove("absent").code(), KEL_EFAILED);
    // Taken before the close, because error() follows the latest failure: after the refused store
    // below it reports KEL_EBADF.
    const kel::dbm::Error e = db->error();
    EXPECT_EQ(e.status, KEL_EFAILED);
    EXPECT_EQ(e.text, kel::Status(KEL_EFAILED).message());
    ASSERT_TRUE(db->close().ok());
    EXPECT_EQ(db->store("k", "v").code(), KEL_EBADF);
    EXPECT_EQ(db->error().status, KEL_EBADF);
}

}  // namespace
