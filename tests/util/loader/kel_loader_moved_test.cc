// SPDX-License-Identifier: MIT
// The module directory beside the library: a copy of the libraries with a module in a folder
// layout of its own finds that module from where the library lies, also when the library was
// found by a relative name; and an installed prefix, moved as a whole, loads every driver from
// its new place. The programs run in child processes with no search path set.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kel_test.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr const char kProbe[] = KEX_TEST_PROBE;
constexpr const char kDriver[] = KEX_TEST_DRIVER;
constexpr const char kCmake[] = KEX_TEST_CMAKE;
// A child that has not ended by then is stuck: it is killed and the test fails.
constexpr auto kDeadline = std::chrono::seconds(120);

struct Ran {
    int status = -1;  // exit status, 128 plus the signal, or -1 when it could not run
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv in cwd (when set) with the module search variables removed from the environment
// and set added, standard output and error going to files in scratch.
Ran run(const std::vector<std::string> &argv, const std::string &scratch,
        const std::string &cwd = "", const std::vector<std::string> &set = {}) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0 && entry.rfind("KEL_MODULE_PATH=", 0) != 0)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string out = scratch + "/stdout", err = scratch + "/stderr";

    Ran ran;
    const pid_t pid = fork();
    if (pid < 0) return ran;
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    int st = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &st, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return ran;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << argv[0] << " did not end within the deadline";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    ran.out = slurp(out);
    ran.err = slurp(err);
    return ran;
}

std::string build_dir() {
    const char *dir = getenv("KEL_TEST_BUILD_DIR");
    return dir ? dir : ".";
}

class KexDsoMovedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        top_ = fs::canonical(tmp_.path()).string();
        scratch_ = top_ + "/scratch";
        fs::create_directories(scratch_);
    }

    // A folder layout of its own: TOP/app/bin/kex_dso_probe, TOP/app/lib/ with a copy of every
    // library of the build, and TOP/app/lib/kel-util-1/ with the test module as module.
    std::string lay_out(const std::string &module) {
        const std::string app = top_ + "/app";
        fs::create_directories(app + "/bin");
        fs::create_directories(app + "/lib/kel-util-1");
        for (const fs::directory_entry &e : fs::directory_iterator(build_dir() + "/lib")) {
            if (e.path().filename().string().rfind("libkel", 0) == 0)
                fs::copy(e.path(), app + "/lib/" + e.path().filename().string(),
                         fs::copy_options::copy_symlinks);
        }
        fs::copy_file(kProbe, app + "/bin/kex_dso_probe");
        fs::copy_file(kDriver, app + "/lib/kel-util-1/" + module);
        return app;
    }

    kel::test::TempDir tmp_;
    std::string top_, scratch_;
};

TEST_F(KexDsoMovedTest, CopyOfTheLibraryFindsTheModuleBesideIt) {
    const std::string module = "kex_beside.so";
    const std::string app = lay_out(module);
    const std::string request = "dso:" + module + ":kex_test_driver";
    Ran ran = run({app + "/bin/kex_dso_probe", request}, scratch_);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, request + " " + app + "/lib/kel-util-1/" + module + "\n") << ran.err;

    // The build's own library looks beside itself instead, where there is no such module.
    ran = run({kProbe, request}, scratch_);
    EXPECT_EQ(ran.status, 1);
    const std::string build_modules = fs::canonical(build_dir() + "/lib").string() + "/kel-util-1";
    EXPECT_NE(ran.out.find(request + " error " + module + ": not found at " + build_modules + "/" +
                           module),
              std::string::npos)
        << ran.out << ran.err;
}

TEST_F(KexDsoMovedTest, LibraryFoundByARelativeNameStillKnowsWhereItIs) {
    // LD_LIBRARY_PATH=lib, relative to the folder the program starts in, which it then leaves:
    // "lib/kel-util-1/MODULE" names nothing from there, the folder beside the library does.
    const std::string module = "kex_relative.so";
    const std::string app = lay_out(module);
    const std::string request = "dso:" + module + ":kex_test_driver";
    Ran ran = run({app + "/bin/kex_dso_probe", "-C", "/", request}, scratch_, app,
                  {"LD_LIBRARY_PATH=lib"});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, request + " " + app + "/lib/kel-util-1/" + module + "\n") << ran.err;
}

TEST_F(KexDsoMovedTest, ModulePathComesBeforeTheFolderBesideTheLibrary) {
    const std::string module = "kex_twice_placed.so";
    const std::string app = lay_out(module);
    const std::string own = top_ + "/own";
    fs::create_directories(own);
    fs::copy_file(kDriver, own + "/" + module);
    const std::string request = "dso:" + module + ":kex_test_driver";
    Ran ran = run({app + "/bin/kex_dso_probe", request}, scratch_, "", {"KEL_MODULE_PATH=" + own});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, request + " " + own + "/" + module + "\n") << ran.err;
}

// An installed prefix that is moved as a whole: its program and its libraries load every driver
// from the moved module directory, with neither search variable set and the prefix it was
// installed into gone.
TEST_F(KexDsoMovedTest, MovedInstallLoadsEveryDriver) {
    const std::string installed = top_ + "/installed";
    Ran ran = run({kCmake, "--install", build_dir(), "--prefix", installed}, scratch_);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const std::string moved = top_ + "/elsewhere/deeper/kel";
    fs::create_directories(fs::path(moved).parent_path());
    fs::rename(installed, moved);
    ASSERT_FALSE(fs::exists(installed));
    fs::copy_file(kProbe, moved + "/bin/kex_dso_probe");

    const std::string modules = moved + "/lib/kel-util-1/";
    const std::string gdbm_file = top_ + "/probe.gdbm";
    ran = run({moved + "/bin/kex_dso_probe", "dbd:sqlite3", "dbd:pgsql", "dbm:gdbm:" + gdbm_file},
              scratch_);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "dbd:sqlite3 " + modules + "kel_dbd_sqlite3-1.so\n" + "dbd:pgsql " +
                           modules + "kel_dbd_pgsql-1.so\n" + "dbm:gdbm:" + gdbm_file + " " +
                           modules + "kel_dbm_gdbm-1.so\n")
        << ran.err;

    // The moved kel program does real work through them.
    const std::string kel = moved + "/bin/kel";
    ran = run({kel, "sql", "--driver", "sqlite3", "--tsv", top_ + "/t.db", "SELECT 6 * 7 AS n"},
              scratch_);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "n\n42\n") << ran.err;
    const std::string db = top_ + "/k.gdbm";
    ran = run({kel, "dbm", "--type", "gdbm", db, "set", "fruit", "apple"}, scratch_);
    EXPECT_EQ(ran.status, 0) << ran.err;
    ran = run({kel, "dbm", "--type", "gdbm", db, "get", "fruit"}, scratch_);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "apple\n") << ran.err;
}

}  // namespace
