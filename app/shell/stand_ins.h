#pragma once

// The stand-ins that fill slots until their subsystems do: the reader (a page with the book's
// title) and the bookshelf wall (the grid's plain background under the boards).

#include <functional>
#include <string>

#include "app/shell/slots.h"
#include "base/async/property.h"

namespace quillary::shell {

// Fills those slots; a slot a subsystem has filled already keeps its own.
void installStandIns(ShellSlots& slots);

// The reader stand-in: the book's title on a page; focusChanged(true) when mapped, false when unmapped.
Gtk::Widget* makeReaderStandIn(const catalog::Book& book, std::function<void(bool)> focusChanged);

}  // namespace quillary::shell
