// SPDX-License-Identifier: MIT
// Buckets and brigades beside their peers: the bucket allocator against malloc, buffered
// brigade writes against a growing std::string, the line reader against a read(2) + memchr
// reader, and file buckets against a read(2) loop. The shared main prints the ratios (ours /
// peer throughput) at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kel.h"
#include "kel_buckets.h"

namespace {

// Gives each library path and its peer the same amount of work, so that the two rates can be
// divided by each other. One root pool, made on first use, is the parent of the pools and lists
// the kel benchmarks build. The line and file benchmarks share one generated text file, made
// before their timed loops, and compare the bytes they saw with its size. Once the ratios are
// printed, main removes the text folder and then destroys the root pool.
constexpr kel_size_t kChunk = 64;
// A lower bound: text_file adds whole lines until it is reached, so the file can end up to 139
// bytes past it.
constexpr size_t kFileBytes = 100 * 1024 * 1024;
constexpr kel_off_t kLineLimit = 512;  // the line limit a protocol client would use

// The first call creates the pool and a static keeps it for later calls. main destroys it, so
// nothing may call this afterwards.
kel_pool_t *root_pool() {
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        kel_pool_create(&p, nullptr);
        return p;
    }();
    return root;
}

// ---- Allocator: batches of 64-byte chunks taken and given back ----

