#include "app/reader/widgets/pdf_reader_surface_view.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <giomm/listmodel.h>
#include <gtkmm/native.h>

#include <algorithm>
#include <utility>

#include "app/page_turn/page_capture.h"
#include "app/page_turn/paper_live_text.h"

namespace quillary::reader {

namespace {

// PaperLiveText over the host widget, as the coordinator sees it.
class PaperLiveTextSeam final : public PDFLiveText {
public:
    PaperLiveTextSeam(page_turn::PageTransitionView& host, std::shared_ptr<TextAnalyzer> analyzer, Executor& main)
        : paper_(host, std::move(analyzer), main) {
        paper_.selectionChanged = [this](bool selected) { selectionChanged(selected); };
        paper_.swiped = [this](GraphicsPoint translation) { swiped(translation); };
    }

    void analyze(SharedPageImage image) override { paper_.analyze(std::move(image)); }
    bool hasInteractiveItemAt(GraphicsPoint point) const override {
        page_turn::PageTransitionView* host = paper_.host();
        const page_turn::LiveTextOverlay& overlay = paper_.container().overlay();
        if (!host || !overlay.model().analysis()) return false;
        double x = point.x, y = point.y;
        if (!gtk_widget_translate_coordinates(GTK_WIDGET(host->gobj()), GTK_WIDGET(overlay.gobj()), point.x, point.y,
                                              &x, &y)) {
            return false;
        }
        return overlay.hasInteractiveItem({x, y});
    }
    void resetSelection() override { paper_.container().overlay().resetSelection(); }
    void detach() override { paper_.detach(); }

private:
    mutable page_turn::PaperLiveText paper_;
};

}  // namespace

class PDFReaderSurfaceView::Platform final : public PDFReaderSurfacePlatform {
public:
    Platform(PDFReaderSurfaceView& owner, Executor& main, std::function<double()> mediaTime,
             std::shared_ptr<TextAnalyzer> analyzer)
        : owner_(owner), main_(main), mediaTime_(std::move(mediaTime)), analyzer_(std::move(analyzer)) {}

    std::shared_ptr<PDFView> makePDFView() override {
        auto view = std::make_shared<PagePDFView>(main_);
        view->set_hexpand(true);
        view->set_vexpand(true);
        return view;
    }

    std::shared_ptr<page_turn::PageTransitionHost> makeHost(const std::shared_ptr<PDFView>& content) override {
        std::shared_ptr<PagePDFView> pdf = std::dynamic_pointer_cast<PagePDFView>(content);
        // The host widget lets its content go when it is deleted, so the PDF view outlives it.
        std::shared_ptr<page_turn::PageTransitionView> hostView(
            new page_turn::PageTransitionView(*pdf, main_, mediaTime_),
            [pdf](page_turn::PageTransitionView* view) { delete view; });
        hostView->set_hexpand(true);
        hostView->set_vexpand(true);
        owner_.place(hostView);
        return {hostView, &hostView->host()};
    }

    std::optional<double> backingScale(const PDFView& view) const override {
        const auto* pdf = dynamic_cast<const PagePDFView*>(&view);
        if (pdf && pdf->get_native()) return pdf->get_scale_factor();
        // Not in a window yet: the first monitor's.
        const Glib::RefPtr<Gdk::Display> display = Gdk::Display::get_default();
        if (!display) return std::nullopt;
        const Glib::RefPtr<Gio::ListModel> monitors = display->get_monitors();
        if (!monitors || monitors->get_n_items() == 0) return std::nullopt;
        const auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
        if (!monitor) return std::nullopt;
        return monitor->get_scale_factor();
    }

    SharedPageImage snapshot(PDFView& view) override {
        auto* pdf = dynamic_cast<PagePDFView*>(&view);
        return pdf ? page_turn::snapshotImage(*pdf) : nullptr;
    }

    std::shared_ptr<PDFLiveText> makeLiveText(page_turn::PageTransitionHost& host) override {
        page_turn::PageTransitionView* hostView = owner_.hostView();
        if (!analyzer_ || !hostView || &hostView->host() != &host || !analyzer_->isSupported()) return nullptr;
        return std::make_shared<PaperLiveTextSeam>(*hostView, analyzer_, main_);
    }

private:
    PDFReaderSurfaceView& owner_;
    Executor& main_;
    std::function<double()> mediaTime_;
    std::shared_ptr<TextAnalyzer> analyzer_;
};

PDFReaderSurfaceView::PDFReaderSurfaceView(Executor& main, std::function<double()> mediaTime,
                                           std::shared_ptr<TextAnalyzer> analyzer)
    : platform_(std::make_unique<Platform>(*this, main, std::move(mediaTime), std::move(analyzer))),
      bridge_(*platform_, main) {
    set_name("pdfReaderSurface");
    set_hexpand(true);
    set_vexpand(true);
}

PDFReaderSurfaceView::~PDFReaderSurfaceView() { dismantle(); }

void PDFReaderSurfaceView::show(const PDFReaderSurface& surface) {
    bridge_.show(surface);
    if (!bridge_.host()) unplace();
}

void PDFReaderSurfaceView::dismantle() {
    bridge_.dismantle();
    unplace();
}

PagePDFView* PDFReaderSurfaceView::pdfView() const { return dynamic_cast<PagePDFView*>(bridge_.view().get()); }

void PDFReaderSurfaceView::place(std::shared_ptr<page_turn::PageTransitionView> hostView) {
    unplace();
    placed_ = std::move(hostView);
    append(*placed_);
}

void PDFReaderSurfaceView::unplace() {
    if (!placed_) return;
    remove(*placed_);
    placed_.reset();
}

}  // namespace quillary::reader
