// Property: whatever catalog is saved, in whatever order of changes and whoever else wrote to
// the file in between, a fresh load answers that catalog normalised (the first record of a
// repeated key standing for it, arrangements repaired).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <unordered_set>

#include "base/json.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/tests/catalog_database_support.h"

namespace quillary::catalog {
namespace {

using testing::TemporaryFolder;

// Keeps the first record for each key, in the original order: ids A, B, A come out as A, B with
// the first A's content. Keys are searched linearly, so they need only equality, which lets an
// optional collection id serve as a key without a hash or an ordering. The cost is quadratic,
// which is no matter for the short lists made here.
template <class List, class KeyOf>
void keepFirstOfEachKey(List& records, KeyOf keyOf) {
    std::vector<typename List::value_type> kept;
    // The front() call sits inside decltype and is not evaluated, so an empty list does not reach
    // it.
    std::vector<decltype(keyOf(records.front()))> seen;
    for (const auto& record : records) {
        auto key = keyOf(record);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        kept.push_back(record);
    }
    records = std::move(kept);
}

// The expected answer of a load. The catalog is taken by value, so the caller's copy keeps its
// repeated records for the next save. Repeats go first and arrangements are repaired last, so that
// the repair works on the final books and collections.
Catalog normalised(Catalog catalog) {
    if (!catalog.books.empty()) keepFirstOfEachKey(catalog.books, [](const Book& b) { return b.id; });
    if (!catalog.shelves.empty()) keepFirstOfEachKey(catalog.shelves, [](const Shelf& s) { return s.id; });
    if (!catalog.tags.empty()) keepFirstOfEachKey(catalog.tags, [](const BookTag& t) { return t.id; });
    if (!catalog.arrangements.empty()) {
        keepFirstOfEachKey(catalog.arrangements, [](const BookArrangement& a) { return a.shelfID; });
    }
    catalog.normalizeArrangements();
    return catalog;
}

// Where two catalogs differ, with the JSON of the first differing records, for failure messages.
template <class List>
void describeList(std::string& out, std::string_view name, const List& a, const List& b) {
    if (a == b) return;
    out += std::string(name) + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + "\n";
    // Only the common length is compared. When one list is the other plus a tail, the size line
    // above is the whole report.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i]) continue;
        out += "  [" + std::to_string(i) + "] " + json::writeCompact(json::encode(a[i])) + "\n  vs  " +
               json::writeCompact(json::encode(b[i])) + "\n";
        // One pair is enough: after an inserted or lost record, everything behind it would differ
        // as well.
        return;
    }
}

// Each part is reported only when it differs, so a failure message names just the parts to look
// at.
std::string differences(const Catalog& a, const Catalog& b) {
    std::string out;
    describeList(out, "books", a.books, b.books);
    describeList(out, "shelves", a.shelves, b.shelves);
    describeList(out, "arrangements", a.arrangements, b.arrangements);
    describeList(out, "tags", a.tags, b.tags);
    if (a.removedDownloads != b.removedDownloads) out += "removedDownloads\n";
    if (a.openedBooks != b.openedBooks) out += "openedBooks\n";
    if (a.syncState != b.syncState) {
        out += "syncState: " + (a.syncState ? json::writeCompact(json::encode(*a.syncState)) : "none") + "\n  vs  " +
               (b.syncState ? json::writeCompact(json::encode(*b.syncState)) : "none") + "\n";
    }
    return out;
}

// Everything is drawn from one engine, so within one build a seed fixes the whole run. Adding,
// dropping or reordering a single draw changes all that follows it, and a seed noted from an
// earlier failure then gives another case.
class CatalogGenerator {
public:
    explicit CatalogGenerator(std::uint64_t seed) : random_(seed) {}

