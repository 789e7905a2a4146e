// SPDX-License-Identifier: MIT
// Brigades: rings of buckets standing for one stream, with cutting, measuring, flattening,
// line reading and buffered writing.
#include <string.h>

#include <limits>

#include "kel_buckets_internal.h"
#include "kel_strings.h"

namespace kb = kel::buckets;

namespace {

constexpr kel_size_t kUnknown = static_cast<kel_size_t>(-1);
// A line piece without a line feed up to this size is copied into the output's buffer;
// larger ones are moved whole.
constexpr kel_size_t kLineCopyMax = KEL_BUCKET_BUFFER_SIZE / 4;
// Strings gathered into one vectored write by putstrs.
constexpr int kPutstrsBatch = 8;

// Any distance a kel_off_t gives fits a bucket length, so a bucket of unknown length never
// has to be read just to learn whether a point lies beyond it.
static_assert(std::numeric_limits<kel_off_t>::max() <= std::numeric_limits<kel_size_t>::max());

// Where the next written bytes can go: the end of the last bucket when it is a heap bucket no
// other bucket shares. e is null when there is no such bucket; room is then a fresh
// buffer's.
struct Tail {
    kel_bucket *e = nullptr;
    char *pos = nullptr;
    kel_size_t room = KEL_BUCKET_BUFFER_SIZE;
};

inline Tail tail_of(kel_bucket_brigade *b) noexcept {
    Tail t;
    kel_bucket *e = kb::last(b);
    if (e != kb::sentinel(b) && e->type == &kel_bucket_type_heap) {
        auto *h = static_cast<kel_bucket_heap *>(e->data);
        if (h->refcount.count == 1) {
            kel_size_t used = static_cast<kel_size_t>(e->start) + e->length;
            t.e = e;
            t.pos = h->base + used;
            t.room = h->capacity - used;
        }
    }
    return t;
}

// Appends an empty heap bucket with a fresh KEL_BUCKET_BUFFER_SIZE-byte buffer; null when
// memory runs out (nothing is appended then).
kel_bucket *append_buffer(kel_bucket_brigade *b) noexcept {
    kel_bucket_alloc_t *list = b->allocator;
    auto *buf = static_cast<char *>(kb::alloc(KEL_BUCKET_BUFFER_SIZE, list));
    auto *h = static_cast<kel_bucket_heap *>(kb::alloc(sizeof(kel_bucket_heap), list));
    kel_bucket *e = kb::new_bucket(list);
    if (!buf || !h || !e) {
        kb::free_chunk(buf);
        kb::free_chunk(h);
        kb::free_chunk(e);
        return nullptr;
    }
    kb::heap_adopt(e, h, buf, 0, KEL_BUCKET_BUFFER_SIZE, kel_bucket_free);
    kb::append(b, e);
    return e;
}

// Appends bytes that did not fit the buffer: by reference for the flush callback, which
// must deal with them before the caller's memory goes, else as a copy of exactly their size.
kel_status_t append_unbuffered(kel_bucket_brigade *b, kel_brigade_flush_fn flush, const char *str,
                               kel_size_t nbyte) noexcept {
    kel_bucket *e = flush ? kel_bucket_transient_create(str, nbyte, b->allocator)
                          : kel_bucket_heap_create(str, nbyte, nullptr, b->allocator);
    if (!e) return KEL_ENOMEM;
    kb::append(b, e);
    return KEL_SUCCESS;
}

inline kel_status_t write_bytes(kel_bucket_brigade *b, kel_brigade_flush_fn flush, void *ctx,
                                const char *str, kel_size_t nbyte) noexcept {
    Tail t = tail_of(b);
    if (nbyte > t.room) {
        if (flush || nbyte > KEL_BUCKET_BUFFER_SIZE) {
            kel_status_t rv = append_unbuffered(b, flush, str, nbyte);
            if (rv != KEL_SUCCESS || !flush) return rv;
            return flush(b, ctx);
        }
        // A full buffer and no one to flush it: small data starts the next buffer, so a
        // stream of small writes stays a few large buckets.
        t = Tail{};
    }
    if (!t.e) {
        t.e = append_buffer(b);
        if (!t.e) return KEL_ENOMEM;
        t.pos = static_cast<kel_bucket_heap *>(t.e->data)->base;
    }
    if (nbyte) memcpy(t.pos, str, nbyte);
    t.e->length += nbyte;
    return KEL_SUCCESS;
}

// The print operations' formatting buffer, handed on to the brigade whenever it fills.
struct PrintBuffer {
    kel_vformatter_buffer_t vbuff;  // first, so the formatter's pointer leads back here
    kel_bucket_brigade *b;
    kel_brigade_flush_fn flush;
    void *ctx;
    char buf[KEL_BUCKET_BUFFER_SIZE];
};

int print_flush(kel_vformatter_buffer_t *vbuff) noexcept {
    // vbuff is the first member of a standard-layout PrintBuffer.
    auto *pb = reinterpret_cast<PrintBuffer *>(vbuff);
    if (write_bytes(pb->b, pb->flush, pb->ctx, pb->buf, vbuff->curpos - pb->buf) != KEL_SUCCESS)
        return -1;
    vbuff->curpos = pb->buf;
    return 0;
}

}  // namespace

