/*
 * Builds the rename alert as plain data whose buttons act on the listing when pressed: Save runs
 * `saveStackName` inside a listing job on the library, Cancel calls `cancelRenaming` directly.
 * Both paths clear `renamingStack` and then report the change of view state.
 */
#include "app/shell/listing/model/stack_alerts.h"

#include <optional>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_main_job.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

std::string renameAlertMessage() { return ui::text("Leave the name empty to show the first book's title."); }

std::vector<ui::AlertButton> renameStackAlertActions(BookListing& listing) {
    // The buttons hold this pointer, so the listing must outlive the alert.
    BookListing* shown = &listing;
    return {
        // The suggested answer, so that Return in the field saves.
        {ui::text("Save"), ui::ButtonRole::suggested,
         [shown] { runAsListingJob(shown->library(), [&] { saveStackName(*shown); }); }},
        {ui::text("Cancel"), ui::ButtonRole::cancel, [shown] { cancelRenaming(*shown); }},
    };
}

ui::Alert renameStackAlert(BookListing& listing) {
    ui::Alert alert;
    alert.title = ui::text("Rename Stack");
    alert.message = renameAlertMessage();
    alert.buttons = renameStackAlertActions(listing);
    return alert;
}

void saveStackName(BookListing& listing) {
    // With no stack being renamed nothing is stored, yet the state is still cleared and reported.
    if (listing.renamingStack) {
        listing.library().renameStack(*listing.renamingStack, listing.shelfID, listing.stackName);
    }
    listing.renamingStack.reset();
    listing.viewStateChanged();
}

void cancelRenaming(BookListing& listing) {
    listing.renamingStack.reset();
    listing.viewStateChanged();
}

}  // namespace quillary::shell
