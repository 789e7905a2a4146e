// SPDX-License-Identifier: MIT
// kel memcache: the memcache client on the command line: values stored, fetched (several keys
// in one multi-get), deleted and counted, and the servers' versions and statistics.
#include <inttypes.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "escape.h"
#include "kel_memcache.h"

namespace kel::cli {
namespace {

// Turns one command line into one memcache operation and prints its outcome. Control enters at
// run, which settles the action, checks its options and parses its numbers before make_client
// builds a Client from the server list; a switch then hands that Client to the function for the
// action. Work on keys goes through the client handle, which is given the key and no server, while
// stats, version and flush visit the servers one by one through each_server. Functions share a
// convention: kContinue means carry on, and another int is an exit status whose message has
// already been given.
constexpr const char kHelp[] =
    "usage: kel memcache [--servers LIST] [--distribution MODE] [--timeout MS] ACTION\n"
    "\n"
    "actions:\n"
    "  get [--raw] [--flags] KEY...        the value of each KEY (KEY - reads the keys from\n"
    "                                      standard input, one per line)\n"
    "  set [--ttl S] [--flags N] KEY VALUE stores VALUE under KEY (VALUE -: standard input;\n"
    "                                      with --file F, KEY alone: the file's bytes)\n"
    "  add, replace                        as set, only when KEY is not there (add) or is\n"
    "                                      there (replace)\n"
    "  append KEY VALUE, prepend KEY VALUE adds VALUE at the end (start) of the value under\n"
    "                                      KEY (VALUE - and --file F as for set)\n"
    "  touch KEY TTL                       the value under KEY expires after TTL seconds\n"
    "  delete KEY                          removes KEY\n"
    "  incr KEY N, decr KEY N              adds N to (takes N from) the number under KEY\n"
    "                                      and prints the new value\n"
    "  flush [--delay S]                   empties every server (after S seconds)\n"
    "  stats                               every server's statistics\n"
    "  version                             every server's version\n"
    "\n"
    "A key goes to one of the servers by its hash; a server that fails is left out until it\n"
    "answers again. A key is 1 to 250 bytes, none of them a space or a control byte.\n"
    "\n"
    "  --servers LIST       the servers, entries HOST[:PORT][/WEIGHT] separated by commas or\n"
    "                       spaces (\"cache1,cache2:11212/3 [::1]:11213\"): a host name, an IPv4\n"
    "                       address or an IPv6 address in brackets, the port 11211 unless\n"
    "                       given, the weight 1 unless given (it counts for ketama-weighted);\n"
    "                       at most 64; without --servers, the MEMCACHED_SERVERS environment\n"
    "                       variable\n"
    "  --distribution MODE  how keys are spread over the servers: modula (the default: the\n"
    "                       hash modulo the number of servers), ketama or ketama-weighted\n"
    "                       (consistent hashing, as libmemcached's ketama modes spread them:\n"
    "                       adding a server moves only the keys it takes over)\n"
    "  --timeout MS         the longest wait, in milliseconds, to connect to a server and for\n"
    "                       each step of sending to it or hearing from it (default 5000); a\n"
    "                       server that takes longer counts as failed\n"
    "  --ttl S              set, add, replace: the value expires after S seconds (0, the\n"
    "                       default: never; above 30 days S is a time in seconds since the\n"
    "                       epoch)\n"
    "  --flags N            set, add, replace: 16 bits of flags stored with the value\n"
    "                       (default 0); get --flags: each value's flags and a tab before it\n"
    "  --file F             set, add, replace, append, prepend: the value is the bytes of F\n"
    "  --delay S            flush: the values go S seconds from now (default 0: at once)\n"
    "  --raw                get of one key: the value's bytes as they are, no line feed after\n"
    "  --show-flags         get: the same as --flags\n"
    "\n"
    "get prints the value of one KEY escaped (see \"kel dbm --help\") and a line feed. With\n"
    "several KEYs they are fetched at once, one request per server, and each found one is\n"
    "printed as a line KEY<tab>VALUE, in the order given; keys read from standard input are\n"
    "fetched so, a thousand at a time. Values read from standard input or a file are stored as\n"
    "they are, any bytes, up to 1 GiB.\n"
    "\n"
    "Exit status 1 when a server cannot be reached or refuses, a KEY is not there or is not a\n"
    "key (for get the keys found are still printed).\n";

// Passed to kel_memcache_create as a kel_uint16_t, so a larger limit must still fit 16 bits. The
// same constant feeds the message for too many servers.
constexpr std::uint64_t kMaxServers = 64;
// The bound makes the later cast of the flags to kel_uint16_t lossless: 65535 passes, 65536 is
// refused rather than wrapping to 0.
constexpr std::uint64_t kMaxFlags = 0xFFFF;
// Bounds --ttl, --delay and the seconds of touch alike, since all three are cast to kel_uint32_t
// when they are sent.
constexpr std::uint64_t kMaxTtl = 0xFFFFFFFF;
// The amount of incr and decr is cast to kel_int32_t, so the limit is the largest positive value
// of that type, 2147483647; one more would not fit.
constexpr std::uint64_t kMaxAmount = 0x7FFFFFFF;
constexpr std::uint64_t kDefaultTimeoutMs = 5000;
// A day: a longer wait is no limit a user means.
constexpr std::uint64_t kMaxTimeoutMs = 86400000;

// One connection per server is all a command needs; idle ones are kept for its run.
constexpr kel_uint32_t kConnMin = 0, kConnSoftMax = 1, kConnMax = 1, kConnTtl = 0;

// Escapes bytes for use in a message, so that a key or list with control bytes stays readable.
// Callers pass shown(x).c_str() straight into a call, where the temporary string lives until that
// call ends; the pointer must not be kept longer.
std::string shown(std::string_view bytes) {
    std::string s;
    escape_field(bytes, s);
    return s;
}

// What the actions share for one run. make_client fills it, and until then mc is null and the
// lists are empty. servers and names run in parallel: names[i] is the printable address of
// servers[i], so the two must grow together. The server pointers are borrowed from mc, not owned
// here.
struct Client {
    explicit Client(Context &c) : ctx(c) {}
    Context &ctx;
    kel_memcache_t *mc = nullptr;
    std::vector<kel_memcache_server_t *> servers;
    std::vector<std::string> names;  // "host:port", "[v6]:port"
};

// The distributions --distribution names.
struct Distribution {
    const char *name;
    int mode;
};
// run compares the option's text with these names exactly, case included. A new mode needs an
// entry here and its name in the usage message of run and in kHelp.
constexpr Distribution kDistributions[] = {{"modula", KEL_MEMCACHE_DIST_MODULA},
                                           {"ketama", KEL_MEMCACHE_DIST_KETAMA},
                                           {"ketama-weighted", KEL_MEMCACHE_DIST_KETAMA_WEIGHTED}};

// Makes the client on the servers of list (from where, for messages), spread by distribution,
// whose waits last at most timeout_ms each. Returns kContinue, or an exit status.
int make_client(Context &ctx, const char *list, const char *where, int distribution,
                std::uint64_t timeout_ms, Client &c) {
    // The client is allocated from ctx.pool, so nothing here frees it on the error returns below.
    kel_status_t rv =
        kel_memcache_create(ctx.pool, static_cast<kel_uint16_t>(kMaxServers), 0, &c.mc);
    if (rv == KEL_SUCCESS) {
        // Milliseconds become microseconds: the default 5000 gives 5000000. The cast comes before
        // the multiplication so that the product is formed in kel_interval_t; the longest timeout
        // allowed, 86400000 ms, gives 86400000000, more than 32 bits hold.
        const auto us = static_cast<kel_interval_t>(timeout_ms) * 1000;
        rv = kel_memcache_timeouts_set(c.mc, us, us);
    }
    // The distribution first: the continuum is then made once, for all the servers.
    if (rv == KEL_SUCCESS) rv = kel_memcache_distribution_set(c.mc, distribution);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "making the client");
    rv = kel_memcache_servers_parse(c.mc, list, kConnMin, kConnSoftMax, kConnMax, kConnTtl);
    // A malformed list is a mistake in the command line or the environment, so it is answered as a
    // usage error; where tells the user which of the two to mend.
    if (rv == KEL_EINVAL) {
        return usage(ctx, "%s '%s' is not a list of HOST[:PORT][/WEIGHT]", where,
                     shown(list).c_str());
    }
    // The client was created with room for kMaxServers, and this status is read as the list having
    // overrun that room.
    if (rv == KEL_ENOMEM) {
        return usage(ctx, "at most %llu servers", static_cast<unsigned long long>(kMaxServers));
    }
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "setting up the servers %s", shown(list).c_str());
    for (kel_uint16_t i = 0; i < c.mc->server_count; ++i) {
        kel_memcache_server_t *ms = c.mc->servers[i];
        // A host name or an IPv4 address has no colon, so one in the host marks an IPv6 address.
        // It gets its brackets back to keep the port apart: host ::1 with port 11213 is shown as
        // [::1]:11213.
        const bool v6 = strchr(ms->host, ':') != nullptr;
        c.servers.push_back(ms);
        c.names.push_back((v6 ? "[" + std::string(ms->host) + "]" : std::string(ms->host)) + ":" +
                          std::to_string(ms->port));
    }
    return kContinue;
}

