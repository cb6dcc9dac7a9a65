// Asking for removed downloads again, and copies of a book's file for sharing, on a real library
// folder and database.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/tests/download_fixture.h"
#include "app/library_store/tests/support/store_internals.h"

namespace quillary::library_store::testing {
namespace download_request_test {

using catalog::Book;
using catalog::Catalog;
using document_import::ShareFileNaming;

// Checks how removed downloads are asked for again and how a book's file is copied for sharing. A
// request waits for a running removal of the same book, takes the removed-download record out and
// saves, brings back files still lying in a staging folder, and names the book to the cloud
// service with setPriorityBook. Sharing goes through such a request first, then claims the book
// for as long as a copy runs, which keeps a removal from starting. Hooks on removal steps and
// cloud calls look at the store in the middle of this, and the database is read separately to
// compare it with memory.
class DownloadRequestTest : public DownloadFixture {
protected:
    // Keeps the order of the calls, so tests can check the sequence as well as the books. A
    // setPriorityBook call must carry a book ID to be counted here.
    std::vector<UUID> priorityBooks() const {
        std::vector<UUID> ids;
        for (const auto& call : cloud_->calls())
            if (call.operation == "setPriorityBook") ids.push_back(*call.bookID);
        return ids;
    }

    // `count` books; those in `removed` have a committed removed-download record and no files.
    LibraryStore& storeWithRemovedDownloads(int count, const std::set<UUID>& removed) {
        Catalog library = uploadedLibrary(count);
        for (const UUID& id : removed) library.removedDownloads[id] = committedRecord(id);
        // The same set gives the records and the missing files, so catalog and disk agree from the
        // start.
        return downloadStore(library, removed);
    }

