#pragma once

// The book details form without a display: the edited copy of one book, the current book the
// library holds for it, the rows and their presence, the collection toggles, "Save" and
// "Cancel", the new-collection step, the busy flag around the slide-text fitting and the
// rebuilds, and the local file size. The widget is app/library_views/book_details_view.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/calendar_services.h"
#include "core/catalog/shelf.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// One row of the "Collections" section.
struct BookCollectionToggle {
    catalog::Shelf collection;
    bool on = false;
    // An only-matching collection: the toggle is disabled and shows the rule's verdict on the
    // stored book, with "Follows its conditions" under its label.
    bool followsConditions = false;

    friend bool operator==(const BookCollectionToggle&, const BookCollectionToggle&) = default;
};

// The slide-text picker's options in their order, with their titles.
struct SlideTextChoice {
    layout::TextLayoutPolicy policy;
    std::string title;
};
std::vector<SlideTextChoice> slideTextChoices();

class BookDetailsModel {
public:
    // `book` is the book handed in; the copy starts as it. `dismiss` closes the sheet.
    BookDetailsModel(library_store::LibraryStore& library, catalog::Book book, std::function<void()> dismiss,
                     const Clock& clock = Clock::system(), catalog::Calendar calendar = catalog::Calendar::current());
    ~BookDetailsModel();
    BookDetailsModel(const BookDetailsModel&) = delete;
    BookDetailsModel& operator=(const BookDetailsModel&) = delete;

    // The edited copy: every editable row, the format, the synced size, the slide-text choice,
    // the share and download controls and every store call read it.
    Property<catalog::Book> book;
    // The catalog's book with the copy's id, else the copy: the cover, the flag badge, the
    // finished mark, "Pages", the only-matching toggles and the local size read it.
    catalog::Book currentBook() const;

    // Raised after every change the form shows: the catalog, the cover generation, the slide-text
    // fittings, readiness, the unavailable files, the copy, the local size and the busy flag.
    const Property<std::int64_t>& changes() const { return changes_; }

    // ---- "Book" ----
    std::string formatText() const;
    // The current book's known page count grouped for the current locale; none when unknown.
    std::optional<std::string> pagesText() const;
    // The synced file's recorded size, else the local size; none when neither is known.
    std::optional<std::int64_t> fileSize() const;
    std::optional<std::string> fileSizeText() const;
    const Property<std::optional<std::int64_t>>& localSize() const { return localSize_; }
    // Reads the current book's local size; the widget calls it when the form first shows. It
    // runs again by itself whenever the copy's id enters or leaves the unavailable files.
    void start();

    // ---- "Collections" ----
    std::vector<BookCollectionToggle> collectionToggles() const;
    // "Create a collection to organize this book." shows (the library has no collections).
    bool showsCollectionHint() const;
    // An ordinary toggle: the id goes into or out of the copy's shelfIDs. Nothing for an
    // only-matching collection or one the catalog does not hold.
    void setCollection(const UUID& collectionID, bool on);
    bool canCreateCollection() const;
    // The new-collection sheet is shown.
    Property<bool> creatingCollection{false};
    void createCollection();
    // A fresh collection for the editor: a new id, no title, the stack icon, no colour or rule.
    static catalog::Shelf freshCollection();
    // The editor's save: LibraryStore::saveShelf with no books, then, when the catalog holds the
    // collection, its id into the copy (stored only with "Save"). A blank title is refused by the
    // store and the copy gains nothing.
    void saveNewCollection(const catalog::Shelf& collection);

    // ---- "Slide Text" (pptx only) ----
    bool showsSlideText() const;
    layout::TextLayoutPolicy slideTextLayout() const;
    // Through the busy wrapper: LibraryStore::setTextLayout with the copy read when the task runs.
    void setSlideTextLayout(layout::TextLayoutPolicy policy);

    // ---- The rebuild menu ----
    void rebuildCover();
    void rebuildPreviews();
    // A rebuild or a change of fitting runs: the picker and the menu are disabled. Set before the
    // task starts, cleared on the main executor when the awaited operation ends; the tasks run to
    // their end even when the form has gone.
    const Property<bool>& rebuilding() const { return *rebuilding_; }
    bool controlsEnabled() const { return !rebuilding_->get(); }

    // ---- The header bar ----
    // A title and a file name that are not blank after trimming white space and newlines.
    bool canSave() const;
    // Trims the copy's title, LibraryStore::updateBookDetails with the copy, then closes. The store
    // changes nothing when the book has left the catalog; the sheet closes all the same.
    void save();
    // Closes; the copy is dropped and the store is not called.
    void cancel();

    library_store::LibraryStore& library() const { return library_; }

private:
    void changed();
    void readLocalSize();
    // Sets the flag, then starts `operation` on the main executor; its end clears the flag.
    void runBusy(std::function<Task<void>(library_store::LibraryStore&, catalog::Book)> operation);

    library_store::LibraryStore& library_;
    std::function<void()> dismiss_;
    const Clock& clock_;
    catalog::Calendar calendar_;
    Property<std::int64_t> changes_{0};
    Property<std::optional<std::int64_t>> localSize_;
    // Shared with the busy tasks, which outlive the form.
    std::shared_ptr<Property<bool>> rebuilding_ = std::make_shared<Property<bool>>(false);
    // Expires with the form; the busy tasks ask it before they read the copy.
    std::shared_ptr<int> formLifetime_ = std::make_shared<int>(0);
    bool unavailable_ = false;
    bool started_ = false;
    TaskOwner localSizeTasks_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillary::library_views
