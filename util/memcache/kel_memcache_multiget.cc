// SPDX-License-Identifier: MIT
// The memcache multi-get: the keys of a table grouped by server, one "get" request per server
// sent before any reply is read, and the replies of all servers collected through one poll
// set, with an outcome recorded per key.
#include <string.h>

#include <algorithm>

#include "kel_hash.h"
#include "kel_memcache_internal.h"
#include "kel_poll.h"
#include "kel_strings.h"

namespace {

// A key of a query's request: its table entry, and where the key is in the request line.
// Replies are matched against the line, whose bytes lie together, rather than against the
// keys of the entries, each in memory of its own.
struct Wanted {
    kel_memcache_value_t *entry;
    kel_size_t at;
    kel_size_t len;
    bool answered;  // its value has come: another for it is not taken
};

// The request being built for, and then the reply being read from, one server.
struct kel_memcache_mget_query_t {
    kel_memcache_server_t *server;
    kel_memcache_conn_t *conn;
    // "get ", the keys separated by single spaces; "\r\n" goes on when it is sent, and there
    // is always room for it.
    char *request;
    size_t request_len, request_room;
    // The keys of the request, in its order; a server answers in that order, so the key of
    // the next value it sends is nearly always at or just past next.
    Wanted *keys;
    kel_size_t key_count, key_room;
    kel_size_t next;
    // The keys by their bytes (index + 1, 0 for none; size a power of two), made the first
    // time a value comes for a key not where the server should have got to.
    kel_size_t *index;
    kel_size_t index_size;
    bool open;                         // not ended yet
    kel_memcache_mget_query_t *later;  // the query made after this one
};

}  // namespace

namespace kel::memcache {
namespace {

constexpr std::string_view kGet = "get ";

using Query = kel_memcache_mget_query_t;

// How a query's connection goes when the query ends.
enum class End {
    kUnsent,        // nothing was sent on it: back to the list as it is
    kGiveBack,      // its reply ended: back to the list if it ended cleanly
    kThrowAway,     // the reply was cut short: the server may well be fine
    kServerFailed,  // a send or receive failed: the connection goes and the server is dead
};

// How far past the expected place a reply's key is looked for among its query's keys before
// their index is asked: a server that skips more keys than this in a row, or answers out of
// order, costs a look-up per value, never a long search.
constexpr kel_size_t kLookAhead = 16;
// How many values ahead of the one being read a reply's entries are fetched into the cache.
constexpr kel_size_t kAhead = 3;

// The queries by server (by identity): open addressing over the server's address, in the
// temporary pool. Queries are never taken out of it; an ended query is marked closed.
class QueryMap {
  public:
    bool init(kel_pool_t *p, kel_size_t servers) {
        pool_ = p;
        kel_size_t cap = 8;
        while (cap < 2 * servers) cap *= 2;
        return alloc(cap);
    }
    Query *find(const kel_memcache_server_t *ms) const {
        for (kel_size_t i = slot(ms);; i = (i + 1) & (cap_ - 1)) {
            if (slots_[i] == nullptr || slots_[i]->server == ms) return slots_[i];
        }
    }
    bool add(Query *q) {
        if (2 * (count_ + 1) > cap_) {
            Query **old = slots_;
            const kel_size_t old_cap = cap_;
            if (!alloc(2 * cap_)) return false;
            for (kel_size_t i = 0; i < old_cap; ++i) {
                if (old[i] != nullptr) place(old[i]);
            }
        }
        place(q);
        ++count_;
        (last_ != nullptr ? last_->later : first_) = q;
        last_ = q;
        return true;
    }
    // Every query made, in the order they were made.
    Query *first() const { return first_; }
    kel_size_t count() const { return count_; }

  private:
    kel_size_t slot(const kel_memcache_server_t *ms) const {
        const auto at = reinterpret_cast<uintptr_t>(ms);
        return static_cast<kel_size_t>((at >> 4) * 0x9E3779B97F4A7C15ull >> 40) & (cap_ - 1);
    }
    bool alloc(kel_size_t cap) {
        slots_ = static_cast<Query **>(kel_pcalloc(pool_, sizeof(Query *) * cap));
        cap_ = cap;
        return slots_ != nullptr;
    }
    void place(Query *q) {
        kel_size_t i = slot(q->server);
        while (slots_[i] != nullptr) i = (i + 1) & (cap_ - 1);
        slots_[i] = q;
    }

