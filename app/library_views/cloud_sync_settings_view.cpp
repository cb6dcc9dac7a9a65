#include "app/library_views/cloud_sync_settings_view.h"

#include <adwaita.h>

#include <memory>
#include <string>
#include <utility>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "app/library_views/conflict_review_view.h"
#include "app/library_views/model/cloud_sync_settings_model.h"
#include "platform/ui/alerts.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {

using cloud_sync::SyncTargetKind;

constexpr SyncTargetKind comboKinds[] = {SyncTargetKind::none, SyncTargetKind::server, SyncTargetKind::folder};

GtkWidget* plainTitledRow(GtkWidget* row, const std::string& title, const char* name) {
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
    gtk_widget_set_name(row, name);
    return row;
}

Gtk::Label* secondaryLabel(const char* name, bool caption) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_name(name);
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_margin_top(10);
    label->set_margin_bottom(10);
    label->set_margin_start(12);
    label->set_margin_end(12);
    label->add_css_class("dim-label");
    if (caption) label->add_css_class("caption");
    return label;
}

// A text among the rows: a row of its own, so that it keeps its place in the list (a group puts
// widgets that are not rows after its list). Shown and hidden with its row.
void addTextRow(AdwPreferencesGroup* group, Gtk::Label* label) {
    GtkWidget* row = adw_preferences_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), GTK_WIDGET(label->gobj()));
    adw_preferences_group_add(group, row);
}

void showTextRow(Gtk::Label* label, bool visible) { label->get_parent()->set_visible(visible); }

// One pane: the widgets the model's rows show and hide. Lives as long as the group.
class CloudSyncSettingsPane {
public:
    CloudSyncSettingsPane(library_store::LibraryStore& library, SecretStore& secrets, Executor& secretWorker,
                          page_turn::SettingsNavigation navigation)
        : model_(std::make_shared<CloudSyncSettingsModel>(library, secrets, secretWorker)),
          navigation_(std::move(navigation)) {}
    ~CloudSyncSettingsPane() {
        if (!chooser_) return;
        g_signal_handlers_disconnect_by_data(chooser_, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
        g_object_unref(chooser_);
    }
    CloudSyncSettingsPane(const CloudSyncSettingsPane&) = delete;
    CloudSyncSettingsPane& operator=(const CloudSyncSettingsPane&) = delete;

    Gtk::Widget* build();

private:
    void showTarget(const SyncTargetRows& target);
    void showRows(const CloudSyncRows& rows);
    void chooseFolder();
    void bindAlerts();
    GtkWidget* entryRow(GtkWidget* row, const char* title, const char* name,
                        void (CloudSyncSettingsModel::*apply)(const std::string&), bool clearsAfterApply);

    std::shared_ptr<CloudSyncSettingsModel> model_;
    page_turn::SettingsNavigation navigation_;
    GtkWidget* group_ = nullptr;
    GtkWidget* kind_ = nullptr;
    GtkWidget* address_ = nullptr;
    Gtk::Label* addressError_ = nullptr;
    GtkWidget* user_ = nullptr;
    GtkWidget* password_ = nullptr;
    GtkWidget* folder_ = nullptr;
    GtkWidget* toggleRow_ = nullptr;
    Gtk::Switch* toggle_ = nullptr;
    Gtk::Label* notAvailable_ = nullptr;
    Gtk::Label* status_ = nullptr;
    GtkWidget* useTarget_ = nullptr;
    Gtk::Label* waiting_ = nullptr;
    GtkWidget* lastSynced_ = nullptr;
    Gtk::Label* lastSyncedValue_ = nullptr;
    GtkWidget* syncNow_ = nullptr;
    GtkWidget* review_ = nullptr;
    Gtk::Label* reviewCount_ = nullptr;
    Gtk::Label* note_ = nullptr;
    Gtk::Button* erase_ = nullptr;
    GtkFileChooserNative* chooser_ = nullptr;
    bool showing_ = false;
    bool alertsBound_ = false;
};

GtkWidget* CloudSyncSettingsPane::entryRow(GtkWidget* row, const char* title, const char* name,
                                           void (CloudSyncSettingsModel::*apply)(const std::string&),
                                           bool clearsAfterApply) {
    plainTitledRow(row, ui::text(title), name);
    adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), TRUE);
    struct Applied {
        std::shared_ptr<CloudSyncSettingsModel> model;
        void (CloudSyncSettingsModel::*apply)(const std::string&);
        bool clears;
    };
    g_signal_connect_data(
        row, "apply", G_CALLBACK(+[](AdwEntryRow* row, gpointer data) {
            auto* applied = static_cast<Applied*>(data);
            const std::string text = gtk_editable_get_text(GTK_EDITABLE(row));
            // The password leaves the entry once handed over: it is never shown again.
            if (applied->clears) gtk_editable_set_text(GTK_EDITABLE(row), "");
            ((*applied->model).*(applied->apply))(text);
        }),
        new Applied{model_, apply, clearsAfterApply},
        +[](gpointer data, GClosure*) { delete static_cast<Applied*>(data); }, GConnectFlags(0));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group_), row);
    return row;
}

