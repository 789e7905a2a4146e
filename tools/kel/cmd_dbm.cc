// SPDX-License-Identifier: MIT
// kel dbm: key/value database files through the DBM front end: single keys, listings, and
// whole databases exported to and imported from tab-separated text.
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "commands.h"
#include "escape.h"
#include "kel_dbm.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel dbm [--type TYPE] FILE get [--raw] KEY\n"
    "       kel dbm [--type TYPE] FILE set KEY VALUE\n"
    "       kel dbm [--type TYPE] FILE delete KEY\n"
    "       kel dbm [--type TYPE] FILE list\n"
    "       kel dbm [--type TYPE] FILE import [--quiet] [TSV]\n"
    "       kel dbm [--type TYPE] FILE export [--quiet]\n"
    "\n"
    "Reads and writes a key/value database. FILE names the database as its type does: an\n"
    "SDBM database is the two files FILE.dir and FILE.pag, a gdbm database the file FILE.\n"
    "set and import create the database when it is missing (mode 0644, less the umask).\n"
    "\n"
    "  --type TYPE   sdbm (the default, built in), gdbm, or any type installed as a module\n"
    "  --raw         get: write the value's bytes as they are, with no line feed after them\n"
    "  -q, --quiet   import, export: show no progress line\n"
    "\n"
    "  get KEY          the value of KEY, escaped as below, and a line feed\n"
    "  set KEY VALUE    stores the pair, replacing KEY's value if it has one\n"
    "  delete KEY       removes KEY\n"
    "  list             every key, escaped, one per line, in byte order\n"
    "  export           every pair as one line KEY<tab>VALUE, in byte order of the keys\n"
    "  import [TSV]     stores the pairs of lines in that form, read from TSV (standard input\n"
    "                   when none, or \"-\"); a later line replaces an earlier one's value\n"
    "\n"
    "When standard error is a terminal, import and export show a progress line there (the\n"
    "count, the rate, and how far along they are when the size is known) and end it with a\n"
    "summary; export only while its output goes to a file or a pipe. Nothing is shown in pipes\n"
    "or files, or with --quiet.\n"
    "\n"
    "KEY and VALUE on the command line are taken as they stand (put \"--\" before one that\n"
    "starts with a dash). In listings, exports and imports keys and values are escaped, so a\n"
    "line holds exactly one tab and export, then import, gives back the same database:\n"
    "  \\\\ backslash   \\t tab   \\n line feed   \\r carriage return\n"
    "  \\xHH any other byte: control bytes, and bytes that are not well-formed UTF-8\n"
    "On import any other byte stands for itself, and a backslash before anything else is an\n"
    "error.\n"
    "\n"
    "Exit status 1 when the database cannot be opened or changed, for a KEY that is not\n"
    "there, or for an import line that is not KEY<tab>VALUE (the lines before it are stored).\n";

// Bytes of output gathered before they are written.
constexpr std::size_t kOutChunk = std::size_t{1} << 16;
// Lines or pairs between two redraws of the progress line.
constexpr std::uint64_t kProgressEvery = 65536;
constexpr std::size_t kBarWidth = 30;
// A terminal's width when it does not tell, and the narrowest one believed.
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kMinColumns = 20;
// Bytes of a key shown in a message.
constexpr std::size_t kShownMax = 60;
// Files a database creates: rw-r--r-- before the umask.
constexpr kel_fileperms_t kCreatePerms =
    KEL_FPROT_UREAD | KEL_FPROT_UWRITE | KEL_FPROT_GREAD | KEL_FPROT_WREAD;

kel_datum_t datum(std::string_view s) {
    return kel_datum_t{const_cast<char *>(s.data()), s.size()};
}

// A key for a message: escaped, and cut short when long.
std::string shown(std::string_view bytes) {
    std::string s;
    escape_field(bytes.substr(0, kShownMax), s);
    if (bytes.size() > kShownMax) s += "...";
    return s;
}

struct Db {
    Context &ctx;
    const char *path;
    const char *type;
    bool quiet;  // no progress line
    kel_dbm_t *db = nullptr;

