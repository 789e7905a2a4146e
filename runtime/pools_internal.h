// SPDX-License-Identifier: MIT
// Private view of pools for the other runtime families: a slot per family where it keeps state
// of its own for one pool. Defined in pools.cc.
#ifndef KEL_RUNTIME_POOLS_INTERNAL_H
#define KEL_RUNTIME_POOLS_INTERNAL_H

#include "kel_pools.h"

namespace kel::rt {

enum class PoolSlot : int {
    kThreads,  // the records of the threads started on the pool (thread_proc.cc)
    kCount
};

// The slot of p for one family, null in a new pool. Like the pool, it belongs to the thread
// using p. Clearing or destroying p leaves it as it is: a family that sets it registers a
// cleanup on p that resets it.
void *&pool_slot(kel_pool_t *p, PoolSlot slot) noexcept;

}  // namespace kel::rt

#endif  // KEL_RUNTIME_POOLS_INTERNAL_H
