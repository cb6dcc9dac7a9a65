// The one mutation path and the book setters that are nothing but one change through it.

#include <algorithm>
#include <exception>
#include <utility>

#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"

namespace quillary::library_store {

void LibraryStore::updateCatalog(bool holdsCloudChanges, const std::function<void(catalog::Catalog&)>& change) {
    requireMain();
    if (!isReady_.get()) return;
    // The one copy kept for the projection and for putting the catalog back; everything else is
    // changed in place.
    catalog::Catalog before = catalog_.get();

    catalog_.modify([&](catalog::Catalog& working) { change(working); });
    if (listingDiffers(before, catalog_.get())) listGeneration_ = listGeneration_.get() + 1;

    bool membershipsChanged = false;
    catalog_.modify([&](catalog::Catalog& working) {
        membershipsChanged = working.refreshRuleMemberships(&before, now(), calendar_);
    });
    if (membershipsChanged) listGeneration_ = listGeneration_.get() + 1;

    catalog::LibrarySyncState state =
        catalog_.get().syncState ? *catalog_.get().syncState : catalog::LibrarySyncState();
    try {
        projector_(before, catalog_.get(), state);
    } catch (const std::exception&) {
        // The change is undone and the message tells the person; the log keeps the error's text.
        log::caught(storeLog, log::Level::info, "The change was not projected into the sync state; it is undone",
                    {log::operation("updateCatalog")});
        setCatalog(std::move(before));
        showMessage(saveFailedMessage);
        return;
    }
    catalog_.modify([&](catalog::Catalog& working) { working.syncState = std::move(state); });
    revision_ = revision_.get() + 1;

    auto handle = spawn(main_, writeCatalog(lifetime_, catalog_.get(), revision_.get(), holdsCloudChanges));
    (void)handle;  // no one waits for the write
}

Task<void> LibraryStore::writeCatalog(std::weak_ptr<LibraryStore*> alive, catalog::Catalog copy,
                                      std::int64_t writtenRevision, bool holdsCloudChanges) {
    if (alive.expired()) co_return;
    const Outcome<void> written = co_await attempt(persistence_.write(std::move(copy), writtenRevision));
    if (!written) {
        log::failure(storeLog, log::Level::info, "The changed catalog was not saved", written.error(),
                     {log::operation("writeCatalog"), log::field("REVISION", writtenRevision)});
    }
    if (alive.expired()) co_return;
    if (!written) {
        showMessage(saveFailedMessage);
    } else if (holdsCloudChanges) {
        heldCloudChanges_ = true;
    } else if (cloud_) {
        cloud_->scheduleDebouncedSync();
    }
}

// ---- Book setters -------------------------------------------------------------------------------

void LibraryStore::setBooksFlagged(const std::set<UUID>& ids, bool flagged) {
    updateCatalog(false, [&](catalog::Catalog& working) {
        for (std::size_t position = 0; position < working.books.size(); ++position) {
            if (ids.contains(working.books[position].id)) working.books.mutate(position).isFlagged = flagged;
        }
    });
}

void LibraryStore::setBooksFinished(const std::set<UUID>& ids, bool finished) {
    updateCatalog(false, [&](catalog::Catalog& working) {
        for (std::size_t position = 0; position < working.books.size(); ++position) {
            if (ids.contains(working.books[position].id)) working.books.mutate(position).isFinished = finished;
        }
    });
}

std::optional<FinishMoment> LibraryStore::setBookFinished(const UUID& id, bool finished) {
    setBooksFinished({id}, finished);
    if (!finished) return std::nullopt;
    return FinishMoment{UUID::random(), catalog().finishedUnarchivedCount()};
}

void LibraryStore::setBooksArchived(const std::set<UUID>& ids, bool archived) {
    updateCatalog(false, [&](catalog::Catalog& working) {
        for (const UUID& id : ids) {
            if (archived) {
                working.archiveBook(id, clock_);
            } else {
                working.unarchiveBook(id);
            }
        }
    });
}

void LibraryStore::setBooksRating(const std::set<UUID>& ids, std::int64_t rating) {
    const std::int64_t clamped = std::clamp<std::int64_t>(rating, 0, 5);
    updateCatalog(false, [&](catalog::Catalog& working) {
        for (std::size_t position = 0; position < working.books.size(); ++position) {
            if (ids.contains(working.books[position].id)) working.books.mutate(position).rating = clamped;
        }
    });
}

void LibraryStore::archiveBook(const UUID& bookID) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.archiveBook(bookID, clock_); });
}

void LibraryStore::setCurrentPage(const UUID& bookID, std::int64_t page) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.setCurrentPage(bookID, page, clock_); });
}

namespace {

// The first book with the id, as a copy to edit.
std::optional<catalog::Book> storeBookToEdit(const catalog::Catalog& catalog, const UUID& id) {
    for (const catalog::Book& book : catalog.books) {
        if (book.id == id) return book;
    }
    return std::nullopt;
}

// Compared unsigned, so a negative page is refused like one beyond the book.
bool storePageInBook(const catalog::Book& book, std::int64_t page) {
    return static_cast<std::uint64_t>(page) < static_cast<std::uint64_t>(book.pageCount);
}

}  // namespace

void LibraryStore::toggleBookmark(const UUID& bookID, std::int64_t page) {
    std::optional<catalog::Book> book = storeBookToEdit(catalog(), bookID);
    if (!book || !storePageInBook(*book, page)) return;
    if (!book->bookmarks.erase(page)) book->bookmarks.insert(page);
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

void LibraryStore::setPageHidden(const UUID& bookID, std::int64_t page, bool hidden) {
    std::optional<catalog::Book> book = storeBookToEdit(catalog(), bookID);
    if (!book || !storePageInBook(*book, page)) return;
    if (hidden) {
        std::set<std::int64_t> wouldHide = book->hiddenPages;
        wouldHide.insert(page);
        std::erase_if(wouldHide, [&](std::int64_t hiddenPage) { return hiddenPage >= book->pageCount; });
        // At least one page stays shown.
        if (static_cast<std::int64_t>(wouldHide.size()) >= book->pageCount) return;
        book->hiddenPages.insert(page);
    } else {
        book->hiddenPages.erase(page);
    }
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

void LibraryStore::showAllPages(const UUID& bookID) {
    std::optional<catalog::Book> book = storeBookToEdit(catalog(), bookID);
    if (!book || book->hiddenPages.empty()) return;
    book->hiddenPages.clear();
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateBook(*book); });
}

}  // namespace quillary::library_store
