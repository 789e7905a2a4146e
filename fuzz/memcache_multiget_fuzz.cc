// SPDX-License-Identifier: MIT
// Fuzzes the multi-get's reply reader with two servers: the input is cut in two (its first two
// bytes give the length of the first part), two loopback servers answer the multi-get's
// requests with one part each and close, and the outcomes are checked against two more runs in
// which one of the servers answers "END" alone. A server's keys must come out the same whether
// or not the other server sent anything: a value is taken only for a key sent to the server
// that sent it. Keys sent to no server keep the outcome they had, and every value handed out
// is as long as it says and terminated.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kel_memcache.h"
#include "memcached_fixture.h"

namespace {

void expect(bool ok) {
    if (!ok) std::abort();
}

// The keys of every run: those beginning with 'a' go to the first server, the others to the
// second; the last cannot be sent at all.
constexpr const char *kKeys[] = {"a1", "a2", "a3", "b1", "b2", "k", "bad\x01key"};

// One loopback server: it reads a request line, records it, answers with its reply, and
// closes.
struct Server {
    int listener = -1;
    unsigned port = 0;
    std::mutex m;
    std::string reply;
    std::string request;  // the last request line, without its line end

    void start() {
        listener = kel::test::loopback_listener(16, &port);
        expect(listener >= 0);
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string got;
            char buf[4096];
            size_t eol = std::string::npos;
            while ((eol = got.find("\r\n")) == std::string::npos) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> g(m);
                if (eol != std::string::npos) request = got.substr(0, eol);
                answer = reply;
            }
            for (size_t off = 0; eol != std::string::npos && off < answer.size();) {
                const ssize_t n = send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            close(fd);
        }
    }

    void answer_with(std::string bytes) {
        std::lock_guard<std::mutex> g(m);
        reply = std::move(bytes);
        request.clear();
    }
    // The keys of the last request ("get" and its keys, separated by spaces).
    std::set<std::string> keys_asked() {
        std::lock_guard<std::mutex> g(m);
        std::set<std::string> keys;
        if (request.rfind("get ", 0) != 0) return keys;
        for (size_t at = 4; at <= request.size();) {
            size_t space = request.find(' ', at);
            if (space == std::string::npos) space = request.size();
            keys.insert(request.substr(at, space - at));
            at = space + 1;
        }
        return keys;
    }
};

Server servers[2];

// What a run gave one key.
struct Outcome {
    kel_status_t status;
    std::string data;
    bool has_data;
    kel_uint16_t flags;
    bool operator==(const Outcome &o) const {
        return status == o.status && data == o.data && has_data == o.has_data && flags == o.flags;
    }
};
using Outcomes = std::map<std::string, Outcome>;

kel_uint32_t by_first_letter(void *, const char *key, kel_size_t) {
    return key[0] == 'a' ? 2 : 1;
}

// A pool whose abort function fails the run: nothing here may ask for more than exists.
int no_abort(int) {
    std::abort();
}

// One multi-get of every key against the two servers answering first and second.
Outcomes run(kel_pool_t *root, const std::string &first, const std::string &second,
             std::set<std::string> asked[2]) {
    servers[0].answer_with(first);
    servers[1].answer_with(second);
    kel_pool_t *p = nullptr;
    expect(kel_pool_create_ex(&p, root, no_abort, nullptr) == KEL_SUCCESS);
    kel_memcache_t *mc = nullptr;
    expect(kel_memcache_create(p, 2, 0, &mc) == KEL_SUCCESS);
    for (Server &s : servers) {
        kel_memcache_server_t *ms = nullptr;
        expect(kel_memcache_server_create(p, "127.0.0.1", static_cast<kel_port_t>(s.port), 0, 1, 1,
                                          0, &ms) == KEL_SUCCESS);
        expect(kel_memcache_add_server(mc, ms) == KEL_SUCCESS);
    }
    mc->hash_fn = by_first_letter;
    // Waits long enough that only the servers' closing ends a reply, never the clock.
    expect(kel_memcache_timeouts_set(mc, 5000000, 5000000) == KEL_SUCCESS);
    kel_hash_t *values = nullptr;
    for (const char *k : kKeys) kel_memcache_add_multget_key(p, k, &values);
    kel_pool_t *temp = nullptr;
    expect(kel_pool_create(&temp, p) == KEL_SUCCESS);
    expect(kel_memcache_multgetp(mc, temp, p, values) == KEL_SUCCESS);
    Outcomes out;
    for (const char *k : kKeys) {
        auto *v = static_cast<kel_memcache_value_t *>(kel_hash_get(values, k, KEL_HASH_KEY_STRING));
        expect(v != nullptr);
        Outcome o{v->status, "", v->data != nullptr, v->flags};
        if (v->status == KEL_SUCCESS) {
            expect((v->len == 0) == (v->data == nullptr));
            if (v->data != nullptr) {
                expect(v->data[v->len] == '\0');
                o.data.assign(v->data, v->len);  // every byte read: the sanitizer checks len
            }
        } else {
            expect(v->data == nullptr && v->len == 0);
        }
        out[k] = o;
    }
    for (int i = 0; i < 2; ++i) asked[i] = servers[i].keys_asked();
    kel_pool_destroy(p);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (Server &s : servers) s.start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 2) return 0;
    const std::string input(reinterpret_cast<const char *>(bytes) + 2, size - 2);
    const size_t cut =
        (static_cast<size_t>(bytes[0]) | static_cast<size_t>(bytes[1]) << 8) % (input.size() + 1);
    const std::string first = input.substr(0, cut), second = input.substr(cut);
    static kel_pool_t *root = [] {
        kel_pool_t *p = nullptr;
        expect(kel_pool_create(&p, nullptr) == KEL_SUCCESS);
        return p;
    }();
    static const std::string kEnd = "END\r\n";

    std::set<std::string> asked[2], asked_alone[2];
    const Outcomes both = run(root, first, second, asked);
    const Outcomes first_alone = run(root, first, kEnd, asked_alone);
    const Outcomes second_alone = run(root, kEnd, second, asked_alone);
    for (const char *k : kKeys) {
        const Outcome &o = both.at(k);
        if (asked[0].count(k) != 0) {
            expect(asked[1].count(k) == 0);
            expect(o == first_alone.at(k));
        } else if (asked[1].count(k) != 0) {
            expect(o == second_alone.at(k));
        } else {
            // Never sent: refused before anything went out, and untouched since.
            expect(o.status == KEL_EINVAL && !o.has_data);
        }
    }
    return 0;
}
