// The book details form's model on the real store with the recording document services: the
// rows and their presence, the collection toggles, "Save" and "Cancel", the new collection, the
// busy flag and the sizes.

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/library_store/tests/pages_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_views/model/book_details_model.h"
#include "core/catalog/catalog.h"
#include "core/sync_state/sync_document_ids.h"
#include "platform/ui/model/byte_count.h"

namespace quillary::library_views {
namespace {

using catalog::Book;
using catalog::BookFormat;
using catalog::CollectionCondition;
using catalog::Shelf;
using library_store::LibraryStore;
using library_store::testing::bookUUID;
using library_store::testing::internals;
using library_store::testing::pagesLibrary;

// Restores ICU's default locale after a test that changes it.
class DefaultLocale {
public:
    explicit DefaultLocale(const char* locale) : saved_(uloc_getDefault()) { setTo(locale); }
    ~DefaultLocale() { setTo(saved_.c_str()); }
    static void setTo(const char* locale) {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(locale, &status);
    }

private:
    std::string saved_;
};

Shelf collection(int n, std::string title, std::optional<catalog::CollectionRuleMode> mode = std::nullopt) {
    Shelf shelf;
    shelf.id = bookUUID(900 + n);
    shelf.title = std::move(title);
    if (mode) {
        // Flagged books.
        CollectionCondition condition;
        condition.id = bookUUID(950 + n);
        condition.field = CollectionCondition::Field::flagged;
        condition.op = CollectionCondition::Operator::isTrue;
        shelf.rule = catalog::CollectionRule{*mode, catalog::CollectionRuleMatch::all, {condition}};
    }
    return shelf;
}

class BookDetailsTest : public library_store::testing::PagesFixture {
protected:
    std::unique_ptr<BookDetailsModel> form(int n) { return form(bookIn(n)); }
    std::unique_ptr<BookDetailsModel> form(const Book& book) {
        return std::make_unique<BookDetailsModel>(
            *store_, book, [this] { ++dismissed_; }, clock_, *catalog::Calendar::inTimeZone("UTC"));
    }
    int dismissed_ = 0;
};

TEST_F(BookDetailsTest, SlideTextOnlyForPresentations) {
    pagesStore(
        pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::epub}, {3, BookFormat::docx}, {4, BookFormat::pptx}}));
    for (int n : {1, 2, 3}) EXPECT_FALSE(form(n)->showsSlideText()) << "book " << n;
    auto deck = form(4);
    EXPECT_TRUE(deck->showsSlideText());
    EXPECT_EQ(deck->slideTextLayout(), layout::TextLayoutPolicy::preserveLayout);
    const auto choices = slideTextChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].title, "Keep Original Layout");
    EXPECT_EQ(choices[1].policy, layout::TextLayoutPolicy::fitTextToLayout);
    EXPECT_EQ(choices[2].title, "Keep Text Size, Enlarge Boxes");
}

TEST_F(BookDetailsTest, WithoutCollectionsTheHintAndNoTogglesAndNewCollectionWaitsForReady) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}}));
    auto details = form(1);
    EXPECT_TRUE(details->showsCollectionHint());
    EXPECT_TRUE(details->collectionToggles().empty());
    EXPECT_TRUE(details->canCreateCollection());
    internals(*store_).isReady = false;
    EXPECT_FALSE(details->canCreateCollection());
    details->createCollection();
    EXPECT_FALSE(details->creatingCollection.get());
    internals(*store_).isReady = true;
    details->createCollection();
    EXPECT_TRUE(details->creatingCollection.get());
}

