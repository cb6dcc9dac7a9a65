#pragma once

// What a window publishes for the menu commands, under the focused-value names below: the book
// switching of the window's reader, printing of the open book, and searching in the book or in
// the list. The commands read them from the active window when the menu is built and again when
// an item is chosen; a name nobody published reads as absent.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "core/catalog/reading/book_route.h"

namespace quillary::automation {

inline constexpr std::string_view bookSwitchingKey = "bookSwitching";
inline constexpr std::string_view printBookKey = "printBook";
inline constexpr std::string_view findInBookKey = "findInBook";
inline constexpr std::string_view findInListKey = "findInList";

struct BookSwitching {
    std::optional<std::function<void()>> previous;         // shows the book before the current one
    std::optional<std::function<void()>> next;             // shows the book after it
    std::optional<std::function<void()>> close;            // leaves the reader for the list
    std::optional<std::function<void(const UUID&)>> open;  // shows the given book
    catalog::BookRoute route;

    // Equal routes, and `close` and `open` present or absent alike; actions are never compared.
    friend bool operator==(const BookSwitching& a, const BookSwitching& b) {
        return a.route == b.route && a.close.has_value() == b.close.has_value() &&
               a.open.has_value() == b.open.has_value();
    }
};

struct FindInBook {
    std::optional<std::function<void()>> open;  // opens the search inside the open book
    bool inFront = false;                       // the person's last click in the window fell in the reader
};

struct FindInList {
    std::function<void()> focus;  // puts the keyboard focus into the list's search field
    bool bookOpen = false;        // a book is open in this window
    bool besideList = false;      // books open beside the list (libraryOpensBesideList2)
};

// The value published under printBookKey: starts the open book's print flow.
using PrintBook = std::function<void()>;

// The reading order views report: the first non-empty list, in view order, wins.
struct ReadingOrder {
    static void reduce(std::vector<UUID>& accumulated, const std::vector<UUID>& next) {
        if (accumulated.empty()) accumulated = next;
    }
};

}  // namespace quillary::automation
