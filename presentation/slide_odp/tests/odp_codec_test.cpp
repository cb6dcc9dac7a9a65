/*
 * Checks what the ODP codec states about itself and what it returns for two stored fixtures,
 * styles.odp and libreoffice.odp. The first tests compare the registration's identity, the
 * capability table and its evidence records, whose digests are recomputed from the fixture bytes.
 * The later ones read the fixtures by the routes a caller has: a CodecSet, the codec's own read
 * and summary, a slide source, and the separate style index. Expected texts and identities are
 * literals tied to the fixtures' contents, so replacing a fixture means updating the digests and
 * these literals together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_odp/odp_codec.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_codec_test {
namespace {

using namespace odp_test;

// Finds a record by scanning the shared evidence list. The returned reference points into that
// list, which outlives the call because odpCapabilityEvidence() hands out the same object again,
// as EvidenceNamesTheFixturesByDigest checks. An unknown id throws, so a mistyped one ends the
// test with its name instead of giving an empty record to compare.
const CapabilityEvidence& evidenceRecord(const std::string& id) {
    for (const CapabilityEvidence& record : odpCapabilityEvidence())
        if (record.id == id) return record;
    throw std::runtime_error("no evidence " + id);
}

TEST(ODPCodecTest, RegistrationIsMadeOnce) {
    // Both calls must give the same identity and the very same implementation object. The
    // implementations are compared as pointers, so two separate codecs of the same type would fail
    // here.
    const Codec first = odpCodec();
    const Codec second = odpCodec();
    EXPECT_EQ(first.identity(), second.identity());
    EXPECT_EQ(first.implementation(), second.implementation());
    EXPECT_EQ(first.format(), PresentationFormat::odp);
    EXPECT_NE(dynamic_cast<const ODPCodec*>(first.implementation().get()), nullptr);
    EXPECT_NE(dynamic_cast<const SlideReadingCodec*>(first.implementation().get()), nullptr);
    // Another registration of the same codec is another identity.
    EXPECT_NE(makeCodec<ODPCodec>().identity(), first.identity());
}

TEST(ODPCodecTest, CapabilityStatement) {
    const CodecCapabilities capabilities = odpCodec().implementation()->capabilities();
    EXPECT_EQ(capabilities.format, PresentationFormat::odp);
    EXPECT_EQ(capabilities.notes, "ODF 1.2/1.3/1.4 ZIPの基本読取。原本保持、書込は未提供。書式索引の限定解決を別途返す。");
    // The whole map is compared, so an operation that is added, dropped or given another status
    // fails. Preserving is preserveOnly while create and edit are unsupported, in line with the
    // refusal that WritingIsRefused expects.
    EXPECT_EQ(capabilities.operations,
              (std::map<CapabilityOperation, CapabilityStatus>{
                  {CapabilityOperation::inspect, CapabilityStatus::partial},
                  {CapabilityOperation::read, CapabilityStatus::partial},
                  {CapabilityOperation::create, CapabilityStatus::unsupported},
                  {CapabilityOperation::edit, CapabilityStatus::unsupported},
                  {CapabilityOperation::preserve, CapabilityStatus::preserveOnly},
                  {CapabilityOperation::convert, CapabilityStatus::unsupported},
                  {CapabilityOperation::render, CapabilityStatus::unsupported},
                  {CapabilityOperation::play, CapabilityStatus::unsupported},
              }));

    struct Row {
        const char* feature;
        CapabilityProfile profile;
        const char* evidence;
    };
    // Rows stand in the order in which the codec lists its features, because the loop below pairs
    // them by index. A feature id alone is not a key: TXT-001 and DOC-009 occur under odf13 with
    // E24 and again under odf14 with E26.
    const std::vector<Row> rows{
        {"DOC-001", CapabilityProfile::odf13, "E24"}, {"DOC-009", CapabilityProfile::odf13, "E24"},
        {"TXT-001", CapabilityProfile::odf13, "E24"}, {"TXT-003", CapabilityProfile::odf13, "E24"},
        {"IMG-001", CapabilityProfile::odf13, "E24"}, {"STY-007", CapabilityProfile::odf13, "E25"},
        {"STY-008", CapabilityProfile::odf13, "E25"}, {"STY-010", CapabilityProfile::odf13, "E25"},
        {"TXT-001", CapabilityProfile::odf14, "E26"}, {"DOC-009", CapabilityProfile::odf14, "E26"},
        {"TBL-002", CapabilityProfile::odf13, "E43"}, {"TBL-010", CapabilityProfile::odf13, "E43"},
    };
    // Must be an ASSERT: with a shorter features list the loop would index past its end.
    ASSERT_EQ(capabilities.features.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const FeatureCapability& feature = capabilities.features[index];
        SCOPED_TRACE(rows[index].feature);
        EXPECT_EQ(feature.feature, FeatureID(rows[index].feature));
        EXPECT_EQ(feature.profile, rows[index].profile);
        EXPECT_EQ(feature.operation, CapabilityOperation::read);
        EXPECT_EQ(feature.status, CapabilityStatus::partial);
        // A feature carries exactly one record, and it must equal the shared one with that id, so
        // the statement cannot cite evidence that differs from the list.
        EXPECT_EQ(feature.evidence, std::vector<CapabilityEvidence>{evidenceRecord(rows[index].evidence)});
    }
    EXPECT_EQ(capabilities.features[0].notes,
              "指定ODF 1.3 fixtureで基本値を投影。named/master継承を直接値へ埋めない。書込と外観は未提供。");
    // Rows resting on the same evidence can repeat its note: rows 0 and 4 both cite E24, and rows
    // 8 and 9 below both cite E26.
    EXPECT_EQ(capabilities.features[4].notes, capabilities.features[0].notes);
    EXPECT_EQ(capabilities.features[5].notes,
              "default/named/automatic/drawing-page masterのpropertyと出典の限定解決。placeholder・外観・編集は対象外。");
    EXPECT_EQ(capabilities.features[8].notes,
              "LibreOffice生成の指定fixtureで本文・notesを確認。ODF 1.4全要素への対応を意味しない。");
    EXPECT_EQ(capabilities.features[9].notes, capabilities.features[8].notes);
    EXPECT_EQ(capabilities.features[10].notes,
              "value-type/字句キャッシュ/通貨/原本formulaを表示文字と別に読む。書式・式の評価なし。");
    EXPECT_EQ(capabilities.capability("STY-008", CapabilityOperation::read, CapabilityProfile::odf13).status,
              CapabilityStatus::partial);

    // The rows belong to odp alone.
    EXPECT_TRUE(odpFeatureCapabilities(PresentationFormat::pptx).empty());
    EXPECT_TRUE(ODPCodec(PresentationFormat::pptx).capabilities().features.empty());
}

TEST(ODPCodecTest, EvidenceNamesTheFixturesByDigest) {
    const auto& records = odpCapabilityEvidence();
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(&records, &odpCapabilityEvidence());
    // Digests are computed from the fixture bytes on every run, so a changed fixture fails until
    // its records follow. E24, E25 and E43 rest on styles.odp, so a change there touches three
    // records, while libreoffice.odp touches only E26.
    const std::string styles = Sha256::hex(fixtureBytes("styles.odp"));
    const std::string libreOffice = Sha256::hex(fixtureBytes("libreoffice.odp"));
    EXPECT_EQ(evidenceRecord("E24").fixtureSHA256, styles) << "styles.odp changed: record its new digest";
    EXPECT_EQ(evidenceRecord("E25").fixtureSHA256, styles);
    EXPECT_EQ(evidenceRecord("E43").fixtureSHA256, styles);
    EXPECT_EQ(evidenceRecord("E26").fixtureSHA256, libreOffice) << "libreoffice.odp changed: record its new digest";
    EXPECT_EQ(evidenceRecord("E24").fixture, "styles.odp");
    EXPECT_EQ(evidenceRecord("E26").fixture, "libreoffice.odp");
    EXPECT_EQ(evidenceRecord("E24").test, "odpBasicReadPreservesOriginalAndSeparatesInheritedValues");
    EXPECT_EQ(evidenceRecord("E25").test, "odpStylesResolveDirectNamedAutomaticAndMaster");
    EXPECT_EQ(evidenceRecord("E26").test, "libreOfficeODPProducerIsReadableWithLocatedWarnings");
    EXPECT_EQ(evidenceRecord("E43").test, "odpTypedCellsKeepLexicalValuesAndFormulaSeparateFromText");
    EXPECT_EQ(evidenceRecord("E26").scope,
              "LibreOffice 26.2.3.2が架空PPTXから生成した2枚のODF 1.4で本文とnotesを照合。"
              "custom geometryはopaqueの表示文字投影。外観は未検証。");
}

TEST(ODPCodecTest, WritingIsRefused) {
    const SharedBytes data(fixtureBytes("styles.odp"));
    const Presentation presentation = ODPCodec().read(data, {}).presentation;
    // The refusal must be the same whether the codec is called directly or through a CodecSet,
    // which passes on the codec's own error. The presentation was itself read from an ODP, so not
    // even an unchanged document is written back.
    EXPECT_EQ(slideErrorOf([&] { ODPCodec().write(presentation, {}); }),
              SlideError::unsafeEdit("ODP codecは読取専用です。ODP保存・変換は未提供です"));
    EXPECT_EQ(slideErrorOf([&] { CodecSet({odpCodec()}).write(presentation, PresentationFormat::odp); }),
              SlideError::unsafeEdit("ODP codecは読取専用です。ODP保存・変換は未提供です"));
}

TEST(ODPCodecTest, StylesFixture) {
    const SharedBytes data(fixtureBytes("styles.odp"));
    const ReadResult result = CodecSet({odpCodec()}).read(data);
    const Presentation& presentation = result.presentation;
    EXPECT_EQ(presentation.sourceFormat, PresentationFormat::odp);
    // The page measures 28 cm by 15.75 cm. An inch is 2.54 cm or 72 points, so the width is 2016 /
    // 2.54, about 793.70 points, and the height 1134 / 2.54, about 446.46.
    EXPECT_DOUBLE_EQ(presentation.size.width, 28 * 72 / 2.54);
    EXPECT_DOUBLE_EQ(presentation.size.height, 15.75 * 72 / 2.54);
    EXPECT_EQ(presentation.metadata.title, "Quarterly review");
    EXPECT_EQ(presentation.metadata.creator, "Fixture Author");
    EXPECT_EQ(presentation.metadata.keywords, std::nullopt);
    ASSERT_EQ(presentation.slides.size(), 2U);

    const Slide& title = presentation.slides[0];
    // An identity comes from the document where it has one, and is otherwise generated from the
    // position, counted from one. The third element here becomes odf-element-3 and the second page
    // odf-page-2. That page's first element is odf-element-1, so element numbers restart with the
    // page.
    EXPECT_EQ(title.id, "page-title");
    EXPECT_EQ(title.name, "Title");
    EXPECT_EQ(title.background, Fill::solid(Color::rgb("FFCC00")));
    EXPECT_FALSE(title.isHidden);
    ASSERT_TRUE(title.notes);
    EXPECT_EQ(title.notes->plainText(), "Open with the numbers.\nThen the picture.");
    ASSERT_EQ(title.elements.size(), 3U);
    EXPECT_EQ(title.elements[0].id, "heading");
    EXPECT_EQ(title.elements[1].name, "Box");
    EXPECT_EQ(title.elements[2].id, "odf-element-3");

    const Slide& figures = presentation.slides[1];
    EXPECT_EQ(figures.id, "odf-page-2");
    EXPECT_EQ(figures.background, std::nullopt);
    EXPECT_EQ(figures.notes->plainText(), "Amounts are in euro.");
    EXPECT_EQ(figures.elements.at(0).id, "odf-element-1");

    // The master page's style names a parent that does not exist: both pages say so.
    std::vector<std::string> pageMessages;
    // Warnings about a page as a whole use the element name "page" and must have a slideID, which
    // is dereferenced here. Those sharing a key are merged into one with a count, so each page
    // gives one message although two were raised.
    for (const SlideWarning& warning : presentation.readWarnings)
        if (warning.element == "page") pageMessages.push_back(*warning.slideID + " " + warning.message);
    EXPECT_EQ(pageMessages, (std::vector<std::string>{
                                "page-title 未解決ODP書式参照: parent:drawing-page:masterbackground",
                                "odf-page-2 未解決ODP書式参照: parent:drawing-page:masterbackground"}));
    for (const SlideWarning& warning : presentation.readWarnings)
        if (warning.element == "page") {
            EXPECT_EQ(warning.count, 2);  // the page-style note shares the key
        }

    // The picture is kept, and named as an image by the manifest.
    EXPECT_EQ(presentation.partData("Pictures/square.png").size(), 73U);
    for (const PackagePart& part : presentation.packageParts)
        if (part.path == "Pictures/square.png") {
            EXPECT_EQ(part.contentType, "image/png");
        }

    // The separately offered style index.
    const ODPStyleIndex styles = ODPCodec().readStyleIndex(data, {});
    // The name gr1 exists in both content.xml and styles.xml, and the part argument decides which
    // is meant: the fill colour is #00ff00 for content.xml and #0000ff for styles.xml. Origins
    // record where a value came from. Here the fill comes from the named style "standard", and the
    // stroke colour from a default style, which has no name.
    const ODPResolvedStyle gr1 = styles.resolve("gr1", "graphic", "content.xml", std::nullopt);
    EXPECT_EQ(gr1.properties.at(ODFNS::key(ODFNS::draw, "fill")), "solid");
    EXPECT_EQ(gr1.origins.at(ODFNS::key(ODFNS::draw, "fill")),
              (ODPStyleOrigin{ODPStyleOrigin::Kind::named, "styles.xml", "standard"}));
    EXPECT_EQ(gr1.properties.at(ODFNS::key(ODFNS::draw, "fill-color")), "#00ff00");
    EXPECT_EQ(gr1.origins.at(ODFNS::key(ODFNS::svg, "stroke-color")),
              (ODPStyleOrigin{ODPStyleOrigin::Kind::defaultStyle, "styles.xml", std::nullopt}));
    EXPECT_EQ(styles.resolve("gr1", "graphic", "styles.xml", std::nullopt).properties.at(ODFNS::key(ODFNS::draw, "fill-color")),
              "#0000ff");
}

TEST(ODPCodecTest, LibreOfficeFixture) {
    const SharedBytes data(fixtureBytes("libreoffice.odp"));
    const auto source = odpCodec().implementation();
    // The raw pointer is borrowed from source, which must stay in scope for as long as codec is
    // used.
    const auto* codec = dynamic_cast<const ODPCodec*>(source.get());
    ASSERT_NE(codec, nullptr);

    const auto slides = codec->openSlideSource(data, {});
    const PresentationSummary summary = slides->summary();
    EXPECT_EQ(summary.slideCount, 2);
    EXPECT_DOUBLE_EQ(summary.size.width, 33.867 * 72 / 2.54);
    EXPECT_EQ(summary.metadata.title, "Harbour report");
    // A descriptor holds the identity, the name and a zero-based index, whereas the generated
    // identities count from one. So slide(1) below is odf-page-2.
    EXPECT_EQ(slides->descriptors(),
              (std::vector<SlideDescriptor>{{"odf-page-1", "page1", 0}, {"odf-page-2", "page2", 1}}));
    EXPECT_EQ(slides->slide(1).slide.notes->plainText(), "出航は六時。\nQuestions last.");
    EXPECT_EQ(asText(slides->partData("mimetype")), presentationType);
    // The codec's own summary and the one from an opened slide source must agree, so a caller may
    // use either.
    EXPECT_EQ(codec->summary(data, {}), summary);

    const Presentation presentation = codec->read(data, {}).presentation;
    ASSERT_EQ(presentation.slides.size(), 2U);
    EXPECT_EQ(presentation.slides[0].notes->plainText(), "Mention the night shift.");
    EXPECT_EQ(presentation.slides[0].elements.size(), 3U);  // the form layer and two frames

    // Warnings say where each kept piece is.
    std::vector<std::string> located;
    // Reduces each warning to its part and element, keeping the list's order, which the comparison
    // below depends on.
    for (const SlideWarning& warning : presentation.readWarnings)
        located.push_back(warning.part + " " + warning.element);
    const std::vector<std::string> expectedStart{
        "content.xml settings",      "content.xml scripts", "styles.xml master-styles",
        "manifest.rdf part",         "settings.xml part",
    };
    ASSERT_GE(located.size(), expectedStart.size());
    // Only the first five are fixed, and more may follow. The ASSERT_GE above is what makes
    // begin() + 5 a valid position.
    EXPECT_EQ(std::vector<std::string>(located.begin(), located.begin() + 5), expectedStart);
    for (const SlideWarning& warning : presentation.readWarnings)
        EXPECT_NE(warning.part, "Thumbnails/thumbnail.png");
}

}  // namespace
}  // namespace quillary::slides::odp_codec_test
