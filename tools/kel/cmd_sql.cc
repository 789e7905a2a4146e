// SPDX-License-Identifier: MIT
// kel sql: one SQL statement through the SQL front end, its arguments bound as parameters of
// a prepared statement; the rows of a select as an aligned table or as tab-separated lines.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "commands.h"
#include "escape.h"
#include "kel_dbd.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel sql [--driver sqlite3|pgsql] [--tsv] [--null TEXT] [--select | --query]\n"
    "               PARAMS STATEMENT [ARG...]\n"
    "\n"
    "Runs STATEMENT on the database PARAMS names, through the driver (sqlite3 by default).\n"
    "PARAMS is the driver's connection text: for sqlite3 the database file (created when\n"
    "missing), for pgsql a libpq connection string such as \"host=localhost dbname=app\".\n"
    "\n"
    "Each %s in STATEMENT stands for the next ARG. The ARGs are bound as parameters of a\n"
    "prepared statement and are never pasted into its text, so no ARG can change what the\n"
    "statement does. Write %% for a percent sign of the statement itself (as in LIKE 'a%%').\n"
    "\n"
    "A statement that returns rows prints them as a table with a header row and a count;\n"
    "any other prints how many rows it changed. Bytes that are not printable are written as\n"
    "\\xHH escapes (see \"kel dbm --help\"); SQL NULL shows as an empty field in the table.\n"
    "\n"
    "  --driver NAME   the SQL driver: sqlite3 or pgsql (or any installed driver module)\n"
    "  --tsv           rows as tab-separated lines with a header line, escaped as above,\n"
    "                  and NULL written \\N\n"
    "  --null TEXT     bind every ARG equal to TEXT as SQL NULL\n"
    "  --select        treat STATEMENT as one that returns rows\n"
    "  --query         treat it as one that does not; without either, statements that\n"
    "                  begin with SELECT, WITH, VALUES, PRAGMA, EXPLAIN, SHOW or TABLE, or\n"
    "                  hold RETURNING, return rows\n"
    "\n"
    "Exit status 1 when the driver cannot be loaded, the database cannot be opened, or the\n"
    "statement fails (with the database's own message); 2 when the number of ARGs does not\n"
    "match the statement's placeholders.\n";

constexpr const char *kSelectWords[] = {"select",  "with", "values", "pragma",
                                        "explain", "show", "table"};

// The number of values the statement's conversions take, counted as the front end counts
// them when it prepares: "%%" is a percent sign, "%" and a letter one argument, and the blob
// and clob conversions four values each.
std::size_t count_values(const char *s) {
    std::size_t n = 0;
    for (const char *p = s; *p != '\0'; ++p) {
        if (p[0] != '%') continue;
        if (p[1] == '%') {
            ++p;
        } else if (isalpha(static_cast<unsigned char>(p[1]))) {
            bool lob = p[1] == 'p' && p[2] == 'D' && (p[3] == 'b' || p[3] == 'c');
            n += lob ? 4 : 1;
            ++p;
        }
    }
    return n;
}

bool is_word_char(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether the statement returns rows, from its first word (after blanks and comments) or a
// RETURNING clause.
bool returns_rows(const char *s) {
    const char *p = s;
    for (;;) {
        while (isspace(static_cast<unsigned char>(*p))) ++p;
        if (p[0] == '-' && p[1] == '-') {
            p = strchrnul(p, '\n');
        } else if (p[0] == '/' && p[1] == '*') {
            const char *end = strstr(p + 2, "*/");
            p = end != nullptr ? end + 2 : p + strlen(p);
        } else {
            break;
        }
    }
    const char *w = p;
    while (is_word_char(*p)) ++p;
    std::size_t len = static_cast<std::size_t>(p - w);
    for (const char *word : kSelectWords) {
        if (len == strlen(word) && strncasecmp(w, word, len) == 0) return true;
    }
    for (const char *at = s; (at = strcasestr(at, "returning")) != nullptr; at += 9) {
        if ((at == s || !is_word_char(at[-1])) && !is_word_char(at[9])) return true;
    }
    return false;
}

struct Sql {
    Context &ctx;
    const kel_dbd_driver_t *driver;
    kel_dbd_t *handle;

    int fail_db(int rc, const char *what) {
        const char *text = kel_dbd_error(driver, handle, rc);
        return fail_text(ctx, text != nullptr ? text : "no message", "%s (driver error %d)", what,
                         rc);
    }
};

void add_field(const char *value, bool tsv, std::string &out) {
    if (value == nullptr) {
        if (tsv) out += "\\N";
        return;
    }
    escape_field(value, out);
}

int print_rows(Sql &s, kel_dbd_results_t *res, bool tsv) {
    int cols = kel_dbd_num_cols(s.driver, res);
    std::vector<std::vector<std::string>> table(1);
    for (int c = 0; c < cols; ++c) {
        std::string name;
        add_field(kel_dbd_get_name(s.driver, res, c), tsv, name);
        table[0].push_back(name);
    }
    std::string out;
    auto put_row = [&](const std::vector<std::string> &row) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += '\t';
            out += row[c];
        }
        out += '\n';
    };
    if (tsv) put_row(table[0]);
    kel_pool_t *rows_pool;
    if (kel_status_t rv = kel_pool_create(&rows_pool, s.ctx.pool); rv != KEL_SUCCESS) {
        return fail(s.ctx, rv, "making a pool");
    }
    kel_dbd_row_t *row = nullptr;
    std::size_t count = 0;
    int rc;
    while ((rc = kel_dbd_get_row(s.driver, rows_pool, res, &row, -1)) == 0) {
        std::vector<std::string> fields(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            add_field(kel_dbd_get_entry(s.driver, row, c), tsv,
                      fields[static_cast<std::size_t>(c)]);
        }
        ++count;
        if (tsv) {
            put_row(fields);
            write_out(out);
            out.clear();
        } else {
            table.push_back(std::move(fields));
        }
    }
    if (rc != KEL_DBD_NO_ROW) {
        write_out(out);
        return s.fail_db(rc, "reading the rows");
    }
    if (!tsv && cols > 0) {
        std::vector<std::size_t> widths(static_cast<std::size_t>(cols));
        for (const auto &r : table) {
            for (std::size_t c = 0; c < r.size(); ++c) {
                widths[c] = std::max(widths[c], text_width(r[c]));
            }
        }
        auto aligned = [&](const std::vector<std::string> &r) {
            std::string line;
            for (std::size_t c = 0; c < r.size(); ++c) {
                if (c > 0) line += "  ";
                line += r[c];
                if (c + 1 < r.size()) line.append(widths[c] - text_width(r[c]), ' ');
            }
            out += line + "\n";
        };
        aligned(table[0]);
        std::vector<std::string> rule;
        for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
        aligned(rule);
        for (std::size_t i = 1; i < table.size(); ++i) aligned(table[i]);
    }
    if (!tsv) out += "(" + std::to_string(count) + (count == 1 ? " row)\n" : " rows)\n");
    write_out(out);
    return kExitOk;
}

