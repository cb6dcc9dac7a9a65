// Core properties of a kept package brought in line with edited metadata, and the predicate that
// picks the main part's relationships to removed slides.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/testing/corpus.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::PPTXBuilder;

// Runs edited metadata through the writer and checks which parts, relationships and content type
// overrides change. In the metadata tests a built or corpus deck is read into a SlideEdit,
// edited.metadata is changed, prepare() makes a fresh writer holding the source parts, and
// updateCoreProperties() patches that writer's store. The edit comes before prepare(), because the
// writer is constructed from the edited presentation. Several tests then assemble the package and
// read it again to compare the metadata. The last test needs no writer object: it calls a static
// predicate on hand-written relationship nodes.
constexpr std::string_view kCorePart = "docProps/core.xml";

// The children go in as raw XML. The dc, cp, dcterms and xsi prefixes can be used without
// declaring them, while foreign prefixes such as x must be declared in the passed text.
PPTXBuilder corePropertiesDeck(std::string children) {
    PPTXBuilder builder;
    builder.addSlide();
    builder.coreProperties(std::move(children));
    return builder;
}

// Builds a complete root relationships part, so the link to the main part has to be repeated here
// or the package would lose it. rId1 is taken; entries must use other ids.
std::string corePropertiesRelationships(std::string_view entries) {
    std::string xml = "<Relationships xmlns=\"";
    xml += NS::packageRelationships;
    xml += "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" Target=\"ppt/presentation.xml\"/>";
    xml += entries;
    xml += "</Relationships>";
    return xml;
}

// One run covers three kinds of change: title gets a new value, subject is removed, and keywords
// appears for the first time.
TEST(CoreProperties, ChangedFieldsRewriteOnlyTheirElements) {
    SlideEdit edit(corePropertiesDeck(
        "<dc:title xml:lang=\"en\">Old</dc:title><dc:subject>Gone</dc:subject><cp:lastModifiedBy>Ann</cp:lastModifiedBy>"
        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-02T03:04:05Z</dcterms:created>"
        "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2021-01-02T03:04:05Z</dcterms:modified><cp:revision>7</cp:revision>"));
    // Shows that the reader reached the core part; otherwise the edits below would not be changes
    // to existing elements.
    ASSERT_EQ(edit.edited.metadata.title, "Old");
    edit.edited.metadata.title = "New title";
    edit.edited.metadata.subject.reset();
    // The value holds characters that XML must escape; the serialized form below is a&lt;b &amp;
    // c.
    edit.edited.metadata.keywords = "a<b & c";
    PPTXWriter& writer = edit.prepare();
    writer.updateCoreProperties(edit.source());

    const MarkupNodePtr root = writer.loadPart(kCorePart);
    // subject drops out of second place, the elements around it keep their order, and keywords,
    // which had no element to reuse, is appended after revision.
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"title", "lastModifiedBy", "created", "modified",
                                                           "revision", "keywords"}));
    const auto children = root->childElements();
    EXPECT_EQ(children[0]->textContent(), "New title");
    // The language attribute survives because the text is replaced inside the existing element.
    // Attributes in a namespace are looked up as "namespace|local name".
    EXPECT_EQ(children[0]->attribute(std::string(NS::xml) + "|lang"), "en");
    EXPECT_EQ(children[1]->textContent(), "Ann");
    EXPECT_EQ(children[2]->textContent(), "2020-01-02T03:04:05Z");
    EXPECT_EQ(children[2]->attribute("http://www.w3.org/2001/XMLSchema-instance|type"), "dcterms:W3CDTF");
    EXPECT_EQ(children[4]->textContent(), "7");
    // The added element declares its own prefix on itself, so it does not rely on the prefixes the
    // root happens to bind.
    EXPECT_EQ(children[5]->qualifiedName(), "tv:keywords");
    EXPECT_EQ(children[5]->namespaceURI(), NS::coreProperties);
    const std::string text = root->xmlString();
    EXPECT_NE(text.find("<tv:keywords xmlns:tv=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                        "core-properties\">a&lt;b &amp; c</tv:keywords>"),
              std::string::npos)
        << text;
    // Only the core part changed; no relationship or Override was added.
    EXPECT_TRUE(writer.unchanged().contains("_rels/.rels"));
    // A patched part has to leave the unchanged set, which reread() hands to the archiver together
    // with the source archive.
    EXPECT_FALSE(writer.unchanged().contains(std::string(kCorePart)));
    EXPECT_TRUE(writer.overrides().empty());

    // The whole Metadata value is compared, so damage to a field outside the three edits would
    // fail as well.
    const Presentation reread = edit.reread();
    EXPECT_EQ(reread.metadata, edit.edited.metadata);
}

