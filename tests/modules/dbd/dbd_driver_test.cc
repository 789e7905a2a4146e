// SPDX-License-Identifier: MIT
// The SQL drivers through the front end, one set of cases for every driver: each test program
// is built for one driver (DBD_TEST_DRIVER). The pgsql program runs against the server the
// CTest fixture "postgres" starts, each test in a schema of its own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbd_test_support.h"
#include "kel_dbd.h"
#include "kel_test.h"

#if !defined(DBD_TEST_DRIVER) || !defined(DBD_TEST_SUITE)
#error "DBD_TEST_DRIVER must name the driver under test, DBD_TEST_SUITE its test suite"
#endif

namespace {

// The macro must expand to a string literal: it is the name SetUp looks the driver up by and the
// one kel_dbd_name has to give back.
constexpr const char kDriver[] = DBD_TEST_DRIVER;
// Tests branch on this at run time, so both sides of such a branch compile in either program.
// Cases that make sense for one database alone stand under #ifdef at the end instead.
const bool kPgsql = strcmp(kDriver, "pgsql") == 0;

using Entry = std::optional<std::string>;
using Rows = std::vector<std::vector<Entry>>;

using kel::test::dbd_process_root;

// Where the fixture writes the connection text of its server: BUILD/tests/postgres/conninfo,
// or the file KEL_TEST_PG_CONNINFO names.
std::string conninfo_file() {
    const char *file = getenv("KEL_TEST_PG_CONNINFO");
    // A variable that is set but empty counts as unset and falls through to the fixture's own
    // file.
    if (file && *file) return file;
    return kel::test::fixture_state_dir("postgres") + "/conninfo";
}

// The connection text of the server the fixture started.
std::string server_conninfo() {
    // SetUp takes an empty result to mean that no server was started, and stops the test with a
    // hint.
    return kel::test::first_line(conninfo_file());
}

// A loopback port with nothing listening on it.
int closed_port() {
    // The kernel picks the port: sin_port stays 0 in the zeroed address, bind replaces that 0 with
    // a free port, and getsockname reads back which one it was. After the close nothing reserves
    // the port, so the caller should use it soon.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);  // bound but never listening, and now free
    // The port is kept in network byte order, high byte first, and callers write it into a
    // connection text as a decimal number.
    return ntohs(sa.sin_port);
}

// Gives a test one open connection to an empty database of its own. SetUp finds the driver,
// prepares the place (a fresh schema or a file in a new directory), records in params_ how to
// reach it, and opens h_. The helpers run SQL on h_ unless handed another connection, report
// failures with the driver's text, and turn results into Rows, so that a test can compare a whole
// result set in one expectation.
class DriverFixture : public kel::test::PoolTest {
  protected:
    // A fatal failure in here keeps the test body from running, so tests may use d_ and h_ without
    // checking them again.
    void SetUp() override {
        PoolTest::SetUp();
        dbd_process_root();
        ASSERT_EQ(kel_dbd_get_driver(pool_, kDriver, &d_), KEL_SUCCESS) << kDriver;
        if (kPgsql) {
            const std::string base = server_conninfo();
            ASSERT_FALSE(base.empty())
                << "no PostgreSQL server: the CTest fixture \"postgres\" writes its connection "
                   "text to "
                << conninfo_file() << " (run the tests through ctest)";
            // A schema of this test's own, so tests running side by side never meet.
            const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
            // For a suite called Pg and a test called MemoryDatabase, the steps below give
            // t_pg_memorydatabase.
            std::string schema = std::string("t_") + info->test_suite_name() + "_" + info->name();
            // The name goes into SQL and into search_path without quotes, where PostgreSQL folds
            // capitals and refuses most punctuation; lower-case letters, digits and underscores
            // mean the same in both places. The cast matters because isalnum is undefined for
            // negative char values.
            for (char &c : schema) c = isalnum(static_cast<unsigned char>(c)) ? tolower(c) : '_';
            // PostgreSQL cuts identifiers at 63 bytes. Cutting here keeps the name in the SQL and
            // the one in search_path equal. Two tests must differ within these 63 characters to
            // get separate schemas.
            schema.resize(std::min<size_t>(schema.size(), 63));
            // A short-lived connection on the plain connection text makes the schema; the test's
            // own connections are opened afterwards with the schema in their settings.
            kel_dbd_t *boot = nullptr;
            const char *error = nullptr;
            ASSERT_EQ(kel_dbd_open_ex(d_, pool_, base.c_str(), &boot, &error), KEL_SUCCESS)
                << base << ": " << (error ? error : "");
            int n = 0;
            // Nothing removes the schema when the test ends, so a rerun against the same server
            // finds the old one; dropping it first, with its tables, makes the start the same each
            // time.
            const std::string make =
                "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema;
            // The error text is asked of boot directly, since error_text would fall back to h_,
            // which is not open yet.
            ASSERT_EQ(kel_dbd_query(d_, boot, &n, make.c_str()), 0) << kel_dbd_error(d_, boot, 1);
            kel_dbd_close(d_, boot);
            // The options reach the server at session start, so a connection opened with params_
            // finds a plain table name such as t in this test's schema. UTC makes the zoned
            // timestamp case come back with +00 wherever the server runs. The single quotes hold
            // the value together across its spaces.
            params_ = base + " options='-c search_path=" + schema + " -c TimeZone=UTC'";
        } else {
            // A real file rather than an in-memory database, so that a second open() reaches the
            // same tables.
            params_ = dir_.file("test.db");
        }
        h_ = open();
        ASSERT_NE(h_, nullptr);
    }

    // Opens one more connection to the same schema or file, for tests that need to look from
    // outside or act on h_. It uses EXPECT because the fatal ASSERT macros need a function
    // returning void; callers therefore check the result for null themselves.
    kel_dbd_t *open() {
        kel_dbd_t *h = nullptr;
        const char *error = nullptr;
        EXPECT_EQ(kel_dbd_open_ex(d_, pool_, params_.c_str(), &h, &error), KEL_SUCCESS)
            << (error ? error : "");
        return h;
    }

    std::string error_text(int rv, kel_dbd_t *h = nullptr) {
        const char *text = kel_dbd_error(d_, h ? h : h_, rv);
        return text ? text : "(null)";
    }

    // The ASSERT leaves this helper but not the calling test: a failed statement is recorded and
    // the test runs on. The count of changed rows is dropped; tests that care call kel_dbd_query
    // themselves.
    void exec(const std::string &sql, kel_dbd_t *h = nullptr) {
        int n = 0;
        const int rv = kel_dbd_query(d_, h ? h : h_, &n, sql.c_str());
        ASSERT_EQ(rv, 0) << sql << ": " << error_text(rv, h);
    }

    // Every row of a result set, read in order.
    Rows read(kel_dbd_results_t *res) {
        Rows rows;
        kel_dbd_row_t *row = nullptr;
        const int cols = kel_dbd_num_cols(d_, res);
        // Row number -1 asks for the next row. The loop stops at any nonzero result, so an error
        // half way looks like the end of the rows here; tests about such errors call
        // kel_dbd_get_row themselves.
        while (kel_dbd_get_row(d_, pool_, res, &row, -1) == 0) {
            std::vector<Entry> values;
            for (int c = 0; c < cols; ++c) {
                const char *e = kel_dbd_get_entry(d_, row, c);
                // A null entry stands for SQL NULL and becomes nullopt, which keeps it apart from
                // an empty text.
                values.push_back(e ? Entry(e) : std::nullopt);
            }
            rows.push_back(values);
        }
        return rows;
    }