    // A committed removal whose staging folder could not be deleted: the files wait in it.
    void leaveStagingBehind(const UUID& id) {
        const fs::path folder = root_ / "PendingDownloadRemovals";
        // The block goes up after the commit, so only the cleanup fails. Raised any earlier, it
        // could lead to an undo instead of a leftover folder.
        onStep([&](Step step) {
            if (step != Step::markedUnavailable) return;
            fs::rename(folder, root_ / "aside");
            std::ofstream(folder) << "in the way";
        });
        // False although the removal is committed, because the cleanup failed. The asserts below
        // make sure that the leftover is really there.
        EXPECT_FALSE(removeConfirmed(id));
        onStep(nullptr);
        fs::remove(folder);
        fs::rename(root_ / "aside", folder);
        ASSERT_TRUE(fs::exists(stagingFolder(id)));
        ASSERT_TRUE(store_->unavailableBookIDs().get().contains(id));
        // The message and the cloud calls of this preparation are cleared, so the test that
        // follows sees only its own.
        clearMessage();
        cloud_->clearCalls();
    }
};

// With no record there is nothing to take out, so neither the revision in memory nor the one in
// the database may move.
TEST_F(DownloadRequestTest, ABookWithoutRecordOnlyBecomesThePriorityBook) {
    LibraryStore& store = downloadStore(uploadedLibrary(2));
    const UUID id = bookUUID(2);
    const std::int64_t revision = store.revision().get();
    const std::int64_t saved = savedRevision();
    std::vector<std::set<UUID>> requesting;
    Subscription watch =
        store.requestingDownloadIDs().observe([&](const std::set<UUID>& ids) { requesting.push_back(ids); });
    // Stays empty if the service is never called, which a plain bool could not tell from false.
    // The expected false means that the book has left the requesting set before the service hears
    // of it.
    std::optional<bool> requestingWhenPrioritized;
    cloud_->onCall = [&](const RecordingCloudService::Call& call) {
        if (call.operation == "setPriorityBook")
            requestingWhenPrioritized = store.requestingDownloadIDs().get().contains(id);
    };

    run(store.requestDownload(id));

    EXPECT_EQ(priorityBooks(), std::vector<UUID>{id});
    EXPECT_EQ(requestingWhenPrioritized, std::optional<bool>(false));
    EXPECT_EQ(requesting, (std::vector<std::set<UUID>>{{id}, {}}));
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(savedRevision(), saved);
    EXPECT_TRUE(internals(store).downloadRequestTasks.empty());
    EXPECT_EQ(message(), std::nullopt);
}

TEST_F(DownloadRequestTest, ARequestTakesTheRecordAwayAndClearsAWaitForWiFiAnswer) {
    const UUID id = bookUUID(1);
    LibraryStore& store = storeWithRemovedDownloads(2, {id});
    ASSERT_TRUE(store.unavailableBookIDs().get().contains(id));
    EXPECT_EQ(store.removedDownloadBookIDs(), std::set<UUID>{id});
    // An earlier refusal to load this asset over the cellular network. Asking for the book again
    // replaces that answer, so the entry must be gone afterwards.
    store.cellularDownloads().declined = cloud_sync::CellularDownloads::Assets{{id, assetOf(id)}};
    const std::int64_t revision = store.revision().get();
    const std::int64_t assets = store.assetGeneration().get();

    run(store.requestDownload(id));

    EXPECT_TRUE(store.cellularDownloads().declined.get().empty());
    EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
    EXPECT_FALSE(loadDirectly().removedDownloads.contains(id));
    // One save, which takes the record out.
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_TRUE(store.removedDownloadBookIDs().empty());
    // The file is still in the cloud: the sync engine may claim it now and brings it later.
    EXPECT_TRUE(store.unavailableBookIDs().get().contains(id));
    // No file arrived, so the asset counter stays. Compare the staging folder test below, where
    // files do come back and it rises by one.
    EXPECT_EQ(store.assetGeneration().get(), assets);
    EXPECT_TRUE(store.canStartTransfer(id));
    EXPECT_EQ(priorityBooks(), std::vector<UUID>{id});
    EXPECT_FALSE(workerMarksRemoved(id));
    EXPECT_TRUE(store.requestingDownloadIDs().get().empty());
    EXPECT_EQ(message(), std::nullopt);
}

// The request is made in the middle of a removal, once for a removal that is undone and once for
// one that commits. In both cases it must begin only after the removal has ended, and no record
// may be left.
TEST_F(DownloadRequestTest, ARequestDuringARemovalWaitsForIt) {
    LibraryStore& store = downloadStore(uploadedLibrary(2));
    for (const bool undone : {true, false}) {
        SCOPED_TRACE(undone ? "the removal is undone" : "the removal commits");
        const UUID id = bookUUID(undone ? 1 : 2);
        std::optional<TaskHandle<void>> request;
        bool requestStartedDuringRemoval = false;
        onStep([&](Step step) {
            // The removal has saved its record but not finished. The status "checking" makes its
            // next check fail, which turns the first round into an undo.
            if (step == Step::recorded) {
                request = spawn(main_, store.requestDownload(id));
                if (undone) internals(store).cloudStatus = cloud_sync::CloudSyncStatus::checking;
            }
            // From the step after recorded until the removal ends, the book must not be listed as
            // requested. One sighting is enough to keep the flag set.
            if (request && step != Step::recorded)
                requestStartedDuringRemoval |= store.requestingDownloadIDs().get().contains(id);
        });
        // From 10, the undone round ends at 12: record in, record out. The committed round ends at
        // 13: record in, commit, and then the request takes it out.
        const std::int64_t revision = store.revision().get();

        EXPECT_EQ(removeConfirmed(id), !undone);
        main_.runUntil([&] { return request->isDone(); });

        EXPECT_FALSE(requestStartedDuringRemoval);
        EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
        EXPECT_FALSE(loadDirectly().removedDownloads.contains(id));
        // The removal saved twice; a request that finds no record saves nothing.
        EXPECT_EQ(store.revision().get(), revision + (undone ? 2 : 3));
        EXPECT_EQ(priorityBooks(), std::vector<UUID>{id});
        // An undone removal left the files in place. After a committed one they are gone, and the
        // request alone does not bring them back.
        EXPECT_EQ(store.unavailableBookIDs().get().contains(id), !undone);
        EXPECT_FALSE(workerMarksRemoved(id));
        EXPECT_TRUE(store.requestingDownloadIDs().get().empty());
        // The undone round leaves the status at "checking", which would refuse the removal of the
        // second round.
        internals(store).cloudStatus = cloud_sync::CloudSyncStatus::current;
        clearMessage();
        cloud_->clearCalls();
    }
}

// The removal is committed but its files never left the disk, so the request can restore them
// without a transfer. The book is available again as soon as the request ends.
TEST_F(DownloadRequestTest, FilesLeftInAStagingFolderComeBackAtOnce) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    leaveStagingBehind(id);
    EXPECT_TRUE(filesGone(id));
    const std::int64_t assets = store.assetGeneration().get();

    run(store.requestDownload(id));

    EXPECT_TRUE(filesInPlace(id));
    EXPECT_FALSE(fs::exists(stagingFolder(id)));
    EXPECT_FALSE(store.unavailableBookIDs().get().contains(id));
    // The returned files count as one asset change.
    EXPECT_EQ(store.assetGeneration().get(), assets + 1);
    EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
    EXPECT_FALSE(loadDirectly().removedDownloads.contains(id));
    EXPECT_FALSE(workerMarksRemoved(id));
    EXPECT_EQ(message(), std::nullopt);
    // Nothing had to be downloaded; the service still learns the book was asked for.
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"setPriorityBook"});
}

