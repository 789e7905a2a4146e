// SPDX-License-Identifier: MIT
// The kel program: the utility library's everyday jobs on the command line. "kel COMMAND ..."
// runs one command; each lives in a file of its own. Two options left out of "kel --help"
// write the manual page and the bash completion from the commands' help texts, for the build.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include "commands.h"
#include "help_text.h"
#include "kex_version.h"

namespace kel::cli {
namespace {

// In the order "kel --help" lists them: the tour, then the library's jobs.
constexpr std::array kCommands = {
    &kTourCommand,   &kDbmCommand,  &kSqlCommand,     &kMemcacheCommand, &kPasswdCommand,
    &kDigestCommand, &kUuidCommand, &kUriCommand,     &kDateCommand,     &kBase64Command,
    &kIconvCommand,  &kXmlCommand,  &kVersionCommand,
};

const Command *find(const char *name) {
    for (const Command *c : kCommands) {
        if (strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

void list(FILE *out) {
    fputs(
        "usage: kel COMMAND [ARG...]\n"
        "       kel COMMAND --help\n"
        "\n"
        "commands:\n",
        out);
    for (const Command *c : kCommands) fprintf(out, "  %-10s %s\n", c->name, c->summary);
}

// Runs the command in a root pool of its own and flushes its output: a write error on
// standard output (a full disk, a closed pipe) is a failure too.
int run(const Command &cmd, int argc, char **argv) {
    kel_pool_t *pool;
    Context ctx{&cmd, nullptr};
    kel_status_t rv = kel_pool_create(&pool, nullptr);
    if (rv != KEL_SUCCESS) return fail(ctx, rv, "making a pool");
    ctx.pool = pool;
    std::vector<const char *> args(argv, argv + argc);
    int status = cmd.run(ctx, args);
    kel_pool_destroy(pool);
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        kel_status_t err = errno != 0 ? errno : KEL_EIO;
        status = fail(ctx, err, "writing standard output");
    }
    return status;
}

// "kel --manual [FILE]", "kel --bash-completion [FILE]": writes the page or the script to FILE
// (replacing it) or to standard output.
int write_generated(const char *option, const char *path) {
    FILE *out = path != nullptr ? fopen(path, "w") : stdout;
    if (out == nullptr) {
        fprintf(stderr, "kel %s: %s: %s\n", option, path, strerror(errno));
        return kExitFailure;
    }
    if (strcmp(option, "--manual") == 0)
        write_manual(kCommands, kex_version_string(), out);
    else
        write_completion(kCommands, out);
    const bool failed = ferror(out) != 0;
    if ((path != nullptr && fclose(out) != 0) || failed) {
        fprintf(stderr, "kel %s: writing %s failed\n", option, path ? path : "standard output");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace
}  // namespace kel::cli

int main(int argc, char **argv) {
    using namespace kel::cli;
    if (argc < 2) {
        list(stderr);
        return kExitUsage;
    }
    const char *name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
        list(stdout);
        return kExitOk;
    }
    if (strcmp(name, "help") == 0) {
        if (argc == 2) {
            list(stdout);
            return kExitOk;
        }
        const Command *cmd = find(argv[2]);
        if (cmd == nullptr) {
            fprintf(stderr, "kel: no command '%s' (try 'kel --help')\n", argv[2]);
            return kExitUsage;
        }
        fputs(cmd->help, stdout);
        return kExitOk;
    }
    if (strcmp(name, "--manual") == 0 || strcmp(name, "--bash-completion") == 0) {
        if (argc > 3) {
            fprintf(stderr, "usage: kel %s [FILE]\n", name);
            return kExitUsage;
        }
        return write_generated(name, argc == 3 ? argv[2] : nullptr);
    }
    if (strcmp(name, "--version") == 0) name = "version";
    const Command *cmd = find(name);
    if (cmd == nullptr) {
        fprintf(stderr, "kel: no command '%s' (try 'kel --help')\n", name);
        return kExitUsage;
    }
    return run(*cmd, argc - 2, argv + 2);
}
