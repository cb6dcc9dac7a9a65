#include "presentation/presentation_model/layout_json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/json.h"

namespace quillary::layout {

using json::ErrorKind;

LayoutJSONWriteError::LayoutJSONWriteError(std::string path)
    : std::runtime_error((path.empty() ? std::string() : path + ": ") +
                         "A number that is not finite cannot be written as JSON."),
      path_(std::move(path)) {}

namespace {

// ---- Reading helpers with the layout model's own rules ---------------------------------------

// A required key read with `decodeValue`: missing → keyNotFound, null → valueNotFound.
template <class F>
auto requiredWith(const Json& object, std::string_view key, F&& decodeValue) {
    const Json* value = json::member(object, key);
    if (!value) throw json::Error(ErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    return json::atKey(key, [&] {
        if (value->is_null()) throw json::Error(ErrorKind::valueNotFound, "Expected a value but found null instead.");
        return decodeValue(*value);
    });
}

// Integers are numbers with an integral value within the signed 64-bit range; 1.5 is corrupt
// data rather than a wrong type.
std::int64_t decodeInteger(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            std::uint64_t n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw json::Error(ErrorKind::dataCorrupted, "Number " + std::to_string(n) + " does not fit.");
            return static_cast<std::int64_t>(n);
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                throw json::Error(ErrorKind::dataCorrupted, "Number " + value.dump() + " is not an integer.");
            return static_cast<std::int64_t>(d);
        }
        default: json::throwTypeMismatch("an integer", value);
    }
}

std::int64_t requiredInteger(const Json& object, std::string_view key) {
    return requiredWith(object, key, decodeInteger);
}

// Reads the payload of a selected case with the case key on the error path.
template <class F>
auto readPayload(const json::CaseView& selected, F&& decodePayload) {
    return json::atKey(selected.name, [&] { return decodePayload(selected.payload); });
}

Json unlabelled(Json value) {
    Json payload = Json::object();
    payload["_0"] = std::move(value);
    return payload;
}

Json caseObject(std::string_view name, Json payload) {
    Json object = Json::object();
    object[std::string(name)] = std::move(payload);
    return object;
}

// ---- Writing check ---------------------------------------------------------------------------

void appendKey(std::string& path, std::string_view key) {
    if (!path.empty()) path.push_back('.');
    path.append(key);
}

// Finds the first number JSON cannot hold, in document order, and names its path.
void requireFiniteNumbers(const Json& value, std::string& path) {
    switch (value.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) throw LayoutJSONWriteError(path);
            return;
        case Json::value_t::array: {
            std::size_t index = 0;
            for (const Json& element : value) {
                std::size_t mark = path.size();
                path += "[" + std::to_string(index++) + "]";
                requireFiniteNumbers(element, path);
                path.resize(mark);
            }
            return;
        }
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                std::size_t mark = path.size();
                appendKey(path, it.key());
                requireFiniteNumbers(it.value(), path);
                path.resize(mark);
            }
            return;
        default: return;
    }
}

// Coded enumerations: a string equal to one coded value, letter case included.
template <class E>
struct CodedCodec {
    static E decode(const Json& value) {
        if (!value.is_string()) json::throwTypeMismatch("a text", value);
        const auto& text = value.get_ref<const std::string&>();
        auto result = fromCodedValue<E>(text);
        if (!result) throw json::Error(ErrorKind::dataCorrupted, "Cannot initialize from invalid value \"" + text + "\".");
        return *result;
    }
    static Json encode(E value) { return Json(std::string(codedValue(value))); }
};

}  // namespace

}  // namespace quillary::layout

