// The reference inventory of decks read by the PPTX reader, the deleted-element check over it,
// and the inventory over public decks nobody here wrote.

#include "presentation/slide_pptx/writer/reference_inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "base/async/cancellation.h"
#include "base/testing/corpus.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::PPTXBuilder;
using testing::SlideSpec;
using ReferenceKind = PackageReference::Kind;
using ReferenceKnowledge = PackageReference::Knowledge;

constexpr std::string_view kInventorySlide = "ppt/slides/slide1.xml";
// Locators spell out the namespace URI in braces instead of a prefix, so a path does not depend on
// the prefixes a deck happens to use.
constexpr std::string_view kInventoryPML = "{http://schemas.openxmlformats.org/presentationml/2006/main}";
constexpr std::string_view kInventoryDML = "{http://schemas.openxmlformats.org/drawingml/2006/main}";

// The ordinal starts at 1 and counts siblings of the same name only. In inventoryAnimatedDeck the
// connector follows two text boxes in the shape tree and is still cxnSp[1].
std::string inventoryStep(std::string_view ns, std::string_view name, int ordinal = 1) {
    return std::string(ns) + std::string(name) + "[" + std::to_string(ordinal) + "]";
}

// Joins the steps with "/" and no leading slash, starting at the slide's root. It fits only nodes
// inside the shape tree; the timing tree hangs beside cSld, so its nodes are looked up by the end
// of their path.
std::string inventoryTreePath(std::initializer_list<std::string> steps) {
    std::string path = inventoryStep(kInventoryPML, "sld") + "/" + inventoryStep(kInventoryPML, "cSld") + "/" +
                       inventoryStep(kInventoryPML, "spTree");
    for (const std::string& item : steps) path += "/" + item;
    return path;
}

// Takes the codec's entry point with the format readDeck reads as, so the format check cannot be
// what fails here.
PackageGraph inventoryOfDeck(const PPTXBuilder& builder, ReadOptions options = {}) {
    return inventoryReferences(readDeck(builder, options), PresentationFormat::pptx);
}

// The pointers lead into graph.references, so the graph must be a named object that outlives them
// unchanged. The graph's order is kept, which the check on relationship IDs relies on.
std::vector<const PackageReference*> inventoryReferencesIn(const PackageGraph& graph, std::string_view part) {
    std::vector<const PackageReference*> found;
    for (const PackageReference& reference : graph.references)
        if (reference.location.part == part) found.push_back(&reference);
    return found;
}

// Answers the first match, or null, which callers must test before use. Matching only the end of
// the path saves spelling it out, but an end such as "cTn[1]" fits several nodes, so the attribute
// has to narrow it down. A reference without an attribute never matches.
const PackageReference* inventoryReferenceAt(const PackageGraph& graph, std::string_view part,
                                             std::string_view attribute, std::string_view pathEnd) {
    for (const PackageReference& reference : graph.references)
        if (reference.location.part == part && reference.location.attribute == attribute &&
            reference.location.path.ends_with(pathEnd))
            return &reference;
    return nullptr;
}

// Unlike inventoryReferencesIn this answers copies, in the graph's order, so that tests can
// compare whole locations.
std::vector<ReferenceLocation> inventoryScopesIn(const PackageGraph& graph, std::string_view part) {
    std::vector<ReferenceLocation> found;
    for (const ReferenceLocation& scope : graph.unresolvedScopes)
        if (scope.part == part) found.push_back(scope);
    return found;
}

