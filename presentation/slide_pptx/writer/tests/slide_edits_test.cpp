// Slides of a read deck (and clones) patched in place: slide-level fields, removed elements
// checked against the references of the package, and notes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::Conformance;
using testing::PPTXBuilder;
using testing::SlideSpec;

// Edits slides of read decks and of clones, then checks the written parts, the warnings and the
// model read back. Most tests build a small package, wrap it in a SlideEdit, change the Slide that
// slide() returns, call run(), and then look at slideRoot(), the writer's warnings and reread().
// Refused edits are mostly compared with an exact SlideError, message included. The clone tests at
// the end put a clone's parts and references together by hand and go through a whole
// PPTXWriter::writePackage instead.
PPTXBuilder slideEditTwoShapeDeck(Conformance conformance = Conformance::transitional, std::string attributes = "") {
    PPTXBuilder builder(conformance);
    SlideSpec spec;
    spec.shapes = testing::textShape(2, "One") + testing::textShape(3, "Two");
    // Raw attribute markup, so the caller brings the leading space, as in " show=\"0\"" of the
    // visibility test.
    spec.attributes = std::move(attributes);
    spec.name = "Title";
    builder.addSlide(spec);
    return builder;
}

// Serialises the shape tree alone. The name and the background sit outside it in cSld, so a test
// can change those and still demand an identical tree.
std::string slideEditTreeText(const MarkupNodePtr& root) {
    return root->childNamed("cSld")->childNamed("spTree")->xmlString();
}

// Covers a rename, a cleared name together with hiding, and the unhiding of a slide that was read
// as hidden.
TEST(SlideEdits, NameAndVisibility) {
    {
        SlideEdit edit(slideEditTwoShapeDeck());
        // Taken as text before the edit, so that nothing run() does to the nodes can change the
        // value compared later.
        const std::string tree = slideEditTreeText(edit.prepare().loadPart(edit.slidePath()));
        edit.slide().name = "Renamed";
        edit.run();
        EXPECT_EQ(edit.slideRoot()->childNamed("cSld")->attribute("name"), "Renamed");
        // A rename may touch only the attribute of cSld; a shape tree that was rebuilt on the way
        // would show up here as different text.
        EXPECT_EQ(slideEditTreeText(edit.slideRoot()), tree);
        EXPECT_TRUE(edit.writer->warnings().empty());
        EXPECT_EQ(edit.reread().slides[0], edit.edited.slides[0]);
    }
    {
        SlideEdit edit(slideEditTwoShapeDeck());
        // An empty name takes the attribute away instead of leaving name="", while hiding writes
        // show="0".
        edit.slide().name.clear();
        edit.slide().isHidden = true;
        edit.run();
        EXPECT_FALSE(edit.slideRoot()->childNamed("cSld")->attribute("name"));
        EXPECT_EQ(edit.slideRoot()->attribute("show"), "0");
        EXPECT_TRUE(edit.reread().slides[0].isHidden);
    }
    {
        SlideEdit edit(slideEditTwoShapeDeck(Conformance::transitional, " show=\"0\""));
        ASSERT_TRUE(edit.slide().isHidden);
        // Unhiding drops the show attribute instead of writing show="1", so the slide falls back
        // to the format's default, which is visible.
        edit.slide().isHidden = false;
        edit.run();
        EXPECT_FALSE(edit.slideRoot()->attribute("show"));
        EXPECT_FALSE(edit.reread().slides[0].isHidden);
    }
}