namespace quillary::json {

using namespace quillary::layout;

template <>
struct Codec<LayoutLineCap> : CodedCodec<LayoutLineCap> {};
template <>
struct Codec<LayoutLineJoin> : CodedCodec<LayoutLineJoin> {};
template <>
struct Codec<LayoutLineEndKind> : CodedCodec<LayoutLineEndKind> {};
template <>
struct Codec<LayoutHorizontalTextOverflow> : CodedCodec<LayoutHorizontalTextOverflow> {};
template <>
struct Codec<LayoutVerticalTextOverflow> : CodedCodec<LayoutVerticalTextOverflow> {};
template <>
struct Codec<LayoutShape> : CodedCodec<LayoutShape> {};

// ---- Values --------------------------------------------------------------------------------

template <>
struct Codec<LayoutSize> {
    static LayoutSize decode(const Json& value) {
        requireObject(value);
        return {required<double>(value, "width"), required<double>(value, "height")};
    }
    static Json encode(const LayoutSize& size) {
        Json object = Json::object();
        object["width"] = size.width;
        object["height"] = size.height;
        return object;
    }
};

template <>
struct Codec<LayoutTransform> {
    static LayoutTransform decode(const Json& value) {
        requireObject(value);
        LayoutTransform t;
        t.a = required<double>(value, "a");
        t.b = required<double>(value, "b");
        t.c = required<double>(value, "c");
        t.d = required<double>(value, "d");
        t.tx = required<double>(value, "tx");
        t.ty = required<double>(value, "ty");
        return t;
    }
    static Json encode(const LayoutTransform& t) {
        Json object = Json::object();
        object["a"] = t.a;
        object["b"] = t.b;
        object["c"] = t.c;
        object["d"] = t.d;
        object["tx"] = t.tx;
        object["ty"] = t.ty;
        return object;
    }
};

// The one record with a lenient key: a missing or null "alpha" reads as opaque. It is always written.
template <>
struct Codec<LayoutColor> {
    static LayoutColor decode(const Json& value) {
        requireObject(value);
        LayoutColor color;
        color.red = required<double>(value, "red");
        color.green = required<double>(value, "green");
        color.blue = required<double>(value, "blue");
        color.alpha = optional<double>(value, "alpha").value_or(1.0);
        return color;
    }
    static Json encode(const LayoutColor& color) {
        Json object = Json::object();
        object["red"] = color.red;
        object["green"] = color.green;
        object["blue"] = color.blue;
        object["alpha"] = color.alpha;
        return object;
    }
};

// ---- Paths ---------------------------------------------------------------------------------

template <>
struct Codec<LayoutPoint> {
    static LayoutPoint decode(const Json& value) {
        requireObject(value);
        return {required<double>(value, "x"), required<double>(value, "y")};
    }
    static Json encode(const LayoutPoint& point) {
        Json object = Json::object();
        object["x"] = point.x;
        object["y"] = point.y;
        return object;
    }
};

template <>
struct Codec<LayoutPathCommand> {
    static constexpr std::array<std::string_view, 5> caseNames{"move", "line", "quadratic", "cubic", "close"};

    static LayoutPathCommand decode(const Json& value) {
        json::CaseView selected = json::decodeCase(value, caseNames);
        return readPayload(selected, [&](const Json& payload) {
            switch (static_cast<LayoutPathCommand::Kind>(selected.index)) {
                case LayoutPathCommand::Kind::move: return LayoutPathCommand::move(pointAt(payload, "_0"));
                case LayoutPathCommand::Kind::line: return LayoutPathCommand::line(pointAt(payload, "_0"));
                case LayoutPathCommand::Kind::quadratic:
                    return LayoutPathCommand::quadratic(pointAt(payload, "control"), pointAt(payload, "end"));
                case LayoutPathCommand::Kind::cubic:
                    return LayoutPathCommand::cubic(pointAt(payload, "control1"), pointAt(payload, "control2"),
                                                    pointAt(payload, "end"));
                case LayoutPathCommand::Kind::close: break;
            }
            return LayoutPathCommand::close();
        });
    }

