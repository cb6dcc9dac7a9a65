// Removing a book's local files on a real library folder and database, with the recording cloud
// service confirming the cloud copy.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/library_store/tests/download_fixture.h"
#include "app/library_store/tests/support/store_internals.h"

namespace quillary::library_store::testing {
namespace download_removal_test {

using catalog::Book;
using catalog::Catalog;
using cloud_sync::CloudSyncStatus;

// Drives removeDownload through its whole course and checks afterwards that memory, database, disk
// and the published sets agree. A removal passes the steps confirmedInCloud, localFileMatched,
// recorded, staged, committed and markedUnavailable; a failure on the way leads into undoStarted
// and, where files had been staged, restoreMarked and filesRestored. Tests hook into these steps
// with onStep, or into the cloud call with onCall, to change something at one exact point. What
// loadDirectly and savedRevision report is compared with the store's own state, because the two
// part ways when a save fails.
class DownloadRemovalTest : public DownloadFixture {
protected:
    // Filters the recorder's call list, so the number grows over a test. Zero shows that a removal
    // was refused before the cloud was asked; one shows that a second call did not ask again.
    int confirmations() const {
        int count = 0;
        for (const auto& call : cloud_->calls()) count += call.operation == "confirmOriginalInCloud" ? 1 : 0;
        return count;
    }
};

// Book 1 is removed while book 2 stays as the control. The removal saves twice, first an
// uncommitted record and then the same record committed, so the database ends two revisions
// higher: 5 would become 7.
TEST_F(DownloadRemovalTest, ARemovalCommitsItsRecordAndLeavesOnlyTheCover) {
    const Catalog library = uploadedLibrary(2);
    LibraryStore& store = downloadStore(library);
    const UUID id = bookUUID(1);
    fs::create_directories(root_ / "Covers");
    // The cover is written by hand so that its survival can be checked apart from the book's own
    // files, which must go.
    std::ofstream(root_ / "Covers" / (id.uuidString() + ".thumbnail")) << "cover";
    const std::int64_t revision = store.revision().get();
    const std::int64_t assets = store.assetGeneration().get();
    const std::int64_t listings = store.listGeneration().get();
    std::vector<std::set<UUID>> removing;
    // The final value alone would hide that the book was ever in the set. The expected list {id},
    // {} has no empty set in front, so the observer hears of changes and not of the value at
    // subscription.
    Subscription watch =
        store.removingDownloadIDs().observe([&](const std::set<UUID>& ids) { removing.push_back(ids); });
    ASSERT_TRUE(store.canRemoveDownload(id));

    EXPECT_TRUE(removeConfirmed(id));

    EXPECT_EQ(message(), std::nullopt);
    ASSERT_TRUE(store.catalog().removedDownloads.contains(id));
    const catalog::RemovedDownload& record = store.catalog().removedDownloads.at(id);
    EXPECT_TRUE(record.isCommitted);
    EXPECT_EQ(record.accountID, "account");
    EXPECT_EQ(record.asset, assetOf(id));
    EXPECT_EQ(record.format, catalog::BookFormat::pdf);
    EXPECT_EQ(loadDirectly().removedDownloads, store.catalog().removedDownloads);  // on disk as in memory
    EXPECT_EQ(savedRevision(), revision + 2);
    EXPECT_EQ(store.unavailableBookIDs().get(), std::set<UUID>{id});
    // Staging, commit and cleanup together count as one change of assets. The list counter checked
    // next must not move, since the book itself stays in the catalog.
    EXPECT_EQ(store.assetGeneration().get(), assets + 1);
    EXPECT_EQ(store.listGeneration().get(), listings);
    EXPECT_TRUE(filesGone(id));
    EXPECT_TRUE(fs::exists(root_ / "Covers" / (id.uuidString() + ".thumbnail")));
    EXPECT_FALSE(fs::exists(stagingFolder(id)));
    EXPECT_TRUE(workerMarksRemoved(id));
    EXPECT_TRUE(filesInPlace(bookUUID(2)));
    // Straight into the catalog: nothing projected, no sync pass asked for.
    EXPECT_EQ(projections_, 0);
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"confirmOriginalInCloud"});
    EXPECT_EQ(removing, (std::vector<std::set<UUID>>{{id}, {}}));
    EXPECT_TRUE(internals(store).downloadRemovalTasks.empty());
    // Now a removed download: neither removed again nor claimed by the sync engine.
    EXPECT_FALSE(store.canRemoveDownload(id));
    onMain([&] { EXPECT_FALSE(store.beginTransfer(id)); });
}

