/*
 * Lays out a document's pages, keeps a picture of the ones in view and paints them. The setters
 * change options_, the scale or the current page, then call relayout(), which rebuilds layout_ and
 * asks updateDrawings() for the pictures the visible part needs. Those are drawn in coroutines,
 * come back through drawingFinished() into shown_, and snapshotPages() paints whatever is there at
 * that moment. Scrolling enters through visibleAreaMoved(), which also picks the current page in
 * the continuous mode. Layout frames are in canvas coordinates, PDFViewPoint counts from the
 * view's top left corner, and visibleRect() is the offset between the two. viewSize_ must be set
 * and layout_ rebuilt before a scroll position is worked out from them.
 */
#include "app/reader/widgets/page_pdf_view.h"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/page_turn/page_textures.h"
#include "base/async/cancellation.h"

namespace quillary::reader {

namespace {

// Each Ctrl + wheel step zooms by this factor; touchpad deltas count in points.
constexpr double pdfWheelZoomStep = 1.1;
constexpr double pdfTouchpadZoomPoints = 50;
const GdkRGBA pdfPageWhite{1, 1, 1, 1};
const GdkRGBA pdfPageShadow{0, 0, 0, 0.35};
const GdkRGBA pdfSelectionTint{0.2, 0.45, 1, 0.35};
// The papers' (1, 0.8, 0) multiplied at 0.55, as the one opaque factor it comes to (1 − 0.55 + 0.55
// × channel): GSK's blend would weigh a translucent top by its alpha twice.
const GdkRGBA pdfSearchMarkTint{1, 0.89, 0.45, 1};

// Pages that come back from poppler without an area take a letter page's place.
constexpr PageSize pdfFallbackPageSize{612, 792};

GdkRGBA gdkColorOf(const GraphicsColor& color) {
    return {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
            static_cast<float>(color.alpha)};
}

graphene_rect_t grapheneRectOf(const GraphicsRect& rect) {
    graphene_rect_t made;
    graphene_rect_init(&made, static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                       static_cast<float>(rect.height));
    return made;
}

// Rounds up, so a page's last partial pixel is kept, and gives at least 1, so a tiny page still
// has a picture: 300.2 points at device scale 2 make 600.4, so 601 pixels.
int pdfPixelsOf(double points, int deviceScale) {
    return static_cast<int>(std::max(1.0, std::ceil(points * deviceScale)));
}

// The parameters are taken by value because the coroutine's frame outlives the call that spawns
// it; references to the caller's locals would dangle at the first suspension. The shared pointer
// likewise keeps the drawer alive if the view switches documents meanwhile.
Task<void> drawViewPage(std::shared_ptr<PDFPageDrawer> drawer, PDFPageDrawing drawing,
                        std::function<void(const PDFPageDrawing&, const SharedPageImage&)> finished) {
    SharedPageImage image;
    try {
        image = co_await drawer->draw(drawing);
    } catch (const Cancelled&) {
        co_return;  // the page left the view before its turn
    }
    // Cancellation can also arrive when the picture is already made, without an exception, so it
    // is checked again before the view is told.
    if (isCancelled()) co_return;
    finished(drawing, image);
}

// Holds its own reference to the drawer, which therefore stays alive until the preparation ends,
// even if another document replaces it.
Task<void> prepareViewDrawer(std::shared_ptr<PDFPageDrawer> drawer) { co_await drawer->prepare(); }

}  // namespace

// The document's pages at the scale; its size is the layout's, so the viewport scrolls it.
class PagePDFView::Canvas final : public Gtk::Widget {
public:
    explicit Canvas(PagePDFView& owner) : owner_(owner) {
        set_name("pdfPages");
        set_overflow(Gtk::Overflow::HIDDEN);
    }

protected:
    // Neither dimension of the canvas depends on the other, so GTK need not measure height for
    // width.
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        const double length =
            orientation == Gtk::Orientation::HORIZONTAL ? owner_.layout_.width : owner_.layout_.height;
        // Rounded up so the last fraction of a page stays reachable, and capped at 1.0e9 because
        // converting a double beyond int's range is undefined behaviour.
        minimum = natural = static_cast<int>(std::ceil(std::clamp(length, 0.0, 1.0e9)));
        minimumBaseline = naturalBaseline = -1;
    }
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override { owner_.snapshotPages(snapshot); }

private:
    PagePDFView& owner_;
};

