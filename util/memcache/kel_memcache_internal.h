// SPDX-License-Identifier: MIT
// What the memcache client's files share: the connection record, taking and giving back
// connections, the reply line reader, and the pieces of reply parsing that the single get and
// the multi-get have in common.
#ifndef KEL_UTIL_MEMCACHE_KEL_MEMCACHE_INTERNAL_H
#define KEL_UTIL_MEMCACHE_KEL_MEMCACHE_INTERNAL_H

#include <sys/uio.h>

#include <atomic>
#include <string_view>

#include "kel_buckets.h"
#include "kel_memcache.h"
#include "kel_network_io.h"

// One TCP connection to a server, used by one caller at a time.
struct kel_memcache_conn_t {
    char *buffer;           // the last reply line, terminated (KEL_MEMCACHE_LINE_BUFFER_SIZE + 1)
    kel_size_t line_len;    // its length, line end included
    kel_pool_t *pool;       // the record, buffer and socket; goes with the server's pool
    kel_pool_t *temp_pool;  // what lives while one caller holds it; cleared on give-back
    kel_socket_t *sock;
    kel_bucket_brigade *in_bb;    // the reply stream: ends in the socket's bucket
    kel_bucket_brigade *line_bb;  // one line at a time, taken from in_bb
    kel_memcache_server_t *server;
};

namespace kel::memcache {

constexpr kel_size_t kLineBufferSize = KEL_MEMCACHE_LINE_BUFFER_SIZE;
constexpr std::string_view kCrlf = "\r\n";

// How an exchange went, beyond its status: whether the connection may be used again and
// whether the server should be taken for dead.
enum class Fault {
    kNone,    // the reply was read as the protocol frames it
    kBroken,  // the reply could not be framed: the connection goes, the server stays live
    kIo,      // a send or receive failed: the connection goes, the server is marked dead
};

struct Outcome {
    kel_status_t status;
    Fault fault = Fault::kNone;
};

// A vector over bytes that are only ever read through it (the vector type has no const).
inline iovec piece(std::string_view s) {
    return {const_cast<char *>(s.data()), s.size()};
}

// The server's status, read and written atomically: selection reads it without the lock.
inline kel_memcache_server_status_t server_status(kel_memcache_server_t *ms) {
    return std::atomic_ref<kel_memcache_server_status_t>(ms->status)
        .load(std::memory_order_acquire);
}
inline void set_server_status(kel_memcache_server_t *ms, kel_memcache_server_status_t s) {
    std::atomic_ref<kel_memcache_server_status_t>(ms->status).store(s, std::memory_order_release);
}

void make_server_live(kel_memcache_server_t *ms);

// The server for a key of len bytes: the client's hash and server choice (its callbacks or
// the defaults), as kel_memcache_hash and kel_memcache_find_server_hash give it.
kel_memcache_server_t *server_for_key(kel_memcache_t *mc, const char *key, kel_size_t len);

// Takes a connection of the server's list with fresh brigades; the list's or the
// constructor's failure is returned.
kel_status_t ms_find_conn(kel_memcache_server_t *ms, kel_memcache_conn_t **conn);
// Gives the connection back: its temporary pool is cleared and it goes back to the list.
void ms_release_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn);
// Throws the connection away: "quit", close, and its place in the list freed.
void ms_bad_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn);
// Gives the connection back when its reply ended cleanly, else throws it away.
void ms_settle_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn, Fault fault);

// Reads one reply line into the connection's buffer (at most kLineBufferSize bytes of it).
// KEL_EOF when the stream ends before a line does.
kel_status_t get_server_line(kel_memcache_conn_t *conn);

// The bytes at the front of the connection's input that the last receive brought in and
// nothing has used yet (they are in the input's first bucket, in memory, and nothing else is
// waiting to be used), so that lines and blocks whole among them can be copied out directly;
// empty otherwise (the brigade operations then read as much as they need). The bytes stay
// valid until drop_buffered.
std::string_view buffered(const kel_memcache_conn_t *conn);
// Takes the first n bytes off the connection's input, at most as many as buffered(conn) gave.
void drop_buffered(kel_memcache_conn_t *conn, kel_size_t n);
// A copy of the length bytes at s in pool, with a NUL after them; null when memory ran out.
char *copy_block(kel_pool_t *pool, const char *s, kel_size_t length);

// Sends the vectors in one vectored send.
kel_status_t send_request(kel_memcache_conn_t *conn, const iovec *vec, int nvec);

// The last line read, line end included.
inline std::string_view line_of(const kel_memcache_conn_t *conn) {
    return std::string_view(conn->buffer, conn->line_len);
}
// Whether the last line read ended in a line feed (it was not cut at the buffer's size).
inline bool line_complete(const kel_memcache_conn_t *conn) {
    return conn->line_len > 0 && conn->buffer[conn->line_len - 1] == '\n';
}

// Whether key may be sent: 1 to KEL_MEMCACHE_MAX_KEY_LEN bytes, no space or control byte.
bool key_ok(const char *key, kel_size_t *len);

// A "VALUE <key> <flags> <bytes>" line, taken apart.
struct ValueLine {
    std::string_view key;
    kel_uint16_t flags = 0;
    kel_size_t length = 0;
};
// Takes apart the connection's last line, which begins with "VALUE". False when it cannot be
// framed: cut at the buffer's size, or a byte count that is not a number or cannot be
// represented along with its line end.
bool parse_value_line(const kel_memcache_conn_t *conn, ValueLine *out);
// The same for a line given with its line end.
bool parse_value_line(std::string_view line, ValueLine *out);

// Reads the data block of length bytes and its line end from the connection. With a pool the
// block is copied there once and terminated in place of its "\r"; *data gets it, or null for
// an empty block. Without one the block is dropped.
Outcome read_data_block(kel_memcache_conn_t *conn, kel_size_t length, kel_pool_t *pool,
                        char **data);

}  // namespace kel::memcache

#endif  // KEL_UTIL_MEMCACHE_KEL_MEMCACHE_INTERNAL_H
