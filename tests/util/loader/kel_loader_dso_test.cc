// SPDX-License-Identifier: MIT
// The module loader: the search order along KEL_MODULE_PATH, LD_LIBRARY_PATH, the folder beside
// the library and the built-in directory, the texts that say why a module did not load, modules
// remembered once loaded, modules without the symbol, refused names, first-time set-up from
// several threads, and the version query.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kel_test.h"
#include "kel_util.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kDriver[] = KEX_TEST_DRIVER;
constexpr const char kNeedyDriver[] = KEX_TEST_NEEDY_DRIVER;
constexpr const char kBuiltinDir[] = KEX_TEST_MODULE_DIR;
constexpr const char kSymbol[] = "kex_test_driver";
constexpr const char kSearchVar[] = "LD_LIBRARY_PATH";
constexpr const char kModuleVar[] = "KEL_MODULE_PATH";

// Where the loader found the module that holds sym.
std::string loaded_from(const void *sym) {
    Dl_info info{};
    if (sym == nullptr || dladdr(sym, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

bool is_loaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

std::string error_of(kel_dso_handle_t *h) {
    char buf[1024];
    return h ? kel_dso_error(h, buf, sizeof buf) : "(no handle)";
}

// The loader's text for the last failure of module.
std::string failure_of(const std::string &module) {
    char buf[16384];
    return kex_dso_error(module.c_str(), buf, sizeof buf);
}

// What the system loader says about path, as dlerror gives it.
std::string dlopen_error(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h != nullptr) {
        dlclose(h);
        return "(it loads)";
    }
    const char *text = dlerror();
    return text ? text : "(no text)";
}

// The module directory beside the library the test runs with: its folder, links resolved,
// with kel-util-1 added.
std::string beside_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&kex_dso_load), &info) == 0) return "(not found)";
    return fs::canonical(info.dli_fname).parent_path().string() + "/kel-util-1";
}

// Keeps an environment variable as the test found it.
class EnvGuard {
  public:
    explicit EnvGuard(const char *name) : name_(name) {
        if (const char *v = getenv(name)) saved_ = v, had_ = true;
    }
    ~EnvGuard() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::string saved_;
    bool had_ = false;
};

class KexDsoTest : public kel::test::PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        ASSERT_FALSE(tmp_.path().empty());
        ASSERT_EQ(kex_dso_init(pool_), KEL_SUCCESS);
        ASSERT_EQ(unsetenv(kModuleVar), 0);
        d1_ = tmp_.file("d1");
        d2_ = tmp_.file("d2");
        m1_ = tmp_.file("m1");
        m2_ = tmp_.file("m2");
    }

    // A copy of the driver module (or of another module) at path, with the folders it needs.
    static void place(const std::string &path, const char *from = kDriver) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    }
    // A file at path that is not a module at all.
    static void place_junk(const std::string &path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "not a shared object\n";
    }

    kel_status_t load(const std::string &module, const char *symbol, void **sym,
                      kel_dso_handle_t **handle = nullptr) {
        EXPECT_EQ(kex_dso_mutex_lock(), KEL_SUCCESS);
        kel_status_t rv = kex_dso_load(handle, sym, module.c_str(), symbol, pool_);
        EXPECT_EQ(kex_dso_mutex_unlock(), KEL_SUCCESS);
        return rv;
    }

    EnvGuard search_guard_{kSearchVar};
    EnvGuard module_guard_{kModuleVar};
    kel::test::TempDir tmp_;
    std::string d1_, d2_, m1_, m2_;
};