TEST_F(BookDetailsTest, OnlyMatchingTogglesShowTheVerdictOnTheStoredBook) {
    catalog::Catalog library = pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::pdf}});
    library.books[0].isFlagged = true;
    library.shelves = {collection(1, "Flagged", catalog::CollectionRuleMode::onlyMatching),
                       collection(2, "Adds Flagged", catalog::CollectionRuleMode::addMatching),
                       collection(3, "By Hand")};
    pagesStore(library);
    // The copies say the opposite of the stored books.
    Book flaggedCopy = bookIn(1);
    flaggedCopy.isFlagged = false;
    flaggedCopy.shelfIDs.clear();
    Book plainCopy = bookIn(2);
    plainCopy.isFlagged = true;
    plainCopy.shelfIDs = {bookUUID(901), bookUUID(903)};

    auto flagged = form(flaggedCopy);
    auto rows = flagged->collectionToggles();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(flagged->showsCollectionHint());
    EXPECT_EQ(rows[0].collection.title, "Flagged");
    EXPECT_TRUE(rows[0].followsConditions);
    EXPECT_TRUE(rows[0].on) << "the stored book is flagged";
    EXPECT_FALSE(rows[1].followsConditions);
    EXPECT_FALSE(rows[1].on) << "the copy's shelfIDs decide";
    EXPECT_FALSE(rows[2].followsConditions);

    auto plain = form(plainCopy);
    rows = plain->collectionToggles();
    EXPECT_FALSE(rows[0].on) << "the stored book is not flagged, whatever the copy says";
    EXPECT_FALSE(rows[1].on);
    EXPECT_TRUE(rows[2].on);

    // Ordinary toggles change only the copy; the disabled one changes nothing.
    const auto revision = store_->revision().get();
    plain->setCollection(bookUUID(902), true);
    plain->setCollection(bookUUID(903), false);
    plain->setCollection(bookUUID(901), false);
    EXPECT_EQ(plain->book.get().shelfIDs, (std::set<UUID>{bookUUID(901), bookUUID(902)}));
    EXPECT_EQ(store_->revision().get(), revision);
}

TEST_F(BookDetailsTest, SaveNeedsATitleAndAFileNameAndTrimsOnlyWhatTheStoreTrims) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}}));
    struct Case {
        const char* title;
        const char* fileName;
        bool canSave;
    };
    for (const Case& c : std::vector<Case>{{"A", "a.pdf", true},
                                           {" \n\t ", "a.pdf", false},
                                           {"A", "  \r\n ", false},
                                           {"", "a.pdf", false},
                                           {" A ", " a.pdf", true}}) {
        auto details = form(1);
        details->book.modify([&](Book& copy) {
            copy.title = c.title;
            copy.fileName = c.fileName;
        });
        EXPECT_EQ(details->canSave(), c.canSave) << '"' << c.title << "\" / \"" << c.fileName << '"';
    }

    auto details = form(1);
    details->book.modify([](Book& copy) {
        copy.title = "  Moby-Dick \n";
        copy.author = "  Herman Melville ";
        copy.rating = 4;
    });
    const int before = dismissed_;
    onMain([&] { details->save(); });
    main_.runReady();
    EXPECT_EQ(dismissed_, before + 1);
    EXPECT_EQ(bookIn(1).title, "Moby-Dick");
    EXPECT_EQ(bookIn(1).author, "  Herman Melville ");
    EXPECT_EQ(bookIn(1).rating, 4);
    EXPECT_EQ(details->book.get().title, "Moby-Dick") << "the copy is trimmed before it goes to the store";

    // A blank title: nothing is stored and the sheet stays.
    auto blank = form(1);
    blank->book.modify([](Book& copy) { copy.title = " "; });
    const auto revision = store_->revision().get();
    onMain([&] { blank->save(); });
    EXPECT_EQ(store_->revision().get(), revision);
    EXPECT_EQ(dismissed_, before + 1);
}

TEST_F(BookDetailsTest, CancelClosesWithoutAStoreCall) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}}));
    auto details = form(1);
    details->book.modify([](Book& copy) { copy.title = "Changed"; });
    const auto revision = store_->revision().get();
    details->cancel();
    EXPECT_EQ(dismissed_, 1);
    EXPECT_EQ(store_->revision().get(), revision);
    EXPECT_EQ(bookIn(1).title, "Book 1");
}

