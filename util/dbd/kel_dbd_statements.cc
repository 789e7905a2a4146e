// SPDX-License-Identifier: MIT
// The argument counts of the prepared statements the front end made: a statement is the
// driver's opaque record, so the count its translation found is kept beside it, for the runs
// that are given an argument count to check.
#include <stdint.h>

#include <array>
#include <mutex>

#include "kel_dbd_internal.h"

namespace kel::dbd {
namespace {

// One statement's count, in its pool, on the chain of its bucket.
struct Entry {
    const kel_dbd_prepared_t *statement;
    int nargs;
    Entry *next;
    Entry **link;  // the pointer that points at this entry
};

// Buckets of the table, chosen by the statement's address. A process holds as many
// statements as its connections prepare, so a fixed table keeps chains short without ever
// growing.
constexpr size_t kBuckets = 1024;
static_assert((kBuckets & (kBuckets - 1)) == 0);

constinit std::mutex lock;
constinit std::array<Entry *, kBuckets> table{};

Entry **bucket(const kel_dbd_prepared_t *statement) noexcept {
    // Records are aligned, so the low bits say nothing; Fibonacci hashing mixes the rest.
    const auto a = reinterpret_cast<uintptr_t>(statement);
    const uint64_t h = static_cast<uint64_t>(a >> 4) * 0x9E3779B97F4A7C15ull;
    return &table[static_cast<size_t>(h >> 54) & (kBuckets - 1)];
}

kel_status_t forget(void *data) noexcept {
    auto *e = static_cast<Entry *>(data);
    std::lock_guard<std::mutex> hold(lock);
    *e->link = e->next;
    if (e->next != nullptr) e->next->link = e->link;
    return KEL_SUCCESS;
}

}  // namespace

kel_status_t remember_arguments(kel_pool_t *pool, const kel_dbd_prepared_t *statement,
                                int nargs) noexcept {
    auto *e = static_cast<Entry *>(kel_palloc(pool, sizeof(Entry)));
    if (e == nullptr) return KEL_ENOMEM;
    {
        // The newest entry goes first: a driver that reuses a record of a statement gone
        // before makes the newer count the one that is found.
        std::lock_guard<std::mutex> hold(lock);
        Entry **head = bucket(statement);
        *e = Entry{statement, nargs, *head, head};
        if (*head != nullptr) (*head)->link = &e->next;
        *head = e;
    }
    kel_pool_cleanup_register(pool, e, forget, kel_pool_cleanup_null);
    return KEL_SUCCESS;
}

bool enough_arguments(const kel_dbd_prepared_t *statement, int nargs) noexcept {
    std::lock_guard<std::mutex> hold(lock);
    for (const Entry *e = *bucket(statement); e != nullptr; e = e->next) {
        if (e->statement == statement) return nargs >= e->nargs;
    }
    return true;
}

}  // namespace kel::dbd
