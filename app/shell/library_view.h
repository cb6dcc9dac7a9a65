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

#include "app/automation/common/focused_commands.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/shelf.h"
#include "platform/settings/user_defaults.h"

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

private:
    UserDefaults& defaults_;
    std::string key_;
    Property<bool> value_;
};

// The window settings every library window shares, read once from the settings (a missing key
// reads as its default) and written back on every change.
struct LibraryDefaults {
    explicit LibraryDefaults(UserDefaults& defaults);

    PersistedBool showsCovers;        // libraryShowsCovers, true
    PersistedBool flowsCovers;        // libraryFlowsCovers, false
    PersistedBool galleryAlwaysDark;  // libraryGalleryAlwaysDark, false
    PersistedBool opensBesideList;    // libraryOpensBesideList2, false

    // The process's, over UserDefaults::standard().
    static LibraryDefaults& shared();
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

private:
    void runCollectionMenuItem(const catalog::Shelf& shelf, CollectionMenuItem::Action action);

    Executor& main_;
    std::shared_ptr<bool> alive_;  // gone with the view: a retry ending later writes nothing
    Subscription besideObserver_;
};

}  // namespace quillary::shell