    // Runs with random access (the last argument, 1). A failed select gives no rows, but the
    // EXPECT has already marked the test as failed, so a comparison with an empty Rows cannot hide
    // it.
    Rows select(const std::string &sql, kel_dbd_t *h = nullptr) {
        kel_dbd_results_t *res = nullptr;
        const int rv = kel_dbd_select(d_, pool_, h ? h : h_, &res, sql.c_str(), 1);
        EXPECT_EQ(rv, 0) << sql << ": " << error_text(rv, h);
        return rv == 0 ? read(res) : Rows{};
    }

    // Prepares on h_ with no label. On failure the test goes on, so callers check the pointer
    // before they run the statement.
    kel_dbd_prepared_t *prepare(const std::string &sql) {
        kel_dbd_prepared_t *st = nullptr;
        const int rv = kel_dbd_prepare(d_, pool_, h_, sql.c_str(), nullptr, &st);
        EXPECT_EQ(rv, 0) << sql << ": " << error_text(rv);
        return st;
    }

    // Both names are passed at the call, which keeps a table's two column types side by side in
    // the test.
    const char *sql_type(const char *pg, const char *sqlite) const { return kPgsql ? pg : sqlite; }

    kel::test::TempDir dir_;
    const kel_dbd_driver_t *d_ = nullptr;
    // Set once by SetUp and used again by each open(), so later connections land in the same
    // schema or file as h_.
    std::string params_;
    // The connection the helpers fall back to. Statements from prepare() belong to it, so they
    // must be run on it and not on one from open().
    kel_dbd_t *h_ = nullptr;
};

// Each driver's program names its suite after the driver, so CTest tells the two apart.
using DBD_TEST_SUITE = DriverFixture;

// Spells out a present value in a braced Rows list, beside std::nullopt for NULL. The pointer must
// not be null.
Entry text(const char *s) {
    return Entry(s);
}

// The raw bytes of a number, as the binary forms take it and datum_get gives it back.
struct Bin {
    // Eight bytes hold the widest number in the table, such as a long long or a double.
    unsigned char bytes[8] = {};
    // Stays 0 in the cases that are not numbers.
    size_t size = 0;
};
// Copies the value in the machine's own byte order. The type argument must be the exact C type of
// the conversion, because it sets the size: bin<short>(-32768) is the two bytes 00 80 on a
// little-endian machine, while a plain bin(-32768) would be an int of four. Types wider than eight
// bytes would overrun the array.
template <typename T>
Bin bin(T v) {
    Bin b;
    memcpy(b.bytes, &v, sizeof v);
    b.size = sizeof v;
    return b;
}

// One conversion with a value to send through it and what must come back. The type is what
// kel_dbd_datum_get is asked to convert to, so it has to match conv and, for numbers, the C type
// given to bin.
struct TypeCase {
    const char *conv;
    kel_dbd_type_e type;
    // PostgreSQL has no unsigned integers, so unsigned cases take the next wider type: 255 needs
    // SMALLINT and 4294967295 needs BIGINT. The largest 64-bit value, 18446744073709551615, has 20
    // digits, hence NUMERIC(20).
    const char *pg_type;
    // SQLite integers are signed with 64 bits, so the unsigned 64-bit cases are stored as TEXT; an
    // INTEGER column would turn such a value into a floating-point number and lose digits.
    const char *sqlite_type;
    // A std::string with its own length, since one blob case has zero bytes at its start, middle
    // and end.
    std::string value;  // the text form; for blobs and clobs the bytes
    Bin number;         // the binary form of a number
    // For the NULL case nullopt is the expected result; for blobs it means that the entry is not
    // compared.
    Entry entry;        // what get_entry gives back (unchecked for blobs)
};

// The extremes of each C type, and texts that both databases give back as they were written
// (dates in ISO form, the zone in UTC).
const TypeCase kTypeCases[] = {
    {"%hhd", KEL_DBD_TYPE_SCHAR, "SMALLINT", "INTEGER", "-128", bin<signed char>(-128),
     text("-128")},
    {"%hhu", KEL_DBD_TYPE_UCHAR, "SMALLINT", "INTEGER", "255", bin<unsigned char>(255),
     text("255")},
    {"%hd", KEL_DBD_TYPE_SHORT, "SMALLINT", "INTEGER", "-32768", bin<short>(-32768),
     text("-32768")},
    {"%hu", KEL_DBD_TYPE_USHORT, "INTEGER", "INTEGER", "65535", bin<unsigned short>(65535),
     text("65535")},
    {"%d", KEL_DBD_TYPE_INT, "INTEGER", "INTEGER", "-2147483648", bin<int>(INT_MIN),
     text("-2147483648")},
    {"%u", KEL_DBD_TYPE_UINT, "BIGINT", "INTEGER", "4294967295", bin<unsigned>(UINT_MAX),
     text("4294967295")},
    {"%ld", KEL_DBD_TYPE_LONG, "BIGINT", "INTEGER", "-9223372036854775808", bin<long>(LONG_MIN),
     text("-9223372036854775808")},
    {"%lu", KEL_DBD_TYPE_ULONG, "NUMERIC(20)", "TEXT", "18446744073709551615",
     bin<unsigned long>(ULONG_MAX), text("18446744073709551615")},
    {"%lld", KEL_DBD_TYPE_LONGLONG, "BIGINT", "INTEGER", "9223372036854775807",
     bin<long long>(LLONG_MAX), text("9223372036854775807")},
    {"%llu", KEL_DBD_TYPE_ULONGLONG, "NUMERIC(20)", "TEXT", "12345678901234567890",
     bin<unsigned long long>(12345678901234567890ULL), text("12345678901234567890")},
    {"%f", KEL_DBD_TYPE_FLOAT, "REAL", "REAL", "1.5", bin<float>(1.5f), text("1.5")},
    {"%lf", KEL_DBD_TYPE_DOUBLE, "DOUBLE PRECISION", "REAL", "-0.25", bin<double>(-0.25),
     text("-0.25")},
    {"%s",
     KEL_DBD_TYPE_STRING,
     "TEXT",
     "TEXT",
     "it's \"quoted\"; --",
     {},
     text("it's \"quoted\"; --")},
    {"%pDt",
     KEL_DBD_TYPE_TEXT,
     "TEXT",
     "TEXT",
     "gr\xc3\xbc\xc3\x9f dich",
     {},
     text("gr\xc3\xbc\xc3\x9f dich")},
    {"%pDi", KEL_DBD_TYPE_TIME, "TIME", "TEXT", "13:45:30", {}, text("13:45:30")},
    {"%pDd", KEL_DBD_TYPE_DATE, "DATE", "TEXT", "2024-02-29", {}, text("2024-02-29")},
    {"%pDa",
     KEL_DBD_TYPE_DATETIME,
     "TIMESTAMP",
     "TEXT",
     "2024-02-29 13:45:30",
     {},
     text("2024-02-29 13:45:30")},
    {"%pDs",
     KEL_DBD_TYPE_TIMESTAMP,
     "TIMESTAMP",
     "TEXT",
     "1999-12-31 23:59:59",
     {},
     text("1999-12-31 23:59:59")},
    {"%pDz",
     KEL_DBD_TYPE_ZONED_TIMESTAMP,
     "TIMESTAMPTZ",
     "TEXT",
     "2024-02-29 13:45:30+00",
     {},
     text("2024-02-29 13:45:30+00")},
    {"%pDb", KEL_DBD_TYPE_BLOB, "BYTEA", "BLOB", std::string("\0\xff\0a\0", 5), {}, {}},
    {"%pDb", KEL_DBD_TYPE_BLOB, "BYTEA", "BLOB", std::string(), {}, {}},
    {"%pDc", KEL_DBD_TYPE_CLOB, "TEXT", "TEXT", "clob text", {}, text("clob text")},
    {"%pDn", KEL_DBD_TYPE_NULL, "INTEGER", "INTEGER", "ignored", {}, std::nullopt},
};

// These two take four values for one placeholder (bytes, count, table, column) where the others
// take one, and come back as a kel_dbd_blob_t.
bool is_lob(kel_dbd_type_e t) {
    return t == KEL_DBD_TYPE_BLOB || t == KEL_DBD_TYPE_CLOB;
}
// Relies on the enum listing the number types in one run from SCHAR to DOUBLE, with nothing else
// in between.
bool is_number(kel_dbd_type_e t) {
    return t >= KEL_DBD_TYPE_SCHAR && t <= KEL_DBD_TYPE_DOUBLE;
}

// Inserts one value through each prepared form (keys 1 to 4), selects each back through each
// select form, and compares the text and the converted value.
TEST_F(DBD_TEST_SUITE, EveryTypeThroughEveryPreparedForm) {
    // A table per case, because the column type changes. The number also tells apart the two blob
    // cases, which share the conversion %pDb.
    int table = 0;
    for (const TypeCase &c : kTypeCases) {
        SCOPED_TRACE(std::string(c.conv) + " " + std::to_string(++table));
        const std::string name = "vals" + std::to_string(table);
        exec("CREATE TABLE " + name + " (k INTEGER, v " + sql_type(c.pg_type, c.sqlite_type) + ")");
        // The placeholders stand without quotes, also for texts: the values travel as parameters
        // and are not pasted into the SQL.
        kel_dbd_prepared_t *ins =
            prepare("INSERT INTO " + name + " (k, v) VALUES (%d, " + c.conv + ")");
        kel_dbd_prepared_t *sel = prepare("SELECT v FROM " + name + " WHERE k = %d");
        ASSERT_TRUE(ins && sel);

        // The text form: a blob or clob is its bytes, their count, a table and a column.
        const std::string count = std::to_string(c.value.size());
        // Slot 0 is filled in before the run. Slots 2 to 4 matter for blobs and clobs alone; the
        // other conversions stop after slot 1.
        const char *texts[] = {nullptr, c.value.data(), count.c_str(), name.c_str(), "v"};
        // The binary form: a number by its bytes, a text by itself, a blob with a count.
        const kel_size_t size = c.value.size();
        // The binary forms take the key by address, so setting key to 3 and then to 4 changes what
        // the same values array sends.
        int key = 0;
        const void *values[] = {
            &key, is_number(c.type) ? static_cast<const void *>(c.number.bytes) : c.value.data(),
            &size, name.c_str(), "v"};
        const char *k1 = "1", *k2 = "2";
        // The count starts at -1 and is put back before each run, so a driver that leaves it unset
        // cannot pass on the 1 of the run before.
        int n = -1, rv;
        texts[0] = k1;
        // The 2 counts arguments, not array slots: a blob uses slots 1 to 4 and is still one
        // argument.
        rv = kel_dbd_pquery(d_, pool_, h_, &n, ins, 2, texts);
        ASSERT_EQ(rv, 0) << "pquery: " << error_text(rv);
        EXPECT_EQ(n, 1);
        n = -1;
        // The variadic forms carry no count, so the call must pass exactly as many pointers as the
        // conversions read: five with a blob or clob, two otherwise. One too few would make the
        // driver read an argument that was not passed.
        rv = is_lob(c.type) ? kel_dbd_pvquery(d_, pool_, h_, &n, ins, k2, texts[1], texts[2],
                                              texts[3], texts[4])
                            : kel_dbd_pvquery(d_, pool_, h_, &n, ins, k2, texts[1]);
        ASSERT_EQ(rv, 0) << "pvquery: " << error_text(rv);
        EXPECT_EQ(n, 1);
        key = 3;
        n = -1;
        rv = kel_dbd_pbquery(d_, pool_, h_, &n, ins, values);
        ASSERT_EQ(rv, 0) << "pbquery: " << error_text(rv);
        EXPECT_EQ(n, 1);
        key = 4;
        n = -1;
        rv = is_lob(c.type) ? kel_dbd_pvbquery(d_, pool_, h_, &n, ins, values[0], values[1],
                                               values[2], values[3], values[4])
                            : kel_dbd_pvbquery(d_, pool_, h_, &n, ins, values[0], values[1]);
        ASSERT_EQ(rv, 0) << "pvbquery: " << error_text(rv);
        EXPECT_EQ(n, 1);

        // Row k was written by insert form k and is read by select form k: an array of texts,
        // variadic texts, an array of binary values, variadic binary values.
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE("key " + std::to_string(k));
            const std::string key_text = std::to_string(k);
            const char *sel_texts[] = {key_text.c_str()};
            const void *sel_values[] = {&k};
            // Keys 1 and 3 read with random access, 2 and 4 forward only, so the text forms and
            // the binary forms each meet both modes.
            const int random = k % 2;
            kel_dbd_results_t *res = nullptr;
            switch (k) {
                case 1:
                    rv = kel_dbd_pselect(d_, pool_, h_, &res, sel, random, 1, sel_texts);
                    break;
                case 2:
                    rv = kel_dbd_pvselect(d_, pool_, h_, &res, sel, random, sel_texts[0]);
                    break;
                case 3:
                    rv = kel_dbd_pbselect(d_, pool_, h_, &res, sel, random, sel_values);
                    break;
                default:
                    rv = kel_dbd_pvbselect(d_, pool_, h_, &res, sel, random, sel_values[0]);
                    break;
            }
            ASSERT_EQ(rv, 0) << error_text(rv);
            kel_dbd_row_t *row = nullptr;
            ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), 0);
            const char *entry = kel_dbd_get_entry(d_, row, 0);
            // Skips the blobs, whose entry is left open in the table. Clobs have an expected entry
            // and are compared, and the NULL case compares nullopt with nullopt.
            if (!is_lob(c.type) || c.entry) {
                EXPECT_EQ(entry ? Entry(entry) : std::nullopt, c.entry);
            }

