// SPDX-License-Identifier: MIT
// What the memcache client's files share: the connection record and its operations (taking,
// giving back and throwing away connections, sending, the reply line reader and the one reader
// of values), the server's state, and the key rules.
#ifndef KEL_UTIL_MEMCACHE_KEL_MEMCACHE_INTERNAL_H
#define KEL_UTIL_MEMCACHE_KEL_MEMCACHE_INTERNAL_H

#include <sys/uio.h>

#include <stddef.h>

#include <atomic>
#include <string_view>
#include <type_traits>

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
    // A request on it could not be sent whole: not another byte may follow it, not even
    // "quit", which the server would read as the rest of the cut line.
    bool cut;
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

// ---- Settings (kel_memcache.cc) ----

constexpr kel_interval_t kNoLimit = -1;
// The reply wait of a multi-get when no I/O time-out is set.
constexpr kel_interval_t kMultiGetWait = KEL_MEMCACHE_MULTGET_WAIT;
// How long a probe waits for the answer to its "version" when no I/O time-out is set.
constexpr kel_interval_t kProbeWait = KEL_MEMCACHE_PROBE_WAIT;

struct Continuum;

// A client: its open record and, behind it, what callers set through calls. The time limits
// are also copied into every server of the client (a connection knows only its server).
struct Client {
    kel_memcache_t mc;  // first: a client is reached from its record's address
    std::atomic<kel_interval_t> connect_timeout{KEL_MEMCACHE_CONNECT_TIMEOUT};
    std::atomic<kel_interval_t> io_timeout{kNoLimit};
    std::atomic<kel_interval_t> dead_retry{KEL_MEMCACHE_RETRY_DELAY};
    std::atomic<kel_size_t> value_max{KEL_MEMCACHE_VALUE_MAX};
    std::atomic<int> distribution{KEL_MEMCACHE_DIST_MODULA};
    // The continuum of the ketama choice, when the client keeps one: read without a lock,
    // replaced whole (the old one stays in the client's pool for whoever still reads it).
    std::atomic<const Continuum *> continuum{nullptr};
    kel_thread_mutex_t *build_lock = nullptr;  // one continuum build at a time
};

// A server: its open record, the time limits of the client it was last given by, and its
// weight in the weighted ketama choice.
struct Server {
    kel_memcache_server_t ms;  // first, as in Client
    std::atomic<kel_interval_t> connect_timeout{KEL_MEMCACHE_CONNECT_TIMEOUT};
    std::atomic<kel_interval_t> io_timeout{kNoLimit};
    std::atomic<kel_uint32_t> weight{1};
};

static_assert(std::is_standard_layout_v<Client> && offsetof(Client, mc) == 0);
static_assert(std::is_standard_layout_v<Server> && offsetof(Server, ms) == 0);

// Every client and server record was made as part of one of these (kel_memcache_create,
// kel_memcache_server_create), at its start.
inline Client *client_of(kel_memcache_t *mc) {
    return reinterpret_cast<Client *>(mc);
}
inline Server *server_of(kel_memcache_server_t *ms) {
    return reinterpret_cast<Server *>(ms);
}

// The settings as the waits read them. They may change while other threads wait; each wait
// takes the value of the moment it begins.
inline kel_interval_t connect_timeout(kel_memcache_server_t *ms) {
    return server_of(ms)->connect_timeout.load(std::memory_order_relaxed);
}
inline kel_interval_t io_timeout(kel_memcache_server_t *ms) {
    return server_of(ms)->io_timeout.load(std::memory_order_relaxed);
}
inline kel_interval_t io_timeout(kel_memcache_t *mc) {
    return client_of(mc)->io_timeout.load(std::memory_order_relaxed);
}
inline kel_size_t value_max(kel_memcache_t *mc) {
    return client_of(mc)->value_max.load(std::memory_order_relaxed);
}

// ---- Servers (kel_memcache.cc) ----

// The server's status, read and written atomically: selection reads it without the lock.
inline kel_memcache_server_status_t server_status(kel_memcache_server_t *ms) {
    return std::atomic_ref<kel_memcache_server_status_t>(ms->status)
        .load(std::memory_order_acquire);
}
inline void set_server_status(kel_memcache_server_t *ms, kel_memcache_server_status_t s) {
    std::atomic_ref<kel_memcache_server_status_t>(ms->status).store(s, std::memory_order_release);
}

void make_server_live(kel_memcache_server_t *ms);

// The moment of one server choice, read from the clock the first time it is asked for.
class ChoiceClock {
  public:
    kel_time_t now();

  private:
    kel_time_t now_ = 0;
    bool have_ = false;
};

// Whether the server ms, met while choosing a server, is to be chosen: a live one at once; a
// dead one when its pause is over and it answers a probe (made under its lock, by one caller
// at a time: others meeting it meanwhile pass it by).
bool dead_server_usable(kel_memcache_t *mc, kel_memcache_server_t *ms, ChoiceClock &clock);
inline bool server_usable(kel_memcache_t *mc, kel_memcache_server_t *ms, ChoiceClock &clock) {
    return server_status(ms) == KEL_MEMCACHE_LIVE || dead_server_usable(mc, ms, clock);
}

// Appends ms to the client's servers and marks it live, without building a continuum; the
// caller has made sure there is room. undo_add_servers takes the last n added away again.
void append_server(kel_memcache_t *mc, kel_memcache_server_t *ms);
void undo_add_servers(kel_memcache_t *mc, kel_uint16_t n);

