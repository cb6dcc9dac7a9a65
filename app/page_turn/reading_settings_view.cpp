#include "app/page_turn/reading_settings_view.h"

#include <adwaita.h>

#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "app/library_store/library_store.h"
#include "app/page_turn/reading_settings_panes.h"
#include "base/async/job_now.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::page_turn {

ReadingSettingsPanes& readingSettingsPanes() {
    static auto* panes = new ReadingSettingsPanes();
    return *panes;
}

namespace {

// The store's side of the form. GTK calls the form's handlers outside the main executor's jobs,
// where the store may not be touched: the call runs as one of its jobs.
class StoreReadingSettings final : public ReadingSettingsLibrary {
public:
    explicit StoreReadingSettings(library_store::LibraryStore& store) : store_(store) {}
    void setSyncedPageTurnAnimation(std::string_view rawValue) override {
        runAsJobNow(store_.mainExecutor(), [&] { store_.setSyncedPageTurnAnimation(rawValue); });
    }

private:
    library_store::LibraryStore& store_;
};

// What the form keeps alive: its model and the library side the model calls.
struct ReadingSettingsForm {
    std::unique_ptr<ReadingSettingsLibrary> library;
    std::shared_ptr<ReadingSettingsModel> model;
};

Gtk::Widget* readingSettingsSwitchRow(ReadingSettingsModel& model, const ReadingSettingsModel::Item& item) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), item.title.c_str());
    if (!item.subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), item.subtitle.c_str());
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    toggle->set_name(readingSettingsSwitches[item.toggle].key);
    toggle->set_valign(Gtk::Align::CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(toggle->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, item.title.c_str(),
                                   -1);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(toggle->gobj()));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(toggle->gobj()));

    Property<bool>& value = model.toggle(item.toggle);
    ui::bindProperty<bool>(*toggle, value, [toggle](const bool& on) {
        if (toggle->get_active() != on) toggle->set_active(on);
    });
    toggle->property_active().signal_changed().connect([toggle, &value] {
        if (toggle->get_active() != value.get()) value = toggle->get_active();
    });
    return Glib::wrap(row);
}

// A pane's widget on the page: a preferences group of its own, or wrapped into one.
GtkWidget* readingSettingsPaneGroup(Gtk::Widget* pane) {
    if (ADW_IS_PREFERENCES_GROUP(pane->gobj())) return pane->gobj();
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), pane->gobj());
    return group;
}

Gtk::Widget* readingSettingsPane(ReadingSettingsModel::Pane pane, library_store::LibraryStore& library,
                                 const SettingsNavigation& navigation) {
    const ReadingSettingsPanes& panes = readingSettingsPanes();
    switch (pane) {
        case ReadingSettingsModel::Pane::cloudSync:
            return panes.cloudSync ? panes.cloudSync(library, navigation) : nullptr;
        case ReadingSettingsModel::Pane::storage: return panes.storage ? panes.storage(library) : nullptr;
        case ReadingSettingsModel::Pane::agent: return panes.agent ? panes.agent() : nullptr;
    }
    return nullptr;
}

// The form's pages: the form first, pages that panes push slide in over it. A page goes once
// the slide back to the form has ended (by its back button, or by the close it was given).
SettingsNavigation settingsNavigation(GtkWidget* leaflet, GtkWidget* form) {
    g_signal_connect(leaflet, "notify::child-transition-running",
                     G_CALLBACK(+[](GtkWidget* leaflet, GParamSpec*, gpointer form) {
                         if (adw_leaflet_get_child_transition_running(ADW_LEAFLET(leaflet))) return;
                         if (adw_leaflet_get_visible_child(ADW_LEAFLET(leaflet)) != form) return;
                         // The leaflet's own widgets sit beside its pages: remove only the pages.
                         std::vector<GtkWidget*> pushed;
                         GListModel* pages = G_LIST_MODEL(adw_leaflet_get_pages(ADW_LEAFLET(leaflet)));
                         for (guint n = 0; n < g_list_model_get_n_items(pages); ++n) {
                             auto* page = static_cast<AdwLeafletPage*>(g_list_model_get_item(pages, n));
                             if (adw_leaflet_page_get_child(page) != form)
                                 pushed.push_back(adw_leaflet_page_get_child(page));
                             g_object_unref(page);
                         }
                         g_object_unref(pages);
                         for (GtkWidget* page : pushed) adw_leaflet_remove(ADW_LEAFLET(leaflet), page);
                     }),
                     form);
    SettingsNavigation navigation;
    navigation.push = [leaflet, form](std::string title, SettingsNavigation::MakePage make) {
        auto close = [leaflet, form] { adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), form); };
        auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        page->set_name("settingsSubpage");
        GtkWidget* header = adw_header_bar_new();
        adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(title.c_str(), nullptr));
        auto* back = Gtk::make_managed<Gtk::Button>();
        back->set_name("back");
        back->set_icon_name("go-previous-symbolic");
        back->set_tooltip_text(ui::text("Back"));
        back->signal_clicked().connect(close);
        adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(back->gobj()));
        page->append(*Glib::wrap(header));
        if (Gtk::Widget* content = make(close)) {
            content->set_vexpand(true);
            page->append(*content);
        }
        adw_leaflet_append(ADW_LEAFLET(leaflet), GTK_WIDGET(page->gobj()));
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), GTK_WIDGET(page->gobj()));
    };
    return navigation;
}

