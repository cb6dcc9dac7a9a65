#pragma once

// The paged PDF surface as a GTK widget: the place the reader puts it. Each new document object
// gets a new PagePDFView inside a new page-transition view (the host), which becomes this
// widget's one child; PDFReaderSurfaceHost hands every surface value to them. Scroll events over
// the PDF view go to the coordinator (the view's wheel handler in its paged modes); elsewhere
// they are left to GTK. Main thread only.

#include <gtkmm/box.h>

#include <functional>
#include <memory>

#include "app/page_turn/page_transition_view.h"
#include "app/reader/pdf_reader_surface.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "base/async/executor.h"
#include "platform/ocr/text_analysis.h"

namespace quillary::reader {

class PDFReaderSurfaceView : public Gtk::Box {
public:
    // Turns and drawings finish on `main` (the GTK main loop's executor), which must outlive the
    // view. `mediaTime` is the clock of the turns (the frame clock's unless given). Pages with no
    // text of their own offer Live Text through `analyzer` when it is supported (none: never);
    // a TesseractAnalyzer must have answered checkSupport before the first surface is shown.
    explicit PDFReaderSurfaceView(Executor& main, std::function<double()> mediaTime = {},
                                  std::shared_ptr<TextAnalyzer> analyzer = nullptr);
    ~PDFReaderSurfaceView() override;
    PDFReaderSurfaceView(const PDFReaderSurfaceView&) = delete;
    PDFReaderSurfaceView& operator=(const PDFReaderSurfaceView&) = delete;

    // Shows the surface's values: a new document object makes a new PDF view and host.
    void show(const PDFReaderSurface& surface);
    // Dismantles the shown surface and lets its widgets go.
    void dismantle();

    PDFReaderSurfaceHost& bridge() { return bridge_; }
    // The shown host widget and PDF view; null before a surface is shown.
    page_turn::PageTransitionView* hostView() const { return placed_.get(); }
    PagePDFView* pdfView() const;

private:
    class Platform;

    void place(std::shared_ptr<page_turn::PageTransitionView> hostView);
    void unplace();

    std::unique_ptr<Platform> platform_;
    PDFReaderSurfaceHost bridge_;
    std::shared_ptr<page_turn::PageTransitionView> placed_;
};

}  // namespace quillary::reader
