#include "app/library_views/tag_manager_view.h"

#include <adwaita.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <giomm/themedicon.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gestureswipe.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/noselection.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/library_views/model/tag_edit_model.h"
#include "app/library_views/tag_edit_view.h"
#include "app/widgets/tag_label.h"
#include "platform/ui/alerts.h"
#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {

void setManagerIcon(Gtk::Button& button, std::string_view symbol) {
    if (auto icon = ui::iconName(symbol)) button.set_icon_name(Glib::ustring(icon->data(), icon->size()));
}

// One row of the list: the tag's label, a flexible space and the count, with the row's context
// menu and swipe. Rows are reused by the list view: bind() shows another tag.
class TagManagerRow : public Gtk::Box {
public:
    explicit TagManagerRow(std::shared_ptr<TagManagerModel> model)
        : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6), model_(std::move(model)) {
        set_name("tagRow");
        set_margin_start(12);
        set_margin_end(12);
        set_margin_top(10);
        set_margin_bottom(10);
        label_ = Gtk::make_managed<Gtk::Box>();
        label_->set_hexpand(true);
        append(*label_);
        count_ = Gtk::make_managed<Gtk::Label>();
        count_->set_name("tagCount");
        count_->add_css_class("dim-label");
        count_->add_css_class("numeric");
        append(*count_);

        auto actions = Gio::SimpleActionGroup::create();
        actions->add_action("edit", [this] { model_->edit(tag_); });
        actions->add_action("delete", [this] { model_->askToRemove(tag_); });
        insert_action_group("row", actions);
        auto menu = Gio::Menu::create();
        auto edit = Gio::MenuItem::create(ui::text("Edit Tag"), "row.edit");
        if (auto icon = ui::iconName("pencil"))
            edit->set_icon(Gio::ThemedIcon::create(Glib::ustring(icon->data(), icon->size())));
        menu->append_item(edit);
        auto remove = Gio::MenuItem::create(ui::text("Delete Tag"), "row.delete");
        if (auto icon = ui::iconName("trash"))
            remove->set_icon(Gio::ThemedIcon::create(Glib::ustring(icon->data(), icon->size())));
        menu->append_item(remove);
        menu_ = Gtk::make_managed<Gtk::PopoverMenu>(menu);
        menu_->set_parent(*this);
        menu_->set_has_arrow(false);
        menu_->set_halign(Gtk::Align::START);

        auto press = Gtk::GestureClick::create();
        press->set_button(GDK_BUTTON_SECONDARY);
        press->signal_pressed().connect([this](int, double x, double y) { openMenu(x, y); });
        add_controller(press);

        auto swipe = Gtk::GestureSwipe::create();
        swipe->signal_swipe().connect([this](double vx, double vy) {
            if (isTrailingSwipe(vx, vy, get_direction() == Gtk::TextDirection::RTL)) model_->askToRemove(tag_);
        });
        add_controller(swipe);
    }
    // The box unparents the popover with its other children when it goes.

    void bind(const TagRow& row) {
        tag_ = row.tag;
        if (Gtk::Widget* old = label_->get_first_child()) label_->remove(*old);
        label_->append(*Gtk::make_managed<TagLabel>(row.tag));
        count_->set_text(row.countText);
    }

    void openMenu(double x, double y) {
        const Gdk::Rectangle place(static_cast<int>(x), static_cast<int>(y), 1, 1);
        menu_->set_pointing_to(place);
        menu_->popup();
    }

    const catalog::BookTag& tag() const { return tag_; }

private:
    std::shared_ptr<TagManagerModel> model_;
    catalog::BookTag tag_;
    Gtk::Box* label_ = nullptr;
    Gtk::Label* count_ = nullptr;
    Gtk::PopoverMenu* menu_ = nullptr;
};

}  // namespace

