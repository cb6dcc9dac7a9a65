/*
 * Colours a widget's foreground, with a style provider of its own when a colour is given and with
 * one of two style classes when there is none.
 */
#include "app/widgets/tint.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <cmath>

namespace quillary::library_views {

std::string cssColor(const catalog::IconColor& color) {
    // Rounds to the nearest step: 0.5 * 255 = 127.5 becomes 128.
    const auto byte = [](double component) { return std::to_string(static_cast<int>(std::lround(component * 255))); };
    return "rgb(" + byte(color.red()) + "," + byte(color.green()) + "," + byte(color.blue()) + ")";
}

void tintWidget(Gtk::Widget& widget, const std::optional<catalog::IconColor>& color, Fallback fallback) {
    if (!color) {
        if (fallback == Fallback::secondary) {
            widget.add_css_class("dim-label");
        } else {
            widget.add_css_class("accent");
        }
        return;
    }
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("* { color: " + cssColor(*color) + "; }");
    // Added to this widget's own style context, the rule reaches this widget and not its children.
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace quillary::library_views