// What a drawing that finishes later reaches: the view while it lives.
struct PagePDFView::Drawings {
    // Shared by the view and, weakly, by the callbacks of its drawings. The view's destructor sets
    // it to null, so a late callback finds nothing to call.
    PagePDFView* view = nullptr;
};

// The viewport is built on the scrolled window's own adjustments, so a value set on them moves the
// canvas directly. The canvas is created before the viewport that shows it, which follows the
// order of the fields.
PagePDFView::PagePDFView(Executor& main)
    : main_(main),
      drawings_(std::make_shared<Drawings>()),
      canvas_(std::make_unique<Canvas>(*this)),
      viewport_(get_hadjustment(), get_vadjustment()) {
    drawings_->view = this;
    set_name("pagePDFView");
    set_hexpand(true);
    set_vexpand(true);
    set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    // A GTK viewport otherwise scrolls by itself to bring a focused child into view, which would
    // move the page position.
    viewport_.set_scroll_to_focus(false);
    viewport_.set_child(*canvas_);
    set_child(viewport_);
    // Both user scrolling and the view's own scrollTo() end up here, since set_value() emits the
    // signal during the call; movingItself_ tells the two apart.
    get_hadjustment()->signal_value_changed().connect([this] { visibleAreaMoved(); });
    get_vadjustment()->signal_value_changed().connect([this] { visibleAreaMoved(); });

    // Before the scrolled window's own handler, so Ctrl zooms and the paged modes keep their
    // events.
    scroll_ = Gtk::EventControllerScroll::create();
    scroll_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES | Gtk::EventControllerScroll::Flags::KINETIC);
    scroll_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    scroll_->signal_scroll().connect(
        [this](double dx, double dy) {
            const auto state = scroll_->get_current_event_state();
            const bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
            const bool precise = scroll_->get_unit() == Gdk::ScrollUnit::SURFACE;
            std::optional<PDFWheelPhase> phase;
            // The first precise delta after scroll-begin is reported as began and clears the flag,
            // so the following ones are changed. Wheel clicks carry no phase.
            if (precise) phase = std::exchange(touchpadBegan_, false) ? PDFWheelPhase::began : PDFWheelPhase::changed;
            return wheel(dx, dy, precise, control, phase, eventSeconds());
        },
        false);
    // A touchpad's fingers down and up (the stop event). GTK answers a flick with one decelerate
    // signal, not a stream of momentum events, so no momentum phase comes from here.
    scroll_->signal_scroll_begin().connect([this] { touchpadBegan_ = true; });
    scroll_->signal_scroll_end().connect([this] {
        // The flag is still set if the fingers were lifted without a delta. No began was sent
        // then, so no ended may follow.
        if (std::exchange(touchpadBegan_, false)) return;  // no scroll came between
        wheel(0, 0, true, false, PDFWheelPhase::ended, eventSeconds());
    });
    add_controller(scroll_);

    pinch_ = Gtk::GestureZoom::create();
    // The gesture reports its factor relative to where the pinch began, so the scale at that
    // moment is kept as the base.
    pinch_->signal_begin().connect([this](Gdk::EventSequence*) { zoomStartScale_ = options_.scale; });
    pinch_->signal_scale_changed().connect([this](double factor) {
        double x = 0, y = 0;
        if (!pinch_->get_bounding_box_center(x, y)) x = viewSize_.width / 2, y = viewSize_.height / 2;
        // Turns the factor since the start into one relative to the present scale: begun at 1.5,
        // now at 2 and with a factor of 2, it passes 1.5 × 2 / 2 = 1.5, and zoomBy() arrives at 3.
        // The gesture sits on the view itself, so its centre needs no scroll offset taken off.
        zoomBy(zoomStartScale_ * factor / options_.scale, {x, y});
    });
    add_controller(pinch_);

    drag_ = Gtk::GestureDrag::create();
    drag_->set_button(GDK_BUTTON_PRIMARY);
    drag_->signal_drag_begin().connect([this](double x, double y) {
        // The drag is attached to the canvas, whose coordinates include the scrolled distance;
        // subtracting it gives a view point. At canvas y 1200 with 1000 scrolled, the point is 200
        // down the view.
        const GraphicsRect visible = visibleRect();
        beginSelection({x - visible.x, y - visible.y});
    });
    drag_->signal_drag_update().connect([this](double dx, double dy) {
        double x = 0, y = 0;
        if (!drag_->get_start_point(x, y)) return;
        // Read anew at each update, because the view may have scrolled since the drag began.
        const GraphicsRect visible = visibleRect();
        extendSelection({x + dx - visible.x, y + dy - visible.y});
    });
    canvas_->add_controller(drag_);

    click_ = Gtk::GestureClick::create();
    click_->set_button(GDK_BUTTON_PRIMARY);
    click_->signal_released().connect([this](int presses, double x, double y) {
        // The second release of a double click reports 2 presses, so a double click emits a single
        // tap.
        if (presses != 1) return;
        const GraphicsRect visible = visibleRect();
        tapped_.emit({x - visible.x, y - visible.y});
    });
    canvas_->add_controller(click_);
}

