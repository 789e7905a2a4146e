// SPDX-License-Identifier: MIT
// The memcache client's commands: storage, get, delete, touch, counters, flush, version and
// statistics, each
// one request in one vectored send and its reply read from the connection line by line and
// value by value.
#include <string.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>

#include "kel_memcache_internal.h"
#include "kel_strings.h"

namespace kel::memcache {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips blanks; true when a decimal number (optionally signed) starts there.
bool number_starts(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    return i < s.size() && is_digit(s[i]);
}

// The decimal number at the start of s, as a signed number clamped to [lo, hi]: blanks, an
// optional sign and digits up to the first other byte; no digits give 0.
kel_int64_t read_clamped(std::string_view s, kel_int64_t lo, kel_int64_t hi) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate the magnitude towards the limit on its side, stopping there.
    const kel_uint64_t limit =
        negative ? static_cast<kel_uint64_t>(-(lo + 1)) + 1 : static_cast<kel_uint64_t>(hi);
    kel_uint64_t v = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        const auto d = static_cast<kel_uint64_t>(s[i] - '0');
        if (v > (limit - d) / 10) {
            v = limit;
            break;
        }
        v = v * 10 + d;
    }
    if (!negative) return static_cast<kel_int64_t>(v);
    return v == limit ? lo : -static_cast<kel_int64_t>(v);
}

kel_int32_t read_int32(std::string_view s) {
    return static_cast<kel_int32_t>(read_clamped(s, std::numeric_limits<kel_int32_t>::min(),
                                                 std::numeric_limits<kel_int32_t>::max()));
}

kel_int64_t read_int64(std::string_view s) {
    return read_clamped(s, std::numeric_limits<kel_int64_t>::min(),
                        std::numeric_limits<kel_int64_t>::max());
}

// a * 1000000 + b, held at the limits of kel_int64_t.
kel_int64_t micro(kel_int64_t a, kel_int64_t b) {
    kel_int64_t r = 0;
    if (__builtin_mul_overflow(a, KEL_USEC_PER_SEC, &r) || __builtin_add_overflow(r, b, &r)) {
        return a < 0 ? std::numeric_limits<kel_int64_t>::min()
                     : std::numeric_limits<kel_int64_t>::max();
    }
    return r;
}

// The line without its line end.
std::string_view chomp(std::string_view line) {
    if (line.ends_with(kCrlf)) return line.substr(0, line.size() - 2);
    if (line.ends_with('\n')) return line.substr(0, line.size() - 1);
    return line;
}

// A piece of a request formatted on the stack: texts and unsigned decimals. The pieces are
// a few numbers long, far below its room.
class Piece {
  public:
    Piece &text(std::string_view s) {
        if (s.size() <= static_cast<size_t>(buf_ + sizeof buf_ - p_)) {
            memcpy(p_, s.data(), s.size());
            p_ += s.size();
        }
        return *this;
    }
    Piece &number(kel_uint64_t v) {
        const auto r = std::to_chars(p_, buf_ + sizeof buf_, v);
        if (r.ec == std::errc()) p_ = r.ptr;
        return *this;
    }
    iovec vec() { return {buf_, static_cast<size_t>(p_ - buf_)}; }

  private:
    char buf_[64];
    char *p_ = buf_;
};

// A reply line that is none of the expected ones. The protocol's own error lines end their
// reply, so the connection stays usable; anything else is not the protocol, and whatever
// else the server has sent or will send must not be read as a later reply.
Outcome refusal(std::string_view line) {
    const bool error_line = line.starts_with("ERROR") || line.starts_with("CLIENT_ERROR") ||
                            line.starts_with("SERVER_ERROR");
    return {KEL_EFAILED, error_line ? Fault::kNone : Fault::kBroken};
}

Outcome read_line(kel_memcache_conn_t *conn) {
    const kel_status_t rv = get_server_line(conn);
    return {rv, rv == KEL_SUCCESS ? Fault::kNone : Fault::kIo};
}

// ---- The exchange around every command ----

// Sends the request on a connection of ms and lets reply read the answer. The connection is
// given back when the reply ended cleanly and thrown away otherwise. With a client, a failed
// connection, send or receive also marks the server dead in it.
template <typename Reply>
kel_status_t exchange(kel_memcache_t *mc, kel_memcache_server_t *ms, const iovec *vec, int nvec,
                      Reply &&reply) {
    kel_memcache_conn_t *conn = nullptr;
    const kel_status_t rv = ms_find_conn(ms, &conn);
    if (rv != KEL_SUCCESS) {
        if (mc != nullptr) kel_memcache_disable_server(mc, ms);
        return rv;
    }
    // Each wait as long as the I/O time-out; setting the same one again costs no system call.
    Outcome out{set_wait(conn, io_timeout(ms)), Fault::kBroken};
    if (out.status == KEL_SUCCESS) out = {send_request(conn, vec, nvec), Fault::kIo};
    if (out.status == KEL_SUCCESS) out = reply(conn);
    ms_settle_conn(ms, conn, out.fault);
    if (out.fault == Fault::kIo && mc != nullptr) kel_memcache_disable_server(mc, ms);
    return out.status;
}

