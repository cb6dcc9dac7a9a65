/*
 * Holds the state of one library window and the rules that change it, without drawing anything.
 * Widgets read menus, toolbar items, alerts and column states that are worked out afresh from the
 * store, the persisted settings and the view's observable values, and they report clicks, drops
 * and picks back through methods. What changes the library is handed to the store as a job of the
 * main executor; what concerns the window alone, such as the selection, the open book's path or
 * the columns, is set directly. Work that finishes later holds a weak reference to alive_ and
 * checks it before touching the view.
 */
#include "app/shell/library_view.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/library_store/library_store.h"
#include "app/library_store/localized.h"
#include "base/async/job_now.h"
#include "base/json.h"
#include "base/log.h"
#include "core/catalog/text_services.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

// GTK calls the window's handlers on the thread the main executor serves, but outside its jobs:
// the store's operations run as a job of it, at once (runAsJobNow).

// ---- Settings -------------------------------------------------------------------------------------

PersistedBool::PersistedBool(UserDefaults& defaults, std::string key, bool fallback)
    : defaults_(defaults),
      key_(std::move(key)),
      fallback_(fallback),
      value_(defaults.boolean(key_).value_or(fallback)) {}

// Stores first and tells observers second, so if the write throws, the value and its observers
// stay as they were.
void PersistedBool::set(bool value) {
    defaults_.set(key_, Json(value));
    value_.set(value);
}

Subscription PersistedBool::observe(std::function<void(bool)> observer) {
    return value_.observe([observer = std::move(observer)](const bool& value) { observer(value); });
}

void PersistedBool::follow(Executor& main) {
    // An equal value (this setting's own write coming back) tells no one.
    followed_ = defaults_.observe(key_, main, [this] { value_.set(defaults_.boolean(key_).value_or(fallback_)); });
}

// Until this is called, the four settings take in no change made elsewhere to the stored defaults.
void LibraryDefaults::follow(Executor& main) {
    for (PersistedBool* setting : {&showsCovers, &flowsCovers, &galleryAlwaysDark, &opensBesideList})
        setting->follow(main);
}

// With nothing stored, covers are shown but do not flow, which currentViewStyle() reads as
// thumbnails, and books open over the list.
LibraryDefaults::LibraryDefaults(UserDefaults& defaults)
    : showsCovers(defaults, "libraryShowsCovers", true),
      flowsCovers(defaults, "libraryFlowsCovers", false),
      galleryAlwaysDark(defaults, "libraryGalleryAlwaysDark", false),
      opensBesideList(defaults, "libraryOpensBesideList2", false),
      defaults_(defaults) {}

namespace {
constexpr const char* windowPlacementKey = "libraryWindow";
constexpr log::Domain libraryViewLog("shell");
}  // namespace

// Each field is checked by itself, so a bad one costs only itself: with a width stored as text and
// a valid height, the default width is used together with the stored height. A missing or
// non-object value gives the default placement.
WindowPlacement LibraryDefaults::windowPlacement() const {
    WindowPlacement placement;
    const std::optional<Json> stored = defaults_.value(windowPlacementKey);
    if (!stored || !stored->is_object()) return placement;
    auto side = [&](const char* key, int fallback) {
        const auto found = stored->find(key);
        if (found == stored->end() || !found->is_number_integer()) return fallback;
        // Read at 64 bits and checked against the limits before the cast, so a number too large
        // for int falls back instead of being cut to some other size.
        const auto value = found->get<std::int64_t>();
        if (value < WindowPlacement::minimumSide || value > WindowPlacement::maximumSide) return fallback;
        return static_cast<int>(value);
    };
    placement.width = side("width", placement.width);
    placement.height = side("height", placement.height);
    const auto maximized = stored->find("maximized");
    if (maximized != stored->end() && maximized->is_boolean()) placement.maximized = maximized->get<bool>();
    return placement;
}

