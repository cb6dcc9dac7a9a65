#pragma once

// The GTK views of in-book search: the results list over BookSearchResults, the search field,
// the reader's find-in-book publication and the click tracker behind its "in front" flag.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/common/automation/focused_commands.h"
#include "app/web_reader/book_search_results.h"
#include "base/async/property.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::web_reader {

// The results list: "Searching…" with a spinner while a search is pending (named
// "bookSearchSearching"), an AdwStatusPage naming the query when nothing was found
// ("bookSearchNoResults"), else the header "N results (in page order)" over a GtkListView of the
// hits ("bookSearchHits"), one button per hit (its page line, its snippet with the match drawn
// yellow at 0.45 and semibold, at most two lines), insensitive without a page number. The
// widget ("bookSearchResults") holds the model; the caller sets its key.
Gtk::Widget* makeBookSearchResultsView(std::shared_ptr<BookSearchResults> results);

// The field row ("bookSearchField"): the magnifier, the entry "Search in Book" ("bookSearchEntry",
// no spell checking) bound to `query`, and "Clear Search" ("bookSearchClear"), shown only while the
// query holds text, which empties it.
Gtk::Widget* makeBookSearchField(std::shared_ptr<Property<std::string>> query);

// Reports, for every press in the window `reader` is in, whether it fell inside `reader`; the
// press goes on to the widget under it (a capture-phase gesture that never claims). It follows
// the reader into another window and stops when the reader leaves its window or goes.
class ClickPlaceTracker {
public:
    ClickPlaceTracker(Gtk::Widget& reader, std::function<void(bool inside)> changed);
    ~ClickPlaceTracker();
    ClickPlaceTracker(const ClickPlaceTracker&) = delete;
    ClickPlaceTracker& operator=(const ClickPlaceTracker&) = delete;

    void setChanged(std::function<void(bool inside)> changed);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Publishes the reader's FindInBook under automation::findInBookKey for the window `content` is
// in (ui::FocusedValues), again when the content moves to another window, withdraws it when the
// content leaves its window (unrealized), and keeps a ClickPlaceTracker on the content that
// reports to `inFrontChanged`.
class FindInBookMenu {
public:
    FindInBookMenu(Gtk::Widget& content, automation::FindInBook value, std::function<void(bool)> inFrontChanged);
    ~FindInBookMenu();
    FindInBookMenu(const FindInBookMenu&) = delete;
    FindInBookMenu& operator=(const FindInBookMenu&) = delete;

    void setValue(automation::FindInBook value);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<ClickPlaceTracker> tracker_;
};

}  // namespace quillary::web_reader
