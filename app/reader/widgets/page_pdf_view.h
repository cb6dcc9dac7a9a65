#pragma once

// The PDF view of the reader's PDF surfaces as a GTK widget: a scrolled window (named
// "pagePDFView") over a canvas of pages ("pdfPages") laid out by pdf_page_layout.h. Pages are
// drawn at the widget's scale on a PDFPageDrawer (its own copy of the document, on the thread
// pool); drawings of pages that leave the view are cancelled, and a page without a drawing shows
// white. The scrolled window's adjustments are the scroll geometry. A pinch or Ctrl with the wheel
// zooms between the minimum and the maximum scale about the pointer; other wheel events scroll
// the continuous mode and go to the wheel handler in the paged modes. A drag selects text on the
// page where it began; a click emits tapped.

#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturezoom.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/reader/pdf_page_drawer.h"
#include "app/reader/pdf_page_layout.h"
#include "app/reader/pdf_view.h"
#include "base/async/executor.h"
#include "base/async/task_handle.h"

namespace quillary::reader {

class PagePDFView final : public Gtk::ScrolledWindow, public PDFView {
public:
    // Drawings finish on `main` (the GTK main loop's executor), which must outlive the view.
    explicit PagePDFView(Executor& main);
    ~PagePDFView() override;

    // PDFView
    const PDFDocument* document() const override { return document_ ? &*document_ : nullptr; }
    void setDocument(std::optional<PDFDocument> document, std::vector<std::int64_t> hidden = {}) override;
    PDFDisplayMode displayMode() const override { return options_.mode; }
    void setDisplayMode(PDFDisplayMode mode) override;
    bool displaysAsBook() const override { return options_.asBook; }
    void setDisplaysAsBook(bool asBook) override;
    PDFDisplayDirection displayDirection() const override { return options_.direction; }
    void setDisplayDirection(PDFDisplayDirection direction) override;
    bool displaysRTL() const override { return options_.rightToLeft; }
    void setDisplaysRTL(bool rightToLeft) override;
    PDFEdgeInsets pageBreakMargins() const override { return options_.margins; }
    void setPageBreakMargins(PDFEdgeInsets margins) override;
    bool pageShadowsEnabled() const override { return shadows_; }
    void setPageShadowsEnabled(bool enabled) override;
    GraphicsColor backgroundColor() const override { return background_; }
    void setBackgroundColor(GraphicsColor color) override;
    void layoutDocumentView() override;
    void goToPage(std::int64_t index) override;
    std::optional<std::int64_t> currentPage() const override { return current_; }
    double scaleFactor() const override { return options_.scale; }
    void setScaleFactor(double scale) override;
    double minScaleFactor() const override { return minimumScale_; }
    void setMinScaleFactor(double scale) override;
    double maxScaleFactor() const override { return maximumScale_; }
    void setMaxScaleFactor(double scale) override;
    double scaleFactorForSizeToFit() const override;
    bool autoScales() const override { return autoScales_; }
    void setAutoScales(bool autoScales) override;
    PDFViewSize boundsSize() const override { return viewSize_; }
    std::optional<std::int64_t> pageForPoint(PDFViewPoint point, bool nearest) const override;
    PDFPoint convertPointToPage(PDFViewPoint point, std::int64_t page) const override;
    PDFViewPoint convertPointFromPage(PDFPoint point, std::int64_t page) const override;
    const std::optional<PDFSelection>& currentSelection() const override { return selection_; }
    void clearSelection() override;
    const std::vector<PDFSearchMark>& searchMarks() const override { return marks_; }
    void setSearchMarks(std::vector<PDFSearchMark> marks) override;
    PDFScrollGeometry scrollGeometry() const override;
    void scrollTo(double x, double y) override;
    void setWheelHandler(std::function<void(const PDFWheelEvent&)> handler) override { wheel_ = std::move(handler); }
    void setResized(std::function<void(PDFViewSize)> resized) override { resized_ = std::move(resized); }

    // What the gestures do, open to the tests: a drag from `from` to `to` selects the text between
    // them on the page under `from` (the nearest one); a zoom multiplies the scale about a point;
    // a wheel event with its modifiers (true: Ctrl held), GTK's deltas, its touchpad phase and
    // time in seconds, as the scroll controller gives it; answers whether the event was used.
    void beginSelection(PDFViewPoint from);
    void extendSelection(PDFViewPoint to);
    void zoomBy(double factor, PDFViewPoint about);
    bool wheel(double dx, double dy, bool precise, bool control, std::optional<PDFWheelPhase> phase = std::nullopt,
               double timestamp = 0);

    // The pages under the visible part now, and the drawings still being made (for the tests and
    // the benchmark's check).
    std::vector<std::int64_t> visiblePages() const;
    std::size_t drawingsInFlight() const { return inFlight_.size(); }
    bool hasDrawing(std::int64_t page) const { return shown_.contains(page); }

private:
    class Canvas;
    struct Drawings;
    struct ShownDrawing {
        PDFPageDrawing drawing;
        Glib::RefPtr<Gdk::Texture> texture;  // none: the page failed to draw and stays white
    };

    void size_allocate_vfunc(int width, int height, int baseline) override;

    void relayout();
    void applyScale(double scale, std::optional<PDFViewPoint> about);
    void scrollToCurrentPage();
    // The time of the scroll event being handled, in seconds.
    double eventSeconds() const;
    void visibleAreaMoved();
    void updateDrawings();
    void drawingFinished(const PDFPageDrawing& drawing, const SharedPageImage& image);
    void snapshotPages(const Glib::RefPtr<Gtk::Snapshot>& snapshot);
    GraphicsRect visibleRect() const;
    std::optional<std::int64_t> mostVisiblePage() const;
    void setCurrent(std::optional<std::int64_t> page);
    void configureAdjustments();

    Executor& main_;
    std::optional<PDFDocument> document_;
    std::vector<PageSize> sizes_;
    std::shared_ptr<PDFPageDrawer> drawer_;
    PDFLayoutOptions options_{.margins = defaultPageBreakMargins};
    PDFPageLayout layout_;
    std::optional<std::int64_t> current_;
    double minimumScale_ = 0.1;
    double maximumScale_ = 8;
    bool autoScales_ = false;
    bool shadows_ = false;
    GraphicsColor background_ = defaultPDFBackground;
    PDFViewSize viewSize_;
    bool pendingScroll_ = false;  // a go-to waiting for the first allocation
    bool movingItself_ = false;   // scrolls of the view's own making report no page
    bool resizeQueued_ = false;   // resized is due at the next frame
    std::optional<std::int64_t> selectionPage_;
    PDFPoint selectionStart_;
    std::optional<PDFSelection> selection_;
    std::vector<PDFSearchMark> marks_;
    double zoomStartScale_ = 1;
    std::function<void(const PDFWheelEvent&)> wheel_;
    std::function<void(PDFViewSize)> resized_;

    std::shared_ptr<Drawings> drawings_;
    std::map<std::int64_t, ShownDrawing> shown_;
    std::map<std::int64_t, std::pair<PDFPageDrawing, TaskHandle<void>>> inFlight_;

    std::unique_ptr<Canvas> canvas_;
    Gtk::Viewport viewport_;
    Glib::RefPtr<Gtk::EventControllerScroll> scroll_;
    bool touchpadBegan_ = false;  // a touchpad gesture began and has sent no scroll yet
    Glib::RefPtr<Gtk::GestureZoom> pinch_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    Glib::RefPtr<Gtk::GestureClick> click_;
};

}  // namespace quillary::reader
