#include "core/catalog_db/sync_rebuild.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "base/async/thread_pool.h"
#include "base/json.h"
#include "core/formats/book_format.h"
#include "core/catalog_db/reader_sync_state.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::catalog {

namespace {

// Book documents are decoded in chunks of this many on the worker threads; a library of no more
// books than one chunk avoids the hand-over.
constexpr std::size_t bookChunkSize = 128;

using DocumentList = std::vector<const SyncDocument*>;

// The id parts between dots, empty parts left out.
std::vector<std::string_view> idParts(std::string_view id) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= id.size()) {
        std::size_t dot = id.find('.', start);
        if (dot == std::string_view::npos) dot = id.size();
        if (dot > start) parts.push_back(id.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// The record id a document id names after its prefix; none when it is not a UUID.
std::optional<UUID> documentRecordID(const std::string& documentID, std::string_view prefix) {
    return UUID::parse(std::string_view(documentID).substr(prefix.size()));
}

const Json& bookDefaults() {
    static const Json defaults = Json{{"currentPage", 0}, {"shelfIDs", Json::array()}, {"bookmarks", Json::array()}};
    return defaults;
}

// The documents sorted into the kinds of record they build.
struct DocumentClasses {
    std::unordered_map<std::string, DocumentList> perBook;  // keyed by the book's UUID text
    DocumentList arrangements;
    DocumentList books;
    DocumentList shelves;
    DocumentList tags;
};

DocumentClasses classify(const LibrarySyncState& state) {
    DocumentClasses classes;
    // The state's documents are in id order, so every list below is sorted by id.
    for (const auto& [key, document] : state.documents) {
        const std::string& id = document.id;
        if (hasIDPrefix(id, readerDocumentPrefix) || hasIDPrefix(id, membershipDocumentPrefix) ||
            hasIDPrefix(id, bookmarkDocumentPrefix)) {
            auto parts = idParts(id);
            classes.perBook[parts.size() >= 2 ? std::string(parts[1]) : std::string()].push_back(&document);
        } else if (hasIDPrefix(id, arrangementDocumentPrefix)) {
            classes.arrangements.push_back(&document);
        } else if (document.isDeleted()) {
            continue;
        } else if (hasIDPrefix(id, bookDocumentPrefix)) {
            classes.books.push_back(&document);
        } else if (hasIDPrefix(id, shelfDocumentPrefix)) {
            classes.shelves.push_back(&document);
        } else if (hasIDPrefix(id, tagDocumentPrefix)) {
            classes.tags.push_back(&document);
        }
    }
    return classes;
}

// Decodes the records of documents of one kind, in document order. A record whose id differs
// from its document's, or repeats one already taken, is left out: ids stay unique and every
// record stays tied to the document it came from.
template <class Record>
std::vector<Record> decodeRecords(const DocumentList& documents, std::string_view prefix,
                                  const char* requiredField = nullptr) {
    std::vector<Record> records;
    std::unordered_set<UUID> taken;
    const Json noDefaults = Json::object();
    for (const SyncDocument* document : documents) {
        if (requiredField && !document->value(requiredField)) continue;
        auto expected = documentRecordID(document->id, prefix);
        if (!expected) continue;
        Record record = json::decode<Record>(syncRecordJSON(*document, noDefaults));
        if (record.id != *expected || !taken.insert(record.id).second) continue;
        records.push_back(std::move(record));
    }
    return records;
}

// What every chunk of book documents reads; nothing here changes while chunks run.
struct BookContext {
    std::unordered_map<UUID, const Book*> localBooks;
    const std::unordered_map<std::string, DocumentList>* perBook = nullptr;
    std::unordered_set<UUID> collectionIDs;
    std::unordered_set<UUID> tagIDs;
    const std::set<UUID>* protectedBookIDs = nullptr;
    // Books taken as they stand: their documents and everything else they were built from are
    // those of the previous rebuild.
    std::unordered_map<UUID, const Book*> reusable;
};

// The book of one document, or none for a document without a title or whose book id is not
// its document's. Throws json::Error when the record does not decode.
std::optional<Book> bookFromDocument(const SyncDocument& document, const BookContext& context) {
    if (!document.value("title")) return std::nullopt;
    auto expected = documentRecordID(document.id, bookDocumentPrefix);
    if (!expected) return std::nullopt;
    if (auto reused = context.reusable.find(*expected); reused != context.reusable.end()) return *reused->second;
    Book book = json::decode<Book>(syncRecordJSON(document, bookDefaults()));
    if (book.id != *expected) return std::nullopt;

    auto localEntry = context.localBooks.find(book.id);
    const Book* local = localEntry == context.localBooks.end() ? nullptr : localEntry->second;
    static const DocumentList noDocuments;
    auto groupEntry = context.perBook->find(book.id.uuidString());
    const DocumentList& group = groupEntry == context.perBook->end() ? noDocuments : groupEntry->second;

    // Measured on this device; the document carries the page count 1 for such books.
    if (local && !isPageBased(book.format)) {
        book.webPages = local->webPages;
        book.pageCount = local->pageCount;
        book.scrollPosition = local->scrollPosition;
    }

    const std::string membershipPrefix = perBookPrefix(membershipDocumentPrefix, book.id);
    book.shelfIDs.clear();
    for (const SyncDocument* member : group) {
        if (auto shelfID = membershipShelfID(*member, membershipPrefix, context.collectionIDs))
            book.shelfIDs.insert(*shelfID);
    }

    const bool keepsPosition = local && context.protectedBookIDs->contains(book.id);
    applyReaderDocuments(book, group, keepsPosition ? local : nullptr);

    std::erase_if(book.tagIDs, [&](const UUID& id) { return !context.tagIDs.contains(id); });
    return book;
}

// The work of one chunk: its books in document order, or the first decoding error (thrown).
std::vector<std::optional<Book>> booksFromDocumentChunk(std::span<const SyncDocument* const> documents,
                                                        const BookContext& context) {
    std::vector<std::optional<Book>> books;
    books.reserve(documents.size());
    for (const SyncDocument* document : documents) books.push_back(bookFromDocument(*document, context));
    return books;
}

std::vector<Book> rebuildBooks(const DocumentList& documents, const BookContext& context) {
    std::vector<std::optional<Book>> decoded;
    if (documents.size() > bookChunkSize) {
        // Each chunk writes only its own slot; slots are read in chunk order, and the first
        // failing chunk in that order fails the whole rebuild.
        auto chunks =
            parallelChunkMap<std::vector<std::optional<Book>>>(documents.size(), bookChunkSize, [&](ChunkRange chunk) {
                return booksFromDocumentChunk(
                    std::span<const SyncDocument* const>(documents).subspan(chunk.begin, chunk.end - chunk.begin),
                    context);
            });
        decoded.reserve(documents.size());
        for (auto& chunk : chunks) std::move(chunk.begin(), chunk.end(), std::back_inserter(decoded));
    } else {
        decoded = booksFromDocumentChunk(documents, context);
    }

    std::vector<Book> books;
    books.reserve(decoded.size());
    std::unordered_set<UUID> taken;
    for (auto& book : decoded) {
        // Two documents can name one book only through ids spelled apart; the first one wins.
        if (book && taken.insert(book->id).second) books.push_back(std::move(*book));
    }
    return books;
}

}  // namespace

Json syncRecordJSON(const SyncDocument& document, const Json& defaults) {
    Json record = Json::object();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (!document.fields.contains(it.key())) record[it.key()] = it.value();
    }
    const auto& fileFields = bookFileFields();
    for (const auto& [field, value] : document.fields) {
        if (fileFields.contains(field)) continue;
        // Received bytes are taken only as one whole JSON value; anything else is left out
        // rather than spliced into the record.
        if (auto parsed = json::tryParse(asText(value.data))) record[field] = std::move(*parsed);
    }
    return record;
}

