// SPDX-License-Identifier: MIT
// The text utilities through the C++ interface: URIs with absent and empty components told
// apart, dates as kel::Time, translators owned and closed, the matcher and Base64.
#include <chrono>
#include <string>
#include <string_view>

#include "cxx_test.h"
#include "kel_base64.hpp"
#include "kel_date.hpp"
#include "kel_strmatch.hpp"
#include "kel_uri.hpp"
#include "kel_xlate.hpp"

#define CxxText KEL_CXX_SUITE(CxxText)

namespace {

using namespace std::chrono_literals;

using CxxText = kel::test::CxxPoolTest;

TEST_F(CxxText, UriComponentsAbsentOrEmpty) {
    auto u = kel::Uri::parse(pool_, "http://user:secret@example.com:8080/a/b?q=1#top");
    KEL_ASSERT_OK(u);
    EXPECT_EQ(u->scheme(), "http");
    EXPECT_EQ(u->user(), "user");
    EXPECT_EQ(u->password(), "secret");
    EXPECT_EQ(u->hostname(), "example.com");
    EXPECT_EQ(u->port(), 8080);
    EXPECT_EQ(u->path(), "/a/b");
    EXPECT_EQ(u->query(), "q=1");
    EXPECT_EQ(u->fragment(), "top");
    EXPECT_EQ(u->unparse(pool_), "http://user:XXXXXXXX@example.com:8080/a/b?q=1#top");
    EXPECT_EQ(u->unparse(pool_, KEL_URI_OMIT_SITE), "/a/b?q=1#top");

    auto bare = kel::Uri::parse(pool_, "http://example.com:/?");
    KEL_ASSERT_OK(bare);
    EXPECT_EQ(bare->query(), "");               // there, and empty
    EXPECT_EQ(bare->fragment(), std::nullopt);  // not there
    EXPECT_EQ(bare->port_text(), "");
    EXPECT_EQ(bare->port(), 80);  // an empty port is the scheme's
    EXPECT_EQ(kel::Uri::parse(pool_, "http://example.com/").value_or(*bare).port(), 0);

    auto host = kel::Uri::parse_hostinfo(pool_, "[::1]:443");
    KEL_ASSERT_OK(host);
    EXPECT_EQ(host->hostname(), "::1");
    EXPECT_EQ(host->port(), 443);
    EXPECT_EQ(kel::Uri::parse_hostinfo(pool_, "nohost").error(), KEL_EFAILED);
    EXPECT_EQ(kel::Uri::parse(pool_, "http://[::1/x").error(), KEL_EFAILED);
    EXPECT_EQ(kel::Uri::parse(pool_, std::string_view("http://a\0b/", 11)).error(), KEL_EINVAL);
    EXPECT_EQ(kel::port_of_scheme("HTTPS"), 443);
    EXPECT_EQ(kel::port_of_scheme("gopher"), 70);
    EXPECT_EQ(kel::port_of_scheme("nosuch"), 0);
}

TEST_F(CxxText, DatesAreTimes) {
    // The three forms of RFC 7231's example, one instant.
    const kel::Time expected = kel::Time(784111777s);
    for (std::string_view text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                  "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kel::parse_http_date(text).value_or(kel::Time{}), expected);
    }
    EXPECT_EQ(kel::parse_rfc_date("Sun, 06 Nov 1994 10:19:37 +0130").value_or(kel::Time{}),
              expected);
    // Whatever zone text follows, however long.
    const std::string long_zone = "Sun, 06 Nov 1994 08:49:37 " + std::string(300, 'Z');
    EXPECT_EQ(kel::parse_http_date(long_zone).value_or(kel::Time{}), expected);
    EXPECT_EQ(kel::parse_http_date("Sun, 31 Feb 1994 08:49:37 GMT").error(), KEL_EINVAL);
    EXPECT_EQ(kel::parse_http_date("").error(), KEL_EINVAL);
    EXPECT_TRUE(kel::date_checkmask("Nov 06", "@$$ ##"));
    EXPECT_FALSE(kel::date_checkmask("nov 06", "@$$ ##"));
}

TEST_F(CxxText, TranslatorConvertsAndSaysHowFar) {
    auto t = kel::Translator::open(pool_, "UTF-8", "ISO-8859-1");
    KEL_ASSERT_OK(t);
    EXPECT_FALSE(t->single_byte());
    char out[16];
    kel::Translator::Progress progress;
    ASSERT_TRUE(t->convert("caf\xe9!", out, &progress).ok());
    EXPECT_EQ(progress.consumed, 5u);
    EXPECT_EQ(std::string_view(out, progress.produced), "caf\xc3\xa9!");

    auto back = kel::Translator::open(pool_, "ISO-8859-1", "UTF-8");
    KEL_ASSERT_OK(back);
    EXPECT_EQ(back->convert("ab\xc3", out, &progress).code(), KEL_INCOMPLETE);
    EXPECT_EQ(progress.consumed, 2u);  // the tail waits for more
    EXPECT_EQ(back->convert("ab\xff", out, &progress).code(), KEL_EINVAL);
    EXPECT_EQ(progress.consumed, 2u);  // stopped at the bad byte

    auto same = kel::Translator::open(pool_, "ISO-8859-1", "ISO-8859-1");
    KEL_ASSERT_OK(same);
    EXPECT_TRUE(same->single_byte());
    EXPECT_EQ(same->convert_byte(0xe9), 0xe9);
    EXPECT_EQ(t->convert_byte('a'), std::nullopt);
    EXPECT_EQ(kel::Translator::open(pool_, "UTF-8", "NO-SUCH-CHARSET").error(), KEL_EINVAL);

    ASSERT_TRUE(t->close().ok());
    EXPECT_EQ(t->convert("x", out).code(), KEL_EBADF);
    auto child = pool_.child();
    KEL_ASSERT_OK(child);
    auto gone = kel::Translator::open(*child, "UTF-8", "ISO-8859-1");
    KEL_ASSERT_OK(gone);
    *child = kel::Pool();  // closes the translator
    EXPECT_FALSE(*gone);
    EXPECT_TRUE(gone->close().ok());
}

TEST_F(CxxText, MatcherFindsItsPattern) {
    std::string pattern = "needle";
    auto m = kel::Matcher::compile(pool_, pattern);
    pattern = "xxxxxx";  // the matcher kept a copy
    KEL_ASSERT_OK(m);
    const std::string text = std::string("hay\0stack needle", 16);
    EXPECT_EQ(m->find(text), 10u);
    EXPECT_EQ(m->find("no NEEDLE here"), std::string_view::npos);
    auto nocase = kel::Matcher::compile(pool_, "needle", kel::Matcher::Case::kInsensitive);
    KEL_ASSERT_OK(nocase);
    EXPECT_EQ(nocase->find("no NEEDLE here"), 3u);
    auto empty = kel::Matcher::compile(pool_, "");
    KEL_ASSERT_OK(empty);
    EXPECT_EQ(empty->find("anything"), 0u);
    // Empty views with null data are empty texts, not failures.
    auto from_none = kel::Matcher::compile(pool_, std::string_view());
    KEL_ASSERT_OK(from_none);
    EXPECT_EQ(from_none->find(std::string_view()), 0u);
    EXPECT_EQ(m->find(std::string_view()), std::string_view::npos);
    EXPECT_EQ(kel::base64::decode(pool_, std::string_view())
                  .value_or(std::span<const std::byte>())
                  .size(),
              0u);
    EXPECT_TRUE(kel::base64::decode(pool_, std::string_view()).has_value());
    EXPECT_EQ(kel::Matcher::compile(pool_, std::string_view("a\0b", 3)).error(), KEL_EINVAL);
}

TEST_F(CxxText, Base64OfTheRfcVectors) {
    struct Case {
        std::string_view plain, encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(kel::base64::encode(pool_, c.plain).value_or("?"), c.encoded);
        EXPECT_EQ(kel::base64::decode_text(pool_, c.encoded).value_or("?"), c.plain);
        EXPECT_EQ(kel::base64::encoded_size(c.plain.size()).value_or(0), c.encoded.size());
    }
    // Decoding stops at the first character outside the alphabet.
    EXPECT_EQ(kel::base64::decode_text(pool_, "QUJD=REVG").value_or("?"), "ABC");
    EXPECT_EQ(kel::base64::decode_text(pool_, std::string_view("QUJD\0REVG", 9)).value_or("?"),
              "ABC");
    char room[8];
    EXPECT_EQ(kel::base64::encode(kel::bytes_of("foobar"), room).error(), KEL_ENOSPC);
    char enough[9];
    EXPECT_EQ(kel::base64::encode(kel::bytes_of("foobar"), enough).value_or(0), 8u);
    EXPECT_EQ(std::string_view(enough), "Zm9vYmFy");
    EXPECT_EQ(kel::base64::encoded_size(std::size_t{KEL_BASE64_ENCODE_MAX} + 1).error(),
              KEL_EINVAL);
}

}  // namespace
