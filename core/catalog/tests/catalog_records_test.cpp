/*
 * Writes catalog records as JSON, reads them back and checks how each type treats missing, null,
 * unknown and damaged values. Most round trips also compare the list of keys, so the written order
 * is part of what is tested. The types differ in strictness: a collection replaces a damaged icon
 * or rule with a default, while an arrangement or a removed download is refused for an unknown
 * name. The last test covers equality and the empty state of the catalog itself.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/catalog.h"
#include "core/catalog/removed_download.h"
#include "core/catalog/shelf.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;

// Lists the keys in the order the object yields them, so a comparison fails for a changed order as
// well as for a missing or extra key.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(ShelfJsonTest, WritesItsKeysInOrderAndReadsBack) {
    Shelf shelf = ruleShelf(1, CollectionRuleMode::addMatching,
                            {condition(CollectionCondition::Field::flagged, CollectionCondition::Operator::isTrue)});
    shelf.icon = CollectionIcon::heart;
    shelf.iconColor = IconColor(1, 0.5, 0);
    shelf.isFlagged = true;
    shelf.excludedBookIDs = {idNumber(3)};
    Json encoded = json::encode(shelf);
    EXPECT_EQ(keysOf(encoded),
              (std::vector<std::string>{"id", "title", "icon", "iconColor", "isFlagged", "rule", "excludedBookIDs"}));
    EXPECT_EQ(encoded["icon"], "heart");
    EXPECT_EQ(json::decode<Shelf>(encoded), shelf);

    Shelf plain = manualShelf(2);
    Json plainEncoded = json::encode(plain);
    // An absent optional value is left out of the object altogether, not written as null.
    EXPECT_FALSE(plainEncoded.contains("iconColor"));
    EXPECT_FALSE(plainEncoded.contains("rule"));
    EXPECT_EQ(json::decode<Shelf>(plainEncoded), plain);
}

TEST(ShelfJsonTest, ReadsLenientlyWhereOlderOrDamagedRecordsDiffer) {
    // The id ends in hexadecimal 65, which is 101, the number behind shelfNumber(1). The icon name
    // and the rule's mode are both unknown; the record must still be read, with the default icon
    // and no rule.
    Json object = json::parse(R"({"id":"00000000-0000-0000-0000-000000000065","title":"Reading",
        "icon":"no.such.symbol","isFlagged":true,"rule":{"mode":"sometimes"}})");
    Shelf shelf = json::decode<Shelf>(object);
    EXPECT_EQ(shelf.id, shelfNumber(1));
    EXPECT_EQ(shelf.title, "Reading");
    EXPECT_EQ(shelf.icon, CollectionIcon::stack);
    EXPECT_TRUE(shelf.isFlagged);
    EXPECT_FALSE(shelf.rule);
    EXPECT_TRUE(shelf.excludedBookIDs.empty());

    // Here the values have the wrong JSON type altogether. They are treated as if absent, so one
    // damaged field does not cost the user the collection.
    object["rule"] = 12;
    object["excludedBookIDs"] = "not a list";
    object.erase("icon");
    object.erase("isFlagged");
    shelf = json::decode<Shelf>(object);
    EXPECT_FALSE(shelf.rule);
    EXPECT_TRUE(shelf.excludedBookIDs.empty());
    EXPECT_EQ(shelf.icon, CollectionIcon::stack);
    EXPECT_FALSE(shelf.isFlagged);

    // Leniency ends at the title, which has no default: without it the record is refused.
    object.erase("title");
    EXPECT_THROW(json::decode<Shelf>(object), json::Error);
}

TEST(BookTagJsonTest, ColourIsOptional) {
    BookTag tag{tagNumber(1), "Novels", std::nullopt};
    Json encoded = json::encode(tag);
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(json::decode<BookTag>(encoded), tag);

    // A null colour reads like a missing one, and a key the reader does not know is passed over.
    encoded["color"] = nullptr;
    encoded["unknown"] = 1;
    EXPECT_EQ(json::decode<BookTag>(encoded), tag);

    tag.color = IconColor(0, 0, 1);
    encoded = json::encode(tag);
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"id", "name", "color"}));
    EXPECT_EQ(json::decode<BookTag>(encoded), tag);

    // The name is required even though the colour is there.
    encoded.erase("name");
    EXPECT_THROW(json::decode<BookTag>(encoded), json::Error);
}

TEST(BookArrangementJsonTest, ReadsDefaultsAndRefusesWhatIsRequired) {
    // The library's arrangement is the one with no collection id, so that key is missing from the
    // output, as is the title of the unnamed stack.
    BookArrangement library{std::nullopt, ids({1, 2}), {BookStack{idNumber(90), ids({1, 2}), std::nullopt}},
                            BookSortOrder::reading, BookSortOrder::newest};
    Json encoded = json::encode(library);
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"order", "stacks", "sortOrder", "archiveSortOrder"}));
    EXPECT_FALSE(encoded["stacks"][0].contains("title"));
    EXPECT_EQ(json::decode<BookArrangement>(encoded), library);

    // The sort orders are not given here, yet both keys are written. The stack names book 4, which
    // the order lacks, and reading must keep that as it stands: bringing records in line is left
    // to the catalog.
    BookArrangement collection{shelfNumber(1), ids({3}), {BookStack{idNumber(91), ids({3, 4}), "Pair"}}};
    encoded = json::encode(collection);
    EXPECT_EQ(keysOf(encoded),
              (std::vector<std::string>{"shelfID", "order", "stacks", "sortOrder", "archiveSortOrder"}));
    EXPECT_EQ(json::decode<BookArrangement>(encoded), collection);

    // One sort order is missing and the other is null; both have to read as manual. The null
    // collection id means the library.
    Json noSortOrders = json::parse(R"({"shelfID":null,"order":[],"stacks":[],"archiveSortOrder":null})");
    BookArrangement read = json::decode<BookArrangement>(noSortOrders);
    EXPECT_FALSE(read.shelfID);
    EXPECT_EQ(read.sortOrder, BookSortOrder::manual);
    EXPECT_EQ(read.archiveSortOrder, BookSortOrder::manual);

    // Order and stacks must be present, even if empty. A sort order that is present but unknown is
    // refused too, unlike a missing one.
    EXPECT_THROW(json::decode<BookArrangement>(json::parse(R"({"stacks":[]})")), json::Error);
    EXPECT_THROW(json::decode<BookArrangement>(json::parse(R"({"order":[]})")), json::Error);
    EXPECT_THROW(json::decode<BookArrangement>(json::parse(R"({"order":[],"stacks":[],"sortOrder":"random"})")),
                 json::Error);
}

TEST(RemovedDownloadJsonTest, AssetIsTheOnlyOptionalKey) {
    // Whether an asset is passed decides the initial state: with one the removal starts
    // uncommitted, without one it is committed from the start.
    RemovedDownload pending = RemovedDownload::make("account", SyncAsset{"ab", 10, BookFormat::epub, {}},
                                                    BookFormat::epub);
    EXPECT_FALSE(pending.isCommitted);
    RemovedDownload committed = RemovedDownload::make("account", BookFormat::pdf);
    EXPECT_TRUE(committed.isCommitted);
    EXPECT_FALSE(committed.asset);
    // Every removal gets an id of its own, so two of them can be told apart even for the same
    // account.
    EXPECT_NE(pending.operationID, committed.operationID);

    Json encoded = json::encode(pending);
    EXPECT_EQ(keysOf(encoded),
              (std::vector<std::string>{"operationID", "isCommitted", "accountID", "asset", "format"}));
    EXPECT_EQ(json::decode<RemovedDownload>(encoded), pending);

    Json withoutAsset = json::encode(committed);
    EXPECT_FALSE(withoutAsset.contains("asset"));
    EXPECT_EQ(json::decode<RemovedDownload>(withoutAsset), committed);

    // The flag has no default on reading, so a record without it is refused instead of being taken
    // for either state.
    withoutAsset.erase("isCommitted");
    EXPECT_THROW(json::decode<RemovedDownload>(withoutAsset), json::Error);
    // Encoded afresh, because the object above has lost a required key and would be refused for
    // that reason alone.
    Json badFormat = json::encode(committed);
    badFormat["format"] = "scroll";
    EXPECT_THROW(json::decode<RemovedDownload>(badFormat), json::Error);
}

TEST(CatalogTest, EqualityTakesCollectionOrderIntoAccount) {
    Catalog a;
    a.shelves = {manualShelf(1), manualShelf(2)};
    Catalog b = a;
    EXPECT_EQ(a, b);
    // The same two collections in another order make a different catalog. The swap works on a
    // copy, so the first catalog keeps its order.
    std::swap(b.shelves[0], b.shelves[1]);
    EXPECT_NE(a, b);
    // Two new catalogs are equal, so an empty one carries nothing generated, such as an id or a
    // date.
    EXPECT_EQ(Catalog(), Catalog());
    // A new catalog has no opened set at all, which is what lets the first seeding tell it from a
    // set that is merely empty.
    EXPECT_FALSE(Catalog().openedBooks);
    EXPECT_FALSE(Catalog().syncState);
}

}  // namespace
}  // namespace quillary::catalog
