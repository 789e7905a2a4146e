// SPDX-License-Identifier: MIT
// kel digest: MD4, MD5 and SHA-1 digests of files, in the form md5sum and sha1sum read back.
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>

#include "commands.h"
#include "kel_md4.h"
#include "kel_md5.h"
#include "kel_sha1.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel digest md4|md5|sha1 [FILE...]\n"
    "\n"
    "Prints the digest of each FILE (standard input when none, or for \"-\") as one line:\n"
    "the digest in lower-case hexadecimal, two spaces and the name, the form \"md5sum -c\"\n"
    "and \"sha1sum -c\" check. A name holding a backslash or a line feed is written with\n"
    "those escaped (\\\\ and \\n) and the line starts with a backslash, as those programs do.\n"
    "\n"
    "MD4 and MD5 are broken for security uses: they serve as checksums, and for older\n"
    "formats that need them.\n"
    "\n"
    "Exit status 1 when a FILE cannot be read (the others are still digested).\n";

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
    kel_status_t (*digest)(Input &in, std::string &buf, std::string *hex);
};
constexpr Algorithm kAlgorithms[] = {
    {"md4", digest_input<Md4>}, {"md5", digest_input<Md5>}, {"sha1", digest_input<Sha1>}};

// One line of output, the name escaped as the checking programs expect.
void print_line(const std::string &hex, const char *name) {
    std::string line, escaped;
    bool special = false;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '\\') {
            escaped += "\\\\";
            special = true;
        } else if (*p == '\n') {
            escaped += "\\n";
            special = true;
        } else {
            escaped += *p;
        }
    }
    if (special) line += '\\';
    line += hex + "  " + escaped + "\n";
    write_out(line);
}

int run(Context &ctx, std::vector<const char *> &args) {
    if (int rc = parse(ctx, {}, args); rc != kContinue) return rc;
    if (args.empty()) return usage(ctx, "which digest: md4, md5 or sha1?");
    const Algorithm *alg = nullptr;
    for (const Algorithm &a : kAlgorithms) {
        if (strcmp(a.name, args[0]) == 0) alg = &a;
    }
    if (alg == nullptr) return usage(ctx, "no digest '%s' (md4, md5 or sha1)", args[0]);
    std::vector<const char *> files(args.begin() + 1, args.end());
    if (files.empty()) files.push_back("-");
    std::string buf(kReadChunk, '\0');
    int status = kExitOk;
    for (const char *file : files) {
        Input in;
        std::string hex;
        kel_status_t rv = in.open(file, ctx.pool);
        if (rv == KEL_SUCCESS) rv = alg->digest(in, buf, &hex);
        if (rv != KEL_SUCCESS) {
            fflush(stdout);
            status = fail(ctx, rv, "%s", file);
            continue;
        }
        print_line(hex, file);
    }
    return status;
}

}  // namespace

const Command kDigestCommand = {"digest", "MD4, MD5 and SHA-1 digests of files", kHelp, run};

}  // namespace kel::cli