// Clears the back pointer before cancelling, so a drawing that still completes does not reach a
// destroyed view.
PagePDFView::~PagePDFView() {
    drawings_->view = nullptr;
    for (auto& [page, entry] : inFlight_) entry.second.cancel();
}

// Replaces the document and everything derived from it. Page sizes are read once here into sizes_,
// indexed by page, and later layouts use that list instead of the document. Without a document the
// list stays empty and there is no current page.
void PagePDFView::setDocument(std::optional<PDFDocument> document, std::vector<std::int64_t> hidden) {
    // Pictures are filed under page numbers, which the next document uses too, so the old
    // document's entries must go before new drawings are asked for.
    for (auto& [page, entry] : inFlight_) entry.second.cancel();
    inFlight_.clear();
    shown_.clear();
    sizes_.clear();
    drawer_.reset();
    document_ = std::move(document);
    if (document_) {
        const std::int64_t count = document_->pageCount();
        sizes_.reserve(static_cast<std::size_t>(count));
        for (std::int64_t index = 0; index < count; ++index) {
            const std::optional<PDFPage> page = document_->page(index);
            const PageSize size = page ? page->size() : PageSize{};
            // Keeps one entry per page even when a page cannot be read; skipping it would shift
            // the numbers of the pages after it.
            sizes_.push_back(size.width > 0 && size.height > 0 ? size : pdfFallbackPageSize);
        }
        drawer_ = std::make_shared<PDFPageDrawer>(document_->source(), std::move(hidden));
        spawn(main_, prepareViewDrawer(drawer_));
    }
    clearSelection();
    const std::optional<std::int64_t> first = sizes_.empty() ? std::nullopt : std::optional<std::int64_t>(0);
    if (autoScales_) {
        if (const double fit = scaleFactorForSizeToFit(); fit > 0)
            options_.scale = std::clamp(fit, minimumScale_, maximumScale_);
    }
    relayout();
    setCurrent(first);
    scrollToCurrentPage();
}

void PagePDFView::setDisplayMode(PDFDisplayMode mode) {
    if (options_.mode == mode) return;
    options_.mode = mode;
    // The layout must be rebuilt first: scrollToCurrentPage() reads the page's frame from layout_.
    relayout();
    scrollToCurrentPage();
}

void PagePDFView::setDisplaysAsBook(bool asBook) {
    if (options_.asBook == asBook) return;
    options_.asBook = asBook;
    relayout();
}

void PagePDFView::setDisplayDirection(PDFDisplayDirection direction) {
    if (options_.direction == direction) return;
    options_.direction = direction;
    relayout();
    scrollToCurrentPage();
}

void PagePDFView::setDisplaysRTL(bool rightToLeft) {
    if (options_.rightToLeft == rightToLeft) return;
    options_.rightToLeft = rightToLeft;
    relayout();
    scrollToCurrentPage();
}

void PagePDFView::setPageBreakMargins(PDFEdgeInsets margins) {
    // Margins that are negative or not finite become 0. This happens before the comparison below,
    // since NaN never equals itself and would cause a new layout on each call.
    const auto valid = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
    margins = {valid(margins.top), valid(margins.left), valid(margins.bottom), valid(margins.right)};
    if (options_.margins == margins) return;
    options_.margins = margins;
    relayout();
}

void PagePDFView::setPageShadowsEnabled(bool enabled) {
    shadows_ = enabled;
    canvas_->queue_draw();
}

void PagePDFView::setBackgroundColor(GraphicsColor color) {
    background_ = color;
    canvas_->queue_draw();
}

