// SPDX-License-Identifier: MIT
/* An SDBM database: stores a few pairs (creating the files DB.dir and DB.pag when they are
 * missing), reads one back, deletes one, and walks every pair that is left. Keys come out in
 * the order of the database's pages, not in the order they went in.
 *
 *   sdbm_store DB */
#include <stdio.h>
#include <string.h>

#include "kel_util.h"

static int fail(const char *what, kel_status_t rv) {
    char text[256];
    fprintf(stderr, "sdbm_store: %s: %s\n", what, kel_strerror(rv, text, sizeof text));
    return 1;
}

/* A datum for a C string (the terminator is not stored). */
static kel_sdbm_datum_t datum(const char *s) {
    kel_sdbm_datum_t d = {(char *)s, (int)strlen(s)};
    return d;
}

static kel_status_t fill(kel_sdbm_t *db) {
    static const char *const pairs[][2] = {
        {"apple", "red"},  {"banana", "yellow"}, {"cherry", "dark red"},
        {"kiwi", "green"}, {"plum", "purple"},
    };
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        /* KEL_SDBM_REPLACE: running the program again gives the same database. */
        kel_status_t rv =
            kel_sdbm_store(db, datum(pairs[i][0]), datum(pairs[i][1]), KEL_SDBM_REPLACE);
        if (rv != KEL_SUCCESS) return rv;
    }
    printf("stored %zu pairs\n", sizeof pairs / sizeof pairs[0]);
    return KEL_SUCCESS;
}

static kel_status_t show(kel_sdbm_t *db) {
    kel_sdbm_datum_t value;
    kel_status_t rv = kel_sdbm_fetch(db, &value, datum("cherry"));
    if (rv != KEL_SUCCESS) return rv;
    printf("cherry is %.*s\n", value.dsize, value.dptr);

    if ((rv = kel_sdbm_delete(db, datum("banana"))) != KEL_SUCCESS) return rv;
    printf("deleted banana\n");

    int count = 0;
    kel_sdbm_datum_t key;
    for (rv = kel_sdbm_firstkey(db, &key); rv == KEL_SUCCESS; rv = kel_sdbm_nextkey(db, &key)) {
        /* The key points into the database's page buffer: print it before the next call. */
        printf("key %.*s", key.dsize, key.dptr);
        kel_status_t got = kel_sdbm_fetch(db, &value, key);
        if (got != KEL_SUCCESS) return got;
        printf(" = %.*s\n", value.dsize, value.dptr);
        ++count;
    }
    if (rv != KEL_EOF) return rv;
    printf("%d pairs left\n", count);
    return KEL_SUCCESS;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sdbm_store DB\n");
        return 2;
    }
    kel_pool_t *pool;
    kel_status_t rv = kel_pool_create(&pool, NULL);
    if (rv != KEL_SUCCESS) return fail("making a pool", rv);

    kel_sdbm_t *db;
    rv = kel_sdbm_open(&db, argv[1], KEL_FOPEN_WRITE | KEL_FOPEN_CREATE,
                       KEL_FPROT_UREAD | KEL_FPROT_UWRITE, pool);
    if (rv != KEL_SUCCESS) {
        fail(argv[1], rv);
    } else {
        rv = fill(db);
        if (rv == KEL_SUCCESS) rv = show(db);
        if (rv != KEL_SUCCESS) fail(argv[1], rv);
        kel_sdbm_close(db);
    }
    kel_pool_destroy(pool);
    return rv == KEL_SUCCESS ? 0 : 1;
}
