// The download control's model on the real store with the recording cloud service: the face in
// each state, the press with and without the listing's removal request, and the alert.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/library_store/tests/download_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_views/model/download_book_button_model.h"
#include "app/widgets/model/download_texts.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_views {
namespace {

using library_store::LibraryStore;
using library_store::testing::bookUUID;
using library_store::testing::internals;
using Kind = DownloadFaceKind;

// The fixture supplies the store, the recording cloud service and a main queue that runs only when
// a test asks for it. That lets a test look at the state between a press and the work it has
// queued.
class DownloadBookButtonTest : public library_store::testing::DownloadFixture {
protected:
    // Book 1 is here, book 2 only in the cloud folder (a committed removal, no files).
    LibraryStore& twoBookStore(bool syncEnabled = true) {
        catalog::Catalog library = uploadedLibrary(2);
        library.syncState->enabled = syncEnabled;
        // The committed record goes together with the second argument of downloadStore: the record
        // says that the download was removed, and the argument leaves the book's files out. With
        // only one of the two, the store and the disk would contradict each other.
        library.removedDownloads[bookUUID(2)] = committedRecord(bookUUID(2));
        return downloadStore(library, {bookUUID(2)});
    }

    // Reads the catalog of the current store, so the store has to be built first. An unknown
    // number fails the test without stopping it and returns an empty book.
    catalog::Book bookAt(int n) const {
        for (const catalog::Book& book : store_->catalog().books)
            if (book.id == bookUUID(n)) return book;
        ADD_FAILURE() << "no book " << n;
        return {};
    }

    // Keeps the order of the calls and any repeats, so a second request for the same book shows up
    // as a second entry.
    std::vector<UUID> priorityBooks() const {
        std::vector<UUID> ids;
        for (const auto& call : cloud_->calls())
            if (call.operation == "setPriorityBook") ids.push_back(*call.bookID);
        return ids;
    }

