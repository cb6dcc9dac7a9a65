/*
 * Gives a cell two GTK controllers: a drag source that offers the entry's token as a string, and a
 * drop target that passes a dropped string on to dropToReorder. Each signal closure owns a
 * CellDrag of its own, freed with the connection. Both handlers check that the listing still lives
 * before they use it, and both ask for the entry's id only at the moment of the event.
 */
#include "app/shell/listing/view/reorder_drag_view.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_main_job.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

namespace {

constexpr const char* noDropHighlightClass = "quillary-no-drop-highlight";

void installReorderDragStyle() {
    static bool installed = false;
    // GTK puts a widget in the drop(active) state while its drop target accepts a hovering drag;
    // the rule removes the frame a theme draws for that state.
    ui::installDisplayStyle(installed, ".quillary-no-drop-highlight:drop(active) { box-shadow: none; outline: none; }\n");
}

// A drag from outside that carries files belongs to the window's file drop.
bool carriesFiles(GdkContentFormats* formats) {
    return formats && (gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) ||
                       gdk_content_formats_contain_gtype(formats, G_TYPE_FILE) ||
                       gdk_content_formats_contain_mime_type(formats, "text/uri-list"));
}

// `listing` keeps nothing alive and may be followed only while `alive` has not expired.
struct CellDrag {
    BookListing* listing;
    std::weak_ptr<const void> alive;
    std::function<UUID()> entryID;
};

}  // namespace

void attachReorderDrag(Gtk::Widget& cell, BookListing& listing, std::function<UUID()> entryID) {
    installReorderDragStyle();
    cell.add_css_class(noDropHighlightClass);
    // The drop closure takes this object and the prepare closure a copy of it. Sharing one between
    // them would delete it twice, since freeDrag runs for each connection.
    auto* drag = new CellDrag{&listing, listing.lifetime(), std::move(entryID)};
    const auto freeDrag = +[](gpointer data, GClosure*) { delete static_cast<CellDrag*>(data); };

    GtkDragSource* source = gtk_drag_source_new();
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(source), "reorder-drag-source");
    gtk_drag_source_set_actions(source, GdkDragAction(GDK_ACTION_MOVE | GDK_ACTION_COPY));
    g_signal_connect_data(
        source, "prepare", G_CALLBACK(+[](GtkDragSource*, double, double, gpointer data) -> GdkContentProvider* {
            auto* state = static_cast<CellDrag*>(data);
            // Without a content provider GTK starts no drag.
            if (state->alive.expired()) return nullptr;
            const std::string token = dragScopeToken(*state->listing, state->entryID());
            return gdk_content_provider_new_typed(G_TYPE_STRING, token.c_str());
        }),
        new CellDrag(*drag), freeDrag, GConnectFlags(0));
    // The widget takes over the reference to the controller, so it is not released here; the same
    // goes for the drop target.
    gtk_widget_add_controller(cell.gobj(), GTK_EVENT_CONTROLLER(source));

    GtkDropTarget* target = gtk_drop_target_new(G_TYPE_STRING, GdkDragAction(GDK_ACTION_MOVE | GDK_ACTION_COPY));
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(target), "reorder-drop-target");
    // The answer of a connected handler stands in place of GTK's default one, so the usual tests
    // for a common action and a common format are made here too. Files are ruled out first,
    // because a file drag that also offers text would otherwise match the string format.
    g_signal_connect(target, "accept", G_CALLBACK(+[](GtkDropTarget* self, GdkDrop* drop, gpointer) -> gboolean {
                         GdkContentFormats* offered = gdk_drop_get_formats(drop);
                         if (carriesFiles(offered)) return FALSE;
                         return (gdk_drop_get_actions(drop) & gtk_drop_target_get_actions(self)) != 0 &&
                                gdk_content_formats_match(gtk_drop_target_get_formats(self), offered);
                     }),
                     nullptr);
    g_signal_connect_data(
        target, "drop", G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer data) -> gboolean {
            auto* state = static_cast<CellDrag*>(data);
            if (state->alive.expired() || !G_VALUE_HOLDS_STRING(value)) return FALSE;
            const char* text = g_value_get_string(value);
            // A GValue of string type may still hold null, from which no std::string can be made.
            if (!text) return FALSE;
            // The listing follows the store's new catalog by itself.
            bool used = false;
            // `used` is captured by reference and read straight afterwards, so this counts on the
            // job having run by the time the call returns.
            runAsListingJob(state->listing->library(),
                            [&] { used = dropToReorder(*state->listing, {std::string(text)}, state->entryID()); });
            // Tells GTK whether the drop was taken.
            return used;
        }),
        drag, freeDrag, GConnectFlags(0));
    gtk_widget_add_controller(cell.gobj(), GTK_EVENT_CONTROLLER(target));
}

}  // namespace quillary::shell
