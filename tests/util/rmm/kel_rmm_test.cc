// SPDX-License-Identifier: MIT
// Tests of the relocatable memory manager: the region layout, best fit and splitting, merging
// on free, the free checks, realloc and calloc, the lock kinds, random runs against two models
// (where each call lands; the header and both lists after every call), the index of the free
// blocks and its rebuilding by attach, and two processes sharing one region at different
// addresses.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>
#include <vector>

#include "kel_rmm.h"
#include "kel_rmm_check.h"
#include "kel_rmm_internal.h"
#include "kel_test.h"

namespace {

using kel::test::rmm::Block;
using kel::test::rmm::check_region;
using kel::test::rmm::kAlign;
using kel::test::rmm::kBlk;
using kel::test::rmm::kHdr;

// A region of memory aligned for the headers, zero-filled.
class Memory {
  public:
    explicit Memory(size_t size) : words_(size / sizeof(uint64_t) + 1), size_(size) {}
    char *base() { return reinterpret_cast<char *>(words_.data()); }
    size_t size() const { return size_; }
    std::vector<char> snapshot() { return std::vector<char>(base(), base() + size_); }

  private:
    std::vector<uint64_t> words_;
    size_t size_;
};

class RmmTest : public kel::test::PoolTest {
  protected:
    kel_rmm_t *init(Memory &m, kel_rmm_lock_t *lock = nullptr) {
        kel_rmm_t *rmm = nullptr;
        EXPECT_EQ(kel_rmm_init(&rmm, lock, m.base(), m.size(), pool_), KEL_SUCCESS);
        return rmm;
    }
    static kel_rmm_block_hdr_t block(Memory &m, size_t off) {
        return kel::test::rmm::block_at(m.base(), off);
    }
    static kel_rmm_region_hdr_t header(Memory &m) { return kel::test::rmm::header(m.base()); }
    static std::vector<Block> blocks(Memory &m) {
        std::vector<Block> all;
        EXPECT_EQ(check_region(m.base(), m.size(), &all), "");
        return all;
    }
};

TEST_F(RmmTest, InitWritesHeaderAndOneFreeBlock) {
    Memory m(1024);
    init(m);
    const kel_rmm_region_hdr_t h = header(m);
    EXPECT_EQ(h.region_size, 1024u);
    EXPECT_EQ(h.first_used, 0u);
    EXPECT_EQ(h.first_free, kHdr);
    const kel_rmm_block_hdr_t b = block(m, kHdr);
    EXPECT_EQ(b.size, 1024 - kHdr);
    EXPECT_EQ(b.prev, 0u);
    EXPECT_EQ(b.next, 0u);
}

TEST_F(RmmTest, FirstAllocationsCarveFromTheFront) {
    Memory m(1024);
    kel_rmm_t *rmm = init(m);
    // One byte rounds up to one alignment unit plus the block header.
    EXPECT_EQ(kel_rmm_malloc(rmm, 1), kHdr + kBlk);
    EXPECT_EQ(block(m, kHdr).size, kAlign + kBlk);
    const size_t rest = kHdr + kAlign + kBlk;
    EXPECT_EQ(header(m).first_free, rest);
    EXPECT_EQ(block(m, rest).size, 1024 - rest);
    EXPECT_EQ(header(m).first_used, kHdr);
    // Zero bytes still get a block: the header alone.
    EXPECT_EQ(kel_rmm_malloc(rmm, 0), rest + kBlk);
    EXPECT_EQ(block(m, rest).size, kBlk);
    blocks(m);
}

TEST_F(RmmTest, ExactFitWinsOverOrder) {
    Memory m(1024);
    kel_rmm_t *rmm = init(m);
    const size_t s = kAlign + kBlk;  // the block size of an 8-byte request
    kel_rmm_off_t a = kel_rmm_malloc(rmm, 2 * kAlign + kAlign);  // block s + 16
    kel_rmm_malloc(rmm, 1);                                      // keeps a and b apart
    kel_rmm_off_t b = kel_rmm_malloc(rmm, kAlign);               // block s
    kel_rmm_malloc(rmm, 1);
    ASSERT_EQ(block(m, a - kBlk).size, s + 16);
    ASSERT_EQ(kel_rmm_free(rmm, a), KEL_SUCCESS);
    ASSERT_EQ(kel_rmm_free(rmm, b), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_malloc(rmm, kAlign), b);
}

TEST_F(RmmTest, SplitsOnlyAboveOneHeaderOfSlack) {
    Memory m(1024);
    kel_rmm_t *rmm = init(m);
    const size_t s = kAlign + kBlk;
    kel_rmm_off_t whole = kel_rmm_malloc(rmm, s);  // block s + kBlk: not split for s
    kel_rmm_malloc(rmm, 1);
    kel_rmm_off_t split = kel_rmm_malloc(rmm, s + kAlign);  // block s + kBlk + 8
    kel_rmm_malloc(rmm, 1);
    ASSERT_EQ(kel_rmm_free(rmm, whole), KEL_SUCCESS);
    ASSERT_EQ(kel_rmm_free(rmm, split), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_malloc(rmm, kAlign), whole);
    EXPECT_EQ(block(m, whole - kBlk).size, s + kBlk);
    EXPECT_EQ(kel_rmm_malloc(rmm, kAlign), split);
    EXPECT_EQ(block(m, split - kBlk).size, s);
    const size_t rest = split - kBlk + s;
    EXPECT_EQ(block(m, rest).size, kBlk + kAlign);
    std::vector<Block> all = blocks(m);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [&](const Block &b) { return b.off == rest && !b.used; }));
}

