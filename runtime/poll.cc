// SPDX-License-Identifier: MIT
// Poll sets over poll(2): a fixed-size table of sockets and files, and the entries that were
// ready after the last wait.
#include <errno.h>
#include <poll.h>
#include <time.h>

#include <array>
#include <utility>

#include "file_io_internal.h"
#include "kel_poll.h"

// Keeps a table of callers' descriptors beside a parallel pollfd array, so that ppoll can take the
// array as it stands and slot i of one always describes slot i of the other. Adding translates the
// requested events and appends to both tables; removing shifts both together. A wait copies the
// entries that fired into a third table, which the caller reads in place until the next successful
// wait overwrites it. All memory comes from the pool given at creation, and nothing here takes a
// lock.
struct kel_pollset_t {
    kel_pool_t *pool;
    kel_uint32_t size;      // room in the tables
    kel_uint32_t count;     // entries in use
    pollfd *fds;            // what poll(2) watches, parallel to entries
    kel_pollfd_t *entries;  // the callers' descriptors
    kel_pollfd_t *ready;    // the result of the last wait
};

namespace {

// Our event bits and the system's; they agree for the first three only.
constexpr std::array<std::pair<kel_int16_t, short>, 6> kEvents{{
    {KEL_POLLIN, POLLIN},
    {KEL_POLLPRI, POLLPRI},
    {KEL_POLLOUT, POLLOUT},
    {KEL_POLLERR, POLLERR},
    {KEL_POLLHUP, POLLHUP},
    {KEL_POLLNVAL, POLLNVAL},
}};
static_assert(kEvents.size() == 6);

// Bits without a row in kEvents are dropped silently.
short to_system(kel_int16_t events) {
    short out = 0;
    for (const auto &[ours, sys] : kEvents)
        if (events & ours) out = static_cast<short>(out | sys);
    return out;
}

kel_int16_t from_system(short events) {
    kel_int16_t out = 0;
    for (const auto &[ours, sys] : kEvents)
        if (events & sys) out = static_cast<kel_int16_t>(out | ours);
    return out;
}

// The descriptor behind an entry, or -1 when there is none (or it is closed).
int descriptor_fd(const kel_pollfd_t *d) {
    // The type picks the live union member, so it must be checked before desc is read.
    switch (d->desc_type) {
        case KEL_POLL_SOCKET:
            return d->desc.s == nullptr ? -1 : kel_socket_fd_get(d->desc.s);
        case KEL_POLL_FILE:
            return d->desc.f == nullptr ? -1 : kel::rt::file_fd(d->desc.f);
        default:
            return -1;
    }
}

// Compares handles, not descriptor numbers or events, so a caller can remove an entry knowing only
// its type and handle.
bool same_descriptor(const kel_pollfd_t &a, const kel_pollfd_t &b) {
    if (a.desc_type != b.desc_type) return false;
    return a.desc_type == KEL_POLL_SOCKET ? a.desc.s == b.desc.s : a.desc.f == b.desc.f;
}

// Empties the set but frees nothing, as the tables belong to the pool and last until it is cleared
// or destroyed.
kel_status_t pollset_cleanup(void *data) {
    static_cast<kel_pollset_t *>(data)->count = 0;
    return KEL_SUCCESS;
}

template <typename T>
T *table(kel_pool_t *p, kel_uint32_t n) {
    return static_cast<T *>(kel_pcalloc(p, sizeof(T) * static_cast<kel_size_t>(n)));
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_pollset_create(kel_pollset_t **pollset, kel_uint32_t size,
                                                      kel_pool_t *p, kel_uint32_t flags) noexcept {
    if (pollset == nullptr || p == nullptr || flags != 0) return KEL_EINVAL;
    auto *set = static_cast<kel_pollset_t *>(kel_pcalloc(p, sizeof(kel_pollset_t)));
    if (set == nullptr) return KEL_ENOMEM;
    set->pool = p;
    set->size = size;
    set->fds = table<pollfd>(p, size);
    set->entries = table<kel_pollfd_t>(p, size);
    set->ready = table<kel_pollfd_t>(p, size);
    // On failure, whatever was allocated stays with the pool, and *pollset is not written.
    if (set->fds == nullptr || set->entries == nullptr || set->ready == nullptr) return KEL_ENOMEM;
    kel_pool_cleanup_register(p, set, pollset_cleanup, kel_pool_cleanup_null);
    *pollset = set;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_pollset_destroy(kel_pollset_t *pollset) noexcept {
    if (pollset == nullptr) return KEL_EINVAL;
    // Unregisters the cleanup before running it, so the pool will not run it a second time.
    return kel_pool_cleanup_run(pollset->pool, pollset, pollset_cleanup);
}

extern "C" KEL_EXPORT kel_status_t kel_pollset_add(kel_pollset_t *pollset,
                                                   const kel_pollfd_t *descriptor) noexcept {
    if (pollset == nullptr || descriptor == nullptr) return KEL_EINVAL;
    if (descriptor->desc_type != KEL_POLL_SOCKET && descriptor->desc_type != KEL_POLL_FILE)
        return KEL_EINVAL;
    // The number is looked up once, here; waits use the copy stored in fds.
    const int fd = descriptor_fd(descriptor);
    if (fd < 0) return KEL_EBADF;
    // Duplicates are not looked for: a handle added twice takes two slots and needs two removals.
    if (pollset->count >= pollset->size) return KEL_ENOMEM;
    const kel_uint32_t i = pollset->count++;
    pollset->entries[i] = *descriptor;
    // The caller's struct may still carry events from an earlier wait.
    pollset->entries[i].rtnevents = 0;
    pollset->fds[i] = pollfd{fd, to_system(descriptor->reqevents), 0};
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_pollset_remove(kel_pollset_t *pollset,
                                                      const kel_pollfd_t *descriptor) noexcept {
    if (pollset == nullptr || descriptor == nullptr) return KEL_EINVAL;
    for (kel_uint32_t i = 0; i < pollset->count; ++i) {
        if (!same_descriptor(pollset->entries[i], *descriptor)) continue;
        // Keep the order the caller added them in.
        for (kel_uint32_t j = i + 1; j < pollset->count; ++j) {
            // With A, B, C in the set, removing B copies C from slot 2 to slot 1 and count drops
            // to 2.
            pollset->entries[j - 1] = pollset->entries[j];
            pollset->fds[j - 1] = pollset->fds[j];
        }
        --pollset->count;
        return KEL_SUCCESS;
    }
    return KEL_NOTFOUND;
}

extern "C" KEL_EXPORT kel_status_t kel_pollset_poll(kel_pollset_t *pollset, kel_interval_t timeout,
                                                    kel_int32_t *num,
                                                    const kel_pollfd_t **descriptors) noexcept {
    if (pollset == nullptr || num == nullptr) return KEL_EINVAL;
    *num = 0;
    timespec ts;
    timespec *limit = nullptr;
    // A negative timeout leaves limit null, which makes ppoll wait without end. Otherwise
    // microseconds are split: 2500000 gives 2 seconds and 500000000 nanoseconds.
    if (timeout >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout / 1000000);
        ts.tv_nsec = static_cast<long>(timeout % 1000000) * 1000;
        limit = &ts;
    }
    const int n = ppoll(pollset->fds, pollset->count, limit, nullptr);
    if (n < 0) return errno;  // KEL_EINTR when a signal came
    if (n == 0) return KEL_TIMEUP;
    kel_int32_t found = 0;
    // n is the number of slots with nonzero revents, so the scan can stop once that many are
    // found.
    for (kel_uint32_t i = 0; i < pollset->count && found < n; ++i) {
        if (pollset->fds[i].revents == 0) continue;
        kel_pollfd_t &out = pollset->ready[found++];
        out = pollset->entries[i];
        // Error, hang-up and invalid-descriptor events can appear here without having been
        // requested, as poll reports them regardless.
        out.rtnevents = from_system(pollset->fds[i].revents);
    }
    *num = found;
    if (descriptors != nullptr) *descriptors = pollset->ready;
    return KEL_SUCCESS;
}