    int open(int mode) {
        kel_status_t rv = kel_dbm_open_ex(&db, type, path, mode, kCreatePerms, ctx.pool);
        if (rv == KEL_SUCCESS) return kContinue;
        // The SDBM engine refuses a page file of something else, and says no more than that.
        if (rv == KEL_EFAILED && strcmp(type, "sdbm") == 0) {
            std::string why = std::string(path) + ".pag is not an SDBM page file";
            return fail_text(ctx, why.c_str(), "opening the %s database %s", type, path);
        }
        if (const char *why = module_failure(ctx, rv, "dbm", type)) {
            return fail_text(ctx, why, "opening the %s database %s", type, path);
        }
        return fail(ctx, rv, "opening the %s database %s", type, path);
    }
};

// The keys of a database in byte order. They are copied into one arena, since a datum the
// database hands out lasts only until its next call.
class Keys {
  public:
    kel_status_t load(kel_dbm_t *db) {
        kel_datum_t key;
        kel_status_t rv = kel_dbm_firstkey(db, &key);
        if (rv == KEL_EOF) return KEL_SUCCESS;
        if (rv != KEL_SUCCESS) return rv;
        while (key.dptr != nullptr) {
            spans_.emplace_back(arena_.size(), key.dsize);
            arena_.append(key.dptr, key.dsize);
            kel_dbm_nextkey(db, &key);
        }
        std::sort(spans_.begin(), spans_.end(),
                  [this](const Span &a, const Span &b) { return view(a) < view(b); });
        return KEL_SUCCESS;
    }
    std::size_t size() const { return spans_.size(); }
    std::string_view operator[](std::size_t i) const { return view(spans_[i]); }

  private:
    using Span = std::pair<std::size_t, std::size_t>;
    std::string_view view(const Span &s) const {
        return std::string_view(arena_).substr(s.first, s.second);
    }
    std::string arena_;
    std::vector<Span> spans_;
};

// Whether a long import or export shows its progress: only when standard error is a
// terminal, never in pipes or files, and for an export only while its output goes elsewhere,
// since the line would mix with the pairs on the screen.
bool wants_progress(bool quiet, bool writes_stdout) {
    if (quiet || isatty(STDERR_FILENO) != 1) return false;
    return !writes_stdout || isatty(STDOUT_FILENO) != 1;
}

// The progress line of a long import or export: the count, the rate, and a bar when the
// whole amount is known. It is redrawn in place on standard error, padded with blanks where
// it got shorter, and kept within the terminal's width so it never wraps.
class Progress {
  public:
    // unit names what is counted ("lines"), verb what was done with them ("imported"); total
    // is the amount tick() measures a full bar by, 0 when it is not known.
    Progress(Context &ctx, bool shown, const char *unit, const char *verb, std::uint64_t total)
        : ctx_(ctx), unit_(unit), verb_(verb), total_(total), on_(shown) {
        start_ = kel_time_now();
    }
    void tick(std::uint64_t count, std::uint64_t amount) {
        if (!on_ || count % kProgressEvery != 0) return;
        std::string line = "kel " + std::string(ctx_.cmd->name) + ": " + std::to_string(count) +
                           " " + unit_ + ", " + std::to_string(rate(count)) + " " + unit_ + "/s";
        std::string bar;
        if (total_ > 0) {
            double part = std::min(1.0, static_cast<double>(amount) / static_cast<double>(total_));
            auto filled = static_cast<std::size_t>(part * kBarWidth);
            bar = "  [" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " +
                  std::to_string(static_cast<int>(part * 100)) + "%";
        }
        std::size_t room = columns() - 1;
        if (line.size() + bar.size() <= room) line += bar;
        draw(line.substr(0, room));
    }
    // The summary in place of the progress line, when one was drawn.
    void done(std::uint64_t count) {
        if (drawn_ == 0) return;
        draw("kel " + std::string(ctx_.cmd->name) + ": " + std::to_string(count) + " " + unit_ +
             " " + verb_ + ", " + std::to_string(rate(count)) + " " + unit_ + "/s");
        fputc('\n', stderr);
        drawn_ = 0;
    }

