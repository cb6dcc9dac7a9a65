/*
 * Shows a switch for each tag the model offers for one book, with a field for a new tag and a
 * button for managing tags below. Switches and field write to the BookTagsSectionModel, and
 * changes in the catalog or the book come back through rebuild(). That method keeps the existing
 * switches while the tags are the same, with `updating_` separating its own moves from the user's.
 * The tag manager sheet is bound to the window on the first realize that finds one.
 */
#include "app/library_views/book_tags_section.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/tag_manager_view.h"
#include "app/widgets/tag_label.h"
#include "platform/ui/alerts.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {
// Takes ownership of `content` through the row. The row is not activatable, so a click is meant
// for the control inside it and not for the row.
Gtk::ListBoxRow* bookTagsRow(Gtk::Widget& content) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_activatable(false);
    content.set_margin_start(12);
    content.set_margin_end(12);
    content.set_margin_top(6);
    content.set_margin_bottom(6);
    row->set_child(content);
    return row;
}
}  // namespace

BookTagsSection::BookTagsSection(std::shared_ptr<BookTagsSectionModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), model_(std::move(model)) {
    set_name("bookTags");
    auto* heading = Gtk::make_managed<Gtk::Label>(ui::text("Tags"));
    heading->add_css_class("heading");
    heading->set_xalign(0);
    append(*heading);

    toggles_ = Gtk::make_managed<Gtk::ListBox>();
    toggles_->set_selection_mode(Gtk::SelectionMode::NONE);
    toggles_->add_css_class("boxed-list");
    append(*toggles_);

    field_ = Gtk::make_managed<Gtk::Entry>();
    field_->set_name("newTag");
    field_->set_placeholder_text(ui::text("New Tag"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(field_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(ui::text("New Tag")).c_str(), -1);
    // The field and `newTag` are bound both ways: typing writes to the model here, and the
    // observer below brings the model's own changes back into the field.
    field_->signal_changed().connect([this] { model_->newTag = std::string(field_->get_text()); });
    field_->signal_activate().connect([this] { model_->submitNewTag(); });
    ui::keepWithWidget(*this, model_->newTag.observe([this](const std::string& text) {
        // Ends the round trip. Typing "a" sets `newTag` to "a", the observer finds the same text
        // in the field and stops; setting it again would disturb the cursor during typing.
        if (std::string(field_->get_text()) != text) field_->set_text(text);
    }));

    auto* manage = Gtk::make_managed<Gtk::Button>(ui::text("Manage Tags…"));
    manage->set_name("manageTags");
    manage->add_css_class("flat");
    manage->set_halign(Gtk::Align::START);
    // Only tells the model; the sheet follows `managing`, which bindToWindow() watches.
    manage->signal_clicked().connect([model = model_] { model->manage(); });

    // The field and the button below the toggles, in a group of their own that rebuilding the
    // toggles leaves alone.
    auto* adding = Gtk::make_managed<Gtk::ListBox>();
    adding->set_selection_mode(Gtk::SelectionMode::NONE);
    adding->add_css_class("boxed-list");
    adding->append(*bookTagsRow(*field_));
    adding->append(*bookTagsRow(*manage));
    append(*adding);

    rebuild();
    // Two sources can change the switches: the catalog holds the tags, and the book decides which
    // are on.
    ui::keepWithWidget(*this, model_->library().observeCatalog([this](const catalog::Catalog&) { rebuild(); }));
    ui::keepWithWidget(*this, model_->book().observe([this](const catalog::Book&) { rebuild(); }));
    signal_realize().connect([this] { bindToWindow(); });
}

// Compares the tags without their states to choose between moving switches and replacing rows.
// When the user flips a switch, setTag() can lead back here while that switch is still emitting
// its signal; the tags are equal, so it survives.
void BookTagsSection::rebuild() {
    const auto toggles = model_->toggles();
    std::vector<catalog::BookTag> tags;
    tags.reserve(toggles.size());
    for (const auto& toggle : toggles) tags.push_back(toggle.tag);
    if (tags == shownTags_) {
        // The same tags: only the states move, without replacing the switch being flipped.
        for (std::size_t i = 0; i < toggles.size(); ++i) {
            // The switch the user has just flipped already matches and is skipped. `updating_`
            // surrounds only the real moves, so their signals do not call setTag().
            if (switches_[i]->get_active() == toggles[i].on) continue;
            updating_ = true;
            switches_[i]->set_active(toggles[i].on);
            updating_ = false;
        }
        return;
    }
    shownTags_ = std::move(tags);
    // The pointers are dropped before the rows below are removed, since removal destroys the
    // managed switches. Afterwards `switches_` again has one entry per tag, in the order of
    // `shownTags_`, which the branch above relies on.
    switches_.clear();
    while (Gtk::Widget* child = toggles_->get_first_child()) toggles_->remove(*child);
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* label = Gtk::make_managed<TagLabel>(toggles[i].tag);
        label->set_hexpand(true);
        line->append(*label);
        auto* toggle = Gtk::make_managed<Gtk::Switch>();
        toggle->set_name("tagSwitch" + std::to_string(i));
        toggle->set_valign(Gtk::Align::CENTER);
        // Set before the handler is connected, so building a row never calls setTag().
        toggle->set_active(toggles[i].on);
        gtk_accessible_update_property(GTK_ACCESSIBLE(toggle->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       std::string(toggles[i].tag.name).c_str(), -1);
        // Copied for the handler, because `toggles` is local to this call.
        const UUID id = toggles[i].tag.id;
        toggle->property_active().signal_changed().connect([this, toggle, id] {
            if (!updating_) model_->setTag(id, toggle->get_active());
        });
        line->append(*toggle);
        switches_.push_back(toggle);
        toggles_->append(*bookTagsRow(*line));
    }
    toggles_->set_visible(!toggles.empty());
}

// Runs on each realize but binds at most once, as a second binding would present the sheet twice.
// Without a window as root it leaves `bound_` false and waits for the next realize.
void BookTagsSection::bindToWindow() {
    if (bound_) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    bound_ = true;
    // Shared with the callbacks so that they do not depend on this section, which the window may
    // outlive.
    const std::shared_ptr<BookTagsSectionModel> model = model_;
    ui::PresentedValue managing{
        [model] { return model->managing.get(); },
        [model](std::function<void()> changed) {
            return model->managing.observe([changed = std::move(changed)](const bool&) { changed(); });
        },
        [model] { model->managing = false; }};
    // The sheet opens 60 larger than the tag manager's minimum in both directions. Its view is
    // created by the callback, which receives the function that closes the sheet.
    ui::bindSheet(
        *window, std::move(managing),
        ui::SheetOptions{ui::text("Tags"), TagManagerView::minimumWidth + 60, TagManagerView::minimumHeight + 60, true},
        [model](std::function<void()> close) -> Gtk::Widget* {
            return makeTagManagerView(model->library(), std::move(close));
        });
}

}  // namespace quillary::library_views
