#pragma once

// Word packages the tests build, and their rendered pages read back through poppler: each page's
// size and text, where a piece of text stands, and its pixels drawn at a point a pixel.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace quillary::document_import::word_documents {

inline constexpr const char* wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

struct DocxParts {
    std::string body;       // inside w:body
    std::string styles;     // inside w:styles; no part when empty
    std::string numbering;  // inside w:numbering; no part when empty
    // Files under word/ ("media/red.png"), each with the relationship id "rIdMedia<n>", n from 1.
    std::vector<std::pair<std::string, Bytes>> media;
};

// The package, stored without compression; the document root declares the prefixes w, r, wp,
// a, pic, v, o, mc and wps.
Bytes docxPackage(const DocxParts& parts);

// A paragraph of one run of text.
std::string docxParagraph(const std::string& text, const std::string& paragraphProperties = "",
                          const std::string& runProperties = "");

// A run holding a picture of the relationship `id` at `width` × `height` points: inline, or
// anchored (floating, placed where it is anchored).
std::string docxPictureRun(const std::string& id, double width, double height, bool anchored = false,
                           const std::string& description = "");

// A PNG of one colour.
Bytes solidPNG(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

struct PDFPage {
    double width = 0, height = 0;
    std::string text;  // as poppler extracts it
};

std::vector<PDFPage> pdfPages(const Bytes& pdf);

// Where `needle` starts on a page: the box of its first character, top-left origin; nothing when
// the page's text does not hold it.
struct TextBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<TextBox> textBox(const Bytes& pdf, int page, const std::string& needle);

// One page drawn on white at one pixel a point.
struct PagePixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // rows of premultiplied ARGB

    struct Pixel {
        std::uint8_t red = 0, green = 0, blue = 0;
    };
    Pixel at(int x, int y) const;
};
PagePixels pagePixels(const Bytes& pdf, int page);

// The box holding every pixel within `tolerance` of the colour; nothing when none is.
struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int count = 0;
};
std::optional<PixelBox> colorBox(const PagePixels& pixels, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                 int tolerance = 24);

}  // namespace quillary::document_import::word_documents
