#include "app/shell/quillary_app.h"

#include <giomm/simpleaction.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include "app/library_store/library_store.h"
#include "app/shell/library_window.h"
#include "app/shell/slots.h"
#include "app/shell/window_lookup.h"
#include "base/async/attempt.h"
#include "base/async/job_now.h"
#include "base/log.h"
#include "platform/settings/user_defaults.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

namespace {
constexpr log::Domain shellLog("shell");
}  // namespace

QuillaryApp::QuillaryApp() : Gtk::Application(applicationID, Gio::Application::Flags::HANDLES_OPEN) {}

Glib::RefPtr<QuillaryApp> QuillaryApp::create() { return Glib::make_refptr_for_instance(new QuillaryApp()); }

GLibMainExecutor& QuillaryApp::processMainExecutor() {
    // Lives as long as the process: the store and the controller input run on it to the end.
    static GLibMainExecutor* processMain = new GLibMainExecutor();
    return *processMain;
}

void QuillaryApp::on_startup() {
    Gtk::Application::on_startup();
    // gtkmm cannot derive from AdwApplication: adw_init gives libadwaita's style manager instead.
    ui::initialize();
    main_ = &processMainExecutor();
    // Before the store, whose background measuring of web books asks the shared renderer.
    if (shellSlots().webPagePreviews.isFilled()) {
        try {
            shellSlots().webPagePreviews(*main_);
        } catch (const std::exception&) {
            // Without the page scripts web books stay unmeasured and without previews; the rest works.
            log::caught(shellLog, log::Level::warning, "The web page previews could not start");
        }
    }
    // The person's own library: "Quillary" in the XDG data folder, made by the first load. It
    // syncs when the cloud sync slot is filled (the build's scope, the slot's controller).
    const bool syncs = shellSlots().cloudSync.isFilled();
    library_store::CloudFactory cloudFactory =
        [syncs](library_store::LibraryStore& store) -> std::shared_ptr<library_store::LibraryCloudService> {
        return syncs ? shellSlots().cloudSync(store) : nullptr;
    };
    auto library = std::make_shared<library_store::LibraryStore>(
        std::nullopt, syncs, cloud_sync::CloudSyncScope(), std::move(cloudFactory),
        library_store::StoreEnvironment{*main_, UserDefaults::standard(),
                                        std::make_shared<document_import::DocumentServices>()});
    scenes_ = std::make_unique<AppScenes>(std::move(library), *main_, appHooks());
    // The window settings follow every writer, the settings form among them.
    LibraryDefaults::shared().follow(*main_);

    auto quit = Gio::SimpleAction::create("quit");
    quit->signal_activate().connect([this](const Glib::VariantBase&) { quitSaving(); });
    add_action(quit);
    set_accel_for_action("app.quit", "<Control>q");

    auto newWindow = Gio::SimpleAction::create("new-window");
    newWindow->signal_activate().connect([this](const Glib::VariantBase&) {
        if (scenes_ && !quitting_) openLibraryWindow();
    });
    add_action(newWindow);
    set_accel_for_action("app.new-window", "<Control>n");

    // Open while a settings view fills its slot: one Settings window, brought to the front when
    // asked again, with the form's own header bar and the size the form asks for.
    auto preferences = Gio::SimpleAction::create("preferences");
    preferences->set_enabled(shellSlots().readingSettingsView.isFilled());
    preferences->signal_activate().connect([this](const Glib::VariantBase&) { showSettings(); });
    add_action(preferences);
    set_accel_for_action("app.preferences", "<Control>comma");

    if (shellSlots().bookCommands.isFilled()) shellSlots().bookCommands(*this, scenes_->library());
}

bool QuillaryApp::dbus_register_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                      const Glib::ustring& objectPath) {
    if (!Gtk::Application::dbus_register_vfunc(connection, objectPath)) return false;
    if (shellSlots().automation.isFilled())
        automationExport_ = shellSlots().automation(*this, connection->gobj(), objectPath.raw());
    return true;
}

void QuillaryApp::dbus_unregister_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                        const Glib::ustring& objectPath) {
    automationExport_.reset();
    Gtk::Application::dbus_unregister_vfunc(connection, objectPath);
}

