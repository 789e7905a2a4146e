// SPDX-License-Identifier: MIT
// Memory-map buckets: a range of a base runtime memory map, which the last bucket deletes.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

// The map's pool is going and takes the map with it.
kel_status_t map_gone(void *data) noexcept {
    // Only the record's pointer is cleared; the record stays for the buckets still holding it.
    // From then on setaside returns KEL_EINVAL and destroy frees just the record.
    static_cast<kel_bucket_mmap *>(data)->mmap = nullptr;
    return KEL_SUCCESS;
}

kel_status_t mmap_read(kel_bucket *b, const char **str, kel_size_t *len, kel_read_mode_t) noexcept {
    return kb::mmap_bytes(b, str, len) ? KEL_SUCCESS : KEL_EINVAL;
}

void mmap_destroy(void *data) noexcept {
    auto *m = static_cast<kel_bucket_mmap *>(data);
    // While other buckets share the record, dropping one reference is all there is to do.
    if (!kb::shared_destroy(m)) return;
    if (m->mmap) {
        // Must come before the record is freed, or the pool's cleanup would later write into freed
        // memory.
        kel_pool_cleanup_kill(m->mmap->cntxt, m, map_gone);
        kel_mmap_delete(m->mmap);
    }
    kb::free_chunk(m);
}

kel_status_t mmap_setaside(kel_bucket *b, kel_pool_t *p) noexcept {
    auto *m = static_cast<kel_bucket_mmap *>(b->data);
    if (!m->mmap) return KEL_EINVAL;
    // The map already lives at least as long as p, so the bucket can stay as it is.
    if (kel_pool_is_ancestor(m->mmap->cntxt, p)) return KEL_SUCCESS;
    kel_mmap_t *dup;
    kel_status_t rv = kel_mmap_dup(&dup, m->mmap, p);
    if (rv != KEL_SUCCESS) return rv;
    // On success this points b at a new record, which is why m was saved above. On failure b is
    // untouched and still holds the old record, so only the duplicate has to go.
    if (!kel_bucket_mmap_make(b, dup, b->start, b->length)) {
        kel_mmap_delete(dup);
        return KEL_ENOMEM;
    }
    // Gives up b's share of the old record; buckets still sharing it keep the old map.
    mmap_destroy(m);
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT const kel_bucket_type_t kel_bucket_type_mmap = {
    .name = "MMAP",
    .function_count = 5,
    .metadata = KEL_BUCKET_DATA,
    .destroy = mmap_destroy,
    .read = mmap_read,
    .setaside = mmap_setaside,
    .split = kel_bucket_shared_split,
    .copy = kel_bucket_shared_copy,
};

extern "C" KEL_EXPORT kel_bucket *kel_bucket_mmap_make(kel_bucket *b, kel_mmap_t *mm,
                                                       kel_off_t start,
                                                       kel_size_t length) noexcept {
    auto *m = static_cast<kel_bucket_mmap *>(kb::alloc(sizeof(kel_bucket_mmap), b->allocator));
    if (!m) return nullptr;
    m->mmap = mm;
    // Registered on the map's own pool, whose end is what invalidates the pointer.
    kel_pool_cleanup_register(mm->cntxt, m, map_gone, kel_pool_cleanup_null);
    kb::shared_make(b, m, start, length);
    b->type = &kel_bucket_type_mmap;
    return b;
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_mmap_create(kel_mmap_t *mm, kel_off_t start,
                                                         kel_size_t length,
                                                         kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_mmap_make, mm, start, length);
}
