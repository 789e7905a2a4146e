// SPDX-License-Identifier: MIT
// 32-bit atomic operations: sequentially consistent, usable on words shared between threads
// and between processes that map the same memory.
#include "kel_atomic.h"

namespace {

// The builtins take volatile pointers as they are, so words shared through a mapping keep
// their volatile qualification all the way down.
constexpr int kOrder = __ATOMIC_SEQ_CST;

}  // namespace

extern "C" KEL_EXPORT kel_uint32_t kel_atomic_inc32(volatile kel_uint32_t *mem) noexcept {
    return __atomic_fetch_add(mem, 1u, kOrder);
}

extern "C" KEL_EXPORT int kel_atomic_dec32(volatile kel_uint32_t *mem) noexcept {
    return __atomic_sub_fetch(mem, 1u, kOrder) != 0;
}

extern "C" KEL_EXPORT void kel_atomic_set32(volatile kel_uint32_t *mem, kel_uint32_t val) noexcept {
    __atomic_store_n(mem, val, kOrder);
}

extern "C" KEL_EXPORT kel_uint32_t kel_atomic_read32(volatile kel_uint32_t *mem) noexcept {
    return __atomic_load_n(mem, kOrder);
}

extern "C" KEL_EXPORT kel_uint32_t kel_atomic_add32(volatile kel_uint32_t *mem,
                                                    kel_uint32_t val) noexcept {
    return __atomic_fetch_add(mem, val, kOrder);
}

extern "C" KEL_EXPORT kel_uint32_t kel_atomic_cas32(volatile kel_uint32_t *mem, kel_uint32_t with,
                                                    kel_uint32_t cmp) noexcept {
    // On failure the builtin stores the current value in cmp; on success cmp already is it.
    __atomic_compare_exchange_n(mem, &cmp, with, false, kOrder, kOrder);
    return cmp;
}
