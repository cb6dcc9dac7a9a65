// In-book search in the reader: the page of a hit, choosing a hit (marks, then the jump), a page
// chosen in the page browser and the window's find-in-book command.

#include "app/reader/pdf_search_highlights.h"
#include "app/reader/reader_view.h"
#include "app/web_reader/search_marks.h"
#include "core/catalog/reading/page_positions.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

namespace {

// Hits of page-based and Office books are pages of their PDF.
bool searchesPDFPages(catalog::BookFormat format) {
    return catalog::isPageBased(format) || catalog::isMicrosoftOffice(format);
}

}  // namespace

std::optional<std::int64_t> ReaderView::pageForHit(const catalog::TextSearchHit& hit) const {
    const catalog::Book book = currentBook();
    if (searchesPDFPages(book.format)) return hit.section;
    if (!book.webPages) return std::nullopt;
    return catalog::pageIndexForTextOffset(hit.path, hit.range.lowerBound, book.webPages->get());
}

void ReaderView::selectSearchHit(const catalog::TextSearchHit& hit, std::string_view query) {
    removeSearchMarks();
    const std::optional<std::int64_t> target = pageForHit(hit);
    if (!target) {
        changed();
        return;
    }
    const catalog::Book book = currentBook();
    if (!searchesPDFPages(book.format)) {
        web_reader::SearchMarks::shared().setMarks(bookFolder(), hit.path, search_->matchRanges(query, hit.path));
        goToPage(*target, std::nullopt, true, catalog::PageMove::jump);
        if (book.displayMode == catalog::ReadingDisplayMode::scroll)
            library_.setWebReadingPosition(book_.id, hit.path, hit.range.lowerBound);
        return;
    }
    const std::optional<catalog::PageVisibility>& visibility = state_.visibility;
    if (visibility && !visibility->isShown(*target)) {
        changed();
        return;
    }
    const std::int64_t position = visibility ? visibility->shownIndex(*target) : *target;
    if (state_.document) {
        if (const std::optional<PDFPage> page = state_.document->page(position)) {
            state_.pdfMarks = addSearchHighlights(query, *page);
            state_.paperMarks = searchMarks(state_.pdfMarks);
        }
    }
    goToPage(position, std::nullopt, true, catalog::PageMove::jump);
}

void ReaderView::selectSearchHitFromBrowser(const catalog::TextSearchHit& hit, std::string_view query) {
    selectSearchHit(hit, query);
    state_.showsPages = false;
    changed();
}

void ReaderView::selectPageFromBrowser(std::int64_t page, std::optional<std::string> anchor) {
    state_.showsPages = false;
    const std::optional<catalog::PageVisibility>& visibility = state_.visibility;
    if (visibility && !visibility->isShown(page)) {
        // The document leaves the page out: it loads again with every page and lands there.
        std::vector<std::int64_t> shown = geometry().pagesShown(state_.page);
        for (std::int64_t& position : shown) position = visibility->pageAt(position);
        state_.jumpBack.record(catalog::PageMove::jump, shown, page, jumpOrigin(state_.page));
        state_.showsHiddenPages = true;
        state_.pendingPage = page;
        changed();
        return;
    }
    goToPage(visibility ? visibility->shownIndex(page) : page, std::move(anchor), false, catalog::PageMove::jump);
}

automation::FindInBook ReaderView::findInBookValue(const ReaderPerform& perform) {
    automation::FindInBook value;
    value.inFront = state_.inFront;
    // The print choice is a dialog over the reader too.
    if (search_->available().get() == true && nothingPresented() && !state_.choosingPrintPages && !state_.loadFailed)
        value.open = [this, perform] { perform([this] { openSearch(true); }); };
    return value;
}

void ReaderView::setInFront(bool inFront) {
    if (state_.inFront == inFront) return;
    state_.inFront = inFront;
    changed();
}

}  // namespace quillary::reader
