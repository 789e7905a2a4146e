// SPDX-License-Identifier: MIT
// Fuzzes the memcache client's reply parsing: a loopback server thread answers every request
// with the fuzz input and closes, and the client runs get, multi-get, stats, incr, set and
// version against it, each on a fresh connection. Whatever the bytes, every command must end
// with a status, values handed out must be as long as they say and terminated, and the
// caller's pool must not be asked for more than arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "kel_memcache.h"
#include "memcached_fixture.h"

namespace {

void expect(bool ok) {
    if (!ok) std::abort();
}

std::mutex input_lock;
std::string input;  // what the server sends to every connection
unsigned port = 0;

// Reads one request: its line, and for a storage command its data block and line end (the
// client's requests here end at the second line end).
bool read_request(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        const size_t first = got.find("\r\n");
        const bool storage = got.rfind("set ", 0) == 0;
        if (first != std::string::npos &&
            (!storage || got.find("\r\n", first + 2) != std::string::npos)) {
            return true;
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
}

void serve(int listener) {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        if (read_request(fd)) {
            std::string reply;
            {
                std::lock_guard<std::mutex> g(input_lock);
                reply = input;
            }
            for (size_t off = 0; off < reply.size();) {
                const ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
        }
        // The whole request was read, so this ends the stream cleanly after the reply.
        close(fd);
    }
}

// A pool whose abort function fails the run: nothing here may ask for more than exists.
int no_abort(int) {
    std::abort();
}

// A client with one fresh server on the fuzzing server (no connection made yet).
kel_memcache_t *client(kel_pool_t *p) {
    kel_memcache_t *mc = nullptr;
    kel_memcache_server_t *ms = nullptr;
    expect(kel_memcache_create(p, 1, 0, &mc) == KEL_SUCCESS);
    expect(kel_memcache_server_create(p, "127.0.0.1", static_cast<kel_port_t>(port), 0, 1, 1, 0,
                                      &ms) == KEL_SUCCESS);
    expect(kel_memcache_add_server(mc, ms) == KEL_SUCCESS);
    return mc;
}

void check_value(const char *data, kel_size_t len) {
    if (len == 0) {
        expect(data == nullptr);
        return;
    }
    expect(data != nullptr && data[len] == '\0');
    // Reading every byte lets the address sanitizer check the length.
    volatile char sink = 0;
    for (kel_size_t i = 0; i < len; ++i) sink = sink ^ data[i];
}

void run(kel_pool_t *root) {
    kel_pool_t *p = nullptr;
    expect(kel_pool_create_ex(&p, root, no_abort, nullptr) == KEL_SUCCESS);

    char *data = nullptr;
    kel_size_t len = 0;
    kel_uint16_t flags = 0;
    if (kel_memcache_getp(client(p), p, "k", &data, &len, &flags) == KEL_SUCCESS) {
        check_value(data, len);
    }

    kel_hash_t *values = nullptr;
    for (const char *k : {"a", "b", "k"}) kel_memcache_add_multget_key(p, k, &values);
    kel_pool_t *temp = nullptr;
    expect(kel_pool_create(&temp, p) == KEL_SUCCESS);
    expect(kel_memcache_multgetp(client(p), temp, p, values) == KEL_SUCCESS);
    for (kel_hash_index_t *hi = kel_hash_first(p, values); hi; hi = kel_hash_next(hi)) {
        void *val = nullptr;
        kel_hash_this(hi, nullptr, nullptr, &val);
        auto *v = static_cast<kel_memcache_value_t *>(val);
        if (v->status == KEL_SUCCESS) check_value(v->data, v->len);
    }

    kel_memcache_t *mc = client(p);
    kel_memcache_stats_t *st = nullptr;
    if (kel_memcache_stats(mc->servers[0], p, &st) == KEL_SUCCESS) {
        expect(st != nullptr);
        if (st->version != nullptr) expect(strlen(st->version) < KEL_MEMCACHE_LINE_BUFFER_SIZE);
    }
    mc = client(p);
    char *version = nullptr;
    if (kel_memcache_version(mc->servers[0], p, &version) == KEL_SUCCESS) {
        expect(version != nullptr && strlen(version) < KEL_MEMCACHE_LINE_BUFFER_SIZE);
    }

    kel_uint32_t nv = 0;
    kel_memcache_incr(client(p), "n", 1, &nv);
    kel_memcache_set(client(p), "k", "abc", 3, 0, 5);
    kel_pool_destroy(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int listener = kel::test::loopback_listener(16, &port);
    expect(listener >= 0);
    std::thread(serve, listener).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    {
        std::lock_guard<std::mutex> g(input_lock);
        input.assign(reinterpret_cast<const char *>(bytes), size);
    }
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        expect(kel_pool_create(&p, nullptr) == KEL_SUCCESS);
        return p;
    }();
    run(root);
    return 0;
}
