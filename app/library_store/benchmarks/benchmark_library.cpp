#include "app/library_store/benchmarks/benchmark_library.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/date.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store {

UUID benchmarkID(std::mt19937_64& random) {
    UUID::Bytes bytes;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

catalog::Catalog makeBenchmarkLibrary(int bookCount, int ruleCount) {
    std::mt19937_64 random(20261217);
    catalog::Catalog catalog;
    for (int i = 0; i < 200; ++i) {
        catalog::Shelf shelf;
        shelf.id = benchmarkID(random);
        shelf.title = "Collection " + std::to_string(i);
        if (i < ruleCount) {
            catalog::CollectionCondition condition;
            condition.id = benchmarkID(random);
            condition.field = catalog::CollectionCondition::Field::title;
            condition.op = catalog::CollectionCondition::Operator::contains;
            condition.text = "Series " + std::to_string(i);
            shelf.rule = catalog::CollectionRule{
                catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all, {condition}};
        }
        catalog.shelves.push_back(shelf);
    }
    for (int i = 0; i < 500; ++i)
        catalog.tags.push_back(catalog::BookTag{benchmarkID(random), "tag " + std::to_string(i), {}});
    catalog.openedBooks.emplace();
    for (int i = 0; i < bookCount; ++i) {
        catalog::Book book = catalog::Book::create(benchmarkID(random), "A Book Title Number " + std::to_string(i),
                                                   "Some Author", 100 + i % 400, {}, catalog::BookFormat::pdf,
                                                   std::nullopt, FixedClock(Date(700'000'000.0 + i * 37.5)));
        // Books stay out of the first 40 collections, where the rule collections stand.
        for (int c = 0; c < i % 3; ++c)
            book.shelfIDs.insert(catalog.shelves[static_cast<std::size_t>(40 + (i * 7 + c) % 160)].id);
        for (int t = 0; t < i % 4; ++t)
            book.tagIDs.insert(catalog.tags[static_cast<std::size_t>((i * 13 + t) % 500)].id);
        if (i % 2 == 0) {
            book.lastReadAt = Date(710'000'000.0 + i);
            book.currentPage = 17;
            book.bookmarks = {3, 9};
            catalog.openedBooks->insert(book.id);
        }
        book.rating = i % 6;
        catalog.books.push_back(std::move(book));
    }
    catalog.normalizeArrangements();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    catalog::projectToSync(catalog::Catalog(), catalog, state);
    catalog.syncState = std::move(state);
    return catalog;
}

namespace {
gboolean giveUp(gpointer data) {
    auto* waiting = static_cast<std::pair<GMainLoop*, const char*>*>(data);
    std::fprintf(stderr, "%s gave up waiting\n", waiting->second);
    g_main_loop_quit(waiting->first);
    return G_SOURCE_REMOVE;
}
}  // namespace

void runLoopWithGuard(GMainContext* context, GMainLoop* loop, const char* what) {
    std::pair<GMainLoop*, const char*> waiting{loop, what};
    GSource* guard = g_timeout_source_new_seconds(600);
    g_source_set_callback(guard, &giveUp, &waiting, nullptr);
    g_source_attach(guard, context);
    g_main_loop_run(loop);
    g_source_destroy(guard);
    g_source_unref(guard);
}

}  // namespace quillary::library_store
