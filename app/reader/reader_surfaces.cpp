// The reader's content area: which surface fills it, what each surface is given, the paged
// contents' layout and scrubber, and the print task.

#include "app/reader/reader_surfaces.h"

#include <algorithm>
#include <cstdint>

#include "app/reader/reader_view.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

namespace {

bool isWordFormat(catalog::BookFormat format) {
    return format == catalog::BookFormat::doc || format == catalog::BookFormat::docx;
}

std::string documentIdentity(const std::shared_ptr<const PDFDocument>& document) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(document.get()));
}

}  // namespace

ReadingSurfaceChoice ReaderView::readingSurface() const {
    const catalog::Book book = currentBook();
    const bool scroll = book.displayMode == catalog::ReadingDisplayMode::scroll;
    if (state_.loadFailed) return {ReadingSurfaceRow::unavailable, {}};
    if (state_.document) {
        const std::string identity = documentIdentity(state_.document);
        if (isWordFormat(book_.format) && scroll)
            return {state_.wordScrollFailed ? ReadingSurfaceRow::pageDisplay : ReadingSurfaceRow::wordScroll, identity};
        return {scroll ? ReadingSurfaceRow::pdfScroll : ReadingSurfaceRow::pdfPages, identity};
    }
    if (state_.publication && book.webPages && state_.page >= 0 &&
        state_.page < static_cast<std::int64_t>(book.webPages->size())) {
        const std::string external = state_.external ? "true" : "false";
        if (!scroll) return {ReadingSurfaceRow::webPages, external};
        if (state_.scrollChapters) return {ReadingSurfaceRow::webScroll, "scroll-" + external};
    }
    return {ReadingSurfaceRow::opening, {}};
}

page_turn::PageTurnAnimation ReaderView::pdfPageTurnAnimation() const {
    if (state_.reduceMotion) return page_turn::PageTurnAnimation::instant;
    return page_turn::pageTurnAnimationFromRawValue(state_.animationPreference)
        .value_or(page_turn::PageTurnAnimation::instant);
}

page_turn::PageTurnAnimation ReaderView::webPageTurnAnimation() const {
    if (state_.reduceMotion) return page_turn::PageTurnAnimation::instant;
    const std::optional<page_turn::PageTurnAnimation> stored =
        page_turn::pageTurnAnimationFromRawValue(state_.animationPreference);
    if (stored == page_turn::PageTurnAnimation::slideOnePage)
        return state_.pairShift ? page_turn::PageTurnAnimation::slideOnePage : page_turn::PageTurnAnimation::slide;
    return stored.value_or(page_turn::PageTurnAnimation::instant);
}

std::filesystem::path ReaderView::bookFolder() const { return library_.root() / "Books" / book_.id.uuidString(); }

PDFScrollSurface ReaderView::pdfScrollSurface(const ReaderPerform& perform) {
    PDFScrollSurface surface;
    surface.document = state_.document;
    if (state_.visibility) surface.hiddenPages = state_.visibility->hiddenPages();
    surface.initialPage = state_.page;
    surface.requestedPage = state_.requestedPage;
    surface.requestID = state_.requestID;
    surface.contentTapped = [this, perform] { perform([this] { toggleControls(); }); };
    surface.pageChanged = [this, perform](std::int64_t page) {
        perform([this, page] {
            if (page != state_.page) surfacePageChanged(page);
        });
    };
    surface.searchMarks = state_.paperMarks;
    return surface;
}

PDFReaderSurface ReaderView::pdfPagesSurface(GraphicsSize size, const ReaderPerform& perform) {
    ReaderGeometry geometry = this->geometry();
    geometry.webPages = nullptr;  // the PDF's layout never reads them; the catalog's list may go
    PDFReaderSurface surface;
    surface.document = state_.document;
    surface.initialPage = state_.page;
    surface.usesSpread = geometry.pdfUsesSpread(size);
    surface.direction = state_.direction;
    surface.requestedPage = state_.requestedPage;
    surface.requestID = state_.requestID;
    surface.coverIsSinglePage = state_.coverIsSinglePage;
    surface.immediate = state_.instantRequest;
    surface.animation = pdfPageTurnAnimation();
    surface.sliding = geometry.slidesOnePage();
    if (state_.visibility) surface.hiddenPages = state_.visibility->hiddenPages();
    surface.contentTapped = [this, perform] { perform([this] { toggleControls(); }); };
    surface.contentTappedAt = [this, perform](GraphicsPoint point) {
        perform([this, point] { contentTapped(point.x, point.y); });
    };
    surface.zoomChanged = [this, perform](bool zoomed) { perform([this, zoomed] { setPDFZoomed(zoomed); }); };
    surface.searchMarks = state_.paperMarks;
    if (state_.showsThickness) {
        surface.bookLayout = [geometry, size](std::int64_t position) {
            return std::optional<page_turn::ReaderThickness::Layout>(geometry.pdfBookLayout(position, size));
        };
    }
    surface.pageChanged = [this, perform](std::int64_t page) {
        perform([this, page] {
            if (page != state_.page) surfacePageChanged(page);
        });
    };
    return surface;
}