void BM_BucketAlloc_kel(benchmark::State &state) {
    const auto batch = static_cast<size_t>(state.range(0));
    kel_bucket_alloc_t *list = kel_bucket_alloc_create(root_pool());
    std::vector<void *> held(batch);
    for (auto _ : state) {
        for (size_t i = 0; i < batch; ++i) held[i] = kel_bucket_alloc(kChunk, list);
        // Makes the compiler treat the stored pointers as used, so it can't drop the paired calls
        // as having no effect.
        benchmark::DoNotOptimize(held.data());
        for (size_t i = 0; i < batch; ++i) kel_bucket_free(held[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
    kel_bucket_alloc_destroy(list);
}

void BM_BucketAlloc_malloc(benchmark::State &state) {
    const auto batch = static_cast<size_t>(state.range(0));
    std::vector<void *> held(batch);
    for (auto _ : state) {
        for (size_t i = 0; i < batch; ++i) held[i] = malloc(kChunk);
        benchmark::DoNotOptimize(held.data());
        for (size_t i = 0; i < batch; ++i) free(held[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

BENCHMARK(BM_BucketAlloc_kel)->Name("BM_BucketAlloc/kel")->Arg(1)->Arg(32);
BENCHMARK(BM_BucketAlloc_malloc)->Name("BM_BucketAlloc/malloc")->Arg(1)->Arg(32);

// ---- A million 16-byte writes, then one flat copy ----

constexpr size_t kWrites = 1000000;
constexpr size_t kWriteSize = 16;
const char kPiece[kWriteSize + 1] = "0123456789abcdef";

void BM_BrigadeWrite_kel(benchmark::State &state) {
    for (auto _ : state) {
        // A new pool per iteration starts each pass from an empty brigade. Its creation and
        // destruction are timed, as are the string's allocations and frees in the peer.
        kel_pool_t *p;
        kel_pool_create(&p, root_pool());
        kel_bucket_alloc_t *list = kel_bucket_alloc_create(p);
        kel_bucket_brigade *bb = kel_brigade_create(p, list);
        for (size_t i = 0; i < kWrites; ++i)
            kel_brigade_write(bb, nullptr, nullptr, kPiece, kWriteSize);
        char *flat;
        kel_size_t len;
        kel_brigade_pflatten(bb, &flat, &len, p);
        benchmark::DoNotOptimize(flat);
        if (len != kWrites * kWriteSize) state.SkipWithError("wrong length");
        kel_pool_destroy(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrites * kWriteSize));
}

void BM_BrigadeWrite_string(benchmark::State &state) {
    for (auto _ : state) {
        std::string s;
        for (size_t i = 0; i < kWrites; ++i) s.append(kPiece, kWriteSize);
        // A real second copy, to match the flat copy the brigade makes.
        std::string flat(s);
        benchmark::DoNotOptimize(flat.data());
        if (flat.size() != kWrites * kWriteSize) state.SkipWithError("wrong length");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWrites * kWriteSize));
}

BENCHMARK(BM_BrigadeWrite_kel)->Name("BM_BrigadeWrite/kel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrigadeWrite_string)
    ->Name("BM_BrigadeWrite/std_string")
    ->Unit(benchmark::kMillisecond);

// ---- A 100 MB text file, read by lines and whole ----

// A folder under TMPDIR for the text file, removed at the end of the run.
std::string &temp_dir() {
    // Stays empty until text_file makes the folder; main takes an empty name as nothing to remove.
    static std::string dir;
    return dir;
}

// Lines of 20 to 139 printable bytes plus a line feed, the same every run.
const std::string &text_file() {
    static std::string path = [] {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kel-bench-XXXXXX";
        // mkdtemp replaces the six X's in place, so tmpl holds the real folder name from here on.
        if (!mkdtemp(tmpl.data())) abort();
        temp_dir() = tmpl;
        std::string p = tmpl + "/lines.txt";
        FILE *f = fopen(p.c_str(), "wb");
        std::string line;
        uint32_t x = 12345;
        size_t written = 0;
        while (written < kFileBytes) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes the sequence repeat
            // from run to run. The first step gives 3554416254; its upper 16 bits are 54236, and
            // 54236 % 120 is 116, so the first line has 136 letters.
            x = x * 1103515245 + 12345;
            size_t n = 20 + (x >> 16) % 120;
            line.assign(n, ' ');
            // 7 and 26 share no factor, so the letters run through the whole alphabet before
            // repeating. The first line starts at 3554416254 % 26 = 12 and so begins with "mta".
            for (size_t i = 0; i < n; ++i) line[i] = static_cast<char>('a' + (x + i * 7) % 26);
            line += '\n';
            fwrite(line.data(), 1, line.size(), f);
            written += line.size();
        }
        fclose(f);
        return p;
    }();
    return path;
}

size_t file_size(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return static_cast<size_t>(n);
}

// What a consumer does with each piece of text: scan it whole (for a byte that is not there).
inline void consume(const char *s, size_t n, size_t *bytes) {
    // The text holds letters and line feeds, so the search runs to the end and touches all n
    // bytes. Without it, a mapped piece could be counted without its pages being read.
    benchmark::DoNotOptimize(memchr(s, 0x01, n));
    *bytes += n;
}

// A brigade holding one file bucket over a whole file, in a pool of its own.
struct FileBrigade {
    FileBrigade(const std::string &path, size_t size, int mmap) {
        kel_pool_create(&pool, root_pool());
        list = kel_bucket_alloc_create(pool);
        kel_file_t *f;
        kel_file_open(&f, path.c_str(), KEL_FOPEN_READ, 0, pool);
        bb = kel_brigade_create(pool, list);
        kel_bucket_file_enable_mmap(kel_brigade_insert_file(bb, f, 0, size, pool), mmap);
    }
    // The list, the brigade and the file were all made with this pool, so destroying it is the
    // whole clean-up. A copied FileBrigade would destroy it twice.
    ~FileBrigade() { kel_pool_destroy(pool); }
    kel_pool_t *pool;
    kel_bucket_alloc_t *list;
    kel_bucket_brigade *bb;
};

void split_line_kel(benchmark::State &state, int mmap) {
    const std::string &path = text_file();
    const size_t size = file_size(path);
    size_t lines = 0, bytes = 0;
    for (auto _ : state) {
        FileBrigade fb(path, size, mmap);
        kel_bucket_brigade *in = fb.bb;
        // Shares the pool and the list of the input brigade, because buckets move from one to the
        // other.
        kel_bucket_brigade *out = kel_brigade_create(fb.pool, fb.list);
        lines = bytes = 0;
        while (!KEL_BRIGADE_EMPTY(in)) {
            if (kel_brigade_split_line(out, in, KEL_BLOCK_READ, kLineLimit) != KEL_SUCCESS) {
                state.SkipWithError("split_line failed");
                break;
            }
            // A line can lie across more than one bucket, so all of them are read before the line
            // is counted once.
            for (kel_bucket *e = KEL_BRIGADE_FIRST(out); e != KEL_BRIGADE_SENTINEL(out);
                 e = e->next) {
                const char *s;
                kel_size_t n;
                e->type->read(e, &s, &n, KEL_BLOCK_READ);
                consume(s, n, &bytes);
            }
            ++lines;
            // Empties out for the next line; otherwise this line's bytes would be counted again.
            kel_brigade_cleanup(out);
        }
    }
    if (bytes != size) state.SkipWithError("lost bytes");
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_SplitLine_kel_mmap(benchmark::State &state) {
    split_line_kel(state, 1);
}
void BM_SplitLine_kel_read(benchmark::State &state) {
    split_line_kel(state, 0);
}

// The peer reads into a buffer of the size given: the size of our read pieces, and a larger
// one.
void BM_SplitLine_read_memchr(benchmark::State &state) {
    const std::string &path = text_file();
    const size_t size = file_size(path);
    // The buffer must be longer than the longest line, 140 bytes here. If it filled up without a
    // line feed, read would be asked for 0 bytes, return 0 and end the loop as if the file were
    // done.
    std::vector<char> buf(static_cast<size_t>(state.range(0)));
    size_t lines = 0, bytes = 0;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        size_t have = 0;
        lines = bytes = 0;
        for (;;) {
            ssize_t n = read(fd, buf.data() + have, buf.size() - have);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
            char *pos = buf.data(), *end = buf.data() + have;
            while (char *lf = static_cast<char *>(memchr(pos, '\n', end - pos))) {
                consume(pos, lf + 1 - pos, &bytes);
                ++lines;
                pos = lf + 1;
            }
            // Keeps the unfinished line: if the buffer holds "ab", a line feed and "cd", 3 bytes
            // are consumed and "cd" moves to the front, so the next read starts at offset 2. The
            // two ranges may overlap, hence memmove.
            have = static_cast<size_t>(end - pos);
            memmove(buf.data(), pos, have);
        }
        if (have) {
            consume(buf.data(), have, &bytes);
            ++lines;
        }
        close(fd);
    }
    if (bytes != size) state.SkipWithError("lost bytes");
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Both names start with kel_, so both count as ours, and having no arguments they pair with each
// buffer size of the peer: four ratios in all.
BENCHMARK(BM_SplitLine_kel_mmap)->Name("BM_SplitLine/kel_mmap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLine_kel_read)->Name("BM_SplitLine/kel_read")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLine_read_memchr)
    ->Name("BM_SplitLine/read_memchr")
    ->Arg(KEL_BUCKET_BUFFER_SIZE)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);

void file_read_kel(benchmark::State &state, int mmap) {
    const std::string &path = text_file();
    const size_t size = file_size(path);
    size_t bytes = 0;
    for (auto _ : state) {
        FileBrigade fb(path, size, mmap);
        kel_bucket_brigade *bb = fb.bb;
        bytes = 0;
        while (!KEL_BRIGADE_EMPTY(bb)) {
            kel_bucket *e = KEL_BRIGADE_FIRST(bb);
            const char *s;
            kel_size_t n;
            if (e->type->read(e, &s, &n, KEL_BLOCK_READ) != KEL_SUCCESS) {
                state.SkipWithError("read failed");
                break;
            }
            consume(s, n, &bytes);
            // Unlinks e by joining its neighbours, once its text has been consumed. The bucket
            // itself goes last, since e->data must still be readable for the destroy call.
            e->prev->next = e->next;
            e->next->prev = e->prev;
            e->type->destroy(e->data);
            e->free_fn(e);
        }
    }
    if (bytes != size) state.SkipWithError("lost bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_FileRead_kel_mmap(benchmark::State &state) {
    file_read_kel(state, 1);
}
void BM_FileRead_kel_read(benchmark::State &state) {
    file_read_kel(state, 0);
}

// The peer reads in pieces of the size given: the size file buckets read, and a larger one.
void BM_FileRead_read(benchmark::State &state) {
    const std::string &path = text_file();
    const size_t size = file_size(path);
    std::vector<char> buf(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        bytes = 0;
        ssize_t n;
        // Each read overwrites the buffer from its start. 0 is the end of the file and a negative
        // result an error; after an error the byte count falls short and the check below reports
        // it.
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            consume(buf.data(), static_cast<size_t>(n), &bytes);
        close(fd);
    }
    if (bytes != size) state.SkipWithError("lost bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_FileRead_kel_mmap)->Name("BM_FileRead/kel_mmap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileRead_kel_read)->Name("BM_FileRead/kel_read")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileRead_read)
    ->Name("BM_FileRead/read")
    ->Arg(KEL_BUCKET_BUFFER_SIZE)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    const int rv = kel::bench::run(argc, argv);
    if (!temp_dir().empty()) {
        // With an error code, a file system failure doesn't throw, so the benchmark status still
        // gets returned.
        std::error_code ec;
        std::filesystem::remove_all(temp_dir(), ec);
    }
    // If no kel benchmark ran, this call first creates the pool and then destroys it.
    kel_pool_destroy(root_pool());
    return rv;
}
