// SPDX-License-Identifier: MIT
// Pipes: the pair of handles and their timeouts. Reads and writes are the file calls, which
// wait on a pipe's descriptor within its timeout.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "file_io_internal.h"

namespace {

// A pipe blocks in the system while its timeout is -1; any other timeout makes the
// descriptor non-blocking and the file calls do the waiting.
kel_status_t set_nonblocking(int fd, bool on) noexcept {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return errno;
    const int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (want != fl && fcntl(fd, F_SETFL, want) < 0) return errno;
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_file_pipe_create(kel_file_t **in, kel_file_t **out,
                                                        kel_pool_t *p) noexcept {
    if (in == nullptr || out == nullptr || p == nullptr) return KEL_EINVAL;
    *in = *out = nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    kel_file_t *r = kel::rt::make(p, fds[0], KEL_FOPEN_READ, nullptr, true);
    if (r == nullptr) {
        close(fds[0]);
        close(fds[1]);
        return KEL_ENOMEM;
    }
    kel_file_t *w = kel::rt::make(p, fds[1], KEL_FOPEN_WRITE, nullptr, true);
    if (w == nullptr) {
        kel_file_close(r);
        close(fds[1]);
        return KEL_ENOMEM;
    }
    *in = r;
    *out = w;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_file_pipe_timeout_set(kel_file_t *f,
                                                             kel_interval_t timeout) noexcept {
    if (f == nullptr || !f->is_pipe) return KEL_EINVAL;
    if (timeout < 0) timeout = -1;
    const kel_status_t rv = set_nonblocking(f->fd, timeout >= 0);
    if (rv == KEL_SUCCESS) f->timeout = timeout;
    return rv;
}

extern "C" KEL_EXPORT kel_status_t kel_file_pipe_timeout_get(kel_file_t *f,
                                                             kel_interval_t *timeout) noexcept {
    if (f == nullptr || timeout == nullptr || !f->is_pipe) return KEL_EINVAL;
    *timeout = f->timeout;
    return KEL_SUCCESS;
}
