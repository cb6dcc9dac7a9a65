/*
 * Selects the books a listing shows and puts them in order. `listedPositions` does the work on
 * indices into `books`; `listedBooks` turns its result into pointers and `bookListing` turns those
 * into copies, so the three agree on content and order. Selection comes first, and the books kept
 * are then sorted either by `BookOrdering` or, for the manual order, by their places in an
 * arrangement. Indices and pointers refer to the catalog's current `books` and should not be kept
 * across a change to it.
 */
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_internal.h"
#include "core/catalog/rule_evaluation.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// Id → position in an arrangement's order, the first position of an id; open addressing in one
// array, as a listing looks up every listed book and a node per id would cost a cache miss more.
class ManualPositionTable {
public:
    // The capacity is a power of two, so `& mask_` can stand in for a remainder, and at least
    // twice the number of ids: 20 ids get 64 slots. At least half the slots thus stay free, which
    // is what ends the probe loops here and in `positionOf`.
    explicit ManualPositionTable(const std::vector<UUID>& order) {
        std::size_t capacity = 16;
        while (capacity < 2 * order.size()) capacity *= 2;
        slots_.assign(capacity, Slot{UUID(), empty});
        mask_ = capacity - 1;
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (std::size_t at = start(order[i]);; at = (at + 1) & mask_) {
                if (slots_[at].position == empty) {
                    slots_[at] = Slot{order[i], i};
                    break;
                }
                // A repeated id stops here without being stored, so the first position stands.
                if (slots_[at].id == order[i]) break;
            }
        }
    }
    // The position, or the largest size_t when the id is not in the order.
    std::size_t positionOf(const UUID& id) const {
        // One return serves both outcomes, because a free slot's position is the very value that
        // means "not in the order".
        for (std::size_t at = start(id);; at = (at + 1) & mask_) {
            if (slots_[at].position == empty || slots_[at].id == id) return slots_[at].position;
        }
    }

