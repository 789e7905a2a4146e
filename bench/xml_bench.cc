// SPDX-License-Identifier: MIT
// The XML parser and writer beside their peers, on a generated 10 MB document with
// namespaces: parsing against Expat alone (counting handlers) and libxml2's xmlReadMemory,
// writing against xmlDocDumpMemory, and the peak heap of the parsed tree against libxml2's
// DOM; and one 8 MB token fed in pieces against the same fed whole. The shared main prints the
// ratios (ours / peer) at the end.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kel.h"
#include "kel_xml.h"

// Heap accounting for the memory pair: every malloc of the process comes through here, and
// while tracking is on the live bytes (as malloc_usable_size counts them) and their peak are
// kept. Off, it costs one test of a flag, so the timed pairs are not skewed.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
bool g_tracking = false;
long long g_live = 0;
long long g_peak = 0;

void track_add(void *p) {
    if (g_tracking && p != nullptr) {
        g_live += static_cast<long long>(malloc_usable_size(p));
        if (g_live > g_peak) g_peak = g_live;
    }
}
void track_sub(void *p) {
    if (g_tracking && p != nullptr) g_live -= static_cast<long long>(malloc_usable_size(p));
}
void track_start() {
    g_live = g_peak = 0;
    g_tracking = true;
}
struct Heap {
    long long peak;  // the most live at any time since track_start
    long long kept;  // live now
};
Heap track_stop() {
    g_tracking = false;
    return {g_peak, g_live};
}
}  // namespace

