// Saving a changed presentation back into the package it was read from: slide order, deletions
// and the references that refuse them, new slides, size, first slide number and core
// properties, each touching only the parts it must.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::Conformance;
using testing::PPTXBuilder;

// Every slide gets one text shape with shape id 2 and the text "Slide n", counted from 1. The
// tests below rely on the builder's numbering: slide n is the part ppt/slides/slide<n>.xml, and
// three slides carry the ids 256, 257 and 258.
PPTXBuilder rewriteDeck(int slides, Conformance conformance = Conformance::transitional) {
    PPTXBuilder builder(conformance);
    for (int slide = 1; slide <= slides; ++slide)
        builder.addSlide(testing::textShape(2, "Slide " + std::to_string(slide)));
    return builder;
}

// Parses the saved bytes from scratch, so what a test checks comes out of the written package and
// not out of the model it edited.
Presentation rewriteRead(const SharedBytes& data) {
    return PPTXReader::readDocument(data, {}, PresentationFormat::pptx).presentation;
}

// The names of the parts whose bytes differ between the source and the saved package (parts
// present on one side only included).
std::vector<std::string> rewriteChangedParts(const Preservation& source, const SharedBytes& saved) {
    const OPCPackage output(saved);
    std::vector<std::string> sourcePaths;
    // Directory entries, whose names end in a slash, are dropped from the source side only. One
    // that turned up in the output would therefore be reported as a change.
    for (const std::string& path : source.archive.paths())
        if (!path.ends_with('/')) sourcePaths.push_back(path);
    std::vector<std::string> outputPaths = output.archive().paths();
    // Both lists must be sorted before the set difference and the binary search below, which give
    // meaningless results on unsorted ranges.
    std::ranges::sort(sourcePaths);
    std::ranges::sort(outputPaths);
    std::vector<std::string> changed;
    std::ranges::set_symmetric_difference(sourcePaths, outputPaths, std::back_inserter(changed));
    for (const std::string& path : outputPaths) {
        // A name found only in the output is already in the list from the set difference. Skipping
        // it keeps it from being read from the source, where it does not exist.
        if (!std::ranges::binary_search(sourcePaths, path)) continue;
        if (source.archive.readPart(path) != output.archive().readPart(path)) changed.push_back(path);
    }
    // The names found on one side and the differing ones were appended in two passes. Sorting lets
    // tests compare with a literal list in byte order, where "ppt/_rels/..." comes before
    // "ppt/presentation.xml" because '_' sorts before 'p'.
    std::ranges::sort(changed);
    return changed;
}

// Ids in presentation order, so a single comparison checks both which slides are there and how
// they are arranged.
std::vector<std::string> rewriteSlideIDs(const Presentation& presentation) {
    std::vector<std::string> ids;
    for (const Slide& slide : presentation.slides) ids.push_back(slide.id);
    return ids;
}

// Attempts a save and turns its outcome into a string. An unsafeEdit error gives its payload, any
// other SlideError its description, and a save that succeeds gives "<saved>", so an expected
// refusal that did not happen shows up plainly in the failed comparison. Other exception types
// pass through and fail the test.
std::string rewriteRefusal(const Presentation& presentation, WriteOptions options = {}) {
    try {
        PPTXWriter(presentation, PresentationFormat::pptx, options).writePackage();
    } catch (const SlideError& error) {
        return error.kind() == SlideError::Kind::unsafeEdit ? error.payload() : error.description();
    }
    return "<saved>";
}

TEST(RewritePackage, ReorderingRebuildsTheSlideListOnly) {
    Presentation deck = readDeck(rewriteDeck(3));
    // Swapping first and last turns 256, 257, 258 into 258, 257, 256. Each slide keeps its id and
    // its part, so only the list in the main part and that part's relationships may differ.
    std::swap(deck.slides[0], deck.slides[2]);
    const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(rewriteChangedParts(*deck.storage, result.data),
              (std::vector<std::string>{"ppt/_rels/presentation.xml.rels", "ppt/presentation.xml"}));
    const Presentation reread = rewriteRead(result.data);
    EXPECT_EQ(rewriteSlideIDs(reread), (std::vector<std::string>{"258", "257", "256"}));
    EXPECT_EQ(reread.slides[0].elements, deck.slides[0].elements);
    // The source's own slide relationships are reused, none added.
    const OPCPackage output(result.data);
    EXPECT_EQ(output.relationships("ppt/presentation.xml")->size(),
              OPCPackage(deck.storage->data).relationships("ppt/presentation.xml")->size());
}

