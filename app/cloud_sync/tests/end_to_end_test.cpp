// Two libraries syncing end to end as the application makes them (support/two_libraries.h), once
// through a local folder and once through the local Apache WebDAV server: a book added on A
// reaches B whole; one title changed on both before either syncs settles on one, the other kept as
// a conflict; B's download removed and asked for again; the book deleted on A leaves B, and a day
// later no chunk record of it nor its asset files are left on the target. On the folder a
// file-sync tool's conflict copy of a record merges into both libraries; on the server a wrong
// password stops B until the right one is stored again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/tests/support/two_libraries.h"
#include "app/common/library_folder/library_folder.h"
#include "app/library_store/tests/other_device.h"
#include "base/files.h"
#include "base/url.h"
#include "core/sync_state/sync_document_ids.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/testing/apache_server.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using cloud::target::testing::ApacheServer;
using testing::SyncingLibrary;

// The names of the files on the target that lie in folders named `folder` ("records", "assets").
std::set<std::string> targetFilesIn(const fs::path& target, const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() == folder)
            names.insert(entry.path().filename().string());
    }
    return names;
}

// The book's chunk records as its document names them: every chunk of its original, then its cover.
std::vector<std::string> chunkDigests(const SyncingLibrary& library, const UUID& id) {
    std::vector<std::string> digests;
    const auto& documents = library.syncState().documents.get();
    const auto found = documents.find(catalog::bookDocumentID(id));
    if (found == documents.end()) return digests;
    if (const auto asset = found->second.decodedField<catalog::SyncAsset>("asset")) {
        for (const catalog::SyncAssetChunk& chunk : asset->chunks) digests.push_back(chunk.digest);
    }
    if (const auto cover = found->second.decodedField<catalog::SyncAssetChunk>("cover"))
        digests.push_back(cover->digest);
    return digests;
}

bool holdsAll(const std::optional<std::set<std::string>>& set, const std::vector<std::string>& digests) {
    return set && std::all_of(digests.begin(), digests.end(), [&](const std::string& d) { return set->contains(d); });
}
bool datesAll(const std::optional<std::map<std::string, Date>>& since, const std::vector<std::string>& digests) {
    return since &&
           std::all_of(digests.begin(), digests.end(), [&](const std::string& d) { return since->contains(d); });
}

class CloudSyncEndToEndTest : public testing::TwoLibrariesTest {
protected:
    // A server pushes nothing: a library asks, as "Sync Now" does. A folder's file monitors tell.
    void hear(SyncingLibrary& library) {
        if (kind_ == SyncTargetKind::server) asked_.push_back(spawn(*main_, library.store().syncNow()));
    }
    // The passes asked for have ended: nothing started by a step runs into the next.
    void heardAll() {
        waitFor("the passes asked for end", [&] {
            return std::all_of(asked_.begin(), asked_.end(),
                               [](const TaskHandle<void>& pass) { return pass.isDone(); });
        });
        asked_.clear();
    }
    bool bothSettled() const { return a_->isSettled() && b_->isSettled(); }

    // A 40 MiB book added on A reaches B, which fetches its file when asked.
    UUID aBookTravels() {
        original_ = largePDF(40u << 20, "Forty Mebibytes");
        const std::vector<UUID> added = drive(a_->store().importFiles({*URL::fileURL(original_)}));
        EXPECT_EQ(added.size(), 1U);
        if (added.size() != 1) return UUID();
        const UUID id = added.front();
        waitFor("the book's original is up", [&] { return a_->isSettled(); });
        hear(*b_);
        waitFor("the book is in B's catalog, its file not here", [&] {
            return b_->hasBook(id) && b_->store().catalog().removedDownloads.contains(id) && b_->isCurrent();
        });
        heardAll();
        // A book from another device comes without its file (a removed download) until the person
        // asks for it, as "Download File" does.
        drive(b_->store().requestDownload(id));
        waitFor("the book's file is on B", [&] {
            return !b_->store().unavailableBookIDs().get().contains(id) && fs::exists(b_->storedFile(id)) &&
                   bothSettled();
        });
        EXPECT_TRUE(files::readFile(b_->storedFile(id)) == files::readFile(original_));
        EXPECT_TRUE(fs::exists(library_folder::LibraryFolder(b_->root()).thumbnailFile(id)));
        return id;
    }

