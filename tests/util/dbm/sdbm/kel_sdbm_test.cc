// SPDX-License-Identifier: MIT
// Tests of the SDBM engine on real files: the classic file format, splits and the directory,
// store flags, iteration, limits, bad arguments, damaged files, a growing page file and writes
// the system refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kel_sdbm.h"
#include "kel_test.h"
#include "kel_sdbm_test_support.h"

namespace {

using kel::test::datum;
using kel::test::RawPage;
using kel::test::read_file;
using kel::test::rule_hash;
using kel::test::text;
using kel::test::write_file;

constexpr kel_int32_t kCreate = KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE;
constexpr kel_int32_t kReadWrite = KEL_FOPEN_READ | KEL_FOPEN_WRITE;
constexpr kel_int32_t kReadOnly = KEL_FOPEN_READ;

class SdbmTest : public kel::test::PoolTest {
  protected:
    kel_sdbm_t *open(kel_int32_t flags) {
        kel_sdbm_t *db = nullptr;
        kel_status_t rv = kel_sdbm_open(&db, path_.c_str(), flags, KEL_FPROT_OS_DEFAULT, pool_);
        EXPECT_EQ(rv, KEL_SUCCESS) << kel::test::status_text(rv);
        return db;
    }
    kel_status_t store(kel_sdbm_t *db, const std::string &k, const std::string &v,
                       int flags = KEL_SDBM_INSERT) {
        return kel_sdbm_store(db, datum(k), datum(v), flags);
    }
    // The value stored under k, or "<absent>"; a failed lookup fails the test.
    std::string fetch(kel_sdbm_t *db, const std::string &k) {
        kel_sdbm_datum_t v = kex__sdbm_nullitem;
        kel_status_t rv = kel_sdbm_fetch(db, &v, datum(k));
        EXPECT_EQ(rv, KEL_SUCCESS) << kel::test::status_text(rv);
        return v.dptr ? text(v) : "<absent>";
    }
    // Every key of the iteration, in order; the iteration must end with KEL_EOF.
    std::vector<std::string> keys(kel_sdbm_t *db) {
        std::vector<std::string> out;
        kel_sdbm_datum_t k;
        kel_status_t rv;
        for (rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &k))
            out.push_back(text(k));
        EXPECT_EQ(rv, KEL_EOF) << kel::test::status_text(rv);
        EXPECT_EQ(k.dptr, nullptr);
        return out;
    }
    std::string dir_file() const { return path_ + ".dir"; }
    std::string pag_file() const { return path_ + ".pag"; }
    std::string files() const { return read_file(dir_file()) + "|" + read_file(pag_file()); }

    kel::test::TempDir dir_;
    std::string path_ = dir_.file("db");
};

TEST_F(SdbmTest, WritesTheClassicFormatByteForByte) {
    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, "a", "xyz"), KEL_SUCCESS);
    ASSERT_EQ(kel_sdbm_close(db), KEL_SUCCESS);
    RawPage expected;
    expected.set(0, 2);
    expected.set(1, 1023);
    expected.set(2, 1020);
    std::string("xyza").copy(expected.bytes + 1020, 4);
    EXPECT_EQ(read_file(pag_file()), expected.str());
    EXPECT_EQ(read_file(dir_file()), "");
}

