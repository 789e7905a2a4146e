// SPDX-License-Identifier: MIT
// kel memcache: the memcache client on the command line: values stored, fetched (several keys
// in one multi-get), deleted and counted, and the servers' versions and statistics.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "escape.h"
#include "kel_memcache.h"
#include "kel_uri.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel memcache --servers HOST:PORT[,HOST:PORT...] [--timeout MS] ACTION\n"
    "\n"
    "actions:\n"
    "  get [--raw] [--show-flags] KEY...   the value of each KEY\n"
    "  set [--ttl S] [--flags N] KEY VALUE stores VALUE under KEY\n"
    "  delete KEY                          removes KEY\n"
    "  incr KEY N, decr KEY N              adds N to (takes N from) the number under KEY\n"
    "                                      and prints the new value\n"
    "  stats                               every server's statistics\n"
    "  version                             every server's version\n"
    "\n"
    "A key goes to one of the servers by its hash; a server that fails is left out until it\n"
    "answers again. A host may be a name, an IPv4 address or an IPv6 address in brackets.\n"
    "\n"
    "  --servers LIST  the servers, separated by commas\n"
    "  --timeout MS    the longest wait, in milliseconds, to connect to a server and for each\n"
    "                  step of sending to it or hearing from it (default 5000); a server that\n"
    "                  takes longer counts as failed\n"
    "  --ttl S         set: the value expires after S seconds (0, the default: never; above\n"
    "                  30 days S is a time in seconds since the epoch)\n"
    "  --flags N       set: 16 bits of flags stored with the value (default 0)\n"
    "  --raw           get of one key: the value's bytes as they are, no line feed after\n"
    "  --show-flags    get: each value's flags and a tab before it\n"
    "\n"
    "get prints the value of one KEY escaped (see \"kel dbm --help\") and a line feed. With\n"
    "several KEYs they are fetched at once, one request per server, and each found one is\n"
    "printed as a line KEY<tab>VALUE, in the order given.\n"
    "\n"
    "Exit status 1 when a server cannot be reached or refuses, or a KEY is not there (for get\n"
    "the keys found are still printed).\n";

constexpr std::uint64_t kMaxServers = 64;
constexpr std::uint64_t kMaxFlags = 0xFFFF;
constexpr std::uint64_t kMaxTtl = 0xFFFFFFFF;
constexpr std::uint64_t kMaxAmount = 0x7FFFFFFF;
constexpr std::uint64_t kDefaultTimeoutMs = 5000;
// A day: a longer wait is no limit a user means.
constexpr std::uint64_t kMaxTimeoutMs = 86400000;

// One connection per server is all a command needs; idle ones are kept for its run.
constexpr kel_uint32_t kConnMin = 0, kConnSoftMax = 1, kConnMax = 1, kConnTtl = 0;

std::string shown(std::string_view bytes) {
    std::string s;
    escape_field(bytes, s);
    return s;
}

struct Client {
    explicit Client(Context &c) : ctx(c) {}
    Context &ctx;
    kel_memcache_t *mc = nullptr;
    std::vector<kel_memcache_server_t *> servers;
    std::vector<std::string> names;  // "host:port" as given
};

