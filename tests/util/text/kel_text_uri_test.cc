// SPDX-License-Identifier: MIT
// Tests of the URI functions: a table of parses with every component checked (absent and
// empty told apart), host-and-port parsing, unparsing under each flag, and the port table.
#include "kel_uri.h"

#include <cstring>
#include <string>

#include "kel_test.h"

namespace {

using UriTest = kel::test::PoolTest;

// Components in record order; null means absent.
struct Parts {
    // An absent component and an empty one are different results: "p?#" must give query "" and
    // fragment "", while plain "p" forms leave both null. The order here has to match the
    // initialisers in the tables, which are positional, so moving a name silently shifts every
    // expectation.
    const char *scheme, *authority, *user, *password, *hostname, *port_text, *path, *query,
        *fragment;
    // The number kept after conversion, apart from its text. Values wrap at 16 bits: "70000" gives
    // 70000 - 65536 = 4464, and "-1" gives 65535.
    kel_port_t port;
};

// Compares one component, treating null as a value of its own, so that "" is not accepted where
// the component should be absent.
void expect_field(const char *name, const char *got, const char *want) {
    SCOPED_TRACE(name);
    if (want == nullptr) {
        // The message is built only when the check fails, which means got is not null, so a null
        // pointer is never streamed.
        EXPECT_EQ(got, nullptr) << "got \"" << got << "\"";
    } else {
        // A fatal check leaves only this helper, not its caller, so the remaining components are
        // still compared and reported.
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, want);
    }
}

// Checks the whole record, so a component that leaks into the wrong field is caught along with the
// one that was expected.
void expect_parts(const kel_uri_t &u, const Parts &p) {
    expect_field("scheme", u.scheme, p.scheme);
    expect_field("authority", u.authority, p.authority);
    expect_field("user", u.user, p.user);
    expect_field("password", u.password, p.password);
    expect_field("hostname", u.hostname, p.hostname);
    expect_field("port_text", u.port_text, p.port_text);
    expect_field("path", u.path, p.path);
    expect_field("query", u.query, p.query);
    expect_field("fragment", u.fragment, p.fragment);
    EXPECT_EQ(u.port, p.port);
    EXPECT_EQ(u.reserved, nullptr);
    // Expected after failed parses too, since the failing rows of both parse tests come through
    // here.
    EXPECT_EQ(u.filled, 1);
}

constexpr const char *N = nullptr;

