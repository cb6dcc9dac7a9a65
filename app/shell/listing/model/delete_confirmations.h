#pragma once

// The two confirmations of the listing, without a display: "Delete Permanently?" while `deleting`
// holds ids, and "Remove Download?" while `removingDownload` holds a book. The work a
// confirmation starts runs on the store's main executor, outlives the alert, and tells the view
// its outcome only through the store's state. Main thread only.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "platform/ui/model/alert.h"

namespace quillary::shell {

class BookListing;

// ---- "Delete Permanently?" ---------------------------------------------------------------------

// The second text, shown when cloud sync is on or the library's sync state (a default one when
// the catalog has none) records an account: the deletion reaches the other devices too.
std::optional<std::string> deleteExplanation(BookListing& listing);
// The texts of the message, one above the other: the first always, then the explanation.
std::vector<std::string> deleteAlertMessage(BookListing& listing);
// "Delete Permanently" (destructive), then "Cancel" (cancel).
std::vector<ui::AlertButton> deleteAlertActions(BookListing& listing);
ui::Alert deleteAlert(BookListing& listing);

// Empties `deleting` and starts deleteSelectedTask with the ids it held.
void confirmDelete(BookListing& listing);
// Deletes the books one after another, in the set's order; each one the store deleted leaves
// `selected`, a refused one stays. Ends quietly once the listing is gone.
Task<void> deleteSelectedTask(BookListing& listing, std::set<UUID> ids);
void cancelDelete(BookListing& listing);

// ---- "Remove Download?" ------------------------------------------------------------------------

std::string removeDownloadAlertMessage();
// "Remove Download" (destructive), then "Cancel" (cancel).
std::vector<ui::AlertButton> removeDownloadAlertActions(BookListing& listing);
ui::Alert removeDownloadAlert(BookListing& listing);

// Starts removeDownloadTask for the book and, without waiting for it, clears `removingDownload`.
void confirmRemoveDownload(BookListing& listing);
// Asks the store to remove the book's local files; its answer is not used.
Task<void> removeDownloadTask(BookListing& listing, const catalog::Book& book);
void cancelRemoveDownload(BookListing& listing);

}  // namespace quillary::shell
