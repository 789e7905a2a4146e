// SPDX-License-Identifier: MIT
/** \file
 * The SQL front end for the C++ interface: drivers, connections, typed prepared statements,
 * result sets as ranges of rows, and transactions that end with their scope.
 *
 *     auto driver = kel::dbd::Driver::load(pool, "sqlite3");
 *     auto conn = kel::dbd::Connection::open(pool, *driver, "/tmp/fruit.db");
 *     auto stmt = conn->prepare("SELECT name FROM fruit WHERE price < ? AND kind = ?");
 *     auto res = stmt->select(pool, 2.0, "apple");
 *     for (auto row : *res) {
 *         auto name = row.get<std::string_view>(0);
 *     }
 *
 * Placeholders. A statement writes its arguments as "?", and the C conversion each one gets
 * (%d, %lld, %lf, %s, %pDb ...) is chosen at compile time from the types of the arguments
 * passed to select() or query(): the integer types, float and double, bool (as an int), text
 * (const char *, std::string, std::string_view, character arrays read as terminated text),
 * bytes (std::span<const std::byte>, a blob), std::nullptr_t (NULL) and std::optional of any of
 * them (NULL when empty); any other type is a compile error. A "?" inside a quoted literal
 * ('...' or "...", a quote inside written twice) or a comment (from -- to the line end, or
 * from slash-star to star-slash) is text, not a placeholder, and a "%" is passed on as a percent
 * sign. Each set of argument types prepares the statement once, in the connection's pool (the last
 * four sets are kept; alternating among more prepares again each time). Counts. Written with the
 * _sql literal (using namespace kel::dbd::literals; conn->prepare("SELECT ... ?"_sql)) the
 * statement's text is checked and its placeholders counted at compile time, so a call with the
 * wrong number of arguments does not compile. A statement prepared from a run-time text checks the
 * count when it runs: KEL_EINVAL, as for a text argument holding a NUL byte or a text with a quote
 * or comment left open.
 *
 * Results. Calls that reach the driver give the driver's own result as the status: 0 for
 * success, else the driver's error number, whose text is conn.error_text(status) (not
 * status.message(), which reads it as a runtime status); the front end's statuses
 * (KEL_ENOTIMPL, KEL_EINVAL, KEL_EFAILED from open) are runtime statuses.
 *
 * Lifetimes. A Connection owns its connection and closes it when destroyed (safe after the
 * pool goes, see kel_pools.hpp), and a Transaction ends its transaction when destroyed, as
 * kel_dbd_transaction_end would (commit, unless its mode or a failed statement says roll
 * back). Statements, result sets and rows are non-owning handles: a statement is good while
 * the connection is open and its pool lives, a result set and its rows while the pool given
 * to select() lives; a row of a sequential result set is good until the next row is read.
 * Texts handed out live as long as the row or result set they came from.
 * Threads: a connection and everything made from it belongs to one thread at a time. */
#ifndef KEL_DBD_HPP
#define KEL_DBD_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kel_dbd.h"
#include "kel_pools.hpp"
#include "kel_strings.hpp"

namespace kel::dbd {

/// Sets the front end up once per process (Driver::load does it too), on pool's root; later
/// calls succeed at once. When that root goes, the next call sets it up again.
/// \param pool any pool of the root to use
/// \return KEL_SUCCESS, KEL_EINVAL for a null pool, or the status of making the mutex
inline Status init(PoolRef pool) noexcept {
    return kel_dbd_init(pool.get());
}

/// Takes the callers' process-wide lock, for drivers that must not run on two threads at
/// once (the front end itself does not take it).
/// \return KEL_SUCCESS, KEL_EINVAL before init(), or the mutex's status
inline Status mutex_lock() noexcept {
    return kel_dbd_mutex_lock();
}
/// Releases the callers' lock.
/// \return KEL_SUCCESS, KEL_EINVAL before init(), or the mutex's status
inline Status mutex_unlock() noexcept {
    return kel_dbd_mutex_unlock();
}

/// A driver table, found by name (and loaded on first use) for the whole process.
class Driver {
  public:
    /// The driver called name ("sqlite3", "pgsql"): the front end is set up on pool's root,
    /// the module loaded once. The module loader's status when it cannot be loaded.
    /// \param pool a pool whose root holds the front end
    /// \param name the driver's name
    /// \return the driver, or the status
    static Result<Driver> load(PoolRef pool, std::string_view name) noexcept {
        if (Status s = init(pool); !s.ok()) return unexpected(s);
        detail::CText<> cname(name);
        if (!cname) return unexpected(cname.failure());
        const kel_dbd_driver_t *d = nullptr;
        if (Status s = kel_dbd_get_driver(pool.get(), cname.c_str(), &d); !s.ok())
            return unexpected(s);
        return Driver(d);
    }
    /// A handle of a driver table.
    /// \param d the table (not owned: a loaded table stays for the process)
    explicit Driver(const kel_dbd_driver_t *d) noexcept : d_(d) {}
    /// \return the C driver table
    const kel_dbd_driver_t *get() const noexcept { return d_; }
    /// \return the driver's name, such as "sqlite3"; empty for the handle of no driver (the
    /// driver() of a connection that is not open)
    std::string_view name() const noexcept {
        return d_ != nullptr ? std::string_view(kel_dbd_name(d_)) : std::string_view();
    }