TagManagerView::TagManagerView(library_store::LibraryStore& library, std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::make_shared<TagManagerModel>(library)),
      dismiss_(std::move(dismiss)) {
    set_name("tagManager");
    set_size_request(minimumWidth, minimumHeight);

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    header->set_show_title_buttons(false);
    auto* title = Gtk::make_managed<Gtk::Label>(ui::text("Tags"));
    title->add_css_class("title");
    header->set_title_widget(*title);
    auto* add = Gtk::make_managed<Gtk::Button>();
    add->set_name("newTag");
    setManagerIcon(*add, "plus");
    add->set_tooltip_text(ui::text("New Tag"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(add->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(ui::text("New Tag")).c_str(), -1);
    add->signal_clicked().connect([model = model_] { model->startNewTag(); });
    header->pack_start(*add);
    auto* done = Gtk::make_managed<Gtk::Button>(ui::text("Done"));
    done->set_name("done");
    done->add_css_class("suggested-action");
    done->signal_clicked().connect([this] {
        if (dismiss_) dismiss_();
    });
    header->pack_end(*done);
    append(*header);

    stack_ = Gtk::make_managed<Gtk::Stack>();
    stack_->set_vexpand(true);
    GtkWidget* empty = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(empty), ui::text("No Tags").c_str());
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
                                    ui::text("Tags label books across your library, collections and archive.").c_str());
    if (auto icon = ui::iconName("tag"))
        adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), std::string(*icon).c_str());
    gtk_widget_set_name(empty, "noTags");
    stack_->add(*Glib::wrap(empty), "empty");

    ids_ = Gtk::StringList::create({});
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([model = model_](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_child(*Gtk::make_managed<TagManagerRow>(model));
    });
    factory->signal_bind().connect([model = model_](const Glib::RefPtr<Gtk::ListItem>& item) {
        const auto& rows = model->rows().get();
        const guint position = item->get_position();
        if (auto* row = dynamic_cast<TagManagerRow*>(item->get_child()); row && position < rows.size())
            row->bind(rows[position]);
    });
    list_ = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(ids_), factory);
    list_->set_name("tagList");
    list_->add_css_class("rich-list");
    list_->set_single_click_activate(true);
    list_->signal_activate().connect([model = model_](guint position) {
        const auto& rows = model->rows().get();
        if (position < rows.size()) model->edit(rows[position].tag);
    });
    auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scrolled->set_child(*list_);
    stack_->add(*scrolled, "list");
    append(*stack_);

    showRows(model_->rows().get());
    ui::keepWithWidget(*this, model_->rows().observe([this](const std::vector<TagRow>& rows) { showRows(rows); }));
    signal_realize().connect([this] { bindToWindow(); });
}

void TagManagerView::showRows(const std::vector<TagRow>& rows) {
    std::vector<Glib::ustring> ids;
    ids.reserve(rows.size());
    for (const TagRow& row : rows) ids.emplace_back(row.tag.id.uuidString());
    // Every row is bound again: a count or colour may have changed under the same id.
    ids_->splice(0, ids_->get_n_items(), ids);
    stack_->set_visible_child(model_->showsEmptyState() ? "empty" : "list");
}

void TagManagerView::bindToWindow() {
    if (bound_) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    bound_ = true;
    const std::shared_ptr<TagManagerModel> model = model_;
    library_store::LibraryStore& library = model->library();
    // The bindings hold the model: they live as long as the window.
    ui::PresentedValue editing{
        [model] { return model->editing.get().has_value(); },
        [model](std::function<void()> changed) {
            return model->editing.observe([changed = std::move(changed)](const std::optional<TagEdit>&) { changed(); });
        },
        [model] { model->editing = std::nullopt; }};
    ui::bindSheet(
        *window, std::move(editing), ui::SheetOptions{ui::text("Tag"), TagEditView::width, TagEditView::height, true},
        [model, &library](std::function<void()> close) -> Gtk::Widget* {
            const std::optional<TagEdit> edit = model->editing.get();
            if (!edit) return nullptr;
            return Gtk::make_managed<TagEditView>(std::make_shared<TagEditModel>(library, *edit, std::move(close)));
        });
    ui::PresentedValue removing{
        [model] { return model->removing.get().has_value(); },
        [model](std::function<void()> changed) {
            return model->removing.observe(
                [changed = std::move(changed)](const std::optional<catalog::BookTag>&) { changed(); });
        },
        [model] { model->removing = std::nullopt; }};
    ui::bindAlert(*window, std::move(removing), [model] { return model->removalAlert(); });
}

Gtk::Widget* makeTagManagerView(library_store::LibraryStore& library, std::function<void()> dismiss) {
    return Gtk::make_managed<TagManagerView>(library, std::move(dismiss));
}

}  // namespace quillary::library_views
