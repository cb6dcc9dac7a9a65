/*
 * Builds the reader's header bar, its buttons and its reading options menu from a set of values. A
 * changed set throws away the buttons, the menu and the menu's actions and makes them all anew; an
 * equal set leaves the widgets as they are. Clicks and menu choices look up the stored callbacks
 * when they happen, so replaced callbacks need no new widgets. The menu items and the actions
 * behind them meet by name under the "reader" prefix, in one action group that outlives the
 * rebuilds.
 */
#include "app/reader/widgets/reader_toolbar.h"

#include <adwaita.h>
#include <giomm/themedicon.h>
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>

#include "platform/ui/icons.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

using Kind = ReadingOptionsRow::Kind;

namespace {

// Gives an empty name when the symbol has no icon, so callers pass the result on without a check.
Glib::ustring toolbarIcon(std::string_view symbol) {
    const auto icon = ui::iconName(symbol);
    return icon ? Glib::ustring(icon->data(), icon->size()) : Glib::ustring();
}

// The back button reports its frame in window coordinates at every allocation. A button lays
// out through its layout manager, which skips the widget's own allocation, so this one lays out
// its child itself.
class BackButton : public Gtk::Button {
public:
    explicit BackButton(std::function<void(double, double, double, double)> moved)
        : Glib::ObjectBase("QuillaryReaderBackButton"), moved_(std::move(moved)) {
        // Without a layout manager GTK calls the two overrides below; measuring must then be done
        // here too, not just allocation.
        set_layout_manager({});
    }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = natural = 0;
        // A baseline of -1 means none, which is what a button without a child reports.
        minimumBaseline = naturalBaseline = -1;
        if (const Gtk::Widget* child = get_child()) {
            child->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
        }
    }
    void size_allocate_vfunc(int width, int height, int baseline) override {
        if (Gtk::Widget* child = get_child()) gtk_widget_allocate(child->gobj(), width, height, baseline, nullptr);
        graphene_rect_t bounds;
        // Until the button sits in a window there is no root to measure against, and nothing is
        // reported.
        GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(gobj())));
        if (root && gtk_widget_compute_bounds(GTK_WIDGET(gobj()), root, &bounds) && moved_) {
            moved_(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        }
    }

private:
    std::function<void(double, double, double, double)> moved_;
};

}  // namespace

// The group has to exist and be in the bar before the first rebuild, which fills it with actions.
// The frame callback is looked up in actions_ at each report, so one brought by update() is used
// from then on.
ReaderToolbar::ReaderToolbar(catalog::ReaderToolbarValues values, ReaderToolbarActions actions,
                             ReaderToolbarEmbeds embeds)
    : values_(std::move(values)),
      actions_(std::move(actions)),
      embeds_(std::move(embeds)),
      backFrame_([this](double x, double y, double w, double h) {
          if (actions_.backButtonMoved) actions_.backButtonMoved(x, y, w, h);
      }) {
    bar_ = Glib::wrap(adw_header_bar_new());
    bar_->set_name("readerToolbar");
    group_ = Gio::SimpleActionGroup::create();
    bar_->insert_action_group("reader", group_);
    rebuild();
}

// The actions are taken over before the comparison: equal values return early, yet the new
// callbacks must still replace the old ones.
void ReaderToolbar::update(catalog::ReaderToolbarValues values, ReaderToolbarActions actions) {
    actions_ = std::move(actions);
    if (values == values_) return;
    values_ = std::move(values);
    rebuild();
}