    // The order matters: book() picks from the collections and tags already in the result, and the
    // opened books and removed downloads are picked from the finished book list.
    Catalog catalog() {
        Catalog result;
        int shelfCount = below(4);
        for (int i = 0; i < shelfCount; ++i) result.shelves.push_back(shelf());
        int tagCount = below(4);
        // Braces evaluate their items from left to right, so the id, the name and the colour are
        // drawn in a fixed order.
        for (int i = 0; i < tagCount; ++i)
            result.tags.push_back(BookTag{nextID(), text(), maybe() ? color() : std::nullopt});
        int bookCount = below(12);
        for (int i = 0; i < bookCount; ++i) result.books.push_back(book(result));
        // No arrangement is added directly here, so about half the catalogs reach their first save
        // without the repair.
        if (maybe()) result.normalizeArrangements();
        if (maybe()) {
            // The set exists from here on even if no book is picked, so an empty set and a missing
            // one both occur and must load back as different things.
            result.openedBooks.emplace();
            for (const Book& b : result.books) {
                if (maybe()) result.openedBooks->insert(b.id);
            }
        }
        for (const Book& b : result.books) {
            if (below(4) == 0) result.removedDownloads[b.id] = removedDownload();
        }
        if (maybe()) result.syncState = syncState();
        return result;
    }

    // One random change of the kinds a library makes, and some it should not (repeated keys).
    void change(Catalog& catalog) {
        // The sixteen cases are equally likely. Several do nothing when their list is empty, so a
        // change may leave the catalog as it was and the next save then has nothing new.
        switch (below(16)) {
            case 0:
                if (!catalog.books.empty()) pick(catalog.books).title = text();
                break;
            case 1:
                if (!catalog.books.empty()) pick(catalog.books).webPages = maybe() ? pages() : std::nullopt;
                break;
            case 2:
                // Only the book goes. Its id may stay behind in the opened books and the removed
                // downloads, which have to survive a save without it.
                if (!catalog.books.empty())
                    catalog.books.erase(catalog.books.begin() + below(int(catalog.books.size())));
                break;
            case 3:
                // The extra one allows insertion at the end and makes an empty list valid: size 0
                // gives below(1), which is 0.
                catalog.books.insert(catalog.books.begin() + below(int(catalog.books.size()) + 1), book(catalog));
                break;
            case 4:
                if (catalog.books.size() > 1) {
                    auto from = catalog.books.begin() + below(int(catalog.books.size()));
                    // Copied out first, since the erase ends the element that `from` points to.
                    Book moved = *from;
                    catalog.books.erase(from);
                    catalog.books.insert(catalog.books.begin(), std::move(moved));
                }
                break;
            case 5:
            {
                std::vector<Shelf> shelves = catalog.shelves.toVector();
                std::shuffle(shelves.begin(), shelves.end(), random_);
                catalog.shelves = std::move(shelves);
                break;
            }
            case 6:
                // With no tags the coin is not tossed and a tag is added.
                if (!catalog.tags.empty() && maybe()) {
                    catalog.tags.erase(catalog.tags.begin() + below(int(catalog.tags.size())));
                } else {
                    catalog.tags.push_back(BookTag{nextID(), text(), std::nullopt});
                }
                break;
            case 7:
                // Repaired first, so that the edit below is made to an arrangement that fits the
                // present collections.
                catalog.normalizeArrangements();
                if (!catalog.arrangements.empty()) pick(catalog.arrangements).sortOrder = BookSortOrder::newest;
                break;
            case 8:
                if (catalog.openedBooks && maybe()) {
                    catalog.openedBooks.reset();
                } else {
                    // Replaces any earlier set, leaving one id at most, or an empty set when there
                    // are no books.
                    catalog.openedBooks.emplace();
                    if (!catalog.books.empty()) catalog.openedBooks->insert(pick(catalog.books).id);
                }
                break;
            case 9:
                if (!catalog.books.empty()) {
                    UUID id = pick(catalog.books).id;
                    if (catalog.removedDownloads.contains(id)) {
                        catalog.removedDownloads.erase(id);
                    } else {
                        catalog.removedDownloads[id] = removedDownload();
                    }
                }
                break;
            case 10:
                // A replacement shares nothing with the state before it, unlike the small edits of
                // changeSyncState.
                catalog.syncState = maybe() ? std::optional(syncState()) : std::nullopt;
                break;
            case 11:
                if (catalog.syncState) changeSyncState(*catalog.syncState);
                break;
            case 12:
                // Sync state and a book change together, so one save has to carry both.
                if (catalog.syncState) changeSyncState(*catalog.syncState);
                if (!catalog.books.empty()) pick(catalog.books).rating = below(6);
                break;
            case 13:  // a repeated book id, with other content
                if (!catalog.books.empty()) {
                    Book copy = pick(catalog.books);
                    copy.title = text();
                    copy.webPages = maybe() ? pages() : std::nullopt;
                    // The copy may land before its original and then stands for the id. With books
                    // A, B and a copy of B put at 0, the load must answer the copy and A.
                    catalog.books.insert(catalog.books.begin() + below(int(catalog.books.size()) + 1), copy);
                }
                break;
            case 14:  // a repeated tag or collection
                if (!catalog.tags.empty()) {
                    BookTag copy = pick(catalog.tags);
                    copy.name = text();
                    // The copied tag goes last, so the original wins; the copied collection below
                    // goes first, so the copy wins.
                    catalog.tags.push_back(copy);
                }
                if (!catalog.shelves.empty()) {
                    Shelf copy = pick(catalog.shelves);
                    copy.title = text();
                    catalog.shelves.insert(catalog.shelves.begin(), copy);
                }
                break;
            case 15:
                catalog.shelves.push_back(shelf());
                break;
        }
    }

