// SPDX-License-Identifier: MIT
// Every driver module leaves the process when it is unloaded: nothing it exports (such as a
// GNU-unique template static of the C++ library) may make the dynamic loader keep it for good.
// And the module loader unloads a module only after what its driver left on the root pool.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "kel_dbd.h"
#include "kel_dbm.h"
#include "kel_test.h"

#ifndef KEL_TEST_MODULE_FILES
#error "KEL_TEST_MODULE_FILES must list the paths of the driver modules"
#endif

namespace {

constexpr const char *kModules[] = {KEL_TEST_MODULE_FILES};

// Whether the file at path is mapped into this process.
bool mapped(const std::string &path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > path.size() &&
            line.compare(line.size() - path.size() - 1, std::string::npos, " " + path) == 0)
            return true;
    }
    return false;
}

// How many of the driver modules are mapped into this process.
long modules_mapped() {
    return std::count_if(std::begin(kModules), std::end(kModules), [](const char *file) {
        return mapped(std::filesystem::canonical(file).string());
    });
}

class ModuleUnloadTest : public kel::test::PoolTest {};

TEST_F(ModuleUnloadTest, EveryModuleLeavesTheProcessWhenUnloaded) {
    ASSERT_GT(std::size(kModules), 0u);
    for (const char *file : kModules) {
        SCOPED_TRACE(file);
        const std::string path = std::filesystem::canonical(file).string();
        ASSERT_FALSE(mapped(path)) << "loaded before the test";
        // Twice: a module unloaded once loads again from scratch and goes again.
        for (int round = 0; round < 2; ++round) {
            kel_dso_handle_t *h = nullptr;
            char why[512];
            ASSERT_EQ(kel_dso_load(&h, path.c_str(), pool_), KEL_SUCCESS)
                << kel_dso_error(h, why, sizeof why);
            EXPECT_TRUE(mapped(path));
            ASSERT_EQ(kel_dso_unload(h), KEL_SUCCESS);
            EXPECT_FALSE(mapped(path)) << "still mapped after its unload";
        }
    }
}

// The loader keeps its modules in its root pool. What the drivers make in that pool (an open
// connection with a statement, an open database file) registers cleanups that call into the
// modules, so the modules must go after those cleanups, not before them.
TEST(ModuleLoaderUnloadTest, DriverObjectsOnTheRootPoolGoBeforeTheirModules) {
    kel::test::TempDir dir;
    kel_pool_t *root = nullptr;
    ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kel_dbd_init(root), KEL_SUCCESS);
    const kel_dbd_driver_t *driver = nullptr;
    ASSERT_EQ(kel_dbd_get_driver(root, "sqlite3", &driver), KEL_SUCCESS);
    kel_dbd_t *db = nullptr;
    ASSERT_EQ(kel_dbd_open(driver, root, dir.file("shop.db").c_str(), &db), KEL_SUCCESS);
    kel_dbd_prepared_t *statement = nullptr;
    ASSERT_EQ(kel_dbd_prepare(driver, root, db, "SELECT 1", nullptr, &statement), 0);
    kel_dbm_t *dbm = nullptr;
    ASSERT_EQ(kel_dbm_open_ex(&dbm, "gdbm", dir.file("shop.gdbm").c_str(), KEL_DBM_CREATE,
                              KEL_FPROT_OS_DEFAULT, root),
              KEL_SUCCESS);
    EXPECT_EQ(modules_mapped(), 2);
    kel_pool_destroy(root);  // the statement, connection and file close, then the modules go
    EXPECT_EQ(modules_mapped(), 0);
}

}  // namespace