TEST_F(UriTest, ParseSplitsComponents) {
    struct Case {
        // Two slashes open an authority even when nothing follows: "//" gives authority and
        // hostname "", whereas "///x" without a scheme is all path. A slash before the first colon
        // rules out a scheme, so "foo/bar:baz" is a path.
        const char *uri;
        // A failure does not mean an empty record. "//host:80x/p" fails on the port but still
        // reports hostname "host", text "80x" and port 80, with the path left null because parsing
        // stopped there. A bad scheme such as "1x:y" leaves every component null.
        kel_status_t status;
        Parts parts;
    } cases[] = {
        {"ftp://user@[::1]:2121/a/b?x=1#frag",
         KEL_SUCCESS,
         {"ftp", "user@[::1]:2121", "user", N, "::1", "2121", "/a/b", "x=1", "frag", 2121}},
        {"http://user:pw@host/",
         KEL_SUCCESS,
         {"http", "user:pw@host", "user", "pw", "host", N, "/", N, N, 0}},
        {"http://user:@host",
         KEL_SUCCESS,
         {"http", "user:@host", "user", "", "host", N, N, N, N, 0}},
        {"http://u:p:q@h", KEL_SUCCESS, {"http", "u:p:q@h", "u", "p:q", "h", N, N, N, N, 0}},
        {"//a@b@host/p", KEL_SUCCESS, {N, "a@b@host", "a@b", N, "host", N, "/p", N, N, 0}},
        {"ftp://host/", KEL_SUCCESS, {"ftp", "host", N, N, "host", N, "/", N, N, 0}},
        {"ftp://host:/", KEL_SUCCESS, {"ftp", "host:", N, N, "host", "", "/", N, N, 21}},
        {"FTP://host:/", KEL_SUCCESS, {"FTP", "host:", N, N, "host", "", "/", N, N, 21}},
        {"foo://host:/", KEL_SUCCESS, {"foo", "host:", N, N, "host", "", "/", N, N, 0}},
        {"//host:/", KEL_SUCCESS, {N, "host:", N, N, "host", "", "/", N, N, 0}},
        {"//host:70000", KEL_SUCCESS, {N, "host:70000", N, N, "host", "70000", N, N, N, 4464}},
        {"//host:-1", KEL_SUCCESS, {N, "host:-1", N, N, "host", "-1", N, N, N, 65535}},
        {"//host: +8", KEL_SUCCESS, {N, "host: +8", N, N, "host", " +8", N, N, N, 8}},
        {"//host:80x/p", KEL_EFAILED, {N, "host:80x", N, N, "host", "80x", N, N, N, 80}},
        {"//host: ", KEL_EFAILED, {N, "host: ", N, N, "host", " ", N, N, N, 0}},
        {"//[::1", KEL_EFAILED, {N, "[::1", N, N, N, N, N, N, N, 0}},
        {"//u@[::1/p", KEL_EFAILED, {N, "u@[::1", "u", N, N, N, N, N, N, 0}},
        {"//[::1]/p", KEL_SUCCESS, {N, "[::1]", N, N, "::1", N, "/p", N, N, 0}},
        {"//[::1]x/p", KEL_SUCCESS, {N, "[::1]x", N, N, "::1]", N, "/p", N, N, 0}},
        {"http://[fe80::1%25eth0]:8080",
         KEL_SUCCESS,
         {"http", "[fe80::1%25eth0]:8080", N, N, "fe80::1%25eth0", "8080", N, N, N, 8080}},
        {"///x", KEL_SUCCESS, {N, N, N, N, N, N, "///x", N, N, 0}},
        {"//host", KEL_SUCCESS, {N, "host", N, N, "host", N, N, N, N, 0}},
        {"//", KEL_SUCCESS, {N, "", N, N, "", N, N, N, N, 0}},
        {"file:///etc", KEL_SUCCESS, {"file", "", N, N, "", N, "/etc", N, N, 0}},
        {"mailto:someone", KEL_SUCCESS, {"mailto", N, N, N, N, N, "someone", N, N, 0}},
        {"a+b.c-9:x", KEL_SUCCESS, {"a+b.c-9", N, N, N, N, N, "x", N, N, 0}},
        {"x:", KEL_SUCCESS, {"x", N, N, N, N, N, N, N, N, 0}},
        {"x:/p:q", KEL_SUCCESS, {"x", N, N, N, N, N, "/p:q", N, N, 0}},
        {"http://host?q", KEL_SUCCESS, {"http", "host", N, N, "host", N, N, "q", N, 0}},
        {"http://host#f", KEL_SUCCESS, {"http", "host", N, N, "host", N, N, N, "f", 0}},
        {"1x:y", KEL_EFAILED, {N, N, N, N, N, N, N, N, N, 0}},
        {"a b:c", KEL_EFAILED, {N, N, N, N, N, N, N, N, N, 0}},
        {"\xc3\xa9:x", KEL_EFAILED, {N, N, N, N, N, N, N, N, N, 0}},
        {"a?b:c", KEL_EFAILED, {N, N, N, N, N, N, N, N, N, 0}},
        {"foo/bar:baz", KEL_SUCCESS, {N, N, N, N, N, N, "foo/bar:baz", N, N, 0}},
        {"/a:b", KEL_SUCCESS, {N, N, N, N, N, N, "/a:b", N, N, 0}},
        {"?q", KEL_SUCCESS, {N, N, N, N, N, N, N, "q", N, 0}},
        {"p?#", KEL_SUCCESS, {N, N, N, N, N, N, "p", "", "", 0}},
        {"p#a#b", KEL_SUCCESS, {N, N, N, N, N, N, "p", N, "a#b", 0}},
        {"p?a?b#c#d", KEL_SUCCESS, {N, N, N, N, N, N, "p", "a?b", "c#d", 0}},
        {"", KEL_SUCCESS, {N, N, N, N, N, N, N, N, N, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        kel_uri_t u;
        std::memset(&u, 0x5A, sizeof u);  // the parser must clear what it does not set
        // Not a fatal check, because the components are compared for failing inputs as well.
        EXPECT_EQ(kel_uri_parse(pool_, c.uri, &u), c.status);
        expect_parts(u, c.parts);
    }
}

// Here the port is required: "host" fails with no hostname at all, and "host:" fails with hostname
// "host" and text "". Without brackets the split is at the first colon, so "a:b:c" gives "a" and
// "b:c", with port 0.
TEST_F(UriTest, ParseHostinfo) {
    struct Case {
        const char *text;
        kel_status_t status;
        const char *hostname, *port_text;
        kel_port_t port;
    } cases[] = {
        {"host:443", KEL_SUCCESS, "host", "443", 443},
        {"[::1]:443", KEL_SUCCESS, "::1", "443", 443},
        {"host:70000", KEL_SUCCESS, "host", "70000", 4464},
        {"a:b:c", KEL_EFAILED, "a", "b:c", 0},
        {"host:80x", KEL_EFAILED, "host", "80x", 80},
        {"host:", KEL_EFAILED, "host", "", 0},
        {":80", KEL_SUCCESS, "", "80", 80},
        {"host", KEL_EFAILED, N, N, 0},
        {"[::1]", KEL_EFAILED, N, N, 0},
        {"[::1", KEL_EFAILED, N, N, 0},
        {"[::1]x:80", KEL_EFAILED, N, N, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        kel_uri_t u;
        std::memset(&u, 0x5A, sizeof u);
        EXPECT_EQ(kel_uri_parse_hostinfo(pool_, c.text, &u), c.status);
        // The authority is expected to be the whole input whatever the status, and the components
        // that host-and-port text cannot carry must be null despite the fill above.
        expect_parts(u, {N, c.text, N, N, c.hostname, c.port_text, N, N, N, c.port});
    }
}

// A password is masked by a fixed eight X's unless revealed, even an empty one, so the output does
// not show its length. Omitting the user alone keeps the password, giving ":XXXXXXXX@h". Omitting
// the site drops the scheme as well, and omitting the query drops the fragment too.
TEST_F(UriTest, UnparseHonoursFlags) {
    struct Case {
        const char *uri;
        unsigned flags;
        // The port is dropped when its number is the scheme's default or 0. The number decides,
        // not the text: "021" under ftp is 21 and disappears, while 2121 stays and so does 99
        // under the unknown "foo".
        const char *want;
    } cases[] = {
        {"ftp://user@[::1]:2121/a/b?x=1#frag", 0, "ftp://user@[::1]:2121/a/b?x=1#frag"},
        {"ftp://user@[::1]:2121/a/b?x=1#frag", KEL_URI_OMIT_SITE, "/a/b?x=1#frag"},
        {"ftp://user@[::1]:2121/a/b?x=1#frag", KEL_URI_OMIT_USER, "ftp://[::1]:2121/a/b?x=1#frag"},
        {"ftp://user@[::1]:2121/a/b?x=1#frag", KEL_URI_OMIT_PATH_INFO, "ftp://user@[::1]:2121"},
        {"ftp://user@[::1]:2121/a/b?x=1#frag", KEL_URI_OMIT_QUERY, "ftp://user@[::1]:2121/a/b"},
        {"http://u:pw@h/p", 0, "http://u:XXXXXXXX@h/p"},
        {"http://u:@h/p", 0, "http://u:XXXXXXXX@h/p"},
        {"http://u:pw@h/p", KEL_URI_REVEAL_PASSWORD, "http://u:pw@h/p"},
        {"http://u:pw@h/p", KEL_URI_OMIT_PASSWORD, "http://u@h/p"},
        {"http://u:pw@h/p", KEL_URI_OMIT_USER, "http://:XXXXXXXX@h/p"},
        {"http://u:pw@h/p", KEL_URI_OMIT_USER | KEL_URI_OMIT_PASSWORD, "http://h/p"},
        {"http://u:pw@h/p", KEL_URI_OMIT_SITE | KEL_URI_OMIT_PATH_INFO, ""},
        {"ftp://host:21/x", 0, "ftp://host/x"},
        {"FTP://host:21/x", 0, "FTP://host/x"},
        {"ftp://host:2121/x", 0, "ftp://host:2121/x"},
        {"ftp://host:021/x", 0, "ftp://host/x"},
        {"http://host:0/", 0, "http://host/"},
        {"http://host:/", 0, "http://host/"},
        {"foo://host:99/", 0, "foo://host:99/"},
        {"file:///etc", 0, "file:///etc"},
        {"mailto:someone", 0, "mailto:someone"},
        {"p?#", 0, "p?#"},
        {"?q#f", KEL_URI_OMIT_QUERY, ""},
    };
    for (const auto &c : cases) {
        // Several rows share one URI, so the flags are needed to tell which row failed.
        SCOPED_TRACE(std::string(c.uri) + " flags " + std::to_string(c.flags));
        kel_uri_t u;
        // Fatal, since the record is only worth writing out after a successful parse; a failure
        // here also skips the remaining rows.
        ASSERT_EQ(kel_uri_parse(pool_, c.uri, &u), KEL_SUCCESS);
        EXPECT_STREQ(kel_uri_unparse(pool_, &u, c.flags), c.want);
    }
}

// Records built by hand: user information without a host is written without "//".
TEST_F(UriTest, UnparseRecordWithoutHost) {
    // Value initialisation makes every component absent and the port 0, which is the starting
    // point the parser would otherwise provide.
    kel_uri_t u{};
    char user[] = "u", password[] = "p", path[] = "/x", host[] = "h";
    u.user = user;
    u.password = password;
    u.path = path;
    // The reveal flag is what lets "p" appear instead of the mask.
    EXPECT_STREQ(kel_uri_unparse(pool_, &u, KEL_URI_REVEAL_PASSWORD), "u:p@/x");
    kel_uri_t none{};
    // A record with nothing in it gives an empty string, not null.
    EXPECT_STREQ(kel_uri_unparse(pool_, &none, 0), "");
    // A port without text is not written: the text is what goes out, not the number.
    kel_uri_t numeric{};
    numeric.hostname = host;
    numeric.port = 8080;
    // The hostname alone brings in the "//", even with no scheme before it.
    EXPECT_STREQ(kel_uri_unparse(pool_, &numeric, 0), "//h");
}

// Needs no pool, as the lookup takes only a name and returns a number. The last rows show that the
// whole name must match: "http " with a trailing space and the shortened "z39.50" both give 0.
TEST(UriPortTest, WholeTableWithoutRegardToCase) {
    const struct {
        const char *scheme;
        kel_port_t port;
    } table[] = {{"http", 80},     {"ftp", 21},      {"https", 443},    {"gopher", 70},
                 {"ldap", 389},    {"nntp", 119},    {"snews", 563},    {"imap", 143},
                 {"pop", 110},     {"sip", 5060},    {"rtsp", 554},     {"wais", 210},
                 {"z39.50r", 210}, {"z39.50s", 210}, {"prospero", 191}, {"nfs", 2049},
                 {"tip", 3372},    {"acap", 674},    {"telnet", 23},    {"ssh", 22},
                 {"HTTPS", 443},   {"Ssh", 22},      {"foo", 0},        {"", 0},
                 {"http ", 0},     {"z39.50", 0}};
    for (const auto &e : table) {
        SCOPED_TRACE(e.scheme);
        EXPECT_EQ(kel_uri_port_of_scheme(e.scheme), e.port);
    }
    // Null gets the same answer as an unknown scheme, so callers can pass the scheme of a URI that
    // has none.
    EXPECT_EQ(kel_uri_port_of_scheme(nullptr), 0);
}

}  // namespace
