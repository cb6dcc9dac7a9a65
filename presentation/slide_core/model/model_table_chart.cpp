#include "presentation/slide_core/model/model_table_chart.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/model/model_slide.h"

namespace quillary::slides {

namespace {

constexpr detail::RawNames<TableCellBorderEdge, 6> edgeNames{{
    {TableCellBorderEdge::left, "left"},
    {TableCellBorderEdge::right, "right"},
    {TableCellBorderEdge::top, "top"},
    {TableCellBorderEdge::bottom, "bottom"},
    {TableCellBorderEdge::topLeftToBottomRight, "topLeftToBottomRight"},
    {TableCellBorderEdge::bottomLeftToTopRight, "bottomLeftToTopRight"},
}};

constexpr detail::RawNames<ChartDataSource, 8> chartDataSourceNames{{
    {ChartDataSource::stringCache, "stringCache"},
    {ChartDataSource::numberCache, "numberCache"},
    {ChartDataSource::stringLiteral, "stringLiteral"},
    {ChartDataSource::numberLiteral, "numberLiteral"},
    {ChartDataSource::multiLevelStringCache, "multiLevelStringCache"},
    {ChartDataSource::stringReference, "stringReference"},
    {ChartDataSource::numberReference, "numberReference"},
    {ChartDataSource::multiLevelStringReference, "multiLevelStringReference"},
}};

constexpr detail::RawNames<MediaReferenceKind, 3> mediaKindNames{{
    {MediaReferenceKind::audio, "audio"},
    {MediaReferenceKind::video, "video"},
    {MediaReferenceKind::media, "media"},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: optional sign, digits with an optional fraction (or a fraction alone), an
// optional exponent. No blanks, no hexadecimal, no "inf" or "nan" (those are never finite).
bool isDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole == 0 && fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::optional<double> finiteDouble(std::string_view text) {
    if (!isDecimalNumber(text)) return std::nullopt;
    std::string copy(text);  // strtod needs a terminated string
    double value = strtod_l(copy.c_str(), nullptr, cLocale());
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string_view rawValue(TableCellBorderEdge edge) { return detail::rawName(edgeNames, edge); }
std::optional<TableCellBorderEdge> tableCellBorderEdgeFromRawValue(std::string_view raw) {
    return detail::fromRawName(edgeNames, raw);
}
std::string_view rawValue(ChartDataSource source) { return detail::rawName(chartDataSourceNames, source); }
std::optional<ChartDataSource> chartDataSourceFromRawValue(std::string_view raw) {
    return detail::fromRawName(chartDataSourceNames, raw);
}
std::string_view rawValue(MediaReferenceKind kind) { return detail::rawName(mediaKindNames, kind); }
std::optional<MediaReferenceKind> mediaReferenceKindFromRawValue(std::string_view raw) {
    return detail::fromRawName(mediaKindNames, raw);
}

std::optional<double> TableCellValue::numericValue() const {
    if (type != "float" && type != "percentage" && type != "currency") return std::nullopt;
    if (!lexicalValue) return std::nullopt;
    return finiteDouble(*lexicalValue);
}

std::optional<bool> TableCellValue::booleanValue() const {
    if (type != "boolean" || !lexicalValue) return std::nullopt;
    if (*lexicalValue == "true" || *lexicalValue == "1") return true;
    if (*lexicalValue == "false" || *lexicalValue == "0") return false;
    return std::nullopt;
}

TableCell TableCell::fromText(std::string_view text, const TextStyle& runStyle, std::optional<Fill> fill,
                              std::optional<Stroke> border, std::optional<Insets> insets, std::int64_t rowSpan,
                              std::int64_t columnSpan, bool isMergeContinuation) {
    TableCell cell;
    std::size_t start = 0;
    while (true) {
        std::size_t newline = text.find('\n', start);
        std::string_view line = text.substr(start, newline == std::string_view::npos ? text.npos : newline - start);
        cell.text.paragraphs.push_back(Paragraph::fromText(std::string(line), runStyle, ParagraphStyle{}));
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    cell.fill = std::move(fill);
    cell.border = std::move(border);
    cell.insets = insets;
    cell.rowSpan = rowSpan;
    cell.columnSpan = columnSpan;
    cell.isMergeContinuation = isMergeContinuation;
    return cell;
}

std::string Table::plainText() const {
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += '\n';
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c > 0) text += '\t';
            text += rows[r][c].text.plainText();
        }
    }
    return text;
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

// ---- Tables ---------------------------------------------------------------------------------

TableCellBorderEdge Codec<TableCellBorderEdge>::decode(const Json& value) {
    return slides::detail::decodeRawName(edgeNames, value, "Edge");
}
Json Codec<TableCellBorderEdge>::encode(const TableCellBorderEdge& value) {
    return slides::detail::encodeRawName(edgeNames, value);
}

TableCellBorder Codec<TableCellBorder>::decode(const Json& value) {
    TableCellBorder border;
    border.edge = required<TableCellBorderEdge>(value, "edge");
    border.stroke = optional<Stroke>(value, "stroke");
    border.isExplicitlyNone = required<bool>(value, "isExplicitlyNone");
    border.rawXML = required<std::string>(value, "rawXML");
    return border;
}

Json Codec<TableCellBorder>::encode(const TableCellBorder& value) {
    Json object = Json::object();
    object["edge"] = json::encode(value.edge);
    putOptional(object, "stroke", value.stroke);
    object["isExplicitlyNone"] = value.isExplicitlyNone;
    object["rawXML"] = value.rawXML;
    return object;
}

TableCellValue Codec<TableCellValue>::decode(const Json& value) {
    TableCellValue cellValue;
    cellValue.type = required<std::string>(value, "type");
    cellValue.lexicalValue = optional<std::string>(value, "lexicalValue");
    cellValue.currency = optional<std::string>(value, "currency");
    return cellValue;
}

Json Codec<TableCellValue>::encode(const TableCellValue& value) {
    Json object = Json::object();
    object["type"] = value.type;
    putOptional(object, "lexicalValue", value.lexicalValue);
    putOptional(object, "currency", value.currency);
    return object;
}

TableCell Codec<TableCell>::decode(const Json& value) {
    TableCell cell;
    cell.borders = optional<std::vector<TableCellBorder>>(value, "borders");
    cell.value = optional<TableCellValue>(value, "value");
    cell.formula = optional<std::string>(value, "formula");
    cell.text = required<TextBody>(value, "text");
    cell.fill = optional<Fill>(value, "fill");
    cell.border = optional<Stroke>(value, "border");
    cell.insets = optional<Insets>(value, "insets");
    cell.rowSpan = required<std::int64_t>(value, "rowSpan");
    cell.columnSpan = required<std::int64_t>(value, "columnSpan");
    cell.isMergeContinuation = required<bool>(value, "isMergeContinuation");
    return cell;
}

Json Codec<TableCell>::encode(const TableCell& value) {
    Json object = Json::object();
    putOptional(object, "borders", value.borders);
    putOptional(object, "value", value.value);
    putOptional(object, "formula", value.formula);
    object["text"] = json::encode(value.text);
    putOptional(object, "fill", value.fill);
    putOptional(object, "border", value.border);
    putOptional(object, "insets", value.insets);
    object["rowSpan"] = value.rowSpan;
    object["columnSpan"] = value.columnSpan;
    object["isMergeContinuation"] = value.isMergeContinuation;
    return object;
}

Table Codec<Table>::decode(const Json& value) {
    Table table;
    table.columnWidths = required<std::vector<double>>(value, "columnWidths");
    table.rowHeights = required<std::vector<double>>(value, "rowHeights");
    table.rows = required<std::vector<std::vector<TableCell>>>(value, "rows");
    table.styleID = optional<std::string>(value, "styleID");
    return table;
}

Json Codec<Table>::encode(const Table& value) {
    Json object = Json::object();
    object["columnWidths"] = json::encode(value.columnWidths);
    object["rowHeights"] = json::encode(value.rowHeights);
    object["rows"] = json::encode(value.rows);
    putOptional(object, "styleID", value.styleID);
    return object;
}

// ---- Charts ---------------------------------------------------------------------------------

ChartPoint Codec<ChartPoint>::decode(const Json& value) {
    return ChartPoint{required<std::int64_t>(value, "index"), required<std::string>(value, "text")};
}

Json Codec<ChartPoint>::encode(const ChartPoint& value) {
    Json object = Json::object();
    object["index"] = value.index;
    object["text"] = value.text;
    return object;
}

ChartDataSource Codec<ChartDataSource>::decode(const Json& value) {
    return slides::detail::decodeRawName(chartDataSourceNames, value, "Source");
}
Json Codec<ChartDataSource>::encode(const ChartDataSource& value) {
    return slides::detail::encodeRawName(chartDataSourceNames, value);
}

ChartData Codec<ChartData>::decode(const Json& value) {
    ChartData data;
    data.source = required<ChartDataSource>(value, "source");
    data.formula = optional<std::string>(value, "formula");
    data.pointCount = optional<std::int64_t>(value, "pointCount");
    data.formatCode = optional<std::string>(value, "formatCode");
    data.points = required<std::vector<ChartPoint>>(value, "points");
    data.rawXML = required<std::string>(value, "rawXML");
    return data;
}

Json Codec<ChartData>::encode(const ChartData& value) {
    Json object = Json::object();
    object["source"] = json::encode(value.source);
    putOptional(object, "formula", value.formula);
    putOptional(object, "pointCount", value.pointCount);
    putOptional(object, "formatCode", value.formatCode);
    object["points"] = json::encode(value.points);
    object["rawXML"] = value.rawXML;
    return object;
}

ChartSeries Codec<ChartSeries>::decode(const Json& value) {
    ChartSeries series;
    series.index = optional<std::int64_t>(value, "index");
    series.order = optional<std::int64_t>(value, "order");
    series.title = optional<std::string>(value, "title");
    series.titleData = optional<ChartData>(value, "titleData");
    series.categories = optional<ChartData>(value, "categories");
    series.values = optional<ChartData>(value, "values");
    series.fill = optional<Fill>(value, "fill");
    series.stroke = optional<Stroke>(value, "stroke");
    series.rawXML = required<std::string>(value, "rawXML");
    return series;
}

Json Codec<ChartSeries>::encode(const ChartSeries& value) {
    Json object = Json::object();
    putOptional(object, "index", value.index);
    putOptional(object, "order", value.order);
    putOptional(object, "title", value.title);
    putOptional(object, "titleData", value.titleData);
    putOptional(object, "categories", value.categories);
    putOptional(object, "values", value.values);
    putOptional(object, "fill", value.fill);
    putOptional(object, "stroke", value.stroke);
    object["rawXML"] = value.rawXML;
    return object;
}

ChartGroup Codec<ChartGroup>::decode(const Json& value) {
    ChartGroup group;
    group.kind = required<std::string>(value, "kind");
    group.grouping = optional<std::string>(value, "grouping");
    group.orientation = optional<std::string>(value, "orientation");
    group.series = required<std::vector<ChartSeries>>(value, "series");
    group.axisIDs = required<std::vector<std::string>>(value, "axisIDs");
    group.rawXML = required<std::string>(value, "rawXML");
    return group;
}

Json Codec<ChartGroup>::encode(const ChartGroup& value) {
    Json object = Json::object();
    object["kind"] = value.kind;
    putOptional(object, "grouping", value.grouping);
    putOptional(object, "orientation", value.orientation);
    object["series"] = json::encode(value.series);
    object["axisIDs"] = json::encode(value.axisIDs);
    object["rawXML"] = value.rawXML;
    return object;
}

ChartAxis Codec<ChartAxis>::decode(const Json& value) {
    ChartAxis axis;
    axis.kind = required<std::string>(value, "kind");
    axis.id = optional<std::string>(value, "id");
    axis.crossAxisID = optional<std::string>(value, "crossAxisID");
    axis.position = optional<std::string>(value, "position");
    axis.minimum = optional<double>(value, "minimum");
    axis.maximum = optional<double>(value, "maximum");
    axis.logarithmicBase = optional<double>(value, "logarithmicBase");
    axis.numberFormat = optional<std::string>(value, "numberFormat");
    axis.isDeleted = optional<bool>(value, "isDeleted");
    axis.rawXML = required<std::string>(value, "rawXML");
    return axis;
}

Json Codec<ChartAxis>::encode(const ChartAxis& value) {
    Json object = Json::object();
    object["kind"] = value.kind;
    putOptional(object, "id", value.id);
    putOptional(object, "crossAxisID", value.crossAxisID);
    putOptional(object, "position", value.position);
    putOptional(object, "minimum", value.minimum);
    putOptional(object, "maximum", value.maximum);
    putOptional(object, "logarithmicBase", value.logarithmicBase);
    putOptional(object, "numberFormat", value.numberFormat);
    putOptional(object, "isDeleted", value.isDeleted);
    object["rawXML"] = value.rawXML;
    return object;
}

Chart Codec<Chart>::decode(const Json& value) {
    Chart chart;
    chart.part = required<PartReference>(value, "part");
    chart.groups = required<std::vector<ChartGroup>>(value, "groups");
    chart.axes = required<std::vector<ChartAxis>>(value, "axes");
    chart.title = optional<std::string>(value, "title");
    chart.legendPosition = optional<std::string>(value, "legendPosition");
    chart.externalData = optional<PartReference>(value, "externalData");
    chart.rawXML = required<std::string>(value, "rawXML");
    return chart;
}

Json Codec<Chart>::encode(const Chart& value) {
    Json object = Json::object();
    object["part"] = json::encode(value.part);
    object["groups"] = json::encode(value.groups);
    object["axes"] = json::encode(value.axes);
    putOptional(object, "title", value.title);
    putOptional(object, "legendPosition", value.legendPosition);
    putOptional(object, "externalData", value.externalData);
    object["rawXML"] = value.rawXML;
    return object;
}

// ---- Diagrams and media ---------------------------------------------------------------------

Diagram Codec<Diagram>::decode(const Json& value) {
    Diagram diagram;
    diagram.data = optional<PartReference>(value, "data");
    diagram.layout = optional<PartReference>(value, "layout");
    diagram.quickStyle = optional<PartReference>(value, "quickStyle");
    diagram.colors = optional<PartReference>(value, "colors");
    diagram.drawing = optional<PartReference>(value, "drawing");
    diagram.drawingFrame = optional<Rect>(value, "drawingFrame");
    diagram.drawingChildFrame = optional<Rect>(value, "drawingChildFrame");
    diagram.elements = required<std::vector<Element>>(value, "elements");
    diagram.dataTexts = required<std::vector<std::string>>(value, "dataTexts");
    diagram.dataXML = optional<std::string>(value, "dataXML");
    return diagram;
}

Json Codec<Diagram>::encode(const Diagram& value) {
    Json object = Json::object();
    putOptional(object, "data", value.data);
    putOptional(object, "layout", value.layout);
    putOptional(object, "quickStyle", value.quickStyle);
    putOptional(object, "colors", value.colors);
    putOptional(object, "drawing", value.drawing);
    putOptional(object, "drawingFrame", value.drawingFrame);
    putOptional(object, "drawingChildFrame", value.drawingChildFrame);
    object["elements"] = json::encode(value.elements);
    object["dataTexts"] = json::encode(value.dataTexts);
    putOptional(object, "dataXML", value.dataXML);
    return object;
}

MediaReferenceKind Codec<MediaReferenceKind>::decode(const Json& value) {
    return slides::detail::decodeRawName(mediaKindNames, value, "Kind");
}
Json Codec<MediaReferenceKind>::encode(const MediaReferenceKind& value) {
    return slides::detail::encodeRawName(mediaKindNames, value);
}

MediaReference Codec<MediaReference>::decode(const Json& value) {
    MediaReference media;
    media.kind = required<MediaReferenceKind>(value, "kind");
    media.reference = required<PartReference>(value, "reference");
    media.contentType = optional<std::string>(value, "contentType");
    media.rawXML = required<std::string>(value, "rawXML");
    return media;
}

Json Codec<MediaReference>::encode(const MediaReference& value) {
    Json object = Json::object();
    object["kind"] = json::encode(value.kind);
    object["reference"] = json::encode(value.reference);
    putOptional(object, "contentType", value.contentType);
    object["rawXML"] = value.rawXML;
    return object;
}

// ---- Transitions, timing, comments ----------------------------------------------------------

SlideTransition Codec<SlideTransition>::decode(const Json& value) {
    SlideTransition transition;
    transition.effect = optional<std::string>(value, "effect");
    transition.effectNamespace = optional<std::string>(value, "effectNamespace");
    transition.speed = optional<std::string>(value, "speed");
    transition.advanceOnClick = optional<bool>(value, "advanceOnClick");
    transition.advanceAfterMilliseconds = optional<std::uint32_t>(value, "advanceAfterMilliseconds");
    transition.durationMilliseconds = optional<std::uint32_t>(value, "durationMilliseconds");
    transition.rawXML = required<std::string>(value, "rawXML");
    return transition;
}

Json Codec<SlideTransition>::encode(const SlideTransition& value) {
    Json object = Json::object();
    putOptional(object, "effect", value.effect);
    putOptional(object, "effectNamespace", value.effectNamespace);
    putOptional(object, "speed", value.speed);
    putOptional(object, "advanceOnClick", value.advanceOnClick);
    putOptional(object, "advanceAfterMilliseconds", value.advanceAfterMilliseconds);
    putOptional(object, "durationMilliseconds", value.durationMilliseconds);
    object["rawXML"] = value.rawXML;
    return object;
}

TimingNode Codec<TimingNode>::decode(const Json& value) {
    TimingNode node;
    node.name = required<std::string>(value, "name");
    node.namespaceURI = required<std::string>(value, "namespace");
    node.attributes = required<std::map<std::string, std::string>>(value, "attributes");
    node.text = optional<std::string>(value, "text");
    node.children = required<std::vector<TimingNode>>(value, "children");
    return node;
}

Json Codec<TimingNode>::encode(const TimingNode& value) {
    Json object = Json::object();
    object["name"] = value.name;
    object["namespace"] = value.namespaceURI;
    object["attributes"] = json::encode(value.attributes);
    putOptional(object, "text", value.text);
    object["children"] = json::encode(value.children);
    return object;
}

SlideTiming Codec<SlideTiming>::decode(const Json& value) {
    SlideTiming timing;
    timing.root = required<TimingNode>(value, "root");
    timing.targetElementIDs = required<std::vector<std::string>>(value, "targetElementIDs");
    timing.rawXML = required<std::string>(value, "rawXML");
    return timing;
}

Json Codec<SlideTiming>::encode(const SlideTiming& value) {
    Json object = Json::object();
    object["root"] = json::encode(value.root);
    object["targetElementIDs"] = json::encode(value.targetElementIDs);
    object["rawXML"] = value.rawXML;
    return object;
}

SlideComment Codec<SlideComment>::decode(const Json& value) {
    SlideComment comment;
    comment.id = optional<std::string>(value, "id");
    comment.authorID = optional<std::string>(value, "authorID");
    comment.authorName = optional<std::string>(value, "authorName");
    comment.authorInitials = optional<std::string>(value, "authorInitials");
    comment.dateTime = optional<std::string>(value, "dateTime");
    comment.x = optional<double>(value, "x");
    comment.y = optional<double>(value, "y");
    comment.text = required<std::string>(value, "text");
    comment.part = required<std::string>(value, "part");
    comment.rawXML = required<std::string>(value, "rawXML");
    return comment;
}

Json Codec<SlideComment>::encode(const SlideComment& value) {
    Json object = Json::object();
    putOptional(object, "id", value.id);
    putOptional(object, "authorID", value.authorID);
    putOptional(object, "authorName", value.authorName);
    putOptional(object, "authorInitials", value.authorInitials);
    putOptional(object, "dateTime", value.dateTime);
    putOptional(object, "x", value.x);
    putOptional(object, "y", value.y);
    object["text"] = value.text;
    object["part"] = value.part;
    object["rawXML"] = value.rawXML;
    return object;
}

}  // namespace quillary::json
