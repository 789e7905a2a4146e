// SPDX-License-Identifier: MIT
// Benchmarks of the text utilities beside their peers: URI parsing (uriparser), HTTP dates
// (strptime + timegm), translation (iconv) and Base64 (OpenSSL); the matcher's benchmarks are
// in text_strmatch_bench.cc. Names pair as BM_Family/impl/arg; the shared main prints the
// ratios of our throughput to each peer's at the end.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <string.h>
#include <time.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kel.h"
#include "kel_base64.h"
#include "kel_date.h"
#include "kel_uri.h"
#include "kel_xlate.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kUriCount = 10000;
constexpr int kDateCount = 1000;

// A fixed mix of absolute and relative URIs, with and without user information, ports, IPv6
// literals, queries and fragments; every one is valid for both parsers.
std::vector<std::string> mixed_uris() {
    const char *shapes[] = {
        "http://www.example%d.com/index.html",
        "https://user:secret@api.example.org:8443/v%d/items?limit=50&offset=100#top",
        "ftp://ftp.example.net/pub/releases/pkg-%d.tar.gz",
        "http://[2001:db8::%d]:8080/status",
        "/static/css/site%d.css?v=3",
        "mailto:someone%d@example.com",
        "file:///var/log/app%d.log",
        "https://example.com/search?q=uri+parser+%d&lang=en#results",
        "//cdn.example.com/lib/v%d/app.js",
        "https://a.b.c.example.co.uk/very/long/path/with/many/segments/%d/leaf.html",
    };
    std::vector<std::string> uris;
    char buf[256];
    for (int i = 0; i < kUriCount; ++i) {
        std::snprintf(buf, sizeof buf, shapes[i % std::size(shapes)], i);
        uris.emplace_back(buf);
    }
    return uris;
}

void uri_kel(benchmark::State &state) {
    static const std::vector<std::string> uris = mixed_uris();
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    for (auto _ : state) {
        for (const std::string &s : uris) {
            kel_uri_t u;
            if (kel_uri_parse(pool, s.c_str(), &u) != KEL_SUCCESS) state.SkipWithError("parse");
            benchmark::DoNotOptimize(u);
        }
        kel_pool_clear(pool);
    }
    kel_pool_destroy(pool);
    state.SetItemsProcessed(state.iterations() * kUriCount);
}

void uri_uriparser(benchmark::State &state) {
    static const std::vector<std::string> uris = mixed_uris();
    for (auto _ : state) {
        for (const std::string &s : uris) {
            UriUriA u;
            const char *err;
            if (uriParseSingleUriA(&u, s.c_str(), &err) != URI_SUCCESS)
                state.SkipWithError("parse");
            benchmark::DoNotOptimize(u);
            uriFreeUriMembersA(&u);
        }
    }
    state.SetItemsProcessed(state.iterations() * kUriCount);
}

std::vector<std::string> http_dates() {
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> dates;
    char buf[64];
    for (int i = 0; i < kDateCount; ++i) {
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[i % 7],
                      1 + i % 28, months[i % 12], 1995 + i % 40, i % 24, i % 60, (i * 7) % 60);
        dates.emplace_back(buf);
    }
    return dates;
}

