// SPDX-License-Identifier: MIT
// The statements of SQL text, cut at each ';' that ends one, one byte at a time, so that a
// quote or comment may span any number of reads.
#include "sql_script.h"

namespace kel::cli {

namespace {

// Reads from the input in pieces of this size.
constexpr std::size_t kReadChunk = std::size_t{1} << 16;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Bytes of names, keywords and numbers.
bool is_word_byte(char c) {
    return is_letter(c) || (c >= '0' && c <= '9');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void StatementReader::start_statement() {
    lex_ = Lex::kCode;
    content_ = has_nul_ = false;
    in_word_ = false;
    words_ = 0;
    cases_ = 0;
    create_ = trigger_ = body_ = end_last_ = false;
}

void StatementReader::end_word() {
    if (!in_word_) return;
    in_word_ = false;
    // CREATE TRIGGER and CREATE TEMP (or TEMPORARY) TRIGGER start a trigger.
    if (words_ == 0) {
        create_ = word_ == "create";
    } else if (create_ && !trigger_ && words_ <= 2) {
        if (word_ == "trigger") {
            trigger_ = true;
        } else if (words_ == 2 || (word_ != "temp" && word_ != "temporary")) {
            create_ = false;
        }
    }
    ++words_;
    // SQLite's triggers have a body of statements, from BEGIN to END (other databases'
    // triggers call a function instead, and end at their first ';').
    if (trigger_ && word_ == "begin") body_ = true;
    // In the body, an END closes a CASE before it closes the body.
    end_last_ = false;
    if (word_ == "case") {
        ++cases_;
    } else if (word_ == "end") {
        if (cases_ > 0) {
            --cases_;
        } else {
            end_last_ = true;
        }
    }
}

void StatementReader::code_byte() {
    if (!content_) first_line_ = line_;
    content_ = true;
    end_last_ = false;
}

bool StatementReader::take(char c) {
    if (c == '\0') has_nul_ = true;
    switch (lex_) {
        case Lex::kLineComment:
            if (c == '\n') lex_ = Lex::kCode;
            return false;
        case Lex::kBlockComment:
            if (c == '*') lex_ = Lex::kBlockStar;
            return false;
        case Lex::kBlockStar:
            if (c == '/') {
                lex_ = Lex::kCode;
            } else if (c != '*') {
                lex_ = Lex::kBlockComment;
            }
            return false;
        case Lex::kQuoted:
            // A doubled quote inside closes and opens again: the same in the end.
            if (c == quote_) lex_ = Lex::kCode;
            return false;
        case Lex::kDollarQuoted:
            if (c == '$') {
                lex_ = Lex::kDollarClose;
                matched_ = 0;
            }
            return false;
        case Lex::kDollarClose:
            if (matched_ == tag_.size() && c == '$') {
                lex_ = Lex::kCode;
            } else if (matched_ < tag_.size() && c == tag_[matched_]) {
                ++matched_;
            } else if (c == '$') {
                matched_ = 0;
            } else {
                lex_ = Lex::kDollarQuoted;
            }
            return false;
        case Lex::kDash:
        case Lex::kSlash: {
            // "--" starts a line comment and "/*" a block comment; else the byte was code.
            const bool dash = lex_ == Lex::kDash;
            if (c == (dash ? '-' : '*')) {
                lex_ = dash ? Lex::kLineComment : Lex::kBlockComment;
                return false;
            }
            lex_ = Lex::kCode;
            code_byte();
            break;
        }
        case Lex::kDollar:
            if (c == '$') {
                lex_ = Lex::kDollarQuoted;
                return false;
            }
            if (is_letter(c) || (!tag_.empty() && c >= '0' && c <= '9')) {
                tag_ += c;
                return false;
            }
            // No dollar quote: a parameter such as $1 or $name.
            lex_ = Lex::kCode;
            break;
        case Lex::kCode:
            break;
    }

    // c is a byte of code.
    if (is_word_byte(c) || (c == '$' && in_word_)) {
        if (!in_word_) {
            in_word_ = true;
            word_.clear();
        }
        if (word_.size() <= kWordMax) word_ += lower(c);
        code_byte();
        end_last_ = false;  // decided when the word ends
        return false;
    }
    end_word();
    if (is_blank(c)) return false;
    switch (c) {
        case ';':
            if (!body_ || end_last_) return true;
            end_last_ = false;  // a ';' inside the body of a trigger
            return false;
        case '-':
            lex_ = Lex::kDash;
            return false;
        case '/':
            lex_ = Lex::kSlash;
            return false;
        case '\'':
        case '"':
        case '`':
            code_byte();
            lex_ = Lex::kQuoted;
            quote_ = c;
            return false;
        case '$':
            code_byte();
            lex_ = Lex::kDollar;
            tag_.clear();
            return false;
        default:
            code_byte();
            return false;
    }
}

kel_status_t StatementReader::next(Statement *st) {
    for (;;) {
        while (pos_ < buf_.size()) {
            const char c = buf_[pos_++];
            const bool ended = take(c);
            if (c == '\n') ++line_;
            if (ended) {
                if (content_) {
                    *st = {buf_.substr(start_, pos_ - 1 - start_), ++count_, first_line_, has_nul_};
                    start_ = pos_;
                    start_statement();
                    return KEL_SUCCESS;
                }
                start_ = pos_;
                start_statement();
                continue;
            }
            if (pos_ - start_ > kMaxStatement) {
                *st = {{}, count_ + 1, content_ ? first_line_ : line_, has_nul_};
                return KEL_ENOSPC;
            }
        }
        if (eof_) {
            // What a '-', '/' or '$' at the very end would have started is code.
            if (lex_ == Lex::kDash || lex_ == Lex::kSlash || lex_ == Lex::kDollar) {
                code_byte();
            }
            end_word();
            if (!content_) return KEL_EOF;
            *st = {buf_.substr(start_), ++count_, first_line_, has_nul_};
            start_ = pos_ = buf_.size();
            start_statement();
            return KEL_SUCCESS;
        }
        // Keep the statement being read at the front and read behind it.
        owned_.erase(0, start_);
        pos_ -= start_;
        start_ = 0;
        const std::size_t old = owned_.size();
        owned_.resize(old + kReadChunk);
        kel_size_t n = kReadChunk;
        const kel_status_t rv = in_->read(owned_.data() + old, &n);
        owned_.resize(old + (rv == KEL_SUCCESS ? n : 0));
        buf_ = owned_;
        if (rv == KEL_EOF) {
            eof_ = true;
        } else if (rv != KEL_SUCCESS) {
            return rv;
        }
    }
}

}  // namespace kel::cli
