/*
 * Checks the parts of the reader that every feature leans on: where part bytes come from, how
 * relationships are checked and resolved, the small value parsers, and the state that copies of a
 * reader share. Tests that need a deck build one with PPTXBuilder and open it through readerFor,
 * whose third argument supplies extra parts beside the archive. Refusals are compared through
 * failure(), mostly as whole SlideError values, so the message and the part it names count as much
 * as the kind. The parser tests need no deck and pass markup from fragment() straight to static
 * functions.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_context_test {
namespace {

// Copies the characters into bytes of their own, so callers can pass a string built on the spot.
SharedBytes text(std::string_view xml) { return SharedBytes(Bytes(xml.begin(), xml.end())); }

// Puts the namespace on the root element. The badRoot check below shows that a Relationships root
// without it is refused.
std::string relationshipsPart(std::string_view entries) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           std::string(entries) + "</Relationships>";
}

TEST(PPTXReaderContext, AnExtraPartWinsOverTheArchive) {
    PPTXBuilder builder;
    builder.addSlide(textShape(2, "from the archive"));
    // The extra part sits at the slide's own path, so two versions of slide 1 compete. The
    // archive's has a shape tree and the extra one stops at cSld, so a missing spTree tells which
    // of them was parsed.
    const auto reader =
        readerFor(builder, {},
                  {{std::string(kSlidePart),
                    text("<p:sld xmlns:p=\"" + std::string(NS::presentationML) + "\"><p:cSld/></p:sld>")}});
    const MarkupNodePtr root = reader.parsePart(kSlidePart);
    ASSERT_TRUE(root->childNamed("cSld"));
    EXPECT_FALSE(root->childNamed("cSld")->childNamed("spTree"));
    // Other parts still come from the archive, parsed under their own name and the read's limits.
    EXPECT_EQ(reader.parsePart(PPTXBuilder::presentationPath())->name(), "presentation");
    // A path that neither the extras nor the archive hold is an error that names the path as it
    // was asked for.
    EXPECT_EQ(failure([&] { reader.parsePart("ppt/slides/slide9.xml"); }),
              SlideError::missingPart("ppt/slides/slide9.xml"));

    // This reader is given the package alone, so it meets the archive's slide again. Its shape
    // tree is already the third level, under sld and cSld, and two are allowed.
    ReadOptions tight;
    tight.limits.maxXMLDepth = 2;
    const PPTXReader limited(reader.package(), tight);
    EXPECT_EQ(failure([&] { limited.parsePart(kSlidePart); }).kind(), SlideError::Kind::limitExceeded);
}

TEST(PPTXReaderContext, ExtraRelationshipsPartsAreCheckedHere) {
    PPTXBuilder builder;
    builder.addSlide();
    const std::string relsPart = "ppt/slides/_rels/slide1.xml.rels";
    const std::string image = std::string(NS::officeDocumentRelationships) + "/image";
    struct Case {
        std::string entries;
        SlideError expected;
    };
    // The expected error also shows where each fault is pinned. Bad entries name the relationships
    // part, an absent chart names the chart's path, and a target that leaves the package names the
    // slide it is resolved from. In that last case ../../../ starts in ppt/slides: two steps use
    // up slides and ppt, and the third goes above the root. The TargetMode case differs from a
    // valid one only in its small first letter.
    const Case cases[] = {
        {"<Relationship Id=\"rId1\" Type=\"" + image +
             "\" Target=\"../slideLayouts/slideLayout1.xml\"/>"
             "<Relationship Id=\"rId1\" Type=\"" +
             image + "\" Target=\"../media/b.png\"/>",
         SlideError::invalidRelationship(relsPart, "不正または重複したrelationship")},
        // One id in its composed and decomposed spellings.
        {"<Relationship Id=\"caf\xC3\xA9\" Type=\"" + image +
             "\" Target=\"../slideLayouts/slideLayout1.xml\"/>"
             "<Relationship Id=\"cafe\xCC\x81\" Type=\"" +
             image + "\" Target=\"../slideLayouts/slideLayout1.xml\"/>",
         SlideError::invalidRelationship(relsPart, "不正または重複したrelationship")},
        {"<Relationship Id=\"\" Type=\"" + image + "\" Target=\"../media/a.png\"/>",
         SlideError::invalidRelationship(relsPart, "不正または重複したrelationship")},
        {"<Relationship Id=\"rId1\" Type=\"" + image + "\" Target=\"\"/>",
         SlideError::invalidRelationship(relsPart, "不正または重複したrelationship")},
        {"<Relationship Id=\"rId1\" Type=\"" + image +
             "\" Target=\"http://example.com/a.png\" TargetMode=\"external\"/>",
         SlideError::invalidRelationship(relsPart, "不正なTargetMode")},
        {"<Relationship Id=\"rId1\" Type=\"" + std::string(NS::officeDocumentRelationships) +
             "/chart\" Target=\"../charts/none.xml\"/>",
         SlideError::missingPart("ppt/charts/none.xml")},
        {"<Relationship Id=\"rId1\" Type=\"" + image + "\" Target=\"../../../x.png\"/>",
         SlideError::invalidRelationship(std::string(kSlidePart), "target escapes package")},
    };
    // The cases have no names, so the entries themselves are printed when one fails.
    for (const auto& [entries, expected] : cases) {
        // Extra parts are handed over when a reader is made, so each case gets its own reader
        // while the builder stays the same.
        const auto reader = readerFor(builder, {}, {{relsPart, text(relationshipsPart(entries))}});
        EXPECT_EQ(failure([&] { reader.relationships(kSlidePart); }), expected) << entries;
    }

    // A missing picture part costs the picture only.
    const auto missingImage = readerFor(builder, {},
                                        {{relsPart, text(relationshipsPart("<Relationship Id=\"rId1\" Type=\"" + image +
                                                                           "\" Target=\"../media/none.png\"/>"))}});
    // The same kind of broken target as the chart case above, but with the image type. The entry
    // stays in the map, flagged as missing, with its path still resolved: ../media/none.png from
    // ppt/slides gives ppt/media/none.png.
    const auto map = missingImage.relationships(kSlidePart);
    const Relationship* lost = map->find("rId1");
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->isMissing);
    EXPECT_EQ(lost->path, "ppt/media/none.png");

    // The local name is right and only the namespace is absent, so the root check must look at
    // both.
    const auto badRoot = readerFor(builder, {}, {{relsPart, text("<Relationships/>")}});
    EXPECT_EQ(failure([&] { badRoot.relationships(kSlidePart); }),
              SlideError::invalidRelationship(relsPart, "不正なrelationship root"));
    // The package's own relationships parts keep the package's rules and messages.
    EXPECT_EQ(oneSlideReader().relationships(kSlidePart)->firstOfType("slideLayout")->path,
              "ppt/slideLayouts/slideLayout1.xml");
}

TEST(PPTXReaderContext, ExtraRelationshipsResolveAgainstExtraPartsAndKeepTheirOrder) {
    PPTXBuilder builder;
    builder.addSlide();
    // Strict types are used on purpose: the lookup by the short name "image" further down works
    // only if the strict prefix is cut off as well.
    const std::string strictImage = std::string(NS::strictOfficeDocumentRelationships) + "/image";
    // The ids run 7, 2, 3 so that file order and id order disagree. The picture is an extra part
    // too, which makes rId7 a link from one extra part to another.
    const auto reader = readerFor(
        builder, {},
        {{"ppt/slides/_rels/slide1.xml.rels",
          text(relationshipsPart("<Relationship Id=\"rId7\" Type=\"" + strictImage +
                                 "\" Target=\"../media/extra.png\"/>"
                                 "<Relationship Id=\"rId2\" Type=\"" +
                                 strictImage +
                                 "\" Target=\"../slideLayouts/slideLayout1.xml\"/>"
                                 "<Relationship Id=\"rId3\" Type=\"urn:custom/kind\" Target=\"https://example.com/\" "
                                 "TargetMode=\"External\"/>"))},
         {"ppt/media/extra.png", SharedBytes(tinyPNG())}});
    const auto map = reader.relationships(kSlidePart);
    ASSERT_EQ(map->size(), 3u);
    EXPECT_EQ(map->firstOfType("image")->id, "rId7");  // the first in the file, not the lowest id
    EXPECT_EQ(map->find("rId7")->path, "ppt/media/extra.png");
    // An external target is kept as written and gets no package path. A type under no known prefix
    // is kept whole instead of being cut to its last word.
    EXPECT_EQ(*map->find("rId3"), (Relationship{"rId3", "urn:custom/kind", "https://example.com/", std::nullopt}));
    // An empty relationships part is an empty map.
    const auto empty = readerFor(builder, {}, {{"ppt/slides/_rels/slide1.xml.rels", text(relationshipsPart(""))}});
    EXPECT_TRUE(empty.relationships(kSlidePart)->empty());
}

TEST(PPTXReaderContext, StrictRelationshipTypesAreShortenedLikeTransitionalOnes) {
    // Both conformance classes must give the same short names, so that code looking up a type need
    // not know which class the deck uses.
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        PPTXBuilder builder(conformance);
        builder.addSlide();
        builder.addSlide();
        const auto reader = readerFor(builder);
        const auto map = reader.relationships(PPTXBuilder::presentationPath());
        // Collected in the map's own order, so the comparison fixes the order of the entries as
        // well as their names.
        std::vector<std::string> types;
        for (const auto& relationship : *map) types.push_back(relationship.type);
        EXPECT_EQ(types, (std::vector<std::string>{"slideMaster", "theme", "slide", "slide"}));
    }
    // Only the standard prefixes are cut. The vendor type below also ends in a plain word, but
    // keeping it whole stops it from passing for a standard "media" relationship.
    EXPECT_EQ(shortenedRelationshipType("http://purl.oclc.org/ooxml/officeDocument/relationships/slide"), "slide");
    EXPECT_EQ(shortenedRelationshipType("http://schemas.microsoft.com/office/2007/relationships/media"),
              "http://schemas.microsoft.com/office/2007/relationships/media");
}

TEST(PPTXReaderContext, ParseNumberTakesTheWholeFiniteText) {
    const std::string part(kSlidePart);
    // An absent attribute is not an error and stays absent, while the empty string in the list
    // below is refused.
    EXPECT_EQ(PPTXReader::parseNumber(std::nullopt, part, "ang"), std::nullopt);
    // A leading plus has to be accepted. std::from_chars does not take one by itself, so this is
    // easy to lose when the parser changes.
    EXPECT_EQ(PPTXReader::parseNumber("+5", part, "ang"), 5.0);
    EXPECT_EQ(PPTXReader::parseNumber("-2.5e1", part, "ang"), -25.0);
    // Much of this list would get past strtod, which skips leading spaces and knows inf, nan and
    // hexadecimal. "5 " checks that nothing may follow the number, and 1e400 is well formed but
    // beyond the range of a double, whose largest value is about 1.8e308.
    for (const char* bad : {"inf", "nan", " 5", "0x10", "5 ", "", "1e400"})
        EXPECT_EQ(failure([&] { PPTXReader::parseNumber(bad, part, "comment x"); }),
                  SlideError::corruptedPackage("不正な数値 comment x: ppt/slides/slide1.xml"))
            << bad;
}

TEST(PPTXReaderContext, CropFractions) {
    // Two notations for one fraction: with a percent sign the number is divided by 100, without
    // one by 100000. So 25% and 25000 both come out as 0.25.
    const auto node = fragment("<a:srcRect l=\"25%\" t=\"25000\" r=\"-10%\" b=\"x\"/>");
    EXPECT_EQ(PPTXReader::parseCropFraction("l", *node, kSlidePart), 0.25);
    EXPECT_EQ(PPTXReader::parseCropFraction("t", *node, kSlidePart), 0.25);
    EXPECT_EQ(PPTXReader::parseCropFraction("r", *node, kSlidePart), -0.1);  // no range check
    EXPECT_EQ(PPTXReader::parseCropFraction("missing", *node, kSlidePart), std::nullopt);
    // Text that is no number is an error, in contrast to the absent attribute just above, which
    // gives no value.
    EXPECT_EQ(failure([&] { PPTXReader::parseCropFraction("b", *node, kSlidePart); }),
              SlideError::corruptedPackage("不正な画像crop: ppt/slides/slide1.xml"));
    // Once the percent sign is taken off, the rest must still pass the finite check, or an
    // infinite crop would reach the model.
    const auto infinite = fragment("<a:srcRect l=\"inf%\"/>");
    EXPECT_EQ(failure([&] { PPTXReader::parseCropFraction("l", *infinite, kSlidePart); }).kind(),
              SlideError::Kind::corruptedPackage);
}

TEST(PPTXReaderContext, TransformRects) {
    // Offsets and extents are in EMU, 12700 to the point. 12700 gives 1, -25400 gives -2, 127000
    // gives 10 and 63500 gives 5, so negative offsets are kept.
    const auto xfrm = fragment(
        "<a:xfrm><a:off x=\"12700\" y=\"-25400\"/><a:ext cx=\"127000\" cy=\"63500\"/>"
        "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"12700\"/></a:xfrm>");
    EXPECT_EQ(PPTXReader::readTransformRect(xfrm.get(), "off", "ext"), (Rect{1, -2, 10, 5}));
    // One missing attribute drops the whole rectangle. No zero is filled in for the height, so
    // callers can tell "no frame" from an empty one.
    EXPECT_EQ(PPTXReader::readTransformRect(xfrm.get(), "chOff", "chExt"), std::nullopt);  // no cy
    EXPECT_EQ(PPTXReader::readTransformRect(xfrm.get(), "off", "missing"), std::nullopt);
    // A null node is accepted, so a caller can pass the result of a child lookup without testing
    // it first.
    EXPECT_EQ(PPTXReader::readTransformRect(nullptr, "off", "ext"), std::nullopt);
    // Unlike parseNumber, which throws, unusable numbers here only mean that there is no
    // rectangle. The fragment has one of each sort: an x that overflows and a cy that is not a
    // number.
    const auto odd = fragment("<a:xfrm><a:off x=\"1e400\" y=\"0\"/><a:ext cx=\"1\" cy=\"wide\"/></a:xfrm>");
    EXPECT_EQ(PPTXReader::readTransformRect(odd.get(), "off", "ext"), std::nullopt);
}

TEST(PPTXReaderContext, CollectReferencesYieldsOneReferencePerId) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    const std::string link = builder.addHyperlink(slide, "https://example.com/");
    const auto reader = readerFor(builder);
    const auto map = reader.relationships(kSlidePart);
    // The image id occurs twice and so does the unknown rId99, on different elements each time.
    // Six attributes therefore have to shrink to three references, counting the link.
    const auto kept = fragment("<p:custData r:id=\"" + link + "\" r:embed=\"" + image + "\"><a:blip r:embed=\"" +
                               image + "\"/><a:other r:id=\"rId99\"/><a:again r:id=\"rId99\"/></p:custData>");

    // Both containers belong to the caller and grow from call to call: the set decides what is new
    // and the vector receives it. This lets several kept subtrees share one list without repeats.
    std::set<std::string, std::less<>> seen;
    std::vector<PartReference> references;
    reader.collectReferences(*kept, seen, *map, references, kSlidePart);
    // Attributes by key: "…relationships|embed" before "…relationships|id".
    EXPECT_EQ(references, (std::vector<PartReference>{
                              {image, "ppt/media/image1.png", std::nullopt},
                              {link, std::nullopt, "https://example.com/"},
                              {"rId99", std::nullopt, std::nullopt},
                          }));
    // An id that resolves to nothing still gives a reference, with neither path nor target, and
    // one warning. The warning names "other", the first element to carry rId99; on "again" the id
    // is already in the set.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{
                                    content("other", "未知内容の参照先が未解決です。参照IDを保持します"),
                                }));
    // Ids already seen add nothing.
    reader.collectReferences(*kept, seen, *map, references, kSlidePart);
    EXPECT_EQ(references.size(), 3u);

    // Strict relationship attributes count the same.
    std::set<std::string, std::less<>> strictSeen;
    // Needs a set and a list of its own, since the image id is already in the first set and would
    // add nothing.
    std::vector<PartReference> strictReferences;
    reader.collectReferences(*fragment("<a:blip r:embed=\"" + image + "\"/>", Conformance::strict), strictSeen, *map,
                             strictReferences, kSlidePart);
    EXPECT_EQ(strictReferences, (std::vector<PartReference>{{image, "ppt/media/image1.png", std::nullopt}}));
}

TEST(PPTXReaderContext, CollectReferencesStopsWhenCancelled) {
    const auto reader = oneSlideReader();
    CancellationSource source;
    source.cancel();
    // collectReferences is given no token. It finds the cancelled one through this scope, so the
    // scope must still be alive when the call is made.
    CancellationScope scope(source.token());
    std::set<std::string, std::less<>> seen;
    std::vector<PartReference> references;
    EXPECT_THROW(reader.collectReferences(*fragment("<a:x/>"), seen, RelationshipMap(), references, kSlidePart),
                 Cancelled);
}

TEST(PPTXReaderContext, CopiesShareWarningsAndTheTableBudget) {
    const auto reader = oneSlideReader();
    const PPTXReader copy = reader;  // NOLINT: the copy is the point
    // The unknown colour element leaves one warning. It is recorded through the copy and then read
    // through the original, which works only if both point at the same store.
    copy.readColor(fragment("<a:solidFill><a:unknownClr/></a:solidFill>").get(), kSlidePart);
    copy.tableBudget().charge(4, 10);
    EXPECT_EQ(reader.warnings().warnings().size(), 1u);
    EXPECT_EQ(reader.tableBudget().used(), 4);
    // A new reader starts afresh.
    const PPTXReader other(reader.package(), reader.options());
    EXPECT_TRUE(other.warnings().warnings().empty());
    EXPECT_EQ(other.tableBudget().used(), 0);
    EXPECT_EQ(reader.data(), reader.package().archive().data());
}

TEST(PPTXReaderContext, SharedHelpers) {
    // A style with nothing set must equal a default-made one, supplemental font families included.
    EXPECT_EQ(emptyTextStyle(), TextStyle{});
    EXPECT_TRUE(emptyTextStyle().font.supplementalFamilies.empty());
    // Two children share a local name and the wrong one comes first. Only the namespace tells them
    // apart, and the differing attributes l and t show which was returned.
    const auto node = fragment("<p:blipFill><p:srcRect l=\"1\"/><a:srcRect t=\"2\"/></p:blipFill>");
    ASSERT_TRUE(firstDrawingMLChild(node.get(), "srcRect"));
    EXPECT_EQ(firstDrawingMLChild(node.get(), "srcRect")->attribute("t"), "2");
    EXPECT_FALSE(firstDrawingMLChild(nullptr, "srcRect"));
    // The strict DrawingML namespace is another URI, and it has to count as DrawingML too.
    const auto strict = fragment("<a:blipFill><a:srcRect t=\"3\"/></a:blipFill>", Conformance::strict);
    EXPECT_EQ(firstDrawingMLChild(strict.get(), "srcRect")->attribute("t"), "3");
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_context_test