std::optional<UUID> membershipShelfID(const SyncDocument& document, std::string_view prefix,
                                      const std::unordered_set<UUID>& collections) {
    if (!hasIDPrefix(document.id, prefix)) return std::nullopt;
    if (document.decodedField<bool>("included") != true) return std::nullopt;
    auto parts = idParts(document.id);
    auto id = UUID::parse(parts.empty() ? std::string_view() : parts.back());
    if (!id || !collections.contains(*id)) return std::nullopt;
    return id;
}

bool idStringPositionPrecedes(const UUID& a, const UUID& b,
                              const std::unordered_map<std::string, std::size_t>& positions) {
    const std::string textA = a.uuidString();
    const std::string textB = b.uuidString();
    auto positionOf = [&](const std::string& text) {
        auto found = positions.find(text);
        return found == positions.end() ? std::numeric_limits<std::size_t>::max() : found->second;
    };
    const std::size_t positionA = positionOf(textA);
    const std::size_t positionB = positionOf(textB);
    if (positionA != positionB) return positionA < positionB;
    return textA < textB;
}

namespace {

// The book a per-book or book document belongs to, by the id part after its prefix.
std::optional<UUID> rebuildDocumentBookID(std::string_view id) {
    for (std::string_view prefix : {bookDocumentPrefix, readerDocumentPrefix, membershipDocumentPrefix,
                                    bookmarkDocumentPrefix}) {
        if (!hasIDPrefix(id, prefix)) continue;
        const std::vector<std::string_view> parts = idParts(id);
        return parts.size() >= 2 ? UUID::parse(parts[1]) : std::nullopt;
    }
    return std::nullopt;
}

template <class Records>
bool rebuildSameIDs(const Records& records, const std::set<UUID>& ids) {
    if (records.size() != ids.size()) return false;
    for (const auto& record : records) {
        if (!ids.contains(record.id)) return false;
    }
    return true;
}

// The books of `current` that a rebuild may take as they stand (see the header).
std::unordered_map<UUID, const Book*> reusableBooks(const LibrarySyncState& state, const Catalog& current,
                                                    const std::set<UUID>& protectedBookIDs,
                                                    const SyncRebuildBasis& basis, const Catalog& result) {
    std::unordered_map<UUID, const Book*> reusable;
    if (!rebuildSameIDs(result.shelves, basis.collectionIDs) || !rebuildSameIDs(result.tags, basis.tagIDs)) {
        return reusable;
    }
    // Documents of other kinds build no book; the collection and tag ids they give were compared
    // above. A book's document whose id part does not read as a UUID is in no book's group.
    std::unordered_set<UUID> changed;
    using Documents = decltype(state.documents);
    Documents::forEachDifference(basis.documents, state.documents, [&](const auto* old, const auto* next) {
        if (old && next && old->second == next->second) return;
        if (auto bookID = rebuildDocumentBookID(old ? old->first : next->first)) changed.insert(*bookID);
    });
    std::unordered_map<UUID, const Book*> built;
    built.reserve(basis.books.size());
    for (const Book& book : basis.books) built.emplace(book.id, &book);
    reusable.reserve(current.books.size());
    std::unordered_set<UUID> seen;
    for (const Book& book : current.books) {
        if (!seen.insert(book.id).second) continue;  // the first of an id is the one a rebuild reads
        if (changed.contains(book.id)) continue;
        if (protectedBookIDs.contains(book.id) != basis.protectedBookIDs.contains(book.id)) continue;
        auto previous = built.find(book.id);
        if (previous == built.end() || !(*previous->second == book)) continue;
        reusable.emplace(book.id, &book);
    }
    return reusable;
}

}  // namespace

