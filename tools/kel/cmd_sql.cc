// SPDX-License-Identifier: MIT
// kel sql: SQL statements through the SQL front end, one after the other, the arguments of a
// single statement bound as parameters of a prepared statement; the rows of each select as
// an aligned table, tab-separated lines, CSV or JSON.
#include <ctype.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "escape.h"
#include "kel_dbd.h"
#include "sql_passwords.h"
#include "sql_script.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel sql [--driver sqlite3|pgsql] [--table | --tsv | --csv | --json]\n"
    "               [--header | --no-header] [--null TEXT] [--select | --query]\n"
    "               PARAMS STATEMENT [ARG...]\n"
    "       kel sql PARAMS - [ARG...]\n"
    "       kel sql --file FILE PARAMS [ARG...]\n"
    "       (the last two with the options of the first as well)\n"
    "\n"
    "Runs SQL on the database PARAMS names, through the driver (sqlite3 by default).\n"
    "PARAMS is the driver's connection text: for sqlite3 the database file (created when\n"
    "missing), for pgsql a libpq connection string such as \"host=localhost dbname=app\".\n"
    "Messages show PARAMS with any password in it (password=, or in a URI) as ***.\n"
    "\n"
    "The SQL is STATEMENT, or what standard input (\"-\") or FILE holds. It may be several\n"
    "statements, each ended by \";\" (the last one needs none). They run one after the\n"
    "other, each on its own (no transaction holds them together unless they open one),\n"
    "and the first that fails stops the run; the message gives its number and the line it\n"
    "starts on. A \";\" ends no statement inside '...' strings, \"...\" or `...` names,\n"
    "$$...$$ or $TAG$...$TAG$ strings, comments (-- to the end of the line, /* ... */),\n"
    "or the BEGIN ... END body of CREATE TRIGGER, which ends at a \";\" after END.\n"
    "Statements are read as they come, so a script of any length runs in little memory.\n"
    "\n"
    "Each %s in STATEMENT stands for the next ARG. The ARGs are bound as parameters of a\n"
    "prepared statement and are never pasted into its text, so no ARG can change what the\n"
    "statement does. Write %% for a percent sign of the statement itself (as in LIKE 'a%%').\n"
    "With ARGs the SQL must be exactly one statement, from whichever source, and its\n"
    "conversions take them. Statements read from standard input or FILE without ARGs run\n"
    "as they stand: there a percent sign is an ordinary character.\n"
    "\n"
    "A statement that returns rows prints them; any other prints how many rows it changed\n"
    "(in the table form only; the other forms print rows alone).\n"
    "\n"
    "  --table         (default) an aligned table: a header row and a rule, the rows, and\n"
    "                  their count. Bytes that are not printable are written as \\xHH\n"
    "                  escapes (see \"kel dbm --help\"); SQL NULL is an empty field. The\n"
    "                  table waits for the last row, to know the widths; the other forms\n"
    "                  write each row as it is read\n"
    "  --tsv           tab-separated lines with a header line, escaped as the table is (so\n"
    "                  no field holds a tab or line feed), SQL NULL written \\N\n"
    "  --csv           comma-separated values, as sqlite3 -csv writes them (RFC 4180, with\n"
    "                  lines ended by a line feed): a field is put in double quotes when it\n"
    "                  is empty or holds a blank or control byte, a quote of either kind, a\n"
    "                  comma or a byte from 0x7F up, and a double quote in it is doubled;\n"
    "                  SQL NULL is an empty field without quotes; no header line\n"
    "  --json          for each statement that returns rows, an array of objects keyed by\n"
    "                  the column names, one object a line, as sqlite3 -json writes it\n"
    "                  (nothing for a statement without rows): SQL NULL is null, strings\n"
    "                  have \\\" \\\\ \\b \\f \\n \\r \\t and \\u00XX for the other control bytes\n"
    "                  and every other byte as it stands. With the sqlite3 driver integers\n"
    "                  and reals are numbers (reals with 20 significant digits, infinity\n"
    "                  as 1e999) and a blob is a string of its bytes (so a blob that is\n"
    "                  not UTF-8 gives JSON that strict readers refuse, as sqlite3's does);\n"
    "                  the other drivers give text only, so every value is a string\n"
    "  --header        write the header of --table, --tsv or --csv: the default of --table\n"
    "                  and --tsv\n"
    "  --no-header     leave it out: the default of --csv\n"
    "  --null TEXT     write SQL NULL as TEXT in --table, --tsv and --csv (escaped in the\n"
    "                  first two, as it stands in --csv), and bind every ARG equal to TEXT\n"
    "                  as SQL NULL\n"
    "  --select        treat each statement as one that returns rows\n"
    "  --query         treat each as one that does not; without either, statements that\n"
    "                  begin with SELECT, WITH, VALUES, PRAGMA, EXPLAIN, SHOW or TABLE, or\n"
    "                  hold RETURNING, return rows\n"
    "  --file FILE     read the SQL from FILE (\"-\": standard input); no STATEMENT then\n"
    "  --driver NAME   the SQL driver: sqlite3 or pgsql (or any installed driver module)\n"
    "\n"
    "Exit status 1 when the driver cannot be loaded, the database cannot be opened, the SQL\n"
    "cannot be read, or a statement fails (with the database's own message); 2 when the\n"
    "number of ARGs does not match the placeholders, or ARGs come with several statements.\n";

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

