// SPDX-License-Identifier: MIT
// Consistent hashing for the memcache client: the continuum of points that each server's name
// hashes to, the choice of a key's server on it (skipping dead servers point by point), the
// key hashes that go with it, server weights, and the switch between distributions.
//
// The continuum is the one other clients of a fleet build from the same server list, so that
// every client sends a key to the same server: each server is named "host:port" ("host" alone
// for port 11211) and the name with "-0", "-1", ... appended is hashed to its points. The
// plain mode gives every server 100 points, each the one-at-a-time hash of one such name, and
// hashes keys the same way. The weighted mode gives a server a share of 160 points per server
// as large as its share of the weights, four points from each MD5 digest of a name, and hashes
// keys to the first word of their MD5 digest.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <string_view>

#include "kel_md5.h"
#include "kel_memcache_internal.h"
#include "scoped_internal.h"

namespace kel::memcache {

// A continuum: points sorted by their value, each with the index of its server among the
// servers it was built from. Built whole and never changed.
struct Continuum {
    kel_uint32_t points;
    kel_uint32_t servers;
    const kel_uint32_t *value;  // ascending; equal values in the order they were made
    const kel_uint16_t *owner;  // per point: an index into server
    kel_memcache_server_t *const *server;
};

namespace {

// Points of a server in the plain mode, and per server of the weighted mode's share.
constexpr kel_uint32_t kPlainPoints = 100;
constexpr kel_uint32_t kWeightedPoints = 160;
// Points taken from one MD5 digest in the weighted mode.
constexpr kel_uint32_t kPointsPerDigest = 4;
// The port a server's name leaves out.
constexpr kel_port_t kDefaultPort = 11211;

// ---- Hashes ----

// Bob Jenkins' one-at-a-time hash, fed in pieces. Each byte is added as a signed char (bytes
// from 128 on as negative numbers), as the other clients of a fleet add them.
class OneAtATime {
  public:
    void add(std::string_view s) {
        kel_uint32_t h = h_;
        for (const char c : s) {
            h += static_cast<kel_uint32_t>(static_cast<kel_int32_t>(static_cast<signed char>(c)));
            h += h << 10;
            h ^= h >> 6;
        }
        h_ = h;
    }
    kel_uint32_t value() const {
        kel_uint32_t h = h_;
        h += h << 3;
        h ^= h >> 11;
        h += h << 15;
        return h;
    }

  private:
    kel_uint32_t h_ = 0;
};

kel_uint32_t one_at_a_time(std::string_view s) {
    OneAtATime h;
    h.add(s);
    return h.value();
}

// Word i (0 to 3) of an MD5 digest, little-endian.
kel_uint32_t digest_word(const unsigned char *d, kel_uint32_t i) {
    d += 4 * i;
    return static_cast<kel_uint32_t>(d[0]) | static_cast<kel_uint32_t>(d[1]) << 8 |
           static_cast<kel_uint32_t>(d[2]) << 16 | static_cast<kel_uint32_t>(d[3]) << 24;
}

kel_uint32_t md5_word(const char *data, kel_size_t len) {
    unsigned char d[KEL_MD5_DIGEST_LEN];
    kel_md5(d, reinterpret_cast<const unsigned char *>(data), len);
    return digest_word(d, 0);
}

bool weighted(const kel_memcache_t *mc) {
    return client_of(const_cast<kel_memcache_t *>(mc))
               ->distribution.load(std::memory_order_relaxed) == KEL_MEMCACHE_DIST_KETAMA_WEIGHTED;
}

// ---- Building ----

// The tail of the name of a server's point: ":port" unless the port is the default, then "-"
// and the point's number.
class NameTail {
  public:
    NameTail(kel_port_t port, kel_uint32_t n) {
        char *p = buf_;
        char *const end = buf_ + sizeof buf_;
        if (port != kDefaultPort) {
            *p++ = ':';
            p = std::to_chars(p, end, port).ptr;
        }
        *p++ = '-';
        p = std::to_chars(p, end, n).ptr;
        len_ = static_cast<size_t>(p - buf_);
    }
    std::string_view view() const { return {buf_, len_}; }

