// Importing files into the catalog: one run at a time, one file after another, each success its
// own change through the mutation path.

#include <exception>
#include <string>
#include <utility>

#include "app/document_import/import/import_failure.h"
#include "app/library_store/library_store.h"
#include "app/library_store/localized.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/async/thread_pool.h"
#include "base/heap_settings.h"
#include "platform/image/image_encoder.h"

namespace quillary::library_store {

using document_import::ImportFailure;

Task<std::vector<UUID>> LibraryStore::importFiles(std::vector<URL> urls, std::optional<UUID> collection,
                                                  std::map<URL, catalog::BookImportMetadata> metadata,
                                                  std::shared_ptr<const catalog::PackageFolder> packageFolder) {
    requireMain();
    if (!isReady_.get()) co_return std::vector<UUID>{};
    pendingImports_.modify([&](std::vector<PendingImport>& batches) {
        batches.push_back(PendingImport{std::move(urls), collection, std::move(metadata), std::move(packageFolder)});
    });
    // The running call takes this batch and answers its books.
    if (isImporting_.get()) co_return std::vector<UUID>{};
    isImporting_ = true;

    std::vector<UUID> added;
    std::vector<std::string> failures;
    while (!pendingImports_.get().empty()) {
        PendingImport batch;
        pendingImports_.modify([&](std::vector<PendingImport>& batches) {
            batch = std::move(batches.front());
            batches.erase(batches.begin());
        });
        for (const URL& url : batch.urls) {
            // Only files can be copied into the library; anything else fails like an unreadable file.
            if (!url.isFileURL()) {
                log::info(storeLog, "Not imported: not a file",
                          {log::operation("importFiles"), log::field("URL", url.text())});
                failures.push_back(url.lastPathComponent() + "\n" + failureExplanation(nullptr));
                continue;
            }
            const UUID bookID = UUID::random();
            // A package's file is opened beneath the folder that was checked, at the copy.
            document_import::ImportSource source(url.path());
            if (batch.packageFolder) {
                source = document_import::ImportSource::opened(
                    url.path(), [folder = batch.packageFolder, file = url.path()] { return folder->openEntry(file); });
            }
            const Outcome<document_import::ImportedBook> outcome =
                co_await attempt(worker_.importBook(std::move(source), batch.shelfID, bookID));
            if (!outcome) {
                // The person reads the explanation in the message; the log keeps the error's own text.
                log::failure(storeLog, log::Level::info, "Not imported", outcome.error(),
                             {log::operation("importFiles"), log::file(url.path())});
                failures.push_back(url.lastPathComponent() + "\n" + failureExplanation(outcome.error()));
                continue;
            }
            const document_import::ImportedBook& imported = outcome.value();
            const auto entry = batch.metadata.find(url);
            updateCatalog(false, [&](catalog::Catalog& working) {
                working.addBook(imported.book);
                if (entry != batch.metadata.end()) working.applyImportMetadata(entry->second, imported.book.id);
            });
            added.push_back(imported.book.id);
        }
    }
    if (!failures.empty()) {
        std::string message = localized(importFailedHeading);
        for (std::size_t index = 0; index < failures.size(); ++index) {
            message += index == 0 ? "\n" : "\n\n";
            message += failures[index];
        }
        errorMessage_ = std::move(message);
    }
    isImporting_ = false;
    // The covers' encoders are kept only while covers come one after another; they and the free
    // pages the import left in every arena go back to the system, off the main thread.
    ThreadPool::shared().enqueue(Job::function([] {
        ImageEncoder::releaseIdleEncoders();
        returnFreeHeapMemory();
    }));
    co_return added;
}

std::string LibraryStore::failureExplanation(const std::exception_ptr& error) {
    static constexpr const char* general = "Check that the file is readable, valid and not password protected.";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ImportFailure& failure) {
        switch (failure.kind()) {
            case ImportFailure::Kind::unsupportedFormat:
                return localized(
                    "Supported formats: PDF, HTML, Markdown, TXT, EPUB, CBZ, RTF, WebArchive, Office, iWork and "
                    "images.");
            case ImportFailure::Kind::archiveTooLarge: return localized("This file exceeds the size limit.");
            case ImportFailure::Kind::encryptedBook: return localized("Encrypted EPUB or archives are not supported.");
            case ImportFailure::Kind::iWorkPackage:
                return localized(
                    "Save this iWork document as a single file in Pages, Numbers or Keynote, then import it again.");
            case ImportFailure::Kind::invalidPDF:
            case ImportFailure::Kind::lockedPDF:
            case ImportFailure::Kind::emptyPDF:
            case ImportFailure::Kind::unavailableCover:
            case ImportFailure::Kind::invalidText:
            case ImportFailure::Kind::invalidArchive: break;
        }
    } catch (...) {
        // Any other error gets the general advice; importFiles logged its text.
        return localized(general);
    }
    return localized(general);
}

}  // namespace quillary::library_store
