#pragma once

// Live Text over the paged surface's paper, as the coordinator sees it: the display's object
// (PaperLiveText of app/page_turn over the host's widget) behind a seam, so that the coordinator's
// tests run without a display. Main thread only.

#include <functional>

#include "platform/graphics/graphics_types.h"
#include "platform/graphics/page_image.h"

namespace quillary::reader {

class PDFLiveText {
public:
    virtual ~PDFLiveText() = default;

    // True when a Live Text selection begins, false when it ends.
    std::function<void(bool selected)> selectionChanged = [](bool) {};
    // A drag over the overlay that selected no text, with its translation (host points, y down).
    std::function<void(GraphicsPoint translation)> swiped = [](GraphicsPoint) {};

    // Analyses the image, or clears the overlay for none; the image already handed over again
    // does nothing.
    virtual void analyze(SharedPageImage image) = 0;
    // Whether the overlay shows an analysis and has recognised text at the point of the host.
    virtual bool hasInteractiveItemAt(GraphicsPoint point) const = 0;
    virtual void resetSelection() = 0;
    // Off the host: nothing more is shown or analysed.
    virtual void detach() = 0;
};

}  // namespace quillary::reader