// Each row sets up one condition, expects canRemoveDownload and removeDownload to agree on
// refusing, and takes the condition back. A refusal is not a failure: it returns false with no
// message, no cloud call and no entry in the removing set or the task map.
TEST_F(DownloadRemovalTest, RefusalsStartNothingAndTellNothing) {
    Catalog library = uploadedLibrary(3);
    const UUID id = bookUUID(1);
    // Book 2's file is not on this device; book 3's original was never recorded as uploaded.
    library.syncState->documents.find(catalog::bookDocumentID(bookUUID(3)))->second.fields.erase("asset");
    LibraryStore& store = downloadStore(library, {bookUUID(2)});

    const struct {
        const char* refusal;
        UUID book;
        std::function<void()> set;
        std::function<void()> unset;
    } cases[] = {
        {"a record already present", id,
         [&] { store.modifyCatalog([&](Catalog& c) { c.removedDownloads[id] = committedRecord(id); }); },
         [&] { store.modifyCatalog([&](Catalog& c) { c.removedDownloads.erase(id); }); }},
        {"a reader open", id, [&] { store.openReader(id); }, [&] { store.closeReader(id); }},
        {"a share running", id, [&] { internals(store).sharingBookIDs = std::set<UUID>{id}; },
         [&] { internals(store).sharingBookIDs = std::set<UUID>{}; }},
        {"a transfer running", id, [&] { ASSERT_TRUE(store.beginTransfer(id)); }, [&] { store.endTransfer(id); }},
        {"the file missing", bookUUID(2), [] {}, [] {}},
        {"no uploaded original", bookUUID(3), [] {}, [] {}},
        {"status checking", id, [&] { internals(store).cloudStatus = CloudSyncStatus::checking; },
         [&] { internals(store).cloudStatus = CloudSyncStatus::current; }},
        {"status off", id, [&] { internals(store).cloudStatus = CloudSyncStatus::off; },
         [&] { internals(store).cloudStatus = CloudSyncStatus::current; }},
        {"being deleted", id, [&] { internals(store).deletingIDs = std::set<UUID>{id}; },
         [&] { internals(store).deletingIDs = std::set<UUID>{}; }},
        {"being requested", id, [&] { internals(store).requestingDownloadIDs = std::set<UUID>{id}; },
         [&] { internals(store).requestingDownloadIDs = std::set<UUID>{}; }},
        {"sync turned off", id, [&] { store.modifyCatalog([](Catalog& c) { c.syncState->enabled = false; }); },
         [&] { store.modifyCatalog([](Catalog& c) { c.syncState->enabled = true; }); }},
        {"no account", id, [&] { store.modifyCatalog([](Catalog& c) { c.syncState->accountID.reset(); }); },
         [&] { store.modifyCatalog([](Catalog& c) { c.syncState->accountID = "account"; }); }},
        {"not in the catalog", bookUUID(9), [] {}, [] {}},
    };
    // The rows share one store. A condition left in place would make the next row refuse for the
    // wrong reason and prove nothing.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.refusal);
        onMain(row.set);
        EXPECT_FALSE(store.canRemoveDownload(row.book));
        EXPECT_FALSE(run(store.removeDownload(row.book)));
        onMain(row.unset);
        EXPECT_EQ(message(), std::nullopt);
        EXPECT_EQ(confirmations(), 0);
        EXPECT_TRUE(store.removingDownloadIDs().get().empty());
        EXPECT_TRUE(internals(store).downloadRemovalTasks.empty());
    }
    // The first row put a record into memory and took it out again; the database must not have
    // picked it up on the way.
    EXPECT_TRUE(filesInPlace(id));
    EXPECT_TRUE(loadDirectly().removedDownloads.empty());
    EXPECT_TRUE(store.canRemoveDownload(id));  // every condition undone
}

