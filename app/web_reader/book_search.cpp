/*
 * Answers searches in one open book by turning it into text sections and matching the query
 * against them. A search first gets the sections from loadSections, which hands out the held ones
 * or joins or starts a load. That load takes the page texts of a PDF from the worker; for other
 * books it reads the chapter index and then each chapter through loadWebText. The held sections,
 * the indices still missing and the running load are the shared state, and matchRanges only looks
 * at what is held.
 */
#include "app/web_reader/book_search.h"

#include <algorithm>
#include <utility>

#include "app/document_import/import/library_file_worker.h"
#include "app/web_reader/page_scripts.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/typography_style.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "app/web_reader/web_reader_log.h"
#include "app/web_reader/web_reader_view.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/json.h"
#include "core/formats/book_format.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader {

using catalog::TextSearchHit;
using catalog::TextSearchSection;

namespace {

// Takes its arguments by value so that the coroutine owns them: it runs on another executor, where
// references into the model or the caller's frame could outlive what they point to.
Task<std::vector<TextSearchHit>> bookSearchMatch(std::string query, std::vector<TextSearchSection> sections,
                                                 std::set<std::int64_t> excluded) {
    co_return catalog::TextSearch::hits(query, sections, excluded);
}

}  // namespace

// The functions keep references to the worker and the executor, so both must outlive these
// services and each copy a load makes of them. matchingExecutor stays null, which search reads as
// the shared thread pool.
BookSearchServices BookSearchServices::library(document_import::LibraryFileWorker& worker, Executor& mainExecutor) {
    BookSearchServices services;
    services.mainExecutor = &mainExecutor;
    services.hasSearchableText = [&worker](catalog::Book book) { return worker.hasSearchableText(std::move(book)); };
    services.pdfPageTexts = [&worker](catalog::Book book) { return worker.pdfPageTexts(std::move(book)); };
    services.loadPublication = [&worker](UUID bookID) { return worker.loadPublication(bookID); };
    services.bookFolder = [&worker](const UUID& bookID) { return worker.bookFolder(bookID); };
    services.loadWebText = [&mainExecutor](std::filesystem::path folder, std::string path) {
        // The namespace is spelled out because inside this member function the plain name would
        // find the field loadWebText.
        return web_reader::loadWebText(mainExecutor, std::move(folder), std::move(path));
    };
    return services;
}

BookSearch::BookSearch(catalog::Book book, BookSearchServices services)
    : book_(std::move(book)), services_(std::move(services)) {
    // Reads book_ because the parameter has been moved from by now.
    if (book_.format != catalog::BookFormat::pdf) available_.set(catalog::isWebPublication(book_.format));
}

Task<void> BookSearch::determineAvailability() {
    // Tests whether an answer is held, not what it says: a known false ends the call as well.
    if (available_.get()) co_return;
    const std::optional<bool> answer = co_await services_.hasSearchableText(book_);
    // The reader that asked may have gone with this model while the worker answered.
    if (isCancelled()) co_return;
    // Asked again because another call may have stored its answer during the wait. The first
    // answer stays.
    if (!available_.get()) available_.set(answer);
}

Task<std::vector<TextSearchSection>> BookSearch::loadSections() {
    // Held sections are enough only when no chapter is missing. Otherwise a call goes on to a
    // load, which gives the missing chapters another try.
    if (sections_.get() && missing_.get().empty()) co_return *sections_.get();
    Loading task = loading_.get();
    if (!task) {
        std::vector<std::int64_t> missing(missing_.get().begin(), missing_.get().end());
        // The load gets copies of the book, the services and the held sections, and as a static
        // function it reads nothing of this object while it runs.
        task = std::make_shared<SharedTask<Loaded>>(loadTexts(book_, services_, sections_.get(), std::move(missing)));
        loading_.set(task);
    }
    // The local pointer keeps the shared task alive after loading_ has been cleared by another
    // caller that waited for it.
    Loaded loaded = co_await *task;
    // Callers waiting for the same load all come through here. The first finds its task still in
    // loading_ and stores the result; the others find it gone and only return their copy, so they
    // cannot overwrite a newer load.
    if (loading_.get() == task) {
        loading_.set(nullptr);
        // A failed load stores no sections, so the next call starts again from nothing.
        sections_.set(loaded.sections);
        missing_.set(loaded.missing);
    }
    co_return loaded.sections.value_or(std::vector<TextSearchSection>());
}

Task<std::vector<TextSearchHit>> BookSearch::search(std::string query, std::set<std::int64_t> excluded) {
    std::vector<TextSearchSection> sections = co_await loadSections();
    // The load ran to its end and its result is stored, so only the matching is saved here.
    if (isCancelled()) co_return std::vector<TextSearchHit>();
    Executor& matching = services_.matchingExecutor ? *services_.matchingExecutor : ThreadPool::shared();
    co_return co_await on(matching, bookSearchMatch(std::move(query), std::move(sections), std::move(excluded)));
}

