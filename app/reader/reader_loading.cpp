// The reader's two loading tasks: the load (a PDF, or a web book's publication with its measured
// pages and contents) keyed by LoadKey, and the chapter texts of a web book read in scroll mode.
// Each applies its result only while it is still wanted: after every wait it checks its
// cancellation (a newer key, the reader gone) before it writes the state.

#include <algorithm>
#include <exception>

#include "app/reader/reader_view.h"
#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/log.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

namespace {

constexpr log::Domain loadingLog("reader");

Task<LoadedPDF> openLoadedPDF(std::filesystem::path file, std::set<std::int64_t> hidden) {
    co_return LoadedPDF::open(file, hidden);
}

std::vector<std::string> loadingChapterPaths(const document_import::WebPublication& publication) {
    std::vector<std::string> paths;
    paths.reserve(publication.chapters.size());
    for (const auto& chapter : publication.chapters) paths.push_back(chapter.path);
    return paths;
}

}  // namespace

Task<void> ReaderView::loadTask(LoadKey key) {
    if (isUnavailable()) co_return;
    state_.loadFailed = false;
    changed();
    const catalog::BookFormat format = book_.format;
    if (!catalog::isPageBased(format) && !catalog::isMicrosoftOffice(format))
        co_await webLoad(std::move(key));
    else
        co_await pdfLoad(std::move(key));
}

Task<void> ReaderView::webLoad(LoadKey key) {
    (void)key;
    const std::shared_ptr<bool> alive = alive_;
    const catalog::ReadingTypography typography = this->typography();
    std::optional<document_import::WebPublication> loaded;
    try {
        Task<document_import::WebPublication> reading = library_.worker().loadPublication(book_.id);
        loaded = co_await std::move(reading);
    } catch (const Cancelled&) {
        co_return;
    } catch (const std::exception& error) {
        if (!*alive || isCancelled()) co_return;
        log::info(loadingLog, "The book's publication could not be read",
                  {log::book(book_.id), log::field("reason", error.what())});
        if (!state_.publication) state_.loadFailed = true;
        changed();
        co_return;
    }
    if (!*alive || isCancelled() || this->typography() != typography) co_return;

    const std::vector<std::string> paths = loadingChapterPaths(*loaded);
    if (!state_.publication) {
        const std::set<std::string> pathSet(paths.begin(), paths.end());
        const catalog::Book book = currentBook();
        const bool keeps = book.webPages && !book.webPages->empty() &&
                           std::all_of(book.webPages->begin(), book.webPages->end(), [&](const auto& page) {
                               return pathSet.contains(std::string(page.path.view()));
                           });
        if (!keeps) {
            std::vector<catalog::PublicationPage> provisional;
            provisional.reserve(loaded->chapters.size());
            for (const auto& chapter : loaded->chapters)
                provisional.push_back(catalog::PublicationPage{chapter.path, 0, 0, chapter.fixedLayout});
            library_.setWebPages(book_.id, provisional, paths, false, false);
        }
        const auto fixed = std::find_if(loaded->chapters.begin(), loaded->chapters.end(),
                                        [](const auto& chapter) { return chapter.fixedLayout.has_value(); });
        if (fixed != loaded->chapters.end() && currentBook().displayMode != catalog::ReadingDisplayMode::pages)
            library_.setDisplayMode(book_.id, catalog::ReadingDisplayMode::pages);
        state_.page = currentBook().currentPage;
        state_.publication = *loaded;
    } else {
        state_.paginating = true;
    }
    state_.laidOut = false;
    changed();

    std::optional<document_import::PublicationLayout> layout;
    try {
        Task<document_import::PublicationLayout> measuring = library_.worker().publicationLayout(currentBook(), false);
        layout = co_await std::move(measuring);
    } catch (const Cancelled&) {
        if (!*alive) co_return;
        state_.paginating = false;
        changed();
        co_return;
    } catch (const std::exception& error) {
        if (!*alive) co_return;
        log::info(loadingLog, "The book's pages could not be measured",
                  {log::book(book_.id), log::field("reason", error.what())});
        state_.paginating = false;
        if (!isCancelled() && !state_.publication) state_.loadFailed = true;
        changed();
        co_return;
    }
    if (!*alive) co_return;
    if (isCancelled() || this->typography() != typography) {
        state_.paginating = false;
        changed();
        co_return;
    }
    library_.setWebPages(book_.id, layout->pages, paths, true, false);
    state_.laidOut = true;
    state_.contents = layout->contents;
    const bool fixedPage = std::any_of(layout->pages.begin(), layout->pages.end(),
                                       [](const auto& page) { return page.fixedLayout.has_value(); });
    if (fixedPage && currentBook().displayMode != catalog::ReadingDisplayMode::pages)
        library_.setDisplayMode(book_.id, catalog::ReadingDisplayMode::pages);
    state_.page = currentBook().currentPage;
    state_.paginating = false;
    changed();
}

