// SPDX-License-Identifier: MIT
// Fuzzes the line reader over arbitrary bucket sequences. The input chooses the line limit,
// then a run of buckets (type, size, bytes, a split point each) and a partition point; the
// lines read back must give the stream's bytes in order, each ending at its first line feed,
// with no bucket type losing or inventing a byte.
//
// Input layout: byte 0 the limit, byte 1 the partition point; then records of
//   [kind] [size low] [size high] [split] [bytes...]
// where the bytes are as many of the size as the input still holds, repeated to the size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "kel.h"
#include "kel_buckets.h"

namespace {

constexpr size_t kMaxBucket = 65535;
constexpr size_t kMaxPipe = 4096;  // stays below the pipe's buffer: nothing reads it meanwhile

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void append(kel_bucket_brigade *bb, kel_bucket *e) {
    check(e != nullptr);
    kel_bucket *s = KEL_BRIGADE_SENTINEL(bb);
    e->next = s;
    e->prev = s->prev;
    s->prev->next = e;
    s->prev = e;
}

// A file holding bytes, for file buckets: a memory file reopened through its descriptor.
kel_file_t *file_of(const std::string &bytes, kel_pool_t *p) {
    int fd = memfd_create("split-line", 0);
    check(fd >= 0);
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    kel_file_t *f = nullptr;
    check(kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, 0, p) == KEL_SUCCESS);
    close(fd);
    return f;
}

// Appends the bucket a record describes and its bytes to *expect.
void add_bucket(kel_bucket_brigade *in, unsigned kind, const std::string &bytes, kel_pool_t *p,
                kel_pool_t *doomed, kel_bucket_alloc_t *list, std::string *expect) {
    const kel_size_t n = bytes.size();
    switch (kind % 9) {
        case 0:
            append(in, kel_bucket_heap_create(bytes.data(), n, nullptr, list));
            break;
        case 1: {
            char *copy = static_cast<char *>(kel_palloc(p, n + 1));
            memcpy(copy, bytes.data(), n);
            append(in, kel_bucket_immortal_create(copy, n, list));
            break;
        }
        case 2: {
            // Transient bytes set aside at once, as a caller must before its buffer goes.
            kel_bucket *e = kel_bucket_transient_create(bytes.data(), n, list);
            check(e->type->setaside(e, p) == KEL_SUCCESS);
            append(in, e);
            break;
        }
        case 3:
        case 4: {
            // Pool bytes; in a pool destroyed before reading for odd kinds.
            kel_pool_t *owner = kind % 9 == 3 ? doomed : p;
            char *copy = static_cast<char *>(kel_palloc(owner, n + 1));
            memcpy(copy, bytes.data(), n);
            append(in, kel_bucket_pool_create(copy, n, owner, list));
            break;
        }
        case 5:
            append(in, (kind & 0x10) ? kel_bucket_flush_create(list) : kel_bucket_eos_create(list));
            return;
        case 6:
        case 7: {
            kel_bucket *e = kel_bucket_file_create(file_of(bytes, p), 0, n, p, list);
            kel_bucket_file_enable_mmap(e, kind % 9 == 6);
            append(in, e);
            break;
        }
        case 8: {
            kel_file_t *rd, *wr;
            check(kel_file_pipe_create(&rd, &wr, p) == KEL_SUCCESS);
            const kel_size_t m = n < kMaxPipe ? n : kMaxPipe;
            check(kel_file_write_full(wr, bytes.data(), m, nullptr) == KEL_SUCCESS);
            kel_file_close(wr);
            append(in, kel_bucket_pipe_create(rd, list));
            *expect += bytes.substr(0, m);
            return;
        }
    }
    *expect += bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static kel_pool_t *root = [] {
        kel_pool_t *r = nullptr;
        kel_pool_create(&r, nullptr);
        return r;
    }();
    kel_pool_t *p, *doomed;
    check(kel_pool_create(&p, root) == KEL_SUCCESS);
    check(kel_pool_create(&doomed, p) == KEL_SUCCESS);
    kel_bucket_alloc_t *list = kel_bucket_alloc_create(p);
    kel_bucket_brigade *in = kel_brigade_create(p, list);
    kel_bucket_brigade *out = kel_brigade_create(p, list);

    const kel_off_t limit = 1 + static_cast<kel_off_t>(data[0]) * 97;
    const kel_off_t partition_at = data[1] * 13;
    size_t pos = 2;
    std::string expect;
    size_t largest = 0;
    while (pos + 4 <= size) {
        const unsigned kind = data[pos];
        size_t n = data[pos + 1] | (static_cast<size_t>(data[pos + 2]) << 8);
        if (n > kMaxBucket) n = kMaxBucket;
        const unsigned split = data[pos + 3];
        pos += 4;
        const size_t avail = size - pos < n ? size - pos : n;
        std::string bytes(n, 'x');
        for (size_t i = 0; avail && i < n; ++i) bytes[i] = static_cast<char>(data[pos + i % avail]);
        pos += avail;
        const size_t before = expect.size();
        add_bucket(in, kind, bytes, p, doomed, list, &expect);
        largest = std::max(largest, expect.size() - before);
        // A split inside the bucket, or beyond it, which must change nothing.
        kel_bucket *last = KEL_BRIGADE_LAST(in);
        if (split & 1) {
            kel_size_t point = split >> 1;
            kel_size_t len = last->length;
            kel_status_t rv = last->type->split(last, point);
            if (rv == KEL_EINVAL)
                check(point > len && KEL_BRIGADE_LAST(in) == last);
            else
                check(rv == KEL_SUCCESS || rv == KEL_ENOTIMPL);
        }
    }
    kel_pool_destroy(doomed);

    // Cutting at a byte position keeps every byte where it was.
    kel_bucket *after = nullptr;
    kel_status_t rv = kel_brigade_partition(in, partition_at, &after);
    if (static_cast<size_t>(partition_at) <= expect.size()) {
        check(rv == KEL_SUCCESS);
    } else {
        check(rv == KEL_INCOMPLETE && after == KEL_BRIGADE_SENTINEL(in));
    }

    std::string got;
    while (!KEL_BRIGADE_EMPTY(in)) {
        check(kel_brigade_split_line(out, in, KEL_BLOCK_READ, limit) == KEL_SUCCESS);
        char *line;
        kel_size_t len;
        check(kel_brigade_pflatten(out, &line, &len, p) == KEL_SUCCESS);
        const std::string_view v(line, len);
        const size_t lf = v.find('\n');
        // At most one line feed, and only as the last byte.
        check(lf == std::string_view::npos || lf == len - 1);
        // Without one: the limit was reached or the input ran dry; never far beyond it.
        if (lf == std::string_view::npos && !KEL_BRIGADE_EMPTY(in))
            check(len >= static_cast<size_t>(limit));
        check(len <= static_cast<size_t>(limit) + largest);
        got += v;
        kel_brigade_cleanup(out);
    }
    check(got == expect);
    kel_pool_destroy(p);
    return 0;
}
