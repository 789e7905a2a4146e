// SPDX-License-Identifier: MIT
// Tests of the DBM front end: the same table of cases on the built-in SDBM type and on the
// gdbm module, then type lookup, error texts, used names and permission conversion.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "kel_dbm.h"
#include "kel_test.h"

namespace {

using kel::test::status_text;

// The datum borrows the bytes of s and copies nothing; the cast is there because dptr is not
// const. A temporary, as in datum("beta"), lasts until the call it is an argument of returns, but
// a datum kept in a variable needs a named string behind it.
kel_datum_t datum(const std::string &s) {
    return {const_cast<char *>(s.data()), s.size()};
}

// Keeps an absent value apart from an empty one: a null dptr gives "<null>", while a non-null dptr
// with size 0 gives "".
std::string text(kel_datum_t d) {
    return d.dptr ? std::string(d.dptr, d.dsize) : "<null>";
}

// Each TEST_P on this fixture runs once per type name, which GetParam() returns. Every run has a
// fixture object of its own, so database files left by one test are not seen by the next.
class DbmTypeTest : public kel::test::PoolTest, public ::testing::WithParamInterface<const char *> {
  protected:
    // Hands back the raw status, for tests that expect the open to fail; open_ok is for opens that
    // must succeed.
    kel_status_t open(kel_dbm_t **db, int mode) {
        return kel_dbm_open_ex(db, GetParam(), path_.c_str(), mode, KEL_FPROT_OS_DEFAULT, pool_);
    }
    // The handle, or null after a failure it reports; callers stop there, as nothing after a
    // failed open could mean anything.
    kel_dbm_t *open_ok(int mode) {
        // Starts as null because a failed type lookup leaves the caller's pointer alone, and
        // callers take null as the sign of failure.
        kel_dbm_t *db = nullptr;
        kel_status_t rv = open(&db, mode);
        EXPECT_EQ(rv, KEL_SUCCESS) << status_text(rv);
        return db;
    }
    // The code and text kel_dbm_geterror reports.
    static std::pair<int, std::string> error(kel_dbm_t *db) {
        char buf[200];
        // The start value is replaced by a successful report, so a call that forgot to write the
        // code would show up as -1. The next check compares pointers, not characters: the text
        // must be in the caller's own buffer.
        int code = -1;
        EXPECT_EQ(kel_dbm_geterror(db, &code, buf, sizeof buf), buf);
        return {code, buf};
    }
    std::set<std::string> all_keys(kel_dbm_t *db) {
        std::set<std::string> keys;
        kel_datum_t k;
        kel_status_t rv = kel_dbm_firstkey(db, &k);
        // An iteration can end in two ways, and both must stop the loop: KEL_EOF from firstkey on
        // an empty database, or KEL_SUCCESS with a null key after the last pair. The set alone
        // would hide a key returned twice, hence the check on what insert reports.
        for (; rv == KEL_SUCCESS && k.dptr != nullptr; rv = kel_dbm_nextkey(db, &k))
            EXPECT_TRUE(keys.insert(text(k)).second) << "key seen twice: " << text(k);
        EXPECT_TRUE(rv == KEL_SUCCESS || rv == KEL_EOF) << status_text(rv);
        return keys;
    }
    // Must stay declared before path_, whose initialiser calls it; members are initialised in
    // order of declaration.
    kel::test::TempDir dir_;
    std::string path_ = dir_.file("db");
};

INSTANTIATE_TEST_SUITE_P(Types, DbmTypeTest, ::testing::Values("sdbm", "gdbm"));

TEST_P(DbmTypeTest, OpenedByItsType) {
    kel_dbm_t *db = open_ok(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db->type->name, GetParam());
    EXPECT_EQ(db->pool, pool_);
    EXPECT_NE(db->file, nullptr);
    kel_dbm_close(db);
}

// One sequence of operations, each with the status, value and recorded code it must give.
TEST_P(DbmTypeTest, CommonCases) {
    // The trace prints the operation as a number, so "2 alpha" in a failure means the delete of
    // alpha.
    enum Op { kStore, kFetch, kDelete, kExists };
    struct Case {
        Op op;
        const char *key;
        const char *value;  // stored, or expected from fetch (nullptr: absent)
        kel_status_t status;
        // Read for kExists alone, which in turn ignores status; the other rows put 0 here.
        int exists;
    };
    // The rows share one database and depend on their order: alpha is stored as 1, replaced by 22,
    // deleted, and then missing for the second delete. A row added or moved can also change the
    // keys expected after the loop, now empty and beta.
    const Case cases[] = {
        {kFetch, "missing", nullptr, KEL_SUCCESS, 0},
        {kExists, "missing", nullptr, KEL_SUCCESS, 0},
        {kStore, "alpha", "1", KEL_SUCCESS, 0},
        {kFetch, "alpha", "1", KEL_SUCCESS, 0},
        {kStore, "alpha", "22", KEL_SUCCESS, 0},
        {kFetch, "alpha", "22", KEL_SUCCESS, 0},
        {kStore, "empty", "", KEL_SUCCESS, 0},
        {kFetch, "empty", "", KEL_SUCCESS, 0},
        {kExists, "empty", nullptr, KEL_SUCCESS, 1},
        {kStore, "beta", "b", KEL_SUCCESS, 0},
        {kDelete, "missing", nullptr, KEL_EFAILED, 0},
        {kDelete, "alpha", nullptr, KEL_SUCCESS, 0},
        {kExists, "alpha", nullptr, KEL_SUCCESS, 0},
        {kFetch, "alpha", nullptr, KEL_SUCCESS, 0},
        {kDelete, "alpha", nullptr, KEL_EFAILED, 0},
    };
    kel_dbm_t *db = open_ok(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + c.key);
        std::string key = c.key, value = c.value ? c.value : "";
        // Neither null nor a usable address, so a fetch that left the datum untouched for a
        // missing key could not pass as having returned null.
        kel_datum_t out = {reinterpret_cast<char *>(1), 99};
        switch (c.op) {
            case kStore:
                EXPECT_EQ(kel_dbm_store(db, datum(key), datum(value)), c.status);
                break;
            case kFetch:
                EXPECT_EQ(kel_dbm_fetch(db, datum(key), &out), c.status);
                EXPECT_EQ(text(out), c.value ? value : "<null>");
                // Also called with the null datum of an absent key, so freeing one must be
                // harmless for both types.
                kel_dbm_freedatum(db, out);
                break;
            case kDelete:
                EXPECT_EQ(kel_dbm_delete(db, datum(key)), c.status);
                break;
            case kExists: {
                int before = db->errcode;
                EXPECT_EQ(kel_dbm_exists(db, datum(key)), c.exists);
                EXPECT_EQ(db->errcode, before) << "exists records nothing";
                break;
            }
        }
        // After kExists the recorded code still belongs to an earlier operation, so it is not
        // compared. For the rest, a success must also clear an older failure: deleting missing
        // records KEL_EFAILED, and deleting alpha right after must report KEL_SUCCESS with an
        // empty text.
        if (c.op != kExists) {
            auto [code, message] = error(db);
            EXPECT_EQ(code, c.status);
            if (c.status == KEL_SUCCESS) {
                EXPECT_EQ(message, "");
            } else {
                EXPECT_NE(message, "");
            }
        }
    }
    EXPECT_EQ(all_keys(db), (std::set<std::string>{"empty", "beta"}));
    kel_dbm_close(db);

