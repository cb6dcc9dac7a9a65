/*
 * Turns the loosely typed values of a script call into a library operation and runs it against the
 * store. AddBooksCommand::make reads the parameter and arguments, addBooksOperation packs the
 * command into a ScriptOperation, and runScriptCommand loads the store, runs the operation and
 * builds the answer. A missing value travels up from the run functions as the sign of failure, and
 * runScriptCommand alone turns it into an error text.
 */
#include "app/automation/script_commands.h"

#include <utility>

#include "app/automation/automation_operations.h"
#include "app/library_store/library_store.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation {

namespace {

std::vector<URL> scriptFileURLs(const ScriptDirectParameter& files) {
    std::vector<URL> urls;
    // A path that gives no URL is dropped, so the result can be shorter than the list: three paths
    // of which one fails give two URLs.
    const auto addPath = [&urls](const std::string& path) {
        if (std::optional<URL> url = URL::fileURL(path)) urls.push_back(std::move(*url));
    };
    if (const auto* list = std::get_if<std::vector<URL>>(&files)) {
        urls = *list;
    } else if (const auto* url = std::get_if<URL>(&files)) {
        urls.push_back(*url);
    } else if (const auto* paths = std::get_if<std::vector<std::string>>(&files)) {
        for (const std::string& path : *paths) addPath(path);
    } else if (const auto* path = std::get_if<std::string>(&files)) {
        addPath(*path);
    }
    return urls;
}

template <class T>
const T* scriptArgument(const ScriptArguments& arguments, const char* key) {
    // A missing key and a value of another type both give null. The pointer aims into the map, so
    // it holds only while the arguments live.
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : std::get_if<T>(&found->second);
}

Task<std::optional<std::vector<std::string>>> runAddBooks(AddBooksCommand command, library_store::LibraryStore& store) {
    std::vector<std::string> titles =
        co_await addBooks(std::move(command.urls), std::move(command.metadata), command.opening, store);
    // No titles become no value, which runScriptCommand reads as failure; the list commands pass
    // an empty list on as a success.
    if (titles.empty()) co_return std::nullopt;
    co_return titles;
}

Task<std::optional<std::vector<std::string>>> runListTags(library_store::LibraryStore& store) {
    co_return co_await listTags(store);
}

Task<std::optional<std::vector<std::string>>> runListCollections(library_store::LibraryStore& store) {
    co_return co_await listCollections(store);
}

}  // namespace

AddBooksCommand AddBooksCommand::make(const ScriptDirectParameter& files, const ScriptArguments& arguments) {
    AddBooksCommand command;
    command.urls = scriptFileURLs(files);
    const auto* title = scriptArgument<std::string>(arguments, scriptTitleKey);
    // Counts the URLs left after conversion, not the entries given: two paths of which one gave no
    // URL still take the title.
    if (title && command.urls.size() == 1) command.metadata.title = *title;
    if (const auto* author = scriptArgument<std::string>(arguments, scriptAuthorKey)) command.metadata.author = *author;
    if (const auto* collection = scriptArgument<std::string>(arguments, scriptCollectionKey))
        command.metadata.collections.push_back(*collection);
    if (const auto* tags = scriptArgument<std::vector<std::string>>(arguments, scriptTagsKey))
        command.metadata.tags = *tags;
    if (const auto* opening = scriptArgument<bool>(arguments, scriptOpeningKey)) command.opening = *opening;
    return command;
}

ScriptOperation addBooksOperation(AddBooksCommand command) {
    // The coroutine gets its own copy of the command, so the task does not lean on the lambda's
    // capture and run can be called again.
    return {[command = std::move(command)](library_store::LibraryStore& store) { return runAddBooks(command, store); },
            noUsableFilesText};
}

ScriptOperation listTagsOperation() {
    return {[](library_store::LibraryStore& store) { return runListTags(store); }};
}

ScriptOperation listCollectionsOperation() {
    return {[](library_store::LibraryStore& store) { return runListCollections(store); }};
}

Task<ScriptAnswer> runScriptCommand(std::shared_ptr<library_store::LibraryStore> store, ScriptOperation operation) {
    ScriptAnswer answer;
    std::string fallback = libraryUnavailableText;
    if (store) {
        co_await store->load();
        if (store->isReady().get()) {
            answer.value = co_await operation.run(*store);
            fallback = operation.failureText;
        }
    }
    if (!answer.value) {
        // The message must be read before dismissMessage below clears it.
        const std::optional<std::string> message = store ? store->errorMessage().get() : std::nullopt;
        answer.error = ScriptError{scriptCommandFailed, message ? *message : ui::text(fallback.c_str())};
        if (store) store->dismissMessage();
    }
    co_return answer;
}

}  // namespace quillary::automation
