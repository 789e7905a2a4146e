// SPDX-License-Identifier: MIT
/* A first look at kel-util from C: a pool, some text, a hash table, a file in a temporary
 * folder, and the library's version.
 *
 *   first_look */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kel_util.h"

static int fail(const char *what, kel_status_t rv) {
    char msg[256];
    // The %pm conversion is handed the address of the status, not its value.
    kel_snprintf(msg, sizeof msg, "%pm", &rv);
    fprintf(stderr, "first_look: %s: %s\n", what, msg);
    return 1;
}

int main(void) {
    kel_pool_t *pool;
    kel_status_t rv = kel_pool_create(&pool, NULL);
    if (rv != KEL_SUCCESS) return fail("making a pool", rv);

    kex_version_t v;
    kex_version(&v);
    printf("kel-util %s (version record %d.%d.%d)\n", kex_version_string(), v.major, v.minor,
           v.patch);

    kel_hash_t *colours = kel_hash_make(pool);
    kel_hash_set(colours, "sky", KEL_HASH_KEY_STRING, "blue");
    kel_hash_set(colours, "grass", KEL_HASH_KEY_STRING, "green");
    printf("a hash table of %u entries: the sky is %s\n", kel_hash_count(colours),
           (const char *)kel_hash_get(colours, "sky", KEL_HASH_KEY_STRING));

    // A writable array, because mkdtemp replaces the six X's in place; path and the final rmdir
    // then use the real name.
    char dir[] = "/tmp/kel-first-look-XXXXXX";
    if (mkdtemp(dir) == NULL) return fail("making a temporary folder", errno);
    const char *path = kel_pstrcat(pool, dir, "/hello.txt", (char *)NULL);
    kel_file_t *f;
    // Read access is asked for too, since the same handle reads the text back.
    rv = kel_file_open(&f, path,
                       KEL_FOPEN_WRITE | KEL_FOPEN_CREATE | KEL_FOPEN_READ | KEL_FOPEN_DELONCLOSE,
                       KEL_FPROT_OS_DEFAULT, pool);
    if (rv != KEL_SUCCESS) return fail(path, rv);
    const char *text = kel_psprintf(pool, "written at %lld s since the epoch\n",
                                    (long long)kel_time_sec(kel_time_now()));
    rv = kel_file_write_full(f, text, strlen(text), NULL);
    // The write leaves the position after the text, so without going back to offset 0 the read
    // would start at the end.
    kel_off_t at = 0;
    if (rv == KEL_SUCCESS) rv = kel_file_seek(f, KEL_SET, &at);
    if (rv != KEL_SUCCESS) return fail("writing the file", rv);
    char buf[128];
    // Goes in as the room, 127 bytes with one kept for the terminator, and comes out as the count
    // read: 40 for a ten-digit time, so buf[40] ends the string.
    kel_size_t n = sizeof buf - 1;
    rv = kel_file_read(f, buf, &n);
    if (rv != KEL_SUCCESS) return fail("reading it back", rv);
    buf[n] = '\0';
    printf("a file read back: %s", buf);
    // Closing deletes the file, which must happen first because rmdir removes only an empty
    // folder.
    kel_file_close(f);
    rmdir(dir);

    kel_pool_destroy(pool);
    return 0;
}