  private:
    const kel_dbd_driver_t *d_;
};

/// \cond
namespace detail {

using kel::detail::CText;

/// A statement's text as a compile-time constant, for the _sql literal.
template <std::size_t N>
struct FixedText {
    char text[N];
    constexpr FixedText(const char (&s)[N]) noexcept {  // NOLINT: implicit for the literal
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const noexcept { return std::string_view(text, N - 1); }
};

/// What the scan of a statement's text met.
enum class Piece { kText, kPlaceholder };

/// Walks a statement's text: out(Piece::kText, c) for every character to pass on (a "%" as
/// "%%", so the C layer does not read it as a conversion), out(Piece::kPlaceholder, 0) for each
/// "?" outside quotes and comments. The count of placeholders, or -1 when a quote or a block
/// comment is left open.
template <typename Out>
constexpr int scan(std::string_view sql, Out &&out) {
    enum State { kPlain, kSingle, kDouble, kLineComment, kBlockComment } state = kPlain;
    int count = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        switch (state) {
            case kPlain:
                if (c == '?') {
                    out(Piece::kPlaceholder, '\0');
                    ++count;
                    continue;
                }
                if (c == '\'') state = kSingle;
                if (c == '"') state = kDouble;
                if (c == '-' && next == '-') state = kLineComment;
                if (c == '/' && next == '*') {
                    state = kBlockComment;
                    out(Piece::kText, c);
                    out(Piece::kText, next);
                    ++i;  // the "*" opens, it does not also close
                    continue;
                }
                break;
            case kSingle:
                if (c == '\'') state = kPlain;
                break;
            case kDouble:
                if (c == '"') state = kPlain;
                break;
            case kLineComment:
                if (c == '\n') state = kPlain;
                break;
            case kBlockComment:
                if (c == '*' && next == '/') {
                    state = kPlain;
                    out(Piece::kText, c);
                    out(Piece::kText, next);
                    ++i;
                    continue;
                }
                break;
        }
        out(Piece::kText, c);
        if (c == '%') out(Piece::kText, c);
    }
    return state == kSingle || state == kDouble || state == kBlockComment ? -1 : count;
}

constexpr int count_placeholders(std::string_view sql) {
    return scan(sql, [](Piece, char) {});
}

/// Not constexpr: reaching it while checking a _sql literal makes the literal not compile.
inline void sql_text_leaves_a_quote_or_comment_open() noexcept {}

template <FixedText S>
consteval int checked_count() {
    const int n = count_placeholders(S.view());
    if (n < 0) sql_text_leaves_a_quote_or_comment_open();
    return n;
}

/// The conversion of each argument type, as kel_dbd_prepare reads it.
constexpr std::string_view conversion(kel_dbd_type_e t) noexcept {
    constexpr std::array<std::string_view, KEL_DBD_TYPE_NULL + 1> kText = {
        "",    "%hhd", "%hhu", "%hd",  "%hu",  "%d",   "%u",   "%ld",  "%lu",  "%lld", "%llu", "%f",
        "%lf", "%s",   "%pDt", "%pDi", "%pDd", "%pDa", "%pDs", "%pDz", "%pDb", "%pDc", "%pDn"};
    static_assert(kText.size() == KEL_DBD_TYPE_NULL + 1);
    return kText[t];
}
/// The longest conversion.
constexpr std::size_t kConversionMax = 4;

/// How an argument of type T is bound: its type code, the values it puts into the array of
/// pointers the binary forms take (count of them in kValues), and whether it can be bound
/// (status(): KEL_EINVAL for a text holding a NUL byte). Types without a specialisation below
/// have no placeholder: the calls taking them are not viable (see Bindable).
template <typename T, typename = void>
struct Bind;

/// Character arrays (string literals) are terminated texts.
template <typename T>
using BindOf = Bind<std::conditional_t<std::is_array_v<std::remove_cvref_t<T>>, const char *,
                                       std::remove_cvref_t<T>>>;

/// Whether an argument type has a placeholder: numbers, bool, text, std::span<const std::byte>,
/// std::nullptr_t and std::optional of them.
template <typename T>
concept Bindable = requires {
    BindOf<T>::kType;
};

template <typename T>
concept CNumber = std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, short> || std::is_same_v<T, unsigned short> || std::is_same_v<T, int> ||
    std::is_same_v<T, unsigned> || std::is_same_v<T, long> || std::is_same_v<T, unsigned long> ||
    std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <typename T>
constexpr kel_dbd_type_e number_type() noexcept {
    if constexpr (std::is_same_v<T, signed char>) return KEL_DBD_TYPE_SCHAR;
    if constexpr (std::is_same_v<T, unsigned char>) return KEL_DBD_TYPE_UCHAR;
    if constexpr (std::is_same_v<T, short>) return KEL_DBD_TYPE_SHORT;
    if constexpr (std::is_same_v<T, unsigned short>) return KEL_DBD_TYPE_USHORT;
    if constexpr (std::is_same_v<T, int>) return KEL_DBD_TYPE_INT;
    if constexpr (std::is_same_v<T, unsigned>) return KEL_DBD_TYPE_UINT;
    if constexpr (std::is_same_v<T, long>) return KEL_DBD_TYPE_LONG;
    if constexpr (std::is_same_v<T, unsigned long>) return KEL_DBD_TYPE_ULONG;
    if constexpr (std::is_same_v<T, long long>) return KEL_DBD_TYPE_LONGLONG;
    if constexpr (std::is_same_v<T, unsigned long long>) return KEL_DBD_TYPE_ULONGLONG;
    if constexpr (std::is_same_v<T, float>) return KEL_DBD_TYPE_FLOAT;
    if constexpr (std::is_same_v<T, double>) return KEL_DBD_TYPE_DOUBLE;
    return KEL_DBD_TYPE_NONE;
}

/// Binds one pointer: a number's own address, a text, or null for NULL.
struct BindOne {
    static constexpr int kValues = 1;
    const void *value;
    Status status() const noexcept { return {}; }
    void put(const void **&out) const noexcept { *out++ = value; }
};

template <CNumber T>
struct Bind<T> : BindOne {
    static constexpr kel_dbd_type_e kType = number_type<T>();
    explicit Bind(const T &v) noexcept : BindOne{&v} {}
};

template <>
struct Bind<bool> {
    static constexpr kel_dbd_type_e kType = KEL_DBD_TYPE_INT;
    static constexpr int kValues = 1;
    explicit Bind(bool b) noexcept : value(b ? 1 : 0) {}
    Status status() const noexcept { return {}; }
    void put(const void **&out) const noexcept { *out++ = &value; }
    int value;
};

template <>
struct Bind<std::nullptr_t> : BindOne {
    static constexpr kel_dbd_type_e kType = KEL_DBD_TYPE_NULL;
    explicit Bind(std::nullptr_t) noexcept : BindOne{nullptr} {}
};

/// Terminated texts: passed as they are (a null pointer is NULL).
template <typename T>
requires(std::is_same_v<std::decay_t<T>, const char *> ||
         std::is_same_v<std::decay_t<T>, char *>) struct Bind<T> : BindOne {
    static constexpr kel_dbd_type_e kType = KEL_DBD_TYPE_STRING;
    explicit Bind(const char *s) noexcept : BindOne{s} {}
};

template <>
struct Bind<std::string> {
    static constexpr kel_dbd_type_e kType = KEL_DBD_TYPE_STRING;
    static constexpr int kValues = 1;
    explicit Bind(const std::string &s) noexcept : s_(s) {}
    Status status() const noexcept {
        return s_.find('\0') == std::string::npos ? Status() : Status(KEL_EINVAL);
    }
    void put(const void **&out) const noexcept { *out++ = s_.c_str(); }
    const std::string &s_;
};

template <>
struct Bind<std::string_view> {
    static constexpr kel_dbd_type_e kType = KEL_DBD_TYPE_STRING;
    static constexpr int kValues = 1;
    explicit Bind(std::string_view s) noexcept : text_(s) {}
    Status status() const noexcept { return text_ ? Status() : text_.failure(); }
    void put(const void **&out) const noexcept { *out++ = text_.c_str(); }
    CText<128> text_;
};

/// Bytes, a blob: the bytes, a pointer to their count, and a table and a column name (which
/// the drivers of this library do not use).
template <typename T>
requires(std::is_convertible_v<const T &, std::span<const std::byte>> &&
         !std::is_array_v<T>) struct Bind<T> {
    static constexpr kel_dbd_type_e kType = KEL_DBD_TYPE_BLOB;
    static constexpr int kValues = 4;
    explicit Bind(std::span<const std::byte> b) noexcept
        // An empty blob still needs an address: a null one reads as NULL.
        : data_(b.empty() ? static_cast<const void *>("") : b.data()), size_(b.size()) {}
    Status status() const noexcept { return {}; }
    void put(const void **&out) const noexcept {
        *out++ = data_;
        *out++ = &size_;
        *out++ = "";
        *out++ = "";
    }
    const void *data_;
    kel_size_t size_;
};

template <typename T>
requires Bindable<T>
struct Bind<std::optional<T>> {
    using Inner = Bind<std::remove_cvref_t<T>>;
    static constexpr kel_dbd_type_e kType = Inner::kType;
    static constexpr int kValues = Inner::kValues;
    // Made in place: emplace() would first reset an empty optional, which g++ -O1 with the
    // sanitizers then warns may destroy an uninitialised text.
    explicit Bind(const std::optional<T> &v) noexcept
        : inner_(v ? std::optional<Inner>(std::in_place, *v) : std::optional<Inner>()) {}
    Status status() const noexcept { return inner_ ? inner_->status() : Status(); }
    void put(const void **&out) const noexcept {
        if (inner_) {
            inner_->put(out);
            return;
        }
        for (int i = 0; i < kValues; ++i) *out++ = nullptr;
    }
    std::optional<Inner> inner_;
};

/// The type codes of an argument list, one per argument, as a constant the prepared
/// statements are cached by.
template <typename... Args>
struct Signature {
    static constexpr std::array<kel_dbd_type_e, sizeof...(Args)> kTypes = {BindOf<Args>::kType...};
    static constexpr int kValues = (0 + ... + BindOf<Args>::kValues);
};

}  // namespace detail
/// \endcond

/// Any number of arguments, counted when the statement runs.
inline constexpr int kAnyArgs = -1;

class Results;

/// A statement's text checked and counted at compile time (see the top of this header).
template <detail::FixedText S>
struct Sql {
    static constexpr std::string_view kText = S.view();       ///< the statement's text
    static constexpr int kArgs = detail::checked_count<S>();  ///< its count of placeholders
};

/// The _sql literal: using namespace kel::dbd::literals.
namespace literals {

/// "SELECT ... ?"_sql: the statement's text, checked and counted at compile time (a quote or
/// comment left open does not compile).
/// \tparam S the statement's text
/// \return the statement as a Sql, for Connection::prepare
template <detail::FixedText S>
constexpr Sql<S> operator""_sql() noexcept {
    return {};
}

}  // namespace literals

/// A row of a result set (non-owning).
class Row {
  public:
    /// A handle of a row record.
    /// \param d the driver
    /// \param row the C row record
    Row(const kel_dbd_driver_t *d, kel_dbd_row_t *row) noexcept : d_(d), row_(row) {}
    /// \return the C row record
    kel_dbd_row_t *get() const noexcept { return row_; }

