// SPDX-License-Identifier: MIT
// Values shared by the SQL drivers of this library: the arguments of a prepared statement read
// from the text or the binary form into one record, and columns converted into the C types of
// kel_dbd_datum_get. Header-only, over the public headers, so each driver module stands alone.
#ifndef KEL_MODULES_DBD_DRIVER_VALUES_H
#define KEL_MODULES_DBD_DRIVER_VALUES_H

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "kel_dbd.h"

namespace kel::dbd_driver {

// How the caller gave the arguments: texts, or pointers to values of the conversions' C types.
enum class Form { kText, kBinary };

// One argument. kSigned holds every integer that fits int64_t, kUnsigned only the larger ones.
struct Value {
    enum Kind { kNull, kSigned, kUnsigned, kReal, kText, kBytes } kind = kNull;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const char *data = nullptr;  // kText (terminated) and kBytes
    size_t len = 0;
};

constexpr bool is_integer(kel_dbd_type_e t) {
    return t >= KEL_DBD_TYPE_SCHAR && t <= KEL_DBD_TYPE_ULONGLONG;
}
constexpr bool is_real(kel_dbd_type_e t) {
    return t == KEL_DBD_TYPE_FLOAT || t == KEL_DBD_TYPE_DOUBLE;
}
constexpr bool is_text(kel_dbd_type_e t) {
    return t >= KEL_DBD_TYPE_STRING && t <= KEL_DBD_TYPE_ZONED_TIMESTAMP;
}
constexpr bool is_lob(kel_dbd_type_e t) {
    return t == KEL_DBD_TYPE_BLOB || t == KEL_DBD_TYPE_CLOB;
}
// A blob or clob argument takes the bytes, their count, a table and a column name.
constexpr int kLobValues = 4;

// Reads an integer of the C type t names through p into v.
template <typename T>
void read_integer(const void *p, Value *v) {
    T x;
    memcpy(&x, p, sizeof x);
    if constexpr (std::numeric_limits<T>::is_signed) {
        v->kind = Value::kSigned;
        v->i = x;
    } else if (static_cast<uint64_t>(x) > static_cast<uint64_t>(INT64_MAX)) {
        v->kind = Value::kUnsigned;
        v->u = x;
    } else {
        v->kind = Value::kSigned;
        v->i = static_cast<int64_t>(x);
    }
}

// Whether the integer v can be held by the C type t names.
template <typename T>
bool fits(const Value &v) {
    if (v.kind == Value::kUnsigned)
        return v.u <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    if constexpr (std::numeric_limits<T>::is_signed)
        return v.i >= std::numeric_limits<T>::min() && v.i <= std::numeric_limits<T>::max();
    else
        return v.i >= 0 && static_cast<uint64_t>(v.i) <= std::numeric_limits<T>::max();
}

// Calls f with a value of the C type an integer type names (used only for its type).
template <typename F>
decltype(auto) with_integer_type(kel_dbd_type_e t, F &&f) {
    switch (t) {
        case KEL_DBD_TYPE_SCHAR:
            return f(static_cast<signed char>(0));
        case KEL_DBD_TYPE_UCHAR:
            return f(static_cast<unsigned char>(0));
        case KEL_DBD_TYPE_SHORT:
            return f(static_cast<short>(0));
        case KEL_DBD_TYPE_USHORT:
            return f(static_cast<unsigned short>(0));
        case KEL_DBD_TYPE_INT:
            return f(0);
        case KEL_DBD_TYPE_UINT:
            return f(0u);
        case KEL_DBD_TYPE_LONG:
            return f(0L);
        case KEL_DBD_TYPE_ULONG:
            return f(0UL);
        case KEL_DBD_TYPE_LONGLONG:
            return f(0LL);
        default:
            return f(0ULL);
    }
}

// A decimal integer: an optional sign and digits, nothing else.
inline bool parse_integer(const char *s, size_t len, Value *v) {
    const char *end = s + len;
    if (s != end && *s == '+' && ++s != end && *s == '-') return false;
    if (s == end) return false;
    if (*s == '-') {
        int64_t x;
        auto [p, ec] = std::from_chars(s, end, x);
        if (ec != std::errc() || p != end) return false;
        *v = Value{Value::kSigned, x};
        return true;
    }
    uint64_t x;
    auto [p, ec] = std::from_chars(s, end, x);
    if (ec != std::errc() || p != end) return false;
    if (x > static_cast<uint64_t>(INT64_MAX)) {
        *v = Value{Value::kUnsigned, 0, x};
    } else {
        *v = Value{Value::kSigned, static_cast<int64_t>(x)};
    }
    return true;
}

// A floating-point number as C writes one ("1.5", "-2e10", "inf", "nan"), read the same in
// every locale.
inline bool parse_real(const char *s, size_t len, double *d) {
    const char *end = s + len;
    if (s != end && *s == '+' && ++s != end && *s == '-') return false;
    auto [p, ec] = std::from_chars(s, end, *d);
    return ec == std::errc() && p == end && s != end;
}

// Reads argument number *index of a statement's values in the given form into v, and moves
// *index past the values it took. Returns null, or what is wrong with the argument.
inline const char *decode(Form form, kel_dbd_type_e type, const void *const *vals, int *index,
                          Value *v) {
    const void *p = vals[*index];
    *index += is_lob(type) ? kLobValues : 1;
    *v = Value{};
    if (p == nullptr || type == KEL_DBD_TYPE_NULL) return nullptr;  // SQL NULL
    if (is_lob(type)) {
        v->kind = Value::kBytes;
        v->data = static_cast<const char *>(p);
        const void *count = vals[*index - kLobValues + 1];
        if (count == nullptr) return "a blob or clob needs its byte count";
        if (form == Form::kBinary) {
            memcpy(&v->len, count, sizeof(kel_size_t));
            return nullptr;
        }
        const char *text = static_cast<const char *>(count);
        Value n;
        if (!parse_integer(text, strlen(text), &n) || n.kind != Value::kSigned || n.i < 0)
            return "the byte count of a blob or clob is not a count";
        v->len = static_cast<size_t>(n.i);
        return nullptr;
    }
    if (form == Form::kBinary) {
        if (is_integer(type)) {
            with_integer_type(type, [&](auto t) { read_integer<decltype(t)>(p, v); });
        } else if (type == KEL_DBD_TYPE_FLOAT) {
            float f;
            memcpy(&f, p, sizeof f);
            *v = Value{Value::kReal, 0, 0, f};
        } else if (type == KEL_DBD_TYPE_DOUBLE) {
            *v = Value{Value::kReal};
            memcpy(&v->d, p, sizeof v->d);
        } else {
            v->kind = Value::kText;
            v->data = static_cast<const char *>(p);
            v->len = strlen(v->data);
        }
        return nullptr;
    }
    const char *text = static_cast<const char *>(p);
    const size_t len = strlen(text);
    if (is_integer(type)) {
        if (!parse_integer(text, len, v)) return "not an integer";
        const bool ok = with_integer_type(type, [&](auto t) { return fits<decltype(t)>(*v); });
        return ok ? nullptr : "out of range for its type";
    }
    if (is_real(type)) {
        v->kind = Value::kReal;
        return parse_real(text, len, &v->d) ? nullptr : "not a number";
    }
    v->kind = Value::kText;
    v->data = text;
    v->len = len;
    return nullptr;
}

// Room for n things on the stack, or in the pool when there are many; get() is null when the
// pool has no memory left.
template <typename T, int kOnStack = 32>
class Scratch {
  public:
    Scratch(kel_pool_t *pool, int n) {
        items_ = n <= kOnStack
                     ? stack_
                     : static_cast<T *>(kel_palloc(pool, static_cast<size_t>(n) * sizeof(T)));
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    T *get() const { return items_; }

  private:
    T stack_[kOnStack];
    T *items_;
};

// Runs run(values) with the n values of a variable argument list gathered into an array, as
// the array forms take them; no_memory is the result when there is no room for them.
template <typename Run>
int with_list(kel_pool_t *pool, int n, va_list args, int no_memory, Run &&run) {
    Scratch<const void *> vals(pool, n);
    if (vals.get() == nullptr) return no_memory;
    for (int i = 0; i < n; ++i) vals.get()[i] = va_arg(args, const void *);
    return run(vals.get());
}

// The eight ways to run a prepared statement, made from a driver's two runners,
//   Run(pool, handle, nrows, statement, form, values) and
//   Select(pool, handle, res, statement, random, form, values),
// and NVals(statement), the number of values the statement takes. kNoMemory is the driver's
// result when there is no room to gather a variable argument list.
template <auto Run, auto Select, auto NVals, int kNoMemory>
struct PreparedForms {
    static int pquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows,
                      kel_dbd_prepared_t *statement, const char **args) {
        return Run(pool, handle, nrows, statement, Form::kText, texts(args));
    }
    static int pselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                       kel_dbd_prepared_t *statement, int random, const char **args) {
        return Select(pool, handle, res, statement, random, Form::kText, texts(args));
    }
    static int pbquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows,
                       kel_dbd_prepared_t *statement, const void **args) {
        return Run(pool, handle, nrows, statement, Form::kBinary, args);
    }
    static int pbselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                        kel_dbd_prepared_t *statement, int random, const void **args) {
        return Select(pool, handle, res, statement, random, Form::kBinary, args);
    }
    static int pvquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows,
                       kel_dbd_prepared_t *statement, va_list args) {
        return vquery(Form::kText, pool, handle, nrows, statement, args);
    }
    static int pvbquery(kel_pool_t *pool, kel_dbd_t *handle, int *nrows,
                        kel_dbd_prepared_t *statement, va_list args) {
        return vquery(Form::kBinary, pool, handle, nrows, statement, args);
    }
    static int pvselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                        kel_dbd_prepared_t *statement, int random, va_list args) {
        return vselect(Form::kText, pool, handle, res, statement, random, args);
    }
    static int pvbselect(kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                         kel_dbd_prepared_t *statement, int random, va_list args) {
        return vselect(Form::kBinary, pool, handle, res, statement, random, args);
    }

  private:
    // The texts of the text forms, handed on as the values they are.
    static const void *const *texts(const char **args) {
        return reinterpret_cast<const void *const *>(args);
    }
    static int vquery(Form form, kel_pool_t *pool, kel_dbd_t *handle, int *nrows,
                      kel_dbd_prepared_t *statement, va_list args) {
        return with_list(pool, NVals(statement), args, kNoMemory, [&](const void *const *vals) {
            return Run(pool, handle, nrows, statement, form, vals);
        });
    }
    static int vselect(Form form, kel_pool_t *pool, kel_dbd_t *handle, kel_dbd_results_t **res,
                       kel_dbd_prepared_t *statement, int random, va_list args) {
        return with_list(pool, NVals(statement), args, kNoMemory, [&](const void *const *vals) {
            return Select(pool, handle, res, statement, random, form, vals);
        });
    }
};

