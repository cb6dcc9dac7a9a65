#pragma once

// The finished mark of a book: the button that sets it, the green seal, and the seal's place on a
// cover's face.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>

#include <cairo.h>

#include "app/library_views/common/tag_flow.h"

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

class FinishBookButton : public Gtk::Button {
public:
    explicit FinishBookButton(FinishBookButtonModel model);

private:
    FinishBookButtonModel model_;
};

// The seal ("checkmark.seal.fill"): a white check on a green scalloped seal, `size` points wide,
// drawn with its top-left corner at (x, y).
void drawFinishedSeal(cairo_t* cr, double x, double y, double size);

// The seal drawn at a size that matches a font of `pointSize` points.
class FinishedSeal : public Gtk::DrawingArea {
public:
    explicit FinishedSeal(double pointSize);
    double sealSize() const { return sealSize_; }

protected:
    double sealSize_;
};

// The seal on a cover: small (11-point semibold) or regular (title-3 semibold), with a soft shadow
// (black at 0.25, radius 1, 0.5 points down); it takes no clicks and reads out as "Finished".
class CoverFinishedMark : public FinishedSeal {
public:
    explicit CoverFinishedMark(bool small);
    static constexpr double smallPointSize = 11;
    static constexpr double regularPointSize = 15;  // Adwaita's title-3
};

// Where a cover's finished mark goes: its centre `inset` points inside the face's bottom-right
// corner (2 for the small mark, 4 for the regular one); none without a published face or for a
// book that is not finished.
struct MarkPlacement {
    double centerX = 0;
    double centerY = 0;
    friend bool operator==(const MarkPlacement&, const MarkPlacement&) = default;
};
std::optional<MarkPlacement> finishedMarkPlacement(const std::optional<FlowFrame>& face, bool finished, bool small);

}  // namespace quillary::library_views
