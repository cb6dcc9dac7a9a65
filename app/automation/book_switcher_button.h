#pragma once

// The open-book switcher's widget: a header-bar button ("readerBookSwitcher") whose popover holds
// the books of the reading order in a list view, each row a flat button with the cover, the title
// and the author, the open book's row selected and checked. On first showing the open book's row
// is centred; the list follows the catalog and the covers the store's cover generation. A thin
// view over BookSwitcherButtonModel; hidden when the model shows nothing.

#include <map>
#include <optional>
#include <vector>

#include <gtkmm/menubutton.h>

#include "app/automation/book_switcher.h"

namespace Gtk {
class ListView;
class Popover;
class ScrolledWindow;
class StringList;
}  // namespace Gtk
namespace quillary::library_store {
class LibraryStore;
}
namespace quillary::shell {
class BookCover;
}

namespace quillary::automation {

class BookSwitcherButton : public Gtk::MenuButton {
public:
    static constexpr int popoverWidth = 340;
    static constexpr int popoverHeight = 480;
    static constexpr int coverWidth = 32;
    static constexpr int coverHeight = 44;
    static constexpr double coverMaxPixel = 200;

    // Managed by its parent: Gtk::make_managed<BookSwitcherButton>(library, bookID, switching).
    BookSwitcherButton(library_store::LibraryStore& library, const UUID& current,
                       const std::optional<BookSwitching>& switching);
    ~BookSwitcherButton() override;

    BookSwitcherButtonModel& model() { return model_; }
    const std::vector<BookSwitcherRow>& rows() const { return rows_; }
    Gtk::Popover& switcherPopover() { return *popover_; }
    Gtk::ScrolledWindow& scroller() { return *scroller_; }
    Gtk::ListView& listView() { return *list_; }
    // The open book's row has been centred (once, on first showing).
    bool hasCentred() const { return centred_; }

private:
    void showRows();
    void bindRow(Gtk::Widget& holder, const BookSwitcherRow& row);
    bool centreCurrentRow();

    library_store::LibraryStore& library_;
    BookSwitcherButtonModel model_;
    std::vector<BookSwitcherRow> rows_;
    std::map<UUID, std::size_t> rowIndex_;
    Gtk::Popover* popover_ = nullptr;
    Gtk::ScrolledWindow* scroller_ = nullptr;
    Gtk::ListView* list_ = nullptr;
    Glib::RefPtr<Gtk::StringList> ids_;
    std::map<Gtk::Widget*, shell::BookCover*> boundCovers_;
    bool centred_ = false;
    guint centreTick_ = 0;
    Subscription catalogChanges_;
    Subscription coverChanges_;
    Subscription shownChanges_;
};

}  // namespace quillary::automation
