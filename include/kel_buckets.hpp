// SPDX-License-Identifier: MIT
/** \file
 * Buckets and brigades for the C++ interface: kel::Brigade is a range of kel::Bucket, with the
 * brigade operations of kel_buckets.h as members; bytes go in as std::string_view or
 * std::span<const std::byte> and come out as std::string_view.
 *
 *     auto alloc = kel::BucketAlloc::create(pool);
 *     auto bb = kel::Brigade::create(pool, alloc);
 *     bb->write("hello ");
 *     for (kel::Bucket b : *bb) { auto bytes = b.read(); ... }
 *
 * Lifetimes (the rules of kel_buckets.h): a brigade is a non-owning handle into its pool,
 * whose cleanup destroys its buckets; a bucket is a non-owning handle of a bucket record,
 * good while the bucket is in a brigade (or until destroyed). A bucket allocator made on a
 * pool lives as long as the pool: make it before the brigades that use it. Views a read hands
 * out point into the bucket's data and are good while the bucket is. The file, pipe and socket
 * a bucket reads from are not owned by it: keep their handles (kel::File, kel::Socket) alive
 * meanwhile. Threads: an allocator, its buckets and brigades belong to one thread at a time. */
#ifndef KEL_BUCKETS_HPP
#define KEL_BUCKETS_HPP

#include <sys/uio.h>

#include <cstdarg>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>

#include "kel_buckets.h"
#include "kel_file_io.hpp"
#include "kel_mmap.hpp"
#include "kel_network_io.hpp"
#include "kel_pools.hpp"
#include "kel_strings.hpp"

namespace kel {

/// A bucket allocator (non-owning): made on a pool, released when the pool goes.
class BucketAlloc {
  public:
    /// An allocator on pool; it never fails (running out of memory calls the pool's abort
    /// function, as kel_buckets.h says).
    /// \param pool the pool the allocator lives in and is released with
    /// \return the allocator
    static BucketAlloc create(PoolRef pool) noexcept {
        return BucketAlloc(kel_bucket_alloc_create(pool.get()));
    }
    /// \param a an allocator of the C layer, not taken over
    explicit BucketAlloc(kel_bucket_alloc_t *a) noexcept : a_(a) {}
    /// \return the C allocator
    kel_bucket_alloc_t *get() const noexcept { return a_; }

  private:
    kel_bucket_alloc_t *a_;
};

/// A bucket (non-owning). The factories take a record from an allocator; the bucket belongs to
/// the caller until it is appended to a brigade.
class Bucket {
  public:
    /// \param b a bucket record of the C layer (or a brigade's sentinel), not taken over
    explicit Bucket(kel_bucket *b) noexcept : b_(b) {}
    /// \return the C bucket record
    kel_bucket *get() const noexcept { return b_; }

