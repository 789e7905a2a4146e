// SPDX-License-Identifier: MIT
// The utility library's version query.
#include "kex_version.h"

extern "C" KEL_EXPORT void kex_version(kex_version_t *v) noexcept {
    v->major = KEX_MAJOR_VERSION;
    v->minor = KEX_MINOR_VERSION;
    v->patch = KEX_PATCH_VERSION;
    v->development = 0;
}

extern "C" KEL_EXPORT const char *kex_version_string(void) noexcept {
    return KEX_VERSION_STRING;
}