TEST_F(KexDsoTest, SearchOrderAlongBothVariables) {
    ASSERT_EQ(setenv(kModuleVar, (m1_ + "::" + m2_ + ":").c_str(), 1), 0);
    ASSERT_EQ(setenv(kSearchVar, (d1_ + ":" + d2_).c_str(), 1), 0);
    // For each place in the order, put the module there and in every later place: the first
    // place must win. Module directories are taken as they are, without the subdirectory.
    constexpr int kPlaces = 6;
    for (int first = 0; first < kPlaces; ++first) {
        const std::string module = "kex_order_" + std::to_string(first) + ".so";
        const std::string places[kPlaces] = {
            m1_ + "/" + module, m2_ + "/" + module,
            d1_ + "/" + module, d1_ + "/kel-util-1/" + module,
            d2_ + "/" + module, d2_ + "/kel-util-1/" + module,
        };
        SCOPED_TRACE(places[first]);
        for (int i = first; i < kPlaces; ++i) place(places[i]);
        void *sym = nullptr;
        kel_dso_handle_t *h = nullptr;
        ASSERT_EQ(load(module, kSymbol, &sym, &h), KEL_SUCCESS) << error_of(h);
        EXPECT_EQ(loaded_from(sym), places[first]);
        EXPECT_EQ(*static_cast<const int *>(sym), 7);
    }
}

TEST_F(KexDsoTest, BuiltinDirectoryIsTriedLastWithoutTheSubdirectory) {
    ASSERT_EQ(setenv(kSearchVar, (d1_ + ":" + d2_).c_str(), 1), 0);
    const std::string module = "kex_nowhere.so";
    void *sym = reinterpret_cast<void *>(1);
    kel_dso_handle_t *h = nullptr;
    EXPECT_EQ(load(module, kSymbol, &sym, &h), KEL_EMODULE);
    EXPECT_EQ(sym, nullptr);
    ASSERT_NE(h, nullptr);
    // The handle is that of the last try, whose text names the path it tried.
    EXPECT_EQ(error_of(h).rfind(std::string(kBuiltinDir) + "/" + module + ":", 0), 0u)
        << error_of(h);
}

TEST_F(KexDsoTest, ModuleDirectoriesHaveNoSubdirectoryTry) {
    ASSERT_EQ(setenv(kModuleVar, m1_.c_str(), 1), 0);
    ASSERT_EQ(unsetenv(kSearchVar), 0);
    const std::string module = "kex_only_in_sub.so";
    place(m1_ + "/kel-util-1/" + module);
    void *sym = nullptr;
    EXPECT_EQ(load(module, kSymbol, &sym), KEL_EMODULE);
    EXPECT_EQ(failure_of(module), module + ": not found at " + m1_ + "/" + module + ", " +
                                      beside_dir() + "/" + module + ", " + kBuiltinDir + "/" +
                                      module);
}

