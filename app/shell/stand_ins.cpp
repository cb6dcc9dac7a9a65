#include "app/shell/stand_ins.h"

#include "app/widgets/bookshelf_wall.h"

namespace quillary::shell {

void installStandIns(ShellSlots& slots) {
    if (!slots.bookshelfWall.isFilled())
        slots.bookshelfWall.fill([]() -> Gtk::Widget* { return Gtk::make_managed<library_views::BookshelfWall>(); });
}

}  // namespace quillary::shell
