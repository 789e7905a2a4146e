// SPDX-License-Identifier: MIT
// Escaped fields, JSON strings and text widths for the kel commands' output.
#include "escape.h"

#include <array>

namespace kel::cli {

namespace {

// Turns arbitrary bytes into printable text and back, with one UTF-8 check deciding, in both
// writers and the width count, whether bytes pass as a character or are handled singly. The
// writers append to the caller's string without clearing it, and after a malformed sequence step
// forward one byte, so decoding resumes at the next. Reading back needs no such check, as it just
// undoes backslash escapes.
constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
static_assert(kHex.size() == 16);

// The length of the well-formed UTF-8 sequence at the start of s (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8_seq(std::string_view s) {
    // s must not be empty, as its first byte is read with no size check; the callers loop while i
    // is below the size, so substr(i) holds at least one byte.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    // These bounds are for the second byte alone. After 0xED, for instance, 0xA0 0x80 would spell
    // the surrogate U+D800, so hi drops to 0x9F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before b(1), so that a sequence cut off by the end of s gives 0 instead of a read
    // past it.
    if (s.size() < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    }
    return n;
}

void hex_escape(unsigned char c, const char *prefix, std::string &out) {
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void escape_field(std::string_view bytes, std::string &out) {
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            default:
                break;
        }
        // Tested ahead of utf8_seq, which accepts bytes below 0x80 and would let control bytes
        // through raw.
        if (c < 0x20 || c == 0x7F) {
            hex_escape(c, "\\x", out);
            ++i;
            continue;
        }
        std::size_t n = utf8_seq(bytes.substr(i));
        if (n == 0) {
            hex_escape(c, "\\x", out);
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
}

// On failure out keeps what was decoded before the faulty escape. Valid escapes set *bad too, so
// it has meaning only when the result is false.
bool unescape_field(std::string_view text, std::string &out, std::size_t *bad) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        *bad = i;
        if (i + 1 == text.size()) return false;
        switch (text[++i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                // i stands on the 'x' here: for "\x4" the size is 3 and i is 1, so 3 >= 3 rejects
                // the missing digit.
                if (i + 2 >= text.size()) return false;
                int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
                if (hi < 0 || lo < 0) return false;
                out += static_cast<char>(hi << 4 | lo);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

void json_string(std::string_view bytes, std::string &out) {
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            hex_escape(c, "\\u00", out);
            ++i;
        } else if (std::size_t n = utf8_seq(bytes.substr(i)); n == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    // Each pass adds one, so 0xE2 0x82 0xAC counts 1, but a cut-off 0xE2 0x82 counts 2.
    for (std::size_t i = 0; i < text.size(); ++width) {
        std::size_t n = utf8_seq(text.substr(i));
        i += n == 0 ? 1 : n;
    }
    return width;
}

}  // namespace kel::cli
