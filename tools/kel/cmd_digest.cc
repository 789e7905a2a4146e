// SPDX-License-Identifier: MIT
// kel digest: MD4, MD5 and SHA-1 digests of files, in the form md5sum and sha1sum read back.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <string_view>

#include "commands.h"
#include "kel_md4.h"
#include "kel_md5.h"
#include "kel_sha1.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel digest [--tag] md4|md5|sha1 [FILE...]\n"
    "       kel digest md4|md5|sha1 --check LIST [--quiet | --status]\n"
    "\n"
    "Prints the digest of each FILE (standard input when none, or for \"-\") as one line:\n"
    "the digest in lower-case hexadecimal, two spaces and the name, the form \"md5sum -c\"\n"
    "and \"sha1sum -c\" check. A name holding a backslash, a line feed or a carriage return\n"
    "is written with those escaped (\\\\, \\n and \\r) and the line starts with a backslash,\n"
    "as those programs do.\n"
    "\n"
    "  --tag              write each line in the BSD form instead, \"MD5 (FILE) = DIGEST\"\n"
    "                     (with MD4, MD5 or SHA1)\n"
    "  -c, --check LIST   read digests and names from LIST (standard input for \"-\") in\n"
    "                     either form, digest each file named and print \"NAME: OK\" or\n"
    "                     \"NAME: FAILED\" (\"FAILED open or read\" when it cannot be read);\n"
    "                     empty lines and lines starting with \"#\" are skipped, and lines\n"
    "                     in neither form, files that cannot be read and digests that\n"
    "                     differ are counted in warnings on standard error, as md5sum -c\n"
    "                     counts them\n"
    "  --quiet            with --check: print no OK lines\n"
    "  --status           with --check: print no result lines and no warnings (only files\n"
    "                     that cannot be read are named); the exit status tells\n"
    "\n"
    "MD4 and MD5 are broken for security uses: they serve as checksums, and for older\n"
    "formats that need them.\n"
    "\n"
    "Exit status 1 when a FILE cannot be read (the others are still digested); with --check,\n"
    "when a listed file cannot be read or its digest differs, or LIST holds no line in\n"
    "either form.\n";

constexpr std::size_t kReadChunk = std::size_t{1} << 16;
constexpr std::size_t kMaxDigest = 20;
constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The three families differ only in their context type and calls.
struct Md4 {
    static constexpr std::size_t kLen = KEL_MD4_DIGEST_LEN;
    kel_md4_ctx_t ctx;
    void init() { kel_md4_init(&ctx); }
    void update(const unsigned char *p, std::size_t n) { kel_md4_update(&ctx, p, n); }
    void final(unsigned char *out) { kel_md4_final(out, &ctx); }
};
struct Md5 {
    static constexpr std::size_t kLen = KEL_MD5_DIGEST_LEN;
    kel_md5_ctx_t ctx;
    void init() { kel_md5_init(&ctx); }
    void update(const unsigned char *p, std::size_t n) { kel_md5_update(&ctx, p, n); }
    void final(unsigned char *out) { kel_md5_final(out, &ctx); }
};
struct Sha1 {
    static constexpr std::size_t kLen = KEL_SHA1_DIGEST_LEN;
    kel_sha1_ctx_t ctx;
    void init() { kel_sha1_init(&ctx); }
    void update(const unsigned char *p, std::size_t n) {
        kel_sha1_update_binary(&ctx, p, static_cast<unsigned int>(n));
    }
    void final(unsigned char *out) { kel_sha1_final(out, &ctx); }
};
static_assert(Md4::kLen <= kMaxDigest && Md5::kLen <= kMaxDigest && Sha1::kLen <= kMaxDigest);

// The digest of one input as hexadecimal text; a read failure's status otherwise.
template <typename Digest>
kel_status_t digest_input(Input &in, std::string &buf, std::string *hex) {
    Digest d;
    d.init();
    for (;;) {
        kel_size_t n = buf.size();
        kel_status_t rv = in.read(buf.data(), &n);
        if (rv == KEL_EOF) break;
        if (rv != KEL_SUCCESS) return rv;
        d.update(reinterpret_cast<const unsigned char *>(buf.data()), n);
    }
    unsigned char out[kMaxDigest];
    d.final(out);
    for (std::size_t i = 0; i < Digest::kLen; ++i) {
        *hex += kHex[out[i] >> 4];
        *hex += kHex[out[i] & 0xF];
    }
    return KEL_SUCCESS;
}