web_reader::WordScrollSurface ReaderView::wordScrollSurface(const ReaderPerform& perform) {
    const catalog::Book book = currentBook();
    web_reader::WordScrollSurface surface;
    surface.source = library_.fileURL(book);
    surface.document = state_.document;
    surface.page = state_.page;
    if (book.scrollPosition && book.scrollPosition->path.view() == "word" && book.scrollPosition->offset == state_.page)
        surface.textOffset = book.scrollPosition->textOffset;
    surface.requestID = state_.requestID;
    surface.tapped = [this, perform] { perform([this] { toggleControls(); }); };
    surface.failed = [this, perform] { perform([this] { wordScrollDidFail(); }); };
    surface.changed = [this, perform](std::int64_t page, std::int64_t offset) {
        perform([this, page, offset] { wordPositionChanged(page, offset); });
    };
    return surface;
}

web_reader::WebReaderSurface ReaderView::webScrollSurface(const ReaderPerform& perform) {
    const catalog::Book book = currentBook();
    web_reader::WebReaderSurface surface;
    surface.folder = bookFolder();
    if (state_.publication && !state_.publication->chapters.empty()) {
        surface.path = state_.publication->chapters.front().path;
    } else if (book.webPages && !book.webPages->empty()) {
        surface.path = (*book.webPages)[0].path;
    }
    surface.external = state_.external;
    surface.typography = book.typography;
    surface.failed = [this, perform] { perform([this] { webSurfaceFailed(); }); };
    surface.pathChanged = [](const std::string&) {};
    surface.animation = page_turn::PageTurnAnimation::instant;
    surface.contentTapped = [this, perform] { perform([this] { toggleControls(); }); };
    surface.contentTappedAt = [this, perform](double x, double y) { perform([this, x, y] { contentTapped(x, y); }); };
    surface.pageSelected = [](const std::string&, std::int64_t) {};
    surface.layoutChanged = [](const std::string&, const document_import::ChapterMeasurement&) {};
    surface.linkSelected = [this, perform](const std::string& path, const std::optional<std::string>& anchor) {
        perform([&] { linkSelected(path, anchor); });
    };
    surface.scrollChapters = state_.scrollChapters;
    if (book.scrollPosition) {
        surface.scrollPosition = book.scrollPosition;
    } else if (book.webPages && state_.page >= 0 && state_.page < static_cast<std::int64_t>(book.webPages->size())) {
        surface.scrollPosition = (*book.webPages)[static_cast<std::size_t>(state_.page)];
    }
    surface.scrollAnchor = state_.scrollAnchor;
    surface.requestID = state_.requestID;
    surface.scrollChanged = [this, perform](const std::string& path, std::int64_t offset) {
        perform([&] { scrollPositionChanged(path, offset); });
    };
    return surface;
}

