// Two devices edit their catalogs apart, project the changes, exchange their documents, merge
// them and rebuild: both must end with the same catalog and the same documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/catalog_db/reader_sync_state.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/catalog_db/tests/sync_projection_support.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using namespace testing;

const UUID shelf1 = shelfNumber(1);
const UUID shelf2 = shelfNumber(2);
const UUID S3 = shelfNumber(3);
const UUID tag1 = tagNumber(1);
const UUID tag2 = tagNumber(2);

struct Device {
    Catalog catalog;
    LibrarySyncState state;
    FixedClock clock{referenceDay(1)};

    explicit Device(std::string id) : state(stateOf(std::move(id))) {}

    // One change through the mutation path: edit, then project against the catalog before it.
    void change(const std::function<void(Catalog&)>& edit) {
        const Catalog before = catalog;
        edit(catalog);
        projectToSync(before, catalog, state);
    }

    // Merges every document of the other device, then rebuilds the catalog from the documents.
    void receive(const Device& other) {
        LibrarySyncState merged = state;
        for (const auto& [id, document] : other.state.documents) merged.mergeRemoteDocument(document);
        state = std::move(merged);
        catalog = applySyncDocuments(state, catalog);
    }
};

// What travels: the records, with arrangements in a fixed order.
struct Shared {
    std::vector<Book> books;
    std::vector<Shelf> shelves;
    std::vector<BookTag> tags;
    std::vector<BookArrangement> arrangements;

    explicit Shared(const Catalog& catalog)
        : books(catalog.books.toVector()),
          shelves(catalog.shelves.toVector()),
          tags(catalog.tags.toVector()),
          arrangements(catalog.arrangements.toVector()) {
        std::sort(arrangements.begin(), arrangements.end(), [](const BookArrangement& a, const BookArrangement& b) {
            return arrangementDocumentID(a.shelfID) < arrangementDocumentID(b.shelfID);
        });
    }
    friend bool operator==(const Shared&, const Shared&) = default;
};

Catalog startingCatalog() {
    Catalog catalog;
    catalog.shelves = {manualShelf(1), manualShelf(2)};
    catalog.tags = {BookTag::make(tag1, "Red")};
    Book one = bookNumber(1, "", {shelf1});
    one.tagIDs = {tag1};
    catalog.books = {one, bookNumber(2, "", {shelf1}), bookNumber(3), bookNumber(4)};
    return normalized(catalog);
}