// Writes one value, either as bare bytes or as an escaped line. In raw mode the key, the flags and
// the line feed are left out, whatever with_key and show_flags say. Otherwise the fields come in
// the order key, flags, value, so key k with flags 5 and value v gives k, a tab, 5, a tab, v.
void print_value(std::string_view key, const char *data, kel_size_t len, kel_uint16_t flags,
                 bool with_key, bool show_flags, bool raw) {
    // data may be null for an empty value; an empty string then stands in for it, which is right
    // only with a len of 0.
    std::string_view value(data != nullptr ? data : "", len);
    if (raw) {
        write_out(value);
        return;
    }
    // The line is built whole and written in one call. Escaping the value is what lets a reader
    // split the output at tabs and line feeds.
    std::string line;
    if (with_key) line = shown(key) + "\t";
    if (show_flags) line += std::to_string(flags) + "\t";
    escape_field(value, line);
    write_out(line + "\n");
}

// Why key is no key the protocol can carry, or null when it is one.
const char *key_fault(std::string_view key) {
    if (key.empty()) return "it is empty";
    if (key.size() > KEL_MEMCACHE_MAX_KEY_LEN) return "it is longer than 250 bytes";
    for (const char ch : key) {
        // Where char is signed, a byte such as 0xC3 would be negative and compare below the space,
        // so UTF-8 keys would be refused as holding control bytes. As unsigned char it is 195 and
        // passes.
        const auto b = static_cast<unsigned char>(ch);
        if (b == ' ') return "it holds a space";
        if (b < ' ' || b == 0x7F) return "it holds a control byte";
    }
    return nullptr;
}

