// SPDX-License-Identifier: MIT
// kel tour: a short walk through the library's main jobs, on embedded defaults in a temporary
// folder that is removed afterwards. It is what "make run" shows; it needs no server.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "commands.h"
#include "kel_buckets.h"
#include "kel_date.h"
#include "kel_dbd.h"
#include "kel_dbm.h"
#include "kel_passwd.h"
#include "kel_random.h"
#include "kel_uri.h"
#include "kel_uuid.h"
#include "kel_xml.h"
#include "kex_version.h"

namespace kel::cli {
namespace {

// Runs a fixed list of demonstrations, one after another. run() makes the folder and a child pool,
// then calls each entry of kSteps with the same Tour; a step prints its findings and returns an
// exit status, and the first status other than kExitOk ends the loop. Steps pass nothing to each
// other: each names its own files in the folder, and the pool is cleared in between. Removing the
// folder comes after the loop, so a failed step is tidied up like a finished one.
constexpr const char kHelp[] =
    "usage: kel tour\n"
    "\n"
    "A short walk through the library's main jobs, printing what it does and what comes out:\n"
    "storing and reading back keys in an SDBM file and a gdbm file, running SQL on an SQLite\n"
    "file, hashing and checking a password, making UUIDs, parsing a URI and a date, parsing and\n"
    "rewriting an XML document, and streaming a file through a bucket brigade line by line. "
    "Everything happens in a temporary folder (under\n"
    "TMPDIR, else /tmp) that is removed at the end; no server is needed.\n";

// A run of the tour: the folder it works in, and a pool cleared after each step.
struct Tour {
    Context &ctx;
    std::string dir;
    // Null until run() creates the pool; if that fails, no step is called. Nothing allocated from
    // it may be kept beyond the step that did so.
    kel_pool_t *pool;

    // Returns a new string, so callers hold it in a local variable for as long as they use its
    // c_str().
    std::string path(const char *name) const { return dir + "/" + name; }
};

// One entry of kSteps. A step reports its own error before returning, so run() only has to look at
// the status.
struct Step {
    const char *title;
    int (*run)(Tour &t);
};

// Returns a pointer into path, not a copy, so it is valid only as long as path is.
// "/tmp/x/shop.db" gives "shop.db"; a path without a slash comes back whole.
const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Stores a few pairs in a new database of the type, then opens it again and reads them back.
int dbm_round(Tour &t, const char *type, const char *name) {
    static constexpr const char *kPairs[][2] = {
        {"apple", "red"}, {"banana", "yellow"}, {"kiwi", "green"}};
    const std::string path = t.path(name);
    kel_dbm_t *db;
    kel_status_t rv = kel_dbm_open_ex(&db, type, path.c_str(), KEL_DBM_CREATE,
                                      KEL_FPROT_UREAD | KEL_FPROT_UWRITE, t.pool);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "making the %s database %s", type, name);
    for (const auto &pair : kPairs) {
        // kel_datum_t holds a non-const pointer, hence the casts. The sizes come from strlen(), so
        // no terminating NUL is stored with a key or a value.
        kel_datum_t key{const_cast<char *>(pair[0]), strlen(pair[0])};
        kel_datum_t value{const_cast<char *>(pair[1]), strlen(pair[1])};
        if (rv = kel_dbm_store(db, key, value); rv != KEL_SUCCESS) {
            kel_dbm_close(db);
            return fail(t.ctx, rv, "storing %s in %s", pair[0], name);
        }
    }
    // Closed before the second open, so that the values read below come from the files and not
    // from this handle.
    kel_dbm_close(db);

