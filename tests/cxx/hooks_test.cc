// SPDX-License-Identifier: MIT
// Hooks through the C++ interface: typed hook lists sorted by their entries' named
// predecessors, successors and order numbers, optional hooks, and optional functions found by
// name, all with their names copied into the global pool.
#include <string>
#include <vector>

#include "cxx_test.h"
#include "kel_hooks.hpp"
#include "kel_optional_hooks.hpp"

// Registers plain functions in hook lists, sorts them, and runs them to see the resulting order.
// The global pool, the current module name and the registered lists are process-wide, so the
// fixture sets the pool before each test and resets the state afterwards. A module name has to be
// set before its entry is added, since the constraints of other entries refer to it, and sort_all
// has to run before the order of a list means anything.
#define CxxHooks KEL_CXX_SUITE(CxxHooks)

namespace {

// The hooks are plain functions and cannot capture the fixture, so they record through this
// pointer. It is valid only between SetUp and TearDown.
std::vector<std::string> *g_calls = nullptr;
void hook_a(std::string *who) {
    g_calls->push_back("a:" + *who);
}
void hook_b(std::string *who) {
    g_calls->push_back("b:" + *who);
}
void hook_c(std::string *who) {
    g_calls->push_back("c:" + *who);
}
void hook_d(std::string *who) {
    g_calls->push_back("d:" + *who);
}
int twice(int n) {
    return 2 * n;
}

class CxxHooks : public kel::test::CxxPoolTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; the wrapper stops
        // this one too, before a pool that may not exist is made global.
        ASSERT_NO_FATAL_FAILURE(CxxPoolTest::SetUp());
        kel::hooks::set_global_pool(pool_);
        g_calls = &calls_;
    }
    void TearDown() override {
        // All of this outlives a single test if left set. The global pool and g_calls in
        // particular would point into a fixture that is about to be destroyed.
        kel::hooks::deregister_all();
        kel::hooks::set_debug(false);
        kel_hook_debug_current = nullptr;
        kel::hooks::set_global_pool(nullptr);
        g_calls = nullptr;
    }
    // Adds fn as module's entry.
    template <typename List, typename Fn>
    void add(List &list, const char *module, Fn *fn,
             std::initializer_list<std::string_view> pred = {},
             std::initializer_list<std::string_view> succ = {}, int order = 0) {
        // The name is a temporary that is gone after this statement, so the checks on module names
        // also show that the list does not rely on the caller's string.
        ASSERT_TRUE(kel::hooks::set_current_module(std::string(module)).ok());
        ASSERT_TRUE(list.add(fn, pred, succ, order).ok());
    }
    std::vector<std::string> calls_;
};

TEST_F(CxxHooks, ListsSortByTheirConstraints) {
    auto list = kel::hooks::List<void(std::string *)>::create(std::string("request"));
    KEL_ASSERT_OK(list);
    add(*list, "a", hook_a);
    // Constraints outrank order numbers: by number alone a and b (0) would come before d (5) and c
    // (10), yet d has to precede a, and c has to precede b. Nothing ties a to c, so their numbers
    // put a first, giving d a c b.
    add(*list, "b", hook_b, {"c"});
    add(*list, "c", hook_c, {}, {}, 10);
    add(*list, "d", hook_d, {}, {"a"}, 5);
    ASSERT_EQ(list->size(), 4u);
    // Before sorting, entries stand in the order they were added, so index 1 is b and index 3 is
    // d.
    EXPECT_EQ(std::string(list->begin()[1].before()[0]), "c");
    EXPECT_EQ(std::string(list->begin()[3].after()[0]), "a");

    kel::hooks::set_debug(true);
    // The debug trace goes to stdout, so the capture has to surround the sort.
    testing::internal::CaptureStdout();
    kel::hooks::sort_all();
    const std::string trace = testing::internal::GetCapturedStdout();
    // d before a (its successor), c before b (its predecessor), else by order number.
    EXPECT_EQ(trace, "Sorting request: d a c b\n");
    std::string who = "x";
    for (const auto &entry : *list) entry.func(&who);
    EXPECT_EQ(calls_, (std::vector<std::string>{"d:x", "a:x", "c:x", "b:x"}));
    EXPECT_EQ(std::string(list->begin()->module_name), "d");
}

TEST_F(CxxHooks, OptionalHooksAndFunctions) {
    ASSERT_TRUE(kel::hooks::set_current_module("late").ok());
    // Added first but naming "early" as its predecessor, so only the sort can make hook_a run
    // before it.
    ASSERT_TRUE(kel::hooks::optional_hook_add("opt", hook_b, {"early"}).ok());
    ASSERT_TRUE(kel::hooks::set_current_module("early").ok());
    ASSERT_TRUE(kel::hooks::optional_hook_add("opt", hook_a).ok());
    kel::hooks::sort_all();
    auto entries = kel::hooks::optional_hook<void(std::string *)>("opt");
    ASSERT_EQ(entries.size(), 2u);
    std::string who = "o";
    for (const auto &entry : entries) entry.func(&who);
    EXPECT_EQ(calls_, (std::vector<std::string>{"a:o", "b:o"}));
    EXPECT_TRUE(kel::hooks::optional_hook<void()>("none").empty());

    ASSERT_TRUE(kel::hooks::publish(std::string("twice"), twice).ok());
    auto *fn = kel::hooks::retrieve<int(int)>("twice");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(21), 42);
    // The signature is spelled out because nullptr gives nothing to deduce it from. Publishing
    // null makes the name read as not found.
    ASSERT_TRUE(kel::hooks::publish<int(int)>("twice", nullptr).ok());
    EXPECT_EQ(kel::hooks::retrieve<int(int)>("twice"), nullptr);
}

TEST_F(CxxHooks, NothingWithoutAGlobalPool) {
    kel::hooks::set_global_pool(nullptr);
    EXPECT_EQ(kel::hooks::List<void()>::create("x").error(), KEL_EINVAL);
    EXPECT_EQ(kel::hooks::set_current_module("m").code(), KEL_EINVAL);
    EXPECT_EQ(kel::hooks::publish("twice", twice).code(), KEL_EINVAL);
    EXPECT_EQ(kel::hooks::optional_hook_add("opt", hook_a).code(), KEL_EINVAL);
}

TEST_F(CxxHooks, DeregisteredListsReadEmpty) {
    auto list = kel::hooks::List<void(std::string *)>::create("gone");
    KEL_ASSERT_OK(list);
    add(*list, "a", hook_a);
    kel::hooks::sort_all();
    kel::hooks::deregister_all();
    EXPECT_EQ(list->size(), 0u);
    // The global pool is still set here, so the refusal comes from the deregistration.
    EXPECT_EQ(list->add(hook_b).code(), KEL_EINVAL);
}

}  // namespace
