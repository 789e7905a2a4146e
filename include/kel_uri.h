// SPDX-License-Identifier: MIT
/** @file
 * @brief URIs: splitting, putting back together, and the default ports of well-known schemes.
 * @ingroup uri
 */
#ifndef KEL_URI_H
#define KEL_URI_H

#include "kel_pools.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup uri
 * Splitting a URI into its components, splitting a "host:port" text, putting a record back
 * together, and the default ports of well-known schemes.
 *
 * Parsing is lenient: it checks only what it needs to find where the components start and
 * end. No component is unescaped, normalised or lower-cased.
 *
 * Threads: every function is reentrant and the tables are constant; a record and its pool
 * belong to one thread at a time.
 * @{
 */

/** @name Flags of kel_uri_unparse()
 * @{ */
#define KEL_URI_OMIT_SITE 0x01       /**< leave out scheme, user information, host and port */
#define KEL_URI_OMIT_USER 0x02       /**< leave out the user name */
#define KEL_URI_OMIT_PASSWORD 0x04   /**< leave out the password */
#define KEL_URI_REVEAL_PASSWORD 0x08 /**< write the password itself instead of "XXXXXXXX" */
#define KEL_URI_OMIT_PATH_INFO 0x10  /**< return the site part only */
#define KEL_URI_OMIT_QUERY 0x20      /**< leave out the query and the fragment */
/** @} */

/** The components of a URI. Every string is a copy in the pool given to the parser; a null
 * pointer means the component is absent, which differs from an empty string. */
typedef struct kel_uri_t {
    char *scheme;         /**< text before the first colon, without it ("ftp") */
    char *authority;      /**< all between "//" and the path, user information and port included */
    char *user;           /**< user name: the user information up to its first colon */
    char *password;       /**< the user information after that colon, up to the "@" */
    char *hostname;       /**< host name or address; an IPv6 literal without its brackets */
    char *port_text;      /**< the port as written after the host's colon (may be empty) */
    char *path;           /**< from the path's first character up to "?", "#" or the end */
    char *query;          /**< after "?" up to "#" or the end */
    char *fragment;       /**< after "#" */
    void *reserved;       /**< never set or read by the library */
    kel_port_t port;      /**< the port number: the low 16 bits of port_text, or the scheme's
                               default when port_text is empty, or 0 */
    unsigned char filled; /**< 1 once a parse function has filled the record */
} kel_uri_t;

/** The default port of a scheme: http 80, ftp 21, https 443, gopher 70, ldap 389, nntp 119,
 * snews 563, imap 143, pop 110, sip 5060, rtsp 554, wais 210, z39.50r 210, z39.50s 210,
 * prospero 191, nfs 2049, tip 3372, acap 674, telnet 23, ssh 22.
 * @param scheme The scheme, compared without regard to case.
 * @return Its port, or 0 for a null or unknown scheme. */
KEL_EXPORT kel_port_t kel_uri_port_of_scheme(const char *scheme) KEL_NOEXCEPT;

/** Splits a URI into its components. The record is cleared first and filled set. A port is
 * read as by strtol in base 10 and kept as its low 16 bits, without a range check. An IPv6
 * literal must be in brackets; a bracketed host not followed by ":" loses its first and last
 * character and has no port.
 * @param pool The pool that owns the copies of the components.
 * @param uri  The URI.
 * @param uptr Receives the components.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED a colon before the first "/" (or anywhere, when there is no "/") of a
 *         text without a valid scheme, a "[" without "]" in the host, or a port that is not a
 *         whole number; the fields found before the failure stay set. */
KEL_EXPORT kel_status_t kel_uri_parse(kel_pool_t *pool, const char *uri,
                                      kel_uri_t *uptr) KEL_NOEXCEPT;

/** Splits "host:port" (the host a name or an IPv6 literal in brackets) into hostname,
 * port_text and port, with authority a copy of the whole text. The record is cleared first
 * and filled set.
 * @param pool      The pool that owns the copies.
 * @param authority The text.
 * @param uptr      Receives the components.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED there is no colon, the port is empty or not a whole number, or a
 *         bracketed host is not followed directly by ":". */
KEL_EXPORT kel_status_t kel_uri_parse_hostinfo(kel_pool_t *pool, const char *authority,
                                               kel_uri_t *uptr) KEL_NOEXCEPT;

/** Puts a URI back together. A password is written as "XXXXXXXX" unless
 * ::KEL_URI_REVEAL_PASSWORD is set. The port is written from port_text, and only when port is
 * neither 0 nor the scheme's default. A host holding ":" is written in brackets.
 * @param pool  The pool that owns the text.
 * @param uptr  The components.
 * @param flags What to leave out (the KEL_URI_ flags).
 * @return The URI. */
KEL_EXPORT char *kel_uri_unparse(kel_pool_t *pool, const kel_uri_t *uptr,
                                 unsigned flags) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_URI_H */
