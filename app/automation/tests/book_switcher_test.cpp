// The open-book switcher's model, without a display: when it shows, its rows, and choosing.

#include "app/automation/book_switcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/tests/shell_fixture.h"

namespace quillary::automation::book_switcher_test {
namespace {

using shell::testing::shellTestBook;
using shell::testing::shellTestID;

std::vector<UUID> bookSwitcherIDs(std::initializer_list<int> numbers) {
    std::vector<UUID> ids;
    for (int n : numbers) ids.push_back(shellTestID(n));
    return ids;
}

TEST(BookSwitcherButtonModel, ShowsOnlyWithAnOpenActionAndTwoBooks) {
    struct Case {
        const char* name;
        std::vector<UUID> books;
        bool withOpen;
        bool visible;
    };
    const std::vector<Case> cases = {
        {"no books", {}, true, false},
        {"one book", bookSwitcherIDs({1}), true, false},
        {"two books", bookSwitcherIDs({1, 2}), true, true},
        {"two books, no open action", bookSwitcherIDs({1, 2}), false, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::optional<std::function<void(const UUID&)>> open;
        if (entry.withOpen) open = [](const UUID&) {};
        BookSwitcherButtonModel model(shellTestID(1), entry.books, open);
        EXPECT_EQ(model.isVisible(), entry.visible);
        model.show();
        EXPECT_EQ(model.shown.get(), entry.visible);
    }
}

TEST(BookSwitcherButtonModel, TakesTheRouteAndOpenOfTheBookSwitching) {
    BookSwitching switching;
    switching.route = catalog::BookRoute(shellTestID(2), bookSwitcherIDs({1, 2, 3}), [](const UUID&) { return true; });
    EXPECT_FALSE(BookSwitcherButtonModel::of(shellTestID(2), switching).isVisible());  // no open action
    switching.open = [](const UUID&) {};
    BookSwitcherButtonModel model = BookSwitcherButtonModel::of(shellTestID(2), switching);
    EXPECT_TRUE(model.isVisible());
    EXPECT_EQ(model.books(), bookSwitcherIDs({1, 2, 3}));
    EXPECT_FALSE(BookSwitcherButtonModel::of(shellTestID(2), std::nullopt).isVisible());
}

TEST(BookSwitcherButtonModel, ChoosingClosesThePopoverAndOpensOnlyAnotherBook) {
    std::vector<UUID> opened;
    BookSwitcherButtonModel model(shellTestID(2), bookSwitcherIDs({1, 2, 3}),
                                  [&](const UUID& id) { opened.push_back(id); });
    model.show();
    model.choose(shellTestID(2));
    EXPECT_FALSE(model.shown.get());
    EXPECT_TRUE(opened.empty());

    model.show();
    model.choose(shellTestID(3));
    EXPECT_FALSE(model.shown.get());
    EXPECT_EQ(opened, bookSwitcherIDs({3}));
}

TEST(BookSwitcherList, RowsKeepTheOrderAndSkipBooksNotInTheCatalog) {
    catalog::Catalog library;
    for (int n : {1, 2, 4, 5}) library.books.push_back(shellTestBook(n));
    // 3 was deleted; 5 is given twice; 6 never existed.
    const std::vector<BookSwitcherRow> rows =
        BookSwitcherList::rows(library, bookSwitcherIDs({5, 3, 1, 6, 4, 5, 2}), shellTestID(4));
    std::vector<UUID> ids;
    std::vector<bool> current;
    for (const BookSwitcherRow& row : rows) {
        ids.push_back(row.id());
        current.push_back(row.current);
    }
    EXPECT_EQ(ids, bookSwitcherIDs({5, 1, 4, 2}));
    EXPECT_EQ(current, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(BookSwitcherList::currentRow(rows), 2u);
    EXPECT_EQ(BookSwitcherList::currentRow(BookSwitcherList::rows(library, bookSwitcherIDs({1, 2}), shellTestID(3))),
              std::nullopt);
}

TEST(BookSwitcherList, ARowWithoutAuthorShowsTheTitleAlone) {
    catalog::Catalog library;
    library.books.push_back(shellTestBook(1, "With Author"));
    catalog::Book anonymous = shellTestBook(2, "Anonymous");
    anonymous.author.clear();
    library.books.push_back(anonymous);
    const std::vector<BookSwitcherRow> rows = BookSwitcherList::rows(library, bookSwitcherIDs({1, 2}), shellTestID(1));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].showsAuthor());
    EXPECT_EQ(rows[0].author(), "Author");
    EXPECT_FALSE(rows[1].showsAuthor());
    EXPECT_EQ(rows[1].title(), "Anonymous");
}

}  // namespace
}  // namespace quillary::automation::book_switcher_test