// Returns null when the embed for an item is absent or makes nothing; rebuild() then leaves that
// item out of the bar. The options button needs menu_ already filled.
Gtk::Widget* ReaderToolbar::makeItem(const ReaderToolbarItem& item) {
    if (item.name == "bookSwitcherButton") return embeds_.switcher ? embeds_.switcher() : nullptr;
    if (item.name == "readingOptionsButton") {
        auto* button = Gtk::make_managed<Gtk::MenuButton>();
        button->set_icon_name(toolbarIcon(item.symbol));
        button->set_tooltip_text(item.label);
        popover_ = Gtk::make_managed<Gtk::PopoverMenu>(menu_);
        popover_->set_name("readingOptionsMenu");
        if (embeds_.share) {
            // The "share" id pairs this widget with the menu item whose "custom" attribute is
            // "share", so that item must already be in menu_.
            if (Gtk::Widget* share = embeds_.share()) popover_->add_child(*share, "share");
        }
        button->set_popover(*popover_);
        // The items find their actions through the popover's own group: reached only through the
        // header bar, every item stayed insensitive once the reader was placed in the library
        // window (GTK 4.8 left the popover's action lookup without the bar's group).
        popover_->insert_action_group("reader", group_);
        button->set_name(item.name);
        return button;
    }
    Gtk::Button* button = item.name == "readerBackButton"
                              ? Gtk::make_managed<BackButton>([this](double x, double y, double w, double h) {
                                    backFrame_.frameChanged(x, y, w, h);
                                })
                              : Gtk::make_managed<Gtk::Button>();
    button->set_name(item.name);
    button->set_icon_name(toolbarIcon(item.symbol));
    button->set_tooltip_text(item.label);
    // The button shows only an icon, so the label is given to assistive technology here; -1 ends
    // the argument list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, item.label.c_str(),
                                   -1);
    button->set_sensitive(item.enabled);
    const std::string name = item.name;
    button->signal_clicked().connect([this, name] {
        // The callback is chosen at click time, by a copy of the item's name. An unknown name or
        // an empty callback makes the click do nothing.
        const std::function<void()>* action = name == "readerBackButton"         ? &actions_.back
                                              : name == "readerPagesButton"      ? &actions_.showPages
                                              : name == "readerTypographyButton" ? &actions_.showTypography
                                              : name == "readerBookmarkButton"   ? &actions_.toggleBookmark
                                                                                 : nullptr;
        if (action && *action) (*action)();
    });
    return button;
}

void ReaderToolbar::rebuild() {
    ++rebuilds_;
    AdwHeaderBar* bar = ADW_HEADER_BAR(bar_->gobj());
    // Taking the old items out of the bar releases its hold on them, so the pointers in items_
    // must not be used afterwards.
    for (Gtk::Widget* item : items_) adw_header_bar_remove(bar, item->gobj());
    items_.clear();
    popover_ = nullptr;  // went with its menu button; makeItem makes the new one
    // Comes before the items are made, because the options button builds its popover from the
    // menu_ set here.
    rebuildMenu();
    std::vector<Gtk::Widget*> endItems;
    for (const ReaderToolbarItem& item : readerToolbarItems(values_)) {
        Gtk::Widget* widget = makeItem(item);
        if (!widget) continue;
        items_.push_back(widget);
        if (item.place == ReaderToolbarItem::Place::navigation) {
            adw_header_bar_pack_start(bar, widget->gobj());
        } else {
            endItems.push_back(widget);
        }
    }
    // pack_end places from the end inwards: the last item first.
    for (auto it = endItems.rbegin(); it != endItems.rend(); ++it) adw_header_bar_pack_end(bar, (*it)->gobj());
}

