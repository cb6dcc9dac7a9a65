#include "platform/ui/alerts.h"

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <memory>

#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::ui {

PresentedValue PresentedValue::of(Property<bool>& value) {
    return {[&value] { return value.get(); },
            [&value](std::function<void()> changed) {
                return value.observe([changed = std::move(changed)](const bool&) { changed(); });
            },
            [&value] { value = false; }};
}

namespace {

// The details of an alert: selectable, wrapped, scrolled once taller than half the parent.
Gtk::Widget* alertDetails(const std::string& text, Gtk::Window& parent) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_name("alert-details");
    setPlainText(*label, text);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_yalign(0);
    label->set_selectable(true);
    // Focus stays on the buttons; a selectable label would select all of itself on focus.
    label->set_focusable(false);
    auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrolled->set_name("alert-details-scroll");
    scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scrolled->set_propagate_natural_height(true);
    int defaultWidth = 0;
    int parentHeight = parent.get_height();
    if (parentHeight <= 0) parent.get_default_size(defaultWidth, parentHeight);
    scrolled->set_max_content_height(std::max(120, parentHeight / 2));
    scrolled->set_child(*label);
    scrolled->add_css_class("card");
    label->set_margin(12);
    return scrolled;
}

struct AlertPresenter {
    Gtk::Window* parent = nullptr;
    PresentedValue value;
    std::function<Alert()> make;
    AdwMessageDialog* dialog = nullptr;
    std::vector<std::function<void()>> actions;

    void sync() {
        if (value.isPresented() && !dialog) show();
        if (!value.isPresented() && dialog) close();
    }

    void show() {
        Alert alert = make();
        if (alert.buttons.empty()) alert.buttons.push_back({text("OK"), ButtonRole::suggested, {}});
        auto* widget = adw_message_dialog_new(parent->gobj(), alert.title.c_str(), nullptr);
        dialog = ADW_MESSAGE_DIALOG(widget);
        gtk_widget_set_name(widget, "alert");
        // The body is plain text: a title quoted in it is never markup.
        adw_message_dialog_set_body_use_markup(dialog, FALSE);
        adw_message_dialog_set_body(dialog, alert.message.c_str());
        Gtk::Widget* extra = alert.extraChild ? alert.extraChild() : nullptr;
        if (!alert.details.empty()) {
            Gtk::Widget* details = alertDetails(alert.details, *parent);
            if (extra) {
                auto* both = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
                both->append(*details);
                both->append(*extra);
                extra = both;
            } else {
                extra = details;
            }
        }
        if (extra) adw_message_dialog_set_extra_child(dialog, extra->gobj());
        actions.clear();
        for (const AlertButton& button : alert.buttons) actions.push_back(button.action);
        // GNOME's order: Cancel first, the action last. The ids keep the model's order.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < alert.buttons.size(); ++i)
            if (alert.buttons[i].role == ButtonRole::cancel) order.push_back(i);
        for (std::size_t i = 0; i < alert.buttons.size(); ++i)
            if (alert.buttons[i].role != ButtonRole::cancel) order.push_back(i);
        // Escape answers the cancel button; without one it answers nothing (and still dismisses).
        std::string closeResponse = "dismiss";
        for (const std::size_t i : order) {
            const AlertButton& button = alert.buttons[i];
            const std::string id = "response" + std::to_string(i);
            adw_message_dialog_add_response(dialog, id.c_str(), button.label.c_str());
            if (button.role == ButtonRole::destructive)
                adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
            if (button.role == ButtonRole::suggested) {
                adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_SUGGESTED);
                adw_message_dialog_set_default_response(dialog, id.c_str());
            }
            if (button.role == ButtonRole::cancel) closeResponse = id;
        }
        adw_message_dialog_set_close_response(dialog, closeResponse.c_str());
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        if (!value.dismiss) {
            // Escape ("window.close") and the window manager's close go through close-request;
            // stopping it there leaves the dialog up. A button closes it through the same request,
            // so answered() destroys the dialog after a button.
            g_signal_connect(dialog, "close-request",
                             G_CALLBACK(+[](GtkWindow*, gpointer) -> gboolean { return TRUE; }), nullptr);
        }
        g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog* d, const char* response, gpointer self) {
                             static_cast<AlertPresenter*>(self)->answered(d, response);
                         }),
                         this);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    void answered(AdwMessageDialog* answeredDialog, const char* response) {
        if (answeredDialog != dialog) return;
        dialog = nullptr;
        // A clicked button closes the dialog itself; an answer given otherwise leaves it open, so
        // it is closed after the answer unless it went meanwhile. Before the next frame is drawn:
        // at the idle priority, windows that keep redrawing (a spinner on a slow renderer, whose
        // frames take longer than a frame) would hold it open.
        auto* pending = new gpointer(answeredDialog);
        g_object_add_weak_pointer(G_OBJECT(answeredDialog), pending);
        Glib::signal_idle().connect_once(
            [pending] {
                if (*pending) {
                    g_object_remove_weak_pointer(G_OBJECT(*pending), pending);
                    if (gtk_widget_get_visible(GTK_WIDGET(*pending))) gtk_window_destroy(GTK_WINDOW(*pending));
                }
                delete pending;
            },
            G_PRIORITY_HIGH_IDLE);
        const std::string id = response ? response : "";
        std::function<void()> action;
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (id == "response" + std::to_string(i)) action = actions[i];
        if (action) action();
        if (!value.isPresented()) return;
        if (value.dismiss) {
            value.dismiss();
        } else {
            // A derived value the answer left presented: the alert stays.
            sync();
        }
    }

    void close() {
        auto* closing = dialog;
        dialog = nullptr;
        g_signal_handlers_disconnect_by_data(closing, this);
        gtk_window_destroy(GTK_WINDOW(closing));
    }
};

