// SPDX-License-Identifier: MIT
// What every command of the kel program shares: its table entry, option parsing, error
// reporting with the library's status texts, and reading an input file or standard input.
#ifndef KEL_TOOLS_KEL_CLI_H
#define KEL_TOOLS_KEL_CLI_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kel.h"

namespace kel::cli {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a failure the command reported on standard error
constexpr int kExitUsage = 2;    // the command line was wrong

struct Context;

// One command of the program. help starts with the usage line(s) and is printed by --help.
struct Command {
    const char *name;
    const char *summary;  // one line for "kel --help"
    const char *help;
    int (*run)(Context &ctx, std::vector<const char *> &args);
};

// A run of one command: its table entry and a pool that lives until the command returns.
struct Context {
    const Command *cmd;
    kel_pool_t *pool;
};

// An option of a command: "--name" (or "-c" when short is set). A flag sets *flag; an option
// with a value (given as "--name VALUE", "--name=VALUE", "-c VALUE" or "-cVALUE") stores it in
// *value, the last one given winning.
struct Option {
    const char *name;
    char short_name;
    bool *flag;
    const char **value;
};

// parse() result that means: go on with the command.
constexpr int kContinue = -1;

// Sorts argv (the words after the command name) into options and the remaining words, which go
// to args in order. Options may stand anywhere before a "--"; every word after it is taken as
// it is, and "-" alone is a word (standard input). "--help" and "-h" print the command's help
// to standard output. Returns kContinue, kExitOk after the help, or kExitUsage after reporting
// an unknown option or a missing value.
int parse(Context &ctx, std::span<const Option> options, std::vector<const char *> &args);

// Reports a failure as "kel NAME: WHAT: STATUS TEXT" on one line of standard error (the status
// text as "%pm" prints it) and returns kExitFailure.
int fail(const Context &ctx, kel_status_t rv, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Reports a failure the sentence says in full, where a status text would only repeat it ("no
// user 'x' in FILE", not "...: not found"), as "kel NAME: WHAT", and returns kExitFailure.
int fail_plain(const Context &ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Reports a failure of LineReader::next on line number line of the input called name: a line
// over the limit in plain words, any other status as fail() does. Returns kExitFailure.
int fail_line(const Context &ctx, kel_status_t rv, const char *name, std::uint64_t line);
// Reports a failure that comes with a text of its own instead of a status (a database's
// message) as "kel NAME: WHAT: TEXT" (the first line of TEXT), and returns kExitFailure.
int fail_text(const Context &ctx, const char *text, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// The loader's account of why the driver module of a family ("dbd" or "dbm") and name did not
// load: every path tried and the system loader's reason, in ctx's pool. Null when rv is not a
// failure to load a module, so the caller reports rv as usual.
const char *module_failure(const Context &ctx, kel_status_t rv, const char *family,
                           const char *name);
// Reports a wrong command line as "kel NAME: MESSAGE" with a pointer to the command's help,
// and returns kExitUsage.
int usage(const Context &ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes "kel NAME: MESSAGE" on standard error (for notes and warnings; no exit status).
void note(const Context &ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Reads a whole decimal number from text into *out: no sign, no blanks, at most max. Returns
// false for anything else.
bool parse_uint(const char *text, std::uint64_t max, std::uint64_t *out);

// An input: a file opened through the runtime, or standard input for a null path or "-".
class Input {
  public:
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Opens path in pool; the file closes with the pool.
    kel_status_t open(const char *path, kel_pool_t *pool);
    // Reads up to *n bytes into buf; *n becomes the count. KEL_EOF (with *n 0) at the end.
    kel_status_t read(void *buf, kel_size_t *n);
    // The size of a regular file, or -1 when it is not known (standard input, a pipe).
    kel_off_t size() const { return size_; }
    // "standard input" or the path, for messages.
    const char *name() const { return name_; }

  private:
    kel_file_t *file_ = nullptr;
    const char *name_ = "standard input";
    kel_off_t size_ = -1;
};

// Splits an input into lines, each without its line feed (a last line without one counts).
class LineReader {
  public:
    // Lines longer than this are refused, so no input can make the reader take all memory.
    static constexpr std::size_t kMaxLine = std::size_t{64} << 20;

    explicit LineReader(Input &in) : in_(in) {}
    // The next line in *line (valid until the next call). KEL_EOF after the last line;
    // KEL_ENOSPC for a line longer than kMaxLine; a read error's status.
    kel_status_t next(std::string_view *line);
    // Bytes consumed so far, line feeds included.
    std::uint64_t consumed() const { return consumed_; }

  private:
    Input &in_;
    std::vector<char> buf_ = std::vector<char>(std::size_t{1} << 16);
    std::size_t start_ = 0, end_ = 0;
    std::uint64_t consumed_ = 0;
    bool eof_ = false;
};

// Writes bytes to standard output; a failure shows at the flush when the command ends.
void write_out(std::string_view bytes);

}  // namespace kel::cli

#endif  // KEL_TOOLS_KEL_CLI_H
