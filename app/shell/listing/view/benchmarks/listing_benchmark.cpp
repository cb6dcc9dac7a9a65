// The listing's per-evaluation cost at 10,000 and 50,000 books (200 stacks, 500 tags, reading
// order): an unchanged key, a key after one page turn, a rebuild of the entries with their reading
// and tag sections, and the first such build of a new listing; beside GNU sort -f of the same titles
// (LC_ALL=C.UTF-8) in the same run.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_rows.h"
#include "base/async/manual_executor.h"

extern char** environ;

namespace quillary::shell {

using library_store::testing::internals;
namespace {

using catalog::Book;
using catalog::Catalog;

UUID benchNumbered(std::uint32_t kind, std::uint32_t n) {
    UUID::Bytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(kind);
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

Catalog benchLibrary(int bookCount) {
    std::mt19937 random(static_cast<unsigned>(bookCount));
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* words[] = {"ほんの", "Guide", "history", "ネコと", "Swift", "data", "Ärger", "été", "Zebra", "kite"};
    Catalog library;
    for (int t = 0; t < 500; ++t)
        library.tags.push_back(catalog::BookTag{benchNumbered(3, t), "Tag " + std::to_string(t), {}});
    std::vector<Book> books;
    books.reserve(bookCount);
    for (int n = 0; n < bookCount; ++n) {
        Book book =
            Book::create(benchNumbered(1, n),
                         std::string(words[below(10)]) + " " + words[below(10)] + " " + std::to_string(below(100'000)),
                         "Author " + std::to_string(below(300)), 100 + below(400), {}, catalog::BookFormat::pdf,
                         std::nullopt, FixedClock(Date(700'000'000.0 + below(1'000'000))));
        for (int k = below(3); k > 0; --k) book.tagIDs.insert(benchNumbered(3, below(500)));
        if (below(3) == 0) book.lastReadAt = Date(750'000'000.0 + below(1'000'000));
        books.push_back(std::move(book));
    }
    library.books = std::move(books);
    library.normalizeArrangements();
    for (int s = 0; s < 200; ++s) {
        std::vector<UUID> ids;
        for (int k = 2 + below(3); k > 0; --k) ids.push_back(benchNumbered(1, below(bookCount)));
        library.createStack(ids, std::nullopt);
    }
    library.setSortOrder(catalog::BookSortOrder::reading, std::nullopt, false);
    return library;
}

// A store holding the library, and a listing over it, per size.
struct ListingBench {
    explicit ListingBench(int bookCount)
        : root(std::filesystem::temp_directory_path() / ("quillary-listing-bench-" + std::to_string(getpid()) + "-" + std::to_string(bookCount))),
          defaults(root / "settings.json"),
          store(
              root / "Library", false, cloud_sync::CloudSyncScope(),
              [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> {
                  return nullptr;
              },
              library_store::StoreEnvironment{
                  main, defaults, std::make_shared<document_import::RecordingDocumentServices>(), &main, &main, &clock,
                  catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false}),
          listing(store, clock, catalog::Calendar::inTimeZone("UTC")) {
        Catalog library = benchLibrary(bookCount);
        onMain([&] { store.setCatalog(std::move(library)); });
        std::filesystem::create_directories(root);
        std::ofstream out(root / "titles.txt");
        for (const Book& book : store.catalog().books) out << book.title << '\n';
        titles = root / "titles.txt";
    }
    ~ListingBench() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void onMain(const std::function<void()>& body) { main.runAsJob(body); }

    // One page turn of a book in the middle of the library, as a reader reports it.
    void turnPage() {
        onMain([&] {
            Catalog changed = store.catalog();
            const Book& middle = changed.books[changed.books.size() / 2];
            changed.setCurrentPage(middle.id, (middle.currentPage + 1) % middle.pageCount, clock);
            store.setCatalog(std::move(changed));
        });
    }

    std::filesystem::path root;
    std::filesystem::path titles;
    ManualExecutor main;
    FixedClock clock{Date(800'000'000.0)};
    UserDefaults defaults;
    library_store::LibraryStore store;
    BookListing listing;
};

ListingBench& benchFor(int bookCount) {
    static std::map<int, std::unique_ptr<ListingBench>> benches;
    auto& bench = benches[bookCount];
    if (!bench) bench = std::make_unique<ListingBench>(bookCount);
    return *bench;
}

void BM_UnchangedKey(benchmark::State& state) {
    ListingBench& bench = benchFor(static_cast<int>(state.range(0)));
    (void)bench.listing.listing();
    for (auto _ : state) {
        const bool same = bench.listing.listingKey() == bench.listing.memo.listing.last()->key;
        benchmark::DoNotOptimize(same);
        if (!same) state.SkipWithError("the key changed");
    }
}
BENCHMARK(BM_UnchangedKey)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyAfterPageTurn(benchmark::State& state) {
    ListingBench& bench = benchFor(static_cast<int>(state.range(0)));
    (void)bench.listing.listing();
    bench.turnPage();
    for (auto _ : state) {
        const bool same = bench.listing.listingKey() == bench.listing.memo.listing.last()->key;
        benchmark::DoNotOptimize(same);
        if (same) state.SkipWithError("the page turn was not seen");
    }
}
BENCHMARK(BM_KeyAfterPageTurn)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RebuildWithSections(benchmark::State& state) {
    ListingBench& bench = benchFor(static_cast<int>(state.range(0)));
    // The body shows the reading sections, so their builds mark their blocks, as in the window.
    (void)listingBodyContent(bench.listing);
    for (auto _ : state) {
        // A rule tick alone changes the key: the entries and both section lists are built again.
        internals(bench.store).ruleTick.set(bench.store.ruleTick().get() + 1);
        benchmark::DoNotOptimize(bench.listing.readingSections().size());
        benchmark::DoNotOptimize(bench.listing.tagSections().size());
    }
    state.counters["entries"] = static_cast<double>(bench.listing.listing().entries.size());
}
BENCHMARK(BM_RebuildWithSections)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The flat rows of the body at five cells a row: a one-book change applied as splices, beside
// the whole flat model built again from the same listing.
struct RowsBench {
    ListingBodyContent before;
    ListingBodyContent after;  // one book's page turned
};

RowsBench& rowsBenchFor(int bookCount) {
    static std::map<int, std::unique_ptr<RowsBench>> benches;
    auto& rows = benches[bookCount];
    if (!rows) {
        ListingBench& bench = benchFor(bookCount);
        rows = std::make_unique<RowsBench>();
        rows->before = listingBodyContent(bench.listing);
        bench.turnPage();
        rows->after = listingBodyContent(bench.listing);
    }
    return *rows;
}

void BM_RowsOneBookChange(benchmark::State& state) {
    RowsBench& bench = rowsBenchFor(static_cast<int>(state.range(0)));
    std::size_t splices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = std::make_unique<ListingRows>();
        rows->rebuild(bench.before, 5);
        ListingBodyContent next = bench.after;
        state.ResumeTiming();
        splices = rows->apply(std::move(next), 5).size();
        benchmark::DoNotOptimize(splices);
        // The fixture goes untimed.
        state.PauseTiming();
        rows.reset();
        state.ResumeTiming();
    }
    state.counters["splices"] = static_cast<double>(splices);
}
BENCHMARK(BM_RowsOneBookChange)->Arg(10'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RowsRebuild(benchmark::State& state) {
    RowsBench& bench = rowsBenchFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = std::make_unique<ListingRows>();
        rows->rebuild(bench.before, 5);
        ListingBodyContent next = bench.after;
        state.ResumeTiming();
        benchmark::DoNotOptimize(rows->rebuild(std::move(next), 5));
        state.PauseTiming();
        rows.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RowsRebuild)->Arg(10'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a listing build adds for the rows: the marks of the reading sections' blocks after the
// page turn, each section against the section of its id before (the listing build marks its
// entries and the tag sections the same way, and only the list the body shows). Second argument
// 1: with the entries' books handed over (copied here), as the section builds take them while
// they copy the entries; 0: taken here from the entries.
void BM_MarkSections(benchmark::State& state) {
    RowsBench& bench = rowsBenchFor(static_cast<int>(state.range(0)));
    const bool handed = state.range(1) != 0;
    const std::vector<ReadingSection>& before = bench.before.sections.get();
    const std::vector<ReadingSection>& after = bench.after.sections.get();
    std::size_t blocks = 0, kept = 0;
    for (auto _ : state) {
        blocks = kept = 0;
        for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
            const EntryBlocks marks =
                EntryBlocks::of(after[i].entries, &before[i].entries, &before[i].blocks,
                                handed ? after[i].blocks.books : std::vector<const catalog::Book*>{});
            blocks += marks.marks.size();
            for (std::size_t b = 0; b < marks.marks.size(); ++b) kept += marks.marks[b] == after[i].blocks.marks[b];
            benchmark::DoNotOptimize(marks.marks.data());
        }
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_MarkSections)->Args({10'000, 0})->Args({10'000, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first build after a start: a new listing over the same store, its reading texts not made yet.
void BM_FirstBuildWithSections(benchmark::State& state) {
    ListingBench& bench = benchFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BookListing fresh(bench.store, bench.clock, catalog::Calendar::inTimeZone("UTC"));
        benchmark::DoNotOptimize(fresh.readingSections().size());
        benchmark::DoNotOptimize(fresh.tagSections().size());
    }
}
BENCHMARK(BM_FirstBuildWithSections)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: GNU sort, case folded, of the same titles, as a process of its own.
void BM_PeerSortTitles(benchmark::State& state) {
    ListingBench& bench = benchFor(static_cast<int>(state.range(0)));
    const std::string file = bench.titles.string();
    char* argv[] = {const_cast<char*>("sort"), const_cast<char*>("-f"),        const_cast<char*>(file.c_str()),
                    const_cast<char*>("-o"),   const_cast<char*>("/dev/null"), nullptr};
    char locale[] = "LC_ALL=C.UTF-8";
    char* envp[] = {locale, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sort", nullptr, nullptr, argv, envp) != 0) {
            state.SkipWithError("sort could not be started");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("sort failed");
    }
}
BENCHMARK(BM_PeerSortTitles)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillary::shell

BENCHMARK_MAIN();
