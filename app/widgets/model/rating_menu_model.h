#pragma once

// The rating menu that rates a set of books through the store; the widget is
// app/widgets/rating_menu.h.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

// The menu "Rating" (symbol "star") that rates a set of books through the store.
class RatingMenuModel {
public:
    RatingMenuModel(library_store::LibraryStore& library, std::set<UUID> ids, std::optional<std::int64_t> current)
        : library_(library), ids_(std::move(ids)), current_(current) {}

    struct Item {
        std::string title;  // ratingText(n)
        std::int64_t rating = 0;
        bool checked = false;  // the "checkmark" on current
    };
    // The five ratings 1…5, then (after a divider) "Clear Rating".
    std::vector<Item> items() const;
    std::string clearTitle() const;
    // Disabled exactly when current is present and 0.
    bool clearEnabled() const { return !(current_ && *current_ == 0); }

    // LibraryStore::setBooksRating with the ids.
    void rate(std::int64_t rating);
    void clear() { rate(0); }

private:
    library_store::LibraryStore& library_;
    std::set<UUID> ids_;
    std::optional<std::int64_t> current_;
};

}  // namespace quillary::shell
