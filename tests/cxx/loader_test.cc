// SPDX-License-Identifier: MIT
// The module loader and the version through the C++ interface.
#include <string>

#include "cxx_test.h"
#include "kel_dbd.h"
#include "kex_dso.hpp"
#include "kex_version.hpp"

// Checks that the library reports the version its headers declare, and that the loader finds a
// driver module, shares it between loads and reports failures by status. Loading depends on init
// having run first.
#define CxxLoader KEL_CXX_SUITE(CxxLoader)

namespace {

TEST(CxxLoader, VersionIsTheHeadersOne) {
    const kex_version_t v = kel::version();
    EXPECT_EQ(v.major, kel::kHeaderVersion.major);
    EXPECT_EQ(v.minor, kel::kHeaderVersion.minor);
    EXPECT_EQ(v.patch, kel::kHeaderVersion.patch);
    EXPECT_EQ(kel::version_string(), KEX_VERSION_STRING);
}

TEST(CxxLoader, LoadsAModuleOnceAndTypesItsSymbol) {
    auto pool = kel::Pool::create();
    KEL_ASSERT_OK(pool);
    // Has to stay ahead of init, which is what makes loading possible.
    EXPECT_EQ(kel::loader::load<void *>(*pool, "kel_dbd_sqlite3-1.so", "x").error(), KEL_EINVAL)
        << "before init";
    ASSERT_TRUE(kel::loader::init(*pool).ok());
    ASSERT_TRUE(kel::loader::lock().ok());
    auto first = kel::loader::load<const kel_dbd_driver_t *>(*pool, "kel_dbd_sqlite3-1.so",
                                                             "kel_dbd_sqlite3_driver");
    auto again = kel::loader::load<const kel_dbd_driver_t *>(*pool, "kel_dbd_sqlite3-1.so",
                                                             "kel_dbd_sqlite3_driver");
    // Released before the results are checked, since a failed assertion returns from the test and
    // would leave the loader locked.
    ASSERT_TRUE(kel::loader::unlock().ok());
    KEL_ASSERT_OK(first);
    KEL_ASSERT_OK(again);
    EXPECT_FALSE(first->loaded_before);
    EXPECT_TRUE(again->loaded_before);
    // The second load reports the module as loaded before and yields the same symbol address.
    EXPECT_EQ(first->value, again->value);
    EXPECT_EQ(std::string(first->value->name), "sqlite3");
    // A name with a path in it is refused as invalid, while a plain name that cannot be loaded is
    // KEL_EMODULE.
    EXPECT_EQ(kel::loader::load<void *>(*pool, "../kel_dbd_sqlite3-1.so", "x").error(), KEL_EINVAL);
    EXPECT_EQ(kel::loader::load<void *>(*pool, "kel_no_such_module-1.so", "x").error(),
              KEL_EMODULE);
    EXPECT_NE(kel::loader::error("kel_no_such_module-1.so").find("kel_no_such_module-1.so"),
              std::string::npos)
        << kel::loader::error("kel_no_such_module-1.so");
}

}  // namespace
