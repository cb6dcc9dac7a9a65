// A deletion or a staging cut short by the end of the process, then a fresh load: the book is
// whole or gone, never half. Each case runs in a forked child that ends with _exit at a step.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/library_store/tests/download_fixture.h"
#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/step_hook.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store::testing {
namespace crash_safety_test {

using catalog::Book;
using catalog::Catalog;

using document_import::PendingRemovalStep;

// The step the child ends at; only the child sets them.
std::optional<DeletionStep> crashAtStoreStep;
// Empty in the parent, and a step compared with an empty optional is never equal, so the hooks let
// each step pass there.
std::optional<PendingRemovalStep> crashAtWorkerStep;
std::optional<DownloadRemovalStep> crashAtRemovalStep;
// Does not end the child: it names the step after which the cloud status is spoiled, so that the
// removal turns back and reaches its undo steps.
std::optional<DownloadRemovalStep> failRemovalAfterStep;
void endAtStoreStep(DeletionStep step) {
    // `_exit` runs no destructors and no exit handlers, so nothing in the process can tidy up
    // after the step. Status 0 is what `endsAtStep` reads as "the step was reached".
    if (step == crashAtStoreStep) ::_exit(0);
}
void endAtWorkerStep(PendingRemovalStep step) {
    if (step == crashAtWorkerStep) ::_exit(0);
}

// Book 1, an EPUB, is the one the tests cut short; book 2, a PDF, is a bystander that a deletion
// must leave whole.
Catalog crashLibrary() {
    Catalog library;
    for (int n = 1; n <= 2; ++n)
        library.books.push_back(makeBook(n, n == 1 ? catalog::BookFormat::epub : catalog::BookFormat::pdf));
    library.normalizeArrangements();
    library.openedBooks.emplace();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    // Projecting from an empty catalog makes everything in `library` count as new, so the state
    // gets its records in one pass.
    catalog::projectToSync(Catalog(), library, state);
    library.syncState = std::move(state);
    return library;
}

class CrashSafetyTest : public StoreFixture {
protected:
    void SetUp() override { dutiesAfterLoad_ = true; }
    // The stored file, the folder, the index and the thumbnail of an EPUB book.
    std::vector<fs::path> filesOf(const Book& book) {
        // `loadAndLook` only counts how many of these five exist. A path added here that outlives
        // a download removal would break its `present == 1` case.
        const std::string id = book.id.uuidString();
        return {root_ / "Books" / book.storedFileName(), root_ / "Books" / id / "index.html",
                root_ / "Books" / (id + ".index.json"), root_ / "Previews" / id / "layout.json",
                root_ / "Covers" / (id + ".thumbnail")};
    }
    void putFiles(const Book& book) {
        // Each file holds its own name. The streams are temporaries, closed at the end of their
        // statement, so the files are written out before any fork.
        for (const fs::path& file : filesOf(book)) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << file.filename().string();
        }
    }
    // Runs `body` in a child that must end at its step; false when it ran to the end instead.
    bool endsAtStep(const std::function<void()>& body) {
        // The child inherits a copy of the stdio buffers; text still pending there would be
        // printed twice if the child flushed it.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        // Fork copies only the calling thread, so `body` builds its own store or worker. A body
        // that returns ends with status 1 and never runs on into the parent's test code.
        if (child == 0) {
            body();
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal has no exit status to read, so it counts as a failure and not
        // as a reached step.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // A fresh load in this process: whole (in the catalog, every file present) or gone (neither).
    enum class Outcome { whole, gone, half };
    // Pass false for a download removal: there the book stays listed while its files go, which a
    // deletion would count as half.
    Outcome loadAndLook(const Book& book, bool filesOnlyGoWithTheBook = true) {
        LibraryStore& store = makeStore();
        run(store.load());
        EXPECT_TRUE(store.isReady().get());
        bool listed = false;
        for (const Book& stored : store.catalog().books) listed = listed || stored.id == book.id;
        int present = 0;
        for (const fs::path& file : filesOf(book)) present += fs::exists(file) ? 1 : 0;
        const int all = static_cast<int>(filesOf(book).size());
        // Neither folder may survive the load, whichever way the case ended.
        EXPECT_FALSE(fs::exists(root_ / "PendingDeletions" / book.id.uuidString()));
        EXPECT_FALSE(fs::exists(root_ / "PendingDownloadRemovals" / book.id.uuidString()));
        store_.reset();
        // With five files: listed with 5 is whole, unlisted with 0 is gone, and listed with 3 is
        // half. Listed with 1 is gone only when the caller passed false.
        if (listed && present == all) return Outcome::whole;
        if (!filesOnlyGoWithTheBook && listed && present == 1) return Outcome::gone;  // the cover stays
        if (!listed && present == 0) return Outcome::gone;
        return Outcome::half;
    }
};

TEST_F(CrashSafetyTest, ADeletionCutShortLeavesTheBookWholeOrGone) {
    // Each row sets one of the two steps, so only one hook can end the child. The outcome flips at
    // `saved`: until then the database still lists the book and the load must bring moved files
    // back; from then on it must finish the deletion.
    const struct {
        const char* point;
        std::optional<PendingRemovalStep> workerStep;
        std::optional<DeletionStep> storeStep;
        Outcome outcome;
    } cases[] = {
        // Entries by their index in LibraryFileWorker::deletionEntries.
        {"journal folder made, no record (empty folder)", PendingRemovalStep::folderMade(), {}, Outcome::whole},
        {"record written", PendingRemovalStep::recordWritten(), {}, Outcome::whole},
        {"stored file moved", PendingRemovalStep::entryMoved(0), {}, Outcome::whole},
        {"book folder moved", PendingRemovalStep::entryMoved(1), {}, Outcome::whole},
        {"previews moved", PendingRemovalStep::entryMoved(4), {}, Outcome::whole},
        {"thumbnail moved", PendingRemovalStep::entryMoved(9), {}, Outcome::whole},
        {"journaled", {}, DeletionStep::journaled, Outcome::whole},
        {"out of the catalog in memory", {}, DeletionStep::removedFromCatalog, Outcome::whole},
        {"saved", {}, DeletionStep::saved, Outcome::gone},
        {"journal deleted", {}, DeletionStep::journalDeleted, Outcome::gone},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.point);
        // The previous row left its files and database here, and each row must start from nothing.
        fs::remove_all(root_);
        const Catalog library = crashLibrary();
        for (const Book& book : library.books) putFiles(book);
        saveDirectly(library);

        EXPECT_TRUE(endsAtStep([&] {
            // Set in the child's copy of memory only. Set in the parent, they would end the whole
            // test run when a later load or deletion reached the step.
            crashAtWorkerStep = row.workerStep;
            crashAtStoreStep = row.storeStep;
            // The hooks are told apart by their step type, so the second call does not replace the
            // first.
            test_hooks::setStepHook(endAtWorkerStep);
            test_hooks::setStepHook(endAtStoreStep);
            LibraryStore& store = makeStore();
            run(store.load());
            run(store.deleteBook(library.books[0].id));
        }));
        EXPECT_EQ(loadAndLook(library.books[0]), row.outcome);
        // This is another fresh load, so it also shows that the first load's recovery left a
        // library that loads normally.
        EXPECT_EQ(loadAndLook(library.books[1]), Outcome::whole);
    }
}

TEST_F(CrashSafetyTest, AStagingCutShortIsUndoneOrCommittedByItsRecord) {
    // The same five steps run under both values, ten cases in all, so that the record alone, and
    // not how far the files had moved, decides the outcome.
    for (const bool committed : {false, true}) {
        // Entries by their index in LibraryFileWorker::stagingEntries.
        const struct {
            const char* point;
            PendingRemovalStep step;
        } steps[] = {
            {"staging folder made", PendingRemovalStep::folderMade()},
            {"record written", PendingRemovalStep::recordWritten()},
            {"stored file moved", PendingRemovalStep::entryMoved(0)},
            {"book folder moved", PendingRemovalStep::entryMoved(1)},
            {"previews moved", PendingRemovalStep::entryMoved(3)},
        };
        for (const auto& row : steps) {
            SCOPED_TRACE(std::string(row.point) + (committed ? ", committed" : ", not committed"));
            fs::remove_all(root_);
            Catalog library = crashLibrary();
            for (const Book& book : library.books) putFiles(book);
            // Written by hand because the child below drives the worker without a store, so
            // nothing else would put the record in the catalog.
            catalog::RemovedDownload record = catalog::RemovedDownload::make("", std::nullopt, library.books[0].format);
            record.isCommitted = committed;
            library.removedDownloads[library.books[0].id] = record;
            saveDirectly(library);

            EXPECT_TRUE(endsAtStep([&] {
                crashAtWorkerStep = row.step;
                test_hooks::setStepHook(endAtWorkerStep);
                document_import::LibraryFileWorker worker(root_, services_, defaults_, main_);
                run(worker.stageDownloadRemoval(library.books[0]));
            }));
            // Not committed: the files come back and the record goes. Committed: the removal
            // stands and only the cover stays.
            EXPECT_EQ(loadAndLook(library.books[0], false), committed ? Outcome::gone : Outcome::whole);
            // Read back from the database, so an undo that dropped the record only in memory would
            // fail here.
            EXPECT_EQ(loadDirectly().removedDownloads.contains(library.books[0].id), committed);
        }
    }
}


// A download removal cut short at each of its states, then a fresh load: the files are back and
// the record gone, or the removal stands with only the record left.
class DownloadRemovalCrashTest : public DownloadFixture {
protected:
    bool endsAtStep(const std::function<void()>& body) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            body();
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// Called from the test's `onStep` body instead of being installed as the hook, because the
// fixture's own hook already holds the place for this step type.
void endAtDownloadRemovalStep(DownloadRemovalStep step) {
    if (step == crashAtRemovalStep) ::_exit(0);
}

TEST_F(DownloadRemovalCrashTest, EachStateOfARemovalEndsAsItsRecordSays) {
    enum class After { inPlace, removed };
    // `exitStep` ends the child; `failAtStep`, where set, comes earlier and turns the removal
    // back. In the row for `restoreMarked`, the status is spoiled at `committed`, the undo begins,
    // and the child ends once the marker is written.
    const struct {
        const char* state;
        Step exitStep;
        std::optional<Step> failAtStep;  // a re-check made to fail after this step, to reach the undo
        After after;
    } cases[] = {
        {"checking", Step::localFileMatched, {}, After::inPlace},
        {"recorded", Step::recorded, {}, After::inPlace},
        {"staged", Step::staged, {}, After::inPlace},
        {"committed", Step::committed, {}, After::removed},
        {"finished", Step::stagingDeleted, {}, After::removed},
        {"undoing a committed removal, marker written", Step::restoreMarked, Step::committed, After::inPlace},
        {"undoing, record gone", Step::recordDropped, Step::committed, After::inPlace},
        {"undoing a removal that staged nothing, record gone", Step::recordDropped, Step::recorded, After::inPlace},
    };
    const UUID id = bookUUID(1);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.state);
        fs::remove_all(root_);
        const Catalog library = uploadedLibrary(2);

