// SPDX-License-Identifier: MIT
/** @file
 * @brief Status codes of the kel runtime, and their texts.
 * @ingroup base_errno
 */
#ifndef KEL_ERRNO_H
#define KEL_ERRNO_H

#include <errno.h>

#include "kel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup base_errno
 * A ::kel_status_t is 0 (::KEL_SUCCESS) on success; system error numbers are passed through
 * unchanged, and the runtime's own codes lie above ::KEL_OS_START_ERROR. `"%pm"` in the
 * formatter and kel_strerror() give the text of any status.
 *
 * Threads: kel_strerror() may be called from any thread; the codes are constants.
 * @{
 */

/** Success. */
#define KEL_SUCCESS 0

/** The runtime's own error codes start here; everything below is a system errno value. */
#define KEL_OS_START_ERROR 20000
/** The runtime's own non-error results start here. */
#define KEL_OS_START_STATUS 70000

/* System error numbers, passed as statuses: each is the errno value of the same name. */
#define KEL_EPERM EPERM               /**< operation not permitted */
#define KEL_ENOENT ENOENT             /**< no such file or directory */
#define KEL_EINTR EINTR               /**< interrupted call */
#define KEL_EIO EIO                   /**< input/output error */
#define KEL_EBADF EBADF               /**< bad file descriptor */
#define KEL_EAGAIN EAGAIN             /**< try again (no data yet, or would block) */
#define KEL_ENOMEM ENOMEM             /**< out of memory */
#define KEL_EACCES EACCES             /**< permission denied */
#define KEL_EBUSY EBUSY               /**< resource busy */
#define KEL_EEXIST EEXIST             /**< already exists */
#define KEL_ENOTDIR ENOTDIR           /**< not a directory */
#define KEL_EISDIR EISDIR             /**< is a directory */
#define KEL_EINVAL EINVAL             /**< invalid argument */
#define KEL_EMFILE EMFILE             /**< too many open files */
#define KEL_ENOSPC ENOSPC             /**< no space left */
#define KEL_ESPIPE ESPIPE             /**< not seekable */
#define KEL_EPIPE EPIPE               /**< broken pipe */
#define KEL_ERANGE ERANGE             /**< result out of range */
#define KEL_ENAMETOOLONG ENAMETOOLONG /**< name too long */
#define KEL_ENOTSOCK ENOTSOCK         /**< not a socket */
#define KEL_EAFNOSUPPORT EAFNOSUPPORT /**< address family not supported */
#define KEL_EADDRINUSE EADDRINUSE     /**< address in use */
#define KEL_ECONNABORTED ECONNABORTED /**< connection aborted */
#define KEL_ECONNRESET ECONNRESET     /**< connection reset by peer */
#define KEL_ENOTCONN ENOTCONN         /**< not connected */
#define KEL_ETIMEDOUT ETIMEDOUT       /**< timed out */
#define KEL_ECONNREFUSED ECONNREFUSED /**< connection refused */
#define KEL_EHOSTUNREACH EHOSTUNREACH /**< host unreachable */
#define KEL_EINPROGRESS EINPROGRESS   /**< operation in progress */
#define KEL_EDEADLK EDEADLK           /**< deadlock avoided */

/* The runtime's own error codes. */
#define KEL_EFAILED 20014       /**< general failure */
#define KEL_ESYMNOTFOUND 20015  /**< a module does not hold the symbol asked for */
#define KEL_EMODULE 20019       /**< loading a module failed */
#define KEL_EHOSTNOTFOUND 20020 /**< a host name could not be resolved */
#define KEL_EMISMATCH 20050     /**< a password does not match its stored hash */

/* The runtime's own non-error results. */
#define KEL_TIMEUP 70007     /**< a timed wait or poll ran out */
#define KEL_INCOMPLETE 70008 /**< partial result, or input ends inside a unit */
#define KEL_BADARG 70013     /**< bad argument */
#define KEL_EOF 70014        /**< end of data */
#define KEL_NOTFOUND 70015   /**< nothing found */
#define KEL_EALREADY 70022   /**< already initialised, or module already loaded */
#define KEL_ENOTIMPL 70023   /**< operation not implemented */

/* Tests that read better than comparisons. */
/** Nonzero when @p s is ::KEL_EOF. */
#define KEL_STATUS_IS_EOF(s) ((s) == KEL_EOF)
/** Nonzero when @p s is ::KEL_TIMEUP. */
#define KEL_STATUS_IS_TIMEUP(s) ((s) == KEL_TIMEUP)
/** Nonzero when @p s is ::KEL_EAGAIN. */
#define KEL_STATUS_IS_EAGAIN(s) ((s) == KEL_EAGAIN)
/** Nonzero when @p s is ::KEL_ENOENT. */
#define KEL_STATUS_IS_ENOENT(s) ((s) == KEL_ENOENT)

/** Writes the text of a status into a buffer, the same text `"%pm"` prints: a constant's text,
 * the system's text for an errno value, or "unknown status N".
 *
 * Threads: any thread; buf belongs to the caller.
 * @param status  Any status.
 * @param buf     Receives the text, cut to fit bufsize and always terminated.
 * @param bufsize Size of buf; with 0 nothing is written.
 * @return buf. */
KEL_EXPORT char *kel_strerror(kel_status_t status, char *buf, kel_size_t bufsize) KEL_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KEL_ERRNO_H */
