/*
 * Builds the command menu from the values a window publishes and carries out the command chosen
 * from it. FocusedCommands::read gathers the published values, searchTarget decides whether a
 * search goes to the book or the list, and build turns both into labelled groups. The menu stays
 * as built until refresh runs again, so choose reads the values anew before acting. The search
 * target is the exception: choose uses the one stored by the last build, so the action matches the
 * label that was shown.
 */
#include "app/automation/book_commands.h"

#include <stdexcept>

#include "app/library_store/book_commands.h"
#include "app/library_store/library_store.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation {

FocusedCommands FocusedCommands::read(const ui::FocusedValues& values) {
    FocusedCommands focused;
    focused.switching = values.value<BookSwitching>(bookSwitchingKey);
    // build enables Print on the optional alone, and choose calls the action after the same single
    // check, so an empty action must not get past this method.
    focused.printBook = values.value<PrintBook>(printBookKey);
    // An empty print action is no print action.
    if (focused.printBook && !*focused.printBook) focused.printBook.reset();
    focused.findInBook = values.value<FindInBook>(findInBookKey);
    focused.findInList = values.value<FindInList>(findInListKey);
    return focused;
}

// When a list is published, the book wins only if one is open and it is in front or does not sit
// beside the list. A book open beside the list but not in front gives the list. With neither
// published the answer is the list, and build then leaves Search disabled.
SearchTarget searchTarget(const FocusedCommands& focused) {
    if (focused.findInList) {
        const bool inFront = focused.findInBook && focused.findInBook->inFront;
        const bool book = focused.findInList->bookOpen && (inFront || !focused.findInList->besideList);
        return book ? SearchTarget::book : SearchTarget::list;
    }
    return focused.findInBook ? SearchTarget::book : SearchTarget::list;
}

BookCommands::BookCommands(library_store::LibraryStore& library, Reader read)
    : library_(library), read_(std::move(read)) {
    refresh();
}

void BookCommands::refresh() { menu_ = build(read_()); }

std::vector<CommandGroup> BookCommands::build(const FocusedCommands& focused) {
    searchTarget_ = searchTarget(focused);
    const bool searchesBook = searchTarget_ == SearchTarget::book;
    // Points into `focused` and is used only during this call; the items keep just the yes or no
    // drawn from it.
    const BookSwitching* switching = focused.switching ? &*focused.switching : nullptr;
    return {
        {"File", {{CommandID::addBooks, ui::text("Add Books…"), "app.add-books", "<Control>o", true}}},
        {"File", {{CommandID::print, ui::text("Print…"), "app.print", "<Control>p", focused.printBook.has_value()}}},
        {"Edit",
         {{CommandID::search, searchesBook ? ui::text("Search in Book…") : ui::text("Search Books"), "app.search",
           "<Control>f",
           searchesBook ? focused.findInBook && focused.findInBook->open.has_value()
                        : focused.findInList.has_value()}}},
        {"View",
         {{CommandID::previousBook, ui::text("Previous Book"), "app.previous-book", "<Alt><Control>bracketleft",
           switching && switching->previous.has_value()},
          {CommandID::nextBook, ui::text("Next Book"), "app.next-book", "<Alt><Control>bracketright",
           switching && switching->next.has_value()},
          {CommandID::backToLibrary, ui::text("Back to Library"), "app.back-to-library", "<Control>bracketleft",
           switching && switching->close.has_value()}}},
    };
}

// The reference points into the current menu, so do not hold it across a refresh, which replaces
// the menu.
const CommandItem& BookCommands::item(CommandID id) const {
    for (const CommandGroup& group : menu_.get()) {
        for (const CommandItem& entry : group.items) {
            if (entry.id == id) return entry;
        }
    }
    throw std::logic_error("no menu item for the command");
}

void BookCommands::choose(CommandID id) {
    // Handled before the read because it needs nothing from the window.
    if (id == CommandID::addBooks) {
        library_store::BookCommands::callLibraryWindowHook();
        library_.presentImport();
        return;
    }
    // Chosen later than the menu was built: what the window publishes now.
    const FocusedCommands focused = read_();
    // Copies: an action may replace the value it came from.
    switch (id) {
        // Already dealt with above; listed so that the switch names each command.
        case CommandID::addBooks: break;
        case CommandID::print:
            if (focused.printBook) (*focused.printBook)();
            break;
        case CommandID::search:
            // If the target has gone since the menu was built, nothing happens; the search does
            // not move to the other one.
            if (searchTarget_ == SearchTarget::book) {
                if (focused.findInBook && focused.findInBook->open && *focused.findInBook->open)
                    (*focused.findInBook->open)();
            } else if (focused.findInList && focused.findInList->focus) {
                focused.findInList->focus();
            }
            break;
        case CommandID::previousBook:
            // Both the optional and the action inside it are checked, as either may be empty. The
            // next and close commands do the same.
            if (focused.switching && focused.switching->previous && *focused.switching->previous)
                (*focused.switching->previous)();
            break;
        case CommandID::nextBook:
            if (focused.switching && focused.switching->next && *focused.switching->next) (*focused.switching->next)();
            break;
        case CommandID::backToLibrary:
            if (focused.switching && focused.switching->close && *focused.switching->close)
                (*focused.switching->close)();
            break;
    }
}

}  // namespace quillary::automation
