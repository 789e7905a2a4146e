// SPDX-License-Identifier: MIT
// Waiting for a descriptor within a handle's timeout, shared by pipes and sockets.
#include "io_wait_internal.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

namespace kel::rt {

kel_interval_t monotonic_usec() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<kel_interval_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

kel_status_t wait_for_io(int fd, IoDirection dir, kel_interval_t timeout) noexcept {
    if (timeout == 0) return KEL_EAGAIN;
    pollfd pfd{fd, static_cast<short>(dir == IoDirection::kRead ? POLLIN : POLLOUT), 0};
    const kel_interval_t deadline = timeout > 0 ? monotonic_usec() + timeout : 0;
    for (;;) {
        int ms = -1;
        if (timeout > 0) {
            kel_interval_t left = deadline - monotonic_usec();
            if (left <= 0) return KEL_TIMEUP;
            // Round up so a wait never ends a little before its time.
            ms = static_cast<int>(left / 1000 + (left % 1000 != 0));
        }
        int n = poll(&pfd, 1, ms);
        if (n > 0) return KEL_SUCCESS;  // ready, or an error the next call will report
        if (n == 0) {
            if (timeout > 0 && deadline - monotonic_usec() <= 0) return KEL_TIMEUP;
            continue;
        }
        if (errno != EINTR) return errno;
    }
}

}  // namespace kel::rt
