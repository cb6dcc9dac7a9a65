#pragma once

// The open-book switcher: a "Books" button in the reader's header bar that drops down the books of
// the library window's reading order, so the person can jump to another book without going back
// to the list. Display-free: book_switcher_button.h is its widget.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/automation/focused_commands.h"
#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/catalog.h"

namespace quillary::automation {

// One row of the list: a book of the catalog, in reading order.
struct BookSwitcherRow {
    catalog::Book book;
    bool current = false;

    const UUID& id() const { return book.id; }
    const std::string& title() const { return book.title; }
    const std::string& author() const { return book.author; }
    bool showsAuthor() const { return !book.author.empty(); }
};

// The list inside the popover.
class BookSwitcherList {
public:
    // The ids with a book in `catalog`, in the order of `ids` (an id without one is left out; an
    // id given twice is listed once, where it comes first).
    static std::vector<BookSwitcherRow> rows(const catalog::Catalog& catalog, const std::vector<UUID>& ids,
                                             const UUID& current);
    // The row of `current` among `rows`, none when it is not listed.
    static std::optional<std::size_t> currentRow(const std::vector<BookSwitcherRow>& rows);
};

// The button and its popover state.
class BookSwitcherButtonModel {
public:
    // `books` as the reader passes them (the route's ids); `open` the window's open action.
    BookSwitcherButtonModel(UUID current, std::vector<UUID> books,
                            std::optional<std::function<void(const UUID&)>> open);
    // From the book switching the library window hands the reader.
    static BookSwitcherButtonModel of(const UUID& current, const std::optional<BookSwitching>& switching);

    const UUID& current() const { return current_; }
    // The route's ids when it holds at least two, none otherwise.
    const std::vector<UUID>& books() const { return books_; }
    // Nothing is shown without an open action or with fewer than two books.
    bool isVisible() const;

    // The popover is up.
    Property<bool> shown{false};
    void show() {
        if (isVisible()) shown = true;
    }
    // A row was chosen: the popover closes, and another book than the open one is opened.
    void choose(const UUID& bookID);

private:
    UUID current_;
    std::vector<UUID> books_;
    std::optional<std::function<void(const UUID&)>> open_;
};

}  // namespace quillary::automation
