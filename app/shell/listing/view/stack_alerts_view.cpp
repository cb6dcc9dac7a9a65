/*
 * Extends the rename alert with a text field that starts from `stackName` and writes each change
 * back at once, holding the listing by plain address, so the listing must outlive the field.
 */
#include "app/shell/listing/view/stack_alerts_view.h"

#include <gtkmm/entry.h>

#include <string>

#include "app/shell/listing/model/book_listing.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

ui::Alert renameStackAlertWithField(BookListing& listing) {
    ui::Alert alert = renameStackAlert(listing);
    BookListing* shown = &listing;
    alert.extraChild = [shown]() -> Gtk::Widget* {
        auto* field = Gtk::make_managed<Gtk::Entry>();
        field->set_name("stack-name");
        field->set_placeholder_text(ui::text("Stack Name"));
        field->set_text(shown->stackName);
        // Enter in the field activates the window's default button.
        field->set_activates_default(true);
        field->signal_changed().connect([shown, field] { shown->stackName = std::string(field->get_text()); });
        return field;
    };
    return alert;
}

}  // namespace quillary::shell