SyncRebuildBasis SyncRebuildBasis::of(const LibrarySyncState& state, const Catalog& rebuilt,
                                      std::set<UUID> protectedBookIDs) {
    SyncRebuildBasis basis;
    basis.documents = state.documents;
    basis.protectedBookIDs = std::move(protectedBookIDs);
    basis.books = rebuilt.books;
    for (const Shelf& shelf : rebuilt.shelves) basis.collectionIDs.insert(shelf.id);
    for (const BookTag& tag : rebuilt.tags) basis.tagIDs.insert(tag.id);
    return basis;
}

Catalog applySyncDocuments(const LibrarySyncState& state, const Catalog& current,
                           const std::set<UUID>& protectedBookIDs) {
    return applySyncDocuments(state, current, protectedBookIDs, nullptr);
}

Catalog applySyncDocuments(const LibrarySyncState& state, const Catalog& current,
                           const std::set<UUID>& protectedBookIDs, const SyncRebuildBasis* basis) {
    Catalog result;
    result.removedDownloads = current.removedDownloads;
    result.openedBooks = current.openedBooks;
    result.syncState = current.syncState;

    const DocumentClasses classes = classify(state);

    // Collections, in document id order unless a collection order was received.
    std::vector<Shelf> shelves = decodeRecords<Shelf>(classes.shelves, shelfDocumentPrefix);
    auto preferences = state.documents.find(libraryPreferencesDocumentID);
    if (preferences != state.documents.end() && !preferences->second.isDeleted()) {
        if (auto order = preferences->second.decodedField<std::vector<std::string>>(collectionOrderFieldName)) {
            std::unordered_map<std::string, std::size_t> positions;
            for (std::size_t i = 0; i < order->size(); ++i) positions.emplace((*order)[i], i);
            std::stable_sort(shelves.begin(), shelves.end(), [&](const Shelf& a, const Shelf& b) {
                return idStringPositionPrecedes(a.id, b.id, positions);
            });
        }
    }
    result.shelves = std::move(shelves);

    // Tags without a name are passed over.
    result.tags = decodeRecords<BookTag>(classes.tags, tagDocumentPrefix, "name");

    BookContext context;
    context.localBooks.reserve(current.books.size());
    for (const Book& book : current.books) context.localBooks.emplace(book.id, &book);  // the first of an id wins
    context.perBook = &classes.perBook;
    for (const Shelf& shelf : result.shelves) context.collectionIDs.insert(shelf.id);
    for (const BookTag& tag : result.tags) context.tagIDs.insert(tag.id);
    context.protectedBookIDs = &protectedBookIDs;
    if (basis) context.reusable = reusableBooks(state, current, protectedBookIDs, *basis, result);
    result.books = rebuildBooks(classes.books, context);

    // Deleted arrangement documents count like live ones; which document a placement came from
    // does not matter, its own collection id does. Each collection (and the library) keeps one
    // arrangement: when several documents place the same one, the document named after it wins,
    // else the first in id order.
    std::vector<bool> fromOwnDocument;
    for (const SyncDocument* document : classes.arrangements) {
        auto placement = document->decodedField<BookArrangement>("placement");
        if (!placement) continue;
        if (placement->shelfID && !context.collectionIDs.contains(*placement->shelfID)) continue;
        const bool own = document->id == arrangementDocumentID(placement->shelfID);
        auto same = std::find_if(result.arrangements.begin(), result.arrangements.end(),
                                 [&](const BookArrangement& taken) { return taken.shelfID == placement->shelfID; });
        if (same == result.arrangements.end()) {
            result.arrangements.push_back(std::move(*placement));
            fromOwnDocument.push_back(own);
        } else if (own && !fromOwnDocument[static_cast<std::size_t>(same - result.arrangements.begin())]) {
            result.arrangements.mutate(static_cast<std::size_t>(same - result.arrangements.begin())) =
                std::move(*placement);
            fromOwnDocument[static_cast<std::size_t>(same - result.arrangements.begin())] = true;
        }
    }

    result.normalizeArrangements();
    return result;
}

}  // namespace quillary::catalog