private:
    // Marks a free slot. It is also larger than any real position, which puts books missing from
    // the order last when sorted.
    static constexpr std::size_t empty = std::numeric_limits<std::size_t>::max();
    struct Slot {
        UUID id;
        std::size_t position;
    };
    // Insertion and lookup must begin at the same slot, so both go through here. The
    // multiplication spreads the hash, the shift takes the slot from its higher bits, and the mask
    // keeps it inside the table.
    std::size_t start(const UUID& id) const {
        return static_cast<std::size_t>((std::hash<UUID>{}(id) * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

std::vector<Book> Catalog::bookListing(const std::optional<UUID>& shelfID, std::string_view search, bool archived,
                                       std::optional<BookSortOrder> sortOrder, const std::optional<UUID>& tagID,
                                       bool flaggedOnly, const BookFilter& filter, Date now,
                                       const Calendar& calendar) const {
    const std::vector<const Book*> listed =
        listedBooks(shelfID, search, archived, sortOrder, tagID, flaggedOnly, filter, now, calendar);
    std::vector<Book> result;
    result.reserve(listed.size());
    for (const Book* book : listed) result.push_back(*book);
    return result;
}

std::vector<const Book*> Catalog::listedBooks(const std::optional<UUID>& shelfID, std::string_view search,
                                              bool archived, std::optional<BookSortOrder> sortOrder,
                                              const std::optional<UUID>& tagID, bool flaggedOnly,
                                              const BookFilter& filter, Date now, const Calendar& calendar) const {
    const std::vector<std::size_t> positions =
        listedPositions(shelfID, search, archived, sortOrder, tagID, flaggedOnly, filter, now, calendar);
    std::vector<const Book*> result;
    result.reserve(positions.size());
    for (std::size_t position : positions) result.push_back(&books[position]);
    return result;
}

std::vector<std::size_t> Catalog::listedPositions(const std::optional<UUID>& shelfID, std::string_view search,
                                                  bool archived, std::optional<BookSortOrder> sortOrder,
                                                  const std::optional<UUID>& tagID, bool flaggedOnly,
                                                  const BookFilter& filter, Date now,
                                                  const Calendar& calendar) const {
    const Shelf* collection = shelfID ? detail::firstShelf(*this, *shelfID) : nullptr;
    // An unknown collection lists nothing; without this check `collection` would be null and the
    // whole library would be listed.
    if (shelfID && !collection) return {};
    const bool onlyMatching = collection && collection->showsOnlyMatching();

    const BookArrangement own = arrangement(shelfID);
    // An only-matching collection keeps no order of its own: its books stand as in the library.
    const BookArrangement library = onlyMatching ? arrangement(std::nullopt) : BookArrangement{};
    // Refers to one of the two local arrangements without copying its list, so both must stay
    // alive until the position table is built.
    const std::vector<UUID>& order = onlyMatching ? library.order : own.order;

    const CollectionRuleContext context(*this, now, calendar);
    const std::optional<CollectionRuleContext> collectionContext =
        onlyMatching ? std::optional(context.visitingAlso(collection->id)) : std::nullopt;

    // The search is folded once; each book's texts are folded as they are tested.
    const std::string foldedSearch = search.empty() ? std::string() : foldingCaseAndDiacritics(search);
    // The check for an empty text is needed because `find` on an empty string succeeds everywhere:
    // a search that folds to nothing would otherwise match every book.
    auto containsSearch = [&](std::string_view text) {
        return !foldedSearch.empty() && foldingCaseAndDiacritics(text).find(foldedSearch) != std::string::npos;
    };
    // Tag names are tested once per listing, not once per book; a book then matches through its
    // tags by a lookup of ids.
    std::unordered_set<UUID> matchingTags;
    if (!search.empty()) {
        for (const BookTag& tag : tags) {
            if (containsSearch(tag.name)) matchingTags.insert(tag.id);
        }
    }

    // An order passed by the caller wins over the stored ones, and archived books have a stored
    // order of their own. For an only-matching collection the choice still comes from its own
    // arrangement, although manual positions come from the library's.
    const BookSortOrder effectiveOrder = sortOrder ? *sortOrder : (archived ? own.archiveSortOrder : own.sortOrder);
    const PrimaryTagNames tagNames = effectiveOrder == BookSortOrder::tag ? primaryTagNames() : PrimaryTagNames{};
    const bool filtering = filter.isActive();

    std::vector<std::size_t> kept;
    kept.reserve(books.size());
    for (std::size_t index = 0; index < books.size(); ++index) {
        const Book& book = books[index];
        if (flaggedOnly && !book.isFlagged) continue;
        if (filtering && !filter.matches(book, now, calendar)) continue;
        // A listing holds either archived books or the others, never a mix.
        if (book.archivedAt.has_value() != archived) continue;
        if (collection) {
            if (onlyMatching) {
                // Membership comes from the rule here, and the book's `shelfIDs` are not
                // consulted. The dereference relies on `showsOnlyMatching` being true only for a
                // collection that has a rule.
                if (!ruleMatches(book, *collectionContext, *collection->rule)) continue;
            } else if (!book.shelfIDs.contains(collection->id)) {
                continue;
            }
        }
        if (tagID && !book.tagIDs.contains(*tagID)) continue;
        if (!search.empty()) {
            bool found = containsSearch(book.title) || containsSearch(book.author) ||
                         containsSearch(book.titleReading) ||
                         std::any_of(book.tagIDs.begin(), book.tagIDs.end(),
                                     [&](const UUID& id) { return matchingTags.contains(id); });
            if (!found) continue;
        }
        kept.push_back(index);
    }

    if (effectiveOrder != BookSortOrder::manual) {
        std::vector<const Book*> keptBooks;
        keptBooks.reserve(kept.size());
        for (std::size_t index : kept) keptBooks.push_back(&books[index]);
        // The sorted positions count within `keptBooks`, not within `books`, and need mapping back
        // through `kept`. If `kept` is 2 5 7 and the sort gives 1 0 2, the result is 5 2 7.
        const std::vector<std::size_t> sorted = BookOrdering::sortedPositions(keptBooks, effectiveOrder, tagNames);
        std::vector<std::size_t> result;
        result.reserve(sorted.size());
        for (std::size_t position : sorted) result.push_back(kept[position]);
        return result;
    }

    // Books missing from the order count as the largest position and keep their catalog order.
    // Each book's position is looked up once, not at every comparison.
    const ManualPositionTable positions(order);
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    placed.reserve(kept.size());
    // Pairs each manual position with the catalog index. For a catalog A B C and the order C A,
    // the pairs are (1, 0), (largest, 1) and (0, 2), which sort into the indices 2 0 1: C, A, then
    // the unplaced B.
    for (std::size_t index : kept) placed.emplace_back(positions.positionOf(books[index].id), index);
    // An order that follows the catalog's (as a library's often does) needs no sort.
    auto byPosition = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(placed.begin(), placed.end(), byPosition)) {
        // The sort must be stable: books missing from the order all share one position, and
        // `byPosition` does not compare the catalog index that would separate them.
        std::stable_sort(placed.begin(), placed.end(), byPosition);
    }
    // `placed` has one entry per kept book, so `kept` can be overwritten in place and returned.
    for (std::size_t i = 0; i < placed.size(); ++i) kept[i] = placed[i].second;
    return kept;
}

}  // namespace quillary::catalog
