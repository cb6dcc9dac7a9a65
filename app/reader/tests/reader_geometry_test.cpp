#include <gtest/gtest.h>

#include <map>

#include "app/reader/reader_geometry.h"

namespace quillary::reader {
namespace {

constexpr double tolerance = 1e-9;

// A PDF-held book whose pages have the given sizes.
ReaderGeometry geometryWithPages(std::vector<PageSize> sizes, bool usesSpread = true) {
    ReaderGeometry geometry;
    geometry.usesSpread = usesSpread;
    geometry.documentPageCount = static_cast<std::int64_t>(sizes.size());
    geometry.shownPageCount = geometry.documentPageCount.value();
    geometry.bookPageCount = geometry.shownPageCount;
    geometry.pageSize = [sizes](std::int64_t index) -> std::optional<PageSize> {
        if (index < 0 || index >= static_cast<std::int64_t>(sizes.size())) return std::nullopt;
        return sizes[static_cast<std::size_t>(index)];
    };
    if (!sizes.empty()) geometry.pdfPageAspect = sizes[0].width / sizes[0].height;
    return geometry;
}

void expectRect(const GraphicsRect& rect, double x, double y, double width, double height) {
    EXPECT_NEAR(rect.x, x, tolerance);
    EXPECT_NEAR(rect.y, y, tolerance);
    EXPECT_NEAR(rect.width, width, tolerance);
    EXPECT_NEAR(rect.height, height, tolerance);
}

TEST(ReaderGeometry, SpreadsFollowTheHeightRule) {
    ReaderGeometry geometry;
    geometry.pdfPageAspect = 0.7;
    const std::vector<std::pair<double, bool>> cases = {{1000, true}, {800, true}, {760, false}, {700, false}};
    for (const auto& [width, spread] : cases) EXPECT_EQ(geometry.pdfUsesSpread({width, 700}), spread) << width;
    geometry.usesSpread = false;
    EXPECT_FALSE(geometry.pdfUsesSpread({1000, 700}));

    // Landscape pages never pair; scroll mode never uses a spread.
    ReaderGeometry landscape;
    for (double aspect : {1.0, 1.2})
        for (double width : {1000.0, 3000.0}) {
            landscape.pdfPageAspect = aspect;
            EXPECT_FALSE(landscape.pdfUsesSpread({width, 700}));
        }
    geometry.usesSpread = true;
    geometry.pdfSize = {1000, 700};
    EXPECT_TRUE(geometry.effectiveSpread());
    geometry.displayMode = catalog::ReadingDisplayMode::scroll;
    EXPECT_FALSE(geometry.effectiveSpread());
}

TEST(ReaderGeometry, TheEdgeFractionGrowsToThreeHundredPages) {
    EXPECT_EQ(ReaderGeometry::edgeFraction(1), 0);
    EXPECT_NEAR(ReaderGeometry::edgeFraction(2), 0.006 + 0.03 / 299, tolerance);
    EXPECT_NEAR(ReaderGeometry::edgeFraction(300), 0.036, tolerance);
    EXPECT_NEAR(ReaderGeometry::edgeFraction(5000), 0.036, tolerance);

    // A one-page book has no block; 300 and 5,000 pages make the same block.
    ReaderGeometry one = geometryWithPages({{350, 700}}, false);
    auto layout = one.pdfBookLayout(0, {1000, 700});
    EXPECT_EQ(layout.left, 0);
    EXPECT_EQ(layout.right, 0);
    expectRect(layout.surface, 0, 0, 1000, 700);
    std::vector<GraphicsRect> surfaces;
    for (std::int64_t count : {300, 5000}) {
        ReaderGeometry book =
            geometryWithPages(std::vector<PageSize>(static_cast<std::size_t>(count), {350, 700}), false);
        surfaces.push_back(book.pdfBookLayout(0, {1000, 700}).surface);
    }
    expectRect(surfaces[1], surfaces[0].x, surfaces[0].y, surfaces[0].width, surfaces[0].height);
    EXPECT_NEAR(1000 - surfaces[0].width, 0.036 * 700, tolerance);
}

TEST(ReaderGeometry, ASinglePageShowsOnlyThePagesAfterIt) {
    ReaderGeometry book = geometryWithPages(std::vector<PageSize>(10, {350, 700}), false);
    const double e = 0.006 + 0.03 * 9.0 / 299.0;
    const double k = e * 700;  // 1000 / (0.5 + e) is wider than the height allows
    auto first = book.pdfBookLayout(0, {1000, 700});
    expectRect(first.surface, 0, 0, 1000 - k, 700);
    expectRect(first.paper, (1000 - k - 350) / 2, 0, 350, 700);
    EXPECT_EQ(first.left, 0);
    EXPECT_NEAR(first.right, 9 * k / 10, tolerance);
    EXPECT_FALSE(first.gutter);

    auto last = book.pdfBookLayout(9, {1000, 700});
    EXPECT_EQ(last.left, 0);
    EXPECT_EQ(last.right, 0);

    // Right to left: the room and the block go to the left.
    book.direction = catalog::ReadingDirection::rightToLeft;
    auto mirrored = book.pdfBookLayout(0, {1000, 700});
    expectRect(mirrored.surface, k, 0, 1000 - k, 700);
    EXPECT_NEAR(mirrored.left, 9 * k / 10, tolerance);
    EXPECT_EQ(mirrored.right, 0);
}

TEST(ReaderGeometry, AThinBlockIsDrawnAtLeastOneAndAHalfPointsButNeverWiderThanTheRoom) {
    ReaderGeometry book = geometryWithPages(std::vector<PageSize>(10, {350, 700}), false);
    const double k = (0.006 + 0.03 * 9.0 / 299.0) * 700;
    EXPECT_LT(k / 10, 1.5);
    EXPECT_NEAR(book.pdfBookLayout(8, {1000, 700}).right, 1.5, tolerance);

    // Two pages in a short area: k = e × 100, about 0.61, below the minimum, drawn whole.
    ReaderGeometry small = geometryWithPages({{50, 100}, {50, 100}}, false);
    EXPECT_NEAR(small.pdfBookLayout(0, {1000, 100}).right, ReaderGeometry::edgeFraction(2) * 100, tolerance);
}

TEST(ReaderGeometry, TheCoverSitsInTheRightHalfOfASpread) {
    ReaderGeometry book = geometryWithPages(std::vector<PageSize>(10, {350, 700}));
    const double k = (0.006 + 0.03 * 9.0 / 299.0) * 700;
    auto cover = book.pdfBookLayout(0, {1400, 700});
    EXPECT_EQ(book.pdfPagesShown(0, {1400, 700}), (std::vector<std::int64_t>{0}));
    expectRect(cover.surface, k, 0, 1400 - 2 * k, 700);
    expectRect(cover.paper, 700, 0, 350, 700);
    EXPECT_EQ(cover.left, 0);
    EXPECT_NEAR(cover.right, 9 * k / 10, tolerance);
    EXPECT_FALSE(cover.gutter);

    // Right to left, a later lone page sits on the right too; the cover on the left.
    book.direction = catalog::ReadingDirection::rightToLeft;
    auto rtlCover = book.pdfBookLayout(0, {1400, 700});
    expectRect(rtlCover.paper, 350, 0, 350, 700);
    EXPECT_EQ(rtlCover.right, 0);
}

TEST(ReaderGeometry, TheGutterFollowsThePageWidths) {
    ReaderGeometry book = geometryWithPages({{400, 700}, {500, 700}, {300, 700}, {400, 700}});
    book.pdfPageAspect = 0.6;
    const GraphicsSize size{1600, 700};
    ASSERT_EQ(book.pdfPagesShown(1, size), (std::vector<std::int64_t>{1, 2}));
    EXPECT_NEAR(book.pdfPaperAspect({1, 2}), 800.0 / 700.0, tolerance);
    auto layout = book.pdfBookLayout(1, size);
    ASSERT_TRUE(layout.gutter);
    EXPECT_NEAR(*layout.gutter - layout.paper.x, 0.625 * layout.paper.width, tolerance);
    // Right to left the last page stands on the left.
    book.direction = catalog::ReadingDirection::rightToLeft;
    auto mirrored = book.pdfBookLayout(1, size);
    EXPECT_NEAR(*mirrored.gutter - mirrored.paper.x, 0.375 * mirrored.paper.width, tolerance);
}

TEST(ReaderGeometry, AFixedLayoutPageSetsTheWebAspect) {
    std::vector<catalog::PublicationPage> fixed(4);
    for (auto& page : fixed) page.fixedLayout = catalog::FixedPageLayout{768, 1024, catalog::PagePlacement::automatic};
    std::vector<catalog::PublicationPage> reflowable(4);
    ReaderGeometry web;
    web.format = catalog::BookFormat::epub;
    web.bookPageCount = 4;
    web.showsThickness = false;
    web.webPages = &fixed;
    EXPECT_FALSE(web.webUsesSpread({1180, 1000}));  // 0.75 needs 1,200 points
    EXPECT_TRUE(web.webUsesSpread({1200, 1000}));
    web.usesSpread = false;
    auto layout = web.webBookLayout(&fixed, 0, {1000, 1000});
    EXPECT_NEAR(layout.paper.width / layout.paper.height, 0.75, tolerance);

    web.usesSpread = true;
    web.webPages = &reflowable;
    EXPECT_TRUE(web.webUsesSpread({1180, 1000}));  // 600/830 needs 1,156.6
    web.usesSpread = false;
    auto plain = web.webBookLayout(&reflowable, 0, {1000, 1000});
    EXPECT_NEAR(plain.paper.width / plain.paper.height, 600.0 / 830.0, tolerance);
}

TEST(ReaderGeometry, WithoutPageSizesThePaperAspectIs072) {
    ReaderGeometry none;
    none.usesSpread = false;
    EXPECT_NEAR(none.pdfPaperAspect({0, 1}), 0.72, tolerance);
    auto layout = none.pdfBookLayout(0, {1000, 700});
    expectRect(layout.surface, 0, 0, 1000, 700);
    EXPECT_NEAR(layout.paper.width, 0.72 * 700, tolerance);
    ReaderGeometry missing = geometryWithPages({{350, 700}});
    EXPECT_NEAR(missing.pdfPaperAspect({5}), 0.72, tolerance);
}

TEST(ReaderGeometry, PagesSlideOneAtATimeOnlyWhenAsked) {
    ReaderGeometry geometry;
    EXPECT_FALSE(geometry.slidesOnePage());
    geometry.animationPreference = "slideOnePage";
    EXPECT_TRUE(geometry.slidesOnePage());
    geometry.reduceMotion = true;
    EXPECT_FALSE(geometry.slidesOnePage());
    geometry.reduceMotion = false;
    geometry.direction = catalog::ReadingDirection::vertical;
    EXPECT_FALSE(geometry.slidesOnePage());
    geometry.direction = catalog::ReadingDirection::leftToRight;
    geometry.format = catalog::BookFormat::epub;
    std::vector<catalog::PublicationPage> pages(3);
    geometry.webPages = &pages;
    EXPECT_TRUE(geometry.slidesOnePage());
    pages[2].fixedLayout = catalog::FixedPageLayout{768, 1024, catalog::PagePlacement::automatic};
    EXPECT_FALSE(geometry.slidesOnePage());
}

}  // namespace
}  // namespace quillary::reader
