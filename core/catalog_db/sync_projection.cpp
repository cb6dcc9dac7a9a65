#include "core/catalog_db/sync_projection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/chunked_cow_vector.h"
#include "base/json.h"
#include "core/catalog_db/sync_locator.h"
#include "core/formats/book_format.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::catalog {

namespace {

const Bytes& nullBytes() {
    static const Bytes bytes = toBytes("null");
    return bytes;
}

Bytes canonicalBytes(const Json& value) { return toBytes(json::writeCanonical(value)); }

template <class T>
Json nullable(const std::optional<T>& value) {
    return value ? json::encode(*value) : Json(nullptr);
}

// Sets are written in their own order, which for ids is the order of their texts and for pages
// ascending, so equal sets always give equal bytes.
template <class T>
Json sortedArray(const std::set<T>& values) {
    return json::encode(values);
}

SyncFieldTable shelfSyncFields(const Shelf& shelf) {
    Json record = json::encode(shelf);
    record["iconColor"] = nullable(shelf.iconColor);
    record["rule"] = nullable(shelf.rule);
    record["excludedBookIDs"] = sortedArray(shelf.excludedBookIDs);
    return syncRecordFields(record);
}

SyncFieldTable tagSyncFields(const BookTag& tag) {
    Json record = json::encode(tag);
    record["color"] = nullable(tag.color);
    return syncRecordFields(record);
}

// Writes the fields whose bytes differ from the previous table's (the field store compares once
// more with the stored bytes); with `nullVanished`, fields the previous table had and the current
// one lacks become null, since a field never leaves a document.
void writeTable(LibrarySyncState& state, const std::string& documentID, const SyncFieldTable& previous,
                const SyncFieldTable& current, bool nullVanished) {
    for (const auto& [field, bytes] : current) {
        auto before = previous.find(field);
        if (before == previous.end() || before->second != bytes) state.setFieldData(bytes, field, documentID);
    }
    if (!nullVanished) return;
    for (const auto& [field, bytes] : previous) {
        if (!current.contains(field)) state.setFieldData(nullBytes(), field, documentID);
    }
}

void writeMemberships(const Book* previous, const Book& book, LibrarySyncState& state) {
    std::set<UUID> collections = book.shelfIDs;
    if (previous) collections.insert(previous->shelfIDs.begin(), previous->shelfIDs.end());
    for (const UUID& shelfID : collections) {
        const bool included = book.shelfIDs.contains(shelfID);
        if (previous && previous->shelfIDs.contains(shelfID) == included) continue;
        state.setEncodedField(included, "included", membershipDocumentID(book.id, shelfID));
    }
}

// currentPage / (pageCount − 1): where an office document was left, whatever its layout.
double officeProgress(const Book& book) {
    if (book.pageCount < 2) return 0;
    return static_cast<double>(book.currentPage) / static_cast<double>(book.pageCount - 1);
}

void writeReaderDocument(const Book& book, LibrarySyncState& state) {
    SyncLocator locator = syncLocator(book, book.currentPage);
    if (book.displayMode == ReadingDisplayMode::scroll && book.scrollPosition) {
        locator.page.reset();
        locator.path = book.scrollPosition->path;
        locator.textOffset = book.scrollPosition->textOffset;
    }
    const std::string documentID = readerDocumentID(book.id, state.deviceID);
    state.setEncodedField(locator, "location", documentID);
    state.setEncodedField(book.lastReadAt, "readAt", documentID);
    if (isMicrosoftOffice(book.format)) state.setEncodedField(officeProgress(book), "progress", documentID);
}

// The distinct locators of a book's bookmarks, in page order.
std::vector<SyncLocator> bookmarkLocators(const Book& book) {
    std::vector<SyncLocator> locators;
    std::unordered_set<SyncLocator> seen;
    for (std::int64_t page : book.bookmarks) {
        SyncLocator locator = syncLocator(book, page);
        if (seen.insert(locator).second) locators.push_back(std::move(locator));
    }
    return locators;
}

void writeBookmarks(const Book* previous, const Book& book, LibrarySyncState& state) {
    std::vector<SyncLocator> before = previous ? bookmarkLocators(*previous) : std::vector<SyncLocator>();
    std::vector<SyncLocator> after = bookmarkLocators(book);
    const std::unordered_set<SyncLocator> beforeSet(before.begin(), before.end());
    const std::unordered_set<SyncLocator> afterSet(after.begin(), after.end());

    // A new bookmark is a new document; one removed and added again gets another.
    for (const SyncLocator& locator : after) {
        if (beforeSet.contains(locator)) continue;
        const std::string documentID = bookmarkDocumentID(book.id, UUID::random());
        state.setEncodedField(locator, "location", documentID);
        state.setEncodedField(true, "included", documentID);
    }

    std::unordered_set<SyncLocator> removed;
    for (const SyncLocator& locator : before) {
        if (!afterSet.contains(locator)) removed.insert(locator);
    }
    if (removed.empty()) return;
    const std::string prefix = perBookPrefix(bookmarkDocumentPrefix, book.id);
    std::vector<std::string> cleared;
    const auto& documents = state.documents.get();
    for (auto it = documents.lower_bound(prefix); it != documents.end() && hasIDPrefix(it->first, prefix); ++it) {
        auto location = it->second.decodedField<SyncLocator>("location");
        if (location && removed.contains(*location)) cleared.push_back(it->first);
    }
    static const Bytes falseBytes = toBytes("false");
    for (const std::string& documentID : cleared) state.setFieldData(falseBytes, "included", documentID);
}

// True when the books differ only in what bookSyncFields leaves out, so their book documents'
// fields are equal without encoding either (a page turn changes nothing else). Keep in step with
// bookSyncFields' localKeys.
bool differOnlyOutsideBookDocument(const Book& previous, const Book& book) {
    Book aligned = book;
    aligned.shelfIDs = previous.shelfIDs;
    aligned.currentPage = previous.currentPage;
    aligned.lastReadAt = previous.lastReadAt;
    aligned.bookmarks = previous.bookmarks;
    aligned.webPages = previous.webPages;
    aligned.scrollPosition = previous.scrollPosition;
    return aligned == previous;
}

void projectBook(const Book* previous, const Book& book, LibrarySyncState& state) {
    if (previous && *previous == book) return;

    if (!previous || !differOnlyOutsideBookDocument(*previous, book)) {
        const SyncFieldTable before = previous ? bookSyncFields(*previous) : SyncFieldTable();
        writeTable(state, bookDocumentID(book.id), before, bookSyncFields(book), true);
    }
    writeMemberships(previous, book, state);

    // A new measurement of a web publication moves page indices without moving the reader; the
    // library store applies the reader documents to the new pages itself.
    if (previous && previous->webPages != book.webPages) return;

    if (!previous || previous->currentPage != book.currentPage || previous->scrollPosition != book.scrollPosition ||
        previous->lastReadAt != book.lastReadAt) {
        writeReaderDocument(book, state);
    }
    writeBookmarks(previous, book, state);
}

void projectBooks(const Catalog& previous, const Catalog& current, LibrarySyncState& state) {
    // Chunks both catalogs share hold the same books, which project nothing.
    using Books = ChunkedCowVector<Book>;
    bool pairedByIndex = previous.books.size() == current.books.size();
    if (pairedByIndex) {
        Books::forEachDifference(previous.books, current.books,
                                 [&](std::size_t, const Book* before, const Book* after) {
                                     pairedByIndex = before->id == after->id;
                                     return pairedByIndex;
                                 });
    }
    if (pairedByIndex) {
        Books::forEachDifference(
            previous.books, current.books,
            [&](std::size_t, const Book* before, const Book* after) { projectBook(before, *after, state); });
        return;
    }

    std::unordered_map<UUID, const Book*> previousByID;
    previousByID.reserve(previous.books.size());
    for (const Book& book : previous.books) previousByID.emplace(book.id, &book);  // the first of an id wins
    std::unordered_set<UUID> currentIDs;
    currentIDs.reserve(current.books.size());
    for (const Book& book : current.books) {
        currentIDs.insert(book.id);
        auto found = previousByID.find(book.id);
        projectBook(found == previousByID.end() ? nullptr : found->second, book, state);
    }
    // Only the book document goes; its memberships, reading positions and bookmarks stay.
    for (const Book& book : previous.books) {
        if (!currentIDs.contains(book.id)) state.deleteDocument(bookDocumentID(book.id));
    }
}

// Collections and tags: changed records write their changed fields; records that left the
// catalog are deleted. Lists that share every chunk hold the same records and project nothing.
template <class Record, class Fields>
void projectRecords(const ChunkedCowVector<Record>& previous, const ChunkedCowVector<Record>& current,
                    LibrarySyncState& state, std::string_view prefix, Fields fieldsOf, bool nullVanished) {
    if (previous.sharesStorageWith(current)) return;
    struct PreviousRecord {
        const Record* record;
        std::size_t index;
    };
    std::unordered_map<UUID, PreviousRecord> previousByID;
    previousByID.reserve(previous.size());
    for (std::size_t index = 0; index < previous.size(); ++index)
        previousByID.emplace(previous[index].id, PreviousRecord{&previous[index], index});
    std::unordered_set<UUID> currentIDs;
    currentIDs.reserve(current.size());
    for (std::size_t index = 0; index < current.size(); ++index) {
        const Record& record = current[index];
        currentIDs.insert(record.id);
        auto found = previousByID.find(record.id);
        const Record* before = found == previousByID.end() ? nullptr : found->second.record;
        // The same place in a chunk both share holds the same record.
        if (before && found->second.index == index && previous.sharesChunkWith(current, index)) continue;
        if (before && *before == record) continue;
        writeTable(state, prefixedID(prefix, record.id.uuidString()), before ? fieldsOf(*before) : SyncFieldTable(),
                   fieldsOf(record), nullVanished);
    }
    for (const Record& record : previous) {
        if (!currentIDs.contains(record.id)) state.deleteDocument(prefixedID(prefix, record.id.uuidString()));
    }
}

std::vector<UUID> collectionIDs(const Catalog& catalog) {
    std::vector<UUID> ids;
    ids.reserve(catalog.shelves.size());
    for (const Shelf& shelf : catalog.shelves) ids.push_back(shelf.id);
    return ids;
}

// The order travels from the first reorder on; before that, adding and removing collections
// writes nothing, so devices that never reordered keep their own orders.
void projectCollectionOrder(const Catalog& previous, const Catalog& current, LibrarySyncState& state) {
    if (previous.shelves.sharesStorageWith(current.shelves)) return;
    const std::vector<UUID> before = collectionIDs(previous);
    const std::vector<UUID> after = collectionIDs(current);
    if (before == after) return;
    auto document = state.documents.get().find(libraryPreferencesDocumentID);
    const bool hasOrder = document != state.documents.get().end() && document->second.value(collectionOrderFieldName);
    if (!hasOrder && std::set<UUID>(before.begin(), before.end()) != std::set<UUID>(after.begin(), after.end())) return;
    std::vector<std::string> texts;
    texts.reserve(after.size());
    for (const UUID& id : after) texts.push_back(id.uuidString());
    state.setEncodedField(texts, collectionOrderFieldName, libraryPreferencesDocumentID);
}

BookArrangement mergedPlacement(const BookArrangement& received, const BookArrangement& local,
                                const std::unordered_set<UUID>& known) {
    BookArrangement merged = local;
    merged.order = mergeSyncedOrder(received.order, local.order, known);
    for (BookStack& stack : merged.stacks) {
        auto remote = std::find_if(received.stacks.begin(), received.stacks.end(),
                                   [&](const BookStack& candidate) { return candidate.id == stack.id; });
        if (remote != received.stacks.end()) stack.bookIDs = mergeSyncedOrder(remote->bookIDs, stack.bookIDs, known);
    }
    std::unordered_set<UUID> stacked;
    for (const BookStack& stack : merged.stacks) stacked.insert(stack.bookIDs.begin(), stack.bookIDs.end());
    for (const BookStack& stack : received.stacks) {
        if (keepsRemoteStack(stack, merged, known, stacked)) merged.stacks.push_back(stack);
    }
    return merged;
}

// Arrangements that share every chunk are equal and project nothing; otherwise each is compared
// with the first previous one of its collection, at once equal when that one stands at the same
// place in a chunk both share.
void projectArrangements(const Catalog& previous, const Catalog& current, LibrarySyncState& state) {
    if (previous.arrangements.sharesStorageWith(current.arrangements)) return;
    std::unordered_map<std::optional<UUID>, std::size_t> firstPrevious;
    firstPrevious.reserve(previous.arrangements.size());
    for (std::size_t index = 0; index < previous.arrangements.size(); ++index)
        firstPrevious.emplace(previous.arrangements[index].shelfID, index);
    std::optional<std::unordered_set<UUID>> known;  // made when the first placement is merged
    for (std::size_t index = 0; index < current.arrangements.size(); ++index) {
        const BookArrangement& arrangement = current.arrangements[index];
        if (auto before = firstPrevious.find(arrangement.shelfID); before != firstPrevious.end()) {
            if (before->second == index && previous.arrangements.sharesChunkWith(current.arrangements, index)) continue;
            if (previous.arrangements[before->second] == arrangement) continue;
        }

        const std::string documentID = arrangementDocumentID(arrangement.shelfID);
        std::optional<BookArrangement> received;
        if (auto document = state.documents.get().find(documentID); document != state.documents.get().end())
            received = document->second.decodedField<BookArrangement>("placement");
        if (!received) {
            state.setEncodedField(arrangement, "placement", documentID);
            continue;
        }
        if (!known) {
            known.emplace();
            known->reserve(current.books.size());
            for (const Book& book : current.books) known->insert(book.id);
        }
        state.setEncodedField(mergedPlacement(*received, arrangement, *known), "placement", documentID);
    }
}

}  // namespace

