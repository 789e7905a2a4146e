// SPDX-License-Identifier: MIT
// The memcache client's servers: client and server records, CRC-32 key hashing, the choice of
// a live server with the probing of dead ones, and the rules for keys.
#include <stdint.h>
#include <string.h>

#include <array>
#include <bit>
#include <new>

#include "scoped_internal.h"
#include "kel_memcache_internal.h"
#include "kel_strings.h"
#include "kel_time.h"

namespace kel::memcache {
namespace {

// The CRC-32 table for the reflected polynomial 0xEDB88320 (row 0), and rows 1 to 7 that
// carry a byte's effect through one to seven more bytes, so that eight bytes are folded in at a
// time with independent lookups instead of a chain of eight.
using Crc32Rows = std::array<std::array<kel_uint32_t, 256>, 8>;
constexpr Crc32Rows kCrc32 = [] {
    Crc32Rows t{};
    for (kel_uint32_t i = 0; i < 256; ++i) {
        kel_uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t row = 1; row < t.size(); ++row) {
        for (size_t i = 0; i < 256; ++i) {
            t[row][i] = (t[row - 1][i] >> 8) ^ t[0][t[row - 1][i] & 0xFF];
        }
    }
    return t;
}();
static_assert(kCrc32[0][0] == 0x00000000u && kCrc32[0][1] == 0x77073096u &&
              kCrc32[0][255] == 0x2D02EF8Du);
static_assert(std::endian::native == std::endian::little, "the eight-byte step reads words");

kel_uint32_t crc32(const char *data, kel_size_t len) {
    kel_uint32_t crc = 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (; len >= 8; p += 8, len -= 8) {
        kel_uint64_t w;
        memcpy(&w, p, sizeof w);
        w ^= crc;
        crc = kCrc32[7][w & 0xFF] ^ kCrc32[6][(w >> 8) & 0xFF] ^ kCrc32[5][(w >> 16) & 0xFF] ^
              kCrc32[4][(w >> 24) & 0xFF] ^ kCrc32[3][(w >> 32) & 0xFF] ^
              kCrc32[2][(w >> 40) & 0xFF] ^ kCrc32[1][(w >> 48) & 0xFF] ^ kCrc32[0][w >> 56];
    }
    for (; len > 0; ++p, --len) crc = kCrc32[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The client's hash when it has none of its own: 15 bits of the CRC-32.
kel_uint32_t default_hash(const char *data, kel_size_t len) {
    return (crc32(data, len) >> 16) & 0x7FFF;
}

// Probes a dead server with "version" on one of its connections; true if a line came back.
// Every wait is bounded: a connection made for it waits the connect time-out, the answer the
// I/O time-out, or KEL_MEMCACHE_PROBE_WAIT when there is none, since the caller is choosing a
// server for a request and must not wait for ever on one that may be gone.
bool probe(kel_memcache_server_t *ms) {
    kel_memcache_conn_t *conn = nullptr;
    if (ms_find_conn(ms, &conn) != KEL_SUCCESS) return false;
    static constexpr std::string_view kVersion = "version";
    const iovec vec[2] = {piece(kVersion), piece(kCrlf)};
    const kel_interval_t io = io_timeout(ms);
    if (set_wait(conn, io != kNoLimit ? io : kProbeWait) != KEL_SUCCESS ||
        send_request(conn, vec, 2) != KEL_SUCCESS) {
        ms_bad_conn(ms, conn);
        return false;
    }
    const kel_status_t rv = get_server_line(conn);
    ms_settle_conn(ms, conn, rv == KEL_SUCCESS ? Fault::kNone : Fault::kIo);
    return rv == KEL_SUCCESS;
}

// Whether the dead server ms is to be chosen now, decided under its lock: another caller may
// have brought it back since its status was read; else it is probed once its pause is over.
bool revive(kel_memcache_t *mc, kel_memcache_server_t *ms, kel_time_t now) {
    if (server_status(ms) == KEL_MEMCACHE_LIVE) return true;
    if (now - ms->dead_time <= client_of(mc)->dead_retry.load(std::memory_order_relaxed)) {
        return false;
    }
    // Whatever the probe gives, the next one waits another full pause.
    ms->dead_time = now;
    if (!probe(ms)) return false;
    set_server_status(ms, KEL_MEMCACHE_LIVE);
    return true;
}

kel_memcache_server_t *find_server_hash_default(kel_memcache_t *mc, kel_uint32_t hash) {
    if (mc->server_count == 0) return nullptr;
    const kel_uint32_t h = hash != 0 ? hash : 1;
    ChoiceClock clock;
    for (kel_uint32_t i = 0; i < mc->server_count; ++i) {
        kel_memcache_server_t *ms = mc->servers[(h + i) % mc->server_count];
        if (server_usable(mc, ms, clock)) return ms;
    }
    return nullptr;
}

// Zero-filled memory from p on cache lines of its own. The server record is read by every
// command on every thread; the connection list made right after it in the same pool is
// written by each command, and sharing a line with it would make every read a miss.
void *alone_on_cache_lines(kel_pool_t *p, size_t size) {
    constexpr size_t kLine = 64;
    const size_t rounded = (size + kLine - 1) & ~(kLine - 1);
    auto *raw = static_cast<char *>(kel_palloc(p, static_cast<kel_size_t>(rounded + kLine - 1)));
    if (raw == nullptr) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(raw);
    char *mem = raw + (((at + kLine - 1) & ~(kLine - 1)) - at);
    memset(mem, 0, rounded);
    return mem;
}

// The client's time-outs, for the server's connections.
void take_timeouts(kel_memcache_server_t *ms, const Client *c) {
    Server *s = server_of(ms);
    s->connect_timeout.store(c->connect_timeout.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
    s->io_timeout.store(c->io_timeout.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

kel_status_t server_create(kel_pool_t *p, const char *host, kel_port_t port, kel_uint32_t min,
                           kel_uint32_t smax, kel_uint32_t max, kel_uint32_t ttl,
                           kel_memcache_server_t **ns) {
    if (host == nullptr || ns == nullptr) return KEL_EINVAL;
    kel_pool_t *np = nullptr;
    kel_status_t rv = kel_pool_create(&np, p);
    if (rv != KEL_SUCCESS) return rv;
    void *mem = alone_on_cache_lines(np, sizeof(Server));
    if (mem == nullptr) {
        kel_pool_destroy(np);
        return KEL_ENOMEM;
    }
    kel_memcache_server_t *ms = &(new (mem) Server{})->ms;
    ms->pool = np;
    ms->host = kel_pstrdup(np, host);
    ms->port = port;
    ms->status = KEL_MEMCACHE_DEAD;
    rv = kel_thread_mutex_create(&ms->lock, KEL_THREAD_MUTEX_DEFAULT, np);
    if (rv == KEL_SUCCESS) {
        // Counts beyond what an int holds come out negative, which the list refuses.
        rv = kel_reslist_create(&ms->conns, static_cast<int>(min), static_cast<int>(smax),
                                static_cast<int>(max), static_cast<kel_interval_t>(ttl),
                                mc_conn_construct, mc_conn_destruct, ms, np);
    }
    if (rv != KEL_SUCCESS) {
        kel_pool_destroy(np);
        return rv;
    }
    // Idle connections say "quit" while everything they use still exists.
    kel_reslist_cleanup_order_set(ms->conns, KEL_RESLIST_CLEANUP_PRE);
    *ns = ms;
    return KEL_SUCCESS;
}

}  // namespace

kel_time_t ChoiceClock::now() {
    if (!have_) {
        now_ = kel_time_now();
        have_ = true;
    }
    return now_;
}

bool dead_server_usable(kel_memcache_t *mc, kel_memcache_server_t *ms, ChoiceClock &clock) {
    const kel_time_t now = clock.now();
    // A server whose lock is taken is being probed (or marked dead this moment): the caller
    // goes on to the next instead of waiting for the probe.
    if (kel_thread_mutex_trylock(ms->lock) != KEL_SUCCESS) return false;
    const bool chosen = revive(mc, ms, now);
    kel_thread_mutex_unlock(ms->lock);
    return chosen;
}

void append_server(kel_memcache_t *mc, kel_memcache_server_t *ms) {
    mc->servers[mc->server_count] = ms;
    take_timeouts(ms, client_of(mc));
    make_server_live(ms);
    // Counted last: a reader that sees the count sees the server.
    std::atomic_ref<kel_uint16_t>(mc->server_count)
        .store(static_cast<kel_uint16_t>(mc->server_count + 1), std::memory_order_release);
}

void undo_add_servers(kel_memcache_t *mc, kel_uint16_t n) {
    for (kel_uint16_t i = 0; i < n; ++i) {
        set_server_status(mc->servers[mc->server_count - 1 - i], KEL_MEMCACHE_DEAD);
    }
    std::atomic_ref<kel_uint16_t>(mc->server_count)
        .store(static_cast<kel_uint16_t>(mc->server_count - n), std::memory_order_release);
}

kel_memcache_server_t *server_for_key(kel_memcache_t *mc, const char *key, kel_size_t len) {
    return kel_memcache_find_server_hash(mc, kel_memcache_hash(mc, key, len));
}

void make_server_live(kel_memcache_server_t *ms) {
    set_server_status(ms, KEL_MEMCACHE_LIVE);
}

namespace {

// The bytes a key may hold: all but spaces and control bytes (bytes above 127, as in UTF-8
// keys, are fine).
constexpr std::array<bool, 256> kKeyByte = [] {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < t.size(); ++c) t[c] = c > ' ' && c != 0x7F;
    return t;
}();

}  // namespace

bool key_ok(const char *key, kel_size_t *len) {
    if (key == nullptr) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    // A key longer than the protocol allows is refused whatever follows, so the scan stops
    // one byte past the limit.
    kel_size_t n = 0;
    while (n <= KEL_MEMCACHE_MAX_KEY_LEN && kKeyByte[p[n]]) ++n;
    if (n > KEL_MEMCACHE_MAX_KEY_LEN || p[n] != '\0') return false;
    *len = n;
    return n > 0;
}

}  // namespace kel::memcache

namespace mcd = kel::memcache;

extern "C" KEL_EXPORT kel_status_t kel_memcache_create(kel_pool_t *p, kel_uint16_t max_servers,
                                                       kel_uint32_t, kel_memcache_t **mc) noexcept {
    void *mem = kel_palloc(p, sizeof(mcd::Client));
    auto *servers = static_cast<kel_memcache_server_t **>(
        kel_pcalloc(p, sizeof(kel_memcache_server_t *) * max_servers));
    if (mem == nullptr || servers == nullptr) return KEL_ENOMEM;
    mcd::Client *client = new (mem) mcd::Client{};
    const kel_status_t rv =
        kel_thread_mutex_create(&client->build_lock, KEL_THREAD_MUTEX_DEFAULT, p);
    if (rv != KEL_SUCCESS) return rv;
    kel_memcache_t *c = &client->mc;
    c->max_servers = max_servers;
    c->server_count = 0;
    c->servers = servers;
    c->pool = p;
    *mc = c;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_server_create(kel_pool_t *p, const char *host,
                                                              kel_port_t port, kel_uint32_t min,
                                                              kel_uint32_t smax, kel_uint32_t max,
                                                              kel_uint32_t ttl,
                                                              kel_memcache_server_t **ns) noexcept {
    return mcd::server_create(p, host, port, min, smax, max, ttl, ns);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_add_server(kel_memcache_t *mc,
                                                           kel_memcache_server_t *server) noexcept {
    if (mc->server_count >= mc->max_servers) return KEL_ENOMEM;
    mcd::append_server(mc, server);
    if (mcd::keeps_continuum(mc) && mcd::rebuild_continuum(mc) != KEL_SUCCESS) {
        mcd::undo_add_servers(mc, 1);
        return KEL_ENOMEM;
    }
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_timeouts_set(kel_memcache_t *mc,
                                                             kel_interval_t connect_timeout,
                                                             kel_interval_t io_timeout) noexcept {
    if (connect_timeout < mcd::kNoLimit || io_timeout < mcd::kNoLimit) return KEL_EINVAL;
    mcd::Client *c = mcd::client_of(mc);
    c->connect_timeout.store(connect_timeout, std::memory_order_relaxed);
    c->io_timeout.store(io_timeout, std::memory_order_relaxed);
    for (kel_uint16_t i = 0; i < mc->server_count; ++i) mcd::take_timeouts(mc->servers[i], c);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_dead_retry_set(kel_memcache_t *mc,
                                                               kel_interval_t retry) noexcept {
    if (retry < 0) return KEL_EINVAL;
    mcd::client_of(mc)->dead_retry.store(retry, std::memory_order_relaxed);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_value_max_set(kel_memcache_t *mc,
                                                              kel_size_t max) noexcept {
    mcd::client_of(mc)->value_max.store(max, std::memory_order_relaxed);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server(kel_memcache_t *mc,
                                                                      const char *host,
                                                                      kel_port_t port) noexcept {
    for (kel_uint16_t i = 0; i < mc->server_count; ++i) {
        kel_memcache_server_t *ms = mc->servers[i];
        if (ms->port == port && strcmp(ms->host, host) == 0) return ms;
    }
    return nullptr;
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_enable_server(kel_memcache_t *,
                                                              kel_memcache_server_t *ms) noexcept {
    if (mcd::server_status(ms) != KEL_MEMCACHE_LIVE) mcd::make_server_live(ms);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_disable_server(kel_memcache_t *,
                                                               kel_memcache_server_t *ms) noexcept {
    kel::rt::MutexGuard lock(ms->lock);
    mcd::set_server_status(ms, KEL_MEMCACHE_DEAD);
    ms->dead_time = kel_time_now();
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_uint32_t kel_memcache_hash_crc32(void *, const char *data,
                                                           const kel_size_t data_len) noexcept {
    return mcd::crc32(data, data_len);
}

extern "C" KEL_EXPORT kel_uint32_t kel_memcache_hash_default(void *, const char *data,
                                                             const kel_size_t data_len) noexcept {
    return mcd::default_hash(data, data_len);
}

extern "C" KEL_EXPORT kel_uint32_t kel_memcache_hash(kel_memcache_t *mc, const char *data,
                                                     const kel_size_t data_len) noexcept {
    if (mc->hash_fn != nullptr) return mc->hash_fn(mc->hash_arg, data, data_len);
    return kel_memcache_hash_default(nullptr, data, data_len);
}

extern "C" KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server_hash(
    kel_memcache_t *mc, const kel_uint32_t hash) noexcept {
    if (mc->server_fn != nullptr) return mc->server_fn(mc->server_arg, mc, hash);
    return mcd::find_server_hash_default(mc, hash);
}

extern "C" KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server_hash_default(
    void *, kel_memcache_t *mc, const kel_uint32_t hash) noexcept {
    return mcd::find_server_hash_default(mc, hash);
}