// Reports a key that is no key, and returns kExitFailure; kContinue for a good one.
int check_key(const Context &ctx, std::string_view key) {
    const char *why = key_fault(key);
    if (why == nullptr) return kContinue;
    return fail_plain(ctx, "'%s' is not a key: %s", shown(key).c_str(), why);
}

// Reports the failure of a command on key: a missing key in one sentence, any other failure
// with its status.
int key_failure(const Context &ctx, kel_status_t rv, const char *doing, std::string_view key) {
    if (rv == KEL_NOTFOUND) return fail_plain(ctx, "no key '%s'", shown(key).c_str());
    return fail(ctx, rv, "%s '%s'", doing, shown(key).c_str());
}

// The values of keys, fetched at once; each found one printed as KEY<tab>VALUE, each missing
// or bad one reported. Returns status, or kExitFailure after a report.
int get_many(Client &c, const std::vector<std::string> &keys, bool show_flags, int status) {
    kel_pool_t *scratch;
    kel_status_t rv = kel_pool_create(&scratch, c.ctx.pool);
    if (rv != KEL_SUCCESS) return fail(c.ctx, rv, "getting %zu keys", keys.size());
    // Destroys scratch on each way out of the function. Input of any length is fetched batch by
    // batch, and a pool per call keeps the values of one batch from piling up in ctx.pool until
    // the command ends.
    struct Drop {
        kel_pool_t *p;
        ~Drop() { kel_pool_destroy(p); }
    } drop{scratch};
    // Stays null until the first good key is added. If no key is good the fetch is skipped, and
    // the loop below never looks into the null table because good[i] is false for each key.
    kel_hash_t *table = nullptr;
    // Remembers the verdict on each key, since a bad key has no entry in table and must not be
    // looked up there.
    std::vector<bool> good(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        good[i] = key_fault(keys[i]) == nullptr;
        if (good[i]) kel_memcache_add_multget_key(scratch, keys[i].c_str(), &table);
    }
    kel_pool_t *temp;
    rv = kel_pool_create(&temp, scratch);
    if (rv == KEL_SUCCESS && table != nullptr)
        rv = kel_memcache_multgetp(c.mc, temp, scratch, table);
    if (rv != KEL_SUCCESS) return fail(c.ctx, rv, "getting %zu keys", keys.size());
    // Walks the caller's list and not the hash table, whose order is not that of the keys. A key
    // named twice is looked up twice and so gets two lines.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string &key = keys[i];
        if (!good[i]) {
            // Value lines may still sit in the buffer of stdout; flushing them first keeps the
            // message in its place among them when both go to the same terminal.
            fflush(stdout);
            // The key is known to be bad, so this call reports it and returns a failure, never
            // kContinue.
            status = check_key(c.ctx, key);
            continue;
        }
        auto *v = static_cast<kel_memcache_value_t *>(
            kel_hash_get(table, key.data(), static_cast<kel_ssize_t>(key.size())));
        // Each key carries its own status, so a missing key or a failed server spoils only the
        // keys concerned and the rest are still printed.
        if (v->status == KEL_SUCCESS) {
            print_value(key, v->data, v->len, v->flags, true, show_flags, false);
            continue;
        }
        fflush(stdout);
        status = key_failure(c.ctx, v->status, "getting", key);
    }
    return status;
}

