// SPDX-License-Identifier: MIT
// The SDBM engine: a page file of 1024-byte pages found by walking the directory bitmap with
// successive bits of the key hash, pages split by one more bit when they overflow, and the
// open, lookup, store, delete and iteration operations over them.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "scoped_internal.h"
#include "kel_strings.h"
#include "kel_sdbm_internal.h"

using namespace kel::dbm;

namespace {

// The walk uses at most this many hash bits, so that masks[i] and the split bit
// hash_mask + 1 always exist.
constexpr int kHashBits = 31;

constexpr std::array<kel_uint32_t, 32> masks = [] {
    std::array<kel_uint32_t, 32> m{};
    for (int i = 0; i < 32; ++i) m[i] = (kel_uint32_t{1} << i) - 1;
    return m;
}();
static_assert(masks.size() == 32 && masks[31] == 0x7FFFFFFF);

kel_off_t page_offset(kel_int64_t page) noexcept {
    return page * SDBM_PAGE_SIZE;
}

// Reads length bytes at offset; a block past the end of the file (or cut by it) reads as
// zeros, which is an empty page or an unsplit directory block.
kel_status_t read_from(kel_file_t *f, char *buf, kel_off_t offset, kel_size_t length) noexcept {
    kel_status_t rv = kel_file_read_at(f, offset, buf, length, nullptr);
    if (rv == KEL_EOF) {
        memset(buf, 0, length);
        rv = KEL_SUCCESS;
    }
    return rv;
}

kel_status_t write_block(kel_file_t *f, const char *buf, kel_off_t offset,
                         kel_size_t length) noexcept {
    return kel_file_write_at(f, offset, buf, length, nullptr);
}

kel_status_t write_page(kel_sdbm_t *db, const char *page, kel_int64_t number) noexcept {
    forget_ahead(db);
    kel_status_t rv = write_block(db->page_file, page, page_offset(number), SDBM_PAGE_SIZE);
    // A failed write may still have grown the file: the map takes its size again.
    if (rv == KEL_SUCCESS)
        map_written(db, page_offset(number + 1));
    else
        map_refresh(db);
    return rv;
}

// Forgets the cached page and directory blocks, after a failure left them out of step with
// the files.
void forget_caches(kel_sdbm_t *db) noexcept {
    db->page_no = -1;
    forget_dir_blocks(db);
    forget_ahead(db);
}

// Brings directory block number block into its slot; *buf is the slot's buffer.
kel_status_t load_dir_block(kel_sdbm_t *db, kel_int64_t block, char **buf) noexcept {
    int slot = static_cast<int>(block % kDirSlots);
    *buf = db->dir_buf[slot];
    if (db->dir_block[slot] == block) return KEL_SUCCESS;
    db->dir_block[slot] = -1;
    kel_status_t rv =
        read_from(db->dir_file, *buf, block * SDBM_DIR_BLOCK_SIZE, SDBM_DIR_BLOCK_SIZE);
    if (rv == KEL_SUCCESS) db->dir_block[slot] = block;
    return rv;
}

unsigned char &dir_byte(char *buf, kel_int64_t b) noexcept {
    return reinterpret_cast<unsigned char &>(buf[(b / 8) % SDBM_DIR_BLOCK_SIZE]);
}

kel_status_t setdbit(kel_sdbm_t *db, kel_int64_t b) noexcept {
    kel_int64_t block = b / kDirBlockBits;
    char *buf;
    kel_status_t rv = load_dir_block(db, block, &buf);
    if (rv != KEL_SUCCESS) return rv;
    dir_byte(buf, b) |= static_cast<unsigned char>(1u << (b % 8));
    // Writing the block makes the directory reach at least to its end; dir_bits follows, so
    // that the walk reads the bit just set (a fixed step of one block falls short when the
    // bit lies further out).
    if (b >= db->dir_bits) db->dir_bits = (block + 1) * kDirBlockBits;
    rv = write_block(db->dir_file, buf, block * SDBM_DIR_BLOCK_SIZE, SDBM_DIR_BLOCK_SIZE);
    if (rv != KEL_SUCCESS) db->dir_block[block % kDirSlots] = -1;
    return rv;
}

// Reads page number into page_buf and checks it; bad_page is the status for a page that
// fails the check. page_no says -1 until the page is known to be sound. A mapped page is
// copied too: checked and used in a buffer no other process can change under it, no datum
// can reach outside the page.
kel_status_t load_page(kel_sdbm_t *db, kel_int64_t number, kel_status_t bad_page) noexcept {
    db->page_no = -1;
    if (mapped(db)) {
        if (map_holds(db, number))
            memcpy(db->page_buf, map_page(db, number), SDBM_PAGE_SIZE);
        else
            memset(db->page_buf, 0, SDBM_PAGE_SIZE);
    } else {
        kel_status_t rv =
            read_from(db->page_file, db->page_buf, page_offset(number), SDBM_PAGE_SIZE);
        if (rv != KEL_SUCCESS) return rv;
    }
    if (!kex__sdbm_chkpage(db->page_buf)) return bad_page;
    db->page_no = number;
    return KEL_SUCCESS;
}

// Walks the directory with the bits of hash to the page that holds it: cur_bit becomes the
// bit where the walk stopped and hash_mask its mask. The bits of one cached block are tested
// in a tight loop, back to the block cache only past that block: a walk in a database of a
// few million keys spends its first fifteen steps in block 0. A directory read failure is
// returned rather than read as an unset bit: the walk would otherwise stop early and a store
// would put the pair on the wrong page.
kel_status_t walk(kel_sdbm_t *db, kel_uint32_t hash) noexcept {
    const auto bits = static_cast<kel_uint64_t>(db->dir_bits);
    kel_uint64_t b = 0;
    int i = 0;
    bool deeper = true;
    while (deeper && b < bits && i < kHashBits) {
        constexpr auto kBlockBits = static_cast<kel_uint64_t>(kDirBlockBits);
        const auto block = static_cast<kel_int64_t>(b / kBlockBits);
        char *buf;
        kel_status_t rv = load_dir_block(db, block, &buf);
        if (rv != KEL_SUCCESS) return rv;
        const auto *map = reinterpret_cast<const unsigned char *>(buf);
        const kel_uint64_t first = static_cast<kel_uint64_t>(block) * kBlockBits;
        const kel_uint64_t end = std::min(first + kBlockBits, bits);
        for (;;) {
            const kel_uint64_t at = b - first;
            if (((map[at / 8] >> (at % 8)) & 1) == 0) {
                deeper = false;
                break;
            }
            b = 2 * b + 1 + ((hash >> i) & 1);
            ++i;
            if (b >= end || i >= kHashBits) break;
        }
    }
    db->cur_bit = static_cast<kel_int64_t>(b);
    db->hash_mask = masks[i];
    return KEL_SUCCESS;
}

// Finds the page of hash and brings it into page_buf.
kel_status_t getpage(kel_sdbm_t *db, kel_uint32_t hash) noexcept {
    kel_status_t rv = walk(db, hash);
    if (rv != KEL_SUCCESS) return rv;
    kel_int64_t number = hash & db->hash_mask;
    if (number == db->page_no) return KEL_SUCCESS;
    return load_page(db, number, KEL_ENOSPC);
}

// Splits the current page until a pair of size need fits into the page of hash, at most
// SDBM_SPLIT_MAX times. The page being filled is left in page_buf for the caller to write.
kel_status_t makroom(kel_sdbm_t *db, kel_uint32_t hash, int need) noexcept {
    char scratch[SDBM_PAGE_SIZE];
    for (int splits = 0; splits < SDBM_SPLIT_MAX; ++splits) {
        // Past the last hash bit the walk could never reach the new page.
        if (db->hash_mask == masks[kHashBits]) return KEL_ENOSPC;
        kel_uint32_t sbit = db->hash_mask + 1;
        kex__sdbm_splpage(db->page_buf, scratch, sbit);
        kel_int64_t new_page = (hash & db->hash_mask) | sbit;
        kel_status_t rv;
        if (hash & sbit) {
            rv = write_page(db, db->page_buf, db->page_no);
            if (rv != KEL_SUCCESS) return rv;
            db->page_no = new_page;
            memcpy(db->page_buf, scratch, SDBM_PAGE_SIZE);
        } else {
            rv = write_page(db, scratch, new_page);
            if (rv != KEL_SUCCESS) return rv;
        }
        rv = setdbit(db, db->cur_bit);
        if (rv != KEL_SUCCESS) return rv;
        if (kex__sdbm_fitpair(db->page_buf, need)) return KEL_SUCCESS;

        // Go one level down as getpage would, with both halves on disk.
        db->cur_bit = 2 * db->cur_bit + ((hash & sbit) ? 2 : 1);
        db->hash_mask |= sbit;
        rv = write_page(db, db->page_buf, db->page_no);
        if (rv != KEL_SUCCESS) return rv;
    }
    return KEL_ENOSPC;
}

// Brings page number of the iteration into page_buf, from the pages read ahead or with a read
// of the next kAheadPages pages. KEL_EOF where the file has no whole page left; KEL_EFAILED
// for a page that fails its check.
kel_status_t iteration_page(kel_sdbm_t *db, kel_int64_t number) noexcept {
    db->page_no = -1;
    if (mapped(db)) {
        if (!map_holds(db, number)) return KEL_EOF;
        memcpy(db->page_buf, map_page(db, number), SDBM_PAGE_SIZE);
        if (!kex__sdbm_chkpage(db->page_buf)) return KEL_EFAILED;
        db->page_no = number;
        return KEL_SUCCESS;
    }
    if (db->ahead_first < 0 || number < db->ahead_first ||
        number >= db->ahead_first + db->ahead_count) {
        forget_ahead(db);
        kel_off_t offset = page_offset(number);
        kel_size_t got = 0;
        kel_status_t rv =
            kel_file_read_at(db->page_file, offset, db->ahead_buf, sizeof db->ahead_buf, &got);
        if (rv != KEL_SUCCESS && rv != KEL_EOF) return rv;
        // A page cut short by the end of the file ends the iteration.
        if (got < SDBM_PAGE_SIZE) return KEL_EOF;
        db->ahead_first = number;
        db->ahead_count = static_cast<int>(got / SDBM_PAGE_SIZE);
    }
    memcpy(db->page_buf, db->ahead_buf + (number - db->ahead_first) * SDBM_PAGE_SIZE,
           SDBM_PAGE_SIZE);
    if (!kex__sdbm_chkpage(db->page_buf)) return KEL_EFAILED;
    db->page_no = number;
    return KEL_SUCCESS;
}

// True when page number is known to hold no pairs, in the map or among the pages read ahead:
// most pages of a sparse file are holes, passed over without copying them.
bool empty_ahead(const kel_sdbm_t *db, kel_int64_t number) noexcept {
    if (mapped(db)) return map_holds(db, number) && word(map_page(db, number), 0) == 0;
    return db->ahead_first >= 0 && number >= db->ahead_first &&
           number < db->ahead_first + db->ahead_count &&
           word(db->ahead_buf + (number - db->ahead_first) * SDBM_PAGE_SIZE, 0) == 0;
}

// The next key of the iteration, in page-file order. The buffer may hold another page when a
// lookup or a fresh lock came between two calls; the iteration page is then brought back, so
// keys are never taken from the wrong page. Empty pages end nothing: the end of the file
// does.
kel_status_t getnext(kel_sdbm_t *db, kel_sdbm_datum_t *key) noexcept {
    for (;;) {
        if (db->page_no != db->iter_page && empty_ahead(db, db->iter_page)) {
            ++db->iter_page;
            continue;
        }
        if (db->page_no != db->iter_page) {
            kel_status_t rv = iteration_page(db, db->iter_page);
            if (rv != KEL_SUCCESS) return rv;
        }
        *key = kex__sdbm_getnkey(db->page_buf, ++db->iter_pair);
        if (key->dptr != nullptr) return KEL_SUCCESS;
        db->iter_pair = 0;
        ++db->iter_page;
    }
}

kel_status_t close_db(void *data) noexcept {
    auto *db = static_cast<kel_sdbm_t *>(data);
    map_close(db);
    if (db->flags & kLockHeld) kel_file_unlock(db->dir_file);
    kel_file_close(db->dir_file);
    kel_file_close(db->page_file);
    free(db);
    return KEL_SUCCESS;
}

// Cuts both files to length 0 once the open holds the lock. Cut at once, they would be cut
// under a process that has the database open and locked, whose reads of pages past the new end
// would then fault in its map.
kel_status_t truncate_files(kel_sdbm_t *db, const char *dir_name, const char *page_name,
                            kel_int32_t mode) noexcept {
    kel::rt::ScratchPool scratch(db->pool);
    if (scratch.status() != KEL_SUCCESS) return scratch.status();
    const kel_int32_t flags =
        (mode & (KEL_FOPEN_READ | KEL_FOPEN_WRITE | KEL_FOPEN_BINARY)) | KEL_FOPEN_TRUNCATE;
    for (const char *name : {dir_name, page_name}) {
        kel_file_t *f = nullptr;
        kel_status_t rv = kel_file_open(&f, name, flags, KEL_FPROT_OS_DEFAULT, scratch.get());
        if (rv != KEL_SUCCESS) return rv;
        kel_file_close(f);
    }
    // The lock was taken on the files before the cut.
    return take_stock(db);
}

// Whether the open page file f can be an SDBM page file: whole pages only, and a first page
// that passes the page check. KEL_EFAILED when it cannot, or the status of a failed size query
// or read.
kel_status_t check_page_file(kel_file_t *f) noexcept {
    kel_finfo_t info;
    kel_status_t rv = kel_file_info_get(&info, KEL_FINFO_SIZE, f);
    if (rv != KEL_SUCCESS) return rv;
    if (info.size % SDBM_PAGE_SIZE != 0) return KEL_EFAILED;
    if (info.size == 0) return KEL_SUCCESS;
    char page[SDBM_PAGE_SIZE];
    rv = read_from(f, page, 0, SDBM_PAGE_SIZE);
    if (rv != KEL_SUCCESS) return rv;
    return kex__sdbm_chkpage(page) ? KEL_SUCCESS : KEL_EFAILED;
}

// The same for the page file of a database without a directory file, before the open creates
// one: no handle holds that database, so there is no lock to wait for. A page file that is
// missing or cannot be opened is left to the open to report.
kel_status_t check_lone_page_file(kel_pool_t *pool, const char *page_name) noexcept {
    kel::rt::ScratchPool scratch(pool);
    if (scratch.status() != KEL_SUCCESS) return scratch.status();
    kel_file_t *f = nullptr;
    if (kel_file_open(&f, page_name, KEL_FOPEN_READ | KEL_FOPEN_BINARY, KEL_FPROT_OS_DEFAULT,
                      scratch.get()) != KEL_SUCCESS)
        return KEL_SUCCESS;
    kel_status_t rv = check_page_file(f);
    kel_file_close(f);
    return rv;
}

// Opens the directory file. A create that would make it beside a page file of something else
// fails with KEL_EFAILED instead, leaving both files as they are.
kel_status_t open_dir_file(kel_sdbm_t *db, const char *dir_name, const char *page_name,
                           kel_int32_t mode, kel_fileperms_t perms, bool check) noexcept {
    if (!check || (mode & KEL_FOPEN_CREATE) == 0)
        return kel_file_open(&db->dir_file, dir_name, mode, perms, db->pool);
    kel_status_t rv =
        kel_file_open(&db->dir_file, dir_name, mode & ~KEL_FOPEN_CREATE, perms, db->pool);
    if (rv != KEL_ENOENT) return rv;
    rv = check_lone_page_file(db->pool, page_name);
    if (rv != KEL_SUCCESS) {
        // The page file may belong to a database whose directory file another open has just
        // made, its first page being written as it was read: then the check under the lock
        // decides. A missing directory file settles it.
        rv = kel_file_open(&db->dir_file, dir_name, mode & ~KEL_FOPEN_CREATE, perms, db->pool);
        return rv == KEL_ENOENT ? KEL_EFAILED : rv;
    }
    return kel_file_open(&db->dir_file, dir_name, mode, perms, db->pool);
}

bool bad_key(const kel_sdbm_datum_t &key) noexcept {
    return key.dptr == nullptr || key.dsize <= 0;
}

// Arguments of store and delete: a writable database and a usable key.
bool may_change(const kel_sdbm_t *db, const kel_sdbm_datum_t &key) noexcept {
    return db != nullptr && !bad_key(key) && (db->flags & kRdonly) == 0;
}

kel_uint32_t hash_of(const kel_sdbm_datum_t &key) noexcept {
    return static_cast<kel_uint32_t>(kex__sdbm_hash(key.dptr, key.dsize));
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_sdbm_open(kel_sdbm_t **pdb, const char *name,
                                                 kel_int32_t mode, kel_fileperms_t perms,
                                                 kel_pool_t *p) noexcept {
    if (pdb == nullptr) return KEL_EINVAL;
    *pdb = nullptr;
    if (name == nullptr || p == nullptr) return KEL_EINVAL;
    char *dir_name = kel_pstrcat(p, name, ".dir", static_cast<char *>(nullptr));
    char *page_name = kel_pstrcat(p, name, ".pag", static_cast<char *>(nullptr));
    if (dir_name == nullptr || page_name == nullptr) return KEL_ENOMEM;
    auto *db = static_cast<kel_sdbm_t *>(calloc(1, sizeof(kel_sdbm_t)));
    if (db == nullptr) return KEL_ENOMEM;
    db->pool = p;
    db->page_no = -1;
    db->map.fd = -1;
    forget_dir_blocks(db);
    forget_ahead(db);

    if ((mode & KEL_FOPEN_WRITE) == 0) db->flags |= kRdonly;
    if (mode & KEL_FOPEN_SHARELOCK) {
        db->flags |= kPerOpLock;
        mode &= ~KEL_FOPEN_SHARELOCK;
    }
    mode |= KEL_FOPEN_READ | KEL_FOPEN_BINARY;
    const bool cut_files = (mode & KEL_FOPEN_TRUNCATE) != 0;
    mode &= ~KEL_FOPEN_TRUNCATE;

    // A page file of something else is refused and left alone; one to be cut needs no check.
    const bool check = !cut_files;
    kel_status_t rv = open_dir_file(db, dir_name, page_name, mode, perms, check);
    if (rv == KEL_SUCCESS) rv = kel_file_open(&db->page_file, page_name, mode, perms, p);
    if (rv == KEL_SUCCESS) {
        if ((db->flags & kPerOpLock) == 0) map_open(db, page_name);
        rv = kel_sdbm_lock(db, (db->flags & kRdonly) ? KEL_FLOCK_SHARED : KEL_FLOCK_EXCLUSIVE);
        // Under the lock no writer is halfway through a page.
        if (rv == KEL_SUCCESS && check) rv = check_page_file(db->page_file);
        if (rv == KEL_SUCCESS && cut_files) rv = truncate_files(db, dir_name, page_name, mode);
        if (rv == KEL_SUCCESS && (db->flags & kPerOpLock)) rv = kel_sdbm_unlock(db);
    }
    if (rv != KEL_SUCCESS) {
        if (db->dir_file && db->page_file && (db->flags & kLockHeld)) {
            db->lock_count = 1;
            kel_sdbm_unlock(db);
        }
        map_close(db);
        if (db->dir_file) kel_file_close(db->dir_file);
        if (db->page_file) kel_file_close(db->page_file);
        free(db);
        return rv;
    }
    kel_pool_cleanup_register(p, db, close_db, kel_pool_cleanup_null);
    *pdb = db;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_close(kel_sdbm_t *db) noexcept {
    if (db == nullptr) return KEL_EINVAL;
    return kel_pool_cleanup_run(db->pool, db, close_db);
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_fetch(kel_sdbm_t *db, kel_sdbm_datum_t *value,
                                                  kel_sdbm_datum_t key) noexcept {
    if (db == nullptr || value == nullptr || bad_key(key)) return KEL_EINVAL;
    ScopedLock lock(db, KEL_FLOCK_SHARED);
    if (lock.status() != KEL_SUCCESS) return lock.status();
    kel_status_t rv = getpage(db, hash_of(key));
    if (rv == KEL_SUCCESS) *value = kex__sdbm_getpair(db->page_buf, key);
    return lock.finish(rv);
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_store(kel_sdbm_t *db, kel_sdbm_datum_t key,
                                                  kel_sdbm_datum_t value, int flags) noexcept {
    if (!may_change(db, key) || value.dsize < 0 || (value.dptr == nullptr && value.dsize > 0))
        return KEL_EINVAL;
    kel_int64_t need = kel_int64_t{key.dsize} + value.dsize;
    if (need > SDBM_PAIR_MAX) return KEL_EINVAL;

    ScopedLock lock(db, KEL_FLOCK_EXCLUSIVE);
    if (lock.status() != KEL_SUCCESS) return lock.status();
    kel_uint32_t hash = hash_of(key);
    kel_status_t rv = getpage(db, hash);
    if (rv != KEL_SUCCESS) return lock.finish(rv);

    if (flags == KEL_SDBM_REPLACE) {
        kex__sdbm_delpair(db->page_buf, key);
    } else if ((flags & KEL_SDBM_ALLOW_DUP) == 0 && kex__sdbm_duppair(db->page_buf, key)) {
        return lock.finish(KEL_EEXIST);
    }
    if (!kex__sdbm_fitpair(db->page_buf, static_cast<int>(need)))
        rv = makroom(db, hash, static_cast<int>(need));
    if (rv == KEL_SUCCESS) {
        kex__sdbm_putpair(db->page_buf, key, value);
        rv = write_page(db, db->page_buf, db->page_no);
    }
    // The buffer no longer matches the file after a failed write; after a refused split it
    // still does, but reading it again costs little next to a failed store.
    if (rv != KEL_SUCCESS) forget_caches(db);
    return lock.finish(rv);
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_delete(kel_sdbm_t *db, kel_sdbm_datum_t key) noexcept {
    if (!may_change(db, key)) return KEL_EINVAL;
    ScopedLock lock(db, KEL_FLOCK_EXCLUSIVE);
    if (lock.status() != KEL_SUCCESS) return lock.status();
    kel_status_t rv = getpage(db, hash_of(key));
    if (rv != KEL_SUCCESS) return lock.finish(rv);
    if (!kex__sdbm_delpair(db->page_buf, key)) return lock.finish(KEL_EFAILED);
    rv = write_page(db, db->page_buf, db->page_no);
    if (rv != KEL_SUCCESS) forget_caches(db);
    return lock.finish(rv);
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_firstkey(kel_sdbm_t *db,
                                                     kel_sdbm_datum_t *key) noexcept {
    if (db == nullptr || key == nullptr) return KEL_EINVAL;
    *key = kex__sdbm_nullitem;
    ScopedLock lock(db, KEL_FLOCK_SHARED);
    if (lock.status() != KEL_SUCCESS) return lock.status();
    db->iter_page = 0;
    db->iter_pair = 0;
    return lock.finish(getnext(db, key));
}

extern "C" KEL_EXPORT kel_status_t kel_sdbm_nextkey(kel_sdbm_t *db,
                                                    kel_sdbm_datum_t *key) noexcept {
    if (db == nullptr || key == nullptr) return KEL_EINVAL;
    *key = kex__sdbm_nullitem;
    ScopedLock lock(db, KEL_FLOCK_SHARED);
    if (lock.status() != KEL_SUCCESS) return lock.status();
    return lock.finish(getnext(db, key));
}

extern "C" KEL_EXPORT int kel_sdbm_rdonly(kel_sdbm_t *db) noexcept {
    return db != nullptr && (db->flags & kRdonly) != 0;
}