// A slide with an animated text box (2), a second text box (3) and a connector (4) from 2 to 3.
PPTXBuilder inventoryAnimatedDeck() {
    PPTXBuilder builder;
    SlideSpec spec;
    spec.shapes = testing::textShape(2, "Animated") + testing::textShape(3, "Still") +
                  "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"4\" name=\"Connector\"/><p:cNvCxnSpPr>"
                  "<a:stCxn id=\"2\" idx=\"1\"/><a:endCxn id=\"3\" idx=\"3\"/></p:cNvCxnSpPr><p:nvPr/></p:nvCxnSpPr>"
                  "<p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"100\" cy=\"100\"/></a:xfrm>"
                  "<a:prstGeom prst=\"straightConnector1\"><a:avLst/></a:prstGeom></p:spPr></p:cxnSp>";
    // Shape 2 is named twice through spid, by the animation's target and by the build list. The
    // cTn IDs 1 to 3 number the timing nodes themselves; that 2 and 3 are shape IDs too means
    // nothing, and they must not turn up as unresolved.
    spec.tail =
        "<p:timing><p:tnLst><p:par><p:cTn id=\"1\" dur=\"indefinite\" nodeType=\"tmRoot\"><p:childTnLst><p:par>"
        "<p:cTn id=\"2\" presetID=\"10\" presetClass=\"entr\" grpId=\"0\"><p:childTnLst><p:set><p:cBhvr>"
        "<p:cTn id=\"3\" dur=\"1\"/><p:tgtEl><p:spTgt spid=\"2\"/></p:tgtEl></p:cBhvr></p:set></p:childTnLst>"
        "</p:cTn></p:par></p:childTnLst></p:cTn></p:par></p:tnLst>"
        "<p:bldLst><p:bldP spid=\"2\" grpId=\"0\"/></p:bldLst></p:timing>";
    builder.addSlide(spec);
    return builder;
}

// ---- What is and is not a reference -------------------------------------------------------

TEST(ReferenceInventory, PackagePartsWithoutReferences) {
    PPTXBuilder builder;
    // Brings an xsi:type attribute into the core properties. Its namespace is one the inventory
    // understands, so it must leave neither a reference nor a scope.
    builder.coreProperties(
        "<dc:title>Deck</dc:title><dcterms:created xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>");
    builder.addSlide(testing::textShape(2, "Hello"));
    const PackageGraph graph = inventoryOfDeck(builder);
    for (const std::string_view part :
         {std::string_view("[Content_Types].xml"), std::string_view("docProps/core.xml")}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(inventoryReferencesIn(graph, part).empty());
        EXPECT_TRUE(inventoryScopesIn(graph, part).empty());
        // A part without references must still be listed, and exactly once.
        EXPECT_EQ(std::count_if(graph.parts.begin(), graph.parts.end(),
                                [&](const PackagePart& entry) { return entry.path == part; }),
                  1);
    }
    EXPECT_EQ(graph.parts, readDeck(builder).packageParts);
    // Every part of this deck is XML that can be parsed. Parts such as images would be named here,
    // as RelationshipAttributes shows.
    EXPECT_TRUE(graph.uninspectedParts.empty());
}