        EXPECT_TRUE(endsAtStep([&] {
            failRemovalAfterStep = row.failAtStep;
            crashAtRemovalStep = row.exitStep;
            // The child writes the originals and the database itself; the parent finds them on
            // disk afterwards, while the child's store and hooks are gone with its memory.
            LibraryStore& store = downloadStore(library);
            onStep([&](Step step) {
                // The removal needs the status to be `current`, so changing it here makes the next
                // re-check fail.
                if (step == failRemovalAfterStep) internals(store).cloudStatus = cloud_sync::CloudSyncStatus::checking;
                endAtDownloadRemovalStep(step);
            });
            removeConfirmed(id);
        }));

        onStep(nullptr);
        // Same arguments as in `downloadStore`, so the load happens under the sync scope the child
        // used.
        LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
        run(store.load());
        ASSERT_TRUE(store.isReady().get());
        EXPECT_FALSE(fs::exists(stagingFolder(id)));
        // The result must agree in the files, the catalog, the unavailable set and the worker's
        // own mark; the saved database is checked after both branches.
        if (row.after == After::inPlace) {
            EXPECT_TRUE(filesInPlace(id));
            EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
            EXPECT_FALSE(store.unavailableBookIDs().get().contains(id));
            EXPECT_FALSE(workerMarksRemoved(id));
        } else {
            EXPECT_TRUE(filesGone(id));
            EXPECT_TRUE(store.catalog().removedDownloads.at(id).isCommitted);
            EXPECT_TRUE(store.unavailableBookIDs().get().contains(id));
            EXPECT_TRUE(workerMarksRemoved(id));
        }
        EXPECT_EQ(loadDirectly().removedDownloads.contains(id), row.after == After::removed);
        EXPECT_TRUE(filesInPlace(bookUUID(2)));
        // Closes the store before the next row wipes the folder under it.
        store_.reset();
    }
}

}  // namespace crash_safety_test
}  // namespace quillary::library_store::testing
