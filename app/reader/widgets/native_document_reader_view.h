#pragma once

// The native document reader's GTK side: NativeDocumentSurfaceView (the converted PDF in the PDF
// scroll surface, "Opening Book…" while LibreOffice runs, the thumbnail page with "Open With…")
// and NativeDocumentReaderView (its own AdwHeaderBar with the book switcher and the "Reading
// Options" menu, the content or the waiting page, the details sheet). Thin over
// native_document_reader.h and native_document_surface.h. Main thread.

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/reader/native_document_reader.h"
#include "app/reader/native_document_surface.h"
#include "app/reader/pdf_scroll_surface.h"

namespace quillary::library_views {
class FinishCelebrationModel;
class SilentAnnouncer;
}  // namespace quillary::library_views
namespace quillary::page_turn {
class ReaderInput;
}  // namespace quillary::page_turn

namespace quillary::reader {

class PagePDFView;

// The desktop's default application for the copy, through GIO.
NativeDocumentReader::Launcher desktopLauncher(Gtk::Widget& near);

class NativeDocumentSurfaceView : public Gtk::Box {
public:
    // Named "nativeDocumentSurface"; the pages are "nativeOpening", "nativePDF" and
    // "nativeThumbnail" (with the button "nativeOpenWith").
    NativeDocumentSurfaceView(library_store::LibraryStore& library, const catalog::Book& book,
                              std::filesystem::path url, std::string title, std::function<void()> openWith,
                              NativeSurfaceOptions options = {});
    ~NativeDocumentSurfaceView() override;

    NativeDocumentSurface& model() { return *model_; }
    Gtk::Stack& pages() { return pages_; }
    Gtk::Button& openWithButton() { return *openWith_; }
    PagePDFView* pdfView() const { return placed_; }

private:
    void show(const NativeDocumentContent& content);

    Executor& main_;
    std::unique_ptr<NativeDocumentSurface> model_;
    Gtk::Stack pages_;
    Gtk::Box pdfBox_;
    GtkWidget* thumbnailPage_ = nullptr;
    Gtk::Button* openWith_ = nullptr;
    std::unique_ptr<PDFScrollSurfaceHost> scrollHost_;
    PagePDFView* placed_ = nullptr;
    Subscription contentChanges_;
};

class NativeDocumentReaderView : public Gtk::Box {
public:
    // Named "nativeDocumentReader", its header bar "nativeReaderToolbar" with the menu button
    // "nativeReadingOptions" over the action group "native" ("details", "flag", "finish").
    NativeDocumentReaderView(catalog::Book book, library_store::LibraryStore& library,
                             std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                             const quillary::Property<std::optional<automation::BookSwitching>>* switching = nullptr,
                             NativeSurfaceOptions options = {});
    ~NativeDocumentReaderView() override;

    NativeDocumentReader& model() { return *model_; }
    NativeDocumentSurfaceView* surface() const { return surface_; }
    Gtk::Widget& toolbar() { return *bar_; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& menuActions() const { return actions_; }
    int toolbarBuilds() const { return toolbarBuilds_; }
    library_views::FinishCelebrationModel& celebration() { return *celebration_; }
    page_turn::ReaderInput& input() { return *input_; }
    // The launcher "Open With…" uses (the desktop's by default; tests put their own).
    void setLauncher(NativeDocumentReader::Launcher launcher) { launcher_ = std::move(launcher); }

private:
    void refresh();
    void rebuildToolbar(const catalog::NativeReaderToolbarValues& values);
    void bindDetailsSheet();

    Executor& main_;
    std::unique_ptr<NativeDocumentReader> model_;
    NativeSurfaceOptions options_;
    Gtk::Widget* bar_ = nullptr;
    std::vector<Gtk::Widget*> barItems_;
    Gtk::Overlay overlay_;
    Gtk::Stack content_;
    NativeDocumentSurfaceView* surface_ = nullptr;
    std::unique_ptr<library_views::SilentAnnouncer> announcer_;
    std::shared_ptr<library_views::FinishCelebrationModel> celebration_;
    Subscription celebrationEnded_;
    std::unique_ptr<page_turn::ReaderInput> input_;
    std::optional<catalog::NativeReaderToolbarValues> shownValues_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    std::shared_ptr<quillary::Property<bool>> editing_ = std::make_shared<quillary::Property<bool>>(false);
    Subscription editingChanges_;
    bool sheetBound_ = false;
    NativeDocumentReader::Launcher launcher_;
    int toolbarBuilds_ = 0;
    Subscription revision_;
};

}  // namespace quillary::reader