SyncFieldTable syncRecordFields(const Json& record) {
    json::requireObject(record);
    SyncFieldTable table;
    for (auto it = record.begin(); it != record.end(); ++it) table.emplace(it.key(), canonicalBytes(it.value()));
    return table;
}

SyncFieldTable bookSyncFields(const Book& book) {
    Json record = json::encode(book);
    // Memberships, reading positions and bookmarks travel in documents of their own; measured
    // web pages stay on the device. Removed before writing, so long page lists cost nothing.
    // differOnlyOutsideBookDocument relies on this list.
    static constexpr std::array<std::string_view, 6> localKeys = {"shelfIDs",  "currentPage", "lastReadAt",
                                                                  "bookmarks", "webPages",    "scrollPosition"};
    for (std::string_view key : localKeys) record.erase(std::string(key));
    record["tagIDs"] = sortedArray(book.tagIDs);
    record["hiddenPages"] = sortedArray(book.hiddenPages);
    record["deletedAt"] = nullable(book.archivedAt);
    SyncFieldTable table = syncRecordFields(record);
    // The page count of web publications and office documents depends on the device.
    if (!isPageBased(book.format)) table["pageCount"] = toBytes("1");
    return table;
}

std::vector<UUID> mergeSyncedOrder(const std::vector<UUID>& received, const std::vector<UUID>& local,
                                   const std::unordered_set<UUID>& known) {
    std::vector<UUID> merged;
    merged.reserve(std::max(received.size(), local.size()));
    std::unordered_set<UUID> taken;
    auto next = local.begin();
    auto nextUntaken = [&]() -> std::optional<UUID> {
        while (next != local.end()) {
            const UUID& id = *next++;
            if (!taken.contains(id)) return id;
        }
        return std::nullopt;
    };
    for (const UUID& id : received) {
        if (known.contains(id)) {
            // A known book's place goes to the next local book; once those run out it is dropped.
            if (auto replacement = nextUntaken()) {
                taken.insert(*replacement);
                merged.push_back(*replacement);
            }
        } else if (taken.insert(id).second) {
            merged.push_back(id);  // a book this device does not have yet keeps its place
        }
    }
    for (const UUID& id : local) {
        if (taken.insert(id).second) merged.push_back(id);
    }
    return merged;
}

bool keepsRemoteStack(const BookStack& stack, const BookArrangement& merged, const std::unordered_set<UUID>& known,
                      const std::unordered_set<UUID>& stacked) {
    const bool present = std::any_of(merged.stacks.begin(), merged.stacks.end(),
                                     [&](const BookStack& candidate) { return candidate.id == stack.id; });
    if (present || stack.bookIDs.empty()) return false;
    const bool allKnown =
        std::all_of(stack.bookIDs.begin(), stack.bookIDs.end(), [&](const UUID& id) { return known.contains(id); });
    if (allKnown) return false;
    return std::none_of(stack.bookIDs.begin(), stack.bookIDs.end(),
                        [&](const UUID& id) { return stacked.contains(id); });
}

void projectToSync(const Catalog& previous, const Catalog& current, LibrarySyncState& state) {
    projectBooks(previous, current, state);
    projectRecords(previous.shelves, current.shelves, state, shelfDocumentPrefix, shelfSyncFields, true);
    projectCollectionOrder(previous, current, state);
    // A tag's table always holds all its fields, so nothing vanishes.
    projectRecords(previous.tags, current.tags, state, tagDocumentPrefix, tagSyncFields, false);
    projectArrangements(previous, current, state);
}

}  // namespace quillary::catalog
