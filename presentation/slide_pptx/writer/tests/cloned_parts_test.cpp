// Parts of cloned slides, built by hand as slide duplication and import would leave them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/writer_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;

constexpr std::string_view kPML = "http://schemas.openxmlformats.org/presentationml/2006/main";
// Ends in a slash, so that the short type of a Rel can be appended directly.
constexpr std::string_view kRelationshipTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Declares the prefixes a, r and p on the root, so bodies can use them without declarations of
// their own. The body is inserted as it is and must already be well-formed markup.
std::string part(std::string_view root, std::string_view body) {
    return "<p:" + std::string(root) +
           " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" xmlns:p=\"" +
           std::string(kPML) + "\">" + std::string(body) + "</p:" + std::string(root) + ">";
}

std::string emptySlide() {
    return part("sld",
                "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
                "</p:nvGrpSpPr><p:grpSpPr/></p:spTree></p:cSld>");
}

// `type` is the short name after the common prefix, such as "slideLayout"; `target` is written as
// given, relative to the folder of the part that owns the relationships.
struct Rel {
    std::string id, type, target;
    bool external = false;
};

// Nothing is escaped, so ids and targets must be free of markup characters. An empty list still
// gives a valid root element.
std::string relationships(const std::vector<Rel>& entries) {
    std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Rel& entry : entries) {
        out += "<Relationship Id=\"" + entry.id + "\" Type=\"" + std::string(kRelationshipTypes) + entry.type +
               "\" Target=\"" + entry.target + "\"" + (entry.external ? " TargetMode=\"External\"" : "") + "/>";
    }
    return out + "</Relationships>";
}

// A clone of one slide at ppt/slides/<name>.xml using `layout`, with the extra parts given.
SlideClone clone(const Slide& slide, const std::string& name, const std::string& layout,
                 std::map<std::string, std::string> extraParts = {}) {
    SlideClone made;
    // The baseline equals the slide at this moment; a test that later alters the slide in the
    // presentation thereby creates a difference for the writer to patch.
    made.baseline = slide;
    made.slidePath = "ppt/slides/" + name + ".xml";
    made.parts[made.slidePath] = toBytes(emptySlide());
    made.parts["ppt/slides/_rels/" + name + ".xml.rels"] =
        toBytes(relationships({{"rId1", "slideLayout", "../slideLayouts/" + layout}}));
    made.contentTypes[made.slidePath] = std::string(PPTXContentType::slide);
    // Extra parts are stored last and so could replace the slide or its relationships. Only
    // layouts get a content type here; a test that adds a master or a theme has to set those types
    // itself. The relationships of a layout end in .rels and therefore get none.
    for (auto& [path, content] : extraParts) {
        made.parts[path] = toBytes(content);
        if (path.ends_with(".xml") && path.starts_with("ppt/slideLayouts/"))
            made.contentTypes[path] = std::string(PPTXContentType::slideLayout);
    }
    return made;
}

// The argument serves only as the name on cSld, which lets a test make two layouts with equal or
// different bytes.
std::string layoutOf(std::string_view master) {
    return part("sldLayout", "<p:cSld name=\"" + std::string(master) + "\"/>");
}

// A layout that clones share, over the template master of a new package.
std::map<std::string, std::string> sharedLayout(const std::string& content) {
    // The relationship leads to slideMaster1.xml, which the clone does not bring along; the
    // package being written has to supply it.
    return {{"ppt/slideLayouts/tvclone-shared.xml", content},
            {"ppt/slideLayouts/_rels/tvclone-shared.xml.rels",
             relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})}};
}

