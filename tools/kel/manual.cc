// SPDX-License-Identifier: MIT
// The manual page kel(1), written in roff from the help texts of the commands: the same words
// as "kel COMMAND --help", set as a manual page.
#include <stdio.h>

#include <string>
#include <string_view>

#include "help_text.h"

namespace kel::cli {

namespace {

// The parts of the page that belong to the program as a whole rather than to one command.
constexpr const char kName[] =
    "kel \\- the everyday jobs of the kel\\-util library on the command line";
// Plain text, escaped when written.
constexpr const char kDescription[] =
    "puts the jobs of the kel-util library in the user's hands: key/value database files,\n"
    "SQL statements with bound parameters, memcache servers, password files, digests,\n"
    "Base64, character sets, UUIDs, URIs, dates and XML documents.\n"
    "Each job is a command, named as the first word;\n"
    "\"kel COMMAND --help\" (or \"kel help COMMAND\") prints what its section below says,\n"
    "and \"kel --help\" lists the commands.\n"
    "Options may stand anywhere among a command's words before a \"--\",\n"
    "after which every word is taken as it is; \"-\" alone stands for standard input.\n";
// The rest is roff as it stands.
constexpr const char kExitStatus[] =
    ".TP\n.B 0\nsuccess\n"
    ".TP\n.B 1\na failure, named on standard error with the text of its status\n"
    ".TP\n.B 2\nthe command line was wrong\n";
constexpr const char kEnvironment[] =
    ".TP\n.B KEL_MODULE_PATH\n"
    "A colon\\-separated list of folders searched first for the driver modules of\n"
    ".B dbm\nand\n.BR sql .\n"
    ".TP\n.B LD_LIBRARY_PATH\n"
    "Searched next for driver modules: each folder, then its\n.I kel\\-util\\-1\nfolder.\n"
    "After both come the\n.I kel\\-util\\-1\nfolder beside the library and the one it was\n"
    "built for; a module that does not load is reported with every path tried.\n"
    ".TP\n.B TMPDIR\nWhere\n.B kel tour\nmakes its temporary folder (else\n.IR /tmp ).\n";
constexpr const char kFiles[] =
    ".TP\n.I PREFIX/lib/kel\\-util\\-1/\n"
    "The driver modules: kel_dbd_sqlite3\\-1.so, kel_dbd_pgsql\\-1.so, kel_dbm_gdbm\\-1.so.\n";
constexpr const char kSeeAlso[] = ".BR kel\\-util (7)\n";

// Text for a roff line: backslashes and minus signs escaped, and a leading period or
// apostrophe (which would start a request) guarded.
std::string escaped(std::string_view text) {
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// A usage form or a term set as syntax: options and literal words in bold, placeholders in
// italics, the marks between them in roman.
std::string syntax(std::string_view text) {
    std::string out;
    for (const SyntaxWord &w : syntax_words(text)) {
        switch (w.kind) {
            case SyntaxWord::Kind::kOption:
            case SyntaxWord::Kind::kLiteral:
                out += "\\fB" + escaped(w.text) + "\\fR";
                break;
            case SyntaxWord::Kind::kPlaceholder:
                out += "\\fI" + escaped(w.text) + "\\fR";
                break;
            case SyntaxWord::Kind::kMark:
                out += escaped(w.text);
                break;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

void write_command(const Command &cmd, FILE *out) {
    const HelpText doc = parse_help(cmd.help);
    fprintf(out, ".SS \"kel %s\"\n", cmd.name);
    // Each form as a synopsis: the words after "kel" filled, with a hanging indent.
    for (const std::string &form : doc.forms) {
        std::string_view rest = form;
        if (rest.starts_with("kel ")) rest.remove_prefix(4);
        fprintf(out, ".SY kel\n%s\n.YS\n", syntax(rest).c_str());
    }
    for (const std::string &note : doc.notes) fprintf(out, ".PP\n%s\n", syntax(note).c_str());
    for (const HelpText::Block &block : doc.blocks) {
        switch (block.kind) {
            case HelpText::Kind::kProse:
                fputs(".PP\n", out);
                for (const std::string &line : block.lines)
                    fprintf(out, "%s\n", escaped(line).c_str());
                break;
            case HelpText::Kind::kTerms:
                for (const HelpText::Entry &e : block.entries)
                    fprintf(out, ".TP\n%s\n%s\n", syntax(e.term).c_str(), escaped(e.text).c_str());
                break;
            case HelpText::Kind::kVerbatim:
                fputs(".PP\n.RS 4\n.nf\n", out);
                for (const std::string &line : block.lines)
                    fprintf(out, "%s\n", escaped(line).c_str());
                fputs(".fi\n.RE\n", out);
                break;
        }
    }
}

}  // namespace

void write_manual(std::span<const Command *const> commands, const char *version, FILE *out) {
    fputs(
        ".\\\" The manual page of kel, written by \"kel --manual\" from the help texts of its\n"
        ".\\\" commands.\n",
        out);
    fprintf(out, ".TH KEL 1 \"\" \"kel\\-util %s\" \"User Commands\"\n", version);
    // Option names must stay whole and copyable: no hyphenation (HY is the register the
    // synopsis macros restore it from), no stretched spaces.
    fputs(".nr HY 0\n.nh\n.ad l\n", out);
    fprintf(out, ".SH NAME\n%s\n", kName);
    fputs(
        ".SH SYNOPSIS\n.SY kel\n\\fICOMMAND\\fR [\\fIARG\\fR...]\n.YS\n"
        ".SY kel\n\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.YS\n"
        ".SY kel\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n.YS\n",
        out);
    fputs(".SH DESCRIPTION\n.B kel\n", out);
    for (const std::string_view line : split_lines(kDescription))
        fprintf(out, "%s\n", escaped(line).c_str());
    fputs(".PP\nThe commands:\n", out);
    for (const Command *c : commands)
        fprintf(out, ".TP\n.B %s\n%s\n", c->name, escaped(c->summary).c_str());
    fputs(".SH COMMANDS\n", out);
    for (const Command *c : commands) write_command(*c, out);
    fprintf(out, ".SH \"EXIT STATUS\"\n%s", kExitStatus);
    fprintf(out, ".SH ENVIRONMENT\n%s", kEnvironment);
    fprintf(out, ".SH FILES\n%s", kFiles);
    fprintf(out, ".SH \"SEE ALSO\"\n%s", kSeeAlso);
}

}  // namespace kel::cli
