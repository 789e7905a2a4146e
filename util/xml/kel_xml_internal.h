// SPDX-License-Identifier: MIT
// Internals shared by the XML parser, its namespace scopes, the writer and the quoting: a
// carving allocator over pool blocks, a salted string map, and the walk over a subtree.
#ifndef KEL_UTIL_XML_KEL_XML_INTERNAL_H
#define KEL_UTIL_XML_KEL_XML_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include <cstddef>
#include <type_traits>

#include "kel_pools.h"
#include "kel_random.h"
#include "kel_xml.h"

namespace kel::xml {

// Namespace indexes at or below this are error codes.
constexpr int kNsErrorLimit = -100;
// A namespace lookup result meaning that memory ran out (below every public code).
constexpr int kNsNoMemory = -2000;

// SipHash-1-3 of the len bytes at data under the 128-bit key k0, k1.
uint64_t keyed_hash(uint64_t k0, uint64_t k1, const char *data, size_t len) noexcept;

// Carves records and strings out of pool blocks. A tree is mostly small records and short
// names; giving each its own kel_palloc would round every one up to the pool's alignment, so
// records are carved 8-byte aligned from the front of a block and strings byte-aligned from
// its back. Memory is the pool's and goes with it. Trivially constructible, so it can live in
// a pool-allocated record.
class Arena {
  public:
    // Eight allocator units less the node that heads them: the pool serves a request this
    // large with a block of its own, and this size fills it exactly.
    static constexpr size_t kBlockSize = 8 * KEL_ALLOCATOR_BOUNDARY - KEL_ALLOCATOR_NODE_SIZE;
    // A request above this gets a pool allocation of its own, so one long text does not
    // waste the rest of a block.
    static constexpr size_t kLargeSize = kBlockSize / 8;
    static constexpr size_t kRecordAlign = 8;

    void init(kel_pool_t *pool) noexcept {
        pool_ = pool;
        front_ = back_ = nullptr;
    }

    // A zero-filled record of type T, or null when the pool has no memory.
    template <typename T>
    T *record() noexcept {
        T *p = raw_record<T>();
        // Copied from a zero record: the compiler makes plain vector stores of it, which for
        // records this small beat the string instruction a memset becomes.
        static constexpr T kZero{};
        if (p != nullptr) memcpy(static_cast<void *>(p), &kZero, sizeof(T));
        return p;
    }

    // The same, not filled: for records whose every field the caller sets.
    template <typename T>
    T *raw_record() noexcept {
        static_assert(std::is_standard_layout_v<T> && sizeof(T) % kRecordAlign == 0);
        static_assert(alignof(T) <= kRecordAlign);
        return static_cast<T *>(carve_front(sizeof(T)));
    }

    // A terminated copy of the n bytes at s, or null when the pool has no memory.
    char *copy(const char *s, size_t n) noexcept {
        char *p = carve_back(n + 1);
        if (p == nullptr) return nullptr;
        memcpy(p, s, n);
        p[n] = '\0';
        return p;
    }

  private:
    void *carve_front(size_t n) noexcept {
        if (static_cast<size_t>(back_ - front_) < n && !refill()) return nullptr;
        void *p = front_;
        front_ += n;
        return p;
    }

    char *carve_back(size_t n) noexcept {
        if (n > kLargeSize) return static_cast<char *>(kel_palloc(pool_, n));
        if (static_cast<size_t>(back_ - front_) < n && !refill()) return nullptr;
        back_ -= n;
        return back_;
    }

    bool refill() noexcept {
        char *block = static_cast<char *>(kel_palloc(pool_, kBlockSize));
        if (block == nullptr) return false;
        front_ = block;
        back_ = block + kBlockSize;
        return true;
    }

