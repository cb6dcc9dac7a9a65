#pragma once

// The library window: an AdwApplicationWindow whose content sits in its toast overlay. The
// sidebar is the flap of an AdwFlap (folding over the content in a narrow window); the list column
// has its own header bar with the search field; books open in a stack over the list, or, beside
// it, in a second AdwFlap whose flap is the list column. A thin view over LibraryView.

#include <memory>
#include <optional>
#include <vector>

#include <glibmm/refptr.h>

#include "app/shell/file_picker.h"
#include "app/shell/library_view.h"
#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/window_lookup.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "platform/ui/toasts.h"

typedef struct _AdwFlap AdwFlap;
typedef struct _AdwWindowTitle AdwWindowTitle;
typedef struct _AdwHeaderBar AdwHeaderBar;
typedef struct _GtkDropTarget GtkDropTarget;

namespace Gio {
class SimpleActionGroup;
}

namespace Gtk {
class Application;
class Box;
class Button;
class ListBox;
class ListBoxRow;
class MenuButton;
class SearchEntry;
class Stack;
class ToggleButton;
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::shell {

struct ShellSlots;

class LibraryWindow {
public:
    // A new window of `app` (not yet presented); it lives until GTK destroys the window.
    static LibraryWindow& create(Gtk::Application& app, library_store::LibraryStore& library, LibraryDefaults& defaults,
                                 Executor& main, ShellSlots& slots);

    Gtk::Window& window() { return *window_; }
    LibraryView& view() { return view_; }
    ui::ToastOverlay& toasts() { return *toasts_; }
    // The listing of the current selection and its widget, while the library is loaded.
    BookListing* listing() { return listing_.get(); }
    BookListingWidget* listingWidget() { return listingWidget_; }
    // The reader built for the last id of the path: the book's id, none when nothing is open or
    // the book is gone.
    std::optional<UUID> readerBookID() const { return readerBookID_; }
    // Whether the measuring task runs now.
    bool isMeasuring() const { return measuring_.isValid() && !measuring_.isDone(); }

    // The drop target on the window's content: dropped files are added as if picked.
    GtkDropTarget* dropTarget() const { return dropTarget_; }
    // What makes the pickers of "Add Books…" (GTK's native chooser unless a test replaces it).
    static FilePickerFactory& filePickerFactory();
    // Whether this window shows a file picker now.
    bool isPicking() const { return picker_ != nullptr; }

    // The size of the first window, before any was closed.
    static constexpr int defaultWidth = WindowPlacement::defaultWidth;
    static constexpr int defaultHeight = WindowPlacement::defaultHeight;

    ~LibraryWindow();

private:
    LibraryWindow(Gtk::Application& app, library_store::LibraryStore& library, LibraryDefaults& defaults,
                  Executor& main, ShellSlots& slots);

    void installShortcuts();
    void buildSidebar();
    void buildListColumn();
    void buildLayout();
    void rebuildSidebarRows();
    void showSidebarSelection();
    void showListContent();
    void makeListing();
    void dropListing();
    ListingViews listingViews();
    void applyListingValues();
    void showDetail();
    void showColumns();
    void showTitleButtons();
    void showGalleryStyle();
    void showTitle();
    void publishFindInList();
    void restartMeasuring(bool force);
    void reportReadingOrder();
    void buildToolbar(AdwHeaderBar* header);
    void showToolbar();
    void bindPresentations();
    void showFilePicker();
    void showImportProgress();
    void publishBookSwitching();
    void registerReaderInput();
    void windowDestroyed();

    LibraryView view_;
    ShellSlots& slots_;
    Executor& main_;
    Gtk::Window* window_ = nullptr;
    std::unique_ptr<ui::ToastOverlay> toasts_;
    Gtk::Box* root_ = nullptr;
    AdwFlap* sidebarFlap_ = nullptr;
    AdwFlap* listFlap_ = nullptr;
    Gtk::Box* sidebar_ = nullptr;
    Gtk::ListBox* sidebarList_ = nullptr;
    Gtk::Box* listColumn_ = nullptr;
    AdwWindowTitle* listTitle_ = nullptr;
    AdwHeaderBar* sidebarHeader_ = nullptr;
    AdwHeaderBar* listHeader_ = nullptr;
    AdwHeaderBar* noBookHeader_ = nullptr;
    AdwHeaderBar* readerHeader_ = nullptr;  // the reader page's, while it is there
    // The book switching of the shown book, for the reader (kept with the focused value).
    Property<std::optional<automation::BookSwitching>> readerSwitching_;
    Gtk::ToggleButton* sidebarButton_ = nullptr;
    bool updatingColumns_ = false;
    Gtk::SearchEntry* searchField_ = nullptr;
    Gtk::MenuButton* collectionOptionsButton_ = nullptr;
    Gtk::Button* settingsButton_ = nullptr;
    Gtk::Button* flagButton_ = nullptr;
    Gtk::MenuButton* viewStyleButton_ = nullptr;
    Gtk::Button* addBooksButton_ = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> toolbarActions_;
    bool updatingToolbar_ = false;
    Gtk::Box* importProgress_ = nullptr;
    std::unique_ptr<FilePicker> picker_;
    GtkDropTarget* dropTarget_ = nullptr;
    std::unique_ptr<ApplicationWindowOrder> windowOrder_;
    UUID readerInputToken_ = UUID::random();
    Subscription readerInput_;
    std::optional<bool> readerInputMenu_;
    bool contentMapped_ = false;
    Subscription listingOrder_;
    std::optional<std::vector<UUID>> reportedOrder_;
    Gtk::Stack* listStack_ = nullptr;
    Gtk::Widget* unavailablePage_ = nullptr;
    Gtk::Box* listingPage_ = nullptr;
    // Where the listing's "More" menu sits in the list column's header bar.
    Gtk::Box* listMenuPlace_ = nullptr;
    Gtk::Stack* detailStack_ = nullptr;
    Gtk::Widget* noBookPage_ = nullptr;
    Gtk::Widget* readerPage_ = nullptr;
    std::optional<UUID> readerBookID_;
    bool layoutBeside_ = false;
    bool closing_ = false;
    bool updatingSidebar_ = false;
    bool updatingSearch_ = false;

    struct SidebarRow {
        Gtk::ListBoxRow* row;
        LibrarySelection selection;
    };
    std::vector<SidebarRow> sidebarRows_;
    decltype(catalog::Catalog::shelves) shownShelves_;
    std::optional<bool> shownReady_;

    std::unique_ptr<BookListing> listing_;
    BookListingWidget* listingWidget_ = nullptr;  // managed by listingPage_
    std::uint64_t listingIdentity_ = 0;

    TaskHandle<void> measuring_;
    std::optional<bool> measuringKey_;
    bool listMapped_ = false;

    std::vector<Subscription> subscriptions_;
};

}  // namespace quillary::shell