Gtk::Widget* CloudSyncSettingsPane::build() {
    group_ = adw_preferences_group_new();
    gtk_widget_set_name(group_, "cloudSyncSettings");
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group_), CloudSyncSettingsModel::sectionTitle().c_str());
    AdwPreferencesGroup* group = ADW_PREFERENCES_GROUP(group_);

    // The target.
    GtkStringList* kinds = gtk_string_list_new(nullptr);
    for (const SyncTargetKind kind : comboKinds)
        gtk_string_list_append(kinds, CloudSyncSettingsModel::kindTitle(kind).c_str());
    kind_ = plainTitledRow(adw_combo_row_new(), ui::text("Sync Target"), "syncTarget");
    adw_combo_row_set_model(ADW_COMBO_ROW(kind_), G_LIST_MODEL(kinds));
    g_object_unref(kinds);
    adw_preferences_group_add(group, kind_);
    g_signal_connect(kind_, "notify::selected", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer self) {
                         auto* pane = static_cast<CloudSyncSettingsPane*>(self);
                         if (pane->showing_) return;
                         const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(row));
                         if (selected < std::size(comboKinds)) pane->model_->chooseKind(comboKinds[selected]);
                     }),
                     this);
    address_ =
        entryRow(adw_entry_row_new(), "Server Address", "serverAddress", &CloudSyncSettingsModel::applyAddress, false);
    addressError_ = secondaryLabel("serverAddressError", true);
    addressError_->remove_css_class("dim-label");
    addressError_->add_css_class("error");
    ui::setPlainText(*addressError_, CloudSyncSettingsModel::addressError());
    addTextRow(group, addressError_);
    user_ = entryRow(adw_entry_row_new(), "User Name", "userName", &CloudSyncSettingsModel::applyUser, false);
    password_ =
        entryRow(adw_password_entry_row_new(), "Password", "password", &CloudSyncSettingsModel::applyPassword, true);
    folder_ = plainTitledRow(adw_action_row_new(), ui::text("Folder"), "syncFolder");
    auto* choose = Gtk::make_managed<Gtk::Button>(ui::text("Choose\u2026"));
    choose->set_name("chooseFolder");
    choose->set_valign(Gtk::Align::CENTER);
    choose->signal_clicked().connect([this] { chooseFolder(); });
    adw_action_row_add_suffix(ADW_ACTION_ROW(folder_), GTK_WIDGET(choose->gobj()));
    adw_preferences_group_add(group, folder_);

    // The switch and the rows below it.
    toggleRow_ = plainTitledRow(adw_action_row_new(), ui::text("Sync This Library"), "syncThisLibraryRow");
    toggle_ = Gtk::make_managed<Gtk::Switch>();
    toggle_->set_name("syncThisLibrary");
    toggle_->set_valign(Gtk::Align::CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(toggle_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Sync This Library").c_str(), -1);
    adw_action_row_add_suffix(ADW_ACTION_ROW(toggleRow_), GTK_WIDGET(toggle_->gobj()));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(toggleRow_), GTK_WIDGET(toggle_->gobj()));
    toggle_->property_active().signal_changed().connect([this] {
        // Only a change from the store's value asks the store: GTK may tell of the spring back
        // itself after this handler has returned.
        const bool wanted = toggle_->get_active();
        if (showing_ || wanted == model_->rows().get().toggleOn) return;
        model_->setSyncEnabled(wanted);
        // Shows the store's value again: a refused change springs back.
        showRows(model_->rows().get());
    });
    adw_preferences_group_add(group, toggleRow_);
    notAvailable_ = secondaryLabel("syncNotAvailable", false);
    ui::setPlainText(*notAvailable_, ui::text("Cloud sync is not available in this test version."));
    addTextRow(group, notAvailable_);
    status_ = secondaryLabel("syncStatus", false);
    addTextRow(group, status_);

    useTarget_ = plainTitledRow(adw_action_row_new(), "", "useThisTarget");
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(useTarget_), TRUE);
    g_signal_connect(useTarget_, "activated", G_CALLBACK(+[](AdwActionRow*, gpointer self) {
                         static_cast<CloudSyncSettingsPane*>(self)->model_->askToUseTarget();
                     }),
                     this);
    adw_preferences_group_add(group, useTarget_);
    waiting_ = secondaryLabel("filesWaiting", false);
    addTextRow(group, waiting_);
    lastSynced_ = plainTitledRow(adw_action_row_new(), ui::text("Last Synced"), "lastSynced");
    lastSyncedValue_ = Gtk::make_managed<Gtk::Label>();
    lastSyncedValue_->add_css_class("dim-label");
    adw_action_row_add_suffix(ADW_ACTION_ROW(lastSynced_), GTK_WIDGET(lastSyncedValue_->gobj()));
    adw_preferences_group_add(group, lastSynced_);
    syncNow_ = plainTitledRow(adw_action_row_new(), ui::text("Sync Now"), "syncNow");
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(syncNow_), TRUE);
    g_signal_connect(syncNow_, "activated", G_CALLBACK(+[](AdwActionRow*, gpointer self) {
                         static_cast<CloudSyncSettingsPane*>(self)->model_->syncNow();
                     }),
                     this);
    adw_preferences_group_add(group, syncNow_);
    review_ = plainTitledRow(adw_action_row_new(), ui::text("Review Conflicting Edits"), "reviewConflictingEdits");
    reviewCount_ = Gtk::make_managed<Gtk::Label>();
    reviewCount_->add_css_class("dim-label");
    reviewCount_->add_css_class("numeric");
    adw_action_row_add_suffix(ADW_ACTION_ROW(review_), GTK_WIDGET(reviewCount_->gobj()));
    adw_action_row_add_suffix(ADW_ACTION_ROW(review_), gtk_image_new_from_icon_name("go-next-symbolic"));
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(review_), TRUE);
    g_signal_connect(review_, "activated", G_CALLBACK(+[](AdwActionRow*, gpointer self) {
                         auto* pane = static_cast<CloudSyncSettingsPane*>(self);
                         if (!pane->navigation_.push) return;
                         library_store::LibraryStore& library = pane->model_->library();
                         pane->navigation_.push(ConflictReviewModel::title(), [&library](std::function<void()> close) {
                             return makeConflictReviewView(library, std::move(close));
                         });
                     }),
                     this);
    adw_preferences_group_add(group, review_);
    note_ = secondaryLabel("syncNote", true);
    ui::setPlainText(*note_, CloudSyncSettingsModel::note());
    adw_preferences_group_add(group, GTK_WIDGET(note_->gobj()));
    erase_ = Gtk::make_managed<Gtk::Button>(ui::text("Erase Sync Data\u2026"));
    erase_->set_name("eraseSyncData");
    erase_->add_css_class("destructive-action");
    erase_->set_halign(Gtk::Align::START);
    erase_->set_margin_top(6);
    erase_->signal_clicked().connect([this] { model_->askToErase(); });
    adw_preferences_group_add(group, GTK_WIDGET(erase_->gobj()));

    Gtk::Widget* widget = Glib::wrap(group_);
    ui::keepWithWidget(*widget, model_->target().observe([this](const SyncTargetRows& target) { showTarget(target); }));
    ui::keepWithWidget(*widget, model_->rows().observe([this](const CloudSyncRows& rows) { showRows(rows); }));
    showTarget(model_->target().get());
    showRows(model_->rows().get());
    widget->signal_realize().connect([this] { bindAlerts(); });
    return widget;
}

