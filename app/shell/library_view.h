#pragma once

// The state of one library window and what its columns derive from it, without GTK: the window
// (library_window.h) shows it and writes it. Every window has its own; the persisted members are
// settings shared by all windows, so a change in one shows in all.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/automation/focused_commands.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "base/url.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/shelf.h"
#include "platform/settings/user_defaults.h"
#include "platform/ui/alerts.h"

namespace Gtk {
class Window;
}

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

// What the sidebar has chosen: a collection, the whole library or the archive.
struct LibrarySelection {
    enum class Kind { shelf, all, archive };
    Kind kind = Kind::all;
    UUID shelfID;  // for `shelf` only; the nil UUID otherwise

    static LibrarySelection shelf(const UUID& id) { return {Kind::shelf, id}; }
    static LibrarySelection all() { return {Kind::all, UUID()}; }
    static LibrarySelection archive() { return {Kind::archive, UUID()}; }

    friend bool operator==(const LibrarySelection&, const LibrarySelection&) = default;
};

// A request to show the collection editor; its identity is the collection's id.
struct CollectionEdit {
    catalog::Shelf shelf;
    bool isNew = false;

    const UUID& id() const { return shelf.id; }
    friend bool operator==(const CollectionEdit&, const CollectionEdit&) = default;
};

// Which of the window's columns show.
enum class ColumnVisibility { automatic, all, doubleColumn, detailOnly };
// The column a collapsed window prefers.
enum class SplitColumn { sidebar, content, detail };
enum class ColorScheme { light, dark };

// A Bool setting of the user's settings, observed: every window reads the one instance.
class PersistedBool {
public:
    PersistedBool(UserDefaults& defaults, std::string key, bool fallback);
    PersistedBool(const PersistedBool&) = delete;
    PersistedBool& operator=(const PersistedBool&) = delete;

    const std::string& key() const { return key_; }
    bool get() const { return value_.get(); }
    operator bool() const { return value_.get(); }
    // Writes the setting, then tells every observer; a failed write changes nothing.
    void set(bool value);
    [[nodiscard]] Subscription observe(std::function<void(bool)> observer);
    // From now on reads the setting again, as a job of `main`, whenever anyone else writes it
    // (the settings form, another thread), and tells the observers when it changed.
    void follow(Executor& main);

private:
    UserDefaults& defaults_;
    std::string key_;
    bool fallback_;
    Property<bool> value_;
    Subscription followed_;
};

// The window settings every library window shares, read once from the settings (a missing key
// reads as its default) and written back on every change.
// The size a library window had when it last closed, and whether it was maximised.
struct WindowPlacement {
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 800;
    // Sizes outside these are no window a person made: they read as the default.
    static constexpr int minimumSide = 360;
    static constexpr int maximumSide = 16384;

    int width = defaultWidth;
    int height = defaultHeight;
    bool maximized = false;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct LibraryDefaults {
    explicit LibraryDefaults(UserDefaults& defaults);

    // "libraryWindow" ({"width", "height", "maximized"}): what the next window opens with; a
    // missing or unusable value reads as the default.
    WindowPlacement windowPlacement() const;
    // Written when a window closes, as GNOME applications keep theirs. A failed write is logged
    // and changes nothing.
    void saveWindowPlacement(const WindowPlacement& placement);

    PersistedBool showsCovers;        // libraryShowsCovers, true
    PersistedBool flowsCovers;        // libraryFlowsCovers, false
    PersistedBool galleryAlwaysDark;  // libraryGalleryAlwaysDark, false
    PersistedBool opensBesideList;    // libraryOpensBesideList2, false

    // Each follows the writes of others, as jobs of `main` (PersistedBool::follow).
    void follow(Executor& main);

    // The process's, over UserDefaults::standard().
    static LibraryDefaults& shared();

private:
    UserDefaults& defaults_;
};

// Which flaps show their column: the sidebar's, and the list's (beside the reader only).
struct FlapReveal {
    bool sidebar = true;
    bool list = true;
    friend bool operator==(const FlapReveal&, const FlapReveal&) = default;
};
FlapReveal flapReveal(ColumnVisibility visibility, bool opensBesideList);

// What the list column shows.
enum class ListContent { loading, unavailable, listing };

// The eleven values the listing is made with, in order.
struct ListingValues {
    library_store::LibraryStore* library = nullptr;
    std::optional<UUID> shelfID;
    bool archived = false;
    std::string search;
    bool showsCovers = false;
    bool flowsCovers = false;
    bool flaggedOnly = false;
    bool covered = false;
    std::optional<UUID> current;
    std::function<void()> showSettings;
    std::function<void(const UUID&)> open;
};

// One item of a collection's context menu.
struct CollectionMenuItem {
    enum class Action { flag, edit, moveUp, moveDown, remove };
    Action action;
    std::string title;
    std::string symbol;  // empty: no image
    bool enabled = true;
    bool destructive = false;
    friend bool operator==(const CollectionMenuItem&, const CollectionMenuItem&) = default;
};

// The three ways the list shows, derived from showsCovers and flowsCovers; never stored itself.
enum class LibraryViewStyle { thumbnails, list, flow };

// One item of the list column's toolbar.
struct ToolbarItem {
    enum class Kind { collectionOptions, settings, flagFilter, viewStyle, addBooks };
    enum class Placement { secondary, primary };
    enum class Tint { none, orange, gray };
    Kind kind;
    Placement placement = Placement::primary;
    std::string title{};
    std::string symbol{};
    std::string identifier{};  // the widget's name; empty: none
    bool enabled = true;
    Tint tint = Tint::none;
    std::string accessibilityValue{};  // empty: none
    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

// One entry of a toolbar menu: a button, a toggle, one option of an inline picker, or a divider.
struct ToolbarMenuEntry {
    enum class Kind { button, toggle, option, divider };
    enum class Action { editCollection, showArchived, viewStyle, alwaysDark, opensBesideList, none };
    Kind kind;
    Action action = Action::none;
    std::string title{};
    std::string symbol{};
    bool on = false;                                          // toggles and options
    LibraryViewStyle style = LibraryViewStyle::thumbnails;  // options
    friend bool operator==(const ToolbarMenuEntry&, const ToolbarMenuEntry&) = default;
};

// What a file picker ended with: files, a failure, or nothing chosen.
struct PickedFiles {
    enum class Outcome { picked, failed, cancelled };
    Outcome outcome = Outcome::cancelled;
    std::vector<URL> urls;

