/*
 * Turns a reading order of ids into rows for the catalog's books and holds the state behind a
 * button that lists them. The rows come from a lookup that keeps the given order, while the button
 * model settles at construction which ids and which open action it works with. Choosing a row
 * closes the popover first and then hands the id to the open action.
 */
#include "app/automation/book_switcher.h"

#include <map>
#include <set>

namespace quillary::automation {

std::vector<BookSwitcherRow> BookSwitcherList::rows(const catalog::Catalog& catalog, const std::vector<UUID>& ids,
                                                    const UUID& current) {
    std::map<UUID, const catalog::Book*> byID;
    // The map points into the catalog's books and lives only for this call; each row copies its
    // book.
    for (const catalog::Book& book : catalog.books) byID.emplace(book.id, &book);
    std::vector<BookSwitcherRow> rows;
    rows.reserve(ids.size());
    std::set<UUID> listed;
    for (const UUID& id : ids) {
        auto found = byID.find(id);
        // A row is identified by its book: a repeated id would give two rows one identity.
        if (found == byID.end() || !listed.insert(id).second) continue;
        rows.push_back({*found->second, id == current});
    }
    return rows;
}

std::optional<std::size_t> BookSwitcherList::currentRow(const std::vector<BookSwitcherRow>& rows) {
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].current) return index;
    }
    return std::nullopt;
}

BookSwitcherButtonModel::BookSwitcherButtonModel(UUID current, std::vector<UUID> books,
                                                 std::optional<std::function<void(const UUID&)>> open)
    : current_(current), books_(books.size() >= 2 ? std::move(books) : std::vector<UUID>{}), open_(std::move(open)) {
    // An empty function counts as no action, so a set open_ is callable.
    if (open_ && !*open_) open_.reset();
}

BookSwitcherButtonModel BookSwitcherButtonModel::of(const UUID& current,
                                                    const std::optional<BookSwitching>& switching) {
    if (!switching) return BookSwitcherButtonModel(current, {}, std::nullopt);
    return BookSwitcherButtonModel(current, switching->route.books, switching->open);
}

bool BookSwitcherButtonModel::isVisible() const { return open_.has_value() && books_.size() >= 2; }

void BookSwitcherButtonModel::choose(const UUID& bookID) {
    // Closed before opening, since the model may be gone once the open action returns.
    shown = false;
    if (bookID == current_ || !open_) return;
    // A copy: opening another book replaces the reader, and this model with it.
    const std::function<void(const UUID&)> open = *open_;
    open(bookID);
}

}  // namespace quillary::automation
