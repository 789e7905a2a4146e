// SPDX-License-Identifier: MIT
// Tests of the password forms: MD5-crypt against an independent implementation that is itself
// checked against libcrypt's "$1$", the SHA-1 form against OpenSSL, bcrypt against libcrypt and
// the published vectors, and validation of every form against right, wrong, empty, cut and
// oversized hashes.
#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kel_passwd.h"

namespace {

// Checks the library's password encoders and kel_password_validate against results computed by
// other means. md5_of feeds reference_md5_crypt, which takes its magic as a parameter, so one body
// of code can be compared with libcrypt under "$1$" and then judge kel_md5_encode under "$kel1$".
// The bcrypt tests rest on kSalt and libcrypt_setting holding the same sixteen salt bytes.
// stored_hashes mixes computed hashes with fixed vectors and supplies the tests of matching and of
// cut or altered hashes.
std::string md5_of(const std::string &s) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char *>(d), n);
}

// MD5-crypt written from its definition over whole strings and OpenSSL's MD5: every message is
// built as a string and hashed at once, where the library hashes incrementally. magic is "$1$"
// (to check this implementation against libcrypt) or "$kel1$"; salt is the bare salt.
std::string reference_md5_crypt(const std::string &pw, const std::string &salt,
                                const std::string &magic) {
    const std::string alt = md5_of(pw + salt + pw);
    std::string msg = pw + magic + salt;
    // One byte of alt goes in for each byte of the password, restarting alt every 16. A 17-byte
    // password adds all 16 bytes and then the first one again; an empty password adds nothing.
    for (int left = static_cast<int>(pw.size()); left > 0; left -= 16)
        msg += alt.substr(0, std::min(left, 16));
    // Walks the bits of the password's length from the lowest: a 1 adds a NUL, a 0 adds the first
    // character. Length 8 (binary 1000) adds pw[0] three times and then one NUL.
    for (std::size_t i = pw.size(); i != 0; i >>= 1) msg += (i & 1) ? '\0' : pw[0];
    std::string f = md5_of(msg);
    // Even rounds begin with the last digest and end with the password, odd rounds the reverse.
    // The salt is left out when i divides by 3 and the extra password when it divides by 7, so
    // round 0 hashes f + pw and round 1 hashes pw + salt + pw + f.
    for (int i = 0; i < 1000; ++i) {
        std::string m = (i & 1) ? pw : f;
        if (i % 3) m += salt;
        if (i % 7) m += pw;
        m += (i & 1) ? f : pw;
        f = md5_of(m);
    }
    static const char itoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The cast matters where char is signed: a digest byte of 0x80 or more would otherwise widen
    // to a negative int and spoil the bits it is combined with.
    auto byte = [&](int k) { return static_cast<unsigned char>(f[k]); };
    std::string out = magic + salt + "$";
    // Writes the lowest six bits first, unlike base64, which starts from the highest.
    auto put = [&](unsigned long v, int n) {
        for (; n > 0; --n, v >>= 6) out += itoa64[v & 63];
    };
    // The last group ends in byte 5, not 16, and byte 11 is left to be written alone. Five groups
    // of four characters and a final two make 22; the very last character holds just two bits, so
    // it is one of "./01".
    const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (const auto &g : groups) put((byte(g[0]) << 16) | (byte(g[1]) << 8) | byte(g[2]), 4);
    put(byte(11), 2);
    return out;
}

std::string libcrypt(const std::string &pw, const std::string &setting) {
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof *data);
    const char *h = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof *data);
    // h points into data, so the text is copied into the returned string before data is freed. A
    // refusal by libcrypt becomes an empty string.
    return h ? h : "";
}

std::string libcrypt_setting(const char *prefix, unsigned long count) {
    char out[CRYPT_GENSALT_OUTPUT_SIZE];
    // The salt bytes are fixed so that the setting is the same on every run and agrees with kSalt.
    const char *s = crypt_gensalt_rn(prefix, count, "0123456789abcdef", 16, out, sizeof out);
    return s ? s : "";
}