    static PickedFiles picked(std::vector<URL> urls) { return {Outcome::picked, std::move(urls)}; }
    static PickedFiles failed() { return {Outcome::failed, {}}; }
    static PickedFiles cancelled() { return {Outcome::cancelled, {}}; }
};

// The application's library windows, the most recently used first: those shown or minimised
// whose widget name begins with "library". Behind an interface so that tests order fake windows.
class LibraryWindowOrder {
public:
    virtual ~LibraryWindowOrder() = default;
    virtual std::vector<Gtk::Window*> libraryWindows() const = 0;
};

class LibraryView {
public:
    // `main` runs the tasks the window starts (Try Again, the measuring); `defaults` are shared.
    LibraryView(library_store::LibraryStore& library, LibraryDefaults& defaults, Executor& main);
    LibraryView(const LibraryView&) = delete;
    LibraryView& operator=(const LibraryView&) = delete;

    // ---- The twenty members, in order ---------------------------------------------------------
    library_store::LibraryStore& library;
    Property<std::optional<LibrarySelection>> selection{LibrarySelection::all()};
    Property<ColumnVisibility> columnVisibility{ColumnVisibility::automatic};
    Property<std::optional<ColumnVisibility>> savedColumnVisibility;
    Property<SplitColumn> compactColumn{SplitColumn::detail};
    Property<std::string> search;
    Property<bool> searchFocused{false};
    Property<bool> showsReadingSettings{false};
    Property<std::optional<CollectionEdit>> collectionEdit;
    Property<std::optional<catalog::Shelf>> shelfToRemove;
    PersistedBool& showsCovers;
    PersistedBool& flowsCovers;
    PersistedBool& galleryAlwaysDark;
    Property<ColorScheme> systemScheme{ColorScheme::light};
    Property<bool> showsCollectionArchive{false};
    Property<std::vector<UUID>> path;
    Property<bool> flaggedOnly{false};
    Property<std::vector<UUID>> readingOrder;
    Gtk::Window* window = nullptr;
    PersistedBool& opensBesideList;

    // ---- Derived values -----------------------------------------------------------------------
    std::optional<UUID> selectedShelfID() const;
    bool showsArchived() const;
    std::string listTitle() const;
    bool galleryForcesDark() const;

    // ---- Columns ------------------------------------------------------------------------------
    // At first display and whenever opensBesideList changes: nothing saved, and both columns
    // (beside) or every column (over).
    void resetColumns();
    // The reader came on screen (true) or left it (false): over the list it hides every other
    // column and gives them back afterwards; beside the list nothing changes.
    void updateColumnsForOpenBook(bool shown);
    // Between detailOnly and all.
    void toggleColumns();
    // The sidebar button: hides the sidebar (beside the list the list and the reader stay, over
    // it the list stays) or shows every column.
    void toggleSidebar();
    FlapReveal reveal() const { return flapReveal(columnVisibility.get(), opensBesideList.get()); }

    // ---- Opening books ------------------------------------------------------------------------
    void openBookFromList(const UUID& bookID);
    // The back button: the last id off the path.
    void popPath();
    // The book the reader shows for an id: the catalog's, none once deleted.
    std::optional<catalog::Book> readerBook(const UUID& bookID) const;

