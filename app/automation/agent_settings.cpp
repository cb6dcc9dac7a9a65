#include "app/automation/agent_settings.h"

#include <adwaita.h>

#include <memory>

#include <gdkmm/clipboard.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/automation/agent_instructions.h"
#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/model/texts.h"
#include "platform/ui/texts.h"

namespace quillary::automation {

AgentSettingsModel::Label AgentSettingsModel::copyLabel() const {
    const bool done = copied_.get();
    const std::optional<std::string_view> icon = ui::iconName(done ? "checkmark" : "doc.on.doc");
    return {ui::text(done ? "Copied" : "Copy Instructions for AI Agents"), std::string(icon.value_or(""))};
}

void AgentSettingsModel::copyInstructions(const std::function<void(std::string_view)>& put) {
    put(agentInstructions);
    copied_ = true;
}

Gtk::Widget* makeAgentSettings() {
    auto model = std::make_shared<AgentSettingsModel>();
    GtkWidget* group = adw_preferences_group_new();
    gtk_widget_set_name(group, "agentSettings");
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), ui::text(AgentSettingsModel::header).c_str());

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name("agentCopyInstructions");
    button->set_halign(Gtk::Align::START);
    GtkWidget* content = adw_button_content_new();
    gtk_button_set_child(button->gobj(), content);
    box->append(*button);

    auto* footer = Gtk::make_managed<Gtk::Label>();
    footer->set_name("agentFooter");
    ui::setPlainText(*footer, ui::text(AgentSettingsModel::footer));
    footer->set_xalign(0);
    footer->set_wrap(true);
    footer->add_css_class("dim-label");
    footer->add_css_class("caption");
    box->append(*footer);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(box->gobj()));

    ui::bindProperty<bool>(*button, model->copied(), [content, model = model.get()](const bool&) {
        const AgentSettingsModel::Label label = model->copyLabel();
        adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label.text.c_str());
        adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), label.icon.c_str());
    });
    button->signal_clicked().connect([button, model] {
        model->copyInstructions(
            [button](std::string_view text) { button->get_clipboard()->set_text(Glib::ustring(std::string(text))); });
    });
    return Glib::wrap(group);
}

}  // namespace quillary::automation
