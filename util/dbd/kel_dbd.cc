// SPDX-License-Identifier: MIT
// The SQL database front end: loads drivers by name into a process-wide table and forwards
// every operation to the driver's table, adding the connection check, the transaction cleanup
// and the translation of prepared statements.
#include "kel_dbd.h"

#include <ctype.h>
#include <string.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <type_traits>

#include "kel_dbd_internal.h"
#include "loader/kel_loader_internal.h"
#include "scoped_internal.h"
#include "kel_hash.h"
#include "kel_strings.h"
#include "kel_thread_mutex.h"
#include "kex_dso.h"

// Drivers outside this library fill the table, so its layout is part of the ABI: one pointer
// per field, in the documented order.
static_assert(std::is_standard_layout_v<kel_dbd_driver_t>);
// A field added, dropped or resized changes this sum and stops the build, instead of letting a
// driver built against the old table be called through the wrong slot.
static_assert(sizeof(kel_dbd_driver_t) == 31 * sizeof(void *));
// The size alone would not notice two fields trading places, so two positions are pinned as well:
// slot 25, and slot 30, which is the last of the 31.
static_assert(offsetof(kel_dbd_driver_t, placeholder_format) == 25 * sizeof(void *));
static_assert(offsetof(kel_dbd_driver_t, datum_get) == 30 * sizeof(void *));
// Arrays of this enum are handed to the drivers in prepare, so its width has to be the same on
// both sides.
static_assert(sizeof(kel_dbd_type_e) == sizeof(kel_int32_t));

