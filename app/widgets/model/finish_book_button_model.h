#pragma once

// The button that sets a book's finished mark; the widget is app/widgets/finish_book_button.h.

#include <functional>
#include <string>
#include <string_view>

namespace quillary::library_views {

// "Mark as Finished" / "Mark as Unfinished"; pressing it calls `set` with the opposite of
// `finished`. The embedder supplies what setting means.
struct FinishBookButtonModel {
    bool finished = false;
    std::function<void(bool)> set;

    std::string title() const;  // localized
    std::string_view symbol() const { return finished ? "xmark.seal" : "checkmark.seal"; }
    void press() const {
        if (set) set(!finished);
    }
};

}  // namespace quillary::library_views
