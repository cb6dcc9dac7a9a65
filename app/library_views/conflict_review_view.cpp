#include "app/library_views/conflict_review_view.h"

#include <adwaita.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/label.h>

#include "app/library_views/model/conflict_review_model.h"
#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {

// A group's title as typed: the title label of a preferences group reads markup.
void setPlainGroupTitle(GtkWidget* group, const std::string& title) {
    gchar* escaped = g_markup_escape_text(title.c_str(), -1);
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), escaped);
    g_free(escaped);
}

class ConflictReviewPage {
public:
    ConflictReviewPage(library_store::LibraryStore& library, std::function<void()> close)
        : model_(std::make_unique<ConflictReviewModel>(library, std::move(close))) {}

    Gtk::Widget* build() {
        page_ = adw_preferences_page_new();
        gtk_widget_set_name(page_, "conflictReview");
        GtkWidget* intro = adw_preferences_group_new();
        auto* text = Gtk::make_managed<Gtk::Label>();
        text->set_name("conflictReviewIntro");
        ui::setPlainText(*text, ConflictReviewModel::intro());
        text->set_wrap(true);
        text->set_xalign(0);
        text->add_css_class("dim-label");
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(intro), GTK_WIDGET(text->gobj()));
        adw_preferences_page_add(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(intro));
        Gtk::Widget* widget = Glib::wrap(page_);
        ui::keepWithWidget(*widget,
                           model_->groups().observe([this](const std::vector<CloudConflictGroup>&) { showGroups(); }));
        showGroups();
        return widget;
    }

private:
    void showGroups() {
        for (GtkWidget* group : groups_)
            adw_preferences_page_remove(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(group));
        groups_.clear();
        for (const CloudConflictGroup& group : model_->groups().get()) {
            GtkWidget* section = adw_preferences_group_new();
            gtk_widget_set_name(section, "conflictGroup");
            setPlainGroupTitle(section, ConflictReview::sectionTitle(group, model_->catalog()));
            addValueRow(section, group, group.current, ui::text("Current"));
            for (const Bytes& candidate : group.candidates)
                addValueRow(section, group, candidate, ui::text("Other Edit"));
            adw_preferences_page_add(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(section));
            groups_.push_back(section);
        }
    }

    // The value's preview over its caption; a click keeps the value.
    void addValueRow(GtkWidget* section, const CloudConflictGroup& group, const Bytes& value,
                     const std::string& caption) {
        GtkWidget* row = adw_action_row_new();
        gtk_widget_set_name(row, "conflictValue");
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
        const ConflictValuePreview preview = ConflictReview::valuePreview(group, value, model_->catalog());
        if (preview.symbol) {
            const std::optional<std::string_view> icon = ui::iconName(*preview.symbol);
            GtkWidget* image = gtk_image_new_from_icon_name(icon ? std::string(*icon).c_str() : "folder-symbolic");
            gtk_widget_set_halign(image, GTK_ALIGN_START);
            adw_action_row_add_prefix(ADW_ACTION_ROW(row), image);
        } else {
            adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), preview.text.c_str());
        }
        adw_action_row_set_subtitle(ADW_ACTION_ROW(row), caption.c_str());
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
        struct Kept {
            ConflictReviewModel* model;
            CloudConflictGroup group;
            Bytes value;
        };
        g_signal_connect_data(
            row, "activated", G_CALLBACK(+[](AdwActionRow*, gpointer data) {
                auto* kept = static_cast<Kept*>(data);
                kept->model->keep(kept->group, kept->value);
            }),
            new Kept{model_.get(), group, value}, +[](gpointer data, GClosure*) { delete static_cast<Kept*>(data); },
            GConnectFlags(0));
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(section), row);
    }

    std::unique_ptr<ConflictReviewModel> model_;
    GtkWidget* page_ = nullptr;
    std::vector<GtkWidget*> groups_;
};

}  // namespace

Gtk::Widget* makeConflictReviewView(library_store::LibraryStore& library, std::function<void()> close) {
    auto page = std::make_shared<ConflictReviewPage>(library, std::move(close));
    Gtk::Widget* widget = page->build();
    ui::keepWithWidget(*widget, Subscription([page] {}));
    return widget;
}

}  // namespace quillary::library_views
