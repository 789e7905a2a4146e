// SPDX-License-Identifier: MIT
// The file handle record, shared by the files, pipes, maps and poll sets of the runtime.
#ifndef KEL_RUNTIME_FILE_IO_INTERNAL_H
#define KEL_RUNTIME_FILE_IO_INTERNAL_H

#include "kel_file_io.h"

struct kel_file_t {
    kel_pool_t *pool;        // the pool whose cleanup closes the descriptor
    int fd;                  // -1 once closed or moved to another handle
    kel_int32_t flags;       // the KEL_FOPEN_ flags the file was opened with
    const char *fname;       // copy in pool of the name opened, null for pipes
    bool is_pipe;            // made by kel_file_pipe_create; only pipes have a timeout
    kel_interval_t timeout;  // pipes: -1 blocks, else the descriptor is non-blocking
    kel_off_t pos;           // the descriptor's offset as far as this handle moved it; -1 unknown
};

namespace kel::rt {

// A handle in p for fd, closed by p's cleanup. Null when p is out of memory, in which case fd
// is left open for the caller to close.
kel_file_t *make(kel_pool_t *p, int fd, kel_int32_t flags, const char *fname,
                 bool is_pipe) noexcept;

// The system descriptor of an open file or pipe, or -1 once it is closed.
int file_fd(const kel_file_t *f) noexcept;

}  // namespace kel::rt

#endif  // KEL_RUNTIME_FILE_IO_INTERNAL_H
