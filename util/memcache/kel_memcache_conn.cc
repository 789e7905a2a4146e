// SPDX-License-Identifier: MIT
// The life and I/O of one memcache connection: connect and "quit", taking it from its server's
// list and giving it back or throwing it away, sending a request, and reading its reply: lines,
// and values with their data blocks, taken straight out of the bytes already received whenever
// they came in whole.
#include <string.h>

#include <limits>

#include "buckets/kel_buckets_internal.h"
#include "kel_memcache_internal.h"

namespace kel::memcache {
namespace {

namespace bk = kel::buckets;

constexpr std::string_view kValue = "VALUE ";

// Destroys a connection's pool (and with it its socket) when the server's pool goes while
// a caller still holds the connection.
kel_status_t drop_conn_pool(void *conn_) {
    kel_pool_destroy(static_cast<kel_memcache_conn_t *>(conn_)->pool);
    return KEL_SUCCESS;
}

// Whether everything read from the connection belonged to the reply: nothing is buffered
// beyond it and the stream has not ended. Bytes left over mean the reply was longer than its
// framing said, and would be taken for the next request's reply.
bool reply_consumed(const kel_memcache_conn_t *conn) {
    kel_bucket_brigade *bb = conn->in_bb;
    for (kel_bucket *e = bk::first(bb); e != bk::sentinel(bb); e = e->next) {
        if (e->type == &kel_bucket_type_socket) return true;
        if (e->length != 0) return false;
    }
    return false;  // the socket's bucket is gone: the server closed the connection
}

// ---- The bytes already received ----

// The first bucket of conn's input when its bytes are in memory already (what the last
// receive brought in and nothing has used yet), with nothing else between them and the
// caller: then a line or a data block can be taken straight out of them. Null otherwise
// (the brigade operations then read as much as they need).
kel_bucket *buffered_front(const kel_memcache_conn_t *conn, std::string_view *bytes) {
    kel_bucket *e = bk::first(conn->in_bb);
    const char *s = nullptr;
    kel_size_t len = 0;
    if (e == bk::sentinel(conn->in_bb) || !bk::empty(conn->line_bb) ||
        !bk::read_memory(e, &s, &len)) {
        return nullptr;
    }
    *bytes = std::string_view(s, len);
    return e;
}

// Takes the first n bytes (at most its length) of the in-memory bucket e off the front of
// the input: what splitting the bucket there and destroying the first part does, without the
// second bucket record.
void consume(kel_bucket *e, kel_size_t n) {
    if (n < e->length) {
        e->start += static_cast<kel_off_t>(n);
        e->length -= n;
        return;
    }
    bk::unlink(e);
    bk::destroy(e);
}

// A copy of the length bytes at s in pool, with a NUL after them; null when memory ran out.
char *copy_block(kel_pool_t *pool, const char *s, kel_size_t length) {
    auto *block = static_cast<char *>(kel_palloc(pool, length + 1));
    if (block != nullptr) {
        memcpy(block, s, length);
        block[length] = '\0';
    }
    return block;
}

// ---- Data blocks through the brigades ----

// Cuts the first n bytes off the connection's input (reading the socket as long as needed)
// and leaves them alone in the line brigade: the two brigades swap roles, so nothing is
// allocated.
kel_status_t take_front(kel_memcache_conn_t *conn, kel_size_t n) {
    kel_bucket *after = nullptr;
    const kel_status_t rv = kel_brigade_partition(conn->in_bb, static_cast<kel_off_t>(n), &after);
    if (rv != KEL_SUCCESS) return rv;
    kel_bucket_brigade *rest = kel_brigade_split_ex(conn->in_bb, after, conn->line_bb);
    conn->line_bb = conn->in_bb;
    conn->in_bb = rest;
    return KEL_SUCCESS;
}

// Takes the line end of a data block; a block that does not end in one breaks the framing.
Outcome take_block_end(kel_memcache_conn_t *conn) {
    kel_status_t rv = take_front(conn, kCrlf.size());
    if (rv != KEL_SUCCESS) return {rv, Fault::kIo};
    char end[2];
    kel_size_t len = sizeof end;
    rv = kel_brigade_flatten(conn->line_bb, end, &len);
    kel_brigade_cleanup(conn->line_bb);
    if (rv != KEL_SUCCESS) return {rv, Fault::kIo};
    if (std::string_view(end, len) != kCrlf) return {KEL_EFAILED, Fault::kBroken};
    return {KEL_SUCCESS};
}

// Reads the data block of length bytes and its line end from the connection. With a pool the
// block is copied there once and terminated in place of its "\r"; *data gets it, or null for
// an empty block. Without one the block is dropped.
Outcome read_data_block(kel_memcache_conn_t *conn, kel_size_t length, kel_pool_t *pool,
                        char **data) {
    *data = nullptr;
    // A block that came in whole with the line before it is copied straight out of the
    // input: the same bytes taken, the same checks, one copy.
    std::string_view in;
    if (kel_bucket *e = buffered_front(conn, &in); e != nullptr && in.size() >= length + 2) {
        const char *s = in.data();
        const bool framed = s[length] == '\r' && s[length + 1] == '\n';
        char *block = nullptr;
        if (framed && pool != nullptr && length > 0) block = copy_block(pool, s, length);
        consume(e, length + kCrlf.size());
        if (!framed) return {KEL_EFAILED, Fault::kBroken};
        if (block == nullptr && pool != nullptr && length > 0) return {KEL_ENOMEM, Fault::kIo};
        *data = block;
        return {KEL_SUCCESS};
    }
    if (length == 0) return take_block_end(conn);
    if (pool == nullptr) {
        const kel_status_t rv = take_front(conn, length);
        kel_brigade_cleanup(conn->line_bb);
        if (rv != KEL_SUCCESS) return {rv, Fault::kIo};
        return take_block_end(conn);
    }
    // The block and its line end in one piece, copied once into the caller's pool: only
    // bytes that have arrived are ever allocated for.
    kel_status_t rv = take_front(conn, length + kCrlf.size());
    if (rv != KEL_SUCCESS) {
        kel_brigade_cleanup(conn->line_bb);
        return {rv, Fault::kIo};
    }
    char *block = nullptr;
    kel_size_t got = 0;
    rv = kel_brigade_pflatten(conn->line_bb, &block, &got, pool);
    kel_brigade_cleanup(conn->line_bb);
    if (rv != KEL_SUCCESS) return {rv, Fault::kIo};
    if (got != length + 2 || block[length] != '\r' || block[length + 1] != '\n') {
        return {KEL_EFAILED, Fault::kBroken};
    }
    block[length] = '\0';
    *data = block;
    return {KEL_SUCCESS};
}

// ---- "VALUE" lines ----

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Takes apart a "VALUE" line given with its line end. False when it cannot be framed: no
// line end, or a byte count that is not a number or cannot be represented along with the
// block's line end.
bool parse_value_line(std::string_view line, Value *out) {
    if (line.empty() || line.back() != '\n') return false;
    // The line without its line end ("\r\n", or a bare "\n").
    const char *p = line.data();
    const char *end = p + line.size() - 1;
    if (end > p && end[-1] == '\r') --end;
    // The next field: bytes up to a space, after any spaces. The fields are a few bytes
    // long, so a plain loop beats a call to a library search.
    auto field = [&]() -> std::string_view {
        while (p < end && *p == ' ') ++p;
        const char *start = p;
        while (p < end && *p != ' ') ++p;
        return std::string_view(start, static_cast<size_t>(p - start));
    };
    if (field() != "VALUE") return false;
    out->key = field();
    out->flags = static_cast<kel_uint16_t>(read_uint64(field()));
    out->length = 0;
    std::string_view count = field();
    if (count.empty()) return true;  // no byte count: an empty block
    for (const char c : count) {
        if (!is_digit(c)) return false;
    }
    // Leading zeros add nothing; past them, more digits than the limit has cannot fit. The
    // count and the block's line end must fit a brigade offset.
    while (count.size() > 1 && count.front() == '0') count.remove_prefix(1);
    constexpr kel_uint64_t kMax = std::numeric_limits<kel_off_t>::max() - 2;
    constexpr size_t kMaxDigits = std::numeric_limits<kel_off_t>::digits10 + 1;
    if (count.size() > kMaxDigits) return false;
    static_assert(kMaxDigits <= std::numeric_limits<kel_uint64_t>::digits10 + 1);
    kel_uint64_t len = 0;
    for (const char c : count) len = len * 10 + static_cast<kel_uint64_t>(c - '0');
    if (len > kMax) return false;
    out->length = static_cast<kel_size_t>(len);
    return true;
}

// One to most decimal digits at *p, before end, as a number; *p moves past them.
bool digits(const char **p, const char *end, int most, kel_uint64_t *out) {
    const char *s = *p;
    kel_uint64_t n = 0;
    int count = 0;
    while (s < end && count < most && is_digit(*s)) {
        n = n * 10 + static_cast<kel_uint64_t>(*s++ - '0');
        ++count;
    }
    if (count == 0 || (s < end && is_digit(*s))) return false;
    *p = s;
    *out = n;
    return true;
}

// Whether in starts with the line a server sends for the key expect, in the form it is
// always sent: "VALUE <key> <flags> <bytes>\r\n" with single spaces and plain numbers (short
// enough that they cannot overflow); *line_len gets the line's length. Any other form of the
// line still parses, the general way, to the same fields.
bool expected_value_line(std::string_view expect, std::string_view in, Value *v, size_t *line_len) {
    const size_t at = kValue.size() + expect.size();
    if (expect.empty() || in.size() <= at || in[at] != ' ' ||
        memcmp(in.data() + kValue.size(), expect.data(), expect.size()) != 0) {
        return false;
    }
    const char *p = in.data() + at + 1;
    const char *end = in.data() + in.size();
    kel_uint64_t flags = 0, length = 0;
    if (!digits(&p, end, 5, &flags) || p == end || *p++ != ' ' || !digits(&p, end, 9, &length) ||
        end - p < 2 || p[0] != '\r' || p[1] != '\n') {
        return false;
    }
    v->key = std::string_view(in.data() + kValue.size(), expect.size());
    v->expected = true;
    v->flags = static_cast<kel_uint16_t>(flags);
    v->length = static_cast<kel_size_t>(length);
    *line_len = static_cast<size_t>(p + 2 - in.data());
    return true;
}

// A whole "VALUE" line and its data block straight out of the bytes the last receive
// brought, when they are all there and well framed, with one copy of a block kept. False,
// with nothing taken, for anything else (another line, a part that has not arrived, a block
// out of frame), which the line reader and the data block reader then take the usual way;
// true with the value, or with the failure to keep it, in *out.
bool take_buffered_value(kel_memcache_conn_t *conn, const ValueReader &reader, Value *v,
                         Outcome *out) {
    std::string_view in;
    kel_bucket *e = buffered_front(conn, &in);
    if (e == nullptr || !in.starts_with(kValue)) return false;
    size_t line_len = 0;
    if (!expected_value_line(reader.expect, in, v, &line_len)) {
        const auto *lf = static_cast<const char *>(
            memchr(in.data(), '\n', in.size() < kLineBufferSize ? in.size() : kLineBufferSize));
        if (lf == nullptr) return false;
        line_len = static_cast<size_t>(lf - in.data()) + 1;
        if (!parse_value_line(in.substr(0, line_len), v)) return false;
    }
    // Longer than the reader takes: the general path refuses it.
    if (v->length > reader.max) return false;
    const size_t taken = line_len + v->length + kCrlf.size();
    if (in.size() < taken) return false;
    const char *block = in.data() + line_len;
    if (block[v->length] != '\r' || block[v->length + 1] != '\n') return false;
    const Take take = v->expected ? Take::kKeep : reader.take(reader.baton, *v);
    v->key = {};
    if (take == Take::kRefuse) {
        *out = {KEL_EFAILED, Fault::kBroken};
        return true;
    }
    if (take == Take::kKeep && v->length > 0) {
        v->data = copy_block(reader.pool, block, v->length);
        if (v->data == nullptr) {
            *out = {KEL_ENOMEM, Fault::kIo};
            return true;
        }
    }
    consume(e, static_cast<kel_size_t>(taken));
    *out = {KEL_SUCCESS};
    return true;
}

}  // namespace

// ---- Connection life ----

// The connection's pool is a root pool with a block allocator of its own, tied to the
// server's pool by a cleanup instead of being its child: everything a request takes (the
// temporary pool's blocks, the bucket allocator, the socket's read buffers) then comes from
// an allocator only the connection's holder uses, so threads sharing a client never wait for
// each other's memory.
kel_status_t mc_conn_construct(void **conn_, void *params, kel_pool_t *pool) {
    auto *ms = static_cast<kel_memcache_server_t *>(params);
    kel_pool_t *np = nullptr;
    kel_status_t rv = kel_pool_create_ex(&np, nullptr, kel_pool_abort_get(pool), nullptr);
    if (rv != KEL_SUCCESS) return rv;
    kel_pool_t *tp = nullptr;
    rv = kel_pool_create(&tp, np);
    if (rv != KEL_SUCCESS) {
        kel_pool_destroy(np);
        return rv;
    }
    auto *conn = static_cast<kel_memcache_conn_t *>(kel_pcalloc(np, sizeof(kel_memcache_conn_t)));
    auto *buffer = static_cast<char *>(kel_palloc(np, kLineBufferSize + 1));
    if (conn == nullptr || buffer == nullptr) {
        kel_pool_destroy(np);
        return KEL_ENOMEM;
    }
    conn->pool = np;
    conn->temp_pool = tp;
    conn->buffer = buffer;
    conn->line_len = 0;
    conn->server = ms;

    // An IPv6 address (a server list's "[::1]") is reached over IPv6; every other host, name
    // or address, over IPv4.
    const int family = strchr(ms->host, ':') != nullptr ? KEL_INET6 : KEL_INET;
    kel_sockaddr_t *sa = nullptr;
    rv = kel_socket_create(&conn->sock, family, KEL_SOCK_STREAM, 0, np);
    if (rv == KEL_SUCCESS) rv = kel_sockaddr_info_get(&sa, ms->host, family, ms->port, 0, np);
    if (rv == KEL_SUCCESS) rv = kel_socket_timeout_set(conn->sock, connect_timeout(ms));
    if (rv == KEL_SUCCESS) rv = kel_socket_connect(conn->sock, sa);
    if (rv == KEL_SUCCESS) rv = kel_socket_timeout_set(conn->sock, io_timeout(ms));
    if (rv != KEL_SUCCESS) {
        kel_pool_destroy(np);
        return rv;
    }
    // Every request goes out in one send and waits for its reply, so Nagle's algorithm has
    // nothing to gather; it could only hold back the last piece of a request longer than a
    // segment (a large value, a long multi-get line) until the server's delayed
    // acknowledgement of the rest.
    kel_socket_opt_set(conn->sock, KEL_TCP_NODELAY, 1);
    kel_pool_cleanup_register(pool, conn, drop_conn_pool, kel_pool_cleanup_null);
    *conn_ = conn;
    return KEL_SUCCESS;
}

kel_status_t mc_conn_destruct(void *conn_, void *, kel_pool_t *pool) {
    auto *conn = static_cast<kel_memcache_conn_t *>(conn_);
    // Goodbye only after a whole request, and only if it goes at once: the server may be gone
    // already, or stopped with its buffers full, and closing must never wait for it.
    if (!conn->cut && kel_socket_timeout_set(conn->sock, 0) == KEL_SUCCESS) {
        static constexpr std::string_view kQuit = "quit\r\n";
        const iovec vec[1] = {piece(kQuit)};
        kel_size_t sent = 0;
        kel_socket_sendv(conn->sock, vec, 1, &sent);
    }
    kel_socket_close(conn->sock);
    kel_pool_cleanup_run(pool, conn, drop_conn_pool);
    return KEL_SUCCESS;
}

kel_status_t ms_find_conn(kel_memcache_server_t *ms, kel_memcache_conn_t **out) {
    void *res = nullptr;
    const kel_status_t rv = kel_reslist_acquire(ms->conns, &res);
    if (rv != KEL_SUCCESS) return rv;
    auto *conn = static_cast<kel_memcache_conn_t *>(res);
    // The allocator first, so the brigades' cleanups run before it goes.
    kel_bucket_alloc_t *ba = kel_bucket_alloc_create(conn->temp_pool);
    conn->in_bb = kel_brigade_create(conn->temp_pool, ba);
    conn->line_bb = kel_brigade_create(conn->temp_pool, ba);
    kel_bucket *sock = kel_bucket_socket_create(conn->sock, ba);
    if (conn->in_bb == nullptr || conn->line_bb == nullptr || sock == nullptr) {
        ms_release_conn(ms, conn);
        return KEL_ENOMEM;
    }
    bk::append(conn->in_bb, sock);
    conn->line_len = 0;
    *out = conn;
    return KEL_SUCCESS;
}

void ms_release_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn) {
    kel_pool_clear(conn->temp_pool);
    conn->in_bb = conn->line_bb = nullptr;
    kel_reslist_release(ms->conns, conn);
}

