// SPDX-License-Identifier: MIT
// SQL text cut into statements for kel sql: at each ';' that stands outside quotes and
// comments, read as it comes from a file, standard input or the command line.
#ifndef KEL_TOOLS_KEL_SQL_SCRIPT_H
#define KEL_TOOLS_KEL_SQL_SCRIPT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "cli.h"

namespace kel::cli {

// One statement: its text without the ';' that ends it, and where it starts.
struct Statement {
    std::string_view text;  // valid until the next call of StatementReader::next
    std::uint64_t number;   // 1 for the first statement, not counting empty ones
    std::uint64_t line;     // the line its first word is on, from 1
    bool has_nul;           // the text holds a zero byte, which no SQL text can
};

// Reads statements. A ';' ends a statement unless it stands in a string ('...'), a quoted
// name ("..." or `...`), a dollar-quoted string ($$...$$ or $TAG$...$TAG$), a comment
// (-- to the end of the line, or /* ... */), or in the body of a trigger (CREATE [TEMP]
// TRIGGER ... BEGIN ... END), which ends only at a ';' right after the END of the body (not
// of a CASE in it); a trigger without a body (one that calls a function) ends at its ';'.
// Statements that hold nothing but blanks and comments are skipped. The last statement needs no
// ';'.
class StatementReader {
  public:
    // Statements longer than this are refused, so no input can make the reader take all
    // memory.
    static constexpr std::size_t kMaxStatement = std::size_t{64} << 20;

    // Statements read from in.
    explicit StatementReader(Input &in) : in_(&in) {}
    // Statements of text (which must outlive the reader).
    explicit StatementReader(std::string_view text) : buf_(text), eof_(true) {}

    // The next statement in *st. KEL_EOF after the last; KEL_ENOSPC for a statement longer
    // than kMaxStatement (st->number and st->line say which); a read error's status.
    kel_status_t next(Statement *st);

  private:
    enum class Lex {
        kCode,
        kDash,   // a '-' in code: a comment may start
        kSlash,  // a '/' in code: a comment may start
        kLineComment,
        kBlockComment,
        kBlockStar,     // a '*' in a block comment: it may end
        kQuoted,        // in a string or quoted name, closed by quote_
        kDollar,        // a '$' in code, and the tag behind it so far
        kDollarQuoted,  // in a dollar-quoted string
        kDollarClose,   // a '$' in it, and matched_ bytes of the tag behind it
    };

    // Takes byte c of the statement; true when it is the ';' that ends it.
    bool take(char c);
    // Notes a byte of code that is no blank: the statement holds something, and the byte
    // stands between an END and a ';'.
    void code_byte();
    void end_word();
    void start_statement();

    Input *in_ = nullptr;
    std::string owned_;     // what was read from in_, from the current statement on
    std::string_view buf_;  // the text scanned: owned_, or the text given
    std::size_t start_ = 0, pos_ = 0;
    bool eof_ = false;
    std::uint64_t line_ = 1, count_ = 0;

    // The state of the statement being read.
    Lex lex_ = Lex::kCode;
    char quote_ = 0;
    std::string tag_;
    std::size_t matched_ = 0;
    bool content_ = false, has_nul_ = false, after_word_ = false;
    std::uint64_t first_line_ = 1;
    // Words of code, for the trigger rule: the word being read (lower case, cut at
    // kWordMax), how many words came before it, and what they said.
    static constexpr std::size_t kWordMax = 10;
    std::string word_;
    bool in_word_ = false;
    unsigned words_ = 0;
    std::uint64_t cases_ = 0;  // CASE expressions open
    bool create_ = false, trigger_ = false, body_ = false, end_last_ = false;
};

}  // namespace kel::cli

#endif  // KEL_TOOLS_KEL_SQL_SCRIPT_H