extern "C" KEL_EXPORT kel_bucket_brigade *kel_brigade_create(kel_pool_t *p,
                                                             kel_bucket_alloc_t *list) noexcept {
    auto *b = static_cast<kel_bucket_brigade *>(kel_palloc(p, sizeof(kel_bucket_brigade)));
    if (!b) return nullptr;
    b->pool = p;
    b->allocator = list;
    kel_bucket *s = kb::sentinel(b);
    s->next = s;
    s->prev = s;
    kel_pool_cleanup_register(p, b, kel_brigade_cleanup, kel_pool_cleanup_null);
    return b;
}

namespace {

// Destroys the buckets of the ring with sentinel s, first to last.
[[gnu::noinline]] kel_status_t cleanup_ring(kel_bucket *s) noexcept {
    for (kel_bucket *e; (e = s->next) != s;) {
        // e is the first bucket, so its predecessor is the sentinel.
        kel_bucket *next = e->next;
        s->next = next;
        next->prev = s;
        kb::destroy(e);
    }
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_brigade_cleanup(void *data) noexcept {
    kel_bucket *s = kb::sentinel(static_cast<kel_bucket_brigade *>(data));
    // The common case takes no call: heap and map buckets (the pieces of a stream) whose
    // record other buckets still share, so that their destroy only lowers its count, and whose
    // own records are small chunks of a bucket allocator. The first other bucket hands the
    // rest to the general loop.
    for (kel_bucket *e; (e = s->next) != s;) {
        const kel_bucket_type_t *t = e->type;
        if ((t != &kel_bucket_type_heap && t != &kel_bucket_type_mmap) ||
            e->free_fn != kel_bucket_free)
            return cleanup_ring(s);
        auto *r = static_cast<kel_bucket_refcount *>(e->data);
        auto *c = reinterpret_cast<kb::ChunkHeader *>(e) - 1;
        if (r->count <= 1 || c->size != KEL_BUCKET_SMALL_CHUNK_SIZE) return cleanup_ring(s);
        kel_bucket *next = e->next;
        s->next = next;
        next->prev = s;
        --r->count;
        assert(c->next_free == &kb::in_use_mark && "bucket chunk freed twice");
        kb::push_small(c);
    }
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_destroy(kel_bucket_brigade *b) noexcept {
    kel_pool_cleanup_kill(b->pool, b, kel_brigade_cleanup);
    return kel_brigade_cleanup(b);
}

extern "C" KEL_EXPORT kel_bucket_brigade *kel_brigade_split_ex(kel_bucket_brigade *b, kel_bucket *e,
                                                               kel_bucket_brigade *a) noexcept {
    if (!a) {
        a = kel_brigade_create(b->pool, b->allocator);
        if (!a) return nullptr;
    } else if (!kb::empty(a)) {
        kel_brigade_cleanup(a);
    }
    kel_bucket *sb = kb::sentinel(b);
    if (e != sb) {
        kel_bucket *end = sb->prev;
        kel_bucket *before = e->prev;
        before->next = sb;
        sb->prev = before;
        kel_bucket *sa = kb::sentinel(a);
        e->prev = sa->prev;
        end->next = sa;
        sa->prev->next = e;
        sa->prev = end;
    }
    return a;
}

extern "C" KEL_EXPORT kel_bucket_brigade *kel_brigade_split(kel_bucket_brigade *b,
                                                            kel_bucket *e) noexcept {
    return kel_brigade_split_ex(b, e, nullptr);
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_partition(kel_bucket_brigade *b, kel_off_t point,
                                                         kel_bucket **after_point) noexcept {
    if (point < 0) return KEL_EINVAL;
    if (point == 0) {
        *after_point = kb::first(b);
        return KEL_SUCCESS;
    }
    kel_uint64_t dist = static_cast<kel_uint64_t>(point);
    for (kel_bucket *e = kb::first(b); e != kb::sentinel(b); e = e->next) {
        if (dist < e->length || e->length == kUnknown) {
            kel_status_t rv = e->type->split(e, dist);
            if (rv != KEL_ENOTIMPL) {
                *after_point = rv == KEL_SUCCESS ? e->next : e;
                return rv;
            }
            // A bucket that cannot be split is read first, which may turn it into one that
            // can and insert the rest of its stream after it.
            const char *s;
            kel_size_t len;
            rv = kb::read(e, &s, &len, KEL_BLOCK_READ);
            if (rv != KEL_SUCCESS) {
                *after_point = e;
                return rv;
            }
            if (dist < e->length) {
                rv = e->type->split(e, dist);
                *after_point = rv == KEL_SUCCESS ? e->next : e;
                return rv;
            }
        }
        if (dist == e->length) {
            *after_point = e->next;
            return KEL_SUCCESS;
        }
        dist -= e->length;
    }
    *after_point = kb::sentinel(b);
    return KEL_INCOMPLETE;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_length(kel_bucket_brigade *bb, int read_all,
                                                      kel_off_t *length) noexcept {
    kel_off_t total = 0;
    for (kel_bucket *e = kb::first(bb); e != kb::sentinel(bb); e = e->next) {
        if (e->length == kUnknown) {
            if (!read_all) {
                *length = -1;
                return KEL_SUCCESS;
            }
            const char *s;
            kel_size_t len;
            kel_status_t rv = kb::read(e, &s, &len, KEL_BLOCK_READ);
            if (rv != KEL_SUCCESS) {
                *length = total;
                return rv;
            }
        }
        total += static_cast<kel_off_t>(e->length);
    }
    *length = total;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_flatten(kel_bucket_brigade *bb, char *c,
                                                       kel_size_t *len) noexcept {
    const kel_size_t want = *len;
    kel_size_t actual = 0;
    for (kel_bucket *e = kb::first(bb); e != kb::sentinel(bb) && actual < want; e = e->next) {
        const char *s;
        kel_size_t n;
        kel_status_t rv = kb::read(e, &s, &n, KEL_BLOCK_READ);
        if (rv != KEL_SUCCESS) return rv;
        if (n > want - actual) n = want - actual;
        if (n) memcpy(c + actual, s, n);
        actual += n;
    }
    *len = actual;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_pflatten(kel_bucket_brigade *bb, char **c,
                                                        kel_size_t *len,
                                                        kel_pool_t *pool) noexcept {
    // A failure measuring ends the call: a read that failed once may well succeed the second
    // time with fewer bytes (a socket reset reads as its end next), and the flatten would then
    // hand out part of the brigade as the whole.
    kel_off_t total = 0;
    if (kel_status_t rv = kel_brigade_length(bb, 1, &total); rv != KEL_SUCCESS) return rv;
    kel_size_t actual = total > 0 ? static_cast<kel_size_t>(total) : 0;
    char *buf = static_cast<char *>(kel_palloc(pool, actual));
    if (!buf) return KEL_ENOMEM;
    *c = buf;
    kel_status_t rv = kel_brigade_flatten(bb, buf, &actual);
    if (rv != KEL_SUCCESS) return rv;
    *len = actual;
    return KEL_SUCCESS;
}

namespace {

// Ends a line: e, the first bucket of the input, holds a line feed at byte cut - 1 of its
// len bytes. The bytes after it stay in the input as a bucket of their own, split off e by
// its type, and e moves to the end of out. Only a split that is not implemented lets the
// whole bucket go; any other failure keeps the bytes after the line in the input.
inline kel_status_t end_line(kel_bucket_brigade *out, kel_bucket *e, kel_size_t cut,
                             kel_size_t len) noexcept {
    if (cut < len) {
        kel_status_t rv = kb::split(e, cut);
        if (rv != KEL_SUCCESS && rv != KEL_ENOTIMPL) return rv;
    }
    kb::unlink(e);
    kb::append(out, e);
    return KEL_SUCCESS;
}

// The line reader from e, the first bucket of the input, on. With str set, str and len are
// e's bytes and hold no line feed; with str null, e has still to be read.
[[gnu::noinline]] kel_status_t split_line_on(kel_bucket_brigade *out, kel_read_mode_t block,
                                             kel_off_t maxbytes, kel_bucket *e, const char *str,
                                             kel_size_t len) noexcept {
    kel_bucket *in = e->prev;
    kel_uint64_t taken = 0;
    for (bool searched = str != nullptr;; searched = false) {
        if (!searched) {
            if (!kb::read_memory(e, &str, &len)) {
                kel_status_t rv = kb::read(e, &str, &len, block);
                if (rv != KEL_SUCCESS) return rv;
            }
            if (len > 0) {
                if (auto *lf = static_cast<const char *>(memchr(str, '\n', len)))
                    return end_line(out, e, static_cast<kel_size_t>(lf - str) + 1, len);
            }
        }
        if (KEL_BUCKET_IS_METADATA(e) || len > kLineCopyMax) {
            kb::unlink(e);
            kb::append(out, e);
        } else {
            if (len > 0) {
                kel_status_t rv = write_bytes(out, nullptr, nullptr, str, len);
                if (rv != KEL_SUCCESS) return rv;
            }
            kb::unlink(e);
            kb::destroy(e);
        }
        taken += len;
        if (maxbytes <= 0 || taken >= static_cast<kel_uint64_t>(maxbytes)) return KEL_SUCCESS;
        e = in->next;
        if (e == in) return KEL_SUCCESS;
    }
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_brigade_split_line(kel_bucket_brigade *bbOut,
                                                          kel_bucket_brigade *bbIn,
                                                          kel_read_mode_t block,
                                                          kel_off_t maxbytes) noexcept {
    kel_bucket *in = kb::sentinel(bbIn);
    kel_bucket *e = in->next;
    if (e == in) return KEL_SUCCESS;
    // The common case, a line feed in a first bucket whose bytes are in memory, is done here;
    // everything else by the loop.
    const char *str;
    kel_size_t len;
    if (!kb::read_memory(e, &str, &len))
        return split_line_on(bbOut, block, maxbytes, e, nullptr, 0);
    const char *lf = len > 0 ? static_cast<const char *>(memchr(str, '\n', len)) : nullptr;
    if (!lf) return split_line_on(bbOut, block, maxbytes, e, str, len);
    return end_line(bbOut, e, static_cast<kel_size_t>(lf - str) + 1, len);
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_to_iovec(kel_bucket_brigade *b, struct iovec *vec,
                                                        int *nvec) noexcept {
    const int left = *nvec;
    int n = 0;
    for (kel_bucket *e = kb::first(b); e != kb::sentinel(b) && n < left; e = e->next) {
        const char *s;
        kel_size_t len;
        kel_status_t rv = kb::read(e, &s, &len, KEL_NONBLOCK_READ);
        if (rv != KEL_SUCCESS) return rv;
        // The vector type has no const; the bytes are only ever read through it.
        vec[n].iov_base = const_cast<char *>(s);
        vec[n].iov_len = len;
        ++n;
    }
    *nvec = n;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_write(kel_bucket_brigade *b,
                                                     kel_brigade_flush_fn flush, void *ctx,
                                                     const char *str, kel_size_t nbyte) noexcept {
    return write_bytes(b, flush, ctx, str, nbyte);
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_writev(kel_bucket_brigade *b,
                                                      kel_brigade_flush_fn flush, void *ctx,
                                                      const struct iovec *vec,
                                                      kel_size_t nvec) noexcept {
    kel_size_t total = 0;
    for (kel_size_t i = 0; i < nvec; ++i) total += vec[i].iov_len;

    if (total > KEL_BUCKET_BUFFER_SIZE) {
        for (kel_size_t i = 0; i < nvec; ++i) {
            kel_status_t rv = append_unbuffered(
                b, flush, static_cast<const char *>(vec[i].iov_base), vec[i].iov_len);
            if (rv != KEL_SUCCESS) return rv;
        }
        return flush ? flush(b, ctx) : KEL_SUCCESS;
    }

    kel_size_t i = 0;
    Tail t = tail_of(b);
    if (t.e) {
        // Whole vectors go into the last buffer while they fit; the rest starts a new one.
        for (; i < nvec && vec[i].iov_len <= t.room; ++i) {
            if (vec[i].iov_len) memcpy(t.pos, vec[i].iov_base, vec[i].iov_len);
            t.pos += vec[i].iov_len;
            t.room -= vec[i].iov_len;
            t.e->length += vec[i].iov_len;
            total -= vec[i].iov_len;
        }
        if (i == nvec) return KEL_SUCCESS;
        if (flush) {
            kel_status_t rv = flush(b, ctx);
            if (rv != KEL_SUCCESS) return rv;
        }
    }
    kel_bucket *e = append_buffer(b);
    if (!e) return KEL_ENOMEM;
    char *pos = static_cast<kel_bucket_heap *>(e->data)->base;
    for (; i < nvec; ++i) {
        if (vec[i].iov_len) memcpy(pos, vec[i].iov_base, vec[i].iov_len);
        pos += vec[i].iov_len;
    }
    e->length = total;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_putc(kel_bucket_brigade *b,
                                                    kel_brigade_flush_fn flush, void *ctx,
                                                    const char c) noexcept {
    return write_bytes(b, flush, ctx, &c, 1);
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_puts(kel_bucket_brigade *bb,
                                                    kel_brigade_flush_fn flush, void *ctx,
                                                    const char *str) noexcept {
    return write_bytes(bb, flush, ctx, str, strlen(str));
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_vputstrs(kel_bucket_brigade *b,
                                                        kel_brigade_flush_fn flush, void *ctx,
                                                        va_list va) noexcept {
    struct iovec vec[kPutstrsBatch];
    kel_size_t n = 0;
    while (const char *s = va_arg(va, const char *)) {
        // The vector type has no const; writev only reads through it.
        vec[n].iov_base = const_cast<char *>(s);
        vec[n].iov_len = strlen(s);
        if (++n == kPutstrsBatch) {
            kel_status_t rv = kel_brigade_writev(b, flush, ctx, vec, n);
            if (rv != KEL_SUCCESS) return rv;
            n = 0;
        }
    }
    return n ? kel_brigade_writev(b, flush, ctx, vec, n) : KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_putstrs(kel_bucket_brigade *b,
                                                       kel_brigade_flush_fn flush, void *ctx,
                                                       ...) noexcept {
    va_list va;
    va_start(va, ctx);
    kel_status_t rv = kel_brigade_vputstrs(b, flush, ctx, va);
    va_end(va);
    return rv;
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_vprintf(kel_bucket_brigade *b,
                                                       kel_brigade_flush_fn flush, void *ctx,
                                                       const char *fmt, va_list va) noexcept {
    PrintBuffer pb;
    pb.vbuff.curpos = pb.buf;
    pb.vbuff.endpos = pb.buf + sizeof pb.buf;
    pb.b = b;
    pb.flush = flush;
    pb.ctx = ctx;
    if (kel_vformatter(print_flush, &pb.vbuff, fmt, va) == -1) return -1;
    return write_bytes(b, flush, ctx, pb.buf, pb.vbuff.curpos - pb.buf);
}

extern "C" KEL_EXPORT kel_status_t kel_brigade_printf(kel_bucket_brigade *b,
                                                      kel_brigade_flush_fn flush, void *ctx,
                                                      const char *fmt, ...) noexcept {
    va_list va;
    va_start(va, fmt);
    kel_status_t rv = kel_brigade_vprintf(b, flush, ctx, fmt, va);
    va_end(va);
    return rv;
}

extern "C" KEL_EXPORT kel_bucket *kel_brigade_insert_file(kel_bucket_brigade *bb, kel_file_t *f,
                                                          kel_off_t start, kel_off_t length,
                                                          kel_pool_t *p) noexcept {
    if (start < 0 || length < 0) return nullptr;
    kel_bucket *e =
        kel_bucket_file_create(f, start, static_cast<kel_size_t>(length), p, bb->allocator);
    if (e) kb::append(bb, e);
    return e;
}