void ms_bad_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn) {
    kel_reslist_invalidate(ms->conns, conn);
}

void ms_settle_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn, Fault fault) {
    if (fault == Fault::kNone && line_complete(conn) && reply_consumed(conn)) {
        ms_release_conn(ms, conn);
    } else {
        ms_bad_conn(ms, conn);
    }
}

// ---- I/O ----

kel_status_t send_request(kel_memcache_conn_t *conn, const iovec *vec, int nvec) {
    kel_size_t sent = 0;
    const kel_status_t rv = kel_socket_sendv(conn->sock, vec, nvec, &sent);
    if (rv != KEL_SUCCESS) conn->cut = true;
    return rv;
}

kel_status_t send_whole(kel_memcache_conn_t *conn, std::string_view bytes, bool no_limit) {
    for (;;) {
        kel_size_t sent = 0;
        const iovec rest = piece(bytes);
        const kel_status_t rv = kel_socket_sendv(conn->sock, &rest, 1, &sent);
        bytes.remove_prefix(sent);
        if (rv == KEL_SUCCESS) return rv;
        if (rv != KEL_TIMEUP || !no_limit) {
            conn->cut = true;
            return rv;
        }
    }
}

kel_status_t set_wait(kel_memcache_conn_t *conn, kel_interval_t timeout) {
    return kel_socket_timeout_set(conn->sock, timeout);
}

