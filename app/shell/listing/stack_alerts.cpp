/*
 * Builds the alert that renames a stack and carries out its answers. The listing holds the state
 * between them: the field writes each edit to `stackName`, Save takes the name from there, and
 * both answers clear `renamingStack` before reporting the view state change. The callbacks keep a
 * bare pointer to the listing, so it must outlive the alert.
 */
#include "app/shell/listing/stack_alerts.h"

#include <gtkmm/entry.h>

#include <optional>

#include "app/shell/listing/book_listing.h"
#include "app/shell/listing/listing_main_job.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

std::string renameAlertMessage() { return ui::text("Leave the name empty to show the first book's title."); }

std::vector<ui::AlertButton> renameStackAlertActions(BookListing& listing) {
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
    BookListing* shown = &listing;
    alert.extraChild = [shown]() -> Gtk::Widget* {
        auto* field = Gtk::make_managed<Gtk::Entry>();
        field->set_name("stack-name");
        field->set_placeholder_text(ui::text("Stack Name"));
        // Filled before the handler below is connected, so showing the current name does not write
        // back to the listing.
        field->set_text(shown->stackName);
        field->set_activates_default(true);
        field->signal_changed().connect([shown, field] { shown->stackName = std::string(field->get_text()); });
        return field;
    };
    return alert;
}

void saveStackName(BookListing& listing) {
    // With no stack being renamed nothing is stored, yet the view state change is still reported.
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
