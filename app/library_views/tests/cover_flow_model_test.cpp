// The gallery's scroller on virtual time and its model: where flicks come to rest, the ticks,
// the centred id kept in step with the offset, clicks, keys and the accessible texts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/document_import/previews/cover_images.h"
#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/model/cover_flow_model.h"

namespace quillary::library_views {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;

// Item ids come from makeBook(index + 1), so index 0 is "Book 1", while the flagged set holds
// zero-based indices. The same index gives the same book in each test, which matters where a cache
// keyed by book id outlives one test.
std::vector<shell::CoverFlowItem> makeItems(int count, const std::set<int>& flagged = {}) {
    std::vector<shell::CoverFlowItem> items;
    for (int index = 0; index < count; ++index) {
        shell::CoverFlowItem item;
        item.book = makeBook(index + 1);
        item.id = item.book.id;
        item.bookIDs = {item.book.id};
        item.title = "Book " + std::to_string(index + 1);
        item.flagged = flagged.contains(index);
        items.push_back(item);
    }
    return items;
}

// Runs a motion frame by frame (60 a second) until it rests; the frames it took.
int settle(CoverFlowScroller& scroller, double& now) {
    // The clock belongs to the caller and moves on with each frame, so a later motion starts at
    // the time this one ended. The cap of 6000 frames is 100 virtual seconds; it ends the loop
    // when a motion does not come to rest, and a result of 6000 tells the caller so.
    int frames = 0;
    while (scroller.moving() && frames < 6000) {
        now += 1.0 / 60;
        scroller.advance(now);
        ++frames;
    }
    return frames;
}

TEST(CoverFlowScroller, AFlickRestsOnAMultipleOfThePitchOrTheFirstFlaggedSlot) {
    struct Case {
        const char* name;
        std::set<std::int64_t> flagged;
        double start;  // in slots
        double velocity;
        double rests;  // in slots
    };
    // Leftwards the natural target is 15 − 10.83 = 4.17 slots, and of the flags on that way 9 is
    // met before 6. A speed of 10000 would carry the row about 108 slots, so the last slot, 19,
    // stops it. Without speed the flag at 3 has no pull and 2.4 rounds to 2.
    const std::vector<Case> cases = {
        // natural target 2.2 + 1000 × 0.325 / 30 = 13.03 slots
        {"no flags", {}, 2.2, 1000, 13},          {"flags in the way", {6, 9}, 2.2, 1000, 6},
        {"leftwards", {6, 9}, 15, -1000, 9},      {"beyond the end", {}, 2.2, 10000, 19},
        {"let go without speed", {3}, 2.4, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverFlowLivePosition live;
        // The braces hold the pitch in points, the item count, the live position and the flagged
        // slots. The starting offset is in points too, hence the factor 30.
        CoverFlowScroller scroller({30, 20, &live, c.flagged}, c.start * 30);
        // The live position is kept in slots and the scroller's offset in points, so the callback
        // divides by the pitch. Snapping searches for flags from this value; storing points here
        // would put the start of the search far beyond the last slot.
        scroller.offsetChanged = [&](double offset) { live.store(offset / 30); };
        std::vector<ScrollPhase> phases;
        scroller.phaseChanged = [&](ScrollPhase phase) { phases.push_back(phase); };
        double now = 10;
        scroller.beginDrag();
        // Half a point is 1/60 of a slot: too little to change where a case rests, but enough to
        // make this a real drag before the release.
        scroller.dragBy(0.5);
        scroller.endDrag(c.velocity, now);
        EXPECT_LT(settle(scroller, now), 6000);
        // The comparison is exact because the row has to rest on the slot's own offset, not on a
        // value that the motion merely came close to.
        EXPECT_EQ(scroller.offset(), c.rests * 30);
        EXPECT_EQ(std::fmod(scroller.offset(), 30.0), 0);
        // The assertion has to stop the test here, since front() and back() are undefined on an
        // empty vector.
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.front(), ScrollPhase::interacting);
        EXPECT_EQ(phases.back(), ScrollPhase::idle);
    }
}

TEST(CoverFlowScroller, TheSpringArrivesAndAJumpIsAtOnce) {
    // This scroller has neither a live position nor flags, so the offsets given to scrollTo alone
    // decide where it goes: 300 is slot 10 and 60 is slot 2.
    CoverFlowScroller scroller({30, 20, nullptr, {}}, 0);
    double now = 0;
    scroller.scrollTo(300, true, now);
    EXPECT_EQ(scroller.phase(), ScrollPhase::animating);
    now += 0.1;
    // One step of 0.1 s has to land strictly between the two ends, which tells a spring from a
    // jump and from a motion that has not begun.
    scroller.advance(now);
    EXPECT_GT(scroller.offset(), 0);
    EXPECT_LT(scroller.offset(), 300);
    settle(scroller, now);
    EXPECT_EQ(scroller.offset(), 300);
    EXPECT_LT(now, 2.0);  // a 0.35 s spring settles within a second or two
    // Without animation no advance() follows: the offset and the idle phase are read straight
    // after the call.
    scroller.scrollTo(60, false, now);
    EXPECT_EQ(scroller.offset(), 60);
    EXPECT_EQ(scroller.phase(), ScrollPhase::idle);
}

class CoverFlowModelTest : public ::testing::Test {
protected:
    // Builds the model over the fixture's own input, id and clock. The fixture owns the result, so
    // a second call in the same test replaces the model and leaves a reference from the first call
    // dangling.
    CoverFlowModel& make(int count, const std::set<int>& flagged = {}, std::optional<int> centredIndex = 0) {
        input.items = makeItems(count, flagged);
        // The id is set before the model is built, so the model starts there instead of seeing a
        // change. Without an index, or with one past the items, the property keeps what it held,
        // and the items are not read out of range.
        if (centredIndex && *centredIndex < count) centred.set(input.items[static_cast<std::size_t>(*centredIndex)].id);
        input.centered = &centred;
        input.activate = [this](const UUID& id) { activated.push_back(id); };
        // The model's clock reads the fixture's now, the same variable that settleModel()
        // advances. With separate clocks a motion started by the model and the frames that drive
        // it would disagree about the time.
        model = std::make_unique<CoverFlowModel>(input, live, [this] { return now; });
        // At 1600 × 600 a cover is 284.11 points wide, so the pitch that the drags below are
        // measured in is 0.3 × 284.11 = 85.23 points.
        model->setStageSize(1600, 600);
        return *model;
    }
    void settleModel() { settle(model->scroller(), now); }
    double pitch() const { return model->stage().pitch(); }