TEST_F(KexDsoTest, WithoutTheVariablesOnlyTheLibraryDirectoriesAreSearched) {
    ASSERT_EQ(unsetenv(kSearchVar), 0);
    const std::string module = "kex_unset.so";
    // A module in the current directory's subdirectory must not be picked up either.
    place(tmp_.file("kel-util-1/" + module));
    fs::path cwd = fs::current_path();
    fs::current_path(tmp_.path());
    void *sym = nullptr;
    kel_dso_handle_t *h = nullptr;
    kel_status_t rv = load(module, kSymbol, &sym, &h);
    fs::current_path(cwd);
    EXPECT_EQ(rv, KEL_EMODULE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(error_of(h).rfind(std::string(kBuiltinDir) + "/" + module + ":", 0), 0u)
        << error_of(h);
    // The folder beside the library, then the built-in one.
    const std::string only_these = module + ": not found at " + beside_dir() + "/" + module + ", " +
                                   kBuiltinDir + "/" + module;
    EXPECT_EQ(failure_of(module), only_these);

    // Empty variables are the same as none.
    ASSERT_EQ(setenv(kSearchVar, "", 1), 0);
    ASSERT_EQ(setenv(kModuleVar, ":", 1), 0);
    h = nullptr;
    EXPECT_EQ(load(module, kSymbol, &sym, &h), KEL_EMODULE);
    EXPECT_EQ(error_of(h).rfind(std::string(kBuiltinDir) + "/" + module + ":", 0), 0u)
        << error_of(h);
    EXPECT_EQ(failure_of(module), only_these);
}

TEST_F(KexDsoTest, FailureTextNamesEveryPathAndWhyFilesDidNotLoad) {
    ASSERT_EQ(setenv(kModuleVar, m1_.c_str(), 1), 0);
    ASSERT_EQ(setenv(kSearchVar, (d1_ + ":" + d2_).c_str(), 1), 0);
    const std::string module = "kex_broken.so";
    // Not a shared object at all, and a module whose own library is not there (as a driver
    // whose client library is missing).
    const std::string junk = d1_ + "/kel-util-1/" + module;
    const std::string needy = d2_ + "/" + module;
    place_junk(junk);
    place(needy, kNeedyDriver);
    void *sym = nullptr;
    EXPECT_EQ(load(module, kSymbol, &sym), KEL_EMODULE);

    // The system loader's own words, each without the path it starts with.
    auto without_path = [](const std::string &path, std::string text) {
        if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
        return text;
    };
    const std::string junk_why = without_path(junk, dlopen_error(junk));
    const std::string needy_why = without_path(needy, dlopen_error(needy));
    EXPECT_NE(needy_why.find("libkex_test_dep.so"), std::string::npos) << needy_why;
    EXPECT_EQ(failure_of(module), module + ": " + junk + ": " + junk_why + "; " + needy + ": " +
                                      needy_why + "; not found at " + m1_ + "/" + module + ", " +
                                      d1_ + "/" + module + ", " + d2_ + "/kel-util-1/" + module +
                                      ", " + beside_dir() + "/" + module + ", " + kBuiltinDir +
                                      "/" + module);

    // Once it loads, there is no failure to tell of.
    place(m1_ + "/" + module);
    ASSERT_EQ(load(module, kSymbol, &sym), KEL_SUCCESS);
    EXPECT_EQ(failure_of(module), "no error");
    EXPECT_EQ(failure_of("kex_never_asked_for.so"), "no error");
}

TEST_F(KexDsoTest, FailureTextIsCutToTheBuffer) {
    ASSERT_EQ(unsetenv(kSearchVar), 0);
    const std::string module = "kex_cut.so";
    void *sym = nullptr;
    EXPECT_EQ(load(module, kSymbol, &sym), KEL_EMODULE);
    const std::string whole = failure_of(module);
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kex_dso_error(module.c_str(), buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), whole.substr(0, sizeof buf - 1));
    EXPECT_EQ(kex_dso_error(module.c_str(), nullptr, 10), nullptr);
    EXPECT_EQ(kex_dso_error(nullptr, buf, sizeof buf), std::string("no erro"));
}

TEST_F(KexDsoTest, TextsOfTheLatestFailuresAreKept) {
    ASSERT_EQ(unsetenv(kSearchVar), 0);
    void *sym = nullptr;
    auto name = [](int i) { return "kex_gone_" + std::to_string(i) + ".so"; };
    auto failed = [](const std::string &text) { return text.find(" not found at ") != text.npos; };
    // One more module than there are places for; the first fails again in between, so it is
    // not the oldest, and the second is the one that goes.
    for (int i = 0; i <= KEX_DSO_ERRORS_KEPT; ++i) {
        SCOPED_TRACE(name(i));
        EXPECT_EQ(load(name(i), kSymbol, &sym), KEL_EMODULE);
        EXPECT_TRUE(failed(failure_of(name(i)))) << failure_of(name(i));
        if (i == 1) {
            EXPECT_EQ(load(name(0), kSymbol, &sym), KEL_EMODULE);
        }
    }
    for (int i = 0; i <= KEX_DSO_ERRORS_KEPT; ++i) {
        SCOPED_TRACE(name(i));
        if (i == 1)
            EXPECT_EQ(failure_of(name(i)), "no error");
        else
            EXPECT_TRUE(failed(failure_of(name(i)))) << failure_of(name(i));
    }
}

