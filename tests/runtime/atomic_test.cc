// SPDX-License-Identifier: MIT
// 32-bit atomics: the value each operation gives, and no lost update between threads or
// between processes sharing the word.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "kel_test.h"

namespace {

// The 32-bit operations are checked first in one thread, for exact results at ordinary and
// wrapping inputs, then under contention from threads and from a forked child. There the workers
// update a shared word and its final value is compared with the arithmetic total, so a lost update
// shows. Threads note their results in slots of their own, read only after the joins, so the
// bookkeeping needs no lock.
TEST(AtomicTest, EachOperationGivesTheValueItPromises) {
    volatile kel_uint32_t word = 0;
    kel_atomic_set32(&word, 41);
    EXPECT_EQ(kel_atomic_read32(&word), 41u);
    EXPECT_EQ(kel_atomic_inc32(&word), 41u);  // the value before
    EXPECT_EQ(kel_atomic_read32(&word), 42u);
    EXPECT_EQ(kel_atomic_add32(&word, 8), 42u);
    EXPECT_EQ(kel_atomic_read32(&word), 50u);

    // dec32: zero exactly when the new value is 0, wrapping below 0.
    struct DecCase {
        kel_uint32_t before;
        bool nonzero;
        kel_uint32_t after;
    };
    const DecCase decs[] = {{2, true, 1}, {1, false, 0}, {0, true, 0xFFFFFFFFu}};
    for (const DecCase &c : decs) {
        SCOPED_TRACE(c.before);
        kel_atomic_set32(&word, c.before);
        EXPECT_EQ(kel_atomic_dec32(&word) != 0, c.nonzero);
        EXPECT_EQ(kel_atomic_read32(&word), c.after);
    }

    // At the top the word wraps: the increment gives the old maximum and leaves 0.
    kel_atomic_set32(&word, 0xFFFFFFFFu);
    EXPECT_EQ(kel_atomic_inc32(&word), 0xFFFFFFFFu);
    EXPECT_EQ(kel_atomic_read32(&word), 0u);

    // cas32 stores only on a match and always gives the value that was there.
    kel_atomic_set32(&word, 7);
    // The new value comes before the expected one: 9 is stored because the word holds 7. The next
    // call expects 7, finds 9 and stores nothing.
    EXPECT_EQ(kel_atomic_cas32(&word, 9, 7), 7u);
    EXPECT_EQ(kel_atomic_read32(&word), 9u);
    EXPECT_EQ(kel_atomic_cas32(&word, 11, 7), 9u);
    EXPECT_EQ(kel_atomic_read32(&word), 9u);
}

// Every value from 0 up is handed out by inc32 exactly once across the threads.
TEST(AtomicTest, IncrementsFromThreadsHandOutEachValueOnce) {
    constexpr int kThreads = 8, kRounds = 50000;
    volatile kel_uint32_t word = 0;
    // Sized before the threads start, so the outer vector never moves while they append to their
    // own inner ones.
    std::vector<std::vector<kel_uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            seen[t].reserve(kRounds);
            for (int i = 0; i < kRounds; ++i) seen[t].push_back(kel_atomic_inc32(&word));
        });
    for (std::thread &t : threads) t.join();
    std::vector<kel_uint32_t> all;
    for (const auto &s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t{kThreads} * kRounds);
    // Once sorted, the 400000 values must equal their indexes; a value given out twice or skipped
    // breaks the match.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
    EXPECT_EQ(kel_atomic_read32(&word), kel_uint32_t{kThreads} * kRounds);
}

TEST(AtomicTest, CompareAndSwapLoopsAndDecrementsFromThreads) {
    constexpr int kThreads = 6, kRounds = 20000;
    volatile kel_uint32_t sum = 0;
    // One decrement for each round of each thread, 120000 in all, so the word ends at exactly 0.
    volatile kel_uint32_t countdown = kThreads * kRounds;
    std::vector<int> zeros(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                kel_uint32_t old = kel_atomic_read32(&sum);
                for (;;) {
                    const kel_uint32_t was = kel_atomic_cas32(&sum, old + 3, old);
                    if (was == old) break;
                    // A failed exchange already gives the current value, so the retry needs no new
                    // read: if old is 6 and another thread made it 9, the next try stores 12 over
                    // 9.
                    old = was;
                }
                if (kel_atomic_dec32(&countdown) == 0) ++zeros[t];
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(kel_atomic_read32(&sum), 3u * kThreads * kRounds);
    EXPECT_EQ(kel_atomic_read32(&countdown), 0u);
    int total_zeros = 0;
    for (int z : zeros) total_zeros += z;
    EXPECT_EQ(total_zeros, 1);  // only the last decrement reaches 0
}

TEST(AtomicTest, WordSharedWithAForkedChild) {
    // MAP_SHARED makes parent and child work on the same word; with a private mapping each would
    // count in its own copy after the fork.
    void *shared = mmap(nullptr, sizeof(kel_uint32_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *word = static_cast<volatile kel_uint32_t *>(shared);
    kel_atomic_set32(word, 0);
    constexpr int kRounds = 200000;
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < kRounds; ++i) kel_atomic_add32(word, 2);
        // _exit leaves without the exit handlers and stream buffers the child inherited from the
        // test program.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < kRounds; ++i) kel_atomic_add32(word, 1);
    int status = 0;
    // The total is final only once the child has ended: 400000 from its steps of 2 and 200000 from
    // the parent make 600000.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kel_atomic_read32(word), 3u * kRounds);
    munmap(shared, sizeof(kel_uint32_t));
}

}  // namespace
