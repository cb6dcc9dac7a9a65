#pragma once

// A PDF view without a display for the coordinators' tests: it keeps what it is told, goes to
// pages at once (emitting page-changed as the real view does), and records the calls the tests
// look at. Clicks and page reports are set off by the test.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/reader/pdf_view.h"

namespace quillary::reader::testing {

class FakePDFView final : public PDFView {
public:
    // What was done to the view, in order.
    std::vector<std::int64_t> goneTo;
    int layouts = 0;
    // The view's size and the scale at which its pages fit it, as the test sets them.
    PDFViewSize size{800, 600};
    double fit = 1;
    // The visible part and the document's size, as the test sets them; scrollTo moves it.
    PDFScrollGeometry geometry{0, 0, 800, 600, 800, 600};
    int scrolls = 0;

    // The person's pinch, or a layout of the platform's that changed the size.
    void zoomTo(double scale) { applyScale(scale); }
    void resize(PDFViewSize newSize) {
        size = newSize;
        if (resized_) resized_(newSize);
    }
    void select(PDFSelection selection) {
        selection_ = std::move(selection);
        selectionChanged_.emit();
    }

    // The person scrolling to a page.
    void scrollToPage(std::int64_t index) {
        current_ = index;
        pageChanged_.emit();
    }
    // A report of the page shown without a change (the platform view may repeat them).
    void reportPage() { pageChanged_.emit(); }
    void click(PDFViewPoint point = {}) { tapped_.emit(point); }

    const PDFDocument* document() const override { return document_ ? &*document_ : nullptr; }
    void setDocument(std::optional<PDFDocument> document, std::vector<std::int64_t> hidden) override {
        document_ = std::move(document);
        hidden_ = std::move(hidden);
        current_ = document_ && document_->pageCount() > 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    const std::vector<std::int64_t>& hidden() const { return hidden_; }

    PDFDisplayMode displayMode() const override { return mode_; }
    void setDisplayMode(PDFDisplayMode mode) override { mode_ = mode; }
    bool displaysAsBook() const override { return asBook_; }
    void setDisplaysAsBook(bool asBook) override { asBook_ = asBook; }
    PDFDisplayDirection displayDirection() const override { return direction_; }
    void setDisplayDirection(PDFDisplayDirection direction) override { direction_ = direction; }
    bool displaysRTL() const override { return rightToLeft_; }
    void setDisplaysRTL(bool rightToLeft) override { rightToLeft_ = rightToLeft; }
    PDFEdgeInsets pageBreakMargins() const override { return margins_; }
    void setPageBreakMargins(PDFEdgeInsets margins) override { margins_ = margins; }
    bool pageShadowsEnabled() const override { return shadows_; }
    void setPageShadowsEnabled(bool enabled) override { shadows_ = enabled; }
    GraphicsColor backgroundColor() const override { return background_; }
    void setBackgroundColor(GraphicsColor color) override { background_ = color; }

    void layoutDocumentView() override { ++layouts; }
    void goToPage(std::int64_t index) override {
        if (!document_ || index < 0 || index >= document_->pageCount()) return;
        goneTo.push_back(index);
        current_ = index;
        pageChanged_.emit();
    }
    std::optional<std::int64_t> currentPage() const override { return current_; }

    double scaleFactor() const override { return scale_; }
    // As the real view: the scale within the limits, scale-changed when it changed.
    void setScaleFactor(double scale) override { applyScale(scale); }
    double minScaleFactor() const override { return minimum_; }
    void setMinScaleFactor(double scale) override {
        minimum_ = scale;
        maximum_ = std::max(maximum_, minimum_);
        applyScale(scale_);
    }
    double maxScaleFactor() const override { return maximum_; }
    void setMaxScaleFactor(double scale) override {
        maximum_ = std::max(scale, minimum_);
        applyScale(scale_);
    }
    double scaleFactorForSizeToFit() const override { return fit; }
    bool autoScales() const override { return autoScales_; }
    void setAutoScales(bool autoScales) override { autoScales_ = autoScales; }

    PDFViewSize boundsSize() const override { return size; }
    // The current page, its points those of the view; off the page only with `nearest`.
    std::optional<std::int64_t> pageForPoint(PDFViewPoint point, bool nearest) const override {
        if (nearest || !current_) return current_;
        const std::optional<PDFPage> page = document_->page(*current_);
        if (!page) return std::nullopt;
        const auto size = page->size();
        const bool on = point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height;
        return on ? current_ : std::nullopt;
    }
    PDFPoint convertPointToPage(PDFViewPoint point, std::int64_t) const override { return {point.x, point.y}; }
    PDFViewPoint convertPointFromPage(PDFPoint point, std::int64_t) const override { return {point.x, point.y}; }

    const std::optional<PDFSelection>& currentSelection() const override { return selection_; }
    void clearSelection() override {
        if (!selection_) return;
        selection_.reset();
        selectionChanged_.emit();
    }

    const std::vector<PDFSearchMark>& searchMarks() const override { return marks_; }
    void setSearchMarks(std::vector<PDFSearchMark> marks) override { marks_ = std::move(marks); }

    PDFScrollGeometry scrollGeometry() const override { return geometry; }
    void scrollTo(double x, double y) override {
        geometry.x = std::clamp(x, 0.0, std::max(geometry.documentWidth - geometry.width, 0.0));
        geometry.y = std::clamp(y, 0.0, std::max(geometry.documentHeight - geometry.height, 0.0));
        ++scrolls;
    }
    void setWheelHandler(std::function<void(const PDFWheelEvent&)> handler) override { wheel_ = std::move(handler); }
    // The platform handing over a scroll event over the view; false when nothing takes them.
    bool wheel(const PDFWheelEvent& event) {
        if (!wheel_) return false;
        wheel_(event);
        return true;
    }
    void setResized(std::function<void(PDFViewSize)> resized) override { resized_ = std::move(resized); }

private:
    void applyScale(double scale) {
        const double clamped = std::clamp(scale, minimum_, maximum_);
        if (clamped == scale_) return;
        scale_ = clamped;
        scaleChanged_.emit();
    }

    std::optional<PDFDocument> document_;
    std::vector<std::int64_t> hidden_;
    std::optional<std::int64_t> current_;
    PDFDisplayMode mode_ = PDFDisplayMode::singlePage;
    bool asBook_ = false;
    PDFDisplayDirection direction_ = PDFDisplayDirection::vertical;
    bool rightToLeft_ = false;
    PDFEdgeInsets margins_;
    bool shadows_ = false;
    GraphicsColor background_ = defaultPDFBackground;
    double scale_ = 1;
    double minimum_ = 0.25;
    double maximum_ = 8;
    bool autoScales_ = false;
    std::vector<PDFSearchMark> marks_;
    std::optional<PDFSelection> selection_;
    std::function<void(const PDFWheelEvent&)> wheel_;
    std::function<void(PDFViewSize)> resized_;
};

}  // namespace quillary::reader::testing
