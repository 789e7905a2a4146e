// SPDX-License-Identifier: MIT
/** @file
 * @brief The whole kel utility library in one include (the base runtime included).
 */
#ifndef KEL_UTIL_H
#define KEL_UTIL_H

#include "kel.h"
#include "kex_dso.h"
#include "kex_version.h"
#include "kel_buckets.h"
#include "kel_sdbm.h"
#include "kel_dbm.h"
#include "kel_dbd.h"
#include "kel_memcache.h"
#include "kel_xml.h"
#include "kel_uri.h"
#include "kel_date.h"
#include "kel_xlate.h"
#include "kel_strmatch.h"
#include "kel_base64.h"
#include "kel_hooks.h"
#include "kel_optional_hooks.h"
#include "kel_reslist.h"
#include "kel_queue.h"
#include "kel_thread_pool.h"
#include "kel_rmm.h"
#include "kel_md4.h"
#include "kel_md5.h"
#include "kel_sha1.h"
#include "kel_passwd.h"
#include "kel_uuid.h"

#endif /* KEL_UTIL_H */
