// SPDX-License-Identifier: MIT
// The records of the driver module the front-end tests load: a connection shows the test what
// the driver was called with.
#ifndef KEL_TESTS_UTIL_DBD_TEST_DRIVER_H
#define KEL_TESTS_UTIL_DBD_TEST_DRIVER_H

#include "kel_dbd.h"

// The last operation the driver ran, with its arguments in the order it got them (pointers in
// ptr, numbers in num) and what it returned.
struct TestCall {
    const char *op;
    const void *ptr[8];
    long long num[4];
    int nptr;
    long long result; /* the result, a pointer result as its address */
};

// What one loaded copy of the module has seen.
struct TestState {
    int init_calls;
    kel_pool_t *init_pool;
    int transaction_ends;
    TestCall last;
};

// Parameter texts of open: "fail" (no connection), "check=ok", "check=notimpl", "check=fail".
struct kel_dbd_t {
    TestState *state;
    const char *params;
    int closes;
    char error[64];
};

struct kel_dbd_transaction_t {
    int mode;
    int ends;
};

struct kel_dbd_prepared_t {
    const char *query;
    const char *label;
    int nargs;
    int nvals;
    const kel_dbd_type_e *types;
};

// The status check_conn returns for "check=fail", and the results every forwarding operation
// returns, one per operation, so a test can tell them apart.
#define TEST_DRIVER_CHECK_FAILURE KEL_ECONNREFUSED
#define TEST_DRIVER_RESULT 4200

#endif  // KEL_TESTS_UTIL_DBD_TEST_DRIVER_H
