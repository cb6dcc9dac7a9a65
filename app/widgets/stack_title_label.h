#pragma once

// A stack's title (app/widgets/model/stack_title.h) in a label: the suffix styled by Pango
// attributes, the name never markup.

#include <pangomm/attrlist.h>

#include "app/widgets/model/stack_title.h"

namespace Gtk {
class Label;
}

namespace quillary::shell {

// The suffix's look: subheadline against body, and the secondary colour's opacity.
inline constexpr double stackTitleSuffixScale = 0.85;
inline constexpr double secondaryOpacity = 0.55;

// Pango attributes of the styled suffix (none without one).
Pango::AttrList stackTitleAttributes(const StackTitle& title);
// Sets text and attributes on a label; markup stays off.
void applyStackTitle(const StackTitle& title, Gtk::Label& label);

}  // namespace quillary::shell
