#pragma once

// The application as real processes on a session bus of the test's own (a dbus-daemon it starts),
// with temporary XDG folders: `quillary` (or any program) started with the bus's address, its
// output in files, and waits that run a loop of their own with a guard against a hang (never a
// timed assertion). The shell's process tests and the automation's use it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"

namespace quillary::shell::testing {

inline constexpr const char* applicationBusName = "app.quillary.Quillary";
inline constexpr const char* applicationObjectPath = "/app/quillary/Quillary";

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Runs a loop of its own until `finished` is set by what `begin` starts; the guard only stops a
// fault that never finishes. Whatever `begin` attached goes with the loop's context.
inline bool runLoopUntil(const std::function<void(GMainLoop*, bool&)>& begin,
                         std::chrono::seconds guard = std::chrono::seconds(120)) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    bool finished = false;
    begin(loop, finished);
    GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(guard.count()));
    g_source_set_callback(
        timeout,
        +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(timeout, context);
    if (!finished) g_main_loop_run(loop);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return finished;
}

// A session bus of the test's own, ended with this object: the application is one instance per
// session bus, so no other test's instance answers for its name.
class SessionBus {
public:
    SessionBus() = default;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus() {
        if (!daemon_) return;
        g_subprocess_force_exit(daemon_);
        g_subprocess_wait(daemon_, nullptr, nullptr);
        g_object_unref(daemon_);
    }

    // Starts the daemon; a fatal failure of the test when it does not start.
    void start() {
        GError* error = nullptr;
        const char* daemon[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        daemon_ = g_subprocess_newv(daemon, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        ASSERT_TRUE(daemon_) << (error ? error->message : "");
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        ASSERT_TRUE(address) << (error ? error->message : "");
        address_ = address;
        g_free(address);
    }
    const std::string& address() const { return address_; }

    // A connection of the caller's own to the bus (to unref), or nullptr with a failure of the test.
    GDBusConnection* connect() const {
        GError* error = nullptr;
        GDBusConnection* connection =
            g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!connection) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return connection;
    }

private:
    GSubprocess* daemon_ = nullptr;
    std::string address_;
};

// The process id of the connection `uniqueName` on `bus`, or 0.
inline guint32 connectionProcess(GDBusConnection* bus, const char* uniqueName) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", uniqueName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 process = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &process);
        g_variant_unref(reply);
    }
    return process;
}

// Waits until the application's name has an owner on `bus`; with `owner`, until that process owns
// it (an instance that has just ended may still hold it, or a later one take it first).
inline bool waitForApplication(GDBusConnection* bus, GSubprocess* owner = nullptr) {
    struct Watch {
        GMainLoop* loop;
        bool* finished;
        guint32 owner;
    };
    const char* identifier = owner ? g_subprocess_get_identifier(owner) : nullptr;
    Watch watch{nullptr, nullptr, identifier ? static_cast<guint32>(std::stoul(identifier)) : 0};
    guint id = 0;
    const bool owned = runLoopUntil([&](GMainLoop* loop, bool& finished) {
        watch.loop = loop;
        watch.finished = &finished;
        id = g_bus_watch_name_on_connection(
            bus, applicationBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection* connection, const char*, const char* uniqueName, gpointer data) {
                auto* seen = static_cast<Watch*>(data);
                if (seen->owner != 0 && connectionProcess(connection, uniqueName) != seen->owner) return;
                *seen->finished = true;
                g_main_loop_quit(seen->loop);
            },
            nullptr, &watch, nullptr);
    });
    g_bus_unwatch_name(id);
    return owned;
}