std::vector<catalog::TextRange> BookSearch::matchRanges(std::string_view query, std::string_view path) const {
    if (!sections_.get()) return {};
    for (const TextSearchSection& section : *sections_.get()) {
        // The first section with the path settles the answer, even when the query has no match in
        // it.
        if (section.path == path) return catalog::TextSearch::matches(query, section.text);
    }
    return {};
}

// Gives all pages of a PDF or no sections at all. For a web publication a chapter that could not
// be read still gets a section, and its index goes into missing.
Task<BookSearch::Loaded> BookSearch::loadTexts(catalog::Book book, BookSearchServices services,
                                               std::optional<std::vector<TextSearchSection>> sections,
                                               std::vector<std::int64_t> missing) {
    if (book.format == catalog::BookFormat::pdf) {
        const std::optional<std::vector<std::string>> texts = co_await services.pdfPageTexts(book);
        if (!texts) co_return Loaded{};
        std::vector<TextSearchSection> pages;
        pages.reserve(texts->size());
        // Pages all get the same path, so only their position in the list tells them apart.
        for (const std::string& text : *texts) pages.push_back({std::string(), text});
        co_return Loaded{std::move(pages), {}};
    }

    // attempt turns an exception into a value. A chapter index that cannot be read then ends as a
    // load without sections and does not throw into each waiting search.
    const Outcome<document_import::WebPublication> publication = co_await attempt(services.loadPublication(book.id));
    if (!publication) {
        log::failure(webReaderLog, log::Level::debug, "The book's chapter index was not read for search",
                     publication.error());
        co_return Loaded{};
    }
    std::vector<std::string> paths;
    for (const auto& chapter : publication.value().chapters) paths.push_back(chapter.path);
    const std::filesystem::path folder = services.bookFolder(book.id);

    // The held sections are reused only if the chapters are still the same in number and order;
    // this form of std::equal compares the lengths too. Held a, b, c against an index of a, c is a
    // fresh load, as old indices would point at other chapters.
    const bool retry = sections && std::equal(sections->begin(), sections->end(), paths.begin(), paths.end(),
                                              [](const TextSearchSection& section, const std::string& path) {
                                                  return section.path == path;
                                              });
    std::vector<TextSearchSection> base;
    std::vector<std::int64_t> toRead;
    if (retry) {
        base = std::move(*sections);
        // Only the missing chapters are read again, and the texts already held stay in base. The
        // bounds check keeps a stray index from reaching past its end.
        for (const std::int64_t index : missing) {
            if (index >= 0 && index < static_cast<std::int64_t>(base.size())) toRead.push_back(index);
        }
    } else {
        for (std::size_t index = 0; index < paths.size(); ++index) {
            // Each chapter gets its section before anything is read, so a section's index equals
            // the chapter's place in the book whatever fails later.
            base.push_back({paths[index], std::string()});
            toRead.push_back(static_cast<std::int64_t>(index));
        }
    }
    std::vector<std::string> readPaths;
    // readPaths runs parallel to toRead: with toRead 1 and 4, texts[0] belongs to chapter 1 and
    // texts[1] to chapter 4.
    for (const std::int64_t index : toRead) readPaths.push_back(paths[static_cast<std::size_t>(index)]);
    Executor& main = services.mainExecutor ? *services.mainExecutor : *Executor::current();
    const std::vector<std::optional<std::string>> texts =
        co_await loadChapterTexts(services.loadWebText, folder, std::move(readPaths), chapterBatchSize, main);

    // Collects the chapters without an answer. After a first load they make loadSections try once
    // more; after a retry the set is dropped, so the held sections then serve each search as they
    // are.
    std::set<std::int64_t> failed;
    for (std::size_t at = 0; at < toRead.size(); ++at) {
        const auto index = static_cast<std::size_t>(toRead[at]);
        // Asks whether there is an answer, not whether it has text: a chapter read as an empty
        // string counts as read and is not tried again.
        if (texts[at]) {
            base[index] = {paths[index], *texts[at]};
        } else {
            failed.insert(toRead[at]);
        }
    }
    // A retry's failures keep their empty text for good.
    co_return Loaded{std::move(base), retry ? std::set<std::int64_t>() : std::move(failed)};
}

