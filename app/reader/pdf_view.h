#pragma once

// The PDF view the reader's PDF surfaces drive: a document shown as pages in one of three display
// modes, with its scale, its current page, points converted between the view and a page, a text
// selection, its scroll geometry, and the signals the coordinators observe. The GTK widget
// (widgets/page_pdf_view.h) implements it; tests drive the coordinators over a fake.
//
// View points count from the top-left corner of the visible part of the view, y downwards. Page
// indices count the document's shown pages. Main thread only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/reader/pdf_paper.h"
#include "base/async/property.h"
#include "platform/graphics/graphics_types.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

enum class PDFDisplayMode {
    singlePage,            // one page at a time
    twoUp,                 // one pair of pages at a time
    singlePageContinuous,  // every page in one column (or row), scrolled
};

enum class PDFDisplayDirection { vertical, horizontal };

struct PDFViewPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PDFViewPoint&, const PDFViewPoint&) = default;
};

struct PDFViewSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const PDFViewSize&, const PDFViewSize&) = default;
};

struct PDFEdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const PDFEdgeInsets&, const PDFEdgeInsets&) = default;
};

// Page breaks: the margins around each page that display page breaks shows, at scale 1.
inline constexpr PDFEdgeInsets defaultPageBreakMargins{4, 4, 4, 4};
// The view's ground around the pages until told otherwise.
inline constexpr GraphicsColor defaultPDFBackground{0.8, 0.8, 0.8, 1};

// Selected text on one page: the dragged area from its first corner to the opposite one, in the
// page's space, the selected string and poppler's region of it.
struct PDFSelection {
    std::int64_t page = 0;
    PDFRect area;
    std::string string;
    std::vector<PDFRect> region;
};

// The visible part of the document (the clip bounds) and the document's whole size, in view
// points at the current scale, y from the top.
struct PDFScrollGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double documentWidth = 0;
    double documentHeight = 0;
};

// The stage of a touchpad gesture a scroll event belongs to.
enum class PDFWheelPhase { began, changed, ended, cancelled };

// A wheel or touchpad scroll over the view. The deltas point the way the content moves: dy < 0
// scrolls towards the bottom, dx < 0 towards the right edge (the reverse of GTK's).
struct PDFWheelEvent {
    double dx = 0;  // in lines for a wheel, in points for a touchpad
    double dy = 0;
    bool precise = false;                        // from a touchpad
    std::optional<PDFWheelPhase> phase;          // touchpad gestures only
    std::optional<PDFWheelPhase> momentumPhase;  // coasting after the fingers lift; none on GTK
    double timestamp = 0;                        // seconds
};