    /// Bytes that outlive every bucket (not copied).
    /// \param a the allocator of the bucket record
    /// \param bytes the bytes, referred to in place
    /// \return the new bucket, linked to itself, or KEL_ENOMEM
    static Result<Bucket> immortal(BucketAlloc a, std::string_view bytes) noexcept {
        return made(kel_bucket_immortal_create(bytes.data(), bytes.size(), a.get()));
    }
    /// Bytes valid only during the caller's call; setting the bucket aside copies them.
    /// \param a the allocator of the bucket record
    /// \param bytes the bytes, referred to in place
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> transient(BucketAlloc a, std::string_view bytes) noexcept {
        return made(kel_bucket_transient_create(bytes.data(), bytes.size(), a.get()));
    }
    /// A copy of the bytes in a buffer of the allocator, owned by the bucket.
    /// \param a the allocator of the bucket record and of the copy
    /// \param bytes the bytes to copy
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> heap(BucketAlloc a, std::string_view bytes) noexcept {
        return made(kel_bucket_heap_create(bytes.data(), bytes.size(), nullptr, a.get()));
    }
    /// Bytes in pool, copied into a buffer of the allocator if the pool is cleared or destroyed
    /// while the bucket lives.
    /// \param a the allocator of the bucket record
    /// \param bytes the bytes, which must lie in pool
    /// \param pool the pool that holds them
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> pool(BucketAlloc a, std::string_view bytes, PoolRef pool) noexcept {
        return made(kel_bucket_pool_create(bytes.data(), bytes.size(), pool.get(), a.get()));
    }
    /// A flush marker: metadata of length 0, read as no bytes.
    /// \param a the allocator of the bucket record
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> flush(BucketAlloc a) noexcept {
        return made(kel_bucket_flush_create(a.get()));
    }
    /// An end-of-stream marker: metadata of length 0, read as no bytes.
    /// \param a the allocator of the bucket record
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> eos(BucketAlloc a) noexcept {
        return made(kel_bucket_eos_create(a.get()));
    }
    /// len bytes of a file from offset. A read maps the range or reads at most
    /// KEL_BUCKET_BUFFER_SIZE bytes, leaving a file bucket for the rest; the file is never
    /// closed by its buckets.
    /// \param a the allocator of the bucket record
    /// \param f the open file, kept open while the bucket lives
    /// \param offset where the range starts
    /// \param len the bytes of the range
    /// \param pool the pool for maps of the file and for reopening it
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> file(BucketAlloc a, const File &f, kel_off_t offset, kel_size_t len,
                               PoolRef pool) noexcept {
        return made(kel_bucket_file_create(f.get(), offset, len, pool.get(), a.get()));
    }
    /// length bytes of a memory map from start. The last bucket of the map deletes it (the Mmap
    /// handle's close then gives KEL_EINVAL); a read after the map is deleted or its pool
    /// gone gives KEL_EINVAL.
    /// \param a the allocator of the bucket record
    /// \param mm the map
    /// \param start the offset of the first byte in the map
    /// \param length the bytes
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> mmap(BucketAlloc a, const Mmap &mm, kel_off_t start,
                               kel_size_t length) noexcept {
        return made(kel_bucket_mmap_create(mm.get(), start, length, a.get()));
    }
    /// The stream of a pipe, of unknown length; each read brings at most
    /// KEL_BUCKET_BUFFER_SIZE bytes and leaves a pipe bucket for the rest. The pipe is closed
    /// at the end of the stream (f's close then gives KEL_EBADF).
    /// \param a the allocator of the bucket record
    /// \param f the pipe's reading end
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> pipe(BucketAlloc a, const File &f) noexcept {
        return made(kel_bucket_pipe_create(f.get(), a.get()));
    }
    /// The stream of a socket, read as a pipe's is; the socket is not closed at its end.
    /// \param a the allocator of the bucket record
    /// \param s the connected socket
    /// \return the new bucket, or KEL_ENOMEM
    static Result<Bucket> socket(BucketAlloc a, const Socket &s) noexcept {
        return made(kel_bucket_socket_create(s.get(), a.get()));
    }

    /// \return the bucket's type table (kel_bucket_type_heap, kel_bucket_type_file, ...)
    const kel_bucket_type_t *type() const noexcept { return b_->type; }
    /// \return the type's name: "HEAP", "FILE", ...
    std::string_view type_name() const noexcept { return b_->type->name; }
    /// \return whether the bucket is a marker that carries no bytes
    bool is_metadata() const noexcept { return KEL_BUCKET_IS_METADATA(b_); }
    /// \return whether the bucket is an end-of-stream marker
    bool is_eos() const noexcept { return b_->type == &kel_bucket_type_eos; }
    /// \return whether the bucket is a flush marker
    bool is_flush() const noexcept { return b_->type == &kel_bucket_type_flush; }
    /// \return the length in bytes, or KEL_SIZE_MAX while it is not known (a pipe or socket
    /// before reading)
    kel_size_t length() const noexcept { return b_->length; }
    /// \return whether length() is known
    bool length_known() const noexcept { return b_->length != static_cast<kel_size_t>(-1); }
    /// Whether reads of a file bucket may map the file (they may when it is made); with maps
    /// off a read brings at most KEL_BUCKET_BUFFER_SIZE bytes into memory at a time.
    /// \param enabled true to allow maps
    /// \return KEL_SUCCESS, or KEL_EINVAL when the bucket is not a file bucket
    Status set_mmap(bool enabled) const noexcept {
        if (b_->type != &kel_bucket_type_file) return KEL_EINVAL;
        return kel_bucket_file_enable_mmap(b_, enabled ? 1 : 0);
    }

