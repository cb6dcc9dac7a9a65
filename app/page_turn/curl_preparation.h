#pragma once

// What the owner of a page-transition host prepares so that the page on screen can be curled by
// a drag: the images of it and its neighbours, and what to call when a drag turns the page.

#include <functional>
#include <optional>

#include "app/page_turn/reader_thickness.h"
#include "core/catalog/book.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_turn {

struct CurlPreparation {
    SharedPageImage image;     // the page or spread on screen now
    SharedPageImage previous;  // none at the start of the book
    SharedPageImage next;      // none at the end
    catalog::ReadingDirection direction = catalog::ReadingDirection::leftToRight;
    // The images show two-page spreads (the drag's renderer follows the host's usesSpread).
    bool spread = false;
    std::optional<ReaderThickness::Layout> previousLayout;
    std::optional<ReaderThickness::Layout> nextLayout;
    // Called with the drag's direction (true: forward) when a drag turns the page.
    std::function<void(bool forward)> committed;
};

}  // namespace quillary::page_turn