    /// Column col (from 0) as T: an integer type, float, double, bool (a number, or "t",
    /// "true", "f", "false"), std::string_view or std::string (text), std::span<const std::byte>
    /// (a blob's bytes) or std::optional of one (empty for NULL). KEL_ENOENT for NULL otherwise;
    /// the driver's KEL_EINVAL and KEL_ERANGE for a column out of range or a value that is no
    /// such number.
    /// \tparam T the type the column is read as
    /// \param col the column, from 0
    /// \return the value, or the status
    template <typename T>
    Result<T> get(int col) const noexcept {
        if constexpr (is_optional<T>::value) {
            using Inner = typename T::value_type;
            Result<Inner> v = get<Inner>(col);
            if (v) return T(std::move(*v));
            if (v.error() == KEL_ENOENT) return T();
            return unexpected(v.error());
        } else if constexpr (std::is_same_v<T, bool>) {
            // A number (SQLite's 0 and 1), or the text PostgreSQL writes ("t", "f").
            Result<long long> n = get<long long>(col);
            if (n || n.error() != KEL_EINVAL)
                return n.transform([](long long v) { return v != 0; });
            const std::optional<std::string_view> t = text(col);
            if (t == "t" || t == "true") return true;
            if (t == "f" || t == "false") return false;
            return unexpected(KEL_EINVAL);
        } else if constexpr (detail::CNumber<T>) {
            T v{};
            if (Status s = kel_dbd_datum_get(d_, row_, col, detail::number_type<T>(), &v); !s.ok())
                return unexpected(s);
            return v;
        } else if constexpr (std::is_same_v<T, std::string_view> ||
                             std::is_same_v<T, std::string>) {
            const char *text = nullptr;
            if (Status s = kel_dbd_datum_get(d_, row_, col, KEL_DBD_TYPE_STRING, &text); !s.ok())
                return unexpected(s);
            if (text == nullptr) return unexpected(KEL_ENOENT);
            return T(text);
        } else if constexpr (std::is_same_v<T, std::span<const std::byte>>) {
            kel_dbd_blob_t blob{nullptr, 0};
            if (Status s = kel_dbd_datum_get(d_, row_, col, KEL_DBD_TYPE_BLOB, &blob); !s.ok())
                return unexpected(s);
            return T(static_cast<const std::byte *>(blob.data), blob.len);
        } else {
            static_assert(sizeof(T) == 0, "kel::dbd::Row::get: no conversion to this type");
        }
    }
    /// The text of column col as the driver gives it.
    /// \param col the column, from 0
    /// \return the text, or std::nullopt for NULL or a column out of range
    std::optional<std::string_view> text(int col) const noexcept {
        const char *t = kel_dbd_get_entry(d_, row_, col);
        return t ? std::optional<std::string_view>(t) : std::nullopt;
    }

