#include "app/automation/automation_operations.h"

#include <map>
#include <optional>
#include <utility>

#include "app/library_store/book_commands.h"
#include "app/library_store/library_store.h"
#include "base/async/cancellation.h"
#include "base/async/task_handle.h"

namespace quillary::automation {

namespace {

// A pause that nobody's cancellation cuts short: a task of its own, so the wait goes on.
Task<void> automationImportPause() {
    try {
        co_await sleepFor(addBooksPollInterval);
    } catch (const Cancelled&) {
        // Only ends the pause early; the loop looks again.
    }
}

}  // namespace

Task<std::vector<std::string>> addBooks(std::vector<URL> urls, catalog::BookImportMetadata metadata, bool opening,
                                        library_store::LibraryStore& store) {
    co_await store.load();
    if (!store.isReady().get() || urls.empty()) co_return std::vector<std::string>{};
    // Waiting first lets the call below run its own import, whose answer holds only these books.
    while (store.isImporting().get()) co_await spawn(store.mainExecutor(), automationImportPause());
    std::map<URL, catalog::BookImportMetadata> details;
    for (const URL& url : urls) details.emplace(url, metadata);
    const std::vector<UUID> added = co_await store.importFiles(urls, std::nullopt, std::move(details));
    co_await store.save();
    if (opening && !added.empty()) {
        library_store::BookCommands::callLibraryWindowHook();
        store.requestBookOpen(added.front());
    }
    std::vector<std::string> titles;
    for (const UUID& id : added) {
        for (const catalog::Book& book : store.catalog().books) {
            if (book.id == id) {
                titles.push_back(book.title);
                break;
            }
        }
    }
    co_return titles;
}

Task<std::vector<std::string>> listTags(library_store::LibraryStore& store) {
    co_await store.load();
    std::vector<std::string> names;
    for (const catalog::BookTag& tag : store.catalog().sortedTags()) names.push_back(tag.name);
    co_return names;
}

Task<std::vector<std::string>> listCollections(library_store::LibraryStore& store) {
    co_await store.load();
    std::vector<std::string> titles;
    for (const catalog::Shelf& shelf : store.catalog().shelves) titles.push_back(shelf.title);
    co_return titles;
}

Task<void> continueReading(std::shared_ptr<library_store::LibraryStore> store) {
    if (!store) co_return;
    co_await store->load();
    if (!store->activeReaderIDs().get().empty()) co_return;
    try {
        co_await sleepFor(continueReadingDelay);
    } catch (const Cancelled&) {
        // Cancellation only ends the wait early.
    }
    if (!store->activeReaderIDs().get().empty()) co_return;
    library_store::BookCommands::callLibraryWindowHook();
    if (!store->isReady().get()) co_return;
    if (const std::optional<catalog::Book> book = store->catalog().bookToContinue()) store->requestBookOpen(book->id);
}

}  // namespace quillary::automation
