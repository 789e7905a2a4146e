// SPDX-License-Identifier: MIT
// Stock operations for bucket type tables: the do-nothing ones and those that refuse.
#include "kel_buckets.h"

extern "C" KEL_EXPORT kel_status_t kel_bucket_setaside_noop(kel_bucket *, kel_pool_t *) noexcept {
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_setaside_notimpl(kel_bucket *,
                                                               kel_pool_t *) noexcept {
    return KEL_ENOTIMPL;
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_split_notimpl(kel_bucket *, kel_size_t) noexcept {
    return KEL_ENOTIMPL;
}

extern "C" KEL_EXPORT kel_status_t kel_bucket_copy_notimpl(kel_bucket *, kel_bucket **) noexcept {
    return KEL_ENOTIMPL;
}

extern "C" KEL_EXPORT void kel_bucket_destroy_noop(void *) noexcept {}