    kel_pool_t *pool_;
    char *front_;
    char *back_;
};

// An open-addressing map from byte strings to values, in a pool, never shrinking. The hash is
// keyed with random bytes so that a document cannot choose names that all collide. The keys
// are not copied: they must live as long as the map (they are pool strings of the tree).
// Trivially constructible; call init before use.
template <typename V>
class StrMap {
  public:
    void init(kel_pool_t *pool) noexcept {
        pool_ = pool;
        slots_ = nullptr;
        mask_ = 0;
        count_ = 0;
    }

    bool empty() const noexcept { return count_ == 0; }

    // The value stored under the key, or V{} when there is none.
    V get(const char *key, size_t len) const noexcept {
        if (count_ == 0) return V{};
        const Slot *s = find(key, len, hash(key, len));
        return s->key != nullptr ? s->value : V{};
    }

    // The slot of the key, made (with V{}) when it is missing; null when memory runs out.
    V *slot(const char *key, size_t len) noexcept {
        if (slots_ == nullptr && !seed()) return nullptr;
        if ((count_ + 1) * 4 > (mask_ + 1) * 3 && !grow()) return nullptr;
        uint64_t h = hash(key, len);
        Slot *s = find(key, len, h);
        if (s->key == nullptr) {
            s->key = key;
            s->len = len;
            s->hash = h;
            s->value = V{};
            ++count_;
        }
        return &s->value;
    }

  private:
    struct Slot {
        const char *key;
        size_t len;
        uint64_t hash;
        V value;
    };

    static constexpr size_t kInitialSlots = 16;

    uint64_t hash(const char *key, size_t len) const noexcept {
        return keyed_hash(key0_, key1_, key, len);
    }

    // Draws the hash key and makes the first slots.
    bool seed() noexcept {
        unsigned char k[16];
        if (kel_generate_random_bytes(k, sizeof k) != KEL_SUCCESS) {
            // No system randomness: fall back on addresses, which still differ per process.
            uint64_t a = reinterpret_cast<uintptr_t>(this), b = reinterpret_cast<uintptr_t>(&k);
            memcpy(k, &a, 8);
            memcpy(k + 8, &b, 8);
        }
        memcpy(&key0_, k, 8);
        memcpy(&key1_, k + 8, 8);
        slots_ = static_cast<Slot *>(kel_pcalloc(pool_, kInitialSlots * sizeof(Slot)));
        if (slots_ == nullptr) return false;
        mask_ = kInitialSlots - 1;
        return true;
    }

    Slot *find(const char *key, size_t len, uint64_t h) const noexcept {
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot *s = &slots_[i];
            if (s->key == nullptr) return s;
            if (s->hash == h && s->len == len && memcmp(s->key, key, len) == 0) return s;
        }
    }

    bool grow() noexcept {
        size_t n = (mask_ + 1) * 2;
        Slot *old = slots_;
        size_t old_n = mask_ + 1;
        Slot *fresh = static_cast<Slot *>(kel_pcalloc(pool_, n * sizeof(Slot)));
        if (fresh == nullptr) return false;
        slots_ = fresh;
        mask_ = n - 1;
        for (size_t i = 0; i < old_n; ++i) {
            if (old[i].key != nullptr) *find(old[i].key, old[i].len, old[i].hash) = old[i];
        }
        return true;
    }

    kel_pool_t *pool_;
    Slot *slots_;
    size_t mask_;
    size_t count_;
    uint64_t key0_;
    uint64_t key1_;
};

// The namespace prefixes in scope while a document is parsed. A prefix maps to its innermost
// declaration among the open elements; the declarations of each element are undone when it
// closes. Looking a prefix up gives the same answer as walking the open elements from the
// innermost out and each element's declarations from the head of its list, without paying
// for the depth of the document.
class NsScope {
  public:
    void init(kel_pool_t *pool, Arena *arena) noexcept {
        arena_ = arena;
        map_.init(pool);
        open_ = nullptr;
        spare_ = nullptr;
        memset(recent_, 0, sizeof recent_);
        generation_ = 1;
    }