namespace {

// Process-wide state. The table and the mutex live in a root pool; its cleanup forgets them.
constinit std::atomic<kel_hash_t *> drivers{nullptr};
// Lent to callers through kel_dbd_mutex_lock and kel_dbd_mutex_unlock; no other function here
// locks it, so it protects only what callers agree to protect with it.
constinit std::atomic<kel_thread_mutex_t *> caller_mutex{nullptr};

// Runs when the root pool goes. Both pointers would otherwise dangle into freed memory; once null,
// they make later lookups and lock calls answer KEL_EINVAL.
void forget_table() noexcept {
    drivers.store(nullptr);
    caller_mutex.store(nullptr);
}

// Builds both objects first and publishes them last, so a failure at either step leaves the two
// globals null.
kel_status_t set_up(kel_pool_t *root) noexcept {
    kex_dso_init(root);  // the loader may live elsewhere already; its answer does not matter
    kel_hash_t *table = kel_hash_make(root);
    if (table == nullptr) return KEL_ENOMEM;
    kel_thread_mutex_t *m = nullptr;
    const kel_status_t rv = kel_thread_mutex_create(&m, KEL_THREAD_MUTEX_DEFAULT, root);
    if (rv != KEL_SUCCESS) return rv;
    // The mutex is stored ahead of the table, so a thread that sees a freshly published table can
    // count on the mutex being there too.
    caller_mutex.store(m);
    drivers.store(table);
    return KEL_SUCCESS;
}

constinit kel::rt::RootOnce once{set_up, forget_table};

// A driver name picks a module file; it must never reach outside the search path.
bool name_is_safe(const char *name) noexcept {
    // The second test looks for two dots in a row anywhere, so "a..b" is refused too, while a
    // single dot as in "a.b" passes.
    return strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// The driver's transaction_end is the cleanup itself (drivers promise it can serve as one),
// so that kel_dbd_transaction_end can find and remove the registration by the same pair.
kel_cleanup_fn_t end_as_cleanup(const kel_dbd_driver_t *driver) noexcept {
    return reinterpret_cast<kel_cleanup_fn_t>(driver->transaction_end);
}

// Prepared statements: a query with printf-like conversions becomes the driver's text with
// numbered placeholders, and the conversions become the argument types.

bool is_letter(char c) noexcept {
    // The cast matters because isalpha is undefined for negative values, which a plain char above
    // 127 can be. The answer depends on the current locale.
    return isalpha(static_cast<unsigned char>(c)) != 0;
}

// The type of the conversion whose letters start at p (the character after "%"), and how many
// of its letters it takes. A conversion that is not complete is a string and takes one letter.
struct Conversion {
    kel_dbd_type_e type;
    // Leaves out the "%" itself: "%lld" gives 3, and translate moves on by 4.
    int letters;
};

// The letters after "%pD", in the order of their types from KEL_DBD_TYPE_TEXT on.
constexpr std::array<char, 9> kDatabaseLetters = {'t', 'i', 'd', 'a', 's', 'z', 'b', 'c', 'n'};
// A type is computed as KEL_DBD_TYPE_TEXT plus the letter's index, so 't' at 0 is TEXT and 'n' at
// 8 must come out as NULL. An enum value added in between without its letter breaks the build
// here.
static_assert(KEL_DBD_TYPE_TEXT + kDatabaseLetters.size() - 1 == KEL_DBD_TYPE_NULL);

// Expects p[0] to be a letter, which translate has checked. p[2] is read only after p[1] has
// matched, so a query that ends in "%h" or "%l" is never read past its terminator.
Conversion conversion(const char *p) noexcept {
    switch (p[0]) {
        case 'h':
            if (p[1] == 'h' && p[2] == 'd') return {KEL_DBD_TYPE_SCHAR, 3};
            if (p[1] == 'h' && p[2] == 'u') return {KEL_DBD_TYPE_UCHAR, 3};
            if (p[1] == 'd') return {KEL_DBD_TYPE_SHORT, 2};
            if (p[1] == 'u') return {KEL_DBD_TYPE_USHORT, 2};
            break;
        case 'l':
            if (p[1] == 'l' && p[2] == 'd') return {KEL_DBD_TYPE_LONGLONG, 3};
            if (p[1] == 'l' && p[2] == 'u') return {KEL_DBD_TYPE_ULONGLONG, 3};
            if (p[1] == 'd') return {KEL_DBD_TYPE_LONG, 2};
            if (p[1] == 'u') return {KEL_DBD_TYPE_ULONG, 2};
            if (p[1] == 'f') return {KEL_DBD_TYPE_DOUBLE, 2};
            break;
        case 'd':
            return {KEL_DBD_TYPE_INT, 1};
        case 'u':
            return {KEL_DBD_TYPE_UINT, 1};
        case 'f':
            return {KEL_DBD_TYPE_FLOAT, 1};
        case 'p':
            if (p[1] != 'D') break;
            // For "%pDc" the match is at index 7, giving KEL_DBD_TYPE_TEXT + 7 and three letters
            // taken. A terminator in p[2] matches nothing and falls through to the string case.
            for (size_t i = 0; i < kDatabaseLetters.size(); ++i)
                if (p[2] == kDatabaseLetters[i])
                    return {static_cast<kel_dbd_type_e>(KEL_DBD_TYPE_TEXT + i), 3};
            break;
        default:
            break;
    }
    // "%s" ends up here along with everything unrecognised. Only one letter is taken, so "%hx"
    // becomes a string placeholder and the "x" stays in the statement text.
    return {KEL_DBD_TYPE_STRING, 1};
}

// Counts the placeholders: a "%" before a letter; a "%%" is skipped as a whole.
size_t count_arguments(const char *query) noexcept {
    // This pass must agree with the loop in translate, since its result sizes both the text and
    // the type array. In "%%d %s" the first pair is skipped whole, its "d" is plain text, and the
    // count is 1.
    size_t count = 0;
    for (const char *q = query; *q != '\0'; ++q) {
        if (*q != '%') continue;
        if (is_letter(q[1]))
            ++count;
        else if (q[1] == '%')
            ++q;
    }
    return count;
}

// Room for the translation: the query, and for each placeholder the format plus room for its
// number, and a terminator. Null when the sum does not fit.
char *translation_buffer(kel_pool_t *pool, size_t query_len, size_t count, size_t format_len,
                         size_t *size) noexcept {
    // For a 9-character query with one placeholder and a 3-character format, per_arg is 17 and the
    // size 9 + 17 + 1 = 27. An int prints in at most 11 characters, so 14 covers one number.
    size_t per_arg = 0, all_args = 0;
    // Each builtin returns true on overflow, and the chain stops at the first one. The size is
    // then meaningless, and translate reports the null as KEL_ENOMEM, just like a failed
    // allocation.
    if (__builtin_add_overflow(format_len, size_t{14}, &per_arg) ||
        __builtin_mul_overflow(count, per_arg, &all_args) ||
        __builtin_add_overflow(query_len, all_args, size) ||
        __builtin_add_overflow(*size, size_t{1}, size))
        return nullptr;
    return static_cast<char *>(kel_palloc(pool, *size));
}

// What translate hands to the driver's prepare. Both arrays belong to the pool given to translate
// and are not freed separately.
struct Translation {
    char *text = nullptr;
    kel_dbd_type_e *types = nullptr;
    // Placeholders written, which is also the number of entries filled in types.
    int nargs = 0;
    // Values behind those placeholders: four for a BLOB or CLOB, one for any other type, so "%s
    // %pDb" has nargs 2 and nvals 5.
    int nvals = 0;
};

// Works in two passes, one to count and one to write. With the format "$%d", the query "values
// (%d, %pDb, '5%%')" becomes "values ($1, $2, '5%')" with the types INT and BLOB, nargs 2 and
// nvals 5. On failure t is left untouched.
kel_status_t translate(kel_pool_t *pool, const char *query, const char *format,
                       Translation *t) noexcept {
    const size_t count = count_arguments(query);
    // Each argument may count as four values; the value count must stay an int.
    if (count > INT_MAX / 4) return KEL_EINVAL;
    size_t size = 0;
    char *out = translation_buffer(pool, strlen(query), count, strlen(format), &size);
    auto *types = static_cast<kel_dbd_type_e *>(kel_pcalloc(pool, count * sizeof(kel_dbd_type_e)));
    // One test serves both allocations; whichever succeeded stays with the pool, so there is
    // nothing to release.
    if (out == nullptr || types == nullptr) return KEL_ENOMEM;
    char *const end = out + size;  // the last byte is kept for the terminator
    t->text = out;
    t->types = types;

    int n = 0, values = 0;
    // The second condition keeps the last byte free for the terminator written after the loop.
    for (const char *q = query; *q != '\0' && out < end - 1;) {
        // The count bounds the placeholders too, should the letter class change meanwhile.
        if (q[0] == '%' && is_letter(q[1]) && static_cast<size_t>(n) < count) {
            const Conversion c = conversion(q + 1);
            // n goes up before the number is printed, so placeholders count from 1. A format with
            // no conversion in it, such as "?", simply ignores the number.
            types[n++] = c.type;
            values += (c.type == KEL_DBD_TYPE_BLOB || c.type == KEL_DBD_TYPE_CLOB) ? 4 : 1;
            out += kel_snprintf(out, static_cast<kel_size_t>(end - out), format, n);
            // The extra 1 is the "%", which conversion did not count.
            q += 1 + c.letters;
        } else if (q[0] == '%' && q[1] == '%') {
            *out++ = '%';
            // Only the doubled form shrinks to one character. A "%" before a digit, a space or the
            // end of the query goes to the branch below and is copied unchanged.
            q += 2;
        } else {
            *out++ = *q++;
        }
    }
    *out = '\0';
    // Taken from n rather than count, so that it matches the placeholders really present in the
    // text.
    t->nargs = n;
    t->nvals = values;
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_dbd_init(kel_pool_t *pool) noexcept {
    if (pool == nullptr) return KEL_EINVAL;
    // Has to succeed before kel_dbd_get_driver can work, because that function does not set the
    // table up itself.
    return once.run(pool);
}

// The pool argument is unnamed because it is not used: a driver entered here serves the whole
// process and must outlive the pool of whichever caller asked first.
extern "C" KEL_EXPORT kel_status_t kel_dbd_get_driver(kel_pool_t *, const char *name,
                                                      const kel_dbd_driver_t **driver) noexcept {
    if (driver == nullptr) return KEL_EINVAL;
    *driver = nullptr;
    // Comes after the result has been cleared, so a refused name leaves the caller with null
    // rather than an old driver.
    if (name == nullptr || !name_is_safe(name)) return KEL_EINVAL;

    // Held until return, so lookup, load, entry and init form one step. A second thread asking for
    // the same name waits, then finds the finished entry instead of loading it again.
    kel::loader::LoaderGuard held;
    if (held.status() != KEL_SUCCESS) return held.status();
    kel_hash_t *table = drivers.load();
    // Null before kel_dbd_init has succeeded and again after the root pool's cleanup.
    if (table == nullptr) return KEL_EINVAL;
    *driver = static_cast<const kel_dbd_driver_t *>(kel_hash_get(table, name, KEL_HASH_KEY_STRING));
    if (*driver != nullptr) return KEL_SUCCESS;

    // Everything kept from here on belongs to the process, so it goes in the table's pool.
    kel_pool_t *root = kel_hash_pool_get(table);
    char module[KEL_DBD_MODULE_NAME_SIZE];
    char symbol[KEL_DBD_SYMBOL_NAME_SIZE];
    // The name "foo" gives the file "kel_dbd_foo-1.so" and the symbol "kel_dbd_foo_driver".
    kel_snprintf(module, sizeof module, "kel_dbd_%s-1.so", name);
    kel_snprintf(symbol, sizeof symbol, "kel_dbd_%s_driver", name);
    void *found = nullptr;
    const kel_status_t rv = kex_dso_load(nullptr, &found, module, symbol, root);
    // KEL_EALREADY counts as success, and found is used just as after a first load.
    if (rv != KEL_SUCCESS && rv != KEL_EALREADY) return rv;

    // The caller's string may be gone long before the table is, so the key is a copy that lives as
    // long as the table.
    const char *key = kel_pstrdup(root, name);
    if (key == nullptr) return KEL_ENOMEM;
    const auto *loaded = static_cast<const kel_dbd_driver_t *>(found);
    kel_hash_set(table, key, KEL_HASH_KEY_STRING, loaded);
    *driver = loaded;
    // Optional for a driver. Later calls return at the lookup above, so it runs once for each
    // entry in the table.
    if (loaded->init != nullptr) loaded->init(root);
    return KEL_SUCCESS;
}

// Gives KEL_EINVAL when there is no mutex, either before set-up or after the root pool went away.
extern "C" KEL_EXPORT kel_status_t kel_dbd_mutex_lock(void) noexcept {
    kel_thread_mutex_t *m = caller_mutex.load();
    return m ? kel_thread_mutex_lock(m) : KEL_EINVAL;
}

extern "C" KEL_EXPORT kel_status_t kel_dbd_mutex_unlock(void) noexcept {
    kel_thread_mutex_t *m = caller_mutex.load();
    return m ? kel_thread_mutex_unlock(m) : KEL_EINVAL;
}

extern "C" KEL_EXPORT kel_status_t kel_dbd_open_ex(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                                   const char *params, kel_dbd_t **handle,
                                                   const char **error) noexcept {
    // error may be null, as it is when the call comes from kel_dbd_open, and the driver receives
    // it as it is.
    kel_dbd_t *conn = driver->open(pool, params, error);
    *handle = conn;
    if (conn == nullptr) return KEL_EFAILED;
    const kel_status_t rv = driver->check_conn(pool, conn);
    // A driver that cannot test a connection answers KEL_ENOTIMPL; its open already succeeded, so
    // that counts as a working connection.
    if (rv == KEL_SUCCESS || rv == KEL_ENOTIMPL) return KEL_SUCCESS;
    // The text is asked for before the close, because the driver needs the connection to produce
    // it.
    if (error != nullptr) *error = driver->error(conn, rv);
    driver->close(conn);
    return KEL_EFAILED;
}

extern "C" KEL_EXPORT kel_status_t kel_dbd_open(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                                const char *params, kel_dbd_t **handle) noexcept {
    return kel_dbd_open_ex(driver, pool, params, handle, nullptr);
}

extern "C" KEL_EXPORT kel_status_t kel_dbd_close(const kel_dbd_driver_t *driver,
                                                 kel_dbd_t *handle) noexcept {
    return driver->close(handle);
}

extern "C" KEL_EXPORT const char *kel_dbd_name(const kel_dbd_driver_t *driver) noexcept {
    return driver->name;
}

extern "C" KEL_EXPORT void *kel_dbd_native_handle(const kel_dbd_driver_t *driver,
                                                  kel_dbd_t *handle) noexcept {
    return driver->native_handle(handle);
}

// Passes the driver's answer through unfiltered, so KEL_ENOTIMPL reaches the caller here, although
// kel_dbd_open_ex takes it for success.
extern "C" KEL_EXPORT int kel_dbd_check_conn(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                             kel_dbd_t *handle) noexcept {
    return driver->check_conn(pool, handle);
}

extern "C" KEL_EXPORT int kel_dbd_set_dbname(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                             kel_dbd_t *handle, const char *name) noexcept {
    return driver->set_dbname(pool, handle, name);
}

extern "C" KEL_EXPORT int kel_dbd_transaction_start(const kel_dbd_driver_t *driver,
                                                    kel_pool_t *pool, kel_dbd_t *handle,
                                                    kel_dbd_transaction_t **trans) noexcept {
    const int rv = driver->transaction_start(pool, handle, trans);
    // From here on, clearing the pool while the transaction is still open ends it through the
    // driver.
    if (*trans != nullptr)
        kel_pool_cleanup_register(pool, *trans, end_as_cleanup(driver), kel_pool_cleanup_null);
    return rv;
}

extern "C" KEL_EXPORT int kel_dbd_transaction_end(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                                  kel_dbd_transaction_t *trans) noexcept {
    // The registration goes first; otherwise clearing the pool later would end the same
    // transaction a second time. The pool has to be the one given to kel_dbd_transaction_start, as
    // the registration was made there.
    kel_pool_cleanup_kill(pool, trans, end_as_cleanup(driver));
    return driver->transaction_end(trans);
}

extern "C" KEL_EXPORT int kel_dbd_transaction_mode_get(const kel_dbd_driver_t *driver,
                                                       kel_dbd_transaction_t *trans) noexcept {
    return driver->transaction_mode_get(trans);
}

extern "C" KEL_EXPORT int kel_dbd_transaction_mode_set(const kel_dbd_driver_t *driver,
                                                       kel_dbd_transaction_t *trans,
                                                       int mode) noexcept {
    return driver->transaction_mode_set(trans, mode);
}

// The statement reaches the driver as written: neither escaping nor the "%" translation of
// kel_dbd_prepare is applied.
extern "C" KEL_EXPORT int kel_dbd_query(const kel_dbd_driver_t *driver, kel_dbd_t *handle,
                                        int *nrows, const char *statement) noexcept {
    return driver->query(handle, nrows, statement);
}

extern "C" KEL_EXPORT int kel_dbd_select(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                         kel_dbd_t *handle, kel_dbd_results_t **res,
                                         const char *statement, int random) noexcept {
    return driver->select(pool, handle, res, statement, random);
}

extern "C" KEL_EXPORT int kel_dbd_num_cols(const kel_dbd_driver_t *driver,
                                           kel_dbd_results_t *res) noexcept {
    return driver->num_cols(res);
}

extern "C" KEL_EXPORT int kel_dbd_num_tuples(const kel_dbd_driver_t *driver,
                                             kel_dbd_results_t *res) noexcept {
    return driver->num_tuples(res);
}

extern "C" KEL_EXPORT int kel_dbd_get_row(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                          kel_dbd_results_t *res, kel_dbd_row_t **row,
                                          int rownum) noexcept {
    return driver->get_row(pool, res, row, rownum);
}

extern "C" KEL_EXPORT const char *kel_dbd_get_entry(const kel_dbd_driver_t *driver,
                                                    kel_dbd_row_t *row, int col) noexcept {
    return driver->get_entry(row, col);
}

extern "C" KEL_EXPORT const char *kel_dbd_get_name(const kel_dbd_driver_t *driver,
                                                   kel_dbd_results_t *res, int col) noexcept {
    return driver->get_name(res, col);
}

extern "C" KEL_EXPORT const char *kel_dbd_error(const kel_dbd_driver_t *driver, kel_dbd_t *handle,
                                                int errnum) noexcept {
    return driver->error(handle, errnum);
}

extern "C" KEL_EXPORT const char *kel_dbd_escape(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                                 const char *string, kel_dbd_t *handle) noexcept {
    return driver->escape(pool, string, handle);
}

// Translates the query into the driver's own placeholder syntax, has the driver prepare it, and
// notes the argument count that kel_dbd_pquery and kel_dbd_pselect check later. The translated
// text, the types and the note all live in pool.
extern "C" KEL_EXPORT int kel_dbd_prepare(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                          kel_dbd_t *handle, const char *query, const char *label,
                                          kel_dbd_prepared_t **statement) noexcept {
    // Without a placeholder format there is nothing to translate into, so the driver's prepare is
    // not called at all.
    if (driver->placeholder_format == nullptr) return KEL_ENOTIMPL;
    if (query == nullptr) return KEL_EINVAL;
    Translation t;
    const kel_status_t rv = translate(pool, query, driver->placeholder_format, &t);
    if (rv != KEL_SUCCESS) return rv;
    // From here the result is the driver's own code, zero meaning success. The result of
    // remember_arguments is dropped on purpose: a statement without a record still runs, only
    // unchecked.
    const int prepared =
        driver->prepare(pool, handle, t.text, label, t.nargs, t.nvals, t.types, statement);
    // The count is kept for the runs that say how many arguments they bring.
    if (prepared == 0 && *statement != nullptr)
        kel::dbd::remember_arguments(pool, *statement, t.nargs);
    return prepared;
}

extern "C" KEL_EXPORT int kel_dbd_pquery(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                         kel_dbd_t *handle, int *nrows,
                                         kel_dbd_prepared_t *statement, int nargs,
                                         const char **args) noexcept {
    // A statement with three placeholders refuses two arguments and accepts three or more. The
    // driver is not told nargs, so this is the one place where it is compared.
    if (!kel::dbd::enough_arguments(statement, nargs)) return KEL_EINVAL;
    return driver->pquery(pool, handle, nrows, statement, args);
}

extern "C" KEL_EXPORT int kel_dbd_pselect(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                          kel_dbd_t *handle, kel_dbd_results_t **res,
                                          kel_dbd_prepared_t *statement, int random, int nargs,
                                          const char **args) noexcept {
    // Same check as in kel_dbd_pquery, made before the driver can touch res.
    if (!kel::dbd::enough_arguments(statement, nargs)) return KEL_EINVAL;
    return driver->pselect(pool, handle, res, statement, random, args);
}

// Takes no argument count, so enough_arguments is not consulted: args must hold everything the
// statement reads.
extern "C" KEL_EXPORT int kel_dbd_pbquery(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                          kel_dbd_t *handle, int *nrows,
                                          kel_dbd_prepared_t *statement,
                                          const void **args) noexcept {
    return driver->pbquery(pool, handle, nrows, statement, args);
}

extern "C" KEL_EXPORT int kel_dbd_pbselect(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                           kel_dbd_t *handle, kel_dbd_results_t **res,
                                           kel_dbd_prepared_t *statement, int random,
                                           const void **args) noexcept {
    return driver->pbselect(pool, handle, res, statement, random, args);
}

// The variable-argument forms hand the driver their list as it stands.
extern "C" KEL_EXPORT int kel_dbd_pvquery(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                          kel_dbd_t *handle, int *nrows,
                                          kel_dbd_prepared_t *statement, ...) noexcept {
    va_list args;
    va_start(args, statement);
    // The result is kept in a variable because va_end has to run in this function before it
    // returns.
    const int rv = driver->pvquery(pool, handle, nrows, statement, args);
    va_end(args);
    return rv;
}

extern "C" KEL_EXPORT int kel_dbd_pvselect(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                           kel_dbd_t *handle, kel_dbd_results_t **res,
                                           kel_dbd_prepared_t *statement, int random,
                                           ...) noexcept {
    va_list args;
    // random is the last named parameter, so the list starts with the argument after it.
    va_start(args, random);
    const int rv = driver->pvselect(pool, handle, res, statement, random, args);
    va_end(args);
    return rv;
}

extern "C" KEL_EXPORT int kel_dbd_pvbquery(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                           kel_dbd_t *handle, int *nrows,
                                           kel_dbd_prepared_t *statement, ...) noexcept {
    va_list args;
    va_start(args, statement);
    // args is indeterminate once the driver has read from it, so it is only ended here and not
    // used again.
    const int rv = driver->pvbquery(pool, handle, nrows, statement, args);
    va_end(args);
    return rv;
}

extern "C" KEL_EXPORT int kel_dbd_pvbselect(const kel_dbd_driver_t *driver, kel_pool_t *pool,
                                            kel_dbd_t *handle, kel_dbd_results_t **res,
                                            kel_dbd_prepared_t *statement, int random,
                                            ...) noexcept {
    va_list args;
    va_start(args, random);
    const int rv = driver->pvbselect(pool, handle, res, statement, random, args);
    va_end(args);
    return rv;
}

// data is untyped, and type alone tells the driver what to store there, so the two must agree;
// nothing here compares them.
extern "C" KEL_EXPORT kel_status_t kel_dbd_datum_get(const kel_dbd_driver_t *driver,
                                                     kel_dbd_row_t *row, int col,
                                                     kel_dbd_type_e type, void *data) noexcept {
    return driver->datum_get(row, col, type, data);
}
