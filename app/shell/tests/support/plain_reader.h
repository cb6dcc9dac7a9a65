#pragma once

// A plain reader for the window's tests: a page with the book's title and a "back-button" that
// dismisses; it reports true to focusChanged when mapped and false when unmapped, as a reader does.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>

#include "app/shell/slots.h"

namespace quillary::shell::testing {

inline Gtk::Widget* makePlainReader(const catalog::Book& book, library_store::LibraryStore&,
                                    std::function<void(bool)> focusChanged, Dismiss dismiss,
                                    const Property<std::optional<automation::BookSwitching>>*) {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    page->set_name("plainReader");
    auto* back = Gtk::make_managed<Gtk::Button>("Library");
    back->set_name("back-button");
    back->signal_clicked().connect([dismiss] {
        if (dismiss) dismiss();
    });
    page->append(*back);
    page->append(*Gtk::make_managed<Gtk::Label>(book.title));
    auto report = std::make_shared<std::function<void(bool)>>(std::move(focusChanged));
    page->signal_map().connect([report] {
        if (*report) (*report)(true);
    });
    page->signal_unmap().connect([report] {
        if (*report) (*report)(false);
    });
    return page;
}

}  // namespace quillary::shell::testing
