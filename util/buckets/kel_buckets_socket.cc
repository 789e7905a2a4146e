// SPDX-License-Identifier: MIT
// Socket buckets: the unbounded stream of a connected socket, brought in 8000 bytes at a
// time.
#include "kel_buckets_internal.h"

namespace kb = kel::buckets;

namespace {

struct SocketIo {
    using Handle = kel_socket_t;
    static kel_status_t timeout_get(kel_socket_t *s, kel_interval_t *t) noexcept {
        return kel_socket_timeout_get(s, t);
    }
    static kel_status_t timeout_set(kel_socket_t *s, kel_interval_t t) noexcept {
        return kel_socket_timeout_set(s, t);
    }
    static kel_status_t read(kel_socket_t *s, char *buf, kel_size_t *len) noexcept {
        return kel_socket_recv(s, buf, len);
    }
    static kel_bucket *make(kel_bucket *b, kel_socket_t *s) noexcept {
        return kel_bucket_socket_make(b, s);
    }
    // The socket belongs to its owner, who may still want to send on it.
    static void at_end(kel_socket_t *) noexcept {}
};

}  // namespace

extern "C" KEL_EXPORT constinit const kel_bucket_type_t kel_bucket_type_socket =
    kb::stream_type<SocketIo>("SOCKET");

extern "C" KEL_EXPORT kel_bucket *kel_bucket_socket_make(kel_bucket *b,
                                                         kel_socket_t *thissock) noexcept {
    return kb::stream_make(b, thissock, &kel_bucket_type_socket);
}

extern "C" KEL_EXPORT kel_bucket *kel_bucket_socket_create(kel_socket_t *thissock,
                                                           kel_bucket_alloc_t *list) noexcept {
    return kb::create(list, kel_bucket_socket_make, thissock);
}
