// SPDX-License-Identifier: MIT
// Taking the kel commands' help texts apart into usage forms, prose, lists of terms and lines
// kept as they stand, for the manual page and the shell completion.
#include "help_text.h"

#include <algorithm>

namespace kel::cli {

namespace {

constexpr std::string_view kUsage = "usage: ";
constexpr std::size_t kIndent = 2;  // terms stand this far in

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool is_indented(std::string_view line) {
    return !line.empty() && line[0] == ' ';
}

// Reads an indented block as a list of terms if it is one: the column where the first line's
// description starts (after the first run of two or more spaces behind its term) must hold
// the description of every term line, continuation lines must start there, and every term
// must be an option or a word of the command ("-d, --decode", "get KEY"), not a table.
bool read_terms(const std::vector<std::string_view> &lines, std::vector<HelpText::Entry> *out) {
    const std::string_view first = lines.front();
    const std::size_t gap = first.find("  ", kIndent);
    if (gap == std::string_view::npos) return false;
    const std::size_t column = first.find_first_not_of(' ', gap);
    if (column == std::string_view::npos) return false;
    std::vector<HelpText::Entry> entries;
    for (std::string_view line : lines) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == kIndent) {
            const char c = line[kIndent];
            if (line.size() <= column || line[column - 1] != ' ' || line[column] == ' ' ||
                !(c == '-' || (c >= 'a' && c <= 'z')))
                return false;
            entries.push_back({std::string(trim(line.substr(kIndent, column - kIndent))),
                               std::string(trim(line.substr(column)))});
        } else if (start == column && !entries.empty()) {
            entries.back().text += " ";
            entries.back().text += trim(line);
        } else {
            return false;
        }
    }
    *out = std::move(entries);
    return true;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

SyntaxWord::Kind kind_of(std::string_view word) {
    if (word.size() >= 2 && word[0] == '-' && word.find_first_not_of('-') != std::string_view::npos)
        return SyntaxWord::Kind::kOption;
    if (word[0] >= 'A' && word[0] <= 'Z' &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string_view::npos)
        return SyntaxWord::Kind::kPlaceholder;
    if (word == "-" || word == "--") return SyntaxWord::Kind::kMark;
    return SyntaxWord::Kind::kLiteral;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

HelpText parse_help(std::string_view help) {
    HelpText doc;
    const std::vector<std::string_view> lines = split_lines(help);
    std::size_t i = 0;
    if (!lines.empty() && lines[0].starts_with(kUsage)) {
        doc.forms.emplace_back(trim(lines[0].substr(kUsage.size())));
        for (i = 1; i < lines.size() && is_indented(lines[i]); ++i) {
            const std::string_view line = trim(lines[i]);
            if (line.starts_with("kel ")) {
                doc.forms.emplace_back(line);
            } else if (line.starts_with("(")) {
                doc.notes.emplace_back(line);
            } else {
                doc.forms.back() += " ";
                doc.forms.back() += line;
            }
        }
    }
    while (i < lines.size()) {
        if (lines[i].empty()) {
            ++i;
            continue;
        }
        // A run of lines of one kind: at the margin, or indented.
        const bool indented = is_indented(lines[i]);
        std::vector<std::string_view> run;
        for (; i < lines.size() && !lines[i].empty() && is_indented(lines[i]) == indented; ++i)
            run.push_back(lines[i]);
        HelpText::Block block{HelpText::Kind::kProse, {}, {}};
        if (indented && read_terms(run, &block.entries)) {
            block.kind = HelpText::Kind::kTerms;
        } else {
            if (indented) block.kind = HelpText::Kind::kVerbatim;
            // Verbatim lines keep what they have beyond the indentation of the block.
            std::size_t margin = std::string_view::npos;
            for (std::string_view line : run)
                margin = std::min(margin, line.find_first_not_of(' '));
            for (std::string_view line : run) block.lines.emplace_back(line.substr(margin));
        }
        doc.blocks.push_back(std::move(block));
    }
    return doc;
}

std::vector<SyntaxWord> syntax_words(std::string_view text) {
    std::vector<SyntaxWord> words;
    while (!text.empty()) {
        const bool word = is_word_char(text[0]);
        std::size_t n = 1;
        while (n < text.size() && is_word_char(text[n]) == word) ++n;
        const std::string_view piece = text.substr(0, n);
        words.push_back({word ? kind_of(piece) : SyntaxWord::Kind::kMark, std::string(piece)});
        text.remove_prefix(n);
    }
    return words;
}

}  // namespace kel::cli