// Splits the server list and makes the client, whose waits last at most timeout_ms each.
// Returns kContinue, or an exit status.
int make_client(Context &ctx, const char *list, std::uint64_t timeout_ms, Client &c) {
    std::string text(list);
    std::vector<std::string> items;
    for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (items.size() > kMaxServers) {
        return usage(ctx, "at most %llu servers", static_cast<unsigned long long>(kMaxServers));
    }
    kel_status_t rv =
        kel_memcache_create(ctx.pool, static_cast<kel_uint16_t>(items.size()), 0, &c.mc);
    if (rv == KEL_SUCCESS) {
        const auto us = static_cast<kel_interval_t>(timeout_ms) * 1000;
        rv = kel_memcache_timeouts_set(c.mc, us, us);
    }
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "making the client");
    for (const std::string &item : items) {
        kel_uri_t hostinfo;
        std::uint64_t port = 0;
        if (kel_uri_parse_hostinfo(ctx.pool, item.c_str(), &hostinfo) != KEL_SUCCESS ||
            hostinfo.hostname == nullptr || hostinfo.hostname[0] == '\0' ||
            !parse_uint(hostinfo.port_text, 65535, &port) || port == 0) {
            return usage(ctx, "'%s' is not HOST:PORT", item.c_str());
        }
        kel_memcache_server_t *server;
        rv = kel_memcache_server_create(ctx.pool, hostinfo.hostname, static_cast<kel_port_t>(port),
                                        kConnMin, kConnSoftMax, kConnMax, kConnTtl, &server);
        if (rv == KEL_SUCCESS) rv = kel_memcache_add_server(c.mc, server);
        if (rv != KEL_SUCCESS) return fail(ctx, rv, "setting up the server %s", item.c_str());
        c.servers.push_back(server);
        c.names.push_back(item);
    }
    return kContinue;
}

void print_value(std::string_view key, const char *data, kel_size_t len, kel_uint16_t flags,
                 bool with_key, bool show_flags, bool raw) {
    std::string_view value(data != nullptr ? data : "", len);
    if (raw) {
        write_out(value);
        return;
    }
    std::string line;
    if (with_key) line = shown(key) + "\t";
    if (show_flags) line += std::to_string(flags) + "\t";
    escape_field(value, line);
    write_out(line + "\n");
}

int get(Client &c, const std::vector<const char *> &keys, bool raw, bool show_flags) {
    if (keys.size() == 1) {
        char *data;
        kel_size_t len;
        kel_uint16_t flags;
        kel_status_t rv = kel_memcache_getp(c.mc, c.ctx.pool, keys[0], &data, &len, &flags);
        if (rv == KEL_NOTFOUND) return fail(c.ctx, rv, "no key '%s'", shown(keys[0]).c_str());
        if (rv != KEL_SUCCESS) return fail(c.ctx, rv, "getting '%s'", shown(keys[0]).c_str());
        print_value(keys[0], data, len, flags, false, show_flags, raw);
        return kExitOk;
    }
    kel_hash_t *table = nullptr;
    for (const char *key : keys) kel_memcache_add_multget_key(c.ctx.pool, key, &table);
    kel_pool_t *scratch;
    kel_status_t rv = kel_pool_create(&scratch, c.ctx.pool);
    if (rv == KEL_SUCCESS) rv = kel_memcache_multgetp(c.mc, scratch, c.ctx.pool, table);
    if (rv != KEL_SUCCESS) return fail(c.ctx, rv, "getting %zu keys", keys.size());
    int status = kExitOk;
    for (const char *key : keys) {
        auto *v =
            static_cast<kel_memcache_value_t *>(kel_hash_get(table, key, KEL_HASH_KEY_STRING));
        if (v->status == KEL_SUCCESS) {
            print_value(key, v->data, v->len, v->flags, true, show_flags, false);
            continue;
        }
        fflush(stdout);
        status = v->status == KEL_NOTFOUND
                     ? fail(c.ctx, v->status, "no key '%s'", shown(key).c_str())
                     : fail(c.ctx, v->status, "getting '%s'", shown(key).c_str());
    }
    return status;
}

int counter(Client &c, bool up, const char *key, const char *amount) {
    std::uint64_t n;
    if (!parse_uint(amount, kMaxAmount, &n)) {
        return usage(c.ctx, "%s needs a number from 0 to %llu, not '%s'", up ? "incr" : "decr",
                     static_cast<unsigned long long>(kMaxAmount), amount);
    }
    kel_uint32_t now = 0;
    auto op = up ? kel_memcache_incr : kel_memcache_decr;
    kel_status_t rv = op(c.mc, key, static_cast<kel_int32_t>(n), &now);
    if (rv == KEL_NOTFOUND) return fail(c.ctx, rv, "no key '%s'", shown(key).c_str());
    if (rv != KEL_SUCCESS) {
        return fail(c.ctx, rv, "%s of '%s'", up ? "incrementing" : "decrementing",
                    shown(key).c_str());
    }
    printf("%" PRIu32 "\n", now);
    return kExitOk;
}

