#pragma once

// The Linux routes of the automation: the D-Bus interface "app.quillary.Quillary.Automation"
// (automation_call.h) on the application's own connection and object path, and the command-line
// verbs that call it:
//
//   quillary add-books [--title T] [--author A] [--collection C] [--tag T]… [--open] FILE…
//   quillary list-tags
//   quillary list-collections
//   quillary continue-reading
//
// A verb calls the running instance; with none running, the process becomes the instance
// (GApplication's registration decides, so two callers never both serve), serves the verb without
// a window once the library has loaded, and ends once it has answered (continue-reading opens its
// window and goes on as the application). Answers go to standard output one per line; a failure
// prints its text on standard error and exits with status 1 (2 for a command line we cannot read).

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/automation/automation_call.h"
#include "base/async/property.h"
#include "base/async/task.h"

typedef struct _GDBusConnection GDBusConnection;

namespace Gtk {
class Application;
}

namespace quillary::automation {

class AutomationService {
public:
    // Exports the interface at `objectPath` on the application's connection, as GApplication
    // registers (before it owns its name, so a caller that sees the name finds the interface); its
    // methods run as tasks of the process's main executor and answer once done, holding the
    // application meanwhile. Ending the subscription unexports it. Nothing without a connection.
    static Subscription install(Gtk::Application& app, GDBusConnection* connection, const std::string& objectPath);
};

// The answer to one call, as both routes give it: the texts, or the failure's text. ContinueReading
// first brings the frontmost library window to the front (the action runs in the foreground).
Task<ScriptAnswer> serveAutomation(Gtk::Application& app, AutomationMethod method, AddBooksCommand command);

// The verbs.
bool isAutomationVerb(std::string_view argument);
// The call a verb's arguments (after the program's name) ask for, relative paths resolved
// against `folder`; or the reason the command line cannot be read.
std::variant<AutomationCall, std::string> parseAutomationVerb(const std::vector<std::string>& arguments,
                                                              const std::filesystem::path& folder);
// Runs the verb of argv[1] as said above; answers the process's exit status.
int runAutomationVerb(int argc, char* argv[]);

}  // namespace quillary::automation