            // Large enough for whichever result the type gives: a number, a char pointer or a
            // whole blob. The bytes are copied out with memcpy because a char array promises no
            // alignment for those types.
            unsigned char out[sizeof(kel_dbd_blob_t)] = {};
            const kel_status_t st = kel_dbd_datum_get(d_, row, 0, c.type, out);
            if (c.type == KEL_DBD_TYPE_NULL) {
                // A NULL column has no value to convert, and that is reported through the status.
                EXPECT_EQ(st, KEL_ENOENT);
            } else if (is_number(c.type)) {
                ASSERT_EQ(st, KEL_SUCCESS) << kel::test::status_text(st);
                // Comparing the raw bytes checks the value at its exact C width, without a branch
                // for each number type.
                EXPECT_EQ(memcmp(out, c.number.bytes, c.number.size), 0);
            } else if (is_lob(c.type)) {
                ASSERT_EQ(st, KEL_SUCCESS) << kel::test::status_text(st);
                kel_dbd_blob_t blob;
                memcpy(&blob, out, sizeof blob);
                // The length comes from the blob itself; reading up to a zero byte would make the
                // case that starts with one look empty.
                EXPECT_EQ(std::string(static_cast<const char *>(blob.data), blob.len), c.value);
            } else {
                ASSERT_EQ(st, KEL_SUCCESS) << kel::test::status_text(st);
                const char *got;
                memcpy(&got, out, sizeof got);
                // This compares addresses, not characters: for text-like types datum_get hands out
                // the same pointer as get_entry, not a copy.
                EXPECT_EQ(got, entry);
            }
            // The key matches a single row, and reading on to the end also finishes the sequential
            // selects.
            EXPECT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), KEL_DBD_NO_ROW);
        }
    }
}