// A client command on key: vec[1] is left for the key. Refuses keys the protocol cannot
// carry before anything else happens.
template <typename Reply>
kel_status_t key_command(kel_memcache_t *mc, const char *key, iovec *vec, int nvec, Reply &&reply) {
    kel_size_t klen = 0;
    if (!key_ok(key, &klen)) return KEL_EINVAL;
    kel_memcache_server_t *ms = server_for_key(mc, key, klen);
    if (ms == nullptr) return KEL_NOTFOUND;
    vec[1] = piece(std::string_view(key, klen));
    return exchange(mc, ms, vec, nvec, reply);
}

// ---- Commands ----

kel_status_t store(kel_memcache_t *mc, std::string_view word, const char *key, const char *data,
                   kel_size_t size, kel_uint32_t timeout, kel_uint16_t flags) {
    if (data == nullptr && size > 0) return KEL_EINVAL;
    Piece tail;
    tail.text(" ").number(flags).text(" ").number(timeout).text(" ").number(size).text(" \r\n");
    iovec vec[5] = {piece(word), {}, tail.vec(), {const_cast<char *>(data), size}, piece(kCrlf)};
    return key_command(mc, key, vec, 5, [](kel_memcache_conn_t *conn) -> Outcome {
        Outcome out = read_line(conn);
        if (out.status != KEL_SUCCESS) return out;
        const std::string_view line = line_of(conn);
        if (line == "STORED\r\n") return {KEL_SUCCESS};
        if (line == "NOT_STORED\r\n") return {KEL_EEXIST};
        return refusal(line);
    });
}

kel_status_t getp(kel_memcache_t *mc, kel_pool_t *p, const char *key, char **data_out,
                  kel_size_t *len_out, kel_uint16_t *flags_out) {
    static constexpr std::string_view kGet = "get ";
    iovec vec[3] = {piece(kGet), {}, piece(kCrlf)};
    return key_command(mc, key, vec, 3, [&](kel_memcache_conn_t *conn) -> Outcome {
        // vec[1] holds the key by now: the one the server must answer for. The value of any
        // other is not this one's, and a server that sends it is not to be trusted further.
        const std::string_view asked(static_cast<const char *>(vec[1].iov_base), vec[1].iov_len);
        const ValueReader reader{p, value_max(mc), asked,
                                 [](void *, const Value &) { return Take::kRefuse; }, nullptr};
        Value v;
        Item item;
        Outcome out = read_item(conn, reader, &v, &item);
        if (out.status != KEL_SUCCESS) return out;
        if (item == Item::kLine) {
            const std::string_view first = line_of(conn);
            if (first.starts_with("END")) return {KEL_NOTFOUND};
            return refusal(first);
        }
        out = read_line(conn);
        if (out.status != KEL_SUCCESS) return out;
        // Anything but the end here means the reply holds more than the value asked for.
        if (!line_of(conn).starts_with("END")) return {KEL_EFAILED, Fault::kBroken};
        *data_out = v.data;
        *len_out = v.length;
        if (flags_out != nullptr) *flags_out = v.flags;
        return {KEL_SUCCESS};
    });
}

// The reply of a command that answers with one line: one beginning with done for success,
// "NOT_FOUND" for a key that is not there.
auto verdict(std::string_view done) {
    return [done](kel_memcache_conn_t *conn) -> Outcome {
        Outcome out = read_line(conn);
        if (out.status != KEL_SUCCESS) return out;
        const std::string_view line = line_of(conn);
        if (line.starts_with(done)) return {KEL_SUCCESS};
        if (line.starts_with("NOT_FOUND")) return {KEL_NOTFOUND};
        return refusal(line);
    };
}

// A client command "WORD KEY N\r\n" (delete, touch, incr, decr), its reply read by reply.
template <typename Reply>
kel_status_t key_and_number(kel_memcache_t *mc, std::string_view word, const char *key,
                            kel_uint32_t n, Reply &&reply) {
    Piece tail;
    tail.text(" ").number(n).text(kCrlf);
    iovec vec[3] = {piece(word), {}, tail.vec()};
    return key_command(mc, key, vec, 3, reply);
}

