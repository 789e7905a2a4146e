// The memcache multi-get: the keys of a table grouped by server, one "get" request per server
// sent before any reply is read, and the replies of all servers collected through one poll
// set, with an outcome recorded per key.
#include <string.h>

#include "kel_hash.h"
#include "kel_memcache_internal.h"
#include "kel_poll.h"
#include "kel_strings.h"

namespace {

// The request being built for, and then the reply being read from, one server.
struct kel_memcache_mget_query_t {
    kel_memcache_server_t *server;
    kel_memcache_conn_t *conn;
    iovec *vectors;  // "get ", key, " ", key, ..., "\r\n": the keys at the odd places
    kel_int32_t vector_count;
};

}  // namespace

namespace kel::memcache {
namespace {

constexpr kel_interval_t kWait = KEL_MEMCACHE_MULTGET_WAIT;
constexpr std::string_view kGet = "get ";
constexpr std::string_view kSpace = " ";

using Query = kel_memcache_mget_query_t;

// How a query's connection goes when the query ends.
enum class End {
    kUnsent,        // nothing was sent on it: back to the list as it is
    kGiveBack,      // its reply ended: back to the list if it ended cleanly
    kThrowAway,     // the reply was cut short: the server may well be fine
    kServerFailed,  // a send or receive failed: the connection goes and the server is dead
};

struct MultiGet {
    kel_memcache_t *mc;
    kel_pool_t *temp_pool;
    kel_pool_t *data_pool;
    kel_hash_t *values;
    kel_hash_t *queries;  // server (by identity) to its query
    kel_pollset_t *pollset = nullptr;

    kel_memcache_value_t *entry(const void *key, size_t len) {
        return static_cast<kel_memcache_value_t *>(
            kel_hash_get(values, key, static_cast<kel_ssize_t>(len)));
    }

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
        kel_hash_set(queries, &q->server, sizeof q->server, nullptr);
        if (end == End::kUnsent) {
            ms_release_conn(q->server, q->conn);
        } else if (end == End::kGiveBack) {
            ms_settle_conn(q->server, q->conn, Fault::kNone);
        } else {
            ms_bad_conn(q->server, q->conn);
            if (end == End::kServerFailed) kel_memcache_disable_server(mc, q->server);
        }
        if (status == KEL_SUCCESS) return;
        for (kel_int32_t i = 1; i < q->vector_count; i += 2) {
            kel_memcache_value_t *v = entry(q->vectors[i].iov_base, q->vectors[i].iov_len);
            if (v != nullptr && v->status == KEL_NOTFOUND) v->status = status;
        }
    }

    // Groups the table's keys into one query per server. False when memory ran out.
    bool build(kel_size_t vectors_each) {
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
            kel_memcache_server_t *ms =
                kel_memcache_find_server_hash(mc, kel_memcache_hash(mc, v->key, klen));
            if (ms == nullptr) continue;  // stays not found
            const iovec key = piece(std::string_view(v->key, klen));
            auto *q = static_cast<Query *>(kel_hash_get(queries, &ms, sizeof ms));
            if (q != nullptr) {
                q->vectors[q->vector_count - 1] = piece(kSpace);
                q->vectors[q->vector_count] = key;
                q->vectors[q->vector_count + 1] = piece(kCrlf);
                q->vector_count += 2;
                continue;
            }
            kel_memcache_conn_t *conn = nullptr;
            const kel_status_t rv = ms_find_conn(ms, &conn);
            if (rv != KEL_SUCCESS) {
                // The server is dead now, so the next keys that hash to it go elsewhere.
                kel_memcache_disable_server(mc, ms);
                v->status = rv;
                continue;
            }
            q = static_cast<Query *>(kel_palloc(temp_pool, sizeof(Query)));
            // Filled as keys come; only the first vector_count are ever read.
            iovec *vec = static_cast<iovec *>(kel_palloc(temp_pool, sizeof(iovec) * vectors_each));
            if (q == nullptr || vec == nullptr) {
                ms_release_conn(ms, conn);
                return false;
            }
            *q = Query{ms, conn, vec, 3};
            vec[0] = piece(kGet);
            vec[1] = key;
            vec[2] = piece(kCrlf);
            kel_hash_set(queries, &q->server, sizeof q->server, q);
        }
        return true;
    }

    // Every query still open, for ending them while the map changes.
    template <typename Fn>
    void each_query(Fn fn) {
        for (kel_hash_index_t *hi = kel_hash_first(temp_pool, queries); hi != nullptr;
             hi = kel_hash_next(hi)) {
            void *val = nullptr;
            kel_hash_this(hi, nullptr, nullptr, &val);
            fn(static_cast<Query *>(val));
        }
    }