// Elements are matched by namespace and local name together, so a title from another vocabulary is
// not taken for the Dublin Core one.
TEST(CoreProperties, ElementsWithChildrenAbsentFieldsAndOtherNamespaces) {
    SlideEdit edit(corePropertiesDeck(
        "<x:title xmlns:x=\"urn:example:other\">Other</x:title><dc:creator>Me<x:b xmlns:x=\"urn:x\">bold</x:b> and "
        "more</dc:creator>"));
    edit.edited.metadata.title = "Dublin";
    edit.edited.metadata.creator = "Plain";
    ASSERT_FALSE(edit.edited.metadata.subject);
    edit.edited.metadata.subject.reset();  // nil and never there: stays absent
    PPTXWriter& writer = edit.prepare();
    writer.updateCoreProperties(edit.source());

    const MarkupNodePtr root = writer.loadPart(kCorePart);
    // The foreign title stays first, creator is rewritten in place, and the new Dublin Core title
    // goes last, which is why the local name appears twice.
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"title", "creator", "title"}));
    const auto children = root->childElements();
    EXPECT_EQ(children[0]->namespaceURI(), "urn:example:other");
    EXPECT_EQ(children[0]->textContent(), "Other");
    // The mixed content is replaced as a whole. Had the nested element stayed, its text "bold"
    // would still be part of the creator.
    EXPECT_TRUE(children[1]->childElements().empty());
    EXPECT_EQ(children[1]->textContent(), "Plain");
    EXPECT_EQ(children[2]->namespaceURI(), NS::dublinCore);
    EXPECT_EQ(children[2]->qualifiedName(), "tv:title");
    EXPECT_EQ(children[2]->textContent(), "Dublin");
    // Equality here needs the reader, too, to tell the two titles apart.
    EXPECT_EQ(edit.reread().metadata, edit.edited.metadata);
}

