// SPDX-License-Identifier: MIT
// Random bytes from the kernel.
#include <errno.h>
#include <sys/random.h>

#include "kel_random.h"

extern "C" KEL_EXPORT kel_status_t kel_generate_random_bytes(unsigned char *buf,
                                                             kel_size_t n) noexcept {
    if (buf == nullptr && n != 0) return KEL_EINVAL;
    // getrandom may return fewer bytes than asked (requests above 256 bytes can be cut short
    // by a signal), so keep asking until all are there.
    while (n > 0) {
        const ssize_t got = getrandom(buf, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        buf += got;
        n -= static_cast<kel_size_t>(got);
    }
    return KEL_SUCCESS;
}
