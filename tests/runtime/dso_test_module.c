// SPDX-License-Identifier: MIT
/* A module for the module-loading tests: one function and one datum to look up. */
int kel_test_module_answer(void);
int kel_test_module_answer(void) {
    return 42;
}

const char kel_test_module_name[] = "good";