  private:
    template <typename T>
    struct is_optional : std::false_type {};
    template <typename T>
    struct is_optional<std::optional<T>> : std::true_type {};
    const kel_dbd_driver_t *d_;
    kel_dbd_row_t *row_;
};

/// A result set (non-owning): a range of its rows, read forward. status() tells after a loop
/// why it ended: KEL_SUCCESS after the last row, else the driver's failure.
class Results {
  public:
    /// The iterator of the range: the standard iterator types and operators.
    class iterator {
      public:
        /// The standard iterator protocol.
        ///@{
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Row;
        iterator() noexcept = default;
        /// The iterator at the next row of r, read now (at the end when there is none).
        /// \param r the result set read
        explicit iterator(Results *r) noexcept : r_(r) { ++*this; }
        /// The current row.
        /// \return the row; good until the iterator moves, which reuses its record
        Row operator*() const noexcept { return Row(r_->d_, row_); }
        /// Reads the next row; at the last, or on a failure (kept for status()), it is the end.
        /// \return this iterator
        iterator &operator++() noexcept {
            const int rv = kel_dbd_get_row(r_->d_, r_->pool_, r_->res_, &row_, -1);
            if (rv != 0) {
                r_->status_ = rv == KEL_DBD_NO_ROW ? Status() : Status(rv);
                r_ = nullptr;
            }
            return *this;
        }
        void operator++(int) noexcept { ++*this; }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.r_ == b.r_;
        }
        ///@}

