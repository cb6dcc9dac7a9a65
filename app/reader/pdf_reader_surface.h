#pragma once

// The paged PDF surface: a book's pages one page or one two-page spread at a time, with page
// turns. The reader rebuilds a PDFReaderSurface value at each redraw; PDFReaderSurfaceHost keeps
// one coordinator, PDF view and page-transition host per document object and hands each value to
// them in a fixed order (make, update, dismantle). The host, with the PDF view as its content, is
// what the reader places. Page indices count the document's shown pages. Main executor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/page_turn/page_transition_host.h"
#include "app/page_turn/reader_thickness.h"
#include "app/reader/pdf_live_text.h"
#include "app/reader/pdf_paper.h"
#include "app/reader/pdf_reader_coordinator.h"
#include "app/reader/pdf_view.h"
#include "base/async/executor.h"
#include "core/catalog/book.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

// What the display makes for the surface: the PDF view, and the host around it.
class PDFReaderSurfacePlatform {
public:
    virtual ~PDFReaderSurfacePlatform() = default;
    virtual std::shared_ptr<PDFView> makePDFView() = 0;
    // The host with `content` (a view made by makePDFView) as its content.
    virtual std::shared_ptr<page_turn::PageTransitionHost> makeHost(const std::shared_ptr<PDFView>& content) = 0;
    // The view's pixels per point: its widget's scale, else its monitor's; none when neither tells.
    virtual std::optional<double> backingScale(const PDFView&) const { return std::nullopt; }
    // The view drawn as it is now; none when it cannot be.
    virtual SharedPageImage snapshot(PDFView&) { return nullptr; }
    // Live Text over `host` (made by makeHost); none when the text analyser is not supported.
    virtual std::shared_ptr<PDFLiveText> makeLiveText(page_turn::PageTransitionHost&) { return nullptr; }
};

struct PDFReaderSurface {
    // The loaded document, hidden pages removed; its object is the surface's identity.
    std::shared_ptr<const PDFDocument> document{};
    std::int64_t initialPage = 0;  // read when the view is made
    bool usesSpread = true;        // spreads are in effect
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    std::optional<std::int64_t> requestedPage{};
    std::int64_t requestID = 0;  // the reader's latest page request; a new one is taken once
    bool coverIsSinglePage = true;
    bool immediate = false;  // the requested page shows without a turn
    page_turn::PageTurnAnimation animation = page_turn::PageTurnAnimation::instant;
    bool sliding = false;                     // spreads move on one page at a time
    std::vector<std::int64_t> hiddenPages{};  // read when the view is made: the renderer's copy
    std::function<void()> contentTapped = [] {};
    // A click as fractions of the host's size; used instead of contentTapped when set.
    std::function<void(GraphicsPoint)> contentTappedAt{};
    std::function<void(bool)> zoomChanged = [](bool) {};
    std::vector<PDFSearchMark> searchMarks{};
    std::function<std::optional<page_turn::ReaderThickness::Layout>(std::int64_t)> bookLayout = [](std::int64_t) {
        return std::optional<page_turn::ReaderThickness::Layout>();
    };
    std::function<void(std::int64_t)> pageChanged = [](std::int64_t) {};

    std::shared_ptr<PDFReaderCoordinator> makeCoordinator(Executor& main) const;
    // Makes the view and the host around it; answers the host (also kept weakly by the coordinator).
    struct Made {
        std::shared_ptr<PDFView> view;
        std::shared_ptr<page_turn::PageTransitionHost> host;
    };
    Made makeView(PDFReaderCoordinator& coordinator, PDFReaderSurfacePlatform& platform) const;
    // Hands the surface's values to the coordinator and the host; the host steps are skipped
    // once the host has gone.
    void updateView(PDFReaderCoordinator& coordinator) const;
    static void dismantleView(PDFReaderCoordinator& coordinator);
};

// The bridge between the reader and the platform: shows each surface value, making the view, the
// host and the coordinator for each new document object and dismantling the old ones.
class PDFReaderSurfaceHost {
public:
    PDFReaderSurfaceHost(PDFReaderSurfacePlatform& platform, Executor& main);
    ~PDFReaderSurfaceHost();
    PDFReaderSurfaceHost(const PDFReaderSurfaceHost&) = delete;
    PDFReaderSurfaceHost& operator=(const PDFReaderSurfaceHost&) = delete;

    // Makes the view for a new document (dismantling the last one's) and updates it; else only
    // updates it. A surface without a document dismantles.
    void show(const PDFReaderSurface& surface);
    void dismantle();

    // When set, every coordinator made here renders its papers with it instead of its renderer.
    PDFReaderCoordinator::RenderPaper renderPaper;

    const std::shared_ptr<PDFView>& view() const { return view_; }
    const std::shared_ptr<page_turn::PageTransitionHost>& host() const { return host_; }
    const std::shared_ptr<PDFReaderCoordinator>& coordinator() const { return coordinator_; }

private:
    PDFReaderSurfacePlatform& platform_;
    Executor& main_;
    std::shared_ptr<const PDFDocument> document_;
    std::shared_ptr<PDFView> view_;
    std::shared_ptr<page_turn::PageTransitionHost> host_;
    std::shared_ptr<PDFReaderCoordinator> coordinator_;
};

}  // namespace quillary::reader
