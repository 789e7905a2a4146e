// SPDX-License-Identifier: MIT
// Digests, passwords and UUIDs through the C++ interface: the RFC and FIPS test vectors as
// std::array digests with their hexadecimal text, incremental hashing, password hashes made
// and checked, and UUIDs as a regular value type.
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cxx_test.h"
#include "kel_md4.hpp"
#include "kel_md5.hpp"
#include "kel_passwd.hpp"
#include "kel_sha1.hpp"
#include "kel_uuid.hpp"

// Checks digests, password hashes and UUIDs against fixed expected text and against each other.
// One table of inputs runs through the one-shot digest functions and through hashers fed a byte at
// a time, so both paths have to agree. Password hashes are handed back to password_validate with
// the right and a wrong password. UUIDs are compared by text, order and hash, and parsed back from
// their own text. The tests share no state, and a pool is made just where a translator needs one.
#define CxxDigest KEL_CXX_SUITE(CxxDigest)
#define CxxPassword KEL_CXX_SUITE(CxxPassword)
#define CxxUuid KEL_CXX_SUITE(CxxUuid)

namespace {

// The digests are lowercase hexadecimal because they are compared as exact text: 32 characters for
// the 16 bytes of MD4 and MD5, 40 for the 20 bytes of SHA-1.
struct Vector {
    std::string_view input, md4, md5, sha1;
};

// RFC 1320, RFC 1321 and FIPS 180-1 (with the common "" vector).
const Vector kVectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661",
     "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0",
     "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "c3fcd3d76192e4007dfb496cca67e13b", "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
};

