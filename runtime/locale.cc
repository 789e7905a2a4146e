// SPDX-License-Identifier: MIT
// Names of the character encodings in use, from the C library's locale data. The library never
// changes the locale itself: that is the program's choice (setlocale at start-up).
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include "kel_locale.h"
#include "kel_strings.h"

namespace {

constexpr const char kFallbackEncoding[] = "UTF-8";

// Whether the program has chosen a locale for character types, rather than running in the
// "C" locale every process starts in.
bool locale_chosen() noexcept {
#ifdef _NL_LOCALE_NAME
    const char *name = nl_langinfo(_NL_LOCALE_NAME(LC_CTYPE));
    return name != nullptr && *name != '\0' && strcmp(name, "C") != 0 && strcmp(name, "POSIX") != 0;
#else
    return true;
#endif
}

const char *codeset_or_fallback(kel_pool_t *p) noexcept {
    const char *codeset = nl_langinfo(CODESET);
    return kel_pstrdup(p, codeset != nullptr && *codeset != '\0' ? codeset : kFallbackEncoding);
}

}  // namespace

extern "C" KEL_EXPORT const char *kel_os_locale_encoding(kel_pool_t *p) noexcept {
    if (p == nullptr) return nullptr;
    return codeset_or_fallback(p);
}

extern "C" KEL_EXPORT const char *kel_os_default_encoding(kel_pool_t *p) noexcept {
    if (p == nullptr) return nullptr;
    return locale_chosen() ? codeset_or_fallback(p) : kel_pstrdup(p, kFallbackEncoding);
}