    // The pairs outlive the open.
    db = open_ok(KEL_DBM_READONLY);
    ASSERT_NE(db, nullptr);
    kel_datum_t v;
    ASSERT_EQ(kel_dbm_fetch(db, datum("beta"), &v), KEL_SUCCESS);
    EXPECT_EQ(text(v), "b");
    kel_dbm_close(db);
}

TEST_P(DbmTypeTest, IterationEnds) {
    kel_dbm_t *db = open_ok(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    // Set to a non-null pointer so that the null seen below must have been written by firstkey.
    kel_datum_t k = {reinterpret_cast<char *>(1), 1};
    EXPECT_EQ(kel_dbm_firstkey(db, &k), KEL_EOF);
    EXPECT_EQ(k.dptr, nullptr);
    EXPECT_EQ(error(db).first, KEL_EOF);
    std::set<std::string> stored;
    for (int i = 0; i < 500; ++i) {
        stored.insert("key" + std::to_string(i));
        ASSERT_EQ(kel_dbm_store(db, datum("key" + std::to_string(i)), datum("v")), KEL_SUCCESS);
    }
    EXPECT_EQ(all_keys(db), stored);
    // Past the last key: success and a null key.
    ASSERT_EQ(kel_dbm_firstkey(db, &k), KEL_SUCCESS);
    // firstkey has already returned one of the 500 keys, so counting from 1 makes 499 calls and
    // leaves k on the last key. The call after the loop is the first to go past the end.
    for (size_t i = 1; i < stored.size(); ++i) ASSERT_EQ(kel_dbm_nextkey(db, &k), KEL_SUCCESS);
    ASSERT_NE(k.dptr, nullptr);
    EXPECT_EQ(kel_dbm_nextkey(db, &k), KEL_SUCCESS);
    EXPECT_EQ(k.dptr, nullptr);
    // Running off the end of a filled database is not recorded as an error, unlike firstkey on an
    // empty one, which records KEL_EOF.
    EXPECT_EQ(error(db).first, KEL_SUCCESS);
    kel_dbm_close(db);
}

TEST_P(DbmTypeTest, ModesAndReadOnly) {
    // A refused mode or a missing file must set the handle to null itself, so it starts as
    // something else. This differs from a failed type lookup, which does not touch the handle.
    kel_dbm_t *db = reinterpret_cast<kel_dbm_t *>(1);
    EXPECT_EQ(open(&db, KEL_DBM_READWRITE), KEL_ENOENT) << "missing files are not created";
    EXPECT_EQ(db, nullptr);
    for (int mode : {0, 5, -1}) {
        db = reinterpret_cast<kel_dbm_t *>(1);
        EXPECT_EQ(open(&db, mode), KEL_EINVAL) << mode;
        EXPECT_EQ(db, nullptr);
    }
    db = open_ok(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(kel_dbm_store(db, datum("kept"), datum("yes")), KEL_SUCCESS);
    // Each handle is closed before the next open, since a writer keeps its lock on the database
    // for as long as it is open.
    kel_dbm_close(db);

    db = open_ok(KEL_DBM_READONLY);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(kel_dbm_store(db, datum("new"), datum("no")), KEL_EINVAL);
    EXPECT_EQ(error(db).first, KEL_EINVAL);
    // The key exists, so KEL_EINVAL comes from the read-only mode; a missing key would give
    // KEL_EFAILED in a writable database. The exists check that follows shows the pair was not
    // removed.
    EXPECT_EQ(kel_dbm_delete(db, datum("kept")), KEL_EINVAL);
    EXPECT_EQ(kel_dbm_exists(db, datum("kept")), 1);
    kel_dbm_close(db);

    db = open_ok(KEL_DBM_READWRITE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(kel_dbm_exists(db, datum("kept")), 1);
    kel_dbm_close(db);
    db = open_ok(KEL_DBM_TRUNCATE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(kel_dbm_exists(db, datum("kept")), 0);
    kel_dbm_close(db);
}

TEST_P(DbmTypeTest, PoolCleanupClosesTheDatabase) {
    // The database lives in a child pool, and neither kel_dbm_close nor kel_dbm_freedatum is
    // called: destroying the pool has to write the pair out and release everything. The fixture's
    // open() would use pool_, which outlives this step. After the destroy, db and v must not be
    // used.
    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    kel_dbm_t *db = nullptr;
    ASSERT_EQ(
        kel_dbm_open_ex(&db, GetParam(), path_.c_str(), KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT, sub),
        KEL_SUCCESS);
    ASSERT_EQ(kel_dbm_store(db, datum("k"), datum("v")), KEL_SUCCESS);
    kel_datum_t v;
    ASSERT_EQ(kel_dbm_fetch(db, datum("k"), &v), KEL_SUCCESS);
    kel_pool_destroy(sub);
    // The writer's lock is gone with the pool.
    db = open_ok(KEL_DBM_READWRITE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(kel_dbm_exists(db, datum("k")), 1);
    kel_dbm_close(db);
}

TEST_P(DbmTypeTest, SizesThatDoNotFitAreRefused) {
    kel_dbm_t *db = open_ok(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    std::string k = "abc";
    // The size is 4294967299; cut to 32 bits it becomes 3, exactly the length of "abc". A store
    // that lost the high bits would therefore succeed under the key abc, which the exists check
    // below would find. The buffer really holds three bytes, so the refusal has to come before any
    // data is read.
    kel_datum_t huge = {k.data(), (kel_size_t{1} << 32) + 3};  // would wrap to 3 bytes
    EXPECT_EQ(kel_dbm_store(db, huge, datum("v")), KEL_EINVAL);
    EXPECT_EQ(kel_dbm_store(db, datum("abc"), huge), KEL_EINVAL);
    EXPECT_EQ(kel_dbm_exists(db, datum("abc")), 0);
    kel_datum_t v;
    EXPECT_EQ(kel_dbm_fetch(db, huge, &v), KEL_EINVAL);
    EXPECT_EQ(v.dptr, nullptr);
    kel_dbm_close(db);
}

TEST_P(DbmTypeTest, CreatedFilesGetThePermissions) {
    kel_dbm_t *db = nullptr;
    ASSERT_EQ(kel_dbm_open_ex(&db, GetParam(), path_.c_str(), KEL_DBM_CREATE,
                              KEL_FPROT_UREAD | KEL_FPROT_UWRITE, pool_),
              KEL_SUCCESS);
    kel_dbm_close(db);
    // SDBM fills in both names, gdbm the first alone, and the loop skips the null one.
    const char *used[2] = {nullptr, nullptr};
    ASSERT_EQ(kel_dbm_get_usednames_ex(pool_, GetParam(), path_.c_str(), &used[0], &used[1]),
              KEL_SUCCESS);
    for (const char *name : used) {
        if (name == nullptr) continue;
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0);
        // The mask drops the file type bits from st_mode. Owner read and write make 0600, which
        // has no group or other bits for a common umask such as 022 to remove.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

class DbmTest : public kel::test::PoolTest {
  protected:
    kel::test::TempDir dir_;
    std::string path_ = dir_.file("db");
};

TEST_F(DbmTest, TypeNames) {
    // Names match in any letter case, and "default" selects SDBM too. The built-in type is
    // recognised by its address, the gdbm module's by its name.
    for (const char *name : {"default", "SDBM", "Sdbm", "sdbm", "sDbM"}) {
        SCOPED_TRACE(name);
        kel_dbm_t *db = nullptr;
        ASSERT_EQ(
            kel_dbm_open_ex(&db, name, path_.c_str(), KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT, pool_),
            KEL_SUCCESS);
        EXPECT_EQ(db->type, &kel_dbm_type_sdbm);
        kel_dbm_close(db);
    }
    for (const char *name : {"GDBM", "Gdbm", "gdbm"}) {
        SCOPED_TRACE(name);
        kel_dbm_t *db = nullptr;
        ASSERT_EQ(kel_dbm_open_ex(&db, name, (path_ + "g").c_str(), KEL_DBM_CREATE,
                                  KEL_FPROT_OS_DEFAULT, pool_),
                  KEL_SUCCESS);
        EXPECT_STREQ(db->type->name, "gdbm");
        kel_dbm_close(db);
    }
    kel_dbm_t *db = nullptr;
    // This call takes no type and must pick SDBM. The read-only open finds files at path_ because
    // the first loop created them; the gdbm loop used another path.
    EXPECT_EQ(kel_dbm_open(&db, path_.c_str(), KEL_DBM_READONLY, KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    EXPECT_EQ(db->type, &kel_dbm_type_sdbm);
    kel_dbm_close(db);
}

TEST_F(DbmTest, TypesWithoutAModule) {
    // Two kinds of failure: a well-formed name with no module to load gives KEL_EMODULE, while a
    // null name, one with a slash or one too long for the file name buffer gives KEL_EINVAL. The
    // longest row needs 8 + 19 + 5 characters and a terminator.
    const struct {
        const char *name;
        kel_status_t status;
    } cases[] = {
        {"ndbm", KEL_EMODULE},
        {"NDBM", KEL_EMODULE},
        {"db", KEL_EMODULE},
        {"nosuchtype", KEL_EMODULE},
        {"../gdbm", KEL_EINVAL},
        {"a/b", KEL_EINVAL},
        {"abcdefghijklmnopqrs", KEL_EINVAL},  // "kel_dbm_" + 19 + "-1.so" needs 33 bytes
        {nullptr, KEL_EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // The lookup fails before any type's open function runs, so this marker must come back
        // unchanged.
        kel_dbm_t *db = reinterpret_cast<kel_dbm_t *>(1);
        EXPECT_EQ(kel_dbm_open_ex(&db, c.name, path_.c_str(), KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT,
                                  pool_),
                  c.status);
        EXPECT_EQ(db, reinterpret_cast<kel_dbm_t *>(1)) << "no open was called";
        const char *used1 = "x", *used2 = "y";
        EXPECT_EQ(kel_dbm_get_usednames_ex(pool_, c.name, "p", &used1, &used2), c.status);
    }
    // A missing module is looked for again, not remembered as missing.
    kel_dbm_t *db = nullptr;
    EXPECT_EQ(
        kel_dbm_open_ex(&db, "ndbm", path_.c_str(), KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT, pool_),
        KEL_EMODULE);
}

TEST_F(DbmTest, ErrorTexts) {
    kel_dbm_t *db = nullptr;
    ASSERT_EQ(kel_dbm_open(&db, path_.c_str(), KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT, pool_),
              KEL_SUCCESS);
    kel_datum_t v;
    std::string empty_key;
    EXPECT_EQ(kel_dbm_fetch(db, datum(empty_key), &v), KEL_EINVAL);
    EXPECT_EQ(v.dptr, nullptr);
    char buf[100];
    int code = 0;
    EXPECT_EQ(std::string(kel_dbm_geterror(db, &code, buf, sizeof buf)), status_text(KEL_EINVAL));
    EXPECT_EQ(code, KEL_EINVAL);
    // Cut to the buffer, always terminated; a null code pointer is allowed.
    char small[5];
    kel_dbm_geterror(db, nullptr, small, sizeof small);
    // Five bytes hold four characters and the terminator.
    EXPECT_EQ(std::string(small), status_text(KEL_EINVAL).substr(0, 4));

    EXPECT_EQ(kel_dbm_delete(db, datum("absent")), KEL_EFAILED);
    EXPECT_EQ(std::string(kel_dbm_geterror(db, &code, buf, sizeof buf)), status_text(KEL_EFAILED));
    EXPECT_EQ(code, KEL_EFAILED);

    // A fetch of an absent key is a success with a null value, whereas the delete above failed. It
    // must also clear the KEL_EFAILED that the delete recorded.
    EXPECT_EQ(kel_dbm_fetch(db, datum("absent"), &v), KEL_SUCCESS);
    EXPECT_EQ(std::string(kel_dbm_geterror(db, &code, buf, sizeof buf)), "");
    EXPECT_EQ(code, 0);
    kel_dbm_close(db);
}

TEST_F(DbmTest, UsedNames) {
    const char *used1 = nullptr, *used2 = nullptr;
    kel_dbm_get_usednames(pool_, "x", &used1, &used2);
    EXPECT_STREQ(used1, "x.dir");
    EXPECT_STREQ(used2, "x.pag");
    used1 = used2 = nullptr;
    // The names are derived from the path text; no database needs to exist at /a/b.
    EXPECT_EQ(kel_dbm_get_usednames_ex(pool_, "default", "/a/b", &used1, &used2), KEL_SUCCESS);
    EXPECT_STREQ(used1, "/a/b.dir");
    EXPECT_STREQ(used2, "/a/b.pag");
    // gdbm keeps everything in one file named as the path, so the second name must be actively set
    // to null rather than left as it was.
    used2 = "untouched";
    EXPECT_EQ(kel_dbm_get_usednames_ex(pool_, "GDBM", "/a/b", &used1, &used2), KEL_SUCCESS);
    EXPECT_STREQ(used1, "/a/b");
    EXPECT_EQ(used2, nullptr);
}

// Each of the three low hex digits becomes one octal digit, keeping its low three bits: 0x764
// gives 0764, 0xFFF gives 0777 and 0x888 gives 0. Bits above those digits are dropped, so 0xE007
// gives 07.
TEST_F(DbmTest, PermissionBitsToPosixModes) {
    const struct {
        kel_fileperms_t perms;
        int mode;
    } cases[] = {
        {0x764, 0764}, {0x400, 0400}, {0x0FFF, 0777}, {0x8000 | 0x4000 | 0x2000 | 0x7, 07},
        {0x0, 0},      {0x111, 0111}, {0x0888, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(kel_posix_perms2mode(c.perms), c.mode) << c.perms;
}

}  // namespace