// At confirmedInCloud the first call has not written a record yet, so the second can only be
// turned away by the running removal itself.
TEST_F(DownloadRemovalTest, ASecondCallWhileOneRunsReturnsFalseAtOnce) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    std::optional<TaskHandle<bool>> second;
    bool secondEndedBeforeTheHash = false;
    onStep([&](Step step) {
        // The second call starts once the cloud has answered and must have ended by the time the
        // local file is matched. The next line can read second because confirmedInCloud comes
        // before localFileMatched.
        if (step == Step::confirmedInCloud) second = spawn(main_, store.removeDownload(id));
        if (step == Step::localFileMatched) secondEndedBeforeTheHash = second->isDone();
    });

    EXPECT_TRUE(removeConfirmed(id));

    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(secondEndedBeforeTheHash);
    EXPECT_FALSE(second->result());
    EXPECT_EQ(confirmations(), 1);
    EXPECT_EQ(message(), std::nullopt);
    EXPECT_TRUE(store.catalog().removedDownloads.at(id).isCommitted);
}

// Every failure after the refusals undoes the removal: the files are where they were, the
// worker no longer counts the download as removed, and the person is told.
TEST_F(DownloadRemovalTest, FailuresAreUndoneAndKeepTheFiles) {
    // One book per row, so that nothing a row leaves on its book reaches the next; the last two
    // rows leave a record behind on purpose. A tenth row needs a higher number here, and the
    // ASSERT_LE in the loop stops the test until it has one.
    constexpr int books = 9;
    LibraryStore& store = downloadStore(uploadedLibrary(books));
    // Account and format are the same as in the record the store writes itself, so these two
    // fields cannot be what tells the attempts apart.
    const catalog::RemovedDownload otherAttempt = catalog::RemovedDownload::make("account", catalog::BookFormat::pdf);

    const struct {
        const char* failure;
        bool confirmed;               // the cloud confirms the recorded asset
        bool writesNothing;           // nothing saved, nothing moved
        bool undoneFromStaging;       // the marker was written and the files came back
        bool recordOfAnotherAttempt;  // a record of another attempt stays
        std::function<void(const UUID&)> arrange;
        std::function<void(const UUID&, Step)> atStep;
    } cases[] = {
        {"a reader opened while the copy is confirmed", true, true, false, false,
         [&](const UUID& id) {
             // The hook runs after arrange has returned, so it keeps its own copy of id. The
             // reader appears after the first refusal checks have passed, which means the
             // conditions have to be looked at again once the cloud has answered.
             cloud_->onCall = [&, id](const RecordingCloudService::Call& call) {
                 if (call.operation == "confirmOriginalInCloud") store.openReader(id);
             };
         },
         nullptr},
        {"a reader opened while the file is hashed", true, true, false, false, nullptr,
         [&](const UUID& id, Step step) {
             // One step later than the row above: the confirmation is already in, and the open
             // reader must still stop the removal before localFileMatched.
             if (step == Step::confirmedInCloud) store.openReader(id);
         }},
        {"a confirmed asset that differs", false, true, false, false,
         [&](const UUID& id) {
             // The answer equals the recorded asset except for one chunk digest, so a comparison
             // that stopped short of the chunks would let it pass.
             catalog::SyncAsset other = assetOf(id);
             other.chunks[0].digest = std::string(64, '0');
             cloud_->answerNextConfirmation(other);
         },
         nullptr},
        {"a confirmation that fails", false, true, false, false,
         [&](const UUID&) {
             // An exception from the service has to end as an ordinary failed removal, with false
             // and the message, and not escape to the caller.
             cloud_->failNext("confirmOriginalInCloud", std::make_exception_ptr(std::runtime_error("offline")));
         },
         nullptr},
        {"a local file that differs", true, true, false, false, nullptr, nullptr},
        {"a tombstone merged in from another device", true, false, true, false, nullptr,
         [&](const UUID& id, Step step) {
             // At staged the files have already been moved but the record is not committed, so the
             // undo has to bring the files back as well as drop the record.
             if (step != Step::staged) return;
             store.modifyCatalog([&](Catalog& c) {
                 c.syncState->documents.find(catalog::bookDocumentID(id))->second.tombstone =
                     catalog::SyncClock{99, "other device"};
             });
         }},
        {"a re-check failing after the commit", true, false, true, false, nullptr,
         [&](const UUID&, Step step) {
             // The commit is not yet the point of no return. A check that fails right after it
             // still restores the files and removes the record, although that record was already
             // saved as committed.
             if (step == Step::committed) internals(store).cloudStatus = CloudSyncStatus::checking;
         }},
        // Only this attempt's record is committed: one replaced after the staging fails the step.
        {"a record replaced after the staging", true, false, true, true, nullptr,
         [&](const UUID& id, Step step) {
             if (step == Step::staged) store.modifyCatalog([&](Catalog& c) { c.removedDownloads[id] = otherAttempt; });
         }},
        {"a record of another attempt", true, false, false, true, nullptr,
         [&](const UUID& id, Step step) {
             // The removal fails before the staging, so there are no files to restore and both
             // restore steps are expected zero times. The undo must also see that the record is no
             // longer its own and leave it.
             if (step != Step::recorded) return;
             store.modifyCatalog([&](Catalog& c) { c.removedDownloads[id] = otherAttempt; });
             store.openReader(id);
         }},
    };
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.failure);
        // Row 1 works on book 1 and row 9 on book 9.
        const UUID id = bookUUID(++n);
        ASSERT_LE(n, books);
        // The row is found by its text, so the name in the table and this literal have to be
        // changed together.
        const bool fileChanged = std::string_view(row.failure) == "a local file that differs";
        // The cloud still confirms the recorded asset in this row, so only hashing the local file
        // can reveal the difference.
        if (fileChanged) std::ofstream(storedFile(id), std::ios::binary) << "%PDF-1.7 edited elsewhere";
        std::vector<Step> steps;
        onStep([&](Step step) {
            steps.push_back(step);
            if (row.atStep) row.atStep(id, step);
        });
        if (row.arrange) row.arrange(id);
        // Rows with confirmed set to false have arranged their own answer or failure; queueing a
        // matching one as well would leave an answer over for the next row.
        if (row.confirmed) cloud_->answerNextConfirmation(assetOf(id));
        // Latches to true, because a record that was written and taken out again during the run
        // would not show in the final catalog.
        bool recordSeen = false;
        Subscription watch =
            store.observeCatalog([&](const Catalog& c) { recordSeen = recordSeen || c.removedDownloads.contains(id); });

        EXPECT_FALSE(run(store.removeDownload(id)));

        EXPECT_EQ(message(), std::optional<std::string>(LibraryStore::downloadRemovalFailedMessage));
        // The edited text must survive as it is. The undo may not put the earlier content back
        // over it.
        if (fileChanged) {
            EXPECT_EQ(contentsOf(storedFile(id)), "%PDF-1.7 edited elsewhere");
            EXPECT_EQ(contentsOf(indexFile(id)), "index");
        } else {
            EXPECT_TRUE(filesInPlace(id));
        }
        EXPECT_FALSE(fs::exists(stagingFolder(id)));
        EXPECT_FALSE(workerMarksRemoved(id));
        EXPECT_FALSE(store.unavailableBookIDs().get().contains(id));
        EXPECT_TRUE(store.removingDownloadIDs().get().empty());
        // These rows fail before the local file is matched. The undo still runs exactly once,
        // though it has no record or staged file to deal with.
        if (row.writesNothing) {
            EXPECT_FALSE(recordSeen);
            EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::localFileMatched), 0);
            EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::undoStarted), 1);
        }
        // The marker and the return of the files go together: both happen once if files were
        // staged, and neither happens otherwise.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::restoreMarked), row.undoneFromStaging ? 1 : 0);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::filesRestored), row.undoneFromStaging ? 1 : 0);
        if (row.recordOfAnotherAttempt) {
            EXPECT_EQ(store.catalog().removedDownloads.at(id), otherAttempt);
        } else {
            EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
            EXPECT_FALSE(loadDirectly().removedDownloads.contains(id));
        }
        // Hook, message, status and readers belong to the shared store and service. Without this
        // reset the status "checking" of one row would refuse the next without a message, and an
        // old message could pass for a new one.
        cloud_->onCall = nullptr;
        clearMessage();
        internals(store).cloudStatus = CloudSyncStatus::current;
        onMain([&] {
            while (store.activeReaderIDs().get().contains(id)) store.closeReader(id);
        });
    }
}

