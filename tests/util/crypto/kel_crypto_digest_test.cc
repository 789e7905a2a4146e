// SPDX-License-Identifier: MIT
// Tests of the MD4, MD5 and SHA-1 digests: the RFC 1320, RFC 1321 and FIPS 180-1 suites, every
// length and split against OpenSSL, translated input against iconv, the context rules, and
// both SHA-1 transforms (portable and SHA instructions) through whole digests.
#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kel_md4.h"
#include "kel_md5.h"
#include "kel_sha1.h"
#include "kel_test.h"
#include "kel_xlate.h"
#include "kel_crypto_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes two lowercase digits per byte, high half first, so 0x0a becomes "0a" and the result has
// 2n characters. That is the form of the published digests below, so results compare as plain
// strings.
std::string hex(const unsigned char *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Takes the characters without a terminator, so "" gives an empty vector. Its data() may be null,
// and the empty message then reaches the digests as that pointer with length 0.
Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A digest under test: hashes a message given as pieces, the cut points being offsets into it.
struct Algo {
    // Only labels failures. Tests match a digest to its expected value by peer, which the SHA-1
    // entries share.
    const char *name;
    const char *peer;  // OpenSSL's name
    // The cuts must ascend and stay within the message: each piece is cut - at in unsigned
    // arithmetic, which would wrap for a smaller cut. Equal cuts are allowed and give an empty
    // update.
    std::string (*hash)(const Bytes &msg, const std::vector<std::size_t> &cuts);
};

// The digest's functions are template arguments, so each instantiation is an ordinary function
// whose address fits Algo::hash. For 10 bytes and cuts {3, 5} the updates take 3, 2 and 5 bytes.
template <typename Ctx, kel_status_t (*Init)(Ctx *),
          kel_status_t (*Update)(Ctx *, const unsigned char *, kel_size_t),
          kel_status_t (*Final)(unsigned char *, Ctx *)>
std::string md_pieces(const Bytes &msg, const std::vector<std::size_t> &cuts) {
    Ctx ctx;
    EXPECT_EQ(Init(&ctx), KEL_SUCCESS);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        EXPECT_EQ(Update(&ctx, msg.data() + at, cut - at), KEL_SUCCESS);
        at = cut;
    }
    // The rest after the last cut: the whole message when there are no cuts, an empty update when
    // the last cut is the message's end.
    EXPECT_EQ(Update(&ctx, msg.data() + at, msg.size() - at), KEL_SUCCESS);
    // MD4 and MD5 both give 16 bytes, so one buffer size serves both instantiations.
    unsigned char d[16];
    EXPECT_EQ(Final(d, &ctx), KEL_SUCCESS);
    return hex(d, sizeof d);
}

// SHA-1 through the exported functions, or straight over one transform.
template <void (*Update)(kel_sha1_ctx_t *, const unsigned char *, unsigned int),
          void (*Final)(unsigned char *, kel_sha1_ctx_t *)>
std::string sha1_pieces(const Bytes &msg, const std::vector<std::size_t> &cuts) {
    kel_sha1_ctx_t ctx;
    kel_sha1_init(&ctx);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // These updates return nothing, so only the digest shows a failure. Their length is an
        // unsigned int; the longest message here, a million bytes, fits the narrowing cast.
        Update(&ctx, msg.data() + at, static_cast<unsigned int>(cut - at));
        at = cut;
    }
    Update(&ctx, msg.data() + at, static_cast<unsigned int>(msg.size() - at));
    unsigned char d[KEL_SHA1_DIGEST_LEN];
    Final(d, &ctx);
    return hex(d, sizeof d);
}

using kel::crypto::sha1_blocks_portable;
using kel::crypto::sha1_final;
using kel::crypto::sha1_update;

const Algo kMd4 = {"MD4", "MD4",
                   md_pieces<kel_md4_ctx_t, kel_md4_init, kel_md4_update, kel_md4_final>};