// Each case changes one slide field that an in-place edit does not write. The edit has to fail
// with the message for that field, because saving without the change would lose it silently.
TEST(SlideEdits, ReadOnlySlideFieldsAreRefused) {
    // Shared by the colour map, master colour mapping and master shapes cases; the next message is
    // shared by transition, comments and timing. The layout and gradient cases carry their own
    // text.
    const std::string inherited = "読取専用の継承書式を変更できません";
    const std::string kept = "読取専用の遷移・時間構造・コメント・追加内容を変更できません";
    struct Case {
        const char* name;
        std::function<void(Slide&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"layout", [](Slide& s) { s.layoutPath = "ppt/slideLayouts/slideLayout2.xml"; },
         "既存スライドのレイアウト変更は未対応です"},
        {"transition", [](Slide& s) { s.transition = SlideTransition{}; }, kept},
        {"comments", [](Slide& s) { s.comments = std::vector<SlideComment>{SlideComment{}}; }, kept},
        {"timing", [](Slide& s) { s.timing = SlideTiming{}; }, kept},
        {"colour map",
         [](Slide& s) {
             s.colorMapOverride = std::map<std::string, std::string>{{"bg1", "dk1"}};
         },
         inherited},
        {"master colour mapping",
         [](Slide& s) { s.usesMasterColorMapping = !s.usesMasterColorMapping.value_or(false); }, inherited},
        {"master shapes", [](Slide& s) { s.showMasterShapes = false; }, inherited},
        {"gradient background", [](Slide& s) { s.background = Fill::gradient(GradientFill{}); },
         "追加の背景塗りを変更できません"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A fresh deck for each case, so that the refusal can come only from the one change under
        // test.
        SlideEdit edit(slideEditTwoShapeDeck());
        item.change(edit.slide());
        expectError([&] { edit.run(); }, SlideError::unsafeEdit(item.message));
        // Nothing reached the store.
        EXPECT_TRUE(edit.writer->unchanged().contains(edit.slidePath()));
    }
}

// Adds a background to a slide without one, replaces a solid fill by another, and removes a fill.
// Only the first of these warns, since it covers a background the slide had inherited until then.
TEST(SlideEdits, Backgrounds) {
    {
        SlideEdit edit(slideEditTwoShapeDeck());
        // Guards the premise of this block: with a background already present, the edit would be a
        // replacement and would give no warning.
        ASSERT_FALSE(edit.slide().background.has_value());
        edit.slide().background = Fill::solid(Color::rgb("112233"));
        edit.run();
        const MarkupNodePtr common = edit.slideRoot()->childNamed("cSld");
        // The schema fixes the order: bg comes before spTree in cSld, and inside bgPr the fill
        // comes before effectLst. A bg appended at the end would make the part invalid.
        EXPECT_EQ(childNames(*common), (std::vector<std::string>{"bg", "spTree"}));
        EXPECT_EQ(childNames(*common->childNamed("bg")->childNamed("bgPr")),
                  (std::vector<std::string>{"solidFill", "effectLst"}));
        ASSERT_EQ(edit.writer->warnings().size(), 1U);
        const SlideWarning& warning = edit.writer->warnings()[0];
        EXPECT_EQ(warning.element, "bg");
        EXPECT_EQ(warning.message, "背景の継承参照を新しい塗りへ置換しました");
        EXPECT_EQ(warning.part, edit.slidePath());
        // 256 is the id of the deck's first slide, the lowest value PresentationML allows for a
        // slide id. The notes tests use the same id as the key into notesPaths.
        EXPECT_EQ(warning.slideID, "256");
        EXPECT_EQ(edit.reread().slides[0].background, Fill::solid(Color::rgb("112233")));
    }
    PPTXBuilder solid;
    SlideSpec spec;
    // The slide's own fill is written with the same bgPr structure that the first block expects
    // from the writer, so both blocks below start from an explicit background.
    spec.background =
        "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>";
    spec.shapes = testing::textShape(2, "One");
    solid.addSlide(spec);
    {
        SlideEdit edit(solid);
        edit.slide().background = Fill::solid(Color::rgb("00FF00"));
        edit.run();
        EXPECT_TRUE(edit.writer->warnings().empty());
        EXPECT_EQ(edit.reread().slides[0].background, Fill::solid(Color::rgb("00FF00")));
    }
    {
        SlideEdit edit(solid);
        // Clearing the optional removes the whole bg element, not just the fill inside it, and the
        // slide goes back to what it inherits.
        edit.slide().background.reset();
        edit.run();
        EXPECT_EQ(childNames(*edit.slideRoot()->childNamed("cSld")), std::vector<std::string>{"spTree"});
        EXPECT_TRUE(edit.writer->warnings().empty());
    }
}

// ---- Removed elements ----------------------------------------------------------------------

TEST(SlideEdits, RemovedElementsAreCheckedAgainstTheInventory) {
    {
        SlideEdit edit(slideEditTwoShapeDeck());
        // Drops shape 3, which nothing refers to, so the removal passes.
        edit.slide().elements.pop_back();
        edit.run();
        EXPECT_EQ(edit.shapes().size(), 1U);
        // After a removal the writer holds an inventory of the package's references. Its not being
        // empty shows that the check had entries to look through, and did not pass for want of
        // any.
        ASSERT_TRUE(edit.writer->inventory().has_value());
        EXPECT_FALSE(edit.writer->inventory()->references.empty());
    }
    {
        PPTXBuilder builder;
        SlideSpec spec;
        spec.shapes = testing::textShape(2, "Animated") + testing::textShape(3, "Still");
        // The animation targets a shape by its id, here spid 2, which is the shape "Animated".
        // Removing that shape would leave the timing tree pointing at nothing.
        spec.tail =
            "<p:timing><p:tnLst><p:par><p:cTn id=\"1\"><p:childTnLst><p:set><p:cBhvr><p:tgtEl>"
            "<p:spTgt spid=\"2\"/></p:tgtEl></p:cBhvr></p:set></p:childTnLst></p:cTn></p:par></p:tnLst>"
            "</p:timing>";
        builder.addSlide(spec);
        SlideEdit edit(builder);
        edit.slide().elements.erase(edit.slide().elements.begin());
        // Caught by hand instead of with expectError, because the message ends with the place of
        // the reference and only its fixed beginning is compared.
        try {
            edit.run();
            ADD_FAILURE() << "removing an animated shape passed";
        } catch (const SlideError& error) {
            EXPECT_EQ(error.kind(), SlideError::Kind::unsafeEdit);
            EXPECT_TRUE(error.payload().starts_with("削除要素を参照しています: ")) << error.payload();
        }
        // The other shape is not animated: its removal passes.
        SlideEdit other(builder);
        // Removes shape 3 from the same package, which shows that the refusal depends on the
        // removed id and not on the slide merely having a timing tree.
        other.slide().elements.pop_back();
        other.run();
        EXPECT_EQ(other.shapes().size(), 1U);
    }
    {
        SlideEdit edit(slideEditTwoShapeDeck());
        edit.slide().elements.pop_back();
        // Sets up the writer without running the edit, so that editSlideInPlace can be called
        // directly with null for its last two arguments. A removal that cannot be checked against
        // references must be refused, not let through.
        edit.prepare();
        expectError(
            [&] { edit.writer->editSlideInPlace(edit.slide(), edit.asRead(), edit.slidePath(), nullptr, nullptr); },
            SlideError::unsafeEdit("削除参照の原本がありません"));
    }
}

// ---- Notes ---------------------------------------------------------------------------------

PPTXBuilder slideEditNotesDeck(std::optional<std::string> notesPart = std::nullopt) {
    PPTXBuilder builder = slideEditTwoShapeDeck();
    builder.addNotes(1, "Spoken words");
    // Comes after addNotes, so that the given text takes the place of the notes part already made
    // at that path.
    if (notesPart) builder.setPart(builder.notesPath(1), *notesPart);
    return builder;
}

// Replaces the notes text in one block and clears it in the other. In both, the notes part stays
// and only its body is rebuilt.
TEST(SlideEdits, NotesBodyIsRewrittenInPlace) {
    {
        SlideEdit edit(slideEditNotesDeck());
        ASSERT_TRUE(edit.slide().notes.has_value());
        const std::string notesPath = edit.source().notesPaths.at("256");
        // Loaded ahead of the edit as the reference for the comparison below, where the new body
        // is put into this older tree.
        const MarkupNodePtr before = edit.prepare().loadPart(notesPath);
        edit.slide().notes = TextBody::fromText("New words", TextStyle{});
        edit.run();
        const MarkupNodePtr after = edit.part(notesPath);
        const MarkupNodePtr shape = after->descendantsNamed("sp").front();
        EXPECT_EQ(shape->childNamed("txBody")->textContent(), "New words");
        // Everything but the body's text stays.
        before->descendantsNamed("sp").front()->setChild("txBody", shape->childNamed("txBody"), false);
        // With the new txBody moved into the old tree, the two must serialise alike. Any other
        // difference, in another shape or in an attribute, fails here.
        EXPECT_EQ(after->xmlString(), before->xmlString());
        // The slide part must not change when only its notes do; it is compared with the same part
        // of a freshly built deck.
        EXPECT_EQ(slideEditTreeText(edit.slideRoot()),
                  slideEditTreeText(SlideEdit(slideEditNotesDeck()).prepare().loadPart(edit.slidePath())));
        ASSERT_EQ(edit.writer->warnings().size(), 1U);
        const SlideWarning& warning = edit.writer->warnings()[0];
        // The warning names the notes part, while its slideID is that of the slide the notes
        // belong to.
        EXPECT_EQ(warning.part, notesPath);
        EXPECT_EQ(warning.element, "txBody");
        EXPECT_EQ(warning.message, "ノート文字領域を再構成しました");
        EXPECT_EQ(warning.slideID, "256");
        EXPECT_EQ(edit.reread().slides[0].notes->plainText(), "New words");
    }
    {
        SlideEdit edit(slideEditNotesDeck());
        edit.slide().notes.reset();
        edit.run();
        // Resetting the notes neither deletes the part nor its relationship target; the body
        // placeholder is found again and is empty.
        const MarkupNodePtr text = edit.part(edit.source().notesPaths.at("256"))->descendantsNamed("txBody").front();
        EXPECT_EQ(text->textContent(), "");
        // DrawingML requires at least one paragraph in a text body, so empty notes still end in a
        // p.
        EXPECT_EQ(childNames(*text), (std::vector<std::string>{"bodyPr", "lstStyle", "p"}));
    }
}

// With two body placeholders there is no telling which one holds the notes text, so the edit is
// refused instead of picking the first.
TEST(SlideEdits, NotesSlideWithTwoBodiesIsRefused) {
    // ID is a marker for the shape id. The search is case-sensitive, so it skips the attribute
    // name and hits the value, giving two otherwise equal shapes with ids 2 and 3.
    const std::string body =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"ID\" name=\"Notes\"/><p:cNvSpPr/><p:nvPr><p:ph "
        "type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r>"
        "<a:t>Words</a:t></a:r></a:p></p:txBody></p:sp>";
    std::string first = body;
    first.replace(first.find("ID"), 2, "2");
    std::string second = body;
    second.replace(second.find("ID"), 2, "3");
    const std::string notes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:notes "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:nvGrpSpPr>"
        "<p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
        first + second + "</p:spTree></p:cSld></p:notes>";
    SlideEdit edit(slideEditNotesDeck(notes));
    edit.slide().notes = TextBody::fromText("Other", TextStyle{});
    expectError([&] { edit.run(); }, SlideError::unsafeEdit("複数のノート領域は編集できません"));
}

// A transitional deck gains a notes part with its relationship, whereas a strict deck refuses the
// addition.
TEST(SlideEdits, NotesAddedToASlideWithout) {
    {
        SlideEdit edit(slideEditTwoShapeDeck());
        edit.slide().notes = TextBody::fromText("Fresh notes", TextStyle{});
        edit.run();
        const MarkupNodePtr relationships = edit.part("ppt/slides/_rels/slide1.xml.rels");
        std::vector<std::string> notesTargets;
        for (const MarkupNodePtr& entry : relationships->childElements())
            if (entry->attribute("Type") == std::string(NS::officeDocumentRelationships) + "/notesSlide")
                notesTargets.emplace_back(*entry->attribute("Target"));
        // Exactly one notes relationship may exist on the slide, since a slide has at most one
        // notes page.
        ASSERT_EQ(notesTargets.size(), 1U);
        // The target is absolute, from the package root. Only the beginning of the new part's name
        // is compared, so the rest may vary.
        EXPECT_TRUE(notesTargets[0].starts_with("/ppt/notesSlides/tavrel")) << notesTargets[0];
        EXPECT_EQ(edit.reread().slides[0].notes->plainText(), "Fresh notes");
    }
    {
        SlideEdit edit(slideEditTwoShapeDeck(Conformance::strict));
        edit.slide().notes = TextBody::fromText("Fresh notes", TextStyle{});
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("Strict文書へのノート追加は未対応です"));
    }
}

