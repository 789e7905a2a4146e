// SPDX-License-Identifier: MIT
// Running the installed kel program in a child process, through pipes or a pseudo-terminal.
#include "kel_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Starts kel in a child process, collects what it prints and turns the way it ended into one
// number. The argument and environment lists are built first; the child then puts its descriptors
// in place and executes kel, while the parent polls its ends until the output is over and only
// then reaps the child. One runner uses three pipes and keeps output and errors apart, the other
// uses a pseudo-terminal where both arrive mixed. The table check is built on the pipe runner, and
// small file and shell helpers complete the set.
extern char **environ;

namespace kel::test {
namespace {

// A wait this long for a prompt or for any output means the program is stuck; the run is then
// ended so the test fails instead of hanging. It is never reached by a working program.
constexpr int kStuckMs = 60000;

// Owns the strings behind a null-terminated pointer array for execve. The pointers are rebuilt on
// each get(), because moving or growing the strings can change their addresses; a result is good
// only until the strings change or the object dies.
struct Argv {
    std::vector<std::string> strings;
    std::vector<char *> ptrs;
    char **get() {
        ptrs.clear();
        for (std::string &s : strings) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

Argv make_env(const KelRun &run) {
    Argv env;
    for (char **e = environ; *e != nullptr; ++e) {
        // The inherited value is dropped rather than followed by a second one, so just one entry
        // of that name comes from here. 16 is the length of the name with its equals sign.
        if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.strings.emplace_back(*e);
    }
    env.strings.push_back("LD_LIBRARY_PATH=" + kel_prefix() + "/lib");
    for (const std::string &e : run.env) env.strings.push_back(e);
    return env;
}

Argv make_argv(const KelRun &run) {
    Argv argv;
    argv.strings.push_back(kel_path());
    for (const std::string &a : run.args) argv.strings.push_back(a);
    return argv;
}

// In the child: standard input and output from files when asked, the folder, then kel.
[[noreturn]] void exec_kel(const KelRun &run, int in_fd, int out_fd, char **argv, char **envp) {
    // An ignored signal stays ignored across execve, and run_kel ignores SIGPIPE in the parent, so
    // the default is restored for kel.
    signal(SIGPIPE, SIG_DFL);
    // These come after the pipes or the terminal are in place and so replace them. dup2 leaves the
    // copy without close-on-exec, so it survives execve while the original closes.
    if (in_fd >= 0) dup2(in_fd, STDIN_FILENO);
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    // _exit skips the exit handlers and stdio buffers copied from the test process. 126 and 127
    // follow the shell's convention for a command that could not be started.
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
}

// Waits again when a signal interrupts the call. An exit gives its own code, and death by signal
// gives 128 plus the number, so SIGKILL (9) reads as 137.
int wait_status(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// An empty path gives -1, which exec_kel takes as "leave this stream as it is".
int open_or_die(const std::string &path, int flags) {
    if (path.empty()) return -1;
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(path.c_str());
        abort();
    }
    return fd;
}

}  // namespace

std::string kel_prefix() {
    const char *p = getenv("KEL_TEST_PREFIX");
    return p != nullptr ? p : "";
}

std::string kel_path() {
    return kel_prefix() + "/bin/kel";
}

KelResult run_kel(const KelRun &run) {
    // Writing to a kel that has closed its input must fail with EPIPE instead of ending the test
    // process. The setting stays in force after the call.
    signal(SIGPIPE, SIG_IGN);
    Argv argv = make_argv(run), env = make_env(run);
    int in[2], out[2], err[2];
    // Without close-on-exec kel would inherit the write end of its own input pipe and never see
    // the end of its input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        abort();
    }
    int in_file = open_or_die(run.stdin_path, O_RDONLY);
    int out_file = open_or_die(run.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = fork();
    if (pid == 0) {
        // No controlling terminal, so a program that wants one cannot wait on the tester's.
        setsid();
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        exec_kel(run, in_file, out_file, argv.get(), env.get());
    }
    // The parent gives up the child's ends; while it held a write end itself, reads of the output
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (in_file >= 0) close(in_file);
    if (out_file >= 0) close(out_file);

    KelResult r;
    std::size_t written = 0;
    int in_fd = in[1];
    // With nothing to feed, closing at once gives kel an empty input instead of one that stays
    // open. A stdin_path takes precedence over input.
    if (!run.stdin_path.empty() || run.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out[0], err_fd = err[0];
    while (out_fd >= 0 || err_fd >= 0) {
        // poll skips entries with a negative descriptor and reports no events for them, so closed
        // streams can keep their slots.
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        const int n = poll(fds, 3, kStuckMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            abort();
        }
        if (n == 0) {
            kill(pid, SIGKILL);
            r.err += "[kel stuck: nothing read or written for " + std::to_string(kStuckMs) + " ms]";
            break;
        }
        if (in_fd >= 0 && fds[0].revents != 0) {
            ssize_t n = write(in_fd, run.input.data() + written, run.input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write ends only the feeding; the output is still collected. Closing after
            // the last byte is how kel learns that its input is over.
            if (n < 0 || written == run.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        char buf[65536];
        for (int i = 1; i <= 2; ++i) {
            int &fd = i == 1 ? out_fd : err_fd;
            // A hang-up also sets revents, and the read that follows then returns 0 and closes the
            // stream here.
            if (fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 1 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
    // Descriptors are still open here after a stuck run, or when kel ended its output before
    // taking all its input.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);
    r.status = wait_status(pid);
    return r;
}

KelResult run_kel_tty(const KelRun &run,
                      const std::vector<std::pair<std::string, std::string>> &dialogue) {
    Argv argv = make_argv(run), env = make_env(run);
    int in_file = open_or_die(run.stdin_path, O_RDONLY);
    int out_file = open_or_die(run.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    int master = -1;
    // The child gets the terminal as streams 0, 1 and 2, so errors land in out as well; err is
    // filled only when a prompt never shows.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) abort();
    if (pid == 0) exec_kel(run, in_file, out_file, argv.get(), env.get());
    if (in_file >= 0) close(in_file);
    if (out_file >= 0) close(out_file);

    KelResult r;
    std::size_t seen = 0;  // transcript already matched by earlier prompts
    auto read_some = [&](int timeout_ms) {
        pollfd p{master, POLLIN, 0};
        // Silence until the timeout, a failed poll and a closed terminal all give false; callers
        // do not tell them apart.
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;  // EIO once the program has closed the terminal
        r.out.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    for (const auto &[prompt, reply] : dialogue) {
        std::size_t at;
        // The transcript is searched before reading more, since one read can bring several
        // prompts. Starting at seen means a prompt listed twice must be shown twice.
        while ((at = r.out.find(prompt, seen)) == std::string::npos) {
            if (!read_some(kStuckMs)) {
                kill(pid, SIGKILL);
                close(master);
                r.status = wait_status(pid);
                r.err = "no prompt '" + prompt + "' seen";
                return r;
            }
        }
        seen = at + prompt.size();
        if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
            abort();
        }
    }
    // Keeps draining what kel prints after the last reply, until the terminal closes or stays
    // silent for kStuckMs.
    while (read_some(kStuckMs)) {
    }
    close(master);
    r.status = wait_status(pid);
    return r;
}

void expect_kel(const KelCase &c) {
    std::string line;
    for (const std::string &a : c.args) line += " '" + a + "'";
    // Names the command line in each failure below, as the checks themselves sit in this shared
    // function.
    SCOPED_TRACE("kel" + line);
    KelResult r = run_kel(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// The status is -1 when the shell could not be started or was ended by a signal. Standard error is
// not captured and goes where the test's own goes.
std::pair<int, std::string> shell(const std::string &command) {
    std::pair<int, std::string> r{-1, ""};
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.second.append(buf, n);
    int st = pclose(p);
    r.first = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace kel::test
