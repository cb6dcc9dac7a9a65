// The review of conflicting edits on the real store: conflicts made by merging what another device
// changed meanwhile (through mergeFetchedDocuments), the groups, their titles, each value's text
// and preview, and keeping a value until the page dismisses itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/library_store/tests/other_device.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "app/library_views/model/conflict_review_model.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_views {
namespace {

using catalog::Catalog;
using library_store::testing::bookIn;
using library_store::testing::bookUUID;
using library_store::testing::OtherDevice;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const UUID poemsID = *UUID::parse("00000000-0000-4000-8000-0000000000C1");
const UUID essaysID = *UUID::parse("00000000-0000-4000-8000-0000000000C2");
const UUID poetryTagID = *UUID::parse("00000000-0000-4000-8000-0000000000A1");
const UUID proseTagID = *UUID::parse("00000000-0000-4000-8000-0000000000A2");

class ConflictReviewTest : public library_store::testing::SyncFixture {
protected:
    // Three books, two collections ("Poems" holding books 1 and 2, "Essays" holding book 3) and two
    // tags, every document projected.
    static Catalog reviewLibrary() {
        Catalog library = syncLibrary(3);
        const Catalog before = library;
        catalog::Shelf poems;
        poems.id = poemsID;
        poems.title = "Poems";
        catalog::Shelf essays;
        essays.id = essaysID;
        essays.title = "Essays";
        library.shelves = {poems, essays};
        bookIn(library, bookUUID(1))->shelfIDs = {poemsID};
        bookIn(library, bookUUID(2))->shelfIDs = {poemsID};
        bookIn(library, bookUUID(3))->shelfIDs = {essaysID};
        library.tags = {catalog::BookTag::make(proseTagID, "Prose"), catalog::BookTag::make(poetryTagID, "Poetry")};
        library.normalizeArrangements();
        catalog::projectToSync(before, library, *library.syncState);
        return library;
    }

    const Catalog& catalog() const { return store_->catalog(); }

    // The same change made here and on `other` before a pass: the fetch records a conflict.
    void editedApart(OtherDevice& other, const std::function<void(Catalog&)>& here,
                     const std::function<void(Catalog&)>& there) {
        other.change(there);
        onMain([&] { store_->updateCatalog(false, here); });
        main_.runReady();
        run(store_->mergeFetchedDocuments(other.documentsNewerThan(*catalog().syncState), {}));
    }

    static std::function<void(Catalog&)> retitle(int n, std::string title) {
        return [n, title](Catalog& library) { bookIn(library, bookUUID(n))->title = title; };
    }

    const CloudConflictGroup* groupFor(const std::vector<CloudConflictGroup>& groups, const std::string& record,
                                       const std::string& field) {
        for (const CloudConflictGroup& group : groups)
            if (group.record == record && group.field == field) return &group;
        return nullptr;
    }