// Two clones may bring a part under the same path as long as the bytes agree. The first save has
// equal layouts and must succeed; the second differs only in the layout's name and must fail.
TEST(ClonedParts, LayoutOfTwoClonesIsStoredOnceAndDifferentBytesAreRefused) {
    const Slide a("300", "", {});
    const Slide b("301", "", {});
    Presentation presentation = newPresentation({a, b});
    presentation.slideClones["300"] = clone(a, "tvclone-300-1", "tvclone-shared.xml", sharedLayout(layoutOf("m")));
    presentation.slideClones["301"] = clone(b, "tvclone-301-1", "tvclone-shared.xml", sharedLayout(layoutOf("m")));
    {
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        const Reopened package = reopen(writer.writePackage().data);
        EXPECT_TRUE(package.has("ppt/slideLayouts/tvclone-shared.xml"));
        EXPECT_EQ(package.package.contentType("ppt/slideLayouts/tvclone-shared.xml"),
                  std::string(PPTXContentType::slideLayout));
        const auto slides = package.relationships("ppt/presentation.xml");
        // The presentation has to refer to the clones' own paths, in the order of the slides.
        EXPECT_EQ(slides.at("tvrId2"),
                  std::make_pair(std::string("slide"), std::string("ppt/slides/tvclone-300-1.xml")));
        EXPECT_EQ(slides.at("tvrId3"),
                  std::make_pair(std::string("slide"), std::string("ppt/slides/tvclone-301-1.xml")));
        // A cloned slide is stored from its clone alone; no generated slide may appear beside it.
        EXPECT_FALSE(package.has("ppt/slides/slide1.xml"));
        // The model ids 300 and 301 do not reach the file; the slides of this new package are
        // numbered from 256.
        EXPECT_EQ(attributeValues(package.part("ppt/presentation.xml"), "sldId", "id"),
                  (std::vector<std::string>{"256", "257"}));
    }

    // The path stays tvclone-shared.xml while the cSld name changes from "m" to "other", so there
    // is no single content that would suit both clones.
    presentation.slideClones["301"] = clone(b, "tvclone-301-1", "tvclone-shared.xml", sharedLayout(layoutOf("other")));
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    expectError([&] { writer.writePackage(); }, SlideError::unsafeEdit("取り込みpartのパスが衝突しました"));
}

// Calls the placing and the copying step directly instead of writePackage, because the set of
// unchanged source parts, the stored bytes and the overrides can then be examined between the
// steps.
TEST(ClonedParts, CloneReplacesAnUntouchedSourcePart) {
    testing::PPTXBuilder builder;
    builder.addSlide();
    Presentation presentation = keptPresentation(builder.build(), {Slide("256", "", {})}, PresentationFormat::pptx);
    const Slide copy("300", "", {});
    presentation.slides.push_back(copy);
    // The extra part has the path of a layout that the source package already holds, but other
    // bytes.
    presentation.slideClones["300"] =
        clone(copy, "tvclone-300-1", "slideLayout1.xml", {{"ppt/slideLayouts/slideLayout1.xml", layoutOf("replaced")}});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    // The source's parts have to be in place before the clones are copied; otherwise there would
    // be nothing to replace and the expectations on unchanged() would prove nothing.
    writer.placeSourceParts(*presentation.storage);
    writer.copyClonedParts();
    // A replaced part must leave the unchanged set, as its bytes are no longer those of the
    // source. The master, which no clone brings, must stay in it.
    EXPECT_FALSE(writer.unchanged().contains("ppt/slideLayouts/slideLayout1.xml"));
    EXPECT_EQ(asText(writer.parts().at("ppt/slideLayouts/slideLayout1.xml")), layoutOf("replaced"));
    EXPECT_TRUE(writer.unchanged().contains("ppt/slideMasters/slideMaster1.xml"));
    EXPECT_EQ(writer.slidePaths().at("300"), "ppt/slides/tvclone-300-1.xml");
    EXPECT_EQ(writer.overrides().at("ppt/slides/tvclone-300-1.xml"), PPTXContentType::slide);
    // A part named twice in one save with other bytes is a collision once it is no longer the source's.
    Presentation twice = presentation;
    // The second clone brings the bytes of "again" for the path where the first brought
    // "replaced". Replacing is allowed against the source only, not between two clones.
    const Slide other("301", "", {});
    twice.slides.push_back(other);
    twice.slideClones["301"] =
        clone(other, "tvclone-301-1", "slideLayout1.xml", {{"ppt/slideLayouts/slideLayout1.xml", layoutOf("again")}});
    PPTXWriter second(twice, PresentationFormat::pptx, {});
    second.placeSourceParts(*twice.storage);
    expectError([&] { second.copyClonedParts(); }, SlideError::unsafeEdit("取り込みpartのパスが衝突しました"));
}

