#include "app/library_views/model/book_details_model.h"

#include <utility>

#include "app/common/cloud_sync/cloud_asset_files.h"
#include "app/library_store/library_store.h"
#include "app/library_views/model/condition_editor_model.h"
#include "base/async/attempt.h"
#include "core/catalog/catalog.h"
#include "core/catalog/text_services.h"
#include "core/formats/book_format.h"
#include "core/sync_state/library_sync_state.h"
#include "platform/ui/model/byte_count.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

using catalog::Book;
using catalog::Shelf;
using library_store::LibraryStore;

std::vector<SlideTextChoice> slideTextChoices() {
    return {{layout::TextLayoutPolicy::preserveLayout, ui::text("Keep Original Layout")},
            {layout::TextLayoutPolicy::fitTextToLayout, ui::text("Fit Text in Layout")},
            {layout::TextLayoutPolicy::fitLayoutToText, ui::text("Keep Text Size, Enlarge Boxes")}};
}

BookDetailsModel::BookDetailsModel(LibraryStore& library, Book handedIn, std::function<void()> dismiss,
                                   const Clock& clock, catalog::Calendar calendar)
    : book(std::move(handedIn)),
      library_(library),
      dismiss_(std::move(dismiss)),
      clock_(clock),
      calendar_(std::move(calendar)) {
    unavailable_ = library_.unavailableBookIDs().get().contains(book.get().id);
    subscriptions_.push_back(library_.observeCatalog([this](const catalog::Catalog&) { changed(); }));
    subscriptions_.push_back(library_.coverGeneration().observe([this](std::int64_t) { changed(); }));
    subscriptions_.push_back(library_.textLayouts().observe([this](const auto&) { changed(); }));
    subscriptions_.push_back(library_.isReady().observe([this](bool) { changed(); }));
    subscriptions_.push_back(library_.unavailableBookIDs().observe([this](const std::set<UUID>& ids) {
        const bool unavailable = ids.contains(book.get().id);
        if (unavailable != unavailable_) {
            unavailable_ = unavailable;
            if (started_) readLocalSize();
        }
        changed();
    }));
    subscriptions_.push_back(book.observe([this](const Book&) { changed(); }));
    subscriptions_.push_back(localSize_.observe([this](const auto&) { changed(); }));
    subscriptions_.push_back(rebuilding_->observe([this](bool) { changed(); }));
}

BookDetailsModel::~BookDetailsModel() = default;

void BookDetailsModel::changed() { changes_ = changes_.get() + 1; }

Book BookDetailsModel::currentBook() const {
    for (const Book& stored : library_.catalog().books)
        if (stored.id == book.get().id) return stored;
    return book.get();
}

std::string BookDetailsModel::formatText() const { return std::string(catalog::displayName(book.get().format)); }

std::optional<std::string> BookDetailsModel::pagesText() const {
    const std::optional<std::int64_t> count = currentBook().knownPageCount();
    if (!count) return std::nullopt;
    return formatLocalizedInteger(*count);
}

std::optional<std::int64_t> BookDetailsModel::fileSize() const {
    const auto& state = library_.catalog().syncState;
    if (state) {
        if (auto recorded = state->assetSize(book.get().id)) return recorded;
    }
    return localSize_.get();
}

std::optional<std::string> BookDetailsModel::fileSizeText() const {
    const auto size = fileSize();
    if (!size) return std::nullopt;
    return ui::byteCountText(*size);
}

void BookDetailsModel::start() {
    if (started_) return;
    started_ = true;
    readLocalSize();
}

void BookDetailsModel::readLocalSize() {
    // A newer reading replaces one still running. Cancelling does not wait, so the task asks the
    // form's lifetime before it writes.
    localSizeTasks_.cancelAll();
    localSizeTasks_.spawn(library_.mainExecutor(),
                          [this, form = std::weak_ptr<int>(formLifetime_), current = currentBook()]() -> Task<void> {
                              auto size = co_await attempt(library_.cloudFiles().originalFileSize(current));
                              if (!form.lock() || size.wasCancelled()) co_return;
                              localSize_ = size ? size.value() : std::nullopt;
                          });
}

