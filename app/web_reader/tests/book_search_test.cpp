// The in-book search model and its results list on a fake worker and a fake chapter loader, on a
// manual loop with a virtual clock.

#include <gtest/gtest.h>

#include <map>

#include "app/web_reader/book_search.h"
#include "app/web_reader/book_search_results.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"

namespace quillary::web_reader::book_search_test {
namespace {

using catalog::Book;
using catalog::BookFormat;
using catalog::TextRange;
using catalog::TextSearchHit;
using catalog::TextSearchSection;
using namespace std::chrono_literals;

// The worker and the chapter reader, counting what the model asks of them.
struct FakeLibrary {
    explicit FakeLibrary(ManualExecutor& executor) : loop(executor) {}
    ManualExecutor& loop;
    std::optional<bool> searchable = true;
    int availabilityCalls = 0;
    // One string per page; nullopt plays a PDF that cannot be read.
    std::optional<std::vector<std::string>> pages = std::vector<std::string>{"alpha beta", "gamma alpha"};
    int pageLoads = 0;
    std::vector<std::string> chapters{"a.xhtml", "b.xhtml", "c.xhtml"};
    bool indexFails = false;
    int indexLoads = 0;
    std::map<std::string, std::string> texts{{"a.xhtml", "one alpha"}, {"b.xhtml", "two"}, {"c.xhtml", "alpha three"}};
    // Counted per path, so a test can tell a retry of one chapter from a reload of the whole book.
    std::map<std::string, int> chapterReads;
    int running = 0;
    // The highest number of chapter reads that were open at the same time.
    int mostRunning = 0;

    // The coroutines are static and take the library as a pointer: parameters are kept in the
    // coroutine frame, whereas the captures of a lambda coroutine would go with the lambda.
    static Task<std::optional<bool>> answer(FakeLibrary* library) {
        co_await sleepFor(10ms);
        // Counted after the pause, unlike the loads below, so the number shows answers finished
        // rather than questions asked.
        ++library->availabilityCalls;
        co_return library->searchable;
    }
    static Task<std::optional<std::vector<std::string>>> pageTexts(FakeLibrary* library) {
        ++library->pageLoads;
        co_await sleepFor(10ms);
        co_return library->pages;
    }
    static Task<document_import::WebPublication> publication(FakeLibrary* library) {
        ++library->indexLoads;
        co_await sleepFor(1ms);
        // Fails after the pause, so the error reaches a caller that is already waiting.
        if (library->indexFails) throw std::runtime_error("unreadable index");
        document_import::WebPublication result;
        for (const std::string& path : library->chapters) result.chapters.push_back({path, path, std::nullopt});
        co_return result;
    }
    // The path is taken by value because it is used again after the pause, when a caller's string
    // could be gone.
    static Task<std::optional<std::string>> chapter(FakeLibrary* library, std::string path) {
        ++library->chapterReads[path];
        ++library->running;
        // Taken before the pause: reads that overlap are all counted in running by then, while
        // reads made one after another would leave the maximum at 1.
        library->mostRunning = std::max(library->mostRunning, library->running);
        co_await sleepFor(50ms);
        --library->running;
        const auto found = library->texts.find(path);
        // A path without a text plays an unreadable chapter; tests erase an entry to make a read
        // fail.
        if (found == library->texts.end()) co_return std::nullopt;
        co_return found->second;
    }

    // The loading services capture this library, so it must outlive the models built from them.
    BookSearchServices services() {
        BookSearchServices result;
        result.mainExecutor = &loop;
        // Matching shares the main loop, which keeps the order of steps fixed and the test on one
        // thread.
        result.matchingExecutor = &loop;
        result.hasSearchableText = [this](Book) { return answer(this); };
        result.pdfPageTexts = [this](Book) { return pageTexts(this); };
        result.loadPublication = [this](UUID) { return publication(this); };
        result.bookFolder = [](const UUID&) { return std::filesystem::path("/library/Books/BOOK"); };
        result.loadWebText = [this](std::filesystem::path, std::string path) { return chapter(this, path); };
        return result;
    }
};

// A random id each time, so two books in one test stay distinct.
Book bookOf(BookFormat format) { return Book::create(UUID::random(), "Title", "Author", 2, {}, format); }

class BookSearchTest : public ::testing::Test {
protected:
    ManualExecutor loop_;
    // Declared after the loop, because it binds a reference to it on construction.
    FakeLibrary library_{loop_};

