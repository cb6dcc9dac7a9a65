// Finishing a book from a reader on the real store (LibraryStore::setBookFinished), and the
// celebration's one task on virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/finish_celebration_model.h"
#include "base/async/manual_executor.h"

namespace quillary::library_views {
namespace {

using library_store::FinishMoment;
using library_store::LibraryStore;
using library_store::testing::bookUUID;
using library_store::testing::makeBook;
using namespace std::chrono_literals;

class SetBookFinishedTest : public library_store::testing::StoreFixture {
protected:
    // Book 1 finished, book 2 finished and archived, book 3 archived, book 4 unread.
    LibraryStore& finishStore() {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2), makeBook(3), makeBook(4)};
        library.books[0].isFinished = true;
        library.books[1].isFinished = true;
        library.books[1].archivedAt = Date(750'000'000.0);
        library.books[2].archivedAt = Date(750'000'000.0);
        return readyStore(library);
    }
    std::optional<FinishMoment> finish(int n, bool finished) {
        std::optional<FinishMoment> moment;
        onMain([&] { moment = store_->setBookFinished(bookUUID(n), finished); });
        return moment;
    }
    bool isFinished(int n) const {
        for (const catalog::Book& book : store_->catalog().books)
            if (book.id == bookUUID(n)) return book.isFinished;
        return false;
    }
};

TEST_F(SetBookFinishedTest, AnAlreadyFinishedBookStillAnswersAMomentWithTheUnchangedCount) {
    finishStore();
    const std::optional<FinishMoment> first = finish(1, true);
    const std::optional<FinishMoment> second = finish(1, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->count, 1) << "the archived finished book is left out";
    EXPECT_EQ(second->count, 1);
    EXPECT_NE(first->id, second->id) << "each finish plays afresh";
    EXPECT_TRUE(isFinished(1));
}

TEST_F(SetBookFinishedTest, FinishingCountsOnlyFinishedUnarchivedBooksAfterTheChange) {
    finishStore();
    const std::optional<FinishMoment> archived = finish(3, true);
    ASSERT_TRUE(archived);
    EXPECT_TRUE(isFinished(3));
    EXPECT_EQ(archived->count, 1) << "an archived book counts only the other finished, unarchived books";
    const std::optional<FinishMoment> unread = finish(4, true);
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->count, 2) << "counted after the change";
}

TEST_F(SetBookFinishedTest, UnmarkingAnswersNothingAndUnmarks) {
    finishStore();
    const std::int64_t revision = store_->revision().get();
    EXPECT_EQ(finish(1, false), std::nullopt);
    EXPECT_FALSE(isFinished(1));
    EXPECT_GT(store_->revision().get(), revision) << "through the mutation path";
    EXPECT_EQ(store_->catalog().finishedUnarchivedCount(), 0);
}

class FinishCelebrationTest : public ::testing::Test {
protected:
    static FinishMoment moment(std::int64_t count) { return {UUID::random(), count}; }

    ManualExecutor main_;
    RecordingAnnouncer announcer_;
};

TEST_F(FinishCelebrationTest, AnnouncesTheCountAndClearsAt1_6Seconds) {
    FinishCelebrationModel celebration(main_, announcer_);
    const FinishMoment shown = moment(3);
    celebration.setMoment(shown);
    main_.runReady();
    EXPECT_EQ(announcer_.announcements, std::vector<std::string>{"Finished. Finished books: 3"});
    main_.advance(1599ms);
    EXPECT_EQ(celebration.moment().get(), shown);
    main_.advance(1ms);
    EXPECT_EQ(celebration.moment().get(), std::nullopt);
    EXPECT_TRUE(celebration.clearedByTimeout()) << "the card eases out";
    EXPECT_EQ(main_.pendingTimers(), 0u);
}

TEST_F(FinishCelebrationTest, ASecondFinishCancelsTheFirstTaskAndClearsAt2_6Seconds) {
    FinishCelebrationModel celebration(main_, announcer_);
    std::vector<std::optional<FinishMoment>> seen;
    Subscription watch =
        celebration.moment().observe([&](const std::optional<FinishMoment>& value) { seen.push_back(value); });
    const FinishMoment first = moment(1);
    const FinishMoment second = moment(2);
    celebration.setMoment(first);
    main_.advance(1000ms);
    celebration.setMoment(second);
    main_.runReady();
    main_.advance(600ms);
    EXPECT_EQ(celebration.moment().get(), second) << "the first task clears nothing";
    main_.advance(999ms);
    EXPECT_EQ(celebration.moment().get(), second);
    main_.advance(1ms);
    EXPECT_EQ(celebration.moment().get(), std::nullopt);
    EXPECT_EQ(seen, (std::vector<std::optional<FinishMoment>>{first, second, std::nullopt}))
        << "one card at a time, cleared once";
    EXPECT_EQ(announcer_.announcements,
              (std::vector<std::string>{"Finished. Finished books: 1", "Finished. Finished books: 2"}));
}

TEST_F(FinishCelebrationTest, UnmarkingRemovesTheCardAtOnceAndTheCancelledTaskClearsNothing) {
    FinishCelebrationModel celebration(main_, announcer_);
    celebration.setMoment(moment(4));
    main_.advance(500ms);
    celebration.setMoment(std::nullopt);
    EXPECT_EQ(celebration.moment().get(), std::nullopt);
    EXPECT_FALSE(celebration.clearedByTimeout()) << "removed at once, no ease-out";
    main_.runReady();
    EXPECT_EQ(main_.pendingTimers(), 0u) << "the cancelled task's wait is gone";

    // A later moment outlives the time the cancelled task would have cleared at.
    main_.advance(500ms);
    const FinishMoment later = moment(4);
    celebration.setMoment(later);
    main_.advance(1000ms);
    EXPECT_EQ(celebration.moment().get(), later);
    EXPECT_EQ(announcer_.announcements.size(), 2u);
}

TEST_F(FinishCelebrationTest, TheSameMomentAgainKeepsItsTaskAndAGoneModelClearsNothing) {
    const FinishMoment shown = moment(5);
    {
        FinishCelebrationModel celebration(main_, announcer_);
        celebration.setMoment(shown);
        main_.advance(800ms);
        celebration.setMoment(shown);
        main_.advance(800ms);
        EXPECT_EQ(celebration.moment().get(), std::nullopt) << "the same id keeps the first wait";
        EXPECT_EQ(announcer_.announcements.size(), 1u);
        celebration.setMoment(moment(6));
    }
    main_.run();  // the task of the model that went away ends without touching it
    EXPECT_EQ(announcer_.announcements.size(), 1u) << "cancelled before it began";
}

}  // namespace
}  // namespace quillary::library_views