void LibraryDefaults::saveWindowPlacement(const WindowPlacement& placement) {
    Json value = Json::object();
    value["width"] = placement.width;
    value["height"] = placement.height;
    value["maximized"] = placement.maximized;
    try {
        defaults_.set(windowPlacementKey, std::move(value));
    } catch (const std::exception&) {
        // The next window opens at the size saved before; nothing else is lost.
        log::failure(libraryViewLog, log::Level::info, "The window size was not saved", std::current_exception(),
                     {log::operation("saveWindowPlacement")});
    }
}

// Created on first use and never deleted, so the reference stays valid for code that still runs
// while statics are destroyed at exit.
LibraryDefaults& LibraryDefaults::shared() {
    static LibraryDefaults* defaults = new LibraryDefaults(UserDefaults::standard());
    return *defaults;
}

// Translates the four column states into what the two flaps show. Only doubleColumn depends on the
// setting: beside the list it hides the sidebar, over the list it reveals the same as all.
FlapReveal flapReveal(ColumnVisibility visibility, bool opensBesideList) {
    switch (visibility) {
        case ColumnVisibility::automatic:
        case ColumnVisibility::all: return {true, true};
        case ColumnVisibility::doubleColumn:
            // Beside the list: list and reader. Over it: sidebar and the stack holding the list.
            return opensBesideList ? FlapReveal{false, true} : FlapReveal{true, true};
        case ColumnVisibility::detailOnly: return {false, false};
    }
    return {true, true};
}

// ---- The view -----------------------------------------------------------------------------------

LibraryView::LibraryView(library_store::LibraryStore& store, LibraryDefaults& defaults, Executor& main)
    : library(store),
      showsCovers(defaults.showsCovers),
      flowsCovers(defaults.flowsCovers),
      galleryAlwaysDark(defaults.galleryAlwaysDark),
      opensBesideList(defaults.opensBesideList),
      main_(main),
      alive_(std::make_shared<bool>(true)) {
    resetColumns();
    // Switching the setting starts the columns afresh, because a visibility saved in one mode has
    // a different meaning in the other.
    besideObserver_ = opensBesideList.observe([this](bool) { resetColumns(); });
}

std::optional<UUID> LibraryView::selectedShelfID() const {
    const auto& chosen = selection.get();
    if (chosen && chosen->kind == LibrarySelection::Kind::shelf) return chosen->shelfID;
    return std::nullopt;
}

// The collection's own archive switch counts only while a shelf is selected. The archive always
// answers true; all books and no selection answer false.
bool LibraryView::showsArchived() const {
    const auto& chosen = selection.get();
    if (!chosen) return false;
    switch (chosen->kind) {
        case LibrarySelection::Kind::archive: return true;
        case LibrarySelection::Kind::shelf: return showsCollectionArchive.get();
        case LibrarySelection::Kind::all: return false;
    }
    return false;
}

// A selected shelf that is no longer in the catalog falls through to the general title.
std::string LibraryView::listTitle() const {
    const auto& chosen = selection.get();
    if (chosen && chosen->kind == LibrarySelection::Kind::archive) return library_store::localized("Archive");
    if (chosen && chosen->kind == LibrarySelection::Kind::shelf) {
        for (const catalog::Shelf& shelf : library.catalog().shelves) {
            if (shelf.id == chosen->shelfID) return shelf.title;
        }
    }
    return library_store::localized("Library");
}

// The gallery goes dark only while it is really on view: both cover settings are on, the library
// is ready and no book is open, not even beside the list.
bool LibraryView::galleryForcesDark() const {
    return showsCovers.get() && flowsCovers.get() && galleryAlwaysDark.get() && library.isReady().get() &&
           path.get().empty();
}

// Forgets the saved visibility along with the current one, so that closing a book later does not
// bring back a state from before the reset.
void LibraryView::resetColumns() {
    savedColumnVisibility = std::nullopt;
    columnVisibility = opensBesideList.get() ? ColumnVisibility::doubleColumn : ColumnVisibility::automatic;
}