// How rows are written.
enum class Form { kTable, kTsv, kCsv, kJson };

struct Settings {
    Form form = Form::kTable;
    const char *form_name = "table";
    bool header = true;
    const char *null_text = nullptr;  // null: the form's own way to show NULL
    bool select = false, query = false;
};

// The kinds of value a column of a row may hold.
enum class Kind { kNull, kInteger, kReal, kText, kBlob };

// The calls of SQLite that kel sql makes itself, found in the library the sqlite3 driver has
// loaded: so the program needs no SQLite of its own, and works on the very one whose
// connection the driver hands out.
class Sqlite {
  public:
    Sqlite() = default;
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;
    ~Sqlite() {
        if (lib_ != nullptr) dlclose(lib_);
    }

    // Finds the calls for the connection db; false when the library is not there.
    bool find(sqlite3 *db) {
        lib_ = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
        if (lib_ == nullptr) return false;
        if (!symbol("sqlite3_next_stmt", &next_stmt) || !symbol("sqlite3_stmt_busy", &stmt_busy) ||
            !symbol("sqlite3_data_count", &data_count) ||
            !symbol("sqlite3_column_type", &column_type) || !symbol("sqlite3_snprintf", &format)) {
            return false;
        }
        db_ = db;
        return true;
    }
    // The connection, or null when the calls were not found.
    sqlite3 *db() const { return db_; }

    sqlite3_stmt *(*next_stmt)(sqlite3 *, sqlite3_stmt *) = nullptr;
    int (*stmt_busy)(sqlite3_stmt *) = nullptr;
    int (*data_count)(sqlite3_stmt *) = nullptr;
    int (*column_type)(sqlite3_stmt *, int) = nullptr;
    char *(*format)(int, char *, const char *, ...) = nullptr;

  private:
    static constexpr const char kLibrary[] = "libsqlite3.so.0";

    template <typename F>
    bool symbol(const char *name, F *out) {
        void *p = dlsym(lib_, name);
        // dlsym hands functions out as data pointers.
        if (p != nullptr) *out = reinterpret_cast<F>(p);
        return p != nullptr;
    }

    void *lib_ = nullptr;
    sqlite3 *db_ = nullptr;
};

// SQLite's kinds for the values of the row a sequential select of the sqlite3 driver stands
// on. The front end hands out text only; but that driver's connection is SQLite's own handle,
// and the statement it steps for a select is then the one busy statement of the connection,
// since the statements here run one at a time.
class SqliteKinds {
    // The kind of each of SQLite's type codes, SQLITE_INTEGER (1) to SQLITE_NULL (5).
    static constexpr std::array<Kind, 6> kKinds = {Kind::kText, Kind::kInteger, Kind::kReal,
                                                   Kind::kText, Kind::kBlob,    Kind::kNull};
    static_assert(SQLITE_INTEGER == 1 && SQLITE_FLOAT == 2 && SQLITE_TEXT == 3 &&
                  SQLITE_BLOB == 4 && SQLITE_NULL == 5);

  public:
    explicit SqliteKinds(const Sqlite &sqlite) : sqlite_(sqlite) {}