TEST_F(DBD_TEST_SUITE, NullPointersBindNull) {
    exec("CREATE TABLE t (k INTEGER, v INTEGER, b " + std::string(sql_type("BYTEA", "BLOB")) + ")");
    kel_dbd_prepared_t *ins = prepare("INSERT INTO t VALUES (%d, %d, %pDb)");
    ASSERT_NE(ins, nullptr);
    int n = 0;
    // Six slots for three arguments: the blob placeholder takes four of them, so all four are
    // given here as null.
    const char *texts[] = {"1", nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(kel_dbd_pquery(d_, pool_, h_, &n, ins, 3, texts), 0) << error_text(1);
    const int key = 2;
    // Same layout as the text form, one slot for each number and four for the blob.
    const void *values[] = {&key, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(kel_dbd_pbquery(d_, pool_, h_, &n, ins, values), 0) << error_text(1);
    EXPECT_EQ(
        select("SELECT k, v, b FROM t ORDER BY k"),
        (Rows{{text("1"), std::nullopt, std::nullopt}, {text("2"), std::nullopt, std::nullopt}}));

    kel_dbd_results_t *res = nullptr;
    ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &res, "SELECT v FROM t", 1), 0);
    kel_dbd_row_t *row = nullptr;
    // Row numbers start at 1 in random access.
    ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, 1), 0);
    // The 7 shows whether a NULL touches the caller's variable: it must still be there afterwards.
    int v = 7;
    EXPECT_EQ(kel_dbd_datum_get(d_, row, 0, KEL_DBD_TYPE_INT, &v), KEL_ENOENT);
    EXPECT_EQ(v, 7);
}

TEST_F(DBD_TEST_SUITE, QueryCountsChangedRows) {
    // The statements run in order on one table, so each count depends on those before it: three
    // rows go in, k >= 2 matches two, k > 10 matches none, and the DELETE removes the three. The
    // zero after a two also shows that an old count is not carried over.
    struct Case {
        const char *sql;
        int nrows;
    } cases[] = {
        {"CREATE TABLE t (k INTEGER, v TEXT)", 0},
        {"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')", 3},
        {"UPDATE t SET v = 'x' WHERE k >= 2", 2},
        {"UPDATE t SET v = 'y' WHERE k > 10", 0},
        {"DELETE FROM t", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        int n = -1;
        const int rv = kel_dbd_query(d_, h_, &n, c.sql);
        ASSERT_EQ(rv, 0) << error_text(rv);
        EXPECT_EQ(n, c.nrows);
    }
}

TEST_F(DBD_TEST_SUITE, SequentialAndRandomAccess) {
    exec("CREATE TABLE t (k INTEGER, v TEXT)");
    exec("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five')");
    // The alias makes the second column's reported name differ from its name in the table.
    const char *sql = "SELECT k, v AS name FROM t ORDER BY k";

    kel_dbd_results_t *res = nullptr;
    ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &res, sql, 1), 0);
    EXPECT_EQ(kel_dbd_num_cols(d_, res), 2);
    EXPECT_EQ(kel_dbd_num_tuples(d_, res), 5);
    EXPECT_STREQ(kel_dbd_get_name(d_, res, 0), "k");
    EXPECT_STREQ(kel_dbd_get_name(d_, res, 1), "name");
    // Columns count from 0, so with two of them 2 and -1 are both outside and give null.
    EXPECT_EQ(kel_dbd_get_name(d_, res, 2), nullptr);
    EXPECT_EQ(kel_dbd_get_name(d_, res, -1), nullptr);
    // Any order, then the next after the last read; out of range gives no row.
    struct Step {
        // -1 asks for the next row, any other number for that row counted from 1.
        int rownum;
        int result;
        const char *k;
    } random_steps[] = {{3, 0, "3"},
                        {-1, 0, "4"},
                        {1, 0, "1"},
                        {5, 0, "5"},
                        {-1, KEL_DBD_NO_ROW, nullptr},
                        {0, KEL_DBD_NO_ROW, nullptr},
                        {6, KEL_DBD_NO_ROW, nullptr},
                        {-7, KEL_DBD_NO_ROW, nullptr},
                        {INT_MAX, KEL_DBD_NO_ROW, nullptr},
                        {2, 0, "2"}};
    kel_dbd_row_t *row = nullptr;
    // After row 3 the next is 4; after a jump back to 1 and on to 5 the next is past the end. The
    // misses at 0, 6, -7 and INT_MAX do no harm: row 2 can still be read at the end, and the
    // checks below the loop use that row.
    for (const Step &s : random_steps) {
        SCOPED_TRACE(s.rownum);
        ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, s.rownum), s.result);
        if (s.result == 0) {
            EXPECT_STREQ(kel_dbd_get_entry(d_, row, 0), s.k);
        }
    }
    EXPECT_EQ(kel_dbd_get_entry(d_, row, 2), nullptr);
    EXPECT_EQ(kel_dbd_get_entry(d_, row, -1), nullptr);

    // Forward only: rows may be skipped but not read again.
    res = nullptr;
    ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &res, sql, 0), 0);
    EXPECT_EQ(kel_dbd_num_cols(d_, res), 2);
    // A forward-only result set does not know its size before it has been read, and says -1.
    EXPECT_EQ(kel_dbd_num_tuples(d_, res), -1);
    EXPECT_STREQ(kel_dbd_get_name(d_, res, 1), "name");
    const char *names[] = {"one", "two", "three", "four", "five"};
    // Reading 1 and 2 rules out asking for 1 or 2 again, but neither refusal moves the position: 4
    // is still reachable by skipping 3, and the next after it is 5. Then the end is reported, and
    // reported again.
    Step sequential_steps[] = {
        {-1, 0, "1"}, {2, 0, "2"},  {1, KEL_DBD_NO_ROW, nullptr},  {2, KEL_DBD_NO_ROW, nullptr},
        {4, 0, "4"},  {-1, 0, "5"}, {-1, KEL_DBD_NO_ROW, nullptr}, {-1, KEL_DBD_NO_ROW, nullptr}};
    row = nullptr;
    for (const Step &s : sequential_steps) {
        SCOPED_TRACE(s.rownum);
        ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, s.rownum), s.result);
        if (s.result == 0) {
            EXPECT_STREQ(kel_dbd_get_entry(d_, row, 0), s.k);
            // Checks that both columns come from the same row: for k "4" the index is 3, "four".
            EXPECT_STREQ(kel_dbd_get_entry(d_, row, 1), names[atoi(s.k) - 1]);
        }
    }
    // Past a row number that does not exist the result set is done.
    res = nullptr;
    ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &res, sql, 0), 0);
    // Looking for row 9 of 5 runs through all the rows, so the read after it finds none left.
    EXPECT_EQ(kel_dbd_get_row(d_, pool_, res, &row, 9), KEL_DBD_NO_ROW);
    EXPECT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), KEL_DBD_NO_ROW);
    // The connection serves the next statement.
    EXPECT_EQ(select("SELECT COUNT(*) FROM t"), (Rows{{text("5")}}));
}

