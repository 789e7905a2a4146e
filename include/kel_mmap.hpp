// SPDX-License-Identifier: MIT
/** \file
 * Memory maps for the C++ interface: kel::Mmap owns a map of a file range in a pool and deletes
 * it when destroyed (safe after the pool goes, see kel_pools.hpp); bytes() is the mapped
 * range.
 * Threads: a map may be read from any number of threads; deleting it is for one thread, once
 * no other uses it. */
#ifndef KEL_MMAP_HPP
#define KEL_MMAP_HPP

#include <cstddef>
#include <span>

#include "kel_file_io.hpp"
#include "kel_mmap.h"
#include "kel_pools.hpp"

namespace kel {

/// Owns a map of a file range (see the top of this header).
class Mmap : public detail::Closable<Mmap, kel_mmap_t, kel_mmap_delete> {
  public:
    /// Maps size bytes of file from offset; flags KEL_MMAP_READ and/or KEL_MMAP_WRITE.
    /// \param pool the pool that owns the map
    /// \param file the open file
    /// \param offset where the range starts (any offset: the mapping is aligned inside)
    /// \param size the bytes mapped
    /// \param flags KEL_MMAP_READ, KEL_MMAP_WRITE (shared with the file) or both
    /// \return the owning handle; KEL_EINVAL for a closed file handle, size 0, a negative
    ///         offset, flags with neither bit or a range not wholly inside a regular file;
    ///         KEL_ENOMEM; or the errno of the failed mmap
    static Result<Mmap> create(PoolRef pool, const File &file, kel_off_t offset, kel_size_t size,
                               kel_int32_t flags = KEL_MMAP_READ) noexcept {
        kel_mmap_t *mm = nullptr;
        return made(kel_mmap_create(&mm, file.get(), offset, size, flags, pool.get()), &mm,
                    pool.get());
    }
    Mmap() noexcept = default;

    /// \return the mapped bytes; empty once deleted
    std::span<std::byte> bytes() const noexcept {
        kel_mmap_t *mm = get();
        return mm ? std::span<std::byte>(static_cast<std::byte *>(mm->mm), mm->size)
                  : std::span<std::byte>();
    }
};

}  // namespace kel

#endif  // KEL_MMAP_HPP
