// SPDX-License-Identifier: MIT
/** @file
 * @brief The whole kel base runtime in one include.
 * @ingroup base
 */
#ifndef KEL_H
#define KEL_H

#include "kel_types.h"
#include "kel_errno.h"
#include "kel_pools.h"
#include "kel_strings.h"
#include "kel_tables.h"
#include "kel_hash.h"
#include "kel_file_io.h"
#include "kel_mmap.h"
#include "kel_network_io.h"
#include "kel_poll.h"
#include "kel_thread_proc.h"
#include "kel_thread_mutex.h"
#include "kel_thread_rwlock.h"
#include "kel_thread_cond.h"
#include "kel_proc_mutex.h"
#include "kel_atomic.h"
#include "kel_time.h"
#include "kel_env.h"
#include "kel_dso.h"
#include "kel_random.h"
#include "kel_locale.h"

#endif /* KEL_H */