    rv = kel_dbm_open_ex(&db, type, path.c_str(), KEL_DBM_READONLY, 0, t.pool);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "opening %s again", name);
    // The size 4 leaves out the NUL, as the stored keys do; with it the key would not match.
    kel_datum_t key{const_cast<char *>("kiwi"), 4}, value;
    rv = kel_dbm_fetch(db, key, &value);
    // The value is counted bytes without a terminator, so dsize sets the length. Copying it here
    // keeps it usable after the walk and the close. A failed fetch and a null dptr both show as
    // "(missing)" and do not end the step.
    std::string kiwi = rv == KEL_SUCCESS && value.dptr != nullptr
                           ? std::string(value.dptr, value.dsize)
                           : std::string("(missing)");
    int keys = 0;
    // The walk reuses key, and a null dptr marks its end. rv keeps the status of the first call
    // throughout.
    for (rv = kel_dbm_firstkey(db, &key); rv == KEL_SUCCESS && key.dptr != nullptr;
         kel_dbm_nextkey(db, &key)) {
        ++keys;
    }
    kel_dbm_close(db);
    const char *file1, *file2;
    kel_dbm_get_usednames_ex(t.pool, type, path.c_str(), &file1, &file2);
    std::string files = base_name(file1);
    // A type that keeps its data in one file leaves file2 null; SDBM uses a pair of files, so both
    // names are shown.
    if (file2 != nullptr) files += std::string(" and ") + base_name(file2);
    printf("   %-5s %d pairs stored in %s; read back: kiwi is %s, %d keys in all\n", type,
           static_cast<int>(std::size(kPairs)), files.c_str(), kiwi.c_str(), keys);
    return kExitOk;
}

int step_dbm(Tour &t) {
    if (int rc = dbm_round(t, "sdbm", "fruit"); rc != kExitOk) return rc;
#ifdef KEL_CLI_WITH_GDBM
    return dbm_round(t, "gdbm", "fruit.gdbm");
#else
    printf("   gdbm  left out of this build\n");
    return kExitOk;
#endif
}

int step_sql(Tour &t) {
    const std::string path = t.path("shop.db");
    const kel_dbd_driver_t *driver;
    kel_status_t rv = kel_dbd_init(t.pool);
    // Each call runs only if the one before succeeded, so one check serves both and driver is set
    // whenever the code gets past it.
    if (rv == KEL_SUCCESS) rv = kel_dbd_get_driver(t.pool, "sqlite3", &driver);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "loading the sqlite3 driver");
    kel_dbd_t *db;
    const char *error = nullptr;
    rv = kel_dbd_open_ex(driver, t.pool, path.c_str(), &db, &error);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "opening %s: %s", path.c_str(), error);
    // For failures after the open. The error text is fetched before the close because it is read
    // from the connection; the returned status lets a caller report, close and leave in one
    // statement.
    auto db_fail = [&](int rc, const char *what) {
        int status = fail_text(t.ctx, kel_dbd_error(driver, db, rc), "%s", what);
        kel_dbd_close(driver, db);
        return status;
    };
    int changed = 0;
    // The query calls return an int that is 0 on success, not a kel_status_t, which is why their
    // failures go through db_fail() and not fail().
    int rc = kel_dbd_query(driver, db, &changed, "CREATE TABLE fruit (name TEXT, price REAL)");
    if (rc != 0) return db_fail(rc, "making a table");
    kel_dbd_prepared_t *insert = nullptr;
    // The %s marks are parameters of the prepared statement, not printf formatting. The values are
    // given as strings on each kel_dbd_pvquery() call, so one statement serves all rows.
    rc = kel_dbd_prepare(driver, t.pool, db, "INSERT INTO fruit VALUES (%s, %s)", nullptr, &insert);
    if (rc != 0) return db_fail(rc, "preparing the insert");
    static constexpr const char *kRows[][2] = {
        {"apple", "0.40"}, {"banana", "0.25"}, {"cherry", "3.10"}};
    for (const auto &row : kRows) {
        rc = kel_dbd_pvquery(driver, t.pool, db, &changed, insert, row[0], row[1]);
        if (rc != 0) return db_fail(rc, "inserting a row");
    }
    printf("   made %s with a table of %d fruit, inserted through a prepared statement\n",
           base_name(path.c_str()), static_cast<int>(std::size(kRows)));
    kel_dbd_prepared_t *select = nullptr;
    rc = kel_dbd_prepare(driver, t.pool, db,
                         "SELECT name, price FROM fruit WHERE price < %s ORDER BY price", nullptr,
                         &select);
    kel_dbd_results_t *res = nullptr;
    // The price column is REAL, so SQLite compares the text "1" as a number: 0.25 and 0.40 pass,
    // 3.10 does not. ORDER BY puts banana before apple.
    if (rc == 0) rc = kel_dbd_pvselect(driver, t.pool, db, &res, select, 0, "1");
    if (rc != 0) return db_fail(rc, "selecting");
    printf("   selected those under 1.00:");
    kel_dbd_row_t *row = nullptr;
    // The loop stops at the first result other than 0, be it the end of the rows or an error. n
    // only decides whether a comma goes first.
    for (int n = 0; (rc = kel_dbd_get_row(driver, t.pool, res, &row, -1)) == 0; ++n) {
        printf("%s %s at %s", n > 0 ? "," : "", kel_dbd_get_entry(driver, row, 0),
               kel_dbd_get_entry(driver, row, 1));
    }
    printf("\n");
    // KEL_DBD_NO_ROW is the normal end of the rows. The line feed is printed first, so the list's
    // line is finished in either case.
    if (rc != KEL_DBD_NO_ROW) return db_fail(rc, "reading the rows");
    kel_dbd_close(driver, db);
    return kExitOk;
}