// Unlike relayout() alone, also brings the adjustments in line at once, so the scroll range fits
// the new layout without waiting for an allocation.
void PagePDFView::layoutDocumentView() {
    relayout();
    configureAdjustments();
}

void PagePDFView::goToPage(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(sizes_.size())) return;
    const bool paged = options_.mode != PDFDisplayMode::singlePageContinuous;
    setCurrent(index);
    // In the paged modes the layout depends on the current page, so it is rebuilt after
    // setCurrent() and before the scroll. The continuous mode keeps its layout.
    if (paged) relayout();
    scrollToCurrentPage();
}

void PagePDFView::setScaleFactor(double scale) {
    // A scale that was asked for ends the automatic fit; otherwise the next resize would overwrite
    // it.
    autoScales_ = false;
    applyScale(scale, std::nullopt);
}

void PagePDFView::setMinScaleFactor(double scale) {
    if (!std::isfinite(scale) || !(scale > 0)) return;
    minimumScale_ = scale;
    // Keeps the minimum no larger than the maximum, which std::clamp requires wherever the scale
    // is limited. With a maximum of 8, a minimum of 10 lifts the maximum to 10.
    maximumScale_ = std::max(maximumScale_, minimumScale_);
    if (options_.scale < minimumScale_) applyScale(minimumScale_, std::nullopt);
}

void PagePDFView::setMaxScaleFactor(double scale) {
    if (!std::isfinite(scale) || !(scale > 0)) return;
    // The minimum wins here: with a minimum of 1, asking for a maximum of 0.5 gives 1.
    maximumScale_ = std::max(scale, minimumScale_);
    if (options_.scale > maximumScale_) applyScale(maximumScale_, std::nullopt);
}

// Measures with the current page, or the first one when there is none. Callers use the answer only
// if it is above 0 and clamp it to the scale limits themselves.
double PagePDFView::scaleFactorForSizeToFit() const {
    return pdfSizeToFitScale(sizes_, options_, current_.value_or(0), viewSize_);
}

void PagePDFView::setAutoScales(bool autoScales) {
    autoScales_ = autoScales;
    if (!autoScales_) return;
    if (const double fit = scaleFactorForSizeToFit(); fit > 0) applyScale(fit, std::nullopt);
}

std::optional<std::int64_t> PagePDFView::pageForPoint(PDFViewPoint point, bool nearest) const {
    const GraphicsRect visible = visibleRect();
    return layout_.pageAt({point.x + visible.x, point.y + visible.y}, nearest);
}

// Adds the scroll offset, takes off the page's origin and divides by the scale. With view x 50,
// 100 scrolled, the page at 20 and scale 2, that is (50 + 100 − 20) / 2 = 65. A page outside the
// layout counts as placed at the origin.
PDFPoint PagePDFView::convertPointToPage(PDFViewPoint point, std::int64_t page) const {
    const GraphicsRect visible = visibleRect();
    const PDFPlacedPage* placed = layout_.find(page);
    const double originX = placed ? placed->frame.x : 0;
    const double originY = placed ? placed->frame.y : 0;
    return {(point.x + visible.x - originX) / options_.scale, (point.y + visible.y - originY) / options_.scale};
}

// The inverse of convertPointToPage(): with the same numbers, 20 + 65 × 2 − 100 = 50.
PDFViewPoint PagePDFView::convertPointFromPage(PDFPoint point, std::int64_t page) const {
    const GraphicsRect visible = visibleRect();
    const PDFPlacedPage* placed = layout_.find(page);
    const double originX = placed ? placed->frame.x : 0;
    const double originY = placed ? placed->frame.y : 0;
    return {originX + point.x * options_.scale - visible.x, originY + point.y * options_.scale - visible.y};
}

void PagePDFView::setSearchMarks(std::vector<PDFSearchMark> marks) {
    if (marks == marks_) return;
    marks_ = std::move(marks);
    canvas_->queue_draw();
}

void PagePDFView::clearSelection() {
    // Forgotten even when nothing is selected, so a drag under way cannot go on extending until
    // beginSelection() finds a page again.
    selectionPage_.reset();
    if (!selection_) return;
    selection_.reset();
    canvas_->queue_draw();
    selectionChanged_.emit();
}

PDFScrollGeometry PagePDFView::scrollGeometry() const {
    const GraphicsRect visible = visibleRect();
    return {visible.x, visible.y, visible.width, visible.height, layout_.width, layout_.height};
}

