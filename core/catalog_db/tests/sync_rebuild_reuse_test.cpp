// A rebuild that takes unchanged books from the previous one must give exactly what a full
// rebuild gives: two devices edit, exchange documents and rebuild at random, and every rebuild is
// done both ways.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/catalog_db/tests/sync_projection_support.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace sync_rebuild_reuse {

using namespace testing;

// One simulated device: a catalog and the sync documents that describe it. Edits go through change
// so that the two stay in step, while a rebuilt catalog is assigned directly because it already
// comes from the documents.
struct ReuseDevice {
    Catalog catalog;
    LibrarySyncState state;

    explicit ReuseDevice(std::string id) : state(stateOf(std::move(id))) {}
    void change(const std::function<void(Catalog&)>& edit) {
        // projectToSync is given the catalogs before and after the edit, so the old one has to be
        // copied before edit runs.
        const Catalog before = catalog;
        edit(catalog);
        projectToSync(before, catalog, state);
    }
};

Catalog reuseStartingCatalog() {
    Catalog catalog;
    catalog.shelves = {manualShelf(1), manualShelf(2), manualShelf(3)};
    catalog.tags = {BookTag::make(tagNumber(1), "Red"), BookTag::make(tagNumber(2), "Blue")};
    for (std::uint8_t n = 1; n <= 30; ++n) {
        // The remainder n % 3 picks the shelf, and multiples of 3 go on none: book 7 is on shelf
        // 1, book 8 on shelf 2, book 9 on no shelf. Shelf 3 and the tag Blue start out unused.
        Book book = bookNumber(n, "", n % 3 ? std::set<UUID>{shelfNumber(static_cast<std::uint8_t>(n % 3))} : std::set<UUID>{});
        if (n % 4 == 0) book.tagIDs = {tagNumber(1)};
        if (n % 5 == 0) book.format = BookFormat::epub;
        catalog.books.push_back(book);
    }
    return normalized(catalog);
}

// One random edit of the kinds a library sees.
void randomEdit(Catalog& catalog, std::mt19937& random, int round) {
    // size must not be zero, because a remainder by zero is undefined; the cases below test for an
    // empty list before they pick from it.
    auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
    switch (random() % 9) {
        case 0:
            if (!catalog.books.empty()) catalog.books[pick(catalog.books.size())].title = "Title " + std::to_string(round);
            break;
        case 1:
            if (!catalog.books.empty()) {
                Book& book = catalog.books[pick(catalog.books.size())];
                book.currentPage = static_cast<std::int64_t>(random() % 90);
                book.lastReadAt = referenceDay(2, static_cast<int>(random() % 20));
            }
            break;
        case 2:
            if (!catalog.books.empty()) catalog.books[pick(catalog.books.size())].isFlagged ^= true;
            break;
        case 3:
            if (!catalog.books.empty() && !catalog.shelves.empty()) {
                Book& book = catalog.books[pick(catalog.books.size())];
                const UUID shelf = catalog.shelves[pick(catalog.shelves.size())].id;
                // erase returns how many ids it removed, so 0 means the book was not on the shelf
                // and is put there. Drawing the same pair twice undoes the change.
                if (!book.shelfIDs.erase(shelf)) book.shelfIDs.insert(shelf);
            }
            break;
        case 4:
            // The 120 rounds of the test below give books 40 to 159, which fit in a uint8_t and
            // cannot collide with the starting books 1 to 30.
            catalog.addBook(bookNumber(static_cast<std::uint8_t>(40 + round % 150)));
            break;
        case 5:
            if (!catalog.books.empty()) catalog.removeBook(catalog.books[pick(catalog.books.size())].id);
            break;
        case 6:
            if (!catalog.books.empty()) {
                Book& book = catalog.books[pick(catalog.books.size())];
                book.bookmarks.insert(static_cast<std::int64_t>(random() % 50));
            }
            break;
        case 7:
            // The size test leaves at least one shelf in place: a catalog with a single shelf gets
            // another one instead of losing its last.
            if (catalog.shelves.size() > 1 && random() % 2) {
                const UUID gone = catalog.shelves[pick(catalog.shelves.size())].id;
                erase_if(catalog.shelves, [&](const Shelf& shelf) { return shelf.id == gone; });
                for (std::size_t position = 0; position < catalog.books.size(); ++position)
                    catalog.books[position].shelfIDs.erase(gone);
            } else {
                catalog.shelves.push_back(manualShelf(static_cast<std::uint8_t>(10 + round % 80)));
            }
            break;
        default:
            if (!catalog.tags.empty() && random() % 3 == 0) {
                const UUID gone = catalog.tags.front().id;
                catalog.tags.erase(catalog.tags.begin());
                for (std::size_t position = 0; position < catalog.books.size(); ++position)
                    catalog.books[position].tagIDs.erase(gone);
            } else if (!catalog.books.empty() && !catalog.tags.empty()) {
                catalog.books[pick(catalog.books.size())].tagIDs.insert(catalog.tags[pick(catalog.tags.size())].id);
            }
            break;
    }
    // Several cases change books and shelves directly, so the arrangements are brought in line
    // here, before change projects the catalog.
    catalog.normalizeArrangements();
}