// Callbacks told of a view's change, in the order they subscribed, synchronously inside it.
template <class... Arguments>
class PDFViewSignal {
public:
    [[nodiscard]] Subscription connect(std::function<void(Arguments...)> handler) {
        const std::uint64_t id = ++handlers_->lastID;
        handlers_->entries.push_back({id, std::make_shared<std::function<void(Arguments...)>>(std::move(handler))});
        std::weak_ptr<Handlers> weak = handlers_;
        return Subscription([weak, id] {
            if (auto handlers = weak.lock()) std::erase_if(handlers->entries, [id](auto& e) { return e.id == id; });
        });
    }
    // A handler may end its own or another's subscription, or the view, while it runs.
    void emit(Arguments... arguments) const {
        const auto snapshot = handlers_->entries;
        std::weak_ptr<Handlers> weak = handlers_;
        for (const auto& entry : snapshot) {
            const auto handlers = weak.lock();
            if (!handlers) return;
            const bool stillThere = std::any_of(handlers->entries.begin(), handlers->entries.end(),
                                                [&](auto& e) { return e.id == entry.id; });
            if (stillThere) (*entry.handler)(arguments...);
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<std::function<void(Arguments...)>> handler;
    };
    struct Handlers {
        std::uint64_t lastID = 0;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
};

// Whether the document (none: no document) has a page at that index.
inline bool documentHasPage(const PDFDocument* document, std::int64_t index) {
    return document && index >= 0 && index < document->pageCount();
}

class PDFView {
public:
    virtual ~PDFView() = default;

    // The document shown; none before one is set. `hidden` is the list the document's hidden pages
    // were removed with, so that a copy the view draws from shows the same pages. Setting a
    // document shows its first page and clears the selection.
    virtual const PDFDocument* document() const = 0;
    virtual void setDocument(std::optional<PDFDocument> document, std::vector<std::int64_t> hidden = {}) = 0;

    virtual PDFDisplayMode displayMode() const = 0;
    virtual void setDisplayMode(PDFDisplayMode mode) = 0;
    // Two-up pairs: (0), (1, 2), (3, 4) … in book mode, else (0, 1), (2, 3) …
    virtual bool displaysAsBook() const = 0;
    virtual void setDisplaysAsBook(bool asBook) = 0;
    // The way the continuous mode runs; right to left mirrors the pages of a row and a
    // horizontal run.
    virtual PDFDisplayDirection displayDirection() const = 0;
    virtual void setDisplayDirection(PDFDisplayDirection direction) = 0;
    virtual bool displaysRTL() const = 0;
    virtual void setDisplaysRTL(bool rightToLeft) = 0;
    // The margins around each page, in points at scale 1.
    virtual PDFEdgeInsets pageBreakMargins() const = 0;
    virtual void setPageBreakMargins(PDFEdgeInsets margins) = 0;
    virtual bool pageShadowsEnabled() const = 0;
    virtual void setPageShadowsEnabled(bool enabled) = 0;
    virtual GraphicsColor backgroundColor() const = 0;
    virtual void setBackgroundColor(GraphicsColor color) = 0;

    // Lays the pages out now at the view's current size, so that a go-to lands where it should.
    virtual void layoutDocumentView() = 0;
    // A page outside the document is ignored. Emits page-changed when the current page changes.
    virtual void goToPage(std::int64_t index) = 0;
    virtual std::optional<std::int64_t> currentPage() const = 0;

    // View points per page point. Setting the scale keeps it within the minimum and the maximum
    // and turns autoScales off; a new minimum or maximum pulls the scale inside. Emits
    // scale-changed when the scale changes.
    virtual double scaleFactor() const = 0;
    virtual void setScaleFactor(double scale) = 0;
    virtual double minScaleFactor() const = 0;
    virtual void setMinScaleFactor(double scale) = 0;
    virtual double maxScaleFactor() const = 0;
    virtual void setMaxScaleFactor(double scale) = 0;
    // The scale at which the current pages fill the view: the width of the widest row in the
    // continuous vertical mode, the height in the horizontal one, the whole row in the others;
    // 0 without a document or a size.
    virtual double scaleFactorForSizeToFit() const = 0;
    // While on, the scale follows scaleFactorForSizeToFit as the view's size changes.
    virtual bool autoScales() const = 0;
    virtual void setAutoScales(bool autoScales) = 0;

    virtual PDFViewSize boundsSize() const = 0;
    // The page under the point; with `nearest`, the nearest page when the point lies on none.
    virtual std::optional<std::int64_t> pageForPoint(PDFViewPoint point, bool nearest) const = 0;
    virtual PDFPoint convertPointToPage(PDFViewPoint point, std::int64_t page) const = 0;
    virtual PDFViewPoint convertPointFromPage(PDFPoint point, std::int64_t page) const = 0;

    virtual const std::optional<PDFSelection>& currentSelection() const = 0;
    // Emits selection-changed when there was a selection.
    virtual void clearSelection() = 0;
    // Search matches drawn over their pages (pages of the shown document); none clears them.
    virtual const std::vector<PDFSearchMark>& searchMarks() const = 0;
    virtual void setSearchMarks(std::vector<PDFSearchMark> marks) = 0;

    virtual PDFScrollGeometry scrollGeometry() const = 0;
    // Scrolls the visible part's top-left corner to (x, y), within the document.
    virtual void scrollTo(double x, double y) = 0;

    // Scroll events of the paged modes go to this handler (none: they are dropped); the continuous
    // mode scrolls by them itself. Ctrl with a wheel zooms in every mode.
    virtual void setWheelHandler(std::function<void(const PDFWheelEvent&)> handler) = 0;
    // Called with the view's size after a layout that changed it, before the next frame is laid out.
    virtual void setResized(std::function<void(PDFViewSize)> resized) = 0;

    PDFViewSignal<>& pageChanged() { return pageChanged_; }
    PDFViewSignal<>& scaleChanged() { return scaleChanged_; }
    PDFViewSignal<>& selectionChanged() { return selectionChanged_; }
    // A click on the content, at its point.
    PDFViewSignal<PDFViewPoint>& tapped() { return tapped_; }

protected:
    PDFViewSignal<> pageChanged_;
    PDFViewSignal<> scaleChanged_;
    PDFViewSignal<> selectionChanged_;
    PDFViewSignal<PDFViewPoint> tapped_;
};

}  // namespace quillary::reader