    // ---- Sidebar ------------------------------------------------------------------------------
    // Selects, turning the collection's archive off and starting a fresh listing.
    void select(std::optional<LibrarySelection> value);
    std::vector<CollectionMenuItem> collectionMenu(const catalog::Shelf& shelf) const;
    void runCollectionMenu(catalog::Shelf shelf, CollectionMenuItem::Action action);
    // A row dragged from `from` and dropped on the row at `onto`, as a list's move reports it.
    void dropCollection(std::size_t from, std::size_t onto);
    bool canCreateCollection() const;
    void newCollection();

    // ---- List column --------------------------------------------------------------------------
    ListContent listContent() const;
    // Below "Library Unavailable": why, when another process holds the library; else empty.
    std::string unavailableDescription() const;
    // Starts a new load (after a failed one). The store keeps loadFailed once a load has failed,
    // so the column shows loading again while this window's retry runs.
    void tryAgain();
    Property<bool> retryingLoad{false};
    ListingValues listingValues();
    // Raised on every selection change: the listing is made anew.
    Property<std::uint64_t> listingIdentity{0, Notify::always};
    automation::FindInList findInList();
    // Whether the store names a book to measure: the measuring task's key.
    bool measuringKey() const;
    // Starts the measuring (the window calls it on map and whenever the key changes).
    TaskHandle<void> startMeasuring();
    TaskHandle<void> measureBooksTask() { return startMeasuring(); }
    // "Try Again": a task on the main executor that awaits the load.
    void startRetryLoad() { tryAgain(); }

    // ---- Toolbar ------------------------------------------------------------------------------
    LibraryViewStyle currentViewStyle() const;
    // Writes both flags, every time.
    void setViewStyle(LibraryViewStyle style);
    // The items in order; the first two only under their conditions.
    std::vector<ToolbarItem> toolbarContent() const;
    std::vector<ToolbarMenuEntry> collectionOptionsMenu() const;
    std::vector<ToolbarMenuEntry> viewStyleMenu() const;
    // Runs a menu entry: buttons run, toggles take `on`, options choose their style.
    void runToolbarMenu(const ToolbarMenuEntry& entry, bool on);
    void toggleFlagFilter() { flaggedOnly = !flaggedOnly.get(); }
    // "Add Books…": presents the file picker of every window, through the store's setter.
    bool canAddBooks() const;
    void addBooks();

    // ---- Imports ------------------------------------------------------------------------------
    // What the file picker ended with: picked files join the selected collection, a failure is
    // the store's message, a cancelled picker does nothing.
    void importFilesPicked(const PickedFiles& result);
    // Files dropped on the window, as a pick: only local regular files count (folders and other
    // items are skipped). Refused (false) while "Add Books…" is disabled.
    bool dropFiles(const std::vector<URL>& urls);
    // "Adding Books…" while the store imports; empty otherwise.
    std::optional<std::string> importProgressText() const;

    // ---- Alerts and sheets ----------------------------------------------------------------------
    ui::Alert removeCollectionAlert();
    ui::Alert errorAlert();
    ui::Alert addManyBooksAlert();
    void removeCollection();
    // The collection editor's confirmation: a new collection through saveShelf, an edited one
    // through updateCollection; a blank title saves nothing.
    void saveCollection(const catalog::Shelf& edited, const CollectionEdit& edit);
    void editCollection(const catalog::Shelf& shelf) { collectionEdit = CollectionEdit{shelf, false}; }
    void showSettingsAction() { showsReadingSettings = true; }
    void focusSearch() { searchFocused = true; }
    // Run at first display and on every change of opensBesideList.
    void opensBesideListChanged() { resetColumns(); }

    // ---- Open requests and windows ------------------------------------------------------------
    // Library windows on screen, process-wide (the menu commands read it).
    static int openWindowCount;
    void windowAppeared();
    void windowDisappeared();
    // Where this window learns the order of library windows; none: an empty list.
    const LibraryWindowOrder* windowOrder = nullptr;
    // Answers the store's open request when this is the frontmost library window (or does not
    // know its window yet).
    void handleOpenRequest();
    // The window reader's report.
    void windowChanged(Gtk::Window* reported);

    // ---- Reading order and book switching -----------------------------------------------------
    // The order the listing reports, stored in a later turn of the main executor; ignored while a
    // book covers the list.
    void readingOrderChanged(std::vector<UUID> order);
    bool isBookInCatalog(const UUID& bookID) const;
    automation::BookSwitching bookSwitching(const UUID& bookID);
    // The controller's menu action: toggleColumns while no book is open, none otherwise.
    std::optional<std::function<void()>> controllerMenuAction();

private:
    void runCollectionMenuItem(const catalog::Shelf& shelf, CollectionMenuItem::Action action);

    Executor& main_;
    std::shared_ptr<bool> alive_;  // gone with the view: a retry ending later writes nothing
    Subscription besideObserver_;
};

}  // namespace quillary::shell
