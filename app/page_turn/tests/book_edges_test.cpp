// The book edges of a page-turn host (paths worked out, then drawn with cairo) and the page block
// of the cover flow, probed by its pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/page_turn/book_edge_layers.h"
#include "app/page_turn/page_block.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/image_surface.h"

namespace quillary::page_turn::book_edges_test {
namespace {

using Layout = ReaderThickness::Layout;

// The x of every vertical line of a lines path, each checked to run from `top` to `bottom`.
std::vector<double> lineXs(const GraphicsPath& path, double top, double bottom) {
    std::vector<double> xs;
    const auto& elements = path.elements();
    EXPECT_EQ(elements.size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
        const auto* move = std::get_if<GraphicsPath::Move>(&elements[i]);
        const auto* line = std::get_if<GraphicsPath::Line>(&elements[i + 1]);
        if (!move || !line) {
            ADD_FAILURE() << "element " << i << " is not a move and a line";
            continue;
        }
        EXPECT_EQ(move->point.x, line->point.x);
        EXPECT_EQ(move->point.y, top);
        EXPECT_EQ(line->point.y, bottom);
        xs.push_back(move->point.x);
    }
    return xs;
}

GraphicsPath rectanglePath(const GraphicsRect& rect) {
    GraphicsPath path;
    path.addRectangle(rect);
    return path;
}

// A layout whose paper stands at x 40, y 10 of its surface, which stands at (100, 50).
Layout edgesTestLayout(double left, double right) {
    return Layout{{100, 50, 300, 200}, {140, 60, 200, 150}, left, right, std::nullopt};
}

TEST(BookEdgeLayersTest, BlockWidthsDecideTheRectanglesAndLines) {
    struct Case {
        double width;
        std::vector<double> lines;  // offsets into the block
    };
    const Case cases[] = {
        {0.9, {}}, {1, {0.5}}, {1.5, {0.5}}, {3, {0.5, 2}}, {10, {0.5, 2, 3.5, 5, 6.5, 8, 9.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        BookEdgeLayers edges;
        edges.update(edgesTestLayout(c.width, 0), false);
        EXPECT_FALSE(edges.isHidden());
        const GraphicsRect block{40 - c.width, 10, c.width, 150};
        EXPECT_EQ(edges.blocks(), c.lines.empty() ? GraphicsPath() : rectanglePath(block));
        std::vector<double> expected;
        for (double offset : c.lines) expected.push_back(block.x + offset);
        EXPECT_EQ(lineXs(edges.lines(), 10, 160), expected);
    }
}

TEST(BookEdgeLayersTest, BothSidesShareTheTwoPathsAndTheBorderIsInsetByAQuarterPoint) {
    BookEdgeLayers edges;
    edges.update(edgesTestLayout(3, 1), true);
    GraphicsPath blocks;
    blocks.addRectangle({37, 10, 3, 150});
    blocks.addRectangle({240, 10, 1, 150});
    EXPECT_EQ(edges.blocks(), blocks);
    EXPECT_EQ(lineXs(edges.lines(), 10, 160), (std::vector<double>{37.5, 39, 240.5}));
    EXPECT_EQ(edges.border(), rectanglePath({40.25, 10.25, 199.5, 149.5}));
    EXPECT_EQ(edges.colors(), BookEdgeLayers::Colors::forAppearance(true));
    EXPECT_EQ(edges.colors().blockFill, (GraphicsColor{0.74, 0.74, 0.74, 1}));
    EXPECT_EQ(BookEdgeLayers::Colors::forAppearance(false).blockFill, (GraphicsColor{0.97, 0.96, 0.93, 1}));
    EXPECT_EQ(BookEdgeLayers::Colors::forAppearance(false).pageLine, (GraphicsColor{0, 0, 0, 0.2}));
    EXPECT_EQ(edges.colors().pageLine, (GraphicsColor{0, 0, 0, 0.28}));
    EXPECT_EQ(edges.colors().border, (GraphicsColor{0, 0, 0, 0.1}));
}

TEST(BookEdgeLayersTest, AnUpdateWithoutALayoutHidesAndALaterOneShowsFreshPaths) {
    BookEdgeLayers edges;
    EXPECT_TRUE(edges.isHidden());
    edges.update(edgesTestLayout(10, 10), false);
    const GraphicsPath before = edges.lines();
    edges.update(std::nullopt, true);
    EXPECT_TRUE(edges.isHidden());
    EXPECT_EQ(edges.lines(), before);  // kept, hidden
    EXPECT_EQ(edges.colors(), BookEdgeLayers::Colors::forAppearance(false));
    edges.update(edgesTestLayout(1, 0), true);
    EXPECT_FALSE(edges.isHidden());
    EXPECT_EQ(lineXs(edges.lines(), 10, 160), (std::vector<double>{39.5}));
    EXPECT_EQ(edges.blocks(), rectanglePath({39, 10, 1, 150}));
    EXPECT_EQ(edges.colors(), BookEdgeLayers::Colors::forAppearance(true));
}

TEST(BookEdgeLayersTest, PaperThatIsEmptyNegativeOrNotFiniteDrawsNothing) {
    for (const GraphicsRect& paper : {GraphicsRect{140, 60, 0, 150}, GraphicsRect{140, 60, 200, -1},
                                      GraphicsRect{140, NAN, 200, 150}, GraphicsRect{140, 60, INFINITY, 150}}) {
        BookEdgeLayers edges;
        edges.update(edgesTestLayout(10, 10), false);
        Layout layout = edgesTestLayout(10, 10);
        layout.paper = paper;
        edges.update(layout, false);
        EXPECT_FALSE(edges.isHidden());
        EXPECT_TRUE(edges.blocks().isEmpty());
        EXPECT_TRUE(edges.lines().isEmpty());
        EXPECT_TRUE(edges.border().isEmpty());
    }
    // A block wider than any screen gets its lines up to the bound, not one per 1.5 points.
    BookEdgeLayers wide;
    wide.update(edgesTestLayout(1e12, 0), false);
    EXPECT_EQ(wide.lines().elements().size(), 2u * BookEdgeLayers::maximumLinesPerBlock);
}

TEST(BookEdgeLayersTest, DrawsTheBlocksLinesAndBorderAndNothingWhileHidden) {
    // Ten pixels to the point.
    ImageSurface surface(600, 400);
    GraphicsContext context(surface);
    context.scale(10, 10);
    BookEdgeLayers edges;
    // Paper at x 20…50, a 10-point block on its left: lines at 10.5, 12 … 19.5.
    const Layout layout{{0, 0, 60, 40}, {20, 5, 30, 30}, 10, 0, std::nullopt};
    edges.update(layout, false);
    edges.update(std::nullopt, false);
    edges.draw(context);
    EXPECT_EQ(surface.pixel(150, 200).alpha, 0);
    edges.update(layout, false);
    edges.draw(context);
    context.checkStatus();
    // Between two lines the block's fill shows, opaque paper colour.
    const ImageSurface::Pixel fill = surface.pixel(112, 200);
    EXPECT_EQ(fill.alpha, 255);
    EXPECT_NEAR(fill.red, 0.97 * 255, 1);
    EXPECT_NEAR(fill.blue, 0.93 * 255, 1);
    // On a line it is darker: black at 0.2 over the fill.
    EXPECT_NEAR(surface.pixel(120, 200).red, 0.8 * 0.97 * 255, 2);
    // Outside the block nothing is drawn, inside the paper only its border (at 20.25).
    EXPECT_EQ(surface.pixel(50, 200).alpha, 0);
    EXPECT_EQ(surface.pixel(350, 200).alpha, 0);
    EXPECT_NEAR(surface.pixel(202, 200).alpha, 0.1 * 255, 2);
}

// ---- The page block ---------------------------------------------------------------------------

// Columns of a block drawn 10 pixels to the point, one pixel row down its middle.
std::vector<ImageSurface::Pixel> pageBlockColumns(double width, HorizontalEdge outerEdge, bool dark) {
    constexpr double scale = 10;
    ImageSurface surface(static_cast<int>(std::ceil(width * scale)), 40);
    GraphicsContext context(surface);
    context.scale(scale, scale);
    drawPageBlock(context, width, 4, outerEdge, dark);
    context.checkStatus();
    std::vector<ImageSurface::Pixel> columns;
    for (int x = 0; x < surface.width(); ++x) columns.push_back(surface.pixel(x, 20));
    return columns;
}

TEST(PageBlockTest, BelowThreePointsOnlyFillShadeAndOuterLineShow) {
    const std::vector<ImageSurface::Pixel> narrow = pageBlockColumns(2.9, HorizontalEdge::trailing, false);
    ASSERT_EQ(narrow.size(), 29u);
    // Opaque everywhere; the clear end of the shade is the fill colour itself.
    for (const auto& pixel : narrow) EXPECT_EQ(pixel.alpha, 255);
    EXPECT_NEAR(narrow[0].red, 0.97 * 255, 1);
    EXPECT_NEAR(narrow[0].green, 0.96 * 255, 1);
    EXPECT_NEAR(narrow[0].blue, 0.93 * 255, 1);
    // The shade darkens steadily towards the outer edge: no page line breaks it…
    for (int x = 1; x < 22; ++x) EXPECT_LE(narrow[x].red, narrow[x - 1].red) << x;
    EXPECT_LT(narrow[21].red, narrow[0].red);
    // …and the outer line (at 2.65, 0.65 wide) is darker still.
    EXPECT_LT(narrow[27].red + 10, narrow[21].red);
}

TEST(PageBlockTest, AtThreePointsOnePageLineStandsAtOneAndAHalf) {
    const std::vector<ImageSurface::Pixel> block = pageBlockColumns(3, HorizontalEdge::trailing, false);
    ASSERT_EQ(block.size(), 30u);
    // The shade alone makes x 20 darker than x 15; the page line at 15 turns that round.
    EXPECT_LT(block[15].red + 10, block[20].red);
    EXPECT_LT(block[15].red + 10, block[10].red);
    // No second line at 3 (which is not short of 2.5): the columns after the first line's reach
    // darken only with the shade until the outer line.
    for (int x = 20; x < 24; ++x) EXPECT_LE(block[x].red, block[x - 1].red) << x;
}

TEST(PageBlockTest, TheLeadingEdgeMirrorsTheShadeAndTheOuterLineAndDarkHasItsFill) {
    const auto trailing = pageBlockColumns(2.9, HorizontalEdge::trailing, true);
    const auto leading = pageBlockColumns(2.9, HorizontalEdge::leading, true);
    // Dark fill at the clear end: grey 0.74.
    EXPECT_NEAR(trailing[0].red, 0.74 * 255, 1);
    EXPECT_NEAR(leading[28].green, 0.74 * 255, 1);
    for (int x = 0; x < 29; ++x) EXPECT_NEAR(leading[x].red, trailing[28 - x].red, 2) << x;
    // The dark outer line is stronger than the light one.
    const auto light = pageBlockColumns(2.9, HorizontalEdge::trailing, false);
    EXPECT_LT(static_cast<double>(trailing[27].red) / trailing[20].red,
              static_cast<double>(light[27].red) / light[20].red);
}

TEST(PageBlockTest, AnEmptyNegativeOrNotFiniteCanvasDrawsNothing) {
    ImageSurface surface(10, 10);
    GraphicsContext context(surface);
    const double notANumber = std::nan("");
    const double infinite = std::numeric_limits<double>::infinity();
    const std::pair<double, double> canvases[] = {{0, 4}, {-3, 4}, {3, -1}, {notANumber, 4}, {3, infinite}};
    for (const auto& [width, height] : canvases) drawPageBlock(context, width, height, HorizontalEdge::trailing, false);
    context.checkStatus();
    for (int x = 0; x < 10; ++x) EXPECT_EQ(surface.pixel(x, 2).alpha, 0);
}

}  // namespace
}  // namespace quillary::page_turn::book_edges_test
