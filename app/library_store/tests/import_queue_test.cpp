/*
 * Covers the way files take before importFiles runs: opened files are gathered for a quiet moment,
 * picked files and packages are queued at once, and a loop works through the queue one request at
 * a time, asking first when a request is large. The helpers act on the store through main_ and
 * advance() moves its virtual time, so the delays are exact and cost no real waiting. Alongside
 * the catalog, the tests follow fileAccess_, where access started for a file has to be stopped
 * again however its request ends, and hookCalls_, which counts requests for the library window.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <utility>

#include "app/library_store/tests/import_fixture.h"
#include "app/library_store/tests/support/store_internals.h"

namespace quillary::library_store::testing {
namespace {

using namespace std::chrono_literals;
using document_import::ImportFailure;

// Jobs for the file worker wait here while held, so an import can be kept in flight.
class GatedExecutor final : public Executor {
public:
    explicit GatedExecutor(Executor& target) : target_(target) {}
    // While held, jobs are kept in order of arrival and the caller goes on as usual, so the store
    // sees an import that has started but does not finish.
    void enqueue(Job job) override {
        if (held_) {
            waiting_.push_back(job);
        } else {
            target_.enqueue(job);
        }
    }
    // Timers bypass the gate: delays and polling go on while the worker's jobs are held.
    TimerService& timers() override { return target_.timers(); }
    void hold() { held_ = true; }
    void release() {
        // The gate opens before the kept jobs are passed on, and exchange() empties waiting_
        // first. A job that arrives during the loop then goes straight to the target and cannot
        // change the list being walked.
        held_ = false;
        for (Job job : std::exchange(waiting_, {})) target_.enqueue(job);
    }

private:
    Executor& target_;
    bool held_ = false;
    std::deque<Job> waiting_;
};

class ImportQueueTest : public ImportFixture {
protected:
    // Numbers start at 1, so sources("ten", 10) gives ten1.txt to ten10.txt.
    std::vector<URL> sources(const std::string& prefix, int count) {
        std::vector<URL> urls;
        for (int n = 1; n <= count; ++n) urls.push_back(source(prefix + std::to_string(n) + ".txt"));
        return urls;
    }
    // An import package holding `files` (each a small text file) and the manifest text.
    URL package(const std::string& name, const std::vector<std::string>& files, const std::string& manifest) {
        // The ending of the folder's name is what makes openURLs() treat it as a package and not
        // as a file to import.
        const std::filesystem::path folder = folder_.path() / "Sources" / (name + ".quillaryimport");
        std::filesystem::create_directories(folder);
        for (const std::string& file : files) std::ofstream(folder / file) << "Packaged text.\n";
        std::ofstream(folder / "manifest.json") << manifest;
        return *URL::fileURL(folder);
    }
    void openFiles(const std::vector<URL>& urls) {
        onMain([&] { store_->openURLs(urls); });
    }
    // Stands for the file picker: the request goes into the queue without a gathering time and, by
    // default, shows no book afterwards.
    void pick(const std::vector<URL>& urls, bool opensBook = false) {
        onMain([&] { store_->enqueueImport(urls, std::nullopt, opensBook); });
    }
    void answer(bool confirmed) {
        onMain([&] { store_->resolveImportConfirmation(confirmed); });
    }
    // Runs what is ready, then lets virtual time pass.
    void advance(std::chrono::milliseconds duration) {
        // Work that is ready has to run before time moves, or a timer it is about to set would
        // start counting too late. The second run carries out what the expired timers woke. With
        // 0ms this simply finishes everything that need not wait.
        main_.runReady();
        main_.advance(duration);
        main_.runReady();
    }
    std::vector<std::string> titlesInCatalog() const {
        std::vector<std::string> result;
        for (const catalog::Book& book : store_->catalog().books) result.push_back(book.title);
        return result;
    }
    // The books converted so far, by file name.
    std::vector<std::string> convertedNames() const {
        // Names are in order of conversion and include files whose conversion then failed, since
        // the fixture notes the path first.
        std::vector<std::string> names;
        for (const auto& path : converted_) names.push_back(path.filename().string());
        return names;
    }
};

// Fixes the limit from both sides: nine files in one request run unasked, ten do not.
TEST_F(ImportQueueTest, NineFilesImportAtOnceAndTenWaitForConfirmation) {
    LibraryStore& store = importingStore();
    pick(sources("nine", 9));
    advance(0ms);
    EXPECT_EQ(store.catalog().books.size(), 9u);
    EXPECT_FALSE(store.importConfirmation().get());
    EXPECT_FALSE(store.processingImportRequests().get());
    EXPECT_TRUE(internals(store).activeImportURLs.get().empty());

    int asked = 0;
    // Adds 1 when a request appears and 0 when it is cleared, so asked counts the questions and
    // not the changes.
    Subscription watch = store.importConfirmation().observe([&](const auto& request) { asked += request.has_value(); });
    const std::vector<URL> ten = sources("ten", 10);
    const std::vector<URL> behind = sources("behind", 1);
    pick(ten);
    pick(behind);
    advance(0ms);
    ASSERT_TRUE(store.importConfirmation().get());
    EXPECT_EQ(store.importConfirmation().get()->urls, ten);
    EXPECT_EQ(asked, 1);
    // Nothing runs while the person is asked; the request behind waits.
    EXPECT_EQ(store.catalog().books.size(), 9u);
    // The request in question has already left the queue, so only the one behind it is still
    // listed.
    ASSERT_EQ(store.importRequests().get().size(), 1u);
    EXPECT_EQ(store.importRequests().get()[0].urls, behind);
    EXPECT_FALSE(store.processingImportRequests().get());

    // Forgets the first nine conversions, so that the order checked below starts with the
    // confirmed request.
    converted_.clear();
    answer(true);
    advance(0ms);
    EXPECT_EQ(asked, 1);  // never asked again
    EXPECT_FALSE(store.importConfirmation().get());
    // 9 from the first request, 10 confirmed and 1 from behind: the answer also sets the loop
    // going again for what was waiting.
    EXPECT_EQ(store.catalog().books.size(), 20u);
    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n) expected.push_back("ten" + std::to_string(n) + ".txt");
    expected.push_back("behind1.txt");
    EXPECT_EQ(convertedNames(), expected);  // the confirmed request first
    EXPECT_TRUE(store.importRequests().get().empty());
    EXPECT_FALSE(store.bookOpenRequest().get());  // picked files never show a book
    EXPECT_EQ(hookCalls_, 0);
    EXPECT_TRUE(fileAccess_.balanced());
    EXPECT_EQ(fileAccess_.starts.size(), 20u);
}

TEST_F(ImportQueueTest, DecliningStopsTheFilesAccessAndLetsTheNextRequestRun) {
    LibraryStore& store = importingStore();
    const std::vector<URL> many = sources("many", 12);
    // Has to be set before pick(), because access is started when the request is queued, not when
    // its files are imported.
    fileAccess_.refused.insert(many[3]);  // never started, so never stopped
    pick(many);
    pick(sources("next", 2));
    advance(0ms);
    ASSERT_TRUE(store.importConfirmation().get());
    // 12 files less the refused one. The request remembers which files it was granted, and only
    // those may be stopped later.
    EXPECT_EQ(store.importConfirmation().get()->accessed.size(), 11u);
    // 11 files of the request in question and 2 of the one still waiting are held at the same
    // time.
    EXPECT_EQ(fileAccess_.held().size(), 13u);

    answer(false);
    EXPECT_FALSE(store.importConfirmation().get());
    // Checked before advance(): declining gives up access on the spot, while the next request
    // still holds its own until the loop runs.
    EXPECT_EQ(fileAccess_.stops.size(), 11u);
    advance(0ms);
    EXPECT_EQ(titlesInCatalog(), (std::vector<std::string>{"next1", "next2"}));
    EXPECT_TRUE(fileAccess_.balanced());
    // An answer with nothing pending (the alert's dismissal) does nothing.
    answer(false);
    advance(0ms);
    EXPECT_EQ(store.catalog().books.size(), 2u);
}

TEST_F(ImportQueueTest, OpenedFilesAreGatheredUntilAQuietMomentOfFourTenthsOfASecond) {
    LibraryStore& store = importingStore();
    const URL a = source("a.txt");
    const URL b = source("b.txt");
    const URL c = source("c.txt");
    std::optional<std::chrono::nanoseconds> delivered;
    // Keeps the moment of the first delivery only. Later changes of the queue, such as the request
    // being taken out, do not overwrite it.
    Subscription watch = store.importRequests().observe([&](const auto& queue) {
        if (!queue.empty() && !delivered) delivered = main_.elapsed();
    });
    const auto start = main_.elapsed();

    openFiles({a});
    advance(300ms);
    // b is new, so the wait starts again at 300 ms. Likewise c starts it again at 600 ms, which
    // puts the delivery at 600 + 400 = 1000 ms.
    openFiles({b, a});  // a again within the gathering: held once
    advance(300ms);
    openFiles({c});
    ASSERT_TRUE(store.sharedImport().get());
    EXPECT_EQ(store.sharedImport().get()->urls, (std::vector<URL>{a, b, c}));
    EXPECT_TRUE(store.sharedImport().get()->opensBook);
    // Reaches 999 ms after the start, one short of the delivery, so the next step of 1 ms shows
    // the exact limit.
    advance(399ms);
    EXPECT_FALSE(delivered);
    advance(1ms);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered - start, 1000ms);  // 0.4 s after the last file
    EXPECT_FALSE(store.sharedImport().get());
    EXPECT_FALSE(internals(store).sharedImportTask);
    EXPECT_EQ(titlesInCatalog(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(hookCalls_, 1);
    ASSERT_TRUE(store.bookOpenRequest().get());
    // Three books came in but one is shown, the first of the request.
    EXPECT_EQ(store.bookOpenRequest().get()->bookID, store.catalog().books[0].id);
    EXPECT_TRUE(fileAccess_.balanced());
    // a was opened twice but its access was started once, as a second start would lack its stop.
    EXPECT_EQ(fileAccess_.starts, (std::vector<URL>{a, b, c}));
}

TEST_F(ImportQueueTest, AnOpeningThatAddsNothingDoesNotDelayAndNonFileURLsAreIgnored) {
    LibraryStore& store = importingStore();
    const URL a = source("a.txt");
    const auto start = main_.elapsed();
    std::optional<std::chrono::nanoseconds> delivered;
    Subscription watch = store.importRequests().observe([&](const auto& queue) {
        if (!queue.empty() && !delivered) delivered = main_.elapsed();
    });
    openFiles({a});
    advance(300ms);
    // a is already gathered and the other URL is not a file, so nothing is added and the wait that
    // began at 0 ms keeps running. It ends 100 ms from here, at 400 ms and not at 700 ms.
    openFiles({a, *URL::parse("https://x/y")});
    advance(100ms);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered - start, 400ms);
    EXPECT_EQ(store.catalog().books.size(), 1u);

    // Only other URLs: nothing gathered, no access started, no delivery pending.
    openFiles({*URL::parse("https://x/y"), *URL::parse("mailto:a@b.c")});
    EXPECT_FALSE(store.sharedImport().get());
    EXPECT_FALSE(internals(store).sharedImportTask);
    EXPECT_EQ(fileAccess_.starts, std::vector<URL>{a});
    EXPECT_EQ(main_.pendingTimers(), 0u);
}

TEST_F(ImportQueueTest, AFileWaitingBeingConfirmedOrImportedIsNotOpenedAgainButAPickedOneIs) {
    LibraryStore& store = importingStore();
    const std::vector<URL> many = sources("many", 10);
    // Ten files bring up the question, which holds the loop still so that each stage of waiting
    // can be looked at.
    pick(many);
    advance(0ms);
    ASSERT_TRUE(store.importConfirmation().get());

    // Being confirmed: ignored.
    openFiles({many[4]});
    EXPECT_FALSE(store.sharedImport().get());

    // Waiting in the queue as an opened request (the loop stands still while the person is asked).
    const URL waiting = source("waiting.txt");
    // The first opening is gathered and queued after 400 ms. The second finds the file in a queued
    // request that opens a book, and is dropped.
    openFiles({waiting});
    advance(400ms);
    ASSERT_EQ(store.importRequests().get().size(), 1u);
    EXPECT_TRUE(store.importRequests().get()[0].opensBook);
    openFiles({waiting});
    EXPECT_FALSE(store.sharedImport().get());

    // Queued only by the picker: opening it imports it again.
    const URL picked = source("picked.txt");
    pick({picked});
    // The queued request for this file came from the picker and would show no book, so it does not
    // stand in for the opening.
    openFiles({picked});
    ASSERT_TRUE(store.sharedImport().get());
    EXPECT_EQ(store.sharedImport().get()->urls, std::vector<URL>{picked});

    answer(false);
    advance(400ms);
    // The ten declined files are gone. picked comes twice, first from the picker's request and
    // then from the opening, which was still being gathered when the question was answered.
    EXPECT_EQ(titlesInCatalog(), (std::vector<std::string>{"waiting", "picked", "picked"}));
    EXPECT_TRUE(fileAccess_.balanced());
}

TEST_F(ImportQueueTest, AnAutomationImportStillRunningKeepsTheLoopPollingAndItsFilesAreNotOpenedAgain) {
    GatedExecutor gate(main_);
    // Set before the store is made, so that the store's worker jobs go through the gate from the
    // start.
    workers_ = &gate;
    LibraryStore& store = importingStore();
    const URL automated = source("automated.txt");
    const URL opened = source("opened.txt");

    gate.hold();
    // Calls importFiles directly, past the request queue. Its job stays in the gate, which keeps
    // isImporting true.
    auto automation = spawn(main_, store.importFiles({automated}));
    main_.runReady();
    ASSERT_TRUE(store.isImporting().get());
    openFiles({opened});
    advance(400ms);
    EXPECT_TRUE(store.processingImportRequests().get());
    // The loop has taken the opened request but cannot import it yet. The file of the direct call
    // is not in this set, which belongs to the queue's own request.
    EXPECT_EQ(internals(store).activeImportURLs.get(), std::set<URL>{opened});
    // Opening a file that is being imported is ignored.
    openFiles({opened});
    EXPECT_FALSE(store.sharedImport().get());

    // The loop looks again every 30 ms while the other import runs.
    for (int poll = 0; poll < 5; ++poll) {
        advance(30ms);
        EXPECT_TRUE(store.processingImportRequests().get());
        // One timer after every round: each look sets the next one and they do not pile up.
        EXPECT_EQ(main_.pendingTimers(), 1u);
    }
    EXPECT_EQ(convertedNames(), std::vector<std::string>{});
    gate.release();
    main_.runReady();
    ASSERT_TRUE(automation.isDone());
    EXPECT_EQ(automation.result().size(), 1u);
    // The loop learns that the other import has ended only at its next look, so up to 30 ms more
    // have to pass.
    advance(30ms);
    EXPECT_FALSE(store.processingImportRequests().get());
    EXPECT_EQ(convertedNames(), (std::vector<std::string>{"automated.txt", "opened.txt"}));
    ASSERT_TRUE(store.bookOpenRequest().get());
    // books[0] is the automated file; the book to show is the first of the opened request, at
    // index 1.
    EXPECT_EQ(store.bookOpenRequest().get()->bookID, store.catalog().books[1].id);
    EXPECT_TRUE(fileAccess_.balanced());
}

TEST_F(ImportQueueTest, APackageIsQueuedAtOnceAndTheOtherFiles0Point4SecondsLater) {
    LibraryStore& store = importingStore();
    const URL file = source("loose.txt");
    // Three entries name two files, since "./one.txt" leads to the same file as "one.txt". The
    // request keeps all three places but has one metadata entry per URL, so the title "Again" is
    // not used.
    const URL pack = package("Course", {"one.txt", "two.txt"},
                             R"({"version":1,"open":true,"books":[{"file":"one.txt","title":"First"},)"
                             R"({"file":"two.txt","tags":["course"]},{"file":"./one.txt","title":"Again"}]})");
    openFiles({file, pack});
    ASSERT_EQ(store.importRequests().get().size(), 1u);
    // Refers into the queue, so it is read before advance() lets the loop take the request out.
    const BookImportRequest& request = store.importRequests().get()[0];
    ASSERT_EQ(request.urls.size(), 3u);
    EXPECT_EQ(request.urls[0], request.urls[2]);                     // a file named twice is imported twice
    EXPECT_EQ(request.metadata.at(request.urls[0]).title, "First");  // the first entry's metadata wins
    // Access is held for the package folder as a whole, not for the files inside it.
    EXPECT_EQ(request.accessed, std::vector<URL>{pack});
    // The window is asked for when the package is queued, before any of its books is imported.
    EXPECT_EQ(hookCalls_, 1);
    ASSERT_TRUE(store.sharedImport().get());
    EXPECT_EQ(store.sharedImport().get()->urls, std::vector<URL>{file});

    advance(0ms);
    EXPECT_EQ(titlesInCatalog(), (std::vector<std::string>{"First", "two", "First"}));
    ASSERT_TRUE(store.bookOpenRequest().get());
    EXPECT_EQ(store.bookOpenRequest().get()->bookID, store.catalog().books[0].id);
    EXPECT_EQ(store.catalog().tags.size(), 1u);
    advance(400ms);
    EXPECT_EQ(titlesInCatalog(), (std::vector<std::string>{"First", "two", "First", "loose"}));
    EXPECT_EQ(hookCalls_, 2);
    // loose.txt is delivered as a request of its own, so its book, the fourth, replaces the
    // package's first book as the one to show.
    EXPECT_EQ(store.bookOpenRequest().get()->bookID, store.catalog().books[3].id);
    EXPECT_TRUE(fileAccess_.balanced());
}

TEST_F(ImportQueueTest, TheSamePackageTwiceIsQueuedTwiceAndOnlyOpenShowsABook) {
    LibraryStore& store = importingStore();
    const URL closed = package("Closed", {"book.txt"}, R"({"version":1,"books":[{"file":"book.txt"}]})");
    std::vector<std::optional<BookOpenRequest>> shown;
    // observe() reports changes and not the value already there; the checks for an empty list
    // below depend on that.
    Subscription watch = store.bookOpenRequest().observe([&](const auto& request) { shown.push_back(request); });
    // Packages are not gathered, so the repeat is not dropped as it would be for a plain file.
    openFiles({closed, closed});
    EXPECT_EQ(store.importRequests().get().size(), 2u);
    advance(0ms);
    EXPECT_EQ(store.catalog().books.size(), 2u);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(hookCalls_, 0);

    // Opening a package whose books all fail shows nothing, though the window was asked for.
    const URL failing = package("Failing", {"bad.txt"}, R"({"version":1,"open":true,"books":[{"file":"bad.txt"}]})");
    // Planned failures are found by the exact path. The package's files arrive with links in the
    // path resolved, so the failure is filed under the canonical form.
    failConversion(*URL::fileURL(std::filesystem::canonical(failing.path() / "bad.txt")), ImportFailure::invalidText());
    openFiles({failing});
    advance(0ms);
    EXPECT_EQ(hookCalls_, 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(store.errorMessage().get(), std::string("This file could not be added:\nbad.txt\n") + generalExplanation);
    EXPECT_TRUE(fileAccess_.balanced());

    // The same book shown twice is two requests that differ.
    const URL open = package("Open", {"book.txt"}, R"({"version":1,"open":true,"books":[{"file":"book.txt"}]})");
    openFiles({open});
    advance(0ms);
    openFiles({open});
    advance(0ms);
    ASSERT_EQ(shown.size(), 2u);
    // Both openings import book.txt anew, so an observer sees a change each time and the second
    // book is shown too.
    EXPECT_NE(shown[0], shown[1]);
}

// Each manifest breaks one rule. The whole package is refused on the first failure, its access is
// given back at once, and the reason stands below a common heading.
TEST_F(ImportQueueTest, EveryManifestFailureIsExplainedAndNothingOfThePackageIsQueued) {
    LibraryStore& store = importingStore();
    const std::string heading = "The import package could not be read.\n";
    const std::pair<std::string, std::string> table[] = {
        {"{not json", "manifest.json is missing or is not valid JSON."},
        {R"({"version":2,"books":[]})", "Its manifest version is not supported."},
        {R"({"version":1,"books":[]})", "Its manifest lists no books."},
        // The name is text: its "%@" and "%s" stay as they are.
        {R"({"version":1,"books":[{"file":"../100%@ %s.txt"}]})",
         "“../100%@ %s.txt” is missing or outside the package."},
        {R"({"version":1,"books":[{"file":"one.txt"}],"tagColors":{"Bad %@":"#12345"}})",
         "The color for “Bad %@” is not #RRGGBB."},
    };
    int n = 0;
    for (const auto& [manifest, sentence] : table) {
        // The counter gives every manifest a folder of its own, Broken1 to Broken5. one.txt is
        // present in each, so the last row fails for its five-digit color and not for a missing
        // book.
        const URL pack = package("Broken" + std::to_string(++n), {"one.txt"}, manifest);
        openFiles({pack});
        EXPECT_EQ(store.errorMessage().get(), heading + sentence) << manifest;
        EXPECT_TRUE(store.importRequests().get().empty());
        EXPECT_TRUE(fileAccess_.balanced()) << manifest;
    }
    // A package folder without a manifest, and one that is not there at all.
    std::filesystem::create_directories(folder_.path() / "Sources" / "Empty.QuillaryImport");
    for (const URL& pack : {*URL::fileURL(folder_.path() / "Sources" / "Empty.QuillaryImport"),
                            *URL::fileURL(folder_.path() / "Sources" / "Gone.quillaryimport")}) {
        // Both folders lead to the same sentence, so the message is replaced first; otherwise the
        // second check could pass on what the first one left.
        onMain([&] { store.showMessage("Cleared."); });
        openFiles({pack});
        EXPECT_EQ(store.errorMessage().get(), heading + "manifest.json is missing or is not valid JSON.");
    }
    // Lets the gathering time run out, so a package wrongly taken for a plain file would show up
    // in the catalog by now.
    advance(400ms);
    EXPECT_TRUE(store.catalog().books.empty());
    EXPECT_FALSE(store.sharedImport().get());
    EXPECT_EQ(hookCalls_, 0);
    EXPECT_TRUE(fileAccess_.balanced());
    EXPECT_EQ(LibraryStore::manifestFailureExplanation(std::make_exception_ptr(std::runtime_error("x"))),
              "manifest.json is missing or is not valid JSON.");
}

TEST_F(ImportQueueTest, AFailedLoadDropsTheQueuedRequestsAndALaterRequestLoadsAgain) {
    // The broken database has to be in place before the store first loads, which the first pick()
    // below brings about.
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "library.sqlite") << "not a database, not at all";
    LibraryStore& store = makeStore();
    const std::vector<URL> first = sources("first", 3);
    pick(first);
    pick(sources("second", 1));
    advance(0ms);
    EXPECT_TRUE(store.loadFailed().get());
    EXPECT_FALSE(store.isReady().get());
    EXPECT_TRUE(store.importRequests().get().empty());
    EXPECT_FALSE(store.processingImportRequests().get());
    EXPECT_EQ(store.errorMessage().get(), LibraryStore::loadFailedMessage);
    // 3 files of the first request and 1 of the second: dropping a request has to stop its access
    // just as importing it would.
    EXPECT_EQ(fileAccess_.stops.size(), 4u);
    EXPECT_TRUE(fileAccess_.balanced());
    EXPECT_TRUE(converted_.empty());

    // With the broken file gone the next load finds no database and starts an empty library. A
    // failed load is not final, so the third request makes the store try again and is then
    // imported.
    std::filesystem::remove(root_ / "library.sqlite");
    pick(sources("third", 1));
    advance(0ms);
    EXPECT_TRUE(store.isReady().get());
    EXPECT_EQ(titlesInCatalog(), std::vector<std::string>{"third1"});
    EXPECT_TRUE(fileAccess_.balanced());
}

}  // namespace
}  // namespace quillary::library_store::testing