kel_status_t get_server_line(kel_memcache_conn_t *conn) {
    // Most lines are whole in what the last receive brought: copy them out at once.
    std::string_view in;
    if (kel_bucket *e = buffered_front(conn, &in); e != nullptr && !in.empty()) {
        const auto *lf = static_cast<const char *>(memchr(in.data(), '\n', in.size()));
        const kel_size_t len = lf != nullptr ? static_cast<kel_size_t>(lf - in.data()) + 1 : 0;
        // A line longer than the buffer takes the general path, which keeps what is past it.
        if (len > 0 && len <= kLineBufferSize) {
            memcpy(conn->buffer, in.data(), len);
            conn->line_len = len;
            conn->buffer[len] = '\0';
            consume(e, len);
            return KEL_SUCCESS;
        }
    }
    kel_status_t rv = kel_brigade_split_line(conn->line_bb, conn->in_bb, KEL_BLOCK_READ,
                                             static_cast<kel_off_t>(kLineBufferSize));
    if (rv != KEL_SUCCESS) return rv;
    kel_size_t len = kLineBufferSize;
    rv = kel_brigade_flatten(conn->line_bb, conn->buffer, &len);
    if (rv != KEL_SUCCESS) return rv;
    conn->line_len = len;
    conn->buffer[len] = '\0';
    // Bytes of a longer line beyond the buffer go with the line brigade.
    rv = kel_brigade_cleanup(conn->line_bb);
    if (rv != KEL_SUCCESS) return rv;
    // Short of a line feed and of the buffer's size, the line reader only stops when the
    // stream has ended.
    if (!line_complete(conn) && len < kLineBufferSize) return KEL_EOF;
    return KEL_SUCCESS;
}

