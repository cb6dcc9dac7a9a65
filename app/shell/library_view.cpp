#include "app/shell/library_view.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "app/library_store/library_store.h"
#include "app/library_store/localized.h"
#include "base/json.h"

namespace quillary::shell {

namespace {

// GTK calls the window's handlers on the thread the main executor serves, but outside its jobs:
// the store's operations are run as a job of it, at once.
template <class F>
auto runAsMainJob(Executor& main, F body) -> decltype(body()) {
    if (main.isCurrent()) return body();
    if constexpr (std::is_void_v<decltype(body())>) {
        detail::runJob(main, Job::function([&] { body(); }));
    } else {
        std::optional<decltype(body())> result;
        detail::runJob(main, Job::function([&] { result.emplace(body()); }));
        return std::move(*result);
    }
}

}  // namespace

// ---- Settings -------------------------------------------------------------------------------------

PersistedBool::PersistedBool(UserDefaults& defaults, std::string key, bool fallback)
    : defaults_(defaults), key_(std::move(key)), value_(defaults.boolean(key_).value_or(fallback)) {}

void PersistedBool::set(bool value) {
    defaults_.set(key_, Json(value));
    value_.set(value);
}

Subscription PersistedBool::observe(std::function<void(bool)> observer) {
    return value_.observe([observer = std::move(observer)](const bool& value) { observer(value); });
}

LibraryDefaults::LibraryDefaults(UserDefaults& defaults)
    : showsCovers(defaults, "libraryShowsCovers", true),
      flowsCovers(defaults, "libraryFlowsCovers", false),
      galleryAlwaysDark(defaults, "libraryGalleryAlwaysDark", false),
      opensBesideList(defaults, "libraryOpensBesideList2", false) {}

LibraryDefaults& LibraryDefaults::shared() {
    static LibraryDefaults* defaults = new LibraryDefaults(UserDefaults::standard());
    return *defaults;
}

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
    besideObserver_ = opensBesideList.observe([this](bool) { resetColumns(); });
}

std::optional<UUID> LibraryView::selectedShelfID() const {
    const auto& chosen = selection.get();
    if (chosen && chosen->kind == LibrarySelection::Kind::shelf) return chosen->shelfID;
    return std::nullopt;
}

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

bool LibraryView::galleryForcesDark() const {
    return showsCovers.get() && flowsCovers.get() && galleryAlwaysDark.get() && library.isReady.get() &&
           path.get().empty();
}

void LibraryView::resetColumns() {
    savedColumnVisibility = std::nullopt;
    columnVisibility = opensBesideList.get() ? ColumnVisibility::doubleColumn : ColumnVisibility::automatic;
}

void LibraryView::updateColumnsForOpenBook(bool shown) {
    if (opensBesideList.get()) return;
    if (shown) {
        if (!savedColumnVisibility.get()) savedColumnVisibility = columnVisibility.get();
        columnVisibility = ColumnVisibility::detailOnly;
    } else if (savedColumnVisibility.get()) {
        const ColumnVisibility saved = *savedColumnVisibility.get();
        savedColumnVisibility = std::nullopt;
        columnVisibility = saved;
    }
}

void LibraryView::toggleColumns() {
    columnVisibility =
        columnVisibility.get() == ColumnVisibility::detailOnly ? ColumnVisibility::all : ColumnVisibility::detailOnly;
}

void LibraryView::openBookFromList(const UUID& bookID) { path = std::vector<UUID>{bookID}; }

void LibraryView::popPath() {
    if (path.get().empty()) return;
    path.modify([](std::vector<UUID>& ids) { ids.pop_back(); });
}

std::optional<catalog::Book> LibraryView::readerBook(const UUID& bookID) const {
    for (const catalog::Book& book : library.catalog().books) {
        if (book.id == bookID) return book;
    }
    return std::nullopt;
}

// ---- Sidebar ------------------------------------------------------------------------------------

void LibraryView::select(std::optional<LibrarySelection> value) {
    if (selection.get() == value) return;
    selection = std::move(value);
    showsCollectionArchive = false;
    listingIdentity = listingIdentity.get() + 1;
}

std::vector<CollectionMenuItem> LibraryView::collectionMenu(const catalog::Shelf& shelf) const {
    const auto& shelves = library.catalog().shelves;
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

void LibraryView::runCollectionMenu(catalog::Shelf shelf, CollectionMenuItem::Action action) {
    runAsMainJob(main_, [&] { runCollectionMenuItem(shelf, action); });
}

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
    runAsMainJob(main_, [&] { library.moveShelves({from}, destination); });
}

bool LibraryView::canCreateCollection() const { return library.isReady.get(); }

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
    if (library.isReady.get()) return ListContent::listing;
    return library.loadFailed.get() && !retryingLoad.get() ? ListContent::unavailable : ListContent::loading;
}

void LibraryView::tryAgain() {
    if (retryingLoad.get() || library.isReady.get()) return;
    retryingLoad = true;
    library_store::LibraryStore* store = &library;
    std::weak_ptr<bool> alive = alive_;
    auto handle = spawn(main_, [this, store, alive]() -> Task<void> {
        co_await store->load();
        if (!alive.expired()) retryingLoad = false;
    });
    (void)handle;  // its end shows through the store's state and retryingLoad
}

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
    if (opensBesideList.get() && !path.get().empty()) values.current = path.get().back();
    values.showSettings = [this] { showsReadingSettings = true; };
    values.open = [this](const UUID& id) { openBookFromList(id); };
    return values;
}

automation::FindInList LibraryView::findInList() {
    automation::FindInList value;
    value.focus = [this] { searchFocused = true; };
    value.bookOpen = !path.get().empty();
    value.besideList = opensBesideList.get();
    return value;
}

bool LibraryView::measuringKey() const {
    return runAsMainJob(main_, [&] { return library.nextUnmeasuredBook().has_value(); });
}

TaskHandle<void> LibraryView::startMeasuring() {
    library_store::LibraryStore* store = &library;
    return spawn(main_, [store]() -> Task<void> { co_await store->measurePendingBooks(); });
}

}  // namespace quillary::shell
