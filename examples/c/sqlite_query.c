// SPDX-License-Identifier: MIT
/* SQL through the driver front end and its portable prepared statements: loads the sqlite3
 * driver, makes a table in the database file DB, inserts rows in one transaction through a
 * prepared statement (values bound as parameters, never pasted into the text), then selects
 * with another prepared statement and reads each row's columns as text and as numbers.
 *
 *   sqlite_query DB */
#include <stdio.h>

#include "kel_util.h"

struct db {
    const kel_dbd_driver_t *driver;
    kel_dbd_t *handle;
    kel_pool_t *pool;
};

/* Reports a database failure with the database's own text. */
static int fail_db(struct db *db, int rc, const char *what) {
    fprintf(stderr, "sqlite_query: %s: %s\n", what, kel_dbd_error(db->driver, db->handle, rc));
    return rc;
}

static int fill(struct db *db) {
    static const struct {
        const char *name;
        int stock;
        double price;
    } fruit[] = {
        {"apple", 12, 0.40}, {"banana", 30, 0.25}, {"cherry", 250, 0.05}, {"fig", 0, 1.10}};
    int changed = 0;
    int rc = kel_dbd_query(db->driver, db->handle, &changed, "DROP TABLE IF EXISTS fruit");
    if (rc == 0)
        rc = kel_dbd_query(db->driver, db->handle, &changed,
                           "CREATE TABLE fruit (name TEXT, stock INTEGER, price REAL)");
    if (rc != 0) return fail_db(db, rc, "making the table");

    /* %s, %d and %lf: the argument types, as for printf; the driver gets its own placeholders. */
    kel_dbd_prepared_t *insert;
    rc = kel_dbd_prepare(db->driver, db->pool, db->handle,
                         "INSERT INTO fruit (name, stock, price) VALUES (%s, %d, %lf)", NULL,
                         &insert);
    if (rc != 0) return fail_db(db, rc, "preparing the insert");
    kel_dbd_transaction_t *trans = NULL;
    rc = kel_dbd_transaction_start(db->driver, db->pool, db->handle, &trans);
    if (rc != 0) return fail_db(db, rc, "starting a transaction");
    for (size_t i = 0; rc == 0 && i < sizeof fruit / sizeof fruit[0]; ++i) {
        /* The b forms take a pointer to each value, of the type its conversion names. */
        rc = kel_dbd_pvbquery(db->driver, db->pool, db->handle, &changed, insert, fruit[i].name,
                              &fruit[i].stock, &fruit[i].price);
    }
    if (rc != 0) fail_db(db, rc, "inserting a row"); /* the transaction then rolls back */
    int end = kel_dbd_transaction_end(db->driver, db->pool, trans);
    if (rc == 0 && end != 0) return fail_db(db, end, "committing");
    if (rc == 0) printf("inserted %zu rows in one transaction\n", sizeof fruit / sizeof fruit[0]);
    return rc;
}

static int show(struct db *db, int at_least) {
    kel_dbd_prepared_t *select;
    int rc = kel_dbd_prepare(db->driver, db->pool, db->handle,
                             "SELECT name, stock, price FROM fruit WHERE stock >= %d ORDER BY name",
                             NULL, &select);
    if (rc != 0) return fail_db(db, rc, "preparing the select");
    /* The v forms take the values as text. */
    kel_dbd_results_t *res = NULL;
    const char *limit = kel_psprintf(db->pool, "%d", at_least);
    rc = kel_dbd_pvselect(db->driver, db->pool, db->handle, &res, select, 0, limit);
    if (rc != 0) return fail_db(db, rc, "selecting");

    printf("fruit with at least %d in stock (%d columns):\n", at_least,
           kel_dbd_num_cols(db->driver, res));
    kel_dbd_row_t *row = NULL;
    while ((rc = kel_dbd_get_row(db->driver, db->pool, res, &row, -1)) == 0) {
        int stock = 0;
        double price = 0;
        kel_status_t rv = kel_dbd_datum_get(db->driver, row, 1, KEL_DBD_TYPE_INT, &stock);
        if (rv == KEL_SUCCESS)
            rv = kel_dbd_datum_get(db->driver, row, 2, KEL_DBD_TYPE_DOUBLE, &price);
        if (rv != KEL_SUCCESS) return fail_db(db, rv, "reading a row");
        printf("  %-8s %4d at %.2f, worth %.2f\n", kel_dbd_get_entry(db->driver, row, 0), stock,
               price, stock * price);
    }
    return rc == KEL_DBD_NO_ROW ? 0 : fail_db(db, rc, "reading the rows");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sqlite_query DB\n");
        return 2;
    }
    struct db db = {NULL, NULL, NULL};
    char text[4096];
    kel_status_t rv = kel_pool_create(&db.pool, NULL);
    if (rv == KEL_SUCCESS) rv = kel_dbd_init(db.pool);
    if (rv == KEL_SUCCESS) rv = kel_dbd_get_driver(db.pool, "sqlite3", &db.driver);
    if (rv != KEL_SUCCESS) {
        /* The module loader says where it looked and why nothing loaded. */
        fprintf(stderr, "sqlite_query: loading the sqlite3 driver: %s\n",
                rv == KEL_EMODULE ? kex_dso_error("kel_dbd_sqlite3-1.so", text, sizeof text)
                                  : kel_strerror(rv, text, sizeof text));
        if (db.pool) kel_pool_destroy(db.pool);
        return 1;
    }
    const char *error = NULL;
    rv = kel_dbd_open_ex(db.driver, db.pool, argv[1], &db.handle, &error);
    if (rv != KEL_SUCCESS) {
        fprintf(stderr, "sqlite_query: opening %s: %s\n", argv[1],
                error ? error : kel_strerror(rv, text, sizeof text));
        kel_pool_destroy(db.pool);
        return 1;
    }
    int rc = fill(&db);
    if (rc == 0) rc = show(&db, 10);
    kel_dbd_close(db.driver, db.handle);
    kel_pool_destroy(db.pool);
    return rc == 0 ? 0 : 1;
}
