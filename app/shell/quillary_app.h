#pragma once

// The application: one running instance per user session through GApplication's own D-Bus name
// (a second `quillary FILE…` hands its files to the running one and exits; a second `quillary`
// presents the frontmost library window, and "New Window", Ctrl+N, opens another). It makes the one
// library store at start-up, publishes it through the hooks, opens library windows and ties the
// windows' activity to saving and syncing. Quitting (Ctrl+Q, or the last window closed) saves,
// and the process ends only once that save and every write before it have finished.

#include <memory>
#include <vector>

#include <gtkmm/application.h>

#include "app/shell/app_scenes.h"
#include "base/async/glib_main_executor.h"
#include "base/async/property.h"

namespace quillary::shell {

class LibraryWindow;

class QuillaryApp : public Gtk::Application {
public:
    static constexpr const char* applicationID = "app.quillary.Quillary";
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 800;

    static Glib::RefPtr<QuillaryApp> create();
    // The process's main executor (GTK's main context), made on first use; what the store, the
    // windows and the slots' fillers run their jobs on. Main thread only.
    static GLibMainExecutor& processMainExecutor();

    // The scenes of the running instance; null before start-up (and in a second instance).
    AppScenes* scenes() { return scenes_.get(); }
    // A new library window, presented; each starts its own load of the store.
    LibraryWindow& openLibraryWindow();
    // Saves, closes every window and lets the process end once the save has finished.
    void quitSaving();
    // The Settings window (app.preferences, Ctrl+comma): the settings form, made anew each
    // time it opens; asked again while open, it comes to the front. Named "settings".
    void showSettings();

protected:
    QuillaryApp();
    void on_startup() override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
    // The automation's objects go on the bus with the application's own, before it owns its name.
    bool dbus_register_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                             const Glib::ustring& objectPath) override;
    void dbus_unregister_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                               const Glib::ustring& objectPath) override;

private:
    void windowActivityChanged();
    void lastWindowClosing();
    void waitForSave(TaskHandle<void> saving);
    // Logs (debug) the first window's first frame, and its first frame with the library ready.
    void logFirstFrames(Gtk::Window& window);

    // Lives as long as the process, as the store that runs on it does (the hooks keep the store).
    GLibMainExecutor* main_ = nullptr;
    std::unique_ptr<AppScenes> scenes_;
    Gtk::Window* settingsWindow_ = nullptr;
    bool quitting_ = false;
    Subscription automationExport_;
};

}  // namespace quillary::shell