// The relationships inside a clone cannot know where the linked slides end up in the saved
// package. The test gives them a provisional target and checks that the writer puts in the final
// path from the clone's link list.
TEST(ClonedParts, SlideLinksArePointedAtTheFinalSlideParts) {
    const Slide a("300", "", {});
    const Slide b("301", "", {});
    Presentation presentation = newPresentation({Slide("256", "", {}), a, b});
    SlideClone linking = clone(a, "tvclone-300-1", "slideLayout1.xml");
    // rId2 and rId3 both point back at the slide itself, so a link that the writer failed to
    // redirect would show up in the expectations below.
    linking.parts["ppt/slides/_rels/tvclone-300-1.xml.rels"] =
        toBytes(relationships({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                               {"rId2", "slide", "tvclone-300-1.xml"},
                               {"rId3", "slide", "tvclone-300-1.xml"}}));
    // Each entry gives the part, the relationship id, the id of the linked slide and a suffix for
    // the target. One link leads to another clone and one to an ordinary slide, which covers both
    // ways of finding the path.
    linking.links = {{"ppt/slides/tvclone-300-1.xml", "rId2", "301", "#x"},
                     {"ppt/slides/tvclone-300-1.xml", "rId3", "256", ""}};
    presentation.slideClones["300"] = linking;
    // Moves the clone to a path that does not contain its slide id. The link then comes out right
    // only if the writer takes the path from slidePath. The slide and its relationships have to
    // move together, since the second path follows from the first.
    SlideClone target = clone(b, "tvclone-301-1", "slideLayout1.xml");
    target.slidePath = "ppt/slides/tavrel2.xml";
    target.parts["ppt/slides/tavrel2.xml"] = target.parts["ppt/slides/tvclone-301-1.xml"];
    target.parts.erase("ppt/slides/tvclone-301-1.xml");
    target.parts["ppt/slides/_rels/tavrel2.xml.rels"] = target.parts["ppt/slides/_rels/tvclone-301-1.xml.rels"];
    target.parts.erase("ppt/slides/_rels/tvclone-301-1.xml.rels");
    presentation.slideClones["301"] = target;

    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    const Reopened package = reopen(writer.writePackage().data);
    const MarkupNode& rels = package.part("ppt/slides/_rels/tvclone-300-1.xml.rels");
    // Reads the raw Target attributes, because package.relationships answers resolved paths, in
    // which the leading slash and the suffix no longer show.
    std::map<std::string, std::string> targets;
    for (const MarkupNodePtr& child : rels.childElements())
        targets[std::string(*child->attribute("Id"))] = std::string(*child->attribute("Target"));
    // The target is written as an absolute path with the suffix appended. Slide 256 has no clone
    // and an empty suffix, so rId3 gets the bare path of the generated slide1.xml.
    EXPECT_EQ(targets.at("rId2"), "/ppt/slides/tavrel2.xml#x");
    EXPECT_EQ(targets.at("rId3"), "/ppt/slides/slide1.xml");
    EXPECT_EQ(package.relationships("ppt/slides/tvclone-300-1.xml").at("rId2").second, "ppt/slides/tavrel2.xml");
}