    // Finds the statement of a result set of cols columns once its first row is read.
    void attach(int cols) {
        stmt_ = nullptr;
        sqlite3 *db = sqlite_.db();
        if (db == nullptr) return;
        int busy = 0;
        sqlite3_stmt *found = nullptr;
        for (sqlite3_stmt *s = sqlite_.next_stmt(db, nullptr); s != nullptr;
             s = sqlite_.next_stmt(db, s)) {
            if (sqlite_.stmt_busy(s)) {
                found = s;
                ++busy;
            }
        }
        if (busy == 1 && sqlite_.data_count(found) == cols) stmt_ = found;
    }

    // The kinds of the current row's values. They must be read before any value is, as
    // SQLite's kind of a value is only sure until the value is converted. False when they
    // are not known.
    bool read(std::vector<Kind> &kinds) const {
        if (stmt_ == nullptr) return false;
        for (std::size_t c = 0; c < kinds.size(); ++c) {
            const int type = sqlite_.column_type(stmt_, static_cast<int>(c));
            kinds[c] =
                type > 0 && type < static_cast<int>(kKinds.size()) ? kKinds[type] : Kind::kText;
        }
        return true;
    }

  private:
    const Sqlite &sqlite_;
    sqlite3_stmt *stmt_ = nullptr;
};

// Room for the place of a statement in a message.
constexpr std::size_t kAboutMax = 512;

struct Sql {
    Context &ctx;
    const Settings &set;
    const char *source;  // where the SQL comes from, for messages
    bool alone;          // one statement, given as STATEMENT: messages say "the statement"
    const kel_dbd_driver_t *driver = nullptr;
    kel_dbd_t *handle = nullptr;
    Sqlite sqlite{};  // with the sqlite3 driver, its connection and SQLite's calls

    // "VERB the statement", or "VERB statement N at line L of SOURCE".
    std::string about(const char *verb, const Statement &st) const {
        if (alone) return std::string(verb) + " the statement";
        char text[kAboutMax];
        kel_snprintf(text, sizeof text, "%s statement %llu at line %llu of %s", verb,
                     static_cast<unsigned long long>(st.number),
                     static_cast<unsigned long long>(st.line), source);
        return text;
    }

    int fail_db(int rc, const std::string &what) const {
        const char *text = kel_dbd_error(driver, handle, rc);
        return fail_text(ctx, text != nullptr ? text : "no message", "%s (driver error %d)",
                         what.c_str(), rc);
    }
};

// sqlite3 -csv puts a field in quotes when it is empty or holds a byte up to the space, a
// quote of either kind, the comma, or a byte from 0x7F up.
void csv_field(std::string_view v, std::string &out) {
    const bool quoted = v.empty() || std::any_of(v.begin(), v.end(), [](char ch) {
                            const auto c = static_cast<unsigned char>(ch);
                            return c <= ' ' || c == '"' || c == '\'' || c == ',' || c >= 0x7F;
                        });
    if (!quoted) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A JSON string as sqlite3 -json writes one: the quote and backslash escaped, the control
// bytes as \b \f \n \r \t or \u00XX, every other byte as it stands.
void json_text(std::string_view v, std::string &out) {
    out += '"';
    for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
            continue;
        }
        if (c >= 0x20) {
            out += ch;
            continue;
        }
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char u[8];
                snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            }
        }
    }
    out += '"';
}

// A real as sqlite3 -json writes it: SQLite's own formatting, which differs from the C
// library's beyond 17 digits, and the infinities as numbers too large for a double.
void json_real(const Sqlite &sqlite, double d, std::string &out) {
    if (std::isinf(d)) {
        out += d > 0 ? "1e999" : "-1e999";
        return;
    }
    char z[50];
    sqlite.format(sizeof z, z, "%!.20g", d);
    out += z;
}

// One value of a row: its kind, and its bytes or number as the form needs them.
struct Value {
    Kind kind;
    std::string_view bytes;
    double real = 0;
};

