// The command-line verbs: each calls the running instance over D-Bus, or becomes the instance
// when none runs and serves the verb itself.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

#include "app/automation/automation_service.h"
#include "app/shell/quillary_app.h"
#include "base/async/attempt.h"
#include "base/async/task_handle.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation {

namespace {

namespace fs = std::filesystem;

struct AutomationVerb {
    const char* name;
    AutomationMethod method;
};
constexpr AutomationVerb automationVerbs[] = {
    {"add-books", AutomationMethod::addBooks},
    {"list-tags", AutomationMethod::listTags},
    {"list-collections", AutomationMethod::listCollections},
    {"continue-reading", AutomationMethod::continueReading},
};

constexpr const char* automationUsage =
    "Usage:\n"
    "  quillary add-books [--title TITLE] [--author AUTHOR] [--collection NAME] [--tag NAME]... [--open] FILE...\n"
    "  quillary list-tags\n"
    "  quillary list-collections\n"
    "  quillary continue-reading\n";

// What the running instance, or this process serving, answered.
struct VerbOutcome {
    enum class Kind { answered, failed, instanceGone } kind = Kind::answered;
    std::vector<std::string> lines;
    std::string failure;
};

int reportVerbOutcome(const VerbOutcome& outcome) {
    if (outcome.kind != VerbOutcome::Kind::answered) {
        std::cerr << outcome.failure << '\n';
        return 1;
    }
    for (const std::string& line : outcome.lines) std::cout << line << '\n';
    std::cout.flush();
    return 0;
}

VerbOutcome outcomeOfAnswer(const ScriptAnswer& answer) {
    if (answer.error) return {VerbOutcome::Kind::failed, {}, answer.error->text};
    return {VerbOutcome::Kind::answered, answer.value.value_or(std::vector<std::string>{}), {}};
}

// Whether the instance left the bus before it answered: GApplication serves no call once its
// loop has ended, so the call never ran and may go to whoever serves now.
bool instanceLeftWithoutAnswer(const GError* error, AutomationMethod method) {
    if (!g_dbus_error_is_remote_error(error)) return false;
    gchar* name = g_dbus_error_get_remote_error(error);
    const std::string remote = name ? name : "";
    g_free(name);
    if (remote == "org.freedesktop.DBus.Error.ServiceUnknown" || remote == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return true;
    // An instance that ended in the middle of adding books may have added some: not sent again.
    return remote == "org.freedesktop.DBus.Error.NoReply" && method != AutomationMethod::addBooks;
}

VerbOutcome callRunningInstance(const AutomationCall& call) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        VerbOutcome failed{VerbOutcome::Kind::failed, {}, error ? error->message : "No session bus"};
        if (error) g_error_free(error);
        return failed;
    }
    const bool answersTexts = call.method != AutomationMethod::continueReading;
    // No time limit: adding many books takes as long as it takes.
    GVariant* reply = g_dbus_connection_call_sync(bus, shell::QuillaryApp::applicationID, "/app/quillary/Quillary",
                                                  automationInterfaceName, automationMethodName(call.method),
                                                  automationParameters(call),
                                                  answersTexts ? G_VARIANT_TYPE("(as)") : G_VARIANT_TYPE_UNIT,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        VerbOutcome failed;
        failed.kind =
            instanceLeftWithoutAnswer(error, call.method) ? VerbOutcome::Kind::instanceGone : VerbOutcome::Kind::failed;
        gchar* remote = g_dbus_error_get_remote_error(error);
        const bool ours = remote && std::string(remote) == automationFailedError;
        g_free(remote);
        if (ours) g_dbus_error_strip_remote_error(error);
        failed.failure = error->message;
        g_error_free(error);
        return failed;
    }
    VerbOutcome answered;
    if (answersTexts) {
        GVariant* texts = g_variant_get_child_value(reply, 0);
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(texts, &count);
        for (gsize i = 0; i < count; ++i) answered.lines.emplace_back(strings[i]);
        g_free(strings);
        g_variant_unref(texts);
    }
    g_variant_unref(reply);
    return answered;
}

// Serves the verb in this process, the instance now; ends the process's run once answered
// (continue-reading goes on as the application with the window it opened, and so does any verb
// when a window opened meanwhile).
Task<void> serveVerbHere(shell::QuillaryApp* app, AutomationCall call, int* status) {
    AddBooksCommand command;
    if (call.method == AutomationMethod::addBooks) {
        // Read as the service reads a call, so both routes take the same values.
        GVariant* parameters = g_variant_ref_sink(automationParameters(call));
        std::variant<AddBooksCommand, std::string> read = addBooksCommandFromParameters(parameters);
        g_variant_unref(parameters);
        if (auto* made = std::get_if<AddBooksCommand>(&read)) command = std::move(*made);
    }
    const Outcome<ScriptAnswer> served = co_await attempt(serveAutomation(*app, call.method, std::move(command)));
    const VerbOutcome outcome = served ? outcomeOfAnswer(served.value())
                                       : VerbOutcome{VerbOutcome::Kind::failed, {}, ui::text(libraryUnavailableText)};
    *status = reportVerbOutcome(outcome);
    // A window opened meanwhile (someone started Quillary) keeps the application going as usual.
    if (call.method != AutomationMethod::continueReading && app->get_windows().empty()) app->quitSaving();
    app->release();
}