// ---- Distributions (kel_memcache_ketama.cc) ----

// Whether the client keeps a continuum, which then follows every change of its servers.
bool keeps_continuum(kel_memcache_t *mc);
// Builds the continuum of the client's servers as they are now, in the client's pool, and
// publishes it. KEL_ENOMEM, with the old one kept, when memory runs out.
kel_status_t rebuild_continuum(kel_memcache_t *mc);

// The server for a key of len bytes, as kel_memcache_hash and kel_memcache_find_server_hash
// choose it.
kel_memcache_server_t *server_for_key(kel_memcache_t *mc, const char *key, kel_size_t len);

// Whether key may be sent: 1 to KEL_MEMCACHE_MAX_KEY_LEN bytes, no space or control byte.
bool key_ok(const char *key, kel_size_t *len);

// ---- Connections (kel_memcache_conn.cc) ----

// The resource list's constructor and destructor of a server's connections (params: the
// server).
kel_status_t mc_conn_construct(void **conn, void *params, kel_pool_t *pool);
kel_status_t mc_conn_destruct(void *conn, void *params, kel_pool_t *pool);

// Takes a connection of the server's list with fresh brigades; the list's or the
// constructor's failure is returned.
kel_status_t ms_find_conn(kel_memcache_server_t *ms, kel_memcache_conn_t **conn);
// Gives the connection back: its temporary pool is cleared and it goes back to the list.
void ms_release_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn);
// Throws the connection away: "quit", close, and its place in the list freed.
void ms_bad_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn);
// Gives the connection back when its reply ended cleanly, else throws it away.
void ms_settle_conn(kel_memcache_server_t *ms, kel_memcache_conn_t *conn, Fault fault);

// Sends the vectors in one vectored send, each wait for the socket bounded by its time-out.
// When they cannot all be sent, the connection is marked cut: thrown away, it is closed
// without another byte.
kel_status_t send_request(kel_memcache_conn_t *conn, const iovec *vec, int nvec);
// The same for one piece of bytes; with no_limit, waits that run out are waited again, so
// that only a failure of the connection stops the send.
kel_status_t send_whole(kel_memcache_conn_t *conn, std::string_view bytes, bool no_limit);
// Sets the time-out of each wait on the connection's socket (microseconds, -1 no limit).
kel_status_t set_wait(kel_memcache_conn_t *conn, kel_interval_t timeout);

// Reads one reply line into the connection's buffer (at most kLineBufferSize bytes of it).
// KEL_EOF when the stream ends before a line does.
kel_status_t get_server_line(kel_memcache_conn_t *conn);

// The last line read, line end included.
inline std::string_view line_of(const kel_memcache_conn_t *conn) {
    return std::string_view(conn->buffer, conn->line_len);
}
// Whether the last line read ended in a line feed (it was not cut at the buffer's size).
inline bool line_complete(const kel_memcache_conn_t *conn) {
    return conn->line_len > 0 && conn->buffer[conn->line_len - 1] == '\n';
}

// A "VALUE <key> <flags> <bytes>" line taken apart, and the data block it announced.
struct Value {
    std::string_view key;   // only while the reader asks where the block goes
    bool expected = false;  // the key is the reader's expected one
    kel_uint16_t flags = 0;
    kel_size_t length = 0;
    char *data = nullptr;  // the block, terminated; null when empty or not kept
};

// What becomes of a value's data block, decided once its line has been read.
enum class Take {
    kKeep,    // copied once into the reader's pool
    kDrop,    // read and dropped, so the stream stays in step
    kRefuse,  // not read: the reply fails (KEL_EFAILED) and the connection with it
};

// How to read the values of a get reply.
struct ValueReader {
    kel_pool_t *pool;  // where the blocks kept are copied
    kel_size_t max;    // the longest block taken: a longer one is refused, nothing allocated
    // The key the server should send next, when one is known: its value is kept without
    // asking take, and its line, in the form servers send, is taken apart without a search
    // for its fields.
    std::string_view expect;
    // Where the block of a value of any other key goes (v has its key, flags and length);
    // baton is the reader's.
    Take (*take)(void *baton, const Value &v);
    void *baton;
};

// What a get reply holds next.
enum class Item {
    kValue,  // a value, read whole into *v
    kLine,   // another line ("END", an error), in the connection's buffer
};

// Reads the next item of a get reply into *v (reset first): a "VALUE" line and its data block,
// or any other line.
// Values that came in whole with the bytes already received are taken straight out of them;
// others are read as the brigades bring them in, allocating only for bytes that arrived. A
// "VALUE" line that cannot be framed (cut at the buffer's size, a byte count that is not a
// number or cannot be represented with its line end), a block longer than the reader's
// largest or refused by it, and a block not followed by its line end give KEL_EFAILED with
// Fault::kBroken.
Outcome read_item(kel_memcache_conn_t *conn, const ValueReader &reader, Value *v, Item *item);

// The decimal digits at the start of s (after blanks) as an unsigned 64-bit number, held at
// its largest value; 0 when there are none.
kel_uint64_t read_uint64(std::string_view s);

}  // namespace kel::memcache

#endif  // KEL_UTIL_MEMCACHE_KEL_MEMCACHE_INTERNAL_H
