// SPDX-License-Identifier: MIT
// Search-path lists: splitting a colon-separated list of directories.
#include <limits.h>
#include <string.h>

#include "kel_file_io.h"
#include "kel_strings.h"

extern "C" KEL_EXPORT kel_status_t kel_filepath_list_split(kel_array_t **pathelts,
                                                           const char *liststr,
                                                           kel_pool_t *p) noexcept {
    if (pathelts == nullptr || liststr == nullptr || p == nullptr) return KEL_EINVAL;
    char *copy = kel_pstrdup(p, liststr);
    if (copy == nullptr) return KEL_ENOMEM;
    size_t count = 0;
    if (*copy != '\0') {
        count = 1;
        for (const char *c = copy; *c; ++c) count += *c == ':';
    }
    // Arrays count their elements in an int.
    if (count > static_cast<size_t>(INT_MAX)) return KEL_EINVAL;
    kel_array_t *arr = kel_array_make(p, count > 0 ? static_cast<int>(count) : 1, sizeof(char *));
    if (arr == nullptr) return KEL_ENOMEM;
    // Elements are cut out of the copy in place, so "a::b" keeps its empty middle element.
    for (char *elt = copy; count > 0; --count) {
        char *sep = strchr(elt, ':');
        if (sep) *sep = '\0';
        auto *slot = static_cast<char **>(kel_array_push(arr));
        if (slot == nullptr) return KEL_ENOMEM;
        *slot = elt;
        if (sep) elt = sep + 1;
    }
    *pathelts = arr;
    return KEL_SUCCESS;
}
