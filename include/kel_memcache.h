// SPDX-License-Identifier: MIT
/** @file
 * @brief A client for memcache servers, speaking the text protocol over TCP.
 * @ingroup memcache
 */
#ifndef KEL_MEMCACHE_H
#define KEL_MEMCACHE_H

#include "kel_hash.h"
#include "kel_pools.h"
#include "kel_reslist.h"
#include "kel_thread_mutex.h"
#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup memcache
 * Servers with pooled connections, key hashing and server choice with dead-server handling,
 * the storage, get, delete, touch, counter, flush, version and statistics commands, and a
 * multi-get that asks many servers in parallel.
 *
 * Servers and keys. A client holds up to max_servers servers, in the order they were added; a
 * key's hash (CRC-32 based unless hash_fn is set) picks the server at that index modulo the
 * count. A server whose exchange failed is marked dead: its keys go to the next live server in
 * order, and the first caller that meets it more than KEL_MEMCACHE_RETRY_DELAY after it died
 * probes it (a "version" request) and brings it back if it answers.
 *
 * Consistent hashing. The choice by index moves nearly every key to another server when a
 * server is added. kel_memcache_distribution_set() switches a client to a continuum instead
 * (::KEL_MEMCACHE_DIST_KETAMA, or ::KEL_MEMCACHE_DIST_KETAMA_WEIGHTED with server weights), on
 * which a key goes to the same server as in every other client of the fleet that hashes this
 * way (libmemcached's ketama modes, on the same server list in the same order), and adding a
 * server moves only the keys that the new one takes over. kel_memcache_servers_parse() adds
 * servers from a one-line list such as "cache1:11211,cache2:11212/3 [::1]:11213".
 *
 * Keys are texts of 1 to KEL_MEMCACHE_MAX_KEY_LEN bytes, none of them a space or a control
 * byte (0 to 32, or 127). Any other key is refused with KEL_EINVAL before anything is sent:
 * a server answers such a key with more than one reply line (or reads the rest of the request
 * as a new one), which would leave a stale reply on the connection. In the multi-get such an
 * entry gets KEL_EINVAL and is not asked for.
 *
 * Connections. Each server keeps its TCP connections in a @ref reslist "resource list":
 * commands take one, use it alone and give it back. Each wait on a connection is bounded by
 * the client's time-outs (kel_memcache_timeouts_set()): connect by the connect time-out
 * (KEL_MEMCACHE_CONNECT_TIMEOUT unless set), each wait to send or for reply bytes by the I/O
 * time-out (none unless set; the multi-get bounds its waits anyway, see there). A wait that
 * runs out gives KEL_TIMEUP. A connection is thrown away (after "quit") when its exchange
 * failed or its reply did not end where the protocol says it must, so no stale reply bytes
 * are ever read as the answer to a later request; one whose request could not be sent whole
 * is closed without "quit", which would land inside the cut request.
 *
 * Replies are not trusted: a value announced as longer than the client's largest
 * (kel_memcache_value_max_set()) is refused before anything is allocated for it, memory grows
 * only with the bytes that actually arrive, and a value is taken only for a key that was
 * asked for, of the server that sent it.
 *
 * Statuses: KEL_SUCCESS; KEL_NOTFOUND (no such key, or no live server for it); KEL_EEXIST (not
 * stored); KEL_EFAILED (the server refused, or its reply was not understood: error lines,
 * garbage, a VALUE line whose length is not a number or cannot be represented, a data block
 * not followed by its line end, a missing "END"); KEL_EINVAL (a refused key); the status of a
 * failed connect, send or receive (KEL_TIMEUP when a wait ran out, KEL_EOF or KEL_INCOMPLETE
 * when the server closed the connection in the middle of a reply). A failed connection, send or
 * receive marks the server dead; a reply that breaks the protocol's framing only costs its
 * connection.
 *
 * Threads: a client may be used from any number of threads at once once its servers are
 * added; adding servers and setting the callback fields is done before that. Each command uses
 * one connection exclusively, and writes only into the caller's pools.
 * @{
 */

/** Longest key the protocol allows. */
#define KEL_MEMCACHE_MAX_KEY_LEN 250
/** Bytes of a connection's reply line buffer (and the most one line read asks for). */
#define KEL_MEMCACHE_LINE_BUFFER_SIZE 512
/** Socket time-out while connecting, microseconds (1 s). */
#define KEL_MEMCACHE_CONNECT_TIMEOUT 1000000
/** A dead server is probed again only when more than this has passed since it was marked dead
 * or last probed, microseconds (5 s); kel_memcache_dead_retry_set() changes it. */
#define KEL_MEMCACHE_RETRY_DELAY 5000000
/** Longest wait for replies in a multi-get when the client has no I/O time-out, microseconds
 * (50 ms). */
#define KEL_MEMCACHE_MULTGET_WAIT 50000
/** Longest wait for a dead server's answer to its probe when the client has no I/O time-out,
 * microseconds (1 s). */
#define KEL_MEMCACHE_PROBE_WAIT 1000000
/** Longest value the client takes unless kel_memcache_value_max_set() says otherwise, bytes
 * (1 GiB, a memcached server's own largest item). */
#define KEL_MEMCACHE_VALUE_MAX 1073741824

/** @name Distributions
 * How a client chooses a key's server (kel_memcache_distribution_set()).
 * @{ */
#define KEL_MEMCACHE_DIST_MODULA 0          /**< the hash modulo the server count (the default) */
#define KEL_MEMCACHE_DIST_KETAMA 1          /**< a continuum, 100 points per server */
#define KEL_MEMCACHE_DIST_KETAMA_WEIGHTED 2 /**< a continuum, points by the servers' weights */
/** @} */
/** The port a server list takes for a host given without one. */
#define KEL_MEMCACHE_DEFAULT_PORT 11211

/** A server's state. */
typedef enum {
    KEL_MEMCACHE_LIVE = 0, /**< keys go to it */
    KEL_MEMCACHE_DEAD = 1  /**< its keys go to the next live server until it is probed */
} kel_memcache_server_status_t;

/** One open connection to a server (opaque). */
typedef struct kel_memcache_conn_t kel_memcache_conn_t;

/** One cache server. */
typedef struct kel_memcache_server_t {
    const char *host;                    /**< host name or address, copied into pool */
    kel_port_t port;                     /**< its TCP port */
    kel_memcache_server_status_t status; /**< read and written atomically by the client */
    kel_reslist_t *conns;                /**< the server's connections */
    kel_pool_t *pool;                    /**< the server's own pool, a child of the one given */
    kel_thread_mutex_t *lock;            /**< guards marking dead, the probe, and dead_time */
    kel_time_t dead_time;                /**< when last marked dead or probed */
} kel_memcache_server_t;

/** A client (struct kel_memcache_t). */
typedef struct kel_memcache_t kel_memcache_t;

/** Hashes length bytes of data; baton is the client's hash_arg. */
typedef kel_uint32_t (*kel_memcache_hash_fn)(void *baton, const char *data, kel_size_t length);
/** Chooses the server for hash, or null; baton is the client's server_arg. */
typedef kel_memcache_server_t *(*kel_memcache_server_fn)(void *baton, kel_memcache_t *mc,
                                                         const kel_uint32_t hash);

/** The client; the four callback fields may be set after creation, before the client is
 * shared. */
struct kel_memcache_t {
    kel_uint16_t max_servers;         /**< room in servers */
    kel_uint16_t server_count;        /**< servers added so far */
    kel_memcache_server_t **servers;  /**< in the order added; hashes select the index */
    kel_pool_t *pool;                 /**< the pool the client lives in */
    void *hash_arg;                   /**< passed to hash_fn */
    kel_memcache_hash_fn hash_fn;     /**< null: kel_memcache_hash_default() */
    void *server_arg;                 /**< passed to server_fn */
    kel_memcache_server_fn server_fn; /**< null: kel_memcache_find_server_hash_default() */
};

/** A server's statistics, under the names the server reports them by; what the server does
 * not report stays 0 (version null). */
typedef struct kel_memcache_stats_t {
    char *version;                      /**< the server's version text */
    kel_uint32_t pid;                   /**< its process id */
    kel_uint32_t uptime;                /**< seconds since it started */
    kel_time_t time;                    /**< the server's clock */
    kel_uint32_t pointer_size;          /**< bits of its pointers */
    kel_interval_t rusage_user;         /**< processor time in user mode */
    kel_interval_t rusage_system;       /**< processor time in the system */
    kel_uint32_t curr_items;            /**< items stored now */
    kel_uint32_t total_items;           /**< items stored since it started */
    kel_uint64_t bytes;                 /**< bytes the items take */
    kel_uint32_t curr_connections;      /**< connections open now */
    kel_uint32_t total_connections;     /**< connections since it started */
    kel_uint32_t connection_structures; /**< connection records it holds */
    kel_uint32_t cmd_get;               /**< get requests */
    kel_uint32_t cmd_set;               /**< storage requests */
    kel_uint32_t get_hits;              /**< keys found */
    kel_uint32_t get_misses;            /**< keys not found */
    kel_uint64_t evictions;             /**< items dropped to make room */
    kel_uint64_t bytes_read;            /**< bytes it read from the network */
    kel_uint64_t bytes_written;         /**< bytes it sent */
    kel_uint32_t limit_maxbytes;        /**< bytes it may use for items */
    kel_uint32_t threads;               /**< its worker threads */
} kel_memcache_stats_t;

/** One entry of a multi-get table (a kel_hash_t from key text to entries). */
typedef struct kel_memcache_value_t {
    kel_status_t status; /**< ::KEL_NOTFOUND until the key's outcome is known */
    const char *key;     /**< the key */
    kel_size_t len;      /**< bytes of data, without its terminating zero */
    char *data;          /**< null until found (and for an empty value) */
    kel_uint16_t flags;  /**< the value's flags */
} kel_memcache_value_t;

/** @name Client and servers
 * @{ */

/** Makes a client.
 * @param p           The pool that owns the client.
 * @param max_servers Room for this many servers.
 * @param flags       Not used.
 * @param mc          Receives the client.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM */
KEL_EXPORT kel_status_t kel_memcache_create(kel_pool_t *p, kel_uint16_t max_servers,
                                            kel_uint32_t flags, kel_memcache_t **mc) KEL_NOEXCEPT;

/** Makes a server record in a child pool of p, with its connection list. The server is dead
 * until added to a client. Destroying p closes the server's idle connections first.
 * @param p    The parent of the server's pool.
 * @param host Host name or address.
 * @param port TCP port.
 * @param min  Connections made at once (so min above 0 fails here for a server that cannot be
 *             reached).
 * @param smax Idle connections beyond this are closed after ttl.
 * @param max  Most connections at a time.
 * @param ttl  Microseconds.
 * @param ns   Receives the server; nothing is handed out on failure.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL counts the connection list refuses.
 * @return Otherwise the status of a failing step (pool, lock, connection list, the list's
 *         first connections). */
KEL_EXPORT kel_status_t kel_memcache_server_create(kel_pool_t *p, const char *host, kel_port_t port,
                                                   kel_uint32_t min, kel_uint32_t smax,
                                                   kel_uint32_t max, kel_uint32_t ttl,
                                                   kel_memcache_server_t **ns) KEL_NOEXCEPT;

/** Appends a server to the client and marks it live; from then on the server's connections
 * wait as the client's time-outs say.
 * @param mc     The client.
 * @param server The server.
 * @retval KEL_SUCCESS
 * @retval KEL_ENOMEM the client is full. */
KEL_EXPORT kel_status_t kel_memcache_add_server(kel_memcache_t *mc,
                                                kel_memcache_server_t *server) KEL_NOEXCEPT;

/** The first server added with exactly this host text and port (names are not resolved).
 * @param mc   The client.
 * @param host The host text.
 * @param port The port.
 * @return The server, or null. */
KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server(kel_memcache_t *mc, const char *host,
                                                           kel_port_t port) KEL_NOEXCEPT;

/** Marks a server live at once.
 * @param mc The client.
 * @param ms The server.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_memcache_enable_server(kel_memcache_t *mc,
                                                   kel_memcache_server_t *ms) KEL_NOEXCEPT;
/** Marks a server dead now (it is probed again after the retry pause).
 * @param mc The client.
 * @param ms The server.
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_memcache_disable_server(kel_memcache_t *mc,
                                                    kel_memcache_server_t *ms) KEL_NOEXCEPT;

/** Adds the servers of a one-line list to the client, in their order. Each server is made as
 * kel_memcache_server_create() makes it, with min, smax, max and ttl, in the client's pool.
 * All or nothing: on any failure no server is added. A client that keeps a continuum builds
 * it once for all of them.
 * @param mc   The client.
 * @param list Entries host[:port][/weight] separated by commas or blanks (a comma may have
 *             blanks around it), a host a name or an IPv4 address, or an IPv6 address in
 *             brackets ("[::1]:11213"); the port is 1 to 65535 (::KEL_MEMCACHE_DEFAULT_PORT
 *             when left out), the weight 1 to 4294967295 (1 when left out; see
 *             kel_memcache_server_weight_set()).
 * @param min  As for kel_memcache_server_create().
 * @param smax As for kel_memcache_server_create().
 * @param max  As for kel_memcache_server_create().
 * @param ttl  As for kel_memcache_server_create().
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a list that is empty or malformed anywhere (an empty entry, a missing
 *         host, a port or weight out of range or not a number, a bracket not closed, anything
 *         else after an entry).
 * @retval KEL_ENOMEM the servers do not all fit in the client.
 * @return Otherwise the status of a server that cannot be made. */
KEL_EXPORT kel_status_t kel_memcache_servers_parse(kel_memcache_t *mc, const char *list,
                                                   kel_uint32_t min, kel_uint32_t smax,
                                                   kel_uint32_t max, kel_uint32_t ttl) KEL_NOEXCEPT;

/** Sets a server's weight for ::KEL_MEMCACHE_DIST_KETAMA_WEIGHTED: a server's share of the
 * continuum's points is its share of the weights of the client's servers, as libmemcached
 * shares them (the shares are summed in 64 bits). The other distributions leave weights alone.
 * A client reads the weights when it builds its continuum (a server added, the distribution
 * set), so set it before the server is added.
 * @param ms     The server.
 * @param weight The weight (default 1).
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL for 0. */
KEL_EXPORT kel_status_t kel_memcache_server_weight_set(kel_memcache_server_t *ms,
                                                       kel_uint32_t weight) KEL_NOEXCEPT;

/** Sets how the client chooses a key's server:
 * - ::KEL_MEMCACHE_DIST_MODULA (the default): hash_fn and server_fn null, so
 *   kel_memcache_hash_default() and kel_memcache_find_server_hash_default() choose.
 * - ::KEL_MEMCACHE_DIST_KETAMA: the continuum gives each server 100 points, the one-at-a-time
 *   hashes of its name with "-0" to "-99" appended, the name being "host:port" ("host" alone
 *   for port 11211, as libmemcached writes it); keys are hashed one-at-a-time too.
 * - ::KEL_MEMCACHE_DIST_KETAMA_WEIGHTED: each server gets 160 points per server times its
 *   share of the weights (rounded down to a multiple of 4), four from each MD5 digest of its
 *   name with "-0", "-1", ... appended; keys are hashed to the first word of their MD5 digest.
 *
 * In both ketama modes a key goes to the server of the first point at or after its hash
 * (around to the first point after the last), exactly as libmemcached 1.0 chooses with
 * MEMCACHED_BEHAVIOR_KETAMA (resp. MEMCACHED_BEHAVIOR_KETAMA_WEIGHTED) on the same servers
 * added in the same order. The ketama modes set hash_fn to kel_memcache_hash_ketama()
 * (hash_arg the client) and server_fn to kel_memcache_find_server_ketama() (server_arg null),
 * and make the continuum of the servers added so far in the client's pool; it is made anew,
 * once, each time servers are added (kel_memcache_add_server(),
 * kel_memcache_servers_parse()), so a client in a ketama mode grows by a continuum per
 * addition: add many servers at once with kel_memcache_servers_parse(), or before setting the
 * distribution. Choosing a server costs a binary search of the continuum and takes no lock
 * and no memory. Call it before the client is shared, as for the callback fields.
 * @param mc           The client.
 * @param distribution A KEL_MEMCACHE_DIST_ value.
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL any other value; nothing changed.
 * @retval KEL_ENOMEM the continuum cannot be made. */
KEL_EXPORT kel_status_t kel_memcache_distribution_set(kel_memcache_t *mc,
                                                      int distribution) KEL_NOEXCEPT;

/** Sets the client's time-outs. They hold for every server of the client, added before or
 * after, and for every wait that begins after the call: commands, the multi-get (whose reply
 * waits are io_timeout when one is set, else ::KEL_MEMCACHE_MULTGET_WAIT) and the probe of a
 * dead server (which waits io_timeout, or ::KEL_MEMCACHE_PROBE_WAIT when that is -1, for its
 * answer). A command whose wait runs out fails with ::KEL_TIMEUP, its connection is thrown
 * away and its server marked dead (the server commands version and stats leave it live). A
 * server added to several clients waits as the last of them to add it or set its time-outs
 * says. May be called while other threads use the client.
 * @param mc              The client.
 * @param connect_timeout Microseconds, -1 for none: bounds each connect to a server (default
 *                        ::KEL_MEMCACHE_CONNECT_TIMEOUT).
 * @param io_timeout      Microseconds, -1 for none: bounds each wait to send a request and
 *                        each wait for its reply's bytes (default -1).
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a value below -1; nothing changed. */
KEL_EXPORT kel_status_t kel_memcache_timeouts_set(kel_memcache_t *mc,
                                                  kel_interval_t connect_timeout,
                                                  kel_interval_t io_timeout) KEL_NOEXCEPT;

/** Sets the pause before a dead server is probed again. May be called while other threads use
 * the client.
 * @param mc    The client.
 * @param retry Microseconds (default ::KEL_MEMCACHE_RETRY_DELAY; 0 probes at the next
 *              selection that meets it).
 * @retval KEL_SUCCESS
 * @retval KEL_EINVAL a value below 0; nothing changed. */
KEL_EXPORT kel_status_t kel_memcache_dead_retry_set(kel_memcache_t *mc,
                                                    kel_interval_t retry) KEL_NOEXCEPT;

/** Sets the longest value the client takes. A get whose reply announces a longer value fails
 * with ::KEL_EFAILED before anything is allocated for it, and its connection is thrown away
 * (the server stays live); in a multi-get the query of the server that sent it ends so. May
 * be called while other threads use the client.
 * @param mc  The client.
 * @param max Bytes (default ::KEL_MEMCACHE_VALUE_MAX).
 * @retval KEL_SUCCESS */
KEL_EXPORT kel_status_t kel_memcache_value_max_set(kel_memcache_t *mc, kel_size_t max) KEL_NOEXCEPT;
/** @} */

/** @name Hashing and server choice
 * @{ */

/** The client's hash of some bytes: hash_fn if set, else kel_memcache_hash_default().
 * @param mc       The client.
 * @param data     The bytes.
 * @param data_len How many.
 * @return The hash. */
KEL_EXPORT kel_uint32_t kel_memcache_hash(kel_memcache_t *mc, const char *data,
                                          const kel_size_t data_len) KEL_NOEXCEPT;
/** The standard CRC-32 (reflected polynomial 0xEDB88320): "123456789" gives 0xCBF43926.
 * @param baton    Not used.
 * @param data     The bytes.
 * @param data_len How many.
 * @return The CRC; 0 for no bytes. */
KEL_EXPORT kel_uint32_t kel_memcache_hash_crc32(void *baton, const char *data,
                                                const kel_size_t data_len) KEL_NOEXCEPT;
/** Bits 16 to 30 of the CRC-32 ("123456789" gives 19444).
 * @param baton    Not used.
 * @param data     The bytes.
 * @param data_len How many.
 * @return 0 to 32767. */
KEL_EXPORT kel_uint32_t kel_memcache_hash_default(void *baton, const char *data,
                                                  const kel_size_t data_len) KEL_NOEXCEPT;

/** The server for a hash: server_fn if set, else kel_memcache_find_server_hash_default().
 * @param mc   The client.
 * @param hash The hash.
 * @return The server, or null. */
KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server_hash(
    kel_memcache_t *mc, const kel_uint32_t hash) KEL_NOEXCEPT;
/** The live server at index hash (0 counts as 1) modulo the server count, else the next live
 * one in order. A dead server met on the way is probed when it has been dead for longer than
 * the client's retry pause (kel_memcache_dead_retry_set()), under its lock: one caller probes
 * while the others meeting it go on to the next server instead of waiting. The probe
 * connects within the connect time-out and waits for its answer within the I/O time-out (or
 * ::KEL_MEMCACHE_PROBE_WAIT when there is none); an answer of any line makes it live and
 * chosen.
 * @param baton Not used.
 * @param mc    The client.
 * @param hash  The hash.
 * @return The server, or null when no server is live. */
KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server_hash_default(
    void *baton, kel_memcache_t *mc, const kel_uint32_t hash) KEL_NOEXCEPT;

/** The key hash of the ketama modes: in ::KEL_MEMCACHE_DIST_KETAMA_WEIGHTED the first
 * little-endian word of the data's MD5 digest, otherwise (and for a null baton) Bob Jenkins'
 * one-at-a-time hash of the data, its bytes added as signed chars (as libmemcached adds them:
 * a byte from 128 on counts as a negative number).
 * @param baton    A client (the hash_arg that kel_memcache_distribution_set() sets), or null.
 * @param data     The bytes.
 * @param data_len How many.
 * @return The hash. */
KEL_EXPORT kel_uint32_t kel_memcache_hash_ketama(void *baton, const char *data,
                                                 const kel_size_t data_len) KEL_NOEXCEPT;
/** The server of the first point of the client's continuum at or after a hash (the first
 * point after the last). When that server is dead the walk goes on along the continuum, point
 * by point, to the first whose server is live, so a dead server's keys spread over the others
 * and every other key stays where it was; a dead server met on the way is probed as
 * kel_memcache_find_server_hash_default() probes one, at most once per call, and chosen when
 * it answers, so its keys come back to it. A client whose callbacks were set by hand without
 * a ketama distribution gets its continuum made at the first call, as
 * ::KEL_MEMCACHE_DIST_KETAMA makes it.
 * @param baton Not used.
 * @param mc    The client.
 * @param hash  The hash.
 * @return The server, or null when no server is live (or the client has none). */
KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server_ketama(
    void *baton, kel_memcache_t *mc, const kel_uint32_t hash) KEL_NOEXCEPT;
/** @} */

/** @name Commands
 * The statuses are those listed above.
 * @{ */

/** Stores a value under a key, whether the key is there or not.
 * @param mc        The client.
 * @param key       The key.
 * @param data      The value's bytes.
 * @param data_size How many.
 * @param timeout   Seconds until it expires (0: never; the server reads values above 30 days
 *                  as a time since the epoch).
 * @param flags     Kept with the value.
 * @return ::KEL_SUCCESS, or a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_set(kel_memcache_t *mc, const char *key, const char *data,
                                         const kel_size_t data_size, kel_uint32_t timeout,
                                         kel_uint16_t flags) KEL_NOEXCEPT;
/** As kel_memcache_set(), only when the key is absent.
 * @param mc        The client.
 * @param key       The key.
 * @param data      The value's bytes.
 * @param data_size How many.
 * @param timeout   Seconds until it expires.
 * @param flags     Kept with the value.
 * @retval KEL_SUCCESS
 * @retval KEL_EEXIST the key is present.
 * @return Otherwise a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_add(kel_memcache_t *mc, const char *key, const char *data,
                                         const kel_size_t data_size, kel_uint32_t timeout,
                                         kel_uint16_t flags) KEL_NOEXCEPT;
/** As kel_memcache_set(), only when the key is present.
 * @param mc        The client.
 * @param key       The key.
 * @param data      The value's bytes.
 * @param data_size How many.
 * @param timeout   Seconds until it expires.
 * @param flags     Kept with the value.
 * @retval KEL_SUCCESS
 * @retval KEL_EEXIST the key is absent (not stored).
 * @return Otherwise a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_replace(kel_memcache_t *mc, const char *key, const char *data,
                                             const kel_size_t data_size, kel_uint32_t timeout,
                                             kel_uint16_t flags) KEL_NOEXCEPT;
/** Appends bytes to the value stored under a key, as one request like set's
 * ("append KEY FLAGS TIMEOUT BYTES"; servers keep the value's own flags and expiry and ignore
 * those sent).
 * @param mc        The client.
 * @param key       The key.
 * @param data      The bytes.
 * @param data_size How many.
 * @param timeout   Sent, and ignored by the server.
 * @param flags     Sent, and ignored by the server.
 * @retval KEL_SUCCESS the server answers "STORED".
 * @retval KEL_EEXIST it answers "NOT_STORED" (there is no value under key), as for replace.
 * @retval KEL_EFAILED an error line or anything else.
 * @return Otherwise the statuses as for kel_memcache_set(). */
KEL_EXPORT kel_status_t kel_memcache_append(kel_memcache_t *mc, const char *key, const char *data,
                                            const kel_size_t data_size, kel_uint32_t timeout,
                                            kel_uint16_t flags) KEL_NOEXCEPT;
/** As kel_memcache_append(), putting the bytes before the value ("prepend ...").
 * @param mc        The client.
 * @param key       The key.
 * @param data      The bytes.
 * @param data_size How many.
 * @param timeout   Sent, and ignored by the server.
 * @param flags     Sent, and ignored by the server.
 * @return As kel_memcache_append(). */
KEL_EXPORT kel_status_t kel_memcache_prepend(kel_memcache_t *mc, const char *key, const char *data,
                                             const kel_size_t data_size, kel_uint32_t timeout,
                                             kel_uint16_t flags) KEL_NOEXCEPT;

/** The value of a key. The outputs are set only on success; p grows only by the bytes the
 * server actually sent.
 * @param mc    The client.
 * @param p     The pool that owns the copy.
 * @param key   The key.
 * @param data  Receives a copy, followed by a terminating zero that *len does not count (an
 *              empty value gives null and 0).
 * @param len   Receives the value's length.
 * @param flags Receives its flags, 16 bits kept; may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_NOTFOUND the server has no such key.
 * @retval KEL_EFAILED the server answers with the value of another key or with a value longer
 *         than the client's largest (the connection is thrown away).
 * @return Otherwise a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_getp(kel_memcache_t *mc, kel_pool_t *p, const char *key,
                                          char **data, kel_size_t *len,
                                          kel_uint16_t *flags) KEL_NOEXCEPT;

/** Deletes a key.
 * @param mc      The client.
 * @param key     The key.
 * @param timeout Sent along; servers since 1.4 accept only 0.
 * @retval KEL_SUCCESS
 * @retval KEL_NOTFOUND there was no such key.
 * @return Otherwise a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_delete(kel_memcache_t *mc, const char *key,
                                            kel_uint32_t timeout) KEL_NOEXCEPT;

/** Gives the value under a key a new expiry without sending the value: "touch KEY TIMEOUT".
 * @param mc      The client.
 * @param key     The key.
 * @param timeout Seconds from now (0: never; above 30 days, a time since the epoch).
 * @retval KEL_SUCCESS "TOUCHED".
 * @retval KEL_NOTFOUND "NOT_FOUND".
 * @retval KEL_EFAILED an error line or anything else.
 * @return Otherwise the statuses as for kel_memcache_delete(). */
KEL_EXPORT kel_status_t kel_memcache_touch(kel_memcache_t *mc, const char *key,
                                           kel_uint32_t timeout) KEL_NOEXCEPT;

/** Adds to the number stored under a key.
 * @param mc        The client.
 * @param key       The key.
 * @param n         Goes out as the unsigned value of its 32 bits, so -1 is 4294967295.
 * @param new_value Receives the server's new value read as a signed 32-bit number (values
 *                  beyond that range give its nearest limit), as an unsigned 32-bit number;
 *                  may be null.
 * @retval KEL_SUCCESS
 * @retval KEL_NOTFOUND no such key.
 * @retval KEL_EFAILED the server refuses (say, the value is not a number).
 * @return Otherwise a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_incr(kel_memcache_t *mc, const char *key, kel_int32_t n,
                                          kel_uint32_t *new_value) KEL_NOEXCEPT;
/** As kel_memcache_incr(), taking n from the number.
 * @param mc        The client.
 * @param key       The key.
 * @param n         As for kel_memcache_incr().
 * @param new_value As for kel_memcache_incr().
 * @return As kel_memcache_incr(). */
KEL_EXPORT kel_status_t kel_memcache_decr(kel_memcache_t *mc, const char *key, kel_int32_t n,
                                          kel_uint32_t *new_value) KEL_NOEXCEPT;

/** The server's version text. This and kel_memcache_stats() ask the given server whatever its
 * state and never mark it dead.
 * @param ms    The server.
 * @param p     The pool that owns the copy.
 * @param baton Receives the text after "VERSION ".
 * @return ::KEL_SUCCESS, or a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_version(kel_memcache_server_t *ms, kel_pool_t *p,
                                             char **baton) KEL_NOEXCEPT;
/** Makes every value on a server invalid: "flush_all DELAY". A server command like
 * kel_memcache_version(): it asks the given server whatever its state and never marks it
 * dead.
 * @param ms    The server.
 * @param delay Seconds from now (0: at once).
 * @retval KEL_SUCCESS "OK".
 * @retval KEL_EFAILED an error line or anything else.
 * @return Otherwise the status of a failed connection, send or receive. */
KEL_EXPORT kel_status_t kel_memcache_flush_all(kel_memcache_server_t *ms,
                                               kel_uint32_t delay) KEL_NOEXCEPT;
/** The server's statistics.
 * @param ms    The server.
 * @param p     The pool that owns the record.
 * @param stats Receives a record (when not null), also after ::KEL_EFAILED, filled as far as
 *              it got; no record on a failed connection, send or receive.
 * @retval KEL_SUCCESS
 * @retval KEL_EFAILED a reply that stopped making sense (a line that is no statistic, or one
 *         longer than ::KEL_MEMCACHE_LINE_BUFFER_SIZE).
 * @return Otherwise a failure listed above. */
KEL_EXPORT kel_status_t kel_memcache_stats(kel_memcache_server_t *ms, kel_pool_t *p,
                                           kel_memcache_stats_t **stats) KEL_NOEXCEPT;

/** @} */

/** @name Multi-get
 * @{ */

/** Adds a key to a multi-get table: a new entry with status ::KEL_NOTFOUND and a copy of the
 * key, replacing an earlier entry of the same key.
 * @param data_pool The pool of the entry, and of the table when it is made.
 * @param key       The key.
 * @param values    The table; made when *values is null. */
KEL_EXPORT void kel_memcache_add_multget_key(kel_pool_t *data_pool, const char *key,
                                             kel_hash_t **values) KEL_NOEXCEPT;

/** Fetches every key of a table at once: one request per server, each sent whole before any
 * reply is waited for (each wait to send bounded by the I/O time-out, none when it is -1),
 * the replies collected together. Each entry's status tells its outcome: ::KEL_SUCCESS (data
 * copied into data_pool, terminated, with len and flags), ::KEL_NOTFOUND (not on the server,
 * or no live server), ::KEL_EINVAL (a refused key), or the failure that ended its server's
 * exchange. Each wait for a server's reply bytes lasts at most the reply wait: the I/O
 * time-out when one is set, else ::KEL_MEMCACHE_MULTGET_WAIT. A server whose reply wait runs
 * out, before its reply or in the middle of it, fails its keys still open with ::KEL_TIMEUP:
 * its connection is thrown away and the server stays live. A failed send or receive fails
 * them with its status and marks the server dead. A value is taken only for a key sent to
 * the server that sent it, and only once: a value for any other key (another server's, a
 * refused key's, one already answered, one not in values) is read and dropped.
 * @param mc        The client.
 * @param temp_pool Holds the work and is cleared before the call returns, so neither values,
 *                  its entries nor data_pool may live in it.
 * @param data_pool The pool the values are copied into.
 * @param values    The table; it belongs to the calling thread meanwhile.
 * @retval KEL_SUCCESS whatever the entries' outcomes.
 * @return Otherwise the failure to make the poll set (or ::KEL_ENOMEM). */
KEL_EXPORT kel_status_t kel_memcache_multgetp(kel_memcache_t *mc, kel_pool_t *temp_pool,
                                              kel_pool_t *data_pool,
                                              kel_hash_t *values) KEL_NOEXCEPT;
/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_MEMCACHE_H */