TEST(ReferenceInventory, TimingConnectorAndSuffixRules) {
    const PackageGraph graph = inventoryOfDeck(inventoryAnimatedDeck());
    // The id on cNvPr declares a shape's ID and points at nothing, so it must never be recorded,
    // although the same attribute name on stCxn and endCxn is a reference.
    for (const PackageReference& reference : graph.references)
        EXPECT_FALSE(reference.location.path.ends_with(inventoryStep(kInventoryPML, "cNvPr")) &&
                     reference.location.attribute == "id")
            << reference.location.path;

    const PackageReference* timing =
        inventoryReferenceAt(graph, kInventorySlide, "spid", inventoryStep(kInventoryPML, "spTgt"));
    ASSERT_NE(timing, nullptr);
    EXPECT_EQ(timing->kind, ReferenceKind::timing);
    EXPECT_EQ(timing->knowledge, ReferenceKnowledge::known);
    EXPECT_EQ(timing->targetPart, kInventorySlide);
    EXPECT_EQ(timing->targetElementID, "2");
    EXPECT_EQ(timing->sourcePart, kInventorySlide);
    EXPECT_EQ(timing->location.slideID, "256");
    EXPECT_EQ(timing->location.elementID, std::nullopt);  // the timing tree lies outside the shape tree
    const PackageReference* build =
        inventoryReferenceAt(graph, kInventorySlide, "spid", inventoryStep(kInventoryPML, "bldP"));
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->kind, ReferenceKind::timing);

    // Two IDs must be kept apart: location.elementID is the element holding the reference
    // (connector 4), targetElementID the one it points at (shape 2). The deletion check needs both
    // to see whether a reference disappears together with its target.
    const PackageReference* start =
        inventoryReferenceAt(graph, kInventorySlide, "id", inventoryStep(kInventoryDML, "stCxn"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->kind, ReferenceKind::connector);
    EXPECT_EQ(start->targetElementID, "2");
    EXPECT_EQ(start->location.elementID, "4");
    EXPECT_EQ(start->location.path,
              inventoryTreePath({inventoryStep(kInventoryPML, "cxnSp"), inventoryStep(kInventoryPML, "nvCxnSpPr"),
                                 inventoryStep(kInventoryPML, "cNvCxnSpPr"), inventoryStep(kInventoryDML, "stCxn")}));
    EXPECT_EQ(
        inventoryReferenceAt(graph, kInventorySlide, "id", inventoryStep(kInventoryDML, "endCxn"))->targetElementID,
        "3");
    // idx picks a connection site on the target shape and names no object, so it must leave no
    // record.
    EXPECT_EQ(inventoryReferenceAt(graph, kInventorySlide, "idx", inventoryStep(kInventoryDML, "stCxn")), nullptr);

    // grpId and presetID read as references by their suffix; nobody here can resolve them.
    const std::vector<ReferenceLocation> scopes = inventoryScopesIn(graph, kInventorySlide);
    for (const auto& [attribute, element] :
         {std::pair<std::string_view, std::string_view>{"grpId", "bldP"}, {"presetID", "cTn"}, {"grpId", "cTn"}}) {
        SCOPED_TRACE(std::string(attribute) + " on " + std::string(element));
        // Each cTn is the only one under its parent, so all of them end in cTn[1]. Only the node
        // with ID 2 carries presetID and grpId, which makes the lookup unambiguous.
        const PackageReference* unknown =
            inventoryReferenceAt(graph, kInventorySlide, attribute, inventoryStep(kInventoryPML, element, 1));
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(unknown->kind, ReferenceKind::unknown);
        EXPECT_EQ(unknown->knowledge, ReferenceKnowledge::unknown);
        EXPECT_EQ(unknown->targetPart, std::nullopt);
        // An attribute nobody can resolve is recorded twice, as an unknown reference and as an
        // unresolved scope with the very same location. The deletion check reads the scopes, so an
        // entry missing there would go unnoticed.
        EXPECT_TRUE(
            std::ranges::any_of(scopes, [&](const ReferenceLocation& scope) { return scope == unknown->location; }));
    }
    // Exactly the three attributes looked up above: the timing nodes' own IDs, presetClass and
    // nodeType add nothing.
    EXPECT_EQ(scopes.size(), 3U);
    // A scope with an attribute means that one attribute is not understood; a scope without one
    // covers a whole element, as for the extension content in the next test.
    for (const ReferenceLocation& scope : scopes) EXPECT_TRUE(scope.attribute.has_value());
}

TEST(ReferenceInventory, ExtensionElementRecordsItsScopeOnceAndEachPlainAttribute) {
    PPTXBuilder builder;
    builder.addSlide(testing::textShape(
        2, "Extended",
        "<a:extLst><a:ext uri=\"{X}\"><x:thing xmlns:x=\"urn:example\" one=\"1\" two=\"2\"><x:inner/></x:thing>"
        "</a:ext></a:extLst>"));
    const PackageGraph graph = inventoryOfDeck(builder);
    const std::vector<ReferenceLocation> scopes = inventoryScopesIn(graph, kInventorySlide);
    ASSERT_EQ(scopes.size(), 2U);  // the element and its child, each once
    const std::string thing =
        inventoryTreePath({inventoryStep(kInventoryPML, "sp"), inventoryStep(kInventoryPML, "spPr"),
                           inventoryStep(kInventoryDML, "extLst"), inventoryStep(kInventoryDML, "ext"),
                           inventoryStep("{urn:example}", "thing")});
    // The scope has no attribute because the element itself is foreign. It still belongs to slide
    // 256 and shape 2, so deleting that shape would take it along.
    EXPECT_EQ(scopes[0], (ReferenceLocation{std::string(kInventorySlide), thing, std::nullopt, "256", "2"}));
    EXPECT_EQ(scopes[1].path, thing + "/" + inventoryStep("{urn:example}", "inner"));
    std::vector<std::string> attributes;
    // On a foreign element any attribute might be a reference, so each is recorded with its raw
    // value even when its name suggests nothing. The namespace declaration on the same element is
    // no attribute in this sense and stays out.
    for (const PackageReference* reference : inventoryReferencesIn(graph, kInventorySlide)) {
        if (reference->location.path != thing) continue;
        EXPECT_EQ(reference->kind, ReferenceKind::unknown);
        EXPECT_EQ(reference->location.elementID, "2");
        attributes.push_back(reference->location.attribute.value_or("") + "=" + reference->value);
    }
    EXPECT_EQ(attributes, (std::vector<std::string>{"one=1", "two=2"}));
}

