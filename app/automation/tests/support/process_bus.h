/*
 * Runs programs against a private session bus and collects their exit status and output. SetUp
 * starts the bus and connects to it; start then launches a program with that bus's address and
 * notes it in running_, and finish waits for it and takes it off that list. TearDown kills
 * whatever is still listed, so a test may end with programs running. The asynchronous waits,
 * finish and waitForInstance, share runLoopUntil, while the bus calls in instanceOwnsName and
 * quitInstance block.
 */
#pragma once

// Real processes on a session bus of the test's own (a dbus-daemon it starts), with temporary
// XDG folders: `quillary` and `gdbus` started with the bus's address, their output in files, and
// waits that run a loop of their own with a guard against a hang (never a timed assertion).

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

namespace quillary::automation::testing {

// Derived tests use the helpers after SetUp has passed, since start needs busAddress_ and the bus
// queries need connection_.
class ProcessBusFixture : public ::testing::Test {
protected:
    struct Finished {
        int status = -1;  // -1 when the guard ran out, -2 when it did not exit normally
        std::string out;
        std::string err;
    };

    void SetUp() override {
        // GoogleTest still runs TearDown after a skip, which is why bus_ and connection_ are
        // checked for null there.
        if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs xvfb-run -a";
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(config_);
        std::filesystem::create_directories(files_);
        GError* error = nullptr;
        // With --nofork the daemon stays the direct child held in bus_, so TearDown can kill it.
        // --print-address=1 writes the address to standard output, which is the pipe read below.
        const char* daemon[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        bus_ = g_subprocess_newv(daemon, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        ASSERT_TRUE(bus_) << (error ? error->message : "");
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
        // Blocks until the daemon has printed its address, so nothing tries to connect before
        // there is an address to use.
        char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        ASSERT_TRUE(address) << (error ? error->message : "");
        busAddress_ = address;
        g_free(address);
        // A message bus expects a Hello call before other traffic; the MESSAGE_BUS_CONNECTION flag
        // makes GIO send it during this call.
        connection_ =
            g_dbus_connection_new_for_address_sync(busAddress_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        ASSERT_TRUE(connection_) << (error ? error->message : "");
    }
    void TearDown() override {
        // Programs go before the bus, so none of them sees its bus vanish while running. Waiting
        // after the forced exit reaps the process before its reference is dropped.
        for (Started& process : running_) {
            g_subprocess_force_exit(process.process);
            g_subprocess_wait(process.process, nullptr, nullptr);
            g_object_unref(process.process);
        }
        if (connection_) g_object_unref(connection_);
        if (bus_) {
            g_subprocess_force_exit(bus_);
            g_subprocess_wait(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

    // A plain copyable handle. The one reference to process belongs to the entry in running_, and
    // copies returned to a test borrow it.
    struct Started {
        GSubprocess* process = nullptr;
        std::filesystem::path out;
        std::filesystem::path err;
    };

    // Starts the program with the test's bus and folders, in the files folder.
    Started start(const std::vector<std::string>& argv) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        // Overrides the inherited address, so the program talks to the test's bus and not to the
        // desktop session's.
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data_.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", config_.c_str(), TRUE);
        // Cairo rendering needs no GPU, and switching accessibility off keeps GTK from looking for
        // an accessibility bus.
        g_subprocess_launcher_setenv(launcher, "GSK_RENDERER", "cairo", TRUE);
        g_subprocess_launcher_setenv(launcher, "GTK_A11Y", "none", TRUE);
        g_subprocess_launcher_set_cwd(launcher, files_.c_str());
        // Counting up before use gives the first program out-1.txt and err-1.txt, the second
        // out-2.txt and err-2.txt, so output from several programs never mixes.
        const int n = static_cast<int>(++started_);
        Started made;
        made.out = folder_.path() / ("out-" + std::to_string(n) + ".txt");
        made.err = folder_.path() / ("err-" + std::to_string(n) + ".txt");
        g_subprocess_launcher_set_stdout_file_path(launcher, made.out.c_str());
        g_subprocess_launcher_set_stderr_file_path(launcher, made.err.c_str());
        // These pointers borrow from argv, which outlives the spawn call; the closing null marks
        // the end of the array.
        std::vector<const char*> arguments;
        for (const std::string& argument : argv) arguments.push_back(argument.c_str());
        arguments.push_back(nullptr);
        GError* error = nullptr;
        made.process = g_subprocess_launcher_spawnv(launcher, arguments.data(), &error);
        g_object_unref(launcher);
        EXPECT_TRUE(made.process) << (error ? error->message : "");
        if (error) g_error_free(error);
        // A failed spawn is reported above and not listed, so TearDown never handles a null
        // process.
        if (made.process) running_.push_back(made);
        return made;
    }
    Started quillary(std::vector<std::string> arguments) {
        // The executable goes in front as argv[0], so callers pass just the arguments.
        arguments.insert(arguments.begin(), QUILLARY_EXECUTABLE);
        return start(arguments);
    }

    // Runs a loop of its own until `finished` is set by what `begin` starts; the limit only
    // guards against a fault that never finishes.
    static bool runLoopUntil(const std::function<void(GMainLoop*, bool&)>& begin) {
        GMainContext* context = g_main_context_new();
        // GIO delivers asynchronous results to the context that was the thread default when the
        // operation began. The push must therefore come before begin, or the callbacks would never
        // run in this loop.
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        bool finished = false;
        begin(loop, finished);
        GSource* guard = g_timeout_source_new_seconds(120);
        g_source_set_callback(
            guard,
            +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(guard, context);
        // If begin has already set the flag, the loop is not entered; a quit sent before the run
        // would have no effect and the wait would last until the guard fired.
        if (!finished) g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);
        // Dispatches what is already pending, without blocking, while the loop and context still
        // exist.
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        // Stays false when the guard ended the loop, which is how callers tell a timeout from
        // success.
        return finished;
    }

    static std::string fileText(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // Waits for the process to end: its status and output.
    Finished finish(const Started& started) {
        struct Wait {
            GMainLoop* loop;
            bool* finished;
        };
        Wait wait{nullptr, nullptr};
        const bool ended = runLoopUntil([&](GMainLoop* loop, bool& finished) {
            // The loop and flag exist once runLoopUntil has made them, so the struct is filled
            // here; the C callback cannot capture and reaches them through its data pointer.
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
        // Output is read after the wait, so a program that ended has written everything. After a
        // timeout this is what it had written so far.
        result.out = fileText(started.out);
        result.err = fileText(started.err);
        // On a timeout the process stays in running_ with its reference, and TearDown kills it.
        if (!ended) return result;
        // Leaves the list before the reference is dropped below, or TearDown would release it a
        // second time. The caller's Started is used up after this, so finish it once.
        std::erase_if(running_, [&](const Started& s) { return s.process == started.process; });
        // An exit code exists for a normal exit alone; a program ended by a signal gives -2.
        result.status =
            g_subprocess_get_if_exited(started.process) ? g_subprocess_get_exit_status(started.process) : -2;
        g_object_unref(started.process);
        return result;
    }
    Finished run(std::vector<std::string> quillaryArguments) { return finish(quillary(std::move(quillaryArguments))); }

    // Waits until the application's name has an owner on the test's bus.
    bool waitForInstance() {
        struct Watch {
            GMainLoop* loop;
            bool* finished;
        };
        Watch watch{nullptr, nullptr};
        guint id = 0;
        const bool owned = runLoopUntil([&](GMainLoop* loop, bool& finished) {
            watch = {loop, &finished};
            // The watch also reports a name that is already owned, so it does not matter whether
            // the instance came up before or after this call.
            id = g_bus_watch_name_on_connection(
                connection_, "app.quillary.Quillary", G_BUS_NAME_WATCHER_FLAGS_NONE,
                +[](GDBusConnection*, const char*, const char*, gpointer data) {
                    auto* seen = static_cast<Watch*>(data);
                    *seen->finished = true;
                    g_main_loop_quit(seen->loop);
                },
                nullptr, &watch, nullptr);
        });
        g_bus_unwatch_name(id);
        return owned;
    }
    // Asks once without waiting. A failed call also gives false.
    bool instanceOwnsName() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "app.quillary.Quillary"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }
    // Activates the running instance's "quit" action, as Ctrl+Q does.
    bool quitInstance() {
        GError* error = nullptr;
        // The two null arguments build empty arrays: no action parameter and no platform data. A
        // reply means the request was answered, not that the process has ended; use finish for
        // that.
        GVariant* reply = g_dbus_connection_call_sync(connection_, "app.quillary.Quillary", "/app/quillary/Quillary",
                                                      "org.gtk.Actions", "Activate",
                                                      g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    // Declared before the three paths because members are initialised in declaration order and
    // those paths are built from it.
    test_support::TemporaryFolder folder_{"quillary-automation-process"};
    const std::filesystem::path data_ = folder_.path() / "data";
    const std::filesystem::path config_ = folder_.path() / "config";
    const std::filesystem::path files_ = folder_.path() / "files";
    GSubprocess* bus_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::string busAddress_;
    std::vector<Started> running_;
    std::size_t started_ = 0;
};

}  // namespace quillary::automation::testing