    std::mt19937_64& random() { return random_; }

private:
    // A number from 0 to n - 1. n must be at least 1, because the distribution requires its lower
    // bound not to exceed its upper one; callers passing a list size check for an empty list
    // first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool maybe() { return below(2) == 0; }
    // Gives a reference into the list, so assigning through it edits the catalog itself. The list
    // must not be empty.
    template <class List>
    typename List::value_type& pick(List& values) {
        return values[static_cast<std::size_t>(below(int(values.size())))];
    }
    // From the seeded generator, so every run makes the same catalogs.
    UUID nextID() {
        UUID::Bytes bytes;
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_());
        // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xAB becomes 0x4B, and
        // a byte 8 of 0xFF becomes 0xBF.
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
        return UUID(bytes);
    }
    // Fractional, and negative about one time in eleven. Loaded catalogs are compared for
    // equality, so such values must come back exactly.
    Date date() { return Date(std::uniform_real_distribution<double>(-1e8, 1e9)(random_)); }

    std::string text() {
        // Quotes, a backslash, a newline and multi-byte characters, which storage has to escape or
        // carry unchanged. Zero pieces may be drawn, so empty text occurs too.
        static const std::vector<std::string> pieces = {"本", "Tale", " ", "\"q\"", "\\", "\n", "é", "🙂", "x", "'"};
        std::string result;
        int count = below(6);
        for (int i = 0; i < count; ++i) result += pieces[static_cast<std::size_t>(below(int(pieces.size())))];
        return result;
    }

    std::optional<IconColor> color() {
        std::uniform_real_distribution<double> unit(0, 1);
        // Separate statements fix the order of the draws, which function arguments would not.
        double red = unit(random_);
        double green = unit(random_);
        double blue = unit(random_);
        return IconColor(red, green, blue);
    }

    std::optional<std::vector<PublicationPage>> pages() {
        std::vector<PublicationPage> result;
        int count = 1 + below(5);
        for (int i = 0; i < count; ++i) {
            PublicationPage page;
            // Only three paths for up to five pages, so pages often share one.
            page.path = "chapter" + std::to_string(below(3)) + ".xhtml";
            page.offset = i;
            page.textOffset = below(10000);
            if (below(4) == 0) page.fixedLayout = FixedPageLayout{600.5, 800, PagePlacement::left};
            result.push_back(page);
        }
        return result;
    }

