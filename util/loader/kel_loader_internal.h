// SPDX-License-Identifier: MIT
// What the driver front ends share of the module loader: a guard over its one mutex, held
// around every driver lookup and load.
#ifndef KEL_UTIL_LOADER_KEL_LOADER_INTERNAL_H
#define KEL_UTIL_LOADER_KEL_LOADER_INTERNAL_H

#include "scoped_internal.h"
#include "kex_dso.h"

namespace kel::loader {

// The loader's mutex, as a lock a guard can hold.
struct LoaderMutex {
    kel_status_t lock() const noexcept { return kex_dso_mutex_lock(); }
    kel_status_t unlock() const noexcept { return kex_dso_mutex_unlock(); }
};

using LoaderGuard = kel::rt::Guard<LoaderMutex>;

}  // namespace kel::loader

#endif  // KEL_UTIL_LOADER_KEL_LOADER_INTERNAL_H