// In both cases docProps/core.xml exists but no internal relationship leads to it, so the writer
// has to create and link another part.
TEST(CoreProperties, PackagesWithoutAnInternalCorePartGetANewOne) {
    struct Case {
        std::string name;
        std::string extraRelationships;
    };
    const std::vector<Case> cases{
        {"none", ""},
        {"external", "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                     "metadata/core-properties\" Target=\"http://example.com/core.xml\" TargetMode=\"External\"/>"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        PPTXBuilder builder = corePropertiesDeck("<dc:title>Unlinked</dc:title>");
        // Overwriting the root relationships cuts the link to docProps/core.xml while the part
        // itself stays in the package.
        builder.setPart("_rels/.rels", corePropertiesRelationships(item.extraRelationships));
        SlideEdit edit(builder);
        // "Unlinked" is not read as the title: the core part is found through its relationship,
        // not by its usual path.
        ASSERT_EQ(edit.edited.metadata, Metadata{});
        edit.edited.metadata.title = "Fresh";
        edit.edited.metadata.keywords = "k";
        PPTXWriter& writer = edit.prepare();
        writer.updateCoreProperties(edit.source());

        const std::string newPart = "docProps/tavrel1.xml";
        // at() throws when no override was recorded for the new part, so a missing entry fails the
        // test too.
        EXPECT_EQ(writer.overrides().at(newPart), PPTXContentType::coreProperties);
        EXPECT_TRUE(writer.unchanged().contains(std::string(kCorePart))) << "the unlinked part is left alone";
        const auto relationships = writer.loadPart("_rels/.rels")->childElements();
        ASSERT_FALSE(relationships.empty());
        EXPECT_EQ(relationships.back()->attribute("Type"),
                  "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties");
        // Part names are stored without a leading slash, but the target is written with one, so it
        // resolves from the package root.
        EXPECT_EQ(relationships.back()->attribute("Target"), "/" + newPart);
        // Without TargetMode a relationship counts as internal, which the new part needs even when
        // the existing link is external.
        EXPECT_FALSE(relationships.back()->attribute("TargetMode"));
        // The reader takes the first relationship of the type in document order, so only a
        // package without one reads the new part back.
        if (item.extraRelationships.empty()) {
            EXPECT_EQ(edit.reread().metadata, edit.edited.metadata);
        }
    }
}

TEST(CoreProperties, OfSeveralRelationshipsTheSmallestIdCounts) {
    PPTXBuilder builder = corePropertiesDeck("<dc:title>First</dc:title>");
    builder.setPart("docProps/second.xml",
                    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                    "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Second</dc:title>"
                    "</cp:coreProperties>",
                    std::string(PPTXContentType::coreProperties));
    const std::string type =
        "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
    // Document order and id order are opposed: rIdB comes first and leads to core.xml, rIdA comes
    // second and leads to second.xml. Since "rIdA" sorts before "rIdB", the writer has to patch
    // second.xml.
    builder.setPart("_rels/.rels",
                    corePropertiesRelationships("<Relationship Id=\"rIdB\" Type=\"" + type +
                                                "\" Target=\"docProps/core.xml\"/><Relationship Id=\"rIdA\" Type=\"" +
                                                type + "\" Target=\"docProps/second.xml\"/>"));
    SlideEdit edit(builder);
    // Neither part has a description, so the element shows up in whichever part the writer picked.
    edit.edited.metadata.description = "Described";
    PPTXWriter& writer = edit.prepare();
    writer.updateCoreProperties(edit.source());
    EXPECT_TRUE(writer.unchanged().contains(std::string(kCorePart)));
    EXPECT_EQ(writer.loadPart("docProps/second.xml")->childNamed("description", NS::dublinCore)->textContent(),
              "Described");
}

TEST(CoreProperties, CorpusDeckWithoutCorePropertiesGetsAPart) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no pptx corpus";
    const std::filesystem::path path = *folder / "python-pptx" / "unit-no-core-props.pptx";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no unit-no-core-props.pptx in the corpus";
    std::ifstream stream(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    SlideEdit edit(readDeck(bytes));
    edit.edited.metadata.title = "Titled <now>";
    PPTXWriter& writer = edit.prepare();
    writer.updateCoreProperties(edit.source());
    // The part is looked up by content type because the number in its name depends on the deck. If
    // nothing matches, the name stays empty and the prefix check fails.
    std::string newPart;
    for (const auto& [part, contentType] : writer.overrides())
        if (contentType == PPTXContentType::coreProperties) newPart = part;
    EXPECT_TRUE(newPart.starts_with("docProps/tavrel")) << newPart;
    EXPECT_TRUE(newPart.ends_with(".xml")) << newPart;
    // Zero would mean the new part is unreachable, two that it was linked twice.
    std::size_t coreRelationships = 0;
    for (const MarkupNodePtr& relationship : writer.loadPart("_rels/.rels")->childElements())
        if (relationship->attribute("Target") == "/" + newPart) ++coreRelationships;
    EXPECT_EQ(coreRelationships, 1U);
    EXPECT_EQ(edit.reread().metadata.title, "Titled <now>");
}

// The predicate needs both a slide relationship type, transitional or strict, and a target that
// resolves to a removed part.
TEST(CoreProperties, RelationshipToRemovedSlide) {
    const Presentation deck = readDeck(corePropertiesDeck(""));
    // A reference into the deck's storage, so deck must outlive its use.
    const Preservation& source = *deck.storage;
    // Relative targets resolve against this part's folder: slides/slide3.xml becomes
    // ppt/slides/slide3.xml, the form held in the removed set.
    ASSERT_EQ(source.mainPart, "ppt/presentation.xml");
    const std::string slideType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
    const std::string strictSlideType = "http://purl.oclc.org/ooxml/officeDocument/relationships/slide";
    const std::string layoutType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
    const PPTXWriter::IDSet removed{"ppt/slides/slide3.xml"};
    struct Case {
        std::string attributes;
        bool expected;
    };
    // The rooted target resolves to the same removed path as the relative one.
    // "../../slides/slide3.xml" climbs past the package root from ppt/, and even stopped at the
    // root it would give slides/slide3.xml, which is not in the set. A missing type or target also
    // yields false.
    const std::vector<Case> cases{
        {"Type=\"" + slideType + "\" Target=\"slides/slide3.xml\"", true},
        {"Type=\"" + strictSlideType + "\" Target=\"slides/slide3.xml\"", true},
        {"Type=\"" + slideType + "\" Target=\"/ppt/slides/slide3.xml\"", true},
        {"Type=\"" + slideType + "\" Target=\"slides/slide2.xml\"", false},
        {"Type=\"" + layoutType + "\" Target=\"slides/slide3.xml\"", false},
        {"Type=\"" + slideType + "\" Target=\"../../slides/slide3.xml\"", false},
        {"Type=\"" + slideType + "\"", false},
        {"Target=\"slides/slide3.xml\"", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.attributes);
        const std::string xml = "<Relationships xmlns=\"" + std::string(NS::packageRelationships) +
                                "\"><Relationship Id=\"rId1\" " + item.attributes + "/></Relationships>";
        const MarkupNodePtr root = MarkupNode::parse(asBytes(xml), "test.rels", PackageLimits::standard());
        // content() also holds text nodes, so the XML is written without whitespace to make index
        // 0 the relationship element.
        ASSERT_EQ(root->content().size(), 1U);
        EXPECT_EQ(PPTXWriter::isRelationshipToRemovedSlide(root->content()[0], source, removed), item.expected);
    }
    // A text node gives false even when its text looks like a matching target, so the predicate
    // can be applied to mixed content.
    const MarkupNodePtr text = MarkupNode::parse(asBytes("<r>slides/slide3.xml</r>"), "t", PackageLimits::standard());
    EXPECT_FALSE(PPTXWriter::isRelationshipToRemovedSlide(text->content()[0], source, removed));
}

}  // namespace
}  // namespace quillary::slides