TEST(RewritePackage, DeletingSlides) {
    // A slide that another slide links to stays.
    {
        PPTXBuilder builder = rewriteDeck(3);
        // Slide 1 now links to slide 2, the one erased below. The refusal names the part that
        // holds the reference, slide1.xml, and not the slide being deleted.
        builder.addSlideLink(1, 2);
        Presentation deck = readDeck(builder);
        deck.slides.erase(deck.slides.begin() + 1);
        EXPECT_EQ(rewriteRefusal(deck), "削除スライドを他のパーツが参照しています: ppt/slides/slide1.xml");
    }
    // An unlinked one goes: its relationship is dropped, its part kept, with one warning.
    {
        Presentation deck = readDeck(rewriteDeck(3));
        deck.slides.erase(deck.slides.begin() + 1);
        const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
        ASSERT_EQ(result.warnings.size(), 1U);
        EXPECT_EQ(result.warnings[0].code, SlideWarning::Code::orphanedParts);
        EXPECT_EQ(result.warnings[0].part, "ppt/presentation.xml");
        EXPECT_EQ(result.warnings[0].element, "sldIdLst");
        const OPCPackage output(result.data);
        // Dropping the relationship and keeping the part are checked separately: no relationship
        // of the main part may still lead to slide2.xml, yet the archive must still contain it.
        for (const Relationship& relationship : *output.relationships("ppt/presentation.xml"))
            EXPECT_NE(relationship.path, "ppt/slides/slide2.xml");
        EXPECT_TRUE(output.archive().contains("ppt/slides/slide2.xml"));
        EXPECT_EQ(rewriteSlideIDs(rewriteRead(result.data)), (std::vector<std::string>{"256", "258"}));
        // The same deletion that only warned above is refused once both options are on, because
        // the part left behind without a reference is no longer acceptable.
        EXPECT_EQ(rewriteRefusal(deck, WriteOptions{true, true}),
                  "strict保存: 削除スライドの未参照パーツを保全のため残します");
    }
    // Something nobody here understands, outside the deleted slide, refuses any deletion.
    {
        PPTXBuilder builder = rewriteDeck(2);
        // The unknown element sits in the main presentation part and mentions no slide at all.
        // Since the writer cannot tell whether it refers to one, removing the last slide is
        // refused even though nothing links to it.
        builder.presentationExtras(
            "<p:extLst><p:ext uri=\"{0A1B2C3D-0000-0000-0000-000000000000}\"><x:mystery xmlns:x=\"urn:example:x\"/>"
            "</p:ext></p:extLst>");
        Presentation deck = readDeck(builder);
        deck.slides.pop_back();
        // Only the start of the message is compared, up to the part name, as more detail follows
        // it. The second call saves again just to print the full text when the check fails.
        EXPECT_TRUE(rewriteRefusal(deck).starts_with("スライド削除に影響する未知参照を判断できません: ppt/presentation.xml "))
            << rewriteRefusal(deck);
    }
}

TEST(RewritePackage, NewSlides) {
    // Source ids 256 and 258: new slides take 257, then 259, on the first source layout.
    PPTXBuilder builder = rewriteDeck(2);
    builder.addLayout(testing::LayoutSpec{"Second", "obj", ""});
    const SharedBytes presentationPart = builder.parts().at("ppt/presentation.xml");
    std::string text(reinterpret_cast<const char*>(presentationPart.view().data()), presentationPart.view().size());
    // Edits the id directly in the part's XML to leave a gap at 257. Both strings are 8 characters
    // long, and the assertion on the ids after reading confirms that the slide's own id was the
    // one replaced.
    const auto at = text.find("id=\"257\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "id=\"258\"");
    builder.setPart("ppt/presentation.xml", text);
    Presentation deck = readDeck(builder);
    ASSERT_EQ(rewriteSlideIDs(deck), (std::vector<std::string>{"256", "258"}));
    deck.slides.push_back(Slide("new-a", "Added", {textShape("2", "Fresh")}));
    // The ids "new-a" and "new-b" do not survive the save. Numbers are given out in slide order,
    // not in the order of insertion: the front slide takes the free 257, and the last one skips
    // the used 258 and takes 259.
    deck.slides.insert(deck.slides.begin(), Slide("new-b", "First", {textShape("2", "Front")}));
    const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
    const Presentation reread = rewriteRead(result.data);
    EXPECT_EQ(rewriteSlideIDs(reread), (std::vector<std::string>{"257", "256", "258", "259"}));
    EXPECT_EQ(reread.slides[0].name, "First");
    EXPECT_EQ(reread.slides[3].name, "Added");
    // With a second layout in the package the choice matters: the added slide must end up on the
    // layout that the source's first slide uses.
    EXPECT_EQ(reread.slides[3].layoutPath, deck.storage->originalSlides[0].layoutPath);
    EXPECT_EQ(reread.slides[3].elements.at(0).text->plainText(), "Fresh");

    // Strict packages take edits but no new slides.
    Presentation strict = readDeck(rewriteDeck(1, Conformance::strict));
    // Renaming a slide that came from the source goes through. The same deck is refused as soon as
    // a slide is appended, even an empty one.
    strict.slides[0].name = "Renamed";
    const WriteResult renamed = PPTXWriter(strict, PresentationFormat::pptx, {}).writePackage();
    EXPECT_EQ(rewriteRead(renamed.data).slides[0].name, "Renamed");
    strict.slides.push_back(Slide("new", "New", {}));
    EXPECT_EQ(rewriteRefusal(strict), "Strict文書へのスライド追加は未対応です");
}

