// SPDX-License-Identifier: MIT
// The help texts of the kel commands taken apart, so the manual page and the shell completion
// are written from the one text "kel COMMAND --help" prints, and never drift from it.
#ifndef KEL_TOOLS_KEL_HELP_TEXT_H
#define KEL_TOOLS_KEL_HELP_TEXT_H

#include <stdio.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace kel::cli {

// A help text as its layout shows it. The first paragraph holds the usage lines ("usage: kel
// NAME ...", more lines indented below it: each "kel NAME ..." line a form of the command, an
// indented line that does not start with "kel" continuing the form above it, and one in
// parentheses a note on all of them). After it come blocks separated by blank lines or by a
// change of indentation: prose, lines at the margin; a list of terms, lines indented by two
// whose descriptions all start in one column (continuation lines indented to that column); and
// any other indented lines, kept as they stand (examples, tables).
struct HelpText {
    struct Entry {
        std::string term;  // "-d, --decode", "--type TYPE", "get KEY"
        std::string text;  // the description, its lines joined with spaces
    };
    enum class Kind { kProse, kTerms, kVerbatim };
    struct Block {
        Kind kind;
        std::vector<std::string> lines;  // prose and verbatim: the lines, less the indentation
        std::vector<Entry> entries;      // terms
    };

    std::vector<std::string> forms;  // "kel dbm [--type TYPE] FILE get [--raw] KEY", ...
    std::vector<std::string> notes;  // "(each also with --dbm [--type TYPE])"
    std::vector<Block> blocks;
};

// Takes help apart as described above.
HelpText parse_help(std::string_view help);

// A word of a usage form or of a term: an option ("-d", "--type"), a placeholder for what the
// user writes ("FILE", "KEY"), a literal word ("get", "sqlite3"), or the marks between them
// ("[", "|", "...", ", ", spaces), kept as they stand.
struct SyntaxWord {
    enum class Kind { kOption, kPlaceholder, kLiteral, kMark };
    Kind kind;
    std::string text;
};
std::vector<SyntaxWord> syntax_words(std::string_view text);

// The lines of text, without their line feeds.
std::vector<std::string_view> split_lines(std::string_view text);

// Writes the manual page kel(1) in roff: the program, then a section per command made from its
// help text. version names the library's version in the page's footer.
void write_manual(std::span<const Command *const> commands, const char *version, FILE *out);

// Writes a bash completion script for kel: its commands, each command's options, the values of
// options and words that take one of a few, and file names where a command takes a file.
void write_completion(std::span<const Command *const> commands, FILE *out);

}  // namespace kel::cli

#endif  // KEL_TOOLS_KEL_HELP_TEXT_H
