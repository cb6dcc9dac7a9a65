// The import queue: requests of opened, picked and packaged files, run one at a time through
// importFiles, with the confirmation of large requests and the gathering of opened files.

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "app/library_store/book_commands.h"
#include "app/library_store/library_store.h"
#include "app/library_store/localized.h"
#include "app/library_store/store_log.h"
#include "base/async/task_handle.h"

namespace quillary::library_store {

namespace {

std::function<void()>& libraryWindowHookSlot() {
    static std::function<void()> hook;
    return hook;
}

bool isImportPackage(const URL& url) {
    if (!url.isFileURL()) return false;
    std::string extension = url.pathExtension();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == catalog::BookImportManifest::packageExtension;
}

// A pause of the request loop that nobody's cancellation cuts short: it runs as a task of its own.
Task<void> importQueuePause(std::chrono::milliseconds duration) {
    try {
        co_await sleepFor(duration);
    } catch (const Cancelled&) {
        // Not an error: the pause only ends early, and the loop looks again.
    }
}

}  // namespace

void BookCommands::installLibraryWindowHook(std::function<void()> hook) { libraryWindowHookSlot() = std::move(hook); }

bool BookCommands::callLibraryWindowHook() {
    // A copy, so that the action may replace itself.
    const std::function<void()> hook = libraryWindowHookSlot();
    if (!hook) return false;
    hook();
    return true;
}

BookImportRequest BookImportRequest::package(const catalog::BookImportManifest& manifest, std::vector<URL> accessed) {
    BookImportRequest request{UUID::random(), {}, std::move(accessed), std::nullopt, manifest.opensBook,
                              false,          {}, manifest.folder};
    for (const catalog::BookImportManifest::Entry& entry : manifest.books) {
        const std::optional<URL> url = URL::fileURL(std::filesystem::absolute(entry.file));
        if (!url) continue;
        request.urls.push_back(*url);
        request.metadata.emplace(*url, entry.metadata);  // the first entry of a file wins
    }
    return request;
}

std::vector<URL> LibraryStore::startAccess(const std::vector<URL>& urls) {
    std::vector<URL> started;
    for (const URL& url : urls) {
        if (fileAccess_.start(url)) started.push_back(url);
    }
    return started;
}

void LibraryStore::stopAccess(const std::vector<URL>& urls) {
    for (const URL& url : urls) fileAccess_.stop(url);
}

void LibraryStore::startImportRequests() {
    auto handle = spawn(main_, processImportRequests());
    (void)handle;  // the loop runs on its own
}

void LibraryStore::openURLs(const std::vector<URL>& urls) {
    requireMain();
    std::set<URL> packages;
    for (const URL& url : urls) {
        if (!isImportPackage(url)) continue;
        packages.insert(url);
        queueImportPackage(url);
    }

    std::set<URL> known;
    if (sharedImport_.get()) known.insert(sharedImport_.get()->urls.begin(), sharedImport_.get()->urls.end());
    for (const BookImportRequest& request : importRequests_.get()) {
        // Files queued by the picker do not count: opening one imports it again.
        if (request.opensBook) known.insert(request.urls.begin(), request.urls.end());
    }
    known.insert(activeImportURLs_.get().begin(), activeImportURLs_.get().end());
    if (importConfirmation_.get())
        known.insert(importConfirmation_.get()->urls.begin(), importConfirmation_.get()->urls.end());

    std::vector<URL> added;
    for (const URL& url : urls) {
        if (packages.contains(url) || !url.isFileURL()) continue;
        if (known.insert(url).second) added.push_back(url);
    }
    if (added.empty()) return;

    std::vector<URL> accessed = startAccess(added);
    if (sharedImport_.get()) {
        sharedImport_.modify([&](std::optional<BookImportRequest>& gathering) {
            gathering->urls.insert(gathering->urls.end(), added.begin(), added.end());
            gathering->accessed.insert(gathering->accessed.end(), accessed.begin(), accessed.end());
        });
    } else {
        sharedImport_ = BookImportRequest{
            UUID::random(), std::move(added), std::move(accessed), std::nullopt, true, false, {}, nullptr};
    }

    if (sharedImportTask_) sharedImportTask_->cancel();
    sharedImportTask_ = spawn(main_, deliverSharedImport());
}

Task<void> LibraryStore::deliverSharedImport() {
    try {
        co_await sleepFor(sharedImportDelay);
    } catch (const Cancelled&) {
        co_return;  // a later openURLs started the next delivery
    }
    if (!sharedImport_.get()) co_return;
    BookImportRequest request = std::move(*sharedImport_.get());
    sharedImport_ = std::nullopt;
    sharedImportTask_.reset();
    importRequests_.modify([&](std::vector<BookImportRequest>& queue) { queue.push_back(std::move(request)); });
    // Every gathered request shows its first book: a library window must be there to show it.
    BookCommands::callLibraryWindowHook();
    co_await processImportRequests();
}

void LibraryStore::queueImportPackage(const URL& package) {
    requireMain();
    const bool started = fileAccess_.start(package);
    std::optional<catalog::BookImportManifest> manifest;
    std::exception_ptr error;
    try {
        if (!package.isFileURL()) throw std::invalid_argument("not a file URL: " + package.text());
        manifest = catalog::BookImportManifest::read(package.path());
    } catch (...) {
        error = std::current_exception();
    }
    if (!manifest) {
        // The person reads the explanation in the message; the log keeps the error's own text.
        log::failure(storeLog, log::Level::info, "The import package was not read", error,
                     {log::operation("queueImportPackage"), log::field("URL", package.text())});
        if (started) fileAccess_.stop(package);
        errorMessage_ = localized(packageFailedHeading) + "\n" + manifestFailureExplanation(error);
        return;
    }
    std::vector<URL> accessed;
    if (started) accessed.push_back(package);
    BookImportRequest request = BookImportRequest::package(*manifest, std::move(accessed));
    const bool opensBook = request.opensBook;
    importRequests_.modify([&](std::vector<BookImportRequest>& queue) { queue.push_back(std::move(request)); });
    if (opensBook) BookCommands::callLibraryWindowHook();
    startImportRequests();
}

std::string LibraryStore::manifestFailureExplanation(const std::exception_ptr& error) {
    static constexpr const char* unreadable = "manifest.json is missing or is not valid JSON.";
    using Failure = catalog::BookImportManifest::Failure;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
        switch (failure.kind()) {
            case Failure::Kind::invalidFile:
                return localized("“%@” is missing or outside the package.", failure.payload());
            case Failure::Kind::invalidColor: return localized("The color for “%@” is not #RRGGBB.", failure.payload());
            case Failure::Kind::unsupportedVersion: return localized("Its manifest version is not supported.");
            case Failure::Kind::noBooks: return localized("Its manifest lists no books.");
            case Failure::Kind::unreadable: break;
        }
    } catch (...) {
        // Any other error reads as an unreadable manifest; queueImportPackage logged its text.
        return localized(unreadable);
    }
    return localized(unreadable);
}

