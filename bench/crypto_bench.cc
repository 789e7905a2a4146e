// SPDX-License-Identifier: MIT
// Benchmarks of the digests, MD5-crypt and identifiers beside their peers: OpenSSL's EVP
// digests (MD4 through its legacy provider), libxcrypt's "$1$" MD5-crypt and libuuid. Names pair
// as BM_Family/impl/arg; the shared main prints the ratios of our throughput to each peer's.
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <uuid/uuid.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "kel_md4.h"
#include "kel_md5.h"
#include "kel_sha1.h"
#include "kel_uuid.h"

namespace {

// Registers its benchmarks by name at run time and hands them to the shared run. The digests read
// a prefix of one fixed message and the text-form benchmarks one batch of identifiers, both built
// on first use and shared by the two sides of a pair. main has to load the OpenSSL providers
// before the run, because digest_openssl fetches its algorithm by name when it starts.
constexpr std::size_t kLong = 1 << 20, kShort = 64;
constexpr int kBatch = 1000;  // identifiers per iteration of the text-form benchmarks

const std::vector<unsigned char> &message() {
    static const std::vector<unsigned char> m = [] {
        std::vector<unsigned char> v(kLong);
        // The cast keeps the low 8 bits: i = 2 gives 269, stored as 13. 131 is odd, so 256 bytes
        // in a row hold every value once.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
        return v;
    }();
    return m;
}

// This and the next two wrappers give the digests one signature, so that digest_kel can take any
// of them as a pointer.
void kel_md4_once(unsigned char *d, const unsigned char *p, std::size_t n) {
    kel_md4(d, p, n);
}
void kel_md5_once(unsigned char *d, const unsigned char *p, std::size_t n) {
    kel_md5(d, p, n);
}
void kel_sha1_once(unsigned char *d, const unsigned char *p, std::size_t n) {
    kel_sha1_ctx_t ctx;
    kel_sha1_init(&ctx);
    // The length is narrowed to unsigned int, which holds the largest one used here, 1,048,576.
    kel_sha1_update_binary(&ctx, p, static_cast<unsigned int>(n));
    kel_sha1_final(d, &ctx);
}

void digest_kel(benchmark::State &state,
                void (*fn)(unsigned char *, const unsigned char *, std::size_t), std::size_t len) {
    const auto &m = message();
    // Sized for the longest of the three digests: SHA-1 has 20 bytes, MD4 and MD5 have 16.
    unsigned char d[KEL_SHA1_DIGEST_LEN];
    for (auto _ : state) {
        fn(d, m.data(), len);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
}

// The fastest way through EVP: the algorithm fetched once, one context reused.
void digest_openssl(benchmark::State &state, const char *name, std::size_t len) {
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    // Leaves before the loop, with nothing yet to free. The skipped run has no rate, so no ratio
    // is printed for it.
    if (md == nullptr) {
        state.SkipWithError("OpenSSL has no such digest loaded");
        return;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const auto &m = message();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n;
    for (auto _ : state) {
        // Starts the reused context afresh; after the final call it can't take more data until
        // this is done.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), len);
        EVP_DigestFinal_ex(ctx, d, &n);
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
}

void md5crypt_kel(benchmark::State &state) {
    char out[KEL_MD5_PASSWORD_BUFSIZE];
    for (auto _ : state) {
        kel_md5_encode("correct horse", "saltsalt", out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void md5crypt_libxcrypt(benchmark::State &state) {
    // crypt_data is tens of kilobytes, so it lives on the heap. It is zeroed once and then reused
    // by every call.
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof *data);
    for (auto _ : state) {
        // The "$1$" prefix picks MD5-crypt; the password and salt are those of md5crypt_kel.
        benchmark::DoNotOptimize(
            crypt_rn("correct horse", "$1$saltsalt$", data.get(), sizeof *data));
    }
    state.SetItemsProcessed(state.iterations());
}

void uuid_get_kel(benchmark::State &state) {
    kel_uuid_t u;
    for (auto _ : state) {
        kel_uuid_get(&u);
        benchmark::DoNotOptimize(u);
    }
    state.SetItemsProcessed(state.iterations());
}

void uuid_get_libuuid(benchmark::State &state) {
    uuid_t u;
    for (auto _ : state) {
        uuid_generate_time(u);
        benchmark::DoNotOptimize(u);
    }
    state.SetItemsProcessed(state.iterations());
}

// A batch of identifiers and their texts, the same for both sides.
struct Batch {
    std::vector<kel_uuid_t> ids = std::vector<kel_uuid_t>(kBatch);
    std::vector<std::array<char, 40>> texts = std::vector<std::array<char, 40>>(kBatch);
    Batch() {
        for (int i = 0; i < kBatch; ++i) {
            kel_uuid_get(&ids[i]);
            // Text i is made from identifier i, 36 characters and a terminator in 40 bytes, so
            // both parsers read the same texts.
            kel_uuid_format(texts[i].data(), &ids[i]);
        }
    }
};

const Batch &batch() {
    static const Batch b;
    return b;
}

// Runs fn over each identifier of the batch (or its text) per iteration.
template <typename Fn>
void per_identifier(benchmark::State &state, Fn fn) {
    // Fetched before the loop, so building the batch on the first call isn't timed.
    const Batch &b = batch();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) fn(b.ids[i], b.texts[i].data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void uuid_format_kel(benchmark::State &state) {
    char out[40];
    per_identifier(state, [&](const kel_uuid_t &u, const char *) {
        kel_uuid_format(out, &u);
        benchmark::DoNotOptimize(out);
    });
}

void uuid_format_libuuid(benchmark::State &state) {
    char out[40];
    per_identifier(state, [&](const kel_uuid_t &u, const char *) {
        uuid_unparse_lower(u.data, out);
        benchmark::DoNotOptimize(out);
    });
}

void uuid_parse_kel(benchmark::State &state) {
    kel_uuid_t u;
    per_identifier(state, [&](const kel_uuid_t &, const char *text) {
        // Both the status and the parsed identifier are marked as used, so the compiler keeps the
        // whole parse.
        benchmark::DoNotOptimize(kel_uuid_parse(&u, text));
        benchmark::DoNotOptimize(u);
    });
}

void uuid_parse_libuuid(benchmark::State &state) {
    uuid_t u;
    per_identifier(state, [&](const kel_uuid_t &, const char *text) {
        benchmark::DoNotOptimize(uuid_parse(text, u));
        benchmark::DoNotOptimize(u);
    });
}

void add(const std::string &name, std::function<void(benchmark::State &)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn);
}

void add_all() {
    struct Digest {
        const char *family, *peer_name;
        void (*ours)(unsigned char *, const unsigned char *, std::size_t);
    } digests[] = {
        {"Md5", "MD5", kel_md5_once},
        {"Sha1", "SHA1", kel_sha1_once},
        {"Md4", "MD4", kel_md4_once},
    };
    for (const Digest &d : digests) {
        // Three digests, two sizes and two sides make 12 runs, with names such as BM_Md5/kel/1M
        // and BM_Md5/openssl/1M, which pair because family and size agree.
        for (const auto &size : {std::pair{kLong, "/1M"}, std::pair{kShort, "/64"}}) {
            const std::size_t len = size.first;
            const std::string arg = size.second;
            const std::string base = std::string("BM_") + d.family;
            // d and len are captured by value because the callbacks run after add_all has returned
            // and its array is gone.
            add(base + "/kel" + arg, [d, len](auto &s) { digest_kel(s, d.ours, len); });
            add(base + "/openssl" + arg,
                [d, len](auto &s) { digest_openssl(s, d.peer_name, len); });
        }
    }
    add("BM_Md5Crypt/kel", md5crypt_kel);
    add("BM_Md5Crypt/libxcrypt", md5crypt_libxcrypt);
    add("BM_UuidGet/kel", uuid_get_kel);
    add("BM_UuidGet/libuuid", uuid_get_libuuid);
    add("BM_UuidFormat/kel", uuid_format_kel);
    add("BM_UuidFormat/libuuid", uuid_format_libuuid);
    add("BM_UuidParse/kel", uuid_parse_kel);
    add("BM_UuidParse/libuuid", uuid_parse_libuuid);
}

}  // namespace

int main(int argc, char **argv) {
    // MD4 lives in OpenSSL's legacy provider; loading it drops the implicit default one.
    if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr)
        std::printf("OpenSSL's legacy provider did not load: no MD4 peer\n");
    // Without it the fetches of MD5 and SHA1 would fail once the legacy provider is loaded.
    OSSL_PROVIDER_load(nullptr, "default");
    // Registration has to come before run, which starts the benchmarks registered by then.
    add_all();
    return kel::bench::run(argc, argv);
}
