// SPDX-License-Identifier: MIT
// One-line server lists for the memcache client ("cache1:11211,cache2:11212/3 [::1]:11213"):
// the whole list is read and checked first, then every server is made, and only then are they
// all added, so that a list is taken whole or not at all.
#include <arpa/inet.h>
#include <string.h>

#include <string_view>

#include "kel_memcache_internal.h"
#include "kel_strings.h"
#include "scoped_internal.h"

namespace kel::memcache {
namespace {

// The longest host a list may name: a DNS name has at most 253 bytes.
constexpr size_t kMaxHost = 255;

struct Entry {
    std::string_view host;
    kel_port_t port = KEL_MEMCACHE_DEFAULT_PORT;
    kel_uint32_t weight = 1;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' ||
           c == '.' || c == '_';
}

// Reads the list one entry at a time.
class Reader {
  public:
    explicit Reader(std::string_view list) : s_(list) {}

    // The next entry into *e: true with it, false at the end of the list or (with *bad set)
    // at anything malformed.
    bool next(Entry *e, bool *bad) {
        *bad = false;
        // Between two entries: blanks, or a comma with blanks around it.
        bool comma = false;
        while (i_ < s_.size() && (is_blank(s_[i_]) || s_[i_] == ',')) {
            if (s_[i_] == ',') {
                if (comma || first_) return fail(bad);
                comma = true;
            }
            ++i_;
        }
        if (i_ == s_.size()) {
            // A comma is followed by an entry; a list holds at least one.
            if (comma || first_) return fail(bad);
            return false;
        }
        // The last entry ended at a separator, so this one stands apart from it.
        first_ = false;
        *e = Entry{};
        if (!host(e) || !port(e) || !weight(e)) return fail(bad);
        // The entry ends at a separator or the end of the list.
        if (i_ < s_.size() && !is_blank(s_[i_]) && s_[i_] != ',') return fail(bad);
        return true;
    }

  private:
    static bool fail(bool *bad) {
        *bad = true;
        return false;
    }
    bool host(Entry *e) {
        if (s_[i_] == '[') {
            const size_t close = s_.find(']', i_ + 1);
            if (close == std::string_view::npos) return false;
            const std::string_view addr = s_.substr(i_ + 1, close - i_ - 1);
            if (!ipv6(addr)) return false;
            e->host = addr;
            i_ = close + 1;
            return true;
        }
        const size_t start = i_;
        while (i_ < s_.size() && is_name_byte(s_[i_])) ++i_;
        e->host = s_.substr(start, i_ - start);
        return !e->host.empty() && e->host.size() <= kMaxHost;
    }
    // An IPv6 address, with a zone ("fe80::1%eth0") or without one.
    static bool ipv6(std::string_view addr) {
        if (addr.empty() || addr.size() > kMaxHost) return false;
        const size_t pct = addr.find('%');
        const std::string_view zone =
            pct == std::string_view::npos ? std::string_view() : addr.substr(pct + 1);
        if (pct != std::string_view::npos && zone.empty()) return false;
        for (const char c : zone) {
            if (!is_name_byte(c)) return false;
        }
        char text[kMaxHost + 1];
        const std::string_view ip = addr.substr(0, pct);
        memcpy(text, ip.data(), ip.size());
        text[ip.size()] = '\0';
        unsigned char bytes[16];
        return inet_pton(AF_INET6, text, bytes) == 1;
    }
    // A decimal number of 1 to max after the byte mark, when the list has mark next.
    bool number(char mark, kel_uint64_t max, kel_uint64_t *out, bool *present) {
        *present = i_ < s_.size() && s_[i_] == mark;
        if (!*present) return true;
        ++i_;
        const size_t start = i_;
        kel_uint64_t v = 0;
        for (; i_ < s_.size() && is_digit(s_[i_]); ++i_) {
            v = v * 10 + static_cast<kel_uint64_t>(s_[i_] - '0');
            if (v > max) return false;
        }
        if (i_ == start || v == 0) return false;
        *out = v;
        return true;
    }
    bool port(Entry *e) {
        kel_uint64_t v = 0;
        bool present = false;
        if (!number(':', 65535, &v, &present)) return false;
        if (present) e->port = static_cast<kel_port_t>(v);
        return true;
    }
    bool weight(Entry *e) {
        kel_uint64_t v = 0;
        bool present = false;
        if (!number('/', 0xFFFFFFFFu, &v, &present)) return false;
        if (present) e->weight = static_cast<kel_uint32_t>(v);
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
    bool first_ = true;
};

// The entries of list: their count, and (when out is not null) the entries themselves.
kel_status_t read_list(std::string_view list, Entry *out, size_t *count) {
    Reader r(list);
    Entry e;
    bool bad = false;
    size_t n = 0;
    while (r.next(&e, &bad)) {
        if (out != nullptr) out[n] = e;
        ++n;
    }
    if (bad) return KEL_EINVAL;
    *count = n;
    return KEL_SUCCESS;
}

kel_status_t servers_parse(kel_memcache_t *mc, const char *list, kel_uint32_t min,
                           kel_uint32_t smax, kel_uint32_t max, kel_uint32_t ttl) {
    if (list == nullptr) return KEL_EINVAL;
    const std::string_view text(list);
    size_t n = 0;
    kel_status_t rv = read_list(text, nullptr, &n);
    if (rv != KEL_SUCCESS) return rv;
    if (n > static_cast<size_t>(mc->max_servers - mc->server_count)) return KEL_ENOMEM;
    kel::rt::ScratchPool scratch(mc->pool);
    if (scratch.get() == nullptr) return scratch.status();
    auto *entries = static_cast<Entry *>(kel_palloc(scratch.get(), sizeof(Entry) * n));
    auto *made = static_cast<kel_memcache_server_t **>(
        kel_pcalloc(scratch.get(), sizeof(kel_memcache_server_t *) * n));
    if (entries == nullptr || made == nullptr) return KEL_ENOMEM;
    read_list(text, entries, &n);
    // Every server made before any is added: one that cannot be made leaves the client as it
    // was.
    auto unmake = [&](size_t upto) {
        for (size_t k = 0; k < upto; ++k) kel_pool_destroy(made[k]->pool);
    };
    for (size_t k = 0; k < n; ++k) {
        const char *host =
            kel_pstrmemdup(scratch.get(), entries[k].host.data(), entries[k].host.size());
        rv = host == nullptr ? KEL_ENOMEM
                             : kel_memcache_server_create(mc->pool, host, entries[k].port, min,
                                                          smax, max, ttl, &made[k]);
        if (rv != KEL_SUCCESS) {
            unmake(k);
            return rv;
        }
        kel_memcache_server_weight_set(made[k], entries[k].weight);
    }
    for (size_t k = 0; k < n; ++k) append_server(mc, made[k]);
    if (keeps_continuum(mc) && rebuild_continuum(mc) != KEL_SUCCESS) {
        undo_add_servers(mc, static_cast<kel_uint16_t>(n));
        unmake(n);
        return KEL_ENOMEM;
    }
    return KEL_SUCCESS;
}

}  // namespace
}  // namespace kel::memcache

extern "C" KEL_EXPORT kel_status_t kel_memcache_servers_parse(kel_memcache_t *mc, const char *list,
                                                              kel_uint32_t min, kel_uint32_t smax,
                                                              kel_uint32_t max,
                                                              kel_uint32_t ttl) noexcept {
    return kel::memcache::servers_parse(mc, list, min, smax, max, ttl);
}
