#pragma once

// The stand-ins that fill slots until their subsystems do: the bookshelf wall (the grid's plain
// background under the boards).

#include <functional>
#include <string>

#include "app/shell/slots.h"
#include "base/async/property.h"

namespace quillary::shell {

// Fills those slots; a slot a subsystem has filled already keeps its own.
void installStandIns(ShellSlots& slots);

}  // namespace quillary::shell
