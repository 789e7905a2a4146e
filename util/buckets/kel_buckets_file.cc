// SPDX-License-Identifier: MIT
// File buckets: a range of an open file, brought in as memory maps of up to 4 MiB or as
// reads of up to 8000 bytes, one piece per read.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

void file_destroy(void *data) noexcept {
    if (kb::shared_destroy(data)) kb::free_chunk(data);
}

// Turns e into a memory-map bucket over the first piece of its range, leaving a file bucket
// for the rest; false (e still a file bucket) when that cannot be done.
bool map_piece(kel_bucket *e, kel_bucket_file *a) noexcept {
    if (e->length == 0) return false;
    kel_size_t piece = e->length > KEL_BUCKET_MMAP_LIMIT ? KEL_BUCKET_MMAP_LIMIT : e->length;
    // A mapped page past the end of the file faults when touched, so a range the file does
    // not hold in full is read instead, which reports where the file ends.
    kel_finfo_t info;
    if (kel_file_info_get(&info, KEL_FINFO_SIZE, a->file) != KEL_SUCCESS) return false;
    if (e->start < 0 || info.size < e->start ||
        static_cast<kel_uint64_t>(info.size - e->start) < piece)
        return false;
    kel_mmap_t *mm;
    if (kel_mmap_create(&mm, a->file, e->start, piece, KEL_MMAP_READ, a->read_pool) != KEL_SUCCESS)
        return false;
    if ((piece < e->length && e->type->split(e, piece) != KEL_SUCCESS) ||
        !kel_bucket_mmap_make(e, mm, 0, piece)) {
        kel_mmap_delete(mm);
        return false;
    }
    file_destroy(a);
    return true;
}

// A handle opened for sharing between threads is reopened as one of the record's own, so no
// other thread moves its position between the seek and the read. The flags that act on the
// file itself rather than on the handle are left out, or the reopen could create, empty or
// later delete the file.
kel_status_t reopen(kel_bucket_file *a) noexcept {
    kel_int32_t flags = kel_file_flags_get(a->file);
    if (!(flags & KEL_FOPEN_XTHREAD)) return KEL_SUCCESS;
    const char *fname = nullptr;
    kel_status_t rv = kel_file_name_get(&fname, a->file);
    if (rv != KEL_SUCCESS) return rv;
    if (!fname) return KEL_EINVAL;
    constexpr kel_int32_t kDropped = KEL_FOPEN_XTHREAD | KEL_FOPEN_CREATE | KEL_FOPEN_TRUNCATE |
                                     KEL_FOPEN_EXCL | KEL_FOPEN_DELONCLOSE;
    kel_file_t *f;
    rv = kel_file_open(&f, fname, flags & ~kDropped, 0, a->read_pool);
    if (rv == KEL_SUCCESS) a->file = f;
    return rv;
}

kel_status_t file_read(kel_bucket *e, const char **str, kel_size_t *len,
                       kel_read_mode_t mode) noexcept {
    auto *a = static_cast<kel_bucket_file *>(e->data);
    if (a->mmap_enabled && map_piece(e, a)) return e->type->read(e, str, len, mode);

    kel_status_t rv = reopen(a);
    if (rv != KEL_SUCCESS) return rv;
    const kel_off_t offset = e->start;
    const kel_size_t length = e->length;
    const kel_size_t count = length < KEL_BUCKET_BUFFER_SIZE ? length : KEL_BUCKET_BUFFER_SIZE;
    *str = nullptr;
    auto *buf = static_cast<char *>(kb::alloc(count, e->allocator));
    auto *h = static_cast<kel_bucket_heap *>(kb::alloc(sizeof(kel_bucket_heap), e->allocator));
    kel_bucket *rest = count < length ? kb::new_bucket(e->allocator) : nullptr;
    auto give_back = [&] {
        kb::free_chunk(buf);
        kb::free_chunk(h);
        kb::free_chunk(rest);
    };
    if (!buf || !h || (count < length && !rest)) {
        give_back();
        return KEL_ENOMEM;
    }
    kel_off_t pos = offset;
    rv = kel_file_seek(a->file, KEL_SET, &pos);
    kel_size_t got = 0;
    if (rv == KEL_SUCCESS) rv = kel_file_read_full(a->file, buf, count, &got);
    if (rv != KEL_SUCCESS && rv != KEL_EOF) {
        give_back();
        return rv;
    }
    kb::heap_adopt(e, h, buf, got, got, kel_bucket_free);
    if (rest && got < length && rv != KEL_EOF) {
        // The rest of the range takes over this bucket's hold on the record.
        rest->type = &kel_bucket_type_file;
        rest->data = a;
        rest->start = offset + static_cast<kel_off_t>(got);
        rest->length = length - got;
        kb::insert_after(e, rest);
    } else {
        kb::free_chunk(rest);
        file_destroy(a);
    }
    *str = buf;
    *len = got;
    return rv;
}

kel_status_t file_setaside(kel_bucket *e, kel_pool_t *reqpool) noexcept {
    auto *a = static_cast<kel_bucket_file *>(e->data);
    if (kel_pool_is_ancestor(kel_file_pool_get(a->file), reqpool)) return KEL_SUCCESS;
    kel_file_t *f;
    kel_status_t rv = kel_file_setaside(&f, a->file, reqpool);
    if (rv != KEL_SUCCESS) return rv;
    a->file = f;
    if (!kel_pool_is_ancestor(a->read_pool, reqpool)) a->read_pool = reqpool;
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT const kel_bucket_type_t kel_bucket_type_file = {
    .name = "FILE",
    .function_count = 5,
    .metadata = KEL_BUCKET_DATA,
    .destroy = file_destroy,
    .read = file_read,
    .setaside = file_setaside,
    .split = kel_bucket_shared_split,
    .copy = kel_bucket_shared_copy,
};

extern "C" KEL_EXPORT kel_bucket *kel_bucket_file_make(kel_bucket *b, kel_file_t *fd,
                                                       kel_off_t offset, kel_size_t len,
                                                       kel_pool_t *p) noexcept {
    auto *a = static_cast<kel_bucket_file *>(kb::alloc(sizeof(kel_bucket_file), b->allocator));
    if (!a) return nullptr;
    a->file = fd;
    a->read_pool = p;
    a->mmap_enabled = 1;
    kb::shared_make(b, a, offset, len);
    b->type = &kel_bucket_type_file;
    return b;
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_file_create(kel_file_t *fd, kel_off_t offset,
                                                         kel_size_t len, kel_pool_t *p,
                                                         kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_file_make, fd, offset, len, p);
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_file_enable_mmap(kel_bucket *e,
                                                               int enabled) noexcept {
    static_cast<kel_bucket_file *>(e->data)->mmap_enabled = enabled;
    return KEL_SUCCESS;
}
