// SPDX-License-Identifier: MIT
// Loadable modules: loading, symbol lookup, the loader's error texts, immediate binding, and
// unloading at once or with the pool.
#include <dlfcn.h>

#include <string>

#include "kel_test.h"

namespace {

// Modules are loaded through the kel_dso calls, and the outcome is checked both by the returned
// status and by asking the system's loader whether the file is in the process. The tests cover
// lookups, failed loads whose handle carries the error text, and the ways a module goes: by an
// explicit unload, with its pool, or after the last of several loads is undone.
constexpr const char kGood[] = KEL_TEST_DSO_GOOD;
constexpr const char kUnresolved[] = KEL_TEST_DSO_UNRESOLVED;

// Whether the module at path is in the process now (asking does not load it).
bool is_loaded(const char *path) {
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // A successful query adds a reference to the module; without this dlclose the question itself
    // would keep it loaded.
    if (h) dlclose(h);
    return h != nullptr;
}

std::string error_of(kel_dso_handle_t *h) {
    char buf[512];
    return kel_dso_error(h, buf, sizeof buf);
}

using DsoTest = kel::test::PoolTest;

TEST_F(DsoTest, LoadAndLookUpSymbols) {
    kel_dso_handle_t *h = nullptr;
    ASSERT_EQ(kel_dso_load(&h, kGood, pool_), KEL_SUCCESS) << error_of(h);
    EXPECT_TRUE(is_loaded(kGood));

    kel_dso_handle_sym_t fn = nullptr;
    ASSERT_EQ(kel_dso_sym(&fn, h, "kel_test_module_answer"), KEL_SUCCESS);
    // A lookup gives a bare address: a function must be cast to its type before the call, while
    // for the array below the address is already its first character.
    EXPECT_EQ(reinterpret_cast<int (*)(void)>(fn)(), 42);
    kel_dso_handle_sym_t name = nullptr;
    ASSERT_EQ(kel_dso_sym(&name, h, "kel_test_module_name"), KEL_SUCCESS);
    EXPECT_STREQ(static_cast<const char *>(name), "good");

    // Starts non-null, so the null check below proves that the failed lookup wrote to it.
    kel_dso_handle_sym_t missing = reinterpret_cast<void *>(1);
    EXPECT_EQ(kel_dso_sym(&missing, h, "kel_test_no_such_symbol"), KEL_ESYMNOTFOUND);
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(error_of(h).find("kel_test_no_such_symbol"), std::string::npos) << error_of(h);
}

TEST_F(DsoTest, FailedLoadKeepsTheLoadersText) {
    const std::string path = "/nonexistent-dir/kel_no_module.so";
    kel_dso_handle_t *h = nullptr;
    EXPECT_EQ(kel_dso_load(&h, path.c_str(), pool_), KEL_EMODULE);
    // The handle is set even though the load failed, since the error text is read through it.
    ASSERT_NE(h, nullptr);
    EXPECT_NE(error_of(h).find(path), std::string::npos) << error_of(h);
    kel_dso_handle_sym_t sym;
    // With no module behind the handle the lookup is refused as KEL_EINVAL, not reported as a
    // missing symbol.
    EXPECT_EQ(kel_dso_sym(&sym, h, "anything"), KEL_EINVAL);
}

TEST_F(DsoTest, EverySymbolIsBoundAtLoad) {
    kel_dso_handle_t *h = nullptr;
    // Nothing here calls the function with the missing reference, so lazy binding would let this
    // load succeed; the failure shows that symbols are resolved at once.
    EXPECT_EQ(kel_dso_load(&h, kUnresolved, pool_), KEL_EMODULE);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(error_of(h).find("kel_test_function_nobody_defines"), std::string::npos)
        << error_of(h);
    EXPECT_FALSE(is_loaded(kUnresolved));
}

TEST_F(DsoTest, ErrorTextIsCutToTheBuffer) {
    kel_dso_handle_t *h = nullptr;
    ASSERT_EQ(kel_dso_load(&h, "/nonexistent-dir/x.so", pool_), KEL_EMODULE);
    // Six bytes hold five characters and the terminator, so the text that begins with the path is
    // cut to "/none".
    char buf[6] = "?????";
    EXPECT_EQ(kel_dso_error(h, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "/none");
    // A handle without a failure has a text too.
    ASSERT_EQ(kel_dso_load(&h, kGood, pool_), KEL_SUCCESS);
    EXPECT_FALSE(error_of(h).empty());
}

TEST_F(DsoTest, UnloadAtOnceAndWithThePool) {
    kel_dso_handle_t *h = nullptr;
    ASSERT_EQ(kel_dso_load(&h, kGood, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_dso_unload(h), KEL_SUCCESS);
    EXPECT_FALSE(is_loaded(kGood));
    kel_dso_handle_sym_t sym;
    EXPECT_EQ(kel_dso_sym(&sym, h, "kel_test_module_answer"), KEL_EINVAL);

    kel_pool_t *sub;
    ASSERT_EQ(kel_pool_create(&sub, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_dso_load(&h, kGood, sub), KEL_SUCCESS);
    EXPECT_TRUE(is_loaded(kGood));
    // No explicit unload comes first: destroying the pool given to the load must take the module
    // out.
    kel_pool_destroy(sub);
    EXPECT_FALSE(is_loaded(kGood));
}

TEST_F(DsoTest, TwoLoadsKeepTheModuleUntilBothGo) {
    kel_dso_handle_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(kel_dso_load(&a, kGood, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_dso_load(&b, kGood, pool_), KEL_SUCCESS);
    // The loader counts the loads of a file, so undoing one leaves the module mapped and lookups
    // through b still work.
    ASSERT_EQ(kel_dso_unload(a), KEL_SUCCESS);
    EXPECT_TRUE(is_loaded(kGood));
    kel_dso_handle_sym_t fn = nullptr;
    ASSERT_EQ(kel_dso_sym(&fn, b, "kel_test_module_answer"), KEL_SUCCESS);
    EXPECT_EQ(reinterpret_cast<int (*)(void)>(fn)(), 42);
    ASSERT_EQ(kel_dso_unload(b), KEL_SUCCESS);
    EXPECT_FALSE(is_loaded(kGood));
}

}  // namespace
