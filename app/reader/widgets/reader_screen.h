#pragma once

// The reader screen as a GTK widget (named "readerScreen"), thin over ReaderView: the reader's
// header bar at the top, then the content area with its overlays: the waiting state of a book
// whose file is not here (an AdwStatusPage with "Sync Now"), "Book Unavailable" after a failed
// load, "Opening Book…" until something is loaded, or a loaded PDF in the continuous surface;
// over it the page-indicator layer (the preview strip while the controls show). It tells the
// model when it is mapped and unmapped, and redraws at each of the model's revisions.

#include <functional>
#include <memory>
#include <optional>

#include <gtkmm.h>

#include "app/page_turn/reader_page_indicator.h"
#include "app/reader/pdf_scroll_surface.h"
#include "app/reader/reader_view.h"
#include "core/catalog/reading/reader_values.h"

typedef struct _AdwStatusPage AdwStatusPage;

namespace quillary::library_views {
class FinishCelebrationModel;
class SilentAnnouncer;
}  // namespace quillary::library_views
namespace quillary::page_turn {
class ReaderBackTapTarget;
class ReaderInput;
class ReaderPageIndicatorView;
}  // namespace quillary::page_turn

namespace quillary::reader {

class PagePDFView;
class ReaderOfferView;
class PagePreviewStripView;
class ReaderToolbar;

class ReaderScreen final : public Gtk::Box {
public:
    ReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                 std::function<void(bool)> focusChanged, ReaderEnvironment environment);
    ~ReaderScreen() override;

    ReaderView& model() { return *model_; }
    // The continuous PDF view while a PDF is shown.
    PagePDFView* pdfView() const { return placed_; }
    // The offer banner's revealer ("readerOffer") and the back tap target while the controls hide.
    Gtk::Revealer& offerRevealer() { return offerRevealer_; }
    page_turn::ReaderBackTapTarget* backTapTarget() const { return backTapTarget_.get(); }
    page_turn::ReaderInput* input() const { return input_.get(); }
    page_turn::ReaderPaperFrameKey& paperFrame() { return paperFrame_; }
    page_turn::ReaderPageIndicatorView* pageIndicator() const { return indicator_; }

    static constexpr const char* waitingDescription =
        "The original file will download automatically when the cloud folder is reachable. Your other downloaded "
        "books can be read offline.";

private:
    void refresh();
    void showContent();
    void showStrip();
    void showOverlays();
    void showIndicator();
    catalog::ReaderToolbarValues toolbarValues() const;

    Executor& main_;
    std::unique_ptr<ReaderView> model_;
    std::unique_ptr<ReaderToolbar> toolbar_;
    Gtk::Overlay overlay_;
    Gtk::Stack content_;
    Gtk::Box pdfBox_;
    Gtk::Box indicatorLayer_;
    Gtk::Button* syncNow_ = nullptr;
    std::unique_ptr<PDFScrollSurfaceHost> scrollHost_;
    PagePDFView* placed_ = nullptr;
    PagePreviewStripView* strip_ = nullptr;
    Gtk::Revealer offerRevealer_;
    ReaderOfferView* offerView_ = nullptr;
    std::optional<catalog::ReaderOfferKind> offerKind_;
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
};

// The reader for a book, as the shell's slot makes it; `dismiss` and `switching` come from the window.
Gtk::Widget* makeReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                              std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                              const Property<std::optional<automation::BookSwitching>>* switching);

}  // namespace quillary::reader