TEST_F(DBD_TEST_SUITE, ResultSetLeftHalfReadDoesNotBlockTheConnection) {
    exec("CREATE TABLE t (k INTEGER)");
    exec("INSERT INTO t VALUES (1), (2), (3)");
    kel_dbd_prepared_t *sel = prepare("SELECT k FROM t WHERE k >= %d ORDER BY k");
    ASSERT_NE(sel, nullptr);
    kel_dbd_results_t *first = nullptr;
    const char *args[] = {"1"};
    // Forward only (the 0 before the argument count), so after one read the rows 2 and 3 are still
    // pending on the connection.
    ASSERT_EQ(kel_dbd_pselect(d_, pool_, h_, &first, sel, 0, 1, args), 0);
    kel_dbd_row_t *row = nullptr;
    ASSERT_EQ(kel_dbd_get_row(d_, pool_, first, &row, -1), 0);
    EXPECT_STREQ(kel_dbd_get_entry(d_, row, 0), "1");
    // Other statements, and the same statement again, run while the first is half read.
    exec("INSERT INTO t VALUES (4)");
    kel_dbd_results_t *second = nullptr;
    args[0] = "3";
    // Runs the statement that first still holds open, now with 3. The new run sees the row 4 added
    // in between. What is left of first is not read again, so the test makes no promise about its
    // remaining rows.
    ASSERT_EQ(kel_dbd_pselect(d_, pool_, h_, &second, sel, 0, 1, args), 0);
    EXPECT_EQ(read(second), (Rows{{text("3")}, {text("4")}}));
    // The result set is reused in place for the next select.
    kel_dbd_results_t *reused = second;
    // Passing a result set that is not null asks the driver to fill that one; the pointer must
    // stay the same while its rows are replaced.
    ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &reused, "SELECT COUNT(*) FROM t", 1), 0);
    EXPECT_EQ(reused, second);
    EXPECT_EQ(read(reused), (Rows{{text("4")}}));
}

TEST_F(DBD_TEST_SUITE, TransactionsCommitAndRollBack) {
    exec("CREATE TABLE t (k INTEGER PRIMARY KEY)");
    // A second connection sees committed rows alone, whereas h_ would also see its own uncommitted
    // ones.
    kel_dbd_t *other = open();
    ASSERT_NE(other, nullptr);
    // with_failure adds a second insert of key 1, which breaks the primary key. ends_ok tells
    // whether transaction_end must report success; a rollback that was asked for counts as
    // success.
    struct Case {
        const char *name;
        int mode;
        bool with_failure;
        bool ends_ok;
        Rows kept;  // what another connection sees afterwards
    } cases[] = {
        {"commit", KEL_DBD_TRANSACTION_COMMIT, false, true, {{text("1")}, {text("2")}}},
        {"rollback", KEL_DBD_TRANSACTION_ROLLBACK, false, true, {}},
        {"failure rolls back", KEL_DBD_TRANSACTION_COMMIT, true, false, {}},
        {"failure ignored",
         KEL_DBD_TRANSACTION_IGNORE_ERRORS,
         true,
         true,
         {{text("1")}, {text("2")}}},
        {"ignored, rolled back",
         KEL_DBD_TRANSACTION_IGNORE_ERRORS | KEL_DBD_TRANSACTION_ROLLBACK,
         true,
         true,
         {}},
    };
    // Each round inserts 1, then perhaps 1 again, then 2. In plain commit mode the duplicate
    // spoils the transaction: the insert of 2 is refused, the end reports an error and no row
    // stays. With errors ignored, 2 goes in as well, and the mode alone decides between keeping
    // both rows and none.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the committing rounds leave, outside any transaction, so that key 1 is free
        // again.
        exec("DELETE FROM t");
        kel_dbd_transaction_t *trans = nullptr;
        ASSERT_EQ(kel_dbd_transaction_start(d_, pool_, h_, &trans), 0) << error_text(1);
        EXPECT_EQ(kel_dbd_transaction_mode_get(d_, trans), KEL_DBD_TRANSACTION_COMMIT);
        // Setting gives back the mode now in force. A new transaction commits unless told
        // otherwise, as the line before checks.
        EXPECT_EQ(kel_dbd_transaction_mode_set(d_, trans, c.mode), c.mode);
        EXPECT_EQ(kel_dbd_transaction_mode_get(d_, trans), c.mode);
        exec("INSERT INTO t VALUES (1)");
        int n = 0;
        if (c.with_failure) {
            const int rv = kel_dbd_query(d_, h_, &n, "INSERT INTO t VALUES (1)");
            EXPECT_NE(rv, 0);
            // The wording is each database's own, so the expected piece depends on the driver.
            EXPECT_NE(error_text(rv).find(kPgsql ? "duplicate key" : "UNIQUE"), std::string::npos)
                << error_text(rv);
        }
        const int rv = kel_dbd_query(d_, h_, &n, "INSERT INTO t VALUES (2)");
        if (c.with_failure && !(c.mode & KEL_DBD_TRANSACTION_IGNORE_ERRORS)) {
            EXPECT_NE(rv, 0);  // refused after the failure
            EXPECT_NE(error_text(rv).find("transaction"), std::string::npos) << error_text(rv);
        } else {
            EXPECT_EQ(rv, 0) << error_text(rv);
        }
        const int end = kel_dbd_transaction_end(d_, pool_, trans);
        EXPECT_EQ(end == 0, c.ends_ok) << error_text(end);
        EXPECT_EQ(select("SELECT k FROM t ORDER BY k", other), c.kept);
        // The connection is out of the transaction and works.
        EXPECT_EQ(select("SELECT COUNT(*) FROM t"),
                  (Rows{{text(std::to_string(c.kept.size()).c_str())}}));
    }
    // One transaction at a time.
    kel_dbd_transaction_t *trans = nullptr, *second = nullptr;
    ASSERT_EQ(kel_dbd_transaction_start(d_, pool_, h_, &trans), 0);
    // The refused start must leave the first transaction intact, since that one still has to end
    // with success.
    EXPECT_NE(kel_dbd_transaction_start(d_, pool_, h_, &second), 0);
    EXPECT_EQ(kel_dbd_transaction_end(d_, pool_, trans), 0);
    EXPECT_EQ(kel_dbd_transaction_end(d_, pool_, trans), 0);  // ending twice does nothing
}

