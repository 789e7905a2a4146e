// SPDX-License-Identifier: MIT
/* A memcache client over one or more servers: stores a few values (each key goes to one server
 * by its hash), reads one back, fetches several at once with a multi-get (one request per
 * server, all sent before any reply is read), counts with incr, and deletes.
 *
 *   memcache_multiget HOST:PORT[,HOST:PORT...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kel_util.h"

#define MAX_SERVERS 8

static int fail(const char *what, kel_status_t rv) {
    char text[256];
    fprintf(stderr, "memcache_multiget: %s: %s\n", what, kel_strerror(rv, text, sizeof text));
    return 1;
}

/* Adds every server of the comma-separated list to the client. */
static kel_status_t add_servers(kel_memcache_t *mc, char *list, kel_pool_t *pool) {
    char *last;
    for (char *item = kel_strtok(list, ",", &last); item; item = kel_strtok(NULL, ",", &last)) {
        char *colon = strrchr(item, ':');
        if (colon == NULL) return KEL_EINVAL;
        *colon = '\0';
        if (item[0] == '[' && colon[-1] == ']') { /* an IPv6 address: [::1]:11211 */
            ++item;
            colon[-1] = '\0';
        }
        kel_memcache_server_t *server;
        /* No connection made yet (min 0), at most 4 at a time, idle ones kept for 60 s. */
        kel_status_t rv = kel_memcache_server_create(pool, item, (kel_port_t)atoi(colon + 1), 0, 1,
                                                     4, 60 * 1000000, &server);
        if (rv == KEL_SUCCESS) rv = kel_memcache_add_server(mc, server);
        if (rv != KEL_SUCCESS) return rv;
    }
    return KEL_SUCCESS;
}

static kel_status_t store(kel_memcache_t *mc) {
    static const char *const pairs[][2] = {
        {"kel-example:apple", "red"},
        {"kel-example:banana", "yellow"},
        {"kel-example:cherry", "dark red"},
        {"kel-example:count", "41"},
    };
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        /* No expiry (0) and no flags. */
        kel_status_t rv = kel_memcache_set(mc, pairs[i][0], pairs[i][1], strlen(pairs[i][1]), 0, 0);
        if (rv != KEL_SUCCESS) return rv;
    }
    /* Gone from an earlier run, so the multi-get below misses it. */
    kel_status_t rv = kel_memcache_delete(mc, "kel-example:durian", 0);
    if (rv != KEL_SUCCESS && rv != KEL_NOTFOUND) return rv;
    printf("stored %zu values\n", sizeof pairs / sizeof pairs[0]);
    return KEL_SUCCESS;
}

static kel_status_t fetch(kel_memcache_t *mc, kel_pool_t *pool) {
    char *value;
    kel_size_t len;
    kel_status_t rv = kel_memcache_getp(mc, pool, "kel-example:banana", &value, &len, NULL);
    if (rv != KEL_SUCCESS) return rv;
    printf("banana: %s (%zu bytes)\n", value, len);

    static const char *const keys[] = {"kel-example:apple", "kel-example:cherry",
                                       "kel-example:durian", "kel-example:count"};
    kel_hash_t *values = NULL;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
        kel_memcache_add_multget_key(pool, keys[i], &values);
    /* The work goes in a pool of its own, cleared before the call returns. */
    kel_pool_t *scratch;
    if ((rv = kel_pool_create(&scratch, pool)) != KEL_SUCCESS) return rv;
    rv = kel_memcache_multgetp(mc, scratch, pool, values);
    kel_pool_destroy(scratch);
    if (rv != KEL_SUCCESS) return rv;
    printf("multi-get of %zu keys:\n", sizeof keys / sizeof keys[0]);
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        const kel_memcache_value_t *v = kel_hash_get(values, keys[i], KEL_HASH_KEY_STRING);
        if (v->status == KEL_SUCCESS)
            printf("  %s = %s\n", v->key, v->data ? v->data : "");
        else if (v->status == KEL_NOTFOUND)
            printf("  %s is not there\n", v->key);
        else
            return v->status;
    }

    kel_uint32_t count;
    if ((rv = kel_memcache_incr(mc, "kel-example:count", 1, &count)) != KEL_SUCCESS) return rv;
    printf("count after incr: %u\n", count);
    if ((rv = kel_memcache_delete(mc, "kel-example:apple", 0)) != KEL_SUCCESS) return rv;
    rv = kel_memcache_getp(mc, pool, "kel-example:apple", &value, &len, NULL);
    printf("apple after delete: %s\n", rv == KEL_NOTFOUND ? "not there" : "still there");
    return rv == KEL_NOTFOUND ? KEL_SUCCESS : rv;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: memcache_multiget HOST:PORT[,HOST:PORT...]\n");
        return 2;
    }
    kel_pool_t *pool;
    kel_status_t rv = kel_pool_create(&pool, NULL);
    if (rv != KEL_SUCCESS) return fail("making a pool", rv);
    kel_memcache_t *mc;
    rv = kel_memcache_create(pool, MAX_SERVERS, 0, &mc);
    if (rv == KEL_SUCCESS) rv = add_servers(mc, kel_pstrdup(pool, argv[1]), pool);
    if (rv != KEL_SUCCESS) {
        fail(argv[1], rv);
    } else {
        rv = store(mc);
        if (rv == KEL_SUCCESS) rv = fetch(mc, pool);
        if (rv != KEL_SUCCESS) fail("talking to the servers", rv);
    }
    kel_pool_destroy(pool); /* closes the connections */
    return rv == KEL_SUCCESS ? 0 : 1;
}
