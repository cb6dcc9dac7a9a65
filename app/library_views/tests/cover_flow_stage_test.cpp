// The cover gallery's values against numbers worked out by hand: the stage, the snapping rule,
// the floating flags, the hit size, the position control and a card's layers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/library_views/model/cover_flow_stage.h"

namespace quillary::library_views {
namespace {

// The expected values are written with twelve decimals, so a billionth of a point leaves room for
// rounding but not for a changed ratio.
constexpr double tolerance = 1e-9;

TEST(CoverFlowStage, StagesForThreeSizes) {
    struct Case {
        double width, height;
        double cw, ch, ex, ey;
    };
    // In each row the cover is 0.72 times as wide as it is high and the eye is at half the stage's
    // width. On the smallest stage the cover reaches from 44 − 20 = 24 down to 64, although the
    // stage is only 20 high.
    const std::vector<Case> cases = {
        {1600, 600, 284.108548168250, 394.595205789236, 800, 276.431931252827},
        {800, 500, 233.666214382632, 324.536408864767, 400, 233.880144730891},
        // Too small for a 40-point cover: 40 points high all the same, the eye below the reserve.
        {30, 20, 28.8, 40, 15, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Stage stage = Stage::make(c.width, c.height);
        EXPECT_EQ(stage.size, (CoverFlowSize{c.width, c.height}));
        EXPECT_NEAR(stage.cover.width, c.cw, tolerance);
        EXPECT_NEAR(stage.cover.height, c.ch, tolerance);
        EXPECT_NEAR(stage.flow.coverWidth(), c.cw, tolerance);
        EXPECT_NEAR(stage.eye.x, c.ex, tolerance);
        EXPECT_NEAR(stage.eye.y, c.ey, tolerance);
        // Neighbouring covers are 0.3 of a cover width apart, 85.23 points on the largest stage,
        // so they overlap heavily.
        EXPECT_NEAR(stage.pitch(), 0.3 * c.cw, tolerance);
    }
}

TEST(CoverFlowStage, SnappingRestsOnTheFirstFlaggedCoverInTheFlicksWay) {
    CoverFlowLivePosition live;
    // The search for a flag runs from the stored live position, or from the natural target when
    // nothing is stored, towards the proposed target. The values are in slots here and are
    // multiplied by the pitch of 30 for the call.
    struct Case {
        const char* name;
        std::set<std::int64_t> flagged;
        std::optional<double> stored;
        double proposed;  // in slots
        double natural;   // in slots
        double velocity;
        double rests;  // in slots
    };
    // From 2.0 to 9.6 the flags 5 and 7 both lie on the way, and 5 is met first; from 12.0 down to
    // 1.2 it is 7. If the speed is 0 or points away from the target, flags are passed over and 9.6
    // rounds to 10. Targets outside the row end at 0 or 19.
    const std::vector<Case> cases = {
        {"across flags {5, 7} rightwards", {5, 7}, 2.0, 9.6, 9.6, 1000, 5},
        {"across flags {5, 7} leftwards", {5, 7}, 12.0, 1.2, 1.2, -1000, 7},
        {"no flags", {}, 2.0, 9.6, 9.6, 1000, 10},
        {"a velocity of 0", {5}, 2.0, 9.6, 9.6, 0, 10},
        {"the target against the velocity", {5}, 12.0, 9.6, 9.6, 1000, 10},
        {"a flag at the natural target's index is skipped", {5}, 2.0, 9, 5, 1000, 9},
        {"a flag before the natural target", {5}, 2.0, 9, 6, 1000, 5},
        {"an empty live position uses the natural target", {5}, std::nullopt, 10, 3, 1000, 5},
        {"from the natural target, a flag behind it is not in the way", {2}, std::nullopt, 10, 3, 1000, 10},
        {"beyond the last slot", {}, 2.0, 25.3, 25.3, 1000, 19},
        {"before the first slot", {}, 2.0, -3, -3, -1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a position of its own, so a case without a stored value really starts
        // empty instead of inheriting the one before.
        CoverFlowLivePosition position;
        if (c.stored) position.store(*c.stored);
        const CoverFlowSnapping snapping{30, 20, &position, c.flagged};
        EXPECT_NEAR(snapping.updateTarget(c.proposed * 30, c.natural * 30, c.velocity), c.rests * 30, tolerance);
    }
    const CoverFlowSnapping none{30, 0, &live, {1}};
    EXPECT_EQ(none.updateTarget(95, 95, 100), 0);  // no items: no track to rest on
    // A pitch of 0 gives no slots to round to, so the proposed offset comes back unchanged instead
    // of being divided by zero.
    const CoverFlowSnapping flat{0, 20, &live, {1}};
    EXPECT_EQ(flat.updateTarget(95, 95, 100), 95);
}

TEST(CoverFlowStage, FlagsFloatAtOneHeightOverTheVisiblePartOfTheirCover) {
    const Stage stage = Stage::make(1600, 600);
    struct Case {
        double offset, x;
    };
    // In the middle the cover's left edge is at 800 − 142.05 = 657.95, and half the flag's side of
    // 30 added to that gives 672.95. At 0.5 the left edge is projected to 820.52, which gives
    // 835.52. The two sides do not mirror each other, because the flag keeps to the left edge at
    // −0.5 as well.
    const std::vector<Case> cases = {
        {0, 672.945725915875},  {0.5, 835.515449526055}, {-0.5, 561.400719227467},
        {3, 1204.971334319021}, {-3, 348.629068801927},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const FloatingFlagPlacement flag = flagPlacement(stage, c.offset);
        EXPECT_NEAR(flag.x, c.x, tolerance);
        EXPECT_NEAR(flag.y, 24.359131614654, tolerance);
        EXPECT_NEAR(flag.side, 30, tolerance);
    }
}

TEST(CoverFlowStage, TheHitSizeComesFromTheImageOrTheWholeBox) {
    const Stage stage = Stage::make(1600, 600);
    const double cw = stage.cover.width;
    const double ch = stage.cover.height;
    EXPECT_EQ(drawnCoverSize(stage, std::nullopt), (CoverFlowSize{cw, ch}));
    // A size with a zero in it has no aspect ratio, so it is treated like a missing image and the
    // whole box counts.
    EXPECT_EQ(drawnCoverSize(stage, PixelSize{0, 720}), (CoverFlowSize{cw, ch}));
    EXPECT_EQ(drawnCoverSize(stage, PixelSize{500, 0}), (CoverFlowSize{cw, ch}));
    // Images are fitted into the box with their proportions kept. A 2:1 image is limited by the
    // width, giving 284.11 × 142.05; a 1:2 image is limited by the height, giving 197.30 × 394.60.
    const CoverFlowSize wide = drawnCoverSize(stage, PixelSize{720, 360});
    EXPECT_NEAR(wide.width, cw, tolerance);
    EXPECT_NEAR(wide.height, cw / 2, tolerance);
    const CoverFlowSize tall = drawnCoverSize(stage, PixelSize{360, 720});
    EXPECT_NEAR(tall.width, ch / 2, tolerance);
    EXPECT_NEAR(tall.height, ch, tolerance);

    // At the middle a face is drawn unscaled, its bottom on the baseline ch / 2 below the eye.
    const double bottom = stage.eye.y + ch / 2;
    // One point below the top of the wide face hits and one point above misses. The same upper
    // point hits again once the whole box is used, so the miss comes from the image's size alone.
    EXPECT_TRUE(coverHit(stage, 0, wide, stage.eye.x, bottom - wide.height + 1));
    EXPECT_FALSE(coverHit(stage, 0, wide, stage.eye.x, bottom - wide.height - 1));
    EXPECT_TRUE(coverHit(stage, 0, {cw, ch}, stage.eye.x, bottom - wide.height - 1));
    EXPECT_TRUE(coverHit(stage, 0, {cw, ch}, stage.eye.x - cw / 2, bottom));  // edges count
    EXPECT_FALSE(coverHit(stage, 0, {cw, ch}, stage.eye.x - cw / 2 - 0.01, bottom));
}

TEST(CoverFlowStage, TapCandidatesGoNearestFirstTheLowerIndexInATie) {
    const Stage stage = Stage::make(1600, 600);
    // At 7.5 the covers 7 and 8 are both half a slot away, and 6 and 9 are both one and a half.
    // Each tie goes to the lower index, which keeps the choice between overlapping covers
    // predictable.
    const std::vector<std::int64_t> candidates = tapCandidates(stage, 20, 7.5);
    // The comparison below copies four entries, so a shorter list has to stop the test first.
    ASSERT_GE(candidates.size(), 4u);
    EXPECT_EQ(std::vector<std::int64_t>(candidates.begin(), candidates.begin() + 4),
              (std::vector<std::int64_t>{7, 8, 6, 9}));
    EXPECT_TRUE(tapCandidates(stage, 0, 0).empty());
    EXPECT_EQ(tapCandidates(stage, 1, 0), (std::vector<std::int64_t>{0}));
}

TEST(CoverFlowStage, ThePositionControlMapsDragsToIndices) {
    // An equal share would be 280 / 20 = 14 points, but the marker is kept at 28, which leaves 280
    // − 28 = 252 points of travel. Index 9.5 is half of the last index, 19, so its marker starts
    // at 126.
    const CoverFlowPositionControl control{280, 20};
    EXPECT_NEAR(control.markerWidth(), 28, tolerance);
    EXPECT_NEAR(control.travel(), 252, tolerance);
    EXPECT_NEAR(control.markerX(0), 0, tolerance);
    EXPECT_NEAR(control.markerX(9.5), 126, tolerance);
    EXPECT_NEAR(control.markerX(40), 252, tolerance);
    EXPECT_NEAR(control.markerX(-2), 0, tolerance);
    struct Case {
        double x;
        std::int64_t index;
    };
    // The pointer holds the marker by its middle, so half the marker, 14 points, is taken off
    // first. For the fourth case x is 106.84, and (106.84 − 14) / 252 × 19 = 7. Positions before
    // 14 give index 0, and those beyond 266 give 19.
    for (const Case& c :
         std::vector<Case>{{-50, 0}, {0, 0}, {14, 0}, {14 + 252.0 * 7 / 19, 7}, {1000, 19}, {266, 19}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(control.indexAt(c.x), c.index);
    }
    // Few items: the marker takes its share of the width.
    const CoverFlowPositionControl few{280, 4};
    EXPECT_NEAR(few.markerWidth(), 70, tolerance);
    EXPECT_NEAR(few.travel(), 210, tolerance);
    // A control narrower than a marker still travels a point.
    const CoverFlowPositionControl narrow{20, 5};
    EXPECT_NEAR(narrow.markerWidth(), 20, tolerance);
    EXPECT_NEAR(narrow.travel(), 1, tolerance);
}

// Returns the first layer of the kind, or null if the card has none. The pointer leads into the
// vector passed in, so the card has to outlive it, and callers that dereference it directly rely
// on the layer being present at that offset.
const CoverFlowLayer* layer(const std::vector<CoverFlowLayer>& layers, CoverFlowLayerKind kind) {
    for (const CoverFlowLayer& entry : layers)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

// Keeps the order of the layers, so a comparison with the result checks which layer lies over
// which and not just which ones exist.
std::vector<CoverFlowLayerKind> kinds(const std::vector<CoverFlowLayer>& layers) {
    std::vector<CoverFlowLayerKind> result;
    for (const CoverFlowLayer& entry : layers) result.push_back(entry.kind);
    return result;
}

using enum CoverFlowLayerKind;

TEST(CoverFlowCard, TheCentredCardHasNoSideAndFullEdgesACardAt0Point4NoEdges) {
    const Stage stage = Stage::make(1600, 600);
    // The arguments after the offset are the page count, right-to-left binding, the image's pixel
    // size if known, and the dark appearance.
    const CoverFlowCard centred = CoverFlowCard::make(stage, 0, 120, false, std::nullopt, false);
    EXPECT_FALSE(centred.sideShown);
    EXPECT_EQ(centred.edgeOpacity, 1);
    EXPECT_EQ(kinds(centred.reflection), (std::vector{reflectedPageEdges, reflectedCover}));
    EXPECT_EQ(kinds(centred.main), (std::vector{pageEdges, cover}));
    EXPECT_EQ(layer(centred.main, pageEdges)->opacity, 1);

    for (const double offset : {0.4, -0.4, 2.0}) {
        SCOPED_TRACE(offset);
        const CoverFlowCard side = CoverFlowCard::make(stage, offset, 120, false, std::nullopt, true);
        EXPECT_TRUE(side.sideShown);
        EXPECT_EQ(side.edgeOpacity, 0);
        EXPECT_EQ(kinds(side.reflection), (std::vector{reflectedSide, reflectedCover}));
        // The local card named side hides the enumerator of the same name, so the kind has to be
        // written out in full here.
        EXPECT_EQ(kinds(side.main), (std::vector{CoverFlowLayerKind::side, cover}));
    }
    // The edges fade evenly with the distance from the middle: 1 at 0, 0.5 at 0.2 and 0 from 0.4
    // on.
    EXPECT_NEAR(CoverFlowCard::make(stage, 0.2, 1, false, std::nullopt, false).edgeOpacity, 0.5, tolerance);
}

TEST(CoverFlowCard, PagesGiveTheThickness) {
    const Stage stage = Stage::make(1600, 600);
    const double cw = stage.cover.width;
    struct Case {
        std::int64_t pages;
        double fraction;
    };
    // Page counts are held between 1 and 300, and the fraction grows evenly from 0.008 to 0.108
    // over those 299 steps. For 100 pages that is 0.008 + 0.1 × 99 / 299 = 0.0411 of the cover's
    // width, about 11.7 points.
    for (const Case& c : std::vector<Case>{
             {-4, 0.008}, {0, 0.008}, {1, 0.008}, {100, 0.008 + 9.9 / 299}, {300, 0.108}, {1000, 0.108}}) {
        SCOPED_TRACE(c.pages);
        const CoverFlowCard card = CoverFlowCard::make(stage, 0, c.pages, false, std::nullopt, false);
        EXPECT_NEAR(card.thickness, c.fraction * cw, tolerance);
        EXPECT_NEAR(card.rise, 0.35 * c.fraction * cw, tolerance);
        // The box of the page edges is the cover enlarged by the thickness across and the rise
        // upwards, so the pages show as a rim beyond the cover.
        EXPECT_EQ(layer(card.main, pageEdges)->box,
                  (CoverFlowSize{stage.cover.width + card.thickness, stage.cover.height + card.rise}));
    }
}

TEST(CoverFlowCard, RightToLeftSwapsSpineAndForeEdgeMirrorsTheEdgesAndMovesTheShading) {
    const Stage stage = Stage::make(1600, 600);
    struct Case {
        bool rightToLeft;
        double offset;
        CoverFlowSideKind kind;
        bool trailing;
    };
    // The sign of the offset alone decides leftward, and the binding alone decides which edge is
    // trailing. Which side is seen depends on both: the spine shows when the card stands on the
    // same side of the middle as its binding edge.
    const std::vector<Case> cases = {
        {false, -1, CoverFlowSideKind::spine, true},     // left of the middle: the spine, image at its trailing edge
        {false, 1, CoverFlowSideKind::foreEdge, true},   // right: the fore-edge, outer edge trailing
        {true, -1, CoverFlowSideKind::foreEdge, false},  // outer edge leading
        {true, 1, CoverFlowSideKind::spine, false},      // image at the leading edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rightToLeft) + " " + std::to_string(c.offset));
        const CoverFlowCard card = CoverFlowCard::make(stage, c.offset, 50, c.rightToLeft, std::nullopt, false);
        EXPECT_EQ(card.leftward, c.offset < 0);
        EXPECT_EQ(card.sideKind, c.kind);
        EXPECT_EQ(card.sideTrailing, c.trailing);
        EXPECT_EQ(card.bindingTrailing, c.rightToLeft);
    }
    // The page edges are compared in the middle, because a card 0.4 or more away from it has no
    // such layer to look up.
    const CoverFlowCard ltr = CoverFlowCard::make(stage, 0, 50, false, std::nullopt, false);
    const CoverFlowCard rtl = CoverFlowCard::make(stage, 0, 50, true, std::nullopt, false);
    EXPECT_FALSE(layer(ltr.main, pageEdges)->mirrored);
    EXPECT_TRUE(layer(rtl.main, pageEdges)->mirrored);
    EXPECT_TRUE(layer(rtl.reflection, reflectedPageEdges)->mirrored);
    // The block sticks out to the left: its box starts v further left.
    const auto left = [](const CoverFlowLayer& entry) { return entry.face.project(0, 0).x; };
    EXPECT_NEAR(left(*layer(ltr.main, pageEdges)), stage.eye.x - stage.cover.width / 2, tolerance);
    // For 50 pages the thickness is (0.008 + 4.9 / 299) × 284.11 = 6.93 points, so the mirrored
    // block starts at 657.95 − 6.93 = 651.02.
    EXPECT_NEAR(left(*layer(rtl.main, pageEdges)), stage.eye.x - stage.cover.width / 2 - rtl.thickness, tolerance);
}

TEST(CoverFlowCard, ImagesSetTheFaceSizeAndRestOnTheBaseline) {
    const Stage stage = Stage::make(1600, 600);
    const double baseline = stage.eye.y + stage.cover.height / 2;
    // A width of 0 makes the image unusable, so the face takes the whole cover and keeps the
    // stronger border of a card without a picture.
    const CoverFlowCard empty = CoverFlowCard::make(stage, 0, 1, false, PixelSize{0, 300}, false);
    EXPECT_EQ(empty.drawn, stage.cover);
    EXPECT_EQ(empty.borderOpacity, 0.12);
    const CoverFlowCard wide = CoverFlowCard::make(stage, 0, 1, false, PixelSize{720, 360}, false);
    EXPECT_NEAR(wide.drawn.height, stage.cover.width / 2, tolerance);
    EXPECT_EQ(wide.borderOpacity, 0.06);
    const CoverFlowLayer& face = *layer(wide.main, cover);
    // The baseline is at 473.73. The wide face is 142.05 high, so its top lands at 331.68 instead
    // of being centred in the box.
    EXPECT_NEAR(face.face.project(0, face.box.height).y, baseline, tolerance);
    EXPECT_NEAR(face.face.project(0, 0).y, baseline - wide.drawn.height, tolerance);
    const CoverFlowLayer& mirror = *layer(wide.reflection, reflectedCover);
    EXPECT_NEAR(mirror.face.project(0, mirror.box.height).y, baseline, tolerance);  // starts at the baseline
    // The reflected face is upside down: its own bottom touches the baseline and its top lands as
    // far below it, at 473.73 + 142.05 = 615.78.
    EXPECT_NEAR(mirror.face.project(0, 0).y, baseline + wide.drawn.height, tolerance);
    EXPECT_NEAR(wide.cornerRadius, 5, tolerance);
    EXPECT_NEAR(wide.bindingBand, 0.035 * stage.cover.width, tolerance);
}

TEST(CoverFlowCard, EachLayersFaceForOnePlacement) {
    const Stage stage = Stage::make(1600, 600);
    struct Case {
        double offset;
        CoverFlowLayerKind kind;
        double x0, y0, x1, y1;  // where the layer's (0, 0) and its far corner land
        double multiply;
    };
    // The side begins at x = 1053.60, exactly where the cover ends, so no gap opens between them.
    // Each reflected layer shares its far corner with the upright one, which is where they meet on
    // the baseline. The page edges are taken at 0.2 because they are gone by 0.5.
    const std::vector<Case> cases = {
        {0.5, reflectedSide, 1053.599280772533, 843.496716411049, 1056.768506426386, 463.383489795742, 0.45},
        {0.5, reflectedCover, 820.515449526055, 760.446083825135, 1053.599280772533, 465.453526305567, 1},
        {0.5, CoverFlowLayerKind::side, 1053.599280772533, 87.410336200086, 1056.768506426386, 463.383489795742, 1},
        {0.5, cover, 820.515449526055, 115.093880395391, 1053.599280772533, 465.453526305567, 1},
        {0.2, pageEdges, 701.899110835128, 84.151230609193, 989.752134188217, 472.455024038774, 1},
        {0.2, reflectedPageEdges, 701.899110835128, 845.467807079616, 989.752134188217, 472.455024038775, 0.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " layer " + std::to_string(static_cast<int>(c.kind)));
        const CoverFlowCard card = CoverFlowCard::make(stage, c.offset, 100, false, std::nullopt, false);
        // The reflected kinds and the upright ones have different names, so looking in the
        // reflection first cannot pick the wrong layer.
        const CoverFlowLayer* found = layer(card.reflection, c.kind);
        if (!found) found = layer(card.main, c.kind);
        ASSERT_NE(found, nullptr);
        const auto start = found->face.project(0, 0);
        const auto end = found->face.project(found->box.width, found->box.height);
        EXPECT_NEAR(start.x, c.x0, 1e-9);
        EXPECT_NEAR(start.y, c.y0, 1e-9);
        EXPECT_NEAR(end.x, c.x1, 1e-9);
        EXPECT_NEAR(end.y, c.y1, 1e-9);
        EXPECT_EQ(found->multiply, c.multiply);
    }
    // In the dark appearance the reflected page edges keep their full brightness, where the light
    // one multiplies them by 0.45. Their opacity of 0.5 is the same fade that applies at offset
    // 0.2.
    const CoverFlowCard dark = CoverFlowCard::make(stage, 0.2, 100, false, std::nullopt, true);
    EXPECT_EQ(dark.reflectionOpacity, 0.3);
    EXPECT_EQ(layer(dark.reflection, reflectedPageEdges)->multiply, 1);
    EXPECT_EQ(layer(dark.reflection, reflectedPageEdges)->opacity, 0.5);
    const CoverFlowCard light = CoverFlowCard::make(stage, -1, 100, false, std::nullopt, false);
    EXPECT_EQ(light.reflectionOpacity, 0.18);
    EXPECT_EQ(light.sideKind, CoverFlowSideKind::spine);
    EXPECT_EQ(layer(light.reflection, reflectedSide)->multiply, 1);  // a spine is never darkened
    // The band starts 0.15 of the cover's height below the eye, at 276.43 + 59.19 = 335.62, and is
    // 295.95 high.
    EXPECT_NEAR(light.bandTop, 0.15 * stage.cover.height + stage.eye.y, tolerance);
    EXPECT_NEAR(light.bandHeight, 0.75 * stage.cover.height, tolerance);
}

}  // namespace
}  // namespace quillary::library_views