void CloudSyncSettingsPane::showTarget(const SyncTargetRows& target) {
    showing_ = true;
    guint selected = 0;
    for (guint n = 0; n < std::size(comboKinds); ++n)
        if (comboKinds[n] == target.kind) selected = n;
    adw_combo_row_set_selected(ADW_COMBO_ROW(kind_), selected);
    const bool server = target.kind == SyncTargetKind::server;
    gtk_widget_set_visible(address_, server);
    gtk_widget_set_visible(user_, server);
    gtk_widget_set_visible(password_, server);
    showTextRow(addressError_, server && target.showsAddressError);
    // An entry being edited keeps what is typed in it.
    if (!target.showsAddressError && !gtk_widget_has_focus(address_))
        gtk_editable_set_text(GTK_EDITABLE(address_), target.url.c_str());
    if (!gtk_widget_has_focus(user_)) gtk_editable_set_text(GTK_EDITABLE(user_), target.user.c_str());
    // The stored password is never read back: its row says it is there.
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(password_),
                                  ui::text(target.passwordStored ? "Password (Saved)" : "Password").c_str());
    gtk_widget_set_visible(folder_, target.kind == SyncTargetKind::folder);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(folder_), target.folder.string().c_str());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(useTarget_),
                                  CloudSyncSettingsModel::useTargetTitle(model_->storedKind()).c_str());
    showing_ = false;
}

