// Slide duplication and import on decks built with the PPTX builder and read by the PPTX reader,
// and on the public decks through the codec.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/testing/corpus.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/writer/slide_import.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"
#include "presentation/slide_pptx/writer/writer_services.h"

namespace quillary::slides {
namespace {

using namespace writer_test;

// Exercises importSlides, which adds a slide to a deck either by duplicating one of its own or by
// importing one from another deck. The tests look at the SlideClone stored under the new slide's
// id, with its copied parts, relationships and links, and many then save the deck and read it
// again. Refusals are checked for their message and for leaving the target without a new slide.
// The last test takes the same path through the codec over a folder of public decks.
std::string importedPartText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Needed because clone part names carry the slide id in lower case. The cast to unsigned char
// matters: std::tolower is undefined for negative char values.
std::string importLowerText(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The same format goes to the writer and the reader, so a macro-enabled deck is read back as one.
Presentation importSaveAndRead(const Presentation& deck, PresentationFormat format = PresentationFormat::pptx) {
    const WriteResult result = PPTXWriter(deck, format, WriteOptions{}).writePackage();
    return PPTXReader::readDocument(result.data, {}, format).presentation;
}

std::string importDuplicate(Presentation& deck, std::size_t index, std::optional<std::int64_t> position = std::nullopt,
                      PresentationFormat format = PresentationFormat::pptx) {
    // importSlides reads one deck while it changes another, so a duplicate needs a copy of the
    // deck as its source.
    const Presentation source = deck;
    return importSlides(deck.slides.at(index).id, source, deck, position, {}, true, format);
}

// The counter is passed by reference and raised before use: from 0, the three calls give 1, 2 and
// 3. The old file name is dropped, the folder and extension are kept, and names without a folder
// or an extension work too.
TEST(SlideImport, CloneNamesAreNumberedFromOneAndKeepTheFolder) {
    std::int64_t counter = 0;
    EXPECT_EQ(clonePartName("ppt/slides/slide1.xml", counter, "AB-CD"), "ppt/slides/tvclone-ab-cd-1.xml");
    EXPECT_EQ(clonePartName("image.png", counter, "AB-CD"), "tvclone-ab-cd-2.png");
    EXPECT_EQ(clonePartName("ppt/media/blob", counter, "X"), "ppt/media/tvclone-x-3");
    EXPECT_EQ(counter, 3);
}

// A read deck's slide with an image, notes and a chart: layout, master, theme, image and notes
// master are shared, the slide, its notes and the chart are cloned; the save reads back.
TEST(SlideImport, DuplicationInAReadDeckSharesWhatTheDeckHolds) {
    testing::PPTXBuilder deckBuilder;
    // The picture names rId2 before that relationship exists. It is the first id given out after
    // the slide is made, so addImage has to come before addChart and addNotes.
    deckBuilder.addSlide(testing::textShape(2, "One") + testing::pictureShape(3, "rId2"));
    deckBuilder.addImage(1);
    deckBuilder.addChart(1);
    deckBuilder.addNotes(1, "Spoken");
    Presentation deck = readDeck(deckBuilder);
    ASSERT_EQ(deck.slides.size(), 1U);

    const std::string id = importDuplicate(deck, 0);
    ASSERT_EQ(deck.slides.size(), 2U);
    EXPECT_EQ(deck.slides[1].id, id);
    const SlideClone& clone = deck.slideClones.at(id);
    // The id in each name keeps the parts of different clones apart; the slide part itself is
    // numbered first.
    const std::string stem = "tvclone-" + importLowerText(id) + "-";
    EXPECT_EQ(clone.slidePath, "ppt/slides/" + stem + "1.xml");
    ASSERT_TRUE(clone.notesPath);
    // The number of the notes part depends on the order in which parts are visited, so only the
    // name up to it is compared.
    EXPECT_TRUE(clone.notesPath->starts_with("ppt/notesSlides/" + stem));
    bool chartCloned = false;
    for (const auto& [path, bytes] : clone.parts) {
        // Every part the clone carries, relationship parts included, must have a clone name; an
        // unchanged name would collide with a part the deck already holds.
        EXPECT_NE(path.find("tvclone-"), std::string::npos) << path;
        // Shared parts must not be copied. A second layout, master, theme or notes master would
        // grow the package with each duplicate.
        EXPECT_FALSE(path.starts_with("ppt/slideLayouts/") || path.starts_with("ppt/slideMasters/") ||
                     path.starts_with("ppt/theme/") || path.starts_with("ppt/media/") ||
                     path.starts_with("ppt/notesMasters/"))
            << path;
        if (path.starts_with("ppt/charts/") && path.ends_with(".xml")) chartCloned = true;
    }
    EXPECT_TRUE(chartCloned);
    const std::string relationships = importedPartText(clone.parts.at(relationshipsPath(clone.slidePath)));
    // The copy reaches shared parts through absolute targets, which resolve alike wherever the
    // clone's own part lies.
    EXPECT_NE(relationships.find("Target=\"/ppt/slideLayouts/slideLayout1.xml\""), std::string::npos);
    EXPECT_NE(relationships.find("Target=\"/ppt/media/image1.png\""), std::string::npos);
    EXPECT_EQ(clone.baseline.layoutPath, std::optional<std::string>("ppt/slideLayouts/slideLayout1.xml"));

    // Up to here only the model was checked; the save shows that the clone's parts fit into a
    // package that can be read.
    const Presentation reread = importSaveAndRead(deck);
    ASSERT_EQ(reread.slides.size(), 2U);
    EXPECT_EQ(reread.slides[1].plainText(), reread.slides[0].plainText());
    EXPECT_EQ(reread.slides[1].elements.size(), reread.slides[0].elements.size());
    ASSERT_TRUE(reread.slides[1].notes);
    EXPECT_EQ(reread.slides[1].notes->plainText(), "Spoken");
}

// A deck made in memory: the template layout, master and theme are shared, the picture the
// writer stored is copied with the slide.
TEST(SlideImport, DuplicationInADeckMadeInMemorySharesTheTemplateParts) {
    // The deck has no package behind it, so the picture exists only as data in the model until it
    // is written.
    Element picture("pic", "Picture", ElementKind::image, Rect{72, 72, 72, 72});
    picture.image = Image::fromData(testing::tinyPNG(), "image/png", "");
    Presentation deck = newPresentation({Slide("s1", "One", {textShape("t", "Text"), picture})});
    const std::string id = importDuplicate(deck, 0);
    const SlideClone& clone = deck.slideClones.at(id);
    const std::string relationships = importedPartText(clone.parts.at(relationshipsPath(clone.slidePath)));
    EXPECT_NE(relationships.find("Target=\"/ppt/slideLayouts/slideLayout1.xml\""), std::string::npos) << relationships;
    // Unlike in a read deck, where the image part is shared, here the media must be among the
    // cloned parts.
    bool mediaCloned = false;
    for (const auto& [path, bytes] : clone.parts) {
        EXPECT_FALSE(path.starts_with("ppt/slideLayouts/") || path.starts_with("ppt/slideMasters/") ||
                     path.starts_with("ppt/theme/"))
            << path;
        if (path.starts_with("ppt/media/tvclone-")) mediaCloned = true;
    }
    EXPECT_TRUE(mediaCloned);
    const Presentation reread = importSaveAndRead(deck);
    ASSERT_EQ(reread.slides.size(), 2U);
    EXPECT_EQ(reread.slides[1].plainText(), "Text");
    EXPECT_EQ(reread.slides[1].elements.size(), 2U);
}

// Duplicates the same slide twice. The part numbers start again at 1 for each clone, and the slide
// id in the name is what tells them apart.
TEST(SlideImport, TwoDuplicatesGetTheirOwnIdsAndNumbering) {
    testing::PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "One"));
    Presentation deck = readDeck(builder);
    const std::string first = importDuplicate(deck, 0);
    const std::string second = importDuplicate(deck, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(deck.slideClones.at(first).slidePath, "ppt/slides/tvclone-" + importLowerText(first) + "-1.xml");
    EXPECT_EQ(deck.slideClones.at(second).slidePath, "ppt/slides/tvclone-" + importLowerText(second) + "-1.xml");
    // The second duplicate's source held the first clone; it is read back as a slide of its own.
    EXPECT_EQ(importSaveAndRead(deck).slides.size(), 3U);
}

// Checks both ends of the insertion range, then the keys and values of the link map. Rejected
// calls must leave the slides as they were.
TEST(SlideImport, InsertionIndexAndLinkMapAreChecked) {
    testing::PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "One"));
    builder.addSlide(testing::textShape(2, "Two"));
    Presentation deck = readDeck(builder);
    const Presentation before = deck;
    // With two slides the valid positions are 0, 1 and 2, so 3 and -1 lie just outside the range.
    expectError([&] { importDuplicate(deck, 0, 3); }, SlideError::invalidModel("取り込みの挿入位置が不正です"));
    expectError([&] { importDuplicate(deck, 0, -1); }, SlideError::invalidModel("取り込みの挿入位置が不正です"));
    EXPECT_EQ(deck.slides, before.slides);
    // A position equal to the slide count appends. The next call works on three slides and puts a
    // copy of the second at the very front.
    const std::string appended = importDuplicate(deck, 0, 2);
    EXPECT_EQ(deck.slides.back().id, appended);
    const std::string first = importDuplicate(deck, 1, 0);
    EXPECT_EQ(deck.slides.front().id, first);

