// SPDX-License-Identifier: MIT
/* URIs split into their parts and put back together, and dates in the forms HTTP and mail
 * headers use read into instants, each printed as RFC 3339 text and seconds since the epoch.
 *
 *   uri_date */
#include <stdio.h>

#include "kel_util.h"

static void show_uri(kel_pool_t *pool, const char *text) {
    kel_uri_t uri;
    printf("%s\n", text);
    if (kel_uri_parse(pool, text, &uri) != KEL_SUCCESS) {
        printf("  not a URI\n");
        return;
    }
    /* Parts the URI does not have are null. */
    const char *const names[] = {"scheme", "user", "password", "host", "path", "query", "fragment"};
    const char *const parts[] = {uri.scheme, uri.user,  uri.password, uri.hostname,
                                 uri.path,   uri.query, uri.fragment};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i)
        if (parts[i] != NULL) printf("  %-8s %s\n", names[i], parts[i]);
    /* A URI that gives no port has port 0; its scheme tells the usual one. */
    const kel_port_t port = uri.port != 0 ? uri.port : kel_uri_port_of_scheme(uri.scheme);
    if (port != 0)
        printf("  %-8s %u%s\n", "port", (unsigned)port,
               uri.port_text != NULL && *uri.port_text ? "" : " (the scheme's default)");
    /* Put back together: the password hidden, without the query and the fragment. */
    printf("  written  %s\n", kel_uri_unparse(pool, &uri, KEL_URI_OMIT_QUERY));
}

static void show_instant(const char *parser, kel_time_t when) {
    kel_time_parts_t tm;
    if (when == KEL_DATE_BAD || kel_time_exp_gmt(&tm, when) != KEL_SUCCESS) {
        printf("  %-5s not a date\n", parser);
        return;
    }
    printf("  %-5s %04d-%02d-%02dT%02d:%02d:%02dZ, %lld s\n", parser, tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           (long long)kel_time_sec(when));
}

int main(void) {
    kel_pool_t *pool;
    if (kel_pool_create(&pool, NULL) != KEL_SUCCESS) return 1;

    static const char *const uris[] = {
        "https://ada:secret@example.com:8443/docs/tour.html?lang=en&page=2#intro",
        "ftp://ftp.example.org/pub/file.txt",
        "http://[2001:db8::7]/index.html",
        "/relative/path?x=1",
    };
    for (size_t i = 0; i < sizeof uris / sizeof uris[0]; ++i) show_uri(pool, uris[i]);

    /* The HTTP parser takes the three forms HTTP allows, always in UTC; the mail parser takes
     * those and the forms mail headers use, with a zone offset applied. */
    static const char *const dates[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",   /* RFC 1123 */
        "Sunday, 06-Nov-94 08:49:37 GMT",  /* RFC 850 */
        "Sun Nov  6 08:49:37 1994",        /* asctime */
        "Fri, 21 Nov 1997 09:55:06 -0600", /* mail, with its zone */
        "the day after tomorrow",
    };
    for (size_t i = 0; i < sizeof dates / sizeof dates[0]; ++i) {
        printf("%s\n", dates[i]);
        show_instant("http", kel_date_parse_http(dates[i]));
        show_instant("mail", kel_date_parse_rfc(dates[i]));
    }
    kel_pool_destroy(pool);
    return 0;
}