kel_status_t count(kel_memcache_t *mc, std::string_view word, const char *key, kel_int32_t n,
                   kel_uint32_t *new_value) {
    return key_and_number(mc, word, key, static_cast<kel_uint32_t>(n),
                          [&](kel_memcache_conn_t *conn) -> Outcome {
                              Outcome out = read_line(conn);
                              if (out.status != KEL_SUCCESS) return out;
                              const std::string_view line = line_of(conn);
                              if (line.starts_with("NOT_FOUND")) return {KEL_NOTFOUND};
                              // The new value is a number; "ERROR", "CLIENT_ERROR ..." (a value
                              // that is not a number) and anything else are refusals, not a value
                              // of 0.
                              if (!number_starts(line)) return refusal(line);
                              if (new_value != nullptr)
                                  *new_value = static_cast<kel_uint32_t>(read_int32(line));
                              return {KEL_SUCCESS};
                          });
}

// "flush_all N\r\n" to one server, answered "OK".
kel_status_t flush_all(kel_memcache_server_t *ms, kel_uint32_t delay) {
    static constexpr std::string_view kFlushAll = "flush_all";
    Piece tail;
    tail.text(" ").number(delay).text(kCrlf);
    const iovec vec[2] = {piece(kFlushAll), tail.vec()};
    return exchange(nullptr, ms, vec, 2, verdict("OK\r\n"));
}

kel_status_t version(kel_memcache_server_t *ms, kel_pool_t *p, char **out_text) {
    static constexpr std::string_view kVersion = "version";
    const iovec vec[2] = {piece(kVersion), piece(kCrlf)};
    return exchange(nullptr, ms, vec, 2, [&](kel_memcache_conn_t *conn) -> Outcome {
        Outcome out = read_line(conn);
        if (out.status != KEL_SUCCESS) return out;
        const std::string_view line = chomp(line_of(conn));
        if (!line.starts_with("VERSION")) return refusal(line);
        const std::string_view text = line.substr(std::min<size_t>(line.size(), 8));
        *out_text = kel_pstrmemdup(p, text.data(), text.size());
        return {KEL_SUCCESS};
    });
}

// ---- Statistics ----

enum class Kind { kText, kInt, kInt64, kSeconds, kSecondsMicros };

struct StatField {
    std::string_view prefix;
    Kind kind;
    size_t offset;
};

#define KEL_STAT(name, kind)                                                \
    StatField {                                                             \
        "STAT " #name " ", Kind::kind, offsetof(kel_memcache_stats_t, name) \
    }
// Matched in this order, the first that fits.
constexpr std::array kStatFields = {
    KEL_STAT(version, kText),
    KEL_STAT(pid, kInt),
    KEL_STAT(uptime, kInt),
    KEL_STAT(time, kSeconds),
    KEL_STAT(pointer_size, kInt),
    KEL_STAT(rusage_user, kSecondsMicros),
    KEL_STAT(rusage_system, kSecondsMicros),
    KEL_STAT(curr_items, kInt),
    KEL_STAT(total_items, kInt),
    KEL_STAT(bytes, kInt64),
    KEL_STAT(curr_connections, kInt),
    KEL_STAT(total_connections, kInt),
    KEL_STAT(connection_structures, kInt),
    KEL_STAT(cmd_get, kInt),
    KEL_STAT(cmd_set, kInt),
    KEL_STAT(get_hits, kInt),
    KEL_STAT(get_misses, kInt),
    KEL_STAT(evictions, kInt64),
    KEL_STAT(bytes_read, kInt64),
    KEL_STAT(bytes_written, kInt64),
    KEL_STAT(limit_maxbytes, kInt),
    KEL_STAT(threads, kInt),
};
#undef KEL_STAT
static_assert(kStatFields.size() == 22);

// "S:U" or "S.U": S seconds and U microseconds as written; 0 when either is missing.
kel_int64_t seconds_micros(std::string_view v) {
    const size_t cut = v.find_first_of(":.");
    if (cut == std::string_view::npos) return 0;
    const std::string_view s = v.substr(0, cut), u = v.substr(cut + 1);
    if (!number_starts(s) || !number_starts(u)) return 0;
    return micro(read_int64(s), read_int64(u));
}

template <typename T>
void store_at(kel_memcache_stats_t *st, size_t offset, T value) {
    memcpy(reinterpret_cast<char *>(st) + offset, &value, sizeof value);
}

void set_stat(kel_memcache_stats_t *st, const StatField &f, std::string_view value, kel_pool_t *p) {
    switch (f.kind) {
        case Kind::kText:
            store_at(st, f.offset, kel_pstrmemdup(p, value.data(), value.size()));
            break;
        case Kind::kInt:
            store_at(st, f.offset, static_cast<kel_uint32_t>(read_int32(value)));
            break;
        case Kind::kInt64:
            store_at(st, f.offset, read_uint64(value));
            break;
        case Kind::kSeconds:
            store_at(st, f.offset, static_cast<kel_time_t>(micro(read_int64(value), 0)));
            break;
        case Kind::kSecondsMicros:
            store_at(st, f.offset, static_cast<kel_interval_t>(seconds_micros(value)));
            break;
    }
}