// Keys read from standard input, one per line, fetched a batch at a time.
constexpr std::size_t kKeysPerBatch = 1000;

// Reads keys line by line and passes them on in groups, so memory is bounded by one batch. With
// 2500 lines, two batches of 1000 are fetched inside the loop and the last 500 after it. An empty
// line is not skipped: it becomes an empty key, which get_many reports.
int get_from_input(Client &c, bool show_flags) {
    Input in;
    LineReader lines(in);
    std::vector<std::string> batch;
    int status = kExitOk;
    std::uint64_t line_no = 0;
    for (;;) {
        std::string_view line;
        const kel_status_t rv = lines.next(&line);
        if (rv == KEL_EOF) break;
        // Counted before the status is tested, so that a read that fails is reported with the
        // number of the line being read, the first being 1.
        ++line_no;
        if (rv != KEL_SUCCESS) return fail_line(c.ctx, rv, in.name(), line_no);
        // A file with CR LF line ends leaves a carriage return on each key, which key_fault would
        // refuse as a control byte. One is taken off, so "abc" with its CR becomes "abc".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The line is a view into memory that is not the batch's own, so it is copied into a
        // string before the next line is read.
        batch.emplace_back(line);
        if (batch.size() == kKeysPerBatch) {
            status = get_many(c, batch, show_flags, status);
            batch.clear();
        }
    }
    if (!batch.empty()) status = get_many(c, batch, show_flags, status);
    return status;
}

// Chooses among three ways: a lone "-" reads keys from standard input, one key is fetched directly
// and printed without its name, and several go through get_many with names. A "-" next to other
// keys is an ordinary key.
int get(Client &c, const std::vector<const char *> &keys, bool raw, bool show_flags) {
    if (keys.size() == 1 && strcmp(keys[0], "-") == 0) {
        // The check in run counts arguments, and "-" is just one, so it passes there; it may stand
        // for many keys and has to be turned down here.
        if (raw) return usage(c.ctx, "--raw is for one key alone");
        return get_from_input(c, show_flags);
    }
    if (keys.size() == 1) {
        if (int rc = check_key(c.ctx, keys[0]); rc != kContinue) return rc;
        char *data;
        kel_size_t len;
        kel_uint16_t flags;
        kel_status_t rv = kel_memcache_getp(c.mc, c.ctx.pool, keys[0], &data, &len, &flags);
        if (rv != KEL_SUCCESS) return key_failure(c.ctx, rv, "getting", keys[0]);
        print_value(keys[0], data, len, flags, false, show_flags, raw);
        return kExitOk;
    }
    return get_many(c, std::vector<std::string>(keys.begin(), keys.end()), show_flags, kExitOk);
}