    /// The bucket's bytes, made addressable (reading may change the bucket's type and put a
    /// bucket for the rest after it). A read that meets the end of a file shorter than the
    /// bucket gives the bytes before the end: KEL_EOF is no failure here.
    /// \param mode KEL_BLOCK_READ to wait for bytes, KEL_NONBLOCK_READ not to
    /// \return the bytes (valid while the bucket is), or the status
    Result<std::string_view> read(kel_read_mode_t mode = KEL_BLOCK_READ) const noexcept {
        const char *str = nullptr;
        kel_size_t len = 0;
        if (Status s = b_->type->read(b_, &str, &len, mode); !s.ok() && s != KEL_EOF)
            return unexpected(s);
        return std::string_view(str, len);
    }
    /// Cuts the bucket at point; the rest becomes a new bucket right after it.
    /// \param point the bytes the bucket keeps
    /// \return KEL_SUCCESS; KEL_EINVAL for a point beyond the length, KEL_ENOTIMPL for a type
    /// that cannot be cut (a pipe or socket), KEL_ENOMEM
    Status split(kel_size_t point) const noexcept { return b_->type->split(b_, point); }
    /// Makes the bytes live as long as pool.
    /// \param pool the pool the bytes must outlive
    /// \return KEL_SUCCESS, or the type's failure (KEL_ENOTIMPL for a pipe or socket)
    Status setaside(PoolRef pool) const noexcept { return b_->type->setaside(b_, pool.get()); }
    /// A second bucket with the same bytes, not linked in.
    /// \return the copy, linked to itself; KEL_ENOMEM, or KEL_ENOTIMPL for a type that cannot
    /// be copied (a pipe or socket)
    Result<Bucket> copy() const noexcept {
        kel_bucket *c = nullptr;
        if (Status s = b_->type->copy(b_, &c); !s.ok()) return unexpected(s);
        c->next = c->prev = c;
        return Bucket(c);
    }

    /// \return the next bucket in the ring (a brigade's sentinel after its last)
    Bucket next() const noexcept { return Bucket(b_->next); }
    /// \return the previous bucket in the ring (a brigade's sentinel before its first)
    Bucket prev() const noexcept { return Bucket(b_->prev); }
    /// Links b in right after or right before this bucket (b must not be in a ring).
    /// \param b the unlinked bucket
    ///@{
    void insert_after(Bucket b) const noexcept { link(b_, b.b_, b_->next); }
    void insert_before(Bucket b) const noexcept { link(b_->prev, b.b_, b_); }
    ///@}
    /// Unlinks the bucket from its ring; it then links to itself.
    void remove() const noexcept {
        b_->prev->next = b_->next;
        b_->next->prev = b_->prev;
        b_->next = b_->prev = b_;
    }
    /// Destroys an unlinked bucket: its data record's hold, then its record.
    void destroy() const noexcept {
        b_->type->destroy(b_->data);
        b_->free_fn(b_);
    }
    /// Unlinks and destroys.
    void erase() const noexcept {
        remove();
        destroy();
    }

    /// Whether two handles name the same bucket record.
    friend bool operator==(Bucket, Bucket) noexcept = default;

