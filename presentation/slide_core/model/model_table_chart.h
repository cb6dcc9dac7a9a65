#pragma once

// The richer content of the model: tables, charts, diagrams, media, transitions, animation
// timing and comments. Every record that stands for a piece of markup keeps it as XML text
// (`rawXML`) so a save can write back what the model does not interpret.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"

namespace quillary::slides {

struct Element;  // model_slide.h

// The text parsed as a whole decimal number in the C locale; absent when it does not parse or
// is not finite.
std::optional<double> finiteDouble(std::string_view text);

// ---- Tables --------------------------------------------------------------------------------

enum class TableCellBorderEdge { left, right, top, bottom, topLeftToBottomRight, bottomLeftToTopRight };

std::string_view rawValue(TableCellBorderEdge edge);
std::optional<TableCellBorderEdge> tableCellBorderEdgeFromRawValue(std::string_view raw);

struct TableCellBorder {
    using Edge = TableCellBorderEdge;

    Edge edge = Edge::left;
    std::optional<Stroke> stroke;   // absent when the line has no fill
    bool isExplicitlyNone = false;  // the source says "no line", as opposed to nothing
    std::string rawXML;

    friend bool operator==(const TableCellBorder&, const TableCellBorder&) = default;
};

// The typed value of a spreadsheet-style cell.
struct TableCellValue {
    std::string type;  // "float", "percentage", "currency", "boolean", "date", "time", "string" or other
    std::optional<std::string> lexicalValue;
    std::optional<std::string> currency;

    // The number of a "float", "percentage" or "currency" value; a percentage stays as written.
    std::optional<double> numericValue() const;
    // "true"/"1" and "false"/"0" of a "boolean" value, exactly.
    std::optional<bool> booleanValue() const;

    friend bool operator==(const TableCellValue&, const TableCellValue&) = default;
};

struct TableCell {
    std::optional<std::vector<TableCellBorder>> borders;  // absent, never empty, when the cell states none
    std::optional<TableCellValue> value;
    std::optional<std::string> formula;  // never evaluated
    TextBody text;
    std::optional<Fill> fill;
    std::optional<Stroke> border;  // the one outline drawn around the cell
    std::optional<Insets> insets;
    std::int64_t rowSpan = 1;
    std::int64_t columnSpan = 1;
    bool isMergeContinuation = false;

    // One paragraph per "\n"-separated line, each a single run with `runStyle`.
    static TableCell fromText(std::string_view text, const TextStyle& runStyle, std::optional<Fill> fill,
                              std::optional<Stroke> border, std::optional<Insets> insets, std::int64_t rowSpan,
                              std::int64_t columnSpan, bool isMergeContinuation);

    friend bool operator==(const TableCell&, const TableCell&) = default;
};

// Every row holds one cell per column, merged-over positions included.
struct Table {
    std::vector<double> columnWidths;
    std::vector<double> rowHeights;
    std::vector<std::vector<TableCell>> rows;
    std::optional<std::string> styleID;

    // Each row's cell texts joined with "\t" (an empty cell keeps its tab), rows with "\n".
    std::string plainText() const;

    friend bool operator==(const Table&, const Table&) = default;
};

// ---- Charts --------------------------------------------------------------------------------

struct ChartPoint {
    std::int64_t index = 0;
    std::string text;  // the value as written; numbers are parsed with finiteDouble when used

    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

enum class ChartDataSource {
    stringCache,
    numberCache,
    stringLiteral,
    numberLiteral,
    multiLevelStringCache,
    stringReference,
    numberReference,
    multiLevelStringReference,
};

std::string_view rawValue(ChartDataSource source);
std::optional<ChartDataSource> chartDataSourceFromRawValue(std::string_view raw);

struct ChartData {
    using Source = ChartDataSource;

    Source source = Source::stringCache;
    std::optional<std::string> formula;
    std::optional<std::int64_t> pointCount;
    std::optional<std::string> formatCode;
    std::vector<ChartPoint> points;
    std::string rawXML;

    friend bool operator==(const ChartData&, const ChartData&) = default;
};

struct ChartSeries {
    std::optional<std::int64_t> index;
    std::optional<std::int64_t> order;
    std::optional<std::string> title;
    std::optional<ChartData> titleData;
    std::optional<ChartData> categories;
    std::optional<ChartData> values;
    std::optional<Fill> fill;
    std::optional<Stroke> stroke;
    std::string rawXML;

    friend bool operator==(const ChartSeries&, const ChartSeries&) = default;
};

struct ChartGroup {
    std::string kind;  // "barChart", "pieChart" …
    std::optional<std::string> grouping;
    std::optional<std::string> orientation;
    std::vector<ChartSeries> series;
    std::vector<std::string> axisIDs;
    std::string rawXML;

