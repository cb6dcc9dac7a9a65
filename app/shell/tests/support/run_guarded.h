#pragma once

#include <glibmm/main.h>
#include <gtkmm/application.h>

namespace quillary::shell::testing {

// Runs `app` until it quits, or for 90 s at most: a guard against a hang, not a wait (a test's own
// steps poll for what they wait on). `timedOut` tells whether the guard ended the run.
inline int runGuarded(Gtk::Application& app, bool& timedOut) {
    sigc::connection guard = Glib::signal_timeout().connect(
        [&] {
            timedOut = true;
            app.quit();
            return false;
        },
        90'000);
    const int status = app.run(0, nullptr);
    guard.disconnect();
    return status;
}

}  // namespace quillary::shell::testing
