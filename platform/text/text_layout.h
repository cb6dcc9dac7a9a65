#pragma once

// Laying out attributed text in a frame of a given width, and drawing it with cairo.
//
// Pango 1.50 shapes (HarfBuzz), orders bidirectional runs and breaks each paragraph into lines
// (UAX #14, an overlong word breaking between clusters); we place the lines ourselves, because
// pango can neither give one line of a paragraph its own spacing nor put the extra of a taller
// line above its baseline. Metrics are unhinted and glyph positions unrounded, so what is measured
// is what is drawn. Lengths are points (cairo user units at 72 per inch).
//
// Paragraphs end at LF, CR LF, CR and U+2029; the break belongs to the paragraph's last line.
// A paragraph's first character gives its alignment, wrapping, indents, tab stops and spacing; its
// lines are as wide as the frame minus the head indent of each and the tail indent (a first line
// starting left of the others hangs). Clipped paragraphs ("wrap" off) break only at U+2028 and
// keep their lines whole, aligned within the frame width. Tab stops lie where the paragraph
// style puts them, then every 28 pt (or its default interval) from the frame's left edge.
// Justified paragraphs justify all lines but their last.
//
// The line model. For each line, over its glyph runs and its trailing break (counted with the
// break's own font):
//   ascent  A = the largest hhea ascent,  descent D = the largest hhea descent,
//   leading L = the largest hhea line gap,                       (typographic values)
//   (an object box counts its ascent and descent in A and D, beside its run's font)
//   height  H = A + D, times the line height multiple when there is one, then raised to the
//               minimum and lowered to the maximum line height where those are set;
//   the extra H − (A + D) lies above the baseline.
// A line's box runs from its top to baseline + D + L + adjustment, where the next line's top is
// (so points spacing p, set as minimum and maximum p with an adjustment of −L, pitches at exactly
// p). The multiple, minimum, maximum and adjustment come from the paragraph style at the line's
// first character, so a style set on one line's range moves that line only.
// Spacing: a paragraph's spacing before lies above its first line, the first paragraph's
// included; its spacing after lies below its last line, except after the text's last paragraph
// (nothing follows it, so it does not lengthen the text). A final paragraph that is empty (the
// text ends with a paragraph break) makes no line.
//
// Fonts: a run's font goes to pango as the description of its face (family, weight, slant, width,
// absolute size); pango reads the same fontconfig configuration as the catalog and so loads that
// face. Should it load another, or fall back for characters the face lacks, the glyph run carries
// pango's face, used for metrics and drawing alike. Runs without a font take the catalog's
// user-interface font at 12 pt.
//
// A layout belongs to the thread that made it (pango objects are not shared between threads).
// Nothing here throws but std::bad_alloc.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text/attributed_text.h"
#include "platform/text/font_catalog.h"

typedef struct _cairo cairo_t;

namespace quillary {

struct TextGlyphRun {
    std::size_t start = 0;  // UTF-16 range in the text
    std::size_t length = 0;
    // The face the glyphs are drawn with; absent only when no face could be loaded at all.
    std::optional<Font> font;
    bool rightToLeft = false;
    bool isLineBreak = false;  // the paragraph break at the end of a line, which draws nothing
};

// Where a line sets an object box (TextAttributes::object).
struct TextObjectPlacement {
    std::size_t index = 0;  // of its character in the text, UTF-16
    double x = 0;           // left edge, from the frame's left
    double width = 0;
    double ascent = 0;  // above the line's baseline
    double descent = 0;
};

struct TextLayoutLine {
    std::size_t start = 0;  // UTF-16 range, the paragraph break included
    std::size_t length = 0;
    double x = 0;         // left edge of the line's glyphs, from the frame's left
    double width = 0;     // typographic width of the glyphs
    double baseline = 0;  // down from the frame's top
    double ascent = 0;    // typographic, as in the line model
    double descent = 0;
    double leading = 0;
    double top = 0;  // the line's box
    double bottom = 0;
    std::vector<TextGlyphRun> runs;            // in visual order, the break last
    std::vector<TextObjectPlacement> objects;  // in visual order
};

struct TextLayoutSize {
    double width = 0;
    double height = 0;
};

class TextLayout {
public:
    // Lays `text` out in a frame `width` points wide (values that are not positive and finite
    // count as 1; widths are capped at 1,000,000).
    TextLayout(const AttributedText& text, double width, const FontCatalog& catalog = FontCatalog::shared());
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;

    // Lays the text out again after its paragraph styles changed (same width and catalog). A
    // paragraph whose characters, character attributes, alignment, wrapping and indents are as
    // before keeps its shaping and line breaks; only the placement of lines is computed again.
    void update(const AttributedText& text);

    const std::vector<TextLayoutLine>& lines() const { return lines_; }

    // The size the text needs: the widest line measured from the frame's left as if every line
    // were left-aligned (its head indent plus its width), and the bottom of the last line's box.
    // Laid out again at that width, the text breaks into the same lines.
    TextLayoutSize suggestedSize() const { return suggested_; }

    // Draws every line with the frame's top-left corner at (x, y).
    void draw(cairo_t* context, double x, double y) const;
    // Draws one line with its left edge at x and its baseline at y.
    void drawLine(cairo_t* context, std::size_t line, double x, double y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<TextLayoutLine> lines_;
    TextLayoutSize suggested_;
};

}  // namespace quillary
