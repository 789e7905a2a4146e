// SPDX-License-Identifier: MIT
// Internals of the SQL front end shared by its sources: what it remembers of the prepared
// statements it made.
#ifndef KEL_UTIL_DBD_KEL_DBD_INTERNAL_H
#define KEL_UTIL_DBD_KEL_DBD_INTERNAL_H

#include "kel_dbd.h"

namespace kel::dbd {

// Records that statement, just prepared in pool, takes nargs arguments; the record goes when
// pool is cleared. KEL_ENOMEM when pool has no room for it (the statement then goes
// unchecked).
kel_status_t remember_arguments(kel_pool_t *pool, const kel_dbd_prepared_t *statement,
                                int nargs) noexcept;

// Whether nargs arguments are every argument statement takes: the driver reads that many,
// whatever the caller's array holds. True for a statement the front end did not prepare (one
// a driver made itself, or one whose record could not be kept), which has no count to check.
bool enough_arguments(const kel_dbd_prepared_t *statement, int nargs) noexcept;

}  // namespace kel::dbd

#endif  // KEL_UTIL_DBD_KEL_DBD_INTERNAL_H