int run(Context &ctx, std::vector<const char *> &args) {
    const char *driver_name = "sqlite3", *null_text = nullptr;
    bool tsv = false, select = false, query = false;
    const Option options[] = {
        {"driver", 0, nullptr, &driver_name}, {"tsv", 0, &tsv, nullptr},
        {"null", 0, nullptr, &null_text},     {"select", 0, &select, nullptr},
        {"query", 0, &query, nullptr},
    };
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.size() < 2) return usage(ctx, "needs PARAMS and a STATEMENT");
    if (select && query) return usage(ctx, "--select and --query exclude each other");
    const char *params = args[0], *statement = args[1];
    std::size_t values = count_values(statement);
    std::size_t given = args.size() - 2;
    if (given != values) {
        return usage(ctx, "the statement takes %zu argument%s, %zu given", values,
                     values == 1 ? "" : "s", given);
    }
    bool rows = select || (!query && returns_rows(statement));
    if (tsv && !rows) return usage(ctx, "--tsv is for statements that return rows");

    kel_status_t rv = kel_dbd_init(ctx.pool);
    const kel_dbd_driver_t *driver = nullptr;
    if (rv == KEL_SUCCESS) rv = kel_dbd_get_driver(ctx.pool, driver_name, &driver);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "loading the SQL driver %s", driver_name);
    kel_dbd_t *handle = nullptr;
    const char *error = nullptr;
    rv = kel_dbd_open_ex(driver, ctx.pool, params, &handle, &error);
    if (rv != KEL_SUCCESS) {
        if (error != nullptr) {
            return fail_text(ctx, error, "opening the %s database '%s'", driver_name, params);
        }
        return fail(ctx, rv, "opening the %s database '%s'", driver_name, params);
    }
    Sql s{ctx, driver, handle};
    kel_dbd_prepared_t *prepared = nullptr;
    int status = kExitOk;
    int rc = kel_dbd_prepare(driver, ctx.pool, handle, statement, nullptr, &prepared);
    if (rc != 0) {
        status = rc == KEL_ENOTIMPL ? fail(ctx, KEL_ENOTIMPL, "preparing the statement")
                                    : s.fail_db(rc, "preparing the statement");
    }
    // Spare null entries behind the arguments: no count of placeholders can read past them.
    std::vector<const char *> bound(values + 4 * (strlen(statement) + 1), nullptr);
    for (std::size_t i = 0; i < given; ++i) {
        const char *a = args[2 + i];
        bound[i] = null_text != nullptr && strcmp(a, null_text) == 0 ? nullptr : a;
    }
    int nargs = static_cast<int>(values);
    if (status == kExitOk && rows) {
        kel_dbd_results_t *res = nullptr;
        rc = kel_dbd_pselect(driver, ctx.pool, handle, &res, prepared, 0, nargs, bound.data());
        status = rc != 0 ? s.fail_db(rc, "running the statement") : print_rows(s, res, tsv);
    } else if (status == kExitOk) {
        int changed = 0;
        rc = kel_dbd_pquery(driver, ctx.pool, handle, &changed, prepared, nargs, bound.data());
        if (rc != 0) {
            status = s.fail_db(rc, "running the statement");
        } else {
            printf("%d row%s changed\n", changed, changed == 1 ? "" : "s");
        }
    }
    kel_dbd_close(driver, handle);
    return status;
}

}  // namespace

const Command kSqlCommand = {"sql", "one SQL statement, its arguments bound as parameters", kHelp,
                             run};

}  // namespace kel::cli