TEST_F(RmmTest, FreeingEverythingLeavesOneBlock) {
    Memory m(4096);
    kel_rmm_t *rmm = init(m);
    std::vector<kel_rmm_off_t> offs;
    for (size_t n : {1, 100, 7, 64, 300, 0, 33, 512}) offs.push_back(kel_rmm_malloc(rmm, n));
    // Free out of order, so blocks merge with the one before, the one after, and both.
    for (size_t i : {3, 1, 2, 7, 0, 5, 4, 6}) {
        ASSERT_EQ(kel_rmm_free(rmm, offs[i]), KEL_SUCCESS);
        blocks(m);
    }
    EXPECT_EQ(header(m).first_used, 0u);
    EXPECT_EQ(header(m).first_free, kHdr);
    EXPECT_EQ(block(m, kHdr).size, 4096 - kHdr);
    EXPECT_EQ(block(m, kHdr).next, 0u);
}

TEST_F(RmmTest, FreeRefusesWhatIsNotAUsedBlock) {
    Memory m(2048);
    kel_rmm_t *rmm = init(m);
    kel_rmm_off_t a = kel_rmm_malloc(rmm, 64);
    kel_rmm_off_t b = kel_rmm_malloc(rmm, 64);
    kel_rmm_off_t c = kel_rmm_malloc(rmm, 64);
    kel_rmm_off_t d = kel_rmm_malloc(rmm, 64);
    memset(m.base() + a, 0xAA, 64);
    memset(m.base() + d, 0, 64);
    ASSERT_EQ(kel_rmm_free(rmm, c), KEL_SUCCESS);
    // b absorbs the free c behind it, leaving c's old header inside the free block.
    ASSERT_EQ(kel_rmm_free(rmm, b), KEL_SUCCESS);
    const struct {
        const char *what;
        kel_rmm_off_t off;
    } cases[] = {
        {"offset 0", 0},
        {"the region header", kHdr},
        {"below the first payload", kHdr + kBlk - kAlign},
        {"misaligned", a + 4},
        {"inside a payload of 0xAA bytes", a + 32},
        {"inside a zeroed payload", d + 32},
        {"a free block", b},
        {"an old header inside free space", c},
        {"the region's end", m.size()},
        {"outside the region", m.size() + 4096},
        {"near the top of the range", KEL_SIZE_MAX - 7},
    };
    const std::vector<char> before = m.snapshot();
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(kel_rmm_free(rmm, t.off), KEL_EINVAL);
        EXPECT_TRUE(m.snapshot() == before);
    }
    EXPECT_EQ(kel_rmm_free(rmm, a), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_free(rmm, a), KEL_EINVAL);  // twice
    blocks(m);
}

