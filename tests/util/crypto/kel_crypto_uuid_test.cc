// SPDX-License-Identifier: MIT
// Tests of identifiers: the text form against libuuid, the exact parse checks, the layout of
// generated identifiers, the timestamp rule, and uniqueness across eight threads at once.
#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kel_time.h"
#include "kel_uuid.h"
#include "kel_crypto_internal.h"

namespace {

using kel::crypto::kUuidEpochOffset;

std::string format(const kel_uuid_t &u) {
    char buf[KEL_UUID_TEXT_LENGTH + 1];
    kel_uuid_format(buf, &u);
    return buf;
}

// The 60-bit timestamp laid out in bytes 0 to 7.
std::uint64_t timestamp(const kel_uuid_t &u) {
    const unsigned char *d = u.data;
    return std::uint64_t{d[6] & 0x0Fu} << 56 | std::uint64_t{d[7]} << 48 |
           std::uint64_t{d[4]} << 40 | std::uint64_t{d[5]} << 32 | std::uint64_t{d[0]} << 24 |
           std::uint64_t{d[1]} << 16 | std::uint64_t{d[2]} << 8 | d[3];
}

TEST(UuidFormatTest, KnownValuesAndLibuuid) {
    kel_uuid_t u{};
    EXPECT_EQ(format(u), "00000000-0000-0000-0000-000000000000");
    for (int i = 0; i < 16; ++i) u.data[i] = static_cast<unsigned char>(i * 0x11);
    EXPECT_EQ(format(u), "00112233-4455-6677-8899-aabbccddeeff");

    std::mt19937 rng(7);
    for (int n = 0; n < 1000; ++n) {
        for (auto &b : u.data) b = static_cast<unsigned char>(rng());
        char peer[37];
        uuid_unparse_lower(u.data, peer);
        ASSERT_EQ(format(u), peer);
        kel_uuid_t back;
        ASSERT_EQ(kel_uuid_parse(&back, peer), KEL_SUCCESS);
        ASSERT_EQ(memcmp(back.data, u.data, 16), 0);
    }
}

TEST(UuidParseTest, UpperCaseParsesAndFormatsLower) {
    const char *upper = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
    kel_uuid_t u;
    ASSERT_EQ(kel_uuid_parse(&u, upper), KEL_SUCCESS);
    uuid_t peer;
    ASSERT_EQ(uuid_parse(upper, peer), 0);
    EXPECT_EQ(memcmp(u.data, peer, 16), 0);
    EXPECT_EQ(format(u), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_EQ(kel_uuid_parse(&u, "6bA7b810-9DaD-11d1-80B4-00c04FD430c8"), KEL_SUCCESS);
    EXPECT_EQ(memcmp(u.data, peer, 16), 0);
}

TEST(UuidParseTest, DigitInPlaceOfAHyphenIsIgnored) {
    kel_uuid_t u;
    for (int pos : {8, 13, 18, 23}) {
        std::string text = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
        text[pos] = 'f';
        SCOPED_TRACE(text);
        ASSERT_EQ(kel_uuid_parse(&u, text.c_str()), KEL_SUCCESS);
        EXPECT_EQ(format(u), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    }
}

TEST(UuidParseTest, BadTextsAreRefusedAndLeaveTheOutput) {
    const std::string good = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    std::string hyphen7 = good;
    std::swap(hyphen7[7], hyphen7[8]);
    std::string digit_hyphen = good;
    digit_hyphen[9] = '-';
    std::string nul_inside = good;
    nul_inside[20] = '\0';
    const std::string cases[] = {
        "",
        good.substr(0, 35),
        good + "0",
        good + " ",
        " " + good.substr(0, 35),
        hyphen7,
        digit_hyphen,
        "6ba7b810-9dad-11d1-80b4-00c04fd430cg",
        "6ba7b810-9dad-11d1-80b4-00c04fd430c\xff",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "6ba7b810_9dad_11d1_80b4_00c04fd430c8",
        "0x6ba7b81-9dad-11d1-80b4-00c04fd430c8",
        nul_inside,
        std::string(36, '-'),
        std::string(100, 'a'),
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        // An exact-size copy (up to an embedded NUL), so a read past the terminator shows under
        // ASan.
        const std::size_t n = strlen(text.c_str());
        auto copy = std::make_unique<char[]>(n + 1);
        memcpy(copy.get(), text.c_str(), n + 1);
        kel_uuid_t u;
        memset(u.data, 0xA5, sizeof u.data);
        EXPECT_EQ(kel_uuid_parse(&u, copy.get()), KEL_BADARG);
        for (unsigned char b : u.data) ASSERT_EQ(b, 0xA5);
    }
}

TEST(UuidClockTest, TimestampsPassEveryEarlierOne) {
    kel::crypto::UuidClock clock;
    struct Step {
        std::uint64_t now, want;
    } steps[] = {
        {100, 100},              // first reading
        {100, 101},              // same tick: fudged
        {100, 102}, {101, 103},  // a new reading still below the last timestamp
        {103, 104},              // a reading equal to the last timestamp is moved past it
        {50, 105},               // the clock set back
        {200, 200},              // a reading past the last timestamp is taken as it is
        {210, 210},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(clock.next(s.now), s.want);
    }
}

TEST(UuidGetTest, LayoutOfGeneratedIdentifiers) {
    const kel_time_t before = kel_time_now();
    kel_uuid_t first, u;
    kel_uuid_get(&first);
    const kel_time_t after = kel_time_now();
    std::uint64_t prev = timestamp(first);
    // The timestamp is this moment in 100-ns units since 1582 (an hour of slack covers any
    // fudge; this checks the epoch and the units, not the speed).
    EXPECT_GE(prev, static_cast<std::uint64_t>(before) * 10 + kUuidEpochOffset);
    EXPECT_LE(prev, static_cast<std::uint64_t>(after) * 10 + kUuidEpochOffset + 36000000000ULL);
    for (int i = 0; i < 10000; ++i) {
        kel_uuid_get(&u);
        ASSERT_EQ(u.data[6] >> 4, 1);       // version 1
        ASSERT_EQ(u.data[8] & 0xC0, 0x80);  // variant 10
        ASSERT_EQ(u.data[10] & 1, 1);       // a random (multicast) node
        // The node and the clock sequence stay the same for the process.
        ASSERT_EQ(memcmp(u.data + 8, first.data + 8, 8), 0);
        ASSERT_GT(timestamp(u), prev);
        prev = timestamp(u);
    }
}

// 100000 identifiers from 8 threads started together: all distinct, and increasing within
// each thread.
TEST(UuidGetTest, UniqueAcrossThreads) {
    constexpr int kThreads = 8, kEach = 12500;
    std::vector<std::vector<kel_uuid_t>> made(kThreads, std::vector<kel_uuid_t>(kEach));
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> hold(m);
                ++ready;
                cv.notify_all();
                cv.wait(hold, [&] { return go; });
            }
            for (auto &u : made[t]) kel_uuid_get(&u);
        });
    }
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return ready == kThreads; });
        go = true;
    }
    cv.notify_all();
    for (auto &th : threads) th.join();

    std::set<std::array<unsigned char, 16>> seen;
    std::set<std::uint64_t> stamps;
    for (const auto &list : made) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                ASSERT_GT(timestamp(list[i]), timestamp(list[i - 1]));
            }
            std::array<unsigned char, 16> key;
            memcpy(key.data(), list[i].data, 16);
            seen.insert(key);
            stamps.insert(timestamp(list[i]));
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
    // Serialised calls never hand out one timestamp twice, whichever threads ask.
    EXPECT_EQ(stamps.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
