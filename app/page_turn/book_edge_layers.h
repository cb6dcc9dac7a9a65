#pragma once

// The book edges a page-turn host draws above its pages: a hairline round the paper and, on
// either side, a block of page edges with its page lines. update() works out the three paths of
// a layout; the host draws them through a cairo node of its snapshot (appendTo), blocks first,
// then the lines, then the border on top. Main thread only.

#include <optional>

#include "app/page_turn/reader_thickness.h"
#include "platform/graphics/graphics_path.h"
#include "platform/graphics/graphics_types.h"

typedef struct _GdkSnapshot GdkSnapshot;
typedef GdkSnapshot GtkSnapshot;

namespace quillary {
class GraphicsContext;
}

namespace quillary::page_turn {

class BookEdgeLayers {
public:
    static constexpr double borderWidth = 0.5;
    static constexpr double lineWidth = 0.65;
    // The first page line lies this far into its block, the next ones this far apart.
    static constexpr double firstLineOffset = 0.5;
    static constexpr double lineSpacing = 1.5;
    static constexpr int maximumLinesPerBlock = 10'000;

    struct Colors {
        GraphicsColor blockFill;
        GraphicsColor pageLine;
        GraphicsColor border;
        static Colors forAppearance(bool dark);
        bool operator==(const Colors&) const = default;
    };

    // Hidden, with nothing drawn, until the first update with a layout.
    BookEdgeLayers() = default;

    // Without a layout the edges hide and keep their paths. With one they show, and the paths are
    // made anew in the coordinates of the host, whose origin is the layout's surface origin: the
    // border round the paper inset by a quarter point, each side's block (when it has one) in the
    // blocks path, and its page lines in the lines path, every 1.5 points from half a point in.
    // A layout whose paper is empty, negative or not finite draws nothing.
    void update(const std::optional<ReaderThickness::Layout>& layout, bool dark);

    bool isHidden() const { return hidden_; }
    const GraphicsPath& border() const { return border_; }
    const GraphicsPath& blocks() const { return blocks_; }
    const GraphicsPath& lines() const { return lines_; }
    const Colors& colors() const { return colors_; }

    // Draws the shown edges (nothing while hidden) in the host's coordinates.
    void draw(GraphicsContext& context) const;
    // Draws them into `snapshot` through one cairo node over the host's `width` × `height`;
    // nothing while hidden or over an empty host.
    void appendTo(GtkSnapshot* snapshot, double width, double height) const;

private:
    bool hidden_ = true;
    GraphicsPath border_;
    GraphicsPath blocks_;
    GraphicsPath lines_;
    Colors colors_ = Colors::forAppearance(false);
};

}  // namespace quillary::page_turn