kel_status_t stats(kel_memcache_server_t *ms, kel_pool_t *p, kel_memcache_stats_t **out_stats) {
    static constexpr std::string_view kStats = "stats";
    const iovec vec[2] = {piece(kStats), piece(kCrlf)};
    auto *st = static_cast<kel_memcache_stats_t *>(kel_pcalloc(p, sizeof(kel_memcache_stats_t)));
    if (st == nullptr) return KEL_ENOMEM;
    bool answered = false;  // the reply came to an end, good or bad
    const kel_status_t rv =
        exchange(nullptr, ms, vec, 2, [&](kel_memcache_conn_t *conn) -> Outcome {
            for (;;) {
                const Outcome out = read_line(conn);
                if (out.status != KEL_SUCCESS) return out;
                const std::string_view line = line_of(conn);
                answered = true;
                // A line cut at the buffer's size would give a statistic cut short, and the
                // rest of it read as the next line.
                if (!line_complete(conn)) return {KEL_EFAILED, Fault::kBroken};
                if (line.starts_with("END")) return {KEL_SUCCESS};
                if (!line.starts_with("STAT")) return refusal(line);
                answered = false;
                for (const StatField &f : kStatFields) {
                    if (line.starts_with(f.prefix)) {
                        set_stat(st, f, chomp(line.substr(f.prefix.size())), p);
                        break;
                    }
                }
            }
        });
    if (out_stats != nullptr && answered) *out_stats = st;
    return rv;
}

}  // namespace
}  // namespace kel::memcache

namespace mcd = kel::memcache;

extern "C" KEL_EXPORT kel_status_t kel_memcache_set(kel_memcache_t *mc, const char *key,
                                                    const char *data, const kel_size_t data_size,
                                                    kel_uint32_t timeout,
                                                    kel_uint16_t flags) noexcept {
    return mcd::store(mc, "set ", key, data, data_size, timeout, flags);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_add(kel_memcache_t *mc, const char *key,
                                                    const char *data, const kel_size_t data_size,
                                                    kel_uint32_t timeout,
                                                    kel_uint16_t flags) noexcept {
    return mcd::store(mc, "add ", key, data, data_size, timeout, flags);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_replace(kel_memcache_t *mc, const char *key,
                                                        const char *data,
                                                        const kel_size_t data_size,
                                                        kel_uint32_t timeout,
                                                        kel_uint16_t flags) noexcept {
    return mcd::store(mc, "replace ", key, data, data_size, timeout, flags);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_append(kel_memcache_t *mc, const char *key,
                                                       const char *data, const kel_size_t data_size,
                                                       kel_uint32_t timeout,
                                                       kel_uint16_t flags) noexcept {
    return mcd::store(mc, "append ", key, data, data_size, timeout, flags);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_prepend(kel_memcache_t *mc, const char *key,
                                                        const char *data,
                                                        const kel_size_t data_size,
                                                        kel_uint32_t timeout,
                                                        kel_uint16_t flags) noexcept {
    return mcd::store(mc, "prepend ", key, data, data_size, timeout, flags);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_getp(kel_memcache_t *mc, kel_pool_t *p,
                                                     const char *key, char **data, kel_size_t *len,
                                                     kel_uint16_t *flags) noexcept {
    return mcd::getp(mc, p, key, data, len, flags);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_delete(kel_memcache_t *mc, const char *key,
                                                       kel_uint32_t timeout) noexcept {
    return mcd::key_and_number(mc, "delete ", key, timeout, mcd::verdict("DELETED"));
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_touch(kel_memcache_t *mc, const char *key,
                                                      kel_uint32_t timeout) noexcept {
    return mcd::key_and_number(mc, "touch ", key, timeout, mcd::verdict("TOUCHED"));
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_flush_all(kel_memcache_server_t *ms,
                                                          kel_uint32_t delay) noexcept {
    return mcd::flush_all(ms, delay);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_incr(kel_memcache_t *mc, const char *key,
                                                     kel_int32_t n,
                                                     kel_uint32_t *new_value) noexcept {
    return mcd::count(mc, "incr ", key, n, new_value);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_decr(kel_memcache_t *mc, const char *key,
                                                     kel_int32_t n,
                                                     kel_uint32_t *new_value) noexcept {
    return mcd::count(mc, "decr ", key, n, new_value);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_version(kel_memcache_server_t *ms, kel_pool_t *p,
                                                        char **baton) noexcept {
    return mcd::version(ms, p, baton);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_stats(kel_memcache_server_t *ms, kel_pool_t *p,
                                                      kel_memcache_stats_t **stats) noexcept {
    return mcd::stats(ms, p, stats);
}
