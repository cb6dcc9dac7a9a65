/*
 * Builds the two confirmation alerts and carries out their answers. A destructive button goes
 * through runAsListingJob to its confirm function, which spawns a coroutine on the store's main
 * executor and clears the pending value; a cancel button only clears that value. All four outcomes
 * end the pending state and call viewStateChanged, so the view can follow. The buttons hold a
 * plain pointer to the listing, which must therefore still exist when one is pressed.
 */
#include "app/shell/listing/model/delete_confirmations.h"

#include <utility>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_main_job.h"
#include "app/widgets/model/delete_texts.h"
#include "app/widgets/model/download_texts.h"
#include "base/async/task_handle.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

// ---- "Delete Permanently?" ---------------------------------------------------------------------

std::optional<std::string> deleteExplanation(BookListing& listing) {
    return library_views::deleteSyncExplanation(listing.library());
}

std::vector<std::string> deleteAlertMessage(BookListing& listing) {
    // The count is read from `deleting`, so the message has to be built before confirmDelete or
    // cancelDelete empties that set.
    std::vector<std::string> texts{ui::pluralFormat(
        "This permanently deletes this book from your library and every collection, including saved files, "
        "reading positions and bookmarks. This cannot be undone. Imported source files are not changed.",
        "This permanently deletes these %lld books from your library and every collection, including saved files, "
        "reading positions and bookmarks. This cannot be undone. Imported source files are not changed.",
        static_cast<std::int64_t>(listing.deleting.size()))};
    if (std::optional<std::string> explanation = deleteExplanation(listing)) texts.push_back(std::move(*explanation));
    return texts;
}

std::vector<ui::AlertButton> deleteAlertActions(BookListing& listing) {
    BookListing* shown = &listing;
    return {
        {ui::text("Delete Permanently"), ui::ButtonRole::destructive,
         [shown] { runAsListingJob(shown->library(), [&] { confirmDelete(*shown); }); }},
        {ui::text("Cancel"), ui::ButtonRole::cancel, [shown] { cancelDelete(*shown); }},
    };
}

ui::Alert deleteAlert(BookListing& listing) {
    ui::Alert alert;
    alert.title = ui::text("Delete Permanently?");
    // The dialog centres its body; a blank line sets the texts one above the other.
    for (const std::string& text : deleteAlertMessage(listing)) {
        // Added only between texts: a single text stays as it is, two are joined by one blank
        // line.
        if (!alert.message.empty()) alert.message += "\n\n";
        alert.message += text;
    }
    alert.buttons = deleteAlertActions(listing);
    return alert;
}

void confirmDelete(BookListing& listing) {
    // Takes the ids and leaves `deleting` empty in one step. The task owns its set, so a later
    // request that fills `deleting` again does not alter a deletion under way.
    std::set<UUID> ids = std::exchange(listing.deleting, {});
    listing.viewStateChanged();
    spawn(listing.library().mainExecutor(), deleteSelectedTask(listing, std::move(ids)));
}

namespace {

// The store and the listing's lifetime are taken when the task is made, not when it first runs.
Task<void> deleteOneByOne(library_store::LibraryStore& store, std::weak_ptr<const void> alive, BookListing* listing,
                          std::set<UUID> ids) {
    // `ids` is a by-value parameter and lives in the coroutine's frame, which keeps this iteration
    // valid across each suspension.
    for (const UUID& id : ids) {
        const bool deleted = co_await store.deleteBook(id);
        // The listing can go away during the await, so its pointer may be used only after this
        // check. If it goes while the second of three books is being deleted, the third is never
        // asked for.
        if (alive.expired()) co_return;
        // erase returns how many ids it removed, so the view is told only when the selection
        // really shrank.
        if (deleted && listing->selected.erase(id) > 0) listing->viewStateChanged();
    }
}

// Takes the id by value: confirmRemoveDownload resets the book it came from as soon as the task is
// spawned. The store is held by reference and must outlive the task.
Task<void> removeDownloadOf(library_store::LibraryStore& store, UUID bookID) {
    co_await store.removeDownload(bookID);
}

}  // namespace

Task<void> deleteSelectedTask(BookListing& listing, std::set<UUID> ids) {
    // An ordinary return, not a coroutine body, which is why library() and lifetime() are read
    // during the call itself.
    return deleteOneByOne(listing.library(), listing.lifetime(), &listing, std::move(ids));
}

void cancelDelete(BookListing& listing) {
    listing.deleting.clear();
    listing.viewStateChanged();
}

// ---- "Remove Download?" ------------------------------------------------------------------------

std::string removeDownloadAlertMessage() { return library_views::removeDownloadAlertMessage(); }

std::vector<ui::AlertButton> removeDownloadAlertActions(BookListing& listing) {
    BookListing* shown = &listing;
    return {
        {ui::text("Remove Download"), ui::ButtonRole::destructive,
         [shown] { runAsListingJob(shown->library(), [&] { confirmRemoveDownload(*shown); }); }},
        {ui::text("Cancel"), ui::ButtonRole::cancel, [shown] { cancelRemoveDownload(*shown); }},
    };
}

ui::Alert removeDownloadAlert(BookListing& listing) {
    ui::Alert alert;
    alert.title = ui::text("Remove Download?");
    alert.message = removeDownloadAlertMessage();
    alert.buttons = removeDownloadAlertActions(listing);
    return alert;
}

void confirmRemoveDownload(BookListing& listing) {
    if (listing.removingDownload) {
        // Must come before the reset below, because making the task reads the id from the pending
        // book. With no book pending nothing is spawned, but the view is still told.
        spawn(listing.library().mainExecutor(), removeDownloadTask(listing, *listing.removingDownload));
    }
    listing.removingDownload.reset();
    listing.viewStateChanged();
}

Task<void> removeDownloadTask(BookListing& listing, const catalog::Book& book) {
    return removeDownloadOf(listing.library(), book.id);
}

void cancelRemoveDownload(BookListing& listing) {
    listing.removingDownload.reset();
    listing.viewStateChanged();
}

}  // namespace quillary::shell
