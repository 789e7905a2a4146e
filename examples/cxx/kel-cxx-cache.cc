// SPDX-License-Identifier: MIT
/* A read-through cache on the C++ interface: prices live in an SQLite table, and lookups go
 * to the memcache servers first, to the database only on a miss, whose answer is then cached.
 *
 *     kel-cxx-cache fruit.db 127.0.0.1:11211,127.0.0.1:11212 apple pear apple
 *
 * The program writes a small catalogue into the database first and, as every writer in front
 * of such a cache must, drops the cached copies of the rows it wrote. Each lookup prints where
 * its answer came from. */
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kel_util.hpp"

using namespace kel::dbd::literals;
using namespace std::chrono_literals;

namespace {

// How long a cached price stays before the database is asked again.
constexpr kel::memcache::Ttl kCacheTime = 5min;

struct Fruit {
    std::string_view name, kind;
    double price;
};
constexpr Fruit kCatalogue[] = {
    {"apple", "pome", 1.20}, {"pear", "pome", 1.45},   {"cherry", "drupe", 4.80},
    {"plum", "drupe", 2.10}, {"grape", "berry", 3.25},
};

int fail(std::string_view what, kel::Status s, std::string_view detail = {}) {
    std::fprintf(stderr, "kel-cxx-cache: %.*s: %s%s%.*s\n", static_cast<int>(what.size()),
                 what.data(), s.message().c_str(), detail.empty() ? "" : ": ",
                 static_cast<int>(detail.size()), detail.data());
    return 1;
}

// The cache key of a fruit: the catalogue's texts are keys as they stand (no spaces).
std::string key_of(std::string_view name) {
    return "kel-cxx-cache/fruit/" + std::string(name);
}

// A client for the servers of a list "HOST:PORT,HOST:PORT,..." (at most 16).
kel::Result<kel::memcache::Client> connect(kel::PoolRef pool, std::string_view list) {
    auto client = kel::memcache::Client::create(pool, 16);
    if (!client) return client;
    if (kel::Status s = client->add_servers(list, {.min = 0, .smax = 2, .max = 4}); !s.ok())
        return kel::unexpected(s);
    return client;
}

class Prices {
  public:
    Prices(kel::dbd::Connection &db, kel::memcache::Client cache) : db_(db), cache_(cache) {}

    // Writes the catalogue and drops what the cache held of it.
    kel::Status load() {
        auto ready = db_.query(
            "CREATE TABLE IF NOT EXISTS fruit (name TEXT PRIMARY KEY, kind TEXT, price REAL)");
        if (!ready) return ready.error();
        auto put = db_.prepare("INSERT OR REPLACE INTO fruit VALUES (?, ?, ?)"_sql);
        if (!put) return put.error();
        auto pool = kel::PoolRef(db_.pool()).child();
        if (!pool) return pool.error();
        for (const Fruit &f : kCatalogue) {
            if (auto done = put->query(*pool, f.name, f.kind, f.price); !done) return done.error();
            if (kel::Status s = cache_.remove(key_of(f.name)); !s.ok() && s != KEL_NOTFOUND)
                return s;
        }
        return {};
    }

    // The price text of a fruit and where it came from, in pool.
    kel::Result<std::string_view> lookup(kel::PoolRef pool, std::string_view name,
                                         const char **from) {
        const std::string key = key_of(name);
        if (auto hit = cache_.get(pool, key)) {
            *from = "the cache";
            return hit->data;
        } else if (hit.error() != KEL_NOTFOUND) {
            // A cache that fails is only slower: say so, and ask the database.
            std::fprintf(stderr, "kel-cxx-cache: the cache: %s\n", hit.error().message().c_str());
        }
        if (!select_) {
            auto stmt = db_.prepare("SELECT price, kind FROM fruit WHERE name = ?"_sql);
            if (!stmt) return kel::unexpected(stmt.error());
            select_.emplace(*stmt);
        }
        auto rows = select_->select(pool, name);
        if (!rows) return kel::unexpected(rows.error());
        std::string_view text;
        for (auto row : *rows) {
            text = kel::format(pool, "%.2f %s", row.get<double>(0).value_or(0),
                               std::string(row.get<std::string_view>(1).value_or("?")).c_str());
        }
        if (!rows->status().ok()) return kel::unexpected(rows->status());
        if (text.empty()) return kel::unexpected(KEL_NOTFOUND);
        *from = "the database";
        if (kel::Status s = cache_.set(key, text, kCacheTime); !s.ok())
            std::fprintf(stderr, "kel-cxx-cache: caching %s: %s\n", key.c_str(),
                         s.message().c_str());
        return text;
    }

  private:
    kel::dbd::Connection &db_;
    kel::memcache::Client cache_;
    std::optional<kel::dbd::Statement<1>> select_;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kel-cxx-cache DATABASE HOST:PORT[,HOST:PORT...] NAME...\n");
        return 2;
    }
    auto pool = kel::Pool::create();
    if (!pool) return fail("making a pool", pool.error());
    auto driver = kel::dbd::Driver::load(*pool, "sqlite3");
    if (!driver) return fail("loading the sqlite3 driver", driver.error());
    std::string why;
    auto db = kel::dbd::Connection::open(*pool, *driver, argv[1], &why);
    if (!db) return fail(argv[1], db.error(), why);
    auto cache = connect(*pool, argv[2]);
    if (!cache) return fail(argv[2], cache.error());

    Prices prices(*db, *cache);
    if (kel::Status s = prices.load(); !s.ok())
        return fail("loading the catalogue", s, db->error_text(s));

    int missing = 0;
    for (int i = 3; i < argc; ++i) {
        auto request = pool->child();  // what one lookup needs, gone after it
        if (!request) return fail("making a pool", request.error());
        const char *from = "";
        auto price = prices.lookup(*request, argv[i], &from);
        if (price) {
            std::printf("%s: %.*s (from %s)\n", argv[i], static_cast<int>(price->size()),
                        price->data(), from);
        } else if (price.error() == KEL_NOTFOUND) {
            std::printf("%s: not in the catalogue\n", argv[i]);
            ++missing;
        } else {
            return fail(argv[i], price.error());
        }
    }
    return missing == 0 ? 0 : 3;
}
