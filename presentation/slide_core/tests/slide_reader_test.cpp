/*
 * Checks reading single slides from a package without reading the whole deck. Opening a reader
 * yields the summary and the slide descriptors; slides() then checks a selection and returns a
 * sequence whose iterator reads one slide for each next(). The fake codec counts slide reads in
 * Instruments, which lets the tests prove that nothing is read early or after a cancellation.
 * Asynchronous steps run on a manual executor that the test drives itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/tests/codec_fakes.h"

namespace quillary::slides {
namespace {

using namespace fakes;

// The ids a, b and c stand at the zero-based positions 0, 1 and 2.
const SharedBytes threeSlides() {
    return SharedBytes(packageOf(deck({textSlide("a", "first"), textSlide("b", "second"), textSlide("c", "third")}),
                                 PresentationFormat::pptx, true));
}

// The codec is held by its concrete type so that tests can alter it. Each set() call builds a new
// CodecSet around the same codec and instruments, so read counts and altered settings carry over
// from one set to the next.
struct ReaderFixture {
    std::shared_ptr<Instruments> instruments = std::make_shared<Instruments>();
    std::shared_ptr<FakePPTXCodec> codec = std::make_shared<FakePPTXCodec>(instruments);
    CodecSet set() const { return CodecSet({Codec(codec), makeCodec<FakeODPCodec>()}); }
};

// Collects what a sequence hands out, one next() at a time; `afterFirst` runs after the first.
Task<void> collect(SlideReader::SlideSequence sequence, std::vector<std::string>& ids, int& readsSeenAtEachStep,
                   Instruments& instruments, std::function<void()> afterFirst) {
    // The sequence is passed by value and lives in the coroutine, but ids, the step flag and the
    // instruments are references, so the caller must keep them alive until the task is done.
    SlideReader::AsyncIterator iterator = sequence.makeIterator();
    while (true) {
        const int before = instruments.slideReads;
        std::optional<SlideReadResult> result = co_await iterator.next();
        // The end is an empty result. Leaving here skips the read check below, because the closing
        // step reads no slide.
        if (!result) break;
        // Exactly one slide was read for this step, and none ahead of it.
        if (instruments.slideReads - before != 1) readsSeenAtEachStep = -1;
        ids.push_back(result->slide.id);
        // The callback may be null, hence the test before the call. It runs after the id is
        // stored, between the first and the second next().
        if (afterFirst && ids.size() == 1) afterFirst();
    }
}

TEST(SlideReaderTest, OpensListsAndReadsSlidesById) {
    ReaderFixture fixture;
    SlideReader reader = fixture.set().slideReader(threeSlides());
    // Opening and listing must not read a slide; the first read comes with slide("b") below.
    EXPECT_EQ(fixture.instruments->slideReads, 0);
    EXPECT_EQ(reader.summary().slideCount, 3);
    ASSERT_EQ(reader.descriptors().size(), 3u);
    // The last field is the position in the deck and agrees with what indices() gives for an id.
    EXPECT_EQ(reader.descriptors()[2], (SlideDescriptor{"c", "", 2}));
    EXPECT_EQ(reader.indices().at("b"), 1);

    EXPECT_EQ(reader.slide("b").slide.plainText(), "second");
    EXPECT_EQ(fixture.instruments->slideReads, 1);
    EXPECT_EQ(slideErrorOf([&] { reader.slide("z"); }), SlideError::slideNotFound("z"));
    EXPECT_EQ(asText(reader.partData("ppt/presentation.xml")).substr(0, 15), "<p:presentation");
    EXPECT_EQ(slideErrorOf([&] { reader.partData("ppt/none.xml"); }), SlideError::missingPart("ppt/none.xml"));

    // From a file: the format comes from the content.
    TemporaryFolder folder;
    // A pptx package is stored under the extension odp on purpose. The fake ODP codec offers no
    // slide reader, so success here means that the name was ignored.
    files::writeFileAtomically(folder.path() / "deck.odp", threeSlides().toBytes());
    EXPECT_EQ(fixture.set().slideReaderFile(folder.path() / "deck.odp").descriptors().size(), 3u);
}

// A slide reader is refused when the codec has none, when no codec fits the requested format, or
// when the codec's slide ids are unusable as keys.
TEST(SlideReaderTest, OpeningRefusals) {
    ReaderFixture fixture;
    EXPECT_EQ(slideErrorOf([&] { fixture.set().slideReader(SharedBytes(odpPackage())); }),
              SlideError::unsupportedContainer("odpの選択readerは未提供です"));
    // The bytes are pptx, but a format given by the caller takes the place of detection.
    EXPECT_EQ(slideErrorOf([&] { fixture.set().slideReader(threeSlides(), PresentationFormat::keynote); }),
              SlideError::noCodec(PresentationFormat::keynote));

    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{"a", "", "c"}, std::vector<std::string>{"a", "b", "a"}}) {
        // Changes the shared codec, so the set built on the next line already reports these ids:
        // first an empty one, then a duplicate.
        fixture.codec->descriptorIDs = ids;
        EXPECT_EQ(slideErrorOf([&] { fixture.set().slideReader(threeSlides()); }),
                  SlideError::corruptedPackage("空または重複reader slide ID"));
    }
}

TEST(SlideReaderTest, SelectionsAreCheckedBeforeAnyRead) {
    ReaderFixture fixture;
    SlideReader reader = fixture.set().slideReader(threeSlides());
    // slides() itself throws, before an iterator exists. The id "c" is known but comes twice, and
    // the error names it.
    EXPECT_EQ(slideErrorOf([&] { reader.slides(SlideSelection::ids({"c", "a", "c"})); }),
              SlideError::invalidModel("欠落または重複した選択ID: c"));
    // The unknown "x" gets the same message as a duplicate.
    EXPECT_EQ(slideErrorOf([&] { reader.slides(SlideSelection::ids({"a", "x", "x"})); }),
              SlideError::invalidModel("欠落または重複した選択ID: x"));
    EXPECT_EQ(fixture.instruments->slideReads, 0);
    // An empty selection is valid and yields an empty sequence.
    EXPECT_TRUE(reader.slides(SlideSelection::ids({})).ids().empty());
    EXPECT_EQ(reader.slides(SlideSelection::all()).ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SlideReaderTest, SequenceReadsOneSlidePerStepInSelectionOrder) {
    ReaderFixture fixture;
    SlideReader reader = fixture.set().slideReader(threeSlides());
    // The reversed ids show that the selection sets the order, not the deck.
    for (const auto& [selection, expected] : std::vector<std::pair<SlideSelection, std::vector<std::string>>>{
             {SlideSelection::ids({"c", "b", "a"}), {"c", "b", "a"}},
             {SlideSelection::all(), {"a", "b", "c"}},
             {SlideSelection::ids({}), {}},
         }) {
        // The counter is shared by the three rounds, so each one starts it from zero.
        fixture.instruments->slideReads = 0;
        std::vector<std::string> ids;
        int steps = 0;
        ManualExecutor main;
        auto handle = spawn(main, collect(reader.slides(selection), ids, steps, *fixture.instruments, nullptr));
        main.runUntil([&] { return handle.isDone(); });
        handle.result();
        EXPECT_EQ(ids, expected);
        // collect() sets this to -1 as soon as a step reads anything other than one slide.
        EXPECT_EQ(steps, 0);
        EXPECT_EQ(fixture.instruments->slideReads, static_cast<int>(expected.size()));
    }
}

TEST(SlideReaderTest, CancellingBetweenTwoStepsReadsNothingMore) {
    ReaderFixture fixture;
    SlideReader reader = fixture.set().slideReader(threeSlides());
    std::vector<std::string> ids;
    int steps = 0;
    CancellationSource parent;
    ManualExecutor main;
    // The token belongs to the spawned task, and the callback cancels it once "a" has been stored.
    // The second next() must then throw before it reads, which leaves one id and one read.
    auto handle = spawn(main,
                        collect(reader.slides(SlideSelection::all()), ids, steps, *fixture.instruments,
                                [&parent] { parent.cancel(); }),
                        parent.token());
    main.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), Cancelled);
    EXPECT_EQ(ids, std::vector<std::string>{"a"});
    EXPECT_EQ(fixture.instruments->slideReads, 1);
}

// A failing step must leave the iterator where it was, so that a caller can retry the slide
// instead of losing it.
TEST(SlideReaderTest, AFailedStepCanBeAskedAgain) {
    ReaderFixture fixture;
    SlideReader reader = fixture.set().slideReader(threeSlides());
    SlideReader::AsyncIterator iterator = reader.slides(SlideSelection::ids({"b", "c"})).makeIterator();
    bool failOnce = true;
    // std::exchange returns the old value while clearing the flag, so the first read throws and
    // later ones pass.
    fixture.instruments->beforeReturning = [&failOnce] {
        if (std::exchange(failOnce, false)) throw SlideError::corruptedPackage("damaged slide");
    };
    ManualExecutor main;
    // Runs one next() to its end. result() rethrows the error of the step, which is how
    // slideErrorOf gets to see it.
    auto step = [&] {
        auto handle = spawn(main, iterator.next());
        main.runUntil([&] { return handle.isDone(); });
        return handle.result();
    };
    EXPECT_EQ(slideErrorOf(step), SlideError::corruptedPackage("damaged slide"));
    // Still 0 after the failure, so the next step delivers "b" and not "c".
    EXPECT_EQ(iterator.index(), 0);
    EXPECT_EQ(step()->slide.id, "b");
    EXPECT_EQ(step()->slide.id, "c");
    EXPECT_FALSE(step().has_value());
    // Two slides were delivered; the step that found the end did not move the index further.
    EXPECT_EQ(iterator.index(), 2);
}

}  // namespace
}  // namespace quillary::slides
