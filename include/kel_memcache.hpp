// SPDX-License-Identifier: MIT
/** \file
 * The memcache client for the C++ interface.
 *
 *     auto client = kel::memcache::Client::create(pool, 2);
 *     client->add_servers("127.0.0.1:11211,127.0.0.1:11212");
 *     client->set("fruit", "apple", std::chrono::seconds(60), 7);
 *     auto v = client->get(pool, "fruit");     // v->data "apple", v->flags 7
 *     for (auto [key, value] : client->multi_get(pool, keys)) ...
 *
 * Lifetimes: a Client is a non-owning handle of a client that lives in its pool. A Server owns
 * a server record (its pool and its connections) until it is added to a client, which then
 * keeps it for the client's life; a Server never added closes its connections when destroyed,
 * and is safe after its pool goes (see kel_pools.hpp). add_server(host, port) makes the
 * server in the client's own pool, so the two always go together. Values handed out live in
 * the pool given to the call.
 *
 * Keys are std::string_view texts of 1 to KEL_MEMCACHE_MAX_KEY_LEN bytes with no space or
 * control byte; any other key (a NUL byte included, which the C layer would not see) gives
 * KEL_EINVAL before anything is sent. Statuses are those of kel_memcache.h: KEL_NOTFOUND for a
 * missing key or no live server, KEL_EEXIST for a value not stored, and the failures of the
 * connection. Threads: once its servers are added a client may be used from any number of
 * threads at once; each call writes only into the caller's pools. */
#ifndef KEL_MEMCACHE_HPP
#define KEL_MEMCACHE_HPP

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "kel_hash.h"
#include "kel_memcache.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_time.hpp"

namespace kel::memcache {

/// A value as stored: its bytes (in the caller's pool, terminated) and its flags.
struct Value {
    std::string_view data;   ///< the bytes
    kel_uint16_t flags = 0;  ///< the flags stored with them
};

/// How long a value is kept: 0 is for ever; the server reads more than 30 days as a time since
/// the epoch.
using Ttl = std::chrono::seconds;

/// How a client chooses a key's server (Client::set_distribution).
enum class Distribution : int {
    kModula = KEL_MEMCACHE_DIST_MODULA,
    kKetama = KEL_MEMCACHE_DIST_KETAMA,
    kKetamaWeighted = KEL_MEMCACHE_DIST_KETAMA_WEIGHTED,
};

/// A time-out that waits as long as it takes (Client::set_timeouts).
inline constexpr Duration kNoTimeout{-1};

/// The connection limits of a server: min made at once, at most max, idle ones beyond smax
/// closed after ttl.
struct Limits {
    kel_uint32_t min = 0;   ///< connections made at once
    kel_uint32_t smax = 1;  ///< idle connections kept
    kel_uint32_t max = 1;   ///< connections at most
    /// How long an idle connection beyond smax stays.
    std::chrono::microseconds ttl = std::chrono::seconds(60);
};

/// A server's statistics, as far as it reports them (0 otherwise).
struct Stats {
    std::string_view version;                ///< the server's version text
    kel_uint32_t pid = 0;                    ///< its process id
    std::chrono::seconds uptime{0};          ///< how long it has run
    Time time{};                             ///< the server's clock
    kel_uint32_t pointer_size = 0;           ///< its pointer width in bits
    Duration rusage_user{0};                 ///< CPU time in user mode
    Duration rusage_system{0};               ///< CPU time in the kernel
    kel_uint32_t curr_items = 0;             ///< values held now
    kel_uint32_t total_items = 0;            ///< values stored since it started
    kel_uint64_t bytes = 0;                  ///< bytes held now
    kel_uint32_t curr_connections = 0;       ///< connections open now
    kel_uint32_t total_connections = 0;      ///< connections since it started
    kel_uint32_t connection_structures = 0;  ///< connection records it has made
    kel_uint32_t cmd_get = 0;                ///< get requests
    kel_uint32_t cmd_set = 0;                ///< storage requests
    kel_uint32_t get_hits = 0;               ///< gets that found their key
    kel_uint32_t get_misses = 0;             ///< gets that did not
    kel_uint64_t evictions = 0;              ///< values evicted for room
    kel_uint64_t bytes_read = 0;             ///< bytes read from the network
    kel_uint64_t bytes_written = 0;          ///< bytes written to it
    kel_uint32_t limit_maxbytes = 0;         ///< bytes it may hold
    kel_uint32_t threads = 0;                ///< its worker threads
};

/// \cond
namespace detail {

/// A key as the C layer takes it: terminated, on the stack. Null (refused with KEL_EINVAL)
/// when it is longer than any key may be or holds a NUL byte; the C layer checks the rest.
class Key {
  public:
    explicit Key(std::string_view key) noexcept {
        if (key.size() > KEL_MEMCACHE_MAX_KEY_LEN || key.find('\0') != std::string_view::npos)
            return;
        std::memcpy(text_, key.data(), key.size());
        text_[key.size()] = '\0';
        ok_ = true;
    }
    const char *c_str() const noexcept { return ok_ ? text_ : nullptr; }

