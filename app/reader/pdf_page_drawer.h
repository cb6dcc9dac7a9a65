#pragma once

// The worker that draws a PDF view's pages: an actor with its own copy of the document that
// draws one page at a time on white at a given pixel size and keeps the last few drawings. A
// drawing whose task was cancelled before its turn came is dropped unstarted, so the pages a view
// has scrolled past cost nothing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/async/actor.h"
#include "base/async/task.h"
#include "platform/graphics/page_image.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

// One page at a pixel size (the page's points × the view's scale × the display's scale).
struct PDFPageDrawing {
    std::int64_t page = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PDFPageDrawing&, const PDFPageDrawing&) = default;
};

class PDFPageDrawer {
public:
    // The drawings kept, the newest last; a drawing asked for again is answered from them.
    static constexpr std::size_t cacheLimit = 12;
    // The largest page image, in pixels: a side and in all.
    static constexpr int maximumPixelEdge = 16'384;
    static constexpr double maximumPixels = 64'000'000;

    // `source` and `hidden` as the shown document gives them (PDFDocument::source() and the list
    // its hidden pages were removed with), so the copy shows the same pages. Runs on the shared
    // thread pool, or on `executor`. Must outlive every drawing asked of it.
    PDFPageDrawer(PDFSource source, std::vector<std::int64_t> hidden);
    PDFPageDrawer(PDFSource source, std::vector<std::int64_t> hidden, Executor& executor);
    PDFPageDrawer(const PDFPageDrawer&) = delete;
    PDFPageDrawer& operator=(const PDFPageDrawer&) = delete;

    // Opens the copy ahead of the first drawing (drawing opens it too). Never throws.
    Task<void> prepare();

    // The page drawn on white, or none when the document does not open (tried again next time),
    // the page is not in it, the size is not positive or beyond the limits, or drawing fails.
    // Throws Cancelled when the task was cancelled before its turn on the actor.
    Task<SharedPageImage> draw(PDFPageDrawing drawing);

private:
    SharedPageImage drawingFor(const PDFPageDrawing& drawing);
    bool openDocument();

    const PDFSource source_;
    const std::vector<std::int64_t> hidden_;
    std::optional<PDFDocument> document_;
    std::deque<std::pair<PDFPageDrawing, SharedPageImage>> kept_;  // oldest first
    Actor actor_;
};

}  // namespace quillary::reader
