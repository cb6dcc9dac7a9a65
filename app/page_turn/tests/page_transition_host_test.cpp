// The page-transition host's logic over its layer model, on the virtual clock of a manual
// executor: no display.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/page_turn/page_transition_host.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "base/async/manual_executor.h"

namespace quillary::page_turn::page_transition_host_test {
namespace {

using catalog::ReadingDirection;
using namespace std::chrono_literals;
using Layout = ReaderThickness::Layout;

// One size for almost all the host tests, so the expected numbers can be worked out by hand. A
// page fitted to an aspect ratio of 0.75, for example, is 0.75 × 200 = 150 points wide and starts
// at x = (300 − 150) / 2 = 75.
constexpr GraphicsSize hostSize{300, 200};

// The image has the same numbers as hostSize, one pixel to a point, so rectangles in the host and
// pixels of the page agree without scaling. Tests that check which image is on a layer keep the
// returned pointer in a variable and compare that.
SharedPageImage page(std::uint8_t tag) { return testing::taggedImage(300, 200, tag); }

// A host on a virtual clock that records what it asks of its display.
class HostTest : public ::testing::Test {
protected:
    // hooks() runs while the fixture is still being built. That works because its lambdas only
    // capture this, and because the executor, the flag and the counters are declared before the
    // host and so already exist if its constructor calls a hook.
    HostTest() : host(main, hooks()) {}

    // The lambdas read the fixture's members when they are called, not when they are made. A test
    // can therefore change dark or advance the executor after construction, and the host sees the
    // new value the next time it asks.
    PageTransitionHost::Hooks hooks() {
        PageTransitionHost::Hooks result;
        result.mediaTime = [this] { return std::chrono::duration<double>(main.elapsed()).count(); };
        result.prefersDark = [this] { return dark; };
        result.startDisplayLink = [this] { ++displayLinkStarts; };
        result.stopDisplayLink = [this] { ++displayLinkStops; };
        result.needsDisplay = [this] { ++redraws; };
        return result;
    }

    // Gives the same seconds as the mediaTime hook. Ticks have to be passed this value, since the
    // host measures a curl's progress on that clock.
    double time() const { return std::chrono::duration<double>(main.elapsed()).count(); }

