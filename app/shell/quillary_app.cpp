#include "app/shell/quillary_app.h"

#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace quillary::shell {

QuillaryApp::QuillaryApp() : Gtk::Application(applicationID, Gio::Application::Flags::DEFAULT_FLAGS) {}

Glib::RefPtr<QuillaryApp> QuillaryApp::create() { return Glib::make_refptr_for_instance(new QuillaryApp()); }

void QuillaryApp::on_activate() {
    // A second activation brings the existing window forward instead of opening another.
    if (auto* existing = get_active_window()) {
        existing->present();
        return;
    }
    auto* window = new Gtk::Window();
    window->set_title("Quillary");
    window->set_default_size(defaultWidth, defaultHeight);
    auto* placeholder = Gtk::make_managed<Gtk::Label>("Quillary");
    placeholder->add_css_class("title-1");
    window->set_child(*placeholder);
    add_window(*window);
    window->signal_hide().connect([window] { delete window; });
    window->present();
}

}  // namespace quillary::shell