  private:
    std::uint64_t rate(std::uint64_t count) const {
        kel_interval_t spent = kel_time_now() - start_;
        if (spent <= 0) return count;
        return static_cast<std::uint64_t>(static_cast<double>(count) * KEL_USEC_PER_SEC / spent);
    }
    // The terminal's width, or the usual 80 columns when it does not say.
    static std::size_t columns() {
        struct winsize ws;
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= kMinColumns) {
            return ws.ws_col;
        }
        return kDefaultColumns;
    }
    void draw(const std::string &line) {
        std::size_t pad = drawn_ > line.size() ? drawn_ - line.size() : 0;
        fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
        fflush(stderr);
        drawn_ = std::max(line.size(), drawn_);
    }
    Context &ctx_;
    const char *unit_;
    const char *verb_;
    std::uint64_t total_;
    kel_time_t start_;
    bool on_;
    std::size_t drawn_ = 0;  // the widest line on the screen since it was last ended
};

int do_get(Db &d, std::string_view key, bool raw) {
    kel_datum_t value;
    kel_status_t rv = kel_dbm_fetch(d.db, datum(key), &value);
    if (rv != KEL_SUCCESS) {
        return fail(d.ctx, rv, "%s: reading '%s'", d.path, shown(key).c_str());
    }
    if (value.dptr == nullptr) {
        return fail_plain(d.ctx, "%s: no key '%s'", d.path, shown(key).c_str());
    }
    std::string_view bytes(value.dptr, value.dsize);
    if (raw) {
        write_out(bytes);
    } else {
        write_out(shown(bytes) + "\n");
    }
    return kExitOk;
}

int do_set(Db &d, std::string_view key, std::string_view value) {
    kel_status_t rv = kel_dbm_store(d.db, datum(key), datum(value));
    if (rv != KEL_SUCCESS) return fail(d.ctx, rv, "%s: storing '%s'", d.path, shown(key).c_str());
    return kExitOk;
}

int do_delete(Db &d, std::string_view key) {
    if (!kel_dbm_exists(d.db, datum(key))) {
        return fail_plain(d.ctx, "%s: no key '%s'", d.path, shown(key).c_str());
    }
    kel_status_t rv = kel_dbm_delete(d.db, datum(key));
    if (rv != KEL_SUCCESS) {
        return fail(d.ctx, rv, "%s: deleting '%s'", d.path, shown(key).c_str());
    }
    return kExitOk;
}

// list and export: the keys in byte order, with their values for export.
int do_dump(Db &d, bool with_values) {
    Keys keys;
    if (kel_status_t rv = keys.load(d.db); rv != KEL_SUCCESS) {
        return fail(d.ctx, rv, "%s: reading the keys", d.path);
    }
    Progress progress(d.ctx, with_values && wants_progress(d.quiet, true), "pairs", "exported",
                      keys.size());
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        escape_field(keys[i], out);
        if (with_values) {
            kel_datum_t value;
            kel_status_t rv = kel_dbm_fetch(d.db, datum(keys[i]), &value);
            if (rv == KEL_SUCCESS && value.dptr == nullptr) rv = KEL_NOTFOUND;
            if (rv != KEL_SUCCESS) {
                write_out(std::string_view(out).substr(0, out.rfind('\n') + 1));
                progress.done(i);
                return fail(d.ctx, rv, "%s: reading '%s'", d.path, shown(keys[i]).c_str());
            }
            out += '\t';
            escape_field(std::string_view(value.dptr, value.dsize), out);
        }
        out += '\n';
        if (out.size() >= kOutChunk) {
            write_out(out);
            out.clear();
        }
        progress.tick(i + 1, i + 1);
    }
    write_out(out);
    progress.done(keys.size());
    return kExitOk;
}