// Opening a book over the list hides the other columns and closing it restores them. Beside the
// list nothing changes, since list and reader share the window.
void LibraryView::updateColumnsForOpenBook(bool shown) {
    if (opensBesideList.get()) return;
    if (shown) {
        // Only the first open saves. From automatic, opening a book saves automatic and sets
        // detailOnly; opening another keeps automatic saved, where saving again would store
        // detailOnly and closing would leave the columns hidden.
        if (!savedColumnVisibility.get()) savedColumnVisibility = columnVisibility.get();
        columnVisibility = ColumnVisibility::detailOnly;
    } else if (savedColumnVisibility.get()) {
        // Copied out before the saved value is cleared. Clearing comes before the restore, so
        // whoever observes columnVisibility finds no saved state left.
        const ColumnVisibility saved = *savedColumnVisibility.get();
        savedColumnVisibility = std::nullopt;
        columnVisibility = saved;
    }
}

// Any state other than detailOnly counts as shown, so automatic and doubleColumn also go to
// detailOnly first, and the next call goes to all.
void LibraryView::toggleColumns() {
    columnVisibility =
        columnVisibility.get() == ColumnVisibility::detailOnly ? ColumnVisibility::all : ColumnVisibility::detailOnly;
}

void LibraryView::toggleSidebar() {
    if (!reveal().sidebar) {
        columnVisibility = ColumnVisibility::all;
    } else {
        // Over the list doubleColumn would still reveal the sidebar (see flapReveal), so hiding it
        // there takes detailOnly. Beside the list doubleColumn hides the sidebar and keeps the
        // list.
        columnVisibility = opensBesideList.get() ? ColumnVisibility::doubleColumn : ColumnVisibility::detailOnly;
    }
}

// Replaces the path rather than adding to it, so a book opened while another is open does not
// stack on top of it.
void LibraryView::openBookFromList(const UUID& bookID) { path = std::vector<UUID>{bookID}; }

void LibraryView::popPath() {
    // pop_back on an empty vector is undefined, so a back step with no book open ends here.
    if (path.get().empty()) return;
    path.modify([](std::vector<UUID>& ids) { ids.pop_back(); });
}

// Returns a copy, which stays usable when the catalog changes, and nothing once the book has left
// the catalog.
std::optional<catalog::Book> LibraryView::readerBook(const UUID& bookID) const {
    for (const catalog::Book& book : library.catalog().books) {
        if (book.id == bookID) return book;
    }
    return std::nullopt;
}

// ---- Sidebar ------------------------------------------------------------------------------------

void LibraryView::select(std::optional<LibrarySelection> value) {
    // Selecting the current entry again changes nothing: the archive switch keeps its state and
    // the listing its identity.
    if (selection.get() == value) return;
    selection = std::move(value);
    // The switch belongs to the collection being left, so the next one starts with its unarchived
    // books.
    showsCollectionArchive = false;
    listingIdentity = listingIdentity.get() + 1;
}

std::vector<CollectionMenuItem> LibraryView::collectionMenu(const catalog::Shelf& shelf) const {
    const auto& shelves = library.catalog().shelves;
    // front() and back() need a non-empty list, hence the test before each. A single shelf is both
    // first and last, which disables Move Up and Move Down together.
    const bool first = !shelves.empty() && shelves.front().id == shelf.id;
    const bool last = !shelves.empty() && shelves.back().id == shelf.id;
    using Action = CollectionMenuItem::Action;
    std::vector<CollectionMenuItem> items;
    if (shelf.isFlagged) {
        items.push_back({Action::flag, library_store::localized("Remove Flag"), "flag.slash"});
    } else {
        items.push_back({Action::flag, library_store::localized("Flag Collection"), "flag"});
    }
    items.push_back({Action::edit, library_store::localized("Edit Collection"), ""});
    items.push_back({Action::moveUp, library_store::localized("Move Up"), "arrow.up", !first});
    items.push_back({Action::moveDown, library_store::localized("Move Down"), "arrow.down", !last});
    items.push_back({Action::remove, library_store::localized("Remove Collection"), "", true, true});
    return items;
}

// The shelf is taken by value, so the operation works on its own copy even when the caller passes
// an element of the catalog that the operation is about to change.
void LibraryView::runCollectionMenu(catalog::Shelf shelf, CollectionMenuItem::Action action) {
    runAsJobNow(main_, [&] { runCollectionMenuItem(shelf, action); });
}

