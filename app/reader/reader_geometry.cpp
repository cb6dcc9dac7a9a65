#include "app/reader/reader_geometry.h"

#include <algorithm>
#include <cmath>

#include "app/common/page_turn/page_turn_animation.h"
#include "core/catalog/reading/page_spread.h"
#include "core/formats/book_format.h"

namespace quillary::reader {

namespace {

using Layout = page_turn::ReaderThickness::Layout;
using catalog::ReadingDirection;

bool geometryHasFixedLayout(const std::vector<catalog::PublicationPage>* pages) {
    return pages && std::any_of(pages->begin(), pages->end(), [](const auto& p) { return p.fixedLayout.has_value(); });
}

// The fixed-layout box of entry `index`, when there is one.
std::optional<catalog::FixedPageLayout> geometryFixedBox(const std::vector<catalog::PublicationPage>* pages,
                                                         std::int64_t index) {
    if (!pages || index < 0 || static_cast<std::size_t>(index) >= pages->size()) return std::nullopt;
    return (*pages)[static_cast<std::size_t>(index)].fixedLayout;
}

GraphicsRect geometryCentred(GraphicsRect area, double aspect) {
    const double height = std::min(area.height, area.width / aspect);
    const double width = aspect * height;
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

}  // namespace

bool ReaderGeometry::isPDFBacked() const { return catalog::isPageBased(format) || catalog::isMicrosoftOffice(format); }

bool ReaderGeometry::spreadFits(GraphicsSize size, double aspect) const {
    const double w = size.width, h = size.height;
    if (!usesSpread || !(w > h) || !(h > 0) || !(aspect > 0 && aspect < 1)) return false;
    const double single = std::min(h, w / aspect);
    const double spread = std::min(h, w / (2 * aspect));
    return spread >= spreadHeightRatio * single;
}

bool ReaderGeometry::pdfUsesSpread(GraphicsSize size) const { return spreadFits(size, pdfPageAspect); }

bool ReaderGeometry::webUsesSpread(GraphicsSize size) const {
    double width = webPageWidth, height = webPageHeight;
    if (auto box = geometryFixedBox(webPages, page)) {
        width = box->width;
        height = box->height;
    }
    return spreadFits(size, height != 0 ? width / height : 0);
}

bool ReaderGeometry::effectiveSpread() const {
    if (displayMode == catalog::ReadingDisplayMode::scroll) return false;
    return isPDFBacked() ? pdfUsesSpread(pdfSize) : webUsesSpread(webSize);
}

bool ReaderGeometry::slidesOnePage() const {
    if (reduceMotion) return false;
    if (page_turn::pageTurnAnimationFromRawValue(animationPreference) != page_turn::PageTurnAnimation::slideOnePage)
        return false;
    if (direction == ReadingDirection::vertical) return false;
    if (isPDFBacked()) return true;
    return !geometryHasFixedLayout(webPages);
}

std::vector<std::int64_t> ReaderGeometry::pagesShown(std::int64_t position) const {
    return catalog::PageSpread::pagesShown(position, shownPageCount, effectiveSpread(), coverIsSinglePage,
                                           direction == ReadingDirection::rightToLeft,
                                           isPDFBacked() ? nullptr : webPages, slidesOnePage());
}

std::vector<std::int64_t> ReaderGeometry::webPagesShown(std::int64_t position, GraphicsSize size) const {
    const bool rightToLeft = direction == ReadingDirection::rightToLeft;
    std::vector<std::int64_t> shown = catalog::PageSpread::pagesShown(
        position, bookPageCount, webUsesSpread(size), coverIsSinglePage, rightToLeft, webPages, slidesOnePage());
    if (rightToLeft) std::reverse(shown.begin(), shown.end());
    return shown;
}

std::vector<catalog::PublicationPage> ReaderGeometry::webPagesAt(std::int64_t position, GraphicsSize size) const {
    std::vector<catalog::PublicationPage> pages;
    if (!webPages) return pages;
    for (std::int64_t index : webPagesShown(position, size))
        if (index >= 0 && static_cast<std::size_t>(index) < webPages->size())
            pages.push_back((*webPages)[static_cast<std::size_t>(index)]);
    return pages;
}

std::vector<std::int64_t> ReaderGeometry::pdfPagesShown(std::int64_t position, GraphicsSize size) const {
    return catalog::PageSpread::pagesShown(position, documentPageCount.value_or(0), pdfUsesSpread(size),
                                           coverIsSinglePage, false, nullptr, slidesOnePage());
}

double ReaderGeometry::pdfPaperAspect(const std::vector<std::int64_t>& shown) const {
    double widths = 0, tallest = 0;
    bool known = false;
    for (std::int64_t index : shown) {
        if (!documentPageCount || index < 0 || index >= *documentPageCount || !pageSize) continue;
        std::optional<PageSize> size = pageSize(index);
        if (!size) continue;
        known = true;
        widths += size->width;
        tallest = std::max(tallest, size->height);
    }
    if (!known || !(tallest > 0)) return defaultPDFAspect;
    return widths / tallest;
}

double ReaderGeometry::webPaperAspect(const std::vector<std::int64_t>& shown,
                                      const std::vector<catalog::PublicationPage>* pages) const {
    const double n = static_cast<double>(std::max<std::size_t>(shown.size(), 1));
    if (!shown.empty())
        if (auto box = geometryFixedBox(pages, shown.front()); box && box->height != 0)
            return n * (box->width / box->height);
    return n * (webPageWidth / webPageHeight);
}

double ReaderGeometry::edgeFraction(std::int64_t pages) {
    if (pages < 2) return 0;
    return 0.006 + 0.03 * catalog::BookThickness::fraction(pages);
}

Layout ReaderGeometry::bookLayout(GraphicsSize size, const std::vector<std::int64_t>& shown, std::int64_t count,
                                  bool spread, double aspect, std::optional<double> gutterFraction) const {
    const double w = size.width, h = size.height;
    const bool lonePage = spread && shown.size() == 1;
    Layout layout;
    const bool thickness = showsThickness && displayMode != catalog::ReadingDisplayMode::scroll;
    if (!thickness || !(w > 0) || !(h > 0) || count <= 0) {
        const double fitted = thickness ? std::max(aspect, smallestAspect) * (lonePage ? 2 : 1)
                                        : std::max(aspect * (lonePage ? 2 : 1), smallestAspect);
        layout.surface = {0, 0, w, h};
        layout.paper = geometryCentred(layout.surface, fitted);
        return layout;
    }
    const double fitted = std::max(aspect, smallestAspect) * (lonePage ? 2 : 1);
    const double e = edgeFraction(count);
    const double k = spread ? e * std::min(h, w / (fitted + 2 * e)) : e * std::min(h, w / (fitted + e));
    const bool rightToLeft = direction == ReadingDirection::rightToLeft;
    const double leftRoom = spread || rightToLeft ? k : 0;
    const double rightRoom = spread || !rightToLeft ? k : 0;
    layout.surface = {leftRoom, 0, std::max(w - leftRoom - rightRoom, 0.0), h};
    layout.paper = geometryCentred(layout.surface, fitted);

    const auto around = page_turn::ReaderThickness::pagesAround(shown, count);
    auto block = [&](std::int64_t pages) {
        return std::min(std::max(static_cast<double>(pages) * k / static_cast<double>(count), thinnestBlock), k);
    };
    const double before = spread && around.before > 0 ? block(around.before) : 0;
    const double after = around.after > 0 ? block(around.after) : 0;
    layout.left = rightToLeft ? after : before;
    layout.right = rightToLeft ? before : after;

    if (!spread) return layout;
    if (shown.size() == 1) {
        layout.paper.width /= 2;
        if (rightToLeft != (shown.front() == 0)) {
            layout.paper.x += layout.paper.width;
            layout.left = 0;
        } else {
            layout.right = 0;
        }
    } else if (shown.size() == 2) {
        layout.gutter = layout.paper.x + gutterFraction.value_or(0.5) * layout.paper.width;
    }
    return layout;
}

Layout ReaderGeometry::pdfBookLayout(std::optional<std::int64_t> position, GraphicsSize size) const {
    const std::vector<std::int64_t> shown = pdfPagesShown(position.value_or(page), size);
    std::optional<double> fraction;
    if (shown.size() == 2) {
        auto width = [&](std::int64_t index) {
            if (!documentPageCount || index < 0 || index >= *documentPageCount || !pageSize) return 0.0;
            std::optional<PageSize> s = pageSize(index);
            return s ? s->width : 0.0;
        };
        const double sum = width(shown[0]) + width(shown[1]);
        const std::int64_t left = direction == ReadingDirection::rightToLeft ? shown.back() : shown.front();
        fraction = sum > 0 ? width(left) / sum : 0.5;
    }
    return bookLayout(size, shown, documentPageCount.value_or(0), pdfUsesSpread(size), pdfPaperAspect(shown), fraction);
}

Layout ReaderGeometry::webBookLayout(const std::vector<catalog::PublicationPage>* pages,
                                     std::optional<std::int64_t> position, GraphicsSize size) const {
    const std::vector<std::int64_t> shown = webPagesShown(position.value_or(page), size);
    return bookLayout(size, shown, bookPageCount, webUsesSpread(size), webPaperAspect(shown, pages), std::nullopt);
}

}  // namespace quillary::reader
