#include "platform/ui/lookup_names.h"

#include <gtkmm/widget.h>

namespace quillary::ui {
namespace {
GQuark lookupNameQuark() {
    static const GQuark quark = g_quark_from_static_string("quillary-lookup-name");
    return quark;
}
}  // namespace

void setLookupName(Gtk::Widget& widget, std::string_view name) {
    if (name.empty()) {
        g_object_set_qdata(G_OBJECT(widget.gobj()), lookupNameQuark(), nullptr);
        return;
    }
    g_object_set_qdata_full(G_OBJECT(widget.gobj()), lookupNameQuark(), g_strndup(name.data(), name.size()), g_free);
}

std::string lookupName(const Gtk::Widget& widget) {
    if (const auto* name = static_cast<const char*>(g_object_get_qdata(G_OBJECT(widget.gobj()), lookupNameQuark())))
        return name;
    return widget.get_name();
}

}  // namespace quillary::ui
