#include "app/reader/page_browser.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/log.h"
#include "core/catalog/reading/contents_marks.h"
#include "core/catalog/text_services.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

namespace {

constexpr log::Domain browserLog("reader");

double clampedWidth(double width) {
    return std::clamp(width, PageBrowser::minimumColumnWidth, PageBrowser::maximumColumnWidth);
}

}  // namespace

PageBrowser::PageBrowser(PageBrowserInputs inputs)
    : inputs_(std::move(inputs)), contentsList_(inputs_.contents, inputs_.readingPage, inputs_.select) {
    library_store::LibraryStore& store = *inputs_.library;
    subscriptions_.push_back(store.observeCatalog([this](const catalog::Catalog&) { changed(); }));
    subscriptions_.push_back(store.defaults().observe(thumbnailWidthKey, store.mainExecutor(), [this] { changed(); }));
    subscriptions_.push_back(query_->observe([this](const std::string&) {
        const std::string trimmed = trimmedQuery();
        if (trimmed == lastTrimmedQuery_) return;
        lastTrimmedQuery_ = trimmed;
        if (inputs_.searchChanged) inputs_.searchChanged();
        changed();
    }));
}

PageBrowser::~PageBrowser() = default;

void PageBrowser::changed() { revision_ = revision_.get() + 1; }

void PageBrowser::setMode(PageBrowserMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    changed();
}

void PageBrowser::setHiding(bool hiding) {
    if (hiding == hiding_ || (hiding && !inputs_.hidesPages)) return;
    hiding_ = hiding;
    changed();
}

void PageBrowser::contentsChanged() { changed(); }

void PageBrowser::setDisplayScale(double scale) {
    if (!(std::isfinite(scale) && scale > 0) || scale == displayScale_) return;
    displayScale_ = scale;
    changed();
}

double PageBrowser::thumbnailWidth() const {
    const std::optional<double> stored = library().defaults().number(thumbnailWidthKey);
    return stored && std::isfinite(*stored) ? *stored : defaultThumbnailWidth;
}

const catalog::Book* PageBrowser::liveBook() const {
    for (const catalog::Book& book : library().catalog().books)
        if (book.id == inputs_.book.id) return &book;
    return nullptr;
}

std::set<std::int64_t> PageBrowser::liveHiddenPages() const {
    const catalog::Book* live = liveBook();
    return live ? live->hiddenPages : std::set<std::int64_t>{};
}

std::set<std::int64_t> PageBrowser::liveBookmarks() const {
    const catalog::Book* live = liveBook();
    return live ? live->bookmarks : std::set<std::int64_t>{};
}

catalog::ReadingTypography PageBrowser::previewTypography() const {
    const catalog::Book* live = liveBook();
    return live ? live->typography : inputs_.book.typography;
}

std::string PageBrowser::trimmedQuery() const { return catalog::trimmingWhitespaceAndNewlines(query_->get()); }

std::vector<std::int64_t> PageBrowser::gridPages() const {
    if (mode_ == PageBrowserMode::bookmarks) {
        const std::set<std::int64_t> bookmarks = liveBookmarks();
        return {bookmarks.begin(), bookmarks.end()};
    }
    std::vector<std::int64_t> pages(static_cast<std::size_t>(std::max<std::int64_t>(inputs_.book.pageCount, 0)));
    for (std::size_t page = 0; page < pages.size(); ++page) pages[page] = static_cast<std::int64_t>(page);
    return pages;
}

std::map<std::int64_t, std::string> PageBrowser::chapterTitles() const {
    std::map<std::int64_t, std::string> titles;
    if (mode_ != PageBrowserMode::bookmarks) return titles;
    std::vector<catalog::ContentsEntry> pairs;
    pairs.reserve(inputs_.contents.size());
    for (const document_import::ContentsEntry& entry : inputs_.contents) pairs.push_back({entry.page, entry.title});
    for (std::int64_t page : liveBookmarks())
        if (std::optional<std::string> title = catalog::BookmarkChapter::title(page, pairs)) titles[page] = *title;
    return titles;
}

double PageBrowser::columnWidth() const {
    const double width = thumbnailWidth() * magnification_;
    return std::isfinite(width) ? clampedWidth(width) : defaultThumbnailWidth;
}

double PageBrowser::previewPixels() const { return previewPixels(columnWidth(), displayScale_); }