TEST_F(BookDetailsTest, PagesFromTheStoredBookGroupedForTheLocale) {
    catalog::Catalog library = pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::epub}});
    library.books[0].pageCount = 1234;
    pagesStore(library);
    EXPECT_EQ(form(2)->pagesText(), std::nullopt) << "an unmeasured web book";
    {
        DefaultLocale locale("en_US");
        EXPECT_EQ(form(1)->pagesText(), "1,234");
    }
    {
        DefaultLocale locale("de_DE");
        EXPECT_EQ(form(1)->pagesText(), "1.234");
    }
    // A measured web book: the stored count, not the copy's.
    Book copy = bookIn(2);
    onMain([&] { store_->modifyCatalog([](catalog::Catalog& c) { c.books[1].measuredPageCount = 12; }); });
    DefaultLocale locale("en_US");
    EXPECT_EQ(form(copy)->pagesText(), "12");
}

TEST_F(BookDetailsTest, FileSizeFromTheSyncedRecordThenTheLocalFile) {
    catalog::Catalog library = pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::pdf}, {3, BookFormat::pdf}});
    catalog::SyncAsset asset{"digest", 2'400'000, BookFormat::pdf, {{"digest", 2'400'000}}};
    library.syncState->setDocumentAsset(asset, catalog::bookDocumentID(bookUUID(1)));
    // Book 1 and 3 have no file here; book 2's stored file is the fixture's.
    pagesStore(library, std::set<int>{1, 3});

    auto synced = form(1);
    EXPECT_EQ(synced->fileSizeText(), ui::byteCountText(2'400'000)) << "shown while the file is absent";
    synced->start();
    main_.runReady();
    EXPECT_EQ(synced->fileSize(), 2'400'000);

    auto local = form(2);
    EXPECT_EQ(local->fileSizeText(), std::nullopt) << "not read yet";
    local->start();
    main_.runUntil([&] { return local->localSize().get().has_value(); });
    EXPECT_EQ(local->fileSize(), static_cast<std::int64_t>(std::string("stored").size()));
    EXPECT_EQ(local->fileSizeText(), ui::byteCountText(6));

    auto neither = form(3);
    neither->start();
    main_.runReady();
    EXPECT_EQ(neither->fileSizeText(), std::nullopt);
}

TEST_F(BookDetailsTest, TheLocalSizeIsReadAgainWhenTheFileComesBack) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}}), std::set<int>{1});
    auto details = form(1);
    details->start();
    main_.runReady();
    EXPECT_EQ(details->localSize().get(), std::nullopt);
    ASSERT_TRUE(store_->unavailableBookIDs().get().contains(bookUUID(1)));
    putStoredFile(bookIn(1));
    onMain([&] { internals(*store_).unavailableBookIDs.modify([](std::set<UUID>& ids) { ids.erase(bookUUID(1)); }); });
    main_.runUntil([&] { return details->localSize().get().has_value(); });
    EXPECT_EQ(details->localSize().get(), 6);
}

TEST_F(BookDetailsTest, ANewCollectionStaysAfterCancelAndTheBookStaysOutside) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}}));
    auto details = form(1);
    Shelf fresh = BookDetailsModel::freshCollection();
    EXPECT_EQ(fresh.icon, catalog::CollectionIcon::stack);
    EXPECT_FALSE(fresh.rule.has_value());
    EXPECT_NE(fresh.id, BookDetailsModel::freshCollection().id);

    Shelf blank = fresh;
    blank.title = "  ";
    onMain([&] { details->saveNewCollection(blank); });
    EXPECT_TRUE(store_->catalog().shelves.empty());
    EXPECT_TRUE(details->book.get().shelfIDs.empty()) << "a refused collection gives no membership";

    fresh.title = "To Read";
    onMain([&] { details->saveNewCollection(fresh); });
    ASSERT_EQ(store_->catalog().shelves.size(), 1u);
    EXPECT_TRUE(details->book.get().shelfIDs.contains(fresh.id));
    ASSERT_EQ(details->collectionToggles().size(), 1u);
    EXPECT_TRUE(details->collectionToggles()[0].on);
    EXPECT_FALSE(bookIn(1).shelfIDs.contains(fresh.id)) << "stored only with Save";

    details->cancel();
    details.reset();
    main_.runReady();
    EXPECT_EQ(store_->catalog().shelves.size(), 1u);
    EXPECT_FALSE(bookIn(1).shelfIDs.contains(fresh.id));
}