    // The host laid out and showing `first`, idle.
    void showFirst(const SharedPageImage& first) {
        // The order matters for the tests that follow with an animated turn: without a size or
        // without an earlier image, presentPage has nothing to animate from and ends idle at once.
        host.layout(hostSize);
        host.presentPage(first, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
    }

    // Leaves out whether the old layer is hidden, because that is not part of being idle: with
    // keepsPaperImage set, an idle host goes on showing its page there.
    void expectIdle() const {
        EXPECT_FALSE(host.isHolding());
        EXPECT_FALSE(host.isAnimating());
        EXPECT_TRUE(host.layers().nextLayer.hidden);
        EXPECT_FALSE(host.layers().oldLayer.animation);
        EXPECT_FALSE(host.layers().nextLayer.animation);
        EXPECT_FALSE(host.hasPlayback());
    }

    // Must stay above host: members are built in order of declaration and destroyed in reverse, so
    // the executor is there before the host takes it and outlives it.
    ManualExecutor main;
    bool dark = false;
    int displayLinkStarts = 0;
    int displayLinkStops = 0;
    int redraws = 0;
    PageTransitionHost host;
};

// The paper and the gutter are given in the same coordinates as the first rectangle, and the host
// subtracts that rectangle's origin to place them. Here the paper lands at x = 40 − 10 = 30 and
// the gutter at 150 − 10 = 140, the numbers the tests below expect.
const Layout spreadLayout{{10, 0, 280, 200}, {40, 20, 220, 160}, 6, 4, 150};
// Its first rectangle starts at the origin, so nothing shifts, and it has no gutter. It differs
// from spreadLayout in every field, so a test can tell which of the two the host has taken.
const Layout otherLayout{{0, 0, 300, 200}, {60, 10, 180, 180}, 0, 0, std::nullopt};

TEST_F(HostTest, StartsIdleWithItsInitialValues) {
    EXPECT_DOUBLE_EQ(host.paperAspectRatio, 0.72);
    EXPECT_FALSE(host.usesSpread);
    EXPECT_FALSE(host.gutterFraction);
    EXPECT_TRUE(host.gutterEnabled);
    EXPECT_FALSE(host.keepsPaperImage);
    EXPECT_TRUE(host.mayUseInteractiveCurl());
    EXPECT_TRUE(host.acceptsContentTap({1, 1}));
    EXPECT_TRUE(host.dragForward);
    EXPECT_EQ(host.lastSize(), (GraphicsSize{0, 0}));
    EXPECT_EQ(host.layers().oldLayer.background, (GraphicsColor{1, 1, 1, 1}));
    EXPECT_FALSE(host.layers().nextLayer.background);
    EXPECT_TRUE(host.layers().oldLayer.hidden);
    EXPECT_TRUE(host.layers().gutter.hidden);
    EXPECT_TRUE(host.bookEdges().isHidden());
    expectIdle();
}

// Each case takes away one thing an animation needs: an effect that moves, a new image, an earlier
// image, or a size. Whichever is missing, the host must still adopt the given layout, start no
// timer and tell its owner once that it is idle.
TEST_F(HostTest, PresentingWithNothingToAnimateEndsIdleAtOnce) {
    struct Case {
        std::string name;
        bool laidOut;
        bool presentedBefore;
        bool withImage;
        PageTurnAnimation effect;
    };
    const std::vector<Case> cases = {
        {"instant", true, true, true, PageTurnAnimation::instant},
        {"no image", true, true, false, PageTurnAnimation::slide},
        {"before any image", true, false, true, PageTurnAnimation::curl},
        {"empty size", false, true, true, PageTurnAnimation::crossfade},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        int idleCalls = 0;
        // With no hooks set at all, the host has to get through layout and presentation without
        // calling an empty function.
        PageTransitionHost subject(executor, {});
        // Serves as a counter: the host asks this question when it becomes idle, and the answer is
        // true each time because the count is raised before it is compared.
        subject.mayUseInteractiveCurl = [&] { return ++idleCalls > 0; };
        if (c.laidOut) subject.layout(hostSize);
        if (c.presentedBefore)
            subject.presentPage(page(1), PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
        // The setup above may already have made the host idle and raised the count. Starting again
        // from zero makes the final check about the one presentation under test.
        idleCalls = 0;
        subject.presentPage(c.withImage ? page(2) : nullptr, c.effect, ReadingDirection::leftToRight, true,
                            spreadLayout);
        EXPECT_FALSE(subject.isAnimating());
        EXPECT_FALSE(subject.isHolding());
        EXPECT_EQ(subject.presentedBookLayout(), spreadLayout);
        EXPECT_TRUE(subject.layers().oldLayer.addedAnimations.empty());
        EXPECT_TRUE(subject.layers().nextLayer.addedAnimations.empty());
        EXPECT_TRUE(subject.layers().oldLayer.hidden);
        EXPECT_FALSE(subject.animationTask);
        EXPECT_FALSE(subject.hasPlayback());
        EXPECT_EQ(executor.pendingTimers(), 0u);
        EXPECT_EQ(idleCalls, 1);  // the owner may prepare its next curl
    }
}

TEST_F(HostTest, KeepingThePaperImageLeavesTheNewPageAboveTheContent) {
    // Has to be set before the first page is presented, because the host consults it when a
    // presentation ends, to decide whether the old layer stays visible.
    host.keepsPaperImage = true;
    const SharedPageImage first = page(1);
    showFirst(first);
    EXPECT_FALSE(host.layers().oldLayer.hidden);
    EXPECT_EQ(host.layers().oldLayer.contents, first);
    host.keepsPaperImage = false;
    // Assigning the field does not touch the layers. Finishing again, though no turn is running,
    // makes the host apply the new value and let go of the image.
    host.finishTransition();
    EXPECT_TRUE(host.layers().oldLayer.hidden);
    EXPECT_FALSE(host.layers().oldLayer.contents);
}

TEST_F(HostTest, HoldingWithoutAnImageWhileIdleKeepsTheLastImage) {
    const SharedPageImage first = page(1);
    showFirst(first);
    // A null image means there is no newer picture to hold. With no turn running the host falls
    // back on the page it presented last, so the old layer covers the content instead of going
    // blank.
    host.holdImage(nullptr, std::nullopt, false);
    EXPECT_TRUE(host.isHolding());
    EXPECT_FALSE(host.isAnimating());
    EXPECT_EQ(host.presentedImage, first);
    EXPECT_EQ(host.layers().oldLayer.contents, first);
    EXPECT_FALSE(host.layers().oldLayer.hidden);
    EXPECT_EQ(host.layers().oldLayer.frame, (GraphicsRect{0, 0, 300, 200}));
    EXPECT_TRUE(host.layers().nextLayer.hidden);
}

TEST_F(HostTest, HoldingDuringACurlFreezesTheFrameOnScreen) {
    const SharedPageImage first = page(1);
    const SharedPageImage second = page(2);
    showFirst(first);
    host.presentPage(second, PageTurnAnimation::curl, ReadingDirection::leftToRight, true, std::nullopt);
    EXPECT_EQ(displayLinkStarts, 1);
    // A curl needs no second layer: each frame already contains both pages and is shown on the old
    // layer.
    EXPECT_TRUE(host.layers().nextLayer.hidden);
    // 200 ms of the curl's 500 give t = 0.4, eased to (3 − 0.8) × 0.16 = 0.352. That is well
    // inside the turn, so the frame is a new picture; at progress 0 or 1 the renderer would return
    // one of the two page images itself.
    main.advance(200ms);
    host.tick(time());
    const SharedPageImage frame = host.layers().oldLayer.contents;
    ASSERT_TRUE(frame);
    EXPECT_NE(frame, first);
    EXPECT_NE(frame, second);

    host.holdImage(nullptr, std::nullopt, false);
    EXPECT_EQ(host.presentedImage, frame);
    EXPECT_EQ(host.layers().oldLayer.contents, frame);
    EXPECT_TRUE(host.isHolding());
    EXPECT_FALSE(host.isAnimating());
    EXPECT_FALSE(host.hasPlayback());
    EXPECT_EQ(displayLinkStops, 1);
    main.advance(1s);
    host.tick(time());  // a late tick plays nothing
    EXPECT_EQ(host.layers().oldLayer.contents, frame);
    EXPECT_TRUE(host.isHolding());
}

TEST_F(HostTest, HoldingTheImageBeingAnimatedToAdoptsTheDestinationLayout) {
    showFirst(page(1));
    const SharedPageImage second = page(2);
    host.presentPage(second, PageTurnAnimation::slide, ReadingDirection::leftToRight, true, spreadLayout);
    // The held image is the very one the turn was heading for, so the host treats the turn as
    // arrived and takes the layout that came with it. The layout passed here is ignored, which is
    // why otherLayout must not show up in the checks.
    host.holdImage(second, otherLayout, false);
    EXPECT_EQ(host.presentedBookLayout(), spreadLayout);
    EXPECT_EQ(host.destinationBookLayout, spreadLayout);
    EXPECT_FALSE(host.bookEdges().isHidden());

    // Another image while turning, without usesLayout, leaves the presented layout alone; with
    // usesLayout the given one is taken.
    ManualExecutor executor;
    // A fresh host is needed because the first one has already adopted spreadLayout. This one
    // presents its first page without a layout, so an empty presentedBookLayout shows that nothing
    // was taken over.
    PageTransitionHost subject(executor, {});
    subject.layout(hostSize);
    subject.presentPage(page(1), PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
    subject.presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, spreadLayout);
    subject.holdImage(page(3), otherLayout, false);
    EXPECT_FALSE(subject.presentedBookLayout());
    subject.holdImage(page(3), otherLayout, true);
    EXPECT_EQ(subject.presentedBookLayout(), otherLayout);
    EXPECT_EQ(subject.destinationBookLayout, otherLayout);
}

TEST_F(HostTest, ASizeChangeDuringATurnFinishesItAndDropsThePreparedCurl) {
    showFirst(page(1));
    host.presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, std::nullopt);
    CurlPreparation curl;
    curl.image = page(2);
    curl.previous = page(1);
    // Placed by hand, since the test is about dropping it: a curl prepared for the old size must
    // not be used once the host is 320 wide.
    host.preparedCurl = std::move(curl);
    int sizeChanges = 0;
    // Set after the first layout, so that only the change made below is counted.
    host.sizeChanged = [&] { ++sizeChanges; };
    host.layout({320, 200});
    expectIdle();
    EXPECT_FALSE(host.preparedCurl);
    EXPECT_FALSE(host.animationTask);
    EXPECT_EQ(sizeChanges, 1);
    EXPECT_EQ(host.layers().oldLayer.frame, (GraphicsRect{0, 0, 320, 200}));
    host.layout({320, 200});  // the same size again: no size change
    EXPECT_EQ(sizeChanges, 1);
}

TEST_F(HostTest, ASizeChangeRefitsTheHeldImageWithMarginsInItsCornerColour) {
    // 200 × 100 points at 2 pixels a point, square paper: green paper between blue margins.
    const SharedPageImage held = PageImage::drawn(400, 200, [](GraphicsContext& context) {
        context.fillRect({0, 0, 400, 200}, {0, 0, 1, 1});
        context.fillRect({100, 0, 200, 200}, {0, 1, 0, 1});
    });
    // Keeps the image on the old layer while the host is idle, so there is a held picture on
    // screen for the size change to refit.
    host.keepsPaperImage = true;
    host.paperAspectRatio = 1;
    host.layout({200, 100});
    host.presentPage(held, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
    // The square paper was 100 × 100 points at x = 50, which is pixels 100 to 300 across. It is
    // again 100 × 100 points, now at y = 50, so at two pixels a point it fills rows 100 to 300.
    // The rows sampled below, 40, 200 and 360, lie above, in and below it.
    host.layout({100, 200});
    const SharedPageImage refitted = host.presentedImage;
    ASSERT_TRUE(refitted);
    ASSERT_NE(refitted, held);
    EXPECT_EQ(host.layers().oldLayer.contents, refitted);
    EXPECT_EQ(refitted->width(), 200);
    EXPECT_EQ(refitted->height(), 400);
    // The paper is now the middle 200 × 200 pixels; above and below it the corner's blue.
    EXPECT_EQ(refitted->pixel(100, 40).blue, 255);
    EXPECT_EQ(refitted->pixel(100, 40).green, 0);
    EXPECT_EQ(refitted->pixel(100, 200).green, 255);
    EXPECT_EQ(refitted->pixel(100, 200).blue, 0);
    EXPECT_EQ(refitted->pixel(100, 360).blue, 255);
}

TEST_F(HostTest, TheFirstLayoutCallsSizeChangedAndRefitsNothing) {
    host.keepsPaperImage = true;
    const SharedPageImage first = page(1);
    // Presenting before the first layout is deliberate. The host then has a page but no former
    // size to refit from, so the layout must keep the same image object and not a redrawn one.
    host.presentPage(first, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
    int sizeChanges = 0;
    host.sizeChanged = [&] { ++sizeChanges; };
    host.layout(hostSize);
    EXPECT_EQ(sizeChanges, 1);
    EXPECT_EQ(host.presentedImage, first);
    EXPECT_EQ(host.layers().oldLayer.contents, first);
}

TEST(RefitHeldImage, GivesNothingItCannotMake) {
    const SharedPageImage image = page(1);
    // Arguments are the image, the old size, the new size and the aspect ratio. An empty result
    // tells the caller to keep the image it has, so missing images, empty or negative sizes and
    // NaN all have to end here and not in a bitmap request.
    EXPECT_FALSE(refitHeldImage(nullptr, {300, 200}, {100, 100}, 1));
    EXPECT_FALSE(refitHeldImage(image, {0, 200}, {100, 100}, 1));
    EXPECT_FALSE(refitHeldImage(image, {300, 200}, {100, -1}, 1));
    EXPECT_FALSE(refitHeldImage(image, {300, 200}, {1e12, 100}, 1));  // too wide a bitmap
    EXPECT_FALSE(refitHeldImage(image, {300, 200}, {std::nan(""), 100}, 1));
    // A tiny bitmap is still one pixel.
    const SharedPageImage tiny = refitHeldImage(image, {300, 200}, {0.1, 0.1}, 1);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width(), 1);
}

TEST_F(HostTest, ARefitThatCannotBeMadeLeavesTheHeldImage) {
    host.keepsPaperImage = true;
    const SharedPageImage first = page(1);
    showFirst(first);
    // The image has one pixel a point, so the refit would need 40,000 pixels across, more than the
    // 32,767 a cairo image surface allows. The old picture in the wrong shape is preferred to
    // none.
    host.layout({40000, 200});  // wider than any bitmap
    EXPECT_EQ(host.presentedImage, first);
    EXPECT_EQ(host.layers().oldLayer.contents, first);
}

TEST_F(HostTest, TheOffsetsFollowEffectDirectionAndTurn) {
    // 300 × 200 with paper 0.75: the paper fit is 150 wide, a one-page slide moves 75.
    struct Case {
        PageTurnAnimation effect;
        ReadingDirection direction;
        bool forward;
        // The offset at which the arriving page starts. The leaving page ends at the opposite
        // offset, so for the plain slides the two move together: with dx = 300 the old page goes
        // from 0 to −300 while the new one goes from 300 to 0.
        double dx;
        double dy;
    };
    using enum PageTurnAnimation;
    using enum ReadingDirection;
    const std::vector<Case> cases = {
        {slide, leftToRight, true, 300, 0},
        {slide, leftToRight, false, -300, 0},
        {slide, rightToLeft, true, -300, 0},
        {slide, rightToLeft, false, 300, 0},
        {slide, vertical, true, 0, 200},
        {slide, vertical, false, 0, -200},
        {slideOnePage, leftToRight, true, 75, 0},
        {slideOnePage, rightToLeft, true, -75, 0},
        {slideOnePage, leftToRight, false, -75, 0},
        {slideOnePage, vertical, true, 0, 200},
        {stackedSlide, leftToRight, true, 300, 0},
        {stackedSlide, rightToLeft, false, 300, 0},
        {stackedSlide, vertical, false, 0, -200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.effect)) + " " + std::to_string(int(c.direction)) +
                     (c.forward ? " forward" : " backward"));
        ManualExecutor executor;
        PageTransitionHost subject(executor, {});
        subject.paperAspectRatio = 0.75;
        subject.layout(hostSize);
        subject.presentPage(page(1), PageTurnAnimation::instant, c.direction, true, std::nullopt);
        subject.presentPage(page(2), c.effect, c.direction, c.forward, std::nullopt);
        ASSERT_TRUE(subject.isAnimating());
        const TransitionLayer& oldLayer = subject.layers().oldLayer;
        const TransitionLayer& nextLayer = subject.layers().nextLayer;
        EXPECT_FALSE(nextLayer.hidden);
        // A stacked slide moves only the upper page. Forward that is the old page, leaving the new
        // one uncovered; backward it is the new page, coming in over the old. The page that stays
        // must have no animation, which the two else branches check.
        if (c.effect != stackedSlide || c.forward) {
            ASSERT_TRUE(oldLayer.animation);
            EXPECT_EQ(oldLayer.animation->fromTransform, (LayerTranslation{0, 0}));
            EXPECT_EQ(oldLayer.animation->toTransform, (LayerTranslation{-c.dx, -c.dy}));
            EXPECT_EQ(oldLayer.transform, (LayerTranslation{-c.dx, -c.dy}));  // the model holds the end
            EXPECT_DOUBLE_EQ(oldLayer.animation->duration, 0.3);
        } else {
            EXPECT_FALSE(oldLayer.animation);
        }
        if (c.effect != stackedSlide || !c.forward) {
            ASSERT_TRUE(nextLayer.animation);
            EXPECT_EQ(nextLayer.animation->fromTransform, (LayerTranslation{c.dx, c.dy}));
            EXPECT_EQ(nextLayer.animation->toTransform, (LayerTranslation{0, 0}));
            EXPECT_EQ(nextLayer.transform, (LayerTranslation{0, 0}));
        } else {
            EXPECT_FALSE(nextLayer.animation);
        }
    }
}

TEST_F(HostTest, ACrossfadeFadesTheOldPageOut) {
    showFirst(page(1));
    host.presentPage(page(2), PageTurnAnimation::crossfade, ReadingDirection::leftToRight, true, std::nullopt);
    const TransitionLayer& oldLayer = host.layers().oldLayer;
    ASSERT_TRUE(oldLayer.animation);
    EXPECT_EQ(oldLayer.animation->keyPath, LayerAnimation::KeyPath::opacity);
    // The model value is already at its end when the animation starts, so the layer is right once
    // the animation is removed. What is on screen meanwhile comes from presentedOpacity, which
    // goes from 1 to 0 over 0.3 seconds.
    EXPECT_DOUBLE_EQ(oldLayer.opacity, 0);
    EXPECT_DOUBLE_EQ(oldLayer.presentedOpacity(time()), 1);
    EXPECT_NEAR(oldLayer.presentedOpacity(time() + 0.15), 0.5, 1e-6);  // the curve is symmetric
    EXPECT_DOUBLE_EQ(oldLayer.presentedOpacity(time() + 0.3), 0);
    EXPECT_FALSE(host.layers().nextLayer.animation);
    EXPECT_FALSE(host.layers().nextLayer.hidden);
}

TEST_F(HostTest, AOnePageSlideIsSeenOnlyInsideThePresentedPaper) {
    host.layout(hostSize);
    // The first presentation puts spreadLayout in place as the presented layout. The slide takes
    // its paper from there, not from the aspect ratio.
    host.presentPage(page(1), PageTurnAnimation::instant, ReadingDirection::leftToRight, true, spreadLayout);
    host.presentPage(page(2), PageTurnAnimation::slideOnePage, ReadingDirection::leftToRight, true, spreadLayout);
    // The presented paper in the host: (30, 20, 220, 160); the slide moves half of it.
    const GraphicsRect paper{30, 20, 220, 160};
    EXPECT_EQ(host.layers().overlayMask, paper);
    for (const TransitionLayer* layer : {&host.layers().oldLayer, &host.layers().nextLayer}) {
        EXPECT_EQ(layer->frame, paper);
        // contentsRect is in fractions of the image. Each layer is cut down to the paper, so it
        // must also show just that part of the page: x = 30 / 300 and width = 220 / 300. Without
        // this the whole page would be squeezed into the paper's frame.
        EXPECT_EQ(layer->contentsRect, (GraphicsRect{30.0 / 300, 20.0 / 200, 220.0 / 300, 160.0 / 200}));
    }
    EXPECT_EQ(host.layers().oldLayer.animation->toTransform, (LayerTranslation{-110, 0}));
    // Finishing has to undo the mask and the smaller frames, or the next effect, which uses the
    // full host, would be cut to the paper.
    host.finishTransition();
    EXPECT_FALSE(host.layers().overlayMask);
    EXPECT_EQ(host.layers().oldLayer.frame, (GraphicsRect{0, 0, 300, 200}));

    // Vertical books slide by the full height, unmasked, like a slide.
    host.presentPage(page(3), PageTurnAnimation::slideOnePage, ReadingDirection::vertical, true, spreadLayout);
    EXPECT_FALSE(host.layers().overlayMask);
    EXPECT_EQ(host.layers().oldLayer.frame, (GraphicsRect{0, 0, 300, 200}));
    EXPECT_EQ(host.layers().oldLayer.animation->toTransform, (LayerTranslation{0, -200}));
}

TEST_F(HostTest, AStackedSlidePlacesItsPageByThePaperFitWithAShadow) {
    host.paperAspectRatio = 0.75;
    host.layout(hostSize);
    host.presentPage(page(1), PageTurnAnimation::instant, ReadingDirection::leftToRight, true, otherLayout);
    host.presentPage(page(2), PageTurnAnimation::stackedSlide, ReadingDirection::leftToRight, true, otherLayout);
    // Fitted from the ratio: 0.75 × 200 = 150 wide, centred at (300 − 150) / 2 = 75. The layout's
    // own paper would be 180 × 180 at x = 60, so the two cannot be confused.
    const GraphicsRect fitted{75, 0, 150, 200};  // not the presented layout's paper
    const TransitionLayer& moving = host.layers().oldLayer;
    EXPECT_EQ(moving.frame, fitted);
    EXPECT_EQ(moving.contentsRect, (GraphicsRect{0.25, 0, 0.5, 1}));
    EXPECT_DOUBLE_EQ(moving.zPosition, 1);
    EXPECT_DOUBLE_EQ(moving.shadowOpacity, 0.28);
    EXPECT_DOUBLE_EQ(moving.shadowRadius, 10);
    EXPECT_EQ(moving.shadowOffset, (GraphicsPoint{0, 0}));
    EXPECT_EQ(moving.shadowColor, (GraphicsColor{0, 0, 0, 1}));
    // In the layer's own coordinates, hence the origin at zero although the layer's frame starts
    // at x = 75.
    EXPECT_EQ(moving.shadowPath, (GraphicsRect{0, 0, 150, 200}));
    EXPECT_EQ(host.layers().nextLayer.frame, (GraphicsRect{0, 0, 300, 200}));
    EXPECT_DOUBLE_EQ(host.layers().nextLayer.zPosition, 0);

    // Turning back, the arriving page moves in over the one that stays.
    host.presentPage(page(3), PageTurnAnimation::stackedSlide, ReadingDirection::leftToRight, false, otherLayout);
    EXPECT_EQ(host.layers().nextLayer.frame, fitted);
    EXPECT_DOUBLE_EQ(host.layers().nextLayer.zPosition, 1);
    // The forward turn was still running when this one began, and it had raised the old layer and
    // given it a shadow. Both layers are reused, so each presentation must reset these values, or
    // the page that stays would lie above the arriving one.
    EXPECT_DOUBLE_EQ(host.layers().oldLayer.zPosition, 0);
    EXPECT_DOUBLE_EQ(host.layers().oldLayer.shadowOpacity, 0);
    EXPECT_FALSE(host.layers().oldLayer.shadowPath);
}

TEST_F(HostTest, ATinyAspectRatioIsRaisedForTheAnimationsAndTheRefitOnly) {
    // Unraised, this ratio makes paper 0.001 × 200 = 0.2 points wide. The stacked slide and the
    // refit use at least 0.01 instead, which gives 2 points; the gutter and the curl's paper keep
    // the 0.2.
    host.paperAspectRatio = 0.001;
    host.gutterFraction = 0.5;
    showFirst(page(1));
    // The gutter: paper 0.2 wide, so the shading is 0.012 wide.
    EXPECT_NEAR(host.layers().gutter.frame.width, 0.2 * 0.06, 1e-9);
    EXPECT_FALSE(host.layers().gutter.hidden);

    host.presentPage(page(2), PageTurnAnimation::stackedSlide, ReadingDirection::leftToRight, true, std::nullopt);
    EXPECT_NEAR(host.layers().oldLayer.frame.width, 2, 1e-9);  // 0.01 × 200
    host.presentPage(page(3), PageTurnAnimation::curl, ReadingDirection::leftToRight, true, std::nullopt);
    ASSERT_TRUE(host.curlRenderer());
    EXPECT_NEAR(host.curlRenderer()->paperExtent().width, 0.2, 1e-9);

    const SharedPageImage image = page(4);
    const SharedPageImage raised = refitHeldImage(image, {300, 200}, {200, 300}, 0.01);
    const SharedPageImage tiny = refitHeldImage(image, {300, 200}, {200, 300}, 0.001);
    ASSERT_TRUE(raised && tiny);
    ASSERT_EQ(raised->width(), tiny->width());
    // Rows are compared one at a time and only over their pixels, four bytes each, because a
    // stride may include padding whose bytes mean nothing.
    for (int y = 0; y < raised->height(); ++y)
        ASSERT_EQ(std::memcmp(raised->data() + y * raised->stride(), tiny->data() + y * tiny->stride(),
                              static_cast<std::size_t>(raised->width()) * 4),
                  0);
}

TEST_F(HostTest, TheGutterShowsOnlyWhenPlacedEnabledAndNotTurning) {
    host.gutterFraction = 0.5;
    // Makes the fitted paper fill the host exactly, 1.5 × 200 = 300. The shading is 6 % of that,
    // 18 wide, and is centred on 0.5 × 300 = 150, so it starts at 141.
    host.paperAspectRatio = 1.5;
    showFirst(page(1));
    // Without a layout: the paper fit (300 × 200) at half its width, 18 wide.
    EXPECT_FALSE(host.layers().gutter.hidden);
    EXPECT_EQ(host.layers().gutter.frame, (GraphicsRect{141, 0, 18, 200}));

    host.presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, std::nullopt);
    EXPECT_TRUE(host.layers().gutter.hidden);  // while turning
    host.finishTransition();
    EXPECT_FALSE(host.layers().gutter.hidden);

