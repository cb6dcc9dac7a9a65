#pragma once

// A flat gallery for the listing's tests, which need a gallery without the 3D one: one button per
// item in a horizontal strip, titled by the item, marked when flagged, selected (while the listing
// selects) or centred; clicking centres and activates it. It starts scrolled to its `nearest` item
// and shows the caption under the strip.

#include "app/shell/listing/model/cover_flow_item.h"

namespace quillary::shell {

Gtk::Widget* makeCoverFlowStrip(CoverFlowInput input);

}  // namespace quillary::shell