TEST(SyncConvergenceEndToEndTest, CatalogsEditedApartConverge) {
    Device a("A");
    a.change([](Catalog& catalog) { catalog = startingCatalog(); });
    Device b("B");
    b.receive(a);
    ASSERT_EQ(Shared(b.catalog), Shared(a.catalog));

    // Apart. A renames book 1, reads book 2, bookmarks book 3, reorders the collections and tags book 1.
    a.clock.set(referenceDay(5));
    a.change([&](Catalog& catalog) {
        Book one = catalog.books[0];
        one.title = "Title from A";
        catalog.updateBook(one);
        catalog.setCurrentPage(idNumber(2), 10, a.clock);
        catalog.books[2].bookmarks = {4};
        catalog.reorderCollections({shelf2, shelf1});
        auto tag = catalog.addTag("Blue");
        ASSERT_TRUE(tag);
        catalog.setTagMembership(*tag, {idNumber(1)}, true);
    });
    // B renames book 1 too, reads book 2 later, archives book 3, adds a collection with book 1,
    // takes book 2 out of collection 1, reorders and stacks the library, and removes the tag.
    b.clock.set(referenceDay(6));
    b.change([&](Catalog& catalog) {
        Book one = catalog.books[0];
        one.title = "Title from B";
        catalog.updateBook(one);
        catalog.setCurrentPage(idNumber(2), 20, b.clock);
        catalog.archiveBook(idNumber(3), b.clock);
        ASSERT_TRUE(catalog.addCollection(manualShelf(3), {idNumber(1)}));
        catalog.setMembership({idNumber(2)}, shelf1, false);
        catalog.reorderBooks(ids({4, 1}), std::nullopt, std::nullopt);
        ASSERT_TRUE(catalog.createStack(ids({2, 3}), std::nullopt));
        catalog.removeTag(tag1);
    });
    const Device aBefore = a;
    a.receive(b);
    b.receive(aBefore);

    EXPECT_EQ(a.state.documents, b.state.documents);
    EXPECT_EQ(Shared(a.catalog), Shared(b.catalog));

    const Catalog& result = a.catalog;
    EXPECT_EQ(idsOf(result.books), ids({1, 2, 3, 4}));
    // Concurrent titles: the later write wins on both devices, and the loser waits for review.
    const std::string winner = fieldText(a.state, bookDocumentID(idNumber(1)), "title");
    EXPECT_EQ("\"" + result.books[0].title + "\"", winner);
    EXPECT_FALSE(a.state.conflicts.empty() && b.state.conflicts.empty());
    // B read book 2 later (its location has the greater clock).
    EXPECT_EQ(result.books[1].currentPage, 20);
    EXPECT_EQ(result.books[1].shelfIDs, std::set<UUID>{});
    EXPECT_TRUE(result.books[2].archivedAt.has_value());
    EXPECT_EQ(result.books[2].bookmarks, std::set<std::int64_t>{4});
    EXPECT_EQ(result.books[0].shelfIDs, (std::set<UUID>{shelf1, S3}));
    EXPECT_FALSE(std::any_of(result.tags.begin(), result.tags.end(), [](const BookTag& tag) { return tag.id == tag1; }));
    for (const Book& book : result.books) EXPECT_FALSE(book.tagIDs.contains(tag1));
    // A's order travels; the collection B added without reordering comes last.
    std::vector<UUID> shelves;
    for (const Shelf& shelf : result.shelves) shelves.push_back(shelf.id);
    EXPECT_EQ(shelves, (std::vector<UUID>{shelf2, shelf1, S3}));
    const BookArrangement library = result.arrangement(std::nullopt);
    ASSERT_EQ(library.stacks.size(), 1u);
    EXPECT_EQ(std::set<UUID>(library.stacks[0].bookIDs.begin(), library.stacks[0].bookIDs.end()),
              (std::set<UUID>{idNumber(2), idNumber(3)}));

    // Each device offers the other's reading position of book 2 only where it is the other's.
    EXPECT_EQ(otherDevicePosition(b.state, result.books[1]), std::nullopt);
    ASSERT_TRUE(otherDevicePosition(a.state, result.books[1]));
    EXPECT_EQ(otherDevicePosition(a.state, result.books[1])->page, 20);

    // A second round from the rebuilt catalogs converges again.
    a.clock.set(referenceDay(8));
    a.change([&](Catalog& catalog) {
        catalog.setCurrentPage(idNumber(1), 30, a.clock);
        catalog.books[1].bookmarks = {7};
        catalog.removeBook(idNumber(4));
    });
    b.change([](Catalog& catalog) { catalog.unarchiveBook(idNumber(3)); });
    const Device aSecond = a;
    a.receive(b);
    b.receive(aSecond);
    EXPECT_EQ(a.state.documents, b.state.documents);
    EXPECT_EQ(Shared(a.catalog), Shared(b.catalog));
    EXPECT_EQ(a.catalog.books[0].currentPage, 30);
    EXPECT_EQ(a.catalog.books[1].bookmarks, std::set<std::int64_t>{7});
    EXPECT_FALSE(a.catalog.books[2].archivedAt.has_value());
    EXPECT_EQ(idsOf(a.catalog.books), ids({1, 2, 3}));
    ASSERT_EQ(a.catalog.arrangement(std::nullopt).stacks.size(), 1u);
    EXPECT_EQ(a.catalog.arrangement(std::nullopt).stacks[0], library.stacks[0]);

    // A rebuilt catalog projected against itself spends nothing.
    const LibrarySyncState settled = a.state;
    projectToSync(a.catalog, a.catalog, a.state);
    EXPECT_EQ(a.state, settled);
}

}  // namespace
}  // namespace quillary::catalog