TEST_F(RmmTest, ReallocCopiesWhatBothHold) {
    Memory m(2048);
    kel_rmm_t *rmm = init(m);
    EXPECT_EQ(kel_rmm_realloc(rmm, nullptr, 1), kHdr + kBlk);  // null: malloc

    // A zeroed free block with exactly one header of slack over an 8-byte request: the
    // smaller realloc lands there whole, and only 8 bytes may be copied into it.
    kel_rmm_off_t landing = kel_rmm_calloc(rmm, kAlign + kBlk);
    kel_rmm_malloc(rmm, 1);
    kel_rmm_off_t big = kel_rmm_malloc(rmm, 64);
    memset(m.base() + big, 0xAB, 64);
    ASSERT_EQ(kel_rmm_free(rmm, landing), KEL_SUCCESS);
    kel_rmm_off_t small = kel_rmm_realloc(rmm, m.base() + big, 5);
    ASSERT_EQ(small, landing);
    const char *p = m.base() + small;
    EXPECT_EQ(std::count(p, p + kAlign, static_cast<char>(0xAB)), static_cast<long>(kAlign));
    EXPECT_EQ(std::count(p + kAlign, p + kAlign + kBlk, 0), static_cast<long>(kBlk));
    EXPECT_EQ(kel_rmm_free(rmm, big), KEL_EINVAL);  // the old block is gone

    // Growing copies the whole old payload.
    kel_rmm_off_t grown = kel_rmm_realloc(rmm, m.base() + small, 200);
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(std::count(m.base() + grown, m.base() + grown + kAlign, static_cast<char>(0xAB)),
              static_cast<long>(kAlign));
    blocks(m);

    // An address that is no payload, or a size that cannot fit, changes nothing.
    const std::vector<char> before = m.snapshot();
    EXPECT_EQ(kel_rmm_realloc(rmm, m.base() + grown + 8, 10), 0u);
    EXPECT_EQ(kel_rmm_realloc(rmm, m.base() + 3, 10), 0u);
    EXPECT_EQ(kel_rmm_realloc(rmm, m.base() + grown, 4096), 0u);
    EXPECT_EQ(kel_rmm_realloc(rmm, m.base() + grown, KEL_SIZE_MAX), 0u);
    EXPECT_TRUE(m.snapshot() == before);
}

TEST_F(RmmTest, CallocZeroesTheRoundedSize) {
    Memory m(1024);
    kel_rmm_t *rmm = init(m);
    kel_rmm_off_t dirty = kel_rmm_malloc(rmm, 200);
    memset(m.base() + dirty, 0xFF, 200);
    ASSERT_EQ(kel_rmm_free(rmm, dirty), KEL_SUCCESS);
    kel_rmm_off_t z = kel_rmm_calloc(rmm, 20);
    ASSERT_EQ(z, dirty);
    const size_t rounded = KEL_RMM_ALIGN(20);
    EXPECT_EQ(std::count(m.base() + z, m.base() + z + rounded, 0), static_cast<long>(rounded));
}

TEST_F(RmmTest, SizeThatWrapsFails) {
    Memory m(1024);
    kel_rmm_t *rmm = init(m);
    const std::vector<char> before = m.snapshot();
    for (kel_size_t n : {KEL_SIZE_MAX, KEL_SIZE_MAX - kAlign, KEL_SIZE_MAX - kBlk - 1}) {
        EXPECT_EQ(kel_rmm_malloc(rmm, n), 0u);
        EXPECT_EQ(kel_rmm_calloc(rmm, n), 0u);
    }
    EXPECT_EQ(kel_rmm_malloc(rmm, 1024), 0u);
    EXPECT_TRUE(m.snapshot() == before);
}

TEST_F(RmmTest, OverheadSizesARegion) {
    EXPECT_EQ(kel_rmm_overhead_get(0), kHdr);
    EXPECT_EQ(kel_rmm_overhead_get(10), kHdr + 10 * (kBlk + kAlign));
    EXPECT_EQ(kel_rmm_overhead_get(-3), kHdr);
    // A region of the payload sizes plus the overhead takes them all.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> sizes(1 + rng() % 40);
        size_t sum = 0;
        for (size_t &n : sizes) sum += (n = rng() % 300);
        Memory m(sum + kel_rmm_overhead_get(static_cast<int>(sizes.size())));
        kel_rmm_t *rmm = init(m);
        for (size_t n : sizes) EXPECT_NE(kel_rmm_malloc(rmm, n), 0u) << n;
    }
}