TEST(ReferenceInventory, P14LeavesAreUnderstoodOnlyInTheirExactForm) {
    struct Case {
        const char* leaf;
        bool understood;
    };
    // The range ends at 4294967295, which is 2^32 - 1, so 4294967296 is the first value refused. A
    // plus sign is accepted, a minus only before zero: "-0" passes and "-1" does not. A second
    // attribute or a child element spoils the form even when the value is fine.
    const std::vector<Case> cases = {
        {"<p14:creationId val=\"1234567\"/>", true},
        {"<p14:creationId val=\"+4294967295\"/>", true},
        {"<p14:creationId val=\"-0\"/>", true},
        {"<p14:creationId val=\"12a\"/>", false},
        {"<p14:creationId val=\"4294967296\"/>", false},
        {"<p14:creationId val=\"-1\"/>", false},
        {"<p14:creationId val=\"\"/>", false},
        {"<p14:creationId val=\"1\" other=\"2\"/>", false},
        {"<p14:creationId val=\"1\"><p14:x/></p14:creationId>", false},
        {"<p14:modId val=\"7\"/>", true},
        {"<p14:defaultImageDpi val=\"220\"/>", true},
        {"<p14:discardImageEditData val=\"false\"/>", true},
        {"<p14:discardImageEditData val=\"yes\"/>", false},
        {"<p14:otherId val=\"1\"/>", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.leaf);
        PPTXBuilder builder;
        SlideSpec spec;
        std::string leaf = item.leaf;
        // The first space follows the element's name, so the declaration lands in the leaf's own
        // start tag, also in the case with a child element. Without it the prefix would be unbound
        // in the slide.
        leaf.insert(leaf.find(' '), " xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"");
        spec.tail = "<p:extLst><p:ext uri=\"{BB962C8B-B14F-4D97-AF65-F5344CB8AC3E}\">" + leaf + "</p:ext></p:extLst>";
        builder.addSlide(spec);
        const PackageGraph graph = inventoryOfDeck(builder);
        // An understood leaf leaves no scope on the slide, any other leaves at least one. The
        // surrounding extLst and ext add none of their own, otherwise no case could come out
        // empty.
        EXPECT_EQ(inventoryScopesIn(graph, kInventorySlide).empty(), item.understood);

        const MarkupNodePtr wrapper =
            testing::fragment("<w xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\">" +
                              std::string(item.leaf) + "</w>");
        // The reference points into the tree that wrapper owns, so wrapper has to stay alive while
        // the two predicates run. They are asked directly here, to show that they agree with what
        // the inventory made of the same leaf.
        const MarkupNode& node = *wrapper->childElements().front();
        EXPECT_EQ(isP14IdentifierElement(node) || isP14ImageSettingElement(node), item.understood);
    }
}

TEST(ReferenceInventory, RelationshipAttributes) {
    PPTXBuilder builder;
    // The slide's first relationship is its layout, so the link is rId2.
    SlideSpec spec;
    // The text link and the embedded object both name rId2, a single hyperlink relationship. The
    // inventory must judge the two uses separately, because the relationship suits one place and
    // not the other.
    spec.shapes =
        testing::textShape(2,
                           "<a:p><a:r><a:t>First</a:t></a:r></a:p><a:p><a:r><a:rPr><a:hlinkClick r:id=\"rId2\"/>"
                           "</a:rPr><a:t>Second</a:t></a:r></a:p>") +
        "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"3\" name=\"Object\"/><p:cNvGraphicFramePr/><p:nvPr/>"
        "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></p:xfrm><a:graphic>"
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/presentationml/2006/ole\">"
        "<p:oleObj name=\"Object\" r:id=\"rId2\"/></a:graphicData></a:graphic></p:graphicFrame>";
    const int slide = builder.addSlide(spec);
    // The shapes above have "rId2" written into them by hand, so the test stops here if the
    // builder numbers the relationship differently.
    ASSERT_EQ(builder.addHyperlink(slide, "https://example.com/"), "rId2");
    // No shape uses this image. Its relationship must be listed all the same, since entries come
    // from the relationships part and not from the attributes that name them.
    const std::string image = builder.addImage(slide);
    const PackageGraph graph = inventoryOfDeck(builder);

    // An attribute in a namespace is named by its URI, "|" and the local name; one without a
    // namespace, such as spid, goes by its local name alone.
    const PackageReference* click =
        inventoryReferenceAt(graph, kInventorySlide, std::string(NS::officeDocumentRelationships) + "|id",
                             inventoryStep(kInventoryDML, "hlinkClick"));
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->kind, ReferenceKind::relationshipAttribute);
    EXPECT_EQ(click->knowledge, ReferenceKnowledge::known);
    EXPECT_EQ(click->relationshipType, "hyperlink");
    EXPECT_EQ(click->value, "rId2");
    EXPECT_TRUE(click->isExternal);
    // The target lies outside the package, so there is no part to name; isExternal tells this
    // apart from a target that could not be determined.
    EXPECT_EQ(click->targetPart, std::nullopt);
    EXPECT_EQ(click->location.elementID, "2");
    EXPECT_EQ(click->location.slideID, "256");
    // The second paragraph of the shape's body is the step p[2].
    EXPECT_EQ(click->location.path,
              inventoryTreePath({inventoryStep(kInventoryPML, "sp"), inventoryStep(kInventoryPML, "txBody"),
                                 inventoryStep(kInventoryDML, "p", 2), inventoryStep(kInventoryDML, "r"),
                                 inventoryStep(kInventoryDML, "rPr"), inventoryStep(kInventoryDML, "hlinkClick")}));

    const PackageReference* object =
        inventoryReferenceAt(graph, kInventorySlide, std::string(NS::officeDocumentRelationships) + "|id",
                             inventoryStep(kInventoryPML, "oleObj"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->kind, ReferenceKind::relationshipAttribute);
    // The relationship resolves and its type is known, yet the reference counts as unknown,
    // because a hyperlink on an oleObj is not a use the inventory understands.
    EXPECT_EQ(object->knowledge, ReferenceKnowledge::unknown);
    EXPECT_EQ(object->relationshipType, "hyperlink");
    EXPECT_EQ(object->location.elementID, "3");

    // Relationship entries, by id, with their locator; media is listed, never read.
    const std::string relationshipsPart = "ppt/slides/_rels/slide1.xml.rels";
    std::vector<std::string> ids;
    for (const PackageReference* reference : inventoryReferencesIn(graph, relationshipsPart)) {
        EXPECT_EQ(reference->kind, ReferenceKind::relationship);
        EXPECT_EQ(reference->sourcePart, kInventorySlide);
        EXPECT_EQ(reference->location.slideID, "256");
        EXPECT_EQ(reference->location.attribute, "Target");
        // Relationship entries are located by their Id and not by an ordinal, so the tail of the
        // path, for example "[@Id=rId2]", identifies the entry wherever it stands.
        ids.push_back(reference->location.path.substr(reference->location.path.find("[@Id=")));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"[@Id=rId1]", "[@Id=rId2]", "[@Id=" + image + "]"}));
    // The list of pointers is a temporary, but the entry it points at lives in graph, so the
    // pointer stays good after this line. The image was added last and therefore comes last.
    const PackageReference* imageEntry = inventoryReferencesIn(graph, relationshipsPart).back();
    EXPECT_EQ(imageEntry->knowledge, ReferenceKnowledge::known);
    EXPECT_EQ(imageEntry->targetPart, "ppt/media/image1.png");
    // The value keeps the target as written, while targetPart is resolved against the folder of
    // the owning slide: "../media/image1.png" seen from ppt/slides becomes ppt/media/image1.png.
    EXPECT_EQ(imageEntry->value, "../media/image1.png");
    EXPECT_EQ(imageEntry->location.path,
              "{http://schemas.openxmlformats.org/package/2006/relationships}Relationships[1]/"
              "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship[@Id=" +
                  image + "]");
    EXPECT_EQ(graph.uninspectedParts, (std::vector<std::string>{"ppt/media/image1.png"}));
    EXPECT_TRUE(inventoryReferencesIn(graph, "ppt/media/image1.png").empty());

    // The package relationships belong to the empty source part.
    ASSERT_FALSE(inventoryReferencesIn(graph, "_rels/.rels").empty());
    for (const PackageReference* reference : inventoryReferencesIn(graph, "_rels/.rels"))
        EXPECT_EQ(reference->sourcePart, "");
}