  private:
    friend class Brigade;
    static Result<Bucket> made(kel_bucket *b) noexcept {
        if (b == nullptr) return unexpected(KEL_ENOMEM);
        return Bucket(b);
    }
    static void link(kel_bucket *before, kel_bucket *b, kel_bucket *after) noexcept {
        b->prev = before;
        b->next = after;
        before->next = b;
        after->prev = b;
    }
    kel_bucket *b_;
};

/// A brigade (non-owning): a range of its buckets, first to last.
class Brigade {
  public:
    /// The iterator of the range: the standard iterator types and operators.
    class iterator {
      public:
        /// The standard iterator protocol.
        ///@{
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Bucket;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Bucket;
        iterator() noexcept = default;
        ///@}
        /// \param b the bucket (or the sentinel) it is at
        explicit iterator(kel_bucket *b) noexcept : b_(b) {}
        /// The bucket it is at, and the steps to the next and previous buckets.
        /// \return the bucket (`*it`); the iterator moved (`++it`, `--it`) or as it was before
        /// the move (`it++`, `it--`); whether two are at one bucket (`==`)
        ///@{
        Bucket operator*() const noexcept { return Bucket(b_); }
        // The next bucket is taken when moving on, so reading the current one (which may
        // insert buckets after it) is fine, and so is removing it after moving on.
        iterator &operator++() noexcept {
            b_ = b_->next;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator before = *this;
            b_ = b_->next;
            return before;
        }
        iterator &operator--() noexcept {
            b_ = b_->prev;
            return *this;
        }
        iterator operator--(int) noexcept {
            iterator before = *this;
            b_ = b_->prev;
            return before;
        }
        friend bool operator==(const iterator &, const iterator &) noexcept = default;
        ///@}

      private:
        kel_bucket *b_ = nullptr;
    };

    /// An empty brigade in pool, emptied by the pool's cleanup.
    /// \param pool the pool that owns the brigade
    /// \param alloc the allocator of the buckets the brigade's own operations make
    /// \return the brigade, or KEL_ENOMEM when pool has no memory
    static Result<Brigade> create(PoolRef pool, BucketAlloc alloc) noexcept {
        kel_bucket_brigade *bb = kel_brigade_create(pool.get(), alloc.get());
        if (bb == nullptr) return unexpected(KEL_ENOMEM);
        return Brigade(bb);
    }
    /// \param bb a brigade of the C layer, not taken over
    explicit Brigade(kel_bucket_brigade *bb) noexcept : bb_(bb) {}
    /// \return the C brigade
    kel_bucket_brigade *get() const noexcept { return bb_; }
    /// \return the allocator of the buckets the brigade's own operations make
    BucketAlloc allocator() const noexcept { return BucketAlloc(bb_->allocator); }
    /// \return the pool that owns the brigade
    PoolRef pool() const noexcept { return bb_->pool; }

    /// \return an iterator at the first bucket (end() when empty)
    iterator begin() const noexcept { return iterator(KEL_BRIGADE_FIRST(bb_)); }
    /// \return an iterator at the sentinel, past the last bucket
    iterator end() const noexcept { return iterator(KEL_BRIGADE_SENTINEL(bb_)); }
    /// \return whether the brigade holds no bucket
    bool empty() const noexcept { return KEL_BRIGADE_EMPTY(bb_); }
    /// The first and last buckets (the brigade must not be empty), and the sentinel (the
    /// place past the last bucket, never read as a bucket).
    /// \return the bucket
    ///@{
    Bucket front() const noexcept { return Bucket(KEL_BRIGADE_FIRST(bb_)); }
    Bucket back() const noexcept { return Bucket(KEL_BRIGADE_LAST(bb_)); }
    Bucket sentinel() const noexcept { return Bucket(KEL_BRIGADE_SENTINEL(bb_)); }
    ///@}

    /// Links an unlinked bucket in at the end or at the front; the brigade then destroys it.
    /// \param b the bucket, linked to itself
    ///@{
    void append(Bucket b) const noexcept { sentinel().insert_before(b); }
    void prepend(Bucket b) const noexcept { sentinel().insert_after(b); }
    ///@}