void stat_line(std::string &out, const char *name, unsigned long long v) {
    char buf[96];
    snprintf(buf, sizeof buf, "  %-22s %llu\n", name, v);
    out += buf;
}

void stat_time(std::string &out, const char *name, kel_interval_t t) {
    char buf[96];
    snprintf(buf, sizeof buf, "  %-22s %lld.%06lld\n", name,
             static_cast<long long>(t / KEL_USEC_PER_SEC),
             static_cast<long long>(t % KEL_USEC_PER_SEC));
    out += buf;
}

// Asks every server in turn, printing separator between two answers; one that fails is
// reported and the others are still asked.
template <typename Ask>
int each_server(Client &c, const char *what, const char *separator, Ask ask) {
    int status = kExitOk;
    bool first = true;
    for (std::size_t i = 0; i < c.servers.size(); ++i) {
        std::string out;
        kel_status_t rv = ask(c.servers[i], c.names[i], out);
        if (rv != KEL_SUCCESS) {
            fflush(stdout);
            status = fail(c.ctx, rv, "%s of %s", what, c.names[i].c_str());
            continue;
        }
        if (!first) out.insert(0, separator);
        first = false;
        write_out(out);
    }
    return status;
}

int stats(Client &c) {
    return each_server(
        c, "statistics", "\n",
        [&](kel_memcache_server_t *server, const std::string &name, std::string &out) {
            kel_memcache_stats_t *s = nullptr;
            kel_status_t rv = kel_memcache_stats(server, c.ctx.pool, &s);
            if (rv != KEL_SUCCESS) return rv;
            char line[96];
            snprintf(line, sizeof line, "  %-22s %s\n", "version", s->version ? s->version : "");
            out = name + "\n" + line;
            stat_line(out, "pid", s->pid);
            stat_line(out, "uptime", s->uptime);
            stat_line(out, "time", static_cast<unsigned long long>(kel_time_sec(s->time)));
            stat_line(out, "pointer_size", s->pointer_size);
            stat_time(out, "rusage_user", s->rusage_user);
            stat_time(out, "rusage_system", s->rusage_system);
            stat_line(out, "curr_items", s->curr_items);
            stat_line(out, "total_items", s->total_items);
            stat_line(out, "bytes", s->bytes);
            stat_line(out, "curr_connections", s->curr_connections);
            stat_line(out, "total_connections", s->total_connections);
            stat_line(out, "connection_structures", s->connection_structures);
            stat_line(out, "cmd_get", s->cmd_get);
            stat_line(out, "cmd_set", s->cmd_set);
            stat_line(out, "get_hits", s->get_hits);
            stat_line(out, "get_misses", s->get_misses);
            stat_line(out, "evictions", s->evictions);
            stat_line(out, "bytes_read", s->bytes_read);
            stat_line(out, "bytes_written", s->bytes_written);
            stat_line(out, "limit_maxbytes", s->limit_maxbytes);
            stat_line(out, "threads", s->threads);
            return rv;
        });
}

int versions(Client &c) {
    return each_server(
        c, "version", "",
        [&](kel_memcache_server_t *server, const std::string &name, std::string &out) {
            char *text = nullptr;
            kel_status_t rv = kel_memcache_version(server, c.ctx.pool, &text);
            if (rv == KEL_SUCCESS) out = name + " " + text + "\n";
            return rv;
        });
}

enum class Verb { kGet, kSet, kDelete, kIncr, kDecr, kStats, kVersion };
struct Action {
    const char *name;
    Verb verb;
    std::size_t min_args, max_args;
};
constexpr Action kActions[] = {{"get", Verb::kGet, 1, SIZE_MAX}, {"set", Verb::kSet, 2, 2},
                               {"delete", Verb::kDelete, 1, 1},  {"incr", Verb::kIncr, 2, 2},
                               {"decr", Verb::kDecr, 2, 2},      {"stats", Verb::kStats, 0, 0},
                               {"version", Verb::kVersion, 0, 0}};

