/*
 * Decides whether a deletion prompt gets the cloud sentence, from the store's sync switch and the
 * account recorded in its catalog.
 */
#include "app/widgets/model/delete_texts.h"

#include "app/library_store/library_store.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::optional<std::string> deleteSyncExplanation(const library_store::LibraryStore& store) {
    const std::optional<catalog::LibrarySyncState>& state = store.catalog().syncState;
    // The optional is tested before it is read through, so a catalog without sync state counts as
    // unbound.
    const bool bound = state && state->accountID.has_value();
    if (!store.isCloudSyncEnabled() && !bound) return std::nullopt;
    return ui::text(
        "When cloud sync is enabled, this deletion also removes the books from the library on your other "
        "devices.");
}

}  // namespace quillary::library_views
