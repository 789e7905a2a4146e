// SPDX-License-Identifier: MIT
// Tests of hook sorting (orders, predecessors, successors, cycles and the trace), optional
// hooks and optional functions.
#include <stdio.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "kel_hooks.h"
#include "kel_optional_hooks.h"
#include "kel_test.h"

namespace {

// Collects what the library prints on standard output while it lives.
class StdoutCapture {
  public:
    // The redirection works on the file descriptor, so it catches whatever goes through stdout
    // without the library's help. The flush comes first, because text still buffered from before
    // would otherwise land in the capture file.
    StdoutCapture() {
        fflush(stdout);
        file_ = tmpfile();
        saved_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    // Puts standard output back even when a test leaves its scope without calling text().
    ~StdoutCapture() { restore(); }
    // Ends the capture and returns what was written so far. Later output goes to the real standard
    // output; a second call rewinds and returns the same text.
    std::string text() {
        restore();
        std::string out;
        rewind(file_);
        // c is an int so that EOF stays distinct from a byte of value 0xFF.
        for (int c; (c = fgetc(file_)) != EOF;) out.push_back(static_cast<char>(c));
        return out;
    }

  private:
    // The flush must precede dup2: buffered text belongs to the capture and has to be written
    // while the descriptor still points at the temporary file. Setting saved_ to -1 makes further
    // calls do nothing, so text() and the destructor can both call this.
    void restore() {
        if (saved_ < 0) return;
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    FILE *file_;
    // Duplicate of the original standard output, or -1 once it has been put back.
    int saved_;
};

// One hook entry in a form that is easy to write in a table. An empty pre or succ becomes a null
// pointer in the real entry, not an empty list.
struct EntrySpec {
    const char *module;
    int order;
    std::vector<const char *> pre;
    std::vector<const char *> succ;
};

// Two functions with distinct addresses; the tests compare the addresses and do not call them.
void fn_a(void) {}
void fn_b(void) {}

// A fresh hook pool per test, and the registry emptied afterwards.
class HookTest : public kel::test::PoolTest {
  protected:
    // Tracing starts switched off, so a test that expects "Sorting" lines has to set
    // kel_hook_debug_enabled itself.
    void SetUp() override {
        PoolTest::SetUp();
        kel_hook_global_pool = pool_;
        kel_hook_debug_enabled = 0;
        kel_hook_debug_current = nullptr;
    }
    // Deregistration comes first, while the pool and the slots it sets to null are still alive.
    // The globals are then cleared so that no pointer to this test's pool is left for the next
    // one.
    void TearDown() override {
        kel_hook_deregister_all();
        kel_hook_global_pool = nullptr;
        kel_hook_debug_enabled = 0;
        kel_hook_debug_current = nullptr;
        PoolTest::TearDown();
    }

    // Null-terminated copies of a name list that live as long as the test; null for none.
    const char *const *names(const std::vector<const char *> &list) {
        if (list.empty()) return nullptr;
        auto &kept = kept_.emplace_back(list);
        // The terminator goes in before data() is taken, since push_back may move the vector's
        // storage.
        kept.push_back(nullptr);
        return kept.data();
    }

    // Builds an unsorted list in the order given, with no functions set. It allocates from pool_
    // rather than from the global hook pool, so it also works in tests that change or clear the
    // latter.
    kel_array_t *make_list(const std::vector<EntrySpec> &specs) {
        kel_array_t *list = kel_array_make(pool_, 1, sizeof(kel_hook_entry));
        for (const EntrySpec &s : specs) {
            auto *e = static_cast<kel_hook_entry *>(kel_array_push(list));
            *e = {nullptr, s.module, names(s.pre), names(s.succ), s.order};
        }
        return list;
    }

    static std::vector<std::string> modules(const kel_array_t *list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->nelts; ++i)
            out.emplace_back(KEL_ARRAY_IDX(list, i, kel_hook_entry).module_name);
        return out;
    }

    // One of each kind of registration: a list "x" for sorting, an entry of the optional hook
    // "opt" and the optional function "f".
    kel_array_t **register_each_kind() {
        // The entries are given in reverse: b has order 1 and a has order 0, so a sort would
        // visibly change the list.
        kel_array_t **list = hold(make_list({{"b", 1, {}, {}}, {"a", 0, {}, {}}}));
        kel_hook_sort_register("x", list);
        kel_optional_hook_add("opt", fn_a, nullptr, nullptr, 0);
        kel_dynamic_fn_register("f", fn_a);
        return list;
    }

    // A list pointer that outlives the test body, since deregistration writes through it.
    kel_array_t **hold(kel_array_t *list) { return &slots_.emplace_back(list); }

    // Both containers are deques because adding at the end leaves existing elements in place. With
    // a vector, growth would invalidate the pointers that names() and hold() have already given
    // out.
    std::deque<std::vector<const char *>> kept_;
    std::deque<kel_array_t *> slots_;
};

// trace is the exact text expected on standard output, including any cycle lines before the final
// "Sorting" line.
struct SortCase {
    const char *name;
    std::vector<EntrySpec> entries;
    std::vector<std::string> expected;
    const char *trace;
};

TEST_F(HookTest, SortTable) {
    // In "search from the lowest order", a goes first; b (order 1) waits for d (order 3), so d is
    // placed next, and the search returns to b before c (order 2), giving a d b c. In the
    // repeated-name case, z's "m" means the entry of order 0, so z follows that one and still
    // precedes the m of order 10.
    const SortCase cases[] = {
        {"orders only",
         {{"a", 20, {}, {}}, {"b", 0, {}, {}}, {"c", 10, {}, {}}},
         {"b", "c", "a"},
         "Sorting x: b c a\n"},
        {"equal orders keep their order of addition",
         {{"a", 5, {}, {}}, {"b", 5, {}, {}}, {"c", 0, {}, {}}, {"d", 5, {}, {}}},
         {"c", "a", "b", "d"},
         "Sorting x: c a b d\n"},
        {"extreme orders do not overflow",
         {{"a", INT32_MAX, {}, {}}, {"b", INT32_MIN, {}, {}}, {"c", 0, {}, {}}},
         {"b", "c", "a"},
         "Sorting x: b c a\n"},
        {"predecessor of a later order",
         {{"a", 0, {"b"}, {}}, {"b", 10, {}, {}}},
         {"b", "a"},
         "Sorting x: b a\n"},
        {"successor of an earlier order",
         {{"a", 0, {}, {}}, {"b", 10, {}, {"a"}}},
         {"b", "a"},
         "Sorting x: b a\n"},
        {"name no entry carries",
         {{"a", 0, {"zz"}, {"yy"}}, {"b", 10, {}, {}}},
         {"a", "b"},
         "Sorting x: a b\n"},
        {"the same constraint twice",
         {{"a", 0, {"b"}, {}}, {"b", 10, {}, {"a"}}},
         {"b", "a"},
         "Sorting x: b a\n"},
        {"a name means its first entry in order",
         {{"m", 10, {}, {}}, {"z", 5, {"m"}, {}}, {"m", 0, {}, {}}},
         {"m", "z", "m"},
         "Sorting x: m z m\n"},
        // The search always restarts from the lowest-ordered entry left.
        {"search from the lowest order",
         {{"a", 0, {}, {}}, {"b", 1, {"d"}, {}}, {"c", 2, {}, {}}, {"d", 3, {}, {}}},
         {"a", "d", "b", "c"},
         "Sorting x: a d b c\n"},
        {"chain through predecessors",
         {{"a", 0, {"b"}, {}}, {"b", 1, {"c"}, {}}, {"c", 2, {}, {}}},
         {"c", "b", "a"},
         "Sorting x: c b a\n"},
        {"two-entry cycle",
         {{"a", 0, {"b"}, {}}, {"b", 10, {"a"}, {}}},
         {"b", "a"},
         "Sorting x: cycle, ignoring a before b\nSorting x: b a\n"},
        {"entry naming its own module",
         {{"a", 0, {"a"}, {}}, {"b", 5, {}, {}}},
         {"a", "b"},
         "Sorting x: cycle, ignoring a before a\nSorting x: a b\n"},
        // a needs c, b needs a, c needs b: the search a -> c -> b meets a again and drops
        // "a before b"; c before a, b before c and c before d still hold.
        {"three-entry cycle keeps the other constraints",
         {{"a", 0, {"c"}, {}}, {"b", 1, {"a"}, {}}, {"c", 2, {"b"}, {}}, {"d", 3, {"c"}, {}}},
         {"b", "c", "a", "d"},
         "Sorting x: cycle, ignoring a before b\nSorting x: b c a d\n"},
        {"cycle through successors",
         {{"a", 0, {}, {"b"}}, {"b", 1, {}, {"a"}}},
         {"b", "a"},
         "Sorting x: cycle, ignoring a before b\nSorting x: b a\n"},
        {"empty list", {}, {}, "Sorting x:\n"},
    };
    for (const SortCase &c : cases) {
        SCOPED_TRACE(c.name);
        kel_array_t **list = hold(make_list(c.entries));
        kel_array_t *original = *list;
        kel_hook_sort_register("x", list);
        kel_hook_debug_enabled = 1;
        StdoutCapture out;
        kel_hook_sort_all();
        // text() restores standard output before the comparison, so a failure message from gtest
        // is not swallowed by the capture.
        EXPECT_EQ(out.text(), c.trace);
        EXPECT_EQ(modules(*list), c.expected);
        // The sort stores a new array through the registered pointer, even for an empty list. Code
        // that kept the old array pointer still sees the unsorted list.
        EXPECT_NE(*list, original);
        EXPECT_EQ(modules(original).size(), c.entries.size());  // left as it was
        // Without this, the next case's sort would process this list again and print an extra
        // line. It also nulls *list, so the checks on the sorted list must come before it.
        kel_hook_deregister_all();
        EXPECT_EQ(*list, nullptr);
    }
}

TEST_F(HookTest, SortKeepsWholeEntriesAndQuietWithoutTrace) {
    kel_array_t **list = hold(make_list({{"late", 9, {}, {}}, {"early", 1, {"nobody"}, {}}}));
    // Entry 0 is "late"; its order 9 against 1 moves it to index 1, where fn_a must turn up again
    // if whole entries are carried along.
    KEL_ARRAY_IDX(*list, 0, kel_hook_entry).func = fn_a;
    kel_hook_sort_register("quiet", list);
    StdoutCapture out;
    kel_hook_sort_all();
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ((*list)->nelts, 2);
    const kel_hook_entry &early = KEL_ARRAY_IDX(*list, 0, kel_hook_entry);
    const kel_hook_entry &late = KEL_ARRAY_IDX(*list, 1, kel_hook_entry);
    EXPECT_STREQ(early.module_name, "early");
    EXPECT_STREQ(early.predecessors[0], "nobody");
    EXPECT_EQ(early.order, 1);
    EXPECT_EQ(late.func, fn_a);
}

TEST_F(HookTest, ListsSortInRegistrationOrderAndTwiceWhenRegisteredTwice) {
    kel_array_t **first = hold(make_list({{"b", 1, {}, {}}, {"a", 0, {}, {}}}));
    kel_array_t **second = hold(make_list({{"d", 1, {}, {}}, {"c", 0, {}, {}}}));
    kel_hook_sort_register("one", first);
    kel_hook_sort_register("two", second);
    // By the time this third registration is processed, *first already holds the sorted list, so
    // sorting it again gives the same a b.
    kel_hook_sort_register("one", first);
    kel_hook_debug_enabled = 1;
    StdoutCapture out;
    kel_hook_sort_all();
    EXPECT_EQ(out.text(), "Sorting one: a b\nSorting two: c d\nSorting one: a b\n");
    EXPECT_EQ(modules(*first), (std::vector<std::string>{"a", "b"}));
}

// The lines appear although SetUp left kel_hook_debug_enabled at 0: kel_hook_debug_show itself
// does not depend on that switch.
TEST_F(HookTest, DebugShowLines) {
    const struct {
        std::vector<const char *> pre, succ;
        bool has_pre, has_succ;
        const char *expected;
    } cases[] = {
        {{}, {}, false, false, "  Hooked h\n"},
        {{"p", "q"}, {}, true, false, "  Hooked h pre(p,q)\n"},
        {{}, {"s"}, false, true, "  Hooked h succ(s)\n"},
        {{"p"}, {"s", "t"}, true, true, "  Hooked h pre(p) succ(s,t)\n"},
        {{}, {}, true, false, "  Hooked h pre()\n"},  // an empty list is still a list
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // The copies are always terminated; the has_ flags then decide between passing a null
        // pointer and passing a list that may be empty, which print differently.
        std::vector<const char *> pre = c.pre, succ = c.succ;
        pre.push_back(nullptr);
        succ.push_back(nullptr);
        StdoutCapture out;
        kel_hook_debug_show("h", c.has_pre ? pre.data() : nullptr,
                            c.has_succ ? succ.data() : nullptr);
        EXPECT_EQ(out.text(), c.expected);
    }
}

TEST_F(HookTest, OptionalHookMadeOnFirstAddAndSorted) {
    EXPECT_EQ(kel_optional_hook_get("opt"), nullptr);
    kel_hook_debug_enabled = 1;
    // An added entry takes its module name from this global, so it has to be set before the add.
    kel_hook_debug_current = "late";
    const char *pre[] = {"p", "q", nullptr};
    {
        StdoutCapture out;
        kel_optional_hook_add("opt", fn_a, pre, nullptr, 10);
        EXPECT_EQ(out.text(), "  Hooked opt pre(p,q)\n");
    }
    kel_array_t *list = kel_optional_hook_get("opt");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nelts, 1);
    const kel_hook_entry &e = KEL_ARRAY_IDX(list, 0, kel_hook_entry);
    EXPECT_EQ(e.func, fn_a);
    EXPECT_STREQ(e.module_name, "late");
    // Compares addresses: the entry keeps the caller's array, not a copy. pre is therefore
    // declared outside the capture block and must outlive the later sort.
    EXPECT_EQ(e.predecessors, pre);
    EXPECT_EQ(e.successors, nullptr);
    EXPECT_EQ(e.order, 10);
    EXPECT_EQ(kel_optional_hook_get("other"), nullptr);