TEST_F(DBD_TEST_SUITE, TransactionLeftOpenEndsWithItsPool) {
    exec("CREATE TABLE t (k INTEGER)");
    for (int mode : {KEL_DBD_TRANSACTION_COMMIT, KEL_DBD_TRANSACTION_ROLLBACK}) {
        SCOPED_TRACE(mode);
        exec("DELETE FROM t");
        kel_pool_t *scope = nullptr;
        // A child pool that holds the transaction and nothing else of the test, so it can be
        // destroyed while the connection in pool_ lives on.
        ASSERT_EQ(kel_pool_create(&scope, pool_), KEL_SUCCESS);
        kel_dbd_transaction_t *trans = nullptr;
        ASSERT_EQ(kel_dbd_transaction_start(d_, scope, h_, &trans), 0);
        kel_dbd_transaction_mode_set(d_, trans, mode);
        exec("INSERT INTO t VALUES (7)");
        // There is no transaction_end here: destroying the pool ends the transaction by its mode,
        // so the 7 stays under COMMIT and is gone under ROLLBACK.
        kel_pool_destroy(scope);
        EXPECT_EQ(select("SELECT k FROM t"),
                  mode == KEL_DBD_TRANSACTION_COMMIT ? Rows{{text("7")}} : Rows{});
        // The connection is out of the transaction: a new one starts.
        trans = nullptr;
        ASSERT_EQ(kel_dbd_transaction_start(d_, pool_, h_, &trans), 0) << error_text(1);
        EXPECT_EQ(kel_dbd_transaction_end(d_, pool_, trans), 0);
    }
}

TEST_F(DBD_TEST_SUITE, FailuresComeWithTheirTexts) {
    exec("CREATE TABLE t (k INTEGER PRIMARY KEY)");
    int n = 0;
    kel_dbd_results_t *res = nullptr;
    kel_dbd_prepared_t *st = nullptr;
    // The calls are stored and run later in the loop, capturing n, res and st by reference; those
    // variables have to outlive the array.
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *text;
    } cases[] = {
        {"query", [&] { return kel_dbd_query(d_, h_, &n, "SELEC 1"); }, "syntax error"},
        {"select", [&] { return kel_dbd_select(d_, pool_, h_, &res, "SELECT FROM WHERE", 1); },
         "syntax error"},
        {"sequential select",
         [&] { return kel_dbd_select(d_, pool_, h_, &res, "SELECT k FROM nosuchtable", 0); },
         "nosuchtable"},
        {"prepare",
         [&] { return kel_dbd_prepare(d_, pool_, h_, "INSERT INTO t VALUES (%d))", nullptr, &st); },
         "syntax error"},
        {"constraint", [&] { return kel_dbd_query(d_, h_, &n, "INSERT INTO t VALUES (1), (1)"); },
         kPgsql ? "duplicate key" : "UNIQUE"},
    };
    // The text is read right after the failure, before the next statement runs on the connection.
    // The count stays 0 through the last case too: its first row 1 is valid, but the statement
    // fails as a whole and keeps neither.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int rv = c.call();
        EXPECT_NE(rv, 0);
        EXPECT_NE(error_text(rv).find(c.text), std::string::npos) << error_text(rv);
        // The connection is still usable.
        EXPECT_EQ(select("SELECT COUNT(*) FROM t"), (Rows{{text("0")}}));
    }
}

TEST_F(DBD_TEST_SUITE, FailureHalfWayThroughASequentialSelect) {
    exec("CREATE TABLE t (k BIGINT)");
    // This is -9223372036854775808, the smallest 64-bit integer. Its absolute value is one more
    // than the largest, 9223372036854775807, so abs() has to overflow.
    exec("INSERT INTO t VALUES (-9223372036854775807 - 1)");
    // The second row's value overflows only when it is computed, after the first was sent.
    const char *sql = "SELECT 1 UNION ALL SELECT abs(k) FROM t";
    const char *overflow = kPgsql ? "out of range" : "integer overflow";
    // The loop variable is a flag and no more: pool_ means alone, null means inside a transaction.
    // The calls themselves use pool_ in both rounds.
    for (kel_pool_t *scope : {pool_, static_cast<kel_pool_t *>(nullptr)}) {
        kel_dbd_transaction_t *trans = nullptr;
        if (scope == nullptr) {
            ASSERT_EQ(kel_dbd_transaction_start(d_, pool_, h_, &trans), 0);
        }
        SCOPED_TRACE(trans ? "in a transaction" : "alone");
        kel_dbd_results_t *res = nullptr;
        // The forward-only select succeeds although its second row cannot be computed; the failure
        // shows when that row is fetched.
        ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &res, sql, 0), 0) << error_text(1);
        kel_dbd_row_t *row = nullptr;
        ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), 0);
        EXPECT_STREQ(kel_dbd_get_entry(d_, row, 0), "1");
        const int rv = kel_dbd_get_row(d_, pool_, res, &row, -1);
        EXPECT_NE(rv, 0);
        // An error while reading must not look like the normal end of the rows, or a caller would
        // take a cut-off result for a complete one.
        EXPECT_NE(rv, KEL_DBD_NO_ROW);
        EXPECT_NE(error_text(rv).find(overflow), std::string::npos) << error_text(rv);
        // After the error the result set is finished and reports its end, not the error once more.
        EXPECT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), KEL_DBD_NO_ROW);
        if (trans) {
            EXPECT_NE(kel_dbd_transaction_end(d_, pool_, trans), 0);  // spoilt, rolled back
        }
        res = nullptr;
        // With random access the same SQL fails in the select call itself, before there is a
        // result set to read from.
        EXPECT_NE(kel_dbd_select(d_, pool_, h_, &res, sql, 1), 0);
        EXPECT_EQ(select("SELECT COUNT(*) FROM t"), (Rows{{text("1")}}));
    }
}

TEST_F(DBD_TEST_SUITE, ArgumentsThatDoNotFitTheirConversion) {
    exec("CREATE TABLE t (v INTEGER)");
    // The values sit just outside their types: 2147483648 is one above the largest int, 128 one
    // above the largest signed char, and 18446744073709551616 one above the largest 64-bit
    // unsigned value, which is reported as no integer at all.
    struct Case {
        const char *conv;
        const char *value;
        const char *text;
    } cases[] = {
        {"%d", "12x", "not an integer"},
        {"%d", "", "not an integer"},
        {"%d", "2147483648", "out of range"},
        {"%hhu", "-1", "out of range"},
        {"%hhd", "128", "out of range"},
        {"%lf", "1.5.2", "not a number"},
        {"%llu", "18446744073709551616", "not an integer"},
    };
    // Preparing succeeds; the refusal comes at the run, when the value is known. The column is
    // INTEGER for each conversion because no value gets as far as being stored.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.conv) + " " + c.value);
        kel_dbd_prepared_t *st = prepare(std::string("INSERT INTO t VALUES (") + c.conv + ")");
        ASSERT_NE(st, nullptr);
        int n = 0;
        const char *args[] = {c.value};
        const int rv = kel_dbd_pquery(d_, pool_, h_, &n, st, 1, args);
        EXPECT_NE(rv, 0);
        EXPECT_NE(error_text(rv).find(c.text), std::string::npos) << error_text(rv);
    }
    EXPECT_EQ(select("SELECT COUNT(*) FROM t"), (Rows{{text("0")}}));
}