  private:
    char buf_[24];
    size_t len_;
};

// How many points each server gets, as the other clients of a fleet count them: the weighted
// share is worked out in single precision, as they do, so that the rounding agrees.
kel_uint32_t points_of(kel_memcache_server_t *ms, bool weighted_mode, kel_uint64_t total,
                       kel_uint32_t servers) {
    if (!weighted_mode) return kPlainPoints;
    const float pct = static_cast<float>(server_of(ms)->weight.load(std::memory_order_relaxed)) /
                      static_cast<float>(total);
    float share = pct * static_cast<float>(kWeightedPoints);
    share = share / static_cast<float>(kPointsPerDigest);
    share = share * static_cast<float>(servers);
    const double digests = floor(static_cast<double>(share) + 0.0000000001);
    return static_cast<kel_uint32_t>(digests) * kPointsPerDigest;
}

// Makes the points of every server into the arrays (value and owner by the order made).
void make_points(kel_memcache_server_t *const *server, kel_uint32_t servers, bool weighted_mode,
                 const kel_uint32_t *count, kel_uint32_t *value, kel_uint16_t *owner) {
    kel_uint32_t at = 0;
    for (kel_uint32_t i = 0; i < servers; ++i) {
        kel_memcache_server_t *ms = server[i];
        const std::string_view host(ms->host);
        if (!weighted_mode) {
            for (kel_uint32_t n = 0; n < count[i]; ++n, ++at) {
                OneAtATime h;
                h.add(host);
                h.add(NameTail(ms->port, n).view());
                value[at] = h.value();
                owner[at] = static_cast<kel_uint16_t>(i);
            }
            continue;
        }
        for (kel_uint32_t n = 0; n < count[i] / kPointsPerDigest; ++n) {
            const NameTail tail(ms->port, n);
            kel_md5_ctx_t ctx;
            unsigned char d[KEL_MD5_DIGEST_LEN];
            kel_md5_init(&ctx);
            kel_md5_update(&ctx, reinterpret_cast<const unsigned char *>(host.data()), host.size());
            kel_md5_update(&ctx, reinterpret_cast<const unsigned char *>(tail.view().data()),
                           tail.view().size());
            kel_md5_final(d, &ctx);
            for (kel_uint32_t w = 0; w < kPointsPerDigest; ++w, ++at) {
                value[at] = digest_word(d, w);
                owner[at] = static_cast<kel_uint16_t>(i);
            }
        }
    }
}

// The continuum of the client's servers now, made in its pool (the sorting scratch in a pool of
// its own); null when memory ran out.
const Continuum *build(kel_memcache_t *mc) {
    const kel_uint32_t servers = mc->server_count;
    const bool weighted_mode = weighted(mc);
    kel_uint64_t total = 0;
    for (kel_uint32_t i = 0; i < servers; ++i) {
        total += server_of(mc->servers[i])->weight.load(std::memory_order_relaxed);
    }
    kel::rt::ScratchPool scratch(mc->pool);
    if (scratch.get() == nullptr) return nullptr;
    auto *count =
        static_cast<kel_uint32_t *>(kel_palloc(scratch.get(), sizeof(kel_uint32_t) * servers + 1));
    if (count == nullptr) return nullptr;
    // With the weights summed in 64 bits no share is above one, so there are at most 160
    // points per server (or 100).
    kel_uint64_t points = 0;
    for (kel_uint32_t i = 0; i < servers; ++i) {
        count[i] = points_of(mc->servers[i], weighted_mode, total, servers);
        points += count[i];
    }
    auto *made_value =
        static_cast<kel_uint32_t *>(kel_palloc(scratch.get(), sizeof(kel_uint32_t) * points + 1));
    auto *made_owner =
        static_cast<kel_uint16_t *>(kel_palloc(scratch.get(), sizeof(kel_uint16_t) * points + 1));
    // Sorted as (value, order made), so that points of equal value keep the order they were
    // made in, as a stable sort would keep them.
    auto *order =
        static_cast<kel_uint64_t *>(kel_palloc(scratch.get(), sizeof(kel_uint64_t) * points + 1));
    auto *c = static_cast<Continuum *>(kel_palloc(mc->pool, sizeof(Continuum)));
    auto *value =
        static_cast<kel_uint32_t *>(kel_palloc(mc->pool, sizeof(kel_uint32_t) * points + 1));
    auto *owner =
        static_cast<kel_uint16_t *>(kel_palloc(mc->pool, sizeof(kel_uint16_t) * points + 1));
    auto *server = static_cast<kel_memcache_server_t **>(
        kel_palloc(mc->pool, sizeof(kel_memcache_server_t *) * servers + 1));
    if (made_value == nullptr || made_owner == nullptr || order == nullptr || c == nullptr ||
        value == nullptr || owner == nullptr || server == nullptr) {
        return nullptr;
    }
    memcpy(server, mc->servers, sizeof(kel_memcache_server_t *) * servers);
    make_points(server, servers, weighted_mode, count, made_value, made_owner);
    for (kel_uint64_t i = 0; i < points; ++i) order[i] = kel_uint64_t{made_value[i]} << 32 | i;
    std::sort(order, order + points);
    for (kel_uint64_t i = 0; i < points; ++i) {
        value[i] = static_cast<kel_uint32_t>(order[i] >> 32);
        owner[i] = made_owner[order[i] & 0xFFFFFFFFu];
    }
    *c = Continuum{static_cast<kel_uint32_t>(points), servers, value, owner, server};
    return c;
}

// Builds and publishes the continuum; the caller holds the client's build lock.
kel_status_t rebuild_locked(kel_memcache_t *mc) {
    const Continuum *c = build(mc);
    if (c == nullptr) return KEL_ENOMEM;
    client_of(mc)->continuum.store(c, std::memory_order_release);
    return KEL_SUCCESS;
}

// The continuum to choose on: the client's, or one built now for a client whose callbacks
// were set by hand, without a ketama distribution.
const Continuum *continuum_of(kel_memcache_t *mc) {
    Client *client = client_of(mc);
    const Continuum *c = client->continuum.load(std::memory_order_acquire);
    if (c != nullptr) return c;
    kel::rt::MutexGuard held(client->build_lock);
    c = client->continuum.load(std::memory_order_acquire);
    if (c == nullptr && rebuild_locked(mc) == KEL_SUCCESS) {
        c = client->continuum.load(std::memory_order_acquire);
    }
    return c;
}

// The first point at or after hash (points when there is none): a binary search whose
// steps do not branch on the values.
kel_uint32_t first_at_or_after(const kel_uint32_t *value, kel_uint32_t points, kel_uint32_t hash) {
    kel_uint32_t lo = 0;
    for (kel_uint32_t n = points; n > 1;) {
        const kel_uint32_t half = n / 2;
        lo = value[lo + half - 1] < hash ? lo + half : lo;
        n -= half;
    }
    return lo + (value[lo] < hash ? 1 : 0);
}

// The server of the first point from at on whose server is usable (live, or dead and
// revived by its probe); each dead server is tried once. Null when there is none.
kel_memcache_server_t *next_usable(kel_memcache_t *mc, const Continuum *c, kel_uint32_t at) {
    // The servers tried already, for the first 4096 (those beyond are only tried again: a
    // server tried once in a choice is not probed again in it, its pause having begun).
    constexpr kel_uint32_t kTracked = 4096;
    kel_uint64_t tried[kTracked / 64] = {};
    kel_uint32_t distinct = 0;
    ChoiceClock clock;
    for (kel_uint32_t step = 0; step < c->points; ++step, at = at + 1 == c->points ? 0 : at + 1) {
        const kel_uint16_t i = c->owner[at];
        kel_memcache_server_t *ms = c->server[i];
        if (server_status(ms) == KEL_MEMCACHE_LIVE) return ms;
        if (i < kTracked) {
            kel_uint64_t &word = tried[i / 64];
            const kel_uint64_t bit = kel_uint64_t{1} << (i % 64);
            if (word & bit) continue;
            word |= bit;
        }
        if (dead_server_usable(mc, ms, clock)) return ms;
        // Every server tried and none usable: the rest of the walk would find none.
        if (++distinct == c->servers && c->servers <= kTracked) return nullptr;
    }
    return nullptr;
}

kel_memcache_server_t *find_server_ketama(kel_memcache_t *mc, kel_uint32_t hash) {
    const Continuum *c = continuum_of(mc);
    if (c == nullptr || c->points == 0) return nullptr;
    kel_uint32_t at = first_at_or_after(c->value, c->points, hash);
    if (at == c->points) at = 0;
    kel_memcache_server_t *ms = c->server[c->owner[at]];
    if (server_status(ms) == KEL_MEMCACHE_LIVE) return ms;
    return next_usable(mc, c, at);
}

kel_status_t distribution_set(kel_memcache_t *mc, int distribution) {
    if (distribution != KEL_MEMCACHE_DIST_MODULA && distribution != KEL_MEMCACHE_DIST_KETAMA &&
        distribution != KEL_MEMCACHE_DIST_KETAMA_WEIGHTED) {
        return KEL_EINVAL;
    }
    Client *client = client_of(mc);
    kel::rt::MutexGuard held(client->build_lock);
    const int before = client->distribution.exchange(distribution, std::memory_order_relaxed);
    if (distribution == KEL_MEMCACHE_DIST_MODULA) {
        client->continuum.store(nullptr, std::memory_order_release);
        mc->hash_fn = nullptr;
        mc->hash_arg = nullptr;
        mc->server_fn = nullptr;
        mc->server_arg = nullptr;
        return KEL_SUCCESS;
    }
    if (rebuild_locked(mc) != KEL_SUCCESS) {
        client->distribution.store(before, std::memory_order_relaxed);
        return KEL_ENOMEM;
    }
    mc->hash_fn = kel_memcache_hash_ketama;
    mc->hash_arg = mc;
    mc->server_fn = kel_memcache_find_server_ketama;
    mc->server_arg = nullptr;
    return KEL_SUCCESS;
}

}  // namespace

bool keeps_continuum(kel_memcache_t *mc) {
    const Client *client = client_of(mc);
    return client->distribution.load(std::memory_order_relaxed) != KEL_MEMCACHE_DIST_MODULA ||
           client->continuum.load(std::memory_order_relaxed) != nullptr;
}

kel_status_t rebuild_continuum(kel_memcache_t *mc) {
    kel::rt::MutexGuard held(client_of(mc)->build_lock);
    return rebuild_locked(mc);
}

}  // namespace kel::memcache

namespace mcd = kel::memcache;

extern "C" KEL_EXPORT kel_status_t kel_memcache_distribution_set(kel_memcache_t *mc,
                                                                 int distribution) noexcept {
    return mcd::distribution_set(mc, distribution);
}

extern "C" KEL_EXPORT kel_status_t kel_memcache_server_weight_set(kel_memcache_server_t *ms,
                                                                  kel_uint32_t weight) noexcept {
    if (weight == 0) return KEL_EINVAL;
    mcd::server_of(ms)->weight.store(weight, std::memory_order_relaxed);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_uint32_t kel_memcache_hash_ketama(void *baton, const char *data,
                                                            const kel_size_t data_len) noexcept {
    const auto *mc = static_cast<const kel_memcache_t *>(baton);
    if (mc != nullptr && mcd::weighted(mc)) return mcd::md5_word(data, data_len);
    return mcd::one_at_a_time(std::string_view(data, data_len));
}

extern "C" KEL_EXPORT kel_memcache_server_t *kel_memcache_find_server_ketama(
    void *, kel_memcache_t *mc, const kel_uint32_t hash) noexcept {
    return mcd::find_server_ketama(mc, hash);
}
