// SPDX-License-Identifier: MIT
// kel sql: one SQL statement through the SQL front end, its arguments bound as parameters of
// a prepared statement; the rows of a select as an aligned table or as tab-separated lines.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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
    "Messages show PARAMS with any password in it (password=, or in a URI) as ***.\n"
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

// Connection texts shown in messages: every password in them, and any piece of a message
// that repeats one, reads "***". libpq takes passwords as the value of password= (sslpassword=
// for a key's) in the key=value form, bare or single-quoted with backslash escapes, and in a
// URI as the part of the user information after its colon or as a password= parameter.
constexpr const char kHidden[] = "***";

bool password_key(std::string_view key) {
    constexpr std::string_view kWord = "password";
    return key.size() >= kWord.size() &&
           strncasecmp(key.data() + key.size() - kWord.size(), kWord.data(), kWord.size()) == 0;
}

class Passwords {
  public:
    explicit Passwords(const char *params) : text_(params) {
        if (const size_t authority = scheme_length(); authority > 0) {
            uri(authority);
        } else {
            key_values();
        }
        for (const Span &v : values_) {
            const std::string secret = text_.substr(v.from, v.to - v.from);
            secrets_.push_back(secret);
            // libpq cuts a URI's user information at its first '@', and names what follows
            // the cut as a host: those pieces of a password are hidden too.
            for (size_t at = secret.find('@'); at != std::string::npos;
                 at = secret.find('@', at + 1))
                secrets_.push_back(secret.substr(at + 1));
        }
    }

    // The connection text with each password replaced.
    std::string shown() const {
        std::string out;
        size_t at = 0;
        for (const Span &v : values_) {
            out.append(text_, at, v.from - at);
            out += kHidden;
            at = v.to;
        }
        out.append(text_, at, std::string::npos);
        return out;
    }

    // A message with every password (and the whole connection text, should the message
    // repeat it) replaced.
    std::string scrub(const char *message) const {
        std::string out = message;
        if (!values_.empty()) replace_all(out, text_, shown(), false);
        for (const std::string &secret : secrets_) replace_all(out, secret, kHidden, true);
        return out;
    }

  private:
    struct Span {
        size_t from, to;
    };

    static bool word_char(const std::string &s, size_t i) {
        return i < s.size() && isalnum(static_cast<unsigned char>(s[i])) != 0;
    }

    // Replaces what by with; with whole set, only where what is not part of a longer word, so
    // that a short password does not eat into the words of the message around it.
    static void replace_all(std::string &s, const std::string &what, const std::string &with,
                            bool whole) {
        if (what.empty()) return;
        for (size_t at = 0; (at = s.find(what, at)) != std::string::npos;) {
            if (whole && ((at > 0 && word_char(s, at - 1)) || word_char(s, at + what.size()))) {
                ++at;
                continue;
            }
            s.replace(at, what.size(), with);
            at += with.size();
        }
    }

    // The length of the URI scheme and its "//" the text starts with, or 0 for none.
    size_t scheme_length() const {
        for (const char *scheme : {"postgresql://", "postgres://"}) {
            if (strncasecmp(text_.c_str(), scheme, strlen(scheme)) == 0) return strlen(scheme);
        }
        return 0;
    }

    void hide(size_t from, size_t to) {
        if (to > from) values_.push_back({from, to});
    }

    // scheme://[user[:password]@]hosts[/db][?key=value&...]
    void uri(size_t authority) {
        const size_t n = text_.size();
        const size_t path = std::min(text_.find('/', authority), n);
        // The last '@' before the path ends the user information, so that a password holding
        // an '@' of its own is hidden whole.
        size_t hosts = authority;
        const size_t at = path > authority ? text_.rfind('@', path - 1) : std::string::npos;
        if (at != std::string::npos && at >= authority) {
            const size_t colon = text_.find(':', authority);
            if (colon < at) hide(colon + 1, at);
            hosts = at + 1;
        }
        size_t q = text_.find('?', hosts);
        while (q != std::string::npos && q < n) {
            const size_t from = q + 1;
            size_t end = text_.find('&', from);
            if (end == std::string::npos) end = n;
            const size_t eq = text_.find('=', from);
            if (eq < end && password_key(std::string_view(text_).substr(from, eq - from)))
                hide(eq + 1, end);
            q = end;
        }
    }

    // key = value ..., a value bare or in single quotes, backslash escapes in both.
    void key_values() {
        const size_t n = text_.size();
        auto blank = [&](size_t i) { return isspace(static_cast<unsigned char>(text_[i])) != 0; };
        size_t i = 0;
        while (i < n) {
            while (i < n && blank(i)) ++i;
            const size_t key = i;
            while (i < n && text_[i] != '=' && !blank(i)) ++i;
            const bool secret = password_key(std::string_view(text_).substr(key, i - key));
            size_t j = i;
            while (j < n && blank(j)) ++j;
            // A password without its "=" is taken as meant all the same.
            if (j < n && text_[j] == '=') {
                ++j;
                while (j < n && blank(j)) ++j;
            } else if (!secret) {
                continue;
            }
            const bool quoted = j < n && text_[j] == '\'';
            size_t from = quoted ? j + 1 : j, k = from;
            while (k < n && (quoted ? text_[k] != '\'' : !blank(k)))
                k += text_[k] == '\\' && k + 1 < n ? 2 : 1;
            if (secret) hide(from, k);
            i = quoted && k < n ? k + 1 : k;
        }
    }

    std::string text_;
    std::vector<Span> values_;  // in the order of the text
    std::vector<std::string> secrets_;
};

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
        const Passwords passwords(params);
        const std::string shown = passwords.shown();
        if (error != nullptr) {
            return fail_text(ctx, passwords.scrub(error).c_str(), "opening the %s database '%s'",
                             driver_name, shown.c_str());
        }
        return fail(ctx, rv, "opening the %s database '%s'", driver_name, shown.c_str());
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