TEST(ReferenceInventory, RelationshipAttributeNamingNothingFailsTheInventory) {
    for (const std::string id : {"", "rId99"}) {
        SCOPED_TRACE(id);
        PPTXBuilder builder;
        // On the shape itself, where the reader does not look for links.
        builder.addSlide("<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Linked\"><a:hlinkClick r:id=\"" + id +
                         "\"/></p:cNvPr><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/></p:sp>");
        // Read outside the checked call: the reader has to accept this deck, so that the error can
        // only come from the inventory.
        const Presentation presentation = readDeck(builder);
        expectError([&] { inventoryReferences(*presentation.storage); },
                    SlideError::invalidRelationship(std::string(kInventorySlide), "XML属性の参照がありません: " + id));
    }
}

TEST(ReferenceInventory, IdentitiesFollowTheModelTree) {
    PPTXBuilder builder;
    builder.addSlide(
        "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"5\" name=\"Group\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>"
        "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"10\" "
        "cy=\"10\"/></a:xfrm></p:grpSpPr>" +
        testing::textShape(6, "Inner") + "</p:grpSp>" + testing::textShape(2, "After"));
    builder.addSlide(testing::textShape(2, "Second"));
    const PackageGraph graph = inventoryOfDeck(builder);
    const std::string first(kInventorySlide);
    const std::string second = "ppt/slides/slide2.xml";
    // Each slide comes first with its own ID and no element, then its elements depth first: group
    // 5, its child 6, then shape 2 after the group. Shape 2 occurs on both slides and is told
    // apart by slide and part.
    EXPECT_EQ(graph.identities, (std::vector<SourceIdentity>{
                                    {"256", std::nullopt, first, "256"},
                                    {"256", "5", first, "5"},
                                    {"256", "6", first, "6"},
                                    {"256", "2", first, "2"},
                                    {"257", std::nullopt, second, "257"},
                                    {"257", "2", second, "2"},
                                }));
}

