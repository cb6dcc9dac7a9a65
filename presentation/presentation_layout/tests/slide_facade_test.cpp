/*
 * Exercises SlideFacade as the single entry for reading, inspecting, planning, saving and writing
 * presentations, on a small two-slide deck built in memory and one ODP fixture. It checks that the
 * calls share one codec set, that formats without a codec or without writing are refused with the
 * right error, and that the direct and the async calls give the same bytes. A save plan must come
 * from the facade's own set, made before the save that uses it. The last test covers slide
 * readers, whose selection is checked when they are made.
 */
#include "base/testing/source_paths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_odp/odp_codec.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"
#include "presentation/slide_pptx/writer/writer_services.h"

namespace quillary::layout {
namespace {

using slides::PresentationFormat;
using slides::SlideError;

// Hands back a copy of the thrown SlideError so that a test can compare the whole error or only
// its kind. Other exceptions pass through and fail the test.
template <class F>
SlideError slideErrorOf(F&& action) {
    try {
        action();
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "no SlideError";
    // Only there because something must be returned; the recorded failure stands even if a caller
    // happened to expect this value.
    return SlideError::unknownFormat();
}

// Builds the deck anew on each call. The tests compare saved data with a second call, so the
// builder must give the same bytes every time.
slides::SharedBytes deckBytes() {
    slides::testing::PPTXBuilder deck;
    deck.addSlide(slides::testing::textShape(2, "One"));
    deck.addSlide(slides::testing::textShape(2, "Two"));
    return slides::SharedBytes(deck.build());
}

TEST(SlideFacadeTest, OneSharedSetOfThreeCodecs) {
    const slides::CodecSet* seen[4] = {};
    std::vector<std::thread> threads;
    // `slot` is a reference to an array element, so capturing it by reference reaches that element
    // and not a loop variable that is gone when the thread runs. Each thread has its own slot.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &SlideFacade::defaultCodecSet(); });
    for (auto& thread : threads) thread.join();
    for (const auto* set : seen) EXPECT_EQ(set, &SlideFacade::defaultCodecSet());

    const slides::CodecSet& set = SlideFacade::defaultCodecSet();
    // The comparison includes the order, so registering the same codecs in another order fails.
    EXPECT_EQ(set.formats(), (std::vector<PresentationFormat>{PresentationFormat::pptx, PresentationFormat::pptm,
                                                              PresentationFormat::odp}));
    EXPECT_EQ(set.codec(PresentationFormat::pptx).identity(), slides::pptxCodec().identity());
    EXPECT_EQ(set.codec(PresentationFormat::pptm).identity(), slides::pptmCodec().identity());
    EXPECT_EQ(set.codec(PresentationFormat::odp).identity(), slides::odpCodec().identity());
    // Checked after the shared set has been asked for: the writer services in place must then be
    // the ones that pptxWriterServices gives.
    EXPECT_EQ(slides::installedPPTXWriterServices(), slides::pptxWriterServices());
}

TEST(SlideFacadeTest, KeynoteHasNoCodecAndODPIsReadOnly) {
    // The bytes are a good PPTX deck, but the format named by the caller decides, and Keynote has
    // no codec.
    EXPECT_EQ(slideErrorOf([] { SlideFacade::read(deckBytes(), PresentationFormat::keynote); }),
              SlideError::noCodec(PresentationFormat::keynote));
    slides::Presentation presentation = testing::memoryPresentation({});
    EXPECT_EQ(slideErrorOf([&] { SlideFacade::write(presentation, PresentationFormat::keynote); }),
              SlideError::noCodec(PresentationFormat::keynote));
    // ODP does have a codec, so the refusal is of another kind than for Keynote. Only the kind is
    // compared, which leaves the message free to change.
    EXPECT_EQ(slideErrorOf([&] { SlideFacade::write(presentation, PresentationFormat::odp); }).kind(),
              SlideError::Kind::unsafeEdit);

    std::filesystem::path odp =
        test_support::sourceDirectory() / "presentation/slide_odp/tests/fixtures/styles.odp";
    // No format is passed, so it has to be recognised from the file itself.
    slides::ReadResult read = SlideFacade::readFile(odp);
    EXPECT_EQ(read.presentation.sourceFormat, PresentationFormat::odp);
    EXPECT_EQ(SlideFacade::inspectFile(odp).format, PresentationFormat::odp);
}

TEST(SlideFacadeTest, APlanMadeThroughTheFacadeIsSavedLater) {
    // runTask drives the async call to its end, so the result can be used like that of a direct
    // read.
    slides::ReadResult read = testing::runTask(SlideFacade::readAsync(deckBytes()));
    EXPECT_EQ(read.presentation.sourceFormat, PresentationFormat::pptx);
    EXPECT_EQ(SlideFacade::inspect(deckBytes()).slideCount, 2);

    slides::SavePlan plan = SlideFacade::planSave(read.presentation);
    // An ASSERT, since the saves below make sense only with a plan that allows them.
    ASSERT_TRUE(plan.canSave());
    slides::WriteResult saved = SlideFacade::save(read.presentation, plan);
    // Nothing was edited, so saving must give back the input byte for byte.
    EXPECT_EQ(saved.data, deckBytes());
    // The plan is used a second time here, so a save must not use it up or change the
    // presentation.
    slides::WriteResult savedLater = testing::runTask(SlideFacade::saveAsync(read.presentation, plan));
    EXPECT_EQ(savedLater.data, saved.data);

    // A plan of another registration of the same codec is stale here.
    slides::CodecSet other({slides::makeCodec<slides::PPTXCodec>(PresentationFormat::pptx)});
    slides::SavePlan foreign = other.planSave(read.presentation);
    // The presentation is unchanged and the format is the same; the plan is refused only for the
    // set it came from.
    EXPECT_EQ(slideErrorOf([&] { SlideFacade::save(read.presentation, foreign); }), SlideError::stalePlan());

    // Writing without a separate plan has three forms, and all of them must agree on the data;
    // only this one also gives the warnings.
    slides::WriteResult whole = SlideFacade::write(read.presentation);
    EXPECT_EQ(SlideFacade::writeData(read.presentation), whole.data);
    EXPECT_EQ(testing::runTask(SlideFacade::writeDataAsync(read.presentation)), whole.data);
    EXPECT_TRUE(whole.warnings.empty());
}

TEST(SlideFacadeTest, AnEditedDeckIsSavedByThePPTXWriter) {
    slides::ReadResult read = SlideFacade::read(deckBytes());
    // Just the second slide is touched, so the reread below can tell whether the edit landed on
    // the right slide and left the first alone.
    read.presentation.slides[1].isHidden = true;
    slides::WriteResult saved = SlideFacade::write(read.presentation);
    EXPECT_NE(saved.data, deckBytes());

    slides::ReadResult again = SlideFacade::read(saved.data);
    // Guards the two index accesses that follow.
    ASSERT_EQ(again.presentation.slides.size(), 2u);
    EXPECT_FALSE(again.presentation.slides[0].isHidden);
    EXPECT_TRUE(again.presentation.slides[1].isHidden);
}

TEST(SlideFacadeTest, SlideReadersComeWithTheirSelectionChecked) {
    slides::SlideReader all = SlideFacade::slideReader(deckBytes(), std::nullopt, {}, slides::SlideSelection::all());
    EXPECT_EQ(all.descriptors().size(), 2u);
    // The ids are those of the PPTX deck, where "257" is the second slide. The reader and the
    // slide are temporaries that live until the comparison is done.
    EXPECT_EQ(SlideFacade::slideReader(deckBytes(), std::nullopt, {}, slides::SlideSelection::ids({"257"}))
                  .slide("257")
                  .slide.id,
              "257");
    // The error comes from making the reader; no slide is asked for in this lambda.
    EXPECT_EQ(slideErrorOf([] {
                  SlideFacade::slideReader(deckBytes(), std::nullopt, {}, slides::SlideSelection::ids({"999"}));
              }).kind(),
              SlideError::Kind::invalidModel);
    // Repeating an id is refused as well, not merged into one, and naming the format makes no
    // difference to the check.
    EXPECT_EQ(slideErrorOf([] {
                  SlideFacade::slideReader(deckBytes(), PresentationFormat::pptx, {},
                                           slides::SlideSelection::ids({"256", "256"}));
              }).kind(),
              SlideError::Kind::invalidModel);
}

}  // namespace
}  // namespace quillary::layout