void PagePDFView::scrollTo(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // An adjustment limits a new value to its present range. After a layout has grown, that range
    // is still the old one and would cut the target short, so it is updated first.
    configureAdjustments();
    const auto hadjustment = get_hadjustment();
    const auto vadjustment = get_vadjustment();
    // When the layout is narrower than the view, the upper limit is 0 and the position stays at
    // the left edge.
    hadjustment->set_value(std::clamp(x, 0.0, std::max(0.0, layout_.width - viewSize_.width)));
    vadjustment->set_value(std::clamp(y, 0.0, std::max(0.0, layout_.height - viewSize_.height)));
}

// The start is kept in page coordinates, so scrolling or zooming during the drag leaves it on the
// same spot of the page.
void PagePDFView::beginSelection(PDFViewPoint from) {
    clearSelection();
    if (!document_) return;
    selectionPage_ = pageForPoint(from, true);
    if (selectionPage_) selectionStart_ = convertPointToPage(from, *selectionPage_);
}

// Recomputes the whole selection from the fixed start to the present end, always on the page where
// the drag began, even when the pointer is over another one.
void PagePDFView::extendSelection(PDFViewPoint to) {
    if (!document_ || !selectionPage_) return;
    const std::optional<PDFPage> page = document_->page(*selectionPage_);
    if (!page) return;
    const PDFPoint end = convertPointToPage(to, *selectionPage_);
    // Width and height carry a sign: a drag from (100, 200) to (60, 180) gives −40 and −20.
    const PDFRect area{selectionStart_.x, selectionStart_.y, end.x - selectionStart_.x, end.y - selectionStart_.y};
    PDFSelection selection{*selectionPage_, area, page->selectedText(area), page->selectionRegion(area)};
    const bool had = selection_.has_value();
    // An area without text drops the selection, and listeners hear of it only if there was one
    // before.
    if (selection.string.empty()) {
        selection_.reset();
        if (!had) return;
    } else {
        // The pointer often moves without taking in more text. The new region is then stored and
        // drawn, but no change is announced.
        const bool same =
            had && selection_->string == selection.string && selection_->region.size() == selection.region.size();
        selection_ = std::move(selection);
        if (same) {
            canvas_->queue_draw();
            return;
        }
    }
    canvas_->queue_draw();
    selectionChanged_.emit();
}

void PagePDFView::zoomBy(double factor, PDFViewPoint about) {
    if (!std::isfinite(factor) || !(factor > 0)) return;
    autoScales_ = false;
    applyScale(options_.scale * factor, about);
}

// GDK gives event times in milliseconds.
double PagePDFView::eventSeconds() const { return static_cast<double>(scroll_->get_current_event_time()) / 1000; }

// The answer decides who handles the event: true stops it here, false lets the scrolled window
// scroll. Ctrl comes first, so it zooms in each display mode.
bool PagePDFView::wheel(double dx, double dy, bool precise, bool control, std::optional<PDFWheelPhase> phase,
                        double timestamp) {
    if (control) {
        const double steps = precise ? dy / pdfTouchpadZoomPoints : dy;
        // About the middle of the view: the wheel's event carries no point of its own.
        const PDFViewPoint about{viewSize_.width / 2, viewSize_.height / 2};
        // Scrolling up has a negative delta and enlarges: dy −1 from a wheel gives 1.1, as does
        // −50 from a touchpad, and opposite steps cancel out exactly in the exponent.
        zoomBy(std::pow(pdfWheelZoomStep, -steps), about);
        return true;
    }
    if (options_.mode == PDFDisplayMode::singlePageContinuous) return false;
    // GTK's deltas are positive downwards and to the right; the handler's point the other way.
    if (wheel_) wheel_({-dx, -dy, precise, phase, std::nullopt, timestamp});
    // Used up even when no handler is set, so the scrolled window does not scroll in the paged
    // modes.
    return true;
}

std::vector<std::int64_t> PagePDFView::visiblePages() const { return layout_.pagesIn(visibleRect()); }