// Flagging and moving act on the store at once. Edit and remove only set the state behind the
// sheet and the alert; the change itself waits for saveCollection() or removeCollection().
void LibraryView::runCollectionMenuItem(const catalog::Shelf& shelf, CollectionMenuItem::Action action) {
    switch (action) {
        case CollectionMenuItem::Action::flag: library.setShelfFlagged(shelf.id, !shelf.isFlagged); break;
        case CollectionMenuItem::Action::edit: collectionEdit = CollectionEdit{shelf, false}; break;
        case CollectionMenuItem::Action::moveUp: library.moveShelf(shelf.id, -1); break;
        case CollectionMenuItem::Action::moveDown: library.moveShelf(shelf.id, +1); break;
        case CollectionMenuItem::Action::remove: shelfToRemove = shelf; break;
    }
}

void LibraryView::dropCollection(std::size_t from, std::size_t onto) {
    // A list's move names the place before which the rows go: after the target when moving down.
    const std::size_t destination = onto > from ? onto + 1 : onto;
    // With shelves A B C D, dragging A (0) onto C (2) gives destination 3, before D, so the order
    // becomes B C A D. Dragging D (3) onto B (1) gives destination 1 and A D B C.
    runAsJobNow(main_, [&] { library.moveShelves({from}, destination); });
}

bool LibraryView::canCreateCollection() const { return library.isReady().get(); }

// The new shelf gets its id here but lives only in collectionEdit. Nothing reaches the store until
// saveCollection() sees the edit marked as new, so giving up the sheet leaves no trace in the
// library.
void LibraryView::newCollection() {
    if (!canCreateCollection()) return;
    catalog::Shelf shelf;
    shelf.id = UUID::random();
    shelf.title = "";
    shelf.icon = catalog::CollectionIcon::stack;
    collectionEdit = CollectionEdit{std::move(shelf), true};
}

// ---- List column --------------------------------------------------------------------------------

ListContent LibraryView::listContent() const {
    // Ready is asked first, so a loaded library shows its listing whatever an earlier attempt left
    // in loadFailed.
    if (library.isReady().get()) return ListContent::listing;
    // During a retry the old failure may still be set; retryingLoad hides it, so the list shows
    // loading rather than the failure.
    return library.loadFailed().get() && !retryingLoad.get() ? ListContent::unavailable : ListContent::loading;
}

std::string LibraryView::unavailableDescription() const {
    return library.heldElsewhere().get() ? ui::text("Quillary is open in another session.") : std::string();
}

void LibraryView::tryAgain() {
    // Since retryingLoad is set before the task is spawned, a second press during a retry stops
    // here and starts no second load.
    if (retryingLoad.get() || library.isReady().get()) return;
    retryingLoad = true;
    // The store is captured by itself because the load can outlast this view, and the coroutine
    // must not reach the store through a view that is gone.
    library_store::LibraryStore* store = &library;
    std::weak_ptr<bool> alive = alive_;
    auto handle = spawn(main_, [this, store, alive]() -> Task<void> {
        co_await store->load();
        // The wait may have seen the view destroyed. alive_ dies with it, so an expired reference
        // means that this must not be touched.
        if (!alive.expired()) retryingLoad = false;
    });
    (void)handle;  // its end shows through the store's state and retryingLoad
}

// Builds a snapshot for the listing: the values do not follow later changes, so it has to be asked
// for again after one. The two callbacks hold this and may be called only while the view exists.
ListingValues LibraryView::listingValues() {
    ListingValues values;
    values.library = &library;
    values.shelfID = selectedShelfID();
    values.archived = showsArchived();
    values.search = search.get();
    values.showsCovers = showsCovers.get();
    values.flowsCovers = flowsCovers.get();
    values.flaggedOnly = flaggedOnly.get();
    values.covered = !path.get().empty();
    // The open book is marked only where the list stays visible next to it; the last id of the
    // path is the one being read.
    if (opensBesideList.get() && !path.get().empty()) values.current = path.get().back();
    values.showSettings = [this] { showsReadingSettings = true; };
    values.open = [this](const UUID& id) { openBookFromList(id); };
    return values;
}