std::string md5_encode(const std::string &pw, const std::string &salt) {
    char out[KEL_MD5_PASSWORD_BUFSIZE];
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(kel_md5_encode(pw.c_str(), salt.c_str(), out, sizeof out), KEL_SUCCESS);
    return out;
}

// Lengths at, just over and at twice the 16-byte digest, where the loop that repeats alt changes
// its number of passes. kMd5Cases copies these during static initialisation, so they must stay
// defined above it.
const std::string k16(16, 'p'), k17 = "0123456789abcdefX", k32 = "correct horse battery staple!!!!";

struct Md5Case {
    std::string pw, salt;
    bool libcrypt_salt = true;  // libcrypt's "$1$" takes only salts of its alphabet
};
// Salts here stay within eight bytes and hold no dollar, because the reference uses its salt uncut
// while the encoder shortens it.
const Md5Case kMd5Cases[] = {
    {"", ""},
    {"", "saltsalt"},
    {"a", "x"},
    {"password", "12345678"},
    {k16, "abc"},
    {k17, "abcdefgh"},
    {k32, "./AZaz09"},
    {std::string(100, 'q'), "s"},
    {"\xc3\xa9t\xc3\xa9 \xff", "./xyz"},
    {"pw", "\x80s@lt", false},
};

TEST(Md5CryptTest, ReferenceAgreesWithLibcrypt) {
    for (const Md5Case &c : kMd5Cases) {
        if (!c.libcrypt_salt) continue;
        SCOPED_TRACE(c.pw + " / " + c.salt);
        EXPECT_EQ(reference_md5_crypt(c.pw, c.salt, "$1$"), libcrypt(c.pw, "$1$" + c.salt + "$"));
    }
}

TEST(Md5CryptTest, MatchesReference) {
    for (const Md5Case &c : kMd5Cases) {
        SCOPED_TRACE(c.pw + " / " + c.salt);
        const std::string want = reference_md5_crypt(c.pw, c.salt, KEL_MD5_PASSWORD_PREFIX);
        EXPECT_EQ(md5_encode(c.pw, c.salt), want);
        // The same from the salt with the magic, and from a whole stored hash.
        EXPECT_EQ(md5_encode(c.pw, KEL_MD5_PASSWORD_PREFIX + c.salt), want);
        EXPECT_EQ(md5_encode(c.pw, want), want);
        EXPECT_EQ(md5_encode(c.pw, c.salt + "$trailing"), want);
    }
}

// In the last case "$1$" is not the encoder's magic, so its leading dollar ends the salt at once
// and the salt is empty.
TEST(Md5CryptTest, SaltIsCutAtEightCharactersOrTheFirstDollar) {
    const std::string want = reference_md5_crypt("pw", "abcdefgh", KEL_MD5_PASSWORD_PREFIX);
    EXPECT_EQ(md5_encode("pw", "abcdefghi"), want);
    EXPECT_EQ(md5_encode("pw", "abcdefghijklmnopqrstuvwxyz"), want);
    EXPECT_EQ(md5_encode("pw", "$kel1$abcdefghXYZ$hash"), want);
    EXPECT_EQ(md5_encode("pw", "ab$cd"), reference_md5_crypt("pw", "ab", KEL_MD5_PASSWORD_PREFIX));
    EXPECT_EQ(md5_encode("pw", "$kel1$"), reference_md5_crypt("pw", "", KEL_MD5_PASSWORD_PREFIX));
    // Only the exact magic is skipped.
    EXPECT_EQ(md5_encode("pw", "$1$abc"), reference_md5_crypt("pw", "", KEL_MD5_PASSWORD_PREFIX));
}