std::vector<Glib::RefPtr<shell::QuillaryApp>>& remoteInstances() {
    static auto* kept = new std::vector<Glib::RefPtr<shell::QuillaryApp>>();
    return *kept;
}

int serveAsInstance(const Glib::RefPtr<shell::QuillaryApp>& app, const AutomationCall& call, char* programName) {
    int status = 0;
    app->hold();
    auto serving = spawn(shell::QuillaryApp::processMainExecutor(), serveVerbHere(app.get(), call, &status));
    (void)serving;
    // The run's own activation would open a window: the verb decides whether one opens.
    struct Suppressed {
        gulong handler = 0;
    };
    auto* suppressed = new Suppressed();
    suppressed->handler = g_signal_connect_data(
        app->gobj(), "activate", G_CALLBACK(+[](GApplication* application, gpointer data) {
            auto* once = static_cast<Suppressed*>(data);
            g_signal_stop_emission_by_name(application, "activate");
            g_signal_handler_disconnect(application, once->handler);
        }),
        suppressed, [](gpointer data, GClosure*) { delete static_cast<Suppressed*>(data); }, GConnectFlags(0));
    if (call.method != AutomationMethod::continueReading) {
        // The quit has saved and closed the library (its lock is free) before the run ends; the
        // process ends here with the verb's status, giving up its name as it ends.
        app->signal_shutdown().connect(
            [&status] {
                std::cout.flush();
                std::cerr.flush();
                std::_Exit(status);
            },
            false);
    }
    char* arguments[] = {programName, nullptr};
    app->run(1, arguments);
    return status;
}

}  // namespace

bool isAutomationVerb(std::string_view argument) {
    for (const AutomationVerb& verb : automationVerbs) {
        if (argument == verb.name) return true;
    }
    return false;
}

std::variant<AutomationCall, std::string> parseAutomationVerb(const std::vector<std::string>& arguments,
                                                              const fs::path& folder) {
    AutomationCall call;
    const AutomationVerb* verb = nullptr;
    for (const AutomationVerb& known : automationVerbs) {
        if (!arguments.empty() && arguments.front() == known.name) verb = &known;
    }
    if (!verb) return std::string("Unknown command");
    call.method = verb->method;
    if (call.method != AutomationMethod::addBooks) {
        if (arguments.size() > 1) return "“" + arguments[1] + "” is not an argument of " + verb->name;
        return call;
    }
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            const fs::path path(argument);
            call.files.push_back(path.is_absolute() ? argument : (folder / path).string());
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--open") {
            call.opening = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        std::string name = argument;
        std::optional<std::string> value;
        if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if (name != "--title" && name != "--author" && name != "--collection" && name != "--tag")
            return "Unknown option “" + argument + "”";
        if (!value) {
            if (i + 1 >= arguments.size()) return "The option “" + name + "” needs a value";
            value = arguments[++i];
        }
        if (name == "--title") call.title = *value;
        if (name == "--author") call.author = *value;
        if (name == "--collection") call.collection = *value;
        if (name == "--tag") {
            if (!call.tags) call.tags.emplace();
            call.tags->push_back(*value);
        }
    }
    return call;
}

int runAutomationVerb(int argc, char* argv[]) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::error_code error;
    fs::path folder = fs::current_path(error);
    std::variant<AutomationCall, std::string> parsed = parseAutomationVerb(arguments, folder);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::cerr << "quillary: " << *problem << "\n" << automationUsage;
        return 2;
    }
    const AutomationCall& call = std::get<AutomationCall>(parsed);
    // An instance that is just ending may leave between our registration and our call; then the
    // next round finds the new one, or this process becomes it.
    VerbOutcome outcome{VerbOutcome::Kind::failed, {}, "Quillary did not answer."};
    for (int round = 0; round < 10; ++round) {
        Glib::RefPtr<shell::QuillaryApp> app = shell::QuillaryApp::create();
        GError* registering = nullptr;
        if (!g_application_register(G_APPLICATION(app->gobj()), nullptr, &registering)) {
            // A remote registration reads the instance's actions: it fails the same way when the
            // instance ends meanwhile, and nothing was asked of it yet.
            const bool gone = registering && instanceLeftWithoutAnswer(registering, AutomationMethod::listTags);
            outcome = {VerbOutcome::Kind::failed, {}, registering ? registering->message : "Quillary could not start."};
            if (registering) g_error_free(registering);
            if (gone) continue;
            break;
        }
        if (!g_application_get_is_remote(G_APPLICATION(app->gobj()))) return serveAsInstance(app, call, argv[0]);
        // GLib warns when a registered application is disposed without having run: a remote
        // one is kept to the end of the process.
        remoteInstances().push_back(app);
        outcome = callRunningInstance(call);
        if (outcome.kind != VerbOutcome::Kind::instanceGone) break;
    }
    return reportVerbOutcome(outcome);
}

}  // namespace quillary::automation
