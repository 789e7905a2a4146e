// SPDX-License-Identifier: MIT
// Pipe buckets: the unbounded stream of a pipe, brought in 8000 bytes at a time.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

struct PipeIo {
    using Handle = kel_file_t;
    static kel_status_t timeout_get(kel_file_t *f, kel_interval_t *t) noexcept {
        return kel_file_pipe_timeout_get(f, t);
    }
    static kel_status_t timeout_set(kel_file_t *f, kel_interval_t t) noexcept {
        return kel_file_pipe_timeout_set(f, t);
    }
    static kel_status_t read(kel_file_t *f, char *buf, kel_size_t *len) noexcept {
        return kel_file_read(f, buf, len);
    }
    static kel_bucket *make(kel_bucket *b, kel_file_t *f) noexcept {
        return kel_bucket_pipe_make(b, f);
    }
    // Nothing more can come through a pipe whose writers are gone.
    static void at_end(kel_file_t *f) noexcept { kel_file_close(f); }
};

}  // namespace

extern "C" KEL_EXPORT constinit const kel_bucket_type_t kel_bucket_type_pipe =
    kb::stream_type<PipeIo>("PIPE");

extern "C" KEL_EXPORT kel_bucket *kel_bucket_pipe_make(kel_bucket *b, kel_file_t *p) noexcept {
    return kb::stream_make(b, p, &kel_bucket_type_pipe);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_pipe_create(kel_file_t *p,
                                                         kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_pipe_make, p);
}