void LibraryStore::enqueueImport(const std::vector<URL>& urls, const std::optional<UUID>& collection, bool opensBook) {
    requireMain();
    if (urls.empty()) return;
    if (opensBook) BookCommands::callLibraryWindowHook();
    BookImportRequest request{UUID::random(), urls, startAccess(urls), collection, opensBook, false, {}, nullptr};
    importRequests_.modify([&](std::vector<BookImportRequest>& queue) { queue.push_back(std::move(request)); });
    startImportRequests();
}

void LibraryStore::resolveImportConfirmation(bool confirmed) {
    requireMain();
    if (!importConfirmation_.get()) return;
    BookImportRequest request = std::move(*importConfirmation_.get());
    importConfirmation_ = std::nullopt;
    if (confirmed) {
        request.confirmed = true;
        importRequests_.modify(
            [&](std::vector<BookImportRequest>& queue) { queue.insert(queue.begin(), std::move(request)); });
    } else {
        stopAccess(request.accessed);
    }
    startImportRequests();
}

void LibraryStore::presentImport() {
    requireMain();
    isImportPresented_ = true;
}

void LibraryStore::dismissImport() {
    requireMain();
    isImportPresented_ = false;
}

void LibraryStore::clearBookOpenRequest() {
    requireMain();
    bookOpenRequest_ = std::nullopt;
}

void LibraryStore::requestBookOpen(const UUID& bookID) {
    requireMain();
    bookOpenRequest_ = BookOpenRequest{UUID::random(), bookID};
}

Task<void> LibraryStore::processImportRequests() {
    requireMain();
    if (processingImportRequests_.get() || importConfirmation_.get()) co_return;
    processingImportRequests_ = true;
    co_await load();
    if (!isReady_.get()) {
        // The load reported its failure; the queued files are dropped with their access.
        for (const BookImportRequest& request : importRequests_.get()) stopAccess(request.accessed);
        importRequests_ = std::vector<BookImportRequest>{};
        processingImportRequests_ = false;
        co_return;
    }
    while (!importRequests_.get().empty()) {
        BookImportRequest request;
        importRequests_.modify([&](std::vector<BookImportRequest>& queue) {
            request = std::move(queue.front());
            queue.erase(queue.begin());
        });
        if (request.urls.size() >= confirmationThreshold && !request.confirmed) {
            importConfirmation_ = std::move(request);
            processingImportRequests_ = false;
            co_return;
        }
        activeImportURLs_ = std::set<URL>(request.urls.begin(), request.urls.end());
        // An import of automation is running: wait for it to end.
        while (isImporting_.get()) co_await spawn(main_, importQueuePause(importPollInterval));
        const std::vector<UUID> added =
            co_await importFiles(request.urls, request.shelfID, request.metadata, request.packageFolder);
        stopAccess(request.accessed);
        activeImportURLs_ = std::set<URL>{};
        if (request.opensBook && !added.empty()) bookOpenRequest_ = BookOpenRequest{UUID::random(), added.front()};
    }
    processingImportRequests_ = false;
}

}  // namespace quillary::library_store