    kel_hook_debug_current = "early";
    {
        StdoutCapture out;
        kel_optional_hook_add("opt", fn_b, nullptr, nullptr, 0);
        // Two adds to "opt" give a single "Sorting" line, so the list is registered for sorting
        // once, when it is first made.
        kel_hook_sort_all();
        EXPECT_EQ(out.text(), "  Hooked opt\nSorting opt: early late\n");
    }
    // Fetched again because the sort replaced the array; the earlier pointer still refers to the
    // unsorted one.
    list = kel_optional_hook_get("opt");
    EXPECT_EQ(modules(list), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(KEL_ARRAY_IDX(list, 0, kel_hook_entry).func, fn_b);
}

// The latest registration under a name wins. Registering null makes the name look as if it had
// never been registered.
TEST_F(HookTest, OptionalFunctions) {
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), nullptr);
    kel_dynamic_fn_register("f", fn_a);
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), fn_a);
    EXPECT_EQ(kel_dynamic_fn_retrieve("g"), nullptr);
    kel_dynamic_fn_register("f", fn_b);
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), fn_b);
    kel_dynamic_fn_register("f", nullptr);
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), nullptr);
}

TEST_F(HookTest, DeregisterForgetsEverything) {
    kel_array_t **list = register_each_kind();
    kel_hook_deregister_all();
    EXPECT_EQ(*list, nullptr);
    EXPECT_EQ(kel_optional_hook_get("opt"), nullptr);
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), nullptr);
    // The tables come back on next use, and the forgotten list is not sorted again.
    kel_optional_hook_add("opt", fn_b, nullptr, nullptr, 0);
    kel_hook_sort_all();
    ASSERT_NE(kel_optional_hook_get("opt"), nullptr);
    EXPECT_EQ(kel_optional_hook_get("opt")->nelts, 1);
    EXPECT_EQ(*list, nullptr);
}

