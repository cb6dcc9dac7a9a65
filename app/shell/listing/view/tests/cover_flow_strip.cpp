/*
 * Builds a scrolling row of buttons from a CoverFlowInput. A click writes the item's id through
 * `centered` and then calls `activate`; a binding on that same property moves the "centered" mark,
 * whether the change came from a click or from elsewhere. The starting scroll and the focus cannot
 * be settled while the widgets are being built, so one waits for the strip's layout and the other
 * for the gallery to be mapped.
 */
#include "app/shell/listing/view/tests/cover_flow_strip.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <graphene.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

Gtk::Widget* makeCoverFlowStrip(CoverFlowInput input) {
    auto* gallery = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    gallery->set_name("coverFlowStandIn");
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
    scroller->set_vexpand(true);
    auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    strip->set_margin(12);
    strip->set_valign(Gtk::Align::CENTER);
    // Shared because the click handlers use `centered` and `activate` after this function has
    // returned.
    auto shared = std::make_shared<CoverFlowInput>(std::move(input));
    std::vector<std::pair<UUID, Gtk::Button*>> buttons;
    Gtk::Button* centred = nullptr;
    for (const CoverFlowItem& item : shared->items) {
        auto* cover = Gtk::make_managed<Gtk::Button>();
        cover->set_name("coverFlowItem");
        cover->set_size_request(120, 170);
        auto* face = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        auto* title = Gtk::make_managed<Gtk::Label>();
        title->set_wrap(true);
        title->set_max_width_chars(14);
        ui::setPlainText(*title, item.title);
        face->append(*title);
        if (item.flagged) {
            auto* flag = Gtk::make_managed<Gtk::Label>();
            ui::setPlainText(*flag, ui::text("Flagged"));
            flag->add_css_class("caption");
            flag->add_css_class("warning");
            face->append(*flag);
        }
        cover->set_child(*face);
        // Names the button by its title alone; its child is a box that may hold the flag's label
        // as well.
        gtk_accessible_update_property(GTK_ACCESSIBLE(cover->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, item.title.c_str(),
                                       -1);
        // Nothing is marked while `selected` is unset. One selected book is enough to mark an
        // item: a stack of books 1, 2 and 3 is marked when only 2 is selected.
        const bool selected =
            shared->selected && std::any_of(item.bookIDs.begin(), item.bookIDs.end(),
                                            [&](const UUID& id) { return shared->selected->contains(id); });
        if (selected) cover->add_css_class("suggested-action");
        const UUID id = item.id;
        cover->signal_clicked().connect([shared, id] {
            // The centre is written first, so `activate` runs after it has been set.
            if (shared->centered) *shared->centered = std::optional<UUID>(id);
            if (shared->activate) shared->activate(id);
        });
        strip->append(*cover);
        if (shared->centered && shared->centered->get() == id) centred = cover;
        buttons.emplace_back(id, cover);
    }
    // The centred item is marked, and keeps the mark as the centre moves.
    if (shared->centered) {
        // The list is copied into the callback. Its raw button pointers belong to children of the
        // strip, so they are good only as long as the strip is.
        ui::bindProperty<std::optional<UUID>>(*strip, *shared->centered, [buttons](const std::optional<UUID>& id) {
            for (const auto& [itemID, button] : buttons) {
                if (id && *id == itemID) {
                    button->add_css_class("centered");
                    // The false leaves the button's other state flags as they are.
                    button->set_state_flags(Gtk::StateFlags::CHECKED, false);
                } else {
                    button->remove_css_class("centered");
                    button->unset_state_flags(Gtk::StateFlags::CHECKED);
                }
            }
        });
    }
    scroller->set_child(*strip);
    gallery->append(*scroller);
    // Starts with the nearest item in the middle, once the strip has its width.
    const std::size_t nearest = static_cast<std::size_t>(std::max<std::int64_t>(shared->nearest, 0));
    // Nothing to scroll for index 0, where the strip starts anyway; a negative `nearest` was
    // raised to 0 above, and an index past the last button is ignored.
    if (nearest < buttons.size() && nearest > 0) {
        Gtk::Button* start = buttons[nearest].second;
        auto adjustment = scroller->get_hadjustment();
        // Set by the first successful placing, so later changes of the adjustment, such as a
        // resize, leave the scroll position alone.
        auto placed = std::make_shared<bool>(false);
        adjustment->signal_changed().connect([adjustment, start, strip, placed] {
            if (*placed || start->get_width() <= 0) return;
            graphene_rect_t bounds;
            if (!gtk_widget_compute_bounds(start->Gtk::Widget::gobj(), strip->Gtk::Widget::gobj(), &bounds)) return;
            *placed = true;
            const double middle = bounds.origin.x + bounds.size.width / 2.0;
            const double highest = adjustment->get_upper() - adjustment->get_page_size();
            // With a page of 600 and an upper end of 1600, `highest` is 1000: a button whose
            // middle is at 1000 gives 700, and one at 1500 would give 1200 and is held to 1000.
            // When the strip is narrower than the page, `highest` falls below the lower end and
            // the outer max wins.
            adjustment->set_value(
                std::max(adjustment->get_lower(), std::min(middle - adjustment->get_page_size() / 2.0, highest)));
        });
    }
    if (shared->caption) gallery->append(*shared->caption);
    if (shared->takesFocus) {
        // With three items, none centred and `nearest` 1, the second button takes the focus; with
        // no items nothing does.
        Gtk::Widget* first = centred                     ? centred
                             : nearest < buttons.size() ? buttons[nearest].second
                                                        : nullptr;
        // The gallery is not in a window yet, so the button cannot take the focus before the map
        // signal.
        if (first) gallery->signal_map().connect([first] { first->grab_focus(); });
    }
    return gallery;
}

}  // namespace quillary::shell