    static Json encode(const LayoutPathCommand& command) {
        std::string_view name = caseNames[command.value.index()];
        Json payload = Json::object();
        if (const auto* move = std::get_if<LayoutPathCommand::Move>(&command.value)) {
            payload["_0"] = json::encode(move->point);
        } else if (const auto* line = std::get_if<LayoutPathCommand::Line>(&command.value)) {
            payload["_0"] = json::encode(line->point);
        } else if (const auto* quadratic = std::get_if<LayoutPathCommand::Quadratic>(&command.value)) {
            payload["control"] = json::encode(quadratic->control);
            payload["end"] = json::encode(quadratic->end);
        } else if (const auto* cubic = std::get_if<LayoutPathCommand::Cubic>(&command.value)) {
            payload["control1"] = json::encode(cubic->control1);
            payload["control2"] = json::encode(cubic->control2);
            payload["end"] = json::encode(cubic->end);
        }
        return caseObject(name, std::move(payload));
    }

private:
    static LayoutPoint pointAt(const Json& payload, std::string_view key) { return required<LayoutPoint>(payload, key); }
};

template <>
struct Codec<LayoutPath> {
    static LayoutPath decode(const Json& value) {
        requireObject(value);
        return {required<std::vector<LayoutPathCommand>>(value, "commands"), required<bool>(value, "fill"),
                required<bool>(value, "stroke")};
    }
    static Json encode(const LayoutPath& path) {
        Json object = Json::object();
        object["commands"] = json::encode(path.commands);
        object["fill"] = path.fill;
        object["stroke"] = path.stroke;
        return object;
    }
};

// ---- Gradients -----------------------------------------------------------------------------

template <>
struct Codec<LayoutGradientStop> {
    static LayoutGradientStop decode(const Json& value) {
        requireObject(value);
        return {required<double>(value, "position"), required<LayoutColor>(value, "color")};
    }
    static Json encode(const LayoutGradientStop& stop) {
        Json object = Json::object();
        object["position"] = stop.position;
        object["color"] = json::encode(stop.color);
        return object;
    }
};

template <>
struct Codec<LayoutGradient> {
    static LayoutGradient decode(const Json& value) {
        requireObject(value);
        return {required<std::vector<LayoutGradientStop>>(value, "stops"), required<double>(value, "angle"),
                required<bool>(value, "scaled")};
    }
    static Json encode(const LayoutGradient& gradient) {
        Json object = Json::object();
        object["stops"] = json::encode(gradient.stops);
        object["angle"] = gradient.angle;
        object["scaled"] = gradient.scaled;
        return object;
    }
};

// ---- Strokes -------------------------------------------------------------------------------

template <>
struct Codec<LayoutLineEnd> {
    static LayoutLineEnd decode(const Json& value) {
        requireObject(value);
        return {required<LayoutLineEndKind>(value, "kind"), required<double>(value, "width"),
                required<double>(value, "length")};
    }
    static Json encode(const LayoutLineEnd& end) {
        Json object = Json::object();
        object["kind"] = json::encode(end.kind);
        object["width"] = end.width;
        object["length"] = end.length;
        return object;
    }
};

template <>
struct Codec<LayoutStroke> {
    static LayoutStroke decode(const Json& value) {
        requireObject(value);
        LayoutStroke stroke;
        stroke.color = required<LayoutColor>(value, "color");
        stroke.width = required<double>(value, "width");
        stroke.dash = required<std::vector<double>>(value, "dash");
        stroke.startArrow = required<bool>(value, "startArrow");
        stroke.endArrow = required<bool>(value, "endArrow");
        stroke.startDecoration = optional<LayoutLineEnd>(value, "startDecoration");
        stroke.endDecoration = optional<LayoutLineEnd>(value, "endDecoration");
        stroke.cap = optional<LayoutLineCap>(value, "cap");
        stroke.join = optional<LayoutLineJoin>(value, "join");
        return stroke;
    }
    static Json encode(const LayoutStroke& stroke) {
        Json object = Json::object();
        object["color"] = json::encode(stroke.color);
        object["width"] = stroke.width;
        object["dash"] = json::encode(stroke.dash);
        object["startArrow"] = stroke.startArrow;
        object["endArrow"] = stroke.endArrow;
        putOptional(object, "startDecoration", stroke.startDecoration);
        putOptional(object, "endDecoration", stroke.endDecoration);
        putOptional(object, "cap", stroke.cap);
        putOptional(object, "join", stroke.join);
        return object;
    }
};

// ---- Text ----------------------------------------------------------------------------------

template <>
struct Codec<LayoutSpacing> {
    static constexpr std::array<std::string_view, 2> caseNames{"points", "percentage"};

