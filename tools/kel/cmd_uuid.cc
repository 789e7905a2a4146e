// SPDX-License-Identifier: MIT
// kel uuid: new UUIDs, time-based or random, one per line.
#include <string.h>

#include <string>

#include "commands.h"
#include "kel_random.h"
#include "kel_uuid.h"

namespace kel::cli {
namespace {

// Makes the requested number of UUIDs in one loop and writes each as soon as it is made, so the
// count does not affect memory use. By default each comes from kel_uuid_get(); with --random,
// run() keeps a buffer of random bytes, refills it once per batch, and make_random() turns each
// 16-byte slice into a UUID.
constexpr const char kHelp[] =
    "usage: kel uuid [--random] [-n N]\n"
    "\n"
    "Makes new UUIDs and prints each in its 36-character lower-case text form, one per line.\n"
    "By default they are time-based (RFC 4122 version 1, with a random node identifier in\n"
    "place of a network address): every one differs from all others made on this machine,\n"
    "and they sort roughly by the time they were made.\n"
    "\n"
    "  --random            random UUIDs instead (RFC 4122 version 4): 122 bits from the\n"
    "                      system's random source, which tell nothing about where or when\n"
    "                      they were made\n"
    "  -n N, --count N     how many (default 1, at most 10000000)\n"
    "\n"
    "Exit status 1 when the system's random source fails (--random).\n";

constexpr std::uint64_t kMaxCount = 10000000;
constexpr std::size_t kUuidBytes = sizeof(kel_uuid_t{}.data);
static_assert(kUuidBytes == 16);
// UUIDs whose random bytes are fetched in one call.
constexpr std::size_t kRandomBatch = 256;

// Makes a version 4 UUID of 16 random bytes: the version in the high four bits of byte 6,
// the RFC 4122 variant (binary 10) in the high two bits of byte 8.
void make_random(const unsigned char *bytes, kel_uuid_t *uuid) {
    memcpy(uuid->data, bytes, kUuidBytes);
    uuid->data[6] = static_cast<unsigned char>((uuid->data[6] & 0x0F) | 0x40);
    uuid->data[8] = static_cast<unsigned char>((uuid->data[8] & 0x3F) | 0x80);
}

void print(const kel_uuid_t &uuid) {
    char text[KEL_UUID_TEXT_LENGTH + 2];
    kel_uuid_format(text, &uuid);
    // Overwrites the terminating NUL with the line feed, so text is no longer a C string and is
    // written by its length.
    text[KEL_UUID_TEXT_LENGTH] = '\n';
    write_out(std::string_view(text, KEL_UUID_TEXT_LENGTH + 1));
}

int run(Context &ctx, std::vector<const char *> &args) {
    const char *count_text = nullptr;
    bool random = false;
    const Option options[] = {{"count", 'n', nullptr, &count_text},
                              {"random", 0, &random, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (!args.empty()) return usage(ctx, "takes no arguments besides its options");
    std::uint64_t count = 1;
    // Without the option count stays 1. Zero is within the limit given to parse_uint(), so it is
    // refused separately.
    if (count_text != nullptr && (!parse_uint(count_text, kMaxCount, &count) || count == 0)) {
        return usage(ctx, "--count needs a number from 1 to %llu, not '%s'",
                     static_cast<unsigned long long>(kMaxCount), count_text);
    }
    unsigned char bytes[kRandomBatch * kUuidBytes];
    for (std::uint64_t i = 0; i < count; ++i) {
        kel_uuid_t uuid;
        if (!random) {
            kel_uuid_get(&uuid);
        } else {
            std::size_t slot = i % kRandomBatch;
            // True for i = 0, 256, 512 and so on, so each slice of the 4096 bytes is used once
            // before a refill. A refill that fails ends the run with the earlier UUIDs already
            // written.
            if (slot == 0) {
                kel_status_t rv = kel_generate_random_bytes(bytes, sizeof bytes);
                if (rv != KEL_SUCCESS) return fail(ctx, rv, "reading the system's random source");
            }
            make_random(bytes + slot * kUuidBytes, &uuid);
        }
        print(uuid);
    }
    return kExitOk;
}

}  // namespace

const Command kUuidCommand = {"uuid", "new UUIDs, time-based or random", kHelp, run};

}  // namespace kel::cli
