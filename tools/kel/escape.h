// SPDX-License-Identifier: MIT
// How the kel commands write arbitrary bytes as text: the escaped fields of tab-separated
// lines, JSON strings, and the width of UTF-8 text on a terminal.
//
// A field is written with these escapes, and read back with the same ones:
//   \\  backslash        \t  tab        \n  line feed        \r  carriage return
//   \xHH  any other byte, as two hexadecimal digits: the control bytes 0x00-0x1F and 0x7F,
//         and bytes 0x80-0xFF that are not part of well-formed UTF-8
// Every other byte, well-formed UTF-8 included, stands for itself. So a field never holds a
// raw tab or line feed, and fields read back to exactly the bytes that were written. On
// reading, any byte but the backslash stands for itself (a raw carriage return too), and a
// backslash followed by anything but the escapes above is an error.
#ifndef KEL_TOOLS_KEL_ESCAPE_H
#define KEL_TOOLS_KEL_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kel::cli {

// Appends the escaped form of bytes to out.
void escape_field(std::string_view bytes, std::string &out);

// Appends the bytes that text stands for to out. Returns false, with *bad the offset of the
// faulty backslash in text, for an unknown or cut-off escape.
bool unescape_field(std::string_view text, std::string &out, std::size_t *bad);

// Appends bytes as a JSON string in double quotes. Bytes that are not well-formed UTF-8 become
// U+FFFD, since JSON text holds characters, not bytes.
void json_string(std::string_view bytes, std::string &out);

// The number of characters (code points) of text for column alignment; each byte that is not
// part of well-formed UTF-8 counts as one.
std::size_t text_width(std::string_view text);

}  // namespace kel::cli

#endif  // KEL_TOOLS_KEL_ESCAPE_H