TEST_F(RmmTest, InitChecksItsArguments) {
    Memory m(256);
    kel_rmm_t *rmm = nullptr;
    EXPECT_EQ(kel_rmm_init(&rmm, nullptr, m.base(), KEL_RMM_MIN_REGION_SIZE - 1, pool_),
              KEL_EINVAL);
    EXPECT_EQ(kel_rmm_init(&rmm, nullptr, nullptr, 256, pool_), KEL_EINVAL);
    EXPECT_EQ(kel_rmm_init(&rmm, nullptr, m.base() + 4, 128, pool_), KEL_EINVAL);
    for (int kind : {-1, 5, 100}) {
        kel_rmm_lock_t bad = {kind, {nullptr}};
        EXPECT_EQ(kel_rmm_init(&rmm, &bad, m.base(), 256, pool_), KEL_EINVAL);
        EXPECT_EQ(kel_rmm_attach(&rmm, &bad, m.base(), pool_), KEL_EINVAL);
    }
    EXPECT_EQ(rmm, nullptr);
    // The smallest region holds one header-only block.
    ASSERT_EQ(kel_rmm_init(&rmm, nullptr, m.base(), KEL_RMM_MIN_REGION_SIZE, pool_), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_malloc(rmm, 1), 0u);
    EXPECT_EQ(kel_rmm_malloc(rmm, 0), kHdr + kBlk);
    EXPECT_EQ(kel_rmm_malloc(rmm, 0), 0u);
}

TEST_F(RmmTest, DestroyWipesAndInitReformats) {
    Memory m(1024);
    kel_rmm_t *rmm = init(m);
    kel_rmm_off_t a = kel_rmm_malloc(rmm, 10);
    kel_rmm_malloc(rmm, 10);
    ASSERT_EQ(kel_rmm_destroy(rmm), KEL_SUCCESS);
    const kel_rmm_region_hdr_t h = header(m);
    EXPECT_EQ(h.region_size, 0u);
    EXPECT_EQ(h.first_used, 0u);
    EXPECT_EQ(h.first_free, 0u);
    EXPECT_EQ(block(m, a - kBlk).next, 0u);
    EXPECT_EQ(kel_rmm_malloc(rmm, 1), 0u);
    EXPECT_EQ(kel_rmm_free(rmm, a), KEL_EINVAL);
    kel_rmm_t *again = init(m);
    EXPECT_EQ(kel_rmm_malloc(again, 1), kHdr + kBlk);
}

TEST_F(RmmTest, AttachedHandleSharesTheRegion) {
    Memory m(1024);
    kel_rmm_t *mine = init(m);
    kel_rmm_t *theirs = nullptr;
    ASSERT_EQ(kel_rmm_attach(&theirs, nullptr, m.base(), pool_), KEL_SUCCESS);
    kel_rmm_off_t a = kel_rmm_malloc(mine, 40);
    EXPECT_EQ(kel_rmm_addr_get(theirs, a), m.base() + a);
    EXPECT_EQ(kel_rmm_offset_get(theirs, m.base() + a), a);
    EXPECT_EQ(kel_rmm_addr_get(theirs, 0), m.base());
    EXPECT_EQ(kel_rmm_free(theirs, a), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_malloc(theirs, 40), a);
    EXPECT_EQ(kel_rmm_detach(theirs), KEL_SUCCESS);
    blocks(m);
}

