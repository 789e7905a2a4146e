// SPDX-License-Identifier: MIT
/* A library the needy test module is linked against; the loader's tests leave it out of every
 * folder they search, as a driver's client library may be missing on a machine. */
int kex_test_dep_value(void) {
    return 7;
}
