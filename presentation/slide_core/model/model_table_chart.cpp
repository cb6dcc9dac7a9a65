/*
 * Implements tables, charts, diagrams, media references, transitions, timing and comments: a
 * little logic first, then their JSON field tables. Cell values stay stored as their source text
 * and are interpreted on request, with numbers going through one strict parser that does not
 * depend on the process locale. Cells can be built from multi-line text, and a table turns its
 * cells back into tab and newline separated text. Each enumeration has a single name table that
 * serves both its raw value functions and its codec.
 */
#include "presentation/slide_core/model/model_table_chart.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/model/model_slide.h"

namespace quillary::slides {

namespace {

// Lives in the unnamed namespace of quillary::slides, yet the codecs in quillary::json can still
// name it because of the using directive there. The strings are also the JSON spellings, so
// renaming one changes the stored format.
constexpr detail::RawNames<TableCellBorderEdge, 6> edgeNames{{
    {TableCellBorderEdge::left, "left"},
    {TableCellBorderEdge::right, "right"},
    {TableCellBorderEdge::top, "top"},
    {TableCellBorderEdge::bottom, "bottom"},
    {TableCellBorderEdge::topLeftToBottomRight, "topLeftToBottomRight"},
    {TableCellBorderEdge::bottomLeftToTopRight, "bottomLeftToTopRight"},
}};

// Three groups of names: caches and references each come as string, number and multi-level string,
// while literals exist only as string and number.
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

// Compares with the ASCII digits directly. std::isdigit would need a cast first, since a negative
// char, such as a UTF-8 byte on many platforms, is outside the range it accepts.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: optional sign, digits with an optional fraction (or a fraction alone), an
// optional exponent. No blanks, no hexadecimal, no "inf" or "nan" (those are never finite).
bool isDecimalNumber(std::string_view text) {
    // One cursor for the whole scan. It only moves forward, and the text is a number only if the
    // cursor ends exactly at the end. "-1.5e3" moves it past the sign to 1, the "1" to 2, the
    // point to 3, the "5" to 4, the "e" to 5 and the "3" to 6, which is the length.
    std::size_t i = 0;
    // Consumes a run of digits through the captured cursor and returns its length. Zero means that
    // no digit was there and the cursor has not moved.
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
    // Digits are needed on at least one side of the point, so "5." and ".5" pass while "", "+" and
    // "." fail.
    if (whole == 0 && fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent mark must be followed by digits, which rejects "1e" and "1e+".
        if (digits() == 0) return false;
    }
    // Anything left over makes the text invalid. In "0x1F" the scan stops at the "x" with the
    // cursor at 1 of 4, and "1,5" and "12 " fail in the same way.
    return i == text.size();
}

// Created on the first call and then kept for the life of the process, so callers must not free
// it. Initialisation of a local static is thread-safe.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

// Checks the grammar before converting, because strtod alone would also take leading blanks,
// hexadecimal, "inf" and "nan", and would stop quietly at trailing characters.
std::optional<double> finiteDouble(std::string_view text) {
    if (!isDecimalNumber(text)) return std::nullopt;
    std::string copy(text);  // strtod needs a terminated string
    // Uses the "C" locale explicitly. Plain strtod follows the process locale, and where the
    // decimal separator is a comma it would read "1.5" as 1. The end pointer is not needed since
    // the whole text has already been checked.
    double value = strtod_l(copy.c_str(), nullptr, cLocale());
    // Well-formed text can still be too large: "1e999" passes the grammar and converts to
    // infinity, which is refused here. Text too small for a double, such as "1e-999", converts to
    // a finite value and is accepted.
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

// Returns the stored number as written. A percentage is not scaled, so "0.25" gives 0.25, and
// "25%" gives nothing because of the trailing sign. The currency member plays no part.
std::optional<double> TableCellValue::numericValue() const {
    if (type != "float" && type != "percentage" && type != "currency") return std::nullopt;
    if (!lexicalValue) return std::nullopt;
    return finiteDouble(*lexicalValue);
}

// Three outcomes share this optional: true, false, and absent for another type, missing text or an
// unknown word. Callers must test for presence before reading the value, or a stored false looks
// the same as no value. The match is exact, so "TRUE" is absent.
std::optional<bool> TableCellValue::booleanValue() const {
    if (type != "boolean" || !lexicalValue) return std::nullopt;
    if (*lexicalValue == "true" || *lexicalValue == "1") return true;
    if (*lexicalValue == "false" || *lexicalValue == "0") return false;
    return std::nullopt;
}

// Makes one paragraph for each line and gives them all the same run style and a default paragraph
// style. `borders`, `value` and `formula` keep their defaults; a caller that needs them sets them
// afterwards.
TableCell TableCell::fromText(std::string_view text, const TextStyle& runStyle, std::optional<Fill> fill,
                              std::optional<Stroke> border, std::optional<Insets> insets, std::int64_t rowSpan,
                              std::int64_t columnSpan, bool isMergeContinuation) {
    TableCell cell;
    std::size_t start = 0;
    // The exit test comes after the push, so there is at least one paragraph even for empty text.
    // "a\n\nb" gives "a", "" and "b", and "a\n" gives "a" and an empty last paragraph.
    while (true) {
        std::size_t newline = text.find('\n', start);
        // For "ab\ncd" the first pass takes 2 characters from 0 and the next starts at 3. After a
        // trailing newline `start` equals the length, which substr still accepts and answers with
        // an empty view.
        std::string_view line = text.substr(start, newline == std::string_view::npos ? text.npos : newline - start);
        cell.text.paragraphs.push_back(Paragraph::fromText(std::string(line), runStyle, ParagraphStyle{}));
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    cell.fill = std::move(fill);
    cell.border = std::move(border);
    cell.insets = insets;
    // Spans and the continuation flag are stored as given. This cell knows nothing of its
    // neighbours, so the caller must mark the cells that a merge covers.
    cell.rowSpan = rowSpan;
    cell.columnSpan = columnSpan;
    cell.isMergeContinuation = isMergeContinuation;
    return cell;
}

// Separates cells by tabs and rows by newlines, and unlike the joining of elements it keeps empty
// cells so that columns stay aligned. Rows "A", "" and "", "D" give "A\t\n\tD". A table of empty
// cells therefore returns separators, not "", once it has more than one cell, and the slide's text
// includes them.
std::string Table::plainText() const {
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += '\n';
        // Uses each row's own length, so rows of different lengths are read without running past
        // the end. Cells that continue a merge are not skipped and keep their column.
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

// `isExplicitlyNone` is required while `stroke` is optional, so a record without a stroke still
// states which case it is.
constexpr auto tableCellBorderFields =
    fields(field::required("edge", &TableCellBorder::edge), field::optional("stroke", &TableCellBorder::stroke),
           field::required("isExplicitlyNone", &TableCellBorder::isExplicitlyNone),
           field::required("rawXML", &TableCellBorder::rawXML));
QUILLARY_JSON_FIELD_CODEC(TableCellBorder, tableCellBorderFields)

constexpr auto tableCellValueFields = fields(field::required("type", &TableCellValue::type),
                                             field::optional("lexicalValue", &TableCellValue::lexicalValue),
                                             field::optional("currency", &TableCellValue::currency));
// The value travels as its text, not as a parsed number, so a spelling such as "1.50" survives.
// The results of numericValue and booleanValue are not stored.
QUILLARY_JSON_FIELD_CODEC(TableCellValue, tableCellValueFields)

constexpr auto tableCellFields =
    fields(field::optional("borders", &TableCell::borders), field::optional("value", &TableCell::value),
           field::optional("formula", &TableCell::formula), field::required("text", &TableCell::text),
           field::optional("fill", &TableCell::fill), field::optional("border", &TableCell::border),
           field::optional("insets", &TableCell::insets), field::required("rowSpan", &TableCell::rowSpan),
           field::required("columnSpan", &TableCell::columnSpan),
           field::required("isMergeContinuation", &TableCell::isMergeContinuation));
// `border` and `borders` are separate members whose keys differ by one letter. TableCell::fromText
// fills only the former.
QUILLARY_JSON_FIELD_CODEC(TableCell, tableCellFields)

constexpr auto tableFields =
    fields(field::required("columnWidths", &Table::columnWidths), field::required("rowHeights", &Table::rowHeights),
           field::required("rows", &Table::rows), field::optional("styleID", &Table::styleID));
// Widths, heights and rows are separate keys, so an edit that adds or removes a row or column has
// to update each of them. Table::plainText looks at `rows` alone.
QUILLARY_JSON_FIELD_CODEC(Table, tableFields)

// ---- Charts ---------------------------------------------------------------------------------

constexpr auto chartPointFields =
    fields(field::required("index", &ChartPoint::index), field::required("text", &ChartPoint::text));
// The index is stored with each point, so a reader should go by it and not by the position in the
// list.
QUILLARY_JSON_FIELD_CODEC(ChartPoint, chartPointFields)

ChartDataSource Codec<ChartDataSource>::decode(const Json& value) {
    return slides::detail::decodeRawName(chartDataSourceNames, value, "Source");
}
Json Codec<ChartDataSource>::encode(const ChartDataSource& value) {
    return slides::detail::encodeRawName(chartDataSourceNames, value);
}

constexpr auto chartDataFields =
    fields(field::required("source", &ChartData::source), field::optional("formula", &ChartData::formula),
           field::optional("pointCount", &ChartData::pointCount), field::optional("formatCode", &ChartData::formatCode),
           field::required("points", &ChartData::points), field::required("rawXML", &ChartData::rawXML));
// `pointCount` is kept apart from `points` and may be absent, so neither can be derived from the
// other here.
QUILLARY_JSON_FIELD_CODEC(ChartData, chartDataFields)

constexpr auto chartSeriesFields =
    fields(field::optional("index", &ChartSeries::index), field::optional("order", &ChartSeries::order),
           field::optional("title", &ChartSeries::title), field::optional("titleData", &ChartSeries::titleData),
           field::optional("categories", &ChartSeries::categories), field::optional("values", &ChartSeries::values),
           field::optional("fill", &ChartSeries::fill), field::optional("stroke", &ChartSeries::stroke),
           field::required("rawXML", &ChartSeries::rawXML));
QUILLARY_JSON_FIELD_CODEC(ChartSeries, chartSeriesFields)

constexpr auto chartGroupFields =
    fields(field::required("kind", &ChartGroup::kind), field::optional("grouping", &ChartGroup::grouping),
           field::optional("orientation", &ChartGroup::orientation), field::required("series", &ChartGroup::series),
           field::required("axisIDs", &ChartGroup::axisIDs), field::required("rawXML", &ChartGroup::rawXML));
// Groups name their axes through `axisIDs`, while the axes themselves are listed separately on the
// chart. Renumbering an axis means updating both sides.
QUILLARY_JSON_FIELD_CODEC(ChartGroup, chartGroupFields)

constexpr auto chartAxisFields = fields(
    field::required("kind", &ChartAxis::kind), field::optional("id", &ChartAxis::id),
    field::optional("crossAxisID", &ChartAxis::crossAxisID), field::optional("position", &ChartAxis::position),
    field::optional("minimum", &ChartAxis::minimum), field::optional("maximum", &ChartAxis::maximum),
    field::optional("logarithmicBase", &ChartAxis::logarithmicBase),
    field::optional("numberFormat", &ChartAxis::numberFormat), field::optional("isDeleted", &ChartAxis::isDeleted),
    field::required("rawXML", &ChartAxis::rawXML), field::optional("orientation", &ChartAxis::orientation),
    field::optional("majorUnit", &ChartAxis::majorUnit));
// The scale limits are optional, so an absent minimum stays distinct from a minimum of 0.
QUILLARY_JSON_FIELD_CODEC(ChartAxis, chartAxisFields)

constexpr auto chartFields =
    fields(field::required("part", &Chart::part), field::required("groups", &Chart::groups),
           field::required("axes", &Chart::axes), field::optional("title", &Chart::title),
           field::optional("legendPosition", &Chart::legendPosition),
           field::optional("externalData", &Chart::externalData), field::required("rawXML", &Chart::rawXML));
QUILLARY_JSON_FIELD_CODEC(Chart, chartFields)

// ---- Diagrams and media ---------------------------------------------------------------------

constexpr auto diagramFields = fields(
    field::optional("data", &Diagram::data), field::optional("layout", &Diagram::layout),
    field::optional("quickStyle", &Diagram::quickStyle), field::optional("colors", &Diagram::colors),
    field::optional("drawing", &Diagram::drawing), field::optional("drawingFrame", &Diagram::drawingFrame),
    field::optional("drawingChildFrame", &Diagram::drawingChildFrame), field::required("elements", &Diagram::elements),
    field::required("dataTexts", &Diagram::dataTexts), field::optional("dataXML", &Diagram::dataXML));
// Only `elements` and `dataTexts` are required, so a diagram can be represented when its other
// members are absent.
QUILLARY_JSON_FIELD_CODEC(Diagram, diagramFields)

MediaReferenceKind Codec<MediaReferenceKind>::decode(const Json& value) {
    return slides::detail::decodeRawName(mediaKindNames, value, "Kind");
}
Json Codec<MediaReferenceKind>::encode(const MediaReferenceKind& value) {
    return slides::detail::encodeRawName(mediaKindNames, value);
}

constexpr auto mediaReferenceFields = fields(
    field::required("kind", &MediaReference::kind), field::required("reference", &MediaReference::reference),
    field::optional("contentType", &MediaReference::contentType), field::required("rawXML", &MediaReference::rawXML));
QUILLARY_JSON_FIELD_CODEC(MediaReference, mediaReferenceFields)

// ---- Transitions, timing, comments ----------------------------------------------------------

constexpr auto slideTransitionFields =
    fields(field::optional("effect", &SlideTransition::effect),
           field::optional("effectNamespace", &SlideTransition::effectNamespace),
           field::optional("speed", &SlideTransition::speed),
           field::optional("advanceOnClick", &SlideTransition::advanceOnClick),
           field::optional("advanceAfterMilliseconds", &SlideTransition::advanceAfterMilliseconds),
           field::optional("durationMilliseconds", &SlideTransition::durationMilliseconds),
           field::required("rawXML", &SlideTransition::rawXML));
// Everything but the raw XML is optional. An absent `advanceAfterMilliseconds` is not the same as
// 0, so code that reads it should not default it to zero.
QUILLARY_JSON_FIELD_CODEC(SlideTransition, slideTransitionFields)

constexpr auto timingNodeFields =
    fields(field::required("name", &TimingNode::name), field::required("namespace", &TimingNode::namespaceURI),
           field::required("attributes", &TimingNode::attributes), field::optional("text", &TimingNode::text),
           field::required("children", &TimingNode::children));
// The key is "namespace", but the member is called `namespaceURI` because `namespace` is a C++
// keyword. Renaming the member does not affect the JSON as long as the key string stays.
QUILLARY_JSON_FIELD_CODEC(TimingNode, timingNodeFields)

constexpr auto slideTimingFields = fields(field::required("root", &SlideTiming::root),
                                          field::required("targetElementIDs", &SlideTiming::targetElementIDs),
                                          field::required("rawXML", &SlideTiming::rawXML));
// The tree, the target ids and the raw XML are independent fields. Changing one does not refresh
// the others, so an edit has to keep them in step.
QUILLARY_JSON_FIELD_CODEC(SlideTiming, slideTimingFields)

constexpr auto slideCommentFields =
    fields(field::optional("id", &SlideComment::id), field::optional("authorID", &SlideComment::authorID),
           field::optional("authorName", &SlideComment::authorName),
           field::optional("authorInitials", &SlideComment::authorInitials),
           field::optional("dateTime", &SlideComment::dateTime), field::optional("x", &SlideComment::x),
           field::optional("y", &SlideComment::y), field::required("text", &SlideComment::text),
           field::required("part", &SlideComment::part), field::required("rawXML", &SlideComment::rawXML));
// Author details, date and position may each be missing on their own, so code that places a
// comment must check both `x` and `y`.
QUILLARY_JSON_FIELD_CODEC(SlideComment, slideCommentFields)

}  // namespace quillary::json
