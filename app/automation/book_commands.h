#pragma once

// The menu commands: adding books, printing, searching and moving between books. They know
// nothing of the window in front: each item reads what the active window published (the values of
// app/common/automation/focused_commands.h) when the menu is built and again when it is chosen,
// and does nothing when the value has gone in between. Display-free: the GTK side
// (command_menu.h) turns the items into application actions and a menu model.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/automation/focused_commands.h"
#include "base/async/property.h"

namespace quillary::library_store {
class LibraryStore;
}
namespace quillary::ui {
class FocusedValues;
}

namespace quillary::automation {

// What the active window published for the commands; absent where it published nothing.
struct FocusedCommands {
    std::optional<BookSwitching> switching;
    std::optional<PrintBook> printBook;
    std::optional<FindInBook> findInBook;
    std::optional<FindInList> findInList;

    static FocusedCommands read(const ui::FocusedValues& values);
};

enum class CommandID { addBooks, print, search, previousBook, nextBook, backToLibrary };

// Where the search item goes: into the open book, or to the list's search field.
enum class SearchTarget { book, list };

// The search item's target for what is published: the book when a list says a book is open and
// either the reader holds the window's attention or books open over the list; without a list,
// the book whenever a reader publishes its search.
SearchTarget searchTarget(const FocusedCommands& focused);

struct CommandItem {
    CommandID id = CommandID::addBooks;
    std::string title;
    std::string action;       // the application action, "app.add-books"
    std::string accelerator;  // GTK's accelerator syntax, "<Control>o"
    bool enabled = false;

    friend bool operator==(const CommandItem&, const CommandItem&) = default;
};

// The menu's groups in order: adding books and printing (File), searching (Edit), moving
// between books (View).
struct CommandGroup {
    std::string menu;  // "File", "Edit" or "View"
    std::vector<CommandItem> items;

    friend bool operator==(const CommandGroup&, const CommandGroup&) = default;
};

class BookCommands {
public:
    using Reader = std::function<FocusedCommands()>;

    // `read` answers what the active window publishes now; `library` outlives the commands.
    BookCommands(library_store::LibraryStore& library, Reader read);
    BookCommands(const BookCommands&) = delete;
    BookCommands& operator=(const BookCommands&) = delete;

    // The groups as last built; refresh() builds them again (on every change of the focused
    // values or of the active window).
    const Property<std::vector<CommandGroup>>& menu() const { return menu_; }
    void refresh();
    // The item of `id` in the menu as last built.
    const CommandItem& item(CommandID id) const;

    // Runs the item on the main thread. Reads its value afresh: a value gone since the menu was
    // built makes it do nothing. The search item keeps the target of the last build.
    void choose(CommandID id);

private:
    std::vector<CommandGroup> build(const FocusedCommands& focused);

    library_store::LibraryStore& library_;
    Reader read_;
    SearchTarget searchTarget_ = SearchTarget::list;
    Property<std::vector<CommandGroup>> menu_;
};

}  // namespace quillary::automation