    kel_pool_t *pool_ = nullptr;
    Query **slots_ = nullptr;
    kel_size_t cap_ = 0;
    kel_size_t count_ = 0;
    Query *first_ = nullptr;
    Query *last_ = nullptr;
};

struct MultiGet {
    kel_memcache_t *mc;
    kel_pool_t *temp_pool;
    kel_pool_t *data_pool;
    kel_hash_t *values;
    QueryMap queries;
    kel_pollset_t *pollset = nullptr;
    kel_interval_t io = kNoLimit;         // the client's I/O time-out when the call began
    kel_interval_t wait = kMultiGetWait;  // each wait for reply bytes

    kel_pollfd_t descriptor(Query *q) {
        kel_pollfd_t pfd{};
        pfd.p = temp_pool;
        pfd.desc_type = KEL_POLL_SOCKET;
        pfd.reqevents = KEL_POLLIN;
        pfd.desc.s = q->conn->sock;
        pfd.client_data = q;
        return pfd;
    }

    // Ends q: its connection goes as end says, and every key of its request still without
    // an outcome gets status (a failure; a query that ended well leaves them not found).
    void end_query(Query *q, kel_status_t status, End end) {
        q->open = false;
        if (end == End::kUnsent) {
            ms_release_conn(q->server, q->conn);
        } else if (end == End::kGiveBack) {
            ms_settle_conn(q->server, q->conn, Fault::kNone);
        } else {
            ms_bad_conn(q->server, q->conn);
            if (end == End::kServerFailed) kel_memcache_disable_server(mc, q->server);
        }
        if (status == KEL_SUCCESS) return;
        for (kel_size_t i = 0; i < q->key_count; ++i) {
            const Wanted &w = q->keys[i];
            if (!w.answered && w.entry->status == KEL_NOTFOUND) w.entry->status = status;
        }
    }

    // The key of q a value came with, when it was asked of q's server and has had no value
    // yet; null for any other (another server's, a refused one, one answered already, one not
    // asked at all). First looked for from where the server has got to, then in q's index.
    Wanted *wanted_of(Query *q, std::string_view key) {
        const kel_size_t stop =
            q->next + kLookAhead < q->key_count ? q->next + kLookAhead : q->key_count;
        for (kel_size_t i = q->next; i < stop; ++i) {
            const Wanted &w = q->keys[i];
            if (w.len == key.size() && memcmp(q->request + w.at, key.data(), key.size()) == 0) {
                if (w.answered) return nullptr;
                q->next = i;
                return next_wanted(q);
            }
        }
        if (q->index == nullptr && !make_index(q)) return nullptr;
        const kel_size_t mask = q->index_size - 1;
        for (kel_size_t i = hash_of(key) & mask;; i = (i + 1) & mask) {
            if (q->index[i] == 0) return nullptr;
            Wanted &w = q->keys[q->index[i] - 1];
            if (w.len == key.size() && memcmp(q->request + w.at, key.data(), key.size()) == 0) {
                return w.answered ? nullptr : &w;
            }
        }
    }

    // The key q's server was expected to answer for, which it did.
    Wanted *next_wanted(Query *q) {
        Wanted *w = &q->keys[q->next++];
        // The entries were last touched before the requests went out; the one a few values
        // on is fetched while these values are copied.
        if (q->next + kAhead < q->key_count) __builtin_prefetch(q->keys[q->next + kAhead].entry, 1);
        return w;
    }

    static kel_size_t hash_of(std::string_view key) {
        kel_uint64_t h = 0xCBF29CE484222325ull;  // 64-bit FNV-1a
        for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
        return static_cast<kel_size_t>(h ^ (h >> 29));
    }

    // q's index of its keys, with twice as many slots as keys. False when memory ran out (the
    // value is then dropped, as one not asked for).
    bool make_index(Query *q) {
        kel_size_t size = 8;
        while (size < 2 * q->key_count) size *= 2;
        auto *index = static_cast<kel_size_t *>(kel_pcalloc(temp_pool, sizeof(kel_size_t) * size));
        if (index == nullptr) return false;
        for (kel_size_t k = 0; k < q->key_count; ++k) {
            const Wanted &w = q->keys[k];
            kel_size_t i = hash_of(std::string_view(q->request + w.at, w.len)) & (size - 1);
            while (index[i] != 0) i = (i + 1) & (size - 1);
            index[i] = k + 1;
        }
        q->index = index;
        q->index_size = size;
        return true;
    }