TEST(CxxDigest, TestVectorsOneShotAndInPieces) {
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.input);
        EXPECT_EQ(kel::md4(v.input).to_hex(), v.md4);
        EXPECT_EQ(kel::md5(v.input).to_hex(), v.md5);
        EXPECT_EQ(kel::sha1(v.input).to_hex(), v.sha1);
        // Any split gives the digest of the whole, and a hasher starts again after final().
        kel::Md5 md5;
        kel::Sha1 sha1;
        kel::Md4 md4;
        // For the empty input the inner loop does not run, so both rounds also check final()
        // without any update().
        for (int round = 0; round < 2; ++round) {
            for (char c : v.input) {
                // A single char has no terminating NUL, so the view needs its length of 1.
                md5.update(std::string_view(&c, 1));
                sha1.update(std::string_view(&c, 1));
                md4.update(kel::bytes_of(std::string_view(&c, 1)));
            }
            EXPECT_EQ(md5.final(), kel::md5(v.input));
            EXPECT_EQ(sha1.final().to_hex(), v.sha1);
            EXPECT_EQ(kel::to_hex(md4.final()), v.md4);
        }
    }
    // FIPS 180-1's two-block message.
    EXPECT_EQ(kel::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").to_hex(),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    static_assert(std::tuple_size_v<decltype(kel::md5(""))> == 16);
    static_assert(std::tuple_size_v<decltype(kel::sha1(""))> == 20);
    // Binding to a const reference keeps the temporary digest alive until the end of the test.
    const std::array<std::byte, 16> &as_array = kel::md5("abc");  // a digest is the array
    EXPECT_EQ(kel::to_hex(as_array), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CxxDigest, TranslatesInputThroughATableTranslator) {
    auto pool = kel::Pool::create();
    KEL_ASSERT_OK(pool);
    // Translating ISO-8859-1 to itself changes no byte, so the digest below is the plain MD5 of
    // "abc".
    auto table = kel::Translator::open(*pool, "ISO-8859-1", "ISO-8859-1");
    KEL_ASSERT_OK(table);
    kel::Md5 md5;
    ASSERT_TRUE(md5.set_xlate(*table).ok());
    md5.update("abc");
    EXPECT_EQ(md5.final().to_hex(), "900150983cd24fb0d6963f7d28e17f72");
    // These two charsets can differ in length: a letter such as 0xE9 in ISO-8859-1 takes two bytes
    // in UTF-8.
    auto iconv = kel::Translator::open(*pool, "UTF-8", "ISO-8859-1");
    KEL_ASSERT_OK(iconv);
    EXPECT_EQ(md5.set_xlate(*iconv).code(), KEL_EINVAL);  // not byte for byte
}

TEST(CxxPassword, HashesAreMadeAndChecked) {
    // The SHA-1 digest of "password" in Base64.
    EXPECT_EQ(kel::sha1_base64("password").value_or(""), "{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=");
    EXPECT_TRUE(kel::password_validate("password", "{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=").ok());

    auto md5 = kel::md5_encode("secret", "saltsalt");
    KEL_ASSERT_OK(md5);
    // "$kel1$" is 6 characters, the salt 8 and the closing "$" 1, which makes 15. The 22 left of
    // the 37 are what 128 bits take at six bits a character.
    EXPECT_EQ(md5->substr(0, 15), "$kel1$saltsalt$");
    EXPECT_EQ(md5->size(), 37u);
    EXPECT_TRUE(kel::password_validate("secret", *md5).ok());
    EXPECT_EQ(kel::password_validate("Secret", *md5).code(), KEL_EMISMATCH);
    EXPECT_EQ(kel::md5_encode("secret", *md5).value_or(""), *md5);  // salt from a stored hash

    // The elements not listed are zero, so the salt is the same on every run.
    const std::byte salt[KEL_BCRYPT_SALT_MIN] = {std::byte{1}, std::byte{2}, std::byte{3}};
    auto bcrypt = kel::bcrypt("secret", 4, salt);
    KEL_ASSERT_OK(bcrypt);
    // The cost is written with two digits, so 4 becomes "04". The 60 characters are these 7, then
    // 22 of salt and 31 of hash.
    EXPECT_EQ(bcrypt->substr(0, 7), "$2y$04$");
    EXPECT_EQ(bcrypt->size(), 60u);
    EXPECT_TRUE(kel::password_validate("secret", *bcrypt).ok());
    EXPECT_EQ(kel::password_validate("secret!", *bcrypt).code(), KEL_EMISMATCH);
    // 4 is the lowest cost bcrypt takes, so 3 is the nearest value that has to fail.
    EXPECT_EQ(kel::bcrypt("secret", 3, salt).error(), KEL_EINVAL);
    auto own_salt = kel::bcrypt("secret", 4);
    KEL_ASSERT_OK(own_salt);
    EXPECT_NE(*own_salt, *bcrypt);

    // A password the C layer would see cut short is never taken.
    const std::string with_nul("secret\0more", 11);
    EXPECT_EQ(kel::bcrypt(with_nul, 4, salt).error(), KEL_EINVAL);
    // Read as a C string this would be "secret", which matches the stored hash, so a mismatch
    // shows that the whole length counts.
    EXPECT_EQ(kel::password_validate(with_nul, *bcrypt).code(), KEL_EMISMATCH);
    EXPECT_EQ(kel::password_validate("secret", "").code(), KEL_EMISMATCH);
}

TEST(CxxUuid, IsARegularValueWithItsText) {
    const kel::Uuid nil;
    EXPECT_EQ(nil.to_string(), "00000000-0000-0000-0000-000000000000");
    std::unordered_set<kel::Uuid> seen;
    std::set<kel::Uuid> ordered;
    // The unordered set relies on the hash and equality, the ordered one on operator<; a repeated
    // UUID would leave either below 1000.
    for (int i = 0; i < 1000; ++i) {
        const kel::Uuid u = kel::Uuid::make();
        EXPECT_NE(u, nil);
        seen.insert(u);
        ordered.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(ordered.size(), 1000u);

    const kel::Uuid u = kel::Uuid::make();
    const std::string text = u.to_string();
    // Fatal, because the checks below index into the text. Position 14 opens the third group (8 +
    // 1 + 4 + 1) and 19 the fourth.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[14], '1');  // version 1: time-based
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);  // RFC variant
    // With nil as the fallback a failed parse cannot pass, since u was made and is not nil.
    EXPECT_EQ(kel::Uuid::parse(text).value_or(nil), u);
    std::string upper = text;
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(kel::Uuid::parse(upper).value_or(nil), u);
    const kel::Uuid copy = u;
    EXPECT_TRUE(copy == u && !(copy < u) && !(u < copy));
    EXPECT_EQ(std::hash<kel::Uuid>()(copy), std::hash<kel::Uuid>()(u));

    // In turn: no UUID shape at all, one character short, the right length of 36 with hyphens in
    // the wrong places, and the right shape with a letter that is no hexadecimal digit.
    for (std::string_view bad :
         {std::string_view("not a uuid"), std::string_view(text).substr(0, 35),
          std::string_view("0123456789-0123-0123-0123-0123456789"),
          std::string_view("g1234567-0123-0123-0123-0123456789ab")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kel::Uuid::parse(bad).error(), KEL_BADARG);
    }
}

}  // namespace
