#pragma once

// The caption under the gallery over its value (model/flow_caption.h). Main thread only.

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/menubutton.h>

#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/model/flow_caption.h"

namespace quillary::shell {

// What the caption's "Book Options" menu may show, and while what its items may act.
struct BookOptionsContext {
    EntryMenuViews views;
    std::weak_ptr<bool> alive;  // items act only while this lives
};

// The caption view, as wide as the gallery, its content at the top. Children named "flowCaptionTitle",
// "flowCaptionFacts", "flowCaptionTags" and "flowCaptionActions"; in the actions row the entry's
// download badge and the "Book Options" menu ("bookOptions").
class FlowCaptionView : public Gtk::Box {
public:
    FlowCaptionView(BookListing& listing, const BookEntry& entry, const BookOptionsContext& options);
    const FlowCaption& caption() const { return caption_; }

private:
    FlowCaption caption_;
};

// The "Book Options" menu button: the "ellipsis" symbol in a 44 × 44 frame, borderless, no
// indicator, read as "Book Options"; the entry's menu is built each time it opens.
Gtk::MenuButton* makeBookOptionsButton(BookListing& listing, const BookEntry& entry, const BookOptionsContext& options);

}  // namespace quillary::shell
