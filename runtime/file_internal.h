// Private view of file handles for the other runtime families (poll sets wait on a file's
// descriptor). Defined in file_io.cc.
#ifndef KEL_RUNTIME_FILE_INTERNAL_H
#define KEL_RUNTIME_FILE_INTERNAL_H

#include "kel_file_io.h"

namespace kel::detail {

// The system descriptor of an open file or pipe, or -1 once it is closed.
int file_fd(const kel_file_t *f) noexcept;

}  // namespace kel::detail

#endif  // KEL_RUNTIME_FILE_INTERNAL_H