    std::shared_ptr<BookSearch> make(BookFormat format) {
        return std::make_shared<BookSearch>(bookOf(format), library_.services());
    }
    std::vector<TextSearchHit> search(BookSearch& model, std::string query, std::set<std::int64_t> excluded = {}) {
        TaskHandle<std::vector<TextSearchHit>> handle =
            spawn(loop_, model.search(std::move(query), std::move(excluded)));
        // Runs until nothing is left to do, moving the virtual clock past the pauses, so the
        // result is ready on the next line.
        loop_.run();
        return handle.result();
    }
    static std::vector<std::string> texts(const BookSearch& model) {
        std::vector<std::string> result;
        // value() throws when no sections are loaded, so call this after a search that succeeded.
        for (const TextSearchSection& section : model.sections().get().value()) result.push_back(section.text);
        return result;
    }
};

TEST_F(BookSearchTest, AvailabilityFollowsTheFormatAndAsksTheWorkerOnlyForPDFs) {
    struct Case {
        BookFormat format;
        std::optional<bool> available;
    };
    // The PDF case expects nullopt: its answer is unknown until the worker has been asked, while
    // the other formats are settled on construction.
    for (const Case& c : {Case{BookFormat::cbz, false}, Case{BookFormat::png, false}, Case{BookFormat::docx, false},
                          Case{BookFormat::epub, true}, Case{BookFormat::text, true}, Case{BookFormat::pdf, {}}}) {
        auto model = make(c.format);
        EXPECT_EQ(model->available().get(), c.available) << static_cast<int>(c.format);
        if (c.format != BookFormat::pdf) {
            spawn(loop_, model->determineAvailability());
            loop_.run();
            EXPECT_EQ(model->available().get(), c.available);
        }
    }
    // The loop builds a PDF model but does not ask it, so a count of 0 covers both construction
    // and the calls for the other formats.
    EXPECT_EQ(library_.availabilityCalls, 0);

    // A PDF whose file cannot be examined stays unknown, and the next call asks again.
    auto pdf = make(BookFormat::pdf);
    library_.searchable = std::nullopt;
    int told = 0;
    Subscription subscription = pdf->available().observe([&](const std::optional<bool>&) { ++told; });
    spawn(loop_, pdf->determineAvailability());
    loop_.run();
    EXPECT_EQ(pdf->available().get(), std::nullopt);
    EXPECT_EQ(told, 0);  // nothing over nothing tells nobody
    library_.searchable = true;
    spawn(loop_, pdf->determineAvailability());
    loop_.run();
    EXPECT_EQ(pdf->available().get(), true);
    EXPECT_EQ(told, 1);
    // The answer is known now, so this third call must not reach the worker; the count stays at
    // the failed question plus the successful one.
    spawn(loop_, pdf->determineAvailability());
    loop_.run();
    EXPECT_EQ(library_.availabilityCalls, 2);
}

// The worker's answer does not stop for a cancelled caller, as the file worker's does not.
Task<std::optional<bool>> uncancelledAnswer(SharedTask<std::optional<bool>> answer) { co_return co_await answer; }

TEST_F(BookSearchTest, AnAvailabilityQuestionCancelledBeforeItsAnswerChangesNothing) {
    BookSearchServices services = library_.services();
    // One shared task stands for the worker's job: cancelling the model's wait for it leaves the
    // job itself running to its end.
    SharedTask<std::optional<bool>> answer(FakeLibrary::answer(&library_));
    services.hasSearchableText = [answer](Book) { return uncancelledAnswer(answer); };
    BookSearch model(bookOf(BookFormat::pdf), services);
    TaskHandle<void> asking = spawn(loop_, model.determineAvailability());
    // Runs what is due without moving the clock, so the model is left waiting inside the worker's
    // 10 ms pause when the cancel comes.
    loop_.runReady();
    // The reader goes (and its model with it, in the application) while the worker answers.
    asking.cancel();
    loop_.run();
    // The count proves that the answer, true, was really produced; the model still shows nullopt
    // because the cancelled caller must not store it.
    EXPECT_EQ(library_.availabilityCalls, 1);
    EXPECT_EQ(model.available().get(), std::nullopt);
}

TEST_F(BookSearchTest, TwoSearchesStartedWithNothingLoadedCauseOneLoad) {
    auto model = make(BookFormat::pdf);
    int sectionWrites = 0;
    int loadingWrites = 0;
    int missingWrites = 0;
    Subscription subscription = model->sections().observe([&](const auto&) { ++sectionWrites; });
    Subscription loading = model->loading().observe([&](const auto&) { ++loadingWrites; });
    Subscription missing = model->missing().observe([&](const auto&) { ++missingWrites; });
    // Both searches are queued before the loop runs, so neither can find sections left by the
    // other; the second has to join the first one's load.
    auto first = spawn(loop_, model->search("alpha", {}));
    auto second = spawn(loop_, model->search("gamma", {}));
    loop_.run();
    EXPECT_EQ(library_.pageLoads, 1);
    ASSERT_EQ(first.result().size(), 2u);
    EXPECT_EQ(first.result()[0].section, 0);
    EXPECT_EQ(first.result()[1].section, 1);
    // In "gamma alpha" the word follows five letters and a space, so it covers 6 to 11, the end
    // excluded.
    EXPECT_EQ(first.result()[1].range, (TextRange{6, 11}));
    EXPECT_EQ(second.result().size(), 1u);
    EXPECT_EQ(sectionWrites, 1);
    EXPECT_EQ(loadingWrites, 2);  // the task, then none; the second search joined it silently
    EXPECT_EQ(missingWrites, 0);  // empty over empty
    EXPECT_EQ(model->loading().get(), nullptr);
    // Loaded sections are kept: no further load, and the excluded pages are left out.
    EXPECT_EQ(search(*model, "alpha", {0}).size(), 1u);
    EXPECT_EQ(library_.pageLoads, 1);
    // PDF sections carry an empty path, as pages have no chapter file.
    EXPECT_EQ(model->sections().get()->at(0).path, "");
}

TEST_F(BookSearchTest, ACancelledSearchWaitsForTheLoadAndGivesNoHits) {
    auto model = make(BookFormat::pdf);
    auto cancelled = spawn(loop_, model->search("alpha", {}));
    // Lets the search start its load and stop in the 10 ms pause, so the cancel hits a load under
    // way and not a search still to begin.
    loop_.runReady();
    cancelled.cancel();
    loop_.run();
    EXPECT_TRUE(cancelled.result().empty());
    EXPECT_TRUE(model->sections().get().has_value());  // the load went on and stays
    // Finds both hits in the sections that the cancelled search's load left behind, hence still
    // one page load.
    EXPECT_EQ(search(*model, "alpha").size(), 2u);
    EXPECT_EQ(library_.pageLoads, 1);
}

TEST_F(BookSearchTest, AFailingChapterIsReadOnceMoreAndThenKeepsItsEmptyText) {
    auto model = make(BookFormat::epub);
    // Without its text the chapter's read answers nullopt, which counts as a failed read and not
    // as an error of the whole book.
    library_.texts.erase("b.xhtml");
    EXPECT_EQ(search(*model, "alpha").size(), 2u);
    EXPECT_EQ(texts(*model), (std::vector<std::string>{"one alpha", "", "alpha three"}));
    // Missing chapters are noted by section index, so "b.xhtml", second in the list, is 1. Its
    // section stays in place with an empty text, which keeps the indices of later chapters right.
    EXPECT_EQ(model->missing().get(), (std::set<std::int64_t>{1}));

    // The non-empty missing set makes this search load again: the index a second time, then the
    // failed chapter alone, since "a.xhtml" stays at one read.
    EXPECT_EQ(search(*model, "two").size(), 0u);
    EXPECT_EQ(library_.chapterReads["b.xhtml"], 2);
    EXPECT_EQ(library_.chapterReads["a.xhtml"], 1);
    // Cleared although the retry failed too; an empty set is what stops further attempts.
    EXPECT_TRUE(model->missing().get().empty());
    EXPECT_EQ(texts(*model), (std::vector<std::string>{"one alpha", "", "alpha three"}));

    // No third attempt, and no load at all from now on.
    library_.texts["b.xhtml"] = "two";
    // The chapter could be read now, but its kept empty text is searched, so the word is not
    // found.
    EXPECT_EQ(search(*model, "two").size(), 0u);
    EXPECT_EQ(library_.chapterReads["b.xhtml"], 2);
    EXPECT_EQ(library_.indexLoads, 2);
}

TEST_F(BookSearchTest, ARetryThatFindsTheChapterListChangedReadsEveryChapterAnew) {
    auto model = make(BookFormat::epub);
    library_.texts.erase("b.xhtml");
    search(*model, "alpha");
    // The failed read left a missing chapter, so the next search fetches the index again and meets
    // this list. Old texts sit at old indices ("c.xhtml" moves from 2 to 1), so none are carried
    // over.
    library_.chapters = {"a.xhtml", "c.xhtml", "d.xhtml"};
    library_.texts["d.xhtml"] = "alpha four";
    EXPECT_EQ(search(*model, "alpha").size(), 3u);
    EXPECT_EQ(library_.chapterReads["a.xhtml"], 2);
    EXPECT_EQ(library_.chapterReads["c.xhtml"], 2);
    EXPECT_EQ(library_.chapterReads["d.xhtml"], 1);
    // Still the one failed read from the first load: the chapter is no longer listed, so it is not
    // tried again.
    EXPECT_EQ(library_.chapterReads["b.xhtml"], 1);
    EXPECT_EQ(model->sections().get()->at(2).path, "d.xhtml");

    // Without missing chapters nothing reloads, so a rebuilt publication goes unnoticed.
    auto complete = make(BookFormat::epub);
    search(*complete, "alpha");
    // Noted after a load without failures, to compare with the count once the chapter list has
    // been swapped.
    const int loads = library_.indexLoads;
    library_.chapters = {"z.xhtml"};
    search(*complete, "alpha");
    EXPECT_EQ(library_.indexLoads, loads);
}

TEST_F(BookSearchTest, MatchRangesEmptyQueriesAndAtMostThreeChapterLoadsAtOnce) {
    library_.chapters.clear();
    for (int index = 0; index < 8; ++index) {
        const std::string path = "c" + std::to_string(index) + ".xhtml";
        library_.chapters.push_back(path);
        // Full-width letters and hiragana, so the queries below match only if width and kana type
        // are folded.
        library_.texts[path] = "Ｓｅａｒｃｈ in chapter " + std::to_string(index) + " ひらがな";
    }
    auto model = make(BookFormat::epub);
    // matchRanges answers from loaded sections and starts no load itself, as the index count on
    // the next line shows.
    EXPECT_TRUE(model->matchRanges("search", "c0.xhtml").empty());  // before any search
    EXPECT_EQ(library_.indexLoads, 0);
    // A query of nothing but white space has no hits, yet it still loads the book: the counts
    // below are checked before any other search.
    EXPECT_TRUE(search(*model, " \n\t ").empty());
    EXPECT_EQ(library_.mostRunning, 3);
    EXPECT_EQ(library_.chapterReads.size(), 8u);
    EXPECT_EQ(search(*model, "search").size(), 8u);
    EXPECT_EQ(model->matchRanges("search", "c3.xhtml"), (std::vector<TextRange>{{0, 6}}));
    // Six full-width letters, twelve characters of " in chapter ", one digit and a space put the
    // kana at 20; four of them end at 24. The katakana query finds the hiragana text.
    EXPECT_EQ(model->matchRanges("ヒラガナ", "c3.xhtml"), (std::vector<TextRange>{{20, 24}}));
    EXPECT_TRUE(model->matchRanges("search", "nowhere.xhtml").empty());
    // Eight chapters in batches of three: 50 ms each, three batches.
    EXPECT_EQ(loop_.elapsed(), 1ms + 3 * 50ms);
}

TEST_F(BookSearchTest, AnUnreadableBookGivesNoHitsAndTheNextSearchTriesAgain) {
    auto pdf = make(BookFormat::pdf);
    library_.pages = std::nullopt;
    EXPECT_TRUE(search(*pdf, "alpha").empty());
    // The sections stay unset after a failure, rather than becoming an empty list, and that is
    // what lets the next search load again.
    EXPECT_FALSE(pdf->sections().get().has_value());
    library_.pages = std::vector<std::string>{"alpha"};
    EXPECT_EQ(search(*pdf, "alpha").size(), 1u);
    EXPECT_EQ(library_.pageLoads, 2);

    auto web = make(BookFormat::epub);
    library_.indexFails = true;
    // The index load throws here, where the PDF's answered nullopt; both must reach the caller as
    // an empty result and not as an exception.
    EXPECT_TRUE(search(*web, "alpha").empty());
    EXPECT_FALSE(web->sections().get().has_value());
    library_.indexFails = false;
    EXPECT_EQ(search(*web, "alpha").size(), 2u);
}

// ---- Results

class BookSearchResultsTest : public BookSearchTest {
protected:
    std::vector<TextSearchHit> selected_;
    // The list gets a page lookup with a gap: section 1 has no page, the others have their index
    // plus one. The callback writes to the fixture, so the list must not outlive it.
    std::unique_ptr<BookSearchResults> results(std::shared_ptr<BookSearch> model) {
        return std::make_unique<BookSearchResults>(
            std::move(model), loop_,
            [](const TextSearchHit& hit) -> std::optional<std::int64_t> {
                if (hit.section == 1) return std::nullopt;
                return hit.section + 1;
            },
            [this](const TextSearchHit& hit) { selected_.push_back(hit); });
    }
};

TEST_F(BookSearchResultsTest, AQueryChangedWithinTheDelayStartsNoSearchForTheEarlierText) {
    auto list = results(make(BookFormat::pdf));
    list->setKey({"gamma", {}});
    // The state changes as soon as the key is set, before the delay has passed or a search has
    // begun.
    EXPECT_EQ(list->state(), BookSearchResults::State::searching);
    loop_.advance(150ms);
    list->setKey({"alpha", {}});
    // The clock stands at 300 ms. The first key's 200 ms delay would have ended at 200, the second
    // key's ends at 350, so no load may have started.
    loop_.advance(150ms);
    EXPECT_EQ(library_.pageLoads, 0);  // the first run was cancelled before its pause ended
    EXPECT_EQ(list->state(), BookSearchResults::State::searching);
    loop_.run();
    EXPECT_EQ(library_.pageLoads, 1);
    ASSERT_TRUE(list->hits().get().has_value());
    EXPECT_EQ(list->hits().get()->size(), 2u);
    // The second key came at 150 ms; its 200 ms delay and the 10 ms page load end at 360 ms. A
    // delay counted from the first key would end sooner.
    EXPECT_EQ(loop_.elapsed(), 150ms + 200ms + 10ms);

    // The same key again changes nothing; a new excluded set searches again.
    list->setKey({"alpha", {}});
    EXPECT_EQ(list->state(), BookSearchResults::State::hits);
    // The excluded sections belong to the key, so the same text with another set is a new search.
    list->setKey({"alpha", {0}});
    EXPECT_EQ(list->state(), BookSearchResults::State::searching);
    loop_.run();
    EXPECT_EQ(list->hits().get()->size(), 1u);
    EXPECT_EQ(list->hits().get()->front().section, 1);

    list->setKey({"   ", {}});
    loop_.run();
    // A blank query ends in noResults, not in a state of its own.
    EXPECT_EQ(list->state(), BookSearchResults::State::noResults);
}

TEST_F(BookSearchResultsTest, AResultOvertakenDuringItsSearchIsDropped) {
    auto list = results(make(BookFormat::pdf));
    list->setKey({"gamma", {}});
    // The delay ends at 200 ms and the load runs until 210, so at 205 the first run is past its
    // delay and waits for pages.
    loop_.advance(205ms);  // its load is under way
    list->setKey({"alpha", {}});
    // Moves to 211 ms, just past the end of the load, while the second key's delay lasts until
    // 405. Hits shown now could come from the overtaken run alone.
    loop_.advance(6ms);  // the load ends; the first run's hits must not show
    EXPECT_EQ(list->state(), BookSearchResults::State::searching);
    loop_.run();
    EXPECT_EQ(list->hits().get()->size(), 2u);
    // Cancelling the first run did not stop its load, and the second run searches the pages it
    // brought.
    EXPECT_EQ(library_.pageLoads, 1);
}

TEST_F(BookSearchResultsTest, RowsHeaderAndSnippetRangeAreExact) {
    library_.pages = std::vector<std::string>{"Ça va, 😀 alpha!", "alpha", "x alpha"};
    auto list = results(make(BookFormat::pdf));
    // Upper case on purpose: the pages hold "alpha", so the three hits also show that case is
    // ignored.
    list->setKey({"ALPHA", {}});
    loop_.run();
    ASSERT_EQ(list->hits().get()->size(), 3u);
    EXPECT_EQ(list->header(), "3 results (in page order)");
    EXPECT_EQ(BookSearchResults::header(1), "1 result (in page order)");

    const BookSearchResults::Row first = list->row(list->hits().get()->at(0));
    EXPECT_EQ(first.pageLine, "Page 1");
    EXPECT_EQ(first.snippet, "Ça va, 😀 alpha!");
    // "Ça va, 😀 " is 10 UTF-16 units and 13 bytes.
    EXPECT_EQ(list->hits().get()->at(0).snippet.match, (TextRange{10, 15}));
    // Ç takes one UTF-16 unit but two bytes, and the emoji two units but four bytes; these three
    // extra bytes turn unit 10 into byte 13, and five plain letters end at 18.
    EXPECT_EQ(first.match, (ByteRange{13, 18}));
    EXPECT_TRUE(first.enabled);

    // This hit is on section 1, for which the fixture's lookup has no page: the row is still
    // listed, but without a page line and disabled.
    const BookSearchResults::Row second = list->row(list->hits().get()->at(1));
    EXPECT_EQ(second.pageLine, std::nullopt);
    EXPECT_FALSE(second.enabled);
    // Choosing a disabled row must not call the selection callback.
    list->choose(1);
    EXPECT_TRUE(selected_.empty());
    // The argument is a position in the hit list; here it equals the section, as each page has one
    // hit.
    list->choose(2);
    ASSERT_EQ(selected_.size(), 1u);
    EXPECT_EQ(selected_[0].section, 2);
}

TEST(SnippetMatchBytesTest, BoundsOutsideOrInsideACharacterGiveNoRange) {
    struct Case {
        std::string text;
        TextRange match;
        std::optional<ByteRange> bytes;
    };
    // Text bounds count UTF-16 units, results count bytes. Empty, reversed, negative and too long
    // ranges give none. In "😀x" unit 1 lies between the emoji's two surrogates and has no byte
    // position, while unit 2 is byte 4. In "äöü" each letter is one unit and two bytes, so 1–2
    // becomes 2–4.
    const std::vector<Case> cases{
        {"abc", {0, 3}, ByteRange{0, 3}}, {"abc", {1, 1}, std::nullopt}, {"abc", {2, 1}, std::nullopt},
        {"abc", {1, 4}, std::nullopt},    {"😀x", {1, 3}, std::nullopt},  {"😀x", {2, 3}, ByteRange{4, 5}},
        {"äöü", {1, 2}, ByteRange{2, 4}}, {"", {0, 1}, std::nullopt},    {"ab", {-1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snippetMatchBytes({c.text, c.match}), c.bytes) << c.text << " " << c.match.lowerBound;
    }
}

}  // namespace
}  // namespace quillary::web_reader::book_search_test