// Each case has one clone with one link that cannot be carried out, and the save must fail with
// the error for that cause rather than write a dangling link.
TEST(ClonedParts, BrokenSlideLinksAreRefused) {
    struct Case {
        const char* name;
        // False leaves the clone in slideClones while its slide is not among the presentation's
        // slides; the links of such a clone are checked as well, with a message of their own.
        bool cloneOnSlides;
        CloneSlideLink link;
        SlideError expected;
    };
    // Slide 999 exists nowhere, so the first two cases differ only in cloneOnSlides. In the third
    // the linked slide 256 does exist, but the clone's relationships hold rId1 only, so rId7 has
    // nothing to redirect.
    const std::vector<Case> cases = {
        {"link to a deleted slide",
         true,
         {"ppt/slides/tvclone-300-1.xml", "rId1", "999", ""},
         SlideError::unsafeEdit("取り込みスライドのリンク先が削除されています")},
        {"link of a clone that left the slides to an unknown slide",
         false,
         {"ppt/slides/tvclone-300-1.xml", "rId1", "999", ""},
         SlideError::unsafeEdit("取り込みスライドのリンク先がありません")},
        {"missing relationship id",
         true,
         {"ppt/slides/tvclone-300-1.xml", "rId7", "256", ""},
         SlideError::invalidRelationship("ppt/slides/tvclone-300-1.xml", "取り込みリンクがありません")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const Slide copy("300", "", {});
        Presentation presentation = newPresentation({Slide("256", "", {})});
        if (item.cloneOnSlides) presentation.slides.push_back(copy);
        SlideClone made = clone(copy, "tvclone-300-1", "slideLayout1.xml");
        made.links = {item.link};
        presentation.slideClones["300"] = made;
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        expectError([&] { writer.writePackage(); }, item.expected);
    }
}

// An imported master brings layout ids that may repeat among themselves or clash with those of the
// target. Here 2147483649 occurs twice and is also taken by the template master, so the ids must
// be given anew, and the master must be entered in the presentation's list.
TEST(ClonedParts, ImportedMasterLayoutsAreRenumberedAndTheMasterListed) {
    const Slide copy("300", "", {});
    const std::string master = "ppt/slideMasters/tvclone-300-3.xml";
    // The master's relationships also hold an external hyperlink. It has no part in the package,
    // and the save must succeed all the same.
    std::map<std::string, std::string> parts = {
        {master, part("sldMaster",
                      "<p:cSld/><p:sldLayoutIdLst>"
                      "<p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>"
                      "<p:sldLayoutId id=\"2147483649\" r:id=\"rId2\"/>"
                      "<p:sldLayoutId id=\"2147483652\" r:id=\"rId3\"/></p:sldLayoutIdLst>")},
        {"ppt/slideMasters/_rels/tvclone-300-3.xml.rels",
         relationships({{"rId1", "slideLayout", "../slideLayouts/tvclone-300-4.xml"},
                        {"rId2", "slideLayout", "../slideLayouts/tvclone-300-5.xml"},
                        {"rId3", "slideLayout", "../slideLayouts/tvclone-300-6.xml"},
                        {"rId4", "theme", "../theme/tvclone-300-7.xml"},
                        {"rId5", "hyperlink", "https://example.com/", true}})},
        {"ppt/theme/tvclone-300-7.xml", "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>"},
    };
    // Supplies the three layouts behind rId1 to rId3 of the master, each with a relationship back
    // to it, so that every internal target exists when the relationships are checked.
    for (int layout = 4; layout <= 6; ++layout) {
        const std::string name = "tvclone-300-" + std::to_string(layout) + ".xml";
        parts["ppt/slideLayouts/" + name] = layoutOf(master);
        parts["ppt/slideLayouts/_rels/" + name + ".rels"] =
            relationships({{"rId1", "slideMaster", "../slideMasters/tvclone-300-3.xml"}});
    }
    SlideClone made = clone(copy, "tvclone-300-1", "tvclone-300-4.xml", parts);
    // clone() sets types for the slide and the layouts only; without this entry the master could
    // not be recognised by its content type.
    made.contentTypes[master] = std::string(PPTXContentType::slideMaster);
    made.contentTypes["ppt/theme/tvclone-300-7.xml"] = std::string(PPTXContentType::theme);
    Presentation presentation = newPresentation({copy});
    presentation.slideClones["300"] = made;

    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    const Reopened package = reopen(writer.writePackage().data);
    // The template master holds layout id 2147483649; the imported ones take the smallest free ids.
    EXPECT_EQ(attributeValues(package.part(master), "sldLayoutId", "id"),
              (std::vector<std::string>{"2147483648", "2147483650", "2147483651"}));
    // Only the imported ids give way; the template keeps the id that it already had.
    EXPECT_EQ(attributeValues(package.part("ppt/slideMasters/slideMaster1.xml"), "sldLayoutId", "id"),
              std::vector<std::string>{"2147483649"});
    const MarkupNode& root = package.part("ppt/presentation.xml");
    EXPECT_EQ(attributeValues(root, "sldMasterId", "id"), (std::vector<std::string>{"2147483648", "2147483649"}));
    const auto relationshipsOfPresentation = package.relationships("ppt/presentation.xml");
    // Index 1 is the imported master, listed behind the template's. Its r:id is followed through
    // the relationships of the presentation to make sure that the entry leads to the right part.
    const std::string listed(*root.descendantsNamed("sldMasterId")[1]->relationshipAttribute("id"));
    EXPECT_EQ(relationshipsOfPresentation.at(listed), std::make_pair(std::string("slideMaster"), master));
    EXPECT_EQ(package.package.contentType(master), std::string(PPTXContentType::slideMaster));
}

// Calls registerSlideMasters on hand-made nodes, in both namespace variants, to check where the
// list is created, which masters enter it and which ids they get.
TEST(ClonedParts, RegisterSlideMastersMakesTheListFirstAndSkipsListedMasters) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "transitional");
        const Presentation presentation = newPresentation({});
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        // Stored as b before a, while a is expected first below, so the order of storing must not
        // matter. The third part lies in the same folder but has another content type and must not
        // be listed.
        writer.storePart("ppt/slideMasters/b.xml", "<x/>", PPTXContentType::slideMaster);
        writer.storePart("ppt/slideMasters/a.xml", "<x/>", PPTXContentType::slideMaster);
        writer.storePart("ppt/slideMasters/c.xml", "<x/>", "application/x-slideMaster+xml");
        // The root has no master list yet, only the slide list, before which the new one has to be
        // placed.
        const MarkupNodePtr root = MarkupNode::parseFragment("<p:presentation><p:sldIdLst/></p:presentation>", strict);
        MarkupNodePtr rels = writer.relationshipsNode("ppt/presentation.xml");
        writer.registerSlideMasters(*root, *rels, strict);
        // The second call must find both masters listed and add neither entries nor relationships;
        // the counts of two below would otherwise be four.
        writer.registerSlideMasters(*root, *rels, strict);

        const auto children = root->childElements();
        ASSERT_EQ(children.size(), 2U);
        EXPECT_EQ(children[0]->name(), "sldMasterIdLst");
        EXPECT_EQ(children[0]->namespaceURI(), strict ? NS::strictPresentationML : NS::presentationML);
        EXPECT_EQ(attributeValues(*children[0], "sldMasterId", "id"),
                  (std::vector<std::string>{"2147483648", "2147483649"}));
        const auto entries = rels->childElements();
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(entries[0]->attribute("Target"), "/ppt/slideMasters/a.xml");
        // The relationship type has to follow the variant too; a strict document needs the strict
        // prefix.
        EXPECT_EQ(entries[0]->attribute("Type"),
                  std::string(strict ? NS::strictOfficeDocumentRelationships : NS::officeDocumentRelationships) +
                      "/slideMaster");
        // The list entry and the relationship are made separately, so their ids are compared to
        // show that they belong together.
        EXPECT_EQ(children[0]->childElements()[0]->relationshipAttribute("id"), entries[0]->attribute("Id"));
    }

    // Ids already listed (here 2147483648 for another master) are avoided.
    const Presentation presentation = newPresentation({});
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    writer.storePart("ppt/slideMasters/a.xml", "<x/>", PPTXContentType::slideMaster);
    // The entry with id "junk" is not a number. It must be kept as it stands and must not disturb
    // the numbering: 2147483648 is taken, so the new master gets 2147483649.
    const MarkupNodePtr root = MarkupNode::parseFragment(
        "<p:presentation><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId9\"/>"
        "<p:sldMasterId id=\"junk\" r:id=\"rId8\"/></p:sldMasterIdLst></p:presentation>",
        false);
    MarkupNodePtr rels = writer.relationshipsNode("ppt/presentation.xml");
    writer.registerSlideMasters(*root, *rels, false);
    EXPECT_EQ(attributeValues(*root, "sldMasterId", "id"),
              (std::vector<std::string>{"2147483648", "junk", "2147483649"}));
}