    // Makes room in the pool's array *a (used bytes in use, *room bytes) for need bytes more:
    // a new array of twice the size, or more, with what was in use copied over.
    bool make_room(void **a, size_t used, size_t *room, size_t need) {
        if (used + need <= *room) return true;
        size_t grown = 2 * *room;
        if (grown < used + need) grown = used + need;
        void *bigger = kel_palloc(temp_pool, static_cast<kel_size_t>(grown));
        if (bigger == nullptr) return false;
        memcpy(bigger, *a, used);
        *a = bigger;
        *room = grown;
        return true;
    }

    // Puts the key of v (klen bytes) on q's request.
    bool add_key(Query *q, kel_memcache_value_t *v, kel_size_t klen) {
        const size_t need = 1 + klen + kCrlf.size();  // the space or the line end
        size_t key_bytes = q->key_count * sizeof(Wanted);
        size_t key_room = q->key_room * sizeof(Wanted);
        if (!make_room(reinterpret_cast<void **>(&q->request), q->request_len, &q->request_room,
                       need) ||
            !make_room(reinterpret_cast<void **>(&q->keys), key_bytes, &key_room, sizeof(Wanted))) {
            return false;
        }
        q->key_room = static_cast<kel_size_t>(key_room / sizeof(Wanted));
        char *p = q->request + q->request_len;
        *p++ = ' ';
        memcpy(p, v->key, klen);
        q->keys[q->key_count++] =
            Wanted{v, static_cast<kel_size_t>(q->request_len + 1), klen, false};
        q->request_len += 1 + klen;
        return true;
    }

    // A query for ms on conn, with room for about the share of the table's keys one server
    // gets and the request line they make (a query grows as it needs).
    Query *make_query(kel_memcache_server_t *ms, kel_memcache_conn_t *conn, kel_size_t klen) {
        const kel_size_t keys = static_cast<kel_size_t>(kel_hash_count(values));
        const kel_size_t servers = mc->server_count > 0 ? mc->server_count : 1;
        kel_size_t share = keys / servers;
        share = share + share / 2 + 4;
        if (share > keys) share = keys;
        const size_t line = kGet.size() + share * (klen + 1) + kCrlf.size();
        auto *q = static_cast<Query *>(kel_palloc(temp_pool, sizeof(Query)));
        auto *request = static_cast<char *>(kel_palloc(temp_pool, static_cast<kel_size_t>(line)));
        auto *wanted = static_cast<Wanted *>(kel_palloc(temp_pool, sizeof(Wanted) * share));
        if (q == nullptr || request == nullptr || wanted == nullptr) return nullptr;
        // "get " and a space that the first key's own leading space takes the place of.
        memcpy(request, kGet.data(), kGet.size());
        *q = Query{ms,      conn, request, kGet.size() - 1, line, wanted, 0, share, 0,
                   nullptr, 0,    true,    nullptr};
        return q;
    }

    // Groups the table's keys into one query per server. False when memory ran out.
    bool build() {
        for (kel_hash_index_t *hi = kel_hash_first(temp_pool, values); hi != nullptr;
             hi = kel_hash_next(hi)) {
            void *val = nullptr;
            kel_hash_this(hi, nullptr, nullptr, &val);
            auto *v = static_cast<kel_memcache_value_t *>(val);
            kel_size_t klen = 0;
            if (!key_ok(v->key, &klen)) {
                v->status = KEL_EINVAL;
                continue;
            }
            kel_memcache_server_t *ms = server_for_key(mc, v->key, klen);
            if (ms == nullptr) continue;  // stays not found
            Query *q = queries.find(ms);
            if (q == nullptr) {
                kel_memcache_conn_t *conn = nullptr;
                const kel_status_t rv = ms_find_conn(ms, &conn);
                if (rv != KEL_SUCCESS) {
                    // The server is dead now, so the next keys that hash to it go elsewhere.
                    kel_memcache_disable_server(mc, ms);
                    v->status = rv;
                    continue;
                }
                q = make_query(ms, conn, klen);
                if (q == nullptr || !queries.add(q)) {
                    ms_release_conn(ms, conn);
                    return false;
                }
            }
            if (!add_key(q, v, klen)) return false;
        }
        return true;
    }

