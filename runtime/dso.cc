// SPDX-License-Identifier: MIT
// Loadable modules: dlopen with every symbol bound at load time, unloaded by the pool that
// loaded them.
#include <dlfcn.h>

#include "kel_dso.h"
#include "kel_strings.h"

struct kel_dso_handle_t {
    kel_pool_t *pool;      // the pool whose cleanup unloads the module
    void *handle;          // dlopen's handle, null when the load failed or after unloading
    const char *errormsg;  // copy in pool of the loader's text for the last failure, or null
};

namespace {

constexpr const char kNoError[] = "no error";

// dlerror's text lives in the loader's own buffer until the next call; keep a copy.
void remember_error(kel_dso_handle_t *h, const char *fallback) noexcept {
    const char *text = dlerror();
    h->errormsg = kel_pstrdup(h->pool, text ? text : fallback);
}

kel_status_t dso_cleanup(void *data) noexcept {
    auto *h = static_cast<kel_dso_handle_t *>(data);
    if (h->handle == nullptr) return KEL_SUCCESS;
    void *handle = h->handle;
    h->handle = nullptr;
    if (dlclose(handle) != 0) {
        remember_error(h, "the module could not be unloaded");
        return KEL_EMODULE;
    }
    return KEL_SUCCESS;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_dso_load(kel_dso_handle_t **res_handle, const char *path,
                                                kel_pool_t *p) noexcept {
    if (res_handle == nullptr) return KEL_EINVAL;
    *res_handle = nullptr;
    if (path == nullptr || p == nullptr) return KEL_EINVAL;
    auto *h = static_cast<kel_dso_handle_t *>(kel_palloc(p, sizeof(kel_dso_handle_t)));
    if (h == nullptr) return KEL_ENOMEM;
    *h = kel_dso_handle_t{p, nullptr, nullptr};
    // RTLD_LOCAL keeps one driver's symbols from standing in for another's.
    h->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    *res_handle = h;
    if (h->handle == nullptr) {
        remember_error(h, "the module could not be loaded");
        return KEL_EMODULE;
    }
    kel_pool_cleanup_register(p, h, dso_cleanup, kel_pool_cleanup_null);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_dso_unload(kel_dso_handle_t *handle) noexcept {
    if (handle == nullptr) return KEL_EINVAL;
    if (handle->handle == nullptr) return KEL_SUCCESS;
    return kel_pool_cleanup_run(handle->pool, handle, dso_cleanup);
}

extern "C" KEL_EXPORT kel_status_t kel_dso_sym(kel_dso_handle_sym_t *ressym,
                                               kel_dso_handle_t *handle,
                                               const char *symname) noexcept {
    if (ressym == nullptr) return KEL_EINVAL;
    *ressym = nullptr;
    if (handle == nullptr || symname == nullptr || handle->handle == nullptr) return KEL_EINVAL;
    dlerror();  // clear any earlier text, so what comes after belongs to this lookup
    void *sym = dlsym(handle->handle, symname);
    // A symbol may exist with the address 0 (an undefined weak one); callers cannot use that
    // either, and a null result is how they tell "missing", so both count as not found.
    if (sym == nullptr) {
        remember_error(handle, "the symbol has no address");
        return KEL_ESYMNOTFOUND;
    }
    *ressym = sym;
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT const char *kel_dso_error(kel_dso_handle_t *handle, char *buf,
                                                kel_size_t bufsize) noexcept {
    if (buf == nullptr || bufsize == 0) return buf;
    const char *text = handle && handle->errormsg ? handle->errormsg : kNoError;
    kel_cpystrn(buf, text, bufsize);
    return buf;
}