    const Presentation source = readDeck(builder);
    Presentation target = readDeck(builder);
    const Presentation untouched = target;
    expectError([&] {
        // The map may not name the imported slide itself as a link target to be replaced, even
        // though the slide it points to exists.
        importSlides(source.slides[0].id, source, target, std::nullopt, {{source.slides[0].id, target.slides[0].id}},
                     false, PresentationFormat::pptx);
    }, SlideError::invalidModel("スライドリンク対応表の対象が不正です"));
    expectError([&] {
        // Here the key is another slide of the source, but the value is no slide of the target.
        importSlides(source.slides[0].id, source, target, std::nullopt, {{source.slides[1].id, "nowhere"}}, false,
                     PresentationFormat::pptx);
    }, SlideError::invalidModel("スライドリンク対応表の対象が不正です"));
    // An unknown slide to import is reported as slideNotFound, not as an invalid model.
    expectError([&] { importSlides("nowhere", source, target, std::nullopt, {}, false, PresentationFormat::pptx); },
                SlideError::slideNotFound("nowhere"));
    EXPECT_EQ(target.slides, untouched.slides);
    EXPECT_TRUE(target.slideClones.empty());
}

// Importing between decks is limited to PPTX on both sides, while a duplicate stays inside one
// deck and is allowed in a PPTM as well.
TEST(SlideImport, PPTMImportIsRefusedAndDuplicationInsideAPPTMAllowed) {
    testing::PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "One"));
    const Presentation source = readDeck(builder);
    Presentation target = readDeck(builder);
    // Both decks were read as PPTX; the format argument alone marks the target as macro-enabled.
    expectError([&] { importSlides(source.slides[0].id, source, target, std::nullopt, {}, false, PresentationFormat::pptm); },
                SlideError::unsafeEdit("別文書の取り込みはPPTX同士に限ります"));

    testing::PPTXBuilder macro;
    macro.macroEnabled();
    macro.addSlide(testing::textShape(2, "One"));
    Presentation pptm =
        PPTXReader::readDocument(SharedBytes(macro.build()), {}, PresentationFormat::pptm).presentation;
    const Presentation pptmSource = pptm;
    Presentation other = readDeck(builder);
    // The reverse case: the target is given as PPTX, so the refusal has to come from the
    // macro-enabled source.
    expectError([&] { importSlides(pptm.slides[0].id, pptmSource, other, std::nullopt, {}, false, PresentationFormat::pptx); },
                SlideError::unsafeEdit("別文書の取り込みはPPTX同士に限ります"));
    // Goes through the helper, which passes true for a duplicate within the same deck; the calls
    // above pass false.
    importDuplicate(pptm, 0, std::nullopt, PresentationFormat::pptm);
    EXPECT_EQ(importSaveAndRead(pptm, PresentationFormat::pptm).slides.size(), 2U);
}