// Value col of the row, of the kind SQLite gave (kText when no kind is known, then kNull for
// SQL NULL). Blobs, and in the table and lines text too, are taken whole, zero bytes and all;
// --csv and --json take what sqlite3 does: text up to a zero byte, and --csv blobs so too.
Value value_of(const Sql &s, kel_dbd_row_t *row, int col, Kind kind, bool known) {
    Value v{kind, {}};
    if (kind == Kind::kNull) return v;
    const Form f = s.set.form;
    const bool whole = kind == Kind::kBlob
                           ? f != Form::kCsv
                           : kind == Kind::kText && (f == Form::kTable || f == Form::kTsv);
    if (known && whole) {
        kel_dbd_blob_t b;
        if (kel_dbd_datum_get(s.driver, row, col, KEL_DBD_TYPE_BLOB, &b) == KEL_SUCCESS) {
            v.bytes = std::string_view(static_cast<const char *>(b.data), b.len);
            return v;
        }
    }
    if (known && kind == Kind::kReal && f == Form::kJson &&
        kel_dbd_datum_get(s.driver, row, col, KEL_DBD_TYPE_DOUBLE, &v.real) == KEL_SUCCESS) {
        return v;
    }
    const char *text = kel_dbd_get_entry(s.driver, row, col);
    if (text == nullptr) {
        v.kind = Kind::kNull;
    } else {
        v.bytes = text;
        if (kind == Kind::kReal) v.kind = Kind::kText;  // no number to hand: the text
    }
    return v;
}

void json_value(const Sqlite &sqlite, const Value &v, std::string &out) {
    switch (v.kind) {
        case Kind::kNull:
            out += "null";
            break;
        case Kind::kInteger:
            out += v.bytes;
            break;
        case Kind::kReal:
            json_real(sqlite, v.real, out);
            break;
        default:
            json_text(v.bytes, out);
            break;
    }
}