// The first save fails (a record the database cannot encode is in memory): the record is taken out
// again and saved once more; when that save fails too, the undo stops there.
TEST_F(DownloadRemovalTest, AFailedFirstSaveTakesTheRecordOutAgain) {
    // Each round has its own book: book 1 for the undo that can save, book 2 for the one that
    // cannot.
    LibraryStore& store = downloadStore(uploadedLibrary(2));
    for (const bool secondSaveWorks : {true, false}) {
        SCOPED_TRACE(secondSaveWorks ? "the undo's save works" : "the undo's save fails too");
        const UUID id = bookUUID(secondSaveWorks ? 1 : 2);
        std::vector<Step> steps;
        // The record for book 99, which is not in the library, makes the whole save fail, not just
        // its own entry. It goes in just before the first save. In the first round it is taken out
        // when the undo starts, so the second save can succeed.
        onStep([&](Step step) {
            steps.push_back(step);
            if (step == Step::localFileMatched)
                store.modifyCatalog([](Catalog& c) { c.removedDownloads[bookUUID(99)] = unwritableRecord(); });
            if (step == Step::undoStarted && secondSaveWorks)
                store.modifyCatalog([](Catalog& c) { c.removedDownloads.erase(bookUUID(99)); });
        });
        const std::int64_t revision = store.revision().get();

        EXPECT_FALSE(removeConfirmed(id));

        EXPECT_EQ(message(), std::optional<std::string>(LibraryStore::downloadRemovalFailedMessage));
        EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
        // In memory both rounds count two changes, the record going in and coming out; the edits
        // for book 99 through modifyCatalog do not count. Starting from 10, memory ends at 12,
        // while the database ends at 12 if the undo's save works and stays at 10 if it fails.
        EXPECT_EQ(store.revision().get(), revision + 2);
        EXPECT_TRUE(filesInPlace(id));
        EXPECT_FALSE(fs::exists(stagingFolder(id)));
        EXPECT_FALSE(loadDirectly().removedDownloads.contains(id));
        // The step recorded is reported only once the save has succeeded, and recordDropped
        // follows the same rule for the undo's save.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::recorded), 0);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::recordDropped), secondSaveWorks ? 1 : 0);
        EXPECT_EQ(savedRevision(), secondSaveWorks ? revision + 2 : revision);
        EXPECT_FALSE(store.unavailableBookIDs().get().contains(id));
        EXPECT_FALSE(workerMarksRemoved(id));
        clearMessage();
        // After the second round the record for book 99 is still in memory and would block later
        // saves. In the first round it is already gone and the erase does nothing.
        onMain([&] { store.modifyCatalog([](Catalog& c) { c.removedDownloads.erase(bookUUID(99)); }); });
    }
}

