// SPDX-License-Identifier: MIT
/** \file
 * The C++20 interface over the whole kel utility library (the base runtime of kel.hpp
 * included), in one include. kel.hpp states the conventions every header follows; each header
 * below says what it wraps and the lifetimes of what it hands out. */
#ifndef KEL_UTIL_HPP
#define KEL_UTIL_HPP

#include "kel.hpp"
#include "kex_dso.hpp"
#include "kex_version.hpp"
#include "kel_buckets.hpp"
#include "kel_sdbm.hpp"
#include "kel_dbm.hpp"
#include "kel_dbd.hpp"
#include "kel_memcache.hpp"
#include "kel_xml.hpp"
#include "kel_uri.hpp"
#include "kel_date.hpp"
#include "kel_xlate.hpp"
#include "kel_strmatch.hpp"
#include "kel_base64.hpp"
#include "kel_hooks.hpp"
#include "kel_optional_hooks.hpp"
#include "kel_reslist.hpp"
#include "kel_queue.hpp"
#include "kel_thread_pool.hpp"
#include "kel_rmm.hpp"
#include "kel_digest.hpp"
#include "kel_md4.hpp"
#include "kel_md5.hpp"
#include "kel_sha1.hpp"
#include "kel_passwd.hpp"
#include "kel_uuid.hpp"

#endif  // KEL_UTIL_HPP
