// One change of the library as the store makes it: a book edited, then collection rules applied
// again against the catalog as it was before, at 10,000 books, 200 collections (a quarter with
// rules) and 500 tags.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/catalog/catalog.h"

namespace quillary::catalog {
namespace {

using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;

constexpr int bookCount = 10'000;
constexpr int collectionCount = 200;
constexpr int tagCount = 500;

// Fixed, so that conditions on dates see the same ages in each run.
const Date now = Date(760'000'000);

// Puts `kind` in the first byte and `n` in the last four, high byte first, so ids repeat between
// runs and kinds cannot collide. Collections use 2, tags 3, books 1 and conditions 9; numbered(3,
// 258) ends in the bytes 0, 0, 1, 2.
UUID numbered(std::uint32_t kind, std::uint32_t n) {
    UUID::Bytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(kind);
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

// Draws one of eight kinds of condition, then whatever values that kind needs. It shares the
// generator with makeLibrary, so adding or removing a draw here changes the rest of the library
// and makes timings hard to compare with earlier ones.
CollectionCondition makeCondition(std::mt19937& random, int index) {
    const char* words[] = {"ほん", "Guide", "history", "ネコ", "Swift", "data"};
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    CollectionCondition::Values values;
    values.id = numbered(9, static_cast<std::uint32_t>(index));
    values.date = now;
    switch (below(8)) {
        case 0:
            values.op = Operator::contains;
            values.text = words[below(6)];
            return CollectionCondition::make(Field::title, values);
        case 1:
            values.op = Operator::beginsWith;
            // As a plain prefix this fits authors 1, 10 to 19 and 100 to 199, which is 111 of the
            // 300 names.
            values.text = "Author 1";
            return CollectionCondition::make(Field::author, values);
        case 2:
            values.op = Operator::has;
            values.tagID = numbered(3, static_cast<std::uint32_t>(below(tagCount)));
            return CollectionCondition::make(Field::tag, values);
        case 3:
            values.op = Operator::atLeast;
            values.number = 1 + below(5);
            return CollectionCondition::make(Field::rating, values);
        case 4:
            values.op = Operator::inLast;
            values.number = 1 + below(60);
            return CollectionCondition::make(Field::dateAdded, values);
        case 5:
            values.op = below(2) ? Operator::isTrue : Operator::isFalse;
            return CollectionCondition::make(Field::unread, values);
        case 6:
            values.op = Operator::isIn;
            // The collection drawn may have a rule of its own, so one rule's result can depend on
            // another's.
            values.shelfID = numbered(2, static_cast<std::uint32_t>(below(collectionCount)));
            return CollectionCondition::make(Field::collection, values);
        default:
            values.op = Operator::isTrue;
            return CollectionCondition::make(Field::flagged, values);
    }
}

Catalog makeLibrary() {
    // The fixed seed builds the same library on each run.
    std::mt19937 random(10'000);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Catalog catalog;
    for (int t = 0; t < tagCount; ++t) {
        catalog.tags.push_back(BookTag{numbered(3, static_cast<std::uint32_t>(t)), "Tag " + std::to_string(t), std::nullopt});
    }
    for (int c = 0; c < collectionCount; ++c) {
        Shelf shelf;
        shelf.id = numbered(2, static_cast<std::uint32_t>(c));
        shelf.title = "Collection " + std::to_string(c);
        // Collections 0, 8, 16 and so on add matching books; 4, 12, 20 and so on show only
        // matching ones. That makes 25 of each.
        if (c % 4 == 0) {
            CollectionRule rule{c % 8 == 0 ? CollectionRuleMode::addMatching : CollectionRuleMode::onlyMatching,
                                below(2) ? CollectionRuleMatch::all : CollectionRuleMatch::any, {}};
            int conditions = 1 + below(3);
            // At most three conditions are drawn, so four numbers per collection keep their ids
            // apart: collection 8 uses 32 to 34.
            for (int i = 0; i < conditions; ++i) rule.conditions.push_back(makeCondition(random, c * 4 + i));
            shelf.rule = rule;
        }
        catalog.shelves.push_back(shelf);
    }
    const char* titles[] = {"ほんの話 ", "Swift Guide ", "A history of ", "ネコと暮らす ", "Data notes "};
    for (int b = 0; b < bookCount; ++b) {
        Book book;
        book.id = numbered(1, static_cast<std::uint32_t>(b));
        book.title = titles[below(5)] + std::to_string(b);
        book.author = "Author " + std::to_string(below(300));
        book.fileName = book.title + ".pdf";
        book.pageCount = 10 + below(500);
        book.addedAt = now.addingSeconds(-86400.0 * below(400));
        // About half the books have never been read; the others were read up to 1,999 hours before
        // `now`, roughly 83 days.
        if (below(2)) book.lastReadAt = now.addingSeconds(-3600.0 * below(2000));
        book.isFlagged = below(10) == 0;
        book.rating = below(6);
        // The count is drawn once, when the loop starts, so a book gets at most three tags.
        for (int k = below(4); k > 0; --k) book.tagIDs.insert(numbered(3, static_cast<std::uint32_t>(below(tagCount))));
        for (int k = below(3); k > 0; --k) {
            int c = below(collectionCount);
            // A remainder of 4 marks the collections that show only matching books; they take no
            // members by hand, so the draw is dropped.
            if (c % 8 != 4) book.shelfIDs.insert(numbered(2, static_cast<std::uint32_t>(c)));
        }
        catalog.books.push_back(std::move(book));
    }
    catalog.normalizeArrangements();
    const Calendar calendar = Calendar::current();
    // A pass can change what a condition on another collection sees, so passes repeat until one
    // reports no change. Otherwise the first measured refresh would also pay for settling the
    // library.
    while (catalog.refreshRuleMemberships(nullptr, now, calendar)) {
    }
    return catalog;
}

// Built on first use and then shared. It is const, so benchmarks that edit work on their own copy
// and do not affect each other.
const Catalog& library() {
    static const Catalog catalog = makeLibrary();
    return catalog;
}

// The store's path: copy the catalog, edit one book, refresh rules against the copy.
void BM_BookChangeWithRuleRefresh(benchmark::State& state) {
    Catalog catalog = library();
    const Calendar calendar = Calendar::current();
    std::mt19937 random(1);
    for (auto _ : state) {
        // Copied, and released at the end of the iteration, while the timer runs, so both count
        // towards the result.
        Catalog previous = catalog;
        Book book = catalog.books[random() % catalog.books.size()];
        // The edits pile up, as the catalog is not reset between iterations: a book picked twice
        // has a longer title and its first flag again.
        book.title += " x";
        book.isFlagged = !book.isFlagged;
        catalog.updateBook(book);
        // Handing over the result keeps the compiler from dropping it as unused.
        benchmark::DoNotOptimize(catalog.refreshRuleMemberships(&previous, now, calendar));
    }
}
BENCHMARK(BM_BookChangeWithRuleRefresh)->Unit(benchmark::kMillisecond);

// The same without the copy of the previous catalog, which the store makes anyway.
void BM_BookChangeWithRuleRefreshWithoutCopy(benchmark::State& state) {
    Catalog catalog = library();
    Catalog previous = catalog;
    const Calendar calendar = Calendar::current();
    std::mt19937 random(1);
    for (auto _ : state) {
        state.PauseTiming();
        // Refreshed while the timer is stopped, so that the rules are compared with the state just
        // before this edit. Because `previous` outlives the iteration, letting go of its old
        // contents is not timed either.
        previous = catalog;
        Book book = catalog.books[random() % catalog.books.size()];
        state.ResumeTiming();
        book.title += " x";
        book.isFlagged = !book.isFlagged;
        catalog.updateBook(book);
        benchmark::DoNotOptimize(catalog.refreshRuleMemberships(&previous, now, calendar));
    }
}
BENCHMARK(BM_BookChangeWithRuleRefreshWithoutCopy)->Unit(benchmark::kMillisecond);

// The rule clock's full pass over every book.
void BM_FullRuleRefresh(benchmark::State& state) {
    const Calendar calendar = Calendar::current();
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from a new copy with all memberships cleared. Without that, the
        // second pass would find the books already placed and measure less work.
        Catalog catalog = library();
        for (std::size_t position = 0; position < catalog.books.size(); ++position)
            catalog.books.mutate(position).shelfIDs.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(catalog.refreshRuleMemberships(nullptr, now, calendar));
    }
}
BENCHMARK(BM_FullRuleRefresh)->Unit(benchmark::kMillisecond);

void BM_NormalizeArrangements(benchmark::State& state) {
    // The library was normalised when it was built, so this times a pass over arrangements already
    // in order.
    Catalog catalog = library();
    for (auto _ : state) {
        catalog.normalizeArrangements();
        // Calling front() relies on at least one arrangement being there after the call above.
        benchmark::DoNotOptimize(&std::as_const(catalog.arrangements).front());
    }
    // Counted after the loop, outside the timing, and reported beside it to show how many ids a
    // pass covers.
    std::size_t ordered = 0;
    for (const BookArrangement& arrangement : catalog.arrangements) ordered += arrangement.order.size();
    state.counters["orderedIDs"] = static_cast<double>(ordered);
}
BENCHMARK(BM_NormalizeArrangements)->Unit(benchmark::kMillisecond);

void BM_LibraryListingWithSearch(benchmark::State& state) {
    // A reference is enough, since a listing leaves the catalog unchanged.
    const Catalog& catalog = library();
    const Calendar calendar = Calendar::current();
    for (auto _ : state) {
        auto books = catalog.bookListing(std::nullopt, "guide", false, std::nullopt, std::nullopt, false, {}, now, calendar);
        benchmark::DoNotOptimize(books.data());
    }
}
BENCHMARK(BM_LibraryListingWithSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillary::catalog

// Supplies the main function that runs the benchmarks registered above.
BENCHMARK_MAIN();
