// SPDX-License-Identifier: MIT
/* Reads a file line by line through a bucket brigade: the whole file goes into the brigade as
 * one file bucket, and each line is split off the front, flattened and printed with its number
 * and length. Lines longer than MAX_LINE bytes come in pieces. Each line's copy lives in a pool
 * cleared for the next, so a file of any size takes the same memory.
 *
 *   brigade_lines FILE */
#include <stdio.h>

#include "kel_util.h"

#define MAX_LINE 4096

static int fail(const char *what, kel_status_t rv) {
    char text[256];
    fprintf(stderr, "brigade_lines: %s: %s\n", what, kel_strerror(rv, text, sizeof text));
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: brigade_lines FILE\n");
        return 2;
    }
    kel_pool_t *pool;
    kel_status_t rv = kel_pool_create(&pool, NULL);
    if (rv != KEL_SUCCESS) return fail("making a pool", rv);

    kel_file_t *file;
    kel_finfo_t info;
    rv = kel_file_open(&file, argv[1], KEL_FOPEN_READ, KEL_FPROT_OS_DEFAULT, pool);
    if (rv == KEL_SUCCESS) rv = kel_file_info_get(&info, KEL_FINFO_SIZE, file);
    if (rv != KEL_SUCCESS) {
        fail(argv[1], rv);
        kel_pool_destroy(pool);
        return 1;
    }

    /* The allocator is made first, so the brigades (cleaned up last in, first out) give their
     * buckets back before it goes. */
    kel_bucket_alloc_t *alloc = kel_bucket_alloc_create(pool);
    kel_bucket_brigade *in = kel_brigade_create(pool, alloc);
    kel_bucket_brigade *line = kel_brigade_create(pool, alloc);
    if (in == NULL || line == NULL ||
        kel_brigade_insert_file(in, file, 0, info.size, pool) == NULL) {
        kel_pool_destroy(pool);
        return fail("making the brigades", KEL_ENOMEM);
    }

    kel_pool_t *line_pool;
    rv = kel_pool_create(&line_pool, pool);
    int lines = 0;
    kel_off_t bytes = 0;
    while (rv == KEL_SUCCESS && !KEL_BRIGADE_EMPTY(in)) {
        rv = kel_brigade_split_line(line, in, KEL_BLOCK_READ, MAX_LINE);
        char *text;
        kel_size_t len;
        if (rv == KEL_SUCCESS) rv = kel_brigade_pflatten(line, &text, &len, line_pool);
        if (rv != KEL_SUCCESS) break;
        kel_brigade_cleanup(line); /* the line's buckets go back to the allocator */
        bytes += (kel_off_t)len;
        if (len > 0 && text[len - 1] == '\n') --len;
        printf("%3d %3zu bytes [%.*s]\n", ++lines, len, (int)len, text);
        kel_pool_clear(line_pool);
    }
    if (rv != KEL_SUCCESS) {
        fail("reading a line", rv);
    } else {
        printf("%d lines, %lld bytes\n", lines, (long long)bytes);
    }
    kel_pool_destroy(pool); /* closes the file and frees the brigades with it */
    return rv == KEL_SUCCESS ? 0 : 1;
}
