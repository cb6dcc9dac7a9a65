#include "app/shell/stand_ins.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/widgets/bookshelf_wall.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

void installStandIns(ShellSlots& slots) {
    if (!slots.readerView.isFilled())
        slots.readerView.fill(
            [](const catalog::Book& book, library_store::LibraryStore&, std::function<void(bool)> focusChanged) {
                return makeReaderStandIn(book, std::move(focusChanged));
            });
    if (!slots.bookshelfWall.isFilled())
        slots.bookshelfWall.fill([]() -> Gtk::Widget* { return Gtk::make_managed<library_views::BookshelfWall>(); });
}

Gtk::Widget* makeReaderStandIn(const catalog::Book& book, std::function<void(bool)> focusChanged) {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    page->set_name("readerStandIn");
    page->set_valign(Gtk::Align::CENTER);
    page->set_halign(Gtk::Align::CENTER);
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->add_css_class("title-1");
    title->set_wrap(true);
    ui::setPlainText(*title, book.title);
    page->append(*title);
    auto report = std::make_shared<std::function<void(bool)>>(std::move(focusChanged));
    page->signal_map().connect([report] {
        if (*report) (*report)(true);
    });
    page->signal_unmap().connect([report] {
        if (*report) (*report)(false);
    });
    return page;
}

}  // namespace quillary::shell
