// SPDX-License-Identifier: MIT
// What the SQL suites of the C++ interface share, whatever the driver.
#ifndef KEL_TESTS_CXX_DBD_SUPPORT_H
#define KEL_TESTS_CXX_DBD_SUPPORT_H

#include <string>
#include <vector>

#include "cxx_test.h"
#include "kel_dbd.hpp"

namespace kel::test {

// The text of the first column of every row, read in order; failures show in the test with
// the driver's text.
inline std::vector<std::string> first_column(const kel::dbd::Connection &conn,
                                             kel::Result<kel::dbd::Results> res) {
    std::vector<std::string> out;
    EXPECT_TRUE(res.has_value()) << conn.error_text(res.error());
    if (!res) return out;
    for (auto row : *res) {
        auto text = row.get<std::string_view>(0);
        out.push_back(text ? std::string(*text) : "<" + text.error().message() + ">");
    }
    EXPECT_TRUE(res->status().ok()) << conn.error_text(res->status());
    return out;
}

}  // namespace kel::test

#endif  // KEL_TESTS_CXX_DBD_SUPPORT_H