double PageBrowser::previewPixels(double columnWidth, double displayScale) {
    const double pixels = columnWidth / 0.72 * displayScale;
    return std::ceil(pixels / pixelStep) * pixelStep;
}

PageGridColumns PageBrowser::gridColumns(double availableWidth, double minimum, double maximum) {
    if (!(std::isfinite(availableWidth) && availableWidth > 0) || !(minimum > 0)) return {1, minimum};
    const auto count = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(availableWidth / minimum)));
    return {count, std::min(maximum, availableWidth / static_cast<double>(count))};
}

PageBrowserContent PageBrowser::content() const {
    if (inputs_.search && !trimmedQuery().empty()) return PageBrowserContent::searchResults;
    if (mode_ == PageBrowserMode::bookmarks && liveBookmarks().empty()) return PageBrowserContent::noBookmarks;
    if (mode_ == PageBrowserMode::contents)
        return inputs_.contents.empty() ? PageBrowserContent::noContents : PageBrowserContent::contents;
    return PageBrowserContent::grid;
}

void PageBrowser::showAllPages() { library().showAllPages(inputs_.book.id); }

PageCell PageBrowser::cell(std::int64_t page) const {
    const catalog::Book* live = liveBook();
    PageCell cell;
    cell.page = page;
    cell.hidden = inputs_.hidesPages && live && live->hiddenPages.contains(page);
    cell.bookmarked = live && live->bookmarks.contains(page);
    cell.current = page == inputs_.currentPage;
    cell.number = ui::format("%lld", {page + 1});
    if (mode_ == PageBrowserMode::bookmarks) {
        std::map<std::int64_t, std::string> titles = chapterTitles();
        if (auto found = titles.find(page); found != titles.end()) cell.chapterTitle = found->second;
    }
    if (cell.hidden) cell.accessibilityValue = ui::text("Hidden");
    return cell;
}

void PageBrowser::setPageHidden(std::int64_t page, bool hidden) {
    library().setPageHidden(inputs_.book.id, page, hidden);
}

void PageBrowser::clickCell(std::int64_t page) {
    if (hiding_) {
        setPageHidden(page, !cell(page).hidden);
    } else if (inputs_.select) {
        inputs_.select(page, std::nullopt);
    }
}

std::optional<PageCellMenuItem> PageBrowser::cellMenu(std::int64_t page) const {
    if (!inputs_.hidesPages) return std::nullopt;
    if (cell(page).hidden) return PageCellMenuItem{ui::text("Show Page"), "eye", true};
    // The last page shown cannot be hidden.
    const catalog::Book* live = liveBook();
    const auto hidden = live ? static_cast<std::int64_t>(live->hiddenPages.size()) : 0;
    return PageCellMenuItem{ui::text("Hide Page"), "eye.slash", hidden < inputs_.book.pageCount - 1};
}

void PageBrowser::chooseCellMenu(std::int64_t page) {
    const std::optional<PageCellMenuItem> item = cellMenu(page);
    if (!item || !item->enabled) return;
    setPageHidden(page, !cell(page).hidden);
}

web_reader::BookSearchResults::SearchKey PageBrowser::searchKey() const {
    return {trimmedQuery(), inputs_.searchExcluded};
}

std::optional<std::int64_t> PageBrowser::resultPageNumber(const catalog::TextSearchHit& hit) const {
    if (!inputs_.searchPage) return std::nullopt;
    const std::optional<std::int64_t> page = inputs_.searchPage(hit);
    if (!page) return std::nullopt;
    return *page + 1;
}

void PageBrowser::chooseHit(const catalog::TextSearchHit& hit) const {
    if (inputs_.selectHit) inputs_.selectHit(hit, trimmedQuery());
}

void PageBrowser::appeared() {
    if (inputs_.focusesSearch && inputs_.search) searchFocused_ = true;
}

void PageBrowser::pinchChanged(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale == magnification_) return;
    magnification_ = scale;
    changed();
}

void PageBrowser::pinchEnded(double scale) {
    const double ending = std::isfinite(scale) && scale > 0 ? scale : 1;
    const double width = clampedWidth(ending * thumbnailWidth());
    magnification_ = 1;
    try {
        library().defaults().set(thumbnailWidthKey, Json(width));
    } catch (const std::exception&) {
        // The settings file could not be written: the columns go back to the stored width.
        log::caught(browserLog, log::Level::warning, "The thumbnail width was not stored",
                    {log::operation("pinchEnded")});
    }
    changed();
}

}  // namespace quillary::reader