void PagePDFView::size_allocate_vfunc(int width, int height, int baseline) {
    const PDFViewSize size{static_cast<double>(width), static_cast<double>(height)};
    const bool changed = size != viewSize_;
    // Asked of the old size, but only acted on after the new one is stored.
    const bool first = viewSize_.width <= 0 || viewSize_.height <= 0;
    if (changed) {
        // Stored before the fit and the layout, since both read it.
        viewSize_ = size;
        if (autoScales_) {
            if (const double fit = scaleFactorForSizeToFit(); fit > 0) {
                options_.scale = std::clamp(fit, minimumScale_, maximumScale_);
                scaleChanged_.emit();
            }
        }
        relayout();
    }
    // A go-to made before the view had a size scrolls now, before the viewport takes the
    // adjustments: moving them after it would leave it unallocated for this frame.
    if (changed && (first || pendingScroll_)) scrollToCurrentPage();
    Gtk::ScrolledWindow::size_allocate_vfunc(width, height, baseline);
    // The base class may have moved or resized the adjustments while allocating, which can change
    // the visible pages.
    updateDrawings();
    // Told at the next frame's start, so that what it changes is laid out in that frame rather
    // than after this layout.
    if (changed && resized_ && !resizeQueued_) {
        // Several size changes before the next frame share one callback, which passes on the size
        // valid when it runs.
        resizeQueued_ = true;
        add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            resizeQueued_ = false;
            // Checked again, because the handler may have been removed since the callback was
            // queued.
            if (resized_) resized_(viewSize_);
            // Returning false removes the tick callback after this one run.
            return false;
        });
    }
}

// Rebuilds the frames but leaves the scroll position alone; callers that need another position
// scroll afterwards.
void PagePDFView::relayout() {
    layout_ = layoutPDFPages(sizes_, options_, current_.value_or(0), viewSize_);
    canvas_->queue_resize();
    canvas_->queue_draw();
    updateDrawings();
}

void PagePDFView::applyScale(double scale, std::optional<PDFViewPoint> about) {
    if (!std::isfinite(scale)) return;
    scale = std::clamp(scale, minimumScale_, maximumScale_);
    if (scale == options_.scale) return;
    // The point under `about` (else the current page's place) stays where it is.
    const PDFViewPoint anchor = about.value_or(PDFViewPoint{viewSize_.width / 2, 0});
    // Taken before the scale changes, because the conversion relies on the old scale and the old
    // frames.
    const std::optional<std::int64_t> page = pageForPoint(anchor, true);
    const std::optional<PDFPoint> onPage = page ? std::optional(convertPointToPage(anchor, *page)) : std::nullopt;
    options_.scale = scale;
    relayout();
    if (page && onPage) {
        const PDFPlacedPage* placed = layout_.find(*page);
        if (placed) {
            movingItself_ = true;
            // At scale 1 with 1000 scrolled, an anchor 200 down the view lies 300 into a page
            // placed at 900. If scale 2 places that page at 1790, the target is 1790 + 300 × 2 −
            // 200 = 2190, and the point is again 200 down.
            scrollTo(placed->frame.x + onPage->x * scale - anchor.x, placed->frame.y + onPage->y * scale - anchor.y);
            movingItself_ = false;
        }
    }
    scaleChanged_.emit();
}

void PagePDFView::scrollToCurrentPage() {
    if (!current_) return;
    if (viewSize_.width <= 0 || viewSize_.height <= 0) {
        // size_allocate_vfunc() makes up for it once there is a size.
        pendingScroll_ = true;
        return;
    }
    pendingScroll_ = false;
    const PDFPlacedPage* placed = layout_.find(*current_);
    if (!placed) return;
    movingItself_ = true;
    if (options_.mode != PDFDisplayMode::singlePageContinuous) {
        scrollTo((layout_.width - viewSize_.width) / 2, 0);
    } else if (options_.direction == PDFDisplayDirection::horizontal) {
        // Right to left, the page's right edge and margin meet the view's right edge: a page at
        // 1000, 600 wide, with a margin of 10 at scale 1 in a view of 800 scrolls to 810, so the
        // view ends at 1610. Otherwise the left edge and margin meet the view's left.
        const double leading = options_.rightToLeft ? placed->frame.x + placed->frame.width +
                                                          options_.margins.right * options_.scale - viewSize_.width
                                                    : placed->frame.x - options_.margins.left * options_.scale;
        scrollTo(leading, get_vadjustment()->get_value());
    } else {
        scrollTo(get_hadjustment()->get_value(), placed->frame.y - options_.margins.top * options_.scale);
    }
    movingItself_ = false;
}

