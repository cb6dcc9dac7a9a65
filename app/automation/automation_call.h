#pragma once

// One call of the D-Bus interface "app.quillary.Quillary.Automation" as values: what the
// command line sends and what the service reads. The interface, on the application's object
// path "/app/quillary/Quillary":
//
//   AddBooks(as files, a{sv} options) → as   options "title", "author", "collection" (s), "tags"
//                                             (as), "opening" (b); the added titles
//   ListTags() → as                           the tag names in the library's tag order
//   ListCollections() → as                    the collection titles in their stored order
//   ContinueReading() → ()                    brings the library forward and shows the last book
//
// A failure is the D-Bus error "app.quillary.Quillary.Error.Failed" with the reason as text.
// No display here: GLib's variants only.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glib.h>

#include "app/automation/script_commands.h"

namespace quillary::automation {

inline constexpr const char* automationInterfaceName = "app.quillary.Quillary.Automation";
inline constexpr const char* automationFailedError = "app.quillary.Quillary.Error.Failed";

enum class AutomationMethod { addBooks, listTags, listCollections, continueReading };

struct AutomationCall {
    AutomationMethod method = AutomationMethod::listTags;
    std::vector<std::string> files;  // add books: absolute paths
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> collection;
    std::optional<std::vector<std::string>> tags;
    bool opening = false;

    friend bool operator==(const AutomationCall&, const AutomationCall&) = default;
};

// "AddBooks", "ListTags", "ListCollections", "ContinueReading"; none for another name.
const char* automationMethodName(AutomationMethod method);
std::optional<AutomationMethod> automationMethodNamed(std::string_view name);

// The interface's introspection XML.
const char* automationIntrospection();

// The call's parameters, a floating variant: (as a{sv}) for AddBooks, () for the others.
GVariant* automationParameters(const AutomationCall& call);

// Add books as the service reads its parameters (as, a{sv}): each file must be an absolute path
// (the service runs in another folder than the caller); an option of another type than its key's
// counts as absent, an unknown option is ignored. A relative path gives the failure's text.
std::variant<AddBooksCommand, std::string> addBooksCommandFromParameters(GVariant* parameters);

}  // namespace quillary::automation