TEST(ReferenceInventory, ShapeTreeThatDoesNotMatchTheModelIsRefused) {
    PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "One") + testing::textShape(3, "Two"));
    Presentation presentation = readDeck(builder);
    // The kept storage is const and shared, so the test alters a copy.
    auto kept = std::make_shared<Preservation>(*presentation.storage);
    // The slide's XML still has two shapes while the model now has one. Elements are matched by
    // position, so with unequal numbers an ID could be given to the wrong shape; the inventory
    // refuses instead of guessing.
    kept->originalSlides[0].elements.pop_back();
    expectError([&] { inventoryReferences(*kept); }, SlideError::unsafeEdit("原本要素の位置対応が不明です"));
}

TEST(ReferenceInventory, CodecOperationAndCancellation) {
    // Without a kept package there is nothing to read, and that is an empty graph and not an
    // error.
    EXPECT_EQ(inventoryReferences(newPresentation({}), PresentationFormat::pptx), PackageGraph{});
    PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "Hello"));
    const Presentation presentation = readDeck(builder);
    expectError([&] { inventoryReferences(presentation, PresentationFormat::pptm); }, SlideError::unknownFormat());
    Presentation unknown = presentation;
    // A missing source format is treated like a different one, even though the kept package is a
    // pptx.
    unknown.sourceFormat.reset();
    expectError([&] { inventoryReferences(unknown, PresentationFormat::pptx); }, SlideError::unknownFormat());
    // Shows that the same presentation works with the right format, so the two errors above come
    // from the format alone.
    EXPECT_FALSE(inventoryReferences(presentation, PresentationFormat::pptx).references.empty());

    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    // Calls the overload that takes the kept package itself. The token is already cancelled, so
    // the walk must stop before its first part. This comes last because the scope cancels
    // everything that follows.
    EXPECT_THROW(inventoryReferences(*presentation.storage), Cancelled);
}

// ---- Deleted elements ----------------------------------------------------------------------

