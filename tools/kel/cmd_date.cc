// SPDX-License-Identifier: MIT
// kel date: the instant that HTTP and mail dates stand for.
#include <inttypes.h>
#include <stdio.h>

#include <string>

#include "commands.h"
#include "escape.h"
#include "kel_date.h"

namespace kel::cli {
namespace {

// Turns each argument into one output line: the parser chosen by the flags yields an instant,
// rfc3339 starts the line with its UTC text, and run appends the seconds and writes it. Arguments
// are handled independently, so one that fails is reported and the loop goes on to the next. The
// exit status keeps any such failure to the end.
constexpr const char kHelp[] =
    "usage: kel date [--http | --rfc] TEXT...\n"
    "\n"
    "Reads each TEXT as one date (quote it: it holds spaces) and prints the instant it\n"
    "stands for in UTC, as RFC 3339 text and as seconds since the epoch:\n"
    "  $ kel date 'Sun, 06 Nov 1994 08:49:37 GMT'\n"
    "  1994-11-06T08:49:37Z 784111777\n"
    "\n"
    "  --rfc    (default) the mail-date parser: the three HTTP forms and the other forms mail\n"
    "           headers use, with a numeric zone offset such as \"+0130\" applied\n"
    "  --http   the HTTP parser: RFC 1123, RFC 850 and asctime forms, always read as UTC\n"
    "\n"
    "Both parsers give no instant for 1970-01-01T00:00:00Z itself, which marks a bad date.\n"
    "Exit status 1 when a TEXT is not a date (the others are still printed).\n";

// The instant as RFC 3339 text in UTC; false when it cannot be broken down.
bool rfc3339(kel_time_t t, std::string &out) {
    kel_time_parts_t tm;
    if (kel_time_exp_gmt(&tm, t) != KEL_SUCCESS) return false;
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 94 and 10 print as "1994-11".
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out += buf;
    return true;
}

int run(Context &ctx, std::vector<const char *> &args) {
    // rfc matters only to the conflict check below; the mail-date parser runs whenever http is
    // false.
    bool http = false, rfc = false;
    const Option options[] = {{"http", 0, &http, nullptr}, {"rfc", 0, &rfc, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (http && rfc) return usage(ctx, "--http and --rfc exclude each other");
    if (args.empty()) return usage(ctx, "no date given");
    int status = kExitOk;
    for (const char *text : args) {
        kel_time_t t = http ? kel_date_parse_http(text) : kel_date_parse_rfc(text);
        std::string out;
        // The bad-date mark is tested first, as it would otherwise break down into a valid-looking
        // 1970 date.
        if (t == KEL_DATE_BAD || !rfc3339(t, out)) {
            // Pushes out earlier results so they precede the error message when both streams share
            // a terminal.
            fflush(stdout);
            std::string shown;
            escape_field(text, shown);
            // A later good date leaves this status alone.
            status = fail_plain(ctx, "'%s' is not a date the %s parser reads", shown.c_str(),
                                http ? "HTTP" : "mail-date");
            continue;
        }
        char secs[32];
        snprintf(secs, sizeof secs, " %" PRId64 "\n", static_cast<int64_t>(kel_time_sec(t)));
        out += secs;
        write_out(out);
    }
    return status;
}

}  // namespace

const Command kDateCommand = {"date", "the instant of HTTP and mail dates", kHelp, run};

}  // namespace kel::cli
