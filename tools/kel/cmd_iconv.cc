// SPDX-License-Identifier: MIT
// kel iconv: a file or standard input converted from one character set to another, streamed
// through a translator in bounded memory; and the list of the character sets iconv knows.
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "commands.h"
#include "kel_xlate.h"

extern char **environ;

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel iconv --from CHARSET --to CHARSET [-c] [FILE]\n"
    "       kel iconv --list\n"
    "\n"
    "Converts FILE (standard input when none, or \"-\") from one character set to the other\n"
    "and writes the result to standard output, in pieces, so any size of input works.\n"
    "Character sets are named as iconv names them (UTF-8, ISO-8859-15, UTF-16LE, CP1252, ...;\n"
    "--list shows them).\n"
    "\n"
    "  -f, --from CHARSET   the character set of the input\n"
    "  -t, --to CHARSET     the character set to write\n"
    "  -c, --drop           leave out characters the target set cannot hold, and bytes that\n"
    "                       are not valid in the input's set, instead of stopping there\n"
    "  -l, --list           list the character sets iconv knows, as \"iconv -l\" does\n"
    "\n"
    "Exit status 1 for an unknown character set, an input that cannot be converted (without\n"
    "-c: an invalid input sequence or a character the target set cannot hold) or that ends\n"
    "inside a character; the message names the offset of the first byte concerned, and what\n"
    "was converted before it is written.\n";

constexpr std::size_t kInChunk = std::size_t{1} << 16;
// Room for one conversion step; the worst widening (one byte to a four-byte unit, plus a
// byte-order mark) fits many times over.
constexpr std::size_t kOutChunk = std::size_t{1} << 18;
// Bytes after a failing offset tried to tell a bad input sequence from a character the target
// set lacks; longer than any character of any set.
constexpr std::size_t kProbeBytes = 64;

struct Stream {
    Context &ctx;
    Input &in;
    kel_xlate_t *xlate;
    const char *from;
    const char *to;
    bool drop;
    std::string out = std::string(kOutChunk, '\0');
    std::uint64_t consumed = 0;  // input bytes converted (or dropped) so far

    // Reports the input at the offset consumed, where data starts, as not convertible: either
    // it is no valid sequence of the input's set, or the target set has no such character.
    // A fresh translator to a Unicode form, which holds every character, tells the two apart;
    // never to the very name of the input's set, which would copy bytes without a look.
    int cannot_convert(std::string_view data) {
        auto at = static_cast<unsigned long long>(consumed);
        const char *unicode = strcmp(from, "UTF-8") == 0 ? "UTF-16LE" : "UTF-8";
        kel_xlate_t *probe;
        if (kel_xlate_open(&probe, unicode, from, ctx.pool) == KEL_SUCCESS) {
            char room[kProbeBytes * 8];
            kel_size_t in_left = std::min(data.size(), kProbeBytes), out_left = sizeof room;
            kel_size_t given = in_left;
            kel_status_t rv = kel_xlate_conv_buffer(probe, data.data(), &in_left, room, &out_left);
            kel_xlate_close(probe);
            if (rv == KEL_EINVAL && in_left == given) {
                return fail_plain(ctx, "%s: cannot convert byte %llu: it is not valid %s",
                                  in.name(), at, from);
            }
            return fail_plain(ctx,
                              "%s: cannot convert the character at byte %llu: %s has no such "
                              "character",
                              in.name(), at, to);
        }
        return fail_plain(ctx, "%s: cannot convert the input at byte %llu from %s to %s", in.name(),
                          at, from, to);
    }

    // Converts as much of *data as makes whole characters; what stays is an incomplete tail.
    // Returns kContinue, or an exit status after reporting.
    int convert(std::string_view *data) {
        for (;;) {
            kel_size_t in_left = data->size();
            kel_size_t out_left = out.size();
            kel_status_t rv =
                kel_xlate_conv_buffer(xlate, data->data(), &in_left, out.data(), &out_left);
            std::size_t used = data->size() - in_left, made = out.size() - out_left;
            write_out(std::string_view(out.data(), made));
            consumed += used;
            data->remove_prefix(used);
            if (rv == KEL_INCOMPLETE || (rv == KEL_SUCCESS && data->empty())) return kContinue;
            if (rv == KEL_EINVAL) {
                // Dropping, iconv skips what it cannot convert and says so at the end of the
                // step; only a step that got nowhere is a failure.
                if (drop && (used > 0 || made > 0)) continue;
                return cannot_convert(*data);
            }
            if (rv != KEL_SUCCESS) {
                return fail(ctx, rv, "%s: converting at byte %llu", in.name(),
                            static_cast<unsigned long long>(consumed));
            }
            // KEL_SUCCESS with input left: the output room ran out; go round again.
        }
    }
};

