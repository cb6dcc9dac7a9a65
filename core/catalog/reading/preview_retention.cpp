/*
 * Filters the books by the age of their last read date, sorts the rest newest first and returns
 * the identifiers of the leading ones.
 */
#include "core/catalog/reading/preview_retention.h"

#include <algorithm>
#include <utility>

namespace quillary::catalog {

std::set<UUID> PreviewRetention::retainedBookIDs(const ChunkedCowVector<Book>& books, Date now) {
    std::vector<std::pair<UUID, Date>> recent;
    for (const Book& book : books) {
        if (book.lastReadAt && now.secondsSince(*book.lastReadAt) <= maximumAge) recent.emplace_back(book.id, *book.lastReadAt);
    }
    std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::set<UUID> retained;
    // The set is ordered by identifier, so the sorted order only decides which books get in.
    for (std::size_t i = 0; i < recent.size() && i < maximumBooks; ++i) retained.insert(recent[i].first);
    return retained;
}

}  // namespace quillary::catalog