// Slide 1's text links to slide 2: the import needs a map entry, and the run then holds the
// target slide's id; saved, the link lands on that slide.
TEST(SlideImport, LinkedSlidesImportWithTheMap) {
    testing::PPTXBuilder linked;
    linked.addSlide(testing::textShape(2, "<a:p><a:r><a:rPr lang=\"en-US\"><a:hlinkClick r:id=\"rId2\" "
                                          "action=\"ppaction://hlinksldjump\"/></a:rPr><a:t>Go</a:t></a:r></a:p>"));
    linked.addSlide(testing::textShape(2, "Two"));
    // The run's markup was written with rId2 in advance, so the id given to the link has to match
    // it; otherwise the click would point at another relationship.
    ASSERT_EQ(linked.addSlideLink(1, 2), "rId2");
    const Presentation source = readDeck(linked);

    testing::PPTXBuilder other;
    other.addSlide(testing::textShape(2, "Target"));
    Presentation target = readDeck(other);
    // Without a map entry the import cannot know which slide of the target the link should lead
    // to, so it refuses instead of dropping the link.
    expectError([&] { importSlides(source.slides[0].id, source, target, std::nullopt, {}, false, PresentationFormat::pptx); },
                SlideError::unsafeEdit("別スライドへのリンクには明示的な対応表が必要です"));
    const std::string id = importSlides(source.slides[0].id, source, target, std::nullopt,
                                        {{source.slides[1].id, target.slides[0].id}}, false, PresentationFormat::pptx);
    const Slide& imported = target.slides.at(1);
    ASSERT_TRUE(imported.elements.at(0).text);
    const TextRun& run = imported.elements[0].text->paragraphs.at(0).runs.at(0);
    ASSERT_TRUE(run.link);
    EXPECT_EQ(run.link->content, (Link::slide(target.slides[0].id).content));
    // The clone records the link besides the model, with the id of the target's slide.
    ASSERT_EQ(target.slideClones.at(id).links.size(), 1U);
    EXPECT_EQ(target.slideClones.at(id).links[0].slideID, target.slides[0].id);

    const Presentation reread = importSaveAndRead(target);
    ASSERT_EQ(reread.slides.size(), 2U);
    const auto& rereadRun = reread.slides[1].elements.at(0).text->paragraphs.at(0).runs.at(0);
    ASSERT_TRUE(rereadRun.link);
    // After reading, the link holds the part path of its slide instead of the id, so the expected
    // value is looked up in slidePaths.
    EXPECT_EQ(rereadRun.link->content, (Link::slide(reread.storage->slidePaths.at(reread.slides[0].id)).content));
}