// A run whose argument count falls short of the statement's placeholders is refused before the
// driver reads the caller's array, which here holds exactly what the count says (on the stack,
// where a read past it is caught); nothing reaches the database.
TEST_F(DBD_TEST_SUITE, RunsWithTooFewArgumentsReadNothing) {
    exec("CREATE TABLE t (k INTEGER, v TEXT, b " + std::string(sql_type("BYTEA", "BLOB")) + ")");
    // Three placeholders that take six array slots, since the blob needs four.
    kel_dbd_prepared_t *ins = prepare("INSERT INTO t VALUES (%d, %s, %pDb)");
    kel_dbd_prepared_t *sel = prepare("SELECT k FROM t WHERE k = %d AND v = %s");
    ASSERT_TRUE(ins && sel);
    int n = 0;
    const char *one[] = {"1"};
    const char *two[] = {"1", "one"};
    // One argument of three: reading on to the second would pass the end of the array.
    EXPECT_EQ(kel_dbd_pquery(d_, pool_, h_, &n, ins, 1, one), KEL_EINVAL);
    EXPECT_EQ(kel_dbd_pquery(d_, pool_, h_, &n, ins, 2, two), KEL_EINVAL);
    // With a count of 0 or below the array may be null, as it must not be looked at.
    EXPECT_EQ(kel_dbd_pquery(d_, pool_, h_, &n, ins, 0, nullptr), KEL_EINVAL);
    EXPECT_EQ(kel_dbd_pquery(d_, pool_, h_, &n, ins, -1, nullptr), KEL_EINVAL);
    kel_dbd_results_t *res = nullptr;
    EXPECT_EQ(kel_dbd_pselect(d_, pool_, h_, &res, sel, 1, 1, one), KEL_EINVAL);
    EXPECT_EQ(kel_dbd_pselect(d_, pool_, h_, &res, sel, 0, 0, nullptr), KEL_EINVAL);
    // A refused select leaves the caller's result pointer alone.
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(select("SELECT COUNT(*) FROM t"), (Rows{{text("0")}}));

    // The count is of arguments: the blob's four values are one of them.
    const char *all[] = {"1", "one", "bytes", "5", "t", "b"};
    // The first two strings serve k and v; "bytes", its length "5", and the table and column names
    // serve the blob.
    ASSERT_EQ(kel_dbd_pquery(d_, pool_, h_, &n, ins, 3, all), 0) << error_text(1);
    ASSERT_EQ(kel_dbd_pselect(d_, pool_, h_, &res, sel, 1, 2, two), 0) << error_text(1);
    EXPECT_EQ(read(res), (Rows{{text("1")}}));
}

TEST_F(DBD_TEST_SUITE, QuotesThroughParametersAndThroughEscape) {
    exec("CREATE TABLE t (k INTEGER, v TEXT)");
    // A quote, a doubled quote, a backslash before a quote, a statement end and a comment start:
    // mistakes in quoting would change the stored text or drop the table.
    const char *tricky = "O'Reilly''s \\'; DROP TABLE t; --";
    kel_dbd_prepared_t *ins = prepare("INSERT INTO t VALUES (%d, %s)");
    ASSERT_NE(ins, nullptr);
    int n = 0;
    ASSERT_EQ(kel_dbd_pvquery(d_, pool_, h_, &n, ins, "1", tricky), 0) << error_text(1);
    const char *escaped = kel_dbd_escape(d_, pool_, tricky, h_);
    ASSERT_NE(escaped, nullptr);
    // The escaped text comes without surrounding quotes, so they are added here.
    exec(std::string("INSERT INTO t VALUES (2, '") + escaped + "')");
    // Both ways must store the original text. A row with extra quotes or backslashes would mean
    // that the escaping itself had been stored.
    EXPECT_EQ(select("SELECT v FROM t ORDER BY k"), (Rows{{text(tricky)}, {text(tricky)}}));
    // A value that reads like SQL stays a value in a select too.
    kel_dbd_prepared_t *sel = prepare("SELECT k FROM t WHERE v = %s ORDER BY k");
    ASSERT_NE(sel, nullptr);
    kel_dbd_results_t *res = nullptr;
    ASSERT_EQ(kel_dbd_pvselect(d_, pool_, h_, &res, sel, 1, tricky), 0);
    EXPECT_EQ(read(res), (Rows{{text("1")}, {text("2")}}));
    res = nullptr;
    // Pasted into the SQL this would match each row; as a parameter it is compared as a plain text
    // and matches none.
    ASSERT_EQ(kel_dbd_pvselect(d_, pool_, h_, &res, sel, 1, "x' OR '1'='1"), 0);
    EXPECT_EQ(read(res), Rows{});
}

// Text that is not valid in the connection's encoding (UTF-8 here) cannot be escaped safely:
// PostgreSQL's escape gives null and says why; SQLite stores any bytes, and escapes them.
TEST_F(DBD_TEST_SUITE, EscapeOfTextNotInTheEncoding) {
    // A lone Latin-1 byte, a lead byte whose second byte is missing, and two bytes that UTF-8 does
    // not use. None of the texts has a quote, so SQLite's escape gives them back unchanged.
    for (const char *bad : {"caf\xe9", "ends inside a character \xc3", "\xff\xfe"}) {
        SCOPED_TRACE(bad);
        const char *escaped = kel_dbd_escape(d_, pool_, bad, h_);
        if (kPgsql) {
            EXPECT_EQ(escaped, nullptr);
            EXPECT_NE(error_text(1).find("multibyte character"), std::string::npos)
                << error_text(1);
        } else {
            EXPECT_STREQ(escaped, bad);
        }
    }
    // Valid text escapes as before, after a refusal too.
    EXPECT_STREQ(kel_dbd_escape(d_, pool_, "caf\xc3\xa9's", h_), "caf\xc3\xa9''s");
}

// A check while a sequential select is half read leaves its rows readable.
TEST_F(DBD_TEST_SUITE, CheckInTheMiddleOfASequentialSelect) {
    exec("CREATE TABLE t (k INTEGER)");
    exec("INSERT INTO t VALUES (1), (2), (3)");
    kel_dbd_results_t *res = nullptr;
    ASSERT_EQ(kel_dbd_select(d_, pool_, h_, &res, "SELECT k FROM t ORDER BY k", 0), 0);
    kel_dbd_row_t *row = nullptr;
    ASSERT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), 0);
    EXPECT_STREQ(kel_dbd_get_entry(d_, row, 0), "1");
    // The check falls between two reads, with rows 2 and 3 still to come; the read after it must
    // start at 2, with nothing lost or repeated.
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS) << error_text(1);
    EXPECT_EQ(read(res), (Rows{{text("2")}, {text("3")}}));
}

TEST_F(DBD_TEST_SUITE, ConnectionChecksAndHandles) {
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS);
    EXPECT_NE(kel_dbd_native_handle(d_, h_), nullptr);
    EXPECT_STREQ(kel_dbd_name(d_), kDriver);
    // Neither driver can switch the database of an open connection, and the front end says so with
    // a status of its own.
    EXPECT_EQ(kel_dbd_set_dbname(d_, pool_, h_, "other"), KEL_ENOTIMPL);
}

