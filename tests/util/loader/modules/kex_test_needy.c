// SPDX-License-Identifier: MIT
/* A driver module for the module loader's tests that needs a library of its own
 * (libkex_test_dep.so), which the tests leave where the system loader does not look. */
int kex_test_dep_value(void);

int kex_test_driver(void) {
    return kex_test_dep_value();
}