    /// Buffered writes (kel_brigade_write): small writes gather into heap buckets of
    /// KEL_BUCKET_BUFFER_SIZE bytes; the bytes are copied.
    /// \param bytes the bytes to write
    /// \return KEL_SUCCESS, or KEL_ENOMEM when buckets cannot be had
    ///@{
    Status write(std::string_view bytes) const noexcept {
        return kel_brigade_write(bb_, nullptr, nullptr, bytes.data(), bytes.size());
    }
    Status write(std::span<const std::byte> bytes) const noexcept { return write(text_of(bytes)); }
    ///@}
    /// The same, handing what does not fit to flush(Brigade) -> Status as transient buckets
    /// that are good only during that call; flush's status is passed back.
    /// \tparam F a callable taking the Brigade, its result convertible to Status
    /// \param bytes the bytes to write
    /// \param flush called with this brigade when the bytes do not fit its buffer
    /// \return KEL_SUCCESS, KEL_ENOMEM, or flush's status
    template <typename F>
    Status write(std::string_view bytes, F &&flush) const noexcept {
        return kel_brigade_write(bb_, call_flush<std::remove_reference_t<F>>,
                                 const_cast<void *>(static_cast<const void *>(&flush)),
                                 bytes.data(), bytes.size());
    }
    /// The pieces in order, through kel_brigade_writev, 16 at a time; a failing batch ends it,
    /// with the batches before it written.
    /// \param pieces the texts to write
    /// \return KEL_SUCCESS, or KEL_ENOMEM when buckets cannot be had
    Status writev(std::span<const std::string_view> pieces) const noexcept {
        struct iovec vec[kWritevBatch];
        while (!pieces.empty()) {
            const std::size_t n = pieces.size() < kWritevBatch ? pieces.size() : kWritevBatch;
            for (std::size_t i = 0; i < n; ++i)
                vec[i] = {const_cast<char *>(pieces[i].data()), pieces[i].size()};
            if (Status s = kel_brigade_writev(bb_, nullptr, nullptr, vec, n); !s.ok()) return s;
            pieces = pieces.subspan(n);
        }
        return {};
    }
    /// One character, buffered as write() buffers.
    /// \param c the character
    /// \return KEL_SUCCESS, or KEL_ENOMEM when buckets cannot be had
    Status putc(char c) const noexcept { return kel_brigade_putc(bb_, nullptr, nullptr, c); }
    /// Formatted text, with the conversions of kel_vformatter, written as write() writes.
    /// \param fmt the format, followed by its arguments
    /// \return the status of the last write; -1 (not a kel_status_t code) when a write of a
    /// full buffer failed
    Status printf(const char *fmt, ...) const noexcept __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        Status s = kel_brigade_vprintf(bb_, nullptr, nullptr, fmt, ap);
        va_end(ap);
        return s;
    }
    /// Appends a file bucket for length bytes of f from start (maps and reopens in pool).
    /// \param f the open file, kept open while the bucket lives
    /// \param start where the range starts
    /// \param length the bytes of the range
    /// \param pool the pool for maps of the file and for reopening it
    /// \return the bucket appended; KEL_ENOMEM when none can be had, and also for a negative
    /// start or length
    Result<Bucket> insert_file(const File &f, kel_off_t start, kel_off_t length,
                               PoolRef pool) const noexcept {
        return Bucket::made(kel_brigade_insert_file(bb_, f.get(), start, length, pool.get()));
    }

