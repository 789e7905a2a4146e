// SPDX-License-Identifier: MIT
// kel version: the library's version and the versions of the libraries it was built with.
#include <gnu/libc-version.h>
#include <stdio.h>

#include "commands.h"
#include "kex_version.h"

#ifndef KEL_CLI_BUILT_WITH
// Sets what was fixed at compile time beside what is found at run time. KEX_VERSION_STRING comes
// from the headers, while kex_version() and gnu_get_libc_version() are asked as the program runs,
// so the two sides can differ when a shared library has been replaced since the build. The empty
// default here makes run() leave out the "built with" line.
#define KEL_CLI_BUILT_WITH ""
#endif

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel version\n"
    "\n"
    "Prints the version of the kel-util library this program runs with, the version of the\n"
    "headers it was built against, and the versions of the libraries the library and its\n"
    "modules were built with.\n";

int run(Context &ctx, std::vector<const char *> &args) {
    if (int rc = parse(ctx, {}, args); rc != kContinue) return rc;
    if (!args.empty()) return usage(ctx, "takes no arguments");
    kex_version_t v;
    kex_version(&v);
    printf("kel %s\n", KEX_VERSION_STRING);
    printf("libkel-util-1 %d.%d.%d%s (built against %s)\n", v.major, v.minor, v.patch,
           v.development ? "-dev" : "", KEX_VERSION_STRING);
    if (KEL_CLI_BUILT_WITH[0] != '\0') printf("built with %s\n", KEL_CLI_BUILT_WITH);
    printf("running on GNU C library %s\n", gnu_get_libc_version());
    return kExitOk;
}

}  // namespace

const Command kVersionCommand = {"version", "the library's version and what it was built with",
                                 kHelp, run};

}  // namespace kel::cli
