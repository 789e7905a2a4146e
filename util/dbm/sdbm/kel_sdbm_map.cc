// SPDX-License-Identifier: MIT
// The read-only map of an SDBM page file: lookups and iterations of a database that holds its
// lock for the whole time it is open read their pages from it without a system call.
//
// Hazard: a process that ignores the lock and cuts the page file short while the map is in use
// makes the next read of a page past the new end fault (SIGBUS). Databases opened with
// per-operation locking leave their lock between operations, so they never map and read their
// pages from the file instead.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kel_sdbm_internal.h"

namespace kel::dbm {

namespace {

kel_size_t round_to_system_pages(kel_int64_t bytes) noexcept {
    const auto page = static_cast<kel_int64_t>(sysconf(_SC_PAGESIZE));
    return static_cast<kel_size_t>((bytes + page - 1) / page * page);
}

void unmap(kel_sdbm_t *db) noexcept {
    if (db->map.base != nullptr) munmap(const_cast<char *>(db->map.base), db->map.length);
    db->map.base = nullptr;
    db->map.length = 0;
    db->map.file_size = 0;
}

// Maps (or moves the map to) at least bytes bytes; on failure the database has no map.
void map_at_least(kel_sdbm_t *db, kel_int64_t bytes) noexcept {
    kel_int64_t want = bytes;
    // A writer's file grows: reserve room for it to double, so the map seldom moves.
    if ((db->flags & kRdonly) == 0) want = std::max(2 * bytes, kMapMinReserve);
    const kel_size_t length = round_to_system_pages(std::max<kel_int64_t>(want, 1));
    void *base;
    if (db->map.base == nullptr) {
        base = mmap(nullptr, length, PROT_READ, MAP_SHARED, db->map.fd, 0);
    } else {
        // Moving keeps the page tables, so the pages touched before are not faulted in again.
        base = mremap(const_cast<char *>(db->map.base), db->map.length, length, MREMAP_MAYMOVE);
    }
    if (base == MAP_FAILED) {
        unmap(db);
        return;
    }
    db->map.base = static_cast<const char *>(base);
    db->map.length = length;
}

}  // namespace

void map_open(kel_sdbm_t *db, const char *page_name) noexcept {
    db->map.fd = -1;
    int fd = open(page_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The name may have been given to another file since the page file was opened: map only
    // the file the handle reads and writes.
    struct stat st;
    kel_finfo_t info;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        kel_file_info_get(&info, KEL_FINFO_DEV | KEL_FINFO_INODE, db->page_file) != KEL_SUCCESS ||
        info.device != static_cast<kel_uint64_t>(st.st_dev) ||
        info.inode != static_cast<kel_uint64_t>(st.st_ino)) {
        close(fd);
        return;
    }
    db->map.fd = fd;
}

void map_refresh(kel_sdbm_t *db) noexcept {
    if (db->map.fd < 0) return;
    struct stat st;
    if (fstat(db->map.fd, &st) != 0) {
        unmap(db);
        return;
    }
    const kel_int64_t size = st.st_size;
    if (db->map.base == nullptr || static_cast<kel_uint64_t>(size) > db->map.length)
        map_at_least(db, size);
    if (db->map.base != nullptr) db->map.file_size = size;
}

void map_written(kel_sdbm_t *db, kel_int64_t end) noexcept {
    if (db->map.base == nullptr || end <= db->map.file_size) return;
    if (static_cast<kel_uint64_t>(end) > db->map.length) map_at_least(db, end);
    if (db->map.base != nullptr) db->map.file_size = end;
}

void map_close(kel_sdbm_t *db) noexcept {
    unmap(db);
    if (db->map.fd >= 0) close(db->map.fd);
    db->map.fd = -1;
}

}  // namespace kel::dbm
