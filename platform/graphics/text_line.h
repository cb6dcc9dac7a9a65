#pragma once

// One line of plain text set with pango in the user-interface font of a language: the labels of
// charts and placeholders. The line is never wrapped or shortened; line breaks in the text show
// as glyphs. Widths are typographic (the advance of the line), unhinted, so that centring does
// not depend on the surface the line is later drawn on.

#include <memory>
#include <string>
#include <string_view>

#include "platform/graphics/graphics_types.h"

namespace quillary {

class GraphicsContext;

struct TextLineStyle {
    double size = 12;           // em size in user-space units (points)
    std::string language = "";  // a language tag such as "ja"; guides the choice of font
    std::string family = "sans-serif";
};

class TextLine {
public:
    // Invalid UTF-8 in `text` reads as U+FFFD. Throws std::bad_alloc only.
    TextLine(std::string_view text, const TextLineStyle& style);
    ~TextLine();
    TextLine(TextLine&&) noexcept;
    TextLine& operator=(TextLine&&) noexcept;

    // The line's advance width, ascent and descent, in user-space units.
    double width() const { return width_; }
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }

    // Draws the line with its baseline starting at `origin`. A colour with a NaN component draws
    // nothing.
    void draw(GraphicsContext& context, GraphicsPoint origin, const GraphicsColor& color) const;

private:
    struct Layout;
    std::unique_ptr<Layout> layout_;
    double width_ = 0;
    double ascent_ = 0;
    double descent_ = 0;
};

}  // namespace quillary
