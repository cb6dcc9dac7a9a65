#pragma once

// The reader screen as a GTK widget (named "readerScreen"), thin over ReaderView: the reader's
// header bar at the top, then the content area with its overlays: the waiting state of a book
// whose file is not here (an AdwStatusPage with "Sync Now"), else the surface the model chooses
// (ReaderView::readingSurface): "Book Unavailable", "Page Display", the Word scroll, the paged
// PDF with its thickness scrubber, the continuous PDF, a web book's scroll or spreads (with
// "Updating Pages…" over them while they are paginated again), or "Opening Book…";
// over it the page-indicator layer (the preview strip while the controls show). It tells the
// model when it is mapped and unmapped, and redraws at each of the model's revisions. "Page
// Navigation" (PageBrowserView) shows as a sheet over the window while the model asks for it.

#include <functional>
#include <memory>
#include <optional>

#include <gtkmm.h>

#include "app/page_turn/reader_page_indicator.h"
#include "app/reader/pdf_scroll_surface.h"
#include "app/reader/reader_view.h"
#include "app/web_reader/web_reader_surface.h"
#include "app/web_reader/web_spread_coordinator.h"
#include "app/web_reader/word_scroll.h"
#include "core/catalog/reading/reader_values.h"

typedef struct _AdwStatusPage AdwStatusPage;

namespace quillary::library_views {
class FinishCelebrationModel;
class SilentAnnouncer;
}  // namespace quillary::library_views
namespace quillary::page_turn {
class ReaderBackTapTarget;
class ReaderInput;
class ThicknessScrubberView;
class ReaderPageIndicatorView;
}  // namespace quillary::page_turn

namespace quillary::web_reader {
class WebSpreadSurfaceView;
}  // namespace quillary::web_reader

namespace quillary::reader {

class PagePDFView;
class PDFReaderSurfaceView;
class ReaderOfferView;
class PagePreviewStripView;
class ReaderToolbar;
class NativeDocumentReaderView;
class ReaderPresentations;

class ReaderScreen final : public Gtk::Box {
public:
    ReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                 std::function<void(bool)> focusChanged, ReaderEnvironment environment);
    ~ReaderScreen() override;

    ReaderView& model() { return *model_; }
    // The continuous PDF view while a PDF scrolls.
    PagePDFView* pdfView() const { return placed_; }
    // The paged PDF surface and its scrubber while a PDF is read in pages.
    PDFReaderSurfaceView* pagedView() const { return pagedView_.get(); }
    page_turn::ThicknessScrubberView* scrubber() const { return scrubber_; }
    // The web spread while a web book is read in pages.
    web_reader::WebSpreadSurfaceView* webSpread() const { return webDisplay_.get(); }
    // The Word scroll while a Word book scrolls, the web scroll while a web book scrolls.
    web_reader::WordScrollHost* wordScroll() const { return wordHost_.get(); }
    web_reader::WebReaderSurfaceView* webScroll() const { return webScrollView_.get(); }
    web_reader::WebReaderCoordinator* webScrollCoordinator() const { return webScrollCoordinator_.get(); }
    // "Updating Pages…" over the web spread ("readerUpdatingPages"), shown while they are paginated again.
    Gtk::Widget& updatingPages() { return updatingPages_; }
    // The offer banner's revealer ("readerOffer") and the back tap target while the controls hide.
    Gtk::Revealer& offerRevealer() { return offerRevealer_; }
    page_turn::ReaderBackTapTarget* backTapTarget() const { return backTapTarget_.get(); }
    page_turn::ReaderInput* input() const { return input_.get(); }
    page_turn::ReaderPaperFrameKey& paperFrame() { return paperFrame_; }
    page_turn::ReaderPageIndicatorView* pageIndicator() const { return indicator_; }
    // The native document reader that took the screen's place after the book's pages failed.
    NativeDocumentReaderView* nativeReader() const { return native_; }
    // The sheets, dialogs and find-in-book command over the screen; none once the native reader took over.
    ReaderPresentations* presentations() const { return presentations_.get(); }

private:
    void refresh();
    void showContent();
    void showStrip();
    void showOverlays();
    void showIndicator();
    // A Word or pptx book whose pages failed: the native reader takes the whole screen.
    void showNativeReader();
    void showPaged(ReadingSurfaceRow row, const std::string& identity);
    // Hands the probe's last size to the model as the paged row's size, in a main-loop job.
    void applyProbeSize();
    void dismantlePaged();
    void showWordScroll(const std::string& identity);
    void dismantleWordScroll();
    void showWebScroll(const std::string& identity);
    void dismantleWebScroll();
    void showScrubber(const PagedContent& content);
    // The paged area's ground: grey for PDF pages; for web pages (`web` present) their margin's colour.
    void showPagedGround(const std::optional<std::optional<GraphicsColor>>& web);
    void publishPrintBook();
    // The page browser's sheet over the window, shown while the model's flag is set.
    void showPageBrowser();
    ReaderPerform perform();