TEST(Md5CryptTest, ResultBufferSizes) {
    const std::string full = reference_md5_crypt("pw", "abcdefgh", KEL_MD5_PASSWORD_PREFIX);
    // 37 characters: 6 of magic, 8 of salt, a dollar and 22 of digest. The sizes below are chosen
    // around this number.
    ASSERT_EQ(full.size(), static_cast<std::size_t>(KEL_MD5_PASSWORD_MAX));
    struct Case {
        // From 38 down the text is cut to nbytes - 2 characters and the call still reports
        // success. A 38-byte buffer thus yields 36 characters, not the 37 that would fit with a
        // terminator.
        kel_size_t nbytes;
        std::size_t chars;  // characters written before the terminator; none at all below 2
    } cases[] = {{39, 37}, {38, 36}, {30, 28}, {3, 1}, {2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nbytes);
        // Four bytes beyond the size passed to the encoder act as a guard. The check below also
        // covers unused bytes inside that size, so the encoder may not pad.
        std::vector<char> buf(c.nbytes + 4, '#');
        EXPECT_EQ(kel_md5_encode("pw", "abcdefgh", buf.data(), c.nbytes), KEL_SUCCESS);
        EXPECT_EQ(std::string(buf.data()), full.substr(0, c.chars));
        EXPECT_TRUE(
            std::all_of(buf.begin() + c.chars + 1, buf.end(), [](char x) { return x == '#'; }));
    }
    // At these sizes not even a terminator is written, so the buffer is compared by length.
    for (kel_size_t n : {0, 1}) {
        char buf[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(kel_md5_encode("pw", "abcdefgh", buf, n), KEL_SUCCESS);
        EXPECT_EQ(std::string(buf, 4), "####");
    }
}

std::string openssl_sha1_form(const std::string &clear) {
    unsigned char d[20];
    unsigned int n = 0;
    EVP_Digest(clear.data(), clear.size(), d, &n, EVP_sha1(), nullptr);
    unsigned char b64[64];
    EVP_EncodeBlock(b64, d, static_cast<int>(n));
    // EVP_EncodeBlock ends its output with a NUL, which lets b64 be read as a string. The 20-byte
    // digest becomes 28 characters, 33 with the prefix.
    return std::string("{SHA}") + reinterpret_cast<char *>(b64);
}

TEST(Sha1FormTest, MatchesOpenSsl) {
    for (const std::string &clear :
         {std::string(), std::string("abc"), std::string("{SHA}abc"), std::string("password"),
          std::string(1000, 'z'), std::string("nul\0inside", 10)}) {
        SCOPED_TRACE(clear);
        char out[KEL_SHA1_PASSWORD_BUFSIZE + 8];
        memset(out, '#', sizeof out);
        // The length is passed explicitly, so the bytes after an embedded NUL are hashed too.
        kel_sha1_base64(clear.data(), static_cast<int>(clear.size()), out);
        EXPECT_EQ(std::string(out), openssl_sha1_form(clear));
        EXPECT_EQ(strlen(out), 33u);
        // 20 bytes are six groups of three and two left over, hence a single "=" at the end.
        EXPECT_EQ(out[32], '=');
        EXPECT_EQ(out[KEL_SHA1_PASSWORD_BUFSIZE], '#');
    }
    EXPECT_EQ(openssl_sha1_form("abc"), "{SHA}qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // Starts non-empty so that the check proves the call itself wrote the terminator for a
    // negative length.
    char out[KEL_SHA1_PASSWORD_BUFSIZE] = "x";
    kel_sha1_base64("abc", -1, out);
    EXPECT_EQ(std::string(out), "");
}

const unsigned char kSalt[17] = "0123456789abcdef";

std::string bcrypt(const std::string &pw, unsigned count) {
    char out[KEL_BCRYPT_PASSWORD_BUFSIZE];
    EXPECT_EQ(kel_bcrypt_encode(pw.c_str(), count, kSalt, 16, out, sizeof out), KEL_SUCCESS);
    return out;
}

TEST(BcryptTest, MatchesLibcrypt) {
    for (unsigned cost : {4u, 10u}) {
        SCOPED_TRACE(cost);
        for (const char *pw : {"", "U*U", "a longer password with spaces"}) {
            const std::string h = bcrypt(pw, cost);
            EXPECT_EQ(h, libcrypt(pw, libcrypt_setting("$2y$", cost)));
            // 7 characters of prefix and cost, 22 of salt and 31 of digest.
            EXPECT_EQ(h.size(), 60u);
            EXPECT_EQ(h.substr(0, 7), cost == 4 ? "$2y$04$" : "$2y$10$");
        }
    }
}

TEST(BcryptTest, RefusalsPassLibcryptsErrno) {
    char out[KEL_BCRYPT_PASSWORD_BUFSIZE];
    struct Case {
        const char *what;
        std::string pw;
        unsigned count;
        kel_size_t salt_len, out_len;
        kel_status_t want;
    } cases[] = {
        {"cost 3", "pw", 3, 16, sizeof out, KEL_EINVAL},
        {"cost 32", "pw", 32, 16, sizeof out, KEL_EINVAL},
        {"15 salt bytes", "pw", 4, 15, sizeof out, KEL_EINVAL},
        {"password of 600 bytes", std::string(600, 'p'), 4, 16, sizeof out, KEL_ERANGE},
        {"60-byte buffer", "pw", 4, 16, 60, KEL_ERANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Refilled for each case, so an empty string afterwards must come from the refusal itself.
        // The 60-byte case fails by one: the hash has 60 characters and needs a terminator as
        // well.
        memset(out, '#', sizeof out);
        EXPECT_EQ(kel_bcrypt_encode(c.pw.c_str(), c.count, kSalt, c.salt_len, out, c.out_len),
                  c.want);
        EXPECT_EQ(out[0], '\0');
    }
    // The default cost, and libcrypt's own salt.
    EXPECT_EQ(kel_bcrypt_encode("pw", 0, kSalt, 16, out, sizeof out), KEL_SUCCESS);
    EXPECT_EQ(kel_password_validate("pw", out), KEL_SUCCESS);
    // With a null salt the hash can't be predicted, so it is checked by validating it.
    EXPECT_EQ(kel_bcrypt_encode("pw", 4, nullptr, 0, out, sizeof out), KEL_SUCCESS);
    EXPECT_EQ(kel_password_validate("pw", out), KEL_SUCCESS);
}

struct Stored {
    const char *form;
    std::string password, hash;
    // The truncation test validates once per character of the hash, and each step of bcrypt cost
    // doubles the work: cost 10 takes 32 times as long as cost 5.
    bool cheap;  // cheap enough to try every truncation of
};

std::vector<Stored> stored_hashes() {
    return {
        {"MD5-crypt", "password", reference_md5_crypt("password", "12345678", "$kel1$"), true},
        {"MD5-crypt, empty salt", "x", reference_md5_crypt("x", "", "$kel1$"), true},
        {"SHA-1", "abc", "{SHA}qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", true},
        {"bcrypt $2y$", "pw", libcrypt("pw", libcrypt_setting("$2y$", 4)), true},
        {"bcrypt $2b$", "pw", libcrypt("pw", libcrypt_setting("$2b$", 4)), true},
        // Published bcrypt vectors.
        {"bcrypt $2a$", "U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
         true},
        {"bcrypt $2a$, empty", "", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy",
         true},
        {"bcrypt cost 10", "secret", bcrypt("secret", 10), false},
        {"$1$", "pw", libcrypt("pw", "$1$saltsalt$"), true},
        // The published SHA-crypt vectors.
        {"$5$", "Hello world!", "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5", true},
        {"$6$", "Hello world!",
         "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/"
         "O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1",
         true},
        {"$y$", "pw", libcrypt("pw", libcrypt_setting("$y$", 0)), false},
    };
}

TEST(PasswordValidateTest, EveryFormMatchesItsPasswordOnly) {
    for (const Stored &s : stored_hashes()) {
        SCOPED_TRACE(s.form);
        // An empty hash means that libcrypt refused the form; stopping here keeps that apart from
        // a failed match.
        ASSERT_FALSE(s.hash.empty());
        EXPECT_EQ(kel_password_validate(s.password.c_str(), s.hash.c_str()), KEL_SUCCESS);
        for (const std::string &other : {s.password + "x", std::string("wrong"), std::string()}) {
            // For the vector whose password is empty, the empty candidate is the right one.
            if (other == s.password) continue;
            EXPECT_EQ(kel_password_validate(other.c_str(), s.hash.c_str()), KEL_EMISMATCH) << other;
        }
        EXPECT_EQ(kel_password_validate(s.password.c_str(), ""), KEL_EMISMATCH);
    }
}

TEST(PasswordValidateTest, OwnEncodersValidate) {
    for (const Md5Case &c : kMd5Cases) {
        const std::string h = md5_encode(c.pw, c.salt);
        EXPECT_EQ(kel_password_validate(c.pw.c_str(), h.c_str()), KEL_SUCCESS) << h;
        EXPECT_EQ(kel_password_validate((c.pw + "!").c_str(), h.c_str()), KEL_EMISMATCH) << h;
    }
    char sha[KEL_SHA1_PASSWORD_BUFSIZE];
    // The password itself begins with the form's prefix. It must be hashed whole, so "x" alone
    // must not match.
    kel_sha1_base64("{SHA}x", 6, sha);
    EXPECT_EQ(kel_password_validate("{SHA}x", sha), KEL_SUCCESS);
    EXPECT_EQ(kel_password_validate("x", sha), KEL_EMISMATCH);
}

// Every proper prefix of a valid hash, and the hash with a character changed or added, must
// fail to validate.
TEST(PasswordValidateTest, CutOrAlteredHashesMismatch) {
    for (const Stored &s : stored_hashes()) {
        if (!s.cheap) continue;
        SCOPED_TRACE(s.form);
        for (std::size_t n = 0; n < s.hash.size(); ++n) {
            // An exact-size copy, so that a read past the terminator shows under ASan.
            auto cut = std::make_unique<char[]>(n + 1);
            memcpy(cut.get(), s.hash.data(), n);
            cut[n] = '\0';
            EXPECT_EQ(kel_password_validate(s.password.c_str(), cut.get()), KEL_EMISMATCH)
                << cut.get();
        }
        std::string changed = s.hash;
        // Picks a letter that differs from the present one. For the "{SHA}" form this replaces the
        // "=" padding, which must count like any other character.
        changed.back() = changed.back() == 'A' ? 'B' : 'A';
        EXPECT_EQ(kel_password_validate(s.password.c_str(), changed.c_str()), KEL_EMISMATCH);
        // An added character must fail too, so comparing just the length of the computed hash is
        // not enough.
        EXPECT_EQ(kel_password_validate(s.password.c_str(), (s.hash + "A").c_str()), KEL_EMISMATCH);
    }
}

TEST(PasswordValidateTest, UnknownAndOversizedHashesMismatch) {
    const std::string big(1 << 20, 'a');
    // "plaintext" is also the password tried below, so a fallback that compared an unknown hash as
    // plain text would show here. "$kel1" and "{SHA" each stop one character short of their
    // prefix.
    for (const std::string &hash :
         {std::string("plaintext"), std::string("*"), std::string("!"), std::string("$"),
          std::string("$kel1"), std::string("{SHA"), std::string("$2y$"), std::string("$9$abc$def"),
          std::string("$kel1$") + big, std::string("{SHA}") + big, std::string("$2y$05$") + big,
          std::string("$1$") + big, big}) {
        // Cut to 16 characters to keep the megabyte hashes out of failure messages.
        SCOPED_TRACE(hash.substr(0, 16));
        auto copy = std::make_unique<char[]>(hash.size() + 1);
        memcpy(copy.get(), hash.c_str(), hash.size() + 1);
        EXPECT_EQ(kel_password_validate("plaintext", copy.get()), KEL_EMISMATCH);
    }
    // The hash is that of "abc", so a null password is refused even against a well-formed hash.
    EXPECT_EQ(kel_password_validate(nullptr, "{SHA}qZk+NkcGgWq6PiVxeFDCbJzQ2J0="), KEL_EMISMATCH);
    EXPECT_EQ(kel_password_validate("abc", nullptr), KEL_EMISMATCH);
}

}  // namespace