TEST_F(SdbmTest, ReadsFilesWrittenElsewhere) {
    // Directory bits 0 and 1: page 0 was split into 0 and 1, then page 0 into 0 and 2. A
    // one-byte key hashes to its byte, so 'd' (100) lives on page 0 and 'b' (98) and 'f'
    // (102) on page 2; page 1 is empty.
    std::string directory(4096, '\0');
    directory[0] = 0x03;
    write_file(dir_file(), directory);
    RawPage page0, page1, page2;
    page0.add("d", "on page 0");
    page2.add("b", "on page 2");
    page2.add("f", "");
    write_file(pag_file(), page0.str() + page1.str() + page2.str());

    kel_sdbm_t *db = open(kReadOnly);
    EXPECT_EQ(fetch(db, "d"), "on page 0");
    EXPECT_EQ(fetch(db, "b"), "on page 2");
    EXPECT_EQ(fetch(db, "f"), "");
    EXPECT_EQ(fetch(db, "h"), "<absent>");  // 104: page 0
    EXPECT_EQ(fetch(db, "a"), "<absent>");  // 97: page 1
    EXPECT_EQ(keys(db), (std::vector<std::string>{"d", "b", "f"}));
    kel_sdbm_datum_t k;
    EXPECT_EQ(kel_sdbm_nextkey(db, &k), KEL_EOF);
    EXPECT_EQ(k.dptr, nullptr);
}

TEST_F(SdbmTest, IterationCrossesHolesAndSeesItsOwnStores) {
    // Page 40 lies past a hole of 39 pages; the walk reads pages in file order.
    RawPage page0, page1, page40;
    page0.add("b", "even");  // 98: page 0 once directory bit 0 is set
    page1.add("a", "odd");   // 97: page 1
    page40.add("z", "far");
    std::string pages = page0.str() + page1.str();
    pages.resize(40 * 1024, '\0');
    write_file(pag_file(), pages + page40.str());
    std::string directory(4096, '\0');
    directory[0] = 0x01;
    write_file(dir_file(), directory);

    kel_sdbm_t *db = open(kReadWrite);
    kel_sdbm_datum_t k;
    ASSERT_EQ(kel_sdbm_firstkey(db, &k), KEL_SUCCESS);
    EXPECT_EQ(text(k), "b");
    // 'c' (99) goes to page 1, which the iteration has not reached yet.
    ASSERT_EQ(store(db, "c", "new"), KEL_SUCCESS);
    std::vector<std::string> rest;
    kel_status_t rv;
    while ((rv = kel_sdbm_nextkey(db, &k)) == KEL_SUCCESS) rest.push_back(text(k));
    EXPECT_EQ(rv, KEL_EOF);
    EXPECT_EQ(rest, (std::vector<std::string>{"a", "c", "z"}));
}

TEST_F(SdbmTest, NewDatabaseSplitsPage0IntoPage1) {
    namespace fs = std::filesystem;
    kel_sdbm_t *db = open(kCreate);
    std::vector<std::string> stored;
    std::string value(100, 'v');
    while (fs::file_size(dir_file()) == 0) {
        ASSERT_LT(stored.size(), 10u) << "ten 108-byte pairs never fit one page";
        stored.push_back("key" + std::to_string(stored.size()));
        ASSERT_EQ(store(db, stored.back(), value), KEL_SUCCESS);
        if (fs::file_size(dir_file()) == 0) {
            ASSERT_EQ(fs::file_size(pag_file()), 1024u);
        }
    }
    std::string directory = read_file(dir_file());
    ASSERT_EQ(directory.size(), 4096u);
    EXPECT_EQ(directory[0], 0x01);
    EXPECT_EQ(directory.find_first_not_of('\0', 1), std::string::npos);

    std::string pages = read_file(pag_file());
    ASSERT_EQ(pages.size(), 2048u);
    std::multiset<std::string> seen;
    for (int p = 0; p < 2; ++p) {
        RawPage page;
        pages.copy(page.bytes, 1024, 1024 * p);
        ASSERT_EQ(kex__sdbm_chkpage(page.bytes), 1);
        for (int i = 1;; ++i) {
            kel_sdbm_datum_t k = kex__sdbm_getnkey(page.bytes, i);
            if (!k.dptr) break;
            EXPECT_EQ(rule_hash(text(k)) & 1, static_cast<uint32_t>(p)) << text(k);
            seen.insert(text(k));
        }
    }
    EXPECT_EQ(seen, std::multiset<std::string>(stored.begin(), stored.end()));
    for (const auto &k : stored) EXPECT_EQ(fetch(db, k), value);
}