// Records every driver keeps alike: a transaction has mode and orphaned (its connection closed
// while it was open), a result set pool, ncols and names.

template <typename Trans>
int mode_of(Trans *trans) {
    return trans ? trans->mode : KEL_DBD_TRANSACTION_COMMIT;
}

template <typename Trans>
int set_mode(Trans *trans, int mode) {
    if (trans == nullptr) return KEL_DBD_TRANSACTION_COMMIT;
    trans->mode = mode & KEL_DBD_TRANSACTION_MODE_BITS;
    return trans->mode;
}

// The end of a transaction that is no longer open: 0 when it ended before, lost (the driver's
// result) the first time for one that went with its connection uncommitted.
template <typename Trans>
int end_ended(Trans *trans, int lost) {
    const bool report = trans->orphaned && !(trans->mode & KEL_DBD_TRANSACTION_ROLLBACK);
    trans->orphaned = false;
    return report ? lost : 0;
}

// The record of a transaction being started: the caller's *trans to reuse, or a new one from
// pool (null when memory runs out).
template <typename Trans>
Trans *transaction_record(kel_pool_t *pool, Trans **trans) {
    return *trans ? *trans : static_cast<Trans *>(kel_palloc(pool, sizeof(Trans)));
}

// Records t, which the database has just begun, as h's open transaction in the default mode.
template <typename Handle, typename Trans>
int transaction_opened(Handle *h, Trans *t, Trans **trans) {
    *t = Trans{};
    t->handle = h;
    t->mode = KEL_DBD_TRANSACTION_COMMIT;
    h->trans = t;
    *trans = t;
    return 0;
}

