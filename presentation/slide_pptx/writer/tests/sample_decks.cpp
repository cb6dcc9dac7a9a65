/*
 * Builds complete presentations in memory, each centred on one area such as text, shapes,
 * pictures, tables, notes, groups or hidden slides, without reading any package. Small helpers
 * make styles, text boxes and filled shapes, the deck functions arrange these on slides, and
 * deck() wraps the slides with a shared page size, metadata and theme. The number that closes each
 * sample equals its count of slides that are not hidden. sampleDecks() gathers the samples into
 * one list.
 */
#include "presentation/slide_pptx/writer/tests/sample_decks.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "presentation/slide_pptx/writer/model_validation.h"

namespace quillary::slides::writer_test {

namespace {

// Supplies the twelve theme colour slots as six hex digits without a leading '#'. The decks below
// refer to accent1 to accent5 by name, so those entries must stay when the table is changed.
Theme sampleTheme() {
    Theme theme;
    theme.name = "Sample";
    theme.titleFont.family = "DejaVu Sans";
    theme.bodyFont.family = "DejaVu Sans";
    const std::pair<std::string_view, std::string_view> colors[] = {
        {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "1F2A44"},     {"lt2", "E7E6E6"},
        {"accent1", "2364AA"}, {"accent2", "3DA5D9"}, {"accent3", "73BFB8"}, {"accent4", "FEC601"},
        {"accent5", "EA7317"}, {"accent6", "8E5572"}, {"hlink", "0563C1"},   {"folHlink", "954F72"},
    };
    for (const auto& [name, value] : colors) theme.colors[std::string(name)] = std::string(value);
    return theme;
}

// Leaving out the bold argument keeps it unset, which is not the same as false: unset states
// nothing, while false switches bold off explicitly.
TextStyle sized(double points, std::optional<bool> bold = std::nullopt) {
    TextStyle style;
    style.font.size = points;
    style.bold = bold;
    return style;
}

// The three empty optionals leave the box without geometry, fill or stroke. The text box flag is
// set afterwards and is what separates this element from an ordinary shape of the same kind.
Element textBox(std::string id, std::string text, Rect frame, TextStyle style) {
    Element element(std::move(id), "", ElementKind::shape, frame, std::nullopt, std::nullopt, std::nullopt,
                    TextBody::fromText(text, style));
    element.isTextBox = true;
    return element;
}

// The id is fixed, so a slide can take only one of these without a duplicate. The frame leaves 40
// points on either side of a 960-point page.
Element title(std::string text) { return textBox("title", std::move(text), Rect{40, 24, 880, 60}, sized(36, true)); }

Element shape(std::string id, std::string preset, Rect frame, Fill fill, std::optional<Stroke> stroke = std::nullopt,
              std::string text = "") {
    Element element(std::move(id), "", ElementKind::shape, frame, ShapeGeometry(std::move(preset)), std::move(fill),
                    std::move(stroke));
    // An empty string leaves the element with no text body at all, instead of an empty one. Other
    // text is set at 18 points, centred in both directions.
    if (!text.empty())
        element.text =
            TextBody::fromText(text, sized(18), TextAlignment::center, std::nullopt, VerticalAlignment::center);
    return element;
}

// A PNG of `width` × `height` pixels: a diagonal blend of two colours with a white ring.
Bytes gradientPNG(std::uint32_t width, std::uint32_t height) {
    // PNG stores integers with the most significant byte first, so the shift runs from 24 down to
    // 0: a width of 160 is written as 00 00 00 A0.
    const auto put32 = [](Bytes& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    // A PNG chunk is length, type, data and checksum. The length counts the data alone while the
    // CRC covers type and data, which is why those two are joined in one buffer before the
    // checksum is taken.
    const auto chunk = [&](Bytes& out, std::string_view type, const Bytes& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        Bytes body(type.begin(), type.end());
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Every row starts with its own filter byte, so a 160 × 120 image takes 120 × (1 + 160 ×
        // 3) = 57720 raw bytes.
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < width; ++x) {
            const double t = static_cast<double>(x + y) / static_cast<double>(width + height);
            // Dividing by 2.0 makes the subtraction floating point. In unsigned arithmetic, pixels
            // left of or above the centre would wrap to huge values.
            const double dx = x - width / 2.0;
            const double dy = y - height / 2.0;
            const double radius = std::sqrt(dx * dx + dy * dy);
            // The ring's radius is a third of the height, 40 pixels for a height of 120, and
            // pixels less than 3 away from it on either side are white.
            const bool ring = std::abs(radius - height / 3.0) < 3;
            // t starts at 0 and stays below 1, so red runs from 35 towards 235, green from 100
            // towards 160 and blue from 170 down towards 50. All of them fit in a byte.
            raw.push_back(ring ? 255 : static_cast<std::uint8_t>(35 + t * 200));
            raw.push_back(ring ? 255 : static_cast<std::uint8_t>(100 + t * 60));
            raw.push_back(ring ? 255 : static_cast<std::uint8_t>(170 - t * 120));
        }
    }
    // compressBound gives the largest size the output can need. compress then overwrites size with
    // the length really used, and the resize cuts off the unused tail, which must not end up in
    // the IDAT chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes compressed(size);
    compress(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    compressed.resize(size);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, width);
    put32(header, height);
    // Together with width and height these five bytes make the 13 that IHDR requires. The three
    // zeros select the standard compression and filter methods and no interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", {});
    return png;
}

// Every sample shares this 960 by 540 page, which the frames in the decks are laid out for.
Presentation deck(std::vector<Slide> slides, std::string titleText) {
    Metadata metadata;
    metadata.title = std::move(titleText);
    metadata.creator = "Quillary tests";
    return Presentation(960, 540, std::move(slides), std::move(metadata), sampleTheme());
}

SampleDeck textDeck() {
    Element body("body", "", ElementKind::shape, Rect{60, 110, 840, 380});
    body.isTextBox = true;
    TextBody text;
    const std::pair<std::string, std::int64_t> lines[] = {
        {"First point", 0}, {"A detail of the first point", 1}, {"Second point", 0}, {"Third point", 0}};
    for (const auto& [line, level] : lines) {
        ParagraphStyle style;
        style.level = level;
        style.bullet = Bullet::character("•");
        // Each level moves the text 30 points to the right: level 0 starts at 24 and level 1 at
        // 54. The indent of -18 pulls the first line back, so the bullets hang at 6 and 36.
        style.leftMargin = 24.0 + 30.0 * static_cast<double>(level);
        style.indent = -18;
        style.spaceAfter = 6;
        text.paragraphs.push_back(Paragraph::fromText(line, sized(level == 0 ? 28 : 22), style));
    }
    Paragraph mixed;
    TextStyle bold = sized(24, true);
    TextStyle italic = sized(24);
    italic.italic = true;
    italic.color = Color::theme("accent5");
    TextStyle linked = sized(24);
    linked.underline = true;
    // One paragraph with three differently styled runs. The last has an ampersand in both its text
    // and its link target, which XML needs escaped, along with characters outside ASCII.
    mixed.runs = {TextRun{"Bold, ", bold, std::nullopt, std::nullopt},
                  TextRun{"italic in colour, ", italic, std::nullopt, std::nullopt},
                  TextRun{"a link & 日本語", linked, Link::external("https://example.com/?a=1&b=2"), std::nullopt}};
    text.paragraphs.push_back(mixed);
    body.text = text;
    Slide slide("256", "Text", {title("Text and bullets"), body});
    return {"text", deck({slide}, "Text"), 1};
}

SampleDeck shapesDeck() {
    Stroke outline;
    outline.color = Color::rgb("1F2A44");
    outline.width = 3;
    // Copied after colour and width are set, so the connector's line differs from the outline only
    // in its dash and arrowhead.
    Stroke dashed = outline;
    dashed.dash = StrokeDash::dash;
    dashed.endArrow = Arrowhead::triangle;
    // A height of 0 makes the line exactly horizontal, from x 120 to x 820 at y 420.
    Element connector("line", "Arrow", ElementKind::connector, Rect{120, 420, 700, 0},
                      ShapeGeometry("straightConnector1"), std::nullopt, dashed);
    Element rotated = shape("star", "star5", Rect{700, 120, 160, 160}, Fill::solid(Color::theme("accent4")), outline);
    rotated.rotation = 20;
    // The shapes cover the combinations of fill and outline: both, fill alone, and outline alone
    // with an explicit "none" fill. The arrow and the star carry no text.
    Slide slide(
        "256", "Shapes",
        {title("Preset shapes"),
         shape("rect", "rect", Rect{60, 120, 180, 120}, Fill::solid(Color::theme("accent1")), outline, "Rectangle"),
         shape("ellipse", "ellipse", Rect{270, 120, 180, 120}, Fill::solid(Color::rgb("EA7317")), std::nullopt,
               "Ellipse"),
         shape("arrow", "rightArrow", Rect{480, 140, 180, 80}, Fill::solid(Color::theme("accent3"))), rotated,
         shape("outline", "roundRect", Rect{60, 280, 300, 100}, Fill::none(), outline, "No fill"), connector});
    slide.background = Fill::solid(Color::rgb("F4F1EA"));
    return {"shapes", deck({slide}, "Shapes"), 1};
}

SampleDeck pictureDeck() {
    // The 400 × 300 frame has the same 4:3 proportions as the 160 × 120 image, so the ring stays
    // round.
    Element picture("picture", "Blend", ElementKind::image, Rect{280, 110, 400, 300});
    picture.image = Image::fromData(gradientPNG(160, 120), "image/png", "A blue and orange blend with a white ring");
    Slide slide("256", "Picture", {title("A picture"), picture});
    return {"picture", deck({slide}, "Picture"), 1};
}

SampleDeck tableDeck() {
    Table table;
    // The widths add up to 560 and the heights to 148, the size of the frame further down. Change
    // them together, or the grid and its frame disagree.
    table.columnWidths = {240, 160, 160};
    table.rowHeights = {40, 36, 36, 36};
    const char* cells[4][3] = {
        {"Quarter", "Revenue", "Growth"}, {"Q1", "120", "4 %"}, {"Q2", "135", "12 %"}, {"Q3", "150", "11 %"}};
    Stroke border;
    border.color = Color::rgb("808080");
    for (int row = 0; row < 4; ++row) {
        table.rows.emplace_back();
        for (int column = 0; column < 3; ++column) {
            const bool header = row == 0;
            table.rows.back().push_back(
                TableCell::fromText(cells[row][column], sized(18, header),
                                    header ? std::optional<Fill>(Fill::solid(Color::theme("accent2"))) : std::nullopt,
                                    border, Insets{4, 8, 4, 8}, 1, 1, false));
        }
    }
    Element frame("table", "Figures", ElementKind::table, Rect{200, 130, 560, 148});
    frame.table = table;
    Slide slide("256", "Table", {title("A table"), frame});
    return {"table", deck({slide}, "Table"), 1};
}

SampleDeck notesDeck() {
    Slide first("256", "First", {title("Slide with notes")},
                TextBody::fromText("Speaker notes of the first slide.\nA second line.", TextStyle{}));
    Slide second("257", "Second", {title("Another slide with notes")},
                 TextBody::fromText("Notes of the second slide.", TextStyle{}));
    return {"notes", deck({first, second}, "Notes"), 2};
}

SampleDeck groupDeck() {
    Element group("group", "Badge", ElementKind::group, Rect{280, 140, 400, 240});
    // The children use a 200 × 120 coordinate space shown in a 400 × 240 frame, so everything
    // doubles. The dot at (20, 30) with size 60 lands at (280 + 40, 140 + 60) = (320, 200) with
    // size 120.
    group.childFrame = Rect{0, 0, 200, 120};
    group.children = {shape("back", "roundRect", Rect{0, 0, 200, 120}, Fill::solid(Color::theme("accent1"))),
                      shape("dot", "ellipse", Rect{20, 30, 60, 60}, Fill::solid(Color::theme("accent4"))),
                      textBox("label", "Group", Rect{90, 40, 100, 40}, sized(20, true))};
    Slide slide("256", "Group", {title("A group scaled twice"), group});
    return {"group", deck({slide}, "Group"), 1};
}

SampleDeck hiddenDeck() {
    Slide shown("256", "Shown", {title("This slide is shown")});
    Slide hidden("257", "Hidden", {title("This slide is hidden")});
    // The hidden slide lies between two shown ones, so skipping it must not lose the slide after
    // it. The deck has three slides, but its number is 2.
    hidden.isHidden = true;
    Slide last("258", "Last", {title("The last slide")});
    return {"hidden", deck({shown, hidden, last}, "Hidden slide"), 2};
}

}  // namespace

// Each call builds all the decks anew, so a caller may change its copies without affecting
// another's.
std::vector<SampleDeck> sampleDecks() {
    return {textDeck(), shapesDeck(), pictureDeck(), tableDeck(), notesDeck(), groupDeck(), hiddenDeck()};
}

}  // namespace quillary::slides::writer_test