TEST_F(SdbmTest, PairsUpTo1008BytesAreStored) {
    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, "small", "x"), KEL_SUCCESS);
    std::string before = files();
    EXPECT_EQ(store(db, "exactly9", std::string(1001, 'z')), KEL_EINVAL);
    EXPECT_EQ(store(db, "k", std::string(1008, 'z')), KEL_EINVAL);
    EXPECT_EQ(files(), before);
    // 8 + 1000 bytes: fits only an empty page, so page 0 is split until the pair has one.
    ASSERT_EQ(store(db, "exactly8", std::string(1000, 'y')), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "exactly8"), std::string(1000, 'y'));
    EXPECT_EQ(fetch(db, "small"), "x");
}

TEST_F(SdbmTest, StoreFlags) {
    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, "key", "first"), KEL_SUCCESS);
    EXPECT_EQ(store(db, "key", "other", KEL_SDBM_INSERT), KEL_EEXIST);
    EXPECT_EQ(fetch(db, "key"), "first");
    EXPECT_EQ(store(db, "key", "second", KEL_SDBM_REPLACE), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "key"), "second");
    EXPECT_EQ(store(db, "key", "third", KEL_SDBM_ALLOW_DUP), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "key"), "second");
    EXPECT_EQ(keys(db), (std::vector<std::string>{"key", "key"}));
    EXPECT_EQ(kel_sdbm_delete(db, datum("key")), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "key"), "third");
    EXPECT_EQ(store(db, "new", "n", KEL_SDBM_REPLACE), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "new"), "n");
}

TEST_F(SdbmTest, AbsentKeys) {
    kel_sdbm_t *db = open(kCreate);
    kel_sdbm_datum_t k = {reinterpret_cast<char *>(1), 1};
    EXPECT_EQ(kel_sdbm_firstkey(db, &k), KEL_EOF);
    EXPECT_EQ(k.dptr, nullptr);
    EXPECT_EQ(fetch(db, "nothing"), "<absent>");
    EXPECT_EQ(kel_sdbm_delete(db, datum("nothing")), KEL_EFAILED);
    ASSERT_EQ(store(db, "one", "1"), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_delete(db, datum("one")), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_delete(db, datum("one")), KEL_EFAILED);
    EXPECT_EQ(fetch(db, "one"), "<absent>");
    EXPECT_EQ(keys(db), std::vector<std::string>{});
}

TEST_F(SdbmTest, BadArgumentsChangeNothing) {
    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, "k", "v"), KEL_SUCCESS);
    std::string before = files();
    char byte = 'k';
    const kel_sdbm_datum_t bad_keys[] = {{nullptr, 1}, {&byte, 0}, {&byte, -1}, {nullptr, 0}};
    const kel_sdbm_datum_t good = {&byte, 1};
    for (const auto &key : bad_keys) {
        SCOPED_TRACE(key.dsize);
        kel_sdbm_datum_t v = kex__sdbm_nullitem;
        EXPECT_EQ(kel_sdbm_fetch(db, &v, key), KEL_EINVAL);
        EXPECT_EQ(kel_sdbm_store(db, key, good, KEL_SDBM_REPLACE), KEL_EINVAL);
        EXPECT_EQ(kel_sdbm_delete(db, key), KEL_EINVAL);
    }
    const kel_sdbm_datum_t bad_values[] = {{nullptr, 5}, {&byte, -1}, {&byte, INT32_MIN}};
    for (const auto &value : bad_values) {
        SCOPED_TRACE(value.dsize);
        EXPECT_EQ(kel_sdbm_store(db, good, value, KEL_SDBM_REPLACE), KEL_EINVAL);
    }
    kel_sdbm_datum_t v;
    EXPECT_EQ(kel_sdbm_fetch(nullptr, &v, good), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_fetch(db, nullptr, good), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_store(nullptr, good, good, 0), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_firstkey(db, nullptr), KEL_EINVAL);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(fetch(db, "k"), "v");
    // An empty value with a null pointer is an empty value.
    EXPECT_EQ(kel_sdbm_store(db, good, {nullptr, 0}, KEL_SDBM_REPLACE), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "k"), "");
}