    /// The sum of the bucket lengths.
    /// \param read_all true to read buckets of unknown length in blocking mode; false to give
    /// -1 as soon as one is met
    /// \return the sum in bytes (or -1), or a failing read's status
    Result<kel_off_t> length(bool read_all = true) const noexcept {
        kel_off_t len = 0;
        if (Status s = kel_brigade_length(bb_, read_all ? 1 : 0, &len); !s.ok())
            return unexpected(s);
        return len;
    }
    /// Copies the first bytes into buf, reading in blocking mode; the buckets stay.
    /// \param buf where the bytes go
    /// \return the count copied (less than buf's size only when the brigade holds fewer
    /// bytes), or a failing read's status
    Result<std::size_t> flatten(std::span<char> buf) const noexcept {
        kel_size_t len = buf.size();
        if (Status s = kel_brigade_flatten(bb_, buf.data(), &len); !s.ok()) return unexpected(s);
        return len;
    }
    /// All the bytes in one new buffer from pool (not terminated); the buckets stay.
    /// \param pool the pool that owns the buffer
    /// \return the bytes, or KEL_ENOMEM when pool cannot hold them, or a failing read's status
    Result<std::string_view> pflatten(PoolRef pool) const noexcept {
        char *c = nullptr;
        kel_size_t len = 0;
        if (Status s = kel_brigade_pflatten(bb_, &c, &len, pool.get()); !s.ok())
            return unexpected(s);
        return std::string_view(c, len);
    }
    /// Moves bytes up to and including the first line feed (at most about maxbytes) from this
    /// brigade to the end of out (kel_brigade_split_line).
    /// \param out the brigade that receives the bytes
    /// \param mode the read mode for this brigade's buckets
    /// \param maxbytes where to stop taking bytes: out gains at most this plus one bucket's
    /// \return KEL_SUCCESS when out ends in a line feed, maxbytes were taken or this brigade
    /// ran dry; else a failing read's status, with what was moved so far left in out
    Status split_line(Brigade out, kel_read_mode_t mode = KEL_BLOCK_READ,
                      kel_off_t maxbytes = KEL_BUCKET_BUFFER_SIZE) const noexcept {
        return kel_brigade_split_line(out.bb_, bb_, mode, maxbytes);
    }
    /// The bucket that starts at byte point, splitting one if needed; the sentinel when point
    /// is the end. KEL_INCOMPLETE when the brigade holds fewer bytes.
    /// \param point the offset in bytes from the brigade's start
    /// \return the bucket that starts there, or the status
    Result<Bucket> partition(kel_off_t point) const noexcept {
        kel_bucket *after = nullptr;
        if (Status s = kel_brigade_partition(bb_, point, &after); !s.ok()) return unexpected(s);
        return Bucket(after);
    }
    /// Moves at and every bucket after it to a new brigade in this one's pool.
    /// \param at the first bucket moved; the sentinel moves nothing
    /// \return the new brigade, or KEL_ENOMEM when it cannot be had
    Result<Brigade> split(Bucket at) const noexcept {
        kel_bucket_brigade *rest = kel_brigade_split(bb_, at.get());
        if (rest == nullptr) return unexpected(KEL_ENOMEM);
        return Brigade(rest);
    }
    /// The same into target, emptied first.
    /// \param at the first bucket moved; the sentinel moves nothing
    /// \param target the brigade that receives the buckets
    void split_into(Bucket at, Brigade target) const noexcept {
        (void)kel_brigade_split_ex(bb_, at.get(), target.bb_);
    }
    /// Destroys every bucket; the brigade stays usable.
    void clear() const noexcept { (void)kel_brigade_cleanup(bb_); }
    /// Destroys every bucket and drops the pool cleanup; the brigade must not be used after.
    void destroy() const noexcept { (void)kel_brigade_destroy(bb_); }

  private:
    static constexpr std::size_t kWritevBatch = 16;
    template <typename F>
    static kel_status_t call_flush(kel_bucket_brigade *bb, void *ctx) noexcept {
        return Status((*static_cast<F *>(ctx))(Brigade(bb))).code();
    }
    kel_bucket_brigade *bb_;
};

}  // namespace kel

#endif  // KEL_BUCKETS_HPP