// The staging folder cannot be deleted after the commit: the removal stands, the person is asked
// to restart, and the next load deletes the folder.
TEST_F(DownloadRemovalTest, AStagingFolderLeftAfterTheCommitIsDeletedByTheNextLoad) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    const fs::path folder = root_ / "PendingDownloadRemovals";
    onStep([&](Step step) {
        // At this step the commit is done and the book counts as unavailable, so a failure from
        // here on can no longer undo the removal.
        if (step != Step::markedUnavailable) return;
        // A file where the folder's parent should be: the deletion fails with "not a directory".
        fs::rename(folder, root_ / "aside");
        std::ofstream(folder) << "in the way";
    });

    // False does not mean that the files are back: the removal is committed, and the separate
    // message tells the two outcomes apart.
    EXPECT_FALSE(removeConfirmed(id));

    EXPECT_EQ(message(), std::optional<std::string>(LibraryStore::downloadCleanupFailedMessage));
    EXPECT_TRUE(store.catalog().removedDownloads.at(id).isCommitted);
    EXPECT_TRUE(loadDirectly().removedDownloads.at(id).isCommitted);
    EXPECT_TRUE(store.unavailableBookIDs().get().contains(id));

    // The file in the way has to go before the folder can get its name back. The next load then
    // finds a real leftover with a staged file in it.
    fs::remove(folder);
    fs::rename(root_ / "aside", folder);
    ASSERT_TRUE(fs::exists(stagingFolder(id) / "0"));
    // The hook would move the folder away again if it ran once more.
    onStep(nullptr);
    // A second store on the same folder and database stands for the restart; from here on the
    // checks go through next.
    LibraryStore& next = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    run(next.load());
    ASSERT_TRUE(next.isReady().get());
    EXPECT_FALSE(fs::exists(stagingFolder(id)));
    EXPECT_TRUE(filesGone(id));
    // The committed record decides that the load deletes the staged files. With an uncommitted
    // one, as in the next test, it puts them back.
    EXPECT_TRUE(next.catalog().removedDownloads.at(id).isCommitted);
    EXPECT_TRUE(next.unavailableBookIDs().get().contains(id));
}