TEST_F(SdbmTest, ReadOnlyDatabaseRefusesChanges) {
    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, "k", "v"), KEL_SUCCESS);
    EXPECT_EQ(kel_sdbm_rdonly(db), 0);
    kel_sdbm_close(db);
    std::string before = files();
    db = open(kReadOnly);
    EXPECT_NE(kel_sdbm_rdonly(db), 0);
    EXPECT_EQ(store(db, "k", "w", KEL_SDBM_REPLACE), KEL_EINVAL);
    EXPECT_EQ(store(db, "new", "w"), KEL_EINVAL);
    EXPECT_EQ(kel_sdbm_delete(db, datum("k")), KEL_EINVAL);
    EXPECT_EQ(fetch(db, "k"), "v");
    kel_sdbm_close(db);
    EXPECT_EQ(files(), before);
}

TEST_F(SdbmTest, OpenFailures) {
    kel_sdbm_t *db = reinterpret_cast<kel_sdbm_t *>(1);
    EXPECT_EQ(kel_sdbm_open(&db, path_.c_str(), kReadWrite, KEL_FPROT_OS_DEFAULT, pool_),
              KEL_ENOENT);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(kel_sdbm_open(&db, nullptr, kCreate, KEL_FPROT_OS_DEFAULT, pool_), KEL_EINVAL);
    // The page file cannot be opened: the directory file opened before it is closed again.
    std::filesystem::create_directory(pag_file());
    EXPECT_NE(kel_sdbm_open(&db, path_.c_str(), kCreate, KEL_FPROT_OS_DEFAULT, pool_), KEL_SUCCESS);
    EXPECT_EQ(db, nullptr);
}

TEST_F(SdbmTest, PoolCleanupClosesTheDatabase) {
    kel_pool_t *sub = nullptr;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    kel_sdbm_t *db = nullptr;
    ASSERT_EQ(kel_sdbm_open(&db, path_.c_str(), kCreate, KEL_FPROT_OS_DEFAULT, sub), KEL_SUCCESS);
    ASSERT_EQ(store(db, "k", "v"), KEL_SUCCESS);
    kel_pool_destroy(sub);
    // The exclusive lock went with it, so a new writer gets in at once.
    db = open(kReadWrite | KEL_FOPEN_SHARELOCK);
    ASSERT_EQ(kel_sdbm_lock(db, KEL_FLOCK_EXCLUSIVE | KEL_FLOCK_NONBLOCK), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "k"), "v");
    EXPECT_EQ(kel_sdbm_unlock(db), KEL_SUCCESS);
}

// 100,000 pairs of varied sizes, among them empty values and one pair of exactly 1008 bytes,
// across thousands of splits: every pair reads back, and the iteration gives each key once.
TEST_F(SdbmTest, ManyKeysReadBackAndIterateExactly) {
    constexpr int kKeys = 100000;
    auto key_of = [](int i) { return "key-" + std::to_string(i) + std::string(i % 37, '#'); };
    auto value_of = [](int i) {
        if (i % 10 == 0) return std::string();
        return std::string(static_cast<size_t>(i * 13 % 300), static_cast<char>('a' + i % 26));
    };
    const std::string big_key = "exactly-1008", big_value(1008 - 12, 'B');

    kel_sdbm_t *db = open(kCreate);
    for (int i = 0; i < kKeys; ++i) {
        ASSERT_EQ(store(db, key_of(i), value_of(i)), KEL_SUCCESS) << i;
        if (i == kKeys / 2) {
            ASSERT_EQ(store(db, big_key, big_value), KEL_SUCCESS);
        }
    }
    auto check = [&](kel_sdbm_t *d) {
        for (int i = 0; i < kKeys; ++i) ASSERT_EQ(fetch(d, key_of(i)), value_of(i)) << i;
        EXPECT_EQ(fetch(d, big_key), big_value);
        std::vector<std::string> all = keys(d);
        ASSERT_EQ(all.size(), static_cast<size_t>(kKeys + 1));
        std::set<std::string> unique(all.begin(), all.end());
        EXPECT_EQ(unique.size(), all.size());
        for (int i = 0; i < kKeys; i += 997) EXPECT_EQ(unique.count(key_of(i)), 1u);
        EXPECT_EQ(unique.count(big_key), 1u);
    };
    check(db);
    kel_sdbm_close(db);
    EXPECT_GT(std::filesystem::file_size(dir_file()), 4096u) << "the directory should pass "
                                                                "one block";
    db = open(kReadOnly);
    check(db);
}

