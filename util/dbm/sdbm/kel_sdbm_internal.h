// SPDX-License-Identifier: MIT
// Internals of the SDBM engine shared by its sources: the file-format constants, the handle
// record, little-endian page words and the scoped lock every operation takes.
#ifndef KEL_UTIL_DBM_SDBM_KEL_SDBM_INTERNAL_H
#define KEL_UTIL_DBM_SDBM_KEL_SDBM_INTERNAL_H

#include <string.h>

#include <bit>
#include <cstdint>

#include "scoped_internal.h"
#include "kel_file_io.h"
#include "kel_sdbm.h"

namespace kel::dbm {

inline constexpr int SDBM_PAGE_SIZE = KEL_SDBM_PAGE_SIZE;
inline constexpr int SDBM_PAIR_MAX = KEL_SDBM_PAIR_MAX;
inline constexpr int SDBM_DIR_BLOCK_SIZE = KEL_SDBM_DIR_BLOCK_SIZE;
inline constexpr int SDBM_SPLIT_MAX = 10;
inline constexpr kel_int64_t kDirBlockBits = kel_int64_t{SDBM_DIR_BLOCK_SIZE} * 8;
// Directory blocks kept in the handle, block d in slot d % kDirSlots. Every walk starts in
// block 0 and deep walks end in later blocks, so one slot would read block 0 again for
// nearly every lookup of a large database; eight hold the whole directory of a few million
// keys.
inline constexpr int kDirSlots = 8;
// Pages an iteration reads at once: it walks the page file from start to end, holes and empty
// pages included, and one read per page costs more than the pages themselves.
inline constexpr int kAheadPages = 16;

// Headroom the writable map reserves past the end of the page file at first, so that a
// growing database seldom has to move its map.
inline constexpr kel_int64_t kMapMinReserve = kel_int64_t{1} << 20;

// Handle flags.
inline constexpr kel_int32_t kRdonly = 0x1;      // opened without write
inline constexpr kel_int32_t kPerOpLock = 0x2;   // lock around each operation only
inline constexpr kel_int32_t kSharedHeld = 0x4;  // a shared lock is held
inline constexpr kel_int32_t kExclHeld = 0x8;    // an exclusive lock is held
inline constexpr kel_int32_t kLockHeld = kSharedHeld | kExclHeld;

// Page words are signed 16-bit little-endian at byte 2 * i (word 0 is the count). Pages are
// copied to and from disk byte for byte, so this is the only place the byte order shows.
inline int word(const char *page, int i) noexcept {
    std::uint16_t v;
    memcpy(&v, page + 2 * i, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return static_cast<std::int16_t>(v);
}

inline void set_word(char *page, int i, int value) noexcept {
    auto v = static_cast<std::uint16_t>(value);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    memcpy(page + 2 * i, &v, sizeof v);
}

// A read-only shared map of the page file, used by databases that hold their lock for the
// whole time they are open: under that lock the file changes only by this handle's own
// writes, which go through the file and show in the map at once (one page cache), so
// reading a page costs no system call. The map reserves address space past the end of the
// file for growth; only bytes below file_size, the size the file has under the lock, are ever
// touched.
struct PageMap {
    int fd;                 // read-only descriptor of the page file, or -1
    const char *base;       // first byte of the map, or null when pages are read from the file
    kel_size_t length;      // bytes mapped, past the end of the file too
    kel_int64_t file_size;  // size of the page file while base is set
};

}  // namespace kel::dbm

// The open database. Allocated zero-filled on the system heap and freed by its pool cleanup.
struct kel_sdbm_t {
    kel_pool_t *pool;
    kel_file_t *dir_file;
    kel_file_t *page_file;
    kel_int32_t flags;
    kel_int64_t dir_bits;    // bits the directory holds: its size * 8 when the lock was taken
    kel_int64_t cur_bit;     // directory bit where the last page search stopped
    kel_uint32_t hash_mask;  // hash mask of the last page search
    kel_int64_t iter_page;   // page of the iteration
    int iter_pair;           // pair number within that page
    kel_int64_t page_no;     // page held in page_buf, or -1
    char page_buf[kel::dbm::SDBM_PAGE_SIZE];
    kel_int64_t dir_block[kel::dbm::kDirSlots];  // block held in each slot, or -1
    char dir_buf[kel::dbm::kDirSlots][kel::dbm::SDBM_DIR_BLOCK_SIZE];
    kel_int32_t lock_count;  // nested kel_sdbm_lock calls
    // Pages read ahead by the iteration: ahead_count whole pages from ahead_first (or -1).
    // Every write to the page file and every fresh lock forgets them.
    kel_int64_t ahead_first;
    int ahead_count;
    char ahead_buf[kel::dbm::kAheadPages * kel::dbm::SDBM_PAGE_SIZE];
    kel::dbm::PageMap map;
};

namespace kel::dbm {

inline void forget_dir_blocks(kel_sdbm_t *db) noexcept {
    for (auto &block : db->dir_block) block = -1;
}

inline void forget_ahead(kel_sdbm_t *db) noexcept {
    db->ahead_first = -1;
    db->ahead_count = 0;
}

// After the lock is taken from the unlocked state: takes the directory's size and forgets
// what the handle knew of both files, which other processes may have changed since.
kel_status_t take_stock(kel_sdbm_t *db) noexcept;

// The page map (sdbm_map.cc). Every failure only leaves the database reading its pages from
// the file, so none of these report one.
// Opens the map's descriptor on the file the handle's page file is (checked by device and
// inode); the map itself is made by map_refresh.
void map_open(kel_sdbm_t *db, const char *page_name) noexcept;
// Takes the page file's size and maps it, or moves the map to fit it; called when the lock is
// taken afresh and when a write failed, after which the file's size is not known.
void map_refresh(kel_sdbm_t *db) noexcept;
// Notes a write that reached byte end of the page file, growing the map when it must.
void map_written(kel_sdbm_t *db, kel_int64_t end) noexcept;
// Unmaps and closes the descriptor.
void map_close(kel_sdbm_t *db) noexcept;

// True when the page file is mapped.
inline bool mapped(const kel_sdbm_t *db) noexcept {
    return db->map.base != nullptr;
}

// True when page number lies wholly inside the mapped file; a page past its end, or cut short
// by it, reads as zeros, as a read of the file does.
inline bool map_holds(const kel_sdbm_t *db, kel_int64_t number) noexcept {
    return number < db->map.file_size / SDBM_PAGE_SIZE;
}

inline const char *map_page(const kel_sdbm_t *db, kel_int64_t number) noexcept {
    return db->map.base + number * SDBM_PAGE_SIZE;
}

// The database's own lock, nested inside one the caller or the open already holds, as a lock
// a guard can hold for one operation: `return held.finish(rv);` merges the unlock's status
// into the operation's.
struct SdbmLock {
    kel_sdbm_t *db;
    int type;
    kel_status_t lock() const noexcept { return kel_sdbm_lock(db, type); }
    kel_status_t unlock() const noexcept { return kel_sdbm_unlock(db); }
};

using ScopedLock = kel::rt::Guard<SdbmLock>;

}  // namespace kel::dbm

#endif  // KEL_UTIL_DBM_SDBM_KEL_SDBM_INTERNAL_H