    static LayoutSpacing decode(const Json& value) {
        json::CaseView selected = json::decodeCase(value, caseNames);
        double amount = readPayload(selected, [](const Json& payload) { return required<double>(payload, "_0"); });
        return {static_cast<LayoutSpacing::Kind>(selected.index), amount};
    }
    static Json encode(const LayoutSpacing& spacing) {
        return caseObject(caseNames[static_cast<std::size_t>(spacing.kind)], unlabelled(spacing.value));
    }
};

template <>
struct Codec<LayoutRun> {
    static LayoutRun decode(const Json& value) {
        requireObject(value);
        LayoutRun run;
        run.text = required<std::string>(value, "text");
        run.fontFamily = optional<std::string>(value, "fontFamily");
        run.eastAsianFontFamily = optional<std::string>(value, "eastAsianFontFamily");
        run.complexScriptFontFamily = optional<std::string>(value, "complexScriptFontFamily");
        run.language = optional<std::string>(value, "language");
        run.fontSize = required<double>(value, "fontSize");
        run.bold = required<bool>(value, "bold");
        run.italic = required<bool>(value, "italic");
        run.underline = required<bool>(value, "underline");
        run.color = required<LayoutColor>(value, "color");
        return run;
    }
    static Json encode(const LayoutRun& run) {
        Json object = Json::object();
        object["text"] = run.text;
        putOptional(object, "fontFamily", run.fontFamily);
        putOptional(object, "eastAsianFontFamily", run.eastAsianFontFamily);
        putOptional(object, "complexScriptFontFamily", run.complexScriptFontFamily);
        putOptional(object, "language", run.language);
        object["fontSize"] = run.fontSize;
        object["bold"] = run.bold;
        object["italic"] = run.italic;
        object["underline"] = run.underline;
        object["color"] = json::encode(run.color);
        return object;
    }
};

template <>
struct Codec<LayoutParagraph> {
    static LayoutParagraph decode(const Json& value) {
        requireObject(value);
        LayoutParagraph paragraph;
        paragraph.runs = required<std::vector<LayoutRun>>(value, "runs");
        paragraph.alignment = required<std::string>(value, "alignment");
        paragraph.leftMargin = required<double>(value, "leftMargin");
        paragraph.indent = required<double>(value, "indent");
        paragraph.spaceBefore = required<double>(value, "spaceBefore");
        paragraph.spaceAfter = required<double>(value, "spaceAfter");
        paragraph.lineSpacing = required<double>(value, "lineSpacing");
        paragraph.lineSpacingValue = optional<LayoutSpacing>(value, "lineSpacingValue");
        paragraph.spaceBeforeValue = optional<LayoutSpacing>(value, "spaceBeforeValue");
        paragraph.spaceAfterValue = optional<LayoutSpacing>(value, "spaceAfterValue");
        paragraph.endRun = optional<LayoutRun>(value, "endRun");
        return paragraph;
    }
    static Json encode(const LayoutParagraph& paragraph) {
        Json object = Json::object();
        object["runs"] = json::encode(paragraph.runs);
        object["alignment"] = paragraph.alignment;
        object["leftMargin"] = paragraph.leftMargin;
        object["indent"] = paragraph.indent;
        object["spaceBefore"] = paragraph.spaceBefore;
        object["spaceAfter"] = paragraph.spaceAfter;
        object["lineSpacing"] = paragraph.lineSpacing;
        putOptional(object, "lineSpacingValue", paragraph.lineSpacingValue);
        putOptional(object, "spaceBeforeValue", paragraph.spaceBeforeValue);
        putOptional(object, "spaceAfterValue", paragraph.spaceAfterValue);
        putOptional(object, "endRun", paragraph.endRun);
        return object;
    }
};

template <>
struct Codec<LayoutTextOverflow> {
    static LayoutTextOverflow decode(const Json& value) {
        requireObject(value);
        return {required<LayoutHorizontalTextOverflow>(value, "horizontal"),
                required<LayoutVerticalTextOverflow>(value, "vertical")};
    }
    static Json encode(const LayoutTextOverflow& overflow) {
        Json object = Json::object();
        object["horizontal"] = json::encode(overflow.horizontal);
        object["vertical"] = json::encode(overflow.vertical);
        return object;
    }
};

template <>
struct Codec<LayoutText> {
    static LayoutText decode(const Json& value) {
        requireObject(value);
        LayoutText text;
        text.paragraphs = required<std::vector<LayoutParagraph>>(value, "paragraphs");
        text.top = required<double>(value, "top");
        text.left = required<double>(value, "left");
        text.bottom = required<double>(value, "bottom");
        text.right = required<double>(value, "right");
        text.verticalAlignment = required<std::string>(value, "verticalAlignment");
        text.wrap = required<bool>(value, "wrap");
        text.overflow = optional<LayoutTextOverflow>(value, "overflow");
        return text;
    }
    static Json encode(const LayoutText& text) {
        Json object = Json::object();
        object["paragraphs"] = json::encode(text.paragraphs);
        object["top"] = text.top;
        object["left"] = text.left;
        object["bottom"] = text.bottom;
        object["right"] = text.right;
        object["verticalAlignment"] = text.verticalAlignment;
        object["wrap"] = text.wrap;
        putOptional(object, "overflow", text.overflow);
        return object;
    }
};

// ---- Shadows and charts --------------------------------------------------------------------

template <>
struct Codec<LayoutShadow> {
    static LayoutShadow decode(const Json& value) {
        requireObject(value);
        return {required<double>(value, "offsetX"), required<double>(value, "offsetY"),
                required<double>(value, "blur"), required<LayoutColor>(value, "color")};
    }
    static Json encode(const LayoutShadow& shadow) {
        Json object = Json::object();
        object["offsetX"] = shadow.offsetX;
        object["offsetY"] = shadow.offsetY;
        object["blur"] = shadow.blur;
        object["color"] = json::encode(shadow.color);
        return object;
    }
};

template <>
struct Codec<LayoutChartPoint> {
    static LayoutChartPoint decode(const Json& value) {
        requireObject(value);
        std::int64_t index = requiredInteger(value, "index");
        double number = required<double>(value, "value");
        return {index, number, optional<std::string>(value, "label")};
    }
    static Json encode(const LayoutChartPoint& point) {
        Json object = Json::object();
        object["index"] = point.index;
        object["value"] = point.value;
        putOptional(object, "label", point.label);
        return object;
    }
};

template <>
struct Codec<LayoutChartSeries> {
    static LayoutChartSeries decode(const Json& value) {
        requireObject(value);
        return {required<std::string>(value, "name"), required<LayoutColor>(value, "color"),
                required<std::vector<LayoutChartPoint>>(value, "points")};
    }
    static Json encode(const LayoutChartSeries& series) {
        Json object = Json::object();
        object["name"] = series.name;
        object["color"] = json::encode(series.color);
        object["points"] = json::encode(series.points);
        return object;
    }
};

template <>
struct Codec<LayoutChart> {
    static LayoutChart decode(const Json& value) {
        requireObject(value);
        LayoutChart chart;
        chart.kind = required<std::string>(value, "kind");
        chart.horizontal = required<bool>(value, "horizontal");
        chart.series = required<std::vector<LayoutChartSeries>>(value, "series");
        chart.title = optional<std::string>(value, "title");
        chart.showLegend = required<bool>(value, "showLegend");
        chart.showCategoryAxis = required<bool>(value, "showCategoryAxis");
        chart.showValueAxis = required<bool>(value, "showValueAxis");
        chart.minimum = required<double>(value, "minimum");
        chart.maximum = required<double>(value, "maximum");
        chart.categoryCount = requiredInteger(value, "categoryCount");
        return chart;
    }
    static Json encode(const LayoutChart& chart) {
        Json object = Json::object();
        object["kind"] = chart.kind;
        object["horizontal"] = chart.horizontal;
        object["series"] = json::encode(chart.series);
        putOptional(object, "title", chart.title);
        object["showLegend"] = chart.showLegend;
        object["showCategoryAxis"] = chart.showCategoryAxis;
        object["showValueAxis"] = chart.showValueAxis;
        object["minimum"] = chart.minimum;
        object["maximum"] = chart.maximum;
        object["categoryCount"] = chart.categoryCount;
        return object;
    }
};

// ---- Nodes ---------------------------------------------------------------------------------

template <>
struct Codec<LayoutContent> {
    static constexpr std::array<std::string_view, 5> caseNames{"shape", "image", "unsupported", "paths", "chart"};