// bookOpen and besideList are fixed at the time of the call, while focus acts on the live view.
automation::FindInList LibraryView::findInList() {
    automation::FindInList value;
    value.focus = [this] { searchFocused = true; };
    value.bookOpen = !path.get().empty();
    value.besideList = opensBesideList.get();
    return value;
}

// True while the store still has an unmeasured book, which is the work that startMeasuring() takes
// up. The query runs as a job too, since it asks the store.
bool LibraryView::measuringKey() const {
    return runAsJobNow(main_, [&] { return library.nextUnmeasuredBook().has_value(); });
}

TaskHandle<void> LibraryView::startMeasuring() {
    // Only the store goes into the task, so measuring does not depend on the view; the caller
    // decides over the run through the returned handle.
    library_store::LibraryStore* store = &library;
    return spawn(main_, [store]() -> Task<void> { co_await store->measurePendingBooks(); });
}

// ---- Toolbar ------------------------------------------------------------------------------------

namespace {

const char* viewStyleSymbol(LibraryViewStyle style) {
    switch (style) {
        case LibraryViewStyle::thumbnails: return "square.grid.2x2";
        case LibraryViewStyle::list: return "list.bullet";
        case LibraryViewStyle::flow: return "square.stack.3d.down.forward";
    }
    return "list.bullet";
}

}  // namespace

// Two booleans encode three styles. With covers off the style is list whatever flowsCovers says,
// so a stored true there has no effect until covers return.
LibraryViewStyle LibraryView::currentViewStyle() const {
    if (!showsCovers.get()) return LibraryViewStyle::list;
    return flowsCovers.get() ? LibraryViewStyle::flow : LibraryViewStyle::thumbnails;
}

void LibraryView::setViewStyle(LibraryViewStyle style) {
    // The settings change one after the other. Going from list with both off to flow, an observer
    // of showsCovers sees thumbnails for a moment, until the second call makes it flow.
    showsCovers.set(style != LibraryViewStyle::list);
    flowsCovers.set(style == LibraryViewStyle::flow);
}

bool LibraryView::canAddBooks() const { return library.isReady().get() && !library.isImporting().get(); }

void LibraryView::addBooks() {
    // Asked again here, so a call that does not come through the disabled toolbar button cannot
    // start an import during another one.
    if (canAddBooks()) runAsJobNow(main_, [&] { library.presentImport(); });
}

// The list is built from the current state on each call, so it must be fetched again when the
// selection, the flag filter, the view style, or the store's ready or importing state changes.
std::vector<ToolbarItem> LibraryView::toolbarContent() const {
    using Kind = ToolbarItem::Kind;
    using Placement = ToolbarItem::Placement;
    std::vector<ToolbarItem> items;
    if (selectedShelfID()) {
        items.push_back({Kind::collectionOptions, Placement::secondary, ui::text("Collection Options"), "archivebox"});
    }
    // While the listing is not shown, its own way to the settings (showSettings in listingValues)
    // is missing, so the toolbar offers one until the library is ready.
    if (!library.isReady().get()) {
        items.push_back({Kind::settings, Placement::secondary, ui::text("Settings"), "gearshape"});
    }
    // The title names what a press will do, while icon, tint and value tell the present state:
    // with the filter on, the item reads "Show All Books" and its value is "On".
    const bool flagged = flaggedOnly.get();
    items.push_back({Kind::flagFilter, Placement::primary,
                     flagged ? ui::text("Show All Books") : ui::text("Show Flagged Books"),
                     flagged ? "flag.fill" : "flag", "libraryFlagFilter", true,
                     flagged ? ToolbarItem::Tint::orange : ToolbarItem::Tint::gray,
                     flagged ? ui::text("On") : ui::text("Off")});
    items.push_back({Kind::viewStyle, Placement::primary, ui::text("View Style"), viewStyleSymbol(currentViewStyle()),
                     "libraryViewStyle"});
    // Stays in place while books cannot be added and is merely disabled.
    items.push_back({Kind::addBooks, Placement::primary, ui::text("Add Books…"), "plus", "", canAddBooks()});
    return items;
}