  private:
    char text_[KEL_MEMCACHE_MAX_KEY_LEN + 1];
    bool ok_ = false;
};

inline Stats stats_of(const kel_memcache_stats_t &s) noexcept {
    using std::chrono::seconds;
    Stats out;
    out.version = kel::detail::view(s.version);
    out.pid = s.pid;
    out.uptime = seconds(s.uptime);
    out.time = from_kel_time(s.time);
    out.pointer_size = s.pointer_size;
    out.rusage_user = Duration(s.rusage_user);
    out.rusage_system = Duration(s.rusage_system);
    out.curr_items = s.curr_items;
    out.total_items = s.total_items;
    out.bytes = s.bytes;
    out.curr_connections = s.curr_connections;
    out.total_connections = s.total_connections;
    out.connection_structures = s.connection_structures;
    out.cmd_get = s.cmd_get;
    out.cmd_set = s.cmd_set;
    out.get_hits = s.get_hits;
    out.get_misses = s.get_misses;
    out.evictions = s.evictions;
    out.bytes_read = s.bytes_read;
    out.bytes_written = s.bytes_written;
    out.limit_maxbytes = s.limit_maxbytes;
    out.threads = s.threads;
    return out;
}

}  // namespace detail
/// \endcond

/// One cache server, owned until it is added to a client.
class Server : public kel::detail::Closable<Server, kel_memcache_server_t> {
  public:
    /// A server record for host and port in a child pool of pool, with its connection list;
    /// with limits.min above 0 the first connections are made now (and must succeed). The
    /// server is dead until added to a client.
    /// \param pool the parent of the server's pool
    /// \param host the server's host
    /// \param port the server's port
    /// \param limits its connection limits
    /// \return the owning handle, or the status
    static Result<Server> create(PoolRef pool, std::string_view host, kel_port_t port,
                                 const Limits &limits = {}) noexcept {
        kel::detail::CText<> chost(host);
        if (!chost) return unexpected(chost.failure());
        if (limits.ttl.count() < 0 || limits.ttl.count() > UINT32_MAX)
            return unexpected(KEL_EINVAL);
        kel_memcache_server_t *ms = nullptr;
        if (Status s = kel_memcache_server_create(
                pool.get(), chost.c_str(), port, limits.min, limits.smax, limits.max,
                static_cast<kel_uint32_t>(limits.ttl.count()), &ms);
            !s.ok())
            return unexpected(s);
        return own(ms, ms->pool);
    }
    Server() noexcept = default;

    /// \return the server's host text ("" for an empty handle)
    std::string_view host() const noexcept { return get() ? get()->host : ""; }
    /// \return the server's TCP port (0 for an empty handle)
    kel_port_t port() const noexcept { return get() ? get()->port : 0; }

