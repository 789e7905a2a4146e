// SPDX-License-Identifier: MIT
// Fuzzes the shared-memory allocator with arbitrary sequences of malloc, calloc, realloc and
// free (of live blocks and of arbitrary offsets) over regions of arbitrary size, checking
// after every step that the region's invariants hold, that each allocation lands where best
// fit says, and that every live payload keeps its bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "kel_rmm.h"
#include "kel_rmm_check.h"

namespace {

constexpr size_t kMaxRegion = 16384 + KEL_RMM_MIN_REGION_SIZE;
constexpr size_t kMaxRequest = 2048;

void check(const std::string &err) {
    if (err.empty()) return;
    fprintf(stderr, "rmm: %s\n", err.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    kel_pool_t *pool = nullptr;
    if (kel_pool_create(&pool, nullptr) != KEL_SUCCESS) abort();

    const size_t region = in.ConsumeIntegralInRange<size_t>(KEL_RMM_MIN_REGION_SIZE, kMaxRegion);
    std::vector<uint64_t> memory(region / sizeof(uint64_t) + 1);
    char *base = reinterpret_cast<char *>(memory.data());
    kel_rmm_t *rmm = nullptr;
    if (kel_rmm_init(&rmm, nullptr, base, region, pool) != KEL_SUCCESS) abort();
    kel::test::rmm::Model model(rmm, base, region);
    check(model.check());
    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange(0, 5);
        const auto fill = static_cast<unsigned char>(1 + in.ConsumeIntegral<uint8_t>() % 255);
        switch (op) {
            case 0:
            case 1:
                check(
                    model.alloc(in.ConsumeIntegralInRange<size_t>(0, kMaxRequest), op == 1, fill));
                break;
            case 2: {
                const size_t pick = in.ConsumeIntegral<uint8_t>();
                check(model.realloc(pick, in.ConsumeIntegralInRange<size_t>(0, kMaxRequest), fill));
                break;
            }
            case 3:
                check(model.free(in.ConsumeIntegral<uint8_t>()));
                break;
            default:
                check(model.misuse(in.ConsumeIntegralInRange<size_t>(0, region + 64), op == 5));
                break;
        }
    }
    check(model.free_all());
    kel_pool_destroy(pool);
    return 0;
}
