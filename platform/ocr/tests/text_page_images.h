#pragma once

// Page images for recognition tests and the benchmark: black lines of text set with pango on a
// white page, and where their ink lies.

#include <string>
#include <vector>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/page_image.h"
#include "platform/graphics/text_line.h"

namespace quillary::ocr_testing {

struct DrawnLine {
    std::string text;
    std::string language;  // "en" or "ja": picks the font
    double size = 40;      // em size in pixels
    GraphicsPoint origin;  // baseline start
};

struct DrawnPage {
    SharedPageImage image;
    std::vector<PixelRect> lineBoxes;  // ascent to descent over each line's advance
};

inline DrawnPage drawPage(int width, int height, const std::vector<DrawnLine>& lines) {
    DrawnPage page;
    page.image = PageImage::drawn(width, height, [&](GraphicsContext& context) {
        context.fillRect({0, 0, double(width), double(height)}, {1, 1, 1, 1});
        for (const DrawnLine& line : lines) {
            const TextLine set(line.text, {line.size, line.language, "sans-serif"});
            set.draw(context, line.origin, {0, 0, 0, 1});
            page.lineBoxes.push_back({int(line.origin.x), int(line.origin.y - set.ascent()), int(set.width() + 1),
                                      int(set.ascent() + set.descent() + 1)});
        }
    });
    return page;
}

}  // namespace quillary::ocr_testing