TEST_F(BookDetailsTest, ANewFittingStaysAfterCancel) {
    pagesStore(pagesLibrary({{1, BookFormat::pptx}}));
    auto details = form(1);
    details->setSlideTextLayout(layout::TextLayoutPolicy::fitLayoutToText);
    details->cancel();
    details.reset();
    main_.runUntil([&] { return store_->textLayout(bookUUID(1)) == layout::TextLayoutPolicy::fitLayoutToText; });
    main_.runReady();
    EXPECT_EQ(form(1)->slideTextLayout(), layout::TextLayoutPolicy::fitLayoutToText);
}

// Each long operation: the flag is up before its task starts, a second start is refused, and the
// controls come back when it ends.
TEST_F(BookDetailsTest, TheBusyFlagCoversEachLongOperation) {
    pagesStore(pagesLibrary({{1, BookFormat::pptx}}));
    struct Case {
        const char* name;
        std::function<void(BookDetailsModel&)> start;
    };
    const std::vector<Case> cases = {
        {"slide text", [](BookDetailsModel& m) { m.setSlideTextLayout(layout::TextLayoutPolicy::fitTextToLayout); }},
        {"cover", [](BookDetailsModel& m) { m.rebuildCover(); }},
        {"previews", [](BookDetailsModel& m) { m.rebuildPreviews(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto details = form(1);
        const int rendersBefore = delaying_->rendersStarted;
        const auto coversBefore = store_->coverGeneration().get();
        c.start(*details);
        EXPECT_TRUE(details->rebuilding().get()) << "set before the task starts";
        EXPECT_FALSE(details->controlsEnabled());
        EXPECT_EQ(delaying_->rendersStarted, rendersBefore);
        EXPECT_EQ(store_->coverGeneration().get(), coversBefore) << "nothing ran yet";
        c.start(*details);  // refused while busy
        main_.runUntil([&] { return !details->rebuilding().get(); });
        EXPECT_TRUE(details->controlsEnabled());
        if (std::string(c.name) != "previews") {
            EXPECT_GT(store_->coverGeneration().get(), coversBefore);
        }
    }
    EXPECT_EQ(store_->textLayout(bookUUID(1)), layout::TextLayoutPolicy::fitTextToLayout);
}

TEST_F(BookDetailsTest, ARebuildOutlivesTheForm) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}}));
    auto details = form(1);
    const auto coversBefore = store_->coverGeneration().get();
    details->rebuildCover();
    details.reset();
    main_.runUntil([&] { return store_->coverGeneration().get() > coversBefore; });
    main_.runReady();
}

TEST_F(BookDetailsTest, FlagAndFinishedFollowTheStoredBookAndAGoneBookSavesNothing) {
    pagesStore(pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::pdf}}));
    Book copy = bookIn(1);
    copy.isFlagged = true;
    copy.isFinished = true;
    auto details = form(copy);
    EXPECT_FALSE(details->currentBook().isFlagged);
    EXPECT_FALSE(details->currentBook().isFinished);
    onMain([&] { store_->modifyCatalog([](catalog::Catalog& c) { c.books[0].isFlagged = true; }); });
    EXPECT_TRUE(details->currentBook().isFlagged);

    // Book 2 leaves the catalog while its form is open.
    auto gone = form(2);
    gone->book.modify([](Book& b) { b.title = "Renamed"; });
    onMain([&] { store_->modifyCatalog([](catalog::Catalog& c) { c.books.erase(c.books.begin() + 1); }); });
    EXPECT_EQ(gone->currentBook().title, "Renamed") << "the copy stands in for a book the catalog lost";
    const auto revision = store_->revision().get();
    onMain([&] { gone->save(); });
    main_.runReady();
    EXPECT_EQ(store_->revision().get(), revision);
    EXPECT_FALSE(holdsBook(2));
    EXPECT_EQ(dismissed_, 1);
}

}  // namespace
}  // namespace quillary::library_views