int step_password(Tour &t) {
    const char *password = "correct horse battery staple";
    unsigned char salt[KEL_BCRYPT_SALT_MIN];
    char hash[KEL_BCRYPT_PASSWORD_BUFSIZE];
    kel_status_t rv = kel_generate_random_bytes(salt, sizeof salt);
    if (rv == KEL_SUCCESS)
        rv = kel_bcrypt_encode(password, 8, salt, sizeof salt, hash, sizeof hash);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "hashing a password");
    printf("   \"%s\" hashed with bcrypt (cost 8, a random salt):\n   %s\n", password, hash);
    // The second guess differs in one letter, "stable" for "staple", so both outcomes are shown.
    // The hash text carries its own cost and salt, so checking needs nothing else. A status other
    // than success is printed as a mismatch and does not fail the step.
    for (const char *guess : {password, "correct horse battery stable"}) {
        rv = kel_password_validate(guess, hash);
        printf("   \"%s\" %s\n", guess, rv == KEL_SUCCESS ? "matches" : "does not match");
    }
    return kExitOk;
}

int step_uuid(Tour &t) {
    (void)t;
    // Two spaces here and the one before each UUID make the three-space indent of the other steps.
    printf("  ");
    for (int i = 0; i < 2; ++i) {
        kel_uuid_t uuid;
        char text[KEL_UUID_TEXT_LENGTH + 1];
        kel_uuid_get(&uuid);
        kel_uuid_format(text, &uuid);
        printf(" %s", text);
    }
    printf("\n");
    return kExitOk;
}

int step_uri(Tour &t) {
    const char *text = "https://ada@example.com:8443/docs/tour?lang=en#start";
    kel_uri_t uri;
    kel_status_t rv = kel_uri_parse(t.pool, text, &uri);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "parsing %s", text);
    printf("   %s\n", text);
    // The components are printed without null checks because this fixed text contains every one of
    // them. Another URI here would need checks for absent parts.
    printf("   scheme %s, user %s, host %s, port %u, path %s, query %s, fragment %s\n", uri.scheme,
           uri.user, uri.hostname, static_cast<unsigned>(uri.port), uri.path, uri.query,
           uri.fragment);
    // The port is held both as text and as a number. Both are cleared, so that neither can bring
    // ":8443" back into the rebuilt URI.
    uri.port_text = nullptr;
    uri.port = 0;
    printf("   put back together without port, query and fragment: %s\n",
           kel_uri_unparse(t.pool, &uri, KEL_URI_OMIT_QUERY));
    return kExitOk;
}