      private:
        Results *r_ = nullptr;
        kel_dbd_row_t *row_ = nullptr;  // one record, reused row after row
    };

    /// A handle of a result set.
    /// \param d the driver
    /// \param pool the pool its rows are read in
    /// \param res the C result set
    Results(const kel_dbd_driver_t *d, kel_pool_t *pool, kel_dbd_results_t *res) noexcept
        : d_(d), pool_(pool), res_(res) {}
    /// \return the C result set
    kel_dbd_results_t *get() const noexcept { return res_; }

    /// Reads the next row: a loop goes on where the last one stopped.
    /// \return the iterator at that row, or the end
    iterator begin() noexcept { return iterator(this); }
    /// \return the end of the rows
    iterator end() noexcept { return iterator(); }
    /// \return why the last loop ended: KEL_SUCCESS after the last row, else the driver's
    /// error number
    Status status() const noexcept { return status_; }

    /// \return the number of columns
    int columns() const noexcept { return kel_dbd_num_cols(d_, res_); }
    /// The number of rows.
    /// \return the count; -1 for a sequential result set
    int size() const noexcept { return kel_dbd_num_tuples(d_, res_); }
    /// The name of a column.
    /// \param col the column, from 0
    /// \return its name; empty out of range
    std::string_view column_name(int col) const noexcept {
        return kel::detail::view(kel_dbd_get_name(d_, res_, col));
    }
    /// Row n (from 1) of a random-access result set (or the next ones of a sequential one);
    /// KEL_DBD_NO_ROW (-1) when there is none, else the driver's error number. Each call
    /// makes a new row record in the result set's pool.
    /// \param n the row, from 1; -1 for the next
    /// \return the row, or the status
    Result<Row> row(int n) const noexcept {
        kel_dbd_row_t *row = nullptr;
        if (const int rv = kel_dbd_get_row(d_, pool_, res_, &row, n); rv != 0)
            return unexpected(rv);
        return Row(d_, row);
    }

  private:
    const kel_dbd_driver_t *d_;
    kel_pool_t *pool_;
    kel_dbd_results_t *res_;
    Status status_;
};

/// A prepared statement (non-owning): N is its count of placeholders, or kAnyArgs.
template <int N = kAnyArgs>
class Statement {
  public:
    /// A statement of a connection, prepared when it first runs with a set of argument types.
    /// \param d the driver
    /// \param handle the C connection
    /// \param pool the pool it is prepared in (the connection's)
    /// \param sql its text, with "?" placeholders; it must live as long as the statement
    /// \param nargs its count of placeholders
    Statement(const kel_dbd_driver_t *d, kel_dbd_t *handle, kel_pool_t *pool, std::string_view sql,
              int nargs) noexcept
        : d_(d), handle_(handle), pool_(pool), sql_(sql), nargs_(nargs) {}

    /// Whether args fit the statement: types that bind, and the count when it is known.
    template <typename... Args>
    static constexpr bool kFits = (detail::Bindable<Args> && ...) &&
                                  (N == kAnyArgs || sizeof...(Args) == N);

