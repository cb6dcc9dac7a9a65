#include "app/automation/automation_service.h"

#include <gio/gio.h>

#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "app/automation/automation_operations.h"
#include "app/shell/app_hooks.h"
#include "app/shell/quillary_app.h"
#include "app/shell/window_lookup.h"
#include "base/async/attempt.h"
#include "base/async/task_handle.h"
#include "base/log.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation {

namespace {

constexpr log::Domain automationLog("automation");

// The exported interface of one application.
struct AutomationExport {
    Gtk::Application* app = nullptr;
    GDBusConnection* connection = nullptr;
    guint registration = 0;

    void unexport() {
        if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
        registration = 0;
    }
    ~AutomationExport() {
        unexport();
        if (connection) g_object_unref(connection);
    }
};

GDBusInterfaceInfo* automationInterface() {
    // Parsed once; lives as long as the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(automationIntrospection(), nullptr);
    return node->interfaces[0];
}

GVariant* automationReply(AutomationMethod method, const std::vector<std::string>& texts) {
    if (method == AutomationMethod::continueReading) return nullptr;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& text : texts) g_variant_builder_add(&list, "s", text.c_str());
    return g_variant_new("(as)", &list);
}

// Answers the invocation once the call is served; the application is held until then.
Task<void> answerAutomationCall(Gtk::Application* app, AutomationMethod method, AddBooksCommand command,
                                GDBusMethodInvocation* invocation) {
    const Outcome<ScriptAnswer> served = co_await attempt(serveAutomation(*app, method, std::move(command)));
    if (!served) {
        log::failure(automationLog, log::Level::warning, "An automation call failed", served.error(),
                     {log::operation(automationMethodName(method))});
        g_dbus_method_invocation_return_dbus_error(invocation, automationFailedError,
                                                   ui::text(libraryUnavailableText).c_str());
    } else if (served.value().error) {
        g_dbus_method_invocation_return_dbus_error(invocation, automationFailedError,
                                                   served.value().error->text.c_str());
    } else {
        g_dbus_method_invocation_return_value(
            invocation, automationReply(method, served.value().value.value_or(std::vector<std::string>{})));
    }
    app->release();
}

void automationMethodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const std::shared_ptr<AutomationExport>& exported = *static_cast<std::shared_ptr<AutomationExport>*>(data);
    const std::optional<AutomationMethod> method = automationMethodNamed(methodName);
    if (!method) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                              methodName);
        return;
    }
    AddBooksCommand command;
    if (*method == AutomationMethod::addBooks) {
        std::variant<AddBooksCommand, std::string> read = addBooksCommandFromParameters(parameters);
        if (const auto* refusal = std::get_if<std::string>(&read)) {
            g_dbus_method_invocation_return_dbus_error(invocation, automationFailedError, refusal->c_str());
            return;
        }
        command = std::move(std::get<AddBooksCommand>(read));
    }
    // GDBus calls this on the main thread outside the executor's jobs: the work is a task of its own.
    exported->app->hold();
    auto answering = spawn(shell::QuillaryApp::processMainExecutor(),
                           answerAutomationCall(exported->app, *method, std::move(command), invocation));
    (void)answering;
}

const GDBusInterfaceVTable automationVTable = {automationMethodCalled, nullptr, nullptr, {}};

}  // namespace

Subscription AutomationService::install(Gtk::Application& app, GDBusConnection* connection,
                                        const std::string& objectPath) {
    if (!connection || objectPath.empty()) return {};
    auto exported = std::make_shared<AutomationExport>();
    exported->app = &app;
    exported->connection = G_DBUS_CONNECTION(g_object_ref(connection));
    GError* error = nullptr;
    // The registration holds the export until it is unregistered (its free function drops it).
    exported->registration = g_dbus_connection_register_object(
        connection, objectPath.c_str(), automationInterface(), &automationVTable,
        new std::shared_ptr<AutomationExport>(exported),
        [](gpointer data) { delete static_cast<std::shared_ptr<AutomationExport>*>(data); }, &error);
    if (exported->registration == 0) {
        log::warning(automationLog, "The automation interface could not be exported",
                     {log::operation("export"), log::field("error", error ? error->message : "")});
        if (error) g_error_free(error);
        return {};
    }
    return Subscription([exported] { exported->unexport(); });
}

Task<ScriptAnswer> serveAutomation(Gtk::Application& app, AutomationMethod method, AddBooksCommand command) {
    const shell::AppHooks& hooks = shell::appHooks();
    switch (method) {
        case AutomationMethod::addBooks: {
            ScriptOperation operation = addBooksOperation(std::move(command));
            co_return co_await runScriptCommand(hooks.scriptLibrary(), std::move(operation));
        }
        case AutomationMethod::listTags: {
            ScriptOperation operation = listTagsOperation();
            co_return co_await runScriptCommand(hooks.scriptLibrary(), std::move(operation));
        }
        case AutomationMethod::listCollections: {
            ScriptOperation operation = listCollectionsOperation();
            co_return co_await runScriptCommand(hooks.scriptLibrary(), std::move(operation));
        }
        case AutomationMethod::continueReading: {
            // The action runs in the foreground: the library comes to the front first.
            const std::vector<Gtk::Window*> windows = shell::libraryWindows(app.gobj());
            if (!windows.empty()) windows.front()->present();
            co_await continueReading(hooks.intentLibrary());
            co_return ScriptAnswer{std::vector<std::string>{}, std::nullopt};
        }
    }
    co_return ScriptAnswer{std::vector<std::string>{}, std::nullopt};
}

}  // namespace quillary::automation
