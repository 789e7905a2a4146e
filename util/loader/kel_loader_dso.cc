// SPDX-License-Identifier: MIT
// The module loader: finds a driver module along KEL_MODULE_PATH, LD_LIBRARY_PATH, the module
// directory beside the library and the built-in one, loads it once per process, remembers the
// symbol asked for by module name, and keeps the text of the last failures to load.
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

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
#ifndef KEL_MODULE_RELDIR
#error "KEL_MODULE_RELDIR must name the module directory relative to the library's folder"
#endif

namespace {

constexpr const char kModulePathVar[] = "KEL_MODULE_PATH";
constexpr const char kSearchPathVar[] = "LD_LIBRARY_PATH";
constexpr const char kSubdir[] = KEX_DSO_SUBDIR "/";
constexpr const char kModuleRelDir[] = KEL_MODULE_RELDIR;
constexpr const char kNoError[] = "no error";
constexpr kel_size_t kPathMax = 4096;  // longest path; the buffer adds a terminator
// Failure texts are kept for this many modules; a new one takes the place of the one that failed
// longest ago, so callers that ask for names nothing provides cannot make the table grow
// without end.
constexpr int kFailuresKept = KEX_DSO_ERRORS_KEPT;

// Process-wide state. The table and the mutex live in a root pool; its cleanups unload the
// modules, then forget the table and the mutex.
constinit std::atomic<kel_hash_t *> dsos{nullptr};
constinit std::atomic<kel_thread_mutex_t *> mutex{nullptr};
// A failed load's handle is kept (in a pool of its own) until the next load, so a caller that
// asked for it can read the loader's error text without the root pool growing by one handle
// per failed try.
constinit kel_pool_t *failed_try_pool = nullptr;
// The module directory beside the library's own file, or null when that cannot be told.
constinit std::atomic<const char *> beside_dir{nullptr};
// The texts of the latest failures, one slot per module, each in a pool of its own (a child of
// the root) that is cleared when the slot is used again. A mutex of their own guards them, so
// kex_dso_error may be called with or without the loader's mutex held.
struct Failure {
    kel_pool_t *pool;
    const char *module;  // null: the slot is free
    const char *text;
    kel_uint64_t when;  // failures_counted when it was recorded
};
constinit std::atomic<kel_thread_mutex_t *> failure_mutex{nullptr};
constinit std::array<Failure, kFailuresKept> failures{};
constinit kel_uint64_t failures_counted = 0;

void forget_tables() noexcept {
    dsos.store(nullptr);
    mutex.store(nullptr);
    beside_dir.store(nullptr);
    failure_mutex.store(nullptr);
    failed_try_pool = nullptr;  // destroyed by its cleanup on the root, which ran already
    failures = {};              // their pools are children of the root, destroyed with it
}

// The absolute path of the file the kernel mapped at addr, from /proc/self/maps. It serves
// where the dynamic linker knows the library only by a relative name (a relative
// LD_LIBRARY_PATH element), which no longer says where it is once the process changed
// directory.
bool mapped_file(const void *addr, char *out, kel_size_t size) noexcept {
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(addr);
    char line[kPathMax + 256];
    bool found = false;
    while (!found && fgets(line, sizeof line, maps) != nullptr) {
        unsigned long lo = 0, hi = 0;
        int path_at = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &path_at) < 2 || path_at == 0)
            continue;
        if (at < lo || at >= hi || line[path_at] != '/') continue;
        line[strcspn(line, "\n")] = '\0';
        found = strlen(line + path_at) < size;
        if (found) kel_cpystrn(out, line + path_at, size);
    }
    fclose(maps);
    return found;
}

// The module directory beside the library: the folder of the library's own file (symbolic
// links resolved, since the modules lie beside the real file) followed by the module directory's
// path relative to it. Null when the library cannot find its own file (linked into a program
// statically, or with nothing configured).
const char *library_module_dir(kel_pool_t *root) noexcept {
    if (kModuleRelDir[0] == '\0') return nullptr;
    // Any address inside the library's file-backed segments will do; this one is read-only data.
    const void *inside = kModuleRelDir;
    Dl_info info{};
    if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return nullptr;
    char where[PATH_MAX];
    const char *file = nullptr;
    if (info.dli_fname[0] == '/')
        file = realpath(info.dli_fname, where) != nullptr ? where : info.dli_fname;
    else if (mapped_file(inside, where, sizeof where))
        file = where;
    if (file == nullptr) return nullptr;
    const char *slash = strrchr(file, '/');
    if (slash == nullptr) return nullptr;
    char *dir = kel_pstrndup(root, file, static_cast<kel_size_t>(slash - file));
    return dir ? kel_pstrcat(root, dir, "/", kModuleRelDir, static_cast<char *>(nullptr)) : nullptr;
}

