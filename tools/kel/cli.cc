// SPDX-License-Identifier: MIT
// Option parsing, error reporting and input reading shared by the kel commands.
#include "cli.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cstring>

#include "kex_dso.h"

namespace kel::cli {

namespace {

// Room for one message line; longer messages are cut, never overrun.
constexpr std::size_t kMessageMax = 1024;

// Shared by every reporting function here. The caller owns ap and does va_start and va_end around
// the call; a null rv leaves the status part out. The message is formatted into its own buffer
// first, so fprintf sees it only as a "%s" argument and percent signs in it do no harm.
void vreport(const Context &ctx, const char *fmt, va_list ap, const kel_status_t *rv) {
    char msg[kMessageMax];
    kel_vsnprintf(msg, sizeof msg, fmt, ap);
    if (rv != nullptr) {
        fprintf(stderr, "kel %s: %s: ", ctx.cmd->name, msg);
        char text[kMessageMax];
        // "%pm" is a format of the library, not of the C one, and takes a pointer to the status,
        // so this part goes through kel_snprintf and not straight to fprintf.
        kel_snprintf(text, sizeof text, "%pm", rv);
        fprintf(stderr, "%s\n", text);
    } else {
        fprintf(stderr, "kel %s: %s\n", ctx.cmd->name, msg);
    }
}

// Names match in full; a shortened "--dec" does not find "decode". The result points into the
// caller's table.
const Option *find_long(std::span<const Option> options, std::string_view name) {
    for (const Option &o : options) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

const Option *find_short(std::span<const Option> options, char c) {
    for (const Option &o : options) {
        // A zero short_name marks an option that has only its long form, so it must not match
        // here.
        if (o.short_name != 0 && o.short_name == c) return &o;
    }
    return nullptr;
}

}  // namespace

int fail(const Context &ctx, kel_status_t rv, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(ctx, fmt, ap, &rv);
    va_end(ap);
    return kExitFailure;
}

int fail_plain(const Context &ctx, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(ctx, fmt, ap, nullptr);
    va_end(ap);
    return kExitFailure;
}

int fail_line(const Context &ctx, kel_status_t rv, const char *name, std::uint64_t line) {
    if (rv == KEL_ENOSPC) {
        // The shift turns bytes into MiB: 64 << 20 bytes print as 64.
        return fail_plain(ctx, "%s line %llu is longer than %zu MiB", name,
                          static_cast<unsigned long long>(line), LineReader::kMaxLine >> 20);
    }
    return fail(ctx, rv, "reading %s line %llu", name, static_cast<unsigned long long>(line));
}

int fail_text(const Context &ctx, const char *text, const char *fmt, ...) {
    char msg[kMessageMax];
    va_list ap;
    va_start(ap, fmt);
    kel_vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // Only the first line: database messages may add lines pointing into the statement.
    std::string_view first(text);
    // Without a line feed find() gives npos, and substr then keeps the whole text. The view is not
    // NUL-terminated once cut, hence the "%.*s" with a length below.
    first = first.substr(0, first.find('\n'));
    fprintf(stderr, "kel %s: %s: %.*s\n", ctx.cmd->name, msg, static_cast<int>(first.size()),
            first.data());
    return kExitFailure;
}

int usage(const Context &ctx, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(ctx, fmt, ap, nullptr);
    va_end(ap);
    fprintf(stderr, "Try 'kel %s --help'.\n", ctx.cmd->name);
    return kExitUsage;
}

void note(const Context &ctx, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(ctx, fmt, ap, nullptr);
    va_end(ap);
}

// Nothing is copied: args and the option values point into the original words, so those must
// outlive their use. On an error or after the help, args may be partly filled and some options
// already set.
int parse(Context &ctx, std::span<const Option> options, std::vector<const char *> &args) {
    std::vector<const char *> words;
    // The swap leaves args empty, ready to take back only the words that are not options.
    words.swap(args);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const char *w = words[i];
        if (std::strcmp(w, "--") == 0) {
            args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        words.end());
            break;
        }
        // Help is recognised only where an option may stand: in "-w --help" the second word has
        // already been taken as the value of -w. A wrong option further left is reported first.
        if (std::strcmp(w, "--help") == 0 || std::strcmp(w, "-h") == 0) {
            fputs(ctx.cmd->help, stdout);
            return kExitOk;
        }
        if (w[0] != '-' || w[1] == '\0') {
            args.push_back(w);
            continue;
        }
        const Option *opt;
        const char *inline_value = nullptr;
        if (w[1] == '-') {
            std::string_view name(w + 2);
            // Only the first "=" splits, so "--wrap=a=b" gives the value "a=b". "--wrap=" gives an
            // empty value, which is not null and so does not fetch the next word.
            std::size_t eq = name.find('=');
            if (eq != std::string_view::npos) {
                inline_value = w + 2 + eq + 1;
                name = name.substr(0, eq);
            }
            opt = find_long(options, name);
        } else {
            // A short option's value may follow at once: "-w0" as "-w 0".
            opt = find_short(options, w[1]);
            // Short flags cannot be joined: with "-dw" the flag d has text behind it, opt becomes
            // null and the whole word is reported as unknown.
            if (opt != nullptr && w[2] != '\0') {
                if (opt->value == nullptr)
                    opt = nullptr;
                else
                    inline_value = w + 2;
            }
        }
        if (opt == nullptr) return usage(ctx, "unknown option '%s'", w);
        if (opt->value == nullptr) {
            // Only the long form gets here with a value, since a short flag with text behind it
            // was turned into an unknown option above.
            if (inline_value != nullptr) return usage(ctx, "--%s takes no value", opt->name);
            *opt->flag = true;
            continue;
        }
        if (inline_value == nullptr) {
            // The next word is the value whatever it looks like, even with a leading dash.
            // Stepping i past it keeps the loop from reading it again as an option.
            if (i + 1 == words.size()) return usage(ctx, "--%s needs a value", opt->name);
            inline_value = words[++i];
        }
        *opt->value = inline_value;
    }
    return kContinue;
}