    host.gutterEnabled = false;
    // Changing gutterEnabled or gutterFraction does not move or hide anything by itself; whoever
    // changes them has to call layoutGutter afterwards.
    host.layoutGutter();
    EXPECT_TRUE(host.layers().gutter.hidden);
    host.gutterEnabled = true;
    host.gutterFraction.reset();
    host.layoutGutter();
    EXPECT_TRUE(host.layers().gutter.hidden);  // no fraction, no layout

    // A layout places it at its gutter, in the host's coordinates, whatever the fraction.
    host.gutterFraction = 0.25;
    host.updatePresentedBookLayout(spreadLayout);
    EXPECT_FALSE(host.layers().gutter.hidden);
    // The layout's gutter is at 150 − 10 = 140 in the host and the shading is 0.06 × 220 = 13.2
    // wide, so it starts at 133.4. The fraction of 0.25 has no say once there is a layout.
    EXPECT_EQ(host.layers().gutter.frame, (GraphicsRect{140 - 0.06 * 220 / 2, 20, 0.06 * 220, 160}));
    host.updatePresentedBookLayout(otherLayout);  // without a gutter
    EXPECT_TRUE(host.layers().gutter.hidden);
    EXPECT_EQ(host.layers().gutter.frame.x, 150 - 0.06 * 180 / 2);  // placed at the paper's middle
}

TEST_F(HostTest, TheEdgesFollowTheLayoutAndTheAppearance) {
    showFirst(page(1));
    host.updatePresentedBookLayout(spreadLayout);
    EXPECT_FALSE(host.bookEdges().isHidden());
    EXPECT_EQ(host.bookEdges().colors(), BookEdgeLayers::Colors::forAppearance(false));
    dark = true;
    // The host does not watch the appearance. It asks prefersDark again when told of a change, so
    // setting dark alone would leave the old colours.
    host.appearanceChanged();
    EXPECT_EQ(host.bookEdges().colors(), BookEdgeLayers::Colors::forAppearance(true));
    // The switch named for the gutter governs the book edges too, though they follow it only when
    // they are laid out again.
    host.gutterEnabled = false;
    host.layoutBookEdges();
    EXPECT_TRUE(host.bookEdges().isHidden());
}

TEST_F(HostTest, UpdatingThePresentedLayoutDuringATurnOrHoldChangesNothing) {
    showFirst(page(1));
    host.updatePresentedBookLayout(otherLayout);
    host.presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, otherLayout);
    host.updatePresentedBookLayout(spreadLayout);
    EXPECT_EQ(host.presentedBookLayout(), otherLayout);
    EXPECT_TRUE(host.layers().gutter.hidden);
    // Ends the turn but leaves the host holding. The image is not the one being turned to and
    // brings no layout, so the presented layout stays, and updates must still be refused until
    // finishTransition.
    host.holdImage(page(3), std::nullopt, false);
    host.updatePresentedBookLayout(spreadLayout);
    EXPECT_EQ(host.presentedBookLayout(), otherLayout);
    host.finishTransition();
    host.updatePresentedBookLayout(spreadLayout);
    EXPECT_EQ(host.presentedBookLayout(), spreadLayout);
}

