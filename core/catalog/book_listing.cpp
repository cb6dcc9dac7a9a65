#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_internal.h"
#include "core/catalog/rule_evaluation.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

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
    if (shelfID && !collection) return {};
    const bool onlyMatching = collection && collection->showsOnlyMatching();

    const BookArrangement own = arrangement(shelfID);
    // An only-matching collection keeps no order of its own: its books stand as in the library.
    const BookArrangement library = onlyMatching ? arrangement(std::nullopt) : BookArrangement{};
    const std::vector<UUID>& order = onlyMatching ? library.order : own.order;
    std::unordered_map<UUID, std::size_t> positions;
    positions.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) positions.emplace(order[i], i);

    const CollectionRuleContext context(*this, now, calendar);
    const std::optional<CollectionRuleContext> collectionContext =
        onlyMatching ? std::optional(context.visitingAlso(collection->id)) : std::nullopt;

    // The search is folded once; each book's texts are folded as they are tested.
    const std::string foldedSearch = search.empty() ? std::string() : foldingCaseAndDiacritics(search);
    auto containsSearch = [&](std::string_view text) {
        return !foldedSearch.empty() && foldingCaseAndDiacritics(text).find(foldedSearch) != std::string::npos;
    };
    std::unordered_set<UUID> matchingTags;
    if (!search.empty()) {
        for (const BookTag& tag : tags) {
            if (containsSearch(tag.name)) matchingTags.insert(tag.id);
        }
    }

    const BookSortOrder effectiveOrder = sortOrder ? *sortOrder : (archived ? own.archiveSortOrder : own.sortOrder);
    const PrimaryTagNames tagNames = effectiveOrder == BookSortOrder::tag ? primaryTagNames() : PrimaryTagNames{};
    const bool filtering = filter.isActive();

    std::vector<std::size_t> kept;
    kept.reserve(books.size());
    for (std::size_t index = 0; index < books.size(); ++index) {
        const Book& book = books[index];
        if (flaggedOnly && !book.isFlagged) continue;
        if (filtering && !filter.matches(book, now, calendar)) continue;
        if (book.archivedAt.has_value() != archived) continue;
        if (collection) {
            if (onlyMatching) {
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
        const std::vector<std::size_t> sorted = BookOrdering::sortedPositions(keptBooks, effectiveOrder, tagNames);
        std::vector<std::size_t> result;
        result.reserve(sorted.size());
        for (std::size_t position : sorted) result.push_back(kept[position]);
        return result;
    }

    // Books missing from the order count as the largest position and keep their catalog order.
    // Each book's position is looked up once, not at every comparison.
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    placed.reserve(kept.size());
    for (std::size_t index : kept) {
        auto it = positions.find(books[index].id);
        placed.emplace_back(it == positions.end() ? std::numeric_limits<std::size_t>::max() : it->second, index);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < placed.size(); ++i) kept[i] = placed[i].second;
    return kept;
}

}  // namespace quillary::catalog