template <typename Results>
const char *column_name(const Results *res, int col) {
    return col >= 0 && col < res->ncols ? res->names[col] : nullptr;
}

// The result set record for a select: the caller's (released first through cleanup, which is
// registered for it on pool) or a new one, zeroed.
template <typename Results>
Results *results_for(kel_pool_t *pool, Results **res, kel_cleanup_fn_t cleanup) {
    Results *r = *res;
    if (r != nullptr) {
        kel_pool_cleanup_run(r->pool, r, cleanup);
    } else {
        r = static_cast<Results *>(kel_palloc(pool, sizeof *r));
        if (r == nullptr) return nullptr;
    }
    *r = Results{};
    r->pool = pool;
    kel_pool_cleanup_register(pool, r, cleanup, kel_pool_cleanup_null);
    *res = r;
    return r;
}

// The objects a connection must release when it closes (statements, result sets) hang on a
// list of it, so it can do so whatever order their pools go in.
struct Tracked {
    Tracked *prev = nullptr;
    Tracked *next = nullptr;
    void (*release)(Tracked *) = nullptr;
};

inline void track(Tracked *head, Tracked *t, void (*release)(Tracked *)) {
    t->release = release;
    t->prev = head;
    t->next = head->next;
    if (t->next) t->next->prev = t;
    head->next = t;
}