// When the reader was told to skip notes, an empty notes field does not mean the slide has none.
// Setting it is refused, since that could overwrite text the caller never saw, but other edits
// still work.
TEST(SlideEdits, NotesOmittedOnReading) {
    ReadOptions options;
    options.includeNotes = false;
    {
        SlideEdit edit(slideEditNotesDeck(), options);
        ASSERT_TRUE(edit.source().notesOmitted);
        edit.slide().notes = TextBody::fromText("Other", TextStyle{});
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("ノート省略で読んだ文書のノートを編集できません"));
    }
    {
        SlideEdit edit(slideEditNotesDeck(), options);
        edit.slide().name = "Renamed";
        // Changes an element as well as a slide field, so that both kinds of edit are shown to
        // leave the omitted notes alone.
        edit.element(0).frame = Rect{0, 0, 10, 10};
        edit.run();
        EXPECT_EQ(edit.slideRoot()->childNamed("cSld")->attribute("name"), "Renamed");
        // The notes part must still count as unchanged. The path is spelled out in case the reader
        // recorded no notes path because notes were skipped.
        EXPECT_TRUE(edit.writer->unchanged().contains(
            edit.source().notesPaths.empty() ? "ppt/notesSlides/notesSlide1.xml" : edit.source().notesPaths.at("256")));
    }
}

