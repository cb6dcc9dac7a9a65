// The collection editor's match preview (Catalog::booksMatchingRule, archived books left out,
// the first 30 titles) at 10,000 and 50,000 books with five conditions: folded title text, a tag,
// added in the last 30 days, at least 100 pages and in another rule collection; beside SQLite
// applying a comparable filter (json_extract and LIKE) to the same library.sqlite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/library_views/model/collection_details_model.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::library_views {
namespace {

namespace fs = std::filesystem;
using Condition = catalog::CollectionCondition;

const Date matchBenchNow(800'000'000.0);

UUID matchBenchUUID(int kind, int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-%04d-%012d", 8000 + kind, n);
    return *UUID::parse(text);
}

struct MatchBenchLibrary {
    test_support::TemporaryFolder folder{"quillary-bench-match"};
    fs::path root = folder.path() / "Library";
    catalog::Catalog catalog;
    catalog::Shelf edited;

    explicit MatchBenchLibrary(int bookCount) {
        catalog::Catalog made;
        std::mt19937 random(11);
        std::vector<catalog::BookTag> tags;
        for (int i = 0; i < 50; ++i)
            tags.push_back(catalog::BookTag::make(matchBenchUUID(1, i), "Tag " + std::to_string(i)));
        made.tags = ChunkedCowVector<catalog::BookTag>(std::move(tags));
        // The other rule collection: only-matching on "Author 1…" so membership is evaluated.
        catalog::Shelf other;
        other.id = matchBenchUUID(3, 1);
        other.title = "Authors";
        other.rule = catalog::CollectionRule{
            catalog::CollectionRuleMode::onlyMatching,
            catalog::CollectionRuleMatch::all,
            {Condition::make(Condition::Field::author, {.op = Condition::Operator::beginsWith, .text = "author 1"})}};
        made.shelves = {other};
        const char* words[] = {"Poems", "Letters", "Voyage", "Café Stories", "Essays", "Notes"};
        std::vector<catalog::Book> books;
        books.reserve(bookCount);
        std::uniform_int_distribution<int> pick(0, 49), word(0, 5), days(0, 120), pages(20, 400), author(0, 99);
        for (int i = 0; i < bookCount; ++i) {
            catalog::Book book = catalog::Book::create(
                matchBenchUUID(2, i), std::string(words[word(random)]) + " " + std::to_string(i),
                "Author " + std::to_string(author(random)), pages(random), {}, catalog::BookFormat::pdf, std::nullopt,
                FixedClock(matchBenchNow.addingSeconds(-86'400.0 * days(random))));
            book.tagIDs.insert(matchBenchUUID(1, pick(random)));
            book.tagIDs.insert(matchBenchUUID(1, i % 5));
            if (i % 50 == 0) book.archivedAt = matchBenchNow;
            books.push_back(std::move(book));
        }
        made.books = ChunkedCowVector<catalog::Book>(std::move(books));
        catalog::CatalogDatabase(root).save(made);
        catalog = catalog::CatalogDatabase(root).load();
        edited.id = matchBenchUUID(3, 2);
        edited.title = "Edited";
        edited.rule = catalog::CollectionRule{
            catalog::CollectionRuleMode::addMatching,
            catalog::CollectionRuleMatch::all,
            {
                Condition::make(Condition::Field::title, {.text = "CAFE"}),  // folded: "Café" matches
                Condition::make(Condition::Field::tag, {.op = Condition::Operator::has, .tagID = matchBenchUUID(1, 0)}),
                Condition::make(Condition::Field::dateAdded, {.op = Condition::Operator::inLast, .number = 30}),
                Condition::make(Condition::Field::pages, {.op = Condition::Operator::atLeast, .number = 100}),
                Condition::make(Condition::Field::collection, {.op = Condition::Operator::isIn, .shelfID = other.id}),
            }};
    }
    fs::path file() const { return root / std::string(catalog::CatalogDatabase::fileName); }
};

MatchBenchLibrary& matchBenchLibrary(int bookCount) {
    static std::map<int, std::unique_ptr<MatchBenchLibrary>> libraries;
    auto& library = libraries[bookCount];
    if (!library) library = std::make_unique<MatchBenchLibrary>(bookCount);
    return *library;
}

void BM_MatchPreview(benchmark::State& state) {
    MatchBenchLibrary& library = matchBenchLibrary(static_cast<int>(state.range(0)));
    FixedClock clock(matchBenchNow);
    CollectionDetailsModel editor(library.edited, false, library.catalog, {}, {}, clock,
                                  *catalog::Calendar::inTimeZone("UTC"));
    std::int64_t count = 0;
    for (auto _ : state) {
        const MatchPreview preview = editor.matchPreview();
        count = preview.count;
        benchmark::DoNotOptimize(preview);
    }
    if (count == 0) state.SkipWithError("nothing matched");
    state.counters["matches"] = double(count);
}
BENCHMARK(BM_MatchPreview)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The same five tests as SQL over the stored rows: LIKE '%caf%' on the title (SQLite folds ASCII
// case only, not accents, so the pattern leaves the accent out), the tag in the tag ids, the date added, the page
// count and the other collection's rule as LIKE on the author; archived rows left out, the first
// 30 titles and the count.
void BM_SQLiteMatchFilter(benchmark::State& state) {
    MatchBenchLibrary& library = matchBenchLibrary(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(library.file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open library.sqlite");
        sqlite3_close_v2(db);
        return;
    }
    const std::string tag = matchBenchUUID(1, 0).uuidString();
    const std::string query =
        "SELECT json_extract(value, '$.title') FROM item WHERE kind = 'book' "
        "AND json_extract(value, '$.deletedAt') IS NULL "
        "AND json_extract(value, '$.title') LIKE '%caf%' "
        "AND EXISTS (SELECT 1 FROM json_each(CAST(item.value AS TEXT), '$.tagIDs') WHERE json_each.value = ?1 COLLATE "
        "NOCASE) "
        "AND json_extract(value, '$.addedAt') >= ?2 "
        "AND json_extract(value, '$.pageCount') >= 100 "
        "AND json_extract(value, '$.author') LIKE 'author 1%'";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_bind_text(statement, 1, tag.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(statement, 2, matchBenchNow.addingSeconds(-30 * 86'400.0).secondsSinceReferenceDate);
    std::int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        std::vector<std::string> titles;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (titles.size() < 30)
                titles.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            ++count;
        }
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(titles);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    if (count == 0) state.SkipWithError("nothing matched");
    state.counters["matches"] = double(count);
}
BENCHMARK(BM_SQLiteMatchFilter)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillary::library_views