// The amount is parsed and the key checked before the server is asked, so a bad argument changes
// nothing. The number printed is the one the server returns after the change.
int counter(Client &c, bool up, const char *key, const char *amount) {
    std::uint64_t n;
    if (!parse_uint(amount, kMaxAmount, &n)) {
        return usage(c.ctx, "%s needs a number from 0 to %llu, not '%s'", up ? "incr" : "decr",
                     static_cast<unsigned long long>(kMaxAmount), amount);
    }
    if (int rc = check_key(c.ctx, key); rc != kContinue) return rc;
    kel_uint32_t now = 0;
    auto op = up ? kel_memcache_incr : kel_memcache_decr;
    kel_status_t rv = op(c.mc, key, static_cast<kel_int32_t>(n), &now);
    if (rv != KEL_SUCCESS) {
        return key_failure(c.ctx, rv, up ? "incrementing" : "decrementing", key);
    }
    printf("%" PRIu32 "\n", now);
    return kExitOk;
}

// The whole of an input (a file, or standard input for "-"), at most KEL_MEMCACHE_VALUE_MAX
// bytes. Returns kContinue, or an exit status after reporting.
int read_value(const Context &ctx, const char *path, std::string *out) {
    Input in;
    kel_status_t rv = in.open(path, ctx.pool);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "opening %s", path);
    std::vector<char> buf(std::size_t{1} << 16);
    for (;;) {
        // n is the room on the way in and the bytes read on the way out, so it must be set again
        // for each read.
        kel_size_t n = buf.size();
        rv = in.read(buf.data(), &n);
        if (rv == KEL_EOF) return kContinue;
        if (rv != KEL_SUCCESS) return fail(ctx, rv, "reading %s", in.name());
        // Tested before the append, so out never grows past the limit; a value of exactly
        // KEL_MEMCACHE_VALUE_MAX bytes is still accepted.
        if (out->size() + n > KEL_MEMCACHE_VALUE_MAX) {
            return fail_plain(ctx, "%s holds more than a value may (1 GiB)", in.name());
        }
        out->append(buf.data(), n);
    }
}

// set, add, replace, append and prepend: the value from the command line, standard input
// ("-") or a file (--file).
using Store = kel_status_t (*)(kel_memcache_t *, const char *, const char *, kel_size_t,
                               kel_uint32_t, kel_uint16_t);

// What differs between the five storage actions. refused is used as a printf format with the key
// as its one argument, so each text needs exactly one %s and no other conversion.
struct StoreVerb {
    Store fn;
    const char *refused;  // what the sentence says when the server did not store the value
};

// rest has one or two words, as kActions ensures, so rest[0] exists. Which count is right depends
// on --file: with it the key stands alone, without it the value must follow.
int store(Client &c, const StoreVerb &verb, const std::vector<const char *> &rest, const char *file,
          std::uint64_t ttl, std::uint64_t flags) {
    const char *key = rest[0];
    std::string value;
    if (file != nullptr) {
        if (rest.size() != 1) return usage(c.ctx, "with --file, KEY alone");
    } else if (rest.size() != 2) {
        return usage(c.ctx, "KEY and VALUE (or KEY and --file F)");
    }
    if (int rc = check_key(c.ctx, key); rc != kContinue) return rc;
    // Gives the path to read, or null when the value is the argument itself. "set k -" reads
    // standard input, "set k v" leaves source null, and with --file rest[1] is not touched, since
    // it does not exist.
    const char *source = file != nullptr ? file : strcmp(rest[1], "-") == 0 ? "-" : nullptr;
    if (source != nullptr) {
        if (int rc = read_value(c.ctx, source, &value); rc != kContinue) return rc;
    } else {
        // A command-line argument ends at its first zero byte, so a value that contains one has to
        // come from a file or standard input.
        value = rest[1];
    }
    const kel_status_t rv =
        verb.fn(c.mc, key, value.data(), value.size(), static_cast<kel_uint32_t>(ttl),
                static_cast<kel_uint16_t>(flags));
    // For all five actions this status means that the server answered but did not store, hence the
    // sentence that belongs to the action; other failures show their status.
    if (rv == KEL_EEXIST) return fail_plain(c.ctx, verb.refused, shown(key).c_str());
    if (rv != KEL_SUCCESS) return fail(c.ctx, rv, "storing '%s'", shown(key).c_str());
    return kExitOk;
}