// Each seed drives its own run of 120 rounds, so a failure can be repeated from the traced seed. A
// round is an edit here (two chances in five), an edit there, a reader opening or closing, or an
// exchange. Edits pile up between exchanges, so the basis lags behind the documents by varying
// amounts.
TEST(SyncRebuildReuseTest, ReusingTheLastRebuildGivesWhatAFullRebuildGives) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        ReuseDevice here("HERE");
        ReuseDevice there("THERE");
        // The catalog is empty before this edit, so the whole starting library is projected into
        // documents that the other device can merge.
        here.change([](Catalog& catalog) { catalog = reuseStartingCatalog(); });
        for (const auto& [id, document] : here.state.documents) there.state.mergeRemoteDocument(document);
        there.catalog = applySyncDocuments(there.state, Catalog());

        std::set<UUID> protectedIDs;
        // Empty until the first exchange, whose two rebuilds therefore both run without a basis
        // and are not counted in reused.
        std::optional<SyncRebuildBasis> basis;
        int reused = 0;
        for (int round = 0; round < 120; ++round) {
            switch (random() % 5) {
                case 0:
                case 1:
                    here.change([&](Catalog& catalog) { randomEdit(catalog, random, round); });
                    break;
                case 2:
                    there.change([&](Catalog& catalog) { randomEdit(catalog, random, round); });
                    break;
                case 3:
                    // A reader opens or closes here, and the first book's reader may turn a page.
                    if (!here.catalog.books.empty()) {
                        const UUID id = here.catalog.books[random() % here.catalog.books.size()].id;
                        if (!protectedIDs.erase(id)) protectedIDs.insert(id);
                        if (random() % 2) {
                            here.change([&](Catalog& catalog) { catalog.books[0].currentPage = 77; });
                        }
                    }
                    break;
                default: {
                    for (const auto& [id, document] : there.state.documents) here.state.mergeRemoteDocument(document);
                    const Catalog full = applySyncDocuments(here.state, here.catalog, protectedIDs);
                    // Both calls get the same documents, catalog and protected ids, so only the
                    // basis can make their results differ.
                    const Catalog quick =
                        applySyncDocuments(here.state, here.catalog, protectedIDs, basis ? &*basis : nullptr);
                    ASSERT_EQ(quick, full) << "round " << round;
                    if (basis) ++reused;
                    here.catalog = quick;
                    // The basis has to describe the rebuild just made, so it is taken before a
                    // later round changes the documents, the catalog or the protected ids.
                    basis = SyncRebuildBasis::of(here.state, quick, protectedIDs);
                    for (const auto& [id, document] : here.state.documents) there.state.mergeRemoteDocument(document);
                    there.catalog = applySyncDocuments(there.state, there.catalog);
                    break;
                }
            }
        }
        // Catches a run that hardly tests reuse. One round in five is an exchange, about 24 in
        // 120, and passing needs at least 7: the first without a basis and 6 with one.
        EXPECT_GT(reused, 5);
    }
}

TEST(SyncRebuildReuseTest, OnlyTheChangedBooksAreDecodedAgain) {
    ReuseDevice here("HERE");
    here.change([](Catalog& catalog) { catalog = reuseStartingCatalog(); });
    here.catalog = applySyncDocuments(here.state, here.catalog);
    const SyncRebuildBasis basis = SyncRebuildBasis::of(here.state, here.catalog, {});

    // A book whose document cannot be read but did not change is taken as it stands; a changed
    // one is decoded again and fails the rebuild.
    LibrarySyncState state = here.state;
    const std::string unread = bookDocumentID(idNumber(7));
    SyncDocument& document = state.documents.at(unread);
    // Stores the JSON string "x" where a number belongs, so decoding this book fails whenever it
    // is attempted.
    document.fields.mutate()["pageCount"].data = Bytes{'"', 'x', '"'};
    EXPECT_THROW(applySyncDocuments(state, here.catalog, {}), json::Error);
    EXPECT_THROW(applySyncDocuments(state, here.catalog, {}, &basis), json::Error);
    // With the altered documents copied into the basis, book 7 counts as unchanged and is taken
    // from here.catalog without being decoded.
    SyncRebuildBasis stale = basis;
    stale.documents = state.documents;  // as if the unreadable value had been read before
    EXPECT_EQ(applySyncDocuments(state, here.catalog, {}, &stale).books, here.catalog.books);

    // A book that differs from the one the basis built is decoded again.
    Catalog changedHere = here.catalog;
    // Index 6 is book 7, the one with the unreadable page count, so an error proves that it was
    // decoded. Its document still matches the stale basis; only the local title differs.
    changedHere.books[6].title = "Changed Without Its Documents";
    EXPECT_THROW(applySyncDocuments(state, changedHere, {}, &stale), json::Error);
}

}  // namespace sync_rebuild_reuse
}  // namespace quillary::catalog