    /// The server's version text, in pool. This, stats() and flush_all() ask the server
    /// whatever its state and never mark it dead.
    /// \param pool the pool the text lives in
    /// \return the text after "VERSION ", or the status (KEL_EBADF for an empty handle)
    Result<std::string_view> version(PoolRef pool) const noexcept {
        return get() ? version_of(get(), pool) : unexpected(kClosed);
    }
    /// The server's statistics (texts in pool).
    /// \param pool the pool the texts live in
    /// \return the statistics, or the status: KEL_EFAILED for a reply that stopped making
    /// sense, KEL_EBADF for an empty handle
    Result<Stats> stats(PoolRef pool) const noexcept {
        return get() ? stats_of(get(), pool) : unexpected(kClosed);
    }
    /// Its weight in a weighted continuum (default 1); set it before the server is added.
    /// KEL_EINVAL for 0.
    /// \param weight the weight, 1 or more
    /// \return KEL_SUCCESS or the status
    Status set_weight(kel_uint32_t weight) noexcept {
        return get() ? kel_memcache_server_weight_set(get(), weight) : kClosed;
    }
    /// Makes every value on the server invalid, delay from now (0: at once).
    /// \param delay how long from now, 0 to 2^32-1 seconds
    /// \return KEL_SUCCESS; KEL_EINVAL for a delay out of range, KEL_EFAILED for a refusal,
    /// KEL_EBADF for an empty handle, or the failure of the connection
    Status flush_all(Ttl delay = Ttl(0)) noexcept {
        return get() ? flush_all_of(get(), delay) : kClosed;
    }

    /// version(), stats() and flush_all() for a server of the C layer (one of
    /// Client::servers(), say).
    /// \param ms the server
    /// \param pool the pool the texts live in
    /// \return as version()
    static Result<std::string_view> version_of(kel_memcache_server_t *ms, PoolRef pool) noexcept {
        char *text = nullptr;
        if (Status s = kel_memcache_version(ms, pool.get(), &text); !s.ok()) return unexpected(s);
        return kel::detail::view(text);
    }
    /// \param ms the server
    /// \param delay how long from now, 0 to 2^32-1 seconds
    /// \return as flush_all()
    static Status flush_all_of(kel_memcache_server_t *ms, Ttl delay) noexcept {
        if (delay.count() < 0 || delay.count() > UINT32_MAX) return KEL_EINVAL;
        return kel_memcache_flush_all(ms, static_cast<kel_uint32_t>(delay.count()));
    }
    /// \param ms the server
    /// \param pool the pool the texts live in
    /// \return as stats()
    static Result<Stats> stats_of(kel_memcache_server_t *ms, PoolRef pool) noexcept {
        kel_memcache_stats_t *stats = nullptr;
        if (Status s = kel_memcache_stats(ms, pool.get(), &stats); !s.ok()) return unexpected(s);
        return detail::stats_of(*stats);
    }

  private:
    friend Closable;
    friend class Client;
    /// The server's pool goes, and with it its idle connections (closed first).
    static Status close_object(kel_memcache_server_t *ms, const kel::detail::Tie &) noexcept {
        kel_pool_destroy(ms->pool);
        return {};
    }
};

/// The outcomes of a multi-get, one per key asked for, in the order asked: a range of
/// (key, Result<Value>) pairs, the values in the pool given.
class MultiGet {
  public:
    /// One key asked for, and its entry of the C multi-get table.
    struct Entry {
        std::string_view key;         ///< the key, in the pool of the values
        kel_memcache_value_t *value;  ///< null for a key refused before the request
    };
    /// The iterator of the range: the standard iterator types and operators.
    class iterator {
      public:
        /// The standard iterator protocol.
        ///@{
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::pair<std::string_view, Result<Value>>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;
        iterator() noexcept = default;
        ///@}
        /// \param e the entry it is at
        explicit iterator(const Entry *e) noexcept : e_(e) {}
        /// The key and outcome it is at, and the step to the next.
        /// \return the (key, outcome) pair (`*it`); the iterator moved (`++it`) or as it was
        /// before the move (`it++`); whether two are at one entry (`==`)
        ///@{
        value_type operator*() const noexcept { return {e_->key, outcome(*e_)}; }
        iterator &operator++() noexcept {
            ++e_;
            return *this;
        }
        iterator operator++(int) noexcept { return iterator(e_++); }
        friend bool operator==(const iterator &, const iterator &) noexcept = default;
        ///@}

      private:
        const Entry *e_ = nullptr;
    };