    static LayoutContent decode(const Json& value) {
        json::CaseView selected = json::decodeCase(value, caseNames);
        return readPayload(selected, [&](const Json& payload) {
            switch (static_cast<LayoutContent::Kind>(selected.index)) {
                case LayoutContent::Kind::shape: return LayoutContent::shape(required<LayoutShape>(payload, "_0"));
                case LayoutContent::Kind::image: {
                    std::string assetID = required<std::string>(payload, "assetID");
                    return LayoutContent::image(std::move(assetID), required<std::string>(payload, "alternativeText"));
                }
                case LayoutContent::Kind::unsupported:
                    return LayoutContent::unsupported(required<std::string>(payload, "_0"));
                case LayoutContent::Kind::paths:
                    return LayoutContent::paths(required<std::vector<LayoutPath>>(payload, "_0"));
                case LayoutContent::Kind::chart: break;
            }
            return LayoutContent::chart(required<LayoutChart>(payload, "_0"));
        });
    }

    static Json encode(const LayoutContent& content) {
        std::string_view name = caseNames[content.value.index()];
        if (const auto* shape = content.asShape()) return caseObject(name, unlabelled(json::encode(*shape)));
        if (const auto* image = content.asImage()) {
            Json payload = Json::object();
            payload["assetID"] = image->assetID;
            payload["alternativeText"] = image->alternativeText;
            return caseObject(name, std::move(payload));
        }
        if (const auto* unsupported = content.asUnsupported()) return caseObject(name, unlabelled(unsupported->label));
        if (const auto* paths = content.asPaths()) return caseObject(name, unlabelled(json::encode(*paths)));
        return caseObject(name, unlabelled(json::encode(*content.asChart())));
    }
};

template <>
struct Codec<LayoutImageCrop> {
    static LayoutImageCrop decode(const Json& value) {
        requireObject(value);
        return {required<double>(value, "top"), required<double>(value, "left"), required<double>(value, "bottom"),
                required<double>(value, "right")};
    }
    static Json encode(const LayoutImageCrop& crop) {
        Json object = Json::object();
        object["top"] = crop.top;
        object["left"] = crop.left;
        object["bottom"] = crop.bottom;
        object["right"] = crop.right;
        return object;
    }
};

template <>
struct Codec<LayoutTable> {
    static LayoutTable decode(const Json& value) {
        requireObject(value);
        LayoutTable table;
        table.id = required<std::string>(value, "id");
        table.width = required<double>(value, "width");
        table.rowHeights = required<std::vector<double>>(value, "rowHeights");
        table.originTransform = required<LayoutTransform>(value, "originTransform");
        table.rotation = required<double>(value, "rotation");
        table.flipHorizontal = required<bool>(value, "flipHorizontal");
        table.flipVertical = required<bool>(value, "flipVertical");
        return table;
    }
    static Json encode(const LayoutTable& table) {
        Json object = Json::object();
        object["id"] = table.id;
        object["width"] = table.width;
        object["rowHeights"] = json::encode(table.rowHeights);
        object["originTransform"] = json::encode(table.originTransform);
        object["rotation"] = table.rotation;
        object["flipHorizontal"] = table.flipHorizontal;
        object["flipVertical"] = table.flipVertical;
        return object;
    }
};

template <>
struct Codec<LayoutTableCell> {
    static LayoutTableCell decode(const Json& value) {
        requireObject(value);
        LayoutTableCell cell;
        cell.tableID = required<std::string>(value, "tableID");
        cell.row = requiredInteger(value, "row");
        cell.rowSpan = requiredInteger(value, "rowSpan");
        cell.columnOffset = required<double>(value, "columnOffset");
        return cell;
    }
    static Json encode(const LayoutTableCell& cell) {
        Json object = Json::object();
        object["tableID"] = cell.tableID;
        object["row"] = cell.row;
        object["rowSpan"] = cell.rowSpan;
        object["columnOffset"] = cell.columnOffset;
        return object;
    }
};

template <>
struct Codec<LayoutTextFrame> {
    static LayoutTextFrame decode(const Json& value) {
        requireObject(value);
        return {required<LayoutTransform>(value, "originTransform"), required<double>(value, "rotation"),
                required<bool>(value, "flipHorizontal"), required<bool>(value, "flipVertical")};
    }
    static Json encode(const LayoutTextFrame& frame) {
        Json object = Json::object();
        object["originTransform"] = json::encode(frame.originTransform);
        object["rotation"] = frame.rotation;
        object["flipHorizontal"] = frame.flipHorizontal;
        object["flipVertical"] = frame.flipVertical;
        return object;
    }
};

template <>
struct Codec<LayoutTextReflection> {
    static LayoutTextReflection decode(const Json& value) {
        requireObject(value);
        return {required<bool>(value, "horizontal"), required<bool>(value, "vertical")};
    }
    static Json encode(const LayoutTextReflection& reflection) {
        Json object = Json::object();
        object["horizontal"] = reflection.horizontal;
        object["vertical"] = reflection.vertical;
        return object;
    }
};

template <>
struct Codec<LayoutNode> {
    static LayoutNode decode(const Json& value) {
        requireObject(value);
        LayoutNode node;
        node.id = required<std::string>(value, "id");
        node.sourceElementID = required<std::string>(value, "sourceElementID");
        node.name = required<std::string>(value, "name");
        node.size = required<LayoutSize>(value, "size");
        node.transform = required<LayoutTransform>(value, "transform");
        node.content = required<LayoutContent>(value, "content");
        node.fill = optional<LayoutColor>(value, "fill");
        node.stroke = optional<LayoutStroke>(value, "stroke");
        node.text = optional<LayoutText>(value, "text");
        node.shadow = optional<LayoutShadow>(value, "shadow");
        node.imageCrop = optional<LayoutImageCrop>(value, "imageCrop");
        node.tableCell = optional<LayoutTableCell>(value, "tableCell");
        node.textFrame = optional<LayoutTextFrame>(value, "textFrame");
        node.textReflection = optional<LayoutTextReflection>(value, "textReflection");
        node.textScale = optional<LayoutSize>(value, "textScale");
        node.gradient = optional<LayoutGradient>(value, "gradient");
        return node;
    }
    static Json encode(const LayoutNode& node) {
        Json object = Json::object();
        object["id"] = node.id;
        object["sourceElementID"] = node.sourceElementID;
        object["name"] = node.name;
        object["size"] = json::encode(node.size);
        object["transform"] = json::encode(node.transform);
        object["content"] = json::encode(node.content);
        putOptional(object, "fill", node.fill);
        putOptional(object, "stroke", node.stroke);
        putOptional(object, "text", node.text);
        putOptional(object, "shadow", node.shadow);
        putOptional(object, "imageCrop", node.imageCrop);
        putOptional(object, "tableCell", node.tableCell);
        putOptional(object, "textFrame", node.textFrame);
        putOptional(object, "textReflection", node.textReflection);
        putOptional(object, "textScale", node.textScale);
        putOptional(object, "gradient", node.gradient);
        return object;
    }
};

// ---- Document ------------------------------------------------------------------------------

template <>
struct Codec<LayoutNotice> {
    static LayoutNotice decode(const Json& value) {
        requireObject(value);
        std::string code = required<std::string>(value, "code");
        std::string message = required<std::string>(value, "message");
        auto slideID = optional<std::string>(value, "slideID");
        return {std::move(code), std::move(message), std::move(slideID), optional<std::string>(value, "elementID")};
    }
    static Json encode(const LayoutNotice& notice) {
        Json object = Json::object();
        object["code"] = notice.code;
        object["message"] = notice.message;
        putOptional(object, "slideID", notice.slideID);
        putOptional(object, "elementID", notice.elementID);
        return object;
    }
};

template <>
struct Codec<LayoutSlide> {
    static LayoutSlide decode(const Json& value) {
        requireObject(value);
        LayoutSlide slide;
        slide.id = required<std::string>(value, "id");
        slide.name = required<std::string>(value, "name");
        slide.size = required<LayoutSize>(value, "size");
        slide.background = required<LayoutColor>(value, "background");
        slide.isHidden = required<bool>(value, "isHidden");
        slide.nodes = required<std::vector<LayoutNode>>(value, "nodes");
        slide.notes = required<std::string>(value, "notes");
        slide.extractedText = required<std::string>(value, "extractedText");
        slide.notices = required<std::vector<LayoutNotice>>(value, "notices");
        slide.tables = optional<std::vector<LayoutTable>>(value, "tables");
        slide.backgroundGradient = optional<LayoutGradient>(value, "backgroundGradient");
        return slide;
    }
    static Json encode(const LayoutSlide& slide) {
        Json object = Json::object();
        object["id"] = slide.id;
        object["name"] = slide.name;
        object["size"] = json::encode(slide.size);
        object["background"] = json::encode(slide.background);
        object["isHidden"] = slide.isHidden;
        object["nodes"] = json::encode(slide.nodes);
        object["notes"] = slide.notes;
        object["extractedText"] = slide.extractedText;
        object["notices"] = json::encode(slide.notices);
        putOptional(object, "tables", slide.tables);
        putOptional(object, "backgroundGradient", slide.backgroundGradient);
        return object;
    }
};

template <>
struct Codec<LayoutDocument> {
    static LayoutDocument decode(const Json& value) {
        requireObject(value);
        LayoutDocument document;
        document.schemaVersion = requiredInteger(value, "schemaVersion");
        document.title = required<std::string>(value, "title");
        document.slides = required<std::vector<LayoutSlide>>(value, "slides");
        document.assets = required<std::map<std::string, Bytes>>(value, "assets");
        document.notices = required<std::vector<LayoutNotice>>(value, "notices");
        return document;
    }
    static Json encode(const LayoutDocument& document) {
        Json object = Json::object();
        object["schemaVersion"] = document.schemaVersion;
        object["title"] = document.title;
        object["slides"] = json::encode(document.slides);
        object["assets"] = json::encode(document.assets);
        object["notices"] = json::encode(document.notices);
        return object;
    }
};

}  // namespace quillary::json

