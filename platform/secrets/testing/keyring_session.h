#pragma once

// A desktop keyring of the test's own: a session bus started by dbus-run-session with
// gnome-keyring-daemon's Secret Service on it (its login keyring made and unlocked with a fixed password),
// HOME and the XDG folders in a temporary folder, so that nothing of the machine's keyring or
// session is touched. Works headless and as root.
//
// GLib's session bus is one per process: the first call of start() points the process at the test
// bus (DBUS_SESSION_BUS_ADDRESS) before anything connects, and the keyring lasts until the process
// exits. start() returns once the Secret Service's name is on the bus.

#include <filesystem>

namespace quillary::testing {

class KeyringSession {
public:
    // The process's keyring session, started on first use. Fails the calling test (and throws
    // std::runtime_error) when the daemon cannot be started.
    static KeyringSession& start();

    // The temporary HOME holding the keyring files.
    const std::filesystem::path& home() const { return home_; }

    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

private:
    KeyringSession();

    std::filesystem::path home_;
    int sessionPid_ = -1;  // dbus-run-session
    int daemonPid_ = -1;   // gnome-keyring-daemon, its child
};

}  // namespace quillary::testing