std::vector<ToolbarMenuEntry> LibraryView::collectionOptionsMenu() const {
    using Kind = ToolbarMenuEntry::Kind;
    using Action = ToolbarMenuEntry::Action;
    std::vector<ToolbarMenuEntry> entries;
    // Edit is offered only when the selected shelf is still found in the catalog; the archive
    // switch below does not depend on that.
    if (const auto id = selectedShelfID()) {
        for (const catalog::Shelf& shelf : library.catalog().shelves) {
            if (shelf.id == *id) {
                entries.push_back({Kind::button, Action::editCollection, ui::text("Edit Collection"), "pencil"});
                break;
            }
        }
    }
    entries.push_back(
        {Kind::toggle, Action::showArchived, ui::text("Show Archived Books"), "", showsCollectionArchive.get()});
    return entries;
}

std::vector<ToolbarMenuEntry> LibraryView::viewStyleMenu() const {
    using Kind = ToolbarMenuEntry::Kind;
    using Action = ToolbarMenuEntry::Action;
    const LibraryViewStyle current = currentViewStyle();
    std::vector<ToolbarMenuEntry> entries;
    // The table holds text keys. They are looked up in the loop, so each call gives titles in the
    // language then in use.
    const std::pair<const char*, LibraryViewStyle> options[] = {{"Thumbnail View", LibraryViewStyle::thumbnails},
                                                                {"List View", LibraryViewStyle::list},
                                                                {"3D Gallery", LibraryViewStyle::flow}};
    for (const auto& [title, style] : options) {
        entries.push_back(
            {Kind::option, Action::viewStyle, ui::text(title), viewStyleSymbol(style), current == style, style});
    }
    // Always Dark affects only the gallery (see galleryForcesDark), so it is listed only while
    // that style is chosen.
    if (showsCovers.get() && flowsCovers.get()) {
        entries.push_back({Kind::divider});
        entries.push_back({Kind::toggle, Action::alwaysDark, ui::text("Always Dark"), "", galleryAlwaysDark.get()});
    }
    entries.push_back({Kind::divider});
    entries.push_back({Kind::toggle, Action::opensBesideList, ui::text("Open Books Beside the List"),
                       "rectangle.split.3x1", opensBesideList.get()});
    return entries;
}

// on is the new state of a toggle entry; the edit and style entries ignore it.
void LibraryView::runToolbarMenu(const ToolbarMenuEntry& entry, bool on) {
    using Action = ToolbarMenuEntry::Action;
    switch (entry.action) {
        case Action::editCollection:
            // The entry carries no shelf, so it is looked up again by the selected id. If it has
            // left the catalog since the menu was built, nothing happens.
            if (const auto id = selectedShelfID()) {
                for (const catalog::Shelf& shelf : library.catalog().shelves) {
                    if (shelf.id == *id) {
                        editCollection(shelf);
                        return;
                    }
                }
            }
            break;
        case Action::showArchived: showsCollectionArchive = on; break;
        case Action::viewStyle: setViewStyle(entry.style); break;
        case Action::alwaysDark: galleryAlwaysDark.set(on); break;
        case Action::opensBesideList: opensBesideList.set(on); break;
        case Action::none: break;
    }
}

// ---- Imports ------------------------------------------------------------------------------------

void LibraryView::importFilesPicked(const PickedFiles& result) {
    // Picked and dropped files both end here. Cancelling is silent, and so is a pick without
    // files; a failed pick shows a message.
    switch (result.outcome) {
        case PickedFiles::Outcome::cancelled: return;
        case PickedFiles::Outcome::failed:
            runAsJobNow(main_, [&] { library.showMessage("The selected files could not be opened."); });
            return;
        case PickedFiles::Outcome::picked:
            if (result.urls.empty()) return;
            // The shelf is read at this moment, so the books go to the collection selected when
            // the files arrive, or to none when no shelf is selected.
            runAsJobNow(main_, [&] { library.enqueueImport(result.urls, selectedShelfID(), false); });
            return;
    }
}

