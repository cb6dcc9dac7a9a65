#include "platform/ui/testing/ui_test_support.h"

#include <gtest/gtest.h>
#include <gtkmm/popover.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widget.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include <atomic>
#include <cstring>

#include "platform/ui/lookup_names.h"
#include "platform/ui/testing/pointer_parking.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::ui::testing {

namespace {

std::atomic<int> uiLoggedProblems{0};

const char* uiLogField(const GLogField* fields, gsize count, const char* key) {
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, key) == 0 && fields[i].length < 0)
            return static_cast<const char*>(fields[i].value);
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, key) == 0) return static_cast<const char*>(fields[i].value);
    return nullptr;
}

GLogWriterOutput uiFailingLogWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        ++uiLoggedProblems;
        const char* domain = uiLogField(fields, count, "GLIB_DOMAIN");
        const char* message = uiLogField(fields, count, "MESSAGE");
        ADD_FAILURE() << (level & G_LOG_LEVEL_WARNING ? "warning" : "critical") << " logged by "
                      << (domain ? domain : "(no domain)") << ": " << (message ? message : "");
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void useDisplay() {
    static const bool started = [] {
        g_log_set_writer_func(uiFailingLogWriter, nullptr, nullptr);
        initialize();
        parkPointer();
        return true;
    }();
    (void)started;
}

int loggedProblems() { return uiLoggedProblems.load(); }

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

Gtk::Widget* findByName(Gtk::Widget& root, std::string_view name) {
    if (ui::lookupName(root) == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (Gtk::Widget* found = findByName(*child, name)) return found;
    return nullptr;
}

Gtk::Window* shownWindowNamed(std::string_view name) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (window->get_name().raw() == name && window->get_visible()) return window;
    return nullptr;
}

std::string menuItemAction(GMenuModel* menu, std::string_view label) {
    const int count = g_menu_model_get_n_items(menu);
    for (int i = 0; i < count; ++i) {
        gchar* itemLabel = nullptr;
        gchar* itemAction = nullptr;
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &itemLabel);
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &itemAction);
        std::string found = itemLabel && itemAction && itemLabel == label ? itemAction : "";
        g_free(itemLabel);
        g_free(itemAction);
        if (!found.empty()) return found;
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (GMenuModel* inner = g_menu_model_get_item_link(menu, i, link)) {
                found = menuItemAction(inner, label);
                g_object_unref(inner);
                if (!found.empty()) return found;
            }
        }
    }
    return "";
}

namespace {

bool renderOnce(Gtk::Widget& window, const std::filesystem::path& file) {
    const int width = window.get_width();
    const int height = window.get_height();
    if (width <= 0 || height <= 0) return false;
    auto paintable = Gtk::WidgetPaintable::create(window);
    auto snapshot = Gtk::Snapshot::create();
    paintable->snapshot(snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj());
    if (!node) return false;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    if (!texture) return false;
    const bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    return saved;
}

}  // namespace

bool renderToPNG(Gtk::Window& window, const std::filesystem::path& file) {
    // A widget paintable draws nothing while its widget waits for a new allocation, which on a
    // busy machine can outlast the caller's settling: try again over the next frames.
    return runUntil([&] { return renderOnce(window, file); }, std::chrono::seconds(5));
}

bool renderToPNG(Gtk::Popover& popover, const std::filesystem::path& file) {
    return runUntil([&] { return popover.get_visible() && renderOnce(popover, file); }, std::chrono::seconds(5));
}

bool pressEscape(Gtk::Widget& widget) {
    bool activated = false;
    // The shortcut may destroy the widget (closing its window): it stays alive until the walk ends.
    GtkWidget* held = GTK_WIDGET(g_object_ref(widget.gobj()));
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    const guint count = g_list_model_get_n_items(controllers);
    for (guint i = 0; i < count && !activated; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
            GListModel* shortcuts = G_LIST_MODEL(controller);
            const guint shortcutCount = g_list_model_get_n_items(shortcuts);
            for (guint j = 0; j < shortcutCount && !activated; ++j) {
                auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, j));
                char* trigger = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
                if (std::strcmp(trigger, "Escape") == 0)
                    activated =
                        gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE,
                                                     held, gtk_shortcut_get_arguments(shortcut));
                g_free(trigger);
                g_object_unref(shortcut);
            }
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    g_object_unref(held);
    return activated;
}

bool pressKey(Gtk::Widget& focus, const char* trigger) {
    GtkShortcutTrigger* pressed = gtk_shortcut_trigger_parse_string(trigger);
    if (!pressed) return false;
    bool handled = false;
    // A shortcut may destroy what it is delivered to (closing its window): each stays alive
    // until its walk ends.
    GtkWidget* held = GTK_WIDGET(g_object_ref(focus.gobj()));
    while (held) {
        GListModel* controllers = gtk_widget_observe_controllers(held);
        const guint count = g_list_model_get_n_items(controllers);
        for (guint i = 0; i < count && !handled; ++i) {
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            // Local shortcuts only: a window's shortcut manager runs the managed ones of its
            // widgets (its own two controllers hold them), each for the widget it belongs to.
            const char* name = gtk_event_controller_get_name(controller);
            const bool manager = name && std::strncmp(name, "gtk-shortcut-manager-", 21) == 0;
            if (GTK_IS_SHORTCUT_CONTROLLER(controller) && !manager &&
                gtk_shortcut_controller_get_scope(GTK_SHORTCUT_CONTROLLER(controller)) == GTK_SHORTCUT_SCOPE_LOCAL) {
                GListModel* shortcuts = G_LIST_MODEL(controller);
                const guint shortcutCount = g_list_model_get_n_items(shortcuts);
                for (guint j = 0; j < shortcutCount && !handled; ++j) {
                    auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, j));
                    if (gtk_shortcut_trigger_equal(gtk_shortcut_get_trigger(shortcut), pressed))
                        handled = gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut),
                                                               GTK_SHORTCUT_ACTION_EXCLUSIVE, held,
                                                               gtk_shortcut_get_arguments(shortcut));
                    g_object_unref(shortcut);
                }
            }
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        GtkWidget* parent = handled || GTK_IS_WINDOW(held) ? nullptr : gtk_widget_get_parent(held);
        if (parent) g_object_ref(parent);
        g_object_unref(held);
        held = parent;
    }
    g_object_unref(pressed);
    return handled;
}

}  // namespace quillary::ui::testing