web_reader::WebSpreadSurface ReaderView::webPagesSurface(GraphicsSize size, const ReaderPerform& perform) {
    const catalog::Book book = currentBook();
    const ReaderGeometry geometry = this->geometry();
    web_reader::WebSpreadSurface surface;
    surface.folder = bookFolder();
    surface.pages = geometry.webPagesAt(state_.page, size);
    surface.external = state_.external;
    surface.typography = book.typography;
    surface.animation = webPageTurnAnimation();
    surface.direction = state_.direction;
    surface.forward = state_.pageForward;
    surface.immediate = state_.instantRequest;
    surface.contentTappedAt = [this, perform](GraphicsPoint point) {
        perform([this, point] { contentTapped(point.x, point.y); });
    };
    surface.contentTapped = [this, perform] { perform([this] { toggleControls(); }); };
    surface.failed = [this, perform] { perform([this] { webSurfaceFailed(); }); };
    surface.pageSelected = [this, perform](const std::string& path, std::int64_t page) {
        perform([&] { goToWebPosition(path, page); });
    };
    surface.layoutChanged = [this, perform](const std::string& path,
                                            const document_import::ChapterMeasurement& measurement) {
        perform([&] { chapterMeasured(path, measurement); });
    };
    surface.linkSelected = [this, perform](const std::string& path, const std::optional<std::string>& anchor) {
        perform([&] { spreadLinkSelected(path, anchor); });
    };
    const std::int64_t previous = previousPosition();
    if (previous < state_.page) surface.previousPages = geometry.webPagesAt(previous, size);
    const std::int64_t next = nextPosition();
    if (next < shownPageCount()) surface.nextPages = geometry.webPagesAt(next, size);
    surface.pageTurned = [this, perform](bool forward) { perform([this, forward] { turnPage(forward, false); }); };
    surface.curlCommitted = [this, perform](bool forward) { perform([this, forward] { turnPage(forward, true); }); };
    surface.marginChanged = [this, perform](GraphicsColor colour) {
        perform([this, colour] { marginChanged(colour); });
    };
    surface.spread = geometry.webUsesSpread(size);
    if (state_.showsThickness && book.webPages) {
        // The list is shared with the catalog's copy, so the layout keeps reading this one.
        ReaderGeometry own = geometry;
        surface.bookLayout = [own, pages = *book.webPages,
                              size](const std::vector<catalog::PublicationPage>& shown) mutable
            -> std::optional<page_turn::ReaderThickness::Layout> {
            if (shown.empty()) return std::nullopt;
            const std::vector<catalog::PublicationPage>& list = pages.get();
            const auto found = std::find(list.begin(), list.end(), shown.front());
            if (found == list.end()) return std::nullopt;
            own.webPages = &list;
            return own.webBookLayout(&list, found - list.begin(), size);
        };
    } else {
        surface.bookLayout = [](const std::vector<catalog::PublicationPage>&) {
            return std::optional<page_turn::ReaderThickness::Layout>();
        };
    }
    return surface;
}

PagedContent ReaderView::pdfPagedContent(GraphicsSize size) const {
    const ReaderGeometry geometry = this->geometry();
    PagedContent content;
    content.layout = geometry.pdfBookLayout(state_.page, size);
    const bool pages = currentBook().displayMode == catalog::ReadingDisplayMode::pages;
    if (state_.showsThickness && pages && !state_.pdfZoomed) {
        page_turn::ThicknessScrubber::Values values;
        values.layout = content.layout;
        values.size = size;
        values.visible = geometry.pdfPagesShown(state_.page, size);
        values.total = state_.document ? state_.document->pageCount() : 0;
        values.book = displayedBook();
        values.direction = state_.direction;
        values.pageMap = pageMap();
        content.scrubber = std::move(values);
    }
    return content;
}

PagedContent ReaderView::webPagedContent(GraphicsSize size) const {
    const ReaderGeometry geometry = this->geometry();
    PagedContent content;
    content.layout = geometry.webBookLayout(geometry.webPages, state_.page, size);
    if (state_.showsThickness) {
        page_turn::ThicknessScrubber::Values values;
        values.layout = content.layout;
        values.size = size;
        values.visible = geometry.webPagesShown(state_.page, size);
        values.total = currentBook().pageCount;
        values.book = displayedBook();
        values.direction = state_.direction;
        values.pageMap = pageMap();
        content.scrubber = std::move(values);
    }
    return content;
}

page_turn::ThicknessScrubber::Actions ReaderView::scrubberActions(const ReaderPerform& perform) {
    page_turn::ThicknessScrubber::Actions actions;
    actions.select = [this, perform](std::int64_t position) {
        perform([this, position] { goToPage(position, std::nullopt, true, catalog::PageMove::jump); });
    };
    actions.turn = [this, perform](bool forward) { perform([this, forward] { scrubberTurn(forward); }); };
    return actions;
}

void ReaderView::wordPositionChanged(std::int64_t position, std::int64_t textOffset) {
    if (position < 0) return;
    state_.page = position;
    library_.setWordReadingPosition(book_.id, realPage(position), textOffset);
    changed();
}

void ReaderView::wordScrollDidFail() {
    state_.wordScrollFailed = true;
    state_.controlsVisible = true;
    changed();
}

void ReaderView::marginChanged(GraphicsColor colour) {
    if (state_.webMargin == colour) return;
    state_.webMargin = colour;
    changed();
}

void ReaderView::showPageDisplay() { library_.setDisplayMode(book_.id, catalog::ReadingDisplayMode::pages); }

void ReaderView::webSurfaceFailed() {
    state_.loadFailed = true;
    changed();
}

Task<void> ReaderView::printTask(bool allPages) {
    if (!environment_.print) co_return;
    // Only the store is touched after the wait: it outlives the reader.
    library_store::LibraryStore& library = library_;
    const std::optional<std::string> message = co_await environment_.print(currentBook(), allPages);
    if (message) library.showMessage(message->c_str());
}

}  // namespace quillary::reader