TEST_F(KexDsoTest, FrontEndsLeaveTheTextOfTheirModules) {
    ASSERT_EQ(setenv(kSearchVar, d1_.c_str(), 1), 0);
    ASSERT_EQ(kel_dbd_init(pool_), KEL_SUCCESS);
    const kel_dbd_driver_t *driver = nullptr;
    EXPECT_EQ(kel_dbd_get_driver(pool_, "kexnosuch", &driver), KEL_EMODULE);
    const std::string sql_module = "kel_dbd_kexnosuch-1.so";
    EXPECT_EQ(failure_of(sql_module), sql_module + ": not found at " + d1_ + "/" + sql_module +
                                          ", " + d1_ + "/kel-util-1/" + sql_module + ", " +
                                          beside_dir() + "/" + sql_module + ", " + kBuiltinDir +
                                          "/" + sql_module);

    kel_dbm_t *db = nullptr;
    EXPECT_EQ(kel_dbm_open_ex(&db, "kexnosuch", tmp_.file("db").c_str(), KEL_DBM_CREATE,
                              KEL_FPROT_OS_DEFAULT, pool_),
              KEL_EMODULE);
    const std::string dbm_module = "kel_dbm_kexnosuch-1.so";
    EXPECT_EQ(failure_of(dbm_module).rfind(dbm_module + ": not found at " + d1_ + "/", 0), 0u)
        << failure_of(dbm_module);
}

TEST_F(KexDsoTest, EmptyElementsNameNoDirectory) {
    // Neither the current directory nor the system's own search stands in for an empty element.
    ASSERT_EQ(setenv(kSearchVar, (":" + d1_ + "::").c_str(), 1), 0);
    const std::string stray = "kex_in_cwd.so";
    place(tmp_.file(stray));
    place(tmp_.file("kel-util-1/" + stray));
    const std::string listed = "kex_listed.so";
    place(d1_ + "/" + listed);
    fs::path cwd = fs::current_path();
    fs::current_path(tmp_.path());
    void *sym = nullptr, *listed_sym = nullptr;
    kel_dso_handle_t *h = nullptr;
    kel_status_t stray_rv = load(stray, kSymbol, &sym, &h);
    kel_status_t listed_rv = load(listed, kSymbol, &listed_sym);
    fs::current_path(cwd);
    EXPECT_EQ(stray_rv, KEL_EMODULE) << loaded_from(sym);
    EXPECT_EQ(listed_rv, KEL_SUCCESS);
    EXPECT_EQ(loaded_from(listed_sym), d1_ + "/" + listed);
}

TEST_F(KexDsoTest, TheFirstThatLoadsWinsNotTheFirstThatExists) {
    ASSERT_EQ(setenv(kSearchVar, (d1_ + ":" + d2_).c_str(), 1), 0);
    const std::string module = "kex_junk_first.so";
    place_junk(d1_ + "/" + module);
    place_junk(d1_ + "/kel-util-1/" + module);
    place(d2_ + "/kel-util-1/" + module);
    void *sym = nullptr;
    kel_dso_handle_t *h = nullptr;
    ASSERT_EQ(load(module, kSymbol, &sym, &h), KEL_SUCCESS) << error_of(h);
    EXPECT_EQ(loaded_from(sym), d2_ + "/kel-util-1/" + module);
}

TEST_F(KexDsoTest, SecondRequestIsAnsweredFromMemory) {
    ASSERT_EQ(setenv(kSearchVar, d1_.c_str(), 1), 0);
    const std::string module = "kex_twice.so";
    place(d1_ + "/" + module);
    void *first = nullptr;
    ASSERT_EQ(load(module, kSymbol, &first), KEL_SUCCESS);

    // Gone from the disk, the module is still known, and the handle is left alone.
    fs::remove_all(d1_);
    void *second = nullptr;
    kel_dso_handle_t *h = reinterpret_cast<kel_dso_handle_t *>(&second);
    EXPECT_EQ(load(module, kSymbol, &second, &h), KEL_EALREADY);
    EXPECT_EQ(second, first);
    EXPECT_EQ(h, reinterpret_cast<kel_dso_handle_t *>(&second));
}

