// SPDX-License-Identifier: MIT
// kel uuid: new time-based UUIDs, one per line.
#include <string>

#include "commands.h"
#include "kel_uuid.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel uuid [--count N]\n"
    "\n"
    "Makes new UUIDs (time-based, RFC 4122 version 1, with a random node identifier in place\n"
    "of a network address) and prints each in its 36-character lower-case text form, one per\n"
    "line. Every one differs from all others made on this machine.\n"
    "\n"
    "  --count N   how many (default 1, at most 10000000)\n";

constexpr std::uint64_t kMaxCount = 10000000;

int run(Context &ctx, std::vector<const char *> &args) {
    const char *count_text = nullptr;
    const Option options[] = {{"count", 'n', nullptr, &count_text}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (!args.empty()) return usage(ctx, "takes no arguments besides --count");
    std::uint64_t count = 1;
    if (count_text != nullptr && (!parse_uint(count_text, kMaxCount, &count) || count == 0)) {
        return usage(ctx, "--count needs a number from 1 to %llu, not '%s'",
                     static_cast<unsigned long long>(kMaxCount), count_text);
    }
    char text[KEL_UUID_TEXT_LENGTH + 2];
    for (std::uint64_t i = 0; i < count; ++i) {
        kel_uuid_t uuid;
        kel_uuid_get(&uuid);
        kel_uuid_format(text, &uuid);
        text[KEL_UUID_TEXT_LENGTH] = '\n';
        write_out(std::string_view(text, KEL_UUID_TEXT_LENGTH + 1));
    }
    return kExitOk;
}

}  // namespace

const Command kUuidCommand = {"uuid", "new UUIDs", kHelp, run};

}  // namespace kel::cli
