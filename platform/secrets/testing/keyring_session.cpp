#include "platform/secrets/testing/keyring_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillary::testing {

namespace fs = std::filesystem;

namespace {

// Reads the lines the session's shell writes before it becomes the daemon: its pid and the
// bus address. Blocks until they are there or the pipe closes.
std::vector<std::string> readLines(int fd, std::size_t count) {
    std::vector<std::string> lines(1);
    char c = 0;
    while (lines.size() <= count) {
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    lines.pop_back();
    return lines;
}

struct WaitState {
    bool appeared = false;
    bool ended = false;
};

}  // namespace

KeyringSession& KeyringSession::start() {
    static KeyringSession session;
    return session;
}

KeyringSession::KeyringSession() {
    char pattern[] = "/tmp/quillary-keyring-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder for the keyring");
    home_ = pattern;
    for (const char* folder : {"data", "config", "cache", "runtime"}) fs::create_directories(home_ / folder);
    fs::permissions(home_ / "runtime", fs::perms::owner_all);

    std::array<int, 2> report{};
    if (pipe(report.data()) != 0) throw std::runtime_error("no pipe for the keyring session");
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The session goes with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // The read end may be fd 3 itself: closed before the write end takes its number.
        close(report[0]);
        if (report[1] != 3) {
            dup2(report[1], 3);
            close(report[1]);
        }
        const std::string home = home_.string();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        // The daemon makes the login keyring, unlocked, with the password it reads from stdin (it
        // makes none for an empty one). Nothing else may prompt: there is no display.
        execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
               "printf '%s\\n%s\\n' \"$$\" \"$DBUS_SESSION_BUS_ADDRESS\" >&3; exec 3>&-; "
               "exec gnome-keyring-daemon --foreground --unlock --components=secrets 2>>\"$HOME/daemon.log\" <<EOF\n"
               "quillary-test-keyring\nEOF\n",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    sessionPid_ = child;
    const std::vector<std::string> lines = readLines(report[0], 2);
    close(report[0]);
    if (lines.size() != 2 || lines[1].empty())
        throw std::runtime_error("dbus-run-session did not start (is dbus installed?)");
    daemonPid_ = std::stoi(lines[0]);
    setenv("DBUS_SESSION_BUS_ADDRESS", lines[1].c_str(), 1);

    // Waits for the Secret Service's name on the bus, or for the daemon's end.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string message = error ? error->message : "no bus";
        g_clear_error(&error);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        throw std::runtime_error("the test session bus is not reachable: " + message);
    }
    WaitState state;
    const guint watch = g_bus_watch_name_on_connection(
        bus, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            static_cast<WaitState*>(data)->appeared = true;
        },
        nullptr, &state, nullptr);
    // On this loop's context, not the global one that g_child_watch_add would take.
    GSource* childWatch = g_child_watch_source_new(child);
    g_source_set_callback(
        childWatch, G_SOURCE_FUNC(+[](GPid, gint, gpointer data) { static_cast<WaitState*>(data)->ended = true; }),
        &state, nullptr);
    g_source_attach(childWatch, context);
    while (!state.appeared && !state.ended) g_main_context_iteration(context, TRUE);
    g_bus_unwatch_name(watch);
    g_source_destroy(childWatch);
    g_source_unref(childWatch);
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    if (state.ended) {
        sessionPid_ = -1;
        throw std::runtime_error(
            "gnome-keyring-daemon ended before its Secret Service was on the bus (is gnome-keyring installed?)");
    }
}

KeyringSession::~KeyringSession() {
    // The session bus ends with its child, the daemon.
    if (daemonPid_ > 0) kill(daemonPid_, SIGTERM);
    if (sessionPid_ > 0) waitpid(sessionPid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
}

}  // namespace quillary::testing
