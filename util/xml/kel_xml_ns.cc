// SPDX-License-Identifier: MIT
// Namespaces of a parsed document: the URI table and its registration, and the scopes of the
// prefixes declared on open elements.
#include <string.h>

#include "kel_tables.h"
#include "kel_xml.h"
#include "kel_xml_internal.h"

namespace kel::xml {

namespace {

// Hashes strings under a 128-bit key, turns namespace URIs into table indexes and keeps the
// binding in force for each prefix. The parser first gets an index from the URI lookup, then
// declares the prefix with it. Bindings sit on a stack that must be undone innermost element
// first.
constexpr uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

// SipHash-1-3: one round for each 8-byte word, three to finish.
uint64_t keyed_hash(uint64_t k0, uint64_t k1, const char *data, size_t len) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    size_t whole = len & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        memcpy(&m, data + i, 8);
        s.absorb(m);
    }
    // The last word holds the 0 to 7 leftover bytes with the length modulo 256 on top. For 11
    // bytes, bytes 8 to 10 fill bits 0 to 23 and 11 goes into bits 56 to 63.
    uint64_t last = static_cast<uint64_t>(len) << 56;
    for (size_t i = whole; i < len; ++i) {
        last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
    }
    s.absorb(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The declaration is kept by pointer and its prefix is read again in drop, so it must outlive the
// binding.
bool NsScope::declare(const kel_xml_ns_decl *decl, const kel_xml_elem *elem) noexcept {
    Binding **slot = map_.slot(decl->prefix, strlen(decl->prefix));
    if (slot == nullptr) return false;
    Binding *b = spare_;
    if (b != nullptr) {
        spare_ = b->below;
    } else {
        b = arena_->record<Binding>();
        if (b == nullptr) return false;
    }
    b->decl = decl;
    b->elem = elem;
    // Remembers the outer binding of the same prefix, or null, for drop to put back.
    b->shadowed = *slot;
    b->below = open_;
    *slot = b;
    open_ = b;
    ++generation_;
    return true;
}

void NsScope::drop(const kel_xml_elem *elem) noexcept {
    // An element's bindings are the most recent ones: elements close innermost first.
    while (open_ != nullptr && open_->elem == elem) {
        Binding *b = open_;
        *map_.slot(b->decl->prefix, strlen(b->decl->prefix)) = b->shadowed;
        open_ = b->below;
        // Undone bindings are kept for declare to reuse before it takes more from the arena.
        b->below = spare_;
        spare_ = b;
        ++generation_;
    }
}

// Stores index + 1, since a slot of 0 means the URI is not yet known.
bool UriIndex::note(const char *uri, int index) noexcept {
    int *slot = map_.slot(uri, strlen(uri));
    if (slot == nullptr) return false;
    *slot = index + 1;
    return true;
}

int UriIndex::insert(kel_array_t *table, const char *uri) noexcept {
    if (*uri == '\0') return KEL_XML_NO_NS;
    if (map_.empty()) {
        // First use: take in what the table already holds ("DAV:" from the start).
        const char *const *entries = reinterpret_cast<const char *const *>(table->elts);
        for (int i = 0; i < table->nelts; ++i) {
            if (!note(entries[i], i)) return kNsNoMemory;
        }
    }
    // The push below raises nelts first, so with one entry present a new URI stores 2 and returns
    // 1. A failed push leaves the slot at 0.
    int *slot = map_.slot(uri, strlen(uri));
    if (slot == nullptr) return kNsNoMemory;
    if (*slot == 0) {
        const char **entry = static_cast<const char **>(kel_array_push(table));
        if (entry == nullptr) return kNsNoMemory;
        *entry = uri;
        *slot = table->nelts;
    }
    return *slot - 1;
}

}  // namespace kel::xml

// Searches from the end, so among duplicates the highest index wins. The table keeps the caller's
// pointer, and a failed push returns the same value as an empty URI.
extern "C" KEL_EXPORT int kel_xml_insert_uri(kel_array_t *uri_array, const char *uri) noexcept {
    if (*uri == '\0') return KEL_XML_NO_NS;
    const char *const *entries = reinterpret_cast<const char *const *>(uri_array->elts);
    for (int i = uri_array->nelts - 1; i >= 0; --i) {
        if (strcmp(entries[i], uri) == 0) return i;
    }
    const char **entry = static_cast<const char **>(kel_array_push(uri_array));
    if (entry == nullptr) return KEL_XML_NO_NS;
    *entry = uri;
    return uri_array->nelts - 1;
}