TEST_F(SdbmTest, LookupsDuringAnIterationDoNotDisturbIt) {
    kel_sdbm_t *db = open(kCreate);
    constexpr int kKeys = 2000;
    for (int i = 0; i < kKeys; ++i)
        ASSERT_EQ(store(db, "k" + std::to_string(i), std::string(40, 'x')), KEL_SUCCESS);
    std::mt19937 rng(3);
    std::multiset<std::string> seen;
    kel_sdbm_datum_t k;
    kel_status_t rv;
    for (rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &k)) {
        seen.insert(text(k));
        // A lookup of some other key brings another page into the buffer.
        ASSERT_EQ(fetch(db, "k" + std::to_string(rng() % kKeys)), std::string(40, 'x'));
    }
    EXPECT_EQ(rv, KEL_EOF);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kKeys));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

// Keys whose hashes agree in their low 15 bits drive one branch of the directory deeper
// than the first block reaches: after the split below, directory bit 65536 lies in block 2
// of a directory that had one block. The walk must read that bit in the same session.
TEST_F(SdbmTest, DeepDirectoryBitsStayReachable) {
    // The first key after "deep<from>" whose hash has these low 17 bits.
    auto find_key = [](uint32_t low17, int from) {
        for (int i = from;; ++i) {
            std::string k = "deep" + std::to_string(i);
            if ((rule_hash(k) & 0x1FFFF) == low17) return i;
        }
    };
    const int ia = find_key(0x08000, 0), ib = find_key(0x18000, 0), ic = find_key(0x18000, ib + 1);
    const std::string a = "deep" + std::to_string(ia), b = "deep" + std::to_string(ib),
                      c = "deep" + std::to_string(ic);
    const std::string value(450, 'v');  // two such pairs fill a page

    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, a, value + "a"), KEL_SUCCESS);
    ASSERT_EQ(store(db, b, value + "b"), KEL_SUCCESS);
    // All three share hash bits 0-14, so ten splits make no room...
    EXPECT_EQ(store(db, c, value + "c"), KEL_ENOSPC);
    // ...and the next store goes on: bits 10-14, then bit 15 moves all three to page
    // 0x8000, and bit 16 separates a from b and c.
    ASSERT_EQ(store(db, c, value + "c"), KEL_SUCCESS);
    auto verify = [&](kel_sdbm_t *d) {
        EXPECT_EQ(fetch(d, a), value + "a");
        EXPECT_EQ(fetch(d, b), value + "b");
        EXPECT_EQ(fetch(d, c), value + "c");
        EXPECT_EQ(keys(d).size(), 3u);
    };
    verify(db);
    kel_sdbm_close(db);
    verify(open(kReadOnly));
    std::string directory = read_file(dir_file());
    ASSERT_EQ(directory.size(), 3u * 4096);
    EXPECT_EQ(directory[65536 / 8] & 1, 1);
}