inline bool applicationOwnsName(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", applicationBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// Activates one of the running instance's application actions, as its accelerator does ("quit"
// is Ctrl+Q); a failure of the test when the call fails.
inline bool activateAction(GDBusConnection* bus, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, applicationBusName, applicationObjectPath, "org.gtk.Actions",
                                                  "Activate", g_variant_new("(sava{sv})", name, nullptr, nullptr),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// The windows the running instance has, as GtkApplication exports them on the bus
// (…/window/<number>), sorted, once it has handled every message sent to it before.
inline std::vector<std::string> exportedWindows(GDBusConnection* bus) {
    GError* error = nullptr;
    // GDBus answers an introspection on its own thread at once; the application's actions are
    // listed on its main thread, after the launches and activations queued there before.
    GVariant* listed =
        g_dbus_connection_call_sync(bus, applicationBusName, applicationObjectPath, "org.gtk.Actions", "List", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
    if (!listed) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    g_variant_unref(listed);
    GVariant* reply =
        g_dbus_connection_call_sync(bus, applicationBusName, (std::string(applicationObjectPath) + "/window").c_str(),
                                    "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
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

// Processes started with the fixture's bus and XDG folders (data_, config_), in its files folder
// (files_); each one's standard output and error in files of its own. Needs a display.
class ProcessBusFixture : public ::testing::Test {
protected:
    struct Started {
        GSubprocess* process = nullptr;
        std::filesystem::path out;
        std::filesystem::path err;
    };
    struct Finished {
        int status = -1;  // -1 when the guard ran out, -2 when it did not exit normally
        std::string out;
        std::string err;
    };

    void SetUp() override {
        if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs xvfb-run -a";
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(config_);
        std::filesystem::create_directories(files_);
        ASSERT_NO_FATAL_FAILURE(bus_.start());
        connection_ = bus_.connect();
        ASSERT_TRUE(connection_);
    }
    void TearDown() override {
        for (Started& process : running_) {
            g_subprocess_force_exit(process.process);
            g_subprocess_wait(process.process, nullptr, nullptr);
            g_object_unref(process.process);
        }
        running_.clear();
        if (connection_) g_object_unref(connection_);
        connection_ = nullptr;
    }

    // Starts the program with the test's bus and folders, in the files folder.
    Started start(const std::vector<std::string>& argv) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data_.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", config_.c_str(), TRUE);
        // Software GL under a loaded virtual display makes the first frame slow; cairo draws the same.
        g_subprocess_launcher_setenv(launcher, "GSK_RENDERER", "cairo", TRUE);
        g_subprocess_launcher_setenv(launcher, "GTK_A11Y", "none", TRUE);
        g_subprocess_launcher_set_cwd(launcher, files_.c_str());
        const int n = static_cast<int>(++started_);
        Started made;
        made.out = folder_.path() / ("out-" + std::to_string(n) + ".txt");
        made.err = folder_.path() / ("err-" + std::to_string(n) + ".txt");
        outputs_.push_back(made.out);
        outputs_.push_back(made.err);
        g_subprocess_launcher_set_stdout_file_path(launcher, made.out.c_str());
        g_subprocess_launcher_set_stderr_file_path(launcher, made.err.c_str());
        std::vector<const char*> arguments;
        for (const std::string& argument : argv) arguments.push_back(argument.c_str());
        arguments.push_back(nullptr);
        GError* error = nullptr;
        made.process = g_subprocess_launcher_spawnv(launcher, arguments.data(), &error);
        g_object_unref(launcher);
        EXPECT_TRUE(made.process) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (made.process) running_.push_back(made);
        return made;
    }
    Started quillary(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), QUILLARY_EXECUTABLE);
        return start(arguments);
    }

    // Waits for the process to end: its status and output.
    Finished finish(const Started& started) {
        struct Wait {
            GMainLoop* loop;
            bool* finished;
        };
        Wait wait{nullptr, nullptr};
        const bool ended = runLoopUntil([&](GMainLoop* loop, bool& finished) {
            wait = {loop, &finished};
            g_subprocess_wait_async(
                started.process, nullptr,
                +[](GObject*, GAsyncResult*, gpointer data) {
                    auto* waited = static_cast<Wait*>(data);
                    *waited->finished = true;
                    g_main_loop_quit(waited->loop);
                },
                &wait);
        });
        Finished result;
        result.out = fileText(started.out);
        result.err = fileText(started.err);
        if (!ended) return result;
        std::erase_if(running_, [&](const Started& s) { return s.process == started.process; });
        result.status =
            g_subprocess_get_if_exited(started.process) ? g_subprocess_get_exit_status(started.process) : -2;
        g_object_unref(started.process);
        return result;
    }
    Finished run(std::vector<std::string> quillaryArguments) { return finish(quillary(std::move(quillaryArguments))); }

    // Until the application's name has an owner; with `owner`, until that process owns it.
    bool waitForInstance(const Started* owner = nullptr) {
        return waitForApplication(connection_, owner ? owner->process : nullptr);
    }
    bool instanceOwnsName() { return applicationOwnsName(connection_); }
    bool quitInstance() { return activateAction(connection_, "quit"); }

    // The output of every process started so far, standard output and error one after the other.
    std::string outputs() const {
        std::string text;
        for (const std::filesystem::path& output : outputs_) text += fileText(output);
        return text;
    }

    test_support::TemporaryFolder folder_{"quillary-process"};
    const std::filesystem::path data_ = folder_.path() / "data";
    const std::filesystem::path config_ = folder_.path() / "config";
    const std::filesystem::path files_ = folder_.path() / "files";
    SessionBus bus_;
    GDBusConnection* connection_ = nullptr;
    std::vector<Started> running_;
    std::vector<std::filesystem::path> outputs_;
    std::size_t started_ = 0;
};

}  // namespace quillary::shell::testing
