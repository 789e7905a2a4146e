// SPDX-License-Identifier: MIT
// Memory maps of file ranges. Each record lives in a pool; records made by kel_mmap_dup share
// one mapping, which goes when the last of them is deleted.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <type_traits>

#include "file_io_internal.h"
#include "kel_mmap.h"

namespace {

// One system mapping. It may outlive the pool of the record that made it (a duplicate in a
// longer-lived pool keeps it), so it lives on the heap; records in pools of different
// threads may let go of it at the same time.
struct Mapping {
    void *base;     // page-aligned start given by mmap
    size_t length;  // bytes mapped from base
    std::atomic<long> refs;
};

struct MapRecord {
    kel_mmap_t pub;    // the public fields, first so the record is a kel_mmap_t
    Mapping *mapping;  // null once this record is deleted
};
static_assert(std::is_standard_layout_v<MapRecord>);
static_assert(offsetof(MapRecord, pub) == 0);

// The public handle is the first member of the record, so the addresses are the same.
MapRecord *record_of(kel_mmap_t *mm) noexcept {
    return reinterpret_cast<MapRecord *>(mm);
}

kel_status_t map_cleanup(void *data) noexcept {
    auto *rec = static_cast<MapRecord *>(data);
    Mapping *m = rec->mapping;
    if (m == nullptr) return KEL_SUCCESS;
    rec->mapping = nullptr;
    rec->pub.mm = nullptr;
    rec->pub.size = 0;
    if (m->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return KEL_SUCCESS;
    kel_status_t rv = munmap(m->base, m->length) == 0 ? KEL_SUCCESS : errno;
    delete m;
    return rv;
}

// A record in pool p for mapping m, whose reference the caller has already taken.
MapRecord *make_record(kel_pool_t *p, Mapping *m, void *mm, kel_size_t size) noexcept {
    auto *rec = static_cast<MapRecord *>(kel_palloc(p, sizeof(MapRecord)));
    if (rec == nullptr) return nullptr;
    rec->pub = kel_mmap_t{p, mm, size};
    rec->mapping = m;
    kel_pool_cleanup_register(p, rec, map_cleanup, kel_pool_cleanup_null);
    return rec;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_mmap_create(kel_mmap_t **newmmap, kel_file_t *file,
                                                   kel_off_t offset, kel_size_t size,
                                                   kel_int32_t flag, kel_pool_t *cntxt) noexcept {
    if (newmmap == nullptr) return KEL_EINVAL;
    *newmmap = nullptr;
    if (file == nullptr || cntxt == nullptr || size == 0 || offset < 0) return KEL_EINVAL;
    int prot = 0;
    if (flag & KEL_MMAP_READ) prot |= PROT_READ;
    if (flag & KEL_MMAP_WRITE) prot |= PROT_WRITE;
    if (prot == 0) return KEL_EINVAL;
    const int fd = kel::rt::file_fd(file);
    if (fd < 0) return KEL_EBADF;

    // Touching a mapped page beyond the end of a file kills the process with SIGBUS, so a
    // range that is not wholly inside a regular file is refused here.
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (S_ISREG(st.st_mode) &&
        (offset > st.st_size || size > static_cast<uint64_t>(st.st_size - offset)))
        return KEL_EINVAL;

    // mmap wants a page-aligned file offset: map from the page holding the first byte and
    // point mm at the byte asked for.
    const long page = sysconf(_SC_PAGESIZE);
    const size_t delta = static_cast<size_t>(offset % page);
    if (size > SIZE_MAX - delta) return KEL_EINVAL;
    const size_t length = size + delta;
    void *base = mmap(nullptr, length, prot, MAP_SHARED, fd, offset - static_cast<off_t>(delta));
    if (base == MAP_FAILED) return errno;

    auto *m = new (std::nothrow) Mapping{base, length, 1};
    if (m == nullptr) {
        munmap(base, length);
        return KEL_ENOMEM;
    }
    MapRecord *rec = make_record(cntxt, m, static_cast<char *>(base) + delta, size);
    if (rec == nullptr) {
        munmap(base, length);
        delete m;
        return KEL_ENOMEM;
    }
    *newmmap = &rec->pub;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_mmap_dup(kel_mmap_t **new_mmap, kel_mmap_t *old_mmap,
                                                kel_pool_t *p) noexcept {
    if (new_mmap == nullptr) return KEL_EINVAL;
    *new_mmap = nullptr;
    if (old_mmap == nullptr || p == nullptr) return KEL_EINVAL;
    MapRecord *old = record_of(old_mmap);
    if (old->mapping == nullptr) return KEL_EINVAL;
    old->mapping->refs.fetch_add(1, std::memory_order_relaxed);
    MapRecord *rec = make_record(p, old->mapping, old->pub.mm, old->pub.size);
    if (rec == nullptr) {
        old->mapping->refs.fetch_sub(1, std::memory_order_relaxed);
        return KEL_ENOMEM;
    }
    *new_mmap = &rec->pub;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_mmap_delete(kel_mmap_t *mm) noexcept {
    if (mm == nullptr || record_of(mm)->mapping == nullptr) return KEL_EINVAL;
    return kel_pool_cleanup_run(mm->cntxt, record_of(mm), map_cleanup);
}

extern "C" KEL_EXPORT kel_status_t kel_mmap_offset(void **addr, kel_mmap_t *mm,
                                                   kel_off_t offset) noexcept {
    if (addr == nullptr || mm == nullptr || record_of(mm)->mapping == nullptr) return KEL_EINVAL;
    // One past the last byte is allowed: it is where an empty range at the end starts.
    if (offset < 0 || static_cast<uint64_t>(offset) > mm->size) return KEL_EINVAL;
    *addr = static_cast<char *>(mm->mm) + offset;
    return KEL_SUCCESS;
}