    /// An empty range.
    MultiGet() noexcept = default;
    /// \param entries the entries, n of them, in the order asked; not copied
    /// \param n their count
    MultiGet(const Entry *entries, std::size_t n) noexcept : entries_(entries), n_(n) {}
    /// \return an iterator at the first key's outcome
    iterator begin() const noexcept { return iterator(entries_); }
    /// \return an iterator past the last key's outcome
    iterator end() const noexcept { return iterator(entries_ + n_); }
    /// \return the count of keys asked for
    std::size_t size() const noexcept { return n_; }
    /// The outcome of the i-th key asked for (i below size(), not checked).
    /// \param i the key's place in the order asked
    /// \return the key and its value, or its status: KEL_NOTFOUND (not on the server, or no
    /// live server), KEL_EINVAL (a refused key), KEL_TIMEUP or the failure that ended its
    /// server's exchange
    std::pair<std::string_view, Result<Value>> operator[](std::size_t i) const noexcept {
        return {entries_[i].key, outcome(entries_[i])};
    }

  private:
    static Result<Value> outcome(const Entry &e) noexcept {
        if (e.value == nullptr) return unexpected(KEL_EINVAL);
        if (e.value->status != KEL_SUCCESS) return unexpected(e.value->status);
        return Value{std::string_view(e.value->data ? e.value->data : "", e.value->len),
                     e.value->flags};
    }
    const Entry *entries_ = nullptr;
    std::size_t n_ = 0;
};

/// A client (non-owning): lives in its pool.
class Client {
  public:
    /// A client in pool with room for max_servers servers.
    /// \param pool the pool the client lives in
    /// \param max_servers room for this many servers
    /// \return the client, or KEL_ENOMEM
    static Result<Client> create(PoolRef pool, kel_uint16_t max_servers) noexcept {
        kel_memcache_t *mc = nullptr;
        if (Status s = kel_memcache_create(pool.get(), max_servers, 0, &mc); !s.ok())
            return unexpected(s);
        return Client(mc);
    }
    /// \param mc a client of the C layer, not taken over
    explicit Client(kel_memcache_t *mc) noexcept : mc_(mc) {}
    /// \return the C client
    kel_memcache_t *get() const noexcept { return mc_; }

    /// Makes a server for host and port in the client's pool and adds it. KEL_ENOMEM when the
    /// client is full.
    /// \param host the server's host
    /// \param port the server's port
    /// \param limits its connection limits
    /// \return KEL_SUCCESS or the status
    Status add_server(std::string_view host, kel_port_t port, const Limits &limits = {}) noexcept {
        if (mc_->server_count >= mc_->max_servers) return KEL_ENOMEM;
        Result<Server> server = Server::create(mc_->pool, host, port, limits);
        if (!server) return server.error();
        return add_server(std::move(*server));
    }
    /// Adds a server, which the client keeps from now on. KEL_EINVAL when the server's pool may
    /// go before the client's (its parent must be the client's pool or an ancestor of it), or
    /// when it is empty; KEL_ENOMEM when the client is full.
    /// \param server the server, moved into the client
    /// \return KEL_SUCCESS or the status
    Status add_server(Server &&server) noexcept {
        kel_memcache_server_t *ms = server.get();
        if (ms == nullptr || !kel_pool_is_ancestor(kel_pool_parent_get(ms->pool), mc_->pool))
            return KEL_EINVAL;
        if (Status s = kel_memcache_add_server(mc_, ms); !s.ok()) return s;
        (void)server.release();
        return {};
    }

    /// Makes and adds the servers of a one-line list, "host[:port][/weight]" entries apart by
    /// commas or blanks ("cache1:11211,cache2:11212/3 [::1]:11213"), each with limits, in the
    /// client's pool. All or nothing: KEL_EINVAL for a list empty or malformed anywhere (or
    /// holding a NUL byte), KEL_ENOMEM when they do not all fit, or the status of a server that
    /// cannot be made; no server is added then.
    /// \param list the servers, "host[:port][/weight]" apart by commas or blanks
    /// \param limits the connection limits of each
    /// \return KEL_SUCCESS or the status
    Status add_servers(std::string_view list, const Limits &limits = {}) noexcept {
        kel::detail::CText<> clist(list);
        if (!clist) return clist.failure();
        if (limits.ttl.count() < 0 || limits.ttl.count() > UINT32_MAX) return KEL_EINVAL;
        return kel_memcache_servers_parse(mc_, clist.c_str(), limits.min, limits.smax, limits.max,
                                          static_cast<kel_uint32_t>(limits.ttl.count()));
    }