// Random malloc/calloc/realloc/free against a model: every step lands where best fit says,
// the layout invariants hold, and every live payload keeps its bytes.
TEST_F(RmmTest, RandomOperationsAgainstModel) {
    for (size_t size : {64 * 1024, 4093}) {  // the second leaves odd tail bytes
        SCOPED_TRACE(size);
        Memory m(size);
        kel::test::rmm::Model model(init(m), m.base(), m.size());
        std::mt19937 rng(12345);
        for (int step = 0; step < 20000; ++step) {
            const unsigned op = rng() % 12;
            const size_t n = rng() % 1500, pick = rng();
            const auto fill = static_cast<unsigned char>(1 + rng() % 255);
            std::string err;
            if (op < 5)
                err = model.alloc(n, op % 2 == 1, fill);
            else if (op < 7)
                err = model.realloc(pick, n, fill);
            else if (op < 10)
                err = model.free(pick);
            else
                err = model.misuse(pick % (m.size() + 64), op == 11);
            ASSERT_EQ(err, "") << "step " << step;
        }
        ASSERT_EQ(model.free_all(), "");
    }
}

TEST_F(RmmTest, EveryLockKindIsTakenAndReleased) {
    kel_proc_mutex_t *pm = nullptr;
    kel_thread_mutex_t *tm = nullptr;
    kel_thread_rwlock_t *rw = nullptr;
    ASSERT_EQ(kel_proc_mutex_create(&pm, nullptr, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_mutex_create(&tm, KEL_THREAD_MUTEX_DEFAULT, pool_), KEL_SUCCESS);
    ASSERT_EQ(kel_thread_rwlock_create(&rw, pool_), KEL_SUCCESS);
    kel_rmm_lock_t locks[5] = {};
    locks[0].kind = KEL_RMM_LOCK_NONE;
    locks[1].kind = KEL_RMM_LOCK_PROC_MUTEX;
    locks[1].handle.proc_mutex = pm;
    locks[2].kind = KEL_RMM_LOCK_THREAD_MUTEX;
    locks[2].handle.thread_mutex = tm;
    locks[3].kind = KEL_RMM_LOCK_READ;
    locks[3].handle.rwlock = rw;
    locks[4].kind = KEL_RMM_LOCK_WRITE;
    locks[4].handle.rwlock = rw;
    // Each call must let the lock go again: a held mutex fails the trylock, a held write lock
    // would make the next call wait for ever.
    auto released = [&](const kel_rmm_lock_t &l) {
        if (l.kind == KEL_RMM_LOCK_PROC_MUTEX) {
            if (kel_proc_mutex_trylock(pm) != KEL_SUCCESS) return false;
            kel_proc_mutex_unlock(pm);
        } else if (l.kind == KEL_RMM_LOCK_THREAD_MUTEX) {
            if (kel_thread_mutex_trylock(tm) != KEL_SUCCESS) return false;
            kel_thread_mutex_unlock(tm);
        }
        return true;
    };
    for (kel_rmm_lock_t &l : locks) {
        SCOPED_TRACE(l.kind);
        Memory m(4096);
        kel_rmm_t *rmm = init(m, &l);
        ASSERT_NE(rmm, nullptr);
        EXPECT_TRUE(released(l));
        kel_rmm_off_t a = kel_rmm_malloc(rmm, 100);
        EXPECT_TRUE(released(l));
        kel_rmm_off_t b = kel_rmm_calloc(rmm, 100);
        EXPECT_TRUE(released(l));
        a = kel_rmm_realloc(rmm, kel_rmm_addr_get(rmm, a), 300);
        EXPECT_TRUE(released(l));
        EXPECT_NE(a, 0u);
        EXPECT_EQ(kel_rmm_free(rmm, a), KEL_SUCCESS);
        EXPECT_EQ(kel_rmm_free(rmm, b), KEL_SUCCESS);
        EXPECT_TRUE(released(l));
        blocks(m);
        EXPECT_EQ(kel_rmm_destroy(rmm), KEL_SUCCESS);
        EXPECT_TRUE(released(l));
    }
}

// A lock that cannot be taken (here: relocking an unnested mutex) fails every call that
// needs it, with nothing changed.
TEST_F(RmmTest, LockFailureChangesNothing) {
    kel_thread_mutex_t *tm = nullptr;
    ASSERT_EQ(kel_thread_mutex_create(&tm, KEL_THREAD_MUTEX_UNNESTED, pool_), KEL_SUCCESS);
    kel_rmm_lock_t l = {};
    l.kind = KEL_RMM_LOCK_THREAD_MUTEX;
    l.handle.thread_mutex = tm;
    Memory m(1024);
    kel_rmm_t *rmm = init(m, &l);
    kel_rmm_off_t a = kel_rmm_malloc(rmm, 10);
    ASSERT_EQ(kel_thread_mutex_lock(tm), KEL_SUCCESS);
    const std::vector<char> before = m.snapshot();
    kel_rmm_t *other = nullptr;
    EXPECT_NE(kel_rmm_init(&other, &l, m.base(), m.size(), pool_), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_malloc(rmm, 10), 0u);
    EXPECT_EQ(kel_rmm_calloc(rmm, 10), 0u);
    EXPECT_EQ(kel_rmm_realloc(rmm, kel_rmm_addr_get(rmm, a), 20), 0u);
    EXPECT_NE(kel_rmm_free(rmm, a), KEL_SUCCESS);
    EXPECT_NE(kel_rmm_destroy(rmm), KEL_SUCCESS);
    EXPECT_TRUE(m.snapshot() == before);
    ASSERT_EQ(kel_thread_mutex_unlock(tm), KEL_SUCCESS);
    EXPECT_EQ(kel_rmm_free(rmm, a), KEL_SUCCESS);
}

// Allocates and frees at random in one process of two sharing the region, checking its own
// payloads; returns 0 when they all kept their bytes, 1 when one did not, and 2 when the other
// process never came to the start.
int churn(kel_rmm_t *rmm, unsigned char fill, unsigned seed, std::atomic<int> *ready) {
    ready->fetch_add(1);
    if (!kel::test::wait_until("both processes at the start", [&] { return ready->load() == 2; }))
        return 2;
    std::mt19937 rng(seed);
    std::vector<std::pair<kel_rmm_off_t, size_t>> mine;
    auto intact = [&](const std::pair<kel_rmm_off_t, size_t> &b) {
        const char *p = static_cast<const char *>(kel_rmm_addr_get(rmm, b.first));
        return std::count(p, p + b.second, static_cast<char>(fill)) == static_cast<long>(b.second);
    };
    for (int i = 0; i < 20000; ++i) {
        if (mine.empty() || rng() % 3 != 0) {
            const size_t n = 16 + rng() % 1009;
            kel_rmm_off_t off = kel_rmm_malloc(rmm, n);
            if (!off) continue;
            memset(kel_rmm_addr_get(rmm, off), fill, n);
            mine.emplace_back(off, n);
        } else {
            const size_t k = rng() % mine.size();
            if (!intact(mine[k]) || kel_rmm_free(rmm, mine[k].first) != KEL_SUCCESS) return 1;
            mine[k] = mine.back();
            mine.pop_back();
        }
    }
    for (const auto &b : mine)
        if (!intact(b) || kel_rmm_free(rmm, b.first) != KEL_SUCCESS) return 1;
    return 0;
}

// What the two processes share besides the region: the start count, and a block the child
// leaves behind for the parent to read through its own mapping.
struct Shared {
    std::atomic<int> ready;
    kel_rmm_off_t note;
};
constexpr char kNote[] = "written at another address";

// The child maps the region anew, at an address of its own, and drops the mapping it
// inherited: every offset it hands out or frees must mean the same in both processes.
int child_churn(int fd, size_t page, size_t size, void *inherited, kel_rmm_lock_t *lock,
                kel_pool_t *pool) {
    void *map = mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED || map == inherited) return 3;
    munmap(inherited, page + size);
    auto *shared = static_cast<Shared *>(map);
    kel_rmm_t *rmm = nullptr;
    if (kel_rmm_attach(&rmm, lock, static_cast<char *>(map) + page, pool) != KEL_SUCCESS) return 3;
    const int rv = churn(rmm, 0xC1, 1, &shared->ready);
    const kel_rmm_off_t note = kel_rmm_malloc(rmm, sizeof kNote);
    if (!note) return 3;
    memcpy(kel_rmm_addr_get(rmm, note), kNote, sizeof kNote);
    shared->note = note;
    return rv;
}