// The table style list belongs to the presentation, not to a slide, and is not merged. An import
// passes if the source's list defines no styles or if both decks hold the same bytes.
TEST(SlideImport, TableStylesMustBeEmptyOrTheSameBytes) {
    const auto deckWithStyles = [](std::string_view list) {
        testing::PPTXBuilder builder;
        builder.addSlide(testing::textShape(2, "One"));
        builder.setPart("ppt/tableStyles.xml", std::string(list),
                        "application/vnd.openxmlformats-officedocument.presentationml.tableStyles+xml");
        // The part alone is not enough; a reader finds the list through this relationship of the
        // presentation part.
        builder.addRelationship(testing::PPTXBuilder::presentationPath(), "tableStyles", "tableStyles.xml");
        return builder;
    };
    // Has a def attribute but no tblStyle inside, so it counts as empty and may be left behind.
    const std::string empty =
        R"(<a:tblStyleLst xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>)";
    // Defines one style of its own. A table using it would lose its look in a deck without that
    // list.
    const std::string defined =
        R"(<a:tblStyleLst xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" def="{X}"><a:tblStyle styleId="{X}" styleName="Mine"/></a:tblStyleLst>)";
    testing::PPTXBuilder plain;
    plain.addSlide(testing::textShape(2, "Target"));

    Presentation target = readDeck(plain);
    const Presentation emptySource = readDeck(deckWithStyles(empty));
    importSlides(emptySource.slides[0].id, emptySource, target, std::nullopt, {}, false, PresentationFormat::pptx);
    EXPECT_EQ(target.slides.size(), 2U);

    const Presentation definedSource = readDeck(deckWithStyles(defined));
    expectError([&] {
        importSlides(definedSource.slides[0].id, definedSource, target, std::nullopt, {}, false, PresentationFormat::pptx);
    }, SlideError::unsafeEdit("独自table styleの取り込みは未対応です"));
    // The target holds the same list byte for byte, so the imported slide finds its styles there
    // and nothing has to be carried over.
    Presentation sameBytes = readDeck(deckWithStyles(defined));
    importSlides(definedSource.slides[0].id, definedSource, sameBytes, std::nullopt, {}, false, PresentationFormat::pptx);
    EXPECT_EQ(sameBytes.slides.size(), 2U);
}

