// SPDX-License-Identifier: MIT
/* Status codes of the kel runtime. A kel_status_t is 0 on success; system error numbers are
 * passed through unchanged, and the runtime's own codes lie above KEL_OS_START_ERROR. */
#ifndef KEL_ERRNO_H
#define KEL_ERRNO_H

#include <errno.h>

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_SUCCESS 0

/* The runtime's own codes start here; everything below is a system errno value. */
#define KEL_OS_START_ERROR 20000
#define KEL_OS_START_STATUS 70000

/* System error numbers, passed as statuses. */
#define KEL_EPERM EPERM
#define KEL_ENOENT ENOENT
#define KEL_EINTR EINTR
#define KEL_EIO EIO
#define KEL_EBADF EBADF
#define KEL_EAGAIN EAGAIN
#define KEL_ENOMEM ENOMEM
#define KEL_EACCES EACCES
#define KEL_EBUSY EBUSY
#define KEL_EEXIST EEXIST
#define KEL_ENOTDIR ENOTDIR
#define KEL_EISDIR EISDIR
#define KEL_EINVAL EINVAL
#define KEL_EMFILE EMFILE
#define KEL_ENOSPC ENOSPC
#define KEL_ESPIPE ESPIPE
#define KEL_EPIPE EPIPE
#define KEL_ERANGE ERANGE
#define KEL_ENAMETOOLONG ENAMETOOLONG
#define KEL_ENOTSOCK ENOTSOCK
#define KEL_EAFNOSUPPORT EAFNOSUPPORT
#define KEL_EADDRINUSE EADDRINUSE
#define KEL_ECONNABORTED ECONNABORTED
#define KEL_ECONNRESET ECONNRESET
#define KEL_ENOTCONN ENOTCONN
#define KEL_ETIMEDOUT ETIMEDOUT
#define KEL_ECONNREFUSED ECONNREFUSED
#define KEL_EHOSTUNREACH EHOSTUNREACH
#define KEL_EINPROGRESS EINPROGRESS
#define KEL_EDEADLK EDEADLK

/* The runtime's own error codes. */
#define KEL_EFAILED 20014       /* general failure */
#define KEL_ESYMNOTFOUND 20015  /* a module does not hold the symbol asked for */
#define KEL_EMODULE 20019       /* loading a module failed */
#define KEL_EHOSTNOTFOUND 20020 /* a host name could not be resolved */
#define KEL_EMISMATCH 20050     /* a password does not match its stored hash */

/* The runtime's own non-error results. */
#define KEL_TIMEUP 70007     /* a timed wait or poll ran out */
#define KEL_INCOMPLETE 70008 /* partial result, or input ends inside a unit */
#define KEL_BADARG 70013     /* bad argument */
#define KEL_EOF 70014        /* end of data */
#define KEL_NOTFOUND 70015   /* nothing found */
#define KEL_EALREADY 70022   /* already initialised, or module already loaded */
#define KEL_ENOTIMPL 70023   /* operation not implemented */

/* Tests that read better than comparisons. */
#define KEL_STATUS_IS_EOF(s) ((s) == KEL_EOF)
#define KEL_STATUS_IS_TIMEUP(s) ((s) == KEL_TIMEUP)
#define KEL_STATUS_IS_EAGAIN(s) ((s) == KEL_EAGAIN)
#define KEL_STATUS_IS_ENOENT(s) ((s) == KEL_ENOENT)

/* Writes the text of status into buf, the same text "%pm" prints: a constant's text, the
 * system's text for an errno value, or "unknown status N". The text is cut to fit bufsize and
 * always terminated; with bufsize 0 nothing is written. Returns buf.
 * Threads: any thread; buf belongs to the caller. */
KEL_EXPORT char *kel_strerror(kel_status_t status, char *buf, kel_size_t bufsize) KEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KEL_ERRNO_H */
