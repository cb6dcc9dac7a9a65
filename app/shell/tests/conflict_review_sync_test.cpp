// The review of conflicting edits over two libraries syncing through one folder
// (app/cloud_sync/tests/support/two_libraries.h): the same title changed on both before a pass is
// listed on the library that merged it, and the value kept there settles the conflict on both.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud_sync/tests/support/two_libraries.h"
#include "app/library_views/model/conflict_review_model.h"
#include "base/json.h"
#include "base/url.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::shell::conflict_review_sync_test {
namespace {

namespace fs = std::filesystem;
using cloud_sync::SyncTarget;
using cloud_sync::testing::SyncingLibrary;
using library_views::CloudConflictGroup;
using library_views::ConflictGroupsModel;
using library_views::ConflictReviewModel;

Bytes titleJSON(const std::string& title) { return toBytes(json::writeCompact(Json(title))); }

class ConflictReviewSyncTest : public cloud_sync::testing::TwoLibrariesTest {};

TEST_F(ConflictReviewSyncTest, ATitleChangedOnBothIsReviewedWhereMergedAndSettledOnBoth) {
    const fs::path target = folder_.path() / "target";
    fs::create_directories(target);
    makeLibraries(SyncTarget::folderAt(target), std::nullopt);
    if (HasFatalFailure()) return;
    const fs::path original = largePDF(64u << 10, "Shared Book");
    const std::vector<UUID> added = drive(a_->store().importFiles({*URL::fileURL(original)}));
    ASSERT_EQ(added.size(), 1U);
    const UUID id = added.front();
    waitFor("the book reaches B", [&] { return a_->isSettled() && b_->hasBook(id) && b_->isSettled(); });

    // Both change the title in one job of the loop: neither syncs between them.
    onMain([&] {
        a_->rename(id, "Title Given on A");
        b_->rename(id, "Title Given on B");
    });
    waitFor("both libraries show one title, the other in review", [&] {
        return a_->isSettled() && b_->isSettled() && a_->title(id) == b_->title(id) &&
               (!a_->conflictingTitles(id).empty() || !b_->conflictingTitles(id).empty());
    });
    const std::string kept = a_->title(id);
    const std::string other = kept == "Title Given on A" ? "Title Given on B" : "Title Given on A";
    ASSERT_TRUE(kept == "Title Given on A" || kept == "Title Given on B") << kept;

    ConflictGroupsModel groupsOnA(a_->store());
    ConflictGroupsModel groupsOnB(b_->store());
    // The review lists the conflict where it was merged (where both merged, on both).
    SyncingLibrary* merging = nullptr;
    for (auto [library, groups] : {std::pair{a_.get(), &groupsOnA}, std::pair{b_.get(), &groupsOnB}}) {
        if (library->conflictingTitles(id).empty()) {
            EXPECT_TRUE(groups->groups().get().empty());
            continue;
        }
        if (!merging) merging = library;
        ASSERT_EQ(groups->groups().get().size(), 1U);
        const CloudConflictGroup& group = groups->groups().get().front();
        EXPECT_EQ(group.record, catalog::bookDocumentID(id));
        EXPECT_EQ(group.field, "title");
        EXPECT_TRUE(group.current == titleJSON(kept));
        ASSERT_EQ(group.candidates.size(), 1U);
        EXPECT_TRUE(group.candidates.front() == titleJSON(other));
        const catalog::Catalog& catalog = library->store().catalog();
        EXPECT_EQ(library_views::ConflictReview::sectionTitle(group, catalog), kept + " \u00b7 Title");
        EXPECT_EQ(library_views::ConflictReview::valueText(group, group.candidates.front(), catalog), other);
    }
    ASSERT_NE(merging, nullptr);

    // Keeping the other title there settles the conflict on both and closes the page.
    bool dismissed = false;
    ConflictReviewModel review(merging->store(), [&] { dismissed = true; });
    ASSERT_EQ(review.groups().get().size(), 1U);
    const CloudConflictGroup group = review.groups().get().front();
    review.keep(group, group.candidates.front());
    waitFor("the kept title is on both, with nothing left to review", [&] {
        return a_->isSettled() && b_->isSettled() && a_->title(id) == other && b_->title(id) == other &&
               groupsOnA.groups().get().empty() && groupsOnB.groups().get().empty();
    });
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(a_->syncState().conflicts.empty());
    EXPECT_TRUE(b_->syncState().conflicts.empty());
}

}  // namespace
}  // namespace quillary::shell::conflict_review_sync_test