// The undo cannot write its marker: it stops there with the message, leaving record and staged
// files as they are, and the next load brings the files back and drops the record.
TEST_F(DownloadRemovalTest, AnUndoThatCannotWriteItsMarkerIsFinishedByTheNextLoad) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    const fs::path aside = root_ / "aside";
    std::vector<Step> steps;
    onStep([&](Step step) {
        steps.push_back(step);
        if (step != Step::staged) return;
        internals(store).cloudStatus = CloudSyncStatus::checking;  // the re-check before the commit fails
        // With a plain file in place of the staging folder the undo has nowhere to write its
        // marker. The files themselves are unharmed in the folder moved aside.
        fs::rename(stagingFolder(id), aside);
        std::ofstream(stagingFolder(id)) << "in the way";
    });

    EXPECT_FALSE(removeConfirmed(id));

    EXPECT_EQ(message(), std::optional<std::string>(LibraryStore::downloadRemovalFailedMessage));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::restoreMarked), 0);
    // Memory and database both keep the uncommitted record. It is what the next load goes by, so
    // the undo may not drop it while the files are still away.
    EXPECT_FALSE(store.catalog().removedDownloads.at(id).isCommitted);
    EXPECT_FALSE(loadDirectly().removedDownloads.at(id).isCommitted);
    EXPECT_TRUE(workerMarksRemoved(id));
    EXPECT_TRUE(filesGone(id));

    // A folder cannot be renamed onto an existing plain file, so the file is removed first.
    fs::remove(stagingFolder(id));
    fs::rename(aside, stagingFolder(id));
    onStep(nullptr);
    LibraryStore& next = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    run(next.load());
    ASSERT_TRUE(next.isReady().get());
    // The load completes the undo: files back, staging folder gone, and the record dropped from
    // memory and database alike.
    EXPECT_TRUE(filesInPlace(id));
    EXPECT_FALSE(fs::exists(stagingFolder(id)));
    EXPECT_FALSE(next.catalog().removedDownloads.contains(id));
    EXPECT_FALSE(loadDirectly().removedDownloads.contains(id));
    EXPECT_FALSE(next.unavailableBookIDs().get().contains(id));
}

}  // namespace download_removal_test
}  // namespace quillary::library_store::testing