void PagePDFView::visibleAreaMoved() {
    canvas_->queue_draw();
    updateDrawings();
    // Without the first test, a go-to near the document's end, where scrolling stops early, could
    // be overridden by whichever page fills more of the view.
    if (movingItself_ || options_.mode != PDFDisplayMode::singlePageContinuous) return;
    if (const std::optional<std::int64_t> page = mostVisiblePage(); page && page != current_) setCurrent(page);
}

void PagePDFView::setCurrent(std::optional<std::int64_t> page) {
    if (page == current_) return;
    // Stored before the signal, so listeners that ask for the current page get the new one.
    current_ = page;
    pageChanged_.emit();
}

std::optional<std::int64_t> PagePDFView::mostVisiblePage() const {
    const GraphicsRect visible = visibleRect();
    std::optional<std::int64_t> best;
    double bestArea = 0;
    for (const std::int64_t index : layout_.pagesIn(visible)) {
        const GraphicsRect& frame = layout_.find(index)->frame;
        const double width = std::min(frame.x + frame.width, visible.x + visible.width) - std::max(frame.x, visible.x);
        const double height =
            std::min(frame.y + frame.height, visible.y + visible.height) - std::max(frame.y, visible.y);
        const double area = std::max(width, 0.0) * std::max(height, 0.0);
        // Strictly larger, so of two equally visible pages the earlier one in the list wins, and a
        // page that merely touches the edge, with area 0, is never chosen.
        if (area > bestArea) {
            bestArea = area;
            best = index;
        }
    }
    return best;
}

// The position comes from the adjustments but the size from viewSize_, because the adjustments'
// page size can lag behind until they are configured.
GraphicsRect PagePDFView::visibleRect() const {
    const auto hadjustment = get_hadjustment();
    const auto vadjustment = get_vadjustment();
    return {hadjustment->get_value(), vadjustment->get_value(), viewSize_.width, viewSize_.height};
}

void PagePDFView::configureAdjustments() {
    if (viewSize_.width <= 0 || viewSize_.height <= 0) return;
    const auto configure = [](const Glib::RefPtr<Gtk::Adjustment>& adjustment, double length, double page) {
        if (adjustment->get_upper() == length && adjustment->get_page_size() == page) return;
        // A shorter layout pulls the position back: at 900 with a length of 1000 and a page of
        // 800, it becomes 200.
        const double value = std::clamp(adjustment->get_value(), 0.0, std::max(0.0, length - page));
        // The upper end is never below the page size, so a short layout simply has nothing to
        // scroll. For a view of 800, a step is 80 and a page step 720.
        adjustment->configure(value, 0, std::max(length, page), page * 0.1, page * 0.9, page);
    };
    configure(get_hadjustment(), layout_.width, viewSize_.width);
    configure(get_vadjustment(), layout_.height, viewSize_.height);
}

// Brings inFlight_ and shown_ in line with the visible pages. The page number and pixel size
// together identify a drawing, so calling this again with nothing changed starts no work. The
// binary searches rely on pagesIn() returning ascending page numbers.
void PagePDFView::updateDrawings() {
    if (!drawer_ || viewSize_.width <= 0 || viewSize_.height <= 0) return;
    const std::vector<std::int64_t> visible = visiblePages();
    const int deviceScale = std::max(1, get_scale_factor());

    // Drawings of pages that have left the view are cancelled; their pictures let go.
    for (auto entry = inFlight_.begin(); entry != inFlight_.end();) {
        if (!std::binary_search(visible.begin(), visible.end(), entry->first)) {
            entry->second.second.cancel();
            entry = inFlight_.erase(entry);
        } else {
            ++entry;
        }
    }
    std::erase_if(shown_,
                  [&](const auto& entry) { return !std::binary_search(visible.begin(), visible.end(), entry.first); });

    for (const std::int64_t index : visible) {
        const PDFPlacedPage* placed = layout_.find(index);
        if (!placed) continue;
        const PDFPageDrawing wanted{index, pdfPixelsOf(placed->frame.width, deviceScale),
                                    pdfPixelsOf(placed->frame.height, deviceScale)};
        // After a zoom the sizes differ and a new drawing is asked for, but the old picture stays
        // in shown_ and is stretched to the frame until the new one arrives.
        if (const auto shown = shown_.find(index); shown != shown_.end() && shown->second.drawing == wanted) continue;
        if (const auto flying = inFlight_.find(index); flying != inFlight_.end()) {
            if (flying->second.first == wanted) continue;
            flying->second.second.cancel();
            // Removed before the new one is added, since emplace() leaves an existing entry
            // untouched.
            inFlight_.erase(flying);
        }
        // A weak pointer, so a waiting drawing does not keep the record alive after the view is
        // gone.
        std::weak_ptr<Drawings> weak = drawings_;
        auto finished = [weak](const PDFPageDrawing& drawing, const SharedPageImage& image) {
            if (const auto alive = weak.lock(); alive && alive->view) alive->view->drawingFinished(drawing, image);
        };
        inFlight_.emplace(index,
                          std::make_pair(wanted, spawn(main_, drawViewPage(drawer_, wanted, std::move(finished)))));
    }
}