int run(Context &ctx, std::vector<const char *> &args) {
    const char *servers = nullptr, *ttl_text = nullptr, *flags_text = nullptr,
               *timeout_text = nullptr;
    bool raw = false, show_flags = false;
    const Option options[] = {
        {"servers", 0, nullptr, &servers}, {"timeout", 0, nullptr, &timeout_text},
        {"ttl", 0, nullptr, &ttl_text},    {"flags", 0, nullptr, &flags_text},
        {"raw", 0, &raw, nullptr},         {"show-flags", 0, &show_flags, nullptr},
    };
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (servers == nullptr) return usage(ctx, "--servers is needed");
    if (args.empty())
        return usage(ctx, "what to do: get, set, delete, incr, decr, stats or version");
    const char *name = args[0];
    const Action *action = nullptr;
    for (const Action &a : kActions) {
        if (strcmp(a.name, name) == 0) action = &a;
    }
    if (action == nullptr) return usage(ctx, "nothing called '%s' to do", name);
    std::vector<const char *> rest(args.begin() + 1, args.end());
    if (rest.size() < action->min_args || rest.size() > action->max_args) {
        return usage(ctx, "wrong number of arguments for %s", name);
    }
    bool is_get = action->verb == Verb::kGet, is_set = action->verb == Verb::kSet;
    if ((ttl_text != nullptr || flags_text != nullptr) && !is_set) {
        return usage(ctx, "--ttl and --flags are for set");
    }
    if ((raw || show_flags) && !is_get) return usage(ctx, "--raw and --show-flags are for get");
    if (raw && (show_flags || rest.size() > 1)) return usage(ctx, "--raw is for one key alone");
    std::uint64_t ttl = 0, flags = 0, timeout = kDefaultTimeoutMs;
    if (timeout_text != nullptr &&
        (!parse_uint(timeout_text, kMaxTimeoutMs, &timeout) || timeout == 0)) {
        return usage(ctx, "--timeout needs a number of milliseconds from 1 to %llu, not '%s'",
                     static_cast<unsigned long long>(kMaxTimeoutMs), timeout_text);
    }
    if (ttl_text != nullptr && !parse_uint(ttl_text, kMaxTtl, &ttl)) {
        return usage(ctx, "--ttl needs a number of seconds, not '%s'", ttl_text);
    }
    if (flags_text != nullptr && !parse_uint(flags_text, kMaxFlags, &flags)) {
        return usage(ctx, "--flags needs a number from 0 to 65535, not '%s'", flags_text);
    }

    Client c{ctx};
    if (int rc = make_client(ctx, servers, timeout, c); rc != kContinue) return rc;
    kel_status_t rv;
    switch (action->verb) {
        case Verb::kGet:
            return get(c, rest, raw, show_flags);
        case Verb::kSet:
            rv = kel_memcache_set(c.mc, rest[0], rest[1], strlen(rest[1]),
                                  static_cast<kel_uint32_t>(ttl), static_cast<kel_uint16_t>(flags));
            if (rv != KEL_SUCCESS) return fail(ctx, rv, "storing '%s'", shown(rest[0]).c_str());
            return kExitOk;
        case Verb::kDelete:
            rv = kel_memcache_delete(c.mc, rest[0], 0);
            if (rv == KEL_NOTFOUND) return fail(ctx, rv, "no key '%s'", shown(rest[0]).c_str());
            if (rv != KEL_SUCCESS) return fail(ctx, rv, "deleting '%s'", shown(rest[0]).c_str());
            return kExitOk;
        case Verb::kIncr:
            return counter(c, true, rest[0], rest[1]);
        case Verb::kDecr:
            return counter(c, false, rest[0], rest[1]);
        case Verb::kStats:
            return stats(c);
        case Verb::kVersion:
            return versions(c);
    }
    return kExitFailure;
}

}  // namespace

const Command kMemcacheCommand = {"memcache", "memcache servers: get, set, delete, count, stats",
                                  kHelp, run};

}  // namespace kel::cli