    Executor& main_;
    std::unique_ptr<ReaderView> model_;
    std::unique_ptr<ReaderToolbar> toolbar_;
    Gtk::Overlay overlay_;
    Gtk::Stack content_;
    Gtk::Box pdfBox_;
    // The paged contents: a probe measuring the area, the surface framed to the layout over it.
    Gtk::Overlay pagedBox_;
    Gtk::DrawingArea probe_;
    GraphicsSize probeSize_;
    std::optional<GraphicsColor> pagedMargin_;
    Glib::RefPtr<Gtk::CssProvider> marginProvider_;
    bool sizePending_ = false;
    std::unique_ptr<PDFReaderSurfaceView> pagedView_;
    std::string pagedIdentity_;
    std::shared_ptr<web_reader::WebSpreadSurfaceView> webDisplay_;
    std::shared_ptr<web_reader::WebSpreadCoordinator> webCoordinator_;
    page_turn::ThicknessScrubberView* scrubber_ = nullptr;
    // "Updating Pages…", over the paged contents.
    Gtk::Box updatingPages_;
    // The Word scroll: its host makes the one web view, placed in wordBox_.
    Gtk::Box wordBox_;
    std::unique_ptr<web_reader::WordScrollHost> wordHost_;
    GtkWidget* wordWidget_ = nullptr;
    std::string wordIdentity_;
    // The web scroll: its view (the web view in a page transition host) placed in webScrollBox_.
    Gtk::Box webScrollBox_;
    std::shared_ptr<web_reader::WebReaderCoordinator> webScrollCoordinator_;
    std::unique_ptr<web_reader::WebReaderSurfaceView> webScrollView_;
    std::string webScrollIdentity_;
    std::optional<page_turn::ReaderPaperFrameKey::Reporter> paperReporter_;
    Gtk::Window* printWindow_ = nullptr;
    bool printPublished_ = false;
    Gtk::Box indicatorLayer_;
    Gtk::Button* syncNow_ = nullptr;
    std::unique_ptr<PDFScrollSurfaceHost> scrollHost_;
    PagePDFView* placed_ = nullptr;
    PagePreviewStripView* strip_ = nullptr;
    Gtk::Revealer offerRevealer_;
    ReaderOfferView* offerView_ = nullptr;
    std::unique_ptr<page_turn::ReaderBackTapTarget> backTapTarget_;
    std::unique_ptr<library_views::SilentAnnouncer> announcer_;
    std::shared_ptr<library_views::FinishCelebrationModel> celebration_;
    Subscription celebrationEnded_;
    std::unique_ptr<page_turn::ReaderInput> input_;
    // Where the paged surfaces report their paper, for the indicator's placement.
    page_turn::ReaderPaperFrameKey paperFrame_;
    page_turn::ReaderPageIndicatorView* indicator_ = nullptr;
    Subscription revision_;
    bool refreshing_ = false;
    // What the native reader is made with, should the book's pages fail.
    catalog::Book book_;
    library_store::LibraryStore& library_;
    std::function<void(bool)> focusChanged_;
    std::function<void()> dismiss_;
    const quillary::Property<std::optional<automation::BookSwitching>>* switching_ = nullptr;
    NativeDocumentReaderView* native_ = nullptr;
    std::unique_ptr<ReaderPresentations> presentations_;
    bool nativePending_ = false;
    // The page browser's flag as the sheet bound to the window reads it; cleared as the screen goes.
    std::shared_ptr<quillary::Property<bool>> browsing_ = std::make_shared<quillary::Property<bool>>(false);
    bool browserBound_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The reader for a book, as the shell's slot makes it; `dismiss` and `switching` come from the window.
// The books the native document reader reads (readsNatively without failed pages) get it, and
// never a ReaderView.
Gtk::Widget* makeReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                              std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                              const Property<std::optional<automation::BookSwitching>>* switching);

}  // namespace quillary::reader
