// SPDX-License-Identifier: MIT
// The module loader: finds a driver module along LD_LIBRARY_PATH and the built-in module
// directory, loads it once per process and remembers the symbol asked for by module name.
#include <string.h>

#include <atomic>

#include "scoped_internal.h"
#include "kel_env.h"
#include "kel_file_io.h"
#include "kel_hash.h"
#include "kel_strings.h"
#include "kel_tables.h"
#include "kel_thread_mutex.h"
#include "kex_dso.h"

#ifndef KEL_MODULE_DIR
#error "KEL_MODULE_DIR must name the built-in module directory"
#endif

namespace {

constexpr const char kSearchPathVar[] = "LD_LIBRARY_PATH";
constexpr const char kSubdir[] = KEX_DSO_SUBDIR "/";
constexpr kel_size_t kPathMax = 4096;  // longest path; the buffer adds a terminator

// Process-wide state. The table and the mutex live in a root pool; its cleanups unload the
// modules, then forget the table and the mutex.
constinit std::atomic<kel_hash_t *> dsos{nullptr};
constinit std::atomic<kel_thread_mutex_t *> mutex{nullptr};
// A failed load's handle is kept (in a pool of its own) until the next load, so a caller that
// asked for it can read the loader's error text without the root pool growing by one handle
// per failed try.
constinit kel_pool_t *failed_try_pool = nullptr;

void forget_tables() noexcept {
    dsos.store(nullptr);
    mutex.store(nullptr);
    failed_try_pool = nullptr;  // destroyed by its cleanup on the root, which ran already
}

kel_status_t set_up(kel_pool_t *root) noexcept {
    kel_hash_t *table = kel_hash_make(root);
    if (table == nullptr) return KEL_ENOMEM;
    kel_thread_mutex_t *m = nullptr;
    const kel_status_t rv = kel_thread_mutex_create(&m, KEL_THREAD_MUTEX_DEFAULT, root);
    if (rv != KEL_SUCCESS) return rv;
    mutex.store(m);
    dsos.store(table);
    return KEL_SUCCESS;
}

constinit kel::rt::RootOnce once{set_up, forget_tables};

// Copies dir (never empty), a "/" when there is room, then the rest, cut to the buffer.
void build_path(char (&path)[kPathMax + 1], const char *dir, const char *subdir,
                const char *module) noexcept {
    char *end = kel_cpystrn(path, dir, sizeof path);
    if (static_cast<kel_size_t>(end - path) < kPathMax)
        end = kel_cpystrn(end, "/", sizeof path - (end - path));
    if (subdir) end = kel_cpystrn(end, subdir, sizeof path - (end - path));
    kel_cpystrn(end, module, sizeof path - (end - path));
}

// A module's pool is a root of its own, destroyed by a cleanup on the loader's root pool. A
// child of that root would go with the children, before the root's own cleanups: a module
// would then be unloaded before the cleanups its driver registered on the root (a connection,
// a statement, a database file), which call into the module's code.
kel_status_t destroy_module_pool(void *pool) noexcept {
    kel_pool_destroy(static_cast<kel_pool_t *>(pool));
    return KEL_SUCCESS;
}

kel_status_t module_pool_create(kel_pool_t **pool, kel_pool_t *root) noexcept {
    kel_status_t rv = kel_pool_create(pool, nullptr);
    if (rv == KEL_SUCCESS)
        kel_pool_cleanup_register(root, *pool, destroy_module_pool, kel_pool_cleanup_null);
    return rv;
}

void module_pool_destroy(kel_pool_t *pool, kel_pool_t *root) noexcept {
    kel_pool_cleanup_run(root, pool, destroy_module_pool);
}

void drop_failed_try(kel_pool_t *root) noexcept {
    if (failed_try_pool) {
        module_pool_destroy(failed_try_pool, root);
        failed_try_pool = nullptr;
    }
}

// Loads path into a module pool of its own; on failure that pool is kept only while the
// caller may still read the handle.
kel_status_t try_load(kel_dso_handle_t **handle, kel_pool_t **try_pool, const char *path,
                      kel_pool_t *root) noexcept {
    kel_status_t rv = module_pool_create(try_pool, root);
    if (rv != KEL_SUCCESS) return rv;
    drop_failed_try(root);
    rv = kel_dso_load(handle, path, *try_pool);
    if (rv != KEL_SUCCESS) failed_try_pool = *try_pool;
    return rv;
}

bool name_is_safe(const char *module) noexcept {
    return strchr(module, '/') == nullptr && strstr(module, "..") == nullptr;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kex_dso_init(kel_pool_t *pool) noexcept {
    if (pool == nullptr) return KEL_EINVAL;
    return once.run(pool);
}

extern "C" KEL_EXPORT kel_status_t kex_dso_mutex_lock(void) noexcept {
    kel_thread_mutex_t *m = mutex.load();
    return m ? kel_thread_mutex_lock(m) : KEL_EINVAL;
}

extern "C" KEL_EXPORT kel_status_t kex_dso_mutex_unlock(void) noexcept {
    kel_thread_mutex_t *m = mutex.load();
    return m ? kel_thread_mutex_unlock(m) : KEL_EINVAL;
}

extern "C" KEL_EXPORT kel_status_t kex_dso_load(kel_dso_handle_t **handle_out, void **symbol_out,
                                                const char *module, const char *symbol_name,
                                                kel_pool_t *pool) noexcept {
    if (symbol_out == nullptr) return KEL_EINVAL;
    *symbol_out = nullptr;
    kel_hash_t *table = dsos.load();
    if (module == nullptr || symbol_name == nullptr || pool == nullptr || table == nullptr)
        return KEL_EINVAL;
    kel_pool_t *root = kel_hash_pool_get(table);
    // A driver name must never choose a file outside the search path.
    if (!name_is_safe(module)) return KEL_EINVAL;

    *symbol_out = kel_hash_get(table, module, KEL_HASH_KEY_STRING);
    if (*symbol_out != nullptr) return KEL_EALREADY;

    kel_array_t *dirs = nullptr;
    char *search_path = nullptr;
    if (kel_env_get(&search_path, kSearchPathVar, pool) != KEL_SUCCESS ||
        kel_filepath_list_split(&dirs, search_path, pool) != KEL_SUCCESS)
        dirs = kel_array_make(pool, 1, sizeof(char *));
    if (dirs == nullptr) return KEL_ENOMEM;
    const char **last = static_cast<const char **>(kel_array_push(dirs));
    if (last == nullptr) return KEL_ENOMEM;
    *last = KEL_MODULE_DIR;

    kel_status_t rv = KEL_EMODULE;
    kel_dso_handle_t *handle = nullptr;
    kel_pool_t *loaded_in = nullptr;
    char path[kPathMax + 1];
    const char *const *list = reinterpret_cast<const char *const *>(dirs->elts);
    for (int i = 0; i < dirs->nelts; ++i) {
        // An empty element (as in "/opt/lib:" or "a::b") would make the path "module", which
        // the system looks up along its own library path, and "kel-util-1/module", which is
        // taken from the current directory: a module could then be planted where the program
        // happens to run. Such elements name no directory and are skipped.
        if (*list[i] == '\0') continue;
        build_path(path, list[i], nullptr, module);
        rv = try_load(&handle, &loaded_in, path, root);
        if (handle_out) *handle_out = handle;
        if (rv == KEL_SUCCESS) break;
        if (i == dirs->nelts - 1) break;  // the built-in directory has no subdirectory try
        build_path(path, list[i], kSubdir, module);
        rv = try_load(&handle, &loaded_in, path, root);
        if (handle_out) *handle_out = handle;
        if (rv == KEL_SUCCESS) break;
    }
    if (rv != KEL_SUCCESS) {
        if (handle_out == nullptr) drop_failed_try(root);
        return rv;
    }

    rv = kel_dso_sym(symbol_out, handle, symbol_name);
    if (rv != KEL_SUCCESS) {
        *symbol_out = nullptr;
        kel_dso_unload(handle);
        module_pool_destroy(loaded_in, root);
        if (handle_out) *handle_out = nullptr;
        return rv;
    }
    char *name = kel_pstrdup(root, module);
    if (name == nullptr) return KEL_ENOMEM;
    kel_hash_set(table, name, KEL_HASH_KEY_STRING, *symbol_out);
    return KEL_SUCCESS;
}
