#pragma once

// Where the reader's paged surfaces put their pages: whether a spread is used at a size, whether
// pages slide one at a time, the pages shown at a position, the paper aspect and the book-edge
// layout (page_turn::ReaderThickness::Layout) of the paper inside the content area. Pure
// functions of the reader's state, gathered in ReaderGeometry.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/page_turn/reader_thickness.h"
#include "core/catalog/book.h"
#include "core/catalog/publication_page.h"
#include "platform/graphics/graphics_types.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

struct ReaderGeometry {
    static constexpr double spreadHeightRatio = 0.8;  // a spread page keeps at least this of a single page's height
    static constexpr double webPageWidth = 600;       // the page box of reflowable web books
    static constexpr double webPageHeight = 830;
    static constexpr double defaultPDFAspect = 0.72;
    static constexpr double smallestAspect = 0.01;
    static constexpr double thinnestBlock = 1.5;  // points, each side that has pages

    std::int64_t page = 0;
    bool usesSpread = true;
    bool coverIsSinglePage = true;
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    double pdfPageAspect = defaultPDFAspect;
    GraphicsSize pdfSize;
    GraphicsSize webSize;
    std::string animationPreference = "curl";
    bool reduceMotion = false;
    bool showsThickness = true;
    // Of the current book.
    catalog::BookFormat format = catalog::BookFormat::pdf;
    catalog::ReadingDisplayMode displayMode = catalog::ReadingDisplayMode::pages;
    std::int64_t bookPageCount = 1;
    const std::vector<catalog::PublicationPage>* webPages = nullptr;  // none until measured
    std::int64_t shownPageCount = 1;
    // The loaded document's page count, and a page's size turned by its rotation (none for a page
    // the document lacks); no count without a document.
    std::optional<std::int64_t> documentPageCount;
    std::function<std::optional<PageSize>(std::int64_t)> pageSize;

    bool isPDFBacked() const;  // page-based or Microsoft Office

    bool pdfUsesSpread(GraphicsSize size) const;
    bool webUsesSpread(GraphicsSize size) const;
    bool effectiveSpread() const;
    bool slidesOnePage() const;
    // Positions shown together at a position, for navigation.
    std::vector<std::int64_t> pagesShown(std::int64_t position) const;
    // Web pages shown at a position for a size, in screen order (left to right).
    std::vector<std::int64_t> webPagesShown(std::int64_t position, GraphicsSize size) const;
    std::vector<catalog::PublicationPage> webPagesAt(std::int64_t position, GraphicsSize size) const;
    // The paged PDF's pages at a position for a size: ascending whatever the direction.
    std::vector<std::int64_t> pdfPagesShown(std::int64_t position, GraphicsSize size) const;
    // Width over height of everything shown.
    double pdfPaperAspect(const std::vector<std::int64_t>& shown) const;
    double webPaperAspect(const std::vector<std::int64_t>& shown,
                          const std::vector<catalog::PublicationPage>* pages) const;

    page_turn::ReaderThickness::Layout pdfBookLayout(std::optional<std::int64_t> position, GraphicsSize size) const;
    page_turn::ReaderThickness::Layout webBookLayout(const std::vector<catalog::PublicationPage>* pages,
                                                     std::optional<std::int64_t> position, GraphicsSize size) const;

    // The thickness of the whole page block relative to the paper height, for a book of `pages`.
    static double edgeFraction(std::int64_t pages);
    // The spread test for a page aspect.
    bool spreadFits(GraphicsSize size, double aspect) const;

private:
    // The layout for a size, the pages shown, the page count, the spread flag, the aspect and the
    // gutter's fraction (none: 0.5).
    page_turn::ReaderThickness::Layout bookLayout(GraphicsSize size, const std::vector<std::int64_t>& shown,
                                                  std::int64_t count, bool spread, double aspect,
                                                  std::optional<double> gutterFraction) const;
};

}  // namespace quillary::reader
