// SPDX-License-Identifier: MIT
// kel base64: Base64 encoding and decoding of a file or standard input, in bounded memory.
#include <stdio.h>

#include <string>

#include "commands.h"
#include "kel_base64.h"

namespace kel::cli {
namespace {

// parse() prints this for --help. The 76 in the text and kDefaultWrap have to change together, as
// do the options listed here and the table in run().
constexpr const char kHelp[] =
    "usage: kel base64 [-w COLS] [FILE]\n"
    "       kel base64 --decode [FILE]\n"
    "\n"
    "Encodes FILE (standard input when none, or \"-\") in Base64 with the standard alphabet\n"
    "and \"=\" padding, or decodes it. The encoding is cut into lines of 76 characters, as\n"
    "base64(1) writes it.\n"
    "\n"
    "  -d, --decode         decode instead; line breaks and other white space are skipped,\n"
    "                       and missing padding at the end is accepted\n"
    "  -w, --wrap COLS      cut encoded lines after COLS characters instead (0: no line\n"
    "                       breaks, not even at the end)\n"
    "\n"
    "Exit status 1 when the input cannot be read, or on decoding when it holds a character\n"
    "outside the alphabet, data after the padding, or ends in a single character.\n";

constexpr std::size_t kDefaultWrap = 76;
// Input is read in pieces of this many bytes, a multiple of 3 so no group straddles two.
constexpr std::size_t kEncodeChunk = std::size_t{3} << 14;
// Characters gathered before they are decoded, a multiple of 4.
constexpr std::size_t kDecodeChunk = std::size_t{4} << 14;
// Each piece is coded on its own, so it must end on a group boundary: 49152 bytes become exactly
// 65536 characters with no padding in between, and 65536 characters become 49152 bytes.
static_assert(kEncodeChunk % 3 == 0 && kDecodeChunk % 4 == 0);

// Column carries over from piece to piece, so line breaks do not depend on where the pieces end.
// Memory stays bounded because the three strings are used again in each round.
int encode(Context &ctx, Input &in, std::size_t wrap) {
    std::string raw(kEncodeChunk, '\0');
    std::string coded(static_cast<std::size_t>(kel_base64_encode_len(kEncodeChunk)), '\0');
    std::string out;
    std::size_t column = 0, have = 0;
    bool eof = false;
    while (!eof) {
        // Fill the piece, so only the last one can leave a short group.
        while (have < raw.size()) {
            // n goes in as the room left and comes back as the count read. A pipe may give less
            // than asked, so reading goes on until the piece is full or the input ends.
            kel_size_t n = raw.size() - have;
            kel_status_t rv = in.read(raw.data() + have, &n);
            if (rv == KEL_EOF) {
                // This leaves only the inner loop; the bytes gathered so far are still encoded
                // before the outer loop stops.
                eof = true;
                break;
            }
            if (rv != KEL_SUCCESS) return fail(ctx, rv, "reading %s", in.name());
            have += n;
        }
        int len = kel_base64_encode_binary(coded.data(),
                                           reinterpret_cast<const unsigned char *>(raw.data()),
                                           static_cast<int>(have));
        std::string_view text(coded.data(), static_cast<std::size_t>(len - 1));  // without NUL
        have = 0;
        out.clear();
        while (!text.empty()) {
            // Column is below wrap here, so take is at least 1 and the loop advances. With wrap
            // 76, a piece of 65536 characters makes 862 full lines and leaves 24 characters; the
            // next piece then starts by taking 52.
            std::size_t take = wrap == 0 ? text.size() : std::min(text.size(), wrap - column);
            out.append(text.substr(0, take));
            text.remove_prefix(take);
            column += take;
            if (wrap != 0 && column == wrap) {
                out += '\n';
                column = 0;
            }
        }
        write_out(out);
    }
    // Closes a last line that is not full. A full one already got its line feed in the loop, and
    // empty input gets none.
    if (wrap != 0 && column != 0) write_out("\n");
    return kExitOk;
}

// Plain comparisons keep the result independent of the locale, and bytes above 127 simply do not
// match, whether char is signed or not.
bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Decodes and writes what pending holds, then empties it. Pending must hold alphabet characters
// only, and its length must not leave a remainder of 1 when divided by 4.
void flush_decoded(std::string &pending, std::string &plain) {
    // The extra 3 bytes give room for a last short group: 6 characters decode to 4 bytes, and 6 /
    // 4 * 3 + 3 is 6.
    plain.resize(pending.size() / 4 * 3 + 3);
    // The decoder is given no length, so it relies on the NUL that c_str() puts at the end.
    int n =
        kel_base64_decode_binary(reinterpret_cast<unsigned char *>(plain.data()), pending.c_str());
    write_out(std::string_view(plain.data(), static_cast<std::size_t>(n)));
    pending.clear();
}

// Padding is checked and counted but never stored in pending. Earlier pieces are already written
// when a fault turns up later, so a failing run can leave partial output.
int decode(Context &ctx, Input &in) {
    std::string raw(kDecodeChunk, '\0'), pending, plain;
    pending.reserve(kDecodeChunk);
    // Counts raw input bytes from 0 across all reads, white space included, so messages give a
    // position in the input itself.
    std::uint64_t offset = 0;
    std::size_t pads = 0;  // "=" seen; after one, only more padding and white space may follow
    for (;;) {
        kel_size_t n = raw.size();
        kel_status_t rv = in.read(raw.data(), &n);
        if (rv == KEL_EOF) break;
        if (rv != KEL_SUCCESS) return fail(ctx, rv, "reading %s", in.name());
        for (std::size_t i = 0; i < n; ++i, ++offset) {
            char c = raw[i];
            if (is_space(c)) continue;
            if (c == '=') {
                ++pads;
                // Padding fills the last group of four: after two or three characters.
                std::size_t group = pending.size() % 4;
                // For "QQ==" group is 2 and the sums are 3 and 4, both accepted; a third "=" makes
                // 5. After "QUI" one "=" makes 4 and a second is refused. Right after a full
                // group, group is 0 and any "=" is misplaced.
                if (group < 2 || group + pads > 4) {
                    return fail_plain(ctx, "%s: misplaced padding at byte %llu", in.name(),
                                      static_cast<unsigned long long>(offset));
                }
                continue;
            }
            if (!in_alphabet(c)) {
                return fail_plain(ctx, "%s: byte %llu is not Base64", in.name(),
                                  static_cast<unsigned long long>(offset));
            }
            // Comes after the alphabet test, so a foreign byte behind the padding is reported as
            // not Base64.
            if (pads != 0) {
                return fail_plain(ctx, "%s: data after the padding at byte %llu", in.name(),
                                  static_cast<unsigned long long>(offset));
            }
            pending += c;
            // Characters come one at a time, so the test for equality cannot be jumped over, and
            // pending.size() % 4 stays right after the flush.
            if (pending.size() == kDecodeChunk) flush_decoded(pending, plain);
        }
    }
    // One character carries 6 bits, less than a byte. The test stands before the last flush
    // because flush_decoded() must not get such a remainder; two or three left over are fine and
    // give one or two bytes.
    if (pending.size() % 4 == 1) {
        return fail_plain(ctx,
                          "%s: the input ends with a single character, which holds no whole byte",
                          in.name());
    }
    flush_decoded(pending, plain);
    return kExitOk;
}

int run(Context &ctx, std::vector<const char *> &args) {
    bool decoding = false;
    const char *wrap_text = nullptr;
    // An entry sets either its flag or its value pointer; parse() takes one with a null value
    // pointer as a flag.
    const Option options[] = {{"decode", 'd', &decoding, nullptr},
                              {"wrap", 'w', nullptr, &wrap_text}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.size() > 1) return usage(ctx, "one FILE at most");
    std::uint64_t wrap = kDefaultWrap;
    if (wrap_text != nullptr) {
        // Tested after all options are parsed, so "-w 10 -d" and "-d -w 10" are refused alike.
        if (decoding) return usage(ctx, "--wrap is for encoding");
        // A 0 passes and means no line breaks. Without the option wrap keeps its default.
        if (!parse_uint(wrap_text, 1u << 30, &wrap)) {
            return usage(ctx, "--wrap needs a number of columns, not '%s'", wrap_text);
        }
    }
    Input in;
    const char *path = args.empty() ? nullptr : args[0];
    if (kel_status_t rv = in.open(path, ctx.pool); rv != KEL_SUCCESS) {
        // path is not null here, since open() succeeds at once for a null path.
        return fail(ctx, rv, "opening %s", path);
    }
    return decoding ? decode(ctx, in) : encode(ctx, in, static_cast<std::size_t>(wrap));
}

}  // namespace

// kHelp and run are private to this file and are reached through this entry.
const Command kBase64Command = {"base64", "Base64 encoding and decoding", kHelp, run};

}  // namespace kel::cli