    // Puts decl, just placed at the head of elem's declarations, in scope. False when memory
    // runs out.
    bool declare(const kel_xml_ns_decl *decl, const kel_xml_elem *elem) noexcept;
    // The declaration in force for the len bytes of prefix (NUL-terminated), or null.
    const kel_xml_ns_decl *lookup(const char *prefix, size_t len) noexcept {
        if (open_ == nullptr) return nullptr;
        if (len >= sizeof(Recent::key)) return find(prefix, len);
        // Most names use one of a few prefixes, and scopes change rarely: remember answers
        // until the next change of scope.
        Recent &r = recent_[(len + static_cast<unsigned char>(prefix[0])) % kRecent];
        if (r.generation == generation_ && r.len == len && same(r.key, prefix, len)) {
            return r.decl;
        }
        r.decl = find(prefix, len);
        r.generation = generation_;
        r.len = len;
        memcpy(r.key, prefix, len);
        return r.decl;
    }
    // Drops the declarations of elem, which is closing.
    void close(const kel_xml_elem *elem) noexcept {
        if (open_ != nullptr && open_->elem == elem) drop(elem);
    }

  private:
    struct Recent {
        uint64_t generation;  // the scope it was found in; 0 never matches
        const kel_xml_ns_decl *decl;
        size_t len;
        char key[16];
    };
    static constexpr size_t kRecent = 8;

    static bool same(const char *a, const char *b, size_t len) noexcept {
        for (size_t i = 0; i < len; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    void drop(const kel_xml_elem *elem) noexcept;

    const kel_xml_ns_decl *find(const char *prefix, size_t len) const noexcept {
        const Binding *b = map_.get(prefix, len);
        return b != nullptr ? b->decl : nullptr;
    }

    struct Binding {
        const kel_xml_ns_decl *decl;
        const kel_xml_elem *elem;  // the element that made the declaration
        Binding *shadowed;         // the binding of the same prefix it hides
        Binding *below;            // the binding made before it, in any element
    };

    Arena *arena_;
    StrMap<Binding *> map_;
    Binding *open_;   // the most recent binding still in scope
    Binding *spare_;  // bindings of closed elements, for reuse
    Recent recent_[kRecent];
    uint64_t generation_;  // changes with every change of scope
};

// The parser's index of its document's URI table: the table itself only has a linear scan,
// which a document declaring many URIs would turn quadratic. Registration gives the same
// index the scan from the end would, as every URI is in the table once.
class UriIndex {
  public:
    void init(kel_pool_t *pool) noexcept { map_.init(pool); }
    // Records that uri is already at index of the table. False when memory runs out.
    bool note(const char *uri, int index) noexcept;
    // The index of the escaped URI uri in table, adding it when new; KEL_XML_NO_NS for the
    // empty string, kNsNoMemory when memory runs out.
    int insert(kel_array_t *table, const char *uri) noexcept;

  private:
    StrMap<int> map_;  // index + 1, so that 0 means absent
};

// Appends the piece t (its text set) to the list hdr.
inline void link_text(kel_text_header *hdr, kel_text *t) noexcept {
    t->next = nullptr;
    if (hdr->first == nullptr) {
        hdr->first = t;
    } else {
        hdr->last->next = t;
    }
    hdr->last = t;
}

// Visits the subtree of top in document order without recursion, however deep it is: enter(e)
// when an element starts, leave(e) once its children are done. The walk follows first_child,
// next and parent, and never leaves the subtree of top.
template <typename Elem, typename Enter, typename Leave>
void walk(Elem *top, Enter &&enter, Leave &&leave) {
    Elem *e = top;
    for (;;) {
        enter(e);
        if (e->first_child != nullptr) {
            e = e->first_child;
            continue;
        }
        for (;;) {
            leave(e);
            if (e == top) return;
            if (e->next != nullptr) {
                e = e->next;
                break;
            }
            e = e->parent;
        }
    }
}

}  // namespace kel::xml

#endif  // KEL_UTIL_XML_KEL_XML_INTERNAL_H
