// The peer of the application's start-up: the least a gtkmm + libadwaita program does to show a
// window of the library window's default size with a header bar and a label. It prints "first
// frame" when its first frame is drawn, then its VmRSS and VmHWM in KiB a second later
// ("memory RSS HWM"), and runs until it is ended.

#include <adwaita.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace {

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

void drawn(GdkFrameClock* clock, gpointer data) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&drawn), data);
    std::printf("first frame\n");
    std::fflush(stdout);
    Glib::signal_timeout().connect_once(
        [] {
            std::printf("memory %ld %ld\n", statusKiB("VmRSS:"), statusKiB("VmHWM:"));
            std::fflush(stdout);
        },
        1000);
}

}  // namespace

int main(int argc, char** argv) {
    auto app = Gtk::Application::create("app.quillary.MinimalWindow", Gio::Application::Flags::NON_UNIQUE);
    app->signal_startup().connect([] { adw_init(); });
    app->signal_activate().connect([&app] {
        auto* window = new Gtk::Window();
        window->set_default_size(1120, 800);
        window->set_title("Minimal");
        window->set_titlebar(*Gtk::make_managed<Gtk::HeaderBar>());
        window->set_child(*Gtk::make_managed<Gtk::Label>("Loading Library…"));
        app->add_window(*window);
        window->signal_realize().connect([window] {
            g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())), "after-paint", G_CALLBACK(&drawn),
                             nullptr);
        });
        window->present();
    });
    return app->run(argc, argv);
}