    /// How a key's server is chosen: by the hash modulo the server count (the default), or on
    /// a continuum as libmemcached's ketama modes choose on the same servers in the same order
    /// (adding a server then moves only the keys it takes over). Set before the client is
    /// shared. KEL_ENOMEM when the continuum cannot be made.
    /// \param d how keys are spread over the servers
    /// \return KEL_SUCCESS or the status
    Status set_distribution(Distribution d) noexcept {
        return kel_memcache_distribution_set(mc_, static_cast<int>(d));
    }

    /// The client's time-outs, for every server and every wait that begins afterwards: each
    /// connect, and each wait to send a request or for its reply's bytes (kNoTimeout: none).
    /// A command whose wait runs out gives KEL_TIMEUP. KEL_EINVAL for another negative value.
    /// \param connect the time-out of each connect
    /// \param io the time-out of each wait to send or receive
    /// \return KEL_SUCCESS or KEL_EINVAL
    Status set_timeouts(Duration connect, Duration io) noexcept {
        return kel_memcache_timeouts_set(mc_, to_interval(connect), to_interval(io));
    }
    /// The pause before a dead server is probed again (0: at the next selection that meets it).
    /// May be called while other threads use the client.
    /// \param retry the pause (KEL_MEMCACHE_RETRY_DELAY, 5 s, until set)
    /// \return KEL_SUCCESS, or KEL_EINVAL for a negative pause
    Status set_dead_retry(Duration retry) noexcept {
        return kel_memcache_dead_retry_set(mc_, to_interval(retry));
    }
    /// The longest value taken: a get announced as longer fails with KEL_EFAILED before
    /// anything is allocated for it. May be called while other threads use the client.
    /// \param bytes the longest value (KEL_MEMCACHE_VALUE_MAX, 1 GiB, until set)
    /// \return KEL_SUCCESS
    Status set_value_max(std::size_t bytes) noexcept {
        return kel_memcache_value_max_set(mc_, bytes);
    }

    /// \return the servers, in the order added
    std::span<kel_memcache_server_t *const> servers() const noexcept {
        return {mc_->servers, mc_->server_count};
    }
    /// The first server added with exactly this host text and port (names are not resolved).
    /// \param host the host text
    /// \param port the port
    /// \return the server, or null (also for a host holding a NUL byte)
    kel_memcache_server_t *find_server(std::string_view host, kel_port_t port) const noexcept {
        kel::detail::CText<> chost(host);
        return chost ? kel_memcache_find_server(mc_, chost.c_str(), port) : nullptr;
    }
    /// The server a key goes to now; a dead server met on the way may be probed.
    /// \param key the key (not checked)
    /// \return the server, or null when none is live
    kel_memcache_server_t *server_for(std::string_view key) const noexcept {
        return kel_memcache_find_server_hash(mc_, kel_memcache_hash(mc_, key.data(), key.size()));
    }
    /// Marks a server of the client live at once, or dead now (probed again after the retry
    /// pause).
    /// \param ms the server
    /// \return KEL_SUCCESS
    ///@{
    Status enable_server(kel_memcache_server_t *ms) noexcept {
        return kel_memcache_enable_server(mc_, ms);
    }
    Status disable_server(kel_memcache_server_t *ms) noexcept {
        return kel_memcache_disable_server(mc_, ms);
    }
    ///@}

