/*
 * Turns a list of listing menu items into a GTK menu model with a matching action group, then puts
 * live widgets into the places a model can't describe. Rendering walks the items once, adding each
 * entry to the current section and registering under the same name the action it triggers.
 * Activation does no work itself: it queues a job on the main executor, which runs if the owner's
 * alive token still holds. Share and download become named empty slots in the model, filled in a
 * second step once a popover shows the rendered menu.
 */
#include "app/shell/listing/view/listing_menus.h"

#include <functional>
#include <utility>

#include <giomm/menuitem.h>
#include <giomm/themedicon.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>

#include "app/shell/listing/view/book_listing_widget.h"
#include "app/widgets/model/collection_label_model.h"
#include "app/widgets/model/rating_menu_model.h"
#include "app/widgets/model/tag_menu_model.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::shell {
namespace {

using MenuKind = ListingMenuItem::Kind;

// Names the kinds that render as one plain button. Null means the kind has its own case in
// renderListingMenu or gets no entry, so a new button kind stays out of the menu until it is named
// here.
const char* buttonActionName(MenuKind kind) {
    switch (kind) {
        case MenuKind::openStack: return "open-stack";
        case MenuKind::renameStack: return "rename-stack";
        case MenuKind::unstackBooks: return "unstack-books";
        case MenuKind::flag: return "flag";
        case MenuKind::finish: return "finish";
        case MenuKind::bookDetails: return "book-details";
        case MenuKind::stackBooks: return "stack-books";
        case MenuKind::archive: return "archive";
        case MenuKind::removeFromCollection: return "remove-from-collection";
        case MenuKind::deletePermanently: return "delete-permanently";
        default: return nullptr;
    }
}

// The entry refers to its action with the group prefix, while MenuActions registers the bare name.
// The group must therefore be installed on a widget under listingMenuActionGroup, or the entry
// finds no action. A symbol that is empty or has no icon name gives an entry without an icon.
Glib::RefPtr<Gio::MenuItem> menuEntry(const std::string& title, const std::string& action, std::string_view symbol) {
    auto item = Gio::MenuItem::create(title, std::string(listingMenuActionGroup) + "." + action);
    if (!symbol.empty()) {
        if (auto icon = ui::iconName(symbol)) item->set_icon(Gio::ThemedIcon::create(std::string(*icon)));
    }
    return item;
}

// Builds one menu's actions; each runs its work later, from the main loop.
class MenuActions {
public:
    // The executor is held by reference here and by pointer in every action made, so it must
    // outlive the action group, not just this builder.
    MenuActions(Glib::RefPtr<Gio::SimpleActionGroup> group, Executor& main, std::weak_ptr<bool> alive)
        : group_(std::move(group)), main_(main), alive_(std::move(alive)) {}