const Algo kMd5 = {"MD5", "MD5",
                   md_pieces<kel_md5_ctx_t, kel_md5_init, kel_md5_update, kel_md5_final>};
const Algo kSha1 = {"SHA-1", "SHA1", sha1_pieces<kel_sha1_update_binary, kel_sha1_final>};
// The transform is fixed at compile time, so the portable code is tested even on a processor that
// has the SHA instructions.
const Algo kSha1Portable = {
    "SHA-1 portable", "SHA1",
    sha1_pieces<sha1_update<sha1_blocks_portable>, sha1_final<sha1_blocks_portable>>};
#if KEL_SHA1_HAVE_SHANI
using kel::crypto::sha1_blocks_shani;
// Being compiled in does not mean the processor can run it; algos() lists it only after asking the
// processor.
const Algo kSha1Shani = {
    "SHA-1 SHA instructions", "SHA1",
    sha1_pieces<sha1_update<sha1_blocks_shani>, sha1_final<sha1_blocks_shani>>};
#endif

// The transforms to drive: the exported functions always, each SHA-1 transform the processor
// can run.
std::vector<const Algo *> algos() {
    std::vector<const Algo *> v = {&kMd4, &kMd5, &kSha1, &kSha1Portable};
#if KEL_SHA1_HAVE_SHANI
    // Without this run-time check, the special instructions would stop the whole test program on a
    // processor that lacks them.
    if (kel::crypto::sha1_cpu_has_shani()) v.push_back(&kSha1Shani);
#endif
    return v;
}

// OpenSSL's digest of msg; MD4 lives in its legacy provider.
std::string peer_digest(const char *name, const Bytes &msg) {
    // Static, so the providers load on the first call and stay loaded for the later ones.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly stops OpenSSL from loading its default one by itself, so MD5
    // and SHA1 need this line once the legacy provider is in.
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_NE(legacy, nullptr) << "OpenSSL's legacy provider (MD4) did not load";
    EXPECT_NE(deflt, nullptr);
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md, nullptr) << name;
    // EXPECT_NE does not end the function. The empty string returned here matches no digest, so
    // the caller's comparison fails too.
    if (md == nullptr) return "";
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Sets n to the digest's real length, 16 or 20 bytes here, so hex() leaves out the unused part
    // of the buffer.
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out, &n, md, nullptr), 1);
    EVP_MD_free(md);
    return hex(out, n);
}

// A message of every byte value in a shuffled order.
Bytes pattern(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Each byte is the low eight bits of one draw. The standard fixes this generator's output, so
    // a length and seed give the same message on every run.
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    return b;
}

