/*
 * Draws one or two PDF pages, with their search marks, onto a single paper image and caches the
 * result under the whole request. A request hops to the actor, is looked up, and on a miss goes
 * through size check, document opening, page placement and drawing. The document copy, the cache
 * and the order list are used only after that hop. Placement works in points and the image in
 * pixels, with the request's scale joining the two. Failures to draw give a null image, which is
 * never cached.
 */
#include "app/reader/pdf_paper_renderer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/log.h"
#include "platform/graphics/graphics_context.h"

namespace quillary::reader {

namespace {

constexpr log::Domain readerLog("reader");

const GraphicsColor paperGround{0.96, 0.96, 0.96, 1};
const GraphicsColor paperWhite{1, 1, 1, 1};
const GraphicsColor searchMarkColor{1, 0.8, 0, 0.55};

struct PaperPixels {
    int width = 0;
    int height = 0;
};

// ceil(points × scale) on each side, at least 1; none outside the renderer's limits.
std::optional<PaperPixels> paperPixelsOf(const PDFPaperRequest& request) {
    const double width = request.width * request.scale;
    const double height = request.height * request.scale;
    // The negated comparisons also refuse NaN.
    if (!std::isfinite(width) || !std::isfinite(height) || !(request.width > 0) || !(request.height > 0) ||
        !(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    // Rounding up keeps the last partial pixel: 595.2 points at scale 2 are 1190.4, so 1191
    // pixels.
    const double pixelWidth = std::max(1.0, std::ceil(width));
    const double pixelHeight = std::max(1.0, std::ceil(height));
    // Compared as doubles before the casts below, so a huge size is refused before it could
    // overflow an int.
    if (pixelWidth > PDFPaperRenderer::maximumPixelEdge || pixelHeight > PDFPaperRenderer::maximumPixelEdge ||
        pixelWidth * pixelHeight > PDFPaperRenderer::maximumPixels) {
        return std::nullopt;
    }
    return PaperPixels{static_cast<int>(pixelWidth), static_cast<int>(pixelHeight)};
}

// Where a page goes on the paper, in points.
struct PlacedPage {
    PDFPage page;
    PageSize size;  // turned by its rotation
    GraphicsRect rect;
};

// The pages side by side at one fit, each centred vertically on its own; the fit comes from the
// widths together and the tallest page. A single page of a spread takes one half of it: the right
// half for the first page (index 0) of a left-to-right book, and for any other page of a
// right-to-left one.
std::vector<PlacedPage> placedPages(const PDFPaperRequest& request, std::vector<PDFPage> pages) {
    double totalWidth = 0;
    double topHeight = 0;
    std::vector<PlacedPage> placed;
    placed.reserve(pages.size());
    for (PDFPage& page : pages) {
        // Read before the page is moved into the list.
        const PageSize size = page.size();
        totalWidth += size.width;
        topHeight = std::max(topHeight, size.height);
        placed.push_back({std::move(page), size, {}});
    }
    const bool loneInSpread = request.spread && placed.size() == 1;
    // A lone page is fitted as if a partner of the same width stood beside it, so it does not grow
    // to fill the spread.
    if (loneInSpread) totalWidth *= 2;
    // Two pages of 400 by 500 on a paper of 1200 by 800 give min(1200 / 800, 800 / 500) = 1.5;
    // each becomes 600 by 750, with 25 above and below. The lower bounds of 1 prevent a division
    // by zero.
    const double fit = std::min(request.width / std::max(totalWidth, 1.0), request.height / std::max(topHeight, 1.0));
    double x = (request.width - totalWidth * fit) / 2;
    // With the sizes above, a lone page in the right half moves from x = 0 to 600.
    if (loneInSpread && ((request.pages.front() == 0) != request.rightToLeft)) x += totalWidth * fit / 2;
    for (PlacedPage& page : placed) {
        const double width = page.size.width * fit;
        const double height = page.size.height * fit;
        page.rect = {x, (request.height - height) / 2, width, height};
        x += width;
    }
    return placed;
}

// Maps the page's space onto its rectangle: its turned crop box fitted into the rectangle with its
// proportions kept and centred (poppler draws the page turned already).
AffineTransform pageDrawingTransform(PageSize size, const GraphicsRect& rect) {
    // A page without area is only moved into place, which avoids dividing by zero.
    if (!(size.width > 0 && size.height > 0)) return {1, 0, 0, 1, rect.x, rect.y};
    const double fit = std::min(rect.width / size.width, rect.height / size.height);
    return {
        fit, 0, 0, fit, rect.x + (rect.width - size.width * fit) / 2, rect.y + (rect.height - size.height * fit) / 2};
}

}  // namespace

PDFPaperRenderer::PDFPaperRenderer(PDFSource source, std::vector<std::int64_t> hidden)
    : source_(std::move(source)), hidden_(std::move(hidden)) {}

PDFPaperRenderer::PDFPaperRenderer(PDFSource source, std::vector<std::int64_t> hidden, Executor& executor)
    : source_(std::move(source)), hidden_(std::move(hidden)), actor_(executor) {}

Task<SharedPageImage> PDFPaperRenderer::render(PDFPaperRequest request) {
    co_await hopTo(actor_);
    co_return paperFor(request);
}

SharedPageImage PDFPaperRenderer::paperFor(const PDFPaperRequest& request) {
    try {
        // A hit leaves recent_ untouched, so papers are dropped in the order they were drawn.
        if (const auto kept = cache_.find(request); kept != cache_.end()) return kept->second;
        SharedPageImage paper = drawPaper(request);
        if (paper) keep(request, paper);
        return paper;
    } catch (const std::exception&) {
        log::caught(readerLog, log::Level::info, "A paper was not drawn", {log::operation("render")});
        return nullptr;
    }
}

bool PDFPaperRenderer::openDocument() {
    if (document_) return true;
    try {
        PDFDocument document = PDFDocument::open(source_);
        // Hidden pages go before any lookup, so request and mark indices count only the shown
        // pages.
        document.removeHiddenPages(hidden_);
        // Stored last, so a copy that failed part of the way is not kept and the next request
        // opens it again.
        document_ = std::move(document);
        return true;
    } catch (const PDFError&) {
        log::caught(readerLog, log::Level::debug, "The paper's document did not open", {log::operation("render")});
        return false;
    }
}

SharedPageImage PDFPaperRenderer::drawPaper(const PDFPaperRequest& request) {
    const std::optional<PaperPixels> pixels = paperPixelsOf(request);
    // The size is checked first, so an impossible request never opens the document.
    if (!pixels || !openDocument()) return nullptr;

    std::vector<PDFPage> pages;
    auto addPage = [&](std::int64_t index) {
        // An index the document does not have is passed over, and the paper is drawn with the
        // pages that remain.
        if (std::optional<PDFPage> page = document_->page(index)) pages.push_back(std::move(*page));
    };
    // Placement runs from left to right, so the ascending pages are taken backwards here: (1, 2)
    // puts page 2 on the left and page 1 on the right.
    if (request.rightToLeft) {
        std::for_each(request.pages.rbegin(), request.pages.rend(), addPage);
    } else {
        std::for_each(request.pages.begin(), request.pages.end(), addPage);
    }
    if (pages.empty()) return nullptr;
    const std::vector<PlacedPage> placed = placedPages(request, std::move(pages));

    return PageImage::drawn(pixels->width, pixels->height, [&](GraphicsContext& context) {
        // Filled before the scaling, so this rectangle is in pixels; everything after it is in
        // points.
        context.fillRect({0, 0, static_cast<double>(pixels->width), static_cast<double>(pixels->height)}, paperGround);
        context.scale(request.scale, request.scale);
        for (const PlacedPage& page : placed) {
            context.fillRect(page.rect, paperWhite);
            // Scoped to one turn of the loop, so the clip and the page's transform are undone
            // before the next page, also when the turn ends early.
            GraphicsStateSaver saved(context);
            context.clipRect(page.rect);
            if (!context.concatenate(pageDrawingTransform(page.size, page.rect))) continue;
            page.page.draw(context.cairoContext());
            for (const PDFSearchMark& mark : request.marks) {
                if (mark.page != page.page.index()) continue;
                // The page's transform still applies, so the mark's page coordinates need no
                // conversion. Multiplying leaves black text black under the colour.
                context.fillRect({mark.x, mark.y, mark.width, mark.height}, searchMarkColor, BlendMode::multiply);
            }
        }
    });
}

void PDFPaperRenderer::keep(const PDFPaperRequest& request, const SharedPageImage& paper) {
    cache_[request] = paper;
    // Keeps each request in the list once; a stale earlier entry would otherwise evict the newer
    // paper.
    recent_.erase(std::remove(recent_.begin(), recent_.end(), request), recent_.end());
    recent_.push_back(request);
    while (recent_.size() >= cacheLimit) {
        // The map entry goes first, because its key is read from the front of the list.
        cache_.erase(recent_.front());
        recent_.pop_front();
    }
}

}  // namespace quillary::reader
