// SPDX-License-Identifier: MIT
/* An XML-to-SQL importer on the C++ interface: the catalogue file streams through a brigade
 * into the XML parser a piece at a time, and each <fruit> becomes a row of an SQLite table,
 * inserted by a typed prepared statement inside one transaction.
 *
 *     kel-cxx-import fruit.xml fruit.db
 *
 * The catalogue (see fruit.xml beside this file) is <catalogue xmlns="urn:example:fruit"> with
 * elements <fruit name="..." kind="..."><price>1.20</price>a note</fruit>. */
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "kel_util.hpp"

using namespace kel::dbd::literals;

namespace {

constexpr std::string_view kNamespace = "urn:example:fruit";

int fail(std::string_view what, kel::Status s, std::string_view detail = {}) {
    std::fprintf(stderr, "kel-cxx-import: %.*s: %s%s%.*s\n", static_cast<int>(what.size()),
                 what.data(), s.message().c_str(), detail.empty() ? "" : ": ",
                 static_cast<int>(detail.size()), detail.data());
    return 1;
}

// Feeds file to a parser through a brigade holding one file bucket. With maps off each read
// brings at most KEL_BUCKET_BUFFER_SIZE bytes into a heap bucket and leaves a file bucket for
// the rest behind it, so the file streams through without being held whole. *why gets the
// parser's text when it fails.
kel::Result<kel::xml::Document> parse(kel::PoolRef pool, const kel::File &file, std::string *why) {
    auto parser = kel::xml::Parser::create(pool);
    if (!parser) return kel::unexpected(parser.error());
    auto info = file.info(KEL_FINFO_SIZE);
    if (!info) return kel::unexpected(info.error());
    const kel::BucketAlloc alloc = kel::BucketAlloc::create(pool);
    auto bb = kel::Brigade::create(pool, alloc);
    if (!bb) return kel::unexpected(bb.error());
    auto whole = bb->insert_file(file, 0, info->size, pool);
    if (!whole) return kel::unexpected(whole.error());
    if (kel::Status s = whole->set_mmap(false); !s.ok()) return kel::unexpected(s);

    while (!bb->empty()) {
        const kel::Bucket piece = bb->front();
        auto bytes = piece.read();
        if (!bytes) return kel::unexpected(bytes.error());
        if (!parser->feed(*bytes).ok()) {
            *why = parser->error();
            return kel::unexpected(KEL_EFAILED);
        }
        piece.erase();  // its bytes are in the parser's tree now
    }
    auto doc = parser->done();
    if (!doc) *why = parser->error();
    return doc;
}

// A price as the catalogue writes it ("1.20"), read the same in every locale.
std::optional<double> price_of(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The text after an element's end tag up to its parent's next child or end, joined; empty
// when there is none.
std::string trailing(const kel::xml::Element &e) {
    std::string text;
    for (std::string_view piece : e.trailing_text()) text += piece;
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kel-cxx-import CATALOGUE.xml DATABASE\n");
        return 2;
    }
    auto pool = kel::Pool::create();
    if (!pool) return fail("making a pool", pool.error());

    auto file = kel::File::open(*pool, argv[1], KEL_FOPEN_READ);
    if (!file) return fail(argv[1], file.error());
    std::string why;
    auto doc = parse(*pool, *file, &why);
    if (!doc) return fail(argv[1], doc.error(), why);
    const int ns = doc->namespace_index(kNamespace);
    if (!doc->root() || doc->root().name() != "catalogue" || doc->root().ns() != ns)
        return fail(argv[1], KEL_EINVAL, "not a fruit catalogue");

    auto driver = kel::dbd::Driver::load(*pool, "sqlite3");
    if (!driver) return fail("loading the sqlite3 driver", driver.error());
    auto conn = kel::dbd::Connection::open(*pool, *driver, argv[2], &why);
    if (!conn) return fail(argv[2], conn.error(), why);
    for (std::string_view sql : {"DROP TABLE IF EXISTS fruit",
                                 "CREATE TABLE fruit (name TEXT PRIMARY KEY, kind TEXT NOT NULL, "
                                 "price REAL NOT NULL, note TEXT)"}) {
        if (auto done = conn->query(sql); !done)
            return fail(argv[2], done.error(), conn->error_text(done.error()));
    }
    // Counted at compile time: a call with other than four arguments would not build.
    auto insert =
        conn->prepare("INSERT INTO fruit (name, kind, price, note) VALUES (?, ?, ?, ?)"_sql);
    if (!insert) return fail("preparing the insert", insert.error());

    int imported = 0;
    {
        // One transaction: committed when it goes, or rolled back if any insert failed.
        auto trans = conn->begin(*pool);
        if (!trans) return fail("starting a transaction", trans.error());
        for (const kel::xml::Element &fruit : doc->root().children()) {
            if (fruit.name() != "fruit" || fruit.ns() != ns) continue;
            const auto name = fruit.attribute("name");
            const auto kind = fruit.attribute("kind");
            const kel::xml::Element price = fruit.child("price", ns);
            const auto value = price ? price_of(price.text(*pool)) : std::nullopt;
            if (!name || !kind || !value) {
                std::fprintf(stderr,
                             "kel-cxx-import: skipping a fruit without name, kind or price\n");
                continue;
            }
            const std::string note = price ? trailing(price) : "";
            auto done =
                insert->query(*pool, *name, *kind, *value,
                              note.empty() ? std::nullopt : std::optional<std::string_view>(note));
            if (!done) return fail("inserting", done.error(), conn->error_text(done.error()));
            ++imported;
        }
        if (kel::Status s = trans->end(); !s.ok())
            return fail("committing", s, conn->error_text(s));
    }
    std::printf("imported %d fruit into %s\n", imported, argv[2]);

    auto summary = conn->select(*pool,
                                "SELECT kind, COUNT(*), AVG(price), MAX(name) FROM fruit "
                                "GROUP BY kind ORDER BY kind");
    if (!summary) return fail("summing up", summary.error(), conn->error_text(summary.error()));
    for (auto row : *summary) {
        std::printf("%s: %d, %.2f EUR on average (last by name: %s)\n",
                    std::string(row.get<std::string_view>(0).value_or("?")).c_str(),
                    row.get<int>(1).value_or(0), row.get<double>(2).value_or(0),
                    std::string(row.get<std::string_view>(3).value_or("?")).c_str());
    }
    if (!summary->status().ok())
        return fail("reading the summary", summary->status(), conn->error_text(summary->status()));
    return 0;
}