TEST(DeletedElementReferences, ExtensionScopesInsideTheDeletedShape) {
    PPTXBuilder builder;
    builder.addSlide(testing::textShape(2, "Extended",
                                        "<a:extLst><a:ext uri=\"{X}\"><x:thing xmlns:x=\"urn:example\" a=\"1\"/>"
                                        "</a:ext></a:extLst>") +
                     testing::textShape(3, "Plain"));
    const PackageGraph graph = inventoryOfDeck(builder);
    ASSERT_FALSE(graph.unresolvedScopes.empty());
    // Passing means not throwing. The foreign element sits inside shape 2 and is deleted with it,
    // so nothing unresolved remains.
    checkDeletedElementReferences(graph.references, graph.unresolvedScopes, kInventorySlide, {"2"});
    checkDeletedElementReferences(graph.references, graph.unresolvedScopes, kInventorySlide, {"2", "3"});
    const std::string thing =
        inventoryTreePath({inventoryStep(kInventoryPML, "sp"), inventoryStep(kInventoryPML, "spPr"),
                           inventoryStep(kInventoryDML, "extLst"), inventoryStep(kInventoryDML, "ext"),
                           inventoryStep("{urn:example}", "thing")});
    // With only shape 3 deleted the foreign element stays. It might refer to shape 3 in a way
    // nobody here can read, so the deletion is refused and the message names the element's path.
    expectError(
        [&] { checkDeletedElementReferences(graph.references, graph.unresolvedScopes, kInventorySlide, {"3"}); },
        SlideError::unsafeEdit("削除要素への未知参照を判断できません: " + thing));
    // Another slide's deletions do not look at this slide's scopes.
    checkDeletedElementReferences(graph.references, graph.unresolvedScopes, "ppt/slides/slide9.xml", {"3"});
}

TEST(DeletedElementReferences, AnimatedShapeAndConnectedShapes) {
    const PackageGraph graph = inventoryOfDeck(inventoryAnimatedDeck());
    // Only the suffix-rule attributes of the timing tree are unresolved here; set them aside to
    // see the known references alone.
    const std::vector<ReferenceLocation> none;
    std::vector<PackageReference> known;
    // Keeps references whose meaning is certain, so that a refusal can only come from a real
    // pointer at a deleted element.
    for (const PackageReference& reference : graph.references)
        if (reference.knowledge == ReferenceKnowledge::known) known.push_back(reference);
    const std::string target = inventoryStep(kInventoryPML, "spTgt");
    // Caught by hand because only the start and the end of the message are compared: the path
    // through the timing tree is long, and its end already shows which reference was hit.
    try {
        // With its connector, so that only the animation still refers to it.
        checkDeletedElementReferences(known, none, kInventorySlide, {"2", "4"});
        ADD_FAILURE() << "deleting an animated shape passed";
    } catch (const SlideError& error) {
        EXPECT_EQ(error.kind(), SlideError::Kind::unsafeEdit);
        EXPECT_TRUE(std::string(error.payload()).starts_with("削除要素を参照しています: ")) << error.payload();
        // Shape 2 is also named by the build list. The animation's target precedes it in the
        // slide, and it is the one reported.
        EXPECT_TRUE(std::string(error.payload()).ends_with(target)) << error.payload();
    }
    // The connector refers to shape 3 from inside itself: deleting both passes, 3 alone does not.
    checkDeletedElementReferences(known, none, kInventorySlide, {"3", "4"});
    expectError(
        [&] { checkDeletedElementReferences(known, none, kInventorySlide, {"3"}); },
        SlideError::unsafeEdit(
            "削除要素を参照しています: " +
            inventoryTreePath({inventoryStep(kInventoryPML, "cxnSp"), inventoryStep(kInventoryPML, "nvCxnSpPr"),
                               inventoryStep(kInventoryPML, "cNvCxnSpPr"), inventoryStep(kInventoryDML, "endCxn")})));
    // With the timing tree's own unknown attributes, any deletion from this slide is refused.
    EXPECT_THROW(checkDeletedElementReferences(graph.references, graph.unresolvedScopes, kInventorySlide, {"4"}),
                 SlideError);
}

TEST(DeletedElementReferences, UnknownAttributeInThePresentationPartRefusesEveryDeletion) {
    PPTXBuilder builder;
    builder.presentationExtras(
        "<p:custShowLst><p:custShow name=\"Show\" id=\"0\"><p:sldLst/></p:custShow>"
        "</p:custShowLst>");
    builder.addSlide(testing::textShape(2, "One") + testing::textShape(3, "Two"));
    const PackageGraph graph = inventoryOfDeck(builder);
    const std::vector<ReferenceLocation> scopes = inventoryScopesIn(graph, "ppt/presentation.xml");
    // Only the show's id attribute falls under the suffix rule; its name and the empty slide list
    // add no scope.
    ASSERT_EQ(scopes.size(), 1U);
    // The presentation part belongs to no slide. That is why its scopes count for a deletion on
    // any slide, while those of another slide's part are passed over.
    EXPECT_EQ(scopes[0].slideID, std::nullopt);
    EXPECT_EQ(scopes[0].attribute, "id");
    // The empty set is refused as well: a scope in this part lies in no deleted element, so the
    // outcome does not depend on what is deleted.
    for (const std::set<std::string, std::less<>>& deleted :
         {std::set<std::string, std::less<>>{"2"}, {"3"}, {"2", "3"}, {}}) {
        expectError(
            [&] { checkDeletedElementReferences(graph.references, graph.unresolvedScopes, kInventorySlide, deleted); },
            SlideError::unsafeEdit("削除要素への未知参照を判断できません: " + scopes[0].path));
    }
}

