// SPDX-License-Identifier: MIT
// Fixtures and helpers for the bucket and brigade tests: a pool with a bucket allocator on it,
// and readers that turn buckets and brigades into strings.
#ifndef KEL_TESTS_UTIL_BUCKETS_BUCKET_TEST_H
#define KEL_TESTS_UTIL_BUCKETS_BUCKET_TEST_H

#include <string>
#include <vector>

#include "kel_buckets.h"
#include "kel_test.h"

namespace kel::test {

// A fresh pool with a bucket allocator made on it.
class BucketTest : public PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        list_ = kel_bucket_alloc_create(pool_);
    }
    kel_bucket_alloc_t *list_ = nullptr;
};

// Reads e in blocking mode; the bytes, or "<status N>" when the read fails.
inline std::string read_bucket(kel_bucket *e, kel_read_mode_t mode = KEL_BLOCK_READ) {
    const char *s = nullptr;
    kel_size_t n = 0;
    kel_status_t rv = e->type->read(e, &s, &n, mode);
    if (rv != KEL_SUCCESS) return "<status " + std::to_string(rv) + ">";
    return std::string(s ? s : "", n);
}

inline void destroy_bucket(kel_bucket *e) {
    e->type->destroy(e->data);
    e->free_fn(e);
}

inline std::vector<kel_bucket *> buckets_of(kel_bucket_brigade *bb) {
    std::vector<kel_bucket *> v;
    for (kel_bucket *e = KEL_BRIGADE_FIRST(bb); e != KEL_BRIGADE_SENTINEL(bb); e = e->next)
        v.push_back(e);
    return v;
}

// Whether every link of the ring, sentinel included, is matched by the link back.
inline bool ring_intact(kel_bucket_brigade *bb) {
    kel_bucket *s = KEL_BRIGADE_SENTINEL(bb);
    kel_bucket *e = s;
    do {
        if (e->next->prev != e) return false;
        e = e->next;
    } while (e != s);
    return true;
}

inline std::vector<std::string> type_names(kel_bucket_brigade *bb) {
    std::vector<std::string> v;
    for (kel_bucket *e : buckets_of(bb)) v.emplace_back(e->type->name);
    return v;
}

// Every byte of the brigade, read in blocking mode (buckets may change type on the way).
inline std::string contents(kel_bucket_brigade *bb) {
    std::string out;
    for (kel_bucket *e = KEL_BRIGADE_FIRST(bb); e != KEL_BRIGADE_SENTINEL(bb); e = e->next)
        out += read_bucket(e);
    return out;
}

inline void append(kel_bucket_brigade *bb, kel_bucket *e) {
    kel_bucket *s = KEL_BRIGADE_SENTINEL(bb);
    e->next = s;
    e->prev = s->prev;
    s->prev->next = e;
    s->prev = e;
}

// A connected pair of TCP sockets on 127.0.0.1: client is the end under test, server the
// peer that sends or closes.
struct LoopbackPair {
    explicit LoopbackPair(kel_pool_t *p) {
        kel_sockaddr_t *sa = nullptr, *bound = nullptr;
        EXPECT_EQ(kel_sockaddr_info_get(&sa, "127.0.0.1", KEL_INET, 0, 0, p), KEL_SUCCESS);
        EXPECT_EQ(kel_socket_create(&listener, KEL_INET, KEL_SOCK_STREAM, KEL_PROTO_TCP, p),
                  KEL_SUCCESS);
        EXPECT_EQ(kel_socket_bind(listener, sa), KEL_SUCCESS);
        EXPECT_EQ(kel_socket_listen(listener, 4), KEL_SUCCESS);
        EXPECT_EQ(kel_socket_addr_get(&bound, KEL_LOCAL, listener), KEL_SUCCESS);
        EXPECT_EQ(kel_socket_create(&client, KEL_INET, KEL_SOCK_STREAM, KEL_PROTO_TCP, p),
                  KEL_SUCCESS);
        EXPECT_EQ(kel_socket_connect(client, bound), KEL_SUCCESS);
        EXPECT_EQ(kel_socket_accept(&server, listener, p), KEL_SUCCESS);
    }
    kel_status_t send(const std::string &bytes) {
        struct iovec v = {const_cast<char *>(bytes.data()), bytes.size()};
        kel_size_t sent = 0;
        return kel_socket_sendv(server, &v, 1, &sent);
    }
    kel_socket_t *listener = nullptr, *client = nullptr, *server = nullptr;
};

inline kel_int32_t refcount_of(kel_bucket *e) {
    return static_cast<kel_bucket_refcount *>(e->data)->count;
}

}  // namespace kel::test

#endif  // KEL_TESTS_UTIL_BUCKETS_BUCKET_TEST_H