// Returns whether the drop was accepted, not whether it held a usable file: a drop of folders
// alone returns true, and the empty pick then ends without an import.
bool LibraryView::dropFiles(const std::vector<URL>& urls) {
    if (!canAddBooks()) return false;
    std::vector<URL> files;
    for (const URL& url : urls) {
        std::error_code error;
        // The overload with an error code does not throw; a missing or unreadable path gives false
        // and is left out, like folders and URLs that are not files.
        if (url.isFileURL() && std::filesystem::is_regular_file(url.path(), error)) files.push_back(url);
    }
    importFilesPicked(PickedFiles::picked(std::move(files)));
    return true;
}

std::optional<std::string> LibraryView::importProgressText() const {
    if (!library.isImporting().get()) return std::nullopt;
    return ui::text("Adding Books…");
}

// ---- Alerts and sheets --------------------------------------------------------------------------

ui::Alert LibraryView::removeCollectionAlert() {
    ui::Alert alert;
    alert.title = ui::text("Remove Collection?");
    alert.message = ui::text("Removing a collection keeps its books in your library.");
    // Both buttons end with shelfToRemove cleared, the destructive one inside removeCollection().
    alert.buttons.push_back({ui::text("Remove Collection"), ui::ButtonRole::destructive, [this] { removeCollection(); }});
    alert.buttons.push_back({ui::text("Cancel"), ui::ButtonRole::cancel, [this] { shelfToRemove = std::nullopt; }});
    return alert;
}

ui::Alert LibraryView::errorAlert() {
    ui::Alert alert;
    alert.title = ui::text("Unable to Complete");
    // The first line is the message; what follows (one entry per failed file) can be long, and
    // scrolls below it.
    const std::string message = library.errorMessage().get().value_or("");
    const std::size_t lineEnd = message.find('\n');
    // Without a newline lineEnd is npos, and substr(0, npos) takes the whole text. For the lines
    // a, b and c the message is a, and the details are b and c.
    alert.message = message.substr(0, lineEnd);
    if (lineEnd != std::string::npos) alert.details = message.substr(lineEnd + 1);
    alert.buttons.push_back(
        {ui::text("OK"), ui::ButtonRole::cancel, [this] { runAsJobNow(main_, [&] { library.dismissMessage(); }); }});
    return alert;
}

ui::Alert LibraryView::addManyBooksAlert() {
    const auto& pending = library.importConfirmation().get();
    // Zero when no confirmation is pending, so building the alert then is harmless.
    const auto count = static_cast<std::int64_t>(pending ? pending->urls.size() : 0);
    ui::Alert alert;
    alert.title = ui::text("Add Many Books?");
    alert.message = ui::pluralFormat("Add %lld file to your library?", "Add all %lld files to your library?", count);
    // The buttons hold the store and the executor instead of this, so the pending question can be
    // answered even after the view that built the alert has gone.
    library_store::LibraryStore* store = &library;
    Executor* main = &main_;
    alert.buttons.push_back({ui::text("Add Books"), ui::ButtonRole::suggested,
                             [store, main] { runAsJobNow(*main, [&] { store->resolveImportConfirmation(true); }); }});
    alert.buttons.push_back({ui::text("Cancel"), ui::ButtonRole::cancel, [store, main] {
                                 runAsJobNow(*main, [&] { store->resolveImportConfirmation(false); });
                             }});
    return alert;
}

void LibraryView::removeCollection() {
    if (const auto& shelf = shelfToRemove.get()) {
        // Copied because shelf refers into shelfToRemove, and the id is needed again after the
        // store has run the removal.
        const UUID id = shelf->id;
        runAsJobNow(main_, [&] { library.removeCollection(id); });
        // A removed collection must not stay selected, so the list moves to all books. With no
        // shelf selected the empty optional equals no id, and the selection stays.
        if (selectedShelfID() == id) select(LibrarySelection::all());
    }
    shelfToRemove = std::nullopt;
}