// Keys that differ only by leading zero bytes have the same hash, which no split can
// separate. Stores keep splitting one branch until the hash has no bit left, then refuse.
TEST_F(SdbmTest, CollidingKeysRunOutOfHashBits) {
    const std::string k1("\0", 1), k2("\0\0", 2), k3("\0\0\0", 3);
    ASSERT_EQ(rule_hash(k1), rule_hash(k3));
    const std::string value(450, 'v');
    kel_sdbm_t *db = open(kCreate);
    ASSERT_EQ(store(db, k1, value), KEL_SUCCESS);
    ASSERT_EQ(store(db, k2, value), KEL_SUCCESS);
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(store(db, k3, value), KEL_ENOSPC);
    }
    EXPECT_EQ(fetch(db, k1), value);
    EXPECT_EQ(fetch(db, k2), value);
    EXPECT_EQ(fetch(db, k3), "<absent>");
    kel_sdbm_close(db);
    db = open(kReadWrite);
    EXPECT_EQ(fetch(db, k2), value);
    EXPECT_EQ(store(db, k3, value), KEL_ENOSPC);
}

// A page file that cannot be one (not whole pages, or a first page that fails the page check)
// is refused by every open, the create one too, and neither file is touched: no directory file
// appears beside it. Only the first page is checked; later ones are refused as they are read.
TEST_F(SdbmTest, PageFileOfSomethingElseIsRefused) {
    std::string prose;
    while (prose.size() < 3000) prose += "These are not the pages you are looking for. ";
    RawPage good;
    good.add("key", "value");
    const std::string absent = "<absent>";
    const struct {
        const char *what;
        std::string pag;
        bool refused;
    } cases[] = {
        {"a text file", prose, true},
        {"text in whole pages", prose.substr(0, 2048), true},
        {"a sound page and one byte more", good.str() + "x", true},
        {"a sound page and a page of text", good.str() + prose.substr(0, 1024), false},
        {"an empty page file", "", false},
    };
    const struct {
        const char *what;
        kel_int32_t flags;
    } opens[] = {{"create", kCreate},
                 {"read-write", kReadWrite},
                 {"read-only", kReadOnly},
                 {"create, locking per operation", kCreate | KEL_FOPEN_SHARELOCK}};
    for (const auto &c : cases) {
        for (const auto &o : opens) {
            for (bool with_dir : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + ", " + o.what +
                             (with_dir ? ", with a directory file" : ", no directory file"));
                std::filesystem::remove(dir_file());
                write_file(pag_file(), c.pag);
                if (with_dir) write_file(dir_file(), "");
                const std::string before = files();
                kel_sdbm_t *db = reinterpret_cast<kel_sdbm_t *>(1);
                const kel_status_t rv =
                    kel_sdbm_open(&db, path_.c_str(), o.flags, KEL_FPROT_OS_DEFAULT, pool_);
                const bool creates = (o.flags & KEL_FOPEN_CREATE) != 0;
                if (!with_dir && !creates) {
                    EXPECT_EQ(rv, KEL_ENOENT) << kel::test::status_text(rv);
                } else if (c.refused) {
                    EXPECT_EQ(rv, KEL_EFAILED) << kel::test::status_text(rv);
                } else {
                    ASSERT_EQ(rv, KEL_SUCCESS) << kel::test::status_text(rv);
                    EXPECT_EQ(fetch(db, "key"), c.pag.empty() ? absent : "value");
                    kel_sdbm_close(db);
                    continue;
                }
                EXPECT_EQ(db, nullptr);
                EXPECT_EQ(files(), before);
                EXPECT_EQ(std::filesystem::exists(dir_file()), with_dir);
            }
        }
    }
    // Cutting the files asks for their contents to go: that open needs no check.
    write_file(pag_file(), prose);
    kel_sdbm_t *db = open(kCreate | KEL_FOPEN_TRUNCATE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(store(db, "key", "value"), KEL_SUCCESS);
    EXPECT_EQ(fetch(db, "key"), "value");
    kel_sdbm_close(db);
}

