// SPDX-License-Identifier: MIT
// Fuzzes the SDBM engine over arbitrary .dir and .pag files. Input: one byte of options, a
// 16-bit little-endian directory length (cut to 512 bytes), the directory bytes, and the page
// file bytes. Every operation must end with a status, and no datum may reach outside a page.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kel_pools.h"
#include "kel_sdbm.h"

namespace {

constexpr size_t kMaxDir = 512;
constexpr int kMaxSteps = 4096;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// A folder of the process for the two files, removed at exit. Plain arrays: the exit handler
// runs after the destructors of static objects.
char folder[] = "/tmp/sdbm_db_fuzz-XXXXXX";
char dir_file[sizeof folder + 8];
char pag_file[sizeof folder + 8];

const char *base_path() {
    static const char *path = [] {
        if (mkdtemp(folder) == nullptr) abort();
        snprintf(dir_file, sizeof dir_file, "%s/db.dir", folder);
        snprintf(pag_file, sizeof pag_file, "%s/db.pag", folder);
        atexit([] {
            unlink(dir_file);
            unlink(pag_file);
            rmdir(folder);
        });
        static char base[sizeof folder + 4];
        snprintf(base, sizeof base, "%s/db", folder);
        return base;
    }();
    return path;
}

void write_file(const char *path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

bool sound(kel_sdbm_datum_t d) {
    return d.dptr == nullptr || (d.dsize >= 0 && d.dsize <= 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t options = data[0];
    size_t dir_size = (data[1] | data[2] << 8) % (kMaxDir + 1);
    data += 3;
    size -= 3;
    if (dir_size > size) dir_size = size;
    const char *path = base_path();
    write_file(dir_file, data, dir_size);
    write_file(pag_file, data + dir_size, size - dir_size);

    kel_pool_t *pool = nullptr;
    kel_pool_create(&pool, nullptr);
    kel_int32_t flags = KEL_FOPEN_READ | ((options & 1) ? 0 : KEL_FOPEN_WRITE) |
                        ((options & 2) ? KEL_FOPEN_SHARELOCK : 0);
    kel_sdbm_t *db = nullptr;
    if (kel_sdbm_open(&db, path, flags, KEL_FPROT_OS_DEFAULT, pool) == KEL_SUCCESS) {
        // Look up every key the iteration finds, and a few more.
        kel_sdbm_datum_t key;
        int steps = 0;
        for (kel_status_t rv = kel_sdbm_firstkey(db, &key); rv == KEL_SUCCESS && steps < kMaxSteps;
             rv = kel_sdbm_nextkey(db, &key), ++steps) {
            require(sound(key) && key.dptr != nullptr);
            std::string copy(key.dptr, static_cast<size_t>(key.dsize));
            kel_sdbm_datum_t value = kex__sdbm_nullitem;
            if (!copy.empty()) {
                kel_sdbm_fetch(db, &value, {copy.data(), static_cast<int>(copy.size())});
                require(sound(value));
            }
        }
        char name[16];
        for (int i = 0; i < 8; ++i) {
            int n = snprintf(name, sizeof name, "key%d", i * (options | 1));
            kel_sdbm_datum_t k = {name, n};
            kel_sdbm_datum_t value = kex__sdbm_nullitem;
            kel_sdbm_fetch(db, &value, k);
            require(sound(value));
            kel_sdbm_store(db, k, k, (options >> 2) % 3);
            if (i % 3 == 0) kel_sdbm_delete(db, k);
        }
        steps = 0;
        for (kel_status_t rv = kel_sdbm_firstkey(db, &key); rv == KEL_SUCCESS && steps < kMaxSteps;
             rv = kel_sdbm_nextkey(db, &key), ++steps)
            require(sound(key) && key.dptr != nullptr);
        kel_sdbm_close(db);
    }
    kel_pool_destroy(pool);
    return 0;
}