extern "C" {
void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    track_add(p);
    return p;
}
void *calloc(size_t n, size_t m) {
    void *p = __libc_calloc(n, m);
    track_add(p);
    return p;
}
void *realloc(void *old, size_t n) {
    track_sub(old);
    void *p = __libc_realloc(old, n);
    track_add(p != nullptr ? p : (n == 0 ? nullptr : old));
    return p;
}
void free(void *p) {
    track_sub(p);
    __libc_free(p);
}
void *memalign(size_t align, size_t n) {
    void *p = __libc_memalign(align, n);
    track_add(p);
    return p;
}
void *aligned_alloc(size_t align, size_t n) {
    return memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
    void *p = memalign(align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr size_t kDocBytes = 10 * 1024 * 1024;

// A WebDAV-style multistatus reply: three namespaces on the root, a fourth declared locally
// on every tenth response, xml:lang, attributes, references and indentation.
const std::string &document() {
    static const std::string doc = [] {
        std::string d =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<D:multistatus xmlns:D=\"DAV:\" xmlns:P=\"http://example.com/ns/props\" "
            "xmlns:M=\"urn:example:meta\" xml:lang=\"en\">\n";
        char buf[1024];
        for (int i = 0; d.size() < kDocBytes; ++i) {
            snprintf(buf, sizeof buf,
                     "  <D:response%s>\n"
                     "    <D:href>/files/dir-%d/item-%06d.txt</D:href>\n"
                     "    <D:propstat>\n"
                     "      <D:prop>\n"
                     "        <P:size unit=\"bytes\">%d</P:size>\n"
                     "        <P:title xml:lang=\"fr\">Article %d &amp; caf&#233;</P:title>\n"
                     "        <M:tags M:count=\"3\"><M:tag>alpha</M:tag><M:tag>beta</M:tag>"
                     "<M:tag>gamma</M:tag></M:tags>\n"
                     "        %s\n"
                     "        <D:getlastmodified>Mon, 12 Jan 1998 09:25:56 GMT"
                     "</D:getlastmodified>\n"
                     "      </D:prop>\n"
                     "      <D:status>HTTP/1.1 200 OK</D:status>\n"
                     "    </D:propstat>\n"
                     "  </D:response>\n",
                     i % 10 == 0 ? " xmlns:X=\"urn:example:extra\"" : "", i % 97, i,
                     i * 37 % 100000, i,
                     i % 10 == 0 ? "<X:flag X:on=\"yes\"/>" : "<D:resourcetype/>");
            d += buf;
        }
        d += "</D:multistatus>\n";
        return d;
    }();
    return doc;
}

kel_xml_doc *kel_parse(kel_pool_t *pool, const std::string &text) {
    kel_xml_parser *p = kel_xml_parser_create(pool);
    kel_xml_doc *doc = nullptr;
    if (p == nullptr || kel_xml_parser_feed(p, text.data(), text.size()) != KEL_SUCCESS ||
        kel_xml_parser_done(p, &doc) != KEL_SUCCESS)
        return nullptr;
    return doc;
}

void BM_XmlParse_kel(benchmark::State &state) {
    const std::string &text = document();
    kel_pool_t *root = nullptr;
    kel_pool_create(&root, nullptr);
    for (auto _ : state) {
        kel_pool_t *pool = nullptr;
        kel_pool_create(&pool, root);
        kel_xml_doc *doc = kel_parse(pool, text);
        if (doc == nullptr) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        kel_pool_destroy(pool);
    }
    kel_pool_destroy(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

struct Counts {
    long starts = 0, ends = 0, chars = 0;
};

// Expat with counting handlers, driven as the parser drives it: in pieces of 64 KiB without
// the final flag, then an empty final piece (a feed never knows it is the last). Expat works
// measurably harder in that mode than when the whole text comes in one final call, so that
// form is measured too (expat_oneshot), as a reference our interface cannot take.
XML_Parser counting_parser(Counts *c) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, c);
    XML_SetElementHandler(
        p, [](void *u, const XML_Char *, const XML_Char **) { ++static_cast<Counts *>(u)->starts; },
        [](void *u, const XML_Char *) { ++static_cast<Counts *>(u)->ends; });
    XML_SetCharacterDataHandler(
        p, [](void *u, const XML_Char *, int len) { static_cast<Counts *>(u)->chars += len; });
    return p;
}

constexpr size_t kExpatPiece = 64 * 1024;

// Feeds text to p in pieces of piece bytes and then an empty final one, or, with piece 0, in
// one final call. False on a parse error.
bool feed_expat(XML_Parser p, const std::string &text, size_t piece) {
    if (piece == 0) {
        return XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    }
    for (size_t off = 0; off < text.size(); off += piece) {
        size_t n = std::min(piece, text.size() - off);
        if (XML_Parse(p, text.data() + off, static_cast<int>(n), 0) != XML_STATUS_OK) return false;
    }
    return XML_Parse(p, nullptr, 0, 1) == XML_STATUS_OK;
}

void BM_XmlParse_expat(benchmark::State &state, size_t piece) {
    const std::string &text = document();
    for (auto _ : state) {
        Counts c;
        XML_Parser p = counting_parser(&c);
        if (!feed_expat(p, text, piece)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(c);
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_XmlParse_libxml2(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, 0);
        if (doc == nullptr) state.SkipWithError("parse failed");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_XmlWrite_kel(benchmark::State &state) {
    kel_pool_t *root = nullptr, *scratch = nullptr;
    kel_pool_create(&root, nullptr);
    kel_pool_create(&scratch, root);
    kel_xml_doc *doc = kel_parse(root, document());
    if (doc == nullptr) {
        state.SkipWithError("parse failed");
        kel_pool_destroy(root);
        return;
    }
    // The writer copies texts as they stand; the peer escapes as it writes, so quote once.
    kel_xml_quote_elem(root, doc->root);
    kel_size_t size = 0;
    for (auto _ : state) {
        const char *buf = nullptr;
        kel_xml_to_text(scratch, doc->root, KEL_XML_TEXT_FULL, nullptr, nullptr, &buf, &size);
        benchmark::DoNotOptimize(buf);
        kel_pool_clear(scratch);
    }
    kel_pool_destroy(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_XmlWrite_libxml2(benchmark::State &state) {
    const std::string &text = document();
    xmlDocPtr doc =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, 0);
    int size = 0;
    for (auto _ : state) {
        xmlChar *buf = nullptr;
        xmlDocDumpMemory(doc, &buf, &size);
        benchmark::DoNotOptimize(buf);
        xmlFree(buf);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// One long attribute value or text run, fed in 8 KiB pieces as a reader would, and whole:
// the pieces must cost about what the whole does, however long the token they cut.
constexpr size_t kLongToken = 8 * 1024 * 1024;
constexpr size_t kReaderPiece = 8 * 1024;

const std::string &long_token_document(bool attribute) {
    static const std::string attr = "<a v=\"" + std::string(kLongToken, 'x') + "\"/>";
    static const std::string text = "<a>" + std::string(kLongToken, 'x') + "</a>";
    return attribute ? attr : text;
}

void BM_XmlPieces(benchmark::State &state, bool attribute, size_t piece) {
    const std::string &text = long_token_document(attribute);
    if (piece == 0) piece = text.size();
    kel_pool_t *root = nullptr;
    kel_pool_create(&root, nullptr);
    for (auto _ : state) {
        kel_pool_t *pool = nullptr;
        kel_pool_create(&pool, root);
        kel_xml_parser *p = kel_xml_parser_create(pool);
        bool ok = p != nullptr;
        for (size_t off = 0; ok && off < text.size(); off += piece) {
            ok = kel_xml_parser_feed(p, text.data() + off, std::min(piece, text.size() - off)) ==
                 KEL_SUCCESS;
        }
        kel_xml_doc *doc = nullptr;
        if (!ok || kel_xml_parser_done(p, &doc) != KEL_SUCCESS) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        kel_pool_destroy(pool);
    }
    kel_pool_destroy(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Heap while parsing the whole document handed over at once (peak_bytes, parser buffers
// included) and held by the tree once parsing is over (tree_bytes), as counters. One
// iteration is enough: the figures do not vary.
void report_heap(benchmark::State &state, Heap h) {
    state.counters["peak_bytes"] = static_cast<double>(h.peak);
    state.counters["tree_bytes"] = static_cast<double>(h.kept);
}

void BM_XmlTreeMemory_kel(benchmark::State &state) {
    const std::string &text = document();
    Heap h{};
    for (auto _ : state) {
        kel_pool_t *pool = nullptr;
        track_start();
        kel_pool_create(&pool, nullptr);
        benchmark::DoNotOptimize(kel_parse(pool, text));
        h = track_stop();
        kel_pool_destroy(pool);
    }
    report_heap(state, h);
}

void BM_XmlTreeMemory_libxml2(benchmark::State &state) {
    const std::string &text = document();
    Heap h{};
    for (auto _ : state) {
        track_start();
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, 0);
        h = track_stop();
        xmlFreeDoc(doc);
    }
    report_heap(state, h);
}

BENCHMARK(BM_XmlParse_kel)->Name("BM_XmlParse/kel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlParse_expat, pieces, kExpatPiece)
    ->Name("BM_XmlParse/expat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlParse_expat, oneshot, size_t{0})
    ->Name("BM_XmlParse/expat_oneshot")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParse_libxml2)->Name("BM_XmlParse/libxml2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWrite_kel)->Name("BM_XmlWrite/kel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWrite_libxml2)->Name("BM_XmlWrite/libxml2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlPieces, attr_8k, true, kReaderPiece)
    ->Name("BM_XmlPieces/kel_8k/attr_8mb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlPieces, attr_whole, true, size_t{0})
    ->Name("BM_XmlPieces/kel_whole/attr_8mb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlPieces, text_8k, false, kReaderPiece)
    ->Name("BM_XmlPieces/kel_8k/text_8mb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlPieces, text_whole, false, size_t{0})
    ->Name("BM_XmlPieces/kel_whole/text_8mb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlTreeMemory_kel)->Name("BM_XmlTreeMemory/kel")->Iterations(1);
BENCHMARK(BM_XmlTreeMemory_libxml2)->Name("BM_XmlTreeMemory/libxml2")->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    xmlInitParser();
    const int rv = kel::bench::run(argc, argv);
    xmlCleanupParser();
    return rv;
}