// Strict documents use other namespace URIs than transitional ones. Nodes the writer makes anew,
// here a fill and a paragraph, must take the strict URI, or the part would mix the two.
TEST(SlideEdits, StrictSlidePartsStayStrict) {
    SlideEdit edit(slideEditTwoShapeDeck(Conformance::strict));
    edit.element(0).fill = Fill::solid(Color::rgb("123456"));
    edit.element(1).text = TextBody::fromText("Changed", TextStyle{});
    edit.run();
    const MarkupNodePtr properties = edit.shapes()[0]->childNamed("spPr");
    EXPECT_EQ(properties->childNamed("solidFill")->namespaceURI(), NS::strictDrawingML);
    EXPECT_EQ(edit.shapes()[1]->childNamed("txBody")->childrenNamed("p").front()->namespaceURI(), NS::strictDrawingML);
    // Reading back shows that the reader finds the new nodes under the strict namespace too.
    const Presentation reread = edit.reread();
    EXPECT_EQ(reread.slides[0].elements[0].fill, Fill::solid(Color::rgb("123456")));
    EXPECT_EQ(reread.slides[0].elements[1].plainText(), "Changed");
}

// ---- Clones --------------------------------------------------------------------------------

constexpr std::string_view kSlideEditClonePath = "ppt/slides/tvclone-300-1.xml";