TEST(DigestTest, StandardSuites) {
    const std::string digits = "1234567890";
    std::string eighty;
    // Eighty bytes, more than one 64-byte block, so this input also tests carrying state from
    // block to block.
    for (int i = 0; i < 8; ++i) eighty += digits;
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct Case {
        const Algo *algo;
        std::string input, digest;
    } cases[] = {
        // RFC 1320, appendix A.5
        {&kMd4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {&kMd4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {&kMd4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {&kMd4, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {&kMd4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {&kMd4, alnum, "043f8582f241db351ce627e153e7f0e4"},
        {&kMd4, eighty, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        // RFC 1321, appendix A.5
        {&kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {&kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {&kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {&kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {&kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {&kMd5, alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {&kMd5, eighty, "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180-1, appendices A to C
        {&kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {&kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&kSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {&kSha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case &c : cases) {
        // Cut to 20 characters so that the input of a million letters does not flood a failure
        // message.
        SCOPED_TRACE(std::string(c.algo->name) + " of " + c.input.substr(0, 20));
        const Bytes msg = bytes_of(c.input);
        // SHA-1 cases run through every transform.
        for (const Algo *a : algos()) {
            // Compares the peer names, not the pointers: a kSha1 case thereby also picks
            // kSha1Portable and, where listed, kSha1Shani.
            if (strcmp(a->peer, c.algo->peer) != 0) continue;
            EXPECT_EQ(a->hash(msg, {}), c.digest) << a->name;
            // Three pieces, some empty for short input: "abc" is cut at 1 and 1, giving 1, 0 and 2
            // bytes, and the empty message gives three empty updates.
            EXPECT_EQ(a->hash(msg, {msg.size() / 3, msg.size() / 2}), c.digest) << a->name;
        }
        // Sized for SHA-1's 20 bytes, which also holds the 16 of the one-call MD4 and MD5
        // functions checked below.
        unsigned char d[KEL_SHA1_DIGEST_LEN];
        if (c.algo == &kMd4) {
            ASSERT_EQ(kel_md4(d, msg.data(), msg.size()), KEL_SUCCESS);
            EXPECT_EQ(hex(d, KEL_MD4_DIGEST_LEN), c.digest);
        } else if (c.algo == &kMd5) {
            ASSERT_EQ(kel_md5(d, msg.data(), msg.size()), KEL_SUCCESS);
            EXPECT_EQ(hex(d, KEL_MD5_DIGEST_LEN), c.digest);
        }
    }
}

// Lengths 0 to 200 cross every padding case (55, 56, 63, 64, 65 bytes and their multiples);
// each is hashed in two updates split at every point.
TEST(DigestTest, EveryLengthSplitAtEveryPoint) {
    const Bytes all = pattern(200, 1);
    for (const Algo *a : algos()) {
        SCOPED_TRACE(a->name);
        for (std::size_t len = 0; len <= all.size(); ++len) {
            const Bytes msg(all.begin(), all.begin() + len);
            // Computed once per length, outside the loop over cuts: the inner loop makes 20301
            // digests per algorithm, and the peer only 201.
            const std::string want = peer_digest(a->peer, msg);
            for (std::size_t cut = 0; cut <= len; ++cut) {
                // Cut 0 makes the first update empty and cut len the last one; neither may change
                // the digest. The assertion stops at the first mismatch instead of reporting
                // thousands.
                ASSERT_EQ(a->hash(msg, {cut}), want) << "length " << len << " cut " << cut;
            }
        }
    }
}

TEST(DigestTest, PiecesOfEverySize) {
    const Bytes msg = pattern(3001, 2);
    for (const Algo *a : algos()) {
        SCOPED_TRACE(a->name);
        const std::string want = peer_digest(a->peer, msg);
        for (std::size_t piece = 1; piece <= 200; ++piece) {
            std::vector<std::size_t> cuts;
            // Stops before the message's end, so the last piece is not empty: pieces of 200 are
            // cut at 200 to 3000 and leave one byte. Sizes that do not divide 64 reach the block
            // boundaries with varying amounts already buffered.
            for (std::size_t at = piece; at < msg.size(); at += piece) cuts.push_back(at);
            ASSERT_EQ(a->hash(msg, cuts), want) << "pieces of " << piece;
        }
    }
}

// Long random messages in random pieces, where a fault of a transform's message schedule or of
// the multi-block loop would show.
TEST(DigestTest, LongMessagesInRandomPieces) {
    std::mt19937 rng(3);
    for (int round = 0; round < 8; ++round) {
        const Bytes msg = pattern(1 + rng() % 100000, rng());
        std::vector<std::size_t> cuts;
        // A step may be 0, which repeats a cut and adds an empty update. Steps up to 4999 bytes
        // hand many whole blocks to one update. If the first cut is already past the end, the
        // message is hashed in one piece.
        for (std::size_t at = rng() % 5000; at < msg.size(); at += rng() % 5000) cuts.push_back(at);
        for (const Algo *a : algos()) {
            EXPECT_EQ(a->hash(msg, cuts), peer_digest(a->peer, msg)) << a->name;
        }
    }
}

// Both SHA-1 transforms over many blocks at once, against each other and the peer.
TEST(DigestTest, Sha1TransformsAgree) {
#if KEL_SHA1_HAVE_SHANI
    if (!kel::crypto::sha1_cpu_has_shani()) GTEST_SKIP() << "no SHA instructions here";
    const Bytes msg = pattern(64 * 1000, 4);
    // Arbitrary but equal starting states. The transforms are called directly, without padding or
    // a final step, so this compares their raw state after 1000 blocks; the last argument counts
    // blocks, not bytes.
    std::uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    sha1_blocks_portable(a, msg.data(), 1000);
    sha1_blocks_shani(b, msg.data(), 1000);
    // Both sides are read in the machine's own byte order, so this compares the words without
    // being a printed SHA-1 digest.
    EXPECT_EQ(hex(reinterpret_cast<unsigned char *>(a), sizeof a),
              hex(reinterpret_cast<unsigned char *>(b), sizeof b));
#else
    GTEST_SKIP() << "no SHA instruction transform on this architecture";
#endif
}

// Translates with iconv directly, the independent way.
Bytes iconv_bytes(const char *to, const char *from, const Bytes &in) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1 cast to its handle type, not as null.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // As large as the input, which suits only conversions of one byte to one byte. A longer result
    // would run out of room and make iconv return -1.
    Bytes out(in.size());
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    char *op = reinterpret_cast<char *>(out.data());
    std::size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
    EXPECT_EQ(il, 0u);
    iconv_close(cd);
    return out;
}

class DigestXlateTest : public kel::test::PoolTest {};

// Holds one digest's functions as pointers, so the translation checks are written once and run for
// both context types.
template <typename Ctx>
struct MdFns {
    const char *peer;
    kel_status_t (*init)(Ctx *);
    kel_status_t (*set_xlate)(Ctx *, kel_xlate_t *);
    kel_status_t (*update)(Ctx *, const unsigned char *, kel_size_t);
    kel_status_t (*final)(unsigned char *, Ctx *);
};
const MdFns<kel_md4_ctx_t> kMd4Fns = {"MD4", kel_md4_init, kel_md4_set_xlate, kel_md4_update,
                                      kel_md4_final};
const MdFns<kel_md5_ctx_t> kMd5Fns = {"MD5", kel_md5_init, kel_md5_set_xlate, kel_md5_update,
                                      kel_md5_final};

// Hashes msg in pieces of `piece` bytes through xlate.
template <typename Ctx>
std::string translated(const MdFns<Ctx> &f, kel_xlate_t *xlate, const Bytes &msg,
                       std::size_t piece) {
    Ctx ctx;
    f.init(&ctx);
    EXPECT_EQ(f.set_xlate(&ctx, xlate), KEL_SUCCESS);
    // The piece must be above 0 or the loop would not end. The last update takes what is left:
    // 3000 bytes in pieces of 64 make 46 full ones and one of 56.
    for (std::size_t at = 0; at < msg.size(); at += piece)
        f.update(&ctx, msg.data() + at, std::min(piece, msg.size() - at));
    unsigned char d[16];
    EXPECT_EQ(f.final(d, &ctx), KEL_SUCCESS);
    // Final leaves nothing behind, the translator pointer included.
    const Ctx zero{};
    // Compares the whole struct, so a remnant in any field fails, not only one in the digest
    // state.
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
    return hex(d, sizeof d);
}

template <typename Ctx>
void check_translation(const MdFns<Ctx> &f, kel_pool_t *pool) {
    SCOPED_TRACE(f.peer);
    // Latin-1 text to EBCDIC: a table of 256 distinct entries. 3000 bytes cover the translated
    // whole-block path as well as the head and the tail.
    Bytes msg = pattern(3000, 5);
    kel_xlate_t *ebcdic, *identity;
    ASSERT_EQ(kel_xlate_open(&ebcdic, "IBM1047", "ISO-8859-1", pool), KEL_SUCCESS);
    ASSERT_EQ(kel_xlate_open(&identity, "ISO-8859-1", "ISO-8859-1", pool), KEL_SUCCESS);
    const std::string plain = peer_digest(f.peer, msg);
    // Both expected values come from OpenSSL, this one over text converted by iconv, so neither
    // depends on the digest or translation code under test.
    const std::string converted = peer_digest(f.peer, iconv_bytes("IBM1047", "ISO-8859-1", msg));
    // If the two were equal, a digest that ignored its translator would pass the checks below.
    ASSERT_NE(plain, converted);
    // Pieces of 1 and 7 fill a block bit by bit, 63 to 65 lie around its 64 bytes, and 1000 and
    // 3000 bring many whole blocks in one update.
    for (std::size_t piece : {1, 7, 63, 64, 65, 1000, 3000}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(translated(f, identity, msg, piece), plain);
        EXPECT_EQ(translated(f, ebcdic, msg, piece), converted);
        // A null translator is accepted and means no translation, so the digest is that of the
        // original bytes.
        EXPECT_EQ(translated(f, nullptr, msg, piece), plain);
    }
}

TEST_F(DigestXlateTest, SingleByteTranslatorHashesTranslatedBytes) {
    check_translation(kMd4Fns, pool_);
    check_translation(kMd5Fns, pool_);
}

// UTF-8 needs two bytes for Latin-1 characters from 0x80 up, so no table of single bytes can do
// this conversion. The refusal must leave a context already in use as it was.
template <typename Ctx>
void check_refusal(const MdFns<Ctx> &f, kel_pool_t *pool) {
    SCOPED_TRACE(f.peer);
    kel_xlate_t *utf8, *ebcdic;
    ASSERT_EQ(kel_xlate_open(&utf8, "UTF-8", "ISO-8859-1", pool), KEL_SUCCESS);
    ASSERT_EQ(kel_xlate_open(&ebcdic, "IBM1047", "ISO-8859-1", pool), KEL_SUCCESS);
    Ctx ctx;
    f.init(&ctx);
    ASSERT_EQ(f.set_xlate(&ctx, ebcdic), KEL_SUCCESS);
    // Nine bytes are hashed first, so the context holds message data as well as a translator that
    // a refused call could disturb.
    f.update(&ctx, reinterpret_cast<const unsigned char *>("some text"), 9);
    Ctx before;
    // Copies raw bytes, padding included, which the memcmp below relies on; a struct assignment
    // need not copy padding.
    memcpy(&before, &ctx, sizeof ctx);
    EXPECT_EQ(f.set_xlate(&ctx, utf8), KEL_EINVAL);
    EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
    EXPECT_EQ(ctx.xlate, ebcdic);
}

TEST_F(DigestXlateTest, TranslatorInIconvModeIsRefused) {
    check_refusal(kMd4Fns, pool_);
    check_refusal(kMd5Fns, pool_);
}

TEST(DigestTest, Sha1FinalKeepsContextAndUpdateTakesText) {
    kel_sha1_ctx_t ctx;
    kel_sha1_init(&ctx);
    // Takes a string literal without a cast, unlike kel_sha1_update_binary, which takes unsigned
    // bytes.
    kel_sha1_update(&ctx, "ab", 2);
    kel_sha1_update(&ctx, "c", 1);
    unsigned char d[KEL_SHA1_DIGEST_LEN];
    kel_sha1_final(d, &ctx);
    EXPECT_EQ(hex(d, sizeof d), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The count is in bits: three bytes make 24. It is read after the final call, so that call
    // must neither clear the context, as the MD4 and MD5 ones do, nor count the padding it adds.
    EXPECT_EQ(ctx.count_lo, 24u);
    EXPECT_EQ(ctx.count_hi, 0u);
}

}  // namespace