TEST(RewritePackage, DocumentFieldsTouchOnlyTheirParts) {
    {
        Presentation deck = readDeck(rewriteDeck(2));
        deck.metadata.title = "Retitled";
        const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
        EXPECT_EQ(rewriteChangedParts(*deck.storage, result.data), (std::vector<std::string>{"docProps/core.xml"}));
        EXPECT_EQ(rewriteRead(result.data).metadata.title, "Retitled");
    }
    {
        Presentation deck = readDeck(rewriteDeck(2));
        // The model holds points and the file holds EMU, 12700 to the point: 720 becomes 9144000
        // and 540 becomes 6858000. Both convert without remainder, so the size read back equals
        // the one set.
        deck.size = Size{720, 540};
        const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
        EXPECT_EQ(rewriteChangedParts(*deck.storage, result.data),
                  (std::vector<std::string>{"ppt/_rels/presentation.xml.rels", "ppt/presentation.xml"}));
        const Bytes presentationPart = OPCPackage(result.data).archive().readPart("ppt/presentation.xml");
        const MarkupNodePtr size =
            MarkupNode::parse(presentationPart, "ppt/presentation.xml")->childNamed("sldSz");
        // Stops the test here if the element is missing, since the next lines dereference the
        // pointer.
        ASSERT_TRUE(size);
        EXPECT_EQ(size->attribute("cx"), "9144000");
        EXPECT_EQ(size->attribute("cy"), "6858000");
        EXPECT_EQ(rewriteRead(result.data).size, deck.size);
    }
    {
        Presentation deck = readDeck(rewriteDeck(1));
        // Only the round trip of the number is checked here, not which parts changed.
        deck.firstSlideNumber = 5;
        const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
        EXPECT_EQ(rewriteRead(result.data).firstSlideNumber, 5);
    }
}

TEST(RewritePackage, TextEditOfOneSlideWritesThatSlideOnly) {
    // The slide's relationships part is written back with it; nothing else changes, and of a
    // 200-slide deck only the main part, the slide and their relationships are parsed.
    Presentation deck = readDeck(rewriteDeck(200));
    // Index 1 is the second slide, stored as slide2.xml. Its only element is the text shape from
    // rewriteDeck.
    deck.slides[1].elements[0].text = TextBody::fromText("Changed", TextStyle{});
    // The writer is kept in a variable because loadedParts is asked after writePackage has run, on
    // the same object.
    PPTXWriter writer(deck, PresentationFormat::pptx, {});
    const WriteResult result = writer.writePackage();
    EXPECT_EQ(rewriteChangedParts(*deck.storage, result.data),
              (std::vector<std::string>{"ppt/slides/_rels/slide2.xml.rels", "ppt/slides/slide2.xml"}));
    std::vector<std::string> loaded = writer.loadedParts();
    // The order in which parts were loaded is not part of the expectation, only the set of them.
    std::ranges::sort(loaded);
    EXPECT_EQ(loaded, (std::vector<std::string>{"ppt/_rels/presentation.xml.rels", "ppt/presentation.xml",
                                                "ppt/slides/_rels/slide2.xml.rels", "ppt/slides/slide2.xml"}));
    EXPECT_EQ(rewriteRead(result.data).slides[1].elements[0].text->plainText(), "Changed");
}

TEST(RewritePackage, NotesAddedToADeckWithoutNotesListTheirNewMaster) {
    Presentation deck = readDeck(rewriteDeck(1));
    // Notes pages depend on a notes master, and this deck has none, so the save has to create one
    // and register it in the main part.
    deck.slides[0].notes = TextBody::fromText("Spoken words", TextStyle{});
    const WriteResult result = PPTXWriter(deck, PresentationFormat::pptx, {}).writePackage();
    const OPCPackage output(result.data);
    const MarkupNodePtr root =
        MarkupNode::parse(output.archive().readPart("ppt/presentation.xml"), "ppt/presentation.xml");
    // The schema fixes the order of these children: the notes master list comes directly after the
    // slide master list. Placed elsewhere, the element would make the part invalid even with the
    // right content.
    EXPECT_EQ(childNames(*root)[0], "sldMasterIdLst");
    EXPECT_EQ(childNames(*root)[1], "notesMasterIdLst");
    const MarkupNodePtr entry = root->childNamed("notesMasterIdLst")->childElements().at(0);
    // Follows the chain a reader would follow: the list entry's relationship id, the relationship
    // with that id, the part it leads to, and the content type declared for that part. A break at
    // any step would leave the master unreachable.
    const auto id = entry->relationshipAttribute("id");
    ASSERT_TRUE(id);
    const Relationship* master = output.relationships("ppt/presentation.xml")->find(*id);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->type, "notesMaster");
    ASSERT_TRUE(master->path);
    EXPECT_EQ(output.contentType(*master->path), PPTXContentType::notesMaster);
    const Presentation reread = rewriteRead(result.data);
    ASSERT_TRUE(reread.slides[0].notes);
    EXPECT_EQ(reread.slides[0].notes->plainText(), "Spoken words");
}

}  // namespace
}  // namespace quillary::slides
