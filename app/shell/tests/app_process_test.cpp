// The application as processes: started with temporary XDG folders under the test's own session
// bus and display, quit through its "quit" action (what Ctrl+Q activates) over D-Bus, and a second
// `quillary FILE…` handing its files to the running instance.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::shell::app_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeProcessTestPDF(const fs::path& path, const char* title) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title);
    cairo_t* context = cairo_create(surface);
    cairo_move_to(context, 40, 80);
    cairo_set_font_size(context, 24);
    cairo_show_text(context, title);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !g_getenv("DISPLAY")) {
            GTEST_SKIP() << "needs dbus-run-session -- xvfb-run -a";
        }
        fs::create_directories(data_);
        fs::create_directories(config_);
        fs::create_directories(files_);
        // A session bus of its own, so no other test's instance answers for the application's name.
        GError* error = nullptr;
        const char* daemon[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        bus_ = g_subprocess_newv(daemon, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        ASSERT_TRUE(bus_) << (error ? error->message : "");
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
        char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        ASSERT_TRUE(address) << (error ? error->message : "");
        busAddress_ = address;
        g_free(address);
    }
    void TearDown() override {
        for (GSubprocess* process : running_) {
            g_subprocess_force_exit(process);
            g_subprocess_wait(process, nullptr, nullptr);
            g_object_unref(process);
        }
        if (bus_) {
            g_subprocess_force_exit(bus_);
            g_subprocess_wait(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

    // Starts `quillary` with the test's folders; its output goes to a log file of its own.
    GSubprocess* start(const std::vector<std::string>& arguments, const std::string& logName) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data_.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", config_.c_str(), TRUE);
        // Software GL under a loaded virtual display makes the first frame slow; cairo draws the same.
        g_subprocess_launcher_setenv(launcher, "GSK_RENDERER", "cairo", TRUE);
        g_subprocess_launcher_setenv(launcher, "GTK_A11Y", "none", TRUE);
        g_subprocess_launcher_set_cwd(launcher, files_.c_str());
        const fs::path log = folder_.path() / logName;
        logs_.push_back(log);
        g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
        g_subprocess_launcher_set_stderr_file_path(launcher, nullptr);
        g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
        std::vector<const char*> argv{QUILLARY_EXECUTABLE};
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        EXPECT_TRUE(process) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (process) running_.push_back(process);
        return process;
    }

    // Waits for the process to end; its exit status, or -1 when it did not end in time.
    int finish(GSubprocess* process, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (g_subprocess_get_identifier(process) == nullptr) break;
            std::this_thread::sleep_for(100ms);
        }
        if (g_subprocess_get_identifier(process) != nullptr) return -1;
        g_subprocess_wait(process, nullptr, nullptr);
        std::erase(running_, process);
        const int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -2;
        g_object_unref(process);
        return status;
    }

    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return done();
    }

    // Activates the running instance's "quit" action, as Ctrl+Q does.
    bool quitRunningInstance() {
        GError* error = nullptr;
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(busAddress_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!bus) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "app.quillary.Quillary", "/app/quillary/Quillary", "org.gtk.Actions",
                                        "Activate", g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        g_object_unref(bus);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    GDBusConnection* connectBus() {
        GError* error = nullptr;
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(busAddress_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!bus) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return bus;
    }

    // Runs a loop of its own until `finished` is set by what `begin` starts; the limit only
    // guards against a fault that never finishes.
    static bool runLoopUntil(const std::function<void(GMainLoop*, bool&)>& begin, std::chrono::seconds limit = 90s) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        bool finished = false;
        begin(loop, finished);
        GSource* guard = g_timeout_source_new_seconds(static_cast<guint>(limit.count()));
        g_source_set_callback(
            guard,
            +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(guard, context);
        if (!finished) g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);
        // Whatever `begin` attached goes with the context.
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return finished;
    }

    // Waits until the application's name has an owner on the test's bus.
    bool waitForInstance(GDBusConnection* bus) {
        struct Watch {
            GMainLoop* loop;
            bool* finished;
            guint id = 0;
        };
        Watch watch{nullptr, nullptr};
        const bool owned = runLoopUntil([&](GMainLoop* loop, bool& finished) {
            watch.loop = loop;
            watch.finished = &finished;
            watch.id = g_bus_watch_name_on_connection(
                bus, "app.quillary.Quillary", G_BUS_NAME_WATCHER_FLAGS_NONE,
                +[](GDBusConnection*, const char*, const char*, gpointer data) {
                    auto* seen = static_cast<Watch*>(data);
                    *seen->finished = true;
                    g_main_loop_quit(seen->loop);
                },
                nullptr, &watch, nullptr);
        });
        g_bus_unwatch_name(watch.id);
        return owned;
    }

    // Waits for the process to end; its exit status, or -1 when the guard ran out first.
    int waitForExit(GSubprocess* process) {
        struct Wait {
            GMainLoop* loop;
            bool* finished;
        };
        Wait wait{nullptr, nullptr};
        const bool ended = runLoopUntil([&](GMainLoop* loop, bool& finished) {
            wait = {loop, &finished};
            g_subprocess_wait_async(
                process, nullptr,
                +[](GObject*, GAsyncResult*, gpointer data) {
                    auto* waited = static_cast<Wait*>(data);
                    *waited->finished = true;
                    g_main_loop_quit(waited->loop);
                },
                &wait);
        });
        if (!ended) return -1;
        std::erase(running_, process);
        const int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -2;
        g_object_unref(process);
        return status;
    }

    // The windows the running instance has, as GtkApplication exports them on the bus
    // (…/window/<number>), once it has handled every message sent to it before.
    static std::vector<std::string> exportedWindows(GDBusConnection* bus) {
        GError* error = nullptr;
        // GDBus answers an introspection on its own thread at once; the application's actions are
        // listed on its main thread, after the launches and activations queued there before.
        GVariant* listed =
            g_dbus_connection_call_sync(bus, "app.quillary.Quillary", "/app/quillary/Quillary", "org.gtk.Actions",
                                        "List", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        if (!listed) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return {};
        }
        g_variant_unref(listed);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "app.quillary.Quillary", "/app/quillary/Quillary/window", "org.freedesktop.DBus.Introspectable",
            "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return {};
        }
        const char* xml = nullptr;
        g_variant_get(reply, "(&s)", &xml);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        std::vector<std::string> windows;
        for (GDBusNodeInfo** child = node ? node->nodes : nullptr; child && *child; ++child)
            windows.push_back((*child)->path);
        if (node) g_dbus_node_info_unref(node);
        g_variant_unref(reply);
        std::sort(windows.begin(), windows.end());
        return windows;
    }

    // Activates one of the running instance's application actions, as its accelerator does.
    static bool activateAction(GDBusConnection* bus, const char* name) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "app.quillary.Quillary", "/app/quillary/Quillary", "org.gtk.Actions",
                                        "Activate", g_variant_new("(sava{sv})", name, nullptr, nullptr), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    fs::path libraryFile() const { return data_ / "Quillary" / "library.sqlite"; }
    std::vector<std::string> storedTitles() const {
        std::vector<std::string> titles;
        try {
            catalog::CatalogDatabase database(data_ / "Quillary");
            for (const catalog::Book& book : database.load().books) titles.push_back(book.title);
        } catch (const std::exception&) {
            return {"<unreadable>"};
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    std::string logs() const {
        std::string text;
        for (const fs::path& log : logs_) {
            std::ifstream file(log);
            std::stringstream content;
            content << file.rdbuf();
            text += content.str();
        }
        return text;
    }

    test_support::TemporaryFolder folder_{"quillary-process"};
    const fs::path data_ = folder_.path() / "data";
    const fs::path config_ = folder_.path() / "config";
    const fs::path files_ = folder_.path() / "files";
    std::vector<GSubprocess*> running_;
    std::vector<fs::path> logs_;
    GSubprocess* bus_ = nullptr;
    std::string busAddress_;
};

TEST_F(AppProcessTest, FirstStartSecondProcessFilesAndSecondStartShareOneLibrary) {
    writeProcessTestPDF(files_ / "a.pdf", "Alpha");
    writeProcessTestPDF(files_ / "b.pdf", "Beta");
    writeProcessTestPDF(files_ / "c.pdf", "Gamma");

    // A first start makes the library in the XDG data folder and loads it, empty.
    GSubprocess* first = start({}, "first.log");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor([&] { return fs::exists(libraryFile()); })) << logs();
    EXPECT_TRUE(storedTitles().empty());

    // A second process hands its files (relative names) to the running one and exits.
    GSubprocess* opener = start({"a.pdf", "b.pdf"}, "opener.log");
    ASSERT_TRUE(opener);
    EXPECT_EQ(finish(opener), 0) << logs();
    ASSERT_TRUE(waitFor([&] { return storedTitles().size() == 2; })) << logs();
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Alpha", "Beta"}));

    // Quitting saves and ends the process.
    ASSERT_TRUE(quitRunningInstance());
    EXPECT_EQ(finish(first), 0) << logs();

    // A second start opens the same library: a file opened into it joins the two books.
    GSubprocess* second = start({}, "second.log");
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitFor([&] {
        GSubprocess* more = start({"c.pdf"}, "more.log");
        return more && finish(more) == 0;
    }));
    ASSERT_TRUE(waitFor([&] { return storedTitles().size() == 3; })) << logs();
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    ASSERT_TRUE(quitRunningInstance());
    EXPECT_EQ(finish(second), 0) << logs();

    const std::string output = logs();
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