TEST_F(DBD_TEST_SUITE, ClosedConnectionRefusesWork) {
    exec("CREATE TABLE t (k INTEGER)");
    exec("INSERT INTO t VALUES (1), (2)");
    kel_dbd_prepared_t *st = prepare("SELECT k FROM t WHERE k > %d");
    ASSERT_NE(st, nullptr);
    kel_dbd_results_t *res = nullptr;
    const char *args[] = {"0"};
    // A half-open result set, a prepared statement and a transaction all exist before the close,
    // so the checks below cover what happens to handles that outlive their connection.
    ASSERT_EQ(kel_dbd_pselect(d_, pool_, h_, &res, st, 0, 1, args), 0);
    kel_dbd_transaction_t *trans = nullptr;
    ASSERT_EQ(kel_dbd_transaction_start(d_, pool_, h_, &trans), 0);
    EXPECT_EQ(kel_dbd_close(d_, h_), KEL_SUCCESS);

    kel_dbd_row_t *row = nullptr;
    // The two matching rows were not read yet, but after the close the result set reports its end.
    EXPECT_EQ(kel_dbd_get_row(d_, pool_, res, &row, -1), KEL_DBD_NO_ROW);
    int n = 0;
    EXPECT_NE(kel_dbd_query(d_, h_, &n, "SELECT 1"), 0);
    EXPECT_NE(kel_dbd_pquery(d_, pool_, h_, &n, st, 1, args), 0);
    // Asking a closed connection for its error text must still give a text.
    EXPECT_NE(kel_dbd_error(d_, h_, 1), nullptr);
    EXPECT_NE(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS);
    // The transaction went with the connection, uncommitted.
    EXPECT_NE(kel_dbd_transaction_end(d_, pool_, trans), 0);
    // Closing twice is allowed and succeeds again.
    EXPECT_EQ(kel_dbd_close(d_, h_), KEL_SUCCESS);
}

TEST_F(DBD_TEST_SUITE, OpeningWhatIsNotThere) {
    std::vector<std::pair<std::string, std::string>> cases;  // params, a piece of the text
    if (kPgsql) {
        // A host that starts with a slash names a directory of Unix sockets, so the first case
        // fails on the path. The second reaches a real address where nobody listens, and the last
        // two are refused while the connection text is parsed.
        cases = {{"host=/nonexistent-dir port=5432", "nonexistent-dir"},
                 {"host=127.0.0.1 port=" + std::to_string(closed_port()) + " connect_timeout=5",
                  "refused"},
                 {"this is no connection text", "missing \"=\""},
                 {"nosuchoption=1", "nosuchoption"}};
    } else {
        // SQLite creates a missing file but not a missing directory, so it is the directory that
        // makes this fail.
        cases = {{"/nonexistent-dir/test.db", "unable to open"}};
    }
    for (const auto &[params, piece] : cases) {
        SCOPED_TRACE(params);
        kel_dbd_t *h = nullptr;
        const char *error = nullptr;
        EXPECT_EQ(kel_dbd_open_ex(d_, pool_, params.c_str(), &h, &error), KEL_EFAILED);
        // Here the failure leaves no handle at all, unlike a file that opens and then turns out
        // not to be a database.
        EXPECT_EQ(h, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::string(error).find(piece), std::string::npos) << error;
        // The plain open fails with the same status but has no way to hand back the text.
        EXPECT_EQ(kel_dbd_open(d_, pool_, params.c_str(), &h), KEL_EFAILED);
    }
}

#ifdef DBD_TEST_SQLITE3
TEST_F(DBD_TEST_SUITE, FileThatIsNoDatabaseFailsTheCheck) {
    const std::string path = dir_.file("garbage.db");
    {
        // The inner block closes the stream, so the bytes are in the file before SQLite opens it.
        std::ofstream out(path);
        out << std::string(4096, 'x');
    }
    kel_dbd_t *h = nullptr;
    const char *error = nullptr;
    // SQLite opens a file without judging its contents; the fault appears when the header is read,
    // by which time a handle exists. That is why h is set although the open failed.
    EXPECT_EQ(kel_dbd_open_ex(d_, pool_, path.c_str(), &h, &error), KEL_EFAILED);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("not a database"), std::string::npos) << error;
    ASSERT_NE(h, nullptr);  // handed back closed
    int n = 0;
    EXPECT_NE(kel_dbd_query(d_, h, &n, "SELECT 1"), 0);
}

TEST_F(DBD_TEST_SUITE, PlaceholderInsideALiteralIsNoParameter) {
    kel_dbd_prepared_t *st = nullptr;
    // The front end counts two conversions, but the first lies inside a quoted literal, where
    // SQLite sees plain text and so just one parameter. Preparing has to fail, as the arguments
    // would otherwise not line up with the parameters.
    const int rv = kel_dbd_prepare(d_, pool_, h_, "SELECT '%d', %d", nullptr, &st);
    EXPECT_NE(rv, 0);
    EXPECT_NE(error_text(rv).find("its 2 arguments as parameters"), std::string::npos)
        << error_text(rv);
}

TEST_F(DBD_TEST_SUITE, MemoryDatabase) {
    kel_dbd_t *h = nullptr;
    // Such a database belongs to the one connection that opened it, so each helper call below
    // passes h; h_ works on the test's file and has no table m.
    ASSERT_EQ(kel_dbd_open(d_, pool_, ":memory:", &h), KEL_SUCCESS);
    exec("CREATE TABLE m (k INTEGER)", h);
    exec("INSERT INTO m VALUES (5)", h);
    EXPECT_EQ(select("SELECT k FROM m", h), (Rows{{text("5")}}));
}
#endif

#ifdef DBD_TEST_PGSQL
// The server ends the session (from a second connection, which waits until it is gone): the
// next check finds that out by itself, with no statement failing first, and reconnects.
TEST_F(DBD_TEST_SUITE, CheckReconnectsAfterTheServerDropsTheConnection) {
    exec("CREATE TABLE t (k INTEGER)");
    kel_dbd_prepared_t *ins = prepare("INSERT INTO t VALUES (%d)");
    ASSERT_NE(ins, nullptr);
    // The process id of the server backend behind h_, kept both to end that session and to
    // recognise a new one.
    const Rows pid = select("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    kel_dbd_t *other = open();
    ASSERT_NE(other, nullptr);
    // The second argument is a time limit in milliseconds: the server waits up to 60 s for the
    // backend to be gone and answers t once it is. Without the wait, the check below could still
    // find the old session alive.
    EXPECT_EQ(select("SELECT pg_terminate_backend(" + *pid[0][0] + ", 60000)", other),
              (Rows{{text("t")}}))
        << "the backend did not end within 60 s";

    int n = 0;
    EXPECT_EQ(kel_dbd_check_conn(d_, pool_, h_), KEL_SUCCESS) << error_text(1);
    // A different backend id proves that there is a new session and not the old one answering.
    EXPECT_NE(select("SELECT pg_backend_pid()"), pid);
    // The statements prepared before the loss work on the new connection.
    const int rv = kel_dbd_pvquery(d_, pool_, h_, &n, ins, "3");
    EXPECT_EQ(rv, 0) << error_text(rv);
    // Finding t by its plain name also shows that the new session has this test's search_path
    // again.
    EXPECT_EQ(select("SELECT k FROM t"), (Rows{{text("3")}}));
}

TEST_F(DBD_TEST_SUITE, StatementLabelsNameServerStatements) {
    kel_dbd_prepared_t *st = nullptr;
    ASSERT_EQ(kel_dbd_prepare(d_, pool_, h_, "SELECT %d + 1", "kel_label", &st), 0)
        << error_text(1);
    // pg_prepared_statements lists the statements of the asking session alone, so the question has
    // to go through h_, where the label was used.
    EXPECT_EQ(select("SELECT name FROM pg_prepared_statements WHERE name = 'kel_label'"),
              (Rows{{text("kel_label")}}));
    // A second statement under the same label is the server's error, not a crash.
    kel_dbd_prepared_t *again = nullptr;
    const int rv = kel_dbd_prepare(d_, pool_, h_, "SELECT %d", "kel_label", &again);
    EXPECT_NE(rv, 0);
    EXPECT_NE(error_text(rv).find("already exists"), std::string::npos) << error_text(rv);
}
#endif

}  // namespace
