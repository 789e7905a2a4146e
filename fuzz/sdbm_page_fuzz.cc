// SPDX-License-Identifier: MIT
// Fuzzes the SDBM page operations on arbitrary pages: the first 1024 bytes of the input are a
// page as it might come off a disk, the rest a script of operations. A page that passes the
// check must keep every datum inside the page through any sequence of operations, and stay
// sound after each one.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kel_sdbm.h"

namespace {

constexpr int kPage = KEL_SDBM_PAGE_SIZE;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool inside(const char *page, kel_sdbm_datum_t d) {
    return d.dsize >= 0 && d.dptr >= page && d.dptr + d.dsize <= page + kPage;
}

// Every key and value of a sound page lies inside it.
int walk(char *page) {
    int pairs = 0;
    for (int i = 1;; ++i) {
        kel_sdbm_datum_t key = kex__sdbm_getnkey(page, i);
        if (key.dptr == nullptr) break;
        require(inside(page, key));
        kel_sdbm_datum_t value = kex__sdbm_getpair(page, key);
        require(value.dptr != nullptr && inside(page, value));
        require(kex__sdbm_duppair(page, key) == 1);
        ++pairs;
    }
    return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Pages live in exact 1024-byte heap blocks so that ASan sees any step outside.
    char *page = static_cast<char *>(malloc(kPage));
    char *other = static_cast<char *>(malloc(kPage));
    memset(page, 0, kPage);
    memcpy(page, data, size < kPage ? size : kPage);
    kex__sdbm_hash(reinterpret_cast<const char *>(data), static_cast<int>(size));

    if (kex__sdbm_chkpage(page)) {
        walk(page);
        const uint8_t *op = size > kPage ? data + kPage : nullptr;
        const uint8_t *end = data + size;
        char scratch[64];
        while (op != nullptr && op + 3 <= end) {
            int key_size = 1 + op[1] % 16;
            int value_size = op[2] % 48;
            memset(scratch, 'a' + op[0] % 7, sizeof scratch);
            kel_sdbm_datum_t key = {scratch, key_size};
            kel_sdbm_datum_t value = {scratch + 16, value_size};
            switch (op[0] % 4) {
                case 0:
                    if (kex__sdbm_fitpair(page, key_size + value_size))
                        kex__sdbm_putpair(page, key, value);
                    break;
                case 1:
                    kex__sdbm_delpair(page, key);
                    break;
                case 2: {
                    kel_sdbm_datum_t v = kex__sdbm_getpair(page, key);
                    if (v.dptr) require(inside(page, v));
                    break;
                }
                case 3: {
                    int before = walk(page);
                    kex__sdbm_splpage(page, other, kel_uint32_t{1} << (op[1] % 32));
                    require(kex__sdbm_chkpage(other) == 1);
                    require(walk(page) + walk(other) == before);
                    break;
                }
            }
            require(kex__sdbm_chkpage(page) == 1);
            walk(page);
            op += 3;
        }
    }
    free(other);
    free(page);
    return 0;
}
