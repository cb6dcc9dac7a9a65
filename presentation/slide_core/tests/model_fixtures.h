/*
 * Builds slide values by composition: small builders return styles, a text shape, a table and
 * chart data, and richSlide assembles them with further records into one slide. The builders keep
 * no shared state and return by value, so two calls give equal but independent results. Optional
 * fields appear both set and unset. The tests reach into the slide by position, so the order of
 * elements, rows, runs and points is part of what callers depend on.
 */
#pragma once

// Model values for the model's tests: a deck that uses every element kind and most records.

#include <string>
#include <vector>

#include "presentation/slide_core/model/model_slide.h"

namespace quillary::slides::fixture {

inline TextStyle boldStyle() {
    TextStyle style;
    style.font.family = "Noto Sans";
    style.font.size = 18;
    style.font.eastAsianFamily = "Noto Sans CJK JP";
    style.bold = true;
    // A default TextStyle writes no underline key, so false here is a third state beside true and
    // unset, and it must come back as false.
    style.underline = false;
    style.color = Color::value(ColorValue{ColorBase::scheme("accent2"),
                                          {ColorTransform{"lumMod", "75000", "http://schemas.openxmlformats.org/drawingml/2006/main"},
                                           ColorTransform{"alpha", std::nullopt, "urn:x"}}});
    style.language = "ja-JP";
    return style;
}

inline ParagraphStyle bulletStyle(Bullet bullet) {
    ParagraphStyle style;
    style.bullet = std::move(bullet);
    return style;
}

// The text serves twice, as the body and in the name, so it is not moved as the id is; "Step 1"
// gives the name "Text Step 1".
inline Element textShape(std::string id, std::string text) {
    Element element(std::move(id), "Text " + text, ElementKind::shape, Rect{10, 20, 300, 40}, ShapeGeometry("rect"));
    element.text = TextBody::fromText(text, TextStyle{});
    element.isTextBox = true;
    return element;
}

// The first cell spans two columns, and b stands in the slot it covers as a merge continuation, so
// both rows still hold two cells to match the two column widths.
inline Table smallTable() {
    Table table;
    table.columnWidths = {100, 120.5};
    table.rowHeights = {30, 30};
    TableCell a = TableCell::fromText("a", boldStyle(), Fill::solid(Color::rgb("FFFFFF")), Stroke{}, Insets{1, 7.2, 3.6, 7.2},
                                      1, 2, false);
    a.borders = std::vector<TableCellBorder>{
        TableCellBorder{TableCellBorderEdge::left, Stroke{Color::rgb("000000"), 0.75, StrokeDash::sysDash,
                                                          Arrowhead::none, Arrowhead::none},
                        false, "<a:lnL/>"},
        TableCellBorder{TableCellBorderEdge::bottomLeftToTopRight, std::nullopt, true, "<a:lnBlToTr/>"},
    };
    TableCell b = TableCell::fromText("", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, true);
    TableCell c = TableCell::fromText("c\nd", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false);
    // The typed value and the formula are stored beside the shown text and need not agree with it.
    // A test changes this currency at rows[1][0], so c must stay first in the second row.
    c.value = TableCellValue{"currency", "12.5", "JPY"};
    c.formula = "of:=[.A1]*2";
    TableCell d = TableCell::fromText("", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false);
    table.rows = {{a, b}, {c, d}};
    table.styleID = "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";
    return table;
}

// Points hold their numbers as text, so "-2e3" keeps its spelling and differs from "-2000"
// although both mean the same number. The count of 2 matches the two points and the two cells of
// the range.
inline ChartData numberData() {
    return ChartData{ChartDataSource::numberCache, "Sheet1!$B$2:$B$3", 2, "General",
                     {ChartPoint{0, "1.5"}, ChartPoint{1, "-2e3"}}, "<c:val/>"};
}

inline Chart barChart() {
    ChartSeries series{0, 0, std::nullopt,
                       ChartData{ChartDataSource::stringCache, "Sheet1!$B$1", 1, std::nullopt, {ChartPoint{0, "売上"}}, "<c:tx/>"},
                       ChartData{ChartDataSource::multiLevelStringReference, "Sheet1!$A$2:$B$3", std::nullopt,
                                 std::nullopt, {}, "<c:cat/>"},
                       numberData(),
                       Fill::gradient(GradientFill{{GradientStop{0, Color::rgb("FF0000")}, GradientStop{1, Color::theme("accent1")}},
                                                   90, true, std::nullopt, "none", true, "<a:gradFill/>"}),
                       Stroke{Color::theme("tx1"), 2, StrokeDash::lgDashDotDot, Arrowhead::triangle, Arrowhead::oval},
                       "<c:ser/>"};
    ChartGroup group{"barChart", "clustered", "col", {series}, {"111", "222"}, "<c:barChart/>"};
    // The axes refer to each other by id, 111 to 222 and back, and the group lists both ids, so
    // change them together. Optional fields that are unset here are set on the value axis below,
    // and the reverse.
    ChartAxis category{"catAx",      "111",        "222", "b",          std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, false, "<c:catAx/>", "maxMin",     std::nullopt};
    ChartAxis values{"valAx", "222", "111", "l", 0, 100, 10, "0.0%", std::nullopt, "<c:valAx/>", std::nullopt, 20};
    return Chart{PartReference{"rId2", "ppt/charts/chart1.xml", std::nullopt},
                 {group},
                 {category, values},
                 "四半期",
                 "r",
                 PartReference{"rId1", std::nullopt, "https://example.com/book.xlsx"},
                 "<c:chartSpace/>"};
}

// Fills the slide's own records first, then builds the elements as locals and copies them in at
// the end. The slide link in the title names slide 257, which the round-trip test places after
// this one.
inline Slide richSlide() {
    Slide slide("256", "Title slide", {});
    slide.isHidden = true;
    slide.background = Fill::picture(PictureFill{"ppt/slides/slide1.xml", PartReference{"rId7", "ppt/media/image2.png", std::nullopt},
                                                 ImageCrop{}, true, false, "<a:blipFill/>"});
    slide.notes = TextBody::fromText("Speaker notes", TextStyle{});
    slide.layoutPath = "ppt/slideLayouts/slideLayout1.xml";
    slide.showMasterShapes = false;
    slide.colorMapOverride = std::map<std::string, std::string>{{"bg1", "lt1"}, {"tx1", "dk1"}};
    slide.usesMasterColorMapping = false;
    slide.backgroundReference = StyleReference{1001, Color::value(ColorValue{ColorBase::preset("black"), {}})};
    slide.themeOverridePath = "ppt/theme/themeOverride1.xml";
    slide.transition = SlideTransition{"fade", "http://schemas.openxmlformats.org/presentationml/2006/main", "med", true,
                                       3000, 700, "<p:transition/>"};
    // The leaf is built first because the root takes a copy of it. Its spid of 4 is the id of the
    // picture element below and is repeated in the list given to SlideTiming.
    TimingNode leaf{"spTgt", "urn:p", {{"spid", "4"}}, std::nullopt, {}};
    TimingNode root{"timing", "urn:p", {}, "text", {leaf}};
    slide.timing = SlideTiming{root, {"4"}, "<p:timing/>"};
    slide.comments = std::vector<SlideComment>{SlideComment{"1", "0", "Aiko", "A", "2024-03-05T14:07:09.000", 12.5, 8,
                                                            "Check this", "ppt/comments/comment1.xml", "<p:cm/>"}};
    slide.nativeFeatures = std::vector<NativeFeatureDescriptor>{
        NativeFeatureDescriptor{"ppt/slides/slide1.xml", "extLst", "urn:p", "<p:extLst/>",
                                {PartReference{"rId3", std::nullopt, std::nullopt}, PartReference{"rId4", "ppt/media/media1.mp4", std::nullopt}}}};

    // A shape with rich text.
    Element title = textShape("2", "");
    // textShape supplies the frame, geometry and text box flag; its plain body is discarded here
    // so the paragraphs can be built by hand.
    title.text = TextBody{};
    Paragraph first = Paragraph::fromText("Hello", boldStyle(), ParagraphStyle{});
    first.runs.push_back(TextRun{" ", TextStyle{}, Link::external("https://example.com"), std::nullopt});
    first.runs.push_back(TextRun{"3", TextStyle{}, Link::slide("257"),
                                 TextField{"{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}", "slidenum", "3",
                                           TextStyleLevel{ParagraphStyle{}, TextStyle{}}}});
    first.style = ParagraphStyle{TextAlignment::justified, 1, 18, -18, 6, 0, 1.2, Bullet::numbered("arabicPeriod", 3),
                                 TextSpacing::percentage(0.9), TextSpacing::points(12), std::nullopt};
    first.endTextStyle.italic = true;
    title.text->paragraphs = {first, Paragraph::fromText("", TextStyle{}, ParagraphStyle{})};
    title.text->insets = Insets{3.6, 7.2, 3.6, 7.2};
    title.text->verticalAlignment = VerticalAlignment::center;
    title.text->wrap = false;
    TextListStyle list;
    list.defaultStyle = TextStyleLevel{ParagraphStyle{}, boldStyle()};
    // Levels 0 and 8 are set with a gap between them, so the level number has to travel with each
    // entry and cannot be inferred from position.
    list.levels[0] = TextStyleLevel{bulletStyle(Bullet::character("•")), TextStyle{}};
    list.levels[8] = TextStyleLevel{bulletStyle(Bullet::none()), TextStyle{}};
    title.text->listStyle = list;
    title.placeholder = Placeholder{"title", 0};
    title.rotation = 12.5;
    title.flipHorizontal = true;
    title.fill = Fill::pattern(PatternFill{"pct5", Color::rgb("112233"),
                                           Color::value(ColorValue{ColorBase::system("windowText", "000000"), {}}),
                                           "<a:pattFill/>"});
    // A default stroke is a real line, theme colour tx1 with width 1, and is not the same as no
    // stroke.
    title.stroke = Stroke{};
    title.effects = ElementEffects{
        std::vector<VisualEffect>{VisualEffect::outerShadow(OuterShadow{4, 3, 45, 1, 1, 0, 0, "bl", false,
                                                                        Color::value(ColorValue{ColorBase::hsl(120, 0.5, 0.25), {}})}),
                                  VisualEffect::unsupported("glow", "<a:glow/>")},
        StyleReference{2, Color::theme("accent1")}};

    Element connector("3", "Connector", ElementKind::connector, Rect{0, 0, 50, 0}, ShapeGeometry("straightConnector1"));
    connector.stroke = Stroke{Color::value(ColorValue{ColorBase::scRGB(0.1, 0.2, 0.3), {}}), 1.5, StrokeDash::dashDot,
                              Arrowhead::stealth, Arrowhead::arrow};
    connector.flipVertical = true;

    Element picture("4", "Picture", ElementKind::image, Rect{1, 2, 3, 4});
    // The zero byte in the middle would cut the data short if it were handled as a C string, and
    // 255 is outside ASCII.
    picture.image = Image::fromData(Bytes{0x89, 'P', 'N', 'G', 0, 255}, "image/png", "A logo");
    picture.image->crop = ImageCrop{0.1, std::nullopt, std::nullopt, -0.05};
    picture.media = std::vector<MediaReference>{
        MediaReference{MediaReferenceKind::video, PartReference{"rId5", "ppt/media/media1.mp4", std::nullopt}, "video/mp4", "<a:videoFile/>"}};

    Element table("5", "Table", ElementKind::table, Rect{0, 100, 220.5, 60});
    table.table = smallTable();

    Element freeform("6", "Freeform", ElementKind::shape, Rect{5, 5, 10, 10});
    freeform.customGeometry = CustomGeometry{
        {GeometryPath{100, 100, "norm", true, false,
                      {PathCommand::move({"0", "0"}), PathCommand::line({"w", "0"}),
                       PathCommand::quadratic({"w", "h"}, {"0", "h"}),
                       PathCommand::cubic({"1", "2"}, {"3", "4"}, {"5", "6"}),
                       PathCommand::arc("wd2", "hd2", "0", "5400000"), PathCommand::close(),
                       PathCommand::unsupported("<a:foo/>")}}},
        {GeometryGuide{"g0", "*/ w 1 2"}},
        {GeometryGuide{"adj", "val 50000"}},
        "<a:custGeom/>"};

    // The element stays opaque and keeps its raw XML while the chart record sits beside it, so the
    // chart adds no element kind of its own. The diagram below follows the same pattern.
    Element chart("7", "Chart", ElementKind::opaque, Rect{0, 0, 400, 300});
    chart.chart = barChart();
    chart.rawXML = "<p:graphicFrame/>";

    Element diagram("8", "Diagram", ElementKind::opaque, Rect{0, 0, 400, 300});
    Diagram model;
    model.data = PartReference{"rId10", "ppt/diagrams/data1.xml", std::nullopt};
    model.layout = PartReference{"rId11", std::nullopt, std::nullopt};
    model.drawing = PartReference{"rId14", "ppt/diagrams/drawing1.xml", std::nullopt};
    model.drawingFrame = Rect{0, 0, 400, 300};
    model.drawingChildFrame = Rect{0, 0, 800, 600};
    model.elements = {textShape("d1", "Step 1")};
    model.dataTexts = {"Step 1", "Step 2"};
    model.dataXML = "<dgm:dataModel/>";
    diagram.diagram = model;
    diagram.rawXML = "<p:graphicFrame/>";

    Element group("9", "Group", ElementKind::group, Rect{0, 0, 100, 100});
    group.childFrame = Rect{0, 0, 200, 200};
    group.children = {textShape("10", "inner"), Element("11", "", ElementKind::opaque)};
    group.children[1].rawXML = "<mc:AlternateContent/>";
    // An empty list, not an absent one; the two must stay distinct after decoding.
    group.children[1].nativeFeatures = std::vector<NativeFeatureDescriptor>{};

    // Positions matter to the tests: 0 is the title, 3 the table, 5 the chart and 6 the diagram.
    // The vector holds copies, so later changes to the locals would be lost; append new elements
    // at the end.
    slide.elements = {title, connector, picture, table, freeform, chart, diagram, group};
    return slide;
}

}  // namespace quillary::slides::fixture