// The table form: every row is kept until the last, for the widths of the columns.
void print_table(const Sql &s, const std::vector<std::vector<std::string>> &table,
                 std::size_t count) {
    std::string out;
    const std::size_t first = s.set.header ? 0 : 1;
    if (!table.empty() && !table[0].empty()) {
        std::vector<std::size_t> widths(table[0].size());
        for (std::size_t i = first; i < table.size(); ++i) {
            for (std::size_t c = 0; c < table[i].size(); ++c) {
                widths[c] = std::max(widths[c], text_width(table[i][c]));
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
        if (s.set.header) {
            aligned(table[0]);
            std::vector<std::string> rule;
            for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
            aligned(rule);
        }
        for (std::size_t i = 1; i < table.size(); ++i) aligned(table[i]);
    }
    out += "(" + std::to_string(count) + (count == 1 ? " row)\n" : " rows)\n");
    write_out(out);
}

// Writes the rows of res in the form of the settings; each row but the table's goes out as
// soon as it is read.
int print_rows(const Sql &s, kel_pool_t *pool, kel_dbd_results_t *res, const Statement &st) {
    const Form form = s.set.form;
    const int cols = std::max(kel_dbd_num_cols(s.driver, res), 0);
    const auto n = static_cast<std::size_t>(cols);
    std::vector<std::string> names(n);
    for (int c = 0; c < cols; ++c) {
        const char *name = kel_dbd_get_name(s.driver, res, c);
        names[static_cast<std::size_t>(c)] = name != nullptr ? name : "";
    }
    std::string null_shown;
    if (s.set.null_text != nullptr) {
        if (form == Form::kCsv) {
            null_shown = s.set.null_text;
        } else {
            escape_field(s.set.null_text, null_shown);
        }
    } else if (form == Form::kTsv) {
        null_shown = "\\N";
    }

    std::vector<std::vector<std::string>> table;  // the header, then the rows
    std::string out;
    if (form == Form::kTable) {
        table.emplace_back(n);
        for (std::size_t c = 0; c < n; ++c) escape_field(names[c], table[0][c]);
    } else if (form == Form::kTsv && s.set.header) {
        for (std::size_t c = 0; c < n; ++c) {
            if (c > 0) out += '\t';
            escape_field(names[c], out);
        }
        out += '\n';
    }

    SqliteKinds sqlite(s.sqlite);
    std::vector<Kind> kinds(n);
    kel_dbd_row_t *row = nullptr;
    std::size_t count = 0;
    int rc;
    while ((rc = kel_dbd_get_row(s.driver, pool, res, &row, -1)) == 0) {
        if (count == 0) sqlite.attach(cols);
        const bool known = sqlite.read(kinds);
        if (!known) std::fill(kinds.begin(), kinds.end(), Kind::kText);
        auto value = [&](std::size_t c) {
            return value_of(s, row, static_cast<int>(c), kinds[c], known);
        };
        switch (form) {
            case Form::kTable: {
                std::vector<std::string> &fields = table.emplace_back(n);
                for (std::size_t c = 0; c < n; ++c) {
                    const Value v = value(c);
                    if (v.kind == Kind::kNull) {
                        fields[c] = null_shown;
                    } else {
                        escape_field(v.bytes, fields[c]);
                    }
                }
                break;
            }
            case Form::kTsv:
            case Form::kCsv: {
                const bool tsv = form == Form::kTsv;
                if (!tsv && count == 0 && s.set.header) {
                    for (std::size_t c = 0; c < n; ++c) {
                        if (c > 0) out += ',';
                        csv_field(names[c], out);
                    }
                    out += '\n';
                }
                for (std::size_t c = 0; c < n; ++c) {
                    if (c > 0) out += tsv ? '\t' : ',';
                    const Value v = value(c);
                    if (v.kind == Kind::kNull) {
                        out += null_shown;
                    } else if (tsv) {
                        escape_field(v.bytes, out);
                    } else {
                        csv_field(v.bytes, out);
                    }
                }
                out += '\n';
                break;
            }
            case Form::kJson:
                out += count == 0 ? "[{" : ",\n{";
                for (std::size_t c = 0; c < n; ++c) {
                    if (c > 0) out += ',';
                    json_text(names[c], out);
                    out += ':';
                    json_value(s.sqlite, value(c), out);
                }
                out += '}';
                break;
        }
        ++count;
        write_out(out);
        out.clear();
    }
    // As sqlite3 does, the array of the rows read so far is closed when reading fails.
    if (form == Form::kJson && count > 0) out += "]\n";
    if (rc != KEL_DBD_NO_ROW) {
        write_out(out);
        return s.fail_db(rc, s.about("reading the rows of", st));
    }
    if (form == Form::kTable) {
        print_table(s, table, count);
    } else {
        write_out(out);
    }
    return kExitOk;
}

// Runs one statement, its prepared statement, results and rows in pool. With prepared set
// its conversions take args, bound as parameters; otherwise it runs as it stands.
int run_statement(const Sql &s, kel_pool_t *pool, const Statement &st,
                  std::span<const char *const> args, bool prepared) {
    const std::string text(st.text);
    const bool rows = s.set.select || (!s.set.query && returns_rows(text.c_str()));
    kel_dbd_results_t *res = nullptr;
    int changed = 0, rc;
    if (prepared) {
        kel_dbd_prepared_t *statement = nullptr;
        rc = kel_dbd_prepare(s.driver, pool, s.handle, text.c_str(), nullptr, &statement);
        if (rc == KEL_ENOTIMPL) {
            return fail(s.ctx, KEL_ENOTIMPL, "%s", s.about("preparing", st).c_str());
        }
        if (rc != 0) return s.fail_db(rc, s.about("preparing", st));
        const std::size_t values = count_values(text.c_str());
        // Spare null entries behind the arguments: no count of placeholders can read past
        // them.
        std::vector<const char *> bound(values + 4 * (text.size() + 1), nullptr);
        const char *null_text = s.set.null_text;
        for (std::size_t i = 0; i < args.size(); ++i) {
            bound[i] = null_text != nullptr && strcmp(args[i], null_text) == 0 ? nullptr : args[i];
        }
        const int nargs = static_cast<int>(values);
        rc = rows ? kel_dbd_pselect(s.driver, pool, s.handle, &res, statement, 0, nargs,
                                    bound.data())
                  : kel_dbd_pquery(s.driver, pool, s.handle, &changed, statement, nargs,
                                   bound.data());
    } else {
        rc = rows ? kel_dbd_select(s.driver, pool, s.handle, &res, text.c_str(), 0)
                  : kel_dbd_query(s.driver, s.handle, &changed, text.c_str());
    }
    if (rc != 0) return s.fail_db(rc, s.about("running", st));
    if (rows) return print_rows(s, pool, res, st);
    if (s.set.form == Form::kTable) printf("%d row%s changed\n", changed, changed == 1 ? "" : "s");
    return kExitOk;
}

// A statement the reader could not give: too long, or a read error.
int fail_read(const Sql &s, kel_status_t rv, const Statement &st) {
    if (rv == KEL_ENOSPC) {
        return fail_plain(s.ctx, "statement %llu at line %llu of %s is longer than %zu MiB",
                          static_cast<unsigned long long>(st.number),
                          static_cast<unsigned long long>(st.line), s.source,
                          StatementReader::kMaxStatement >> 20);
    }
    return fail(s.ctx, rv, "reading %s", s.source);
}

// Text for the driver is a C string: a zero byte would cut the statement short unseen.
int fail_nul(const Sql &s, const Statement &st) {
    return fail_plain(s.ctx, "statement %llu at line %llu of %s holds a zero byte",
                      static_cast<unsigned long long>(st.number),
                      static_cast<unsigned long long>(st.line), s.source);
}

// Loads the driver and opens the connection into s.
int open_db(Sql &s, const char *driver_name, const char *params) {
    kel_status_t rv = kel_dbd_init(s.ctx.pool);
    if (rv == KEL_SUCCESS) rv = kel_dbd_get_driver(s.ctx.pool, driver_name, &s.driver);
    if (const char *why = module_failure(s.ctx, rv, "dbd", driver_name)) {
        return fail_text(s.ctx, why, "loading the SQL driver %s", driver_name);
    }
    if (rv != KEL_SUCCESS) return fail(s.ctx, rv, "loading the SQL driver %s", driver_name);
    const char *error = nullptr;
    rv = kel_dbd_open_ex(s.driver, s.ctx.pool, params, &s.handle, &error);
    if (rv != KEL_SUCCESS) {
        s.handle = nullptr;
        const std::string shown = shown_params(params);
        if (error != nullptr) {
            return fail_text(s.ctx, scrubbed_message(params, error).c_str(),
                             "opening the %s database '%s'", driver_name, shown.c_str());
        }
        return fail(s.ctx, rv, "opening the %s database '%s'", driver_name, shown.c_str());
    }
    if (strcmp(kel_dbd_name(s.driver), "sqlite3") == 0) {
        s.sqlite.find(static_cast<sqlite3 *>(kel_dbd_native_handle(s.driver, s.handle)));
    }
    return kExitOk;
}

// Statements known before any runs: the command line's, or the one that goes with ARGs.
struct Script {
    std::vector<std::string> texts;
    std::vector<Statement> statements;
};

// Reads every statement into script; an exit status when that fails.
int read_all(const Sql &s, StatementReader &reader, Script &script) {
    for (;;) {
        Statement st;
        const kel_status_t rv = reader.next(&st);
        if (rv == KEL_EOF) break;
        if (rv != KEL_SUCCESS) return fail_read(s, rv, st);
        if (st.has_nul) return fail_nul(s, st);
        script.texts.emplace_back(st.text);
        script.statements.push_back(st);
    }
    // Views into the texts, now that they no longer move.
    for (std::size_t i = 0; i < script.texts.size(); ++i) {
        script.statements[i].text = script.texts[i];
    }
    return kContinue;
}

// The checks of a script known in full: the ARGs go with one statement whose conversions
// take them all, and a form without a table needs a statement that returns rows.
int check_script(const Sql &s, const Script &script, std::size_t given) {
    const std::size_t n = script.statements.size();
    if (given > 0 && n != 1) {
        return usage(s.ctx, "ARGs go with one statement, and %s holds %zu", s.source, n);
    }
    bool any_rows = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Statement &st = script.statements[i];
        const char *text = script.texts[i].c_str();
        const std::size_t values = count_values(text);
        if (values != given) {
            if (s.alone) {
                return usage(s.ctx, "the statement takes %zu argument%s, %zu given", values,
                             values == 1 ? "" : "s", given);
            }
            return usage(s.ctx, "statement %llu at line %llu of %s takes %zu argument%s, %zu given",
                         static_cast<unsigned long long>(st.number),
                         static_cast<unsigned long long>(st.line), s.source, values,
                         values == 1 ? "" : "s", given);
        }
        any_rows = any_rows || s.set.select || (!s.set.query && returns_rows(text));
    }
    if (s.set.form != Form::kTable && n > 0 && !any_rows) {
        return usage(s.ctx, "--%s is for statements that return rows", s.set.form_name);
    }
    return kContinue;
}

// Closes the connection on every way out.
class Connection {
  public:
    explicit Connection(const Sql &s) : s_(s) {}
    ~Connection() {
        if (s_.handle != nullptr) kel_dbd_close(s_.driver, s_.handle);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

  private:
    const Sql &s_;
};

int run(Context &ctx, std::vector<const char *> &args) {
    const char *driver_name = "sqlite3", *file = nullptr;
    Settings set;
    bool table = false, tsv = false, csv = false, json = false, header = false, no_header = false;
    const Option options[] = {
        {"driver", 0, nullptr, &driver_name},
        {"file", 0, nullptr, &file},
        {"table", 0, &table, nullptr},
        {"tsv", 0, &tsv, nullptr},
        {"csv", 0, &csv, nullptr},
        {"json", 0, &json, nullptr},
        {"header", 0, &header, nullptr},
        {"no-header", 0, &no_header, nullptr},
        {"null", 0, nullptr, &set.null_text},
        {"select", 0, &set.select, nullptr},
        {"query", 0, &set.query, nullptr},
    };
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (table + tsv + csv + json > 1) {
        return usage(ctx, "--table, --tsv, --csv and --json exclude each other");
    }
    const struct {
        bool chosen;
        Form form;
        const char *name;
        bool header;  // by default
    } forms[] = {{tsv, Form::kTsv, "tsv", true},
                 {csv, Form::kCsv, "csv", false},
                 {json, Form::kJson, "json", false}};
    for (const auto &f : forms) {
        if (!f.chosen) continue;
        set.form = f.form;
        set.form_name = f.name;
        set.header = f.header;
    }
    if (header && no_header) return usage(ctx, "--header and --no-header exclude each other");
    if (json && (header || no_header)) {
        return usage(ctx,
                     "--json has no header line: --header and --no-header are for the "
                     "other forms");
    }
    if (header || no_header) set.header = header;
    if (set.select && set.query) return usage(ctx, "--select and --query exclude each other");

    // The SQL comes from STATEMENT, standard input ("-") or --file; the ARGs follow.
    std::size_t first_arg = 2;
    bool from_input = true;
    if (file != nullptr) {
        if (args.empty()) return usage(ctx, "needs PARAMS");
        first_arg = 1;
    } else {
        if (args.size() < 2) return usage(ctx, "needs PARAMS and a STATEMENT");
        from_input = strcmp(args[1], "-") == 0;
    }
    const char *params = args[0];
    const std::span<const char *const> given(args.data() + first_arg, args.size() - first_arg);

    Input in;
    if (from_input) {
        if (kel_status_t rv = in.open(file, ctx.pool); rv != KEL_SUCCESS) {
            return fail(ctx, rv, "opening %s", file);
        }
    }
    StatementReader reader = from_input ? StatementReader(in) : StatementReader(args[1]);
    Sql s{ctx, set, from_input ? in.name() : "the command line", false};

    // The command line's statements, and any that come with ARGs, are all checked before the
    // first runs; a script read without ARGs runs as it is read.
    Script script;
    const bool known = !from_input || !given.empty();
    if (known) {
        if (int rc = read_all(s, reader, script); rc != kContinue) return rc;
        s.alone = !from_input && script.statements.size() == 1;
        if (int rc = check_script(s, script, given.size()); rc != kContinue) return rc;
    }

    if (int rc = open_db(s, driver_name, params); rc != kExitOk) return rc;
    Connection connection(s);
    // What a statement makes goes when it is done, before the next, and before the
    // connection closes.
    kel_pool_t *pool;
    if (kel_status_t rv = kel_pool_create(&pool, ctx.pool); rv != KEL_SUCCESS) {
        return fail(ctx, rv, "making a pool");
    }
    auto run_one = [&](const Statement &st, std::span<const char *const> args, bool prepared) {
        const int rc = run_statement(s, pool, st, args, prepared);
        kel_pool_clear(pool);
        return rc;
    };
    if (known) {
        for (const Statement &st : script.statements) {
            if (int rc = run_one(st, given, true); rc != kExitOk) return rc;
        }
        return kExitOk;
    }
    for (;;) {
        Statement st;
        const kel_status_t rv = reader.next(&st);
        if (rv == KEL_EOF) return kExitOk;
        if (rv != KEL_SUCCESS) return fail_read(s, rv, st);
        if (st.has_nul) return fail_nul(s, st);
        if (int rc = run_one(st, {}, false); rc != kExitOk) return rc;
    }
}

}  // namespace

const Command kSqlCommand = {"sql", "SQL statements, the arguments of one bound as parameters",
                             kHelp, run};

}  // namespace kel::cli
