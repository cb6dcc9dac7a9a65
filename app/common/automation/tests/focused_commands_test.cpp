/*
 * Checks the values windows publish for menu commands: when two book switchings count as equal,
 * which reported reading order is kept, and the defaults and key strings. Plain values are enough,
 * with no window or menu.
 */
#include <gtest/gtest.h>

#include "app/common/automation/focused_commands.h"

namespace quillary::automation {
namespace {

// Takes a single digit: it completes the last group of twelve, whose first eleven are fixed zeros.
UUID focusedCommandsID(int n) { return *UUID::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); }

TEST(BookSwitching, EqualityComparesRoutesAndWhichActionsExistNeverTheActions) {
    const auto accept = [](const UUID&) { return true; };
    BookSwitching a;
    a.route = catalog::BookRoute(focusedCommandsID(2),
                                 {focusedCommandsID(1), focusedCommandsID(2), focusedCommandsID(3)}, accept);
    a.close = [] {};
    BookSwitching b = a;
    // Would end the test run if comparing ever called an action.
    b.close = [] { std::abort(); };
    b.previous = [] {};  // previous and next are not compared
    EXPECT_EQ(a, b);
    b.open = [](const UUID&) {};
    EXPECT_NE(a, b);
    // Matches a again, so the missing close alone makes the next difference.
    b.open.reset();
    b.close.reset();
    EXPECT_NE(a, b);
    b.close = [] {};
    b.route = catalog::BookRoute(focusedCommandsID(3),
                                 {focusedCommandsID(1), focusedCommandsID(2), focusedCommandsID(3)}, accept);
    EXPECT_NE(a, b);
    // Book 2 in the order 1, 2, 3 has 1 before it and 3 after it.
    EXPECT_EQ(a.route.previous, focusedCommandsID(1));
    EXPECT_EQ(a.route.next, focusedCommandsID(3));
}

TEST(ReadingOrder, TheFirstNonEmptyListWins) {
    std::vector<UUID> order;
    // An empty list leaves the order open for the next one.
    ReadingOrder::reduce(order, {});
    EXPECT_TRUE(order.empty());
    ReadingOrder::reduce(order, {focusedCommandsID(2), focusedCommandsID(1)});
    ReadingOrder::reduce(order, {focusedCommandsID(3)});
    EXPECT_EQ(order, (std::vector<UUID>{focusedCommandsID(2), focusedCommandsID(1)}));
}

TEST(FocusedCommands, DefaultsAndKeys) {
    FindInBook find;
    EXPECT_FALSE(find.open);
    EXPECT_FALSE(find.inFront);
    FindInList list;
    EXPECT_FALSE(list.bookOpen);
    EXPECT_FALSE(list.besideList);
    EXPECT_EQ(bookSwitchingKey, "bookSwitching");
    EXPECT_EQ(printBookKey, "printBook");
    EXPECT_EQ(findInBookKey, "findInBook");
    EXPECT_EQ(findInListKey, "findInList");
}

}  // namespace
}  // namespace quillary::automation