    // Every query still open, for ending them while the map changes.
    template <typename Fn>
    void each_query(Fn fn) {
        for (Query *q = queries.first(); q != nullptr; q = q->later) {
            if (q->open) fn(q);
        }
    }

    // Every query, those with the most keys first. Each send takes a while, and a server
    // answers a while after its request arrived: the longest replies are best asked for
    // first, and the one that comes in last is then the shortest to read. (Made in the order
    // of the table when there is no memory to order them.)
    template <typename Fn>
    void for_sending(Fn fn) {
        const kel_size_t count = queries.count();
        auto **order = static_cast<Query **>(kel_palloc(temp_pool, sizeof(Query *) * count));
        if (order == nullptr) {
            each_query(fn);
            return;
        }
        kel_size_t n = 0;
        for (Query *q = queries.first(); q != nullptr; q = q->later) order[n++] = q;
        std::sort(order, order + n,
                  [](const Query *a, const Query *b) { return a->key_count > b->key_count; });
        for (kel_size_t i = 0; i < n; ++i) {
            if (order[i]->open) fn(order[i]);
        }
    }

    // Sends q's request whole, with the reply wait as the socket's time-out, so that no read
    // of the reply waits longer than that. The send itself is bounded by the I/O time-out
    // (which is then the reply wait), or not at all: a large request takes as long as the
    // server takes to read it, which has nothing to do with how soon it answers. The request
    // is one line in one piece: a vector per key and space would cost the kernel more to walk
    // than the copies into the line cost, and one send carries any number of keys.
    kel_status_t send(Query *q) {
        const kel_status_t rv = set_wait(q->conn, wait);
        if (rv != KEL_SUCCESS) return rv;
        memcpy(q->request + q->request_len, kCrlf.data(), kCrlf.size());
        return send_whole(q->conn, std::string_view(q->request, q->request_len + kCrlf.size()),
                          io == kNoLimit);
    }

    // Reads what q's server has sent. True when the query is done (ended); false when it
    // stays open (an unexpected line, which is remembered in *last).
    bool read_reply(Query *q, kel_status_t *last) {
        kel_memcache_conn_t *conn = q->conn;
        for (kel_size_t i = q->next; i < q->key_count && i <= q->next + kAhead; ++i) {
            __builtin_prefetch(q->keys[i].entry, 1);
        }
        // A value for a key that was not asked for still has its block read, and dropped, so
        // the stream stays in step.
        Reading reading{this, q, nullptr};
        ValueReader reader{data_pool, value_max(mc), {}, Reading::take, &reading};
        Value v;
        for (;;) {
            reader.expect = expected(q);
            reading.wanted = nullptr;
            Item item;
            const Outcome out = read_item(conn, reader, &v, &item);
            if (out.status != KEL_SUCCESS) return fail(q, out);
            if (item == Item::kValue) {
                if (v.expected) reading.wanted = next_wanted(q);
                if (reading.wanted != nullptr) found(reading.wanted, v);
                continue;
            }
            const std::string_view line = line_of(conn);
            if (line.starts_with("END")) {
                remove(q);
                end_query(q, KEL_SUCCESS, End::kGiveBack);
                return true;
            }
            *last = KEL_EFAILED;
            return false;
        }
    }

    // The key q's server should answer for next: the first of its keys not yet passed and
    // not answered (out of order) already.
    static std::string_view expected(Query *q) {
        while (q->next < q->key_count && q->keys[q->next].answered) ++q->next;
        if (q->next >= q->key_count) return {};
        const Wanted &w = q->keys[q->next];
        return std::string_view(q->request + w.at, w.len);
    }

    // The value being read from q's server: the key it is for, once its line is known.
    struct Reading {
        MultiGet *mg;
        Query *q;
        Wanted *wanted;

        static Take take(void *baton, const Value &v) {
            auto *r = static_cast<Reading *>(baton);
            r->wanted = r->mg->wanted_of(r->q, v.key);
            return r->wanted != nullptr ? Take::kKeep : Take::kDrop;
        }
    };

