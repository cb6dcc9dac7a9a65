// Notes slides of new slides and the notes master they are built on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/writer_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;

// The name lies outside the generated tavrel series, so a test can tell a master it stored itself
// from one the writer created.
constexpr const char* kMasterPart = "ppt/notesMasters/notesMaster1.xml";

// A notes master whose shape tree holds one placeholder shape per entry of `placeholders`
// (the attributes of its p:ph).
std::string notesMaster(const std::vector<std::string>& placeholders) {
    // Each entry is glued directly to "<p:ph", so it has to begin with a space.
    std::string shapes;
    // Ids start at 2 because the tree header has 1. The fixed picture at the end has 9, so up to
    // seven entries fit without a clash.
    int id = 2;
    for (const std::string& attributes : placeholders) {
        shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id++) + "\" name=\"x\"/><p:cNvSpPr/><p:nvPr><p:ph" +
                  attributes + "/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>";
    }
    // The closing p:pic also carries a body placeholder, as a decoy. Only p:sp shapes may count;
    // if the picture counted, each master with one body shape would seem to have two.
    return "<p:notesMaster xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
           "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
           shapes +
           "<p:pic><p:nvPicPr><p:cNvPr id=\"9\" name=\"p\"/><p:cNvPicPr/><p:nvPr><p:ph type=\"body\"/>"
           "</p:nvPr></p:nvPicPr></p:pic></p:spTree></p:cSld></p:notesMaster>";
}

// What the tests compare of a placeholder shape. The defaulted equality lets whole vectors be
// checked at once, including their order.
struct NotesShape {
    std::string id, type, idx;
    bool hasText = false;
    friend bool operator==(const NotesShape&, const NotesShape&) = default;
};

// Reads the p:sp children of a notes master or notes slide in document order. Each must have a ph
// with both type and idx written out, because the attributes are dereferenced unchecked; this
// suits generated parts, where even idx 0 is explicit.
std::vector<NotesShape> notesShapes(const MarkupNode& notes) {
    std::vector<NotesShape> out;
    for (const MarkupNodePtr& shape : notes.childNamed("cSld")->childNamed("spTree")->childrenNamed("sp")) {
        const MarkupNodePtr nonVisual = shape->childNamed("nvSpPr");
        const MarkupNodePtr placeholder = nonVisual->childNamed("nvPr")->childNamed("ph");
        out.push_back({std::string(*nonVisual->childNamed("cNvPr")->attribute("id")),
                       std::string(*placeholder->attribute("type")), std::string(*placeholder->attribute("idx")),
                       static_cast<bool>(shape->childNamed("txBody"))});
    }
    return out;
}

// Generated names come from one counter: the master takes tavrel1 and the two notes slides tavrel2
// and tavrel3. The slide without notes sits in the middle, so the second notes belong to
// slide3.xml and use no number for the gap.
TEST(NotesWriter, NewSlidesShareOneNewNotesMaster) {
    Slide first("256", "", {}, TextBody::fromText("First notes", TextStyle{}));
    Slide second("257", "", {}, TextBody::fromText("Second notes", TextStyle{}));
    second.notes->paragraphs[0].runs[0].link = Link::slide("256");
    const Presentation presentation = newPresentation({first, Slide("258", "", {}), second});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    const Reopened package = reopen(writer.writePackage().data);

    const std::string master = "ppt/notesMasters/tavrel1.xml";
    ASSERT_TRUE(package.has(master));
    EXPECT_EQ(package.package.contentType(master), std::string(PPTXContentType::notesMaster));
    // The idx values are not consecutive: the slide number has 5. On the master none of the three
    // shapes has a text body.
    EXPECT_EQ(
        notesShapes(package.part(master)),
        (std::vector<NotesShape>{{"2", "sldImg", "2", false}, {"3", "body", "3", false}, {"4", "sldNum", "5", false}}));
    // The leading 0 is the group header's offset. The others are 55, 345 and 685 points at 12700
    // EMU each, from top to bottom.
    EXPECT_EQ(attributeValues(package.part(master), "off", "y"),
              (std::vector<std::string>{"0", "698500", "4381500", "8699500"}));
    EXPECT_EQ(package.relationships(master).at("tvrId1"),
              std::make_pair(std::string("theme"), std::string("ppt/theme/theme1.xml")));

    // The presentation part reaches the master by a relationship, not by a notesMasterIdLst.
    int masters = 0;
    // A relationship to the right master adds 1 and one to any other part adds 100, so the total
    // is 1 only if there is exactly one and it is correct.
    for (const auto& [id, relationship] : package.relationships("ppt/presentation.xml"))
        if (relationship.first == "notesMaster") masters += relationship.second == master ? 1 : 100;
    EXPECT_EQ(masters, 1);
    EXPECT_FALSE(package.part("ppt/presentation.xml").childNamed("notesMasterIdLst"));

    int notesParts = 0;
    for (const std::string& name : package.names()) notesParts += name.starts_with("ppt/notesSlides/tavrel") ? 1 : 0;
    EXPECT_EQ(notesParts, 2);

    for (const auto& [slide, notes, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"ppt/slides/slide1.xml", "ppt/notesSlides/tavrel2.xml", "First notes"},
             {"ppt/slides/slide3.xml", "ppt/notesSlides/tavrel3.xml", "Second notes"}}) {
        SCOPED_TRACE(notes);
        // Slide and notes point at each other: the slide by tvrId2, after its layout, and the
        // notes back by their own tvrId2, after the master.
        EXPECT_EQ(package.relationships(slide).at("tvrId2"), std::make_pair(std::string("notesSlide"), notes));
        const auto relationships = package.relationships(notes);
        EXPECT_EQ(relationships.at("tvrId1"), std::make_pair(std::string("notesMaster"), master));
        EXPECT_EQ(relationships.at("tvrId2"), std::make_pair(std::string("slide"), slide));
        EXPECT_EQ(notesShapes(package.part(notes)),
                  (std::vector<NotesShape>{
                      {"2", "sldImg", "2", false}, {"3", "body", "3", true}, {"4", "sldNum", "5", false}}));
        // The equality covers the whole cSld, so the slide number shape must not contribute any
        // text.
        EXPECT_EQ(package.part(notes).childNamed("cSld")->textContent(), text);
        EXPECT_EQ(package.package.contentType(notes),
                  "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml");
    }
    // A link in notes resolves in the notes part's own relationships.
    EXPECT_EQ(package.relationships("ppt/notesSlides/tavrel3.xml").at("tvrId3"),
              std::make_pair(std::string("slide"), std::string("ppt/slides/slide1.xml")));
    // The slide without notes has nothing after its layout relationship.
    EXPECT_FALSE(package.relationships("ppt/slides/slide2.xml").contains("tvrId2"));
}

