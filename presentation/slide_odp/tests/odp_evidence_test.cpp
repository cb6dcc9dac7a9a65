// The tests the codec's capability evidence names, each over the fixture its record names, and
// the check over ODP files converted from the public PPTX corpus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/testing/corpus.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_odp/odp_codec.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_evidence_test {
namespace {

using namespace odp_test;

constexpr double pointsPerCM = 72 / 2.54;

Presentation readFixture(const std::string& name) {
    return CodecSet({odpCodec()}).read(SharedBytes(fixtureBytes(name))).presentation;
}

TextRun run(std::string text, TextStyle style = {}, std::optional<Link> link = std::nullopt) {
    return TextRun{std::move(text), std::move(style), std::move(link), std::nullopt};
}

std::vector<std::string> warningLines(const std::vector<SlideWarning>& warnings, const std::string& slideID) {
    std::vector<std::string> lines;
    for (const SlideWarning& warning : warnings)
        if (warning.slideID == slideID)
            lines.push_back(warning.element + " " + warning.elementID.value_or("-") + " " + warning.message + " ×" +
                            std::to_string(warning.count));
    return lines;
}

// E24: page size, body text with spaces, a tab and a link, direct formatting of automatic
// styles only, the picture and its bytes, the table's shown text and the notes.
TEST(ODPEvidence, odpBasicReadPreservesOriginalAndSeparatesInheritedValues) {
    const SharedBytes data(fixtureBytes("styles.odp"));
    const Presentation presentation = readFixture("styles.odp");
    EXPECT_DOUBLE_EQ(presentation.size.width, 28 * pointsPerCM);
    EXPECT_DOUBLE_EQ(presentation.size.height, 15.75 * pointsPerCM);
    ASSERT_EQ(presentation.slides.size(), 2U);
    const Slide& title = presentation.slides[0];
    ASSERT_EQ(title.elements.size(), 3U);

    // The heading: its paragraph's automatic style gives size, weight and alignment, the span's
    // its slant and colour; what the frame inherits (no fill, from a common style) stays out.
    const Element& heading = title.elements[0];
    EXPECT_EQ(heading.id, "heading");
    EXPECT_TRUE(heading.isTextBox);
    EXPECT_EQ(heading.fill, std::nullopt);
    EXPECT_EQ(heading.frame, (Rect{2 * pointsPerCM, 1 * pointsPerCM, 24 * pointsPerCM, 3 * pointsPerCM}));
    TextStyle paragraphStyle;
    paragraphStyle.font.size = 28;
    paragraphStyle.bold = true;
    TextStyle spanStyle = paragraphStyle;
    spanStyle.italic = true;
    spanStyle.color = Color::rgb("336699");
    const Paragraph& headingParagraph = heading.text->paragraphs.at(0);
    EXPECT_EQ(headingParagraph.runs,
              (std::vector<TextRun>{run("Quarterly ", paragraphStyle), run("review", spanStyle)}));
    EXPECT_EQ(headingParagraph.style.alignment, TextAlignment::center);

    // The box: spaces, a tab and a link as runs; its own automatic style sets a fill colour but
    // no fill, and the solid fill of its parent is not taken.
    const Element& box = title.elements[1];
    EXPECT_EQ(box.kind, ElementKind::shape);
    EXPECT_EQ(box.geometry, ShapeGeometry("rect"));
    EXPECT_EQ(box.fill, std::nullopt);
    EXPECT_EQ(box.text->paragraphs.at(0).runs,
              (std::vector<TextRun>{run("Spaces"), run("   "), run("and"), run("\t"), run("tab, see "),
                                    run("the report", {}, Link::external("https://example.com/report"))}));

    // The picture points into the package, its bytes kept there.
    const Element& picture = title.elements[2];
    EXPECT_EQ(picture.kind, ElementKind::image);
    EXPECT_EQ(picture.image, Image::fromPath("Pictures/square.png", "image/png", "A blue square"));
    const Bytes pictureBytes = presentation.partData(*picture.image->path);
    ASSERT_GE(pictureBytes.size(), 8U);
    EXPECT_EQ(std::string(asText(pictureBytes).substr(1, 3)), "PNG");

    EXPECT_EQ(title.background, Fill::solid(Color::rgb("FFCC00")));
    EXPECT_EQ(title.notes->plainText(), "Open with the numbers.\nThen the picture.");

    // The table's shown text, and the notes of the second page.
    const Slide& figures = presentation.slides[1];
    ASSERT_EQ(figures.elements.size(), 1U);
    const Element& table = figures.elements[0];
    EXPECT_EQ(table.kind, ElementKind::table);
    EXPECT_EQ(table.table->plainText(), "Item\tAmount\tChecked\nPaper\t3.50\tTRUE\nInk\t12,00 €\t7");
    EXPECT_EQ(table.table->columnWidths, (std::vector<double>(3, 6 * pointsPerCM)));
    EXPECT_EQ(table.table->rowHeights, (std::vector<double>(3, 1.2 * pointsPerCM)));
    EXPECT_EQ(table.table->rows[0][0].fill, Fill::solid(Color::rgb("DDE8CB")));
    EXPECT_EQ(table.table->rows[1][0].fill, std::nullopt);
    EXPECT_EQ(figures.notes->plainText(), "Amounts are in euro.");

    // The original stays: the package byte for byte, and every element's source.
    ASSERT_TRUE(presentation.storage);
    EXPECT_EQ(presentation.storage->data, data);
    for (const Slide& slide : presentation.slides)
        for (const Element& element : slide.elements) {
            ASSERT_TRUE(element.rawXML);
            EXPECT_NO_THROW(MarkupNode::parse(asBytes(*element.rawXML), "content.xml"));
        }
    EXPECT_EQ(warningLines(presentation.readWarnings, "page-title"),
              (std::vector<std::string>{
                  "frame heading 継承書式はstyle索引に保持します。モデルは直接値のみです ×1",
                  "p - 文字style参照は原本とstyle索引に保持します ×1",
                  "span - 文字style参照は原本とstyle索引に保持します ×1",
                  "rect odf-element-2 継承書式はstyle索引に保持します。モデルは直接値のみです ×1",
                  "page - 未解決ODP書式参照: parent:drawing-page:masterbackground ×2",
              }));
}

// E25: resolution keeps families and the automatic styles of each part apart, and gives each
// value from a default style, a common parent, a master page or a direct property with its origin.
TEST(ODPEvidence, odpStylesResolveDirectNamedAutomaticAndMaster) {
    const ODPStyleIndex styles = ODPCodec().readStyleIndex(SharedBytes(fixtureBytes("styles.odp")), {});
    using Kind = ODPStyleOrigin::Kind;
    const std::string fill = ODFNS::key(ODFNS::draw, "fill");
    const std::string fillColor = ODFNS::key(ODFNS::draw, "fill-color");
    const std::string stroke = ODFNS::key(ODFNS::draw, "stroke");

    const ODPProperties direct{{stroke, "dash"}};
    const ODPResolvedStyle gr2 = styles.resolve("gr2", "graphic", "content.xml", std::nullopt, direct);
    EXPECT_EQ(gr2.properties.at(fill), "none");
    EXPECT_EQ(gr2.origins.at(fill), (ODPStyleOrigin{Kind::named, "styles.xml", "objectwithoutfill"}));
    EXPECT_EQ(gr2.properties.at(fillColor), "#ff0000");
    EXPECT_EQ(gr2.origins.at(fillColor), (ODPStyleOrigin{Kind::named, "styles.xml", "standard"}));
    EXPECT_EQ(gr2.properties.at(ODFNS::key(ODFNS::svg, "stroke-color")), "#3465a4");
    EXPECT_EQ(gr2.origins.at(ODFNS::key(ODFNS::svg, "stroke-color")),
              (ODPStyleOrigin{Kind::defaultStyle, "styles.xml", std::nullopt}));
    EXPECT_EQ(gr2.properties.at(stroke), "dash");
    EXPECT_EQ(gr2.origins.at(stroke), (ODPStyleOrigin{Kind::direct, "content.xml", std::nullopt}));
    EXPECT_TRUE(gr2.unresolved.empty());

    // The same automatic name in each part is another style.
    EXPECT_EQ(styles.resolve("gr1", "graphic", "content.xml", std::nullopt).properties.at(fillColor), "#00ff00");
    EXPECT_EQ(styles.resolve("gr1", "graphic", "styles.xml", std::nullopt).properties.at(fillColor), "#0000ff");
    // Families are apart: a paragraph style is no graphic style.
    EXPECT_EQ(styles.resolve("Outline", "graphic", "content.xml", std::nullopt).unresolved,
              (std::vector<std::string>{"style:graphic:Outline"}));

    // A drawing page takes its master page's style under its own.
    const ODPResolvedStyle page = styles.resolve("dp1", "drawing-page", "content.xml", "Default");
    EXPECT_EQ(page.properties.at(fillColor), "#ffcc00");
    EXPECT_EQ(page.origins.at(fillColor), (ODPStyleOrigin{Kind::automatic, "content.xml", "dp1"}));
    const std::string backgroundVisible = ODFNS::key(ODFNS::presentation, "background-visible");
    EXPECT_EQ(page.properties.at(backgroundVisible), "true");
    EXPECT_EQ(page.origins.at(backgroundVisible), (ODPStyleOrigin{Kind::master, "styles.xml", "Default"}));
    EXPECT_EQ(page.origins.at(ODFNS::key(ODFNS::presentation, "visibility")).kind, Kind::defaultStyle);
    EXPECT_EQ(page.unresolved, (std::vector<std::string>{"parent:drawing-page:masterbackground"}));

    // The model takes none of it but the page's own automatic fill.
    const Presentation presentation = readFixture("styles.odp");
    EXPECT_EQ(presentation.slides[0].background, Fill::solid(Color::rgb("FFCC00")));
    EXPECT_EQ(presentation.slides[1].background, std::nullopt);
    EXPECT_FALSE(presentation.slides[0].isHidden);
}

// E26: a two-page ODF 1.4 file laid out as LibreOffice writes one: body text and notes, the
// custom shape kept opaque with its shown text, and warnings that say where each kept piece is.
TEST(ODPEvidence, libreOfficeODPProducerIsReadableWithLocatedWarnings) {
    const Presentation presentation = readFixture("libreoffice.odp");
    ASSERT_EQ(presentation.slides.size(), 2U);
    const Slide& first = presentation.slides[0];
    ASSERT_EQ(first.elements.size(), 3U);
    EXPECT_EQ(first.elements[0].kind, ElementKind::opaque);  // the form layer
    EXPECT_EQ(first.elements[1].name, "Title 1");
    EXPECT_TRUE(first.elements[1].isTextBox);
    EXPECT_EQ(first.elements[1].text->plainText(), "Harbour report");
    EXPECT_EQ(first.elements[2].text->plainText(), "Ships arrived: 42\nCargo moved on time");
    EXPECT_EQ(first.notes->plainText(), "Mention the night shift.");
    EXPECT_EQ(
        warningLines(presentation.readWarnings, "odf-page-1"),
        (std::vector<std::string>{"forms odf-element-1 未対応namespace/要素を原本に保持します ×1",
                                  "list - listの箇条書き書式を保持します ×1",
                                  "page - ページ書式は原本とstyle索引に保持します。モデル背景は直接値のみです ×1"}));

    const Slide& second = presentation.slides[1];
    ASSERT_EQ(second.elements.size(), 2U);
    EXPECT_EQ(second.elements[0].text->plainText(), "次の一歩");
    const Element& arrow = second.elements[1];
    EXPECT_EQ(arrow.kind, ElementKind::opaque);
    EXPECT_EQ(arrow.name, "Arrow: Right 3");
    ASSERT_TRUE(arrow.text);
    TextStyle shown;
    shown.font.size = 18;
    shown.color = Color::rgb("FFFFFF");
    EXPECT_EQ(arrow.text->paragraphs.at(0).runs, (std::vector<TextRun>{run("出航", shown)}));
    EXPECT_TRUE(arrow.rawXML->find("right-arrow") != std::string::npos);
    EXPECT_EQ(second.notes->plainText(), "出航は六時。\nQuestions last.");
    EXPECT_EQ(warningLines(presentation.readWarnings, "odf-page-2"),
              (std::vector<std::string>{
                  "custom-shape odf-element-2 継承書式はstyle索引に保持します。モデルは直接値のみです ×1",
                  "custom-shape odf-element-2 未対応ODP図形/geometryを保持します ×1",
                  "span - 文字style参照は原本とstyle索引に保持します ×1",
                  "page - ページ書式は原本とstyle索引に保持します。モデル背景は直接値のみです ×1"}));
    for (const SlideWarning& warning : presentation.readWarnings) EXPECT_FALSE(warning.part.empty());
}

// E43: typed cells keep their lexical values and formulas apart from the shown text; a value
// that is no number reads as none, and nothing is recalculated.
TEST(ODPEvidence, odpTypedCellsKeepLexicalValuesAndFormulaSeparateFromText) {
    const Presentation presentation = readFixture("styles.odp");
    const Table& table = *presentation.slides.at(1).elements.at(0).table;
    ASSERT_EQ(table.rows.size(), 3U);

    const TableCell& amount = table.rows[1][1];
    EXPECT_EQ(amount.value, (TableCellValue{"float", "3.5", std::nullopt}));
    EXPECT_EQ(amount.value->numericValue(), 3.5);
    EXPECT_EQ(amount.text.plainText(), "3.50");

    const TableCell& checked = table.rows[1][2];
    EXPECT_EQ(checked.value, (TableCellValue{"boolean", "true", std::nullopt}));
    EXPECT_EQ(checked.value->booleanValue(), true);
    EXPECT_EQ(checked.text.plainText(), "TRUE");

    const TableCell& ink = table.rows[2][1];
    EXPECT_EQ(ink.value, (TableCellValue{"currency", "12", "EUR"}));
    EXPECT_EQ(ink.text.plainText(), "12,00 €");
    EXPECT_EQ(ink.formula, std::nullopt);

    const TableCell& formula = table.rows[2][2];
    EXPECT_EQ(formula.formula, "of:=[.B2]*2");
    EXPECT_EQ(formula.value, (TableCellValue{"float", "seven", std::nullopt}));
    EXPECT_EQ(formula.value->numericValue(), std::nullopt);
    EXPECT_EQ(formula.text.plainText(), "7");

    EXPECT_EQ(table.rows[0][0].value, (TableCellValue{"string", std::nullopt, std::nullopt}));
    EXPECT_EQ(warningLines(presentation.readWarnings, "odf-page-2"),
              (std::vector<std::string>{"table-cell - 式とキャッシュを読みます。式は再計算しません ×1",
                                        "page - 未解決ODP書式参照: parent:drawing-page:masterbackground ×2"}));
}

// ODP files written by an office suite from the PPTX corpus (QUILLARY_ODP_CORPUS_DIR names
// their folder; absent, the test skips): every file reads, or fails with a SlideError.
TEST(ODPEvidence, ConvertedCorpusReadsOrFailsWithASlideError) {
    const char* folder = std::getenv("QUILLARY_ODP_CORPUS_DIR");
    if (!folder || !*folder || !std::filesystem::is_directory(folder)) GTEST_SKIP() << "no converted ODP files";
    const std::vector<std::filesystem::path> files = test_support::corpusFiles(folder, {".odp"});
    ASSERT_FALSE(files.empty());
    int read = 0;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream stream(file, std::ios::binary);
        const SharedBytes data{Bytes(std::istreambuf_iterator<char>(stream), {})};
        try {
            const Presentation presentation = CodecSet({odpCodec()}).read(data).presentation;
            EXPECT_EQ(presentation.sourceFormat, PresentationFormat::odp);
            ++read;
        } catch (const SlideError& error) {
            std::cout << file.filename().string() << ": " << error.what() << "\n";
        }
    }
    std::cout << read << " of " << files.size() << " converted files read\n";
}

}  // namespace
}  // namespace quillary::slides::odp_evidence_test