void QuillaryApp::showSettings() {
    if (!scenes_ || quitting_ || !shellSlots().readingSettingsView.isFilled()) return;
    if (settingsWindow_) {
        settingsWindow_->present();
        return;
    }
    auto* settings = new Gtk::Window();
    settings->set_name("settings");
    settings->set_title(ui::text("Settings"));
    // The form's header bar stands in the title bar's place.
    auto* noTitleBar = Gtk::make_managed<Gtk::Box>();
    noTitleBar->set_visible(false);
    settings->set_titlebar(*noTitleBar);
    // Not one of the application's windows: closing the last library window still quits.
    if (Gtk::Window* active = get_active_window()) settings->set_transient_for(*active);
    settingsWindow_ = settings;
    Gtk::Widget* content = shellSlots().readingSettingsView(scenes_->library(), [settings] { settings->close(); });
    if (content) {
        int width = -1;
        int height = -1;
        content->get_size_request(width, height);
        settings->set_default_size(width, height);
        settings->set_child(*content);
    }
    settings->signal_hide().connect([this, settings] {
        if (settingsWindow_ == settings) settingsWindow_ = nullptr;
        // Not inside the window's own handler.
        Glib::signal_idle().connect_once([settings] { delete settings; });
    });
    settings->present();
}

LibraryWindow& QuillaryApp::openLibraryWindow() {
    LibraryWindow& made =
        LibraryWindow::create(*this, scenes_->library(), LibraryDefaults::shared(), *main_, shellSlots());
    Gtk::Window& window = made.window();
    window.property_is_active().signal_changed().connect([this] { windowActivityChanged(); });
    window.signal_close_request().connect(
        [this, &window] {
            if (get_windows().size() <= 1 && get_windows().front() == &window) lastWindowClosing();
            return false;
        },
        false);
    logFirstFrames(window);
    window.present();
    // Each window starts its own load; on a loaded store it returns at once.
    auto load = scenes_->windowLoad();
    (void)load;
    return made;
}

void QuillaryApp::logFirstFrames(Gtk::Window& window) {
    static bool logged = false;
    if (logged) return;
    logged = true;
    // Start-up is measured to these two frames of the first window: its first frame, and its
    // first one drawn with the library ready.
    window.signal_realize().connect(
        [this, &window] {
            GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
            if (!clock) return;
            struct Watch {
                QuillaryApp* app;
                bool first = true;
                gulong handler = 0;
            };
            auto* watch = new Watch{this};
            watch->handler = g_signal_connect_data(
                clock, "after-paint",
                G_CALLBACK(+[](GdkFrameClock* painted, gpointer data) {
                    auto* watch = static_cast<Watch*>(data);
                    if (watch->first) {
                        watch->first = false;
                        log::debug(shellLog, "First frame drawn", {log::operation("startUp")});
                    }
                    if (!watch->app->scenes_ || !watch->app->scenes_->library().isReady().get()) return;
                    log::debug(shellLog, "First frame drawn with the library ready", {log::operation("startUp")});
                    g_signal_handler_disconnect(painted, watch->handler);
                }),
                watch, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
        },
        false);
}

void QuillaryApp::on_activate() {
    if (!scenes_ || quitting_) return;
    // Starting Quillary again brings its library forward; "New Window" opens another on purpose.
    const std::vector<Gtk::Window*> windows = libraryWindows(gobj());
    if (!windows.empty()) {
        windows.front()->present();
        return;
    }
    openLibraryWindow();
}

void QuillaryApp::on_open(const type_vec_files& files, const Glib::ustring&) {
    if (!scenes_ || quitting_) return;
    std::vector<URL> urls;
    for (const auto& file : files) {
        if (auto url = URL::parse(file->get_uri())) urls.push_back(std::move(*url));
    }
    // GTK calls this on the main executor's thread, outside its jobs.
    runAsJobNow(*main_, [&] { deliverOpenedURLs(appHooks(), urls); });
    // A launch with files opens a window too.
    if (get_windows().empty()) openLibraryWindow();
}

void QuillaryApp::windowActivityChanged() {
    if (!scenes_ || quitting_) return;
    bool anyActive = false;
    for (Gtk::Window* window : get_windows()) anyActive = anyActive || window->is_active();
    scenes_->phaseChanged(phaseOfWindows(anyActive));
}

void QuillaryApp::lastWindowClosing() {
    if (!scenes_ || quitting_) return;
    quitting_ = true;
    waitForSave(scenes_->quit());
}

void QuillaryApp::quitSaving() {
    if (!scenes_ || quitting_) return;
    quitting_ = true;
    waitForSave(scenes_->quit());
    for (Gtk::Window* window : get_windows()) window->close();
}

void QuillaryApp::waitForSave(TaskHandle<void> saving) {
    // The process lives on while the application is held, after its last window has gone.
    hold();
    auto waiting = spawn(*main_, [this, saving]() -> Task<void> {
        // The save tells the person of its own failures; one that still comes out of it is a
        // fault of ours, and the process ends all the same.
        const Outcome<void> saved = co_await attempt(saving);
        if (!saved) {
            log::failure(shellLog, log::Level::warning, "Saving before quitting failed", saved.error(),
                         {log::operation("quit")});
        }
        release();
    });
    (void)waiting;
}

}  // namespace quillary::shell