TEST_F(DownloadRequestTest, AFailedSaveKeepsTheRecord) {
    const UUID id = bookUUID(1);
    LibraryStore& store = storeWithRemovedDownloads(1, {id});
    // A copy, since the request takes the entry out of the map and puts one back.
    const catalog::RemovedDownload record = store.catalog().removedDownloads.at(id);
    // A record that cannot be written makes any save of this catalog fail, including one that only
    // takes out book 1's record.
    changeInMemory([](Catalog& c) { c.removedDownloads[bookUUID(99)] = unwritableRecord(); });
    const std::int64_t revision = store.revision().get();

    run(store.requestDownload(id));

    EXPECT_EQ(store.catalog().removedDownloads.at(id), record);
    // Taking the record out counts once and putting it back counts once, so 10 becomes 12 although
    // the catalog reads as before.
    EXPECT_EQ(store.revision().get(), revision + 2);
    EXPECT_EQ(message(), std::optional<std::string>(LibraryStore::saveFailedMessage));
    EXPECT_TRUE(loadDirectly().removedDownloads.contains(id));
    // The request ends at the failed save. Naming the book to the service would ask for a download
    // that the record still marks as removed.
    EXPECT_TRUE(priorityBooks().empty());
    EXPECT_TRUE(store.requestingDownloadIDs().get().empty());
    EXPECT_TRUE(store.unavailableBookIDs().get().contains(id));
}

TEST_F(DownloadRequestTest, ABookBeingDeletedIsLeftAlone) {
    const UUID id = bookUUID(1);
    LibraryStore& store = storeWithRemovedDownloads(1, {id});
    // Set directly, so no real deletion runs and the request meets only the mark.
    internals(store).deletingIDs = std::set<UUID>{id};
    const std::int64_t revision = store.revision().get();

    run(store.requestDownload(id));

    EXPECT_TRUE(store.catalog().removedDownloads.contains(id));
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_TRUE(priorityBooks().empty());
    EXPECT_TRUE(store.requestingDownloadIDs().get().empty());
    EXPECT_EQ(message(), std::nullopt);
}

TEST_F(DownloadRequestTest, TwoRequestsShareOneTask) {
    const UUID id = bookUUID(1);
    LibraryStore& store = storeWithRemovedDownloads(1, {id});
    const std::int64_t revision = store.revision().get();
    std::vector<std::set<UUID>> requesting;
    Subscription watch =
        store.requestingDownloadIDs().observe([&](const std::set<UUID>& ids) { requesting.push_back(ids); });
    std::optional<TaskHandle<void>> first;
    std::optional<TaskHandle<void>> second;
    std::size_t tasksWhileRunning = 0;
    // Looks at the task map during the cloud call, since it is empty again once the requests are
    // done.
    cloud_->onCall = [&](const RecordingCloudService::Call&) {
        tasksWhileRunning = internals(store).downloadRequestTasks.size();
    };

    // Both calls are spawned in the same turn on the main thread, so the second finds the first
    // unfinished and joins it.
    onMain([&] {
        first = spawn(main_, store.requestDownload(id));
        second = spawn(main_, store.requestDownload(id));
    });
    main_.runUntil([&] { return first->isDone() && second->isDone(); });

    EXPECT_EQ(priorityBooks(), std::vector<UUID>{id});
    EXPECT_EQ(tasksWhileRunning, 1u);
    // One shared task means one save, one priority call and one entry and exit in the requesting
    // set, while both callers still see their own handle finish.
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(requesting, (std::vector<std::set<UUID>>{{id}, {}}));
    EXPECT_TRUE(internals(store).downloadRequestTasks.empty());
    EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
}