TEST_F(SdbmTest, HugeCountOnALaterPage) {
    std::string directory(4096, '\0');
    directory[0] = 0x01;  // pages 0 and 1
    write_file(dir_file(), directory);
    RawPage page0, page1;
    page0.add("b", "fine");  // 98: page 0
    page1.set(0, 0x7FFF);
    write_file(pag_file(), page0.str() + page1.str());
    kel_sdbm_t *db = open(kReadOnly);
    EXPECT_EQ(fetch(db, "b"), "fine");
    kel_sdbm_datum_t v;
    EXPECT_EQ(kel_sdbm_fetch(db, &v, datum("a")), KEL_ENOSPC);  // 97: page 1
    kel_sdbm_datum_t k;
    ASSERT_EQ(kel_sdbm_firstkey(db, &k), KEL_SUCCESS);
    EXPECT_EQ(text(k), "b");
    EXPECT_EQ(kel_sdbm_nextkey(db, &k), KEL_EFAILED);
    EXPECT_EQ(k.dptr, nullptr);
    // A refused page is never taken for a good one later.
    EXPECT_EQ(kel_sdbm_fetch(db, &v, datum("a")), KEL_ENOSPC);
    EXPECT_EQ(fetch(db, "b"), "fine");
}

// Damaged files of every kind give statuses; under ASan nothing is read outside a page.
TEST_F(SdbmTest, DamagedFilesGiveStatuses) {
    std::mt19937 rng(11);
    auto random_bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (auto &c : s) c = static_cast<char>(rng());
        return s;
    };
    struct Damage {
        const char *what;
        std::function<void(const std::string &dir, const std::string &pag)> apply;
        bool refused;  // the page file is no longer one: the open refuses it
    };
    const std::vector<Damage> damages = {
        {"random page file", [&](auto &, auto &pag) { write_file(pag, random_bytes(8192)); }, true},
        {"random directory", [&](auto &dir, auto &) { write_file(dir, random_bytes(4096)); },
         false},
        {"directory of ones",
         [&](auto &dir, auto &) { write_file(dir, std::string(8192, '\xff')); }, false},
        {"truncated page file", [&](auto &, auto &pag) { std::filesystem::resize_file(pag, 1500); },
         true},
        {"truncated directory", [&](auto &dir, auto &) { std::filesystem::resize_file(dir, 10); },
         false},
        {"random pages after the first",
         [&](auto &, auto &pag) {
             std::string s = read_file(pag);
             write_file(pag, s.substr(0, 1024) + random_bytes(s.size() - 1024));
         },
         false},
        {"huge counts on every other page from the first",
         [&](auto &, auto &pag) {
             std::string s = read_file(pag);
             for (size_t p = 0; p < s.size(); p += 2048) s[p + 1] = '\x7f';
             write_file(pag, s);
         },
         true},
        {"huge counts on every other page from the second",
         [&](auto &, auto &pag) {
             std::string s = read_file(pag);
             for (size_t p = 1024; p < s.size(); p += 2048) s[p + 1] = '\x7f';
             write_file(pag, s);
         },
         false},
    };
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.what);
        std::filesystem::remove(dir_file());
        std::filesystem::remove(pag_file());
        kel_sdbm_t *db = open(kCreate);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(store(db, "k" + std::to_string(i), std::string(50, 'x')), KEL_SUCCESS);
        kel_sdbm_close(db);
        damage.apply(dir_file(), pag_file());

        if (damage.refused) {
            const std::string before = files();
            EXPECT_EQ(kel_sdbm_open(&db, path_.c_str(), kReadWrite, KEL_FPROT_OS_DEFAULT, pool_),
                      KEL_EFAILED);
            EXPECT_EQ(files(), before);
            continue;
        }
        db = open(kReadWrite);
        for (int i = 0; i < 300; ++i) {
            kel_sdbm_datum_t v = kex__sdbm_nullitem;
            kel_status_t rv = kel_sdbm_fetch(db, &v, datum("k" + std::to_string(i)));
            ASSERT_TRUE(rv == KEL_SUCCESS || rv == KEL_ENOSPC) << kel::test::status_text(rv);
            if (v.dptr) {
                ASSERT_LE(v.dsize, 1008);
            }
        }
        kel_sdbm_datum_t k;
        int steps = 0;
        kel_status_t rv;
        for (rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &k))
            ASSERT_LT(++steps, 100000);
        EXPECT_TRUE(rv == KEL_EOF || rv == KEL_EFAILED) << kel::test::status_text(rv);
        for (int i = 0; i < 50; ++i) {
            kel_status_t s = store(db, "n" + std::to_string(i), "new", KEL_SDBM_REPLACE);
            ASSERT_TRUE(s == KEL_SUCCESS || s == KEL_ENOSPC) << kel::test::status_text(s);
            s = kel_sdbm_delete(db, datum("k" + std::to_string(i)));
            ASSERT_TRUE(s == KEL_SUCCESS || s == KEL_ENOSPC || s == KEL_EFAILED)
                << kel::test::status_text(s);
        }
        kel_sdbm_close(db);
    }
}

