/*
 * Pins down the behaviour of the layout value types: affine transforms, table and text placement,
 * colours, image crops, errors and notices. Each test builds values directly and checks results
 * against hand-computed points or tables of cases, and the tests share no mutable state of their
 * own. Placement tests rest on the composition order that the transform tests establish, where the
 * argument of concatenating acts on a point first. Exact equality is used where no rounding can
 * enter or where exactness is the rule under test; results that go through rotation are mostly
 * compared within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/layout_node.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout::layout_values_test {
namespace {

// NaN compares unequal even to itself, which the equality tests below depend on, and it also
// stands for a non-finite margin in the crop table.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The offsets get a looser bound than the coefficients because they are sums of products with
// coordinates of tens of points, so their absolute rounding error is larger.
void expectNear(const LayoutTransform& actual, const LayoutTransform& expected) {
    EXPECT_NEAR(actual.a, expected.a, 1e-12);
    EXPECT_NEAR(actual.b, expected.b, 1e-12);
    EXPECT_NEAR(actual.c, expected.c, 1e-12);
    EXPECT_NEAR(actual.d, expected.d, 1e-12);
    EXPECT_NEAR(actual.tx, expected.tx, 1e-9);
    EXPECT_NEAR(actual.ty, expected.ty, 1e-9);
}

// Tests a transform by its effect on one point. The failure message carries the input point, since
// several callers run this in a loop or with many points in a row.
void expectMaps(const LayoutTransform& t, double x, double y, double toX, double toY) {
    auto p = t.apply(x, y);
    EXPECT_NEAR(p.x, toX, 1e-9) << "(" << x << ", " << y << ")";
    EXPECT_NEAR(p.y, toY, 1e-9) << "(" << x << ", " << y << ")";
}

TEST(LayoutTransformTest, ConcatenatingAppliesTheArgumentFirst) {
    auto translation = LayoutTransform::translation(10, 20);
    auto scaling = LayoutTransform::scaling(2, 3);
    // Scaling (1, 1) by (2, 3) gives (2, 3), and moving by (10, 20) gives (12, 23). The swapped
    // order below moves first to (11, 21) and then scales to (22, 63), so the two results tell the
    // orders apart.
    EXPECT_EQ(translation.concatenating(scaling).apply(1, 1), (LayoutTransform::Point{12, 23}));
    EXPECT_EQ(scaling.concatenating(translation).apply(1, 1), (LayoutTransform::Point{22, 63}));

    LayoutTransform t{1.5, -2, 0.25, 4, 7, -9};
    EXPECT_EQ(LayoutTransform::identity.concatenating(t), t);
    EXPECT_EQ(t.concatenating(LayoutTransform::identity), t);
    EXPECT_EQ(LayoutTransform(), LayoutTransform::identity);

    // Composition agrees with applying one map after the other.
    LayoutTransform u{0.5, 1, -1, 2, 3, 4};
    auto direct = t.apply(u.apply(5, -6).x, u.apply(5, -6).y);
    auto composed = t.concatenating(u).apply(5, -6);
    // The two paths round at different steps, so this allows a few units in the last place instead
    // of demanding identical bits.
    EXPECT_DOUBLE_EQ(composed.x, direct.x);
    EXPECT_DOUBLE_EQ(composed.y, direct.y);
}

TEST(LayoutTransformTest, RotationTurnsClockwiseOnThePage) {
    struct Case {
        double degrees, x, y, toX, toY;
    };
    const Case cases[] = {
        {90, 1, 0, 0, 1},     // +x turns towards +y (down the page)
        {90, 0, 1, -1, 0},
        {-90, 1, 0, 0, -1},
        {180, 1, 2, -1, -2},
        {360, 3, 4, 3, 4},
        {45, 1, 0, std::sqrt(0.5), std::sqrt(0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        expectMaps(LayoutTransform::rotation(c.degrees), c.x, c.y, c.toX, c.toY);
    }
    // A node turned about its centre: translation · rotation · centring, read right to left.
    auto placed = LayoutTransform::translation(60, 30)
                      .concatenating(LayoutTransform::rotation(90))
                      .concatenating(LayoutTransform::translation(-50, -25));
    // The corner (0, 0) is centred to (-50, -25), a quarter turn sends (x, y) to (-y, x), giving
    // (25, -50), and the last translation gives (85, -20). The centre (50, 25) becomes the origin,
    // is unmoved by the turn and lands on (60, 30).
    expectMaps(placed, 0, 0, 85, -20);
    expectMaps(placed, 50, 25, 60, 30);
}

TEST(LayoutTransformTest, EqualityIsExact) {
    LayoutTransform t{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(t, (LayoutTransform{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(t, (LayoutTransform{1, 2, 3, 4, 5, 6.0000001}));
    // Zero and negative zero are equal as numbers though their bits differ, so a bytewise
    // comparison would fail here.
    EXPECT_EQ((LayoutTransform{0.0, 0, 0, 1, 0, 0}), (LayoutTransform{-0.0, 0, 0, 1, 0, 0}));
    LayoutTransform withNaN{nan, 0, 0, 1, 0, 0};
    // A value holding NaN is unequal to itself, so equality cannot be used to find such a
    // transform again or to detect that it has not changed.
    EXPECT_NE(withNaN, withNaN);
    EXPECT_NE((LayoutSize{nan, 1}), (LayoutSize{nan, 1}));
}

TEST(LayoutTableTransformTest, PlacesFlipsAndTurnsAboutTheBoxCentre) {
    LayoutTable table{"t1", 100, {20, 30}, LayoutTransform::identity, 90, false, false};
    auto turned = table.transform(50);
    // The box is 100 wide and 50 high, so its centre is (50, 25). The corner lies at (-50, -25)
    // from it, turns to (25, -50) and ends at (75, -25).
    expectMaps(turned, 0, 0, 75, -25);
    expectMaps(turned, 50, 25, 50, 25);  // the centre stays put

    auto origin = LayoutTransform::translation(10, 20).concatenating(LayoutTransform::scaling(2, 1));
    table.originTransform = origin;
    table.rotation = 0;
    // With no rotation and no flip the placement must be the origin transform bit for bit, with no
    // residue from moving to the centre and back.
    EXPECT_EQ(table.transform(50), origin);

    // A half turn is the same as mirroring both ways.
    table.rotation = 180;
    auto halfTurn = table.transform(50);
    table.rotation = 0;
    table.flipHorizontal = true;
    table.flipVertical = true;
    // A tolerance is needed because the sine of a half turn computed in floating point need not be
    // exactly zero, whereas the flips are exact sign changes.
    expectNear(halfTurn, table.transform(50));

    // Only a horizontal flip: (0, y) lands where (W, y) would without it.
    table.flipVertical = false;
    auto flipped = table.transform(50);
    for (double y : {0.0, 10.0, 50.0}) {
        // For y = 10 the unflipped right edge point (100, 10) is scaled to (200, 10) and moved to
        // (210, 30); the flipped left edge point must land there.
        auto expected = origin.apply(100, y);
        expectMaps(flipped, 0, y, expected.x, expected.y);
    }
}

TEST(LayoutTextFrameTest, MatchesTheTableComputationForItsOwnBox) {
    LayoutTextFrame frame{LayoutTransform::translation(30, 40), 30, true, false};
    LayoutTable table{"t", 80, {}, LayoutTransform::translation(30, 40), 30, true, false};
    // The table holds its width of 80 itself and takes only the height, while the frame is given
    // both. Exact equality means the two must stay in step operation by operation.
    EXPECT_EQ(frame.transform(80, 60), table.transform(60));

    // The element placement: centring, flip, rotation, back, then the origin.
    auto expected = LayoutTransform::translation(30, 40)
                        .concatenating(LayoutTransform::translation(40, 30))
                        .concatenating(LayoutTransform::rotation(30))
                        .concatenating(LayoutTransform::scaling(-1, 1))
                        .concatenating(LayoutTransform::translation(-40, -30));
    // The flip acts before the rotation. Swapping them would turn the mirrored box by -30 degrees
    // instead of 30.
    expectNear(frame.transform(80, 60), expected);
}

TEST(LayoutTextReflectionTest, MirrorsTheBoxOntoItself) {
    EXPECT_EQ((LayoutTextReflection{false, false}.transform(80, 60)), LayoutTransform::identity);
    auto horizontal = LayoutTextReflection{true, false}.transform(80, 60);
    // A horizontal mirror of a box 80 wide sends x to 80 - x and leaves y alone, so the box still
    // covers the same area. With both flips (10, 10) becomes (70, 50).
    EXPECT_EQ(horizontal.apply(0, 0), (LayoutTransform::Point{80, 0}));
    EXPECT_EQ(horizontal.apply(80, 60), (LayoutTransform::Point{0, 60}));
    auto both = LayoutTextReflection{true, true}.transform(80, 60);
    EXPECT_EQ(both.apply(10, 10), (LayoutTransform::Point{70, 50}));
}

TEST(LayoutColorTest, FromHexReadsTheLow24BitsOrGivesBlack) {
    const LayoutColor orange{1, 128.0 / 255, 0, 1};
    const LayoutColor white{1, 1, 1, 1};
    const LayoutColor black{0, 0, 0, 1};
    struct Case {
        const char* text;
        LayoutColor expected;
    };
    const Case cases[] = {
        {"FF8000", orange},
        {"ff8000", orange},
        {"00FF8000", orange},       // leading zeros do not count
        {"1FF8000", orange},        // only the low 24 bits count
        {"+FFFFFF", white},         // one plus sign is accepted
        {"FFFFFFFF", white},        // eight digits still fit in 32 bits
        {"FFFFFFFFF", black},       // nine do not
        {"00000000FFFFFF", white},  // more digits, but not more significant ones
        {"-1", black},              // a minus sign only reads zero
        {"-0", black},
        {"+", black},
        {"-", black},
        {"++1", black},
        {" FFFFFF", black},
        {"FFFFFF ", black},
        {"#FF8000", black},
        {"0xFF8000", black},
        {"GG0000", black},
        {"", black},
        {"0000FF", LayoutColor{0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LayoutColor::fromHex(c.text, 1), c.expected) << '"' << c.text << '"';
    }
}

TEST(LayoutColorTest, AlphaIsCopiedUnchangedAndCounts) {
    EXPECT_EQ(LayoutColor::fromHex("FF8000", 0.5).alpha, 0.5);
    // Alpha passes through even when the text is rejected and black is returned, and it is not
    // clamped to the range 0 to 1.
    EXPECT_EQ(LayoutColor::fromHex("nonsense", 7).alpha, 7);
    EXPECT_EQ(LayoutColor::fromHex("FF8000", -2).alpha, -2);
    EXPECT_NE(LayoutColor::fromHex("FF8000", 1), LayoutColor::fromHex("FF8000", 0.5));
}

TEST(LayoutColorTest, StockColoursAreMadeOnceFromThreads) {
    EXPECT_EQ(LayoutColor::white(), (LayoutColor{1, 1, 1, 1}));
    EXPECT_EQ(LayoutColor::black(), (LayoutColor{0, 0, 0, 1}));
    // The vector has its full size before any thread starts and each thread writes only its own
    // element, so no lock is needed. The joins must come before the elements are read.
    std::vector<const LayoutColor*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = (i % 2 ? &LayoutColor::white() : &LayoutColor::black()); });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i % 2 ? &LayoutColor::white() : &LayoutColor::black());
    }
}

TEST(LayoutImageCropTest, IsValidWhenFiniteBoundedAndSomethingRemains) {
    struct Case {
        LayoutImageCrop crop;
        bool valid;
    };
    // Margins are listed as top, left, bottom, right. Each must be finite and at most 100 in
    // magnitude, with -100 still allowed, and opposite margins must leave a remainder. The case
    // with 100.5 and -100 leaves 0.5 of the height, so it fails on the bound alone.
    const Case cases[] = {
        {{0, 0, 0, 0}, true},
        {{0.5, 0, 0.5, 0}, false},  // nothing left vertically
        {{0, 0.5, 0, 0.5}, false},  // nothing left horizontally
        {{0.25, 0.1, 0.25, 0.1}, true},
        {{-0.25, 0, 0, 0}, true},  // a margin above the image
        {{nan, 0, 0, 0}, false},
        {{0, inf, 0, 0}, false},
        {{0, 0, -inf, 0}, false},
        {{100.5, 0, -100, 0}, false},
        {{0, -100, 0, 0}, true},
        {{0, -100.5, 0, 0}, false},
        {{0, 0.4999995, 0, 0.5}, false},  // a remainder of 5e-7 is not enough
        {{0, 0.49999, 0, 0.5}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.crop.isValid(), c.valid)
            << c.crop.top << " " << c.crop.left << " " << c.crop.bottom << " " << c.crop.right;
    }
}

TEST(LayoutErrorTest, DescriptionIsThePrefixFollowedByTheDetail) {
    auto limit = LayoutError::limitExceeded("画像Dataの合計");
    EXPECT_EQ(limit.kind(), LayoutError::Kind::limitExceeded);
    EXPECT_EQ(limit.detail(), "画像Dataの合計");
    EXPECT_EQ(limit.description(), "研究版の上限を超えました: 画像Dataの合計");
    EXPECT_STREQ(limit.what(), "研究版の上限を超えました: 画像Dataの合計");
    EXPECT_EQ(LayoutError::invalidGeometry("スライド寸法").description(), "レイアウトの座標が不正です: スライド寸法");
    EXPECT_EQ(LayoutError::unsupportedFormat().description(), "この研究版ではPPTXとPPTMを開けます。");
    EXPECT_EQ(LayoutError::unsupportedFormat(), LayoutError::unsupportedFormat());
    // The detail is the same on both sides, so only the kind can make them differ.
    EXPECT_FALSE(LayoutError::limitExceeded("描画ノード数") == LayoutError::invalidGeometry("描画ノード数"));
    try {
        throw LayoutError::invalidGeometry("表 t1");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "レイアウトの座標が不正です: 表 t1");
    }
}

TEST(LayoutNoticeTest, AnAbsentIdentifierIsNotAnEmptyOne) {
    LayoutNotice absent("layout.imageCrop", "画像の切り抜きを無視しました");
    LayoutNotice empty("layout.imageCrop", "画像の切り抜きを無視しました", std::string());
    // Both print alike to a reader, but a missing identifier and an empty string are distinct
    // states, and equality must keep them apart.
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, LayoutNotice("layout.imageCrop", "画像の切り抜きを無視しました"));
    EXPECT_NE(LayoutNotice("a", "m", "s1", "e1"), LayoutNotice("a", "m", "s1", "e2"));
    EXPECT_EQ(LayoutDocument().schemaVersion, 8);
    EXPECT_EQ(LayoutDocument::currentSchemaVersion, 8);
}

}  // namespace
}  // namespace quillary::layout::layout_values_test
