// SPDX-License-Identifier: MIT
/* A module that refers to a function nothing defines: binding every symbol at load time must
 * refuse it. */
int kel_test_function_nobody_defines(void);
int kel_test_module_calls_missing(void);
int kel_test_module_calls_missing(void) {
    return kel_test_function_nobody_defines();
}