// Adds a single faulty relationships part to an otherwise complete clone and expects the save to
// stop with an error that names the part concerned.
TEST(ClonedParts, ClonedRelationshipsMustLandOnStoredParts) {
    struct Case {
        const char* name;
        std::string path;
        std::string content;
        SlideError expected;
    };
    // The first two errors name ppt/slides/extra.xml, the owner derived from the path of the
    // relationships part. The third part lies outside a _rels folder, so no owner can be derived
    // and the error names the part itself.
    const std::vector<Case> cases = {
        {"missing target", "ppt/slides/_rels/extra.xml.rels",
         relationships({{"rId1", "image", "../media/gone.png"}, {"rId2", "hyperlink", "https://x", true}}),
         SlideError::invalidRelationship("ppt/slides/extra.xml", "取り込み依存先がありません")},
        {"target without Target", "ppt/slides/_rels/extra.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"t\"/></Relationships>",
         SlideError::invalidRelationship("ppt/slides/extra.xml", "取り込み依存先がありません")},
        {"misplaced relationships part", "ppt/slides/extra.rels", relationships({}),
         SlideError::invalidRelationship("ppt/slides/extra.rels", "取り込みrelationshipの位置が不正です")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const Slide copy("300", "", {});
        Presentation presentation = newPresentation({copy});
        presentation.slideClones["300"] = clone(copy, "tvclone-300-1", "slideLayout1.xml", {{item.path, item.content}});
        PPTXWriter writer(presentation, PresentationFormat::pptx, {});
        expectError([&] { writer.writePackage(); }, item.expected);
    }
}

// A clone whose slide was changed after cloning is treated like an existing slide: the differences
// from the baseline are patched into the cloned part, although the package around it is new.
TEST(ClonedParts, ChangedCloneIsPatchedInPlaceInANewPackage) {
    const Slide copy("300", "", {});
    Presentation presentation = newPresentation({copy});
    presentation.slideClones["300"] = clone(copy, "tvclone-300-1", "slideLayout1.xml");
    // slides[0] is a copy, so these changes leave the clone's baseline as it was, and name and
    // visibility are exactly what differs.
    presentation.slides[0].name = "Renamed";
    presentation.slides[0].isHidden = true;
    PPTXWriter writer(presentation, PresentationFormat::pptx, {});
    const WriteResult result = writer.writePackage();
    // Both changes can be expressed without loss, so the save must not report anything.
    EXPECT_TRUE(result.warnings.empty());
    const Reopened package = reopen(result.data);
    const MarkupNode& slide = package.part("ppt/slides/tvclone-300-1.xml");
    // The two values land on different elements: the name on cSld, the visibility as show="0" on
    // the slide's root.
    EXPECT_EQ(slide.childNamed("cSld")->attribute("name"), "Renamed");
    EXPECT_EQ(slide.attribute("show"), "0");
}

}  // namespace
}  // namespace quillary::slides