    // Records the value the server sent for w's key.
    static void found(Wanted *w, const Value &value) {
        w->answered = true;
        kel_memcache_value_t *v = w->entry;
        v->status = KEL_SUCCESS;
        v->len = value.length;
        v->data = value.data;
        v->flags = value.flags;
    }

    void remove(Query *q) {
        const kel_pollfd_t pfd = descriptor(q);
        kel_pollset_remove(pollset, &pfd);
    }

    // Ends q after a failure while reading its reply. A reply wait that ran out is no proof
    // that the server is gone (it may be busy, or the wait short), so it costs only the
    // connection, as it does before the reply starts.
    bool fail(Query *q, Outcome out) {
        remove(q);
        const bool server_failed = out.fault == Fault::kIo && out.status != KEL_TIMEUP;
        end_query(q, out.status, server_failed ? End::kServerFailed : End::kThrowAway);
        return true;
    }

    kel_status_t run() {
        io = io_timeout(mc);
        if (io != kNoLimit) wait = io;
        if (!queries.init(temp_pool, mc->server_count)) return KEL_ENOMEM;
        if (!build()) {
            each_query([&](Query *q) { end_query(q, KEL_ENOMEM, End::kUnsent); });
            return KEL_ENOMEM;
        }
        const kel_size_t count = queries.count();
        if (count == 0) {
            kel_pool_clear(temp_pool);
            return KEL_SUCCESS;
        }
        kel_status_t rv = kel_pollset_create(&pollset, count, temp_pool, 0);
        if (rv != KEL_SUCCESS) {
            each_query([&](Query *q) { end_query(q, rv, End::kUnsent); });
            return rv;
        }

        unsigned outstanding = 0;
        for_sending([&](Query *q) {
            kel_status_t srv = send(q);
            if (srv != KEL_SUCCESS) {
                end_query(q, srv, End::kServerFailed);
                return;
            }
            const kel_pollfd_t pfd = descriptor(q);
            srv = kel_pollset_add(pollset, &pfd);
            if (srv != KEL_SUCCESS) {
                end_query(q, srv, End::kThrowAway);
                return;
            }
            ++outstanding;
        });

        kel_status_t last = KEL_SUCCESS;
        while (outstanding > 0) {
            kel_int32_t num = 0;
            const kel_pollfd_t *ready = nullptr;
            rv = kel_pollset_poll(pollset, wait, &num, &ready);
            if (rv != KEL_SUCCESS) {
                last = rv;
                break;
            }
            for (kel_int32_t i = 0; i < num; ++i) {
                if (read_reply(static_cast<Query *>(ready[i].client_data), &last)) --outstanding;
            }
        }
        // What is left sent nothing in time (or only lines that made no sense).
        each_query([&](Query *q) {
            end_query(q, last, last == KEL_SUCCESS ? End::kGiveBack : End::kThrowAway);
        });
        kel_pollset_destroy(pollset);
        kel_pool_clear(temp_pool);
        return KEL_SUCCESS;
    }
};

}  // namespace
}  // namespace kel::memcache

namespace mcd = kel::memcache;

extern "C" KEL_EXPORT void kel_memcache_add_multget_key(kel_pool_t *data_pool, const char *key,
                                                        kel_hash_t **values) noexcept {
    if (key == nullptr || values == nullptr) return;
    if (*values == nullptr) *values = kel_hash_make(data_pool);
    if (*values == nullptr) return;
    // The entry and its key's copy in one allocation, the key right behind the entry.
    const size_t len = strlen(key);
    auto *v = static_cast<kel_memcache_value_t *>(
        kel_palloc(data_pool, static_cast<kel_size_t>(sizeof(kel_memcache_value_t) + len + 1)));
    if (v == nullptr) return;
    char *copy = reinterpret_cast<char *>(v + 1);
    memcpy(copy, key, len + 1);
    *v = kel_memcache_value_t{};
    v->status = KEL_NOTFOUND;
    v->key = copy;
    kel_hash_set(*values, copy, static_cast<kel_ssize_t>(len), v);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_multgetp(kel_memcache_t *mc, kel_pool_t *temp_pool,
                                                         kel_pool_t *data_pool,
                                                         kel_hash_t *values) noexcept {
    if (values == nullptr) return KEL_SUCCESS;
    mcd::MultiGet mg{mc, temp_pool, data_pool, values, {}};
    return mg.run();
}