Task<std::vector<std::optional<std::string>>> BookSearch::loadChapterTexts(ChapterTextLoader loader,
                                                                           std::filesystem::path folder,
                                                                           std::vector<std::string> paths,
                                                                           std::size_t batchSize, Executor& executor) {
    // One slot for each path, in the same order, empty until its text arrives. A slot left empty
    // is how a failure is reported.
    std::vector<std::optional<std::string>> results(paths.size());
    // At least 1, because a step of 0 would never move the loop on. Seven paths in batches of 3
    // are read as 0 to 2, 3 to 5 and then 6 alone.
    const std::size_t size = std::max<std::size_t>(batchSize, 1);
    for (std::size_t start = 0; start < paths.size(); start += size) {
        const std::size_t end = std::min(paths.size(), start + size);
        std::vector<TaskHandle<std::optional<std::string>>> batch;
        for (std::size_t index = start; index < end; ++index) {
            // The whole batch is started before the first wait below, which is what makes its
            // chapters load side by side.
            batch.push_back(spawn(executor, loader(folder, paths[index])));
        }
        for (std::size_t index = start; index < end; ++index) {
            // Waits in path order, whichever ends first. A loader that throws is logged and leaves
            // its own slot empty, and the others go on.
            Outcome<std::optional<std::string>> text = co_await attempt(batch[index - start]);
            if (text) {
                results[index] = std::move(text.value());
            } else {
                log::failure(webReaderLog, log::Level::debug, "A chapter's text was not read", text.error(),
                             {log::field("PATH", paths[index])});
            }
        }
    }
    co_return results;
}

// ---- loadWebText

const std::string& chapterTextScript() { return PageScripts::shared().chapterText; }

namespace {

// Set by the coordinator's callbacks and polled by loadWebText. It is held through a shared
// pointer, so each callback keeps it alive by itself.
struct ChapterLoadState {
    bool loaded = false;
    bool failed = false;
};

OffscreenWebViewOptions chapterTextViewOptions() {
    const PageScripts& scripts = PageScripts::shared();
    OffscreenWebViewOptions options;
    options.width = 600;
    options.height = 830;
    options.pageScripts = false;
    options.scripts.push_back({typographyUserScript(catalog::ReadingTypography()), UserScript::Time::documentEnd,
                               UserScript::Frames::mainFrame, UserScript::World::client});
    options.scripts.push_back(
        {scripts.fixedLayout, UserScript::Time::documentEnd, UserScript::Frames::mainFrame, UserScript::World::client});
    // Has to run at document start, in each frame and in the page's own world, to be in place
    // before content there could use WebRTC. The two scripts above wait for the document's end
    // because they work on the finished page.
    options.scripts.push_back({scripts.webRTCRemoval, UserScript::Time::documentStart, UserScript::Frames::allFrames,
                               UserScript::World::page});
    return options;
}

// Suspending here gives the main executor back between checks, so the view can go on loading and
// the callbacks can run.
Task<void> chapterTextPause() { co_await sleepFor(std::chrono::milliseconds(50)); }

}  // namespace

Task<std::optional<std::string>> loadWebText(Executor& mainExecutor, std::filesystem::path folder, std::string path) {
    // Everything below, from the coordinator to the view, belongs to the main executor, so the hop
    // comes first. The parameters are values and survive it.
    co_await hopTo(mainExecutor);
    auto state = std::make_shared<ChapterLoadState>();
    WebReaderCoordinator coordinator(WebReaderEnvironment::standard(mainExecutor));
    coordinator.external = false;
    coordinator.setPaginated(false);
    coordinator.setPageOffset(0);
    // Both callbacks and the scheme are in place before loadPage, so no end of the load can be
    // missed and the first request already finds its server.
    coordinator.failed = [state] { state->failed = true; };
    coordinator.finished = [state] { state->loaded = true; };
    OffscreenWebView view(mainExecutor, chapterTextViewOptions());
    view.serveScheme(std::string(PublicationScheme::scheme),
                     std::make_shared<PublicationScheme>(std::move(folder), false, mainExecutor));
    static_cast<document_import::PublicationPageCoordinator&>(coordinator).loadPage(view.view(), path);

    // Looks at the flags before each pause of 50 ms: a load that finishes after 120 ms is noticed
    // at about 150 ms. Running out of checks leaves both flags false, and the text stays empty.
    for (int check = 0; check < 100 && !state->loaded && !state->failed; ++check) {
        // A cancelled sleep does not end the wait.
        const Outcome<void> slept = co_await attempt(chapterTextPause());
        (void)slept;
    }
    std::optional<std::string> text;
    if (state->loaded && !state->failed) {
        // attempt keeps a failing script from throwing past the clean-up below. An answer that is
        // not a string also gives no text, but is not logged.
        const Outcome<Json> result = co_await attempt(view.evaluate(chapterTextScript(), UserScript::World::client));
        if (result && result.value().is_string()) {
            text = result.value().get<std::string>();
        } else if (!result) {
            log::failure(webReaderLog, log::Level::debug, "The chapter's text script failed", result.error(),
                         {log::field("PATH", path)});
        }
    }
    view.stopLoading();
    // The view is declared after the coordinator and so is destroyed first. The coordinator
    // therefore has to let go of it here, if it was bound at all.
    if (coordinator.boundView()) coordinator.tearDown(*coordinator.boundView());
    co_return text;
}

}  // namespace quillary::web_reader