namespace quillary::layout {

template <class T>
Json toJSON(const T& value) {
    Json result = json::encode<T>(value);
    std::string path;
    requireFiniteNumbers(result, path);
    return result;
}

template <class T>
T fromJSON(const Json& value) {
    return json::decode<T>(value);
}

template <class T>
std::string toJSONText(const T& value) {
    return json::writeCompact(toJSON(value));
}

template <class T>
T fromJSONText(std::string_view text) {
    return fromJSON<T>(json::parse(text));
}

#define QUILLARY_LAYOUT_JSON(T)                         \
    template Json toJSON<T>(const T&);                  \
    template T fromJSON<T>(const Json&);                \
    template std::string toJSONText<T>(const T&);       \
    template T fromJSONText<T>(std::string_view);

QUILLARY_LAYOUT_JSON(LayoutSize)
QUILLARY_LAYOUT_JSON(LayoutTransform)
QUILLARY_LAYOUT_JSON(LayoutColor)
QUILLARY_LAYOUT_JSON(LayoutPoint)
QUILLARY_LAYOUT_JSON(LayoutPathCommand)
QUILLARY_LAYOUT_JSON(LayoutPath)
QUILLARY_LAYOUT_JSON(LayoutGradientStop)
QUILLARY_LAYOUT_JSON(LayoutGradient)
QUILLARY_LAYOUT_JSON(LayoutLineCap)
QUILLARY_LAYOUT_JSON(LayoutLineJoin)
QUILLARY_LAYOUT_JSON(LayoutLineEndKind)
QUILLARY_LAYOUT_JSON(LayoutLineEnd)
QUILLARY_LAYOUT_JSON(LayoutStroke)
QUILLARY_LAYOUT_JSON(LayoutSpacing)
QUILLARY_LAYOUT_JSON(LayoutRun)
QUILLARY_LAYOUT_JSON(LayoutParagraph)
QUILLARY_LAYOUT_JSON(LayoutHorizontalTextOverflow)
QUILLARY_LAYOUT_JSON(LayoutVerticalTextOverflow)
QUILLARY_LAYOUT_JSON(LayoutTextOverflow)
QUILLARY_LAYOUT_JSON(LayoutText)
QUILLARY_LAYOUT_JSON(LayoutShadow)
QUILLARY_LAYOUT_JSON(LayoutChartPoint)
QUILLARY_LAYOUT_JSON(LayoutChartSeries)
QUILLARY_LAYOUT_JSON(LayoutChart)
QUILLARY_LAYOUT_JSON(LayoutShape)
QUILLARY_LAYOUT_JSON(LayoutContent)
QUILLARY_LAYOUT_JSON(LayoutImageCrop)
QUILLARY_LAYOUT_JSON(LayoutTable)
QUILLARY_LAYOUT_JSON(LayoutTableCell)
QUILLARY_LAYOUT_JSON(LayoutTextFrame)
QUILLARY_LAYOUT_JSON(LayoutTextReflection)
QUILLARY_LAYOUT_JSON(LayoutNode)
QUILLARY_LAYOUT_JSON(LayoutNotice)
QUILLARY_LAYOUT_JSON(LayoutSlide)
QUILLARY_LAYOUT_JSON(LayoutDocument)

#undef QUILLARY_LAYOUT_JSON

}  // namespace quillary::layout
