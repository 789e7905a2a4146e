// SPDX-License-Identifier: MIT
// Shared by the hook sorter and the optional hooks: the sorter's deregistration also forgets
// the optional tables.
#ifndef KEL_UTIL_HOOKS_KEL_HOOKS_INTERNAL_H
#define KEL_UTIL_HOOKS_KEL_HOOKS_INTERNAL_H

namespace kel::hooks {

// Forgets the optional-hook and optional-function tables; their memory stays in the pool.
void forget_optional_tables() noexcept;

}  // namespace kel::hooks

#endif  // KEL_UTIL_HOOKS_KEL_HOOKS_INTERNAL_H