    /// Runs the statement with args and reads its rows as they come (sequential), in pool.
    /// KEL_EINVAL for a count of args that does not fit a run-time statement or a text
    /// argument holding a NUL byte, KEL_ENOMEM when the connection's pool runs out,
    /// KEL_ENOTIMPL for a driver without prepared statements, else the driver's error number.
    /// \tparam Args the argument types, which choose the placeholders' conversions
    /// \param pool the pool the result set lives in
    /// \param args a value for each placeholder
    /// \return the result set, or the status
    template <typename... Args>
    requires kFits<Args...> Result<Results> select(PoolRef pool, const Args &...args)
    noexcept { return run_select(pool, 0, args...); }
    /// The same, fetching every row at once (random access: size() and row(n) work).
    /// \tparam Args the argument types, which choose the placeholders' conversions
    /// \param pool the pool the result set lives in
    /// \param args a value for each placeholder
    /// \return the result set, or the status, as for select()
    template <typename... Args>
    requires kFits<Args...> Result<Results> select_all(PoolRef pool, const Args &...args)
    noexcept { return run_select(pool, 1, args...); }
    /// Runs a statement that returns no rows: the number of rows it changed.
    /// \tparam Args the argument types, which choose the placeholders' conversions
    /// \param pool the caller's pool
    /// \param args a value for each placeholder
    /// \return the number of rows it changed, or the status, as for select()
    template <typename... Args>
    requires kFits<Args...> Result<int> query(PoolRef pool, const Args &...args)
    noexcept {
        return run<Args...>(args..., [&](kel_dbd_prepared_t *p, const void **vals) -> Result<int> {
            int nrows = 0;
            if (const int rv = kel_dbd_pbquery(d_, pool.get(), handle_, &nrows, p, vals); rv != 0)
                return unexpected(rv);
            return nrows;
        });
    }

    /// \return the statement's text, with its "?" placeholders
    std::string_view text() const noexcept { return sql_; }
    /// The number of placeholders.
    /// \return the count (the count of a _sql literal, or counted from a run-time text)
    int args() const noexcept { return nargs_; }

  private:
    template <typename... Args>
    Result<Results> run_select(PoolRef pool, int random, const Args &...args) noexcept {
        return run<Args...>(
            args..., [&](kel_dbd_prepared_t *p, const void **vals) -> Result<Results> {
                kel_dbd_results_t *res = nullptr;
                if (const int rv = kel_dbd_pbselect(d_, pool.get(), handle_, &res, p, random, vals);
                    rv != 0)
                    return unexpected(rv);
                return Results(d_, pool.get(), res);
            });
    }

    /// Binds args, finds (or makes) the statement prepared for their types and hands both to
    /// f(prepared, values).
    template <typename... Args, typename F>
    auto run(const Args &...args, F &&f) noexcept
        -> std::invoke_result_t<F, kel_dbd_prepared_t *, const void **> {
        using Sig = detail::Signature<Args...>;
        if (static_cast<int>(sizeof...(Args)) != nargs_) return unexpected(KEL_EINVAL);
        std::tuple<detail::BindOf<Args>...> binds(args...);
        Status bad;
        std::apply([&](const auto &...b) { ((bad = bad.ok() ? b.status() : bad), ...); }, binds);
        if (!bad.ok()) return unexpected(bad);
        const void *vals[Sig::kValues > 0 ? Sig::kValues : 1];
        const void **at = vals;
        std::apply([&](const auto &...b) { (b.put(at), ...); }, binds);
        Result<kel_dbd_prepared_t *> p = prepared(Sig::kTypes.data(), Sig::kTypes.size());
        if (!p) return unexpected(p.error());
        return f(*p, vals);
    }

    /// The statement prepared for the argument types, from the cache or prepared now.
    Result<kel_dbd_prepared_t *> prepared(const kel_dbd_type_e *types, std::size_t n) noexcept {
        for (const Cached &c : cache_) {
            if (c.prepared != nullptr && same(c, types, n)) return c.prepared;
        }
        // The text with a conversion for each "?" and every "%" doubled.
        const std::size_t room = sql_.size() * 2 + n * detail::kConversionMax + 1;
        char *text = static_cast<char *>(kel_palloc(pool_, room));
        if (text == nullptr) return unexpected(KEL_ENOMEM);
        std::size_t len = 0, arg = 0;
        (void)detail::scan(sql_, [&](detail::Piece piece, char c) {
            if (piece == detail::Piece::kText) {
                text[len++] = c;
                return;
            }
            const std::string_view conv = detail::conversion(types[arg++]);
            std::memcpy(text + len, conv.data(), conv.size());
            len += conv.size();
        });
        text[len] = '\0';
        kel_dbd_prepared_t *p = nullptr;
        if (const int rv = kel_dbd_prepare(d_, pool_, handle_, text, nullptr, &p); rv != 0)
            return unexpected(rv);
        Cached &slot = cache_[next_];
        next_ = (next_ + 1) % kCacheSize;
        slot = Cached{types, n, p};
        return p;
    }
    struct Cached {
        const kel_dbd_type_e *types;
        std::size_t n;
        kel_dbd_prepared_t *prepared;
    };
    static bool same(const Cached &c, const kel_dbd_type_e *types, std::size_t n) noexcept {
        if (c.n != n) return false;
        return c.types == types || std::equal(types, types + n, c.types);
    }

