// SPDX-License-Identifier: MIT
// kel iconv: a file or standard input converted from one character set to another, streamed
// through a translator in bounded memory.
#include <stdio.h>

#include <string>

#include "commands.h"
#include "kel_xlate.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel iconv --from CHARSET --to CHARSET [FILE]\n"
    "\n"
    "Converts FILE (standard input when none, or \"-\") from one character set to the other\n"
    "and writes the result to standard output, in pieces, so any size of input works.\n"
    "Character sets are named as iconv names them (UTF-8, ISO-8859-15, UTF-16LE, CP1252, ...;\n"
    "\"iconv --list\" shows them).\n"
    "\n"
    "  --from CHARSET   the character set of the input\n"
    "  --to CHARSET     the character set to write\n"
    "\n"
    "Exit status 1 for an unknown character set, an invalid input sequence or a character\n"
    "the target set cannot hold (with the offset of its first byte), or an input that ends\n"
    "inside a character; what was converted before is written.\n";

constexpr std::size_t kInChunk = std::size_t{1} << 16;
// Room for one conversion step; the worst widening (one byte to a four-byte unit, plus a
// byte-order mark) fits many times over.
constexpr std::size_t kOutChunk = std::size_t{1} << 18;

struct Stream {
    Context &ctx;
    Input &in;
    kel_xlate_t *xlate;
    std::string out = std::string(kOutChunk, '\0');
    std::uint64_t consumed = 0;  // input bytes converted so far

    // Converts as much of *data as makes whole characters; what stays is an incomplete tail.
    // Returns kContinue, or an exit status after reporting.
    int convert(std::string_view *data) {
        for (;;) {
            kel_size_t in_left = data->size();
            kel_size_t out_left = out.size();
            kel_status_t rv =
                kel_xlate_conv_buffer(xlate, data->data(), &in_left, out.data(), &out_left);
            std::size_t used = data->size() - in_left;
            write_out(std::string_view(out.data(), out.size() - out_left));
            consumed += used;
            data->remove_prefix(used);
            if (rv == KEL_INCOMPLETE || (rv == KEL_SUCCESS && data->empty())) return kContinue;
            if (rv != KEL_SUCCESS) {
                return fail(ctx, rv, "converting %s at byte %llu", in.name(),
                            static_cast<unsigned long long>(consumed));
            }
            // KEL_SUCCESS with input left: the output room ran out; go round again.
        }
    }
};

int run(Context &ctx, std::vector<const char *> &args) {
    const char *from = nullptr, *to = nullptr;
    const Option options[] = {{"from", 'f', nullptr, &from}, {"to", 't', nullptr, &to}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (from == nullptr || to == nullptr) return usage(ctx, "both --from and --to are needed");
    if (args.size() > 1) return usage(ctx, "one FILE at most");

    kel_xlate_t *xlate;
    kel_status_t rv = kel_xlate_open(&xlate, to, from, ctx.pool);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "no conversion from %s to %s", from, to);
    Input in;
    const char *path = args.empty() ? nullptr : args[0];
    if (rv = in.open(path, ctx.pool); rv != KEL_SUCCESS) return fail(ctx, rv, "opening %s", path);

    Stream s{ctx, in, xlate};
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
        if (tail > kInChunk) {
            return fail(ctx, KEL_EINVAL, "converting %s at byte %llu", in.name(),
                        static_cast<unsigned long long>(s.consumed));
        }
        buf.replace(0, tail, data);
    }
    if (tail != 0) {
        return fail(ctx, KEL_INCOMPLETE, "%s ends inside a character at byte %llu", in.name(),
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