    Shelf shelf() {
        Shelf result;
        result.id = nextID();
        result.title = text();
        result.icon = static_cast<CollectionIcon>(below(12));
        if (maybe()) result.iconColor = color();
        result.isFlagged = maybe();
        if (below(3) == 0) {
            result.rule = CollectionRule{maybe() ? CollectionRuleMode::addMatching : CollectionRuleMode::onlyMatching,
                                         CollectionRuleMatch::any,
                                         {}};
        }
        // A fresh id that belongs to no book of the catalog, so a dangling reference has to be
        // kept too.
        if (maybe()) result.excludedBookIDs = {nextID()};
        return result;
    }

    Book book(const Catalog& catalog) {
        std::int64_t pageCount = 1 + below(400);
        // Drawn into locals because the order in which call arguments are evaluated is
        // unspecified; only the date is drawn inside the call.
        UUID id = nextID();
        std::string title = text();
        std::string author = text();
        BookFormat format = maybe() ? BookFormat::pdf : BookFormat::epub;
        Book result = Book::create(id, title, author, pageCount, {}, format, std::nullopt, FixedClock(date()));
        result.currentPage = below(int(pageCount));
        if (maybe()) result.lastReadAt = date();
        if (below(4) == 0) result.archivedAt = date();
        for (const Shelf& s : catalog.shelves) {
            // The coin comes first, so it is tossed for each collection, including those that show
            // only matching books and are then skipped.
            if (maybe() && !s.showsOnlyMatching()) result.shelfIDs.insert(s.id);
        }
        for (const BookTag& t : catalog.tags) {
            if (maybe()) result.tagIDs.insert(t.id);
        }
        if (maybe()) result.bookmarks = {0, pageCount - 1};
        result.hiddenPages = {std::int64_t(below(5))};
        result.isFlagged = maybe();
        result.rating = below(6);
        result.review = text();
        result.isFinished = maybe();
        // Set whatever the format, so PDF books carry measured pages as well.
        if (maybe()) result.webPages = pages();
        if (maybe()) result.measuredPageCount = 1 + below(50);
        return result;
    }

    RemovedDownload removedDownload() {
        if (maybe()) return RemovedDownload::make("account-" + text(), BookFormat::epub);
        SyncAsset asset{std::string(64, 'a'), 100, BookFormat::pdf, {SyncAssetChunk{std::string(64, 'b'), 100}}};
        return RemovedDownload::make("account", asset, BookFormat::pdf);
    }

    SyncValue value() {
        SyncValue result;
        // The bytes are JSON text with its quotes: 42 is stored as "42", one whole JSON value.
        result.data = toBytes("\"" + std::to_string(below(1000)) + "\"");
        result.clock = SyncClock{below(1000), "device-" + std::to_string(below(3))};
        if (maybe()) result.predecessor = SyncClock{below(1000), "device-x"};
        if (maybe()) result.history = VersionVector{{"device-1", below(100)}};
        return result;
    }

