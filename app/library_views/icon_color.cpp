#include "app/library_views/icon_color.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace quillary::library_views {

catalog::IconColor iconColorFromColor(const GdkRGBA& color) {
    // The IconColor constructor clamps and zeroes what is not finite.
    return catalog::IconColor(color.red, color.green, color.blue);
}

namespace {
// A named colour of the theme, or `fallback`.
GdkRGBA iconColorThemeColor(Gtk::Widget& widget, const char* name, GdkRGBA fallback) {
    GdkRGBA found;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget.gobj()), name, &found)) return found;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return fallback;
}
}  // namespace

GdkRGBA colorForButton(const std::optional<catalog::IconColor>& color, Gtk::Widget& widget) {
    if (color) return GdkRGBA{float(color->red()), float(color->green()), float(color->blue()), 1.0f};
    // Adwaita dims secondary text to 55 % of the foreground.
    constexpr float dimmed = 0.55f;
    const GdkRGBA fg = iconColorThemeColor(widget, "window_fg_color", GdkRGBA{0, 0, 0, 0.8f});
    const GdkRGBA bg = iconColorThemeColor(widget, "window_bg_color", GdkRGBA{0.98f, 0.98f, 0.98f, 1});
    const float a = fg.alpha * dimmed;
    return GdkRGBA{fg.red * a + bg.red * (1 - a), fg.green * a + bg.green * (1 - a), fg.blue * a + bg.blue * (1 - a),
                   1.0f};
}

}  // namespace quillary::library_views
