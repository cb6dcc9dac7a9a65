#pragma once

// The four stand-ins that fill slots until their subsystems do: the reader (a page with the book's
// title), the collection editor (the title field only), the gallery (a flat strip of covers) and
// the bookshelf wall (the grid's plain background under the boards).

#include <functional>
#include <string>

#include "app/shell/slots.h"
#include "base/async/property.h"

namespace quillary::shell {

// Fills those four slots; a slot a subsystem has filled already keeps its own.
void installStandIns(ShellSlots& slots);

// The reader stand-in: the book's title on a page; focusChanged(true) when mapped, false when unmapped.
Gtk::Widget* makeReaderStandIn(const catalog::Book& book, std::function<void(bool)> focusChanged);

// The collection editor stand-in's model: the title field, and confirmation handing the edited
// collection, its title trimmed of white space and newlines, to `save`.
class CollectionEditorStandInModel {
public:
    explicit CollectionEditorStandInModel(CollectionEditorInput input);

    Property<std::string> title;
    // "New Collection" or "Edit Collection".
    std::string heading() const;
    // "Create" or "Save".
    std::string confirmLabel() const;
    // False while the trimmed title is empty.
    bool canConfirm() const;
    // Hands the edited collection to `save`; false (and nothing handed) when it cannot confirm.
    bool confirm();

private:
    CollectionEditorInput input_;
};

Gtk::Widget* makeCollectionEditorStandIn(CollectionEditorInput input, Dismiss dismiss);

// The gallery stand-in: one button per item in a horizontal strip, titled by the item, marked
// when flagged, selected (while the listing selects) or centred; clicking centres and activates it.
Gtk::Widget* makeCoverFlowStandIn(CoverFlowInput input);

}  // namespace quillary::shell
