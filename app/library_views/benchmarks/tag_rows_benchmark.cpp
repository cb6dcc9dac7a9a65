// The tag manager's rows (sorted tags with their book counts) at 1,000 tags over 50,000 books of
// three tags each, beside SQLite counting the same memberships in the same library.sqlite: a GROUP
// BY over json_each of every book row's tag ids.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/library_views/model/tag_manager_model.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::library_views {
namespace {

namespace fs = std::filesystem;

constexpr int benchTagCount = 1'000;
constexpr int benchBookCount = 50'000;
constexpr int benchTagsPerBook = 3;

UUID benchUUID(int kind, int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-%04d-%012d", 8000 + kind, n);
    return *UUID::parse(text);
}

// The library written once for the whole run; both benchmarks read it.
struct BenchLibrary {
    test_support::TemporaryFolder folder{"quillary-bench-tags"};
    fs::path root = folder.path() / "Library";
    catalog::Catalog catalog;

    BenchLibrary() {
        catalog::Catalog made;
        std::mt19937 random(7);
        std::vector<catalog::BookTag> tags;
        // Names in no particular order, some sharing prefixes, so the sort has work to do.
        for (int i = 0; i < benchTagCount; ++i)
            tags.push_back(
                catalog::BookTag::make(benchUUID(1, i), "Tag " + std::to_string((i * 7919) % benchTagCount)));
        made.tags = ChunkedCowVector<catalog::BookTag>(std::move(tags));
        std::vector<catalog::Book> books;
        books.reserve(benchBookCount);
        std::uniform_int_distribution<int> pick(0, benchTagCount - 1);
        for (int i = 0; i < benchBookCount; ++i) {
            catalog::Book book =
                catalog::Book::create(benchUUID(2, i), "Book " + std::to_string(i), "Author", 100, {},
                                      catalog::BookFormat::pdf, std::nullopt, FixedClock(Date(700'000'000.0 + i)));
            while (book.tagIDs.size() < benchTagsPerBook) book.tagIDs.insert(benchUUID(1, pick(random)));
            books.push_back(std::move(book));
        }
        made.books = ChunkedCowVector<catalog::Book>(std::move(books));
        catalog::CatalogDatabase(root).save(made);
        catalog = catalog::CatalogDatabase(root).load();
    }
    fs::path file() const { return root / std::string(catalog::CatalogDatabase::fileName); }
};

BenchLibrary& benchLibrary() {
    static BenchLibrary library;
    return library;
}

void BM_TagManagerRows(benchmark::State& state) {
    const catalog::Catalog& catalog = benchLibrary().catalog;
    std::int64_t total = 0;
    for (auto _ : state) {
        std::vector<TagRow> rows = tagRows(catalog);
        total = 0;
        for (const TagRow& row : rows) total += row.bookCount;
        benchmark::DoNotOptimize(rows);
    }
    if (total != std::int64_t(benchBookCount) * benchTagsPerBook) state.SkipWithError("wrong counts");
    state.counters["memberships"] = double(total);
}
BENCHMARK(BM_TagManagerRows)->Unit(benchmark::kMillisecond);

void BM_SQLiteCountsMemberships(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(benchLibrary().file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open library.sqlite");
        sqlite3_close_v2(db);
        return;
    }
    const char* query =
        "SELECT tag.value, count(*) FROM item, json_each(CAST(item.value AS TEXT), '$.tagIDs') AS tag "
        "WHERE item.kind = 'book' GROUP BY tag.value";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return;
    }
    std::int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        int groups = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            total += sqlite3_column_int64(statement, 1);
            ++groups;
        }
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(groups);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    if (total != std::int64_t(benchBookCount) * benchTagsPerBook) state.SkipWithError("wrong counts");
    state.counters["memberships"] = double(total);
}
BENCHMARK(BM_SQLiteCountsMemberships)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillary::library_views

BENCHMARK_MAIN();