TEST_F(RmmTest, TwoProcessesShareOneRegionAtDifferentAddresses) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = 512 * 1024;
    const int fd = memfd_create("kel_rmm_test", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page + size)), 0);
    void *map = mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *shared = new (map) Shared{{0}, 0};
    char *region = static_cast<char *>(map) + page;
    kel_proc_mutex_t *pm = nullptr;
    ASSERT_EQ(kel_proc_mutex_create(&pm, nullptr, pool_), KEL_SUCCESS);
    kel_rmm_lock_t l = {};
    l.kind = KEL_RMM_LOCK_PROC_MUTEX;
    l.handle.proc_mutex = pm;
    kel_rmm_t *rmm = nullptr;
    ASSERT_EQ(kel_rmm_init(&rmm, &l, region, size, pool_), KEL_SUCCESS);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(child_churn(fd, page, size, map, &l, pool_));
    const int mine = churn(rmm, 0x9A, 2, &shared->ready);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "the child's churn (1: a payload changed, 2: no start, 3: no mapping or block)";
    EXPECT_EQ(mine, 0) << "1: a payload changed, 2: the child never started";

    ASSERT_NE(shared->note, 0u);
    EXPECT_STREQ(static_cast<const char *>(kel_rmm_addr_get(rmm, shared->note)), kNote);
    EXPECT_EQ(kel_rmm_free(rmm, shared->note), KEL_SUCCESS);
    std::vector<Block> all;
    EXPECT_EQ(check_region(region, size, &all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].used);
    munmap(map, page + size);
    close(fd);
}

