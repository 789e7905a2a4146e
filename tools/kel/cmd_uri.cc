// SPDX-License-Identifier: MIT
// kel uri: the components of URIs, as aligned text or as JSON.
#include <stdio.h>

#include <string>

#include "commands.h"
#include "escape.h"
#include "kel_uri.h"

namespace kel::cli {
namespace {

// Handles each argument on its own: run() parses it into a kel_uri_t, one of the two printers
// appends the result to a string, and that string is written out whole. Both printers walk
// kFields, so the table sets the order of the components for text and JSON alike. A URI that fails
// leaves its mark on the exit status while the loop goes on.
constexpr const char kHelp[] =
    "usage: kel uri [--json] URI...\n"
    "\n"
    "Splits each URI into its components and prints those present, one per line, with a\n"
    "blank line between URIs. No component is unescaped or normalised. A port the URI does\n"
    "not give is shown as the scheme's default, marked \"(default)\". Bytes that are not\n"
    "printable are written as \\xHH escapes.\n"
    "\n"
    "  --json   one JSON object per URI and line: every component as a string, or null\n"
    "           when absent, and \"port\" as a number (0 when there is none)\n"
    "\n"
    "Exit status 1 when a URI cannot be parsed (the others are still printed).\n";

struct Field {
    const char *name;
    // A pointer to member lets one loop read every string component as uri.*f.member. The numeric
    // port has another type and is handled apart.
    char *kel_uri_t::*member;
};

constexpr Field kFields[] = {
    {"scheme", &kel_uri_t::scheme},     {"authority", &kel_uri_t::authority},
    {"user", &kel_uri_t::user},         {"password", &kel_uri_t::password},
    {"hostname", &kel_uri_t::hostname}, {"port_text", &kel_uri_t::port_text},
    {"path", &kel_uri_t::path},         {"query", &kel_uri_t::query},
    {"fragment", &kel_uri_t::fragment},
};

void print_text(const char *text, const kel_uri_t &uri, std::string &out) {
    auto line = [&](const char *name, std::string_view value) {
        char head[16];
        // Pads the name to 10 characters and adds a space: 11 and the NUL fit in head, as no name
        // here is longer than 9.
        snprintf(head, sizeof head, "%-10s ", name);
        out += head;
        escape_field(value, out);
        out += '\n';
    };
    line("uri", text);
    for (const Field &f : kFields) {
        if (f.member == &kel_uri_t::port_text) {
            // The port as a number, or the scheme's when the URI gives none.
            bool given = uri.port_text != nullptr && uri.port_text[0] != '\0';
            kel_port_t port = given ? uri.port : kel_uri_port_of_scheme(uri.scheme);
            if (given || port != 0)
                line("port", std::to_string(port) + (given ? "" : " (default)"));
            continue;
        }
        if (const char *value = uri.*f.member; value != nullptr) line(f.name, value);
    }
}

void print_json(const char *text, const kel_uri_t &uri, std::string &out) {
    out += "{\"uri\":";
    json_string(text, out);
    for (const Field &f : kFields) {
        out += ",\"";
        out += f.name;
        out += "\":";
        const char *value = uri.*f.member;
        if (value == nullptr) {
            out += "null";
        } else {
            json_string(value, out);
        }
    }
    // The number as the parser left it, without the default lookup of print_text(); the port_text
    // field shows what the URI itself gave.
    out += ",\"port\":" + std::to_string(uri.port) + "}\n";
}

int run(Context &ctx, std::vector<const char *> &args) {
    bool json = false;
    const Option options[] = {{"json", 0, &json, nullptr}};
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.empty()) return usage(ctx, "no URI given");
    int status = kExitOk;
    bool first = true;
    for (const char *text : args) {
        kel_uri_t uri;
        kel_status_t rv = kel_uri_parse(ctx.pool, text, &uri);
        if (rv != KEL_SUCCESS) {
            // Puts out what stdout still holds, so that earlier results come before this message.
            fflush(stdout);
            std::string shown;
            escape_field(text, shown);
            // The parser's failure status for a malformed URI says no more than this.
            status = rv == KEL_EFAILED ? fail_plain(ctx, "cannot parse '%s'", shown.c_str())
                                       : fail(ctx, rv, "cannot parse '%s'", shown.c_str());
            continue;
        }
        std::string out;
        if (json) {
            print_json(text, uri, out);
        } else {
            // The blank line goes before an item, and first stays true until one is printed, so a
            // failed first URI leaves no blank line at the top.
            if (!first) out += '\n';
            print_text(text, uri, out);
        }
        first = false;
        write_out(out);
    }
    return status;
}

}  // namespace

const Command kUriCommand = {"uri", "the components of URIs", kHelp, run};

}  // namespace kel::cli