TEST_F(KexDsoTest, ModuleWithoutTheSymbolIsUnloadedAndTriedAgain) {
    ASSERT_EQ(setenv(kSearchVar, d1_.c_str(), 1), 0);
    const std::string module = "kex_no_symbol.so";
    const std::string path = d1_ + "/" + module;
    place(path);
    void *sym = reinterpret_cast<void *>(1);
    kel_dso_handle_t *h = nullptr;
    EXPECT_EQ(load(module, "kex_symbol_nobody_has", &sym, &h), KEL_ESYMNOTFOUND);
    EXPECT_EQ(sym, nullptr);
    EXPECT_FALSE(is_loaded(path));
    EXPECT_EQ(failure_of(module), module + ": " + path + " has no symbol kex_symbol_nobody_has");

    // Not remembered: the next request loads it again.
    ASSERT_EQ(load(module, kSymbol, &sym), KEL_SUCCESS);
    EXPECT_EQ(loaded_from(sym), path);
    EXPECT_TRUE(is_loaded(path));
}

TEST_F(KexDsoTest, NamesThatLeaveTheSearchPathAreRefused) {
    ASSERT_EQ(setenv(kSearchVar, d1_.c_str(), 1), 0);
    place(d1_ + "/sub/kex_refused.so");
    place(tmp_.file("kex_refused.so"));
    for (const char *name :
         {"sub/kex_refused.so", "../kex_refused.so", "..", "/kex_refused.so", "kex..refused.so"}) {
        SCOPED_TRACE(name);
        void *sym = reinterpret_cast<void *>(1);
        EXPECT_EQ(load(name, kSymbol, &sym), KEL_EINVAL);
        EXPECT_EQ(sym, nullptr);
    }
}

TEST_F(KexDsoTest, RootPoolGoingAwayUnloadsAndForgets) {
    ASSERT_EQ(setenv(kSearchVar, d1_.c_str(), 1), 0);
    const std::string module = "kex_forgotten.so";
    const std::string path = d1_ + "/" + module;
    place(path);
    void *sym = nullptr;
    ASSERT_EQ(load(module, kSymbol, &sym), KEL_SUCCESS);

    kel_pool_destroy(pool_);
    pool_ = nullptr;
    EXPECT_FALSE(is_loaded(path));
    EXPECT_EQ(kex_dso_mutex_lock(), KEL_EINVAL);  // nothing left to lock
    ASSERT_EQ(kel_pool_create(&pool_, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kex_dso_init(pool_), KEL_SUCCESS);
    EXPECT_EQ(load(module, kSymbol, &sym), KEL_SUCCESS);  // not KEL_EALREADY
}

// The first set-up of the process, raced by several threads; ctest runs each test in a process
// of its own, so here nothing has set the loader up before.
TEST(KexDsoInitTest, ConcurrentFirstCallsAllSucceed) {
    kel_pool_t *root;
    ASSERT_EQ(kel_pool_create(&root, nullptr), KEL_SUCCESS);
    kel_pool_t *child;
    ASSERT_EQ(kel_pool_create(&child, root), KEL_SUCCESS);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<kel_status_t> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            EXPECT_TRUE(kel::test::wait_until("every thread at the start line",
                                              [&] { return ready.load() == kThreads; }));
            results[i] = kex_dso_init(child);
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], KEL_SUCCESS) << i;
    EXPECT_EQ(kex_dso_mutex_lock(), KEL_SUCCESS);
    EXPECT_EQ(kex_dso_mutex_unlock(), KEL_SUCCESS);
    kel_pool_destroy(root);
}

TEST(KexVersionTest, IsOneFiveThree) {
    kex_version_t v{-1, -1, -1, -1};
    kex_version(&v);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 5);
    EXPECT_EQ(v.patch, 3);
    EXPECT_EQ(v.development, 0);
    EXPECT_STREQ(kex_version_string(), "1.5.3");
}

}  // namespace
