/*
 * Keeps a combo row and a raw-text selection in step. The model translates between positions in
 * `order` and the stored text, and the widget lists the titles in that same order, so a row
 * position serves directly as a model index. A changed selection moves the row; a chosen row goes
 * through select() into the selection. A shared flag tells these two directions apart.
 */
#include "app/page_turn/page_turn_effect_picker.h"

#include <adwaita.h>

#include <gtkmm/widget.h>

#include "platform/ui/binding.h"
#include "platform/ui/model/texts.h"

namespace quillary::page_turn {

std::string PageTurnEffectPickerModel::label() { return ui::text("Page Turn Effect"); }

std::vector<PageTurnEffectPickerModel::Option> PageTurnEffectPickerModel::options() {
    std::vector<Option> listed;
    listed.reserve(order.size());
    for (PageTurnAnimation effect : order) listed.push_back({effect, title(effect), std::string(rawValue(effect))});
    return listed;
}

std::optional<std::size_t> PageTurnEffectPickerModel::selectedIndex() const {
    const std::optional<PageTurnAnimation> chosen = pageTurnAnimationFromRawValue(selection_.get());
    if (!chosen) return std::nullopt;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == *chosen) return i;
    }
    return std::nullopt;
}

void PageTurnEffectPickerModel::select(std::size_t index) {
    // An index past the end leaves the selection as it was: with six effects, 5 writes the text of
    // curl and 6 writes nothing.
    if (index >= order.size()) return;
    selection_ = std::string(rawValue(order[index]));
}

Gtk::Widget* makePageTurnEffectPicker(std::shared_ptr<PageTurnEffectPickerModel> model) {
    GtkStringList* titles = gtk_string_list_new(nullptr);
    for (const auto& option : PageTurnEffectPickerModel::options())
        gtk_string_list_append(titles, option.title.c_str());
    GtkWidget* row = adw_combo_row_new();
    adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(titles));
    // The row holds its own reference to the list, so the one from gtk_string_list_new is dropped
    // here.
    g_object_unref(titles);
    // Titles are our own texts, never markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), PageTurnEffectPickerModel::label().c_str());
    Gtk::Widget* widget = Glib::wrap(row);
    widget->set_name("pageTurnEffectPicker");

    // Set while the row shows the model, so that its own "selected" notice is not a choice.
    auto showing = std::make_shared<bool>(false);
    ui::bindProperty<std::string>(*widget, model->selection(), [row, model, showing](const std::string&) {
        *showing = true;
        // A text naming no effect leaves the row with nothing selected, rather than showing an
        // effect that was not chosen.
        adw_combo_row_set_selected(ADW_COMBO_ROW(row), model->selectedIndex().value_or(GTK_INVALID_LIST_POSITION));
        *showing = false;
    });
    struct Chosen {
        std::shared_ptr<PageTurnEffectPickerModel> model;
        std::shared_ptr<bool> showing;
    };
    // The handler owns its Chosen, which keeps the model and the flag alive until the closure is
    // destroyed with the row.
    g_signal_connect_data(
        row, "notify::selected", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
            auto* chosen = static_cast<Chosen*>(data);
            if (*chosen->showing) return;
            const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(object));
            if (selected != GTK_INVALID_LIST_POSITION) chosen->model->select(selected);
        }),
        new Chosen{model, showing}, +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
        GConnectFlags(0));
    return widget;
}

}  // namespace quillary::page_turn