int step_date(Tour &t) {
    const char *http = "Sun, 06 Nov 1994 08:49:37 GMT";
    const char *mail = "Fri, 21 Nov 1997 09:55:06 -0600";
    for (const char *text : {http, mail}) {
        kel_time_t when = kel_date_parse_rfc(text);
        kel_time_parts_t tm;
        // The bad-date test comes first, so a failed parse is never broken down into parts. The
        // parts are in GMT: 09:55:06 -0600 is shown as 15:55:06Z, six hours later.
        if (when == KEL_DATE_BAD || kel_time_exp_gmt(&tm, when) != KEL_SUCCESS) {
            return fail_plain(t.ctx, "the date '%s' did not parse", text);
        }
        // tm_year counts from 1900 and tm_mon from 0, so November 1994 is held as 94 and 10.
        printf("   %-32s is %04d-%02d-%02dT%02d:%02d:%02dZ, %lld s after the epoch\n", text,
               tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
               static_cast<long long>(kel_time_sec(when)));
    }
    return kExitOk;
}

int step_xml(Tour &t) {
    const char *doc =
        "<?xml version=\"1.0\"?>\n"
        "<shop:order xmlns:shop=\"urn:example:shop\" id=\"42\">"
        "<item qty=\"2\">Tea &amp; biscuits</item><note xml:lang=\"en\">ring twice</note>"
        "</shop:order>";
    kel_xml_parser *parser = kel_xml_parser_create(t.pool);
    if (parser == nullptr) return fail(t.ctx, KEL_ENOMEM, "making an XML parser");
    kel_xml_doc *parsed = nullptr;
    kel_status_t rv = kel_xml_parser_feed(parser, doc, strlen(doc));
    // kel_xml_parser_done() ends the input and hands over the tree; it is called only if the feed
    // succeeded, and parsed is used only after both did.
    if (rv == KEL_SUCCESS) rv = kel_xml_parser_done(parser, &parsed);
    if (rv != KEL_SUCCESS) {
        char text[256];
        return fail(t.ctx, rv, "parsing the order: %s",
                    kel_xml_parser_geterror(parser, text, sizeof text));
    }
    int elements = 0;
    // Counts the root's direct children only: item and note, so 2. Text is not counted.
    for (const kel_xml_elem *e = parsed->root->first_child; e != nullptr; e = e->next) {
        ++elements;
    }
    // The root's ns is an index into the document's namespace table, where the URI itself is kept.
    printf("   parsed an order holding %d elements; its namespace is ns%d, %s\n", elements,
           parsed->root->ns, KEL_ARRAY_IDX(parsed->namespaces, parsed->root->ns, const char *));
    // Must come before the writing. The parsed text holds a plain "&" where the source had
    // "&amp;", and this puts the escape back into the tree; without it the output would not be
    // well-formed.
    kel_xml_quote_elem(t.pool, parsed->root);
    const char *out;
    kel_xml_to_text(t.pool, parsed->root, KEL_XML_TEXT_FULL_NS_LANG, parsed->namespaces, nullptr,
                    &out, nullptr);
    printf("   written back: %s\n", out);
    return kExitOk;
}

