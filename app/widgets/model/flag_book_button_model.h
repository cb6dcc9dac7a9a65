#pragma once

// The button that flags or unflags one book through the store; the widget is
// app/widgets/flag_book_button.h.

#include <string>

#include "base/uuid.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

// "Remove Flag" / "Flag Book"; pressing it flags or unflags the one book through the store.
class FlagBookButtonModel {
public:
    FlagBookButtonModel(library_store::LibraryStore& library, UUID bookID, bool flagged)
        : library_(library), bookID_(bookID), flagged_(flagged) {}

    std::string title() const;  // localized when asked
    std::string symbol() const { return flagged_ ? "flag.slash" : "flag"; }
    // LibraryStore::setBooksFlagged({bookID}, !flagged).
    void press();

private:
    library_store::LibraryStore& library_;
    UUID bookID_;
    bool flagged_;
};

}  // namespace quillary::shell
