// SPDX-License-Identifier: MIT
// Helpers of the SQL driver tests: the front end set up once per process, and the connection
// text a PostgreSQL fixture wrote for its server.
#ifndef KEL_TESTS_MODULES_DBD_DBD_TEST_SUPPORT_H
#define KEL_TESTS_MODULES_DBD_DBD_TEST_SUPPORT_H

#include <stdlib.h>

#include <fstream>
#include <string>

#include "kel_dbd.h"

namespace kel::test {

// The front end lives for the whole process.
inline kel_pool_t *dbd_process_root() {
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        kel_dbd_init(p);
        return p;
    }();
    return root;
}

// The folder BUILD/tests/NAME, where the fixture of that name keeps its state.
inline std::string fixture_state_dir(const char *name) {
    const char *build = getenv("KEL_TEST_BUILD_DIR");
    return std::string(build ? build : ".") + "/tests/" + name;
}

// The first line of a file: the connection text a fixture wrote ("" when there is none).
inline std::string first_line(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace kel::test

#endif  // KEL_TESTS_MODULES_DBD_DBD_TEST_SUPPORT_H