TEST_F(HostTest, ACurlPlaysForHalfASecondOnTheTicks) {
    const SharedPageImage first = page(1);
    const SharedPageImage second = page(2);
    showFirst(first);
    host.presentPage(second, PageTurnAnimation::curl, ReadingDirection::leftToRight, true, spreadLayout);
    ASSERT_TRUE(host.curlRenderer());
    EXPECT_TRUE(host.displayLinkRunning());
    EXPECT_FALSE(host.animationTask);  // the last frame finishes a curl, not a task
    // This refers to the host's own renderer, so it may be used only while the curl plays. Its
    // last use is before the tick that ends the turn.
    const PageCurlRenderer& renderer = *host.curlRenderer();
    EXPECT_EQ(host.layers().oldLayer.contents, renderer.fromImage());

    // At a quarter second t = 0.5 and (3 − 2t)t² = 0.5.
    main.advance(250ms);
    host.tick(time());
    const SharedPageImage shown = host.layers().oldLayer.contents;
    // Renders the same progress a second time. The result may be another object with the same
    // picture, so the bytes are compared and not the pointers; every seventh row is enough to
    // notice a different curl.
    const SharedPageImage expected = renderer.frame(0.5);
    ASSERT_TRUE(shown && expected);
    for (int y = 0; y < shown->height(); y += 7)
        ASSERT_EQ(std::memcmp(shown->data() + y * shown->stride(), expected->data() + y * expected->stride(),
                              static_cast<std::size_t>(shown->width()) * 4),
                  0)
            << "row " << y;

    // This brings the clock to 499 ms, one short of the end, and pins the length from both sides:
    // the curl still runs here and is over at 500.
    main.advance(249ms);
    host.tick(time());
    EXPECT_TRUE(host.isAnimating());
    main.advance(1ms);
    host.tick(time());
    expectIdle();
    EXPECT_FALSE(host.displayLinkRunning());
    EXPECT_EQ(displayLinkStops, 1);
    EXPECT_EQ(host.presentedBookLayout(), spreadLayout);
    EXPECT_TRUE(host.layers().oldLayer.hidden);
}