Task<void> ReaderView::pdfLoad(LoadKey key) {
    const std::shared_ptr<bool> alive = alive_;
    const std::map<UUID, layout::TextLayoutPolicy>& layouts = library_.textLayouts().get();
    std::optional<layout::TextLayoutPolicy> textLayout;
    if (auto found = layouts.find(book_.id); found != layouts.end()) textLayout = found->second;
    const std::set<std::int64_t> hidden = key.hidden;

    if (state_.document) {
        const bool sameLayout = book_.format != catalog::BookFormat::pptx ||
                                (state_.documentTextLayout && state_.documentTextLayout == textLayout);
        if (sameLayout && state_.loadedHidden && *state_.loadedHidden == hidden) co_return;
    }

    std::filesystem::path file;
    if (catalog::isMicrosoftOffice(book_.format)) {
        std::optional<std::filesystem::path> pages;
        try {
            Task<std::optional<std::filesystem::path>> rendering = library_.ensureDocumentPages(currentBook(), false);
            pages = co_await std::move(rendering);
        } catch (const Cancelled&) {
            co_return;
        }
        if (!*alive || isCancelled()) co_return;
        if (!pages) {
            state_.pagesFailed = true;
            changed();
            co_return;
        }
        file = *pages;
    } else {
        file = library_.fileURL(book_);
    }

    Executor& pool = environment_.pool ? *environment_.pool : ThreadPool::shared();
    Task<LoadedPDF> opening = on(pool, openLoadedPDF(file, hidden));
    LoadedPDF loaded = co_await std::move(opening);
    if (!*alive || isCancelled()) co_return;
    applyLoadedPDF(std::move(loaded), hidden, textLayout);

    // The contents also after a failed open; a newer load may have replaced the document
    // meanwhile and asks for its own.
    Task<std::vector<document_import::ContentsEntry>> reading = library_.worker().pdfContents(currentBook());
    std::vector<document_import::ContentsEntry> contents = co_await std::move(reading);
    if (!*alive) co_return;
    state_.contents = std::move(contents);
    changed();
}

void ReaderView::applyLoadedPDF(LoadedPDF loaded, const std::set<std::int64_t>& hidden,
                                std::optional<layout::TextLayoutPolicy> textLayout) {
    // The real page to keep across a reload.
    const std::int64_t keep = state_.document ? realPage(state_.page) : currentBook().currentPage;
    state_.visibility = loaded.visibility;
    state_.loadedHidden = hidden;
    const std::int64_t last = loaded.document ? std::max<std::int64_t>(0, loaded.document->pageCount() - 1) : 0;
    auto position = [&](std::int64_t page) {
        return std::min(state_.visibility ? state_.visibility->shownIndex(page) : page, last);
    };
    state_.page = std::max<std::int64_t>(position(keep), 0);
    state_.requestedPage.reset();
    if (state_.pendingPage) {
        const std::int64_t pending = *state_.pendingPage;
        state_.pendingPage.reset();
        state_.page = std::max<std::int64_t>(position(pending), 0);
    }
    removeSearchMarks();
    state_.document = loaded.document;
    state_.documentTextLayout = textLayout;
    state_.pdfPageAspect = loaded.pageAspect;
    if (!state_.document) {
        state_.loadFailed = true;
        state_.document.reset();
    }
    changed();
}

Task<void> ReaderView::scrollChaptersTask(bool wanted) {
    const std::shared_ptr<bool> alive = alive_;
    if (!wanted) {
        if (state_.scrollChapters) {
            state_.scrollChapters.reset();
            changed();
        }
        co_return;
    }
    try {
        Task<std::vector<document_import::ScrollChapter>> reading = library_.worker().scrollChapters(currentBook());
        std::vector<document_import::ScrollChapter> chapters = co_await std::move(reading);
        if (!*alive || isCancelled()) co_return;
        state_.scrollChapters = std::move(chapters);
    } catch (const Cancelled&) {
        co_return;
    } catch (const std::exception& error) {
        if (!*alive || isCancelled()) co_return;
        log::info(loadingLog, "The book's chapters could not be read for scrolling",
                  {log::book(book_.id), log::field("reason", error.what())});
        state_.loadFailed = true;
    }
    changed();
}

}  // namespace quillary::reader
