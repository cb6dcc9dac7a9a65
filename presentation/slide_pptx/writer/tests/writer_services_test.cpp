// The writer installed behind the process-wide PPTX codecs: read, edit, save and read again
// through the codec, on builder decks and on the public decks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "base/testing/corpus.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"
#include "presentation/slide_pptx/writer/writer_services.h"

namespace quillary::slides {
namespace {

using namespace writer_test;

// Works on the concrete PPTXCodec behind the registered codec, because reading, writing, the
// reference inventory and slide duplication are called on it directly.
TEST(WriterServices, TheCodecsSaveThroughTheWriter) {
    // The writer has to be installed before the first write, since the codecs save through these
    // process-wide services.
    installPPTXWriter();
    EXPECT_EQ(installedPPTXWriterServices(), pptxWriterServices());
    const auto codec = std::dynamic_pointer_cast<const PPTXCodec>(pptxCodec().implementation());
    ASSERT_TRUE(codec);

    testing::PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "One"));
    builder.addSlide(testing::textShape(2, "Two"));
    Presentation deck = codec->read(SharedBytes(builder.build()), {}).presentation;
    deck.metadata.title = "Saved through the codec";
    deck.slides[0].elements[0].text = TextBody::fromText("Edited", TextStyle{});
    deck.slides[0].elements[0].frame->x += 36;
    // The swap comes after the edits, so the edited slide ends up at index 1 and the save has to
    // carry both the new order and the new content.
    std::swap(deck.slides[0], deck.slides[1]);
    const WriteResult result = codec->write(deck, {});
    const Presentation reread = codec->read(result.data, {}).presentation;
    EXPECT_EQ(reread.metadata, deck.metadata);
    ASSERT_EQ(reread.slides.size(), 2U);
    EXPECT_EQ(reread.slides[1].elements, deck.slides[1].elements);
    // Ids travel with their slides: the builder's second slide now comes first and still reads
    // back as 257 instead of being renumbered by position.
    EXPECT_EQ(reread.slides[0].id, "257");

    EXPECT_FALSE(codec->referenceInventory(deck).parts.empty());
    const auto pptm = std::dynamic_pointer_cast<const PPTXCodec>(pptmCodec().implementation());
    ASSERT_TRUE(pptm);
    // The same deck, read by the .pptx codec, is refused by the macro-enabled one, so an inventory
    // needs the codec that matches the deck.
    EXPECT_THROW(pptm->referenceInventory(deck), SlideError);

    // The call changes the deck in place and returns the id of the copy, which with nullopt as the
    // last argument lands at the end.
    const std::string duplicated = codec->duplicateSlide(deck.slides[0].id, deck, std::nullopt);
    ASSERT_EQ(deck.slides.size(), 3U);
    EXPECT_EQ(deck.slides[2].id, duplicated);
    const Presentation withCopy = codec->read(codec->write(deck, {}).data, {}).presentation;
    ASSERT_EQ(withCopy.slides.size(), 3U);
    EXPECT_EQ(withCopy.slides[2].plainText(), deck.slides[0].plainText());
}

// Every public deck that reads: retitled, its first shape moved and its text replaced, its last
// slide deleted, saved through the codec and read again — or refused by one of the writer's rules.
TEST(WriterServices, CorpusDecksSurviveEditsThroughTheCodec) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no pptx corpus";
    installPPTXWriter();
    int saved = 0;
    std::map<std::string, int> refusals;
    for (const std::filesystem::path& path : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream stream(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // The codec follows the file extension, because the two codecs do not accept each other's
        // decks interchangeably.
        const Codec registration = path.extension() == ".pptm" ? pptmCodec() : pptxCodec();
        const auto codec = std::dynamic_pointer_cast<const PPTXCodec>(registration.implementation());
        Presentation deck;
        try {
            deck = codec->read(SharedBytes::copyOf(bytes), {}).presentation;
        } catch (const SlideError&) {
            continue;  // a deck the reader refuses is the reader's concern
        }
        // The angle brackets make the title depend on escaping when it is saved and unescaping
        // when it is read.
        deck.metadata.title = "Edited <deck>";
        // Stops after the first slide that has elements; a first element without a frame is left
        // where it is and still ends the search.
        for (Slide& slide : deck.slides) {
            if (slide.elements.empty()) continue;
            Element& element = slide.elements.front();
            if (element.frame) element.frame->y += 10;
            break;
        }
        // A deck with one slide keeps it, so the deck that is saved is not emptied by this step.
        if (deck.slides.size() > 1) deck.slides.pop_back();
        try {
            const WriteResult result = codec->write(deck, {});
            const Presentation reread = codec->read(result.data, {}).presentation;
            // Set to keep the saved decks, to open them in presentation programs by hand.
            if (const char* keep = std::getenv("QUILLARY_SAVED_DECKS_DIR"); keep && *keep) {
                // Written before the checks below, so a deck that then fails one of them is still
                // kept for inspection.
                std::ofstream out(std::filesystem::path(keep) / path.filename(), std::ios::binary);
                out.write(reinterpret_cast<const char*>(result.data.view().data()),
                          static_cast<std::streamsize>(result.data.view().size()));
            }
            EXPECT_EQ(reread.metadata.title, deck.metadata.title);
            // Guards the indexing in the loop below; a mismatch ends the whole test, leaving later
            // decks untried.
            ASSERT_EQ(reread.slides.size(), deck.slides.size());
            for (std::size_t index = 0; index < deck.slides.size(); ++index)
                EXPECT_EQ(reread.slides[index].elements.size(), deck.slides[index].elements.size());
            ++saved;
        } catch (const SlideError& error) {
            // The writer's refusals, and the inventory's for an empty relationship attribute.
            const bool known = error.kind() == SlideError::Kind::unsafeEdit ||
                               error.kind() == SlideError::Kind::invalidRelationship;
            ASSERT_TRUE(known) << error.description();
            std::string reason = error.kind() == SlideError::Kind::unsafeEdit ? error.payload() : error.detail();
            // Keeps only the text before the first ": ", so "rule: a" and "rule: b" are both
            // counted under "rule".
            if (const auto colon = reason.find(": "); colon != std::string::npos) reason.resize(colon);
            ++refusals[reason];
        }
    }
    std::cout << "[ corpus   ] " << saved << " decks edited, saved and read again";
    for (const auto& [reason, count] : refusals) std::cout << "; " << count << " refused: " << reason;
    std::cout << "\n";
    // Refusals are tolerated one by one, but a corpus in which no deck at all was saved must not
    // pass.
    EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace quillary::slides