TEST_F(DownloadRequestTest, DownloadAllGoesInCatalogOrderAndSkipsARunningRemoval) {
    Catalog library = uploadedLibrary(5);
    // Catalog order 1, 5, 4, 3, 2: book 1 comes first while its removal still runs.
    std::vector<Book> reordered = library.books.toVector();
    // Reversing all but the first element turns 1, 2, 3, 4, 5 into 1, 5, 4, 3, 2, an order that
    // differs from the numbering and so shows which one is followed.
    std::reverse(reordered.begin() + 1, reordered.end());
    library.books = std::move(reordered);
    // Book 4 keeps its file and has no record, so downloadAll has to pass over it.
    const std::set<UUID> removed{bookUUID(2), bookUUID(3), bookUUID(5)};
    for (const UUID& id : removed) library.removedDownloads[id] = committedRecord(id);
    LibraryStore& store = downloadStore(library, removed);
    std::optional<TaskHandle<void>> all;
    std::set<UUID> listedDuringRemoval;
    onStep([&](Step step) {
        if (step != Step::recorded) return;
        // Book 1 has its record now, but its removal runs.
        listedDuringRemoval = store.removedDownloadBookIDs();
        all = spawn(main_, store.downloadAll());
    });

    EXPECT_TRUE(removeConfirmed(bookUUID(1)));
    main_.runUntil([&] { return all->isDone(); });

    // Book 1 already has a record at this moment but is left out, because its removal could still
    // be undone.
    EXPECT_EQ(listedDuringRemoval, removed);
    // Catalog order 1, 5, 4, 3, 2 without book 1, whose removal was running, and without book 4,
    // which was never removed.
    EXPECT_EQ(priorityBooks(), (std::vector<UUID>{bookUUID(5), bookUUID(3), bookUUID(2)}));
    EXPECT_EQ(store.removedDownloadBookIDs(), std::set<UUID>{bookUUID(1)});
    // The three requested records are gone from the database too, and the removal of book 1 went
    // on to its commit undisturbed.
    const Catalog saved = loadDirectly();
    EXPECT_EQ(saved.removedDownloads.size(), 1u);
    EXPECT_TRUE(saved.removedDownloads.at(bookUUID(1)).isCommitted);
}

// ---- Sharing ----------------------------------------------------------------------------------------

class SharingTest : public DownloadRequestTest {
protected:
    // The hook takes the place of the real copy. It writes nothing and builds the path from book
    // and naming, so the result shows which arguments arrived. The store is read only when a copy
    // is made, by which time the test has created it.
    void SetUp() override {
        DownloadRequestTest::SetUp();
        services_->onMakeSharedCopy = [this](const Book& book, ShareFileNaming naming) {
            copiedWithFiles_.push_back(filesInPlace(book.id));
            removableDuringCopy_ = removableDuringCopy_ || store_->canRemoveDownload(book.id);
            return root_ / "Sharing" / book.id.uuidString() / catalog::rawValue(naming) / "Book.pdf";
        };
    }
    // Throws for an unknown ID, since a reference has no empty value to return.
    const Book& bookOf(const UUID& id) {
        for (const Book& book : store_->catalog().books)
            if (book.id == id) return book;
        throw std::logic_error("no such book");
    }
    // Checks the published set and the counts behind it. A count that has dropped to zero must
    // lose its entry, not stay as a zero.
    void expectNoClaim() {
        EXPECT_TRUE(store_->sharingBookIDs().get().empty());
        EXPECT_TRUE(internals(*store_).sharingCounts.get().empty());
    }
    // One entry per copy, telling whether the book's files were on disk at that moment.
    std::vector<bool> copiedWithFiles_;
    bool removableDuringCopy_ = false;  // the claim keeps a removal from starting
};

// The first book has a record and no files. Its request takes the record out, but the file is
// still in the cloud, so the copy fails as busy. The other two are busy through marks set by hand.
TEST_F(SharingTest, ABusyBookFailsWithoutAClaim) {
    const UUID away = bookUUID(1);
    LibraryStore& store = storeWithRemovedDownloads(3, {away});
    const struct {
        const char* busy;
        UUID book;
        std::function<void()> set;
    } cases[] = {
        {"still not on this device after its request", away, [] {}},
        {"being removed", bookUUID(2), [&] { internals(store).removingDownloadIDs = std::set<UUID>{bookUUID(2)}; }},
        {"being deleted", bookUUID(3), [&] { internals(store).deletingIDs = std::set<UUID>{bookUUID(3)}; }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.busy);
        onMain(row.set);
        std::vector<std::set<UUID>> claims;
        // Records changes of the set, so a claim that was taken and given back at once would show
        // up too.
        Subscription watch = store.sharingBookIDs().observe([&](const std::set<UUID>& ids) { claims.push_back(ids); });
        const std::exception_ptr failure = failureOf(store.sharedCopy(bookOf(row.book), ShareFileNaming::bookTitle));
        // Stops here if nothing was thrown, since rethrowing an empty exception pointer is
        // undefined.
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const cloud_sync::CloudFileError& error) {
            // Compares the value as well as the type, so another CloudFileError does not pass.
            EXPECT_EQ(error, cloud_sync::CloudFileError::downloadBusy());
        } catch (...) {
            ADD_FAILURE() << "not downloadBusy";
        }
        EXPECT_TRUE(claims.empty());
        expectNoClaim();
        EXPECT_EQ(services_->callCount("makeSharedCopy"), 0u);
        // Both marks are cleared after each row, whichever of them it set.
        internals(store).removingDownloadIDs = std::set<UUID>{};
        internals(store).deletingIDs = std::set<UUID>{};
    }
    // The request ran all the same: the book waits for the sync engine now.
    EXPECT_FALSE(store.catalog().removedDownloads.contains(away));
    // The list runs over all rows, so only its front is checked: the first row was the one for the
    // removed book.
    EXPECT_EQ(priorityBooks().front(), away);
}

