/*
 * Draws single pages into images on the actor, where the document copy and the kept drawings are
 * touched, so neither needs a lock. A request is answered from the kept drawings if it can be;
 * otherwise its size is checked, the copy is opened if needed, and the page is drawn and kept.
 * Failures to open or draw come back as a null image and are not kept, so a later request tries
 * again.
 */
#include "app/reader/pdf_page_drawer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/async/cancellation.h"
#include "base/log.h"
#include "platform/graphics/graphics_context.h"

namespace quillary::reader {

namespace {

constexpr log::Domain pageDrawerLog("reader");

const GraphicsColor pageDrawerWhite{1, 1, 1, 1};

}  // namespace

PDFPageDrawer::PDFPageDrawer(PDFSource source, std::vector<std::int64_t> hidden)
    : source_(std::move(source)), hidden_(std::move(hidden)) {}

PDFPageDrawer::PDFPageDrawer(PDFSource source, std::vector<std::int64_t> hidden, Executor& executor)
    : source_(std::move(source)), hidden_(std::move(hidden)), actor_(executor) {}

Task<SharedPageImage> PDFPageDrawer::draw(PDFPageDrawing drawing) {
    co_await hopTo(actor_);
    // Checked after the hop, since the task may have been cancelled while it waited for its turn.
    checkCancellation();
    co_return drawingFor(drawing);
}

Task<void> PDFPageDrawer::prepare() {
    co_await hopTo(actor_);
    openDocument();
}

bool PDFPageDrawer::openDocument() {
    if (document_) return true;
    try {
        PDFDocument document = PDFDocument::open(source_);
        document.removeHiddenPages(hidden_);
        // poppler reads the page tree only as far as the pages asked for, so the first page near
        // the end of a long book would pay for reading all the pages before it: read it whole
        // now, while the copy opens.
        if (const std::int64_t count = document.pageCount(); count > 0) (void)document.page(count - 1);
        // Assigned only after every step has succeeded: a PDFError before this leaves document_
        // empty, and the next call starts afresh.
        document_ = std::move(document);
        return true;
    } catch (const PDFError&) {
        log::caught(pageDrawerLog, log::Level::debug, "The view's document did not open", {log::operation("draw")});
        return false;
    }
}

SharedPageImage PDFPageDrawer::drawingFor(const PDFPageDrawing& drawing) {
    // A hit does not move the entry, so drawings are dropped in the order they were made, not by
    // last use.
    for (const auto& [kept, image] : kept_) {
        if (kept == drawing) return image;
    }
    // Both limits matter: 16,384 by 4,000 passes the edge check but is 65,536,000 pixels in all.
    // Opening comes last, so a refused size never opens the document.
    if (drawing.width < 1 || drawing.height < 1 || drawing.width > maximumPixelEdge ||
        drawing.height > maximumPixelEdge || static_cast<double>(drawing.width) * drawing.height > maximumPixels ||
        !openDocument()) {
        return nullptr;
    }
    try {
        const std::optional<PDFPage> page = document_->page(drawing.page);
        if (!page) return nullptr;
        const PageSize size = page->size();
        // Written as a negation so that NaN is refused too.
        if (!(size.width > 0 && size.height > 0)) return nullptr;
        SharedPageImage image = PageImage::drawn(drawing.width, drawing.height, [&](GraphicsContext& context) {
            const GraphicsRect whole{0, 0, static_cast<double>(drawing.width), static_cast<double>(drawing.height)};
            context.fillRect(whole, pageDrawerWhite);
            GraphicsStateSaver saved(context);
            context.clipRect(whole);
            // Each axis has its own factor, so the page fills the whole-pixel size exactly even
            // where rounding changed its proportions slightly.
            context.scale(drawing.width / size.width, drawing.height / size.height);
            page->draw(context.cairoContext());
        });
        if (!image) return nullptr;
        kept_.emplace_back(drawing, image);
        while (kept_.size() > cacheLimit) kept_.pop_front();
        return image;
    } catch (const std::exception&) {
        log::caught(pageDrawerLog, log::Level::info, "A page of the view was not drawn", {log::operation("draw")});
        return nullptr;
    }
}

}  // namespace quillary::reader