    void button(const std::string& name, std::function<void()> run, bool enabled = true) {
        // Read before the move on the next line, which may leave run empty. An item without work
        // is disabled even when the caller asks for enabled.
        const bool runs = static_cast<bool>(run);
        auto action = group_->add_action(name, later(std::move(run)));
        action->set_enabled(enabled && runs);
    }
    // The state is the check mark as it was at rendering. Activation runs the work without
    // changing that state, so a new mark shows after the menu is rendered again.
    void toggle(const std::string& name, std::function<void()> run, bool on) {
        group_->add_action_bool(name, later(std::move(run)), on);
    }

private:
    std::function<void()> later(std::function<void()> run) {
        // Captures the executor and the token rather than this: the builder is a local of
        // renderListingMenu and is gone by the time an entry is activated.
        return [run = std::move(run), main = &main_, alive = alive_] {
            if (!run) return;
            // As a job of the main executor: never inside the menu's own signal.
            main->enqueue(Job::function([run, alive] {
                // Checked when the job runs, not when it is queued, so work is dropped if the
                // owner goes away in between.
                if (alive.lock()) run();
            }));
        };
    }

    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    Executor& main_;
    std::weak_ptr<bool> alive_;
};

// Two sections, so GTK separates the ratings from the clear entry. Ratings must be distinct, as
// the action name comes from the value: an item rated 3 registers "rate-3", and a second one would
// replace it.
Glib::RefPtr<Gio::Menu> ratingSubmenu(const RatingMenuModel& model, MenuActions& actions) {
    auto submenu = Gio::Menu::create();
    auto ratings = Gio::Menu::create();
    for (const RatingMenuModel::Item& item : model.items()) {
        const std::string name = "rate-" + std::to_string(item.rating);
        // Each action keeps its own copy of the model, since it runs long after the reference
        // passed in here may have ended.
        actions.toggle(name, [model = RatingMenuModel(model), rating = item.rating]() mutable { model.rate(rating); }, item.checked);
        ratings->append_item(menuEntry(item.title, name, {}));
    }
    submenu->append_section(ratings);
    auto clear = Gio::Menu::create();
    actions.button("clear-rating", [model = RatingMenuModel(model)]() mutable { model.clear(); }, model.clearEnabled());
    clear->append_item(menuEntry(model.clearTitle(), "clear-rating", {}));
    submenu->append_section(clear);
    return submenu;
}

Glib::RefPtr<Gio::Menu> tagSubmenu(const library_views::TagMenuModel& model, MenuActions& actions) {
    auto submenu = Gio::Menu::create();
    auto tags = Gio::Menu::create();
    const auto toggles = model.toggles();
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        // Named by position because a tag's name is free text and may not be valid in an action
        // name. The closure carries the tag's id, so later changes in tag order can't redirect it.
        const std::string name = "tag-" + std::to_string(i);
        // Sets the opposite of the state seen at rendering: a tag shown as on is sent setTag(id,
        // false), even if it changed while the menu was open.
        actions.toggle(
            name, [model = library_views::TagMenuModel(model), id = toggles[i].tag.id, on = toggles[i].on]() mutable { model.setTag(id, !on); },
            toggles[i].on);
        tags->append_item(menuEntry(toggles[i].tag.name, name, "tag.fill"));
    }
    if (!toggles.empty()) submenu->append_section(tags);
    if (model.offersManage()) {
        auto manage = Gio::Menu::create();
        actions.button("manage-tags", [model] { model.manage(); });
        manage->append_item(menuEntry(ui::text("Manage Tags…"), "manage-tags", "tag.circle"));
        submenu->append_section(manage);
    }
    return submenu;
}

// The new collection entry is present even with no collections. It is enabled when
// newCollectionEnabled is set and startNewCollection holds a function.
Glib::RefPtr<Gio::Menu> collectionSubmenu(const AddToCollectionMenu& content, MenuActions& actions) {
    auto submenu = Gio::Menu::create();
    if (!content.collections.empty()) {
        auto collections = Gio::Menu::create();
        for (std::size_t i = 0; i < content.collections.size(); ++i) {
            const AddToCollectionItem& item = content.collections[i];
            const std::string name = "add-to-collection-" + std::to_string(i);
            actions.button(name, item.action);
            const library_views::CollectionLabelModel label{item.collection, false};
            collections->append_item(menuEntry(label.title(), name, label.iconSymbol()));
        }
        submenu->append_section(collections);
    }
    // The divider between the collections and "New Collection…" is the section's own.
    auto creating = Gio::Menu::create();
    actions.button("new-collection", content.startNewCollection, content.newCollectionEnabled);
    creating->append_item(menuEntry(content.newCollection.title, "new-collection", content.newCollection.symbol));
    submenu->append_section(creating);
    return submenu;
}

}  // namespace