// Empty when the index of the free blocks agrees with the lists in every respect, else what is
// wrong with it.
std::string index_problem(char *base, size_t size) {
    static std::vector<kel_size_t> scratch(1 << 17);
    kel::rmm::View v(base, size);
    kel::rmm::Index index(v);
    const char *why = index.check(scratch.data(), scratch.size());
    return why ? why : "";
}

// Random calls on a handle and on the plain list model side by side: after every call the
// result is the model's, and the region's header and every block header are what the model
// says, byte for byte. Refused frees (offsets that are no used block's payload) and refused
// reallocs must leave the whole region as it was, the free blocks' payloads included.
class ListRun {
  public:
    ListRun(kel_rmm_t *rmm, char *base, size_t size, unsigned seed)
        : rmm_(rmm), base_(base), size_(size), model_(base, size), rng_(seed) {}

    void use(kel_rmm_t *rmm) { rmm_ = rmm; }

    std::string step() {
        const unsigned op = rng_() % 12;
        const size_t n = rng_() % 4 == 0 ? rng_() % 100 : rng_() % 1500;
        const std::vector<size_t> used = model_.used();
        std::string what;
        if (op < 4 || used.empty()) {
            const bool zero = op % 2 == 1;
            what = std::string(zero ? "calloc " : "malloc ") + std::to_string(n);
            const kel_rmm_off_t got = zero ? kel_rmm_calloc(rmm_, n) : kel_rmm_malloc(rmm_, n);
            const size_t want = model_.malloc(n);
            if (got != want) return what + " gave " + std::to_string(got);
        } else if (op < 6) {
            const size_t old = used[rng_() % used.size()];
            what = "realloc " + std::to_string(old) + " to " + std::to_string(n);
            const kel_rmm_off_t got = kel_rmm_realloc(rmm_, base_ + old, n);
            const size_t want = model_.realloc(old, n);
            if (got != want) return what + " gave " + std::to_string(got);
        } else if (op < 9) {
            const size_t off = used[rng_() % used.size()];
            what = "free " + std::to_string(off);
            if (kel_rmm_free(rmm_, off) != KEL_SUCCESS || !model_.free(off)) return what;
            freed_[rng_() % freed_.size()] = off;
        } else {
            // No used block's payload: anywhere in the region or just past it, a payload freed
            // before (a double free), or a live payload moved by a few words.
            size_t off = op == 9 ? rng_() % (size_ + 64)
                         : op == 10 && !freed_.empty()
                             ? freed_[rng_() % freed_.size()]
                             : used[rng_() % used.size()] + kAlign * (1 + rng_() % 4);
            if (std::count(used.begin(), used.end(), off)) off += kAlign / 2;
            what = "refused free of " + std::to_string(off);
            const std::vector<char> before(base_, base_ + size_);
            const bool by_realloc = op == 11 && off < size_;
            if (by_realloc ? kel_rmm_realloc(rmm_, base_ + off, n) != 0
                           : kel_rmm_free(rmm_, off) != KEL_EINVAL)
                return what + (by_realloc ? " accepted by realloc" : " accepted");
            if (model_.free(off)) return what + ": the model would take it";
            if (!std::equal(before.begin(), before.end(), base_))
                return what + " changed the region";
        }
        const std::string diff = model_.compare();
        return diff.empty() ? "" : "after " + what + ": " + diff;
    }

