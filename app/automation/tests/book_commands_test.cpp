// The menu commands over what a window publishes (a fake publisher, no display): titles, enabled
// states, the search item's rule, routes, and values that vanish before their item is chosen.

#include "app/automation/book_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_store/book_commands.h"
#include "app/shell/tests/shell_fixture.h"

namespace quillary::automation::book_commands_test {
namespace {

using shell::testing::shellTestID;

// What the window published, and what its actions did.
struct Publisher {
    FocusedCommands focused;
    std::vector<std::string> calls;

    std::function<void()> action(std::string name) {
        return [this, name = std::move(name)] { calls.push_back(name); };
    }
    FindInList list(bool bookOpen, bool besideList) { return {action("focusList"), bookOpen, besideList}; }
    FindInBook book(bool withOpen, bool inFront) {
        FindInBook find;
        if (withOpen) find.open = action("openBookSearch");
        find.inFront = inFront;
        return find;
    }
    // As the library window builds it: neighbours only where the route has them.
    BookSwitching switching(const UUID& current, std::vector<UUID> order) {
        BookSwitching value;
        value.route = catalog::BookRoute(current, std::move(order), [](const UUID&) { return true; });
        if (value.route.previous) value.previous = action("previous");
        if (value.route.next) value.next = action("next");
        value.close = action("close");
        value.open = [this](const UUID&) { calls.push_back("open"); };
        return value;
    }
};

class BookCommandsTest : public shell::testing::ShellStoreFixture {
protected:
    void TearDown() override {
        library_store::BookCommands::installLibraryWindowHook({});
        ShellStoreFixture::TearDown();
    }
    BookCommands& commandsOver(library_store::LibraryStore& store) {
        commands_ = std::make_unique<BookCommands>(store, [this] { return publisher_.focused; });
        return *commands_;
    }
    void choose(CommandID id) {
        onMain([&] { commands_->choose(id); });
    }

    Publisher publisher_;
    std::unique_ptr<BookCommands> commands_;
};

TEST_F(BookCommandsTest, WithNoWindowAddBooksCallsTheHookAndPresentsThePicker) {
    BookCommands& commands = commandsOver(*makeStore());
    int hookCalls = 0;
    library_store::BookCommands::installLibraryWindowHook([&] { ++hookCalls; });

    std::vector<std::pair<std::string, bool>> shown;
    for (const CommandGroup& group : commands.menu().get())
        for (const CommandItem& item : group.items) shown.emplace_back(item.title, item.enabled);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"Add Books…", true},
                                                                {"Print…", false},
                                                                {"Search Books", false},
                                                                {"Previous Book", false},
                                                                {"Next Book", false},
                                                                {"Back to Library", false}}));
    choose(CommandID::addBooks);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_TRUE(store_->isImportPresented().get());
}

TEST_F(BookCommandsTest, AddBooksWithoutAHookStillPresentsThePicker) {
    commandsOver(*makeStore());
    choose(CommandID::addBooks);
    EXPECT_TRUE(store_->isImportPresented().get());
}

TEST_F(BookCommandsTest, TheMenuHasItsGroupsActionsAndAccelerators) {
    BookCommands& commands = commandsOver(*makeStore());
    std::vector<std::string> rows;
    for (const CommandGroup& group : commands.menu().get())
        for (const CommandItem& item : group.items)
            rows.push_back(group.menu + " " + item.action + " " + item.accelerator);
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  "File app.add-books <Control>o", "File app.print <Control>p", "Edit app.search <Control>f",
                  "View app.previous-book <Alt><Control>bracketleft", "View app.next-book <Alt><Control>bracketright",
                  "View app.back-to-library <Control>bracketleft"}));
}

TEST_F(BookCommandsTest, TheSearchItemFollowsItsRule) {
    struct Case {
        const char* name;
        std::optional<std::pair<bool, bool>> list;  // bookOpen, besideList
        std::optional<std::pair<bool, bool>> book;  // with open, inFront
        const char* title;
        bool enabled;
        const char* call;  // what choosing it calls; empty: nothing
    };
    const std::vector<Case> cases = {
        {"no window", std::nullopt, std::nullopt, "Search Books", false, ""},
        {"the list alone", std::pair{false, false}, std::nullopt, "Search Books", true, "focusList"},
        {"a book over the list", std::pair{true, false}, std::pair{true, false}, "Search in Book…", true,
         "openBookSearch"},
        {"a book beside the list, last click in the reader", std::pair{true, true}, std::pair{true, true},
         "Search in Book…", true, "openBookSearch"},
        {"a book beside the list, last click in the list", std::pair{true, true}, std::pair{true, false},
         "Search Books", true, "focusList"},
        {"beside the list, no reader search", std::pair{true, true}, std::nullopt, "Search Books", true, "focusList"},
        {"a reader search without open", std::pair{true, false}, std::pair{false, true}, "Search in Book…", false, ""},
        {"a reader search and no list", std::nullopt, std::pair{true, false}, "Search in Book…", true,
         "openBookSearch"},
        {"no list, a reader search without open", std::nullopt, std::pair{false, false}, "Search in Book…", false, ""},
        {"over the list, reader not publishing", std::pair{true, false}, std::nullopt, "Search in Book…", false, ""},
    };
    BookCommands& commands = commandsOver(*makeStore());
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        publisher_ = {};
        if (entry.list) publisher_.focused.findInList = publisher_.list(entry.list->first, entry.list->second);
        if (entry.book) publisher_.focused.findInBook = publisher_.book(entry.book->first, entry.book->second);
        commands.refresh();
        const CommandItem& item = commands.item(CommandID::search);
        EXPECT_EQ(item.title, entry.title);
        EXPECT_EQ(item.enabled, entry.enabled);
        choose(CommandID::search);
        const std::vector<std::string> expected =
            *entry.call ? std::vector<std::string>{entry.call} : std::vector<std::string>{};
        EXPECT_EQ(publisher_.calls, expected);
    }
}