void PagePDFView::drawingFinished(const PDFPageDrawing& drawing, const SharedPageImage& image) {
    const auto flying = inFlight_.find(drawing.page);
    // Accepts a result only while it is the one on record for its page; one whose page left the
    // view, or that was replaced by another size, is dropped.
    if (flying == inFlight_.end() || !(flying->second.first == drawing)) return;
    inFlight_.erase(flying);
    // A page that failed to draw keeps a white face and is not asked for again at this size.
    shown_[drawing.page] = {drawing, image ? page_turn::textureOf(image) : Glib::RefPtr<Gdk::Texture>()};
    canvas_->queue_draw();
}

void PagePDFView::snapshotPages(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* raw = snapshot->gobj();
    // The canvas is as large as the whole document, so the ground and the pages are limited to the
    // visible part.
    const GraphicsRect visible = visibleRect();
    const graphene_rect_t ground =
        grapheneRectOf({visible.x, visible.y, std::max(visible.width, 1.0), std::max(visible.height, 1.0)});
    const GdkRGBA background = gdkColorOf(background_);
    gtk_snapshot_append_color(raw, &background, &ground);

    for (const std::int64_t index : layout_.pagesIn(visible)) {
        const PDFPlacedPage* placed = layout_.find(index);
        if (!placed || !(placed->frame.width > 0) || !(placed->frame.height > 0)) continue;
        const graphene_rect_t frame = grapheneRectOf(placed->frame);
        if (shadows_) {
            GskRoundedRect outline;
            gsk_rounded_rect_init_from_rect(&outline, &frame, 0);
            gtk_snapshot_append_outset_shadow(raw, &outline, &pdfPageShadow, 0, 1, 0, 4);
        }
        const auto markedHere = [index](const PDFSearchMark& mark) { return mark.page == index; };
        const bool marked = std::any_of(marks_.begin(), marks_.end(), markedHere);
        // The marks multiply over the page (its face the blend's bottom), so the words stay black.
        if (marked) gtk_snapshot_push_blend(raw, GSK_BLEND_MODE_MULTIPLY);
        // Painted under the picture, so a page still being drawn, or one that failed, shows as
        // white paper.
        gtk_snapshot_append_color(raw, &pdfPageWhite, &frame);
        if (const auto shown = shown_.find(index); shown != shown_.end() && shown->second.texture) {
            gtk_snapshot_append_texture(raw, shown->second.texture->gobj(), &frame);
        }
        if (marked) {
            // A blend takes two pops: this one ends the bottom layer, the page, and what follows
            // up to the second pop becomes the top layer.
            gtk_snapshot_pop(raw);
            for (const PDFSearchMark& mark : marks_) {
                if (!markedHere(mark)) continue;
                const graphene_rect_t area = grapheneRectOf(
                    {placed->frame.x + mark.x * options_.scale, placed->frame.y + mark.y * options_.scale,
                     mark.width * options_.scale, mark.height * options_.scale});
                gtk_snapshot_append_color(raw, &pdfSearchMarkTint, &area);
            }
            gtk_snapshot_pop(raw);
        }
        // Drawn after the blend has closed, as a translucent layer over both the page and its
        // marks. Its rectangles are in page points and are scaled and shifted to the page's frame.
        if (selection_ && selection_->page == index) {
            for (const PDFRect& rect : selection_->region) {
                const graphene_rect_t mark = grapheneRectOf(
                    {placed->frame.x + rect.x * options_.scale, placed->frame.y + rect.y * options_.scale,
                     rect.width * options_.scale, rect.height * options_.scale});
                gtk_snapshot_append_color(raw, &pdfSelectionTint, &mark);
            }
        }
    }
}

}  // namespace quillary::reader