    LibrarySyncState syncState() {
        LibrarySyncState state;
        state.deviceID = "device-" + std::to_string(below(5));
        state.enabled = maybe();
        state.counter = below(100000);
        if (maybe()) state.accountID = text();
        if (maybe()) state.boundScopeID = text();
        if (maybe()) state.lastSuccess = date();
        if (maybe()) state.needsProjection = maybe();
        int documents = below(8);
        for (int i = 0; i < documents; ++i) {
            std::string id = "book." + nextID().uuidString();
            SyncDocument document = SyncDocument::create(id);
            document.fields["title"] = value();
            if (maybe()) document.tombstone = SyncClock{below(100), "device-1"};
            state.documents[id] = document;
            if (maybe()) state.pending.insert(id);
            if (maybe()) state.systemFields[id] = maybe() ? Bytes{} : toBytes(text());
        }
        // Missing half the time, otherwise sometimes present but empty, two states a load must
        // keep apart.
        if (maybe()) state.engineState = maybe() ? Bytes{} : toBytes(text());
        if (maybe()) state.uploadedChunks = {std::string(64, 'c')};
        if (maybe()) state.conflicts = {SyncConflict{"book.x", "title", value()}};
        if (maybe()) state.unreferencedSince = std::map<std::string, Date>{{std::string(64, 'd'), date()}};
        if (maybe()) state.collectedChunks = std::set<std::string>{};
        if (maybe()) state.installedCovers = std::map<std::string, std::string>{{"book.x", std::string(64, 'e')}};
        if (maybe()) state.coverUploads = std::set<std::string>{"u"};
        if (maybe()) state.retiredCovers = std::set<std::string>{"r"};
        return state;
    }

    void changeSyncState(LibrarySyncState& state) {
        switch (below(5)) {
            case 0:
                state.counter += 1;
                break;
            case 1:
                // begin() may be used only on a map that is not empty, hence the check here and in
                // the erase below.
                if (!state.documents.empty()) state.documents.begin()->second.fields["author"] = value();
                break;
            case 2:
                if (!state.documents.empty()) state.documents.erase(state.documents.begin());
                break;
            case 3:
                state.conflicts.clear();
                state.engineState.reset();
                break;
            case 4:
                // One of ten ids, none of which names a document. A repeat leaves the set
                // unchanged.
                state.pending.insert("pending." + std::to_string(below(10)));
                state.systemFields["x"] = toBytes(text());
                break;
        }
    }

    std::mt19937_64 random_;
};

// Each of 250 seeds makes 12 saves, 3000 round trips in all. One catalog is the model throughout:
// it is changed in memory, saved through a long-lived connection and read back through a fresh
// one. A failed assertion ends the test, and the trace names the seed to run again.
TEST(CatalogDatabasePropertyTest, LoadOfSaveIsTheNormalisedCatalog) {
    for (std::uint64_t seed = 1; seed <= 250; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CatalogGenerator generate(seed);
        TemporaryFolder folder;
        // Declared after the folder, so it is destroyed before the folder is.
        auto database = std::make_unique<CatalogDatabase>(folder.path());

        Catalog catalog = generate.catalog();
        for (int step = 0; step < 12; ++step) {
            database->save(catalog);
            // saved() must answer the catalog just as given, repeats included; only a load answers
            // it normalised.
            ASSERT_EQ(database->saved(), catalog);
            {
                CatalogDatabase fresh(folder.path());
                Catalog loaded = fresh.load();
                Catalog expected = normalised(catalog);
                ASSERT_TRUE(loaded == expected) << "after step " << step << "\n" << differences(loaded, expected);
            }
            // Now and then another connection writes a catalog of its own in between.
            if (std::uniform_int_distribution<int>(0, 3)(generate.random()) == 0) {
                // The model does not take over these changes, so the next save through `database`
                // must replace them although that connection did not write them.
                CatalogDatabase other(folder.path());
                Catalog theirs = other.load();
                generate.change(theirs);
                generate.change(theirs);
                other.save(theirs);
            }
            // Or this connection is replaced by one that starts with a load.
            if (std::uniform_int_distribution<int>(0, 3)(generate.random()) == 0) {
                // The new connection is opened before the old one is destroyed. Its loaded catalog
                // is dropped, since the model goes on from `catalog`.
                database = std::make_unique<CatalogDatabase>(folder.path());
                database->load();
            }
            // Drawn from the generator's own engine, so the seed covers these choices too. Changes
            // made after the twelfth save are not saved.
            int changes = 1 + std::uniform_int_distribution<int>(0, 2)(generate.random());
            for (int i = 0; i < changes; ++i) generate.change(catalog);
        }
    }
}

}  // namespace
}  // namespace quillary::catalog