// The master decides which placeholders appear and with which idx, but not their order: image,
// body, number is the fixed sequence, and ids run on from 2 over those present.
TEST(NotesWriter, NotesSlidesFollowTheMastersPlaceholders) {
    struct Case {
        const char* name;
        std::vector<std::string> placeholders;
        std::vector<NotesShape> expected;
    };
    // In the second case the master lists number, body, image and the notes still come out as
    // image, body, number. An absent or non-numeric idx becomes 0, and "007" is normalised to 7.
    const std::vector<Case> cases = {
        {"no slide number",
         {R"( type="sldImg" idx="1")", R"( type="body" idx="4")"},
         {{"2", "sldImg", "1", false}, {"3", "body", "4", true}}},
        {"absent idx and leading zeros",
         {R"( type="sldNum")", R"( type="body" idx="007")", R"( type="sldImg" idx="x")"},
         {{"2", "sldImg", "0", false}, {"3", "body", "7", true}, {"4", "sldNum", "0", false}}},
        {"placeholders without type do not count",
         {R"( idx="1")", R"( type="body" idx="2")"},
         {{"2", "body", "2", true}}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const Presentation presentation = newPresentation({});
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        // Stored before the notes are written, so the writer finds this master and does not
        // generate one.
        writer.storePart(kMasterPart, notesMaster(item.placeholders), PPTXContentType::notesMaster);
        const std::string notes =
            writer.writeNewNotesSlide(TextBody::fromText("n", TextStyle{}), "ppt/slides/slide1.xml");
        // The number is 1 because a master stored under its own name uses up none.
        EXPECT_EQ(notes, "ppt/notesSlides/tavrel1.xml");
        EXPECT_EQ(writer.notesMasterPath(), kMasterPart);
        EXPECT_EQ(notesShapes(*writer.loadPart(notes)), item.expected);
    }
}

// The notes text needs exactly one body shape to go into, so two are refused as well as none. The
// second list also shows that the decoy picture is not accepted as the body.
TEST(NotesWriter, MasterWithoutOneBodyPlaceholderIsRefused) {
    for (const auto& placeholders : std::vector<std::vector<std::string>>{
             {R"( type="body" idx="1")", R"( type="body" idx="2")"}, {R"( type="sldImg")"}}) {
        const Presentation presentation = newPresentation({});
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        writer.storePart(kMasterPart, notesMaster(placeholders), PPTXContentType::notesMaster);
        expectError([&] { writer.writeNewNotesSlide(TextBody::fromText("n", TextStyle{}), "ppt/slides/slide1.xml"); },
                    SlideError::unsafeEdit("ノートmasterの本文placeholderが一意ではありません"));
    }
}

// When the source package already has a notes master, ensureNotesMaster only returns its path. No
// part is stored, no number is used and notesMasterPath stays unset.
TEST(NotesWriter, KeptNotesMasterIsUsedAsItIs) {
    testing::PPTXBuilder builder;
    builder.addSlide();
    builder.addNotes(1, "kept");
    const Presentation presentation =
        keptPresentation(builder.build(), {Slide("256", "", {})}, PresentationFormat::pptx);
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    const std::string master = writer.ensureNotesMaster();
    EXPECT_TRUE(master.starts_with("ppt/notesMasters/")) << master;
    EXPECT_TRUE(writer.parts().empty());
    EXPECT_EQ(writer.counter(), 0);
    EXPECT_EQ(writer.notesMasterPath(), std::nullopt);
}

// No package has been written here, so there is no theme to point at and the master gets one of
// its own, numbered right after it. In the full save above, the template's theme1.xml is reused
// instead.
TEST(NotesWriter, NewMasterBringsItsOwnThemeWhenThereIsNone) {
    const Presentation presentation = newPresentation({});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    EXPECT_EQ(writer.ensureNotesMaster(), "ppt/notesMasters/tavrel1.xml");
    // A repeated call must return the same master, otherwise each notes slide would get its own.
    EXPECT_EQ(writer.ensureNotesMaster(), "ppt/notesMasters/tavrel1.xml");
    EXPECT_EQ(writer.overrides().at("ppt/theme/tavrel2.xml"), PPTXContentType::theme);
    const MarkupNodePtr relationships = writer.loadPart("ppt/notesMasters/_rels/tavrel1.xml.rels");
    // Written as an absolute target with a leading slash, while the key in the overrides has none.
    EXPECT_EQ(relationships->childElements().front()->attribute("Target"), "/ppt/theme/tavrel2.xml");
    EXPECT_EQ(writer.loadPart("ppt/theme/tavrel2.xml")->name(), "theme");
}

}  // namespace
}  // namespace quillary::slides
