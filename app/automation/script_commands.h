#pragma once

// The three commands of scripts and other programs (add books, list tags, list collections) as
// the routes hand them over, and the one runner that waits for the library and answers them.
// The D-Bus service and the command line (automation_service.h) are their Linux routes: D-Bus
// gives the values, the runner the answer or the failure with its text. Main executor only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/task.h"
#include "base/url.h"
#include "core/catalog/import_manifest.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::automation {

// A value of another kind than the ones a command reads (a number, a record …).
struct OtherScriptValue {
    friend bool operator==(const OtherScriptValue&, const OtherScriptValue&) = default;
};

// The direct parameter of add books: file URLs, one file URL, POSIX paths as texts, one path, none
// (monostate) or something else.
using ScriptDirectParameter =
    std::variant<std::monostate, std::vector<URL>, URL, std::vector<std::string>, std::string, OtherScriptValue>;
// One named argument's value as the route evaluated it.
using ScriptArgument = std::variant<std::string, bool, std::vector<std::string>, OtherScriptValue>;
using ScriptArguments = std::map<std::string, ScriptArgument>;

// The argument keys of add books.
inline constexpr const char* scriptTitleKey = "title";            // text, used for one file
inline constexpr const char* scriptAuthorKey = "author";          // text
inline constexpr const char* scriptCollectionKey = "collection";  // text, found or made by name
inline constexpr const char* scriptTagsKey = "tags";              // list of texts, found or made by name
inline constexpr const char* scriptOpeningKey = "opening";        // boolean: show the first added book

// The error number of a failed command (the Apple event error of a failed handler).
inline constexpr int scriptCommandFailed = -10000;
inline constexpr const char* libraryUnavailableText = "The library could not be loaded.";
// Add books found no file to work on and the store said nothing.
inline constexpr const char* noUsableFilesText = "No usable files were given.";

struct ScriptError {
    int number = scriptCommandFailed;
    std::string text;

    friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

// A command's answer: the list of texts, or the failure.
struct ScriptAnswer {
    std::optional<std::vector<std::string>> value;
    std::optional<ScriptError> error;

    friend bool operator==(const ScriptAnswer&, const ScriptAnswer&) = default;
};

// What a command runs once the library is ready; no value means failure, explained by the
// store's message or, when it has none, by `failureText`.
struct ScriptOperation {
    std::function<Task<std::optional<std::vector<std::string>>>(library_store::LibraryStore&)> run;
    std::string failureText = libraryUnavailableText;
};

// Add books as the command was given: the files, one set of details and whether to show the first.
struct AddBooksCommand {
    std::vector<URL> urls;
    catalog::BookImportMetadata metadata;
    bool opening = false;

    // The direct parameter read in its order of forms (anything else gives no file); arguments of
    // another type than their key's count as absent; the title only when exactly one file is given.
    static AddBooksCommand make(const ScriptDirectParameter& files, const ScriptArguments& arguments);

    friend bool operator==(const AddBooksCommand&, const AddBooksCommand&) = default;
};

// The three operations: add books answers the titles when there is at least one, else fails with
// noUsableFilesText as its fallback; the lists always answer, possibly empty.
ScriptOperation addBooksOperation(AddBooksCommand command);
ScriptOperation listTagsOperation();
ScriptOperation listCollectionsOperation();

// Awaits the store's load and, when it is ready, the operation. Without an answer: the error
// -10000 with the store's message, or the fallback ("The library could not be loaded." with no
// store, the operation's own text otherwise), and the store's message is cleared. A partial
// success of add books keeps the message for the library window.
Task<ScriptAnswer> runScriptCommand(std::shared_ptr<library_store::LibraryStore> store, ScriptOperation operation);

}  // namespace quillary::automation