// Pairs of about 900 bytes take a page each, so 3,000 of them spread over at least 3,000 pages
// and the page file grows by megabytes while the database is open. Every pair reads back as
// soon as it is stored, and so does one stored long before.
TEST_F(SdbmTest, GrowingPageFileReadsBackAsItGrows) {
    constexpr int kKeys = 3000;
    const std::string value(890, 'g');
    std::mt19937 rng(5);
    kel_sdbm_t *db = open(kCreate);
    for (int i = 0; i < kKeys; ++i) {
        const std::string k = "grow" + std::to_string(i);
        ASSERT_EQ(store(db, k, value + k), KEL_SUCCESS) << i;
        ASSERT_EQ(fetch(db, k), value + k);
        const std::string old = "grow" + std::to_string(rng() % (i + 1));
        ASSERT_EQ(fetch(db, old), value + old);
    }
    EXPECT_GE(std::filesystem::file_size(pag_file()), kKeys * 1024u);
    EXPECT_EQ(keys(db).size(), static_cast<size_t>(kKeys));
}

// Writes the system refuses (here a file size limit inside page 64) fail the store with the
// system's status; the database goes on giving statuses and the pairs it holds, reads no page
// past the end of the file and takes a page cut short as empty. Run in a child, which the
// limit binds alone.
TEST_F(SdbmTest, RefusedWritesLeaveAReadableDatabase) {
    kel::test::Child child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {64 * 1024 + 512, 64 * 1024 + 512};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        kel_sdbm_t *db = nullptr;
        if (kel_sdbm_open(&db, path_.c_str(), kCreate, KEL_FPROT_OS_DEFAULT, p) != KEL_SUCCESS)
            return 2;
        const std::string value(200, 'r');
        int stored = 0;
        kel_status_t rv = KEL_SUCCESS;
        while (stored < 5000 && (rv = kel_sdbm_store(db, datum("k" + std::to_string(stored)),
                                                     datum(value), 0)) == KEL_SUCCESS)
            ++stored;
        if (rv != EFBIG) return 3;
        for (int i = 0; i <= stored; ++i) {
            kel_sdbm_datum_t v = kex__sdbm_nullitem;
            if (kel_sdbm_fetch(db, &v, datum("k" + std::to_string(i))) != KEL_SUCCESS) return 4;
            if (v.dptr != nullptr && text(v) != value) return 5;
        }
        int listed = 0;
        kel_sdbm_datum_t k;
        for (rv = kel_sdbm_firstkey(db, &k); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &k))
            ++listed;
        if (rv != KEL_EOF || listed > stored) return 6;
        return kel_sdbm_close(db) == KEL_SUCCESS ? 0 : 7;
    });
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