inline void untrack(Tracked *t) {
    if (t->prev == nullptr) return;
    t->prev->next = t->next;
    if (t->next) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

// Releases everything on the list, emptying it.
inline void release_all(Tracked *head) {
    while (Tracked *t = head->next) {
        untrack(t);
        t->release(t);
    }
}

// What a closing connection h leaves behind: everything on its list released, and its open
// transaction (if any) marked as gone with it, uncommitted.
template <typename Handle>
void release_dependents(Handle *h) {
    release_all(&h->tracked);
    if (h->trans) {
        h->trans->handle = nullptr;
        h->trans->orphaned = true;
    }
    h->trans = nullptr;
}

// The number of the row get_row is asked for: rownum itself, or for -1 the row after current.
// 0 (no row) when there is none after it.
constexpr int wanted_row(int rownum, int current) {
    if (rownum != -1) return rownum;
    return current < INT32_MAX ? current + 1 : 0;
}

// Stores an integer or a real of a column in *data as the C type t names.
inline kel_status_t store_number(kel_dbd_type_e t, const Value &v, void *data) {
    if (is_real(t)) {
        double d = v.kind == Value::kReal       ? v.d
                   : v.kind == Value::kUnsigned ? static_cast<double>(v.u)
                                                : static_cast<double>(v.i);
        if (t == KEL_DBD_TYPE_DOUBLE) {
            memcpy(data, &d, sizeof d);
            return KEL_SUCCESS;
        }
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return KEL_ERANGE;
        const float f = static_cast<float>(d);
        memcpy(data, &f, sizeof f);
        return KEL_SUCCESS;
    }
    Value n = v;
    if (v.kind == Value::kReal) {
        // A real converts only when it is a whole number an integer type can hold.
        if (!std::isfinite(v.d) || v.d != std::trunc(v.d)) return KEL_EINVAL;
        if (v.d >= -9223372036854775808.0 && v.d < 9223372036854775808.0)
            n = Value{Value::kSigned, static_cast<int64_t>(v.d)};
        else if (v.d >= 0 && v.d < 18446744073709551616.0)
            n = Value{Value::kUnsigned, 0, static_cast<uint64_t>(v.d)};
        else
            return KEL_ERANGE;
    }
    return with_integer_type(t, [&](auto x) -> kel_status_t {
        using T = decltype(x);
        if (!fits<T>(n)) return KEL_ERANGE;
        const T out = n.kind == Value::kUnsigned ? static_cast<T>(n.u) : static_cast<T>(n.i);
        memcpy(data, &out, sizeof out);
        return KEL_SUCCESS;
    });
}

// The same for a column given as text: an integer type wants a decimal integer (or a whole
// real), a real type any number.
inline kel_status_t store_number_text(kel_dbd_type_e t, const char *s, size_t len, void *data) {
    Value v;
    if (parse_integer(s, len, &v)) return store_number(t, v, data);
    v = Value{Value::kReal};
    if (!parse_real(s, len, &v.d)) return KEL_EINVAL;
    return store_number(t, v, data);
}

}  // namespace kel::dbd_driver

#endif  // KEL_MODULES_DBD_DRIVER_VALUES_H