std::vector<BookCollectionToggle> BookDetailsModel::collectionToggles() const {
    const catalog::Catalog& catalog = library_.catalog();
    const Book current = currentBook();
    const Date now = clock_.now();
    std::vector<BookCollectionToggle> toggles;
    toggles.reserve(catalog.shelves.size());
    for (const Shelf& shelf : catalog.shelves) {
        if (shelf.showsOnlyMatching())
            toggles.push_back({shelf, catalog.isInCollection(current, shelf, now, calendar_), true});
        else
            toggles.push_back({shelf, book.get().shelfIDs.contains(shelf.id), false});
    }
    return toggles;
}

bool BookDetailsModel::showsCollectionHint() const { return library_.catalog().shelves.empty(); }

void BookDetailsModel::setCollection(const UUID& collectionID, bool on) {
    for (const Shelf& shelf : library_.catalog().shelves) {
        if (shelf.id != collectionID) continue;
        if (shelf.showsOnlyMatching()) return;
        if (book.get().shelfIDs.contains(collectionID) == on) return;
        book.modify([&](Book& copy) {
            if (on)
                copy.shelfIDs.insert(collectionID);
            else
                copy.shelfIDs.erase(collectionID);
        });
        return;
    }
}

bool BookDetailsModel::canCreateCollection() const { return library_.isReady().get(); }

void BookDetailsModel::createCollection() {
    if (canCreateCollection()) creatingCollection = true;
}

Shelf BookDetailsModel::freshCollection() {
    Shelf shelf;
    shelf.id = UUID::random();
    return shelf;
}

void BookDetailsModel::saveNewCollection(const Shelf& collection) {
    library_.saveShelf(collection, {});
    for (const Shelf& shelf : library_.catalog().shelves) {
        if (shelf.id != collection.id) continue;
        book.modify([&](Book& copy) { copy.shelfIDs.insert(collection.id); });
        return;
    }
}

bool BookDetailsModel::showsSlideText() const { return book.get().format == catalog::BookFormat::pptx; }

layout::TextLayoutPolicy BookDetailsModel::slideTextLayout() const {
    const auto& layouts = library_.textLayouts().get();
    const auto found = layouts.find(book.get().id);
    return found == layouts.end() ? layout::TextLayoutPolicy::preserveLayout : found->second;
}

void BookDetailsModel::setSlideTextLayout(layout::TextLayoutPolicy policy) {
    runBusy([policy](LibraryStore& library, Book copy) { return library.setTextLayout(copy.id, policy); });
}

void BookDetailsModel::rebuildCover() {
    runBusy([](LibraryStore& library, Book copy) { return library.rebuildCover(copy.id); });
}

void BookDetailsModel::rebuildPreviews() {
    runBusy([](LibraryStore& library, Book copy) { return library.rebuildPreviews(copy.id); });
}

void BookDetailsModel::runBusy(std::function<Task<void>(LibraryStore&, Book)> operation) {
    if (rebuilding_->get()) return;
    *rebuilding_ = true;
    // Not tied to the form: the task shares the flag, reads the copy while the form exists (else
    // the copy as it was at the start) and asks the store's lifetime before it touches the store.
    spawn(library_.mainExecutor(),
          [flag = rebuilding_, alive = library_.lifetime(), library = &library_, copy = &book,
           form = std::weak_ptr<int>(formLifetime_), snapshot = book.get(),
           operation = std::move(operation)]() -> Task<void> {
              if (alive.lock()) {
                  const Book current = form.lock() ? copy->get() : snapshot;
                  // The store reports its own failures through its message slot; the form shows none.
                  co_await attempt(operation(*library, current));
              }
              *flag = false;
          });
}

bool BookDetailsModel::canSave() const {
    return !catalog::trimmingWhitespaceAndNewlines(book.get().title).empty() &&
           !catalog::trimmingWhitespaceAndNewlines(book.get().fileName).empty();
}

void BookDetailsModel::save() {
    if (!canSave()) return;
    book.modify([](Book& copy) { copy.title = catalog::trimmingWhitespaceAndNewlines(copy.title); });
    library_.updateBookDetails(book.get());
    if (dismiss_) dismiss_();
}

void BookDetailsModel::cancel() {
    if (dismiss_) dismiss_();
}

}  // namespace quillary::library_views
