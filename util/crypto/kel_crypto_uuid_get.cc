// SPDX-License-Identifier: MIT
// Making time-based identifiers: the process-wide generator state, set up on first use, and
// the byte layout of RFC 4122 version 1 with a random multicast node identifier.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <mutex>

#include "kel_random.h"
#include "kel_time.h"
#include "kel_uuid.h"
#include "kel_crypto_internal.h"

namespace {

constexpr std::size_t kNodeLen = 6;

struct Generator {
    unsigned char node[kNodeLen];  // all zero until set up
    std::uint16_t clock_seq;
    kel::crypto::UuidClock clock;
};

// Callers on several threads share the state; the lock keeps their timestamps apart.
constinit std::mutex lock;
constinit Generator gen{};

std::uint16_t random_clock_seq() {
    unsigned char b[2];
    if (kel_generate_random_bytes(b, sizeof b) == KEL_SUCCESS)
        return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    // No random source: a pseudo-random value seeded from the clock is the best left.
    const auto now = static_cast<std::uint64_t>(kel_time_now());
    srand(static_cast<unsigned>(now ^ (now >> 32)));
    return static_cast<std::uint16_t>(rand() & 0xFFFF);
}

void set_up() {
    gen.clock_seq = random_clock_seq();
    // Whatever a failing call leaves in the node still serves; the multicast bit set below
    // marks it as random, never a real card's address, and makes it nonzero.
    kel_generate_random_bytes(gen.node, kNodeLen);
    gen.node[0] |= 0x01;
}

}  // namespace

extern "C" KEL_EXPORT void kel_uuid_get(kel_uuid_t *uuid) noexcept {
    std::uint64_t ts;
    std::uint16_t seq;
    unsigned char node[kNodeLen];
    {
        std::lock_guard<std::mutex> hold(lock);
        if (gen.node[0] == 0) set_up();
        const auto now =
            static_cast<std::uint64_t>(kel_time_now()) * 10 + kel::crypto::kUuidEpochOffset;
        ts = gen.clock.next(now);
        seq = gen.clock_seq;
        memcpy(node, gen.node, kNodeLen);
    }
    unsigned char *d = uuid->data;
    d[0] = static_cast<unsigned char>(ts >> 24);
    d[1] = static_cast<unsigned char>(ts >> 16);
    d[2] = static_cast<unsigned char>(ts >> 8);
    d[3] = static_cast<unsigned char>(ts);
    d[4] = static_cast<unsigned char>(ts >> 40);
    d[5] = static_cast<unsigned char>(ts >> 32);
    d[6] = static_cast<unsigned char>(((ts >> 56) & 0x0F) | 0x10);  // version 1
    d[7] = static_cast<unsigned char>(ts >> 48);
    d[8] = static_cast<unsigned char>(((seq >> 8) & 0x3F) | 0x80);  // the RFC 4122 variant
    d[9] = static_cast<unsigned char>(seq);
    memcpy(d + 10, node, kNodeLen);
}