kel_status_t set_up(kel_pool_t *root) noexcept {
    kel_hash_t *table = kel_hash_make(root);
    if (table == nullptr) return KEL_ENOMEM;
    kel_thread_mutex_t *m = nullptr;
    kel_status_t rv = kel_thread_mutex_create(&m, KEL_THREAD_MUTEX_DEFAULT, root);
    if (rv != KEL_SUCCESS) return rv;
    kel_thread_mutex_t *fm = nullptr;
    rv = kel_thread_mutex_create(&fm, KEL_THREAD_MUTEX_DEFAULT, root);
    if (rv != KEL_SUCCESS) return rv;
    beside_dir.store(library_module_dir(root));
    failure_mutex.store(fm);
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

// Builds a text in two passes, counting and then copying, so it takes one allocation of the
// right size from the pool.
class Text {
  public:
    explicit Text(char *out) noexcept : out_(out) {}
    Text &operator<<(const char *s) noexcept {
        const kel_size_t n = strlen(s);
        if (out_) memcpy(out_ + size_, s, n);
        size_ += n;
        return *this;
    }
    kel_size_t size() const noexcept { return size_; }

    template <typename Fill>
    static char *make(kel_pool_t *pool, Fill &&fill) noexcept {
        Text count(nullptr);
        fill(count);
        char *buf = static_cast<char *>(kel_palloc(pool, count.size() + 1));
        if (buf == nullptr) return nullptr;
        Text copy(buf);
        fill(copy);
        buf[copy.size()] = '\0';
        return buf;
    }

  private:
    char *out_;
    kel_size_t size_ = 0;
};

// One search for a module: the paths tried in order, and for each one that failed why, so a
// search that finds nothing can say where it looked.
class Search {
  public:
    Search(const char *module, kel_pool_t *root, kel_pool_t *scratch) noexcept
        : module_(module),
          root_(root),
          scratch_(scratch),
          tries_(kel_array_make(scratch, 8, sizeof(Try))) {}

    // Tries dir/[subdir]module, unless this search tried that path already (the directory
    // beside the library is the built-in one while the library is where it was installed).
    // True when it loaded.
    bool try_in(const char *dir, const char *subdir) noexcept {
        char path[kPathMax + 1];
        build_path(path, dir, subdir, module_);
        for (int i = 0; tries_ && i < tries_->nelts; ++i) {
            if (strcmp(tried(i).path, path) == 0) return false;
        }
        rv_ = try_load(&handle_, &loaded_in_, path, root_);
        last_path_ = kel_pstrdup(scratch_, path);
        Try *t = tries_ ? static_cast<Try *>(kel_array_push(tries_)) : nullptr;
        if (t != nullptr && last_path_ != nullptr)
            *t = Try{last_path_, rv_ == KEL_SUCCESS ? nullptr : why_failed(path)};
        return rv_ == KEL_SUCCESS;
    }

    kel_status_t status() const noexcept { return rv_; }
    kel_dso_handle_t *handle() const noexcept { return handle_; }
    kel_pool_t *loaded_in() const noexcept { return loaded_in_; }

    // "MODULE: PATH: WHY; ...; not found at PATH, PATH", the tries that found a file first.
    char *failure_text(kel_pool_t *pool) const noexcept {
        return Text::make(pool, [this](Text &text) {
            text << module_ << ":";
            const char *sep = " ";
            for (int i = 0; tries_ && i < tries_->nelts; ++i) {
                if (tried(i).why == nullptr) continue;
                text << sep << tried(i).path << ": " << tried(i).why;
                sep = "; ";
            }
            const char *lead = *sep == ';' ? "; not found at " : " not found at ";
            for (int i = 0; tries_ && i < tries_->nelts; ++i) {
                if (tried(i).why != nullptr) continue;
                text << lead << tried(i).path;
                lead = ", ";
            }
        });
    }

    // "MODULE: PATH has no symbol NAME", for the module that loaded.
    char *missing_symbol_text(const char *symbol_name, kel_pool_t *pool) const noexcept {
        return Text::make(pool, [&](Text &text) {
            text << module_ << ": " << (last_path_ ? last_path_ : "?") << " has no symbol "
                 << symbol_name;
        });
    }

  private:
    struct Try {
        const char *path;
        const char *why;  // the loader's text; null when there is no such file
    };

    const Try &tried(int i) const noexcept { return KEL_ARRAY_IDX(tries_, i, Try); }

    // Why the last try failed: null when there is no file there at all, otherwise the loader's
    // text without the path it starts with (it names a missing library the module needs, a
    // file that is not a module, a symbol that does not resolve).
    const char *why_failed(const char *path) const noexcept {
        if (access(path, F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) return nullptr;
        char text[kPathMax + 512];
        kel_dso_error(handle_, text, sizeof text);
        const kel_size_t n = strlen(path);
        const char *why =
            strncmp(text, path, n) == 0 && strncmp(text + n, ": ", 2) == 0 ? text + n + 2 : text;
        return kel_pstrdup(scratch_, why);
    }

    const char *module_;
    kel_pool_t *root_;
    kel_pool_t *scratch_;
    kel_array_t *tries_;
    kel_status_t rv_ = KEL_EMODULE;
    kel_dso_handle_t *handle_ = nullptr;
    kel_pool_t *loaded_in_ = nullptr;
    const char *last_path_ = nullptr;
};

// Tries each directory of the colon-separated list in the environment variable var, and each
// also with subdir when it is set. True when one loaded.
bool search_list(Search &search, const char *var, const char *subdir,
                 kel_pool_t *scratch) noexcept {
    char *value = nullptr;
    kel_array_t *dirs = nullptr;
    if (kel_env_get(&value, var, scratch) != KEL_SUCCESS ||
        kel_filepath_list_split(&dirs, value, scratch) != KEL_SUCCESS)
        return false;
    const char *const *list = reinterpret_cast<const char *const *>(dirs->elts);
    for (int i = 0; i < dirs->nelts; ++i) {
        // An empty element (as in "/opt/lib:" or "a::b") would make the path "module", which
        // the system looks up along its own library path, and "kel-util-1/module", which is
        // taken from the current directory: a module could then be planted where the program
        // happens to run. Such elements name no directory and are skipped.
        if (*list[i] == '\0') continue;
        if (search.try_in(list[i], nullptr)) return true;
        if (subdir != nullptr && search.try_in(list[i], subdir)) return true;
    }
    return false;
}

// The failure slot of module, or null.
Failure *failure_of(const char *module) noexcept {
    for (Failure &f : failures) {
        if (f.module != nullptr && strcmp(f.module, module) == 0) return &f;
    }
    return nullptr;
}

// The slot a new failure of module goes in: its own, else a free one, else the one recorded
// longest ago.
Failure *slot_for(const char *module) noexcept {
    if (Failure *own = failure_of(module)) return own;
    Failure *oldest = &failures[0];
    for (Failure &f : failures) {
        if (f.module == nullptr) return &f;
        if (f.when < oldest->when) oldest = &f;
    }
    return oldest;
}

// Keeps the text that make gives (made in the pool it is given) as module's failure text, in
// its slot. Called with the loader's mutex held, which also guards the root pool the slots'
// pools are made in.
template <typename Make>
void record_failure(const char *module, kel_pool_t *root, Make &&make) noexcept {
    kel::rt::MutexGuard held(failure_mutex.load());
    if (held.status() != KEL_SUCCESS) return;
    Failure *slot = slot_for(module);
    slot->module = nullptr;
    slot->when = ++failures_counted;
    if (slot->pool != nullptr)
        kel_pool_clear(slot->pool);
    else if (kel_pool_create(&slot->pool, root) != KEL_SUCCESS)
        return;  // only the status tells then
    slot->text = make(slot->pool);
    if (slot->text != nullptr) slot->module = kel_pstrdup(slot->pool, module);
}

void forget_failure(const char *module) noexcept {
    kel::rt::MutexGuard held(failure_mutex.load());
    if (held.status() != KEL_SUCCESS) return;
    if (Failure *slot = failure_of(module)) slot->module = nullptr;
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

    // Scratch work goes into a pool of its own: callers that pass the root pool (the SQL front
    // end does) would otherwise keep a copy of the search path per failed request.
    kel::rt::ScratchPool scratch(pool);
    if (scratch.status() != KEL_SUCCESS) return scratch.status();
    Search search(module, root, scratch.get());
    const char *beside = beside_dir.load();
    if (!search_list(search, kModulePathVar, nullptr, scratch.get()) &&
        !search_list(search, kSearchPathVar, kSubdir, scratch.get()) &&
        !(beside != nullptr && search.try_in(beside, nullptr)))
        search.try_in(KEL_MODULE_DIR, nullptr);
    if (handle_out) *handle_out = search.handle();
    kel_status_t rv = search.status();
    if (rv != KEL_SUCCESS) {
        record_failure(module, root, [&](kel_pool_t *p) { return search.failure_text(p); });
        if (handle_out == nullptr) drop_failed_try(root);
        return rv;
    }

    rv = kel_dso_sym(symbol_out, search.handle(), symbol_name);
    if (rv != KEL_SUCCESS) {
        record_failure(module, root,
                       [&](kel_pool_t *p) { return search.missing_symbol_text(symbol_name, p); });
        *symbol_out = nullptr;
        kel_dso_unload(search.handle());
        module_pool_destroy(search.loaded_in(), root);
        if (handle_out) *handle_out = nullptr;
        return rv;
    }
    forget_failure(module);
    char *name = kel_pstrdup(root, module);
    if (name == nullptr) return KEL_ENOMEM;
    kel_hash_set(table, name, KEL_HASH_KEY_STRING, *symbol_out);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT const char *kex_dso_error(const char *module, char *buf,
                                                kel_size_t bufsize) noexcept {
    if (buf == nullptr || bufsize == 0) return buf;
    const char *text = nullptr;
    kel::rt::MutexGuard held(failure_mutex.load());
    if (held.status() == KEL_SUCCESS && module != nullptr) {
        if (const Failure *slot = failure_of(module)) text = slot->text;
    }
    kel_cpystrn(buf, text ? text : kNoError, bufsize);
    return buf;
}
