// The deletion journal and the download-removal staging: a book's files moved into a folder
// beside a record of where each came from, so that a crash at any point leaves, after the next
// load, either all of them in place or none.

#include <algorithm>
#include <string_view>
#include <system_error>

#include "app/document_import/import/library_file_worker.h"
#include "base/files.h"
#include "base/json.h"
#include "base/step_hook.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;

namespace {

constexpr const char* pendingRecordName = "assets.json";
constexpr const char* pendingRestoreMarker = "restore";

// Whether anything (also a link, dangling or not) stands at the path.
bool pendingItemExists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("stat", path, error);
    return fs::exists(status);
}

// A plain relative path inside the library folder: not absolute, no empty, "." or ".." part.
bool isSafePendingEntry(std::string_view entry) {
    if (entry.empty() || entry.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = entry.find('/', start);
        const std::string_view part =
            entry.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

void writePendingRecord(const fs::path& folder, const std::vector<std::string>& entries) {
    const std::string bytes = json::writeCompact(json::encode(entries));
    files::writeFileAtomically(folder / pendingRecordName, asBytes(bytes));
}

// The record's entries; json::Error when it does not decode or names a place outside the library.
std::vector<std::string> readPendingRecord(const fs::path& folder) {
    const std::string text = files::readTextFile(folder / pendingRecordName);
    std::vector<std::string> entries = json::decode<std::vector<std::string>>(json::parse(text));
    for (const std::string& entry : entries) {
        if (!isSafePendingEntry(entry)) {
            throw json::Error(json::ErrorKind::dataCorrupted, "the record names a place outside the library: " + entry);
        }
    }
    return entries;
}

// Whether the folder holds an item numbered in decimal (what a move put there).
bool holdsNumberedItem(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator items(folder, error);
    if (error) return false;  // not a folder, or gone: nothing was moved into it
    for (const fs::directory_entry& item : items) {
        const std::string name = item.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

// Moves every item of the folder back to its place. Answers false when the record is missing or
// unreadable and nothing was ever moved in, so the folder can simply go; otherwise the record's
// error, or the first move's.
bool movePendingItemsBack(const fs::path& root, const fs::path& folder) {
    std::vector<std::string> entries;
    try {
        entries = readPendingRecord(folder);
    } catch (const std::exception&) {
        // A crash or a failed write came before the first move: there is nothing to bring back.
        if (!holdsNumberedItem(folder)) return false;
        throw;
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const fs::path item = folder / std::to_string(index);
        if (!pendingItemExists(item)) continue;
        const fs::path place = root / entries[index];
        fs::create_directories(place.parent_path());
        files::moveNoReplace(item, place);
    }
    return true;
}

// Moves what exists of each entry into folder/<index>; answers the first failure.
std::exception_ptr movePendingItemsIn(const fs::path& root, const fs::path& folder,
                                      const std::vector<std::string>& entries) {
    for (std::size_t index = 0; index < entries.size(); ++index) {
        try {
            const fs::path place = root / entries[index];
            if (!pendingItemExists(place)) continue;
            files::moveNoReplace(place, folder / std::to_string(index));
        } catch (...) {
            return std::current_exception();
        }
        reachedStep(PendingRemovalStep::entryMoved(index));
    }
    return nullptr;
}

}  // namespace

// ---- Records and places -------------------------------------------------------------------------

std::vector<std::string> LibraryFileWorker::deletionEntries(const Book& book) {
    const library_folder::LibraryFolder places{fs::path()};  // relative to the root
    const UUID& id = book.id;
    return {places.storedFile(book).generic_string(),     places.bookFolder(id).generic_string(),
            places.publicationIndex(id).generic_string(), places.olderCoverFile(id).generic_string(),
            places.previewFolder(id).generic_string(),    places.sharingFolder(id).generic_string(),
            places.transfer(id).generic_string(),         places.downloadTransfer(id).generic_string(),
            places.install(id).generic_string(),          places.thumbnailFile(id).generic_string()};
}

std::vector<std::string> LibraryFileWorker::stagingEntries(const Book& book) {
    const library_folder::LibraryFolder places{fs::path()};  // relative to the root
    const UUID& id = book.id;
    return {places.storedFile(book).generic_string(),     places.bookFolder(id).generic_string(),
            places.publicationIndex(id).generic_string(), places.previewFolder(id).generic_string(),
            places.sharingFolder(id).generic_string(),    places.transfer(id).generic_string(),
            places.downloadTransfer(id).generic_string(), places.install(id).generic_string()};
}

fs::path LibraryFileWorker::deletionJournal(const UUID& bookID) const { return folder_.pendingDeletion(bookID); }

fs::path LibraryFileWorker::downloadStaging(const UUID& bookID) const { return folder_.pendingDownloadRemoval(bookID); }

// ---- Deletion journal -----------------------------------------------------------------------------

Task<fs::path> LibraryFileWorker::journalDeletion(Book book) {
    co_await hopTo(actor_);
    const fs::path journal = deletionJournal(book.id);
    fs::create_directories(journal);
    reachedStep(PendingRemovalStep::folderMade());
    try {
        writePendingRecord(journal, deletionEntries(book));
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(journal, ignored);
        throw;
    }
    reachedStep(PendingRemovalStep::recordWritten());
    state_.retire(book.id);
    if (std::exception_ptr failure = movePendingItemsIn(root(), journal, deletionEntries(book))) {
        restoreJournal(journal, book.id);
        std::rethrow_exception(failure);
    }
    co_return journal;
}

void LibraryFileWorker::restoreJournal(const fs::path& journal, const UUID& bookID) {
    movePendingItemsBack(root(), journal);
    files::removeTree(journal);
    state_.release(bookID);
}

Task<void> LibraryFileWorker::restorePendingDeletion(fs::path journal, UUID bookID) {
    co_await hopTo(actor_);
    restoreJournal(journal, bookID);
}

Task<void> LibraryFileWorker::replayPendingDeletions(const catalog::Catalog& catalog) {
    co_await hopTo(actor_);
    const fs::path folder = folder_.pendingDeletions();
    if (!pendingItemExists(folder)) co_return;
    std::set<UUID> books;
    for (const Book& book : catalog.books) books.insert(book.id);
    std::vector<fs::path> journals;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) journals.push_back(entry.path());
    for (const fs::path& journal : journals) {
        const std::optional<UUID> bookID = UUID::parse(journal.filename().string());
        if (!bookID) continue;
        if (books.contains(*bookID)) {
            // The deletion never reached the saved catalog: the book gets its files back.
            restoreJournal(journal, *bookID);
        } else {
            state_.retire(*bookID);
            files::removeTree(journal);
        }
    }
}

Task<void> LibraryFileWorker::removeFileItem(fs::path item) {
    co_await hopTo(actor_);
    files::removeTree(item);
}

// ---- Download-removal staging ---------------------------------------------------------------------

Task<fs::path> LibraryFileWorker::stageDownloadRemoval(Book book) {
    co_await hopTo(actor_);
    co_return stageDownload(book);
}

fs::path LibraryFileWorker::stageDownload(const Book& book) {
    state_.stageDownloadRemoval(book.id);
    const fs::path folder = downloadStaging(book.id);
    fs::create_directories(folder);
    reachedStep(PendingRemovalStep::folderMade());
    const std::vector<std::string> entries = stagingEntries(book);
    writePendingRecord(folder, entries);
    reachedStep(PendingRemovalStep::recordWritten());
    if (std::exception_ptr failure = movePendingItemsIn(root(), folder, entries)) {
        restoreStaging(folder, book.id);
        std::rethrow_exception(failure);
    }
    return folder;
}

void LibraryFileWorker::restoreStaging(const fs::path& folder, const UUID& bookID) {
    // The marker first: should the undo stop half way, the next load finishes it even for a
    // removal the catalog records as committed.
    files::writeFileAtomically(folder / pendingRestoreMarker, ByteView());
    movePendingItemsBack(root(), folder);
    files::removeTree(folder);
    state_.clearRemovedDownload(bookID);
}

Task<void> LibraryFileWorker::restoreStagedDownload(fs::path folder, UUID bookID) {
    co_await hopTo(actor_);
    restoreStaging(folder, bookID);
}

Task<void> LibraryFileWorker::markStagedDownloadForRestore(fs::path folder) {
    co_await hopTo(actor_);
    files::writeFileAtomically(folder / pendingRestoreMarker, ByteView());
}

Task<bool> LibraryFileWorker::restoreDownloadRemovalIfStaged(UUID bookID) {
    co_await hopTo(actor_);
    const fs::path folder = downloadStaging(bookID);
    if (!pendingItemExists(folder)) co_return false;
    restoreStaging(folder, bookID);
    co_return true;
}

Task<std::set<UUID>> LibraryFileWorker::recoverDownloadRemovals(const catalog::Catalog& catalog) {
    co_await hopTo(actor_);
    std::set<UUID> restored;
    std::set<UUID> books;
    for (const Book& book : catalog.books) books.insert(book.id);

    const fs::path folder = folder_.pendingDownloadRemovals();
    if (pendingItemExists(folder)) {
        std::vector<fs::path> stagings;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) stagings.push_back(entry.path());
        for (const fs::path& staging : stagings) {
            const std::optional<UUID> bookID = UUID::parse(staging.filename().string());
            if (!bookID) continue;
            const auto record = catalog.removedDownloads.find(*bookID);
            const bool committed = record != catalog.removedDownloads.end() && record->second.isCommitted &&
                                   books.contains(*bookID) && !pendingItemExists(staging / pendingRestoreMarker);
            if (committed) {
                files::removeTree(staging);
            } else {
                restoreStaging(staging, *bookID);
                restored.insert(*bookID);
            }
        }
    }

    for (const Book& book : catalog.books) {
        const auto record = catalog.removedDownloads.find(book.id);
        if (record == catalog.removedDownloads.end() || restored.contains(book.id)) continue;
        if (!record->second.isCommitted) {
            // The removal had not moved anything yet, or its files are back.
            restored.insert(book.id);
            state_.clearRemovedDownload(book.id);
        } else {
            // Marks the book removed in this run and deletes any file of it that came back.
            files::removeTree(stageDownload(book));
        }
    }
    co_return restored;
}

}  // namespace quillary::document_import
