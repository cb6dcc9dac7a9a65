/*
 * Checks how PPTXInheritance works out what a slide takes from its layout, master and theme. Most
 * tests build a deck with PPTXBuilder, read it through SlideFacade and give the presentation to a
 * resolver, which goes back to the XML of the package kept in the presentation's storage. The
 * resolver has state: resolveSlide sets the theme and format scheme that the fill functions use,
 * parts are cached, and notices pile up. Tests therefore resolve a slide first, and make a new
 * resolver when they need an empty notice list.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/zip/package_writer.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace {

using slides::Color;
using slides::Fill;
using slides::SlideError;
using slides::testing::Conformance;
using slides::testing::PPTXBuilder;

// Keeps just the presentation of the read result. A deck the reader refuses throws SlideError from
// here, which the test on repeated ids relies on.
slides::Presentation readInheritanceDeck(const PPTXBuilder& deck) {
    return SlideFacade::read(slides::SharedBytes(deck.build())).presentation;
}

// The presentation as if read from `package`: its kept source swapped, for packages the reader
// itself refuses or would take long to read. The part list must stay the same.
slides::Presentation withSourcePackage(slides::Presentation presentation, Bytes package) {
    // Works on a copy of the storage, so another presentation sharing the old one keeps its
    // package. The source must have storage, as it is dereferenced without a check.
    auto storage = std::make_shared<slides::Preservation>(*presentation.storage);
    storage->data = slides::SharedBytes(std::move(package));
    // The archive is opened again from the new bytes; with the old one the resolver would go on
    // reading the former package.
    storage->archive = slides::PackageArchive(storage->data);
    presentation.storage = std::move(storage);
    return presentation;
}

std::string builtInheritancePart(const PPTXBuilder& deck, const std::string& path) {
    // Held in a local because the reference below points into this map. An unknown path throws
    // std::out_of_range from at().
    const auto parts = deck.parts();
    const slides::SharedBytes& bytes = parts.at(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Replaces the first `from` in a generated part.
void editBuiltPart(PPTXBuilder& deck, const std::string& path, const std::string& from, const std::string& to) {
    std::string text = builtInheritancePart(deck, path);
    const std::size_t at = text.find(from);
    // ASSERT leaves only this helper, not the test that called it. The test goes on with the part
    // unedited but is already marked as failed.
    ASSERT_NE(at, std::string::npos) << path << " has no " << from;
    text.replace(at, from.size(), to);
    // Replaces the generated part in the builder, so an edit must come before the deck is built or
    // read.
    deck.setPart(path, text);
}

// Hands the error back as a value so that tests can compare its kind, part and detail. A call that
// throws nothing is recorded as a failure, which keeps the filler return value from passing for a
// real error.
SlideError slideErrorOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "no SlideError";
    return SlideError::unknownFormat();
}

// Unlike slideErrorOfCall, a call that throws nothing is no failure here but gives nullopt, so
// tests can also assert that a limit was not hit.
std::optional<LayoutError> layoutErrorOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (const LayoutError& error) {
        return error;
    }
    return std::nullopt;
}

// Keeps the order and any repeats, so comparing with an expected list also checks how often a
// notice was given.
std::vector<std::string> inheritedNoticeTexts(const std::vector<LayoutNotice>& notices, std::string_view code) {
    std::vector<std::string> texts;
    for (const LayoutNotice& notice : notices) {
        if (notice.code == code) texts.push_back(notice.message);
    }
    return texts;
}

// Lists top-level elements in drawing order and does not go into groups.
std::vector<std::string> inheritedElementIDs(const slides::Slide& slide) {
    std::vector<std::string> ids;
    for (const slides::Element& element : slide.elements) ids.push_back(element.id);
    return ids;
}

const std::string kInheritanceRelationshipsNS = std::string(slides::NS::packageRelationships);
// Relationship types are the officeDocument namespace with a last segment such as "/slide"; the
// resolver reports just that segment.
const std::string kInheritanceSlideType = std::string(slides::NS::officeDocumentRelationships) + "/slide";

// ---- Package and relationships ----------------------------------------------------------------------

TEST(PPTXInheritancePackageTest, TransitionalAndStrictDecksFindTheirSlidesLayoutsMastersAndThemes) {
    // The two conformance classes use different namespace and relationship URIs, so a resolver
    // that knew one set would find no slide in the other deck.
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        PPTXBuilder deck(conformance);
        deck.addSlide(slides::testing::textShape(2, "one"));
        deck.addSlide(slides::testing::textShape(2, "two"));
        slides::Presentation presentation = readInheritanceDeck(deck);
        PPTXInheritance inheritance(presentation, testing::generousOptions());
        // Slides are found by their id in the presentation's list, and the builder numbers them
        // from 256.
        EXPECT_EQ(inheritance.slidePaths(), (std::map<std::string, std::string>{
                                                {"256", "ppt/slides/slide1.xml"}, {"257", "ppt/slides/slide2.xml"}}));
        InheritedSlide resolved = inheritance.resolveSlide(presentation.slides[1]);
        ASSERT_TRUE(resolved.theme);
        EXPECT_EQ(resolved.theme->name, "Builder Theme");
        EXPECT_EQ(resolved.colorMap.at("bg1"), "lt1");
        EXPECT_EQ(resolved.colorMap.at("tx1"), "dk1");
        // The format scheme belongs to the theme found by resolveSlide above, so it is asked for
        // after that call.
        ASSERT_NE(inheritance.formatScheme(), nullptr);
        EXPECT_EQ(inheritance.formatScheme()->attribute("name"), "Builder");
        // The master's bgRef 1001 with bg1: phClr stands for bg1.
        EXPECT_EQ(resolved.slide.background, Fill::solid(Color::theme("bg1")));
        EXPECT_TRUE(inheritedNoticeTexts(resolved.notices, "layout.themeReference").empty());
        // Only the slide's own shape is there, and its id has no part path in front, unlike shapes
        // that come from a layout or master.
        EXPECT_EQ(inheritedElementIDs(resolved.slide), (std::vector<std::string>{"2"}));
    }
}

TEST(PPTXInheritancePackageTest, RelationshipPartsKeepOnlyOfficeDocumentTypesAndRefuseRepeatedIDs) {
    PPTXBuilder deck;
    deck.addSlide();
    const std::string core = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
    // Supplies the correct root and namespace. The foreign and wrongRoot parts below spell out
    // their XML themselves because they must break one of the two.
    auto relationships = [&](const std::string& entries) {
        return "<Relationships xmlns=\"" + kInheritanceRelationshipsNS + "\">" + entries + "</Relationships>";
    };
    deck.setPart("ppt/custom/plain.xml", std::string("<r/>"));
    // Relationships live in "_rels/<name>.rels" beside their part. Three entries: a core
    // properties one whose type is outside the officeDocument vocabulary, an internal slide and an
    // external slide.
    deck.setPart("ppt/custom/_rels/plain.xml.rels",
                 relationships("<Relationship Id=\"rId1\" Type=\"" + core + "\" Target=\"../../docProps/core.xml\"/>"
                               "<Relationship Id=\"rId2\" Type=\"" + kInheritanceSlideType + "\" Target=\"../slides/slide1.xml\"/>"
                               "<Relationship Id=\"rId3\" Type=\"" + kInheritanceSlideType +
                               "\" Target=\"http://example.com/s.xml\" TargetMode=\"External\"/>"));
    deck.setPart("ppt/custom/foreign.xml", std::string("<r/>"));
    // The root is right but the Relationship element is in another namespace, so it is passed over
    // and the list comes out empty instead of failing.
    deck.setPart("ppt/custom/_rels/foreign.xml.rels",
                 "<Relationships xmlns=\"" + kInheritanceRelationshipsNS + "\"><Relationship xmlns=\"urn:other\" Id=\"rId1\" Type=\"" +
                     kInheritanceSlideType + "\" Target=\"../slides/slide1.xml\"/></Relationships>");
    deck.setPart("ppt/custom/repeated.xml", std::string("<r/>"));
    // The first rId1 has a type that the list would drop, yet the second still clashes with it:
    // ids are compared across all entries, before the filter by type.
    deck.setPart("ppt/custom/_rels/repeated.xml.rels",
                 relationships("<Relationship Id=\"rId1\" Type=\"" + core + "\" Target=\"../../docProps/core.xml\"/>"
                               "<Relationship Id=\"rId1\" Type=\"" + kInheritanceSlideType + "\" Target=\"../slides/slide1.xml\"/>"));
    deck.setPart("ppt/custom/wrongRoot.xml", std::string("<r/>"));
    deck.setPart("ppt/custom/_rels/wrongRoot.xml.rels", std::string("<Relationships/>"));
    slides::Presentation presentation = readInheritanceDeck(deck);
    PPTXInheritance inheritance(presentation, testing::generousOptions());

    using Relationship = PPTXInheritance::Relationship;
    // rId1 is dropped for its type. rId2 resolves from ppt/custom, so "../slides/slide1.xml" gives
    // ppt/slides/slide1.xml. The external rId3 stays in the list but has no path.
    EXPECT_EQ(inheritance.partRelationships("ppt/custom/plain.xml"),
              (std::vector<Relationship>{{"rId2", "slide", "ppt/slides/slide1.xml"}, {"rId3", "slide", std::nullopt}}));
    EXPECT_TRUE(inheritance.partRelationships("ppt/custom/foreign.xml").empty());
    // A part without a relationship part simply has no relationships; that is not an error.
    EXPECT_TRUE(inheritance.partRelationships("ppt/custom/none.xml").empty());

    // The resolver was built without trouble although this part's relationships are bad: they are
    // read when first asked for, so the error comes from this call.
    SlideError repeated = slideErrorOfCall([&] { inheritance.partRelationships("ppt/custom/repeated.xml"); });
    EXPECT_EQ(repeated, SlideError::invalidRelationship("ppt/custom/repeated.xml", "継承参照のID・種類・対象が不正です"));
    EXPECT_EQ(slideErrorOfCall([&] { inheritance.partRelationships("ppt/custom/wrongRoot.xml"); }),
              SlideError::invalidRelationship("ppt/custom/wrongRoot.xml", "参照パーツの種類が不正です"));

    // Two of a type looked up fail; an external one is absent with a notice.
    EXPECT_EQ(slideErrorOfCall([&] { inheritance.relatedPart("ppt/custom/plain.xml", "slide"); }),
              SlideError::invalidRelationship("ppt/custom/plain.xml", "slide の参照が複数あります"));
}

TEST(PPTXInheritancePackageTest, TargetsResolveAgainstTheSourceFolderAfterPercentDecoding) {
    const std::string slide = "ppt/slides/slide1.xml";
    // The source is ppt/slides/slide1.xml, so the walk starts in ppt/slides, and one ".." leads to
    // ppt.
    EXPECT_EQ(PPTXInheritance::resolveTarget("../slideLayouts/slideLayout1.xml", slide),
              "ppt/slideLayouts/slideLayout1.xml");
    // A leading slash starts at the package root, whatever the source's folder is.
    EXPECT_EQ(PPTXInheritance::resolveTarget("/ppt/media/image1.png", slide), "ppt/media/image1.png");
    EXPECT_EQ(PPTXInheritance::resolveTarget("./a/./b.xml", slide), "ppt/slides/a/b.xml");
    // An empty source stands for the package itself, whose relationships resolve from the root.
    EXPECT_EQ(PPTXInheritance::resolveTarget("slides/slide1.xml", ""), "slides/slide1.xml");
    EXPECT_EQ(PPTXInheritance::resolveTarget("my%20chart.xml", slide), "ppt/slides/my chart.xml");
    EXPECT_EQ(PPTXInheritance::resolveTarget(".", slide), "ppt/slides");
    // A link to a place in the part itself (a footnote) names the part, as the package core reads it.
    EXPECT_EQ(PPTXInheritance::resolveTarget("#_ftn1", slide), slide);
    EXPECT_EQ(PPTXInheritance::resolveTarget("#", slide), slide);

    struct Case {
        std::string target;
        std::string detail;
    };
    // Percent escapes are decoded before the path is walked, so "%2E%2E" counts as ".." and "%3A"
    // as a colon. From ppt/slides two steps up reach the root, which leaves an empty path, and a
    // third leaves the package. "%zz" and "%2" are broken escapes, "%00" is a zero byte and "%FF"
    // is not UTF-8.
    const std::vector<Case> cases = {
        {"%2E%2E/%2E%2E/%2E%2E/x.xml", "継承参照がパッケージ外です"},
        {"../../../x.xml", "継承参照がパッケージ外です"},
        {"a%3Ab.xml", "継承参照のパスが不正です"},
        {"http://example.com/x.xml", "継承参照のパスが不正です"},
        {"a\\b.xml", "継承参照のパスが不正です"},
        {"a.xml#part", "継承参照のパスが不正です"},
        {"a.xml?q", "継承参照のパスが不正です"},
        {"a%00.xml", "継承参照のパスが不正です"},
        {"a%zz.xml", "継承参照のパスが不正です"},
        {"a%2", "継承参照のパスが不正です"},
        {"%FF.xml", "継承参照のパスが不正です"},
        {"/.", "継承参照が空です"},
        {"/", "継承参照が空です"},
        {"../..", "継承参照が空です"},
    };
    for (const Case& test : cases) {
        // The error names the source part and not the target, because a bad target is no part that
        // could be named.
        EXPECT_EQ(slideErrorOfCall([&] { PPTXInheritance::resolveTarget(test.target, slide); }),
                  SlideError::invalidRelationship(slide, test.detail))
            << test.target;
    }
}

TEST(PPTXInheritancePackageTest, ASlideEntryWithAnExternalTargetGetsNoSlidePath) {
    PPTXBuilder deck;
    deck.addSlide();
    // Read while the deck is still valid; the external entry is added to the builder afterwards
    // and reaches the resolver by swapping the package.
    slides::Presentation read = readInheritanceDeck(deck);
    // The reader refuses such a deck, so the resolver meets it behind a read one.
    std::string id = deck.addRelationship(PPTXBuilder::presentationPath(), "slide", "http://example.com/s.xml", true);
    // Adds a slide entry with id 300 that points at the external relationship.
    editBuiltPart(deck, PPTXBuilder::presentationPath(), "</p:sldIdLst>",
                  "<p:sldId id=\"300\" r:id=\"" + id + "\"/></p:sldIdLst>");
    slides::Presentation presentation = withSourcePackage(read, deck.build());
    PPTXInheritance inheritance(presentation, testing::generousOptions());
    // Entry 300 is left out without an error, and the valid slide keeps its path.
    EXPECT_EQ(inheritance.slidePaths(), (std::map<std::string, std::string>{{"256", "ppt/slides/slide1.xml"}}));
    // The relationship itself stays in the list, last as it was added last, with no path because
    // its target is external.
    EXPECT_EQ(inheritance.partRelationships(PPTXBuilder::presentationPath()).back(),
              (PPTXInheritance::Relationship{id, "slide", std::nullopt}));
}

TEST(PPTXInheritancePackageTest, PartsAreReadOncePerRunAndCountedBeforeParsing) {
    PPTXBuilder deck;
    // The returned number goes into SlideSpec::layout. The second slide uses this layout, the
    // first and third the builder's default one.
    int second = deck.addLayout({"Second", "obj", ""});
    slides::testing::SlideSpec onSecond;
    onSecond.layout = second;
    deck.addSlide();
    deck.addSlide(onSecond);
    deck.addSlide();
    deck.setPart("ppt/custom/broken.xml", std::string("<r><unclosed></r>"));
    slides::Presentation presentation = readInheritanceDeck(deck);

    PPTXInheritance inheritance(presentation, testing::generousOptions());
    for (const slides::Slide& slide : presentation.slides) inheritance.resolveSlide(slide);
    // Resolving a slide again must read nothing new; the counts below would show it.
    inheritance.resolveSlide(presentation.slides[0]);
    // Two layouts on one master: the master is read once, each layout once.
    EXPECT_EQ(inheritance.readCounts().masters, 1);
    EXPECT_EQ(inheritance.readCounts().layouts, 2);
    // Package rels, presentation and its rels, 3 slides with rels, 2 layouts with rels, master with
    // rels, theme.
    EXPECT_EQ(inheritance.readCounts().parts, 16);

    // A second run reads everything again.
    PPTXInheritance again(presentation, testing::generousOptions());
    again.resolveSlide(presentation.slides[1]);
    EXPECT_EQ(again.readCounts().masters, 1);
    // This run resolves the second slide alone, so the default layout is never opened.
    EXPECT_EQ(again.readCounts().layouts, 1);

    // A part that fails to parse stays uncached, but its bytes count.
    const std::int64_t before = inheritance.xmlBytes();
    EXPECT_THROW(inheritance.tree("ppt/custom/broken.xml"), SlideError);
    // The broken part is 17 bytes long: 3 for the start tag, 10 for the unclosed element and 4 for
    // the end tag. They are counted before parsing starts, so the failure does not take them back.
    EXPECT_EQ(inheritance.xmlBytes(), before + 17);
    EXPECT_THROW(inheritance.tree("ppt/custom/broken.xml"), SlideError);
    // The failed part was not cached, so the second attempt reads and counts the same 17 bytes
    // again. Repeated failures use up the budget too.
    EXPECT_EQ(inheritance.xmlBytes(), before + 34);

    // The expected root is checked by local name and drawing namespace when the part is read.
    EXPECT_EQ(slideErrorOfCall([&] { again.tree("ppt/slides/slide1.xml", "sldLayout"); }),
              SlideError::invalidXML("ppt/slides/slide1.xml", "継承パーツの種類が不正です"));
    // A path the package does not have gives missingPart, which is a different kind from XML that
    // cannot be parsed.
    EXPECT_EQ(slideErrorOfCall([&] { inheritance.tree("ppt/missing.xml"); }).kind(), SlideError::Kind::missingPart);
}

TEST(PPTXInheritancePackageTest, TheTotalBudgetIsTheRunsMaxFileBytes) {
    PPTXBuilder deck;
    deck.addSlide();
    slides::Presentation presentation = readInheritanceDeck(deck);
    PPTXInheritance measuring(presentation, testing::generousOptions());
    // The size is measured and not written down, so the test holds when the builder's XML changes.
    // Constructing a resolver already reads these parts, before any slide is resolved.
    const std::int64_t opening = measuring.xmlBytes();  // package rels, presentation and its rels

    // A budget equal to the bytes read passes. The asset and node limits of 1 have no part in
    // this.
    EXPECT_NO_THROW(PPTXInheritance(presentation, testing::limitedOptions(1, 1, opening)));
    // One byte less fails inside the constructor, so a run that is over budget never gets a
    // resolver.
    auto error = layoutErrorOfCall([&] { PPTXInheritance(presentation, testing::limitedOptions(1, 1, opening - 1)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, LayoutError::limitExceeded("継承XMLの合計サイズ"));
}

TEST(PPTXInheritancePackageTest, APresentationPartOfExactly64MiBPassesAndOneByteMoreFails) {
    PPTXBuilder deck;
    deck.addSlide();
    std::map<std::string, slides::SharedBytes> parts = deck.parts();
    std::string main = builtInheritancePart(deck, PPTXBuilder::presentationPath());
    // White space before the end tag: the part's own text.
    const std::size_t end = main.rfind("</p:presentation>");
    ASSERT_NE(end, std::string::npos);
    // Pads with exactly the number of spaces missing to maxPartBytes. White space there is allowed
    // in XML, so the part still parses and differs in size alone.
    main.insert(end, static_cast<std::size_t>(PPTXInheritance::maxPartBytes) - main.size(), ' ');
    // Changes one entry of the shared part map and packs the whole map again, so the part list
    // stays the same, as withSourcePackage requires.
    auto packageWith = [&](const std::string& text) {
        parts[PPTXBuilder::presentationPath()] = slides::SharedBytes(Bytes(text.begin(), text.end()));
        return slides::ZIPWriter::archive(parts, false);
    };
    // The total budget of 256 MiB is four times the size of the padded part, so it is the limit on
    // one part that decides both outcomes.
    const LayoutOptions options = testing::limitedOptions(1, 1, std::int64_t{256} << 20);

    // The small deck is read first and the padded package put behind it, so the typed reader never
    // has to work through 64 MiB.
    slides::Presentation exact = readInheritanceDeck(deck);
    exact = withSourcePackage(std::move(exact), packageWith(main));
    EXPECT_FALSE(layoutErrorOfCall([&] { PPTXInheritance inheritance(exact, options); }));

    // The offset still marks the first inserted space, so this makes the part one byte longer than
    // the limit and leaves the XML well formed.
    main.insert(end, 1, ' ');
    slides::Presentation over = withSourcePackage(std::move(exact), packageWith(main));
    auto error = layoutErrorOfCall([&] { PPTXInheritance inheritance(over, options); });
    ASSERT_TRUE(error);
    // The limit on one part reports the same error as the total budget; the text alone does not
    // tell which one was hit.
    EXPECT_EQ(*error, LayoutError::limitExceeded("継承XMLの合計サイズ"));
}

TEST(PPTXInheritancePackageTest, PresentationsWithoutAPPTXSourcePassThrough) {
    slides::Slide slide("s1", "", {});
    // The slide names a layout, but there is no package to look it up in. The resolver then
    // returns the slide as it is and says so in a notice instead of throwing.
    slide.layoutPath = "ppt/slideLayouts/slideLayout1.xml";
    slides::Presentation presentation = testing::memoryPresentation({slide});
    PPTXInheritance inheritance(presentation, testing::generousOptions());
    InheritedSlide resolved = inheritance.resolveSlide(slide);
    EXPECT_EQ(resolved.slide, slide);
    // Neither a theme nor a colour map is made up when there is no source.
    EXPECT_FALSE(resolved.theme);
    EXPECT_TRUE(resolved.colorMap.empty());
    EXPECT_EQ(inheritedNoticeTexts(resolved.notices, "layout.inheritanceReference"),
              (std::vector<std::string>{"スライドの原本参照がないため、継承を解決できません。"}));
}

// ---- Slides, themes, colour maps and backgrounds ------------------------------------------------------

TEST(PPTXInheritanceSlideTest, LayoutsHidingMasterShapesStillShowTheirOwnAndSlidesCanHideBoth) {
    PPTXBuilder deck;
    deck.masterShapes(slides::testing::textShape(10, "master"));
    int hiding = deck.addLayout({"Hiding", "obj", slides::testing::textShape(20, "layout")});
    int showing = deck.addLayout({"Showing", "obj", slides::testing::textShape(30, "layout")});
    slides::testing::SlideSpec onHiding;
    onHiding.layout = hiding;
    onHiding.shapes = slides::testing::textShape(2, "own");
    // Copied from the first spec, so the three slides share the same own shape and differ in the
    // layout and in showMasterSp.
    slides::testing::SlideSpec hidingBoth = onHiding;
    hidingBoth.layout = showing;
    // On a slide showMasterSp="0" hides the shapes of the layout as well as those of the master;
    // on a layout it hides the master's only.
    hidingBoth.attributes = " showMasterSp=\"0\"";
    slides::testing::SlideSpec showingAll = onHiding;
    showingAll.layout = showing;
    deck.addSlide(onHiding);
    deck.addSlide(hidingBoth);
    deck.addSlide(showingAll);
    // The attribute is added beside one that the builder writes into the layout's root element.
    // editBuiltPart fails the test if that text ever changes.
    editBuiltPart(deck, deck.layoutPath(hiding), "preserve=\"1\"", "preserve=\"1\" showMasterSp=\"0\"");
    slides::Presentation presentation = readInheritanceDeck(deck);

    PPTXInheritance inheritance(presentation, testing::generousOptions());
    // Shapes that show through keep their part's path in their IDs.
    const std::string hidingLayout = deck.layoutPath(hiding) + "#";
    const std::string showingLayout = deck.layoutPath(showing) + "#";
    const std::string master = PPTXBuilder::masterPath() + "#";
    EXPECT_EQ(inheritedElementIDs(inheritance.resolveSlide(presentation.slides[0]).slide),
              (std::vector<std::string>{hidingLayout + "20", "2"}));
    EXPECT_EQ(inheritedElementIDs(inheritance.resolveSlide(presentation.slides[1]).slide), (std::vector<std::string>{"2"}));
    // The order is the drawing order: the master at the back, then the layout, then the slide's
    // own shape on top.
    EXPECT_EQ(inheritedElementIDs(inheritance.resolveSlide(presentation.slides[2]).slide),
              (std::vector<std::string>{master + "10", showingLayout + "30", "2"}));
}

TEST(PPTXInheritanceSlideTest, ColourMapsFollowTheLayoutAndSlideOverrides) {
    PPTXBuilder deck;
    int overriding = deck.addLayout({"Override", "obj", ""});
    slides::testing::SlideSpec onOverride;
    onOverride.layout = overriding;
    deck.addSlide(onOverride);
    deck.addSlide(onOverride);
    // Swaps dark and light and names just five colours, so the result can be told from the
    // master's map by its values and by its size.
    const std::string mapping =
        "<a:overrideClrMapping bg1=\"dk1\" tx1=\"lt1\" bg2=\"dk2\" tx2=\"lt2\" accent1=\"accent1\"/>";
    editBuiltPart(deck, deck.layoutPath(overriding), "<a:masterClrMapping/>", mapping);
    // The second slide says nothing, so the layout's override stays.
    editBuiltPart(deck, deck.slidePath(2), "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>", "");
    slides::Presentation presentation = readInheritanceDeck(deck);

    PPTXInheritance inheritance(presentation, testing::generousOptions());
    // This slide says masterClrMapping itself, and that sends it back to the master's map, past
    // the override of its layout.
    std::map<std::string, std::string> master = inheritance.resolveSlide(presentation.slides[0]).colorMap;
    EXPECT_EQ(master.at("bg1"), "lt1");
    // The override has five entries, so a larger map can only be the master's.
    EXPECT_GT(master.size(), 5u);
    std::map<std::string, std::string> layout = inheritance.resolveSlide(presentation.slides[1]).colorMap;
    // The override replaces the master's map as a whole. Colours it does not name are absent and
    // are not filled in from the master.
    EXPECT_EQ(layout, (std::map<std::string, std::string>{
                          {"bg1", "dk1"}, {"tx1", "lt1"}, {"bg2", "dk2"}, {"tx2", "lt2"}, {"accent1", "accent1"}}));
}

TEST(PPTXInheritanceSlideTest, ThemeOverridesApplyOnTheLayoutThenOnTheSlide) {
    PPTXBuilder deck;
    int layout = deck.addLayout({"Override", "obj", ""});
    slides::testing::SlideSpec spec;
    spec.layout = layout;
    int slide = deck.addSlide(spec);
    const std::string drawingML = std::string(slides::NS::drawingML);
    const std::string overrideType = "application/vnd.openxmlformats-officedocument.themeOverride+xml";
    // The first override holds colours only and goes on the layout, the second fonts only and goes
    // on the slide. Each expected value below can thus be traced to one source.
    deck.setPart("ppt/theme/themeOverride1.xml",
                 "<a:themeOverride xmlns:a=\"" + drawingML +
                     "\"><a:clrScheme name=\"O\"><a:accent1><a:srgbClr val=\"112233\"/></a:accent1></a:clrScheme>"
                     "</a:themeOverride>",
                 overrideType);
    deck.setPart("ppt/theme/themeOverride2.xml",
                 "<a:themeOverride xmlns:a=\"" + drawingML +
                     "\"><a:fontScheme name=\"F\"><a:majorFont><a:latin typeface=\"Georgia\"/></a:majorFont>"
                     "<a:minorFont><a:latin typeface=\"Verdana\"/></a:minorFont></a:fontScheme></a:themeOverride>",
                 overrideType);
    // Targets are relative to the folder of the part that has the relationship; from
    // ppt/slideLayouts and ppt/slides alike, "../theme" is ppt/theme.
    deck.addRelationship(deck.layoutPath(layout), "themeOverride", "../theme/themeOverride1.xml");
    deck.addRelationship(deck.slidePath(slide), "themeOverride", "../theme/themeOverride2.xml");
    slides::Presentation presentation = readInheritanceDeck(deck);

    PPTXInheritance inheritance(presentation, testing::generousOptions());
    InheritedSlide resolved = inheritance.resolveSlide(presentation.slides[0]);
    ASSERT_TRUE(resolved.theme);
    // The path is that of the override applied last, the slide's, while the name is still the
    // master theme's.
    EXPECT_EQ(resolved.theme->path, "ppt/theme/themeOverride2.xml");
    EXPECT_EQ(resolved.theme->name, "Builder Theme");
    // Colours from the layout's override only.
    EXPECT_EQ(resolved.theme->colors, (std::map<std::string, Color>{{"accent1", Color::rgb("112233")}}));
    // Fonts from the slide's override; effect styles still the master theme's.
    EXPECT_EQ(resolved.theme->titleFont.family, "Georgia");
    // The layout's override has no font scheme, so both fonts show that the slide's was laid over
    // it, while its colours above stayed.
    EXPECT_EQ(resolved.theme->bodyFont.family, "Verdana");
    ASSERT_TRUE(resolved.theme->effectStyles);
    // Neither override has effect styles, so the three of the master's theme must still be there.
    EXPECT_EQ(resolved.theme->effectStyles->size(), 3u);
    EXPECT_TRUE(inheritedNoticeTexts(resolved.notices, "layout.themeReference").empty());
}

TEST(PPTXInheritanceSlideTest, BackgroundsComeFromTheFirstBackgroundOfSlideLayoutAndMaster) {
    PPTXBuilder deck;
    slides::testing::SlideSpec solid;
    solid.background =
        "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>";
    slides::testing::SlideSpec picture;
    // rId2 is written here before addImage below adds the picture's relationship, so the order in
    // which the slide gets its relationships matters.
    picture.background =
        "<p:bg><p:bgPr><a:blipFill><a:blip r:embed=\"rId2\"/><a:stretch><a:fillRect/></a:stretch></a:blipFill>"
        "<a:effectLst/></p:bgPr></p:bg>";
    slides::testing::SlideSpec unsupported;
    // A background element with neither properties nor a reference: it is present, but there is
    // nothing in it to read.
    unsupported.background = "<p:bg><p:extLst/></p:bg>";
    deck.addSlide(solid);
    int pictureSlide = deck.addSlide(picture);
    deck.addImage(pictureSlide);
    deck.addSlide(unsupported);
    deck.addSlide();
    slides::Presentation presentation = readInheritanceDeck(deck);

    PPTXInheritance inheritance(presentation, testing::generousOptions());
    ASSERT_EQ(presentation.slides[0].background, Fill::solid(Color::rgb("FF0000")));
    InheritedSlide own = inheritance.resolveSlide(presentation.slides[0]);
    EXPECT_EQ(own.slide.background, Fill::solid(Color::rgb("FF0000")));
    // A background the slide states itself resolves without any notice.
    EXPECT_TRUE(own.notices.empty());

    ASSERT_TRUE(presentation.slides[1].background);
    // A picture background must come through resolving exactly as the typed read gave it.
    EXPECT_EQ(inheritance.resolveSlide(presentation.slides[1]).slide.background, presentation.slides[1].background);
    EXPECT_TRUE(std::holds_alternative<slides::PictureFill>(presentation.slides[1].background->content));

    InheritedSlide unreadable = inheritance.resolveSlide(presentation.slides[2]);
    // The search ends at the first background element, even one that cannot be read. The slide
    // turns white with a notice and does not fall through to the master's bgRef.
    EXPECT_EQ(unreadable.slide.background, Fill::solid(Color::rgb("FFFFFF")));
    EXPECT_EQ(inheritedNoticeTexts(unreadable.notices, "layout.background"),
              (std::vector<std::string>{"継承した背景を解決できません。白を使います。"}));

    // No background of its own: the master's bgRef.
    EXPECT_EQ(inheritance.resolveSlide(presentation.slides[3]).slide.background,
              Fill::solid(Color::theme("bg1")));
}

TEST(PPTXInheritanceSlideTest, WithoutAnyBackgroundTheSlideKeepsNoneAndTheBuilderPaintsWhite) {
    PPTXBuilder deck;
    deck.addSlide();
    // Removes the one background that the builder writes on the master, so none of the three
    // levels has any.
    editBuiltPart(deck, PPTXBuilder::masterPath(),
                  "<p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>", "");
    slides::Presentation presentation = readInheritanceDeck(deck);
    PPTXInheritance inheritance(presentation, testing::generousOptions());
    // The resolver leaves the background unset and does not choose a colour; white comes in later,
    // when the builder lays the slide out.
    EXPECT_EQ(inheritance.resolveSlide(presentation.slides[0]).slide.background, std::nullopt);

    LayoutDocument document = LayoutEngine::layout(presentation, "", testing::generousOptions());
    EXPECT_EQ(document.slides[0].background, LayoutColor::white());
}

TEST(PPTXInheritanceSlideTest, ALayoutWhoseMasterRelationshipDisagreesWithTheTypedReadFails) {
    PPTXBuilder deck;
    deck.addSlide();
    // The typed read takes a master relationship typed under the package vocabulary too; the
    // resolver follows officeDocument types only, so for it the layout has no master.
    editBuiltPart(deck, "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "officeDocument/2006/relationships/slideMaster",
                  "package/2006/relationships/slideMaster");
    slides::Presentation presentation = readInheritanceDeck(deck);
    PPTXInheritance inheritance(presentation, testing::generousOptions());
    const slides::SlideLayoutReadResult& typed = inheritance.slideLayout("ppt/slideLayouts/slideLayout1.xml");
    // Makes sure that the typed read did accept the master. Without that there would be no
    // disagreement, and the error below would have another cause.
    ASSERT_EQ(typed.layout.masterPath, "ppt/slideMasters/slideMaster1.xml");
    // When the two readings differ, the resolver stops with an error and does not pick one of
    // them.
    EXPECT_EQ(slideErrorOfCall([&] { inheritance.resolveSlide(presentation.slides[0]); }),
              SlideError::invalidRelationship("ppt/slideLayouts/slideLayout1.xml",
                                              "型付き読取とマスター参照が一致しません"));
}

TEST(PPTXInheritanceSlideTest, TheLayoutsReaderNoticesAppearOnEverySlideThatUsesIt) {
    PPTXBuilder deck;
    // A title placeholder in a layout, which makes the reader leave a warning about inherited
    // values it does not compute.
    const std::string placeholder =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"5\" name=\"Title\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr>"
        "</p:nvSpPr><p:spPr/></p:sp>";
    int layout = deck.addLayout({"Title", "title", placeholder});
    slides::testing::SlideSpec spec;
    spec.layout = layout;
    deck.addSlide(spec);
    deck.addSlide(spec);
    slides::Presentation presentation = readInheritanceDeck(deck);

    LayoutDocument document = LayoutEngine::layout(presentation, "", testing::generousOptions());
    ASSERT_EQ(document.slides.size(), 2u);
    // A layout is read once per run, as the count test shows, but its warning must reach both
    // slides. Each copy carries the id of the slide it is reported on.
    for (const LayoutSlide& slide : document.slides) {
        std::vector<LayoutNotice> fromReader;
        for (const LayoutNotice& notice : slide.notices) {
            // Notices passed on from the reader start with "reader."; the resolver's own start
            // with "layout." and are left out here.
            if (notice.code.starts_with("reader.")) fromReader.push_back(notice);
        }
        ASSERT_EQ(fromReader.size(), 1u) << slide.id;
        EXPECT_EQ(fromReader[0].message,
                  "プレースホルダーのmaster/layout継承値は計算しません (" + deck.layoutPath(layout) + ")");
        EXPECT_EQ(fromReader[0].slideID, slide.id);
    }
    // The placeholder itself never shows through.
    EXPECT_TRUE(document.slides[0].nodes.empty());
}

// A placeholder shape at x = `x` points, as LibreOffice writes them into layouts, optionally with a
// shadow and text.
std::string repeatedIDPlaceholder(int id, std::string_view placeholder, int x, bool shadow, std::string_view text) {
    std::string shape = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) +
                        "\" name=\"PlaceHolder\"/><p:cNvSpPr/><p:nvPr>" + std::string(placeholder) +
                        "</p:nvPr></p:nvSpPr><p:spPr>";
    // A negative x leaves the frame out altogether, so the shape has to take its position from the
    // layout.
    if (x >= 0) {
        // 12700 EMU make a point: an x of 400 is written as 5080000, y is 10 points and the size
        // 100 by 50.
        shape += "<a:xfrm><a:off x=\"" + std::to_string(x * 12700) +
                 "\" y=\"127000\"/><a:ext cx=\"1270000\" cy=\"635000\"/></a:xfrm>";
    }
    if (shadow) {
        // A blur and a distance of 3 points each, towards 45 degrees, as angles are counted in
        // 60000ths of a degree.
        shape += "<a:effectLst><a:outerShdw blurRad=\"38100\" dist=\"38100\" dir=\"2700000\">"
                 "<a:srgbClr val=\"000000\"/></a:outerShdw></a:effectLst>";
    }
    shape += "</p:spPr>";
    // Empty text leaves out the whole text body, not just the run.
    if (!text.empty()) {
        shape += "<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + std::string(text) +
                 "</a:t></a:r></a:p></p:txBody>";
    }
    return shape + "</p:sp>";
}

TEST(PPTXInheritanceSlideTest, LayoutsAndMastersRepeatingShapeIDsAreReadAndPlaceholdersMatchByTypeAndIndex) {
    // LibreOffice's "Title, Content" layout: title and subtitle share their ids with the slide
    // number and the date. Here the date alone casts a shadow.
    PPTXBuilder deck;
    // Two master shapes with the same id 2, which LibreOffice's files also do.
    deck.masterShapes(slides::testing::textShape(2, "master one") + slides::testing::textShape(2, "master two"));
    // Ids 5, 6 and 7 each occur twice. Matching by id would confuse the date with the subtitle, so
    // each placeholder gets its own x, and the shadow is on the date alone.
    const int layout = deck.addLayout(
        {"Title, Content", "obj",
         repeatedIDPlaceholder(5, "<p:ph type=\"title\"/>", 100, false, "") +
             repeatedIDPlaceholder(6, "<p:ph type=\"subTitle\"/>", 200, false, "") +
             repeatedIDPlaceholder(5, "<p:ph type=\"sldNum\" idx=\"3\"/>", 300, false, "") +
             repeatedIDPlaceholder(6, "<p:ph type=\"dt\" idx=\"1\"/>", 400, true, "") +
             slides::testing::textShape(7, "layout one") + slides::testing::textShape(7, "layout two")});
    slides::testing::SlideSpec spec;
    spec.layout = layout;
    // Title and body carry their own frames, as LibreOffice writes them (both match the layout's
    // title and subtitle, which have no idx); the date takes the layout's.
    spec.shapes = repeatedIDPlaceholder(10, "<p:ph type=\"title\"/>", 100, false, "Title") +
                  repeatedIDPlaceholder(11, "<p:ph type=\"dt\" idx=\"1\"/>", -1, false, "17 December") +
                  repeatedIDPlaceholder(12, "<p:ph/>", 200, false, "Body");
    deck.addSlide(spec);
    const slides::Presentation presentation = readInheritanceDeck(deck);

    const LayoutDocument document = LayoutEngine::layout(presentation, "", testing::generousOptions());
    ASSERT_EQ(document.slides.size(), 1u);
    std::map<std::string, const LayoutNode*> nodes;
    // Keyed by the source id: if a pair kept one id, the later node would overwrite the earlier
    // and the lookups for "~2" would fail. The pointers lead into document, which lives to the end
    // of the test.
    for (const LayoutNode& node : document.slides[0].nodes) nodes[node.sourceElementID] = &node;
    const std::string layoutPath = deck.layoutPath(layout);
    const std::string masterPath = PPTXBuilder::masterPath();
    // Every shape that shows through is drawn, the later of a pair under an id of its own.
    for (const std::string& id : {masterPath + "#2", masterPath + "#2~2", layoutPath + "#7", layoutPath + "#7~2"})
        EXPECT_TRUE(nodes.contains(id)) << id;
    ASSERT_TRUE(nodes.contains("10") && nodes.contains("11") && nodes.contains("12"));
    EXPECT_EQ(nodes["10"]->transform.tx, 100);
    // 400 is the x of the layout's date. A match by the shared id 6 could have given the
    // subtitle's 200.
    EXPECT_EQ(nodes["11"]->transform.tx, 400);
    EXPECT_EQ(nodes["12"]->transform.tx, 200);
    // The date takes the shadow of the layout's date, not of the subtitle that shares its id.
    EXPECT_TRUE(nodes["11"]->shadow);
    EXPECT_FALSE(nodes["10"]->shadow);
    int renamed = 0;
    for (const LayoutNotice& notice : document.slides[0].notices)
        renamed += notice.message.starts_with("図形IDが重複しているため、後の図形を ");
    // The layout repeats three ids and still gives one notice, so notices are counted per part and
    // not per pair.
    EXPECT_EQ(renamed, 2);  // one notice for the master, one for the layout

    // A slide repeating an id is still refused: animations and edits name its shapes by id.
    PPTXBuilder refused;
    refused.addSlide(slides::testing::textShape(4, "one") + slides::testing::textShape(4, "two"));
    EXPECT_EQ(slideErrorOfCall([&] { readInheritanceDeck(refused); }).kind(), SlideError::Kind::corruptedPackage);
}

// ---- Fills ---------------------------------------------------------------------------------------------

// A resolver on the first slide of a builder deck, so that the theme and its format scheme are set.
class FillInheritanceTest : public ::testing::Test {
protected:
    // The order matters: the deck needs a slide before it is read, and the resolver is built on
    // the presentation_ member, so that must be filled first.
    FillInheritanceTest() {
        deck_.addSlide();
        presentation_ = readInheritanceDeck(deck_);
        inheritance_ = std::make_unique<PPTXInheritance>(presentation_, testing::generousOptions());
        // Called for its effect alone. It sets the theme and format scheme that the fill functions
        // look things up in; the resolved slide is not needed.
        inheritance_->resolveSlide(presentation_.slides[0]);
    }

    // Adds the namespace declarations to the root of a short snippet. The end of the root's name
    // is the first space, slash or bracket after "<", so "<a:fillRef idx=..." becomes "<a:fillRef
    // xmlns:a=... idx=...".
    std::shared_ptr<const InheritanceXML> xml(const std::string& element) {
        const std::size_t end = element.find_first_of(" />", 1);
        const std::string declarations = " xmlns:a=\"" + std::string(slides::NS::drawingML) + "\" xmlns:p=\"" +
                                         std::string(slides::NS::presentationML) + "\"";
        // The tests often call get() on the returned pointer directly. The tree then lives to the
        // end of that full expression, long enough for the call but not for keeping the raw
        // pointer.
        return InheritanceXML::parse(asBytes(element.substr(0, end) + declarations + element.substr(end)), "test");
    }

    // Shows what has collected since the fixture was set up. Later checks in a test therefore see
    // the notices of earlier steps as well.
    std::vector<std::string> notices(std::string_view code) const {
        return inheritedNoticeTexts(inheritance_->notices(), code);
    }

    PPTXBuilder deck_;
    slides::Presentation presentation_;
    // Declared last and so destroyed first, before the presentation it was built on.
    std::unique_ptr<PPTXInheritance> inheritance_;
};

TEST_F(FillInheritanceTest, PropertiesGiveNoneSolidOrAGradient) {
    // No properties, or properties without a fill element, give nullopt: nothing is said, and a
    // caller may look further. Fill::none() is a different answer, an explicit fill of nothing.
    EXPECT_EQ(inheritance_->propertiesFill(nullptr, std::nullopt, "e"), std::nullopt);
    EXPECT_EQ(inheritance_->propertiesFill(xml("<p:spPr><a:ln/></p:spPr>").get(), std::nullopt, "e"), std::nullopt);
    // noFill is looked for first.
    EXPECT_EQ(inheritance_->propertiesFill(
                  xml("<p:spPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:noFill/></p:spPr>").get(),
                  std::nullopt, "e"),
              Fill::none());
    // A solid fill without a readable colour is no fill, with a colour notice.
    EXPECT_EQ(inheritance_->propertiesFill(xml("<p:spPr><a:solidFill/></p:spPr>").get(), std::nullopt, "e"),
              Fill::none());
    EXPECT_EQ(notices("layout.color"), (std::vector<std::string>{"未対応または不正な色指定があります。"}));
    // A pattern is read again whole; the builder decides what an unknown preset shows.
    auto pattern = inheritance_->propertiesFill(xml("<p:spPr><a:pattFill/></p:spPr>").get(), std::nullopt, "e");
    ASSERT_TRUE(pattern && std::holds_alternative<slides::PatternFill>(pattern->content));
    // A pattern without a preset is still a pattern fill; the missing name is kept as nullopt and
    // causes no notice here.
    EXPECT_EQ(std::get<slides::PatternFill>(pattern->content).preset, std::nullopt);
    EXPECT_TRUE(notices("layout.fill").empty());
    // A group's fill is not inherited.
    EXPECT_EQ(inheritance_->propertiesFill(xml("<p:spPr><a:grpFill/></p:spPr>").get(), std::nullopt, "e"),
              Fill::none());
    EXPECT_EQ(notices("layout.fill"),
              (std::vector<std::string>{"継承したグループの塗りは未対応です。透明で代替します。"}));

    // Positions come in both spellings: "100%" is 1, and 50000 of 100000 is 0.5. The stop at 0.5
    // is written last and must stay last, as stops are not sorted.
    auto gradient = inheritance_->propertiesFill(
        xml("<p:spPr><a:gradFill flip=\"none\" rotWithShape=\"1\"><a:gsLst>"
            "<a:gs pos=\"0\"><a:srgbClr val=\"000000\"/></a:gs><a:gs pos=\"100%\"><a:srgbClr val=\"FFFFFF\"/></a:gs>"
            "<a:gs pos=\"50000\"><a:schemeClr val=\"accent1\"/></a:gs></a:gsLst>"
            "<a:lin ang=\"5400000\" scaled=\"0\"/></a:gradFill></p:spPr>")
            .get(),
        std::nullopt, "e");
    slides::GradientFill expected;
    expected.stops = {{0, Color::rgb("000000")}, {1, Color::rgb("FFFFFF")}, {0.5, Color::theme("accent1")}};
    // Angles are in 60000ths of a degree: 5400000 / 60000 = 90.
    expected.angle = 90;
    expected.scaled = false;
    expected.flip = "none";
    expected.rotateWithShape = true;
    ASSERT_TRUE(gradient && std::holds_alternative<slides::GradientFill>(gradient->content));
    // Its XML goes along, written out whole, for the builder to place its tile and focus.
    slides::GradientFill read = std::get<slides::GradientFill>(gradient->content);
    // The kept XML must parse on its own, so it has to carry its namespace declarations with it.
    EXPECT_EQ(InheritanceXML::parse(asBytes(read.rawXML), "again")->child("lin")->attribute("ang"), "5400000");
    // Cleared after its own check, so that the remaining fields can be compared as one value.
    read.rawXML.clear();
    EXPECT_EQ(read, expected);

    // No gsLst: a gradient without stops; a path gradient keeps its kind.
    auto bare = inheritance_->propertiesFill(
        xml("<p:spPr><a:gradFill><a:path path=\"circle\"/></a:gradFill></p:spPr>").get(), std::nullopt, "e");
    ASSERT_TRUE(bare && std::holds_alternative<slides::GradientFill>(bare->content));
    EXPECT_EQ(std::get<slides::GradientFill>(bare->content).path, "circle");
    EXPECT_TRUE(std::get<slides::GradientFill>(bare->content).stops.empty());
}

// Stops that cannot be read give no fill here; tile rectangles travel in the gradient's XML to
// the builder, which places or refuses them as it does a gradient read typed.
TEST_F(FillInheritanceTest, GradientStopsThatCannotBeReadGiveNoFill) {
    struct Case {
        std::string inner;
        std::optional<std::string> notice;
    };
    // One readable stop, shared by the first four cases, so that their outcome depends on the tile
    // rectangle alone.
    const std::string stops = "<a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"000000\"/></a:gs></a:gsLst>";
    // The first four have tile rectangles, even a malformed one, and pass without a notice. The
    // last three have a stop with an unreadable position, with none, and without a colour; a
    // single such stop makes the whole fill none.
    const std::vector<Case> cases = {
        {"<a:tileRect l=\"0\" t=\"0%\"/>" + stops, std::nullopt},
        {"<a:tileRect/>" + stops, std::nullopt},
        {"<a:tileRect l=\"10%\"/>" + stops, std::nullopt},
        {"<a:tileRect r=\"x\"/>" + stops, std::nullopt},
        {"<a:gsLst><a:gs pos=\"x\"><a:srgbClr val=\"000000\"/></a:gs></a:gsLst>",
         "グラデーションの位置または色が未解決です。透明で代替します。"},
        {"<a:gsLst><a:gs><a:srgbClr val=\"000000\"/></a:gs></a:gsLst>",
         "グラデーションの位置または色が未解決です。透明で代替します。"},
        {"<a:gsLst><a:gs pos=\"0\"/></a:gsLst>", "グラデーションの位置または色が未解決です。透明で代替します。"},
    };
    for (const Case& test : cases) {
        // A new resolver for each case, because notices would otherwise carry over from one to the
        // next.
        PPTXInheritance inheritance(presentation_, testing::generousOptions());
        inheritance.resolveSlide(presentation_.slides[0]);
        auto fill = inheritance.propertiesFill(xml("<p:spPr><a:gradFill>" + test.inner + "</a:gradFill></p:spPr>").get(),
                                               std::nullopt, "e");
        std::vector<std::string> fills = inheritedNoticeTexts(inheritance.notices(), "layout.fill");
        if (test.notice) {
            EXPECT_EQ(fill, Fill::none()) << test.inner;
            EXPECT_EQ(fills, std::vector<std::string>{*test.notice}) << test.inner;
        } else {
            ASSERT_TRUE(fill) << test.inner;
            ASSERT_TRUE(std::holds_alternative<slides::GradientFill>(fill->content)) << test.inner;
            // The rectangle has no field that is checked here; it must survive in the XML that the
            // builder reads later.
            EXPECT_NE(std::get<slides::GradientFill>(fill->content).rawXML.find("tileRect"), std::string::npos);
            EXPECT_TRUE(fills.empty()) << test.inner;
        }
    }
}

// Pictures and patterns of layouts, masters and themes are read again: the image through the
// relationships of the part the XML comes from, colours with "phClr" standing for the reference's.
TEST(FillInheritanceDeckTest, PicturesAndPatternsOfMastersAndThemes) {
    PPTXBuilder deck;
    deck.addSlide();
    const std::string image = deck.addRelationship(PPTXBuilder::masterPath(), "image", "../media/texture.png");
    deck.setPart("ppt/media/texture.png", slides::testing::tinyPNG());
    // The relationship exists, but no part is ever added for it. That differs from an unknown id,
    // and only this case gives a notice.
    const std::string lost = deck.addRelationship(PPTXBuilder::masterPath(), "image", "../media/lost.png");
    slides::Presentation presentation = readInheritanceDeck(deck);
    PPTXInheritance inheritance(presentation, testing::generousOptions());
    inheritance.resolveSlide(presentation.slides[0]);
    // Works like the fixture's xml(), but declares the relationships prefix, without which
    // "r:embed" could not be parsed.
    auto parse = [](const std::string& element) {
        const std::size_t end = element.find_first_of(" />", 1);
        const std::string declarations = " xmlns:a=\"" + std::string(slides::NS::drawingML) + "\" xmlns:r=\"" +
                                         std::string(slides::NS::officeDocumentRelationships) + "\"";
        return InheritanceXML::parse(asBytes(element.substr(0, end) + declarations + element.substr(end)), "test");
    };

    auto properties = parse("<a:bgPr><a:blipFill dpi=\"0\" rotWithShape=\"1\"><a:blip r:embed=\"" + image +
                            "\"><a:alphaModFix amt=\"50000\"/></a:blip><a:srcRect l=\"10%\"/><a:tile tx=\"12700\"/>"
                            "</a:blipFill></a:bgPr>");
    // The last argument names the part the XML comes from; the embed id is looked up in that
    // part's relationships.
    auto fill = inheritance.propertiesFill(properties.get(), std::nullopt, std::nullopt, PPTXBuilder::masterPath());
    ASSERT_TRUE(fill && std::holds_alternative<slides::PictureFill>(fill->content));
    const auto& picture = std::get<slides::PictureFill>(fill->content);
    EXPECT_EQ(picture.part, PPTXBuilder::masterPath());
    EXPECT_EQ(picture.image, (slides::PartReference{image, "ppt/media/texture.png", std::nullopt}));
    // Percentages become fractions, so 10% is 0.1, and sides the element does not name stay
    // nullopt instead of 0.
    EXPECT_EQ(picture.crop, (slides::ImageCrop{std::nullopt, 0.1, std::nullopt, std::nullopt}));
    EXPECT_TRUE(picture.isTiled);
    EXPECT_EQ(picture.rotateWithShape, true);
    auto again = InheritanceXML::parse(asBytes(picture.rawXML), "again");
    // Settings without a field of their own, such as the alpha change and the tile offset, must
    // reach the builder through the kept XML.
    EXPECT_EQ(again->child("blip")->child("alphaModFix")->attribute("amt"), "50000");
    EXPECT_EQ(again->child("blip")->relationshipAttribute("embed"), image);
    EXPECT_EQ(again->child("tile")->attribute("tx"), "12700");

    // The same XML read as another part's names no image; a missing part names none either.
    auto elsewhere = inheritance.propertiesFill(properties.get(), std::nullopt, std::nullopt, "ppt/slides/slide1.xml");
    // A relationship id has a meaning only within its own part. The picture fill is still
    // returned, but without an image.
    EXPECT_EQ(std::get<slides::PictureFill>(elsewhere->content).image, std::nullopt);
    auto missing = parse("<a:bgPr><a:blipFill><a:blip r:embed=\"" + lost + "\"/><a:stretch/></a:blipFill></a:bgPr>");
    auto gone = inheritance.propertiesFill(missing.get(), std::nullopt, std::nullopt, PPTXBuilder::masterPath());
    EXPECT_EQ(std::get<slides::PictureFill>(gone->content).image, std::nullopt);
    // The list has one entry: the missing part is reported, while the lookup from the wrong part
    // above left no notice of this kind.
    EXPECT_EQ(inheritedNoticeTexts(inheritance.notices(), "layout.fill"),
              (std::vector<std::string>{"継承した画像の塗りの画像パーツ ppt/media/lost.png がありません。"}));

    auto hatch = parse(
        "<a:spPr><a:pattFill prst=\"dkHorz\"><a:fgClr><a:schemeClr val=\"phClr\"/></a:fgClr>"
        "<a:bgClr><a:srgbClr val=\"FFFFFF\"/></a:bgClr></a:pattFill></a:spPr>");
    auto pattern = inheritance.propertiesFill(hatch.get(), Color::rgb("4472C4"), "e");
    ASSERT_TRUE(pattern && std::holds_alternative<slides::PatternFill>(pattern->content));
    EXPECT_EQ(std::get<slides::PatternFill>(pattern->content).preset, "dkHorz");
    // phClr in the foreground is replaced by the colour passed in; the background names its colour
    // itself and is left alone.
    EXPECT_EQ(std::get<slides::PatternFill>(pattern->content).foreground, Color::rgb("4472C4"));
    EXPECT_EQ(std::get<slides::PatternFill>(pattern->content).background, Color::rgb("FFFFFF"));
}

TEST_F(FillInheritanceTest, PlaceholderColoursStandForPhClr) {
    const Color reference = Color::rgb("4472C4");
    auto plain = xml("<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>");
    // Without transforms the reference colour is handed on as it is, a theme colour included, and
    // is not computed to RGB.
    EXPECT_EQ(inheritance_->styleColor(plain.get(), reference, "e"), reference);
    // Without a placeholder colour (a shape's own properties) phClr stays for later.
    EXPECT_EQ(inheritance_->styleColor(plain.get(), std::nullopt, "e"), Color::theme("phClr"));

    // With a transform the colour is resolved now: 4472C4 at lumMod 50% is 203864.
    auto darker = xml("<a:solidFill><a:schemeClr val=\"phClr\"><a:lumMod val=\"50000\"/></a:schemeClr></a:solidFill>");
    // lumMod scales the luminance in HSL and keeps hue and saturation. For 4472C4 it goes from
    // about 0.518 to 0.259, which gives 203864.
    std::optional<Color> resolved = inheritance_->styleColor(darker.get(), reference, "e");
    ASSERT_TRUE(resolved);
    const auto* value = std::get_if<slides::ColorValue>(&resolved->content);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->base, slides::ColorBase::sRGB("203864"));
    // The luminance change is already in the base colour and must not be listed again. Only the
    // alpha remains as a transform, in 100000ths, so 100000.0 is opaque.
    EXPECT_EQ(value->transforms,
              (std::vector<slides::ColorTransform>{{"alpha", "100000.0", std::string(slides::NS::drawingML)}}));

    auto translucent = xml("<a:solidFill><a:schemeClr val=\"phClr\"><a:alpha val=\"50000\"/></a:schemeClr></a:solidFill>");
    resolved = inheritance_->styleColor(translucent.get(), reference, "e");
    ASSERT_TRUE(resolved);
    // An alpha given on phClr comes out in that one transform: 50000.0 is half transparent.
    EXPECT_EQ(std::get<slides::ColorValue>(resolved->content).transforms[0].value, "50000.0");

    // Other colours are untouched.
    auto other = xml("<a:solidFill><a:schemeClr val=\"accent2\"><a:lumMod val=\"50000\"/></a:schemeClr></a:solidFill>");
    // A transform on a colour other than phClr is not computed; the result is the same as reading
    // the colour without a reference.
    EXPECT_EQ(inheritance_->styleColor(other.get(), reference, "e"), InheritanceXML::color(other.get()));
    EXPECT_TRUE(notices("layout.color").empty());
}

TEST_F(FillInheritanceTest, FillReferencesPickThemeFillStyles) {
    struct Case {
        std::string index;
        std::optional<Fill> fill;
        std::optional<std::string> notice;
    };
    // Index 0 is no fill, 1 to 3 count through the theme's fill styles and 1001 to 1003 through
    // its background fill styles. With three entries each, 4 and 1004 point past the end. Text
    // that is no whole number from 0 up is called invalid instead, as is the last one, too large
    // for 64 bits; a leading plus is accepted.
    const std::vector<Case> cases = {
        {"0", Fill::none(), std::nullopt},
        {"1", Fill::solid(Color::theme("accent1")), std::nullopt},
        {"+3", Fill::solid(Color::theme("accent1")), std::nullopt},
        {"1001", Fill::solid(Color::theme("accent1")), std::nullopt},
        {"1003", Fill::solid(Color::theme("accent1")), std::nullopt},
        {"4", std::nullopt, "テーマ塗りの参照先がありません。"},
        {"1004", std::nullopt, "テーマ塗りの参照先がありません。"},
        {"1.5", std::nullopt, "テーマ塗りの参照番号が不正です。"},
        {"", std::nullopt, "テーマ塗りの参照番号が不正です。"},
        {"-1", std::nullopt, "テーマ塗りの参照番号が不正です。"},
        {"99999999999999999999", std::nullopt, "テーマ塗りの参照番号が不正です。"},
    };
    for (const Case& test : cases) {
        PPTXInheritance inheritance(presentation_, testing::generousOptions());
        inheritance.resolveSlide(presentation_.slides[0]);
        auto reference = xml("<a:fillRef idx=\"" + test.index + "\"><a:schemeClr val=\"accent1\"/></a:fillRef>");
        // Both kinds of bad index give nullopt and not Fill::none(), so only the explicit 0 means
        // that nothing is to be painted.
        EXPECT_EQ(inheritance.referencedFill(*reference, "e"), test.fill) << test.index;
        std::vector<std::string> texts = inheritedNoticeTexts(inheritance.notices(), "layout.fillReference");
        // Compares the whole list, so a case without an expected notice also fails when one
        // appears.
        EXPECT_EQ(texts, test.notice ? std::vector<std::string>{*test.notice} : std::vector<std::string>{})
            << test.index;
    }

    // Three entries, idx 3 of a list of two: the deck's theme with one entry fewer.
    PPTXBuilder shorter;
    shorter.addSlide();
    const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    // Drops the first of the three fill styles by matching it together with the list's start tag,
    // which leaves a list of two.
    editBuiltPart(shorter, PPTXBuilder::themePath(), "<a:fillStyleLst>" + fill, "<a:fillStyleLst>");
    slides::Presentation presentation = readInheritanceDeck(shorter);
    PPTXInheritance inheritance(presentation, testing::generousOptions());
    inheritance.resolveSlide(presentation.slides[0]);
    auto third = xml("<a:fillRef idx=\"3\"><a:schemeClr val=\"accent1\"/></a:fillRef>");
    // The range comes from the theme's actual list and not from a fixed three: the same index 3
    // worked with the full theme above.
    EXPECT_EQ(inheritance.referencedFill(*third, "e"), std::nullopt);
    EXPECT_EQ(inheritedNoticeTexts(inheritance.notices(), "layout.fillReference"),
              (std::vector<std::string>{"テーマ塗りの参照先がありません。"}));

    // A reference without a colour goes on without a placeholder colour.
    auto colourless = xml("<a:fillRef idx=\"1\"/>");
    // The style's phClr has nothing to stand for and stays as a theme colour. The fill is still
    // returned, and a colour notice tells of the missing colour.
    EXPECT_EQ(inheritance.referencedFill(*colourless, "e"), Fill::solid(Color::theme("phClr")));
    EXPECT_EQ(inheritedNoticeTexts(inheritance.notices(), "layout.color"),
              (std::vector<std::string>{"未対応または不正な色指定があります。"}));
}

}  // namespace
}  // namespace quillary::layout