// A clone's notes master blocks another deck's notes master until its slide is deleted.
TEST(SlideImport, ADeletedClonesNotesMasterNoLongerCounts) {
    testing::PPTXBuilder first;
    first.addSlide(testing::textShape(2, "First"));
    first.addNotes(1, "First notes");
    testing::PPTXBuilder second;
    second.addSlide(testing::textShape(2, "Second"));
    second.addNotes(1, "Second notes");
    testing::PPTXBuilder plain;
    plain.addSlide(testing::textShape(2, "Target"));

    Presentation target = readDeck(plain);
    const Presentation a = readDeck(first);
    const Presentation b = readDeck(second);
    // Brings the notes master of the first deck along as part of the clone, so the target now has
    // one although it had no notes before.
    const std::string imported = importSlides(a.slides[0].id, a, target, std::nullopt, {}, false, PresentationFormat::pptx);
    expectError([&] { importSlides(b.slides[0].id, b, target, std::nullopt, {}, false, PresentationFormat::pptx); },
                SlideError::unsafeEdit("別のノートmasterが存在し、書式の整合を確認できません"));
    // Only the slide is erased here; its entry in slideClones is left alone. The check must
    // therefore count clones by the slides still present, or the next import would be refused for
    // a master no slide uses.
    std::erase_if(target.slides, [&](const Slide& slide) { return slide.id == imported; });
    importSlides(b.slides[0].id, b, target, std::nullopt, {}, false, PresentationFormat::pptx);
    EXPECT_EQ(target.slides.size(), 2U);
}

// An import saves the resulting deck on trial before it takes effect, so a deck that cannot be
// written is found out at that point.
TEST(SlideImport, AFailedTrialSaveLeavesTheTargetUnchanged) {
    testing::PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "One"));
    Presentation target = readDeck(builder);
    const Presentation source = readDeck(builder);
    // Spoils the target, not the imported slide: the writer does not accept this preset name, so
    // the trial save fails on a slide that was already there.
    target.slides[0].elements[0].geometry = ShapeGeometry("noSuchPreset");
    const Presentation before = target;
    EXPECT_THROW(importSlides(source.slides[0].id, source, target, std::nullopt, {}, false, PresentationFormat::pptx),
                 SlideError);
    // The failure must be complete: no added slide, and no clone entry left over from the attempt.
    EXPECT_EQ(target.slides, before.slides);
    EXPECT_TRUE(target.slideClones.empty());
}

