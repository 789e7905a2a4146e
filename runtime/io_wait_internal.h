// SPDX-License-Identifier: MIT
// Waiting for a descriptor within a handle's timeout, shared by pipes and sockets.
#ifndef KEL_RUNTIME_IO_WAIT_INTERNAL_H
#define KEL_RUNTIME_IO_WAIT_INTERNAL_H

#include "kel_errno.h"
#include "kel_types.h"

namespace kel::rt {

enum class IoDirection { kRead, kWrite };

// Waits until fd is ready in the given direction. timeout: -1 waits as long as it takes,
// 0 does not wait (KEL_EAGAIN), above 0 waits that many microseconds at most (KEL_TIMEUP).
// Signals do not cut the wait short; the time already waited counts.
kel_status_t wait_for_io(int fd, IoDirection dir, kel_interval_t timeout) noexcept;

// Microseconds on the monotonic clock, for deadlines.
kel_interval_t monotonic_usec() noexcept;

}  // namespace kel::rt

#endif  // KEL_RUNTIME_IO_WAIT_INTERNAL_H