    static constexpr std::size_t kCacheSize = 4;
    const kel_dbd_driver_t *d_;
    kel_dbd_t *handle_;
    kel_pool_t *pool_;
    std::string_view sql_;
    int nargs_;
    std::array<Cached, kCacheSize> cache_{};
    std::size_t next_ = 0;
};

class Transaction;

/// A connection, closed when the handle goes.
class Connection : public kel::detail::Closable<Connection, kel_dbd_t> {
  public:
    /// Opens a connection in pool from the driver's parameter text (for sqlite3 a file name or
    /// ":memory:") and checks it. KEL_EFAILED when it cannot be opened or fails its check;
    /// *why (when given) then gets the driver's text.
    /// \param pool the pool the connection lives in
    /// \param driver the driver
    /// \param params the driver's parameter text
    /// \param why where the driver's text goes on failure (may be null)
    /// \return the owning handle, or the status
    static Result<Connection> open(PoolRef pool, Driver driver, std::string_view params,
                                   std::string *why = nullptr) noexcept {
        CText cparams(params);
        if (!cparams) return unexpected(cparams.failure());
        kel_dbd_t *handle = nullptr;
        const char *error = nullptr;
        if (Status s = kel_dbd_open_ex(driver.get(), pool.get(), cparams.c_str(), &handle, &error);
            !s.ok()) {
            if (why) *why = error ? error : "";
            return unexpected(s);
        }
        return own(handle, pool.get(), driver.get());
    }
    Connection() noexcept = default;

    /// \return the connection's driver
    Driver driver() const noexcept { return Driver(driver_table()); }
    /// The pool the connection was opened in, where its statements are prepared.
    /// \return the pool; null once the connection is closed
    kel_pool_t *pool() const noexcept { return tied_pool(); }

    /// Runs statements that return no rows. KEL_EBADF for a closed connection, KEL_EINVAL for
    /// sql holding a NUL byte, else the driver's error number.
    /// \param sql the statements
    /// \return the number of rows the last one changed, or the status
    Result<int> query(std::string_view sql) noexcept {
        if (!get()) return unexpected(kClosed);
        CText csql(sql);
        if (!csql) return unexpected(csql.failure());
        int nrows = 0;
        if (const int rv = kel_dbd_query(driver_table(), get(), &nrows, csql.c_str()); rv != 0)
            return unexpected(rv);
        return nrows;
    }
    /// Runs a statement that returns rows, read as they come (random true: all at once).
    /// KEL_EBADF for a closed connection, KEL_EINVAL for sql holding a NUL byte, else the
    /// driver's error number.
    /// \param pool the pool the result set lives in
    /// \param sql the statement
    /// \param random whether every row is fetched at once, for size() and row(n)
    /// \return the result set, or the status
    Result<Results> select(PoolRef pool, std::string_view sql, bool random = false) noexcept {
        if (!get()) return unexpected(kClosed);
        CText csql(sql);
        if (!csql) return unexpected(csql.failure());
        kel_dbd_results_t *res = nullptr;
        if (const int rv = kel_dbd_select(driver_table(), pool.get(), get(), &res, csql.c_str(),
                                          random ? 1 : 0);
            rv != 0)
            return unexpected(rv);
        return Results(driver_table(), pool.get(), res);
    }

    /// A statement of run-time text, with "?" placeholders (see the top of this header); its
    /// text is copied into the connection's pool. KEL_EINVAL for a quote or comment left open.
    /// \param sql the statement's text, with "?" placeholders
    /// \return the statement, or the status
    Result<Statement<>> prepare(std::string_view sql) noexcept {
        if (!get()) return unexpected(kClosed);
        const int n = detail::count_placeholders(sql);
        if (n < 0) return unexpected(KEL_EINVAL);
        const std::string_view kept = PoolRef(pool()).copy(sql);
        if (kept.data() == nullptr) return unexpected(KEL_ENOMEM);
        return Statement<>(driver_table(), get(), pool(), kept, n);
    }
    /// A statement of a _sql literal, counted at compile time; KEL_EBADF for a closed
    /// connection.
    /// \tparam S the statement's text
    /// \return the statement, whose calls take exactly Sql<S>::kArgs arguments, or the status
    template <detail::FixedText S>
    Result<Statement<Sql<S>::kArgs>> prepare(Sql<S>) noexcept {
        if (!get()) return unexpected(kClosed);
        return Statement<Sql<S>::kArgs>(driver_table(), get(), pool(), Sql<S>::kText,
                                        Sql<S>::kArgs);
    }

    /// Starts a transaction, ended when the handle goes (or by end()), or by pool's cleanup.
    /// KEL_EBADF for a closed connection, else the driver's error number.
    /// \param pool the pool the transaction lives in
    /// \return the owning handle, or the status
    Result<Transaction> begin(PoolRef pool) noexcept;

