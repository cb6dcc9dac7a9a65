/*
 * Builds small decks in memory, reads one slide at a time and checks the resulting Slide: its
 * shapes, background, colour mapping, notes, comments, transition, timing, kept markup and
 * warnings. Markup goes in either through a SlideSpec or as a whole slide part that replaces the
 * builder's own. Tests that only need the Slide use a throwaway reader, while those that check
 * warnings hold on to one, because warnings collect in the reader. Failure tests pin the exact
 * error or its kind, and in one case which of two errors wins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_slide_reader_test {
namespace {

const std::string kSlideID = "256";
// Warning text expected for slide children that are kept but not interpreted; the AlternateContent
// and extLst warnings share it.
const std::string kKept = "未対応の要素を原本に保持します";
const std::string kNotesPart = "ppt/notesSlides/notesSlide1.xml";

// Starts with a space so that it can follow an element name directly, as in "<p:sld" +
// kNamespaces.
const std::string kNamespaces =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A shape tree with its own group properties and no shapes. It is enough for a slide to count as
// having a body; a bare cSld without it is refused in BrokenSlidesFailInOrder.
const std::string kEmptyTree =
    "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/></p:spTree>";

// Both arguments are pasted in verbatim, so attributes needs its own leading space and content
// must already be well-formed unless the test wants a parse failure.
std::string slidePart(const std::string& content, const std::string& attributes = "") {
    return "<p:sld" + kNamespaces + attributes + ">" + content + "</p:sld>";
}

// A one-slide deck whose slide part is written whole.
PPTXBuilder deckWithSlide(const std::string& slide) {
    PPTXBuilder builder;
    // The slide is added first so that the package lists it and it has its relationships; setPart
    // then replaces just the markup. Ids such as rId1 for the layout therefore still resolve from
    // the new text.
    builder.addSlide();
    builder.setPart(std::string(kSlidePart), slide);
    return builder;
}

// Builds a new reader on each call, so changes made to the builder between two calls are seen. The
// reader's warnings are gone on return; a test that needs them must keep its own reader.
Slide read(const PPTXBuilder& builder, ReadOptions options = {}) {
    return readerFor(builder, options).readSlide(kSlideID, kSlidePart);
}

// placeholder goes inside nvPr as written. An empty string gives a shape that is no placeholder at
// all, which the notes test treats differently from a ph without a type.
std::string notesShape(int id, const std::string& placeholder, const std::string& paragraphs) {
    const std::string number = std::to_string(id);
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + number + "\" name=\"N" + number + "\"/><p:cNvSpPr/><p:nvPr>" +
           placeholder + "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}

std::string paragraph(const std::string& text) { return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"; }

TEST(PPTXSlideReader, WhatTheSlidePartSays) {
    PPTXBuilder builder;
    SlideSpec spec;
    spec.name = "Intro";
    spec.shapes = textShape(2, "Hello") + textShape(3, "World");
    spec.background = "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:bgPr></p:bg>";
    const int slide = builder.addSlide(spec);
    // The target is relative to the slide's folder: from ppt/slides, "../theme/themeOverride1.xml"
    // must come out as the package path ppt/theme/themeOverride1.xml expected below.
    builder.addRelationship(builder.slidePath(slide), "themeOverride", "../theme/themeOverride1.xml");
    builder.setPart("ppt/theme/themeOverride1.xml", "<a:themeOverride" + kNamespaces + "/>");
    const auto reader = readerFor(builder);
    const Slide result = reader.readSlide(kSlideID, kSlidePart);
    EXPECT_EQ(result.id, kSlideID);
    EXPECT_EQ(result.name, "Intro");
    ASSERT_EQ(result.elements.size(), 2u);
    EXPECT_EQ(result.plainText(), "Hello\nWorld");
    // The expected fill comes from readFill on the same markup, so this checks that the slide
    // passes its bgPr on, not how a fill is parsed.
    EXPECT_EQ(result.background,
              reader.readFill(fragment("<p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:bgPr>").get(),
                              kSlidePart));
    // Needed beside the comparison above, which would also hold if both sides were empty.
    ASSERT_TRUE(result.background.has_value());
    EXPECT_FALSE(result.backgroundReference.has_value());
    EXPECT_FALSE(result.isHidden);
    EXPECT_EQ(result.layoutPath, builder.layoutPath(1));
    EXPECT_EQ(result.themeOverridePath, "ppt/theme/themeOverride1.xml");
    // What the slide does not mention stays absent instead of taking a default, so a caller can
    // tell "not written" from "written as true".
    EXPECT_FALSE(result.showMasterShapes.has_value());
    EXPECT_FALSE(result.notes.has_value());
    EXPECT_FALSE(result.comments.has_value());
    EXPECT_FALSE(result.transition.has_value());
    EXPECT_FALSE(result.timing.has_value());
    EXPECT_FALSE(result.nativeFeatures.has_value());
}

TEST(PPTXSlideReader, VisibilityAndMasterShapes) {
    struct Case {
        std::string attributes;
        bool hidden;
        std::optional<bool> masterShapes;
    };
    // The two attributes read their text differently. Only the exact spellings "0" and "false"
    // hide a slide, so "off" and "FALSE" leave it visible. For showMasterSp "off" does mean false,
    // while "FALSE" in capitals counts as true. Matching is case-sensitive for both.
    const Case cases[] = {
        {"", false, std::nullopt},
        {" show=\"0\"", true, std::nullopt},
        {" show=\"false\"", true, std::nullopt},
        {" show=\"off\" showMasterSp=\"off\"", false, false},
        {" show=\"FALSE\" showMasterSp=\"1\"", false, true},
        {" show=\"1\" showMasterSp=\"false\"", false, false},
        {" showMasterSp=\"FALSE\"", false, true},
    };
    for (const Case& c : cases) {
        PPTXBuilder builder;
        SlideSpec spec;
        spec.attributes = c.attributes;
        builder.addSlide(spec);
        const Slide slide = read(builder);
        // The streamed attributes name the failing row, since all rows share this line.
        EXPECT_EQ(slide.isHidden, c.hidden) << c.attributes;
        EXPECT_EQ(slide.showMasterShapes, c.masterShapes) << c.attributes;
    }
}

TEST(PPTXSlideReader, ColourMapOverrides) {
    const std::string common = "<p:cSld>" + kEmptyTree + "</p:cSld>";
    {
        const Slide slide = read(deckWithSlide(slidePart(common + "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>")));
        // The mapping has three states: true for masterClrMapping, false with a map for
        // overrideClrMapping, and absent when the slide has no clrMapOvr.
        EXPECT_EQ(slide.usesMasterColorMapping, true);
        EXPECT_FALSE(slide.colorMapOverride.has_value());
    }
    {
        const Slide slide = read(deckWithSlide(
            slidePart(common + "<p:clrMapOvr><a:overrideClrMapping bg1=\"dk1\" tx1=\"lt1\"/></p:clrMapOvr>")));
        EXPECT_EQ(slide.usesMasterColorMapping, false);
        // The map holds just the attributes that were written; the colour slots left out of the
        // override are not filled in.
        EXPECT_EQ(slide.colorMapOverride, (std::map<std::string, std::string>{{"bg1", "dk1"}, {"tx1", "lt1"}}));
    }
    {
        const Slide slide = read(deckWithSlide(slidePart(common)));
        EXPECT_FALSE(slide.usesMasterColorMapping.has_value());
        EXPECT_FALSE(slide.colorMapOverride.has_value());
    }
}

TEST(PPTXSlideReader, NotesTakeBodyTextOnly) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    builder.addNotes(slide, "");
    const std::string image =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Slide Image\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"sldImg\"/></p:nvPr>"
        "</p:nvSpPr><p:spPr/></p:sp>";
    auto notes = [&](const std::string& shapes) {
        return "<p:notes" + kNamespaces + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:notes>";
    };
    // Six shapes' worth of rules in one part: the slide image and slide number are skipped, while
    // the body, the shape with no placeholder and the placeholder with no type are taken.
    // Paragraphs join in document order, so "1" is missing from the expected text.
    builder.setPart(
        builder.notesPath(slide),
        notes(image + notesShape(3, "<p:ph type=\"body\" idx=\"1\"/>", paragraph("First") + paragraph("Second")) +
              notesShape(4, "<p:ph type=\"sldNum\" idx=\"5\"/>", paragraph("1")) +
              notesShape(5, "", paragraph("Free")) + notesShape(6, "<p:ph idx=\"7\"/>", paragraph("Untyped"))));
    {
        const Slide result = read(builder);
        ASSERT_TRUE(result.notes.has_value());
        EXPECT_EQ(result.notes->plainText(), "First\nSecond\nFree\nUntyped");
        EXPECT_FALSE(result.notes->insets.has_value());
        EXPECT_FALSE(result.notes->wrap.has_value());
    }
    // With nothing but skipped shapes the notes are present and empty, not absent; absent is kept
    // for a slide that has no notes part. A notes root without any content, below, gives the same
    // result.
    builder.setPart(builder.notesPath(slide), notes(image + notesShape(4, "<p:ph type=\"sldNum\"/>", paragraph("1"))));
    {
        const Slide result = read(builder);
        ASSERT_TRUE(result.notes.has_value());
        EXPECT_TRUE(result.notes->paragraphs.empty());
    }
    builder.setPart(builder.notesPath(slide), "<p:notes" + kNamespaces + "/>");
    EXPECT_TRUE(read(builder).notes->paragraphs.empty());

    // Well-formed XML with a slide root where notes are expected is refused as corrupt, even
    // though its tree is valid.
    builder.setPart(builder.notesPath(slide), slidePart("<p:cSld>" + kEmptyTree + "</p:cSld>"));
    EXPECT_EQ(failure([&] { read(builder); }), SlideError::corruptedPackage("不正なnotes: " + kNotesPart));
    // The slide still names the notes part after it is removed, so this is a missing part and not
    // a slide without notes.
    builder.removePart(builder.notesPath(slide));
    EXPECT_EQ(failure([&] { read(builder); }).kind(), SlideError::Kind::missingPart);
}

TEST(PPTXSlideReader, NotesOmittedOncePerSlideWithNotes) {
    PPTXBuilder builder;
    const int first = builder.addSlide();
    builder.addSlide();
    builder.addNotes(first, "secret");
    // Not parsed at all when skipped.
    builder.setPart(builder.notesPath(first), "<p:notes");
    ReadOptions options;
    options.includeNotes = false;
    const auto reader = readerFor(builder, options);
    EXPECT_FALSE(reader.readSlide(kSlideID, kSlidePart).notes.has_value());
    EXPECT_FALSE(reader.readSlide("257", builder.slidePath(2)).notes.has_value());
    // Comparing the whole list also proves that the second slide, which has no notes, added no
    // warning of its own.
    EXPECT_EQ(reader.warnings().warnings(),
              std::vector<SlideWarning>{warning(SlideWarning::Code::notesOmitted, kNotesPart, "notes",
                                                "ノート読み取りを省略しました。保存では元パーツを保持します",
                                                std::nullopt, kSlideID)});
}

TEST(PPTXSlideReader, TransitionTimingAndKeptChildren) {
    PPTXBuilder builder;
    SlideSpec spec;
    // The order of these children matters: two direct transitions stand on either side of one
    // wrapped in AlternateContent, so the checks below can tell replacement, counting and keeping
    // apart.
    spec.tail =
        "<p:transition spd=\"slow\"><p:fade/></p:transition>"
        "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
        "<mc:Choice Requires=\"p14\"><p:transition spd=\"med\"><p:cut/></p:transition></mc:Choice>"
        "</mc:AlternateContent>"
        "<p:transition spd=\"fast\"><p:wipe/></p:transition>"
        "<p:timing><p:tnLst><p:par><p:cTn id=\"1\"><p:stCondLst/><p:childTnLst><p:set><p:cBhvr><p:tgtEl>"
        "<p:spTgt spid=\"2\"/></p:tgtEl></p:cBhvr></p:set></p:childTnLst></p:cTn></p:par></p:tnLst></p:timing>"
        "<p:extLst><p:ext uri=\"{1}\"><x:link xmlns:x=\"urn:x\" r:id=\"rId1\"/></p:ext></p:extLst>";
    spec.shapes = textShape(2, "Animated");
    builder.addSlide(spec);
    const auto reader = readerFor(builder);
    const Slide slide = reader.readSlide(kSlideID, kSlidePart);
    ASSERT_TRUE(slide.transition.has_value());
    EXPECT_EQ(slide.transition->effect, "wipe");  // the later one replaces the earlier
    ASSERT_TRUE(slide.timing.has_value());
    EXPECT_EQ(slide.timing->targetElementIDs, std::vector<std::string>{"2"});
    EXPECT_EQ(slide.timing->root.name, "timing");
    EXPECT_TRUE(slide.timing->rawXML.starts_with("<p:timing"));
    ASSERT_TRUE(slide.nativeFeatures.has_value());
    ASSERT_EQ(slide.nativeFeatures->size(), 2u);
    EXPECT_EQ((*slide.nativeFeatures)[0].name, "AlternateContent");
    const NativeFeatureDescriptor& extensions = (*slide.nativeFeatures)[1];
    EXPECT_EQ(extensions.name, "extLst");
    EXPECT_EQ(extensions.part, kSlidePart);
    // Relationship ids inside kept markup are resolved through the slide's relationships. rId1 is
    // the layout here, although the link sits deep in an unknown namespace.
    EXPECT_EQ(extensions.references, (std::vector<PartReference>{{"rId1", builder.layoutPath(1), std::nullopt}}));

    const std::string part(kSlidePart);
    // Warnings are expected in order of first appearance. The two direct transitions fold into one
    // entry with a count of 2; the one inside AlternateContent is not counted, as that element is
    // kept whole.
    std::vector<SlideWarning> expected{
        warning(SlideWarning::Code::unsupportedContent, part, "transition",
                "遷移の記述を読みます。固有効果の再生は行いません", "ANI-001", kSlideID, std::nullopt, 2),
        warning(SlideWarning::Code::unsupportedContent, part, "AlternateContent", kKept, std::nullopt, kSlideID),
        warning(SlideWarning::Code::unsupportedContent, part, "timing",
                "時間構造・対象・パラメータを読みます。再生・トリガー評価は行いません", "ANI-005", kSlideID),
        warning(SlideWarning::Code::unsupportedContent, part, "extLst", kKept, std::nullopt, kSlideID),
    };
    // Warnings without a slide ID are left out, so the list compared is what the slide's own
    // children raised.
    std::vector<SlideWarning> slideWarnings;
    for (const SlideWarning& found : reader.warnings().warnings())
        if (found.slideID) slideWarnings.push_back(found);
    EXPECT_EQ(slideWarnings, expected);
}

TEST(PPTXSlideReader, BackgroundReferenceAndComments) {
    PPTXBuilder builder;
    SlideSpec spec;
    spec.background = "<p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>";
    const int slide = builder.addSlide(spec);
    builder.addComment(slide, "Looks good", "Aiko");
    const auto reader = readerFor(builder);
    const Slide result = reader.readSlide(kSlideID, kSlidePart);
    // A bgRef fills the reference and leaves the fill empty; the warning checked at the end says
    // that its effective colour is not resolved.
    ASSERT_TRUE(result.backgroundReference.has_value());
    EXPECT_FALSE(result.background.has_value());
    ASSERT_TRUE(result.comments.has_value());
    ASSERT_EQ(result.comments->size(), 1u);
    EXPECT_EQ((*result.comments)[0].text, "Looks good");
    EXPECT_EQ((*result.comments)[0].authorName, "Aiko");
    // The comment part's descriptor comes first among the kept children.
    ASSERT_TRUE(result.nativeFeatures.has_value());
    EXPECT_EQ((*result.nativeFeatures)[0].part, "ppt/comments/comment1.xml");
    EXPECT_EQ(countOf(reader, "bgRef", "テーマ背景参照を保持します。実効色は未解決です"), 1);
}

TEST(PPTXSlideReader, BrokenSlidesFailInOrder) {
    // One error covers three cases: a cSld without a tree, no cSld at all, and a layout root whose
    // tree would otherwise be fine.
    const SlideError noBody = SlideError::corruptedPackage("スライド本体がありません: " + std::string(kSlidePart));
    EXPECT_EQ(failure([&] { read(deckWithSlide(slidePart("<p:cSld/>"))); }), noBody);
    EXPECT_EQ(failure([&] { read(deckWithSlide(slidePart(""))); }), noBody);
    EXPECT_EQ(
        failure([&] {
            read(deckWithSlide("<p:sldLayout" + kNamespaces + "><p:cSld>" + kEmptyTree + "</p:cSld></p:sldLayout>"));
        }),
        noBody);
    EXPECT_EQ(failure([&] { read(deckWithSlide("<p:sld")); }).kind(), SlideError::Kind::invalidXML);
    {
        PPTXBuilder builder;
        builder.addSlide();
        EXPECT_EQ(failure([&] { readerFor(builder).readSlide("257", "ppt/slides/slide2.xml"); }),
                  SlideError::missingPart("ppt/slides/slide2.xml"));
    }
    // A broken shape fails before a broken transition; nothing of the slide comes back.
    const std::string twice = "<p:cSld><p:spTree>" + textShape(2, "a") + textShape(2, "b") +
                              "</p:spTree></p:cSld><p:transition advTm=\"-5\"/>";
    // Both faults are present, a repeated shape ID 2 and a negative advTm. Getting the ID error
    // shows that the shape tree is read before the transition.
    EXPECT_EQ(failure([&] { read(deckWithSlide(slidePart(twice))); }),
              SlideError::corruptedPackage("図形IDが不正または重複: " + std::string(kSlidePart)));
    // The same transition with a sound tree does fail, so the check above really is about order.
    EXPECT_EQ(failure([&] {
                  read(deckWithSlide(slidePart("<p:cSld>" + kEmptyTree + "</p:cSld><p:transition advTm=\"-5\"/>")));
              }),
              SlideError::corruptedPackage("不正なtransition時刻: " + std::string(kSlidePart)));
}

TEST(PPTXSlideReader, StrictSlidesReadAlike) {
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        PPTXBuilder builder(conformance);
        SlideSpec spec;
        spec.shapes = textShape(2, "Strict") + pictureShape(3, "rId2");
        spec.tail = "<p:transition><p:fade/></p:transition>";
        const int slide = builder.addSlide(spec);
        // Must come before addNotes: the picture was written with rId2, the next id after the
        // layout's rId1, and the notes would otherwise take it.
        builder.addImage(slide);
        builder.addNotes(slide, "Say it");
        const Slide result = read(builder);
        EXPECT_EQ(result.plainText(), "Strict");
        ASSERT_TRUE(result.elements[1].image.has_value());
        EXPECT_EQ(result.notes->plainText(), "Say it");
        EXPECT_EQ(result.transition->effect, "fade");
        EXPECT_EQ(result.layoutPath, builder.layoutPath(1));
    }
}

TEST(PPTXSlideReader, EveryWalkStopsWhenCancelled) {
    PPTXBuilder builder;
    builder.addSlide(textShape(2, "text"));
    // The reader and the fragments are made before the cancelled scope opens, so each Cancelled
    // comes from the call being tested and not from its setup.
    const auto reader = readerFor(builder);
    const MarkupNodePtr tree = fragment("<p:spTree>" + textShape(2, "text") + "</p:spTree>");
    const MarkupNodePtr timing = fragment("<p:timing><p:tnLst/></p:timing>");
    const MarkupNodePtr media = fragment("<p:nvPr><p:extLst/></p:nvPr>");
    CancellationSource source;
    source.cancel();
    // The calls below take no token; they find it through this scope. It is cancelled beforehand,
    // so no timing is involved, and the trees are tiny: a walk that looked only once in a hundred
    // nodes would finish without throwing.
    CancellationScope scope(source.token());
    ElementIDSet ids;
    std::vector<std::string> targets;
    EXPECT_THROW(reader.readSlide(kSlideID, kSlidePart), Cancelled);
    EXPECT_THROW(reader.readShapeTree(*tree, RelationshipMap(), kSlidePart, kSlideID, ids), Cancelled);
    EXPECT_THROW(reader.readTimingNode(*timing, targets), Cancelled);
    EXPECT_THROW(reader.readMedia(media.get(), RelationshipMap(), kSlidePart), Cancelled);
    EXPECT_THROW(convertDrawingTree(tree, {"sp"}), Cancelled);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_slide_reader_test