    // Renamed on both before either syncs: both end with one title, the other kept for review on
    // the library that merged it (on both, when each merged the other's).
    void renamedOnBoth(const UUID& id) {
        // In one job of the loop: no pass of either runs between the two.
        onMain([&] {
            a_->rename(id, "Title Given on A");
            b_->rename(id, "Title Given on B");
        });
        // Each sends; the one that sends second merges the other's title first.
        waitFor("both titles are sent", [&] { return bothSettled(); });
        hear(*a_);
        hear(*b_);
        waitFor("both libraries show one title", [&] {
            return bothSettled() && a_->title(id) == b_->title(id) &&
                   (!a_->conflictingTitles(id).empty() || !b_->conflictingTitles(id).empty());
        });
        const std::string kept = a_->title(id);
        ASSERT_TRUE(kept == "Title Given on A" || kept == "Title Given on B") << kept;
        const std::string other = kept == "Title Given on A" ? "Title Given on B" : "Title Given on A";
        for (SyncingLibrary* library : {a_.get(), b_.get()}) {
            for (const std::string& listed : library->conflictingTitles(id)) EXPECT_EQ(listed, other);
        }
        heardAll();
    }

    // "Remove Download" on B, then "Download File" again.
    void downloadRemovedAndBack(const UUID& id) {
        waitFor("B may remove the download", [&] { return bothSettled() && b_->store().canRemoveDownload(id); });
        // True only once the target confirmed every chunk of the original.
        EXPECT_TRUE(drive(b_->store().removeDownload(id)));
        EXPECT_FALSE(fs::exists(b_->storedFile(id)));
        EXPECT_TRUE(b_->store().catalog().removedDownloads.contains(id));
        EXPECT_TRUE(b_->store().unavailableBookIDs().get().contains(id));
        EXPECT_TRUE(b_->hasBook(id));

        drive(b_->store().requestDownload(id));
        waitFor("the file is back on B", [&] {
            return !b_->store().unavailableBookIDs().get().contains(id) && fs::exists(b_->storedFile(id)) &&
                   bothSettled();
        });
        EXPECT_FALSE(b_->store().catalog().removedDownloads.contains(id));
        EXPECT_TRUE(files::readFile(b_->storedFile(id)) == files::readFile(original_));
    }