    /// The driver's text for a status it returned.
    /// \param s the status a call on this connection gave
    /// \return the text ("the connection is closed" for a closed connection)
    std::string_view error_text(Status s) const noexcept {
        if (!get()) return "the connection is closed";
        return kel::detail::view(kel_dbd_error(driver_table(), get(), s.code()));
    }
    /// text made safe between single quotes, in pool (parameters are the better way).
    /// KEL_EBADF for a closed connection, KEL_EINVAL for text holding a NUL byte, KEL_ENOMEM
    /// when the driver gives no text (also for text PostgreSQL finds invalid in the
    /// connection's encoding; error_text() then says why).
    /// \param pool the pool that owns the result
    /// \param text the text
    /// \return the escaped text, or the status
    Result<std::string_view> escape(PoolRef pool, std::string_view text) const noexcept {
        if (!get()) return unexpected(kClosed);
        CText ctext(text);
        if (!ctext) return unexpected(ctext.failure());
        const char *e = kel_dbd_escape(driver_table(), pool.get(), ctext.c_str(), get());
        if (e == nullptr) return unexpected(KEL_ENOMEM);
        return std::string_view(e);
    }
    /// Checks that the connection works, reconnecting where the driver can (PostgreSQL asks
    /// the server, and on a new session a transaction that was open is lost).
    /// \param pool the caller's pool
    /// \return KEL_SUCCESS, KEL_ENOTIMPL for a driver that cannot check, KEL_EBADF for a closed
    /// connection, or the driver's status (PostgreSQL: KEL_EFAILED, the server cannot be reached)
    Status check(PoolRef pool) const noexcept {
        return get() ? kel_dbd_check_conn(driver_table(), pool.get(), get()) : kClosed;
    }
    /// Selects another database on the connection, where the driver can.
    /// \param pool the caller's pool
    /// \param name the database
    /// \return KEL_SUCCESS, KEL_EBADF for a closed connection, KEL_EINVAL for a name holding a
    /// NUL byte, or the driver's error number
    Status set_dbname(PoolRef pool, std::string_view name) noexcept {
        if (!get()) return kClosed;
        CText cname(name);
        if (!cname) return cname.failure();
        return kel_dbd_set_dbname(driver_table(), pool.get(), get(), cname.c_str());
    }
    /// The database library's own handle.
    /// \return the handle (sqlite3 *, PGconn *); null for a closed connection
    void *native_handle() const noexcept {
        return get() ? kel_dbd_native_handle(driver_table(), get()) : nullptr;
    }

  private:
    friend Closable;
    using CText = detail::CText<>;
    static Status close_object(kel_dbd_t *handle, const kel::detail::Tie &tie) noexcept {
        return kel_dbd_close(static_cast<const kel_dbd_driver_t *>(tie.extra), handle);
    }
    const kel_dbd_driver_t *driver_table() const noexcept {
        return static_cast<const kel_dbd_driver_t *>(extra());
    }
};

/// An open transaction, ended when the handle goes (or by end()).
class Transaction : public kel::detail::Closable<Transaction, kel_dbd_transaction_t> {
  public:
    Transaction() noexcept = default;

    /// Ends it now, committing or rolling back as its mode and its errors say.
    /// \return KEL_SUCCESS (also when it has ended already), or the driver's error number
    Status end() noexcept { return close(); }
    /// The mode (KEL_DBD_TRANSACTION_COMMIT, _ROLLBACK, | _IGNORE_ERRORS).
    /// \return its KEL_DBD_TRANSACTION_ bits; 0 for an ended transaction
    int mode() const noexcept {
        return get() ? kel_dbd_transaction_mode_get(driver_table(), get()) : 0;
    }
    /// Sets the mode.
    /// \param mode KEL_DBD_TRANSACTION_ bits
    /// \return the mode now in force; 0 for an ended transaction
    int set_mode(int mode) noexcept {
        return get() ? kel_dbd_transaction_mode_set(driver_table(), get(), mode) : 0;
    }

  private:
    friend Closable;
    friend class Connection;
    static Status close_object(kel_dbd_transaction_t *t, const kel::detail::Tie &tie) noexcept {
        return kel_dbd_transaction_end(static_cast<const kel_dbd_driver_t *>(tie.extra), tie.pool,
                                       t);
    }
    const kel_dbd_driver_t *driver_table() const noexcept {
        return static_cast<const kel_dbd_driver_t *>(extra());
    }
};

inline Result<Transaction> Connection::begin(PoolRef pool) noexcept {
    if (!get()) return unexpected(kClosed);
    kel_dbd_transaction_t *t = nullptr;
    if (const int rv = kel_dbd_transaction_start(driver_table(), pool.get(), get(), &t); rv != 0)
        return unexpected(rv);
    return Transaction::own(t, pool.get(), driver_table());
}

}  // namespace kel::dbd

#endif  // KEL_DBD_HPP
