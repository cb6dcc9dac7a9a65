// The sample decks write, reopen with every XML part parsed, and hold the slides they promise.

#include <gtest/gtest.h>

#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/sample_decks.h"
#include "presentation/slide_pptx/writer/tests/writer_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;

// Writes each sample deck with PPTXWriter, expecting no warnings, then reopens the bytes and
// compares the slide entries and the number of visible slides with what the deck states.
TEST(SampleDecks, WriteAndReopen) {
    for (const SampleDeck& deck : sampleDecks()) {
        SCOPED_TRACE(deck.name);
        PPTXWriter writer(deck.presentation, PresentationFormat::pptx, {});
        const WriteResult result = writer.writePackage();
        EXPECT_TRUE(result.warnings.empty());
        const Reopened package = reopen(result.data);
        const MarkupNode& root = package.part("ppt/presentation.xml");
        EXPECT_EQ(root.descendantsNamed("sldId").size(), deck.presentation.slides.size());
        int shown = 0;
        // Slide parts are numbered from one. A slide counts as shown when its root has no show
        // attribute, whatever value a present one holds, so visible slides must be written without
        // it.
        for (std::size_t index = 1; index <= deck.presentation.slides.size(); ++index)
            shown += package.part("ppt/slides/slide" + std::to_string(index) + ".xml").attribute("show") ? 0 : 1;
        EXPECT_EQ(shown, deck.visibleSlides);
    }
}

}  // namespace
}  // namespace quillary::slides