    // Deleted on A, the book leaves B; its chunk records stay on the target for a day, then the
    // next passes delete them and their asset files.
    void deletedAndCollected(const UUID& id) {
        const std::vector<std::string> digests = chunkDigests(*a_, id);
        ASSERT_EQ(digests.size(), 4U);  // three chunks of 16 MiB at most, and the cover
        const auto recordsOnTarget = [&] {
            std::vector<std::string> left;
            const std::set<std::string> records = targetFilesIn(target_, "records");
            const std::set<std::string> assets = targetFilesIn(target_, "assets");
            for (const std::string& digest : digests) {
                if (records.contains(cloud::target::encodeName(digest) + ".json")) left.push_back("record " + digest);
                if (assets.contains(digest)) left.push_back("asset " + digest);
            }
            return left;
        };
        ASSERT_EQ(recordsOnTarget().size(), 8U) << "each chunk a record and an asset file";

        EXPECT_TRUE(drive(a_->store().deleteBook(id)));
        waitFor("the deletion is sent and its chunks dated on A",
                [&] { return a_->isSettled() && datesAll(a_->syncState().unreferencedSince, digests); });
        hear(*b_);
        waitFor("the book leaves B's catalog and its chunks are dated there", [&] {
            return !b_->hasBook(id) && b_->isSettled() && datesAll(b_->syncState().unreferencedSince, digests);
        });
        heardAll();
        EXPECT_EQ(recordsOnTarget().size(), 8U) << "nothing collected within the day";

        // A day later (and a minute, past the asset files' own grace) on both.
        for (SyncingLibrary* library : {a_.get(), b_.get()}) library->clock().moveOn(86'400 + 60);
        drive(a_->store().syncNow());
        drive(b_->store().syncNow());
        waitFor("the chunk records and their files are gone", [&] {
            return recordsOnTarget().empty() && holdsAll(a_->syncState().collectedChunks, digests) &&
                   holdsAll(b_->syncState().collectedChunks, digests) && bothSettled();
        });
        EXPECT_EQ(recordsOnTarget(), std::vector<std::string>());
        for (SyncingLibrary* library : {a_.get(), b_.get()}) {
            const std::set<std::string> candidates = library->syncState().unreferencedChunkDigests();
            for (const std::string& digest : digests) {
                if (library->syncState().collectedChunks && library->syncState().collectedChunks->contains(digest))
                    continue;
                EXPECT_FALSE(candidates.contains(digest)) << digest;
            }
        }
    }

    std::vector<TaskHandle<void>> asked_;  // the passes `hear` asked for
    fs::path target_;                      // the target's files on this machine
    fs::path original_;                    // the imported file
};

TEST_F(CloudSyncEndToEndTest, TwoLibrariesSyncThroughOneFolder) {
    target_ = folder_.path() / "target";
    fs::create_directories(target_);
    makeLibraries(SyncTarget::folderAt(target_), std::nullopt);
    if (HasFatalFailure()) return;
    const UUID id = aBookTravels();
    if (HasFailure()) return;
    EXPECT_TRUE(fs::is_regular_file(library_folder::LibraryFolder(a_->root()).deviceFile()));
    renamedOnBoth(id);
    if (HasFailure()) return;
    downloadRemovedAndBack(id);
    if (HasFailure()) return;

    // A file-sync tool kept another machine's version of the book's record beside it: that
    // machine's device changed the author.
    std::vector<fs::path> recordFiles;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target_)) {
        if (entry.path().filename() == cloud::target::encodeName(catalog::bookDocumentID(id)) + ".json")
            recordFiles.push_back(entry.path());
    }
    ASSERT_EQ(recordFiles.size(), 1U);
    cloud::target::StoredRecord copy = cloud::target::decodeRecordFile(asText(files::readFile(recordFiles[0])));
    library_store::testing::OtherDevice elsewhere(a_->store().catalog());
    elsewhere.change(
        [&](catalog::Catalog& catalog) { library_store::testing::bookIn(catalog, id)->author = "Ann Other"; });
    copy.writer = "another-machine.3";
    copy.fields["payload"] = encodeCloudPayload(elsewhere.state().documents.get().at(catalog::bookDocumentID(id)));
    const fs::path copyFile =
        recordFiles[0].parent_path() / (recordFiles[0].stem().string() + ".sync-conflict-20261219-120000-ABCDEF7.json");
    const std::string text = cloud::target::encodeRecordFile(copy);
    files::writePlainFile(copyFile, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          files::ExistingFile::refuse);

    // A's next save of the record meets the copy, merges it and saves over both.
    onMain([&] { a_->edit(id, [](catalog::Book& book) { book.rating = 4; }); });
    waitFor("the copy is merged into both libraries and removed", [&] {
        return !fs::exists(copyFile) && bothSettled() && a_->book(id)->author == "Ann Other" &&
               b_->book(id)->author == "Ann Other" && b_->book(id)->rating == 4;
    });
    EXPECT_EQ(a_->book(id)->rating, 4);
    EXPECT_TRUE(a_->conflictingTitles(id).size() + b_->conflictingTitles(id).size() > 0) << "the review stays";

    deletedAndCollected(id);
}

TEST_F(CloudSyncEndToEndTest, TwoLibrariesSyncThroughOneWebDavServer) {
    ApacheServer& server = ApacheServer::shared();
    target_ = server.makeFolder("end-to-end");
    const SyncTarget target = SyncTarget::server(server.davURL() + "end-to-end/", ApacheServer::user);
    makeLibraries(target, std::string(ApacheServer::password));
    if (HasFatalFailure()) return;
    const UUID id = aBookTravels();
    if (HasFailure()) return;
    renamedOnBoth(id);
    if (HasFailure()) return;
    downloadRemovedAndBack(id);
    if (HasFailure()) return;

    // A wrong password stored for B: the server refuses it and B says so in the server's words.
    onMain([&] { b_->targets().setTarget(target, std::string("not the password")); });
    waitFor("B is refused", [&] { return b_->status() == CloudSyncStatus::unavailable; });
    EXPECT_EQ(statusText(b_->status(), b_->targets().target().kind),
              "The sync server cannot be reached or refused the user name and password. Check them in the sync "
              "settings.");
    onMain([&] { a_->rename(id, "Renamed While B Was Refused"); });
    waitFor("A's title is sent", [&] { return a_->isSettled(); });
    drive(b_->store().syncNow());
    EXPECT_EQ(b_->status(), CloudSyncStatus::unavailable);
    EXPECT_NE(b_->title(id), "Renamed While B Was Refused");

    // The right one stored again: B resumes and catches up.
    onMain([&] { b_->targets().setTarget(target, std::string(ApacheServer::password)); });
    waitFor("B syncs again", [&] { return b_->title(id) == "Renamed While B Was Refused" && bothSettled(); });

    deletedAndCollected(id);
}

}  // namespace
}  // namespace quillary::cloud_sync