Gtk::Widget* makeReadingSettingsForm(ReadingSettingsForm form, library_store::LibraryStore* library,
                                     std::function<void()> dismiss) {
    ReadingSettingsModel& model = *form.model;
    const ReadingSettingsModel::Size size = model.size();
    auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    root->set_name("readingSettings");
    // Its hosts size their windows by this request; the page scrolls within.
    root->set_size_request(size.width, size.height);
    root->set_halign(Gtk::Align::CENTER);
    root->set_valign(Gtk::Align::CENTER);

    GtkWidget* header = adw_header_bar_new();
    GtkWidget* title = adw_window_title_new(ui::text("Settings").c_str(), nullptr);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), title);
    auto* done = Gtk::make_managed<Gtk::Button>(ui::text("Done"));
    done->set_name("done");
    done->add_css_class("suggested-action");
    done->signal_clicked().connect([dismiss] {
        if (dismiss) dismiss();
    });
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(done->gobj()));
    // The form is the first page of a leaflet that never unfolds: panes push pages over it.
    GtkWidget* leaflet = adw_leaflet_new();
    gtk_widget_set_name(leaflet, "readingSettingsPages");
    adw_leaflet_set_can_unfold(ADW_LEAFLET(leaflet), FALSE);
    adw_leaflet_set_can_navigate_back(ADW_LEAFLET(leaflet), TRUE);
    adw_leaflet_set_transition_type(ADW_LEAFLET(leaflet), ADW_LEAFLET_TRANSITION_TYPE_SLIDE);
    gtk_widget_set_vexpand(leaflet, TRUE);
    auto* formPage = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    formPage->append(*Glib::wrap(header));
    adw_leaflet_append(ADW_LEAFLET(leaflet), GTK_WIDGET(formPage->gobj()));
    root->append(*Glib::wrap(leaflet));
    const SettingsNavigation navigation = settingsNavigation(leaflet, GTK_WIDGET(formPage->gobj()));

    GtkWidget* page = adw_preferences_page_new();
    gtk_widget_set_vexpand(page, TRUE);
    GtkWidget* effects = adw_preferences_group_new();
    GtkWidget* switches = adw_preferences_group_new();
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(effects));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(switches));
    for (const ReadingSettingsModel::Item& item : model.items()) {
        switch (item.kind) {
            case ReadingSettingsModel::Item::Kind::effectPicker: {
                auto picker = std::shared_ptr<PageTurnEffectPickerModel>(form.model, &model.effectPicker());
                adw_preferences_group_add(ADW_PREFERENCES_GROUP(effects), makePageTurnEffectPicker(picker)->gobj());
                break;
            }
            case ReadingSettingsModel::Item::Kind::note: {
                auto* note = Gtk::make_managed<Gtk::Label>();
                note->set_name("readingSettingsNote");
                ui::setPlainText(*note, item.title);
                note->set_xalign(0);
                note->set_wrap(true);
                note->set_margin_top(6);
                note->set_margin_start(12);
                note->add_css_class("dim-label");
                note->add_css_class("caption");
                adw_preferences_group_add(ADW_PREFERENCES_GROUP(effects), GTK_WIDGET(note->gobj()));
                break;
            }
            case ReadingSettingsModel::Item::Kind::toggle:
                adw_preferences_group_add(ADW_PREFERENCES_GROUP(switches),
                                          readingSettingsSwitchRow(model, item)->gobj());
                break;
            case ReadingSettingsModel::Item::Kind::pane:
                if (!library) break;
                if (Gtk::Widget* pane = readingSettingsPane(item.pane, *library, navigation))
                    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page),
                                             ADW_PREFERENCES_GROUP(readingSettingsPaneGroup(pane)));
                break;
        }
    }
    formPage->append(*Glib::wrap(page));
    // The model (and the store's side) lives as long as the form.
    ui::keepWithWidget(*root, Subscription([kept = std::make_shared<ReadingSettingsForm>(std::move(form))] {}));
    return root;
}

}  // namespace

std::unique_ptr<ReadingSettingsLibrary> storeReadingSettings(library_store::LibraryStore& library) {
    return std::make_unique<StoreReadingSettings>(library);
}

Gtk::Widget* makeReadingSettingsView(library_store::LibraryStore& library, std::function<void()> dismiss) {
    ReadingSettingsForm form;
    form.library = storeReadingSettings(library);
    form.model = std::make_shared<ReadingSettingsModel>(library.defaults(), library.mainExecutor(), form.library.get());
    return makeReadingSettingsForm(std::move(form), &library, std::move(dismiss));
}

Gtk::Widget* makeReadingSettingsView(UserDefaults& defaults, Executor& main, std::function<void()> dismiss) {
    ReadingSettingsForm form;
    form.model = std::make_shared<ReadingSettingsModel>(defaults, main, nullptr);
    return makeReadingSettingsForm(std::move(form), nullptr, std::move(dismiss));
}

}  // namespace quillary::page_turn