int do_import(Db &d, const char *tsv) {
    Input in;
    if (kel_status_t rv = in.open(tsv, d.ctx.pool); rv != KEL_SUCCESS) {
        return fail(d.ctx, rv, "opening %s", tsv);
    }
    LineReader reader(in);
    Progress progress(d.ctx, wants_progress(d.quiet, false), "lines", "imported",
                      in.size() > 0 ? static_cast<std::uint64_t>(in.size()) : 0);
    std::string key, value;
    std::uint64_t lines = 0;
    for (;;) {
        std::string_view line;
        kel_status_t rv = reader.next(&line);
        if (rv == KEL_EOF) break;
        ++lines;
        if (rv != KEL_SUCCESS) {
            progress.done(lines - 1);
            return fail_line(d.ctx, rv, in.name(), lines);
        }
        auto bad = [&](const char *what) {
            progress.done(lines - 1);
            return fail_plain(d.ctx, "%s line %llu: %s", in.name(),
                              static_cast<unsigned long long>(lines), what);
        };
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return bad("no tab between key and value");
        if (line.find('\t', tab + 1) != std::string_view::npos) return bad("more than one tab");
        key.clear();
        value.clear();
        std::size_t at;
        if (!unescape_field(line.substr(0, tab), key, &at)) return bad("bad escape in the key");
        if (!unescape_field(line.substr(tab + 1), value, &at)) {
            return bad("bad escape in the value");
        }
        rv = kel_dbm_store(d.db, datum(key), datum(value));
        if (rv != KEL_SUCCESS) {
            progress.done(lines - 1);
            return fail(d.ctx, rv, "%s line %llu: storing '%s'", in.name(),
                        static_cast<unsigned long long>(lines), shown(key).c_str());
        }
        progress.tick(lines, reader.consumed());
    }
    progress.done(lines);
    return kExitOk;
}

enum class Verb { kGet, kSet, kDelete, kList, kExport, kImport };
struct Action {
    const char *name;
    Verb verb;
    std::size_t min_args, max_args;  // words after the action's name
    int mode;                        // how the database is opened
};
constexpr Action kActions[] = {
    {"get", Verb::kGet, 1, 1, KEL_DBM_READONLY},
    {"set", Verb::kSet, 2, 2, KEL_DBM_CREATE},
    {"delete", Verb::kDelete, 1, 1, KEL_DBM_READWRITE},
    {"list", Verb::kList, 0, 0, KEL_DBM_READONLY},
    {"export", Verb::kExport, 0, 0, KEL_DBM_READONLY},
    {"import", Verb::kImport, 0, 1, KEL_DBM_CREATE},
};

int run(Context &ctx, std::vector<const char *> &args) {
    const char *type = "sdbm";
    bool raw = false, quiet = false;
    const Option options[] = {
        {"type", 0, nullptr, &type}, {"raw", 0, &raw, nullptr}, {"quiet", 'q', &quiet, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.size() < 2) return usage(ctx, "needs a FILE and what to do with it");
    const Action *action = nullptr;
    for (const Action &a : kActions) {
        if (strcmp(a.name, args[1]) == 0) action = &a;
    }
    if (action == nullptr) return usage(ctx, "nothing called '%s' to do", args[1]);
    std::size_t given = args.size() - 2;
    if (given < action->min_args || given > action->max_args) {
        return usage(ctx, "wrong number of arguments for %s", action->name);
    }
    if (raw && action->verb != Verb::kGet) return usage(ctx, "--raw is for get");
    if (quiet && action->verb != Verb::kImport && action->verb != Verb::kExport) {
        return usage(ctx, "--quiet is for import and export");
    }

    Db d{ctx, args[0], type, quiet};
    if (int rc = d.open(action->mode); rc != kContinue) return rc;
    int status = kExitFailure;
    switch (action->verb) {
        case Verb::kGet:
            status = do_get(d, args[2], raw);
            break;
        case Verb::kSet:
            status = do_set(d, args[2], args[3]);
            break;
        case Verb::kDelete:
            status = do_delete(d, args[2]);
            break;
        case Verb::kList:
            status = do_dump(d, false);
            break;
        case Verb::kExport:
            status = do_dump(d, true);
            break;
        case Verb::kImport:
            status = do_import(d, given == 0 ? nullptr : args[2]);
            break;
    }
    kel_dbm_close(d.db);
    return status;
}

}  // namespace

const Command kDbmCommand = {"dbm", "key/value database files: get, set, list, import, export",
                             kHelp, run};

}  // namespace kel::cli