    /// The value of key, copied into pool; KEL_NOTFOUND when the server has none.
    /// \param pool the pool the value lives in
    /// \param key the key
    /// \return the value and its flags, or the status: KEL_NOTFOUND (no such key, or no live
    /// server), KEL_EINVAL for a refused key, KEL_EFAILED for a reply refused (another key's
    /// value, or one longer than set_value_max()), or the failure of the connection
    Result<Value> get(PoolRef pool, std::string_view key) const noexcept {
        detail::Key k(key);
        if (k.c_str() == nullptr) return unexpected(KEL_EINVAL);
        char *data = nullptr;
        kel_size_t len = 0;
        kel_uint16_t flags = 0;
        if (Status s = kel_memcache_getp(mc_, pool.get(), k.c_str(), &data, &len, &flags); !s.ok())
            return unexpected(s);
        return Value{std::string_view(data ? data : "", len), flags};
    }
    /// Stores value under key: always (set), only when absent (add) or only when present
    /// (replace); KEL_EEXIST when add or replace did not store.
    /// \param key the key
    /// \param value the bytes to store
    /// \param ttl how long the value is kept (0: for ever), at most 2^32-1 seconds
    /// \param flags kept with the value
    /// \return KEL_SUCCESS; KEL_EEXIST (add, replace), KEL_NOTFOUND when no server is live,
    /// KEL_EINVAL for a refused key or a ttl out of range, KEL_EFAILED for a refusal, or the
    /// failure of the connection
    ///@{
    Status set(std::string_view key, std::string_view value, Ttl ttl = Ttl(0),
               kel_uint16_t flags = 0) noexcept {
        return store(kel_memcache_set, key, value, ttl, flags);
    }
    Status add(std::string_view key, std::string_view value, Ttl ttl = Ttl(0),
               kel_uint16_t flags = 0) noexcept {
        return store(kel_memcache_add, key, value, ttl, flags);
    }
    Status replace(std::string_view key, std::string_view value, Ttl ttl = Ttl(0),
                   kel_uint16_t flags = 0) noexcept {
        return store(kel_memcache_replace, key, value, ttl, flags);
    }
    ///@}
    /// The same as set() for bytes.
    /// \param key the key
    /// \param value the bytes to store
    /// \param ttl how long the value is kept (0: for ever), at most 2^32-1 seconds
    /// \param flags kept with the value
    /// \return as set()
    Status set(std::string_view key, std::span<const std::byte> value, Ttl ttl = Ttl(0),
               kel_uint16_t flags = 0) noexcept {
        return set(key, text_of(value), ttl, flags);
    }
    /// Adds bytes after (append) or before (prepend) the value stored under key, which keeps
    /// its flags and expiry; KEL_EEXIST when there is none.
    /// \param key the key
    /// \param value the bytes to add
    /// \return KEL_SUCCESS; KEL_EEXIST, KEL_NOTFOUND when no server is live, KEL_EINVAL for a
    /// refused key, KEL_EFAILED for a refusal, or the failure of the connection
    ///@{
    Status append(std::string_view key, std::string_view value) noexcept {
        return store(kel_memcache_append, key, value, Ttl(0), 0);
    }
    Status prepend(std::string_view key, std::string_view value) noexcept {
        return store(kel_memcache_prepend, key, value, Ttl(0), 0);
    }
    ///@}
    /// Gives the value under key a new expiry without sending it; KEL_NOTFOUND when there is
    /// none.
    /// \param key the key
    /// \param ttl the new expiry from now (0: for ever), at most 2^32-1 seconds
    /// \return KEL_SUCCESS; KEL_NOTFOUND (no such key, or no live server), KEL_EINVAL for a
    /// refused key or a ttl out of range, KEL_EFAILED for a refusal, or the failure of the
    /// connection
    Status touch(std::string_view key, Ttl ttl) noexcept {
        detail::Key k(key);
        if (k.c_str() == nullptr || ttl.count() < 0 || ttl.count() > UINT32_MAX) return KEL_EINVAL;
        return kel_memcache_touch(mc_, k.c_str(), static_cast<kel_uint32_t>(ttl.count()));
    }
    /// Deletes key; KEL_NOTFOUND when there was none.
    /// \param key the key
    /// \return KEL_SUCCESS; KEL_NOTFOUND (no such key, or no live server), KEL_EINVAL for a
    /// refused key, KEL_EFAILED for a refusal, or the failure of the connection
    Status remove(std::string_view key) noexcept {
        detail::Key k(key);
        return k.c_str() ? kel_memcache_delete(mc_, k.c_str(), 0) : Status(KEL_EINVAL);
    }
    /// Adds n to (incr) or takes it from (decr) the number stored under key: the new value.
    /// \param key the key
    /// \param n the amount, sent as the unsigned value of its 32 bits (so -1 is 4294967295)
    /// \return the server's new value (read as a signed 32-bit number, held in 32 unsigned
    /// bits), or the status: KEL_NOTFOUND (no such key, or no live server), KEL_EINVAL for a
    /// refused key, KEL_EFAILED when the server refuses (the value is not a number), or the
    /// failure of the connection
    ///@{
    Result<kel_uint32_t> incr(std::string_view key, kel_int32_t n = 1) noexcept {
        return count(kel_memcache_incr, key, n);
    }
    Result<kel_uint32_t> decr(std::string_view key, kel_int32_t n = 1) noexcept {
        return count(kel_memcache_decr, key, n);
    }
    ///@}