struct Algorithm {
    const char *name;
    std::string_view tag;  // the name in the BSD form of a line
    std::size_t hex_len;
    kel_status_t (*digest)(Input &in, std::string &buf, std::string *hex);
};
constexpr Algorithm kAlgorithms[] = {
    {"md4", "MD4", Md4::kLen * 2, digest_input<Md4>},
    {"md5", "MD5", Md5::kLen * 2, digest_input<Md5>},
    {"sha1", "SHA1", Sha1::kLen * 2, digest_input<Sha1>},
};

// A scratch pool for one file, so a long list never keeps more than one file open.
class Scratch {
  public:
    explicit Scratch(kel_pool_t *parent) { status_ = kel_pool_create(&pool_, parent); }
    ~Scratch() {
        if (status_ == KEL_SUCCESS) kel_pool_destroy(pool_);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    kel_status_t status() const { return status_; }
    kel_pool_t *get() const { return pool_; }

  private:
    kel_pool_t *pool_ = nullptr;
    kel_status_t status_;
};

// The digest of the file at path (standard input for "-") as hexadecimal text.
kel_status_t digest_file(Context &ctx, const Algorithm &alg, const char *path, std::string &buf,
                         std::string *hex) {
    Scratch scratch(ctx.pool);
    if (scratch.status() != KEL_SUCCESS) return scratch.status();
    Input in;
    kel_status_t rv = in.open(path, scratch.get());
    if (rv == KEL_SUCCESS) rv = alg.digest(in, buf, hex);
    return rv;
}

// Appends name to out with its backslashes, line feeds and carriage returns escaped; true
// when there was one.
bool escape_name(std::string_view name, std::string &out) {
    bool special = false;
    for (char c : name) {
        const char *esc = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
        if (esc != nullptr) {
            out += esc;
            special = true;
        } else {
            out += c;
        }
    }
    return special;
}

// One line of output, the name escaped as the checking programs expect, in the usual or the
// BSD form.
void print_line(const Algorithm &alg, const std::string &hex, const char *name, bool tag) {
    std::string escaped;
    bool special = escape_name(name, escaped);
    std::string line = special ? "\\" : "";
    if (tag) {
        line.append(alg.tag);
        line += " (" + escaped + ") = " + hex + "\n";
    } else {
        line += hex + "  " + escaped + "\n";
    }
    write_out(line);
}

// A name as the result lines of a check show it: as it is, unless it holds a line feed,
// which would break the line; then escaped and after a backslash, as md5sum -c shows it.
std::string shown_name(std::string_view name) {
    if (name.find('\n') == std::string_view::npos) return std::string(name);
    std::string out = "\\";
    escape_name(name, out);
    return out;
}

// The undoing of escape_name; false for any other escape, which spoils the line.
bool unescape_name(std::string_view text, std::string &out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        char next = i + 1 < text.size() ? text[++i] : '\0';
        if (next == '\\') {
            out += '\\';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else {
            return false;
        }
    }
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// How the usual lines of a list put the name: after a space and a mode character (" " or
// "*" for binary) as md5sum writes them, or right after one space as "md5 -r" does. The first
// such line decides for the rest of the list, as md5sum -c reads them.
enum class Layout { kUnknown, kMode, kReversed };

struct Entry {
    std::string_view hex;
    std::string name;
};

// Reads one line of a list in either form into *e; false for a line in neither form.
bool parse_entry(std::string_view s, const Algorithm &alg, Layout &layout, Entry *e) {
    s = skip_blanks(s);
    bool escaped = !s.empty() && s.front() == '\\';
    if (escaped) s.remove_prefix(1);
    std::string_view name;
    if (s.substr(0, alg.tag.size()) == alg.tag) {
        // "TAG (NAME) = HEX", or "TAG(NAME)=HEX"; the name ends at the last ")".
        s.remove_prefix(alg.tag.size());
        if (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        if (s.empty() || s.front() != '(') return false;
        s.remove_prefix(1);
        std::size_t close = s.rfind(')');
        if (close == std::string_view::npos) return false;
        name = s.substr(0, close);
        s = skip_blanks(s.substr(close + 1));
        if (s.empty() || s.front() != '=') return false;
        e->hex = skip_blanks(s.substr(1));
    } else {
        // "HEX  NAME", "HEX *NAME" or "HEX NAME".
        if (s.size() < alg.hex_len + 2 || !is_blank(s[alg.hex_len])) return false;
        e->hex = s.substr(0, alg.hex_len);
        name = s.substr(alg.hex_len + 1);
        if (name.size() == 1 || (name.front() != ' ' && name.front() != '*')) {
            if (layout == Layout::kMode) return false;
            layout = Layout::kReversed;
        } else if (layout != Layout::kReversed) {
            layout = Layout::kMode;
            name.remove_prefix(1);
        }
    }
    if (e->hex.size() != alg.hex_len) return false;
    for (char c : e->hex) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    // No file name holds a NUL byte; such a line names no file.
    if (name.find('\0') != std::string_view::npos) return false;
    e->name.clear();
    if (!escaped) {
        e->name = name;
        return true;
    }
    return unescape_name(name, e->name);
}

bool same_hex(std::string_view listed, const std::string &computed) {
    if (listed.size() != computed.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (tolower(static_cast<unsigned char>(listed[i])) != computed[i]) return false;
    }
    return true;
}

enum class Report { kAll, kFailures, kNothing };

// The summary lines md5sum -c writes on standard error, one for each kind of trouble seen.
void warn_count(Context &ctx, std::uint64_t n, const char *one, const char *many) {
    if (n == 0) return;
    note(ctx, "WARNING: %llu %s", static_cast<unsigned long long>(n), n == 1 ? one : many);
}

int check_list(Context &ctx, const Algorithm &alg, const char *list_path, Report report,
               std::string &buf) {
    Input list;
    if (kel_status_t rv = list.open(list_path, ctx.pool); rv != KEL_SUCCESS) {
        return fail(ctx, rv, "opening %s", list_path);
    }
    LineReader reader(list);
    Layout layout = Layout::kUnknown;
    std::uint64_t line_no = 0, proper = 0, improper = 0, unreadable = 0, differing = 0;
    Entry e;
    for (;;) {
        std::string_view line;
        kel_status_t rv = reader.next(&line);
        if (rv == KEL_EOF) break;
        ++line_no;
        if (rv != KEL_SUCCESS) {
            fflush(stdout);
            return fail_line(ctx, rv, list.name(), line_no);
        }
        // Lists written on other systems may end their lines in CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!parse_entry(line, alg, layout, &e)) {
            ++improper;
            continue;
        }
        ++proper;
        std::string hex;
        rv = digest_file(ctx, alg, e.name.c_str(), buf, &hex);
        std::string shown = shown_name(e.name);
        if (rv != KEL_SUCCESS) {
            ++unreadable;
            fflush(stdout);
            fail(ctx, rv, "%s", shown.c_str());
            if (report != Report::kNothing) write_out(shown + ": FAILED open or read\n");
        } else if (!same_hex(e.hex, hex)) {
            ++differing;
            if (report != Report::kNothing) write_out(shown + ": FAILED\n");
        } else if (report == Report::kAll) {
            write_out(shown + ": OK\n");
        }
    }
    fflush(stdout);
    if (proper == 0) {
        return fail_plain(ctx, "%s: no properly formatted checksum lines found", list.name());
    }
    if (report != Report::kNothing) {
        warn_count(ctx, improper, "line is improperly formatted", "lines are improperly formatted");
        warn_count(ctx, unreadable, "listed file could not be read",
                   "listed files could not be read");
        warn_count(ctx, differing, "computed checksum did NOT match",
                   "computed checksums did NOT match");
    }
    return unreadable + differing == 0 ? kExitOk : kExitFailure;
}

int run(Context &ctx, std::vector<const char *> &args) {
    bool tag = false, quiet = false, status_only = false;
    const char *check = nullptr;
    const Option options[] = {{"check", 'c', nullptr, &check},
                              {"tag", 0, &tag, nullptr},
                              {"quiet", 0, &quiet, nullptr},
                              {"status", 0, &status_only, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.empty()) return usage(ctx, "which digest: md4, md5 or sha1?");
    const Algorithm *alg = nullptr;
    for (const Algorithm &a : kAlgorithms) {
        if (strcmp(a.name, args[0]) == 0) alg = &a;
    }
    if (alg == nullptr) return usage(ctx, "no digest '%s' (md4, md5 or sha1)", args[0]);
    std::vector<const char *> files(args.begin() + 1, args.end());
    std::string buf(kReadChunk, '\0');
    if (check != nullptr) {
        if (!files.empty()) return usage(ctx, "--check reads the names from LIST; no FILE");
        if (tag) return usage(ctx, "--tag is for writing digests, not for --check");
        Report report = status_only ? Report::kNothing : quiet ? Report::kFailures : Report::kAll;
        return check_list(ctx, *alg, check, report, buf);
    }
    if (quiet || status_only) return usage(ctx, "--quiet and --status are for --check");
    if (files.empty()) files.push_back("-");
    int status = kExitOk;
    for (const char *file : files) {
        std::string hex;
        if (kel_status_t rv = digest_file(ctx, *alg, file, buf, &hex); rv != KEL_SUCCESS) {
            fflush(stdout);
            status = fail(ctx, rv, "%s", file);
            continue;
        }
        print_line(*alg, hex, file, tag);
    }
    return status;
}

}  // namespace

const Command kDigestCommand = {"digest", "MD4, MD5 and SHA-1 digests of files", kHelp, run};

}  // namespace kel::cli
