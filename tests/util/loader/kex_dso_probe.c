// SPDX-License-Identifier: MIT
/* Loads modules through the kel-util library it runs with and prints where each came from. The
 * loader's tests copy it, with the libraries, into folder layouts of their own.
 *
 *   kex_dso_probe [-C DIR] REQUEST...
 *
 * REQUEST is dso:MODULE:SYMBOL (the module loader itself), dbd:NAME (an SQL driver) or
 * dbm:NAME:FILE (a DBM type, opening FILE with it). -C changes into DIR once the libraries are
 * loaded, before the first request. For each request one line: "REQUEST PATH", PATH being the
 * file the module's symbol lies in, or "REQUEST error TEXT" with the loader's text. Exit status
 * 0 when every request loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kel_util.h"

static const char *file_of(const void *sym) {
    Dl_info info;
    if (sym == NULL || dladdr(sym, &info) == 0 || info.dli_fname == NULL) return "(unknown)";
    return info.dli_fname;
}

/* Prints the outcome of one request; module is the file name the loader looked for. */
static int report(const char *request, kel_status_t rv, const void *sym, const char *module) {
    if (rv == KEL_SUCCESS || rv == KEL_EALREADY) {
        printf("%s %s\n", request, file_of(sym));
        return 0;
    }
    char why[8192];
    printf("%s error %s\n", request, kex_dso_error(module, why, sizeof why));
    return 1;
}

static int probe(const char *request, kel_pool_t *pool) {
    char spec[1024];
    kel_cpystrn(spec, request, sizeof spec);
    char *kind = spec, *name = strchr(spec, ':'), *rest = NULL;
    if (name == NULL) return report(request, KEL_EINVAL, NULL, "");
    *name++ = '\0';
    if ((rest = strchr(name, ':')) != NULL) *rest++ = '\0';

    if (strcmp(kind, "dso") == 0 && rest != NULL) {
        void *sym = NULL;
        kel_status_t rv = kex_dso_init(pool);
        if (rv == KEL_SUCCESS && (rv = kex_dso_mutex_lock()) == KEL_SUCCESS) {
            rv = kex_dso_load(NULL, &sym, name, rest, pool);
            kex_dso_mutex_unlock();
        }
        return report(request, rv, sym, name);
    }
    if (strcmp(kind, "dbd") == 0) {
        const kel_dbd_driver_t *driver = NULL;
        kel_status_t rv = kel_dbd_init(pool);
        if (rv == KEL_SUCCESS) rv = kel_dbd_get_driver(pool, name, &driver);
        return report(request, rv, driver, kel_psprintf(pool, "kel_dbd_%s-1.so", name));
    }
    if (strcmp(kind, "dbm") == 0 && rest != NULL) {
        kel_dbm_t *db = NULL;
        kel_status_t rv =
            kel_dbm_open_ex(&db, name, rest, KEL_DBM_CREATE, KEL_FPROT_OS_DEFAULT, pool);
        int failed =
            report(request, rv, db ? db->type : NULL, kel_psprintf(pool, "kel_dbm_%s-1.so", name));
        if (db != NULL) kel_dbm_close(db);
        return failed;
    }
    return report(request, KEL_EINVAL, NULL, "");
}

int main(int argc, char **argv) {
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-C") == 0) {
        if (chdir(argv[2]) != 0) {
            perror(argv[2]);
            return 2;
        }
        first = 3;
    }
    kel_pool_t *pool;
    if (kel_pool_create(&pool, NULL) != KEL_SUCCESS) return 2;
    int failed = 0;
    for (int i = first; i < argc; ++i) failed |= probe(argv[i], pool);
    kel_pool_destroy(pool);
    return failed;
}