    /// Fetches every key at once (one request per server, the replies read together): the
    /// outcome of each, in the order of keys, values in pool. keys is any forward range of
    /// texts (std::string_view, std::string, const char *); it is walked twice. KEL_ENOMEM
    /// when pool runs out; the failures of single keys and servers are in the outcomes.
    /// \tparam Keys a forward range of texts
    /// \param pool the pool the values live in
    /// \param keys the keys
    /// \return the outcomes, or the status
    template <typename Keys>
    Result<MultiGet> multi_get(PoolRef pool, const Keys &keys) const noexcept {
        std::size_t n = 0;
        for (const auto &k : keys) {
            (void)k;
            ++n;
        }
        auto *entries = static_cast<MultiGet::Entry *>(
            kel_palloc(pool.get(), (n ? n : 1) * sizeof(MultiGet::Entry)));
        if (entries == nullptr) return unexpected(KEL_ENOMEM);
        kel_hash_t *values = kel_hash_make(pool.get());
        if (values == nullptr) return unexpected(KEL_ENOMEM);
        std::size_t i = 0;
        for (const auto &k : keys) {
            const std::string_view key(k);
            detail::Key ckey(key);
            entries[i] = MultiGet::Entry{pool.copy(key), nullptr};
            if (entries[i].key.data() == nullptr) return unexpected(KEL_ENOMEM);
            if (ckey.c_str() != nullptr)
                kel_memcache_add_multget_key(pool.get(), ckey.c_str(), &values);
            ++i;
        }
        Result<Pool> work = pool.child();
        if (!work) return unexpected(work.error());
        if (Status s = kel_memcache_multgetp(mc_, work->get(), pool.get(), values); !s.ok())
            return unexpected(s);
        for (std::size_t j = 0; j < n; ++j) {
            const std::string_view key = entries[j].key;
            if (detail::Key(key).c_str() == nullptr) continue;
            entries[j].value = static_cast<kel_memcache_value_t *>(
                kel_hash_get(values, key.data(), static_cast<kel_ssize_t>(key.size())));
        }
        return MultiGet(entries, n);
    }

    /// The hash of key as the client computes it (its hash function, CRC-32 based unless set).
    /// \param key the key (not checked)
    /// \return the hash
    kel_uint32_t hash(std::string_view key) const noexcept {
        return kel_memcache_hash(mc_, key.data(), key.size());
    }

  private:
    using StoreFn = kel_status_t (*)(kel_memcache_t *, const char *, const char *, const kel_size_t,
                                     kel_uint32_t, kel_uint16_t);
    using CountFn = kel_status_t (*)(kel_memcache_t *, const char *, kel_int32_t, kel_uint32_t *);

    Status store(StoreFn f, std::string_view key, std::string_view value, Ttl ttl,
                 kel_uint16_t flags) noexcept {
        detail::Key k(key);
        if (k.c_str() == nullptr || ttl.count() < 0 || ttl.count() > UINT32_MAX) return KEL_EINVAL;
        return f(mc_, k.c_str(), value.data(), value.size(), static_cast<kel_uint32_t>(ttl.count()),
                 flags);
    }
    Result<kel_uint32_t> count(CountFn f, std::string_view key, kel_int32_t n) noexcept {
        detail::Key k(key);
        if (k.c_str() == nullptr) return unexpected(KEL_EINVAL);
        kel_uint32_t value = 0;
        if (Status s = f(mc_, k.c_str(), n, &value); !s.ok()) return unexpected(s);
        return value;
    }

    kel_memcache_t *mc_;
};

}  // namespace kel::memcache

#endif  // KEL_MEMCACHE_HPP