// The list of the character sets: glibc keeps it in files of its own, so its iconv program
// reads and prints it.
int list(Context &ctx) {
    char name[] = "iconv", flag[] = "-l";
    char *argv[] = {name, flag, nullptr};
    fflush(stdout);
    pid_t pid;
    if (int rv = posix_spawnp(&pid, name, nullptr, nullptr, argv, environ); rv != 0) {
        return fail(ctx, rv, "running iconv -l to list the character sets");
    }
    int st;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return fail(ctx, errno, "waiting for iconv -l");
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        return fail_plain(ctx, "iconv -l failed to list the character sets");
    }
    return kExitOk;
}

// The target name that makes iconv leave out what it cannot convert.
std::string dropping(const char *to) {
    std::string name = to;
    name += strstr(to, "//") != nullptr ? ",IGNORE" : "//IGNORE";
    return name;
}

int run(Context &ctx, std::vector<const char *> &args) {
    const char *from = nullptr, *to = nullptr;
    bool drop = false, listing = false;
    const Option options[] = {{"from", 'f', nullptr, &from},
                              {"to", 't', nullptr, &to},
                              {"drop", 'c', &drop, nullptr},
                              {"list", 'l', &listing, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (listing) {
        if (from != nullptr || to != nullptr || drop || !args.empty()) {
            return usage(ctx, "--list takes no other options and no FILE");
        }
        return list(ctx);
    }
    if (from == nullptr || to == nullptr) return usage(ctx, "both --from and --to are needed");
    if (args.size() > 1) return usage(ctx, "one FILE at most");

    kel_xlate_t *xlate;
    std::string target = drop ? dropping(to) : to;
    kel_status_t rv = kel_xlate_open(&xlate, target.c_str(), from, ctx.pool);
    if (rv == KEL_EINVAL)
        return fail_plain(ctx, "iconv knows no conversion from %s to %s", from, to);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "no conversion from %s to %s", from, to);
    Input in;
    const char *path = args.empty() ? nullptr : args[0];
    if (rv = in.open(path, ctx.pool); rv != KEL_SUCCESS) return fail(ctx, rv, "opening %s", path);

    Stream s{ctx, in, xlate, from, to, drop};
    std::string buf(kInChunk * 2, '\0');
    std::size_t tail = 0;  // bytes of an unfinished character kept at the front of buf
    for (;;) {
        kel_size_t n = kInChunk;
        rv = in.read(buf.data() + tail, &n);
        if (rv == KEL_EOF) break;
        if (rv != KEL_SUCCESS) return fail(ctx, rv, "reading %s", in.name());
        std::string_view data(buf.data(), tail + n);
        if (int rc = s.convert(&data); rc != kContinue) return rc;
        // No character set has characters of more than a few bytes, so the tail stays small.
        tail = data.size();
        if (tail > kInChunk) return s.cannot_convert(data);
        buf.replace(0, tail, data);
    }
    if (tail != 0) {
        return fail_plain(ctx, "%s: incomplete character at the end, from byte %llu", in.name(),
                          static_cast<unsigned long long>(s.consumed));
    }
    // Return to the initial shift state, for stateful targets such as ISO-2022-JP.
    kel_size_t in_left = 0, out_left = s.out.size();
    rv = kel_xlate_conv_buffer(xlate, nullptr, &in_left, s.out.data(), &out_left);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "ending the conversion of %s", in.name());
    write_out(std::string_view(s.out.data(), s.out.size() - out_left));
    return kExitOk;
}

}  // namespace

const Command kIconvCommand = {"iconv", "conversion between character sets", kHelp, run};

}  // namespace kel::cli