void date_kel(benchmark::State &state) {
    static const std::vector<std::string> dates = http_dates();
    for (auto _ : state) {
        for (const std::string &d : dates) benchmark::DoNotOptimize(kel_date_parse_http(d.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kDateCount);
}

void date_strptime(benchmark::State &state) {
    static const std::vector<std::string> dates = http_dates();
    for (auto _ : state) {
        for (const std::string &d : dates) {
            struct tm tm = {};
            if (strptime(d.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm) == nullptr)
                state.SkipWithError("strptime");
            benchmark::DoNotOptimize(timegm(&tm));
        }
    }
    state.SetItemsProcessed(state.iterations() * kDateCount);
}

std::vector<char> latin1_text() {
    std::vector<char> text(kMiB);
    std::mt19937 rng(7);
    for (char &c : text) c = static_cast<char>(rng() % 256);
    return text;
}

// Our translator for one pair over 1 MiB; the output has room for the worst case of UTF-8.
void xlate_kel(benchmark::State &state, const char *to, const char *from) {
    static const std::vector<char> in = latin1_text();
    std::vector<char> out(2 * in.size());
    kel_pool_t *pool;
    kel_pool_create(&pool, nullptr);
    kel_xlate_t *t;
    if (kel_xlate_open(&t, to, from, pool) != KEL_SUCCESS) state.SkipWithError("open");
    for (auto _ : state) {
        kel_size_t in_left = in.size(), out_left = out.size();
        kel_xlate_conv_buffer(t, in.data(), &in_left, out.data(), &out_left);
        if (in_left != 0) state.SkipWithError("conversion stopped");
        benchmark::DoNotOptimize(out.data());
    }
    kel_pool_destroy(pool);
    state.SetBytesProcessed(state.iterations() * in.size());
}

void xlate_iconv(benchmark::State &state, const char *to, const char *from) {
    static const std::vector<char> in = latin1_text();
    std::vector<char> out(2 * in.size());
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open");
        return;
    }
    for (auto _ : state) {
        char *ip = const_cast<char *>(in.data()), *op = out.data();
        size_t il = in.size(), ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        if (il != 0) state.SkipWithError("conversion stopped");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * in.size());
}

std::vector<unsigned char> random_bytes() {
    std::vector<unsigned char> v(kMiB);
    std::mt19937 rng(3);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

void encode_kel(benchmark::State &state) {
    static const std::vector<unsigned char> in = random_bytes();
    std::vector<char> out(kel_base64_encode_len(static_cast<int>(in.size())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kel_base64_encode_binary(out.data(), in.data(), static_cast<int>(in.size())));
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

void encode_openssl(benchmark::State &state) {
    static const std::vector<unsigned char> in = random_bytes();
    std::vector<unsigned char> out(kel_base64_encode_len(static_cast<int>(in.size())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(out.data(), in.data(), static_cast<int>(in.size())));
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

const std::string &encoded_text() {
    static const std::string text = [] {
        std::vector<unsigned char> in = random_bytes();
        std::string s(kel_base64_encode_len(static_cast<int>(in.size())), '\0');
        kel_base64_encode_binary(s.data(), in.data(), static_cast<int>(in.size()));
        s.resize(s.size() - 1);
        return s;
    }();
    return text;
}

// Throughput counts the decoded bytes for both.
void decode_kel(benchmark::State &state) {
    const std::string &text = encoded_text();
    std::vector<unsigned char> out(kel_base64_decode_len(text.c_str()));
    for (auto _ : state)
        benchmark::DoNotOptimize(kel_base64_decode_binary(out.data(), text.c_str()));
    state.SetBytesProcessed(state.iterations() * kMiB);
}

// EVP_DecodeBlock is given the length, which ours finds for itself.
void decode_openssl(benchmark::State &state) {
    const std::string &text = encoded_text();
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * kMiB);
}

void add(const std::string &name, std::function<void(benchmark::State &)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn);
}

void add_all() {
    add("BM_UriParse/kel", uri_kel);
    add("BM_UriParse/uriparser", uri_uriparser);
    add("BM_DateHttp/kel", date_kel);
    add("BM_DateHttp/strptime", date_strptime);
    // A single-byte pair (table mode for us) and a pair iconv must do (iconv mode for us).
    add("BM_XlateTable/kel/1M", [](auto &s) { xlate_kel(s, "IBM1047", "ISO-8859-1"); });
    add("BM_XlateTable/iconv/1M", [](auto &s) { xlate_iconv(s, "IBM1047", "ISO-8859-1"); });
    add("BM_XlateIconv/kel/1M", [](auto &s) { xlate_kel(s, "UTF-8", "ISO-8859-1"); });
    add("BM_XlateIconv/iconv/1M", [](auto &s) { xlate_iconv(s, "UTF-8", "ISO-8859-1"); });
    add("BM_Base64Encode/kel/1M", encode_kel);
    add("BM_Base64Encode/openssl/1M", encode_openssl);
    add("BM_Base64Decode/kel/1M", decode_kel);
    add("BM_Base64Decode/openssl/1M", decode_openssl);
}

}  // namespace

int main(int argc, char **argv) {
    add_all();
    return kel::bench::run(argc, argv);
}