TEST_F(BookCommandsTest, TheSearchTargetIsFixedWhenTheMenuIsBuilt) {
    BookCommands& commands = commandsOver(*makeStore());
    publisher_.focused.findInList = publisher_.list(true, true);
    publisher_.focused.findInBook = publisher_.book(true, true);
    commands.refresh();
    // The click moves to the list after the menu was built: the item still goes to the book.
    publisher_.focused.findInBook->inFront = false;
    choose(CommandID::search);
    EXPECT_EQ(publisher_.calls, std::vector<std::string>{"openBookSearch"});
}

TEST_F(BookCommandsTest, RoutesEnableTheirNeighbours) {
    struct Case {
        const char* name;
        int current;
        std::vector<int> order;
        bool previous;
        bool next;
    };
    const std::vector<Case> cases = {
        {"the first book", 1, {1, 2, 3}, false, true},
        {"a middle book", 2, {1, 2, 3}, true, true},
        {"the last book", 3, {1, 2, 3}, true, false},
        {"a book outside the route", 9, {1, 2, 3}, false, false},
    };
    BookCommands& commands = commandsOver(*makeStore());
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<UUID> order;
        for (int n : entry.order) order.push_back(shellTestID(n));
        publisher_ = {};
        publisher_.focused.switching = publisher_.switching(shellTestID(entry.current), order);
        commands.refresh();
        EXPECT_EQ(commands.item(CommandID::previousBook).enabled, entry.previous);
        EXPECT_EQ(commands.item(CommandID::nextBook).enabled, entry.next);
        EXPECT_TRUE(commands.item(CommandID::backToLibrary).enabled);
        choose(CommandID::previousBook);
        choose(CommandID::nextBook);
        choose(CommandID::backToLibrary);
        std::vector<std::string> expected;
        if (entry.previous) expected.push_back("previous");
        if (entry.next) expected.push_back("next");
        expected.push_back("close");
        EXPECT_EQ(publisher_.calls, expected);
    }
}

TEST_F(BookCommandsTest, AValueThatVanishedBeforeItsItemIsChosenDoesNothing) {
    BookCommands& commands = commandsOver(*makeStore());
    publisher_.focused.printBook = publisher_.action("print");
    publisher_.focused.switching =
        publisher_.switching(shellTestID(2), {shellTestID(1), shellTestID(2), shellTestID(3)});
    publisher_.focused.findInList = publisher_.list(true, false);
    publisher_.focused.findInBook = publisher_.book(true, true);
    commands.refresh();
    for (CommandID id :
         {CommandID::print, CommandID::search, CommandID::previousBook, CommandID::nextBook, CommandID::backToLibrary})
        EXPECT_TRUE(commands.item(id).enabled);

    // The window went (or stopped publishing) while the menu was open.
    publisher_.focused = {};
    for (CommandID id :
         {CommandID::print, CommandID::search, CommandID::previousBook, CommandID::nextBook, CommandID::backToLibrary})
        choose(id);
    EXPECT_TRUE(publisher_.calls.empty());

    // A book search gone while the list is still there does not fall back to the list.
    publisher_.focused.findInList = publisher_.list(true, false);
    publisher_.focused.findInBook = publisher_.book(true, false);
    commands.refresh();
    publisher_.focused.findInBook.reset();
    choose(CommandID::search);
    EXPECT_TRUE(publisher_.calls.empty());
}

TEST_F(BookCommandsTest, PrintFollowsThePublishedAction) {
    BookCommands& commands = commandsOver(*makeStore());
    publisher_.focused.printBook = publisher_.action("print");
    commands.refresh();
    EXPECT_TRUE(commands.item(CommandID::print).enabled);
    choose(CommandID::print);
    EXPECT_EQ(publisher_.calls, std::vector<std::string>{"print"});
    publisher_.focused.printBook.reset();
    commands.refresh();
    EXPECT_FALSE(commands.item(CommandID::print).enabled);
}

}  // namespace
}  // namespace quillary::automation::book_commands_test