TEST_F(AppProcessTest, ASecondLaunchPresentsTheRunningWindowAndNewWindowOpensAnother) {
    GDBusConnection* bus = connectBus();
    ASSERT_TRUE(bus);
    GSubprocess* first = start({}, "first.log");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForInstance(bus)) << logs();
    // Its main thread answers once start-up, and with it the first window, is done.
    const std::vector<std::string> windows = exportedWindows(bus);
    ASSERT_EQ(windows.size(), 1u) << logs();

    // `quillary` again, on the same session bus: it hands the launch over and ends, and the
    // running instance presents the window it has instead of opening a second.
    GSubprocess* again = start({}, "again.log");
    ASSERT_TRUE(again);
    EXPECT_EQ(waitForExit(again), 0) << logs();
    EXPECT_EQ(exportedWindows(bus), windows) << logs();

    // "New Window" (Ctrl+N) opens another on purpose.
    ASSERT_TRUE(activateAction(bus, "new-window"));
    EXPECT_EQ(exportedWindows(bus).size(), 2u) << logs();

    ASSERT_TRUE(activateAction(bus, "quit"));
    EXPECT_EQ(waitForExit(first), 0) << logs();
    g_object_unref(bus);
    const std::string output = logs();
    EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

}  // namespace
}  // namespace quillary::shell::app_process_test