    std::vector<std::string> valueTexts(const CloudConflictGroup& group) {
        std::vector<std::string> texts{ConflictReview::valueText(group, group.current, catalog())};
        for (const Bytes& candidate : group.candidates)
            texts.push_back(ConflictReview::valueText(group, candidate, catalog()));
        return texts;
    }
};

TEST_F(ConflictReviewTest, AMergeOfTwoEditedCatalogsGivesGroupsSortedByRecordAndField) {
    syncStore(reviewLibrary());
    OtherDevice other(catalog());
    // Taken out and put back there: writes of its own that this device did not see.
    other.change([](Catalog& library) { bookIn(library, bookUUID(2))->shelfIDs.clear(); });
    const std::string book1 = catalog::bookDocumentID(bookUUID(1));
    const std::string membership = catalog::membershipDocumentID(bookUUID(2), poemsID);
    editedApart(
        other,
        [](Catalog& library) {
            bookIn(library, bookUUID(1))->title = "Ours";
            bookIn(library, bookUUID(1))->author = "Our Author";
            bookIn(library, bookUUID(2))->shelfIDs.clear();
        },
        [](Catalog& library) {
            bookIn(library, bookUUID(1))->title = "Theirs";
            bookIn(library, bookUUID(1))->author = "Their Author";
            bookIn(library, bookUUID(2))->shelfIDs.insert(poemsID);
        });
    const std::vector<CloudConflictGroup> groups = CloudConflictGroup::groups(catalog());
    ASSERT_GE(groups.size(), 3u);
    for (std::size_t n = 1; n < groups.size(); ++n) EXPECT_LT(groups[n - 1].id(), groups[n].id());

    const CloudConflictGroup* title = groupFor(groups, book1, "title");
    ASSERT_TRUE(title);
    EXPECT_EQ(ConflictReview::sectionTitle(*title, catalog()), catalog().books[0].title + " \u00b7 Title");
    EXPECT_EQ(title->candidates.size(), 1u);
    std::vector<std::string> titles = valueTexts(*title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Ours", "Theirs"}));
    ASSERT_TRUE(groupFor(groups, book1, "author"));
    EXPECT_EQ(title->id(), book1 + "/title");

    const CloudConflictGroup* inPoems = groupFor(groups, membership, "included");
    ASSERT_TRUE(inPoems) << "the membership's conflict";
    EXPECT_EQ(ConflictReview::sectionTitle(*inPoems, catalog()), "Book 2 \u00b7 In \u201cPoems\u201d");
    std::vector<std::string> memberships = valueTexts(*inPoems);
    std::sort(memberships.begin(), memberships.end());
    EXPECT_EQ(memberships, (std::vector<std::string>{"Included", "Not Included"}));
}

TEST_F(ConflictReviewTest, EqualValuesShowOnceAndTheCurrentValueNeverAsAnOtherEdit) {
    syncStore(reviewLibrary());
    OtherDevice second(catalog());
    OtherDevice third(catalog());
    third.state().deviceID = "THIRD-DEVICE";
    second.change(retitle(1, "Theirs"));
    third.change(retitle(1, "Theirs"));
    onMain([&] { store_->updateCatalog(false, retitle(1, "Ours")); });
    main_.runReady();
    run(store_->mergeFetchedDocuments(second.documentsNewerThan(*catalog().syncState), {}));
    run(store_->mergeFetchedDocuments(third.documentsNewerThan(*catalog().syncState), {}));
    const std::string book1 = catalog::bookDocumentID(bookUUID(1));
    const std::vector<CloudConflictGroup> groups = CloudConflictGroup::groups(catalog());
    const CloudConflictGroup* title = groupFor(groups, book1, "title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->candidates.size(), 1u) << "two recorded conflicts of the same bytes, one row";

    // A recorded value equal to the current one is not shown; a group left with none is dropped.
    const Bytes current = title->current;
    changeInMemory([&](Catalog& library) {
        for (catalog::SyncConflict& conflict : library.syncState->conflicts)
            if (conflict.record == book1 && conflict.field == "title") conflict.candidate.data = SmallBytes(current);
    });
    EXPECT_FALSE(groupFor(CloudConflictGroup::groups(catalog()), book1, "title"));
}

TEST_F(ConflictReviewTest, ADeletedBookAndADeletedCollectionsMembershipAreNotListed) {
    syncStore(reviewLibrary());
    OtherDevice other(catalog());
    other.change([](Catalog& library) { bookIn(library, bookUUID(1))->shelfIDs.clear(); });
    editedApart(
        other,
        [](Catalog& library) {
            bookIn(library, bookUUID(3))->title = "Ours";
            bookIn(library, bookUUID(1))->shelfIDs.clear();
        },
        [](Catalog& library) {
            bookIn(library, bookUUID(3))->title = "Theirs";
            bookIn(library, bookUUID(1))->shelfIDs.insert(poemsID);
        });
    const std::string book3 = catalog::bookDocumentID(bookUUID(3));
    const std::string membership = catalog::membershipDocumentID(bookUUID(1), poemsID);
    auto listed = [&](const std::string& record) {
        for (const CloudConflictGroup& group : CloudConflictGroup::groups(catalog()))
            if (group.record == record) return true;
        return false;
    };
    ASSERT_TRUE(listed(book3));
    ASSERT_TRUE(listed(membership));
    changeInMemory([](Catalog& library) {
        std::vector<catalog::Book> books(library.books.begin(), library.books.end());
        std::erase_if(books, [](const catalog::Book& book) { return book.id == bookUUID(3); });
        library.books = books;
        std::vector<catalog::Shelf> shelves(library.shelves.begin(), library.shelves.end());
        std::erase_if(shelves, [](const catalog::Shelf& shelf) { return shelf.id == poemsID; });
        library.shelves = shelves;
    });
    EXPECT_FALSE(listed(book3));
    EXPECT_FALSE(listed(membership));
    EXPECT_FALSE(CloudConflictGroup::recordExists(book3, catalog()));
    EXPECT_FALSE(CloudConflictGroup::recordExists(membership, catalog()));
}

TEST_F(ConflictReviewTest, RecordsExistByKind) {
    syncStore(reviewLibrary());
    const std::string book = bookUUID(1).uuidString();
    const std::string poems = poemsID.uuidString();
    const std::string missing = bookUUID(99).uuidString();
    const struct {
        std::string record;
        bool exists;
    } cases[] = {
        {"", true},
        {"...", true},
        {"book." + book, true},
        {"book." + missing, false},
        {"book", false},
        {"reader." + book + ".DEVICE", true},
        {"bookmark." + missing + ".X", false},
        {"membership." + book + "." + poems, true},
        {"membership." + book, false},
        {"membership." + book + "." + missing, false},
        {"shelf." + poems, true},
        {"shelf." + missing, false},
        {"tag." + poetryTagID.uuidString(), true},
        {"tag." + missing, false},
        {"arrangement.library", true},
        {"arrangement." + poems, true},
        {"arrangement." + missing, false},
        {"preferences.reader", true},
        {"somethingElse.x", true},
    };
    for (const auto& each : cases)
        EXPECT_EQ(CloudConflictGroup::recordExists(each.record, catalog()), each.exists) << each.record;
}

TEST_F(ConflictReviewTest, SectionTitlesByKindAndField) {
    syncStore(reviewLibrary());
    const std::string book = bookUUID(2).uuidString();
    const std::string missing = bookUUID(99).uuidString();
    const struct {
        std::string record;
        std::string field;
        std::string title;
    } cases[] = {
        {"book." + book, "typography", "Book 2 \u00b7 Text Appearance"},
        {"book." + book, "somethingNew", "Book 2 \u00b7 Other Setting"},
        {"book." + missing, "title", "Book \u00b7 Title"},
        {"bookmark." + book + ".X", "included", "Book 2 \u00b7 Bookmark"},
        {"shelf." + poemsID.uuidString(), "iconColor", "Poems \u00b7 Collection Icon"},
        {"shelf." + missing, "title", "Collection \u00b7 Collection Name"},
        {"tag." + poetryTagID.uuidString(), "color", "Poetry \u00b7 Tag Color"},
        {"tag." + missing, "name", "Tag \u00b7 Tag Name"},
        {"arrangement.library", "order", "Library \u00b7 Book Order"},
        {"arrangement." + essaysID.uuidString(), "order", "Essays \u00b7 Book Order"},
        {"preferences.reader", "pageTurnAnimation", "Page Turn Effect"},
        {"preferences.library", "collectionOrder", "Collection Order"},
        {"preferences.reader", "other", "Other Setting"},
        {"reader." + book + ".DEVICE", "locator", "Other Setting"},
        {"", "title", "Other Setting"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(ConflictReview::sectionTitle({each.record, each.field, bytesOf("1"), {bytesOf("2")}}, catalog()),
                  each.title)
            << each.record << "/" << each.field;
}

TEST_F(ConflictReviewTest, ValueTextsByKindAndField) {
    syncStore(reviewLibrary());
    const std::string book = "book." + bookUUID(1).uuidString();
    const std::string deletedTag = bookUUID(98).uuidString();
    const struct {
        std::string record;
        std::string field;
        std::string value;
        std::string text;
    } cases[] = {
        {book, "typography", R"({"fontSize":17.5})", "Original Font \u00b7 18 pt"},
        {book, "typography", R"({"fontFamily":"Georgia","fontSize":-16.5})", "Georgia \u00b7 -17 pt"},
        {book, "typography", R"({"fontFamily":"Georgia"})", "Georgia \u00b7 Original Size"},
        {book, "typography", "\xff\xfe not JSON", "Original Font \u00b7 Original Size"},
        {book, "typography", R"({"fontSize":"large"})", "Original Font \u00b7 Original Size"},
        {book, "typography", R"({"fontSize":1e300})", "Original Font \u00b7 Original Size"},
        {book, "deletedAt", "null", "Not Archived"},
        {book, "deletedAt", "not JSON", "Not Archived"},
        {book, "deletedAt", "800000000", "Archived"},
        {book, "readingDirection", R"("rightToLeft")", "Right Opening"},
        {book, "readingDirection", R"("vertical")", "Vertical Opening"},
        {book, "readingDirection", "3", "Left Opening"},
        {book, "displayMode", R"("scroll")", "Scrolling Display"},
        {book, "displayMode", R"("pages")", "Page Display"},
        {book, "hiddenPages", "[3,4]", "2 hidden pages"},
        {book, "hiddenPages", "[3]", "1 hidden page"},
        {book, "hiddenPages", "[]", "No Hidden Pages"},
        {book, "hiddenPages", "[3,\"4\"]", "No Hidden Pages"},
        {book, "tagIDs", "[\"" + deletedTag + "\"]", "No Tags"},
        {book, "tagIDs", "[\"" + proseTagID.uuidString() + "\",\"nonsense\",\"" + poetryTagID.uuidString() + "\"]",
         "Poetry, Prose"},
        {book, "tagIDs", "{}", "No Tags"},
        {book, "title", R"("")", "Empty"},
        {book, "title", R"("Leaves")", "Leaves"},
        {book, "rating", "4", "Other Value"},
        {book, "isFlagged", "true", "On"},
        {book, "isFlagged", "false", "Off"},
        {book, "review", "null", "Other Value"},
        {"membership." + bookUUID(1).uuidString() + "." + poemsID.uuidString(), "included", "true", "Included"},
        {"membership." + bookUUID(1).uuidString() + "." + poemsID.uuidString(), "included", "1", "Not Included"},
        {"bookmark." + bookUUID(1).uuidString() + ".X", "included", "true", "Saved"},
        {"bookmark." + bookUUID(1).uuidString() + ".X", "included", "false", "Removed"},
        {"tag." + poetryTagID.uuidString(), "color", "null", "No Color"},
        {"tag." + poetryTagID.uuidString(), "color", R"("#FF0000")", "Custom Color"},
        {"shelf." + poemsID.uuidString(), "iconColor", "null", "Default Color"},
        {"shelf." + poemsID.uuidString(), "iconColor", R"({"red":1})", "Custom Color"},
        {"preferences.reader", "pageTurnAnimation", R"("curl")", "Page Curl"},
        {"preferences.reader", "pageTurnAnimation", R"("wobble")", "Instant"},
        {"preferences.reader", "pageTurnAnimation", "7", "Instant"},
        {"arrangement.library", "order", "[1,2]", "Current Order"},
        {"arrangement.library", "order", "[2,1]", "Other Order"},
        {"preferences.library", "collectionOrder", "[2,1]", "Other Order"},
    };
    for (const auto& each : cases) {
        const CloudConflictGroup group{each.record, each.field, bytesOf("[1,2]"), {bytesOf(each.value)}};
        EXPECT_EQ(ConflictReview::valueText(group, bytesOf(each.value), catalog()), each.text)
            << each.record << "/" << each.field << " = " << each.value;
    }
}

TEST(ConflictReviewPointSizeTest, RoundsHalvesAwayFromZeroAndNamesSizesBeyondIntegersOriginal) {
    EXPECT_EQ(ConflictReview::pointSizeText(16.5), "17 pt");
    EXPECT_EQ(ConflictReview::pointSizeText(-16.5), "-17 pt");
    EXPECT_EQ(ConflictReview::pointSizeText(16.49), "16 pt");
    EXPECT_EQ(ConflictReview::pointSizeText(std::nan("")), "Original Size");
    EXPECT_EQ(ConflictReview::pointSizeText(std::numeric_limits<double>::infinity()), "Original Size");
    EXPECT_EQ(ConflictReview::pointSizeText(1e300), "Original Size");
    EXPECT_EQ(ConflictReview::pointSizeText(9223372036854775808.0), "Original Size");
    EXPECT_EQ(ConflictReview::pointSizeText(-9223372036854775808.0), "-9223372036854775808 pt");
}

TEST_F(ConflictReviewTest, ACollectionIconPreviewsAsItsSymbol) {
    syncStore(reviewLibrary());
    const CloudConflictGroup icon{
        "shelf." + poemsID.uuidString(), "icon", bytesOf(R"("folder")"), {bytesOf(R"("unknown.icon")")}};
    EXPECT_EQ(ConflictReview::valuePreview(icon, bytesOf(R"("folder")"), catalog()),
              (ConflictValuePreview{"folder", {}}));
    EXPECT_EQ(ConflictReview::valuePreview(icon, bytesOf(R"("unknown.icon")"), catalog()),
              (ConflictValuePreview{"square.stack.3d.up", {}}));
    EXPECT_EQ(ConflictReview::valuePreview(icon, bytesOf("3"), catalog()),
              (ConflictValuePreview{std::nullopt, "Other Value"}))
        << "not a text: the value's words";
    const CloudConflictGroup title{"shelf." + poemsID.uuidString(), "title", bytesOf(R"("folder")"), {}};
    EXPECT_EQ(ConflictReview::valuePreview(title, bytesOf(R"("folder")"), catalog()),
              (ConflictValuePreview{std::nullopt, "folder"}));
}

TEST_F(ConflictReviewTest, KeepingTheLastGroupsValueResolvesItAndDismissesThePage) {
    syncStore(reviewLibrary());
    OtherDevice other(catalog());
    editedApart(other, retitle(1, "Ours"), retitle(1, "Theirs"));
    ASSERT_EQ(CloudConflictGroup::groups(catalog()).size(), 1u);
    int dismissed = 0;
    ConflictReviewModel page(*store_, [&] { ++dismissed; });
    ASSERT_EQ(page.groups().get().size(), 1u);
    const CloudConflictGroup group = page.groups().get().front();
    const Bytes kept = group.candidates.front();
    page.keep(group, kept);
    main_.runUntil([&] { return page.groups().get().empty(); });
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ("\"" + catalog().books[0].title + "\"", textOf(kept));
    EXPECT_TRUE(catalog().syncState->conflicts.empty());

    // A page opened without any group does not dismiss itself.
    int dismissedAtOnce = 0;
    ConflictReviewModel empty(*store_, [&] { ++dismissedAtOnce; });
    main_.runReady();
    EXPECT_EQ(dismissedAtOnce, 0);
}

}  // namespace
}  // namespace quillary::library_views