// The claim is counted per book. The book stays in the set until the count is back at zero, so the
// first share to end cannot open the way for a removal while the second still copies.
TEST_F(SharingTest, TwoSharesOfOneBookKeepTheClaimUntilBothEnd) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    std::vector<std::int64_t> counts;
    std::vector<std::set<UUID>> claims;
    // A missing entry is noted as 0, which makes the end of the last share visible in the list.
    Subscription watchCounts = internals(store).sharingCounts.observe(
        [&](const std::map<UUID, std::int64_t>& value) { counts.push_back(value.contains(id) ? value.at(id) : 0); });
    Subscription watchClaims =
        store.sharingBookIDs().observe([&](const std::set<UUID>& ids) { claims.push_back(ids); });
    std::optional<TaskHandle<fs::path>> first;
    std::optional<TaskHandle<fs::path>> second;

    // Both shares start in one turn, so their claims overlap. Different namings keep the two
    // result paths apart.
    onMain([&] {
        first = spawn(main_, store.sharedCopy(bookOf(id), ShareFileNaming::bookTitle));
        second = spawn(main_, store.sharedCopy(bookOf(id), ShareFileNaming::fileName));
    });
    main_.runUntil([&] { return first->isDone() && second->isDone(); });

    EXPECT_EQ(first->result(), root_ / "Sharing" / id.uuidString() / "bookTitle" / "Book.pdf");
    EXPECT_EQ(second->result(), root_ / "Sharing" / id.uuidString() / "fileName" / "Book.pdf");
    // Two claims and two releases give 1, 2, 1, 0. The set changes only on the way from 0 to 1 and
    // from 1 to 0.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 1, 0}));
    EXPECT_EQ(claims, (std::vector<std::set<UUID>>{{id}, {}}));  // claimed until the last copy ended
    expectNoClaim();
    EXPECT_EQ(copiedWithFiles_, (std::vector<bool>{true, true}));
    EXPECT_FALSE(removableDuringCopy_);
    EXPECT_TRUE(store.canRemoveDownload(id));
}

TEST_F(SharingTest, AFailedCopyLeavesNoClaim) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    services_->failNext("makeSharedCopy",
                        fs::filesystem_error("cannot copy", std::make_error_code(std::errc::no_space_on_device)));
    // Shows that the copy failed while the claim was held, so the empty state below comes from a
    // release and not from a claim that was never made.
    bool claimedDuringCopy = false;
    Subscription watch = store.sharingBookIDs().observe(
        [&](const std::set<UUID>& ids) { claimedDuringCopy = claimedDuringCopy || ids.contains(id); });

    // The error of the copy reaches the caller with its own type and is not turned into a busy
    // error.
    EXPECT_THROW(run(store.sharedCopy(bookOf(id), ShareFileNaming::bookTitle)), fs::filesystem_error);

    EXPECT_TRUE(claimedDuringCopy);
    expectNoClaim();
    onMain([&] { store.endSharing(id); });  // a release without a claim leaves no entry below one
    expectNoClaim();
    // A removal may start again.
    EXPECT_TRUE(store.canRemoveDownload(id));
}

TEST_F(SharingTest, FilesLeftInAStagingFolderAreBroughtBackAndCopied) {
    LibraryStore& store = downloadStore(uploadedLibrary(1));
    const UUID id = bookUUID(1);
    leaveStagingBehind(id);

    // The request inside sharedCopy restores the staged files first, so this book can be copied at
    // once, unlike a removed book whose file is only in the cloud.
    const fs::path copy = run(store.sharedCopy(bookOf(id), ShareFileNaming::fileName));

    EXPECT_EQ(copy, root_ / "Sharing" / id.uuidString() / "fileName" / "Book.pdf");
    // The files were back in place before the copy was made, not merely by the end of the call.
    EXPECT_EQ(copiedWithFiles_, std::vector<bool>{true});
    EXPECT_FALSE(store.unavailableBookIDs().get().contains(id));
    EXPECT_FALSE(store.catalog().removedDownloads.contains(id));
    expectNoClaim();
}

}  // namespace download_request_test
}  // namespace quillary::library_store::testing