// Turns the option rows into menu sections and registers an action for each item that can be
// chosen. Old actions go first, so a row that is no longer shown leaves none behind.
void ReaderToolbar::rebuildMenu() {
    for (const Glib::ustring& name : group_->list_actions()) group_->remove_action(name);
    menu_ = Gio::Menu::create();
    const catalog::ReadingOptionsValues& options = values_.options;
    // Copied into the handlers below; it reads the callbacks and values at the moment of the
    // choice, not those of the rebuild.
    auto choose = [this](const std::string& name, const std::string& value) {
        chooseReadingOption(actions_.options, values_.options, name, value);
    };
    // Collects rows until a divider closes it: rows a, b, divider, c give the sections a, b and c
    // alone.
    auto section = Gio::Menu::create();
    for (const ReadingOptionsRow& row : readingOptionsRows(options)) {
        if (!row.shown) continue;
        switch (row.kind) {
            case Kind::group: {
                auto compact = Gio::Menu::create();
                for (const ReadingOptionsRow& member : row.members) {
                    if (member.kind == Kind::button) {
                        auto item = Gio::MenuItem::create(member.label, "reader." + member.action);
                        item->set_icon(Gio::ThemedIcon::create(toolbarIcon(member.symbol)));
                        compact->append_item(item);
                        group_->add_action(member.action, [choose, action = member.action] { choose(action, ""); });
                    } else if (member.kind == Kind::flagButton) {
                        // A missing state counts as not flagged. The icon shows what a click would
                        // do, so a flagged book gets the struck-out flag.
                        const bool flagged = member.on.value_or(false);
                        auto item =
                            Gio::MenuItem::create(embeds_.flagTitle ? embeds_.flagTitle(flagged) : "", "reader.flag");
                        item->set_icon(Gio::ThemedIcon::create(toolbarIcon(flagged ? "flag.slash" : "flag")));
                        compact->append_item(item);
                        group_->add_action("flag", [this] {
                            if (embeds_.flag) embeds_.flag();
                        });
                    } else if (member.kind == Kind::shareButton && embeds_.share) {
                        // An empty placeholder without label or action; the popover puts the share
                        // widget in its place. Without a share embed no placeholder is added.
                        auto item = Gio::MenuItem::create("", "");
                        item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create("share"));
                        compact->append_item(item);
                    }
                }
                // The group becomes a section nested in the current one, and the hint lays its
                // items out side by side as buttons.
                auto compactItem = Gio::MenuItem::create("", "");
                compactItem->set_section(compact);
                compactItem->set_attribute_value("display-hint",
                                                 Glib::Variant<Glib::ustring>::create("horizontal-buttons"));
                section->append_item(compactItem);
                break;
            }
            case Kind::divider:
                menu_->append_section(section);
                section = Gio::Menu::create();
                break;
            case Kind::button:
            case Kind::finishButton: {
                auto item = Gio::MenuItem::create(row.label, "reader." + row.action);
                section->append_item(item);
                auto action = group_->add_action(row.action, [choose, name = row.action] { choose(name, ""); });
                action->set_enabled(row.enabled);
                break;
            }
            case Kind::toggle: {
                section->append(row.label, "reader." + row.action);
                // A connected activate handler replaces GTK's own flipping of the state. The
                // handler sends the opposite of the value held at this rebuild: a row that is on
                // sends "false".
                auto action = Gio::SimpleAction::create_bool(row.action, row.on.value_or(false));
                // The state stays the stored one: the reader's new values show the choice.
                action->signal_activate().connect(
                    [choose, name = row.action, on = row.on.value_or(false)](const Glib::VariantBase&) {
                        choose(name, on ? "false" : "true");
                    });
                action->set_enabled(row.enabled);
                group_->add_action(action);
                break;
            }
            case Kind::picker: {
                auto choices = Gio::Menu::create();
                for (const ReadingOptionsChoice& choice : row.choices) {
                    auto item = Gio::MenuItem::create(choice.title, "");
                    // All choices share one action and differ in their target; the one whose
                    // target equals the action's state is marked. With targets "a" and "b" and "b"
                    // selected, choosing "a" sends "a", and the mark moves only when new values
                    // rebuild the menu.
                    item->set_action_and_target("reader." + row.action,
                                                Glib::Variant<Glib::ustring>::create(choice.target));
                    choices->append_item(item);
                }
                section->append_submenu(row.label, choices);
                auto action = Gio::SimpleAction::create_radio_string(row.action, row.selected);
                action->signal_activate().connect([choose, name = row.action](const Glib::VariantBase& target) {
                    // The cast throws on another type, so the targets made above must stay
                    // strings.
                    choose(name, Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(target).get());
                });
                action->set_enabled(row.enabled);
                group_->add_action(action);
                break;
            }
            // Flag and share rows are handled only inside a group; standing alone they add
            // nothing.
            default: break;
        }
    }
    // No divider follows the last rows, so their section is appended here.
    menu_->append_section(section);
    // During rebuild() popover_ is null at this point, and the new popover receives the menu when
    // it is constructed.
    if (popover_) popover_->set_menu_model(menu_);
}

}  // namespace quillary::reader
