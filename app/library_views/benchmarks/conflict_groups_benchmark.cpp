// The conflict groups the sync pane counts at every catalog change: 100 conflicting titles in a
// library of 50,000 books, beside SQLite finding the same 100 books in the same library.sqlite and
// reading their titles (a primary-key lookup per record through json_each of the ids).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/library_views/model/conflict_review_model.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/catalog_database.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_views {
namespace {

namespace fs = std::filesystem;

constexpr int benchBookCount = 50'000;
constexpr int benchConflictCount = 100;

UUID benchBookUUID(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8001-%012d", n);
    return *UUID::parse(text);
}

struct ConflictLibrary {
    test_support::TemporaryFolder folder{"quillary-bench-conflicts"};
    fs::path root = folder.path() / "Library";
    catalog::Catalog catalog;
    std::string conflictingIDs;  // a JSON array of the conflicting books' id texts

    ConflictLibrary() {
        std::vector<catalog::Book> books;
        books.reserve(benchBookCount);
        for (int i = 0; i < benchBookCount; ++i)
            books.push_back(catalog::Book::create(benchBookUUID(i), "Book " + std::to_string(i), "Author", 100, {},
                                                  catalog::BookFormat::pdf, std::nullopt,
                                                  FixedClock(Date(700'000'000.0 + i))));
        catalog.books = ChunkedCowVector<catalog::Book>(std::move(books));
        catalog::CatalogDatabase(root).save(catalog);
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        Json ids = Json::array();
        // Every 500th book: its title written here, another one recorded as the losing edit.
        for (int n = 0; n < benchConflictCount; ++n) {
            const UUID id = benchBookUUID(n * (benchBookCount / benchConflictCount));
            const std::string record = catalog::bookDocumentID(id);
            state.setEncodedField(std::string("Ours"), "title", record);
            catalog::SyncConflict conflict{record, "title", {}};
            const std::string other = "\"Theirs\"";
            conflict.candidate.data = SmallBytes(Bytes(other.begin(), other.end()));
            state.conflicts.push_back(std::move(conflict));
            ids.push_back(id.uuidString());
        }
        catalog.syncState = std::move(state);
        conflictingIDs = json::writeCompact(ids);
    }
    fs::path file() const { return root / std::string(catalog::CatalogDatabase::fileName); }
};

ConflictLibrary& conflictLibrary() {
    static ConflictLibrary library;
    return library;
}

void BM_ConflictGroups(benchmark::State& state) {
    const catalog::Catalog& catalog = conflictLibrary().catalog;
    std::size_t groups = 0;
    for (auto _ : state) {
        std::vector<CloudConflictGroup> made = CloudConflictGroup::groups(catalog);
        groups = made.size();
        benchmark::DoNotOptimize(made);
    }
    if (groups != benchConflictCount) state.SkipWithError("wrong groups");
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_ConflictGroups)->Unit(benchmark::kMillisecond);

void BM_SQLiteFindsTheConflictingBooks(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(conflictLibrary().file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open library.sqlite");
        sqlite3_close_v2(db);
        return;
    }
    const char* query =
        "SELECT item.id, json_extract(CAST(item.value AS TEXT), '$.title') FROM json_each(?1) AS wanted "
        "CROSS JOIN item ON item.kind = 'book' AND item.id = wanted.value";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return;
    }
    const std::string& ids = conflictLibrary().conflictingIDs;
    sqlite3_bind_text(statement, 1, ids.c_str(), static_cast<int>(ids.size()), SQLITE_STATIC);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) ++found;
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    if (found != benchConflictCount) state.SkipWithError("wrong rows");
    state.counters["groups"] = double(found);
}
BENCHMARK(BM_SQLiteFindsTheConflictingBooks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillary::library_views
