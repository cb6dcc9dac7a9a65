/*
 * Applies imported metadata to a catalog with a single book and checks what reaches the book, the
 * collections and the tags. Each test starts from the same helper, fills in the metadata fields it
 * is about and applies them by book id. Names are matched after trimming and without regard to
 * case, so the expectations look at record counts and ids as well as names, to tell a found record
 * from a new one.
 */
#include <gtest/gtest.h>

#include "core/catalog/catalog.h"
#include "core/catalog/import_manifest.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;
using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;

// Title, reading and author all start out filled, so a test can see whether a blank import value
// has overwritten one of them.
Catalog oneImportedBook() {
    Catalog catalog;
    Book book = bookNumber(1, "Imported");
    book.titleReading = "いんぽーと";
    book.author = "Someone";
    catalog.addBook(book);
    return catalog;
}

TEST(ApplyImportMetadataTest, BlankTextsLeaveTheBookAndOthersAreTrimmed) {
    Catalog catalog = oneImportedBook();
    BookImportMetadata metadata;
    metadata.title = "   ";
    metadata.titleReading = "";
    metadata.author = " Ann ";
    catalog.applyImportMetadata(metadata, idNumber(1));
    EXPECT_EQ(catalog.books[0].title, "Imported");
    EXPECT_EQ(catalog.books[0].titleReading, "いんぽーと");
    EXPECT_EQ(catalog.books[0].author, "Ann");
}

TEST(ApplyImportMetadataTest, CollectionsAreFoundByNameOrMadeOnce) {
    Catalog catalog = oneImportedBook();
    Shelf research = manualShelf(1, "Research");
    Shelf automatic = ruleShelf(2, CollectionRuleMode::onlyMatching, {condition(Field::flagged, Operator::isTrue)});
    automatic.title = "Flagged";
    catalog.shelves = {research, automatic};
    // The collections were assigned directly, so their arrangements have to be brought in line
    // before the import adds to them.
    catalog.normalizeArrangements();

    BookImportMetadata metadata;
    // Five names lead to one new collection. The first finds "Research" despite its case, the
    // second finds "Flagged" once trimmed, the third is made, the fourth finds the one just made,
    // and the blank one is skipped. That takes the count from two to three.
    metadata.collections = {"research", " flagged ", "New one", "NEW ONE", "  "};
    catalog.applyImportMetadata(metadata, idNumber(1));
    ASSERT_EQ(catalog.shelves.size(), 3u);
    const Shelf& made = catalog.shelves[2];
    EXPECT_EQ(made.title, "New one");
    EXPECT_EQ(made.icon, CollectionIcon::stack);
    EXPECT_FALSE(made.rule);
    // The "Flagged" collection was named in the import but is missing here: its rule decides what
    // it holds, so the book does not store its id.
    EXPECT_EQ(catalog.books[0].shelfIDs, (std::set<UUID>{shelfNumber(1), made.id}));
    EXPECT_EQ(catalog.arrangement(made.id).order, ids({1}));
    EXPECT_EQ(catalog.arrangement(shelfNumber(1)).order, ids({1}));

    // Width is ignored too, and the collection filled by its rule is still answered by name alone.
    EXPECT_EQ(catalog.findOrAddCollection("ＲＥＳＥＡＲＣＨ"), shelfNumber(1));
    EXPECT_EQ(catalog.findOrAddCollection("Flagged"), shelfNumber(2));
    EXPECT_FALSE(catalog.findOrAddCollection(" \n"));
    // Still three, so none of the lookups above has added a collection, the blank name included.
    EXPECT_EQ(catalog.shelves.size(), 3u);
}

TEST(ApplyImportMetadataTest, TagsAreFoundByNameAndTakeTheirColours) {
    Catalog catalog = oneImportedBook();
    UUID ai = *catalog.addTag("AI");
    BookImportMetadata metadata;
    metadata.tags = {"ai", "Fresh", "  "};
    // Colours are looked up by name without regard to case, just like the tags: the key "AI"
    // serves the imported "ai", and "fresh" serves "Fresh".
    metadata.tagColors = {{"AI", IconColor(1, 0, 0)}, {"fresh", IconColor(0, 1, 0)}};
    catalog.applyImportMetadata(metadata, idNumber(1));
    ASSERT_EQ(catalog.tags.size(), 2u);
    // The existing tag keeps its id and its own spelling and takes the imported colour.
    EXPECT_EQ(catalog.tags[0], (BookTag{ai, "AI", IconColor(1, 0, 0)}));
    EXPECT_EQ(catalog.tags[1].name, "Fresh");
    EXPECT_EQ(catalog.tags[1].color, IconColor(0, 1, 0));
    EXPECT_EQ(catalog.books[0].tagIDs, (std::set<UUID>{ai, catalog.tags[1].id}));
}

TEST(ApplyImportMetadataTest, AnUnknownBookChangesNothing) {
    Catalog catalog = oneImportedBook();
    Catalog before = catalog;
    BookImportMetadata metadata;
    metadata.title = "Title";
    metadata.collections = {"New"};
    metadata.tags = {"New"};
    catalog.applyImportMetadata(metadata, idNumber(9));
    // Comparing the whole catalog also shows that no collection or tag called "New" was left
    // behind, so the book has to be looked up before anything is made for it.
    EXPECT_EQ(catalog, before);
}

}  // namespace
}  // namespace quillary::catalog