void CloudSyncSettingsPane::showRows(const CloudSyncRows& rows) {
    showing_ = true;
    if (toggle_->get_active() != rows.toggleOn) toggle_->set_active(rows.toggleOn);
    gtk_widget_set_sensitive(toggleRow_, rows.toggleEnabled);
    showTextRow(notAvailable_, rows.showsNotAvailable);
    ui::setPlainText(*status_, rows.status);
    gtk_widget_set_visible(useTarget_, rows.showsUseTarget);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(useTarget_),
                                  CloudSyncSettingsModel::useTargetTitle(model_->storedKind()).c_str());
    showTextRow(waiting_, rows.waiting.has_value());
    if (rows.waiting) ui::setPlainText(*waiting_, *rows.waiting);
    gtk_widget_set_visible(lastSynced_, rows.lastSynced.has_value());
    if (rows.lastSynced) ui::setPlainText(*lastSyncedValue_, *rows.lastSynced);
    gtk_widget_set_visible(syncNow_, rows.showsSyncNow);
    gtk_widget_set_visible(review_, rows.conflictGroups.has_value());
    if (rows.conflictGroups) ui::setPlainText(*reviewCount_, std::to_string(*rows.conflictGroups));
    erase_->set_visible(rows.showsErase);
    erase_->set_sensitive(rows.eraseEnabled);
    showing_ = false;
}

void CloudSyncSettingsPane::bindAlerts() {
    if (alertsBound_) return;
    auto* window = dynamic_cast<Gtk::Window*>(Glib::wrap(group_)->get_root());
    if (!window) return;
    alertsBound_ = true;
    const std::shared_ptr<CloudSyncSettingsModel> model = model_;
    // The bindings hold the model: they live as long as the window.
    ui::bindAlert(*window, ui::PresentedValue::of(model->confirmingTarget), [model] { return model->targetAlert(); });
    ui::bindAlert(*window, ui::PresentedValue::of(model->confirmingErase), [model] { return model->eraseAlert(); });
}

void CloudSyncSettingsPane::chooseFolder() {
    if (chooser_) return;
    auto* window = dynamic_cast<Gtk::Window*>(Glib::wrap(group_)->get_root());
    chooser_ = gtk_file_chooser_native_new(ui::text("Sync Folder").c_str(), window ? window->gobj() : nullptr,
                                           GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, ui::text("Choose").c_str(), nullptr);
    g_signal_connect(chooser_, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer self) {
                         auto* pane = static_cast<CloudSyncSettingsPane*>(self);
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
                                 if (char* path = g_file_get_path(file)) {
                                     pane->model_->chooseFolder(path);
                                     g_free(path);
                                 }
                                 g_object_unref(file);
                             }
                         }
                         gtk_native_dialog_destroy(dialog);
                         g_object_unref(pane->chooser_);
                         pane->chooser_ = nullptr;
                     }),
                     this);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

}  // namespace

Gtk::Widget* makeCloudSyncSettingsView(library_store::LibraryStore& library, SecretStore& secrets,
                                       Executor& secretWorker, const page_turn::SettingsNavigation& navigation) {
    auto pane = std::make_shared<CloudSyncSettingsPane>(library, secrets, secretWorker, navigation);
    Gtk::Widget* widget = pane->build();
    // The pane (and through it the model) lives as long as its group.
    ui::keepWithWidget(*widget, Subscription([pane] {}));
    return widget;
}

}  // namespace quillary::library_views