struct SheetPresenter {
    Gtk::Window* parent = nullptr;
    PresentedValue value;
    SheetOptions options;
    std::function<Gtk::Widget*(std::function<void()>)> make;
    Gtk::Window* window = nullptr;

    void sync() {
        if (value.isPresented() && !window) show();
        if (!value.isPresented() && window) close();
    }

    void show() {
        window = new Gtk::Window();
        window->set_name("sheet");
        window->set_title(options.title);
        window->set_modal(true);
        window->set_transient_for(*parent);
        if (options.ownHeaderBar) {
            // An empty title bar: the content's header bar takes its place.
            auto* none = Gtk::make_managed<Gtk::Box>();
            none->set_visible(false);
            window->set_titlebar(*none);
        }
        Gtk::Widget* content = make([this] { dismissed(); });
        int width = options.width;
        int height = options.height;
        if (content && (width == SheetOptions::contentSize || height == SheetOptions::contentSize)) {
            int requestedWidth = -1;
            int requestedHeight = -1;
            content->get_size_request(requestedWidth, requestedHeight);
            if (width == SheetOptions::contentSize) width = requestedWidth;
            if (height == SheetOptions::contentSize) height = requestedHeight;
        }
        window->set_default_size(width, height);
        if (content) window->set_child(*content);
        auto shortcuts = Gtk::ShortcutController::create();
        shortcuts->add_shortcut(
            Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                  Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                      dismissed();
                                      return true;
                                  })));
        window->add_controller(shortcuts);
        window->signal_close_request().connect(
            [this] {
                dismissed();
                return true;
            },
            false);
        window->present();
    }

    // Any dismissal: the value is cleared, and the sheet goes with it.
    void dismissed() {
        if (value.isPresented()) value.dismiss();
        if (window) close();
    }

    void close() {
        Gtk::Window* closing = window;
        window = nullptr;
        closing->hide();
        // Not inside the window's own signal handlers, where a dismissal may come from.
        Glib::signal_idle().connect_once([closing] { delete closing; });
    }
};

}  // namespace

void bindAlert(Gtk::Window& parent, PresentedValue value, std::function<Alert()> make) {
    auto presenter = std::make_shared<AlertPresenter>();
    presenter->parent = &parent;
    presenter->value = std::move(value);
    presenter->make = std::move(make);
    Subscription subscription = presenter->value.observe([presenter] { presenter->sync(); });
    keepWithWidget(parent,
                   Subscription([presenter, s = std::make_shared<Subscription>(std::move(subscription))]() mutable {
                       s->reset();
                       if (presenter->dialog) presenter->close();
                   }));
    presenter->sync();
}

void bindSheet(Gtk::Window& parent, PresentedValue value, SheetOptions options,
               std::function<Gtk::Widget*(std::function<void()> dismiss)> make) {
    auto presenter = std::make_shared<SheetPresenter>();
    presenter->parent = &parent;
    presenter->value = std::move(value);
    presenter->options = std::move(options);
    presenter->make = std::move(make);
    Subscription subscription = presenter->value.observe([presenter] { presenter->sync(); });
    keepWithWidget(parent,
                   Subscription([presenter, s = std::make_shared<Subscription>(std::move(subscription))]() mutable {
                       s->reset();
                       if (presenter->window) presenter->close();
                   }));
    presenter->sync();
}

}  // namespace quillary::ui
