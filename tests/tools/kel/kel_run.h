// SPDX-License-Identifier: MIT
// Runs the installed kel program as a user would: arguments, standard input, and the exit
// status, standard output and standard error it leaves; also on a pseudo-terminal.
#ifndef KEL_TESTS_TOOLS_KEL_RUN_H
#define KEL_TESTS_TOOLS_KEL_RUN_H

#include <string>
#include <utility>
#include <vector>

namespace kel::test {

struct KelResult {
    int status = -1;  // the exit status, or 128 plus the signal that ended the program
    std::string out;
    std::string err;
};

struct KelRun {
    std::vector<std::string> args;
    std::string input;             // written to standard input, unless stdin_path is set
    std::string stdin_path;        // a file to read standard input from
    std::string stdout_path;       // a file to send standard output to (out then stays empty)
    std::string cwd;               // the folder to run in, when set
    std::vector<std::string> env;  // more NAME=value settings
};

// The kel program of the test prefix (KEL_TEST_PREFIX/bin/kel).
std::string kel_path();
// The prefix kel is installed in.
std::string kel_prefix();

// Runs kel with the settings of run. The environment is the test's own, but with
// LD_LIBRARY_PATH naming only PREFIX/lib (where the modules are found, in kel-util-1/), so no
// library of the build tree is used.
KelResult run_kel(const KelRun &run);
inline KelResult run_kel(std::vector<std::string> args, std::string input = {}) {
    KelRun r;
    r.args = std::move(args);
    r.input = std::move(input);
    return run_kel(r);
}

// Runs kel with a pseudo-terminal as its controlling terminal and standard input, output
// and error (unless stdin_path or input are set: then standard input comes from there; and
// standard output goes to stdout_path when that is set). For
// each (prompt, reply) of dialogue in turn, it waits until the terminal has shown prompt,
// then types reply. out gets everything the terminal showed.
KelResult run_kel_tty(const KelRun &run,
                      const std::vector<std::pair<std::string, std::string>> &dialogue);

// One command line of a table and what it must give.
struct KelCase {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;  // the whole of standard output
    std::string err;  // a piece standard error must hold; empty: it must be empty
};
// Runs the case and checks it with GoogleTest expectations.
void expect_kel(const KelCase &c);

// The bytes of a file, or "" when it cannot be read.
std::string read_file(const std::string &path);
// Writes bytes to a file, replacing it; false on failure.
bool write_file(const std::string &path, const std::string &bytes);
// Runs a shell command line, and gives its exit status and standard output.
std::pair<int, std::string> shell(const std::string &command);

}  // namespace kel::test

#endif  // KEL_TESTS_TOOLS_KEL_RUN_H