TEST(DeletedElementReferences, UnknownReferenceIntoTheSlidePart) {
    // Built by hand to isolate one rule: a relationship held by a part of no slide, whose target
    // is the slide part as a whole. It names no element, so only its knowledge can decide.
    PackageReference link;
    link.kind = ReferenceKind::relationship;
    link.knowledge = ReferenceKnowledge::unknown;
    link.location = ReferenceLocation{"ppt/_rels/extra.xml.rels", "entry", "Target", std::nullopt, std::nullopt};
    link.targetPart = std::string(kInventorySlide);
    expectError([&] { checkDeletedElementReferences({link}, {}, kInventorySlide, {"2"}); },
                SlideError::unsafeEdit("削除要素への未知参照を判断できません: entry"));
    // The reference leads into slide1.xml, so a deletion on another slide is not affected by it.
    checkDeletedElementReferences({link}, {}, "ppt/slides/slide2.xml", {"2"});
    link.knowledge = ReferenceKnowledge::known;
    // Once the reference is known, it is certain that it means the part and no particular element,
    // so deleting shape 2 leaves it sound.
    checkDeletedElementReferences({link}, {}, kInventorySlide, {"2"});
}

// ---- Decks nobody here wrote ---------------------------------------------------------------

TEST(ReferenceInventoryCorpus, EveryDeckInventoriesOrFailsWithASlideError) {
    const auto folder = test_support::corpusFolder("pptx");
    // Without a corpus folder the test is skipped, neither passed nor failed, so a checkout
    // lacking these decks still runs the suite.
    if (!folder) GTEST_SKIP() << "no pptx corpus";
    int inventoried = 0;
    int refused = 0;
    std::size_t references = 0;
    std::size_t scopes = 0;
    for (const std::filesystem::path& path : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream stream(path, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as the
        // declaration of a function.
        const Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const auto format = path.extension() == ".pptm" ? PresentationFormat::pptm : PresentationFormat::pptx;
        // Declared outside the first try so that the second can use it. The split keeps the two
        // outcomes apart: a deck the reader rejects is passed over, one the inventory rejects is
        // printed and counted.
        std::optional<Presentation> presentation;
        try {
            presentation = PPTXReader::readDocument(SharedBytes::copyOf(bytes), {}, format).presentation;
        } catch (const SlideError&) {
            continue;  // what the reader refuses is the reader's concern
        }
        try {
            const PackageGraph graph = inventoryReferences(*presentation, format);
            EXPECT_EQ(graph.parts, presentation->packageParts);
            // A deck without slides has no identities to check, and front() on an empty list would
            // be undefined.
            if (!presentation->slides.empty()) {
                ASSERT_FALSE(graph.identities.empty());
                // The list opens with the first slide itself: no element ID, and the slide's ID in
                // both places.
                EXPECT_EQ(graph.identities.front(),
                          (SourceIdentity{presentation->slides[0].id, std::nullopt,
                                          presentation->storage->slidePaths.at(presentation->slides[0].id),
                                          presentation->slides[0].id}));
            }
            references += graph.references.size();
            scopes += graph.unresolvedScopes.size();
            ++inventoried;
        } catch (const SlideError& error) {
            std::cout << "[ corpus   ] " << path.filename().string() << ": " << error.what() << "\n";
            ++refused;
        }
    }
    // Refusals alone do not fail the test, so this line makes sure that the inventory succeeded on
    // at least one deck.
    EXPECT_GT(inventoried, 0);
    std::cout << "[ corpus   ] " << inventoried << " decks inventoried (" << references << " references, " << scopes
              << " unresolved scopes), " << refused << " refused\n";
}

}  // namespace
}  // namespace quillary::slides