TEST_F(HostTest, TheFinishingTaskEndsALayerAnimatedTurnAfter320Milliseconds) {
    showFirst(page(1));
    host.presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, std::nullopt);
    ASSERT_TRUE(host.animationTask);
    // The layer animations last 300 ms, and the task waits 20 ms longer so that it does not cut
    // off their end. No tick is sent: the executor's timer alone finishes this kind of turn.
    main.advance(319ms);
    EXPECT_TRUE(host.isAnimating());
    main.advance(1ms);
    expectIdle();
}

TEST_F(HostTest, PresentingHoldingAndCancellingCancelTheFinishingTask) {
    const std::vector<std::string> operations = {"presentPage", "holdImage", "cancelTransition"};
    for (const std::string& operation : operations) {
        SCOPED_TRACE(operation);
        ManualExecutor executor;
        PageTransitionHost::Hooks clock;
        clock.mediaTime = [&] { return std::chrono::duration<double>(executor.elapsed()).count(); };
        PageTransitionHost subject(executor, clock);
        subject.layout(hostSize);
        subject.presentPage(page(1), PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
        subject.presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, std::nullopt);
        // A copy of the handle, because the operations below replace or clear animationTask while
        // the test still needs to ask about the first task.
        const TaskHandle<void> first = *subject.animationTask;
        executor.advance(100ms);
        if (operation == "presentPage") {
            subject.presentPage(page(3), PageTurnAnimation::crossfade, ReadingDirection::leftToRight, true,
                                std::nullopt);
        } else if (operation == "holdImage") {
            subject.holdImage(page(3), std::nullopt, false);
        } else {
            subject.cancelTransition();
            EXPECT_FALSE(subject.isAnimating());
            // Cancelling alone leaves nothing for a stray task to spoil. Holding a page afterwards
            // gives it something: if the old task still ran, it would finish the turn and
            // isHolding would become false.
            subject.holdImage(page(3), std::nullopt, false);  // what the old task must not end
        }
        // The clock is now at 350 ms. The first task was due at 320, while a turn presented at 100
        // is due at 420, which the 70 ms further down reach exactly. A host that is turning also
        // counts as holding, so one check serves all three operations.
        executor.advance(250ms);  // past the first task's 320 ms
        EXPECT_TRUE(first.isDone());
        EXPECT_TRUE(subject.isHolding()) << "the cancelled task finished the turn";
        if (operation == "presentPage") {
            EXPECT_TRUE(subject.isAnimating());
            executor.advance(70ms);  // the new turn's own 320 ms
            EXPECT_FALSE(subject.isHolding());
        }
    }
}

