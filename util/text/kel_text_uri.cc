// SPDX-License-Identifier: MIT
// URI parsing into components, host-and-port parsing, unparsing, and default scheme ports.
#include "kel_uri.h"

#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "kel_strings.h"

namespace kel::text {
namespace {
namespace {

// Byte classes of uri_delims.
constexpr unsigned char kSlash = 0x01;       // ends the authority
constexpr unsigned char kQuestion = 0x02;    // ends the authority or the path
constexpr unsigned char kHash = 0x04;        // ends the authority or the path
constexpr unsigned char kAlpha = 0x08;       // first and later characters of a scheme
constexpr unsigned char kSchemeMore = 0x10;  // later characters of a scheme
constexpr unsigned char kEnd = 0x80;         // the terminator
// A scan stops when the class of a byte shares a bit with its mask. Both masks include kEnd, so a
// scan halts at the terminator even if no delimiter comes first.
constexpr unsigned char kPathStop = kEnd | kHash | kQuestion;
constexpr unsigned char kAuthorityStop = kPathStop | kSlash;

// Bytes not assigned here, among them ":", "@", "[" and those from 0x80 up, keep class 0 and stop
// neither scan.
constexpr std::array<unsigned char, 256> uri_delims = [] {
    std::array<unsigned char, 256> t{};
    t['\0'] = kEnd;
    t['/'] = kSlash;
    t['?'] = kQuestion;
    t['#'] = kHash;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kAlpha;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kAlpha;
    for (int c = '0'; c <= '9'; ++c) t[c] = kSchemeMore;
    t['+'] = t['-'] = t['.'] = kSchemeMore;
    return t;
}();
static_assert(uri_delims.size() == 256);

unsigned char delim(char c) {
    // Plain char may be signed, so without the cast a byte such as 0xE9 would index the table at
    // -23.
    return uri_delims[static_cast<unsigned char>(c)];
}

struct Scheme {
    const char *name;
    kel_port_t port;
};

// The array size must match the entries: a shorter list would still compile and leave null names
// for strcasecmp to read.
constexpr std::array<Scheme, 20> schemes = {{
    {"http", 80},  {"ftp", 21},    {"https", 443},   {"gopher", 70},   {"ldap", 389},
    {"nntp", 119}, {"snews", 563}, {"imap", 143},    {"pop", 110},     {"sip", 5060},
    {"rtsp", 554}, {"wais", 210},  {"z39.50r", 210}, {"z39.50s", 210}, {"prospero", 191},
    {"nfs", 2049}, {"tip", 3372},  {"acap", 674},    {"telnet", 23},   {"ssh", 22},
}};

// The match ignores case, so "HTTP" gives 80. A null or unlisted scheme gives 0, which site_text
// treats as no port to show.
kel_port_t port_of_scheme(const char *scheme) {
    if (scheme == nullptr) return 0;
    for (const Scheme &s : schemes) {
        if (strcasecmp(scheme, s.name) == 0) return s.port;
    }
    return 0;
}

// Takes the half-open range [begin, end), so the delimiter at end stays out. Equal pointers ask
// for a zero-length copy, as for the port text of "h:".
char *copy(kel_pool_t *pool, const char *begin, const char *end) {
    return kel_pstrmemdup(pool, begin, static_cast<kel_size_t>(end - begin));
}

// Reads the non-empty port_text as strtol does in base 10 and keeps the low 16 bits, without
// a range check (so "70000" is 4464); text that is not a whole number fails, with the value
// read so far stored all the same.
kel_status_t read_port(kel_uri_t *u) {
    char *end;
    // strtol also takes leading white space and a sign: "-1" becomes 65535 once masked. With no
    // digits at all, end stays at the start of the text, so "abc" stores 0 and fails.
    long v = std::strtol(u->port_text, &end, 10);
    u->port = static_cast<kel_port_t>(static_cast<unsigned long>(v) & 0xFFFF);
    return *end == '\0' ? KEL_SUCCESS : KEL_EFAILED;
}

// The authority starts at begin; on success *rest is the character that ended it, where the
// path starts.
kel_status_t parse_authority(kel_pool_t *pool, const char *begin, kel_uri_t *u, const char **rest) {
    const char *end = begin;
    while (!(delim(*end) & kAuthorityStop)) ++end;
    u->authority = copy(pool, begin, end);

    // The last "@" ends the user information, so "a@b@host" is the user "a@b".
    const char *host = begin;
    auto at = static_cast<const char *>(memrchr(begin, '@', static_cast<std::size_t>(end - begin)));
    if (at != nullptr) {
        // The first colon splits the user information, so "u:p:q@h" has the user "u" and the
        // password "p:q". With "u:@h" the password is empty rather than null.
        auto colon = static_cast<const char *>(
            std::memchr(begin, ':', static_cast<std::size_t>(at - begin)));
        if (colon != nullptr) {
            u->user = copy(pool, begin, colon);
            u->password = copy(pool, colon + 1, at);
        } else {
            u->user = copy(pool, begin, at);
        }
        host = at + 1;
    }

    const char *port_colon = nullptr;
    // A bracketed address has colons of its own, so the search for the port's colon must begin
    // after the closing bracket.
    if (*host == '[') {
        auto close =
            static_cast<const char *>(std::memchr(host, ']', static_cast<std::size_t>(end - host)));
        if (close == nullptr) return KEL_EFAILED;
        // close[1] is at most the character that ended the authority, so it can be read.
        if (close[1] == ':') {
            u->hostname = copy(pool, host + 1, close);
            port_colon = close + 1;
        } else {
            u->hostname = copy(pool, host + 1, end - 1);
        }
    } else {
        // The search starts after the user information, so a password's colon is not taken for the
        // port's. In "h:1:2" the port text is "1:2", which read_port rejects.
        auto colon =
            static_cast<const char *>(std::memchr(host, ':', static_cast<std::size_t>(end - host)));
        u->hostname = copy(pool, host, colon ? colon : end);
        port_colon = colon;
    }

    if (port_colon != nullptr) {
        u->port_text = copy(pool, port_colon + 1, end);
        if (*u->port_text == '\0') {
            u->port = port_of_scheme(u->scheme);
        } else if (read_port(u) != KEL_SUCCESS) {
            return KEL_EFAILED;
        }
    }
    *rest = end;
    return KEL_SUCCESS;
}

// Absent parts stay null, while "/a?" has an empty query; unparse relies on the difference to put
// the "?" back. Whichever of "?" and "#" comes first decides: "/a#b?c" has the fragment "b?c" and
// no query, and "/a?b?c#d" has the query "b?c".
void parse_path(kel_pool_t *pool, const char *begin, kel_uri_t *u) {
    const char *p = begin;
    while (!(delim(*p) & kPathStop)) ++p;
    if (p != begin) u->path = copy(pool, begin, p);
    if (*p == '?') {
        ++p;
        const char *hash = std::strchr(p, '#');
        if (hash != nullptr) {
            u->query = copy(pool, p, hash);
            u->fragment = kel_pstrdup(pool, hash + 1);
        } else {
            u->query = kel_pstrdup(pool, p);
        }
    } else if (*p == '#') {
        u->fragment = kel_pstrdup(pool, p + 1);
    }
}

// Clears *u first, then finds the scheme, the authority and the path in that order, each step
// starting where the last one ended. A failure leaves the fields stored so far, with filled
// already set.
kel_status_t parse(kel_pool_t *pool, const char *uri, kel_uri_t *u) {
    *u = kel_uri_t{};
    u->filled = 1;
    const char *authority = nullptr;
    const char *path = uri;

    if (uri[0] == '/') {
        // Exactly two slashes start an authority; "///x" is a path.
        if (uri[1] == '/' && uri[2] != '/') authority = uri + 2;
    } else {
        const char *p = uri;
        if (delim(*p) & kAlpha) {
            do ++p;
            while (delim(*p) & (kAlpha | kSchemeMore));
        }
        // Any scheme-like word before a colon counts as a scheme: "host:80" is the scheme "host"
        // and the path "80", and "mailto:a@b" has a path but no authority.
        if (p != uri && *p == ':') {
            u->scheme = copy(pool, uri, p);
            path = p + 1;
            // After a scheme, "///" is an empty authority and a path from the third slash.
            if (path[0] == '/' && path[1] == '/') authority = path + 2;
        } else {
            // Without a scheme, a colon before the first slash would be taken for one.
            const char *slash = std::strchr(uri, '/');
            // Only the part before the first slash matters: "a/b:c" is a relative path, while
            // "a_b:c" fails because "_" cannot be in a scheme.
            const char *colon = slash ? static_cast<const char *>(std::memchr(
                                            uri, ':', static_cast<std::size_t>(slash - uri)))
                                      : std::strchr(uri, ':');
            if (colon != nullptr) return KEL_EFAILED;
        }
    }

    if (authority != nullptr) {
        // Moves path on to the character that ended the authority; without an authority it keeps
        // the value set above.
        kel_status_t rv = parse_authority(pool, authority, u, &path);
        if (rv != KEL_SUCCESS) return rv;
    }
    parse_path(pool, path, u);
    return KEL_SUCCESS;
}

// Parses "host:port" alone, where the port is required. User information and paths get no
// treatment of their own, so "h:80/x" fails on its port text.
kel_status_t parse_hostinfo(kel_pool_t *pool, const char *hostinfo, kel_uri_t *u) {
    *u = kel_uri_t{};
    u->filled = 1;
    u->authority = kel_pstrdup(pool, hostinfo);
    const char *host = hostinfo, *host_end, *colon;
    if (*hostinfo == '[') {
        const char *close = std::strchr(hostinfo, ']');
        if (close == nullptr || close[1] != ':') return KEL_EFAILED;
        host = hostinfo + 1;
        host_end = close;
        colon = close + 1;
    } else {
        colon = std::strchr(hostinfo, ':');
        if (colon == nullptr) return KEL_EFAILED;
        host_end = colon;
    }
    u->hostname = copy(pool, host, host_end);
    u->port_text = kel_pstrdup(pool, colon + 1);
    // This check must come before read_port, which would accept an empty text as port 0. There is
    // no scheme here to supply a default.
    if (*u->port_text == '\0') return KEL_EFAILED;
    return read_port(u);
}

// The fixed length keeps the mask from showing how long the password is.
constexpr char kPasswordMask[] = "XXXXXXXX";

// Builds the text before the path from the separate fields, not from u->authority, so changes to
// those fields show in the result.
const char *site_text(kel_pool_t *pool, const kel_uri_t *u, unsigned flags) {
    const char *userinfo = "";
    if (u->user != nullptr || u->password != nullptr) {
        bool name = u->user != nullptr && !(flags & KEL_URI_OMIT_USER);
        // Omitting the password wins over revealing it. When there is no password, shown may be
        // null below, but secret is then false and it is not used.
        bool secret = u->password != nullptr && !(flags & KEL_URI_OMIT_PASSWORD);
        const char *shown = (flags & KEL_URI_REVEAL_PASSWORD) ? u->password : kPasswordMask;
        // A null pointer ends the argument list, so each absent piece is passed as "" to keep the
        // later ones from being lost.
        userinfo = kel_pstrcat(pool, name ? u->user : "", secret ? ":" : "", secret ? shown : "",
                               (name || secret) ? "@" : "", static_cast<char *>(nullptr));
    }
    const char *site = userinfo;
    if (u->hostname != nullptr) {
        // The parser strips the brackets from an address such as "[::1]"; a colon in the host name
        // shows that they must be put back.
        bool brackets = std::strchr(u->hostname, ':') != nullptr;
        bool port = u->port_text != nullptr && u->port != 0 && u->port != port_of_scheme(u->scheme);
        site =
            kel_pstrcat(pool, "//", userinfo, brackets ? "[" : "", u->hostname, brackets ? "]" : "",
                        port ? ":" : "", port ? u->port_text : "", static_cast<char *>(nullptr));
    }
    if (u->scheme != nullptr) {
        return kel_pstrcat(pool, u->scheme, ":", site, static_cast<char *>(nullptr));
    }
    return site;
}

// Omitting the site also drops the scheme, as site_text writes both.
char *unparse(kel_pool_t *pool, const kel_uri_t *u, unsigned flags) {
    const char *site = (flags & KEL_URI_OMIT_SITE) ? "" : site_text(pool, u, flags);
    // Leaves out the query and the fragment along with the path.
    if (flags & KEL_URI_OMIT_PATH_INFO) return kel_pstrdup(pool, site);
    bool query = u->query != nullptr && !(flags & KEL_URI_OMIT_QUERY);
    // The fragment has no flag of its own and goes with the query.
    bool fragment = u->fragment != nullptr && !(flags & KEL_URI_OMIT_QUERY);
    return kel_pstrcat(pool, site, u->path ? u->path : "", query ? "?" : "", query ? u->query : "",
                       fragment ? "#" : "", fragment ? u->fragment : "",
                       static_cast<char *>(nullptr));
}

}  // namespace
}  // namespace
}  // namespace kel::text

extern "C" KEL_EXPORT kel_port_t kel_uri_port_of_scheme(const char *scheme) noexcept {
    return kel::text::port_of_scheme(scheme);
}

extern "C" KEL_EXPORT kel_status_t kel_uri_parse(kel_pool_t *pool, const char *uri,
                                                 kel_uri_t *uptr) noexcept {
    return kel::text::parse(pool, uri, uptr);
}

extern "C" KEL_EXPORT kel_status_t kel_uri_parse_hostinfo(kel_pool_t *pool, const char *authority,
                                                          kel_uri_t *uptr) noexcept {
    return kel::text::parse_hostinfo(pool, authority, uptr);
}

// Unless flags reveal or omit it, a password comes out masked: "//u:pw@h" gives "//u:XXXXXXXX@h",
// so parsing the result does not give the password back.
extern "C" KEL_EXPORT char *kel_uri_unparse(kel_pool_t *pool, const kel_uri_t *uptr,
                                            unsigned flags) noexcept {
    return kel::text::unparse(pool, uptr, flags);
}
