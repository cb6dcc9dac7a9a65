/*
 * Checks how readChart turns a graphicData node and the chart part behind it into a Chart, and
 * which warnings or errors odd input gives. Small string builders nest: points go into a series, a
 * series into a chart group, and groups and axes into a whole chart part. ChartDeck puts that part
 * in a deck under a slide relationship and reads it back through a matching frame. Warnings gather
 * in the reader, so a case builds its own reader, reads the chart first and then compares the
 * findings recorded for the chart part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_chart_reader_test {
namespace {

// The path the builder gives a deck's first chart. Findings are filtered by it, so it has to match
// the part that addChart really creates; the bar chart test checks that through chart->part.
const std::string kChartPart = "ppt/charts/chart1.xml";
// Says that advanced chart formatting and labels stay in the XML and that the caller must decide
// about display. The reader gives it once per chart group, even for a plain group, so it turns up
// in the expected findings of charts that have groups.
const std::string kAdvanced = "高度なchart書式・ラベルはXMLで保持します。表示は呼出側で判断してください";
const std::string kChartNamespace = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// beforePlotArea lands inside c:chart, where the title and legend go, while afterChart lands
// outside it as a sibling, where txPr and externalData go. The root declares the c, a and r
// prefixes, so callers can use them without declaring them again.
std::string chartSpace(const std::string& plotArea, const std::string& beforePlotArea = "",
                       const std::string& afterChart = "") {
    return "<c:chartSpace xmlns:c=\"" + kChartNamespace +
           "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><c:chart>" +
           beforePlotArea + "<c:plotArea><c:layout/>" + plotArea + "</c:plotArea></c:chart>" + afterChart +
           "</c:chartSpace>";
}

// The index fills c:idx, c:order and the literal title alike, so index 1 gives the title "Series
// 1". The points text goes into the cache as it is, so a caller that wants a c:ptCount must put it
// there.
std::string numberSeries(int index, const std::string& points, const std::string& formula = "Sheet1!$B$2:$B$4") {
    const std::string number = std::to_string(index);
    return "<c:ser><c:idx val=\"" + number + "\"/><c:order val=\"" + number + "\"/><c:tx><c:v>Series " + number +
           "</c:v></c:tx><c:val><c:numRef><c:f>" + formula + "</c:f><c:numCache><c:formatCode>General</c:formatCode>" +
           points + "</c:numCache></c:numRef></c:val></c:ser>";
}

// The index is text rather than a number so that tests can write broken ones such as "-1" or "x".
// Nothing is escaped, so the value must already be valid XML text.
std::string point(std::string_view index, std::string_view value) {
    return "<c:pt idx=\"" + std::string(index) + "\"><c:v>" + std::string(value) + "</c:v></c:pt>";
}

// The middle c:axId has no val on purpose: the reader must skip it, leaving the ids "10" and "20".
std::string barChart(const std::string& series, const std::string& grouping = "clustered") {
    return "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"" + grouping + "\"/>" + series +
           "<c:axId val=\"10\"/><c:axId/><c:axId val=\"20\"/></c:barChart>";
}

// A deck whose slide names one chart part; the chart read through the slide's frame.
struct ChartDeck {
    // Kept as a member because the reader is made from it after construction, and read() needs its
    // conformance to parse the frame in the same dialect.
    PPTXBuilder builder;
    std::string relationship;
    // The slide must exist before the chart, because addChart hangs the relationship on that slide
    // and returns its id.
    explicit ChartDeck(const std::string& chartPart, Conformance conformance = Conformance::transitional)
        : builder(conformance) {
        const int slide = builder.addSlide();
        relationship = builder.addChart(slide, chartPart);
    }
    // The frame is written afresh from the stored id instead of being taken from the slide part,
    // but the id is resolved in the slide's real relationships. So the lookup from frame to part
    // is exercised as in a deck.
    std::optional<Chart> read(const PPTXReader& reader) const {
        const MarkupNodePtr frame = fragment(chartFrame(2, relationship), builder.conformance());
        const MarkupNodePtr data = frame->childNamed("graphic")->childNamed("graphicData");
        return reader.readChart(data.get(), *reader.relationships(kSlidePart), kSlidePart);
    }
};

// Finding no chart is a normal answer, not an error: an empty optional and no warning.
TEST(PPTXChartReader, NoChartElementNoChart) {
    const auto reader = oneSlideReader();
    EXPECT_FALSE(reader.readChart(nullptr, RelationshipMap(), kSlidePart).has_value());
    // The chart element has the right local name but a foreign namespace. Its rId9 is not in the
    // empty map, so a reader that matched by name alone would fail on the reference instead of
    // returning nothing.
    const MarkupNodePtr data =
        fragment("<a:graphicData uri=\"x\"><a:tbl/><c:chart xmlns:c=\"urn:other\" r:id=\"rId9\"/></a:graphicData>");
    EXPECT_FALSE(reader.readChart(data.get(), RelationshipMap(), kSlidePart).has_value());
    EXPECT_TRUE(reader.warnings().warnings().empty());
}

TEST(PPTXChartReader, ReferenceErrors) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    const auto reader = readerFor(builder);
    const auto relationships = reader.relationships(kSlidePart);
    // The attributes are spliced into an otherwise valid c:chart, so the three cases differ only
    // in the r:id.
    auto read = [&](const std::string& attributes) {
        const MarkupNodePtr data = fragment("<a:graphicData><c:chart xmlns:c=\"" + kChartNamespace + "\" " +
                                            attributes + "/></a:graphicData>");
        return reader.readChart(data.get(), *relationships, kSlidePart);
    };
    // Without an r:id there is no id to report, so this case has a message of its own; the two
    // below name the id.
    EXPECT_EQ(failure([&] { read(""); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "chartのrelationshipがありません"));
    EXPECT_EQ(failure([&] { read("r:id=\"rId99\""); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "型または参照先が不正: rId99"));
    // This id exists but leads to an image. A relationship of the wrong type is refused with the
    // same message as an unknown id.
    EXPECT_EQ(failure([&] { read("r:id=\"" + image + "\""); }),
              SlideError::invalidRelationship(std::string(kSlidePart), "型または参照先が不正: " + image));
}

// A linked chart yields a Chart with the reference filled in and no groups or title, plus a
// warning that external charts are not fetched.
TEST(PPTXChartReader, AnExternalChartIsOnlyReferenced) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string id =
        builder.addRelationship(builder.slidePath(slide), "chart", "https://example.com/c.xml", true);
    const auto reader = readerFor(builder);
    const MarkupNodePtr data = fragment(chartFrame(2, id))->childNamed("graphic")->childNamed("graphicData");
    const auto chart = reader.readChart(data.get(), *reader.relationships(kSlidePart), kSlidePart);
    ASSERT_TRUE(chart.has_value());
    // The fields are the relationship id, the part path and the external target. An external chart
    // has no part path, and an embedded one has no target.
    EXPECT_EQ(chart->part, (PartReference{id, std::nullopt, "https://example.com/c.xml"}));
    EXPECT_TRUE(chart->groups.empty());
    EXPECT_FALSE(chart->title.has_value());
    // With no chart part to copy, the raw XML is the c:chart element of the frame; for an embedded
    // chart it is the part's c:chartSpace.
    EXPECT_TRUE(chart->rawXML.starts_with("<c:chart "));
    EXPECT_EQ(findings(reader), std::vector<Finding>{content("chart", "外部chartを取得しません", "CHT-001")});
    // No part was loaded, so nothing counts toward the shared part bytes.
    EXPECT_EQ(reader.sharedPartBytes(), 0);
}

// The full path for an ordinary chart: group, series, cached values, axes and raw XML, with the
// same result expected in both conformance classes.
TEST(PPTXChartReader, BarChartWithTwoSeries) {
    const std::string points = "<c:ptCount val=\"3\"/>" + point("0", "1.5") + point("1", "2") + point("2", "-3");
    // The two axes differ on purpose: delete is "off" on one and "1" on the other, and the value
    // axis has a numeric max beside a min of "x". This shows how each spelling is read.
    const std::string axes =
        "<c:catAx><c:axId val=\"10\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"off\"/>"
        "<c:axPos val=\"b\"/><c:crossAx val=\"20\"/></c:catAx><c:valAx><c:axId val=\"20\"/><c:scaling>"
        "<c:orientation val=\"maxMin\"/><c:max val=\"10\"/><c:min val=\"x\"/></c:scaling><c:delete val=\"1\"/>"
        "<c:axPos val=\"l\"/><c:numFmt formatCode=\"0%\" sourceLinked=\"1\"/><c:crossAx val=\"10\"/>"
        "<c:majorUnit val=\"2.5\"/></c:valAx>";
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        ChartDeck deck(
            chartSpace(barChart(numberSeries(0, points) + numberSeries(1, points, "Sheet1!$C$2:$C$4")) + axes, "",
                       "<c:txPr/>"),
            conformance);
        const auto reader = readerFor(deck.builder);
        const auto chart = deck.read(reader);
        ASSERT_TRUE(chart.has_value());
        EXPECT_EQ(chart->part, (PartReference{deck.relationship, kChartPart, std::nullopt}));
        ASSERT_EQ(chart->groups.size(), 1u);
        const ChartGroup& group = chart->groups[0];
        EXPECT_EQ(group.kind, "barChart");
        EXPECT_EQ(group.grouping, "clustered");
        EXPECT_EQ(group.orientation, "col");
        // Three c:axId elements went in, but the one without val leaves no entry, not even an
        // empty string.
        EXPECT_EQ(group.axisIDs, (std::vector<std::string>{"10", "20"}));
        ASSERT_EQ(group.series.size(), 2u);
        // The second series is checked because its index and formula differ from the first, so
        // mixed-up series would show.
        const ChartSeries& second = group.series[1];
        EXPECT_EQ(second.index, 1);
        EXPECT_EQ(second.order, 1);
        // A literal c:v under c:tx becomes the title. A title that refers to a cell goes to
        // titleData instead, as the pie chart test shows.
        EXPECT_EQ(second.title, "Series 1");
        EXPECT_FALSE(second.titleData.has_value());
        EXPECT_FALSE(second.categories.has_value());
        ASSERT_TRUE(second.values.has_value());
        EXPECT_EQ(second.values->source, ChartDataSource::numberCache);
        EXPECT_EQ(second.values->formula, "Sheet1!$C$2:$C$4");
        EXPECT_EQ(second.values->formatCode, "General");
        EXPECT_EQ(second.values->pointCount, 3);
        // Values stay text as written in the file, so "1.5" is not turned into a number and back.
        EXPECT_EQ(second.values->points, (std::vector<ChartPoint>{{0, "1.5"}, {1, "2"}, {2, "-3"}}));
        // The source writes c:val without attributes, so the space after the name matches only if
        // the kept text adds something there, as namespace declarations would be. The series and
        // group fragments below follow the same pattern.
        EXPECT_TRUE(second.values->rawXML.starts_with("<c:val "));
        EXPECT_TRUE(second.rawXML.starts_with("<c:ser "));
        EXPECT_TRUE(group.rawXML.starts_with("<c:barChart "));
        EXPECT_TRUE(chart->rawXML.starts_with("<c:chartSpace"));

        ASSERT_EQ(chart->axes.size(), 2u);
        EXPECT_EQ(chart->axes[0].kind, "catAx");
        EXPECT_EQ(chart->axes[0].id, "10");
        EXPECT_EQ(chart->axes[0].crossAxisID, "20");
        EXPECT_EQ(chart->axes[0].position, "b");
        // "off" reads as false and "1" as true, so both the word and the digit form of a boolean
        // are understood.
        EXPECT_EQ(chart->axes[0].isDeleted, false);
        EXPECT_EQ(chart->axes[1].isDeleted, true);
        EXPECT_EQ(chart->axes[1].maximum, 10);
        // The min of "x" is not a number and is left empty, while the max beside it is still read
        // as 10. No warning follows: the complete list of findings below has a single entry for
        // the group.
        EXPECT_FALSE(chart->axes[1].minimum.has_value());
        EXPECT_EQ(chart->axes[1].numberFormat, "0%");
        EXPECT_EQ(chart->axes[0].orientation, "minMax");
        EXPECT_EQ(chart->axes[1].orientation, "maxMin");
        EXPECT_FALSE(chart->axes[0].majorUnit.has_value());
        EXPECT_EQ(chart->axes[1].majorUnit, 2.5);
        // Without a c:title the title has no value, which differs from the empty string that an
        // empty c:title gives.
        EXPECT_FALSE(chart->title.has_value());
        EXPECT_FALSE(chart->externalData.has_value());
        EXPECT_EQ(findings(reader, kChartPart), std::vector<Finding>{formatting("barChart", kAdvanced, "CHT-001")});
    }
}

// Groups keep document order, and a kind whose display is unsupported is still returned, with a
// warning.
TEST(PPTXChartReader, GroupKindsAndGroupings) {
    ChartDeck deck(chartSpace("<c:doughnutChart><c:varyColors val=\"1\"/></c:doughnutChart>" + barChart("", "stacked") +
                              "<c:lineChart><c:grouping/></c:lineChart>"));
    const auto reader = readerFor(deck.builder);
    const auto chart = deck.read(reader);
    ASSERT_EQ(chart->groups.size(), 3u);
    EXPECT_EQ(chart->groups[0].kind, "doughnutChart");
    // A c:grouping without val counts as no grouping, not as an empty one.
    EXPECT_FALSE(chart->groups[2].grouping.has_value());
    // The bar chart has two notes, one for its stacked grouping and one for advanced formatting.
    // They share kind, element and code, so they merge into a count of 2 under the first message.
    // The two doughnut findings stay apart because one concerns content and the other formatting.
    EXPECT_EQ(findings(reader, kChartPart),
              (std::vector<Finding>{content("doughnutChart", "このchart種別の表示は未対応です", "CHT-001"),
                                    formatting("doughnutChart", kAdvanced, "CHT-001"),
                                    // Warnings that differ only in their message are counted together.
                                    formatting("barChart", "積上げ等のgroupingを保持します", "CHT-001", 2),
                                    formatting("lineChart", kAdvanced, "CHT-001")}));
}

// Draws the line between doubtful cache data, which is kept with a warning, and points without a
// usable index or value, which make the read fail.
TEST(PPTXChartReader, CachePoints) {
    auto values = [](const std::string& cache) {
        return chartSpace("<c:lineChart><c:ser><c:idx val=\"0\"/><c:val>" + cache + "</c:val></c:ser></c:lineChart>");
    };
    {
        // The count says 2, but there are three points and one has index 2, so one mismatch is
        // reported. "N/A" and "inf" both fail the number check, which gives that warning a count
        // of 2.
        ChartDeck deck(values("<c:numLit><c:ptCount val=\"2\"/>" + point("0", "1") + point("2", "N/A") +
                              point("1", "inf") + "</c:numLit>"));
        const auto reader = readerFor(deck.builder);
        const auto data = deck.read(reader)->groups[0].series[0].values;
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->source, ChartDataSource::numberLiteral);
        EXPECT_FALSE(data->formula.has_value());
        EXPECT_EQ(data->pointCount, 2);
        // Points keep their order in the file, here 0, 2, 1, and are not sorted by index. The
        // rejected values stay in place as text.
        EXPECT_EQ(data->points, (std::vector<ChartPoint>{{0, "1"}, {2, "N/A"}, {1, "inf"}}));
        EXPECT_EQ(findings(reader, kChartPart),
                  (std::vector<Finding>{content("pt", "不正なchart数値を字句のまま保持します", "CHT-004", 2),
                                        content("numLit", "chartのpointCountとindexが不整合です", "CHT-004"),
                                        formatting("lineChart", kAdvanced, "CHT-001")}));
    }
    {
        // Strings are not numbers to check; a negative count warns.
        ChartDeck deck(values("<c:strLit><c:ptCount val=\"-1\"/>" + point("0", "N/A") + "</c:strLit>"));
        const auto reader = readerFor(deck.builder);
        EXPECT_EQ(deck.read(reader)->groups[0].series[0].values->source, ChartDataSource::stringLiteral);
        EXPECT_EQ(countOf(reader, "strLit", "chartのpointCountとindexが不整合です"), 1);
        // "N/A" is fine in a string cache, so the number check must not run for strLit.
        EXPECT_EQ(countOf(reader, "pt", "不正なchart数値を字句のまま保持します"), 0);
    }
    const SlideError badPoint = SlideError::corruptedPackage("chartのcache pointが不正または重複しています");
    // In order: a repeated index, a point without a value, a negative index, an index that is not
    // a number, and a point without an index. All five end in the same error.
    for (const std::string& points :
         std::vector<std::string>{point("0", "1") + point("0", "2"), "<c:pt idx=\"0\"/>", point("-1", "1"),
                                  point("x", "1"), "<c:pt><c:v>1</c:v></c:pt>"}) {
        ChartDeck deck(values("<c:numRef><c:f>A1</c:f><c:numCache>" + points + "</c:numCache></c:numRef>"));
        const auto reader = readerFor(deck.builder);
        EXPECT_EQ(failure([&] { deck.read(reader); }), badPoint) << points;
    }
}

// Covers what remains when cached points are absent or cannot be flattened into one list.
TEST(PPTXChartReader, DataWithoutCacheAndMultiLevelCategories) {
    ChartDeck deck(chartSpace(
        "<c:pieChart><c:ser><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/>" +
        point("0", "Sales") +
        "</c:strCache></c:strRef></c:tx><c:cat><c:multiLvlStrRef><c:f>Sheet1!$A$2:$B$3</c:f><c:multiLvlStrCache>"
        "<c:ptCount val=\"2\"/><c:lvl>" +
        point("0", "a") +
        "</c:lvl></c:multiLvlStrCache></c:multiLvlStrRef></c:cat><c:val><c:numRef><c:f>Sheet1!$C$2:$C$3</c:f>"
        "</c:numRef></c:val></c:ser><c:ser><c:val><c:extLst/></c:val></c:ser></c:pieChart>"));
    const auto reader = readerFor(deck.builder);
    const auto chart = deck.read(reader);
    const ChartSeries& first = chart->groups[0].series[0];
    // The title comes from a cell reference, so title stays empty and the cached text "Sales" is
    // found in titleData.
    EXPECT_FALSE(first.title.has_value());
    ASSERT_TRUE(first.titleData.has_value());
    EXPECT_EQ(first.titleData->source, ChartDataSource::stringCache);
    EXPECT_EQ(first.titleData->points, (std::vector<ChartPoint>{{0, "Sales"}}));
    ASSERT_TRUE(first.categories.has_value());
    // The source records that the categories are multi-level, but the points stay empty although a
    // level holds "a"; the levels remain in the XML.
    EXPECT_EQ(first.categories->source, ChartDataSource::multiLevelStringCache);
    EXPECT_TRUE(first.categories->points.empty());
    ASSERT_TRUE(first.values.has_value());
    // A formula without a cache gives numberReference instead of numberCache. The formula
    // survives, and the missing count stays empty rather than becoming 0.
    EXPECT_EQ(first.values->source, ChartDataSource::numberReference);
    EXPECT_EQ(first.values->formula, "Sheet1!$C$2:$C$3");
    EXPECT_FALSE(first.values->pointCount.has_value());
    EXPECT_TRUE(first.values->points.empty());
    // No reference and no cache: nothing at all.
    EXPECT_FALSE(chart->groups[0].series[1].values.has_value());
    // The second series has no c:idx, and its index is left empty rather than derived from its
    // position.
    EXPECT_FALSE(chart->groups[0].series[1].index.has_value());
    // The count of 2 for "val" comes from both series: the first has a formula but no cache, the
    // second has neither.
    EXPECT_EQ(findings(reader, kChartPart),
              (std::vector<Finding>{content("multiLvlStrCache", "多段カテゴリはXMLで保持します", "CHT-004"),
                                    content("val", "chartのキャッシュが欠落または未対応です", "CHT-004", 2),
                                    formatting("pieChart", kAdvanced, "CHT-001")}));
}

TEST(PPTXChartReader, TitleLegendLogAxisAndWorkbook) {
    // The title is split over two runs. Their texts are joined without a separator, so "Sales "
    // and "2024" give "Sales 2024".
    const std::string title =
        "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>Sales </a:t></a:r><a:r><a:t>2024</a:t></a:r></a:p>"
        "</c:rich></c:tx></c:title>";
    const std::string axis =
        "<c:valAx><c:axId val=\"1\"/><c:scaling><c:logBase val=\"10\"/></c:scaling><c:axPos val=\"l\"/></c:valAx>";
    {
        // Built by hand instead of with ChartDeck because the chart part needs a workbook
        // relationship of its own before the reader is made.
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        const std::string chartSpaceText =
            chartSpace(axis, title, "<c:externalData r:id=\"rId1\"><c:autoUpdate val=\"0\"/></c:externalData>");
        const std::string id = builder.addChart(slide, chartSpaceText);
        // These three bytes are no real workbook, so the read succeeds only if the reader does not
        // try to open it.
        builder.setPart("ppt/embeddings/Workbook1.xlsx", Bytes{1, 2, 3});
        // The target is relative to ppt/charts, so "../embeddings" resolves to ppt/embeddings. The
        // chart XML already names rId1, so this must be the first relationship of the chart part.
        builder.addRelationship(kChartPart, "package", "../embeddings/Workbook1.xlsx");
        const auto reader = readerFor(builder);
        const MarkupNodePtr data = fragment(chartFrame(2, id))->childNamed("graphic")->childNamed("graphicData");
        const auto chart = reader.readChart(data.get(), *reader.relationships(kSlidePart), kSlidePart);
        EXPECT_EQ(chart->title, "Sales 2024");
        EXPECT_FALSE(chart->legendPosition.has_value());
        // An axis is read even though the plot area has no chart group. With no group, the
        // advanced formatting note is missing from the findings below.
        ASSERT_EQ(chart->axes.size(), 1u);
        EXPECT_EQ(chart->axes[0].logarithmicBase, 10);
        EXPECT_EQ(chart->externalData, (PartReference{"rId1", "ppt/embeddings/Workbook1.xlsx", std::nullopt}));
        EXPECT_EQ(findings(reader, kChartPart),
                  (std::vector<Finding>{formatting("valAx", "log軸を保持します。表示の評価は未対応です", "CHT-001"),
                                        content("externalData", "外部・埋込workbookは再計算しません", "CHT-004")}));
    }
    {
        // The chart part has no relationship rId7. The error names the chart part, not the slide,
        // because the workbook id belongs to the chart's own relationships.
        ChartDeck deck(
            chartSpace("", "<c:title><c:overlay val=\"0\"/></c:title><c:legend><c:legendPos val=\"r\"/></c:legend>",
                       "<c:externalData r:id=\"rId7\"/>"));
        // The legend sits after the plot area in real charts; it is looked up by name.
        const auto reader = readerFor(deck.builder);
        EXPECT_EQ(failure([&] { deck.read(reader); }),
                  SlideError::invalidRelationship(kChartPart, "型または参照先が不正: rId7"));
    }
    {
        ChartDeck deck(chartSpace("", "<c:title/><c:legend><c:legendPos val=\"r\"/></c:legend>"));
        const auto reader = readerFor(deck.builder);
        const auto chart = deck.read(reader);
        // A c:title without text gives an empty string, so callers can tell it from a chart
        // without a title.
        EXPECT_EQ(chart->title, "");
        EXPECT_EQ(chart->legendPosition, "r");
    }
}

// Three kinds of damage, each with its own error: a wrong root, a missing plot area and a missing
// part.
TEST(PPTXChartReader, BrokenChartParts) {
    {
        // The local names are all right and only the namespace is wrong, so the root's namespace
        // decides whether the part is a chart.
        ChartDeck deck("<c:chartSpace xmlns:c=\"urn:not-a-chart\"><c:chart><c:plotArea/></c:chart></c:chartSpace>");
        const auto reader = readerFor(deck.builder);
        EXPECT_EQ(failure([&] { deck.read(reader); }), SlideError::corruptedPackage("不正なchart: " + kChartPart));
    }
    {
        // The chart's elements are looked up in the root's namespace only.
        ChartDeck deck("<c:chartSpace xmlns:c=\"" + kChartNamespace +
                       "\"><c:chart><x:plotArea xmlns:x=\"http://purl.oclc.org/ooxml/drawingml/chart\"/></c:chart>"
                       "</c:chartSpace>");
        const auto reader = readerFor(deck.builder);
        // The plotArea is in the strict namespace under a transitional root. It is not found, so
        // mixing the two dialects in one part counts as having no plot area.
        EXPECT_EQ(failure([&] { deck.read(reader); }), SlideError::corruptedPackage("chartのplotAreaがありません"));
    }
    {
        PPTXBuilder builder;
        const int slide = builder.addSlide();
        const std::string id = builder.addChart(slide);
        // Removing the part after addChart leaves the slide's relationship pointing at nothing,
        // which is the state under test.
        builder.removePart(kChartPart);
        const auto reader = readerFor(builder);
        const MarkupNodePtr data = fragment(chartFrame(2, id))->childNamed("graphic")->childNamed("graphicData");
        // Only the kind of error is compared. The reader itself was built without complaint, so
        // the gap comes to light when the chart is asked for.
        EXPECT_EQ(failure([&] { reader.readChart(data.get(), *reader.relationships(kSlidePart), kSlidePart); }).kind(),
                  SlideError::Kind::missingPart);
    }
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_chart_reader_test