TEST_F(HostTest, AHostThatHasGoneIsNotFinishedByItsTask) {
    // Declared before the host so that it outlives it; the test goes on using the executor after
    // the host is destroyed.
    ManualExecutor executor;
    auto subject = std::make_unique<PageTransitionHost>(executor, PageTransitionHost::Hooks{});
    subject->layout(hostSize);
    subject->presentPage(page(1), PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
    subject->presentPage(page(2), PageTurnAnimation::slide, ReadingDirection::leftToRight, true, std::nullopt);
    // Copied out so that the task can still be asked about after the host and its own handle are
    // gone.
    const TaskHandle<void> task = *subject->animationTask;
    subject.reset();
    // Runs whatever is still queued. The task must end without reaching into the destroyed host.
    executor.run();
    EXPECT_TRUE(task.isDone());
}

// The curve is the usual ease-in-out with control points (0.42, 0) and (0.58, 1). Inputs outside 0
// to 1 are held at the ends and NaN counts as the start, so a bad time cannot give an opacity or
// position beyond the animation's range.
TEST(EaseInEaseOut, FollowsTheCubicBezierCurve) {
    EXPECT_DOUBLE_EQ(easeInEaseOut(-1), 0);
    EXPECT_DOUBLE_EQ(easeInEaseOut(0), 0);
    EXPECT_NEAR(easeInEaseOut(0.5), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(easeInEaseOut(1), 1);
    EXPECT_DOUBLE_EQ(easeInEaseOut(2), 1);
    EXPECT_DOUBLE_EQ(easeInEaseOut(std::nan("")), 0);
    // Slow at both ends, symmetric about the middle, never going back.
    EXPECT_LT(easeInEaseOut(0.1), 0.1);
    EXPECT_GT(easeInEaseOut(0.9), 0.9);
    EXPECT_NEAR(easeInEaseOut(0.25) + easeInEaseOut(0.75), 1, 1e-6);
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
        const double value = easeInEaseOut(i / 100.0);
        // Equal neighbours are allowed, since the curve is found numerically and is very flat at
        // its ends; only a step backwards, which would show as a jerk, fails.
        EXPECT_GE(value, last);
        last = value;
    }
    // A point of the curve: at parameter 0.3, x = 0.3318 and y = 0.216.
    EXPECT_NEAR(easeInEaseOut(3 * 0.49 * 0.3 * 0.42 + 3 * 0.7 * 0.09 * 0.58 + 0.027), 0.216, 1e-6);
}

}  // namespace
}  // namespace quillary::page_turn::page_transition_host_test
