#include "app/library_views/choice_drop_down.h"

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>

#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

Gtk::DropDown* makeChoiceDropDown(std::vector<DropDownChoice> choices) {
    std::vector<Glib::ustring> texts;
    texts.reserve(choices.size());
    for (const DropDownChoice& choice : choices) texts.emplace_back(choice.text);
    auto* dropDown = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(texts));
    auto shared = std::make_shared<std::vector<DropDownChoice>>(std::move(choices));
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_bind().connect([shared](const Glib::RefPtr<Gtk::ListItem>& item) {
        const guint position = item->get_position();
        if (position >= shared->size()) return;
        const DropDownChoice& choice = (*shared)[position];
        Gtk::Widget* face = choice.make ? choice.make() : nullptr;
        if (!face) {
            auto* label = Gtk::make_managed<Gtk::Label>();
            ui::setPlainText(*label, choice.text);
            label->set_xalign(0);
            face = label;
        }
        item->set_child(*face);
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) { item->unset_child(); });
    dropDown->set_factory(factory);
    return dropDown;
}

DropDownChoice symbolChoice(std::string text, std::string_view symbol) {
    const std::optional<std::string_view> icon = ui::iconName(symbol);
    const std::string iconName = icon ? std::string(*icon) : std::string();
    return {text, [text, iconName]() -> Gtk::Widget* {
                auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
                if (!iconName.empty()) line->append(*Gtk::make_managed<Gtk::Image>(Glib::ustring(iconName)));
                auto* label = Gtk::make_managed<Gtk::Label>();
                ui::setPlainText(*label, text);
                line->append(*label);
                return line;
            }};
}

}  // namespace quillary::library_views