    // Sends q's request with the multi-get's wait as the socket's time-out, so that neither
    // this send nor any read of the reply can block longer than that. The pieces are gathered
    // into one line first: a vector per key and space would cost the kernel more to walk than
    // the copy costs here, and one send carries any number of keys.
    kel_status_t send(Query *q) {
        kel_status_t rv = use_timeout(q->conn, kWait);
        if (rv != KEL_SUCCESS) return rv;
        size_t total = 0;
        for (kel_int32_t i = 0; i < q->vector_count; ++i) total += q->vectors[i].iov_len;
        char *line = static_cast<char *>(kel_palloc(temp_pool, total));
        if (line == nullptr) return KEL_ENOMEM;
        char *p = line;
        for (kel_int32_t i = 0; i < q->vector_count; ++i) {
            memcpy(p, q->vectors[i].iov_base, q->vectors[i].iov_len);
            p += q->vectors[i].iov_len;
        }
        const iovec one = {line, total};
        return send_request(q->conn, &one, 1);
    }

    // Reads what q's server has sent. True when the query is done (ended); false when it
    // stays open (an unexpected line, which is remembered in *last).
    bool read_reply(Query *q, kel_status_t *last) {
        kel_memcache_conn_t *conn = q->conn;
        for (;;) {
            Outcome out = read_line_of(conn);
            if (out.status != KEL_SUCCESS) return fail(q, out);
            const std::string_view line = line_of(conn);
            if (line.starts_with("END")) {
                remove(q);
                end_query(q, KEL_SUCCESS, End::kGiveBack);
                return true;
            }
            if (!line.starts_with("VALUE")) {
                *last = KEL_EFAILED;
                return false;
            }
            ValueLine vl;
            if (!parse_value_line(conn, &vl)) return fail(q, {KEL_EFAILED, Fault::kBroken});
            // A key that was not asked for still has its block read, and dropped, so the
            // stream stays in step.
            kel_memcache_value_t *v =
                vl.key.empty() ? nullptr : entry(vl.key.data(), vl.key.size());
            char *data = nullptr;
            out = read_data_block(conn, vl.length, v != nullptr ? data_pool : nullptr, &data);
            if (out.status != KEL_SUCCESS) return fail(q, out);
            if (v != nullptr) {
                v->status = KEL_SUCCESS;
                v->len = vl.length;
                v->data = data;
                v->flags = vl.flags;
            }
        }
    }

    static Outcome read_line_of(kel_memcache_conn_t *conn) {
        const kel_status_t rv = get_server_line(conn);
        return {rv, rv == KEL_SUCCESS ? Fault::kNone : Fault::kIo};
    }

    void remove(Query *q) {
        const kel_pollfd_t pfd = descriptor(q);
        kel_pollset_remove(pollset, &pfd);
    }

    bool fail(Query *q, Outcome out) {
        remove(q);
        end_query(q, out.status, out.fault == Fault::kIo ? End::kServerFailed : End::kThrowAway);
        return true;
    }

    kel_status_t run() {
        const kel_size_t vectors_each = 2 * static_cast<kel_size_t>(kel_hash_count(values)) + 1;
        queries = kel_hash_make(temp_pool);
        if (queries == nullptr) return KEL_ENOMEM;
        if (!build(vectors_each)) {
            each_query([&](Query *q) { end_query(q, KEL_ENOMEM, End::kUnsent); });
            return KEL_ENOMEM;
        }
        const unsigned count = kel_hash_count(queries);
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
        each_query([&](Query *q) {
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
            rv = kel_pollset_poll(pollset, kWait, &num, &ready);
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
    auto *v =
        static_cast<kel_memcache_value_t *>(kel_pcalloc(data_pool, sizeof(kel_memcache_value_t)));
    char *copy = kel_pstrdup(data_pool, key);
    if (v == nullptr || copy == nullptr) return;
    v->status = KEL_NOTFOUND;
    v->key = copy;
    kel_hash_set(*values, copy, KEL_HASH_KEY_STRING, v);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_multgetp(kel_memcache_t *mc, kel_pool_t *temp_pool,
                                                         kel_pool_t *data_pool,
                                                         kel_hash_t *values) noexcept {
    if (values == nullptr) return KEL_SUCCESS;
    mcd::MultiGet mg{mc, temp_pool, data_pool, values, nullptr};
    return mg.run();
}