// *out is written only on success, so a default the caller put there survives a false result.
bool parse_uint(const char *text, std::uint64_t max, std::uint64_t *out) {
    // Without this test an empty text would skip the loop and pass as 0.
    if (text == nullptr || *text == '\0') return false;
    std::uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        unsigned digit = static_cast<unsigned>(*p - '0');
        // The test comes before the multiplication. With max 255 and v at 25, a digit 5 gives (255
        // - 5) / 10 = 25 and passes, while a digit 6 gives 24 and is refused.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

kel_status_t Input::open(const char *path, kel_pool_t *pool) {
    // file_ stays null here, which is how read() knows to use standard input.
    if (path == nullptr || std::strcmp(path, "-") == 0) return KEL_SUCCESS;
    // Set before the open, so a message about a failed open can name the path. Only the pointer is
    // kept; path must live as long as this object.
    name_ = path;
    kel_status_t rv = kel_file_open(&file_, path, KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool);
    if (rv != KEL_SUCCESS) return rv;
    kel_finfo_t info;
    rv = kel_file_info_get(&info, KEL_FINFO_TYPE | KEL_FINFO_SIZE, file_);
    if (rv != KEL_SUCCESS) return rv;
    // POSIX lets a directory be opened for reading, so it is refused here and not at the first
    // read.
    if (info.filetype == KEL_DIR) return KEL_EISDIR;
    if (info.filetype == KEL_REG) size_ = info.size;
    return KEL_SUCCESS;
}

kel_status_t Input::read(void *buf, kel_size_t *n) {
    if (file_ != nullptr) return kel_file_read(file_, buf, n);
    for (;;) {
        // *n is changed only on the way out, so a call interrupted by a signal is repeated with
        // the full room.
        ssize_t got = ::read(STDIN_FILENO, buf, *n);
        if (got > 0) {
            *n = static_cast<kel_size_t>(got);
            return KEL_SUCCESS;
        }
        if (got == 0) {
            *n = 0;
            return KEL_EOF;
        }
        if (errno != EINTR) {
            *n = 0;
            return errno;
        }
    }
}

// The bytes from start_ to end_ are read but not yet handed out. *line points into buf_, which the
// next call may shift or reallocate.
kel_status_t LineReader::next(std::string_view *line) {
    // Everything before scanned is known to hold no line feed, so a long line is not searched
    // again from its start after each read.
    std::size_t scanned = start_;
    for (;;) {
        const char *base = buf_.data();
        const void *nl = memchr(base + scanned, '\n', end_ - scanned);
        if (nl != nullptr) {
            std::size_t at = static_cast<std::size_t>(static_cast<const char *>(nl) - base);
            *line = std::string_view(base + start_, at - start_);
            // With start_ at 10 and the line feed at 15, the line has 5 bytes, 6 are consumed and
            // start_ moves to 16.
            consumed_ += at + 1 - start_;
            start_ = at + 1;
            return KEL_SUCCESS;
        }
        if (eof_) {
            // An input ending in a line feed has nothing left here, so no empty last line appears.
            // Otherwise the rest is handed out once, and the next call finds start_ equal to end_.
            if (start_ == end_) return KEL_EOF;
            *line = std::string_view(base + start_, end_ - start_);
            consumed_ += end_ - start_;
            start_ = end_;
            return KEL_SUCCESS;
        }
        // Keep the unfinished line at the front and read behind it, growing up to the limit.
        std::size_t pending = end_ - start_;
        if (start_ > 0) {
            // The two ranges can overlap, which memcpy does not allow.
            std::memmove(buf_.data(), buf_.data() + start_, pending);
            start_ = 0;
            end_ = pending;
        }
        scanned = end_;
        if (end_ == buf_.size()) {
            if (buf_.size() > kMaxLine) return KEL_ENOSPC;
            buf_.resize(buf_.size() * 2);
        }
        kel_size_t n = buf_.size() - end_;
        kel_status_t rv = in_.read(buf_.data() + end_, &n);
        // The end is only noted, with n at 0; the next round searches what is left and hands it
        // out.
        if (rv == KEL_EOF) {
            eof_ = true;
        } else if (rv != KEL_SUCCESS) {
            return rv;
        }
        end_ += n;
    }
}

void write_out(std::string_view bytes) {
    fwrite(bytes.data(), 1, bytes.size(), stdout);
}

const char *module_failure(const Context &ctx, kel_status_t rv, const char *family,
                           const char *name) {
    if (rv != KEL_EMODULE && rv != KEL_ESYMNOTFOUND) return nullptr;
    // The module's file name as the front ends form it from the family and the name.
    const char *module = kel_psprintf(ctx.pool, "kel_%s_%s-1.so", family, name);
    // The text may lie in this local buffer, so it is copied to the pool before returning. The
    // result is also null when the module name could not be formed.
    char why[2048];
    return module ? kel_pstrdup(ctx.pool, kex_dso_error(module, why, sizeof why)) : nullptr;
}

}  // namespace kel::cli