int step_brigade(Tour &t) {
    const std::string path = t.path("lines.txt");
    // An array and not a pointer, so that sizeof gives the length. Less the NUL that is 55 bytes,
    // used for both the write and the bucket.
    const char text[] = "first line\nsecond line, a little longer\nthird and last\n";
    kel_file_t *f;
    kel_status_t rv =
        kel_file_open(&f, path.c_str(), KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_CREATE,
                      KEL_FPROT_OS_DEFAULT, t.pool);
    if (rv == KEL_SUCCESS) rv = kel_file_write_full(f, text, sizeof text - 1, nullptr);
    if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "writing %s", path.c_str());
    kel_bucket_alloc_t *alloc = kel_bucket_alloc_create(t.pool);
    kel_bucket_brigade *file_bb = kel_brigade_create(t.pool, alloc);
    kel_bucket_brigade *line_bb = kel_brigade_create(t.pool, alloc);
    if (file_bb == nullptr || line_bb == nullptr) return fail(t.ctx, KEL_ENOMEM, "brigades");
    if (kel_brigade_insert_file(file_bb, f, 0, sizeof text - 1, t.pool) == nullptr) {
        return fail(t.ctx, KEL_ENOMEM, "a file bucket");
    }
    printf("   wrote %s and put it in a brigade as one file bucket\n", path.c_str());
    // Each split moves one line out of file_bb into line_bb, so the loop ends when the file's
    // bytes are used up.
    for (int n = 1; !KEL_BRIGADE_EMPTY(file_bb); ++n) {
        rv = kel_brigade_split_line(line_bb, file_bb, KEL_BLOCK_READ, 256);
        char *line;
        kel_size_t len;
        if (rv == KEL_SUCCESS) rv = kel_brigade_pflatten(line_bb, &line, &len, t.pool);
        if (rv != KEL_SUCCESS) return fail(t.ctx, rv, "reading a line of %s", path.c_str());
        // The split adds to line_bb, so without this the next line would come with the previous
        // one in front. The flattened copy is in the pool and stays valid.
        kel_brigade_cleanup(line_bb);
        // Testing len first keeps an empty result from reading before the buffer. "first line"
        // arrives as 11 bytes and is shown as 10; with no terminator, printf gets the length
        // through %.*s.
        if (len > 0 && line[len - 1] == '\n') --len;
        printf("   line %d, %2zu bytes: %.*s\n", n, len, static_cast<int>(len), line);
    }
    return kExitOk;
}

// The order here is the order of running and gives the printed numbers. A new step needs only a
// line here, provided its file names do not clash.
constexpr Step kSteps[] = {
    {"Key/value files: pairs stored in an SDBM file and a gdbm file, then read back", step_dbm},
    {"SQL: a table in an SQLite file, through prepared statements", step_sql},
    {"Passwords: one hashed, then checked against the hash", step_password},
    {"UUIDs: two new ones, in time order", step_uuid},
    {"URIs: one split into its parts, and put back together", step_uri},
    {"Dates: an HTTP date and a mail date with its zone", step_date},
    {"XML: a document parsed into a tree, then written back", step_xml},
    {"Brigades: a file streamed through buckets, line by line", step_brigade},
};

// A nonzero result stops the nftw() walk at the first entry that cannot be removed, with errno
// still set by remove() for run() to report.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path) == 0 ? 0 : -1;
}

int run(Context &ctx, std::vector<const char *> &args) {
    if (int rc = parse(ctx, {}, args); rc != kContinue) return rc;
    if (!args.empty()) return usage(ctx, "takes no arguments");
    const char *base = getenv("TMPDIR");
    std::string dir =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kel-tour-XXXXXX";
    const std::string pattern = dir;  // mkdtemp may change it even when it fails
    // Replaces the X's in place, so from here on dir is the real folder name.
    if (mkdtemp(dir.data()) == nullptr) {
        return fail(ctx, errno, "making the folder %s", pattern.c_str());
    }

    printf("A tour of kel-util %s, working in %s\n", kex_version_string(), dir.c_str());
    Tour tour{ctx, dir, nullptr};
    int status = kExitOk;
    kel_status_t rv = kel_pool_create(&tour.pool, ctx.pool);
    // Does not return at once: the folder exists already, so the status skips the steps and the
    // removal below still runs.
    if (rv != KEL_SUCCESS) status = fail(ctx, rv, "making a pool");
    int n = 0;
    for (const Step &step : kSteps) {
        if (status != kExitOk) break;
        printf("\n%d. %s\n", ++n, step.title);
        status = step.run(tour);
        // Shows each step's lines as it ends, even where stdout is a fully buffered pipe.
        fflush(stdout);
        kel_pool_clear(tour.pool);
    }
    // FTW_DEPTH visits a folder's contents before the folder, as remove() needs it empty. FTW_PHYS
    // does not follow symbolic links, so a link itself would be removed, not its target.
    if (nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
        return fail(ctx, errno, "removing %s", dir.c_str());
    }
    if (status == kExitOk) {
        printf("\nDone; %s is removed again. \"kel --help\" lists the commands.\n", dir.c_str());
    }
    return status;
}

}  // namespace

const Command kTourCommand = {"tour", "a short walk through the library's main jobs", kHelp, run};

}  // namespace kel::cli
