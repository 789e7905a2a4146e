// SPDX-License-Identifier: MIT
// Tests of the gdbm DBM type against libgdbm itself: files written through the front end are
// gdbm files, and the other way round; gdbm's own error texts; what only gdbm can store.
#include <gdbm.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kel_dbm.h"
#include "kel_test.h"

namespace {

// Each test looks at one database file in a temporary folder from two sides: through the kel_dbm
// front end with type "gdbm", and through libgdbm's own calls or error texts. In the two exchange
// tests the writer closes the file before the other side opens it, so the reader sees only what
// reached the file. Keys "k0", "k1" and so on pair with values computed from the index alone, so
// the reading loop can rebuild what the writing loop stored.
kel_datum_t kd(const std::string &s) {
    // The datum borrows the string's bytes, so the string must outlive the call that takes it; a
    // temporary built in the argument list lives long enough.
    return {const_cast<char *>(s.data()), s.size()};
}

class GdbmTypeTest : public kel::test::PoolTest {
  protected:
    kel_dbm_t *open(int mode) {
        kel_dbm_t *db = nullptr;
        kel_status_t rv =
            kel_dbm_open_ex(&db, "gdbm", path_.c_str(), mode, KEL_FPROT_OS_DEFAULT, pool_);
        EXPECT_EQ(rv, KEL_SUCCESS) << kel::test::status_text(rv);
        return db;
    }
    // Length and letter both follow from i: 0 gives an empty value, and 136 gives 5032 % 5000 = 32
    // times 'g'.
    static std::string value_of(int i) {
        return std::string(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
    }
    kel::test::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    std::string path_ = dir_.file("db.gdbm");
};

TEST_F(GdbmTypeTest, WritesFilesGdbmReads) {
    kel_dbm_t *db = open(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(kel_dbm_store(db, kd("k" + std::to_string(i)), kd(value_of(i))), KEL_SUCCESS);
    kel_dbm_close(db);

    GDBM_FILE f = gdbm_open(path_.c_str(), 0, GDBM_READER, 0, nullptr);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 3000; ++i) {
        std::string k = "k" + std::to_string(i);
        datum v = gdbm_fetch(f, {k.data(), static_cast<int>(k.size())});
        // A null pointer means the key is absent; the empty value of "k0" still comes back with a
        // pointer.
        ASSERT_NE(v.dptr, nullptr) << k;
        EXPECT_EQ(std::string(v.dptr, static_cast<size_t>(v.dsize)), value_of(i));
        // gdbm_fetch hands over malloc'ed memory that the caller frees.
        free(v.dptr);
    }
    // The loop above proves that no pair is missing; the count proves that there are no extra
    // ones.
    gdbm_count_t count = 0;
    EXPECT_EQ(gdbm_count(f, &count), 0);
    EXPECT_EQ(count, 3000u);
    gdbm_close(f);
}

TEST_F(GdbmTypeTest, ReadsFilesGdbmWrote) {
    GDBM_FILE f = gdbm_open(path_.c_str(), 0, GDBM_NEWDB, 0600, nullptr);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 1000; ++i) {
        std::string k = "k" + std::to_string(i), v = value_of(i);
        ASSERT_EQ(gdbm_store(f, {k.data(), static_cast<int>(k.size())},
                             {v.data(), static_cast<int>(v.size())}, GDBM_INSERT),
                  0);
    }
    gdbm_close(f);

    kel_dbm_t *db = open(KEL_DBM_READONLY);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 1000; ++i) {
        kel_datum_t v;
        ASSERT_EQ(kel_dbm_fetch(db, kd("k" + std::to_string(i)), &v), KEL_SUCCESS);
        ASSERT_NE(v.dptr, nullptr);
        EXPECT_EQ(std::string(v.dptr, v.dsize), value_of(i));
        kel_dbm_freedatum(db, v);
    }
    int keys = 0;
    kel_datum_t k;
    // The walk ends on a null key or on a failing status.
    for (kel_status_t rv = kel_dbm_firstkey(db, &k); rv == KEL_SUCCESS && k.dptr;
         rv = kel_dbm_nextkey(db, &k))
        ++keys;
    EXPECT_EQ(keys, 1000);
    kel_dbm_close(db);
}

TEST_F(GdbmTypeTest, ErrorTextsAreGdbms) {
    // A read-only open needs an existing file, so an empty one is made first.
    kel_dbm_close(open(KEL_DBM_CREATE));
    kel_dbm_t *db = open(KEL_DBM_READONLY);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(kel_dbm_store(db, kd("k"), kd("v")), KEL_EINVAL);
    char buf[200];
    int code = 0;
    // The text is gdbm's own, while the code is the library's status.
    EXPECT_STREQ(kel_dbm_geterror(db, &code, buf, sizeof buf),
                 gdbm_strerror(GDBM_READER_CANT_STORE));
    EXPECT_EQ(code, KEL_EINVAL);
    EXPECT_EQ(kel_dbm_delete(db, kd("k")), KEL_EINVAL);
    EXPECT_STREQ(kel_dbm_geterror(db, &code, buf, sizeof buf),
                 gdbm_strerror(GDBM_READER_CANT_DELETE));
    kel_dbm_close(db);
}

TEST_F(GdbmTypeTest, LargePairsAndEmptyKeys) {
    kel_dbm_t *db = open(KEL_DBM_CREATE);
    ASSERT_NE(db, nullptr);
    const std::string big(100000, 'x'), empty;
    ASSERT_EQ(kel_dbm_store(db, kd("big"), kd(big)), KEL_SUCCESS);
    ASSERT_EQ(kel_dbm_store(db, kd(empty), kd("for the empty key")), KEL_SUCCESS);
    kel_datum_t v;
    ASSERT_EQ(kel_dbm_fetch(db, kd("big"), &v), KEL_SUCCESS);
    EXPECT_EQ(std::string(v.dptr, v.dsize), big);
    ASSERT_EQ(kel_dbm_fetch(db, kd(empty), &v), KEL_SUCCESS);
    EXPECT_EQ(std::string(v.dptr, v.dsize), "for the empty key");
    // A value held across another lookup stays until the next fetch replaces it.
    kel_datum_t first;
    ASSERT_EQ(kel_dbm_fetch(db, kd("big"), &first), KEL_SUCCESS);
    EXPECT_EQ(kel_dbm_exists(db, kd("big")), 1);
    EXPECT_EQ(first.dsize, big.size());
    // The last of the 100000 bytes, so the whole value must still be there after the lookup.
    EXPECT_EQ(first.dptr[99999], 'x');
    kel_dbm_close(db);
}

}  // namespace