  private:
    kel_rmm_t *rmm_;
    char *base_;
    size_t size_;
    kel::test::rmm::ListModel model_;
    std::mt19937 rng_;
    std::vector<size_t> freed_ = std::vector<size_t>(16);  // some payloads freed, 0: none yet
};

TEST_F(RmmTest, EveryCallLeavesTheListsTheRulesGive) {
    for (size_t size : {48 * 1024, 4093, 1 << 20}) {  // 4093 leaves odd tail bytes
        SCOPED_TRACE(size);
        Memory m(size);
        ListRun run(init(m), m.base(), m.size(), static_cast<unsigned>(size));
        const int steps = size > 100000 ? 3000 : 15000;
        for (int step = 0; step < steps; ++step) ASSERT_EQ(run.step(), "") << "step " << step;
    }
}

// The index after every call of a long random run must agree with the lists in every respect
// (it is read only where the lists confirm it, so a wrong one would pass the other tests at the
// cost of walks, or by being rebuilt).
TEST_F(RmmTest, IndexAgreesWithTheListsAfterEveryCall) {
    for (size_t size : {256 * 1024, 64 * 1024 + 8}) {
        SCOPED_TRACE(size);
        Memory m(size);
        ListRun run(init(m), m.base(), m.size(), 777);
        ASSERT_EQ(index_problem(m.base(), m.size()), "");
        for (int step = 0; step < 20000; ++step) {
            ASSERT_EQ(run.step(), "") << "step " << step;
            ASSERT_EQ(index_problem(m.base(), m.size()), "") << "step " << step;
        }
    }
}

// A region whose free blocks carry no index (formatted by another allocator that keeps only the
// lists, or with its index overwritten) is indexed again by attach, and every call from then on
// keeps the rules. Attach on a region with its index whole changes nothing.
TEST_F(RmmTest, AttachRebuildsAMissingIndex) {
    Memory m(256 * 1024);
    kel_rmm_t *rmm = init(m);
    ListRun run(rmm, m.base(), m.size(), 99);
    for (int step = 0; step < 3000; ++step) ASSERT_EQ(run.step(), "") << "step " << step;
    ASSERT_EQ(index_problem(m.base(), m.size()), "");

    const std::vector<char> whole = m.snapshot();
    kel_rmm_t *again = nullptr;
    ASSERT_EQ(kel_rmm_attach(&again, nullptr, m.base(), pool_), KEL_SUCCESS);
    EXPECT_TRUE(m.snapshot() == whole) << "attach changed a region whose index is whole";

    // Every free block's payload overwritten, its header kept: what the lists say stands.
    std::vector<Block> all = blocks(m);
    size_t wiped = 0;
    for (const Block &b : all) {
        if (b.used) continue;
        memset(m.base() + b.off + kBlk, 0xA5, b.size - kBlk);
        ++wiped;
    }
    ASSERT_GT(wiped, 10u);
    ASSERT_NE(index_problem(m.base(), m.size()), "");
    kel_rmm_t *fresh = nullptr;
    ASSERT_EQ(kel_rmm_attach(&fresh, nullptr, m.base(), pool_), KEL_SUCCESS);
    EXPECT_EQ(index_problem(m.base(), m.size()), "");
    run.use(fresh);
    for (int step = 0; step < 3000; ++step) {
        ASSERT_EQ(run.step(), "") << "step " << step;
        ASSERT_EQ(index_problem(m.base(), m.size()), "") << "step " << step;
    }
}

}  // namespace