// Registering a function does not by itself make the hook registry, and without a registry
// deregistering leaves the function table alone.
TEST_F(HookTest, DeregisterWithoutRegistryKeepsFunctions) {
    kel_dynamic_fn_register("f", fn_a);
    kel_hook_deregister_all();
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), fn_a);
    // A sort run makes the (empty) registry, after which deregistering forgets the function.
    kel_hook_sort_all();
    kel_hook_deregister_all();
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), nullptr);
}

TEST_F(HookTest, TablesForgottenWithTheirPool) {
    kel_pool_t *other = nullptr;
    // Created without a parent, so it can be destroyed on its own while pool_ and the list taken
    // from it live on.
    ASSERT_EQ(kel_pool_create(&other, nullptr), KEL_SUCCESS);
    kel_hook_global_pool = other;
    register_each_kind();
    kel_pool_destroy(other);
    // The global must point at a live pool again before the next hook call.
    kel_hook_global_pool = pool_;
    EXPECT_EQ(kel_optional_hook_get("opt"), nullptr);
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), nullptr);
    kel_hook_sort_all();  // must not touch the registry of the destroyed pool
}

TEST_F(HookTest, NothingHappensWithoutGlobalPool) {
    kel_hook_global_pool = nullptr;
    kel_array_t **list = register_each_kind();
    kel_array_t *original = *list;
    kel_hook_sort_all();
    // A sort would have replaced the array, so an unchanged pointer shows that the registration
    // was ignored.
    EXPECT_EQ(*list, original);
    EXPECT_EQ(kel_optional_hook_get("opt"), nullptr);
    EXPECT_EQ(kel_dynamic_fn_retrieve("f"), nullptr);
}

}  // namespace