// Each case gives slide 1 one relationship that cannot be carried into another deck and expects
// the matching refusal. SmartArt follows separately, since its message is only partly compared.
TEST(SlideImport, DependenciesThatCannotTravelAreRefused) {
    struct Case {
        const char* name;
        std::function<void(testing::PPTXBuilder&)> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"external image",
         [](testing::PPTXBuilder& b) {
             // The last argument marks the target as external, so the relationship leads to a
             // resource outside the package.
             b.addRelationship(b.slidePath(1), "image", "http://example.com/a.png", true);
         },
         "外部資源の取り込みは未対応です"},
        // Comments are a type the inventory does not know.
        {"comments", [](testing::PPTXBuilder& b) { b.addComment(1, "Note"); },
         "未知の参照は取り込めません: {http://schemas.openxmlformats.org/package/2006/relationships}Relationships[1]/"
         "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship[@Id=rId2]"},
        {"known type that does not travel",
         [](testing::PPTXBuilder& b) {
             // The relationship type is one the inventory recognises, so the message differs from
             // the one for unknown types. The target is relative to ppt/slides and resolves to
             // ppt/extra.xml.
             b.setPart("ppt/extra.xml", std::string("<x/>"), "application/xml");
             b.addRelationship(b.slidePath(1), "presProps", "../extra.xml");
         },
         "取り込み未対応のrelationship: presProps"},
        {"slide link", [](testing::PPTXBuilder& b) { b.addSlideLink(1, 2); },
         "別スライドへのリンクには明示的な対応表が必要です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PPTXBuilder builder;
        builder.addSlide(testing::textShape(2, "One"));
        // Needed as the target of the slide link case; prepare runs only when both slides exist.
        builder.addSlide(testing::textShape(2, "Two"));
        c.prepare(builder);
        const Presentation source = readDeck(builder);
        testing::PPTXBuilder plain;
        plain.addSlide(testing::textShape(2, "Target"));
        Presentation target = readDeck(plain);
        expectError([&] { importSlides(source.slides[0].id, source, target, std::nullopt, {}, false, PresentationFormat::pptx); },
                    SlideError::unsafeEdit(c.message));
        EXPECT_EQ(target.slides.size(), 1U);
    }

    testing::PPTXBuilder smartArt;
    // The frame is written with rId3 to rId6 before the diagram exists. The two assertions below
    // make sure that addDiagram gave out the expected ids, for otherwise a broken frame could be
    // what gets refused.
    smartArt.addSlide(testing::diagramFrame(2, {"rId3", "rId4", "rId5", "rId6", std::nullopt}));
    const testing::DiagramRelationships made = smartArt.addDiagram(1);
    ASSERT_EQ(made.data, "rId3");
    ASSERT_EQ(made.colors, "rId6");
    Presentation deck = readDeck(smartArt);
    // Uses a duplicate, so the refusal holds even inside the same deck. The message goes on after
    // the fixed text, hence the search instead of an exact comparison.
    try {
        importDuplicate(deck, 0);
        ADD_FAILURE() << "SmartArt imported";
    } catch (const SlideError& error) {
        EXPECT_EQ(error.kind(), SlideError::Kind::unsafeEdit);
        EXPECT_NE(std::string(error.what()).find("未知参照を含むパーツは取り込めません: "), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(deck.slides.size(), 1U);
}

// p14 creation ids and DrawingML field ids are new in the copy; the model's field id follows.
TEST(SlideImport, IdentifiersOfTheCopyAreRefreshed) {
    testing::PPTXBuilder builder;
    testing::SlideSpec spec;
    spec.shapes = testing::textShape(2, "<a:p><a:fld id=\"{11111111-2222-3333-4444-555555555555}\" type=\"slidenum\">"
                                        "<a:rPr lang=\"en-US\"/><a:t>1</a:t></a:fld></a:p>");
    spec.tail =
        "<p:extLst><p:ext uri=\"{BB962C8B-B14F-4D97-AF65-F5344CB8AC3E}\"><p14:creationId "
        "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" val=\"1234\"/></p:ext></p:extLst>";
    builder.addSlide(spec);
    Presentation deck = readDeck(builder);
    const std::string id = importDuplicate(deck, 0);
    const SlideClone& clone = deck.slideClones.at(id);
    const std::string part = importedPartText(clone.parts.at(clone.slidePath));
    EXPECT_EQ(part.find("{11111111-2222-3333-4444-555555555555}"), std::string::npos);
    EXPECT_EQ(part.find("val=\"1234\""), std::string::npos);
    // The element is still present, so the creation id was given a new value and not simply
    // removed.
    EXPECT_NE(part.find("creationId"), std::string::npos);
    const TextRun& run = deck.slides[1].elements.at(0).text->paragraphs.at(0).runs.at(0);
    ASSERT_TRUE(run.field);
    EXPECT_NE(run.field->id, "{11111111-2222-3333-4444-555555555555}");
    // Model and markup must carry the same new field id; refreshing only one of them would leave
    // the copied slide out of step with its own part.
    EXPECT_NE(part.find(run.field->id), std::string::npos);
    // The source slide keeps its field id; only the copy changes.
    EXPECT_EQ(deck.slides[0].elements.at(0).text->paragraphs.at(0).runs.at(0).field->id,
              "{11111111-2222-3333-4444-555555555555}");
}

// Every public deck that reads: its first slide duplicated through the codec and imported into
// a second reading of the deck, saved and read again — or refused with one of the import's rules.
TEST(SlideImport, CorpusDecksDuplicateAndImportThroughTheCodec) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no pptx corpus";
    // Comes before the loop, because the codec is asked there to duplicate, import and write.
    installPPTXWriter();
    int saved = 0;
    std::map<std::string, int> refusals;
    for (const std::filesystem::path& path : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream stream(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const Codec registration = path.extension() == ".pptm" ? pptmCodec() : pptxCodec();
        // duplicateSlide and importSlide are called on PPTXCodec itself, so the registered
        // implementation is cast to that type.
        const auto codec = std::dynamic_pointer_cast<const PPTXCodec>(registration.implementation());
        Presentation deck;
        try {
            deck = codec->read(SharedBytes::copyOf(bytes), {}).presentation;
        } catch (const SlideError&) {
            // A deck the reader rejects says nothing about importing, so it is left out of both
            // counts, as is a deck without slides.
            continue;
        }
        if (deck.slides.empty()) continue;
        const Presentation before = deck;
        try {
            const std::string duplicated = codec->duplicateSlide(deck.slides[0].id, deck, std::nullopt);
            // Importing from another document is refused for macro-enabled decks, so those only go
            // through the duplicate.
            if (path.extension() != ".pptm") {
                const Presentation source = codec->read(SharedBytes::copyOf(bytes), {}).presentation;
                // Goes in at position 0, ahead of the slides already there, while the duplicate
                // was given no position; one run thus covers both ways of placing a slide.
                codec->importSlide(source.slides[0].id, source, deck, 0, {});
            }
            const WriteResult result = codec->write(deck, {});
            const Presentation reread = codec->read(result.data, {}).presentation;
            // Setting this variable to a folder keeps the written decks for opening by hand; unset
            // or empty, nothing is stored.
            if (const char* keep = std::getenv("QUILLARY_SAVED_DECKS_DIR"); keep && *keep) {
                std::ofstream out(std::filesystem::path(keep) / ("dup-" + path.filename().string()), std::ios::binary);
                out.write(reinterpret_cast<const char*>(result.data.view().data()),
                          static_cast<std::streamsize>(result.data.view().size()));
            }
            // Stops the test on a mismatch, since the loop below indexes both lists up to the same
            // length.
            ASSERT_EQ(reread.slides.size(), deck.slides.size());
            for (std::size_t index = 0; index < deck.slides.size(); ++index)
                EXPECT_EQ(reread.slides[index].plainText(), deck.slides[index].plainText());
            EXPECT_FALSE(duplicated.empty());
            ++saved;
        } catch (const SlideError& error) {
            // Compared with the state before the duplicate, so a refusal passes only if no step
            // has left a slide or a clone behind.
            EXPECT_EQ(deck.slides, before.slides);
            EXPECT_EQ(deck.slideClones, before.slideClones);
            const std::string message = error.what();
            // Counted by the refusal, without the part or path that follows it.
            const auto first = message.find(": ");
            // Keeps the text up to the second ": ", so "A: B: C" is counted as "A: B". With fewer
            // separators the position is npos and substr keeps the whole message.
            const auto second = first == std::string::npos ? first : message.find(": ", first + 2);
            ++refusals[message.substr(0, second)];
        }
    }
    std::cout << "duplicated/imported and saved: " << saved << "\n";
    for (const auto& [message, count] : refusals) std::cout << "refused " << count << ": " << message << "\n";
    // Refusals do not fail the test by themselves, so at least one deck must get through;
    // otherwise a run that refused everything would pass.
    EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace quillary::slides
