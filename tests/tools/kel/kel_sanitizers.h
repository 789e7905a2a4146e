// SPDX-License-Identifier: MIT
// What the tests of the kel program tell the sanitizers of the kel they run, and why.
#ifndef KEL_TESTS_TOOLS_KEL_KEL_SANITIZERS_H
#define KEL_TESTS_TOOLS_KEL_KEL_SANITIZERS_H

#include <stdlib.h>

#include <string>

namespace kel::test {

// For runs of kel that load libpq, under the sanitizers: GCC 12's leak checker takes the
// allocator's header in front of a dynamic TLS block (of a library libpq loads) for glibc's
// TLS header, and may crash on what it reads there, at exit, after kel is done. No pointer of
// ours lives in TLS, so the checker is told to leave TLS alone (and not to list the blocks of
// TLS it then finds unreferenced, which its own rules take for no leak). Call it before kel
// runs: the setting goes to every program the test starts.
inline void leave_tls_unscanned() {
#if defined(__SANITIZE_ADDRESS__)
    const char *had = getenv("LSAN_OPTIONS");
    setenv("LSAN_OPTIONS",
           (std::string(had != nullptr ? had : "") + ":use_tls=0:print_suppressions=0").c_str(), 1);
#endif
}

}  // namespace kel::test

#endif  // KEL_TESTS_TOOLS_KEL_KEL_SANITIZERS_H