    // Members are destroyed in reverse order of declaration, so the model goes before the id
    // property it points to and before the list its activate callback fills. Keep the model
    // declared after them.
    shell::CoverFlowInput input;
    Property<std::optional<UUID>> centred;
    std::shared_ptr<CoverFlowLivePosition> live = std::make_shared<CoverFlowLivePosition>();
    std::vector<UUID> activated;
    std::unique_ptr<CoverFlowModel> model;
    double now = 100;
};

TEST_F(CoverFlowModelTest, StartsAtTheCentredItemAndKeepsTheIdInStepWithTheOffset) {
    CoverFlowModel& flow = make(20, {}, 7);
    EXPECT_EQ(flow.position(), 7);
    EXPECT_EQ(flow.nearest(), 7);
    EXPECT_EQ(flow.accessibleLabel(), "Book 8");
    EXPECT_EQ(flow.accessibleValue(), "8 of 20");
    // Dragging writes the id at the middle.
    flow.scroller().beginDrag();
    // From slot 7 a drag of 1.6 pitches leads to 8.6. The nearest index is then 9, so the id
    // changes during the drag, while the live position keeps the fraction.
    flow.scroller().dragBy(pitch() * 1.6);
    EXPECT_EQ(centred.get(), input.items[9].id);
    EXPECT_EQ(*live->read(), 8.6);
    // Released without speed at 8.6, the row rests on the nearest slot, 9.
    flow.scroller().endDrag(0, now);
    settleModel();
    EXPECT_EQ(flow.position(), 9);
    // Writing the id from outside scrolls there at once.
    centred.set(input.items[2].id);
    // No frame is run between the write and this check, so the jump has to happen inside the
    // property's own notification.
    EXPECT_EQ(flow.position(), 2);
    EXPECT_EQ(flow.scroller().phase(), ScrollPhase::idle);
}

TEST_F(CoverFlowModelTest, OnScreenWithoutACentredIdTheRestingItemIsCentred) {
    CoverFlowModel& flow = make(5, {}, std::nullopt);
    // Building the model does not write an id by itself; that waits for appear(), which takes the
    // item at rest, here index 0.
    EXPECT_FALSE(centred.get());
    flow.appear();
    EXPECT_EQ(centred.get(), input.items[0].id);
    // An id that is not in the items stays.
    centred.set(bookUUID(999));
    flow.appear();
    EXPECT_EQ(centred.get(), bookUUID(999));
}

TEST_F(CoverFlowModelTest, TicksOncePerArrivalAtAFlaggedIndexWhileScrollingNeverWhileSpringing) {
    CoverFlowModel& flow = make(20, {3, 5, 12}, 0);
    flow.scroller().beginDrag();
    // Steps of a tenth of a pitch make the nearest index pass through each value from 0 to 6, so
    // the flags at 3 and 5 are each arrived at once. That gives two ticks.
    for (int step = 0; step < 60; ++step) flow.scroller().dragBy(pitch() / 10);  // 0 → 6
    EXPECT_EQ(flow.bumps(), 2);
    for (int step = 0; step < 10; ++step) flow.scroller().dragBy(-pitch() / 10);  // back to 5: arrives again
    EXPECT_EQ(flow.bumps(), 3);
    flow.scroller().endDrag(0, now);
    settleModel();
    const std::int64_t before = flow.bumps();
    // The count is taken after the row has settled on 5, so a tick from here on could only come
    // from the spring.
    flow.scrollTo(input.items[15].id);  // springs across 12
    EXPECT_TRUE(flow.scroller().moving());
    settleModel();
    EXPECT_EQ(flow.position(), 15);
    EXPECT_EQ(flow.bumps(), before);
    // A coast ticks; from 15 leftwards the flick rests on 12 and ticks there.
    flow.scroller().beginDrag();
    // At −3000 points a second the coast is worth 3000 × 0.325 / 85.23 = 11.4 slots, a natural
    // target near 3.6. The flags 12 and 5 both lie on the way, and 12 is met first.
    flow.scroller().endDrag(-3000, now);
    settleModel();
    EXPECT_EQ(flow.position(), 12);
    EXPECT_EQ(flow.bumps(), before + 1);
}

TEST_F(CoverFlowModelTest, ClicksOpenTheCentredCoverAndScrollToOthers) {
    CoverFlowModel& flow = make(20, {}, 7);
    const Stage& stage = flow.stage();
    const double middleY = stage.eye.y;
    // The eye lies over the middle of the centred cover, and the row is at rest on 7, so this tap
    // opens the book instead of scrolling.
    EXPECT_EQ(flow.handleTap(stage.eye.x, middleY), CoverFlowTap::activated);
    EXPECT_EQ(activated, (std::vector<UUID>{input.items[7].id}));

    // Item 9's cover where item 8 does not lie over it.
    const auto faceAt = [&](double offset, double s) {
        // Gives the stage point at the fraction s of a cover's width, halfway up its face, for a
        // cover that lies offset slots from the middle. It relies on the cover being the last
        // layer of main, which the card tests check.
        const CoverFlowCard card = CoverFlowCard::make(stage, offset, 1, false, std::nullopt, false);
        return card.main.back().face.project(s * card.drawn.width, card.drawn.height / 2);
    };
    const auto farRight = faceAt(2, 0.9);
    EXPECT_EQ(flow.handleTap(farRight.x, farRight.y), CoverFlowTap::scrolled);
    // The id changes as soon as the tap is handled, although the row has yet to move there.
    EXPECT_EQ(centred.get(), input.items[9].id);
    EXPECT_TRUE(flow.scroller().moving());
    // While the row is more than half a step away, a click on the centred cover scrolls on.
    now += 0.05;
    flow.scroller().advance(now);
    // A precondition for the next tap: within half a slot of 9 the same click would count as one
    // on the centred cover and open it.
    ASSERT_GT(std::abs(flow.position() - 9), 0.5);
    const CoverFlowTap early = flow.handleTap(faceAt(9 - flow.position(), 0.97).x, middleY);
    EXPECT_EQ(early, CoverFlowTap::scrolled);
    settleModel();
    EXPECT_EQ(flow.position(), 9);
    EXPECT_EQ(activated.size(), 1u);

    // Where 10 and 11 overlap (the left part of 11 lies under 10), the nearer one takes it.
    const auto shared = faceAt(2, 0.05);
    EXPECT_TRUE(flow.coverHit(10, shared.x, shared.y));
    EXPECT_TRUE(flow.coverHit(11, shared.x, shared.y));
    EXPECT_EQ(flow.handleTap(shared.x, shared.y), CoverFlowTap::scrolled);
    EXPECT_EQ(centred.get(), input.items[10].id);
    settleModel();

    // A miss changes nothing.
    EXPECT_EQ(flow.handleTap(2, 2), CoverFlowTap::missed);
    EXPECT_EQ(centred.get(), input.items[10].id);
}

TEST_F(CoverFlowModelTest, TheHitSizeOfACachedCover) {
    CoverFlowModel& flow = make(3, {}, 0);
    const Stage& stage = flow.stage();
    const double bottom = stage.eye.y + stage.cover.height / 2;
    // The cover box reaches from y = 79.13 to 473.73. A 2:1 face is 142.05 high and stands on the
    // same bottom, so its top is at 331.68. This point, at 329.68, lies inside the box but above
    // such a face.
    const double aboveWide = bottom - stage.cover.width / 2 - 2;  // above a 2:1 face, inside the box
    EXPECT_TRUE(flow.coverHit(0, stage.eye.x, aboveWide));
    Pixels pixels{{720, 360}, 3, Bytes(720 * 360 * 3, 0x80)};
    const std::string key = document_import::CoverImages::cacheKey(input.items[0].book.id, 0, 720);
    document_import::CoverImages::cache().setObject(
        key, std::make_shared<document_import::CoverImages::Entry>(Image::fromPixels(pixels)), 1);
    // The same model now answers differently at the same point, so the cached image's size is
    // looked up when the hit is tested. Four points lower, at 333.68, the face is hit.
    EXPECT_FALSE(flow.coverHit(0, stage.eye.x, aboveWide));
    EXPECT_TRUE(flow.coverHit(0, stage.eye.x, aboveWide + 4));
    // The cache outlives this test. An entry left behind would shrink the hit area of the first
    // item in tests that run later.
    document_import::CoverImages::cache().removeObject(key);
}

TEST_F(CoverFlowModelTest, KeysStepsAndTheEdgeCasesOfEmptyAndUnknown) {
    {
        CoverFlowModel& flow = make(0, {}, std::nullopt);
        // The arrow keys count as handled even with no items, whereas enter is refused because
        // there is no id to open.
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::left));
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::right));
        EXPECT_FALSE(flow.handleKey(CoverFlowKey::enter));
        EXPECT_EQ(flow.accessibleLabel(), "");
        EXPECT_EQ(flow.accessibleValue(), "");
        EXPECT_TRUE(flow.visibleCovers().empty());
        EXPECT_FALSE(centred.get());
    }
    {
        CoverFlowModel& flow = make(1, {0}, 0);
        EXPECT_EQ(flow.position(), 0);
        ASSERT_EQ(flow.visibleCovers().size(), 1u);
        EXPECT_EQ(flow.visibleFlags().size(), 1u);
        // At the last item the key is still handled, but the id stays where it is.
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::right));
        EXPECT_EQ(centred.get(), input.items[0].id);
        EXPECT_EQ(flow.accessibleValue(), "1 of 1");
    }
    {
        CoverFlowModel& flow = make(5, {}, 2);
        const UUID stranger = bookUUID(999);
        centred.set(stranger);
        // An id outside the items has no index to step from, so the arrow key is taken and the id
        // is left alone. Enter passes on the id itself, without looking it up in the items.
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::right));
        EXPECT_EQ(centred.get(), stranger);
        EXPECT_EQ(flow.accessibleLabel(), "");
        EXPECT_EQ(flow.accessibleValue(), "");
        activated.clear();
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::enter));
        EXPECT_EQ(activated, (std::vector<UUID>{stranger}));
    }
    {
        CoverFlowModel& flow = make(20, {}, 7);
        flow.reduceMotion = true;
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::right));
        EXPECT_EQ(flow.position(), 8);  // at once
        EXPECT_EQ(flow.accessibleValue(), "9 of 20");
        flow.reduceMotion = false;
        EXPECT_TRUE(flow.handleKey(CoverFlowKey::left));
        EXPECT_TRUE(flow.scroller().moving());
        settleModel();
        EXPECT_EQ(flow.position(), 7);
        // The comma keeps both calls in the loop body, so each step settles before the next. From
        // 7, thirty steps would lead to 37; the last index, 19, holds them.
        for (int step = 0; step < 30; ++step) flow.handleKey(CoverFlowKey::right), settleModel();
        EXPECT_EQ(centred.get(), input.items[19].id);
        // The position control: the same index moves nothing, another jumps.
        int writes = 0;
        // Observing does not report the current value, or the count would not still be 0 after the
        // three moves below. The indices −1 and 20 lie just outside the items and are ignored, not
        // clamped.
        Subscription counting = centred.observe([&](const std::optional<UUID>&) { ++writes; });
        flow.moveTo(19);
        flow.moveTo(-1);
        flow.moveTo(20);
        EXPECT_EQ(writes, 0);
        flow.moveTo(3);
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(flow.position(), 3);
    }
}

TEST_F(CoverFlowModelTest, TheVisibleRangeAloneIsBuiltTheCentredCoverLast) {
    // The flag at 9000 is far outside the visible range, so only 5000 and 5001 may appear among
    // the flags. The centred index comes last in both lists, so drawing them in order leaves it on
    // top.
    CoverFlowModel& flow = make(10000, {5000, 5001, 9000}, 5000);
    const std::vector<CoverFlowModel::Visible> covers = flow.visibleCovers();
    EXPECT_LT(covers.size(), 40u);
    ASSERT_FALSE(covers.empty());
    EXPECT_EQ(covers.back().index, 5000);
    const std::vector<CoverFlowModel::Visible> flags = flow.visibleFlags();
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags.back().index, 5000);
    EXPECT_FALSE(flow.chosen(5000));
}

}  // namespace
}  // namespace quillary::library_views
