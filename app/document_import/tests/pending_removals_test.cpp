// The deletion journal and the download-removal staging on a real library folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/json.h"

namespace quillary::document_import {
namespace pending_removals_test {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::Catalog;
using catalog::RemovedDownload;
using testing::runOnActor;
using testing::runTask;
using testing::TemporaryFolder;

// Exercises the two ways in which the worker takes a book's files away and can bring them back:
// deletion journals and download-removal stagings. Both move files into a folder named by the
// book's ID, where assets.json lists the original places and each item is named by its position in
// that list. A restore reads the list and moves the items back; a replay or recovery at load
// decides from the catalog whether to restore or delete. The tests check files on disk together
// with the worker's retired and removed IDs, and use a second worker on the same folder to stand
// for a restart.
Book bookOf(BookFormat format, const char* id = "6F9619FF-8B86-4011-B42D-00C04FC964FF") {
    Book book;
    book.id = *UUID::parse(id);
    book.format = format;
    return book;
}

// A missing file reads as an empty string, so comparing with a non-empty text also checks that the
// file exists.
std::string textOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// An item that keeps its inode was renamed, while a copy would get a new one. lstat looks at the
// path itself and does not follow a link; 0 stands for a path that cannot be examined.
ino_t inodeNumber(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The names in a folder, sorted.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    // With an error code, a missing folder gives an empty set of names instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

class PendingRemovalsTest : public ::testing::Test {
protected:
    template <class T>
    T run(Task<T> task) {
        return runTask(main_, std::move(task));
    }
    // The copy is made on the worker's actor, so a test can inspect it freely afterwards. It is a
    // snapshot: later changes need a new call.
    LibraryFileWorker::State state() {
        LibraryFileWorker::State copy;
        run(runOnActor(worker_.actor(), [&] { copy = worker_.state(); }));
        return copy;
    }
    void onWorker(const std::function<void(LibraryFileWorker::State&)>& change) {
        run(runOnActor(worker_.actor(), [&] { change(worker_.state()); }));
    }
    // Every place of the deletion record, each holding its own text.
    void fillEveryPlace(const Book& book) {
        // Each item holds its own relative path as text, so an item restored to the wrong place is
        // noticed. Entries without a dot, or ending in the book's ID, become folders with one file
        // inside, which makes the moves cover both files and folders.
        for (const std::string& entry : LibraryFileWorker::deletionEntries(book)) {
            if (entry.find('.') == std::string::npos || entry.ends_with(book.id.uuidString())) {
                writeText(root_ / entry / "inside", entry);
            } else {
                writeText(root_ / entry, entry);
            }
        }
    }
    void expectEveryPlaceFilled(const Book& book, const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            const fs::path place = root_ / entry;
            // A place that is missing altogether falls to the file branch, reads as empty text and
            // fails the comparison.
            if (fs::is_directory(place)) {
                EXPECT_EQ(textOf(place / "inside"), entry) << entry;
            } else {
                EXPECT_EQ(textOf(place), entry) << entry;
            }
        }
        (void)book;
    }
    // An empty answer means that nothing was thrown, so callers compare with an empty string to
    // expect a failure.
    template <class T>
    std::string failureOf(Task<T> task) {
        try {
            run(std::move(task));
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

    // The order of these members matters. The root is derived from the folder and the worker is
    // built from the members above it, so the worker must come last; it is then destroyed first,
    // while the folder and the executor still exist.
    TemporaryFolder folder_;
    // The library sits one level below the temporary folder, which gives the tests room for files
    // that are outside the library but still cleaned up.
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
};

// ---- Records ---------------------------------------------------------------------------------------

TEST_F(PendingRemovalsTest, RecordsAreCompactArraysOfEveryPlaceWithTheStoredFileFirst) {
    const std::string id = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    // The extension follows the stored file, not the format's name: comic books and JPEG 2000
    // pictures are kept as PDFs.
    const struct {
        BookFormat format;
        const char* extension;
    } cases[] = {{BookFormat::pdf, "pdf"},  {BookFormat::cbz, "pdf"},     {BookFormat::epub, "epub"},
                 {BookFormat::text, "txt"}, {BookFormat::markdown, "md"}, {BookFormat::jpeg2000, "pdf"}};
    for (const auto& row : cases) {
        const Book book = bookOf(row.format);
        const fs::path journal = run(worker_.journalDeletion(book));
        EXPECT_EQ(journal, root_ / "PendingDeletions" / id);
        EXPECT_EQ(textOf(journal / "assets.json"),
                  "[\"Books/" + id + "." + row.extension + "\",\"Books/" + id + "\",\"Books/" + id +
                      ".index.json\",\"Covers/" + id + ".png\",\"Previews/" + id + "\",\"Sharing/" + id +
                      "\",\"Sync/Transfers/" + id + "\",\"Sync/Transfers/download-" + id + "\",\"Sync/Install-" + id +
                      "\",\"Covers/" + id + ".thumbnail\"]")
            << row.extension;
        EXPECT_EQ(namesIn(journal), std::set<std::string>{"assets.json"});  // nothing stood anywhere
        // Each row uses the same ID, so the restore clears the journal and the retirement before
        // the next row begins.
        run(worker_.restorePendingDeletion(journal, book.id));
    }

    // A staging lists eight places, the ten of a deletion without the two covers. The positions
    // after the third therefore differ between the two records.
    const fs::path staging = run(worker_.stageDownloadRemoval(bookOf(BookFormat::markdown)));
    EXPECT_EQ(staging, root_ / "PendingDownloadRemovals" / id);
    EXPECT_EQ(textOf(staging / "assets.json"), "[\"Books/" + id + ".md\",\"Books/" + id + "\",\"Books/" + id +
                                                   ".index.json\",\"Previews/" + id + "\",\"Sharing/" + id +
                                                   "\",\"Sync/Transfers/" + id + "\",\"Sync/Transfers/download-" + id +
                                                   "\",\"Sync/Install-" + id + "\"]");
}

TEST_F(PendingRemovalsTest, AJournalTakesEveryItemThatExistsAndTheRestoreBringsThemBack) {
    const Book book = bookOf(BookFormat::epub);
    const Book other = bookOf(BookFormat::pdf, "11111111-2222-4333-8444-555555555555");
    fillEveryPlace(book);
    // Sharing is position 5 in the deletion record, counted from zero.
    fs::remove_all(root_ / "Sharing");  // one place stands empty
    writeText(root_ / "Books" / other.storedFileName(), "other");
    onWorker([&](LibraryFileWorker::State& state) {
        state.thumbnailDocument = std::make_shared<ThumbnailDocument>();
        state.thumbnailBookID = book.id;
    });

    const fs::path journal = run(worker_.journalDeletion(book));
    // Items keep their position in the record, so the missing place leaves a gap at 5 and the
    // later items are not renumbered. Closing the gap would send them back to the wrong places.
    EXPECT_EQ(namesIn(journal), (std::set<std::string>{"0", "1", "2", "3", "4", "6", "7", "8", "9", "assets.json"}));
    EXPECT_EQ(textOf(journal / "0"), "Books/" + book.storedFileName());
    EXPECT_EQ(textOf(journal / "9"), "Covers/" + book.id.uuidString() + ".thumbnail");
    EXPECT_EQ(namesIn(root_ / "Books"), std::set<std::string>{other.storedFileName()});
    LibraryFileWorker::State journaled = state();
    EXPECT_TRUE(journaled.retiredBookIDs.contains(book.id));
    // Journaling also lets go of the kept preview document when it belongs to the deleted book.
    EXPECT_FALSE(journaled.thumbnailDocument);
    EXPECT_FALSE(journaled.thumbnailBookID);

    run(worker_.restorePendingDeletion(journal, book.id));
    std::vector<std::string> entries = LibraryFileWorker::deletionEntries(book);
    // The place that was empty before must stay empty after the restore, so it is left out of the
    // expected list.
    entries.erase(entries.begin() + 5);
    expectEveryPlaceFilled(book, entries);
    EXPECT_FALSE(fs::exists(root_ / "Sharing" / book.id.uuidString()));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(state().retiredBookIDs.contains(book.id));
}

TEST_F(PendingRemovalsTest, ABigFileIsMovedNotCopied) {
    const Book book = bookOf(BookFormat::pdf);
    const fs::path stored = root_ / "Books" / book.storedFileName();
    fs::create_directories(stored.parent_path());
    {
        const int descriptor = ::open(stored.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(descriptor, 0);
        // Setting the length gives a 64 MiB file without writing its contents, which keeps the
        // test quick.
        ASSERT_EQ(::ftruncate(descriptor, 64 << 20), 0);
        ::close(descriptor);
    }
    const ino_t inode = inodeNumber(stored);
    const fs::path journal = run(worker_.journalDeletion(book));
    // The same inode inside the journal shows a rename within the file system. The restore and the
    // staging below must hold to it as well.
    EXPECT_EQ(inodeNumber(journal / "0"), inode);
    EXPECT_EQ(fs::file_size(journal / "0"), 64u << 20);
    run(worker_.restorePendingDeletion(journal, book.id));
    EXPECT_EQ(inodeNumber(stored), inode);

    const fs::path staging = run(worker_.stageDownloadRemoval(book));
    EXPECT_EQ(inodeNumber(staging / "0"), inode);
}

TEST_F(PendingRemovalsTest, AnEscapedSolidusIsRead) {
    const Book book = bookOf(BookFormat::pdf);
    const fs::path journal = root_ / "PendingDeletions" / book.id.uuidString();
    // JSON allows a solidus to be written with a backslash before it. The record also has a space
    // after the comma and names a place that is not one of the book's own, so the restore has to
    // follow the parsed record and not a list it works out itself.
    writeText(journal / "assets.json", "[\"Books\\/" + book.storedFileName() + "\", \"Books\\/x\"]");
    writeText(journal / "0", "pdf");
    writeText(journal / "1" / "inside", "folder");
    run(worker_.restorePendingDeletion(journal, book.id));
    EXPECT_EQ(textOf(root_ / "Books" / book.storedFileName()), "pdf");
    EXPECT_EQ(textOf(root_ / "Books" / "x" / "inside"), "folder");
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(PendingRemovalsTest, ATakenPlaceFailsTheRestoreAndReplacesNothing) {
    const Book book = bookOf(BookFormat::pdf);
    fillEveryPlace(book);
    const fs::path journal = run(worker_.journalDeletion(book));
    // A new file now occupies the place of item 0 while the old one is still in the journal.
    writeText(root_ / "Books" / book.storedFileName(), "downloaded again");

    EXPECT_NE(failureOf(worker_.restorePendingDeletion(journal, book.id)), "");
    EXPECT_EQ(textOf(root_ / "Books" / book.storedFileName()), "downloaded again");
    EXPECT_EQ(textOf(journal / "0"), "Books/" + book.storedFileName());
    // The failed restore has not undone the deletion, so the book stays retired.
    EXPECT_TRUE(state().retiredBookIDs.contains(book.id));

    // The staging is put together by hand from the journal's first item and record, which works
    // because position 0 names the stored file in both kinds of record.
    const fs::path staging = root_ / "PendingDownloadRemovals" / book.id.uuidString();
    fs::create_directories(staging);
    fs::rename(journal / "0", staging / "0");
    fs::copy_file(journal / "assets.json", staging / "assets.json");
    EXPECT_NE(failureOf(worker_.restoreStagedDownload(staging, book.id)), "");
    EXPECT_EQ(textOf(root_ / "Books" / book.storedFileName()), "downloaded again");
    EXPECT_TRUE(fs::exists(staging / "0"));
    // The marker remains after the failure. It tells a later recovery that a restore was under
    // way, which then wins even over a committed removal, as the recovery table below shows.
    EXPECT_TRUE(fs::exists(staging / "restore"));
}

// A damaged record cannot send items out of the library folder.
TEST_F(PendingRemovalsTest, ARecordNamingAPlaceOutsideTheLibraryMovesNothing) {
    const Book book = bookOf(BookFormat::pdf);
    const fs::path outside = folder_.path() / "x";
    // Two of these climb out to the outside path and one names it absolutely. Others, such as
    // Books//x and ./x, would still end inside the library but are refused as well, since they are
    // not in plain form.
    for (const std::string& bad : {std::string("../x"), outside.string(), std::string("Books/../../x"),
                                   std::string("Books//x"), std::string("./x"), std::string("")}) {
        for (const char* kind : {"PendingDeletions", "PendingDownloadRemovals"}) {
            const fs::path folder = root_ / kind / book.id.uuidString();
            // The good entry comes first on purpose. The whole record has to be checked before the
            // first move, or item 0 would already stand at Books/a when the bad entry is reached.
            writeText(folder / "assets.json",
                      json::writeCompact(json::encode(std::vector<std::string>{"Books/a", bad})));
            writeText(folder / "0", "first");
            writeText(folder / "1", "second");
            if (std::string(kind) == "PendingDeletions") {
                EXPECT_NE(failureOf(worker_.restorePendingDeletion(folder, book.id)), "") << bad;
            } else {
                EXPECT_NE(failureOf(worker_.restoreStagedDownload(folder, book.id)), "") << bad;
            }
            EXPECT_FALSE(fs::exists(outside)) << bad;
            EXPECT_FALSE(fs::exists(root_ / "Books" / "a")) << bad;
            EXPECT_EQ(textOf(folder / "1"), "second");
            fs::remove_all(folder);
        }
    }
}

// A crash or a failed write before the first move leaves a folder without a readable record and
// without items; its undo removes it, so the library stays loadable.
TEST_F(PendingRemovalsTest, AFolderWithoutRecordOrItemsIsRemovedAsARestore) {
    const Book book = bookOf(BookFormat::pdf);
    const fs::path journal = root_ / "PendingDeletions" / book.id.uuidString();
    // The book is marked by hand, as a journaling that stopped early would have left it, so that
    // the restore has a mark to lift.
    onWorker([&](LibraryFileWorker::State& state) { state.retire(book.id); });
    writeText(journal / ".assets.json.Ab12Cd", "[\"Books/");  // the atomic write's temporary file
    run(worker_.restorePendingDeletion(journal, book.id));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(state().retiredBookIDs.contains(book.id));

    const fs::path staging = root_ / "PendingDownloadRemovals" / book.id.uuidString();
    fs::create_directories(staging);
    onWorker([&](LibraryFileWorker::State& state) { state.stageDownloadRemoval(book.id); });
    run(worker_.restoreStagedDownload(staging, book.id));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(state().removedDownloadIDs.contains(book.id));
    // Staging raises the generation to 1 and the restore raises it again to 2; it does not go back
    // to its old value.
    EXPECT_EQ(state().downloadGenerations[book.id], 2);

    writeText(staging / "assets.json", "not json");
    Catalog catalog;
    catalog.books.push_back(book);
    // The recovery treats a staging with no items as one to undo, even with an unreadable record,
    // and answers the book as restored.
    EXPECT_EQ(run(worker_.recoverDownloadRemovals(catalog)), std::set<UUID>{book.id});
    EXPECT_FALSE(fs::exists(staging));

    // With an item, an unreadable record still fails and nothing moves.
    writeText(journal / "assets.json", "[\"Books/");
    writeText(journal / "0", "pdf");
    EXPECT_NE(failureOf(worker_.restorePendingDeletion(journal, book.id)), "");
    EXPECT_TRUE(fs::exists(journal / "0"));
    // The replay fails in the same way as the direct restore and leaves the item in the journal,
    // where it can still be found.
    EXPECT_NE(failureOf(worker_.replayPendingDeletions(catalog)), "");
    EXPECT_TRUE(fs::exists(journal / "0"));
}

TEST_F(PendingRemovalsTest, TheReplaySettlesJournalsByWhatTheCatalogHolds) {
    const Book kept = bookOf(BookFormat::epub);
    const Book gone = bookOf(BookFormat::pdf, "11111111-2222-4333-8444-555555555555");
    fillEveryPlace(kept);
    fillEveryPlace(gone);
    run(worker_.journalDeletion(kept));
    run(worker_.journalDeletion(gone));
    writeText(root_ / "PendingDeletions" / "not-a-uuid" / "assets.json", "[]");
    // Position 4 is the previews folder. A restore must cope with an item that is no longer there
    // and still bring back the others.
    fs::remove_all(root_ / "PendingDeletions" / kept.id.uuidString() / "4");  // some item went anyway

    // The new worker shares the folder but none of the first one's state, so what it knows of the
    // deletions comes from the journals and the catalog.
    LibraryFileWorker fresh(root_, services_, defaults_, main_);
    Catalog catalog;
    catalog.books.push_back(kept);
    run(fresh.replayPendingDeletions(catalog));
    std::vector<std::string> entries = LibraryFileWorker::deletionEntries(kept);
    entries.erase(entries.begin() + 4);
    expectEveryPlaceFilled(kept, entries);
    EXPECT_FALSE(fs::exists(root_ / "Books" / gone.storedFileName()));
    // The journal of the book in the catalog was restored and the other one deleted, which also
    // ends that book's files. A folder whose name is no UUID is not touched.
    EXPECT_EQ(namesIn(root_ / "PendingDeletions"), std::set<std::string>{"not-a-uuid"});
    // Only the book missing from the catalog is retired in the new worker; the restored one is
    // free to be used.
    run(runOnActor(fresh.actor(), [&] { EXPECT_EQ(fresh.state().retiredBookIDs, std::set<UUID>{gone.id}); }));

    // No folder at all: nothing to do.
    fs::remove_all(root_ / "PendingDeletions");
    run(fresh.replayPendingDeletions(catalog));
}

// ---- Staging -----------------------------------------------------------------------------------------

TEST_F(PendingRemovalsTest, StagingWithoutLocalFilesMarksTheBookAndMovesNothing) {
    const Book book = bookOf(BookFormat::pdf);
    onWorker([&](LibraryFileWorker::State& state) {
        state.thumbnailDocument = std::make_shared<ThumbnailDocument>();
        state.thumbnailBookID = book.id;
    });
    const fs::path staging = run(worker_.stageDownloadRemoval(book));
    // The record is written even with nothing to move, because the staging itself marks the
    // removal on disk.
    EXPECT_EQ(namesIn(staging), std::set<std::string>{"assets.json"});
    LibraryFileWorker::State staged = state();
    EXPECT_TRUE(staged.removedDownloadIDs.contains(book.id));
    EXPECT_EQ(staged.downloadGenerations[book.id], 1);
    EXPECT_FALSE(staged.thumbnailBookID);

    EXPECT_TRUE(run(worker_.restoreDownloadRemovalIfStaged(book.id)));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(state().removedDownloadIDs.contains(book.id));
    EXPECT_EQ(state().downloadGenerations[book.id], 2);
    // The staging is gone by now, so the second call answers false and must not raise the
    // generation again.
    EXPECT_FALSE(run(worker_.restoreDownloadRemovalIfStaged(book.id)));
    EXPECT_EQ(state().downloadGenerations[book.id], 2);
}

TEST_F(PendingRemovalsTest, StagingKeepsTheCoversAndTheUndoBringsTheRestBack) {
    const Book book = bookOf(BookFormat::epub);
    fillEveryPlace(book);
    const fs::path staging = run(worker_.stageDownloadRemoval(book));
    EXPECT_EQ(namesIn(staging), (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "assets.json"}));
    // In a staging, position 3 is the previews folder; in a deletion journal the same number is
    // the PNG cover.
    EXPECT_EQ(textOf(staging / "3" / "inside"), "Previews/" + book.id.uuidString());
    EXPECT_TRUE(fs::exists(root_ / "Covers" / (book.id.uuidString() + ".png")));
    EXPECT_TRUE(fs::exists(root_ / "Covers" / (book.id.uuidString() + ".thumbnail")));

    run(worker_.restoreStagedDownload(staging, book.id));
    // The full deletion list is checked, so this covers both the restored items and the two covers
    // that were never moved.
    expectEveryPlaceFilled(book, LibraryFileWorker::deletionEntries(book));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(state().removedDownloadIDs.contains(book.id));
}

// Each row of what the recovery makes of a book's state at load.
TEST_F(PendingRemovalsTest, TheRecoveryReconcilesStagingsWithTheRecords) {
    enum class Staging { none, present, withRestore };
    enum class Record { none, uncommitted, committed };
    // A staging is deleted for good only when the record is committed, the book is in the catalog
    // and no restore marker is present; otherwise it is put back and the book is answered. Without
    // a staging, an uncommitted record is answered too, while a committed one marks a listed book
    // as removed.
    const struct Row {
        const char* name;
        Staging staging;
        Record record;
        bool inBooks;
        bool answered;
        bool markedRemoved;  // in removedDownloadIDs afterwards
        bool storedAfter;    // the stored file is in its place afterwards
    } rows[] = {
        {"nothing", Staging::none, Record::none, true, false, false, true},
        {"record of a book not in books", Staging::none, Record::committed, false, false, false, true},
        {"uncommitted record", Staging::none, Record::uncommitted, true, true, false, true},
        {"committed record, no staging", Staging::none, Record::committed, true, false, true, false},
        {"committed, staged", Staging::present, Record::committed, true, false, true, false},
        {"staged, no record", Staging::present, Record::none, true, true, false, true},
        {"staged, uncommitted", Staging::present, Record::uncommitted, true, true, false, true},
        {"restore marker, committed", Staging::withRestore, Record::committed, true, true, false, true},
        {"committed, book not in books", Staging::present, Record::committed, false, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one library folder and one ID, so each begins from nothing on disk.
        fs::remove_all(root_);
        const Book book = bookOf(BookFormat::pdf);
        const fs::path stored = root_ / "Books" / book.storedFileName();
        writeText(stored, "pdf");
        if (row.staging != Staging::none) {
            run(worker_.stageDownloadRemoval(book));
            if (row.staging == Staging::withRestore) {
                // The marker is written by hand, as an interrupted restore would leave it, to
                // outweigh the committed record.
                writeText(worker_.downloadStaging(book.id) / "restore", "");
            }
        } else if (row.record == Record::committed && row.inBooks) {
            // This stands for a removal that was finished earlier: the stored file is gone and no
            // staging is left. The install item written next plays a file that turned up again
            // afterwards.
            fs::remove(stored);
            writeText(root_ / "Sync" / ("Install-" + book.id.uuidString()), "came back");
        }
        Catalog catalog;
        if (row.inBooks) catalog.books.push_back(book);
        if (row.record != Record::none) {
            RemovedDownload removal = RemovedDownload::make("account", std::nullopt, BookFormat::pdf);
            removal.isCommitted = row.record == Record::committed;
            catalog.removedDownloads[book.id] = removal;
        }

        // The first worker has already marked the book in its own state, so only a new one shows
        // what the recovery works out from disk and catalog.
        LibraryFileWorker fresh(root_, services_, defaults_, main_);
        const std::set<UUID> answer = run(fresh.recoverDownloadRemovals(catalog));
        EXPECT_EQ(answer.contains(book.id), row.answered);
        EXPECT_FALSE(fs::exists(root_ / "PendingDownloadRemovals" / book.id.uuidString()));
        EXPECT_EQ(fs::exists(stored), row.storedAfter);
        // A file of a committed removal that came back is deleted.
        EXPECT_FALSE(fs::exists(root_ / "Sync" / ("Install-" + book.id.uuidString())));
        run(runOnActor(fresh.actor(), [&] {
            EXPECT_EQ(fresh.state().removedDownloadIDs.contains(book.id), row.markedRemoved);
            if (row.answered) {
                // The generation rises even for an uncommitted record without a staging, where no
                // file had to be moved.
                EXPECT_GE(fresh.state().downloadGenerations[book.id], 1);
            }
        }));
    }
}

TEST_F(PendingRemovalsTest, AStagingNotNamedByAUUIDIsLeftAlone) {
    // The record here is not even JSON, so the test would also notice if the recovery tried to
    // read a folder with such a name.
    writeText(root_ / "PendingDownloadRemovals" / "notes" / "assets.json", "junk");
    EXPECT_TRUE(run(worker_.recoverDownloadRemovals(Catalog())).empty());
    EXPECT_EQ(textOf(root_ / "PendingDownloadRemovals" / "notes" / "assets.json"), "junk");
}

TEST_F(PendingRemovalsTest, RemovingAnItemFollowsNoLink) {
    writeText(folder_.path() / "outside" / "kept", "kept");
    fs::create_directories(root_ / "PendingDeletions" / "X");
    // The link leads to a folder outside the library. Removing the item must delete the link
    // itself and leave the folder it points to, with its contents, in place.
    fs::create_directory_symlink(folder_.path() / "outside", root_ / "PendingDeletions" / "X" / "0");
    run(worker_.removeFileItem(root_ / "PendingDeletions" / "X"));
    EXPECT_FALSE(fs::exists(root_ / "PendingDeletions" / "X"));
    EXPECT_EQ(textOf(folder_.path() / "outside" / "kept"), "kept");
    // Removing a path that does not exist is no error, so a removal can be repeated.
    run(worker_.removeFileItem(root_ / "missing"));
}

}  // namespace pending_removals_test
}  // namespace quillary::document_import