// Refills the given model in place, so a popover already bound to it shows the new items; without
// one it creates a model. The action group is new on each call, so the caller must install it
// again along with the menu.
std::shared_ptr<RenderedListingMenu> renderListingMenu(ListingMenu content, const Glib::RefPtr<Gio::Menu>& into,
                                                       Executor& main, std::weak_ptr<bool> alive) {
    auto rendered = std::make_shared<RenderedListingMenu>();
    rendered->menu = into ? into : Gio::Menu::create();
    rendered->menu->remove_all();
    rendered->actions = Gio::SimpleActionGroup::create();
    MenuActions actions(rendered->actions, main, std::move(alive));

    auto section = Gio::Menu::create();
    for (const ListingMenuItem& item : content.items) {
        switch (item.kind) {
            case MenuKind::divider:
                // Empty sections are skipped, so leading, trailing and repeated dividers leave no
                // trace: divider, flag, divider, divider, archive gives two sections, one with
                // flag and one with archive.
                if (section->get_n_items() > 0) rendered->menu->append_section(section);
                // A section is linked into the menu, not copied, so reusing the old object would
                // put later items in the section already appended.
                section = Gio::Menu::create();
                break;
            case MenuKind::rating:
                if (item.rating) {
                    auto submenu = Gio::MenuItem::create(item.title, ratingSubmenu(*item.rating, actions));
                    if (auto icon = ui::iconName(item.symbol)) submenu->set_icon(Gio::ThemedIcon::create(std::string(*icon)));
                    section->append_item(submenu);
                }
                break;
            case MenuKind::tags:
                // Three outcomes: no tag model gives no entry, a model with nothing to offer gives
                // a disabled entry, and any other gives a submenu.
                if (item.tags && item.tags->toggles().empty() && !item.tags->offersManage()) {
                    // No tag to set and no manager to make one: the item shows, disabled, instead
                    // of opening an empty page.
                    actions.button("tags", {}, false);
                    section->append_item(menuEntry(item.title, "tags", item.symbol));
                } else if (item.tags) {
                    auto submenu = Gio::MenuItem::create(item.title, tagSubmenu(*item.tags, actions));
                    if (auto icon = ui::iconName(item.symbol)) submenu->set_icon(Gio::ThemedIcon::create(std::string(*icon)));
                    section->append_item(submenu);
                }
                break;
            case MenuKind::addToCollection:
                if (item.addToCollection) {
                    section->append_submenu(item.title, collectionSubmenu(*item.addToCollection, actions));
                }
                break;
            case MenuKind::share:
                if (item.book) {
                    // The share menu is the slot's own button, placed in the menu as it is.
                    const std::string id = "share";
                    auto entry = Gio::MenuItem::create("", "");
                    // GtkPopoverMenu matches this attribute with the id passed to add_child, and
                    // shows that widget in place of an ordinary item. The id is fixed, so a menu
                    // has room for one share slot, and likewise for one download slot.
                    entry->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(id));
                    section->append_item(entry);
                    rendered->children.push_back({id, item});
                }
                break;
            case MenuKind::download:
                if (item.book) {
                    // The control itself sits in the menu: its face changes with the store.
                    const std::string id = "download";
                    auto entry = Gio::MenuItem::create("", "");
                    entry->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(id));
                    section->append_item(entry);
                    rendered->children.push_back({id, item});
                }
                break;
            default: {
                const char* name = buttonActionName(item.kind);
                if (!name) break;
                actions.button(name, item.action, item.enabled);
                section->append_item(menuEntry(item.title, name, item.symbol));
                break;
            }
        }
    }
    // No divider follows the last group, so it is appended here.
    if (section->get_n_items() > 0) rendered->menu->append_section(section);
    // Moved last, because the loop above reads the items by reference.
    rendered->content = std::move(content);
    return rendered;
}

// Call it once the popover has the rendered model, since add_child needs the slot to exist. The
// widget factories are looked up from the anchor, which must sit below the listing's views;
// without them, or when a factory returns null, the slots stay empty.
void attachMenuChildren(Gtk::PopoverMenu& popover, const RenderedListingMenu& rendered, Gtk::Widget& anchor,
                        library_store::LibraryStore& library) {
    const ListingViews* views = listingViewsAbove(anchor);
    if (!views) return;
    for (const RenderedListingMenu::Child& child : rendered.children) {
        if (child.item.kind == MenuKind::share && views->shareButton && child.item.book) {
            if (Gtk::Widget* share = views->shareButton(*child.item.book, library)) {
                share->set_name("entry-menu-share");
                share->set_hexpand(true);  // spans the menu as an item does
                share->set_halign(Gtk::Align::FILL);
                // The factory may return another kind of widget, which is then placed without
                // these settings.
                if (auto* button = dynamic_cast<Gtk::MenuButton*>(share)) {
                    // Opens beside the menu, as its submenus do.
                    button->set_direction(Gtk::ArrowType::RIGHT);
                    button->set_always_show_arrow(true);
                }
                popover.add_child(*share, child.id);
            }
            continue;
        }
        // Also passes over a share item that has no factory or book, as its kind isn't download.
        if (child.item.kind != MenuKind::download || !views->downloadButton || !child.item.book) continue;
        // The menu closes before the listing's confirmation opens, as after any other item.
        Gtk::PopoverMenu* shown = &popover;
        // Holds the popover by plain pointer, so the control must not call this after the popover
        // is destroyed. The removal callback is copied in and may be empty, in which case the menu
        // just closes.
        auto request = [shown, requestRemoval = child.item.requestRemoval](const catalog::Book& book) {
            shown->popdown();
            if (requestRemoval) requestRemoval(book);
        };
        Gtk::Widget* control = views->downloadButton(*child.item.book, library, std::move(request));
        if (!control) continue;
        control->set_name("entry-menu-download");
        popover.add_child(*control, child.id);
    }
}

}  // namespace quillary::shell
