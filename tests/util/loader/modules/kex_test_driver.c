// SPDX-License-Identifier: MIT
/* A driver module for the module loader's tests. Copies of it are placed along a search path
 * under various names; the address of its one symbol tells which copy was loaded. */
const int kex_test_driver = 7;