Outcome read_item(kel_memcache_conn_t *conn, const ValueReader &reader, Value *v, Item *item) {
    *v = Value{};
    *item = Item::kValue;
    if (Outcome out; take_buffered_value(conn, reader, v, &out)) return out;
    const kel_status_t rv = get_server_line(conn);
    if (rv != KEL_SUCCESS) return {rv, Fault::kIo};
    const std::string_view line = line_of(conn);
    if (!line.starts_with("VALUE")) {
        *item = Item::kLine;
        return {KEL_SUCCESS};
    }
    // A length beyond what may be taken is refused before a byte of it is read or allocated
    // for: it would let the server size our memory.
    if (!parse_value_line(line, v) || v->length > reader.max) return {KEL_EFAILED, Fault::kBroken};
    v->expected = !reader.expect.empty() && v->key == reader.expect;
    const Take take = v->expected ? Take::kKeep : reader.take(reader.baton, *v);
    v->key = {};
    if (take == Take::kRefuse) return {KEL_EFAILED, Fault::kBroken};
    return read_data_block(conn, v->length, take == Take::kKeep ? reader.pool : nullptr, &v->data);
}

kel_uint64_t read_uint64(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    kel_uint64_t v = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        const auto d = static_cast<kel_uint64_t>(s[i] - '0');
        if (v > (std::numeric_limits<kel_uint64_t>::max() - d) / 10) {
            return std::numeric_limits<kel_uint64_t>::max();
        }
        v = v * 10 + d;
    }
    return v;
}

}  // namespace kel::memcache