// Names are padded to 22 columns so that the numbers line up; the longest used,
// connection_structures, has 21 letters. A line with a 20-digit number takes 46 bytes, well inside
// buf.
void stat_line(std::string &out, const char *name, unsigned long long v) {
    char buf[96];
    snprintf(buf, sizeof buf, "  %-22s %llu\n", name, v);
    out += buf;
}

// Prints microseconds as seconds with six decimals. The zero padding matters: 1000050 gives
// 1.000050, where plain %lld would show 1.50.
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
    // Becomes the result of the latest failure and is not reset by a later success, so one
    // unreachable server is enough for a failing exit status.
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
        // The separator goes before an answer, and only once another has been printed. If the
        // first of three servers fails, the output still starts without a blank line and has one
        // between the other two.
        if (!first) out.insert(0, separator);
        first = false;
        write_out(out);
    }
    return status;
}

// Each answer is built whole in out and handed to each_server to write, so a server that fails
// leaves no half-printed block.
int stats(Client &c) {
    return each_server(
        c, "statistics", "\n",
        [&](kel_memcache_server_t *server, const std::string &name, std::string &out) {
            kel_memcache_stats_t *s = nullptr;
            kel_status_t rv = kel_memcache_stats(server, c.ctx.pool, &s);
            if (rv != KEL_SUCCESS) return rv;
            char line[96];
            // The version is text, and may be null, so it cannot go through stat_line; the same
            // column width keeps it in line with the numbers. snprintf cuts a version too long for
            // the buffer.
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

// Each value needs an entry in kActions, which leads to it, and a case in the switch of run, which
// carries it out.
enum class Verb {
    kGet,
    kSet,
    kAdd,
    kReplace,
    kAppend,
    kPrepend,
    kTouch,
    kDelete,
    kIncr,
    kDecr,
    kFlush,
    kStats,
    kVersion
};
// The limits count the words after the action's name, with options already taken out by parse.
struct Action {
    const char *name;
    Verb verb;
    std::size_t min_args, max_args;
};
// The storage actions accept a single word because --file may supply the value; store decides
// whether that is enough. For the others these counts are what makes rest[0] and rest[1] valid to
// read in run.
constexpr Action kActions[] = {{"get", Verb::kGet, 1, SIZE_MAX}, {"set", Verb::kSet, 1, 2},
                               {"add", Verb::kAdd, 1, 2},        {"replace", Verb::kReplace, 1, 2},
                               {"append", Verb::kAppend, 1, 2},  {"prepend", Verb::kPrepend, 1, 2},
                               {"touch", Verb::kTouch, 2, 2},    {"delete", Verb::kDelete, 1, 1},
                               {"incr", Verb::kIncr, 2, 2},      {"decr", Verb::kDecr, 2, 2},
                               {"flush", Verb::kFlush, 0, 0},    {"stats", Verb::kStats, 0, 0},
                               {"version", Verb::kVersion, 0, 0}};

// The options that take a value (--flags only for the storage actions: get --flags is a
// flag), for finding the action among the words.
bool takes_value(std::string_view word) {
    for (const char *name :
         {"--servers", "--timeout", "--distribution", "--ttl", "--flags", "--file", "--delay"}) {
        if (word == name) return true;
    }
    return false;
}

// The action word of args: the first word that is neither an option nor an option's value.
const char *action_of(const std::vector<const char *> &args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view w = args[i];
        if (w == "--") return i + 1 < args.size() ? args[i + 1] : nullptr;
        if (w.size() > 1 && w[0] == '-') {
            if (w.find('=') == std::string_view::npos && takes_value(w)) ++i;
            continue;
        }
        return args[i];
    }
    return nullptr;
}

// Wider than sets_flags in run: append and prepend accept --file but neither --ttl nor --flags.
bool is_storage(Verb v) {
    return v == Verb::kSet || v == Verb::kAdd || v == Verb::kReplace || v == Verb::kAppend ||
           v == Verb::kPrepend;
}

// Checks run from the general to the particular: options, servers, action, word count, options
// that do not suit the action, then numbers. All of them come before make_client, so a mistake in
// the options is reported without any server being contacted.
int run(Context &ctx, std::vector<const char *> &args) {
    // get --flags shows the flags, with no value of its own.
    if (const char *a = action_of(args); a != nullptr && strcmp(a, "get") == 0) {
        // w is a reference, so the word is replaced in args itself. This has to happen before
        // parse, where --flags takes a value: "get --flags k" would lose k as that value and be
        // left with no key. Words after "--" are not options and stay as they are.
        for (const char *&w : args) {
            if (strcmp(w, "--") == 0) break;
            if (strcmp(w, "--flags") == 0) w = "--show-flags";
        }
    }
    // Null means that the option was not given. The texts are kept beside the parsed numbers so
    // that an explicit "--ttl 0" can still be refused for an action that has no use for it.
    const char *servers = nullptr, *ttl_text = nullptr, *flags_text = nullptr,
               *timeout_text = nullptr, *distribution_text = nullptr, *file = nullptr,
               *delay_text = nullptr;
    bool raw = false, show_flags = false;
    const Option options[] = {
        {"servers", 0, nullptr, &servers},
        {"timeout", 0, nullptr, &timeout_text},
        {"distribution", 0, nullptr, &distribution_text},
        {"ttl", 0, nullptr, &ttl_text},
        {"flags", 0, nullptr, &flags_text},
        {"file", 0, nullptr, &file},
        {"delay", 0, nullptr, &delay_text},
        {"raw", 0, &raw, nullptr},
        {"show-flags", 0, &show_flags, nullptr},
    };
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    // Follows the source of the list, so that a complaint about its syntax names the option or the
    // variable it came from.
    const char *where = "--servers";
    if (servers == nullptr) {
        servers = getenv("MEMCACHED_SERVERS");
        where = "MEMCACHED_SERVERS";
    }
    if (servers == nullptr) return usage(ctx, "--servers (or MEMCACHED_SERVERS) is needed");
    int distribution = KEL_MEMCACHE_DIST_MODULA;
    if (distribution_text != nullptr) {
        const Distribution *d = nullptr;
        for (const Distribution &candidate : kDistributions) {
            if (strcmp(candidate.name, distribution_text) == 0) d = &candidate;
        }
        if (d == nullptr) {
            return usage(ctx, "--distribution is modula, ketama or ketama-weighted, not '%s'",
                         distribution_text);
        }
        distribution = d->mode;
    }
    if (args.empty()) {
        return usage(ctx,
                     "what to do: get, set, add, replace, append, prepend, touch, delete, incr, "
                     "decr, flush, stats or version");
    }
    const char *name = args[0];
    const Action *action = nullptr;
    for (const Action &a : kActions) {
        if (strcmp(a.name, name) == 0) action = &a;
    }
    if (action == nullptr) return usage(ctx, "nothing called '%s' to do", name);
    std::vector<const char *> rest(args.begin() + 1, args.end());
    // Must precede each use of rest below: touch, incr and decr read rest[1] without a check of
    // their own.
    if (rest.size() < action->min_args || rest.size() > action->max_args) {
        return usage(ctx, "wrong number of arguments for %s", name);
    }
    const Verb verb = action->verb;
    const bool is_get = verb == Verb::kGet;
    const bool sets_flags = verb == Verb::kSet || verb == Verb::kAdd || verb == Verb::kReplace;
    // Also catches "get --flags=1 k": only the bare word --flags is rewritten above, so this form
    // arrives here as a flags value.
    if ((ttl_text != nullptr || flags_text != nullptr) && !sets_flags) {
        return usage(ctx, "--ttl and --flags N are for set, add and replace");
    }
    if (file != nullptr && !is_storage(verb)) {
        return usage(ctx, "--file is for set, add, replace, append and prepend");
    }
    if (delay_text != nullptr && verb != Verb::kFlush) return usage(ctx, "--delay is for flush");
    if ((raw || show_flags) && !is_get) return usage(ctx, "--raw and --flags are for get");
    if (raw && (show_flags || rest.size() > 1)) return usage(ctx, "--raw is for one key alone");
    std::uint64_t ttl = 0, flags = 0, timeout = kDefaultTimeoutMs, delay = 0;
    // parse_uint is given an upper limit only, so 0 is excluded separately.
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
    if (delay_text != nullptr && !parse_uint(delay_text, kMaxTtl, &delay)) {
        return usage(ctx, "--delay needs a number of seconds, not '%s'", delay_text);
    }
    // Parsed here and not in the switch, so that a bad number is a usage error raised before the
    // client is made.
    std::uint64_t touch_ttl = 0;
    if (verb == Verb::kTouch && !parse_uint(rest[1], kMaxTtl, &touch_ttl)) {
        return usage(ctx, "touch needs a number of seconds, not '%s'", rest[1]);
    }

    Client c{ctx};
    if (int rc = make_client(ctx, servers, where, distribution, timeout, c); rc != kContinue) {
        return rc;
    }
    kel_status_t rv;
    switch (verb) {
        case Verb::kGet:
            return get(c, rest, raw, show_flags);
        case Verb::kSet:
            return store(c, {kel_memcache_set, "'%s' was not stored"}, rest, file, ttl, flags);
        case Verb::kAdd:
            return store(c, {kel_memcache_add, "'%s' is there already, so it was not added"}, rest,
                         file, ttl, flags);
        case Verb::kReplace:
            return store(c, {kel_memcache_replace, "no key '%s' to replace"}, rest, file, ttl,
                         flags);
        case Verb::kAppend:
            // The zeros stand for ttl and flags, which were refused above for append and prepend.
            return store(c, {kel_memcache_append, "no key '%s' to append to"}, rest, file, 0, 0);
        case Verb::kPrepend:
            return store(c, {kel_memcache_prepend, "no key '%s' to prepend to"}, rest, file, 0, 0);
        case Verb::kTouch:
            if (int rc = check_key(ctx, rest[0]); rc != kContinue) return rc;
            rv = kel_memcache_touch(c.mc, rest[0], static_cast<kel_uint32_t>(touch_ttl));
            return rv == KEL_SUCCESS ? kExitOk : key_failure(ctx, rv, "touching", rest[0]);
        case Verb::kDelete:
            if (int rc = check_key(ctx, rest[0]); rc != kContinue) return rc;
            rv = kel_memcache_delete(c.mc, rest[0], 0);
            return rv == KEL_SUCCESS ? kExitOk : key_failure(ctx, rv, "deleting", rest[0]);
        case Verb::kIncr:
            return counter(c, true, rest[0], rest[1]);
        case Verb::kDecr:
            return counter(c, false, rest[0], rest[1]);
        case Verb::kFlush:
            // Nothing is written to out, so a flush that works prints nothing; only servers that
            // fail are mentioned.
            return each_server(
                c, "the flush", "",
                [&](kel_memcache_server_t *server, const std::string &, std::string &) {
                    return kel_memcache_flush_all(server, static_cast<kel_uint32_t>(delay));
                });
        case Verb::kStats:
            return stats(c);
        case Verb::kVersion:
            return versions(c);
    }
    // Each case above returns, so this is reached for no listed Verb; it gives the function a
    // result on the path after the switch.
    return kExitFailure;
}

}  // namespace

// kHelp and run are private to the unnamed namespace, so this entry is the way to reach them from
// elsewhere.
const Command kMemcacheCommand = {
    "memcache", "memcache servers: get, set, append, touch, count, flush, stats", kHelp, run};

}  // namespace kel::cli