// Wraps the given tree in a minimal slide. An empty string gives a cSld without spTree, which the
// last clone test uses as a malformed slide.
std::string slideEditCloneXML(std::string_view tree) {
    return "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld>" +
           std::string(tree) + "</p:cSld></p:sld>";
}

// Makes a one-slide deck in memory whose slide "300" is backed by a hand-made clone. The slide id,
// the key in slideClones and the baseline's id have to agree, and the baseline has to match the
// shapes in slideXML.
Presentation slideEditClonedPresentation(std::string slideXML, std::vector<PackageReference> references = {}) {
    Slide baseline("300", "", {textShape("2", "One"), textShape("3", "Two")});
    Presentation presentation = newPresentation({baseline});
    SlideClone clone;
    // The clone keeps its own copy of the slide. A test then changes presentation.slides[0], and
    // the difference from this baseline is the edit.
    clone.baseline = baseline;
    clone.slidePath = std::string(kSlideEditClonePath);
    clone.parts[clone.slidePath] = toBytes(slideXML);
    clone.parts["ppt/slides/_rels/tvclone-300-1.xml.rels"] = toBytes(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/></Relationships>");
    clone.contentTypes[clone.slidePath] = std::string(PPTXContentType::slide);
    // Left empty unless a test passes references; removals from a clone are judged by this graph.
    clone.graph.references = std::move(references);
    presentation.slideClones["300"] = clone;
    return presentation;
}

// Ids and texts repeat the two shapes of the baseline in slideEditClonedPresentation, so that
// model and markup describe the same slide.
std::string slideEditTwoShapeTree() {
    return "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
           testing::textShape(2, "One") + testing::textShape(3, "Two") + "</p:spTree>";
}

// Removes a shape nothing refers to, then one that a reference targets, and finally edits a clone
// whose markup lacks a shape tree.
TEST(SlideEdits, ClonesUseTheirOwnReferenceGraph) {
    {
        Presentation presentation = slideEditClonedPresentation(slideEditCloneXML(slideEditTwoShapeTree()));
        presentation.slides[0].elements.pop_back();
        const WriteResult result = PPTXWriter(presentation, PresentationFormat::pptx, {}).writePackage();
        const Reopened package = reopen(result.data);
        EXPECT_EQ(package.part(std::string(kSlideEditClonePath)).descendantsNamed("sp").size(), 1U);
    }
    {
        PackageReference timing;
        timing.kind = PackageReference::Kind::timing;
        timing.location =
            ReferenceLocation{std::string(kSlideEditClonePath), "timing-path", "spid", "300", std::nullopt};
        timing.targetPart = std::string(kSlideEditClonePath);
        // Names shape 3, the one that pop_back() removes below. The markup itself has no timing,
        // so the refusal can come only from the reference graph handed over with the clone.
        timing.targetElementID = "3";
        Presentation presentation = slideEditClonedPresentation(slideEditCloneXML(slideEditTwoShapeTree()), {timing});
        presentation.slides[0].elements.pop_back();
        expectError([&] { PPTXWriter(presentation, PresentationFormat::pptx, {}).writePackage(); },
                    SlideError::unsafeEdit("削除要素を参照しています: timing-path"));
    }
    {
        Presentation presentation = slideEditClonedPresentation(slideEditCloneXML(""));
        // Some change is needed to make the writer patch the slide part. The name itself sits on
        // cSld, yet a missing spTree is still reported as a corrupted package.
        presentation.slides[0].name = "Renamed";
        expectError([&] { PPTXWriter(presentation, PresentationFormat::pptx, {}).writePackage(); },
                    SlideError::corruptedPackage("スライド構造が不正です"));
    }
}

}  // namespace
}  // namespace quillary::slides
