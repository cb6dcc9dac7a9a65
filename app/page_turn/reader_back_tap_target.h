#pragma once

// The way back to the library while the reader's controls are hidden: a clear button where the
// reader's back button sits (or would sit), laid over the reader so that a click there still
// returns to the library. Main thread only.

#include <functional>
#include <optional>

#include "platform/graphics/graphics_types.h"

typedef struct _GObject GObject;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;

namespace Gtk {
class Button;
class Overlay;
}  // namespace Gtk

namespace quillary::page_turn {

// The insets of the area clear of window decorations and notches; none on the desktop.
struct SafeAreaInsets {
    double top = 0;
    double leading = 0;
};

struct ReaderBackTapGeometry {
    static constexpr double side = 44;  // the target around a known back button
    static constexpr double fallbackWidth = 44;
    static constexpr double fallbackHeight = 64;
    static constexpr double leastLeading = 16;

    // The target in the reader's own coordinates. With the back button's frame (window
    // coordinates): 44 × 44 centred on its centre less the reader's origin in the window. Without
    // it: 44 × 64 at x = max(leading inset − 22, 16), y = the top inset.
    static GraphicsRect targetRect(const std::optional<GraphicsRect>& backButtonFrame, GraphicsPoint readerOrigin,
                                   SafeAreaInsets insets = {});
};

class ReaderBackTapTarget {
public:
    // Adds the button to `reader`, an overlay over the reading surface, until this goes away;
    // a click on it calls `action`.
    ReaderBackTapTarget(Gtk::Overlay& reader, std::function<void()> action);
    ~ReaderBackTapTarget();
    ReaderBackTapTarget(const ReaderBackTapTarget&) = delete;
    ReaderBackTapTarget& operator=(const ReaderBackTapTarget&) = delete;

    // The back button's frame in window coordinates, none until the reader knows it.
    void setBackButtonFrame(std::optional<GraphicsRect> frame);
    // Where the button sits in the overlay now.
    GraphicsRect targetRect() const;
    Gtk::Button& button() const { return *button_; }

private:
    static int childPosition(GtkOverlay* overlay, GtkWidget* child, void* allocation, ReaderBackTapTarget* self);
    static void overlayFinalized(void* self, GObject* overlay);

    GtkOverlay* overlay_;
    Gtk::Button* button_;
    std::function<void()> action_;
    std::optional<GraphicsRect> frame_;
    unsigned long positionID_ = 0;
};

}  // namespace quillary::page_turn