    friend bool operator==(const ChartGroup&, const ChartGroup&) = default;
};

struct ChartAxis {
    std::string kind;  // "catAx", "valAx" …
    std::optional<std::string> id;
    std::optional<std::string> crossAxisID;
    std::optional<std::string> position;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> logarithmicBase;
    std::optional<std::string> numberFormat;
    std::optional<bool> isDeleted;
    std::string rawXML;
    std::optional<std::string> orientation;  // "minMax" (the default) or "maxMin", as written
    std::optional<double> majorUnit;         // the distance between major ticks, when the file fixes it

    friend bool operator==(const ChartAxis&, const ChartAxis&) = default;
};

struct Chart {
    PartReference part;
    std::vector<ChartGroup> groups;
    std::vector<ChartAxis> axes;
    std::optional<std::string> title;
    std::optional<std::string> legendPosition;
    std::optional<PartReference> externalData;  // never recalculated
    std::string rawXML;

    friend bool operator==(const Chart&, const Chart&) = default;
};

// ---- Diagrams and media --------------------------------------------------------------------

// Drawn from its saved drawing only; a diagram without one keeps its data texts.
struct Diagram {
    std::optional<PartReference> data;
    std::optional<PartReference> layout;
    std::optional<PartReference> quickStyle;
    std::optional<PartReference> colors;
    std::optional<PartReference> drawing;
    std::optional<Rect> drawingFrame;
    std::optional<Rect> drawingChildFrame;
    std::vector<Element> elements;  // the saved drawing's shapes (Element is complete in model_slide.h)
    std::vector<std::string> dataTexts;
    std::optional<std::string> dataXML;

    friend bool operator==(const Diagram&, const Diagram&) = default;
};

enum class MediaReferenceKind { audio, video, media };

std::string_view rawValue(MediaReferenceKind kind);
std::optional<MediaReferenceKind> mediaReferenceKindFromRawValue(std::string_view raw);

struct MediaReference {
    using Kind = MediaReferenceKind;

    Kind kind = Kind::media;
    PartReference reference;  // never decoded or played
    std::optional<std::string> contentType;
    std::string rawXML;

    friend bool operator==(const MediaReference&, const MediaReference&) = default;
};

// ---- Transitions, timing, comments ---------------------------------------------------------

struct SlideTransition {
    std::optional<std::string> effect;  // local name of the effect element
    std::optional<std::string> effectNamespace;
    std::optional<std::string> speed;
    std::optional<bool> advanceOnClick;
    std::optional<std::uint32_t> advanceAfterMilliseconds;
    std::optional<std::uint32_t> durationMilliseconds;
    std::string rawXML;

    friend bool operator==(const SlideTransition&, const SlideTransition&) = default;
};

// One element of the timing tree.
struct TimingNode {
    std::string name;
    std::string namespaceURI;  // JSON key "namespace"
    std::map<std::string, std::string> attributes;
    std::optional<std::string> text;  // absent when empty
    std::vector<TimingNode> children;

    friend bool operator==(const TimingNode&, const TimingNode&) = default;
};

// Held, never played.
struct SlideTiming {
    TimingNode root;
    std::vector<std::string> targetElementIDs;
    std::string rawXML;

    friend bool operator==(const SlideTiming&, const SlideTiming&) = default;
};

struct SlideComment {
    std::optional<std::string> id;
    std::optional<std::string> authorID;
    std::optional<std::string> authorName;
    std::optional<std::string> authorInitials;
    std::optional<std::string> dateTime;  // as written
    std::optional<double> x;              // points
    std::optional<double> y;
    std::string text;
    std::string part;
    std::string rawXML;

    friend bool operator==(const SlideComment&, const SlideComment&) = default;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(TableCellBorderEdge)
QUILLARY_SLIDES_CODEC(TableCellBorder)
QUILLARY_SLIDES_CODEC(TableCellValue)
QUILLARY_SLIDES_CODEC(TableCell)
QUILLARY_SLIDES_CODEC(Table)
QUILLARY_SLIDES_CODEC(ChartPoint)
QUILLARY_SLIDES_CODEC(ChartDataSource)
QUILLARY_SLIDES_CODEC(ChartData)
QUILLARY_SLIDES_CODEC(ChartSeries)
QUILLARY_SLIDES_CODEC(ChartGroup)
QUILLARY_SLIDES_CODEC(ChartAxis)
QUILLARY_SLIDES_CODEC(Chart)
QUILLARY_SLIDES_CODEC(Diagram)
QUILLARY_SLIDES_CODEC(MediaReferenceKind)
QUILLARY_SLIDES_CODEC(MediaReference)
QUILLARY_SLIDES_CODEC(SlideTransition)
QUILLARY_SLIDES_CODEC(TimingNode)
QUILLARY_SLIDES_CODEC(SlideTiming)
QUILLARY_SLIDES_CODEC(SlideComment)
}  // namespace quillary::json