    // The result refers into the alert, so the alert has to outlive it. The fallback needs at
    // least one button, which the caller asserts beforehand.
    static const ui::AlertButton& buttonTitled(const ui::Alert& alert, const std::string& title) {
        for (const ui::AlertButton& button : alert.buttons)
            if (button.label == title) return button;
        ADD_FAILURE() << "no button " << title;
        return alert.buttons.front();
    }
};

TEST_F(DownloadBookButtonTest, NoControlWithoutSyncOrWithoutARecordedFile) {
    {
        SCOPED_TRACE("cloud sync not available to the application");
        LibraryStore& store = syncStore(uploadedLibrary(1), false);
        EXPECT_EQ(downloadFace(store, bookUUID(1)).kind, Kind::none);
    }
    {
        SCOPED_TRACE("a document without \"asset\" (added here, not uploaded yet)");
        LibraryStore& store = downloadStore(syncLibrary(1));
        EXPECT_EQ(downloadFace(store, bookUUID(1)).kind, Kind::none);
    }
    {
        SCOPED_TRACE("an \"asset\" that does not decode");
        catalog::Catalog library = uploadedLibrary(1);
        // The field is present but holds a plain string, so it has to be decoded, not just found,
        // before a control is offered.
        library.syncState->setEncodedField(std::string("not an asset"), "asset", catalog::bookDocumentID(bookUUID(1)));
        LibraryStore& store = downloadStore(library);
        EXPECT_EQ(downloadFace(store, bookUUID(1)).kind, Kind::none);
    }
    {
        SCOPED_TRACE("a book with no document at all");
        LibraryStore& store = downloadStore(uploadedLibrary(1));
        EXPECT_EQ(downloadFace(store, bookUUID(99)).kind, Kind::none);
    }
}

TEST_F(DownloadBookButtonTest, DownloadFileIsDisabledWhileSyncIsOffOrItsRemovalRuns) {
    {
        // The book can still be downloaded in principle, so the control stays in place and is
        // merely disabled, unlike the cases without any control above.
        LibraryStore& store = twoBookStore(false);
        EXPECT_EQ(downloadFace(store, bookUUID(2)), (DownloadFace{Kind::downloadFile, false})) << "sync off";
    }
    LibraryStore& store = twoBookStore();
    DownloadBookButtonModel model(store, bookAt(2));
    EXPECT_EQ(model.face().get(), (DownloadFace{Kind::downloadFile, true}));
    EXPECT_EQ(model.face().get().title(), "Download File");
    // Writing the store's internal set imitates a running removal without starting one. The model
    // is not rebuilt, so its face has to follow the set by itself.
    internals(store).removingDownloadIDs = std::set<UUID>{bookUUID(2)};
    EXPECT_EQ(model.face().get(), (DownloadFace{Kind::downloadFile, false})) << "while its removal runs";
    internals(store).removingDownloadIDs = std::set<UUID>{};
    EXPECT_TRUE(model.face().get().enabled);
}

TEST_F(DownloadBookButtonTest, RemoveDownloadFollowsEveryConditionOfCanRemoveDownload) {
    LibraryStore& store = twoBookStore();
    const UUID id = bookUUID(1);
    DownloadBookButtonModel model(store, bookAt(1));
    ASSERT_EQ(model.face().get(), (DownloadFace{Kind::removeDownload, true}));
    EXPECT_EQ(model.face().get().title(), "Remove Download");

    // Puts the book into one of the store's sets, reads the face and empties the set again, so
    // each condition is tested alone and the next one starts from an enabled button.
    auto holding = [&](Property<std::set<UUID>>& ids) {
        ids = std::set<UUID>{id};
        const bool enabled = model.face().get().enabled;
        ids = std::set<UUID>{};
        return enabled;
    };
    EXPECT_FALSE(holding(internals(store).sharingBookIDs)) << "being shared";
    EXPECT_FALSE(holding(internals(store).removingDownloadIDs)) << "its removal runs";
    // The assertion sits inside a lambda, so a failure leaves only the lambda; the checks after it
    // still run.
    onMain([&] { ASSERT_TRUE(store.beginTransfer(id)); });
    EXPECT_FALSE(model.face().get().enabled) << "being transferred";
    onMain([&] { store.endTransfer(id); });
    onMain([&] { store.openReader(id); });
    EXPECT_FALSE(model.face().get().enabled) << "open in a reader";
    onMain([&] { store.closeReader(id); });
    EXPECT_TRUE(model.face().get().enabled);

    struct Case {
        cloud_sync::CloudSyncStatus status;
        bool enabled;
    };
    using S = cloud_sync::CloudSyncStatus;
    // Removal is offered only while the cloud can confirm its copy or is about to: syncing,
    // current and waiting. With the other statuses the control keeps its kind and is disabled.
    const std::vector<Case> cases = {{S::syncing, true},       {S::current, true},       {S::waiting, true},
                                     {S::off, false},          {S::checking, false},     {S::unavailable, false},
                                     {S::storageError, false}, {S::quotaExceeded, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        internals(store).cloudStatus = c.status;
        EXPECT_EQ(model.face().get(), (DownloadFace{Kind::removeDownload, c.enabled}));
        // Comparing with the store's own rule keeps the button and the removal from drifting
        // apart.
        EXPECT_EQ(model.face().get().enabled, store.canRemoveDownload(id));
    }
}

TEST_F(DownloadBookButtonTest, WithARemovalRequestThePressCallsItAndOpensNoAlert) {
    LibraryStore& store = twoBookStore();
    std::vector<UUID> requested;
    DownloadBookButtonModel model(store, bookAt(1), [&](const catalog::Book& book) { requested.push_back(book.id); });
    model.press();
    EXPECT_EQ(requested, std::vector<UUID>{bookUUID(1)});
    EXPECT_FALSE(model.confirming.get());
    // Runs whatever the press may have queued, so the files are checked after any removal would
    // have had its chance.
    main_.runReady();
    EXPECT_TRUE(filesInPlace(bookUUID(1))) << "the caller confirms and removes";
}

TEST_F(DownloadBookButtonTest, WithoutARequestTheAlertCancelsOrRemoves) {
    LibraryStore& store = twoBookStore();
    const UUID id = bookUUID(1);
    DownloadBookButtonModel model(store, bookAt(1));
    model.press();
    ASSERT_TRUE(model.confirming.get());
    const ui::Alert alert = model.removalAlert();
    EXPECT_EQ(alert.title, "Remove Download?");
    EXPECT_EQ(alert.message, removeDownloadAlertMessage());
    EXPECT_NE(alert.message.find("the cloud folder"), std::string::npos);
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(buttonTitled(alert, "Remove Download").role, ui::ButtonRole::destructive);
    EXPECT_EQ(buttonTitled(alert, "Cancel").role, ui::ButtonRole::cancel);

    buttonTitled(alert, "Cancel").action();
    EXPECT_FALSE(model.confirming.get());
    // Cancelling must not leave work behind either, so the queue is emptied before the files and
    // the set of unavailable books are checked.
    main_.runReady();
    EXPECT_TRUE(filesInPlace(id));
    EXPECT_FALSE(store.unavailableBookIDs().get().contains(id));

    model.press();
    ASSERT_TRUE(model.confirming.get());
    std::vector<std::set<UUID>> removing;
    // Watching begins before the action, since the set changes twice: the book is entered when the
    // removal starts and taken out when it ends.
    Subscription watch =
        store.removingDownloadIDs().observe([&](const std::set<UUID>& ids) { removing.push_back(ids); });
    // The cloud's answer has to be in place before the button's action starts the removal that
    // asks for it.
    cloud_->answerNextConfirmation(assetOf(id));
    // The removing button is the first of the two. The temporary alert lives until the end of this
    // statement, so its action can be called directly.
    model.removalAlert().buttons.front().action();
    EXPECT_FALSE(model.confirming.get());
    // At least two changes are required, because an empty set alone would also describe the time
    // before the removal began.
    main_.runUntil([&] { return removing.size() >= 2 && removing.back().empty(); });
    EXPECT_TRUE(filesGone(id));
    EXPECT_TRUE(store.unavailableBookIDs().get().contains(id));
    EXPECT_EQ(model.face().get(), (DownloadFace{Kind::downloadFile, true})) << "the face follows the store";
}

TEST_F(DownloadBookButtonTest, TwoPressesOfDownloadFileMakeOneRequest) {
    LibraryStore& store = twoBookStore();
    DownloadBookButtonModel model(store, bookAt(2));
    model.press();
    // The second press comes before the queue has run, so the first request has not reached the
    // cloud yet and the repeat must be caught without its answer.
    model.press();
    EXPECT_TRUE(priorityBooks().empty()) << "the press does not wait for the request";
    main_.runUntil([&] { return !priorityBooks().empty() && store.requestingDownloadIDs().get().empty(); });
    // Runs what is still queued, so a late second request would be recorded before the calls are
    // counted.
    main_.runReady();
    EXPECT_EQ(priorityBooks(), std::vector<UUID>{bookUUID(2)});
    // Asking for the file also drops the removal record; if it stayed, the book would still count
    // as deliberately removed.
    EXPECT_FALSE(store.catalog().removedDownloads.contains(bookUUID(2)));
}

TEST_F(DownloadBookButtonTest, ADisabledFacePressesToNothing) {
    LibraryStore& store = twoBookStore();
    DownloadBookButtonModel model(store, bookAt(1));
    // The status changes after the model was built, so press() has to go by the current face.
    // Without a removal request, an enabled button would have set confirming here.
    internals(store).cloudStatus = cloud_sync::CloudSyncStatus::storageError;
    model.press();
    EXPECT_FALSE(model.confirming.get());
}

}  // namespace
}  // namespace quillary::library_views
