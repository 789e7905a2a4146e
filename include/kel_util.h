/* The whole kel utility library in one include (the base runtime included). */
#ifndef KEL_UTIL_H
#define KEL_UTIL_H

#include "kel.h"
#include "kex_dso.h"
#include "kex_version.h"

#endif /* KEL_UTIL_H */
