// SPDX-License-Identifier: MIT
/** \file
 * The C++20 interface over the kel base runtime, in one include (kel_util.hpp adds the
 * utility library). Header-only: every call is a thin inline shell over an exported C
 * function, so it works with any build of the libraries of the same major version, and it
 * builds with or without exceptions and RTTI.
 *
 * The conventions of the whole interface (namespace kel):
 * - Errors are values: kel::Status and kel::Result<T> (kel_errno.hpp); nothing throws.
 * - Ownership (kel_pools.hpp): kel::Pool owns a pool. Everything made in a pool is a
 *   non-owning handle whose lifetime is the pool's: keep the pool while you use it. Objects
 *   with a close of their own have owning handles that close them early when destroyed and
 *   are safe after their pool goes.
 * - Types at the edges: std::string_view and std::span<const std::byte> in; std::string_view
 *   into pool memory out (terminated); time as kel::Time (std::chrono::sys_time in
 *   microseconds) and spans as kel::Duration (std::chrono::microseconds).
 * - Texts passed in are copied where the C layer needs them terminated; a text holding a NUL
 *   byte, which the C layer would cut short, is refused with KEL_EINVAL.
 * The 32-bit atomics of kel_atomic.h have no wrapper: use std::atomic. */
#ifndef KEL_HPP
#define KEL_HPP

#include "kel_errno.hpp"
#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_time.hpp"
#include "kel_hash.hpp"
#include "kel_tables.hpp"
#include "kel_file_io.hpp"
#include "kel_mmap.hpp"
#include "kel_network_io.hpp"
#include "kel_poll.hpp"
#include "kel_thread_proc.hpp"
#include "kel_thread_mutex.hpp"
#include "kel_thread_rwlock.hpp"
#include "kel_thread_cond.hpp"
#include "kel_proc_mutex.hpp"
#include "kel_env.hpp"
#include "kel_dso.hpp"
#include "kel_random.hpp"
#include "kel_locale.hpp"

#endif  // KEL_HPP