void LibraryView::saveCollection(const catalog::Shelf& edited, const CollectionEdit& edit) {
    if (edit.isNew) {
        runAsJobNow(main_, [&] { library.saveShelf(edited, {}); });
        return;
    }
    // A title of nothing but whitespace leaves an existing collection as it was, including its
    // other edited fields.
    if (catalog::trimmingWhitespaceAndNewlines(edited.title).empty()) return;
    runAsJobNow(main_, [&] { library.updateCollection(edited); });
}

// ---- Open requests and windows ------------------------------------------------------------------

int LibraryView::openWindowCount = 0;

// The count is shared by all views of the process. The request is looked at here as well because
// it may have been made before this window existed.
void LibraryView::windowAppeared() {
    ++openWindowCount;
    handleOpenRequest();
}

// Held at zero, so a disappearance without a matching appearance cannot make the count negative.
void LibraryView::windowDisappeared() { openWindowCount = std::max(openWindowCount - 1, 0); }

void LibraryView::handleOpenRequest() {
    if (window) {
        const std::vector<Gtk::Window*> windows = windowOrder ? windowOrder->libraryWindows() : std::vector<Gtk::Window*>{};
        // Several windows can see the same request; only the first in the window order takes it. A
        // view without a window, or without a known order, skips this test and takes the request
        // itself.
        if (!windows.empty() && windows.front() != window) return;
    }
    const auto& request = library.bookOpenRequest().get();
    if (!request) return;
    // Copied out first, since request refers to the store's own value, which is cleared below.
    const UUID bookID = request->bookID;
    path = std::vector<UUID>{bookID};
    // Clearing marks the request as taken, so the next call, from this or another window, finds
    // none and does not open the book again.
    runAsJobNow(main_, [&] { library.clearBookOpenRequest(); });
}

void LibraryView::windowChanged(Gtk::Window* reported) {
    // Set before the request is handled, because the window order is compared with it.
    window = reported;
    handleOpenRequest();
}

// ---- Reading order and book switching -----------------------------------------------------------

void LibraryView::readingOrderChanged(std::vector<UUID> order) {
    // The order is applied in a later job rather than during the report, so the view may be gone
    // by then and the conditions are judged when the job runs.
    std::weak_ptr<bool> alive = alive_;
    main_.enqueue(Job::function([this, alive, order = std::move(order)]() mutable {
        if (alive.expired()) return;
        // While a book covers the list the order stays frozen. With A, B, C and B open, a report
        // of only B, C is ignored, and A keeps its place before B for switching. Beside the list
        // the order follows the visible list.
        if (path.get().empty() || opensBesideList.get()) readingOrder = std::move(order);
    }));
}

bool LibraryView::isBookInCatalog(const UUID& bookID) const {
    for (const catalog::Book& book : library.catalog().books) {
        if (book.id == bookID) return true;
    }
    return false;
}

// Captures the reading order at the time of the call; a later order needs a new call. The actions
// check alive first, so they may be kept longer than the view and then do nothing.
automation::BookSwitching LibraryView::bookSwitching(const UUID& bookID) {
    automation::BookSwitching value;
    value.route = catalog::BookRoute(bookID, readingOrder.get(), [this](const UUID& id) { return isBookInCatalog(id); });
    std::weak_ptr<bool> alive = alive_;
    auto show = [this, alive](const UUID& id) {
        if (!alive.expired()) path = std::vector<UUID>{id};
    };
    // Set only when there is a neighbour, so an empty function tells the caller that there is
    // nowhere to go in that direction.
    if (const auto previous = value.route.previous) value.previous = [show, id = *previous] { show(id); };
    if (const auto next = value.route.next) value.next = [show, id = *next] { show(id); };
    value.close = [this, alive] {
        if (!alive.expired()) path = std::vector<UUID>{};
    };
    value.open = std::function<void(const UUID&)>(show);
    return value;
}

std::optional<std::function<void()>> LibraryView::controllerMenuAction() {
    // With a book open the view claims no menu action and returns nothing; otherwise the action
    // shows or hides the columns.
    if (!path.get().empty()) return std::nullopt;
    std::weak_ptr<bool> alive = alive_;
    return [this, alive] {
        if (!alive.expired()) toggleColumns();
    };
}

}  // namespace quillary::shell
