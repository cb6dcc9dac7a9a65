#pragma once

// The renderer of the paged PDF surface's papers: an actor that opens its own copy of the
// document, draws a page or a spread at the paper's pixel size on a light grey ground (each page
// on white, centred, with its annotations and its search marks), and keeps the last few papers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/reader/pdf_paper.h"
#include "base/async/actor.h"
#include "base/async/task.h"
#include "platform/graphics/page_image.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

class PDFPaperRenderer {
public:
    // A new paper evicts the oldest kept ones while this many or more are kept, so at most
    // cacheLimit − 1 papers stay. A paper asked for again does not become newer.
    static constexpr std::size_t cacheLimit = 8;
    // The largest paper drawn, in pixels: a side, and in all.
    static constexpr double maximumPixelEdge = 16'384;
    static constexpr double maximumPixels = 64'000'000;

    // `source` is the document's (PDFDocument::source()): its file, or the bytes it was opened
    // from, never the document as shown. `hidden` is the list the shown document was made with
    // (PDFDocument::removeHiddenPages), so the renderer's copy shows the same pages. Runs on the
    // shared thread pool, or on `executor` (a manual loop in tests). As with any actor, the
    // renderer must outlive every render asked of it.
    PDFPaperRenderer(PDFSource source, std::vector<std::int64_t> hidden);
    PDFPaperRenderer(PDFSource source, std::vector<std::int64_t> hidden, Executor& executor);
    PDFPaperRenderer(const PDFPaperRenderer&) = delete;
    PDFPaperRenderer& operator=(const PDFPaperRenderer&) = delete;

    // The paper, or none when it cannot be drawn: the document does not open (damaged or locked;
    // the next call tries again), the paper's pixel size is not finite, not positive, above
    // maximumPixelEdge on a side or above maximumPixels in all, none of its pages exists, or
    // drawing fails. Never throws. Papers are drawn one at a time, on the actor.
    Task<SharedPageImage> render(PDFPaperRequest request);

private:
    SharedPageImage paperFor(const PDFPaperRequest& request);
    SharedPageImage drawPaper(const PDFPaperRequest& request);
    bool openDocument();
    void keep(const PDFPaperRequest& request, const SharedPageImage& paper);

    const PDFSource source_;
    const std::vector<std::int64_t> hidden_;
    std::optional<PDFDocument> document_;
    std::unordered_map<PDFPaperRequest, SharedPageImage, PDFPaperRequestHash> cache_;
    std::deque<PDFPaperRequest> recent_;  // the kept requests, oldest first
    Actor actor_;
};

}  // namespace quillary::reader
