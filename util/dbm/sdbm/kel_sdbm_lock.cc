// SPDX-License-Identifier: MIT
// The SDBM file lock: a flock on the directory file, counted so that operations nest inside a
// lock the caller (or the open) already holds.
#include <string.h>

#include "kel_sdbm_internal.h"

using namespace kel::dbm;

namespace kel::dbm {

kel_status_t take_stock(kel_sdbm_t *db) noexcept {
    kel_finfo_t info;
    kel_status_t rv = kel_file_info_get(&info, KEL_FINFO_SIZE, db->dir_file);
    if (rv != KEL_SUCCESS) return rv;
    // Other processes may have changed both files since the last lock: forget the cached
    // page and directory blocks. An empty directory is all zeros, which the zeroed buffer
    // stands for without a read.
    forget_dir_blocks(db);
    if (info.size == 0) {
        memset(db->dir_buf[0], 0, sizeof db->dir_buf[0]);
        db->dir_block[0] = 0;
    }
    db->page_no = -1;
    forget_ahead(db);
    db->dir_bits = info.size * 8;
    map_refresh(db);
    return KEL_SUCCESS;
}

}  // namespace kel::dbm

extern "C" KEL_EXPORT kel_status_t kel_sdbm_lock(kel_sdbm_t *db, int type) noexcept {
    if (db == nullptr) return KEL_EINVAL;
    int kind = type & KEL_FLOCK_TYPEMASK;
    if (kind != KEL_FLOCK_SHARED && kind != KEL_FLOCK_EXCLUSIVE) return KEL_EINVAL;
    if (db->flags & kExclHeld) {
        ++db->lock_count;
        return KEL_SUCCESS;
    }
    if (db->flags & kSharedHeld) {
        // A shared lock is never promoted: another reader could be waiting to do the same.
        if (kind == KEL_FLOCK_EXCLUSIVE) return KEL_EINVAL;
        ++db->lock_count;
        return KEL_SUCCESS;
    }

    kel::rt::FileGuard held(db->dir_file, type);
    if (held.status() != KEL_SUCCESS) return held.status();
    const kel_status_t rv = take_stock(db);
    if (rv != KEL_SUCCESS) return rv;
    held.keep();  // the database holds it now, until the last kel_sdbm_unlock
    ++db->lock_count;
    db->flags |= kind == KEL_FLOCK_SHARED ? kSharedHeld : kExclHeld;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_unlock(kel_sdbm_t *db) noexcept {
    if (db == nullptr || (db->flags & kLockHeld) == 0) return KEL_EINVAL;
    if (--db->lock_count > 0) return KEL_SUCCESS;
    db->flags &= ~kLockHeld;
    return kel_file_unlock(db->dir_file);
}
