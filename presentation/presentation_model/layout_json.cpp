/*
 * Turns the layout model into JSON and back, as a Json tree or as text. Most records are described
 * by a constexpr field table that FieldListCodec uses in both directions, while enumerations go
 * through CodedCodec and the tagged types (path commands, spacing, node content) have codecs
 * written by hand. Writing builds the whole tree first, then walks it with requireFiniteNumbers,
 * and only then makes text; reading parses the text and hands the tree to the codec of the wanted
 * type. The function templates are defined here rather than in the header, so the list of
 * instantiations at the end decides which types callers can link against.
 */
#include "presentation/presentation_model/layout_json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/json_fields.h"

namespace quillary::layout {

using json::ErrorKind;

// The message is built in the base initializer, which runs before path_ takes the string over, so
// the path is still whole when it is read. A path of "size.width" gives "size.width: A number that
// ..."; an empty path leaves out the prefix and the colon.
LayoutJSONWriteError::LayoutJSONWriteError(std::string path)
    : std::runtime_error((path.empty() ? std::string() : path + ": ") +
                         "A number that is not finite cannot be written as JSON."),
      path_(std::move(path)) {}

namespace {

// ---- Reading helpers with the layout model's own rules ---------------------------------------

// Integers are numbers with an integral value within the signed 64-bit range; 1.5 is corrupt
// data rather than a wrong type.
std::int64_t decodeInteger(const Json& value) {
    // One whole number can arrive in three stored forms: signed, unsigned or floating point. So 3
    // held as any of them decodes to the same 3.
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        // The limit is compared as unsigned, before the cast. 9223372036854775807 passes, while
        // 9223372036854775808 throws; cast first, it would have turned into a negative number.
        case Json::value_t::number_unsigned: {
            std::uint64_t n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw json::Error(ErrorKind::dataCorrupted, "Number " + std::to_string(n) + " does not fit.");
            return static_cast<std::int64_t>(n);
        }
        // The range has to be checked before the cast, because converting a double outside the
        // target range is undefined behaviour. The bounds are -2^63, which fits and is accepted,
        // and 2^63, which does not fit and is refused. The largest 64-bit integer cannot serve as
        // the upper bound, since it has no exact double and rounds up to 2^63. So 1000.0 reads as
        // 1000, and 1.5, NaN and infinity throw.
        case Json::value_t::number_float: {
            double d = value.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                throw json::Error(ErrorKind::dataCorrupted, "Number " + value.dump() + " is not an integer.");
            return static_cast<std::int64_t>(d);
        }
        // Text, booleans, null, arrays and objects end here. No return follows the switch, so this
        // call must leave by throwing.
        default: json::throwTypeMismatch("an integer", value);
    }
}

// The codec of integer fields.
struct LayoutInteger {
    // Field tables pick this codec by naming LayoutInteger explicitly, which gives those fields
    // the rules of decodeInteger.
    static std::int64_t decode(const Json& value) { return decodeInteger(value); }
    static Json encode(std::int64_t value) { return Json(value); }
};

// Reads the payload of a selected case with the case key on the error path.
template <class F>
auto readPayload(const json::CaseView& selected, F&& decodePayload) {
    // The payload is decoded inside the callback so that an error raised there passes through
    // atKey, where the case name joins its path.
    return json::atKey(selected.name, [&] { return decodePayload(selected.payload); });
}

// Wraps the single value of a case that has no label for it: 12.5 becomes {"_0": 12.5}. The
// decoders look the value up under the same "_0", so both sides have to change together.
Json unlabelled(Json value) {
    Json payload = Json::object();
    payload["_0"] = std::move(value);
    return payload;
}

// Builds the outer object of a tagged value, with the case name as its one key. Together with
// unlabelled this gives, for example, {"points": {"_0": 12.5}}, the form the decoders pass to
// decodeCase.
Json caseObject(std::string_view name, Json payload) {
    Json object = Json::object();
    object[std::string(name)] = std::move(payload);
    return object;
}

// ---- Writing check ---------------------------------------------------------------------------

void appendKey(std::string& path, std::string_view key) {
    // The dot goes in only when something stands before the key: "size" stays "size", adding
    // "width" gives "size.width", and a key after an index gives "slides[0].name".
    if (!path.empty()) path.push_back('.');
    path.append(key);
}

// Finds the first number JSON cannot hold, in document order, and names its path.
void requireFiniteNumbers(const Json& value, std::string& path) {
    // One path string is shared by the whole recursion. A level appends its own step, descends,
    // and cuts the string back to its mark, so the path is unchanged after a normal return. When
    // an error is thrown the longer path stays, but by then the exception holds its own copy.
    switch (value.type()) {
        case Json::value_t::number_float:
            // Stored integers cannot be NaN or infinite, so floating-point values are the one kind
            // that needs this test.
            if (!std::isfinite(value.get<double>())) throw LayoutJSONWriteError(path);
            return;
        case Json::value_t::array: {
            std::size_t index = 0;
            for (const Json& element : value) {
                std::size_t mark = path.size();
                // The index is taken before it is incremented, so elements count from [0]. A bad
                // value in the first point of the second series is reported as
                // "series[1].points[0].value" when a chart is written.
                path += "[" + std::to_string(index++) + "]";
                requireFiniteNumbers(element, path);
                // Without this cut the next sibling would be appended to the previous one, giving
                // "[0][1]" instead of "[1]".
                path.resize(mark);
            }
            return;
        }
        case Json::value_t::object:
            // An explicit iterator is needed because a range-based loop over the object yields the
            // values without their keys. The object's own iteration order decides which bad number
            // is found first.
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
        // The type is tested before get_ref, which demands that the value really holds a string. A
        // number here is reported as a wrong type, whereas an unknown string is reported below as
        // corrupt data.
        if (!value.is_string()) json::throwTypeMismatch("a text", value);
        const auto& text = value.get_ref<const std::string&>();
        // The match is exact: for LayoutGradientPath, "rect" is found, but "Rect" gives an empty
        // result and therefore an error that quotes the text.
        auto result = fromCodedValue<E>(text);
        if (!result) throw json::Error(ErrorKind::dataCorrupted, "Cannot initialize from invalid value \"" + text + "\".");
        return *result;
    }
    // Writes the same coded string that decode matches, so a written enumeration reads back as
    // itself.
    static Json encode(E value) { return Json(std::string(codedValue(value))); }
};

}  // namespace

}  // namespace quillary::layout

namespace quillary::json {

using namespace quillary::layout;

// Codecs come before the records that contain their types, because C++ wants an explicit
// specialization declared ahead of the first use that would instantiate the general template. Keep
// that order when adding a type.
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
struct Codec<LayoutTextTurn> : CodedCodec<LayoutTextTurn> {};
template <>
struct Codec<LayoutShape> : CodedCodec<LayoutShape> {};
// The strings come from CodedValues<LayoutGradientPath> beside the enumeration: "circle", "rect"
// and "shape". Changing one there changes the stored format as well.
template <>
struct Codec<LayoutGradientPath> : CodedCodec<LayoutGradientPath> {};
template <>
struct Codec<LayoutTileFlip> : CodedCodec<LayoutTileFlip> {};
template <>
struct Codec<LayoutTileAlignment> : CodedCodec<LayoutTileAlignment> {};

// ---- Values --------------------------------------------------------------------------------

constexpr auto layoutSizeFields =
    fields(field::required("width", &LayoutSize::width), field::required("height", &LayoutSize::height));
// The table is passed as a template argument, which is why it has to be a constexpr object. The
// same table drives reading and writing, so a key cannot differ between the two directions.
template <>
struct Codec<LayoutSize> : FieldListCodec<layoutSizeFields> {};

// All six numbers are required: a transform that lacks one is an error and is not filled up with
// identity values.
constexpr auto layoutTransformFields =
    fields(field::required("a", &LayoutTransform::a), field::required("b", &LayoutTransform::b),
           field::required("c", &LayoutTransform::c), field::required("d", &LayoutTransform::d),
           field::required("tx", &LayoutTransform::tx), field::required("ty", &LayoutTransform::ty));
template <>
struct Codec<LayoutTransform> : FieldListCodec<layoutTransformFields> {};

// The one record with a lenient key: a missing or null "alpha" reads as opaque. It is always written.
constexpr auto layoutColorFields =
    fields(field::required("red", &LayoutColor::red), field::required("green", &LayoutColor::green),
           field::required("blue", &LayoutColor::blue), field::optional("alpha", &LayoutColor::alpha, 1.0));
// {"red": 1, "green": 0, "blue": 0} therefore reads as opaque red and gains an alpha of 1 when
// written again. The table sets no range; for the colours of gradient stops, GradientRamp::create
// refuses components outside 0…1.
template <>
struct Codec<LayoutColor> : FieldListCodec<layoutColorFields> {};

// ---- Paths ---------------------------------------------------------------------------------

constexpr auto layoutPointFields = fields(field::required("x", &LayoutPoint::x), field::required("y", &LayoutPoint::y));
// Needed by the path commands below, both for their single points and for the control points of
// the curves.
template <>
struct Codec<LayoutPoint> : FieldListCodec<layoutPointFields> {};

// The labelled payloads of the curve cases.
constexpr auto quadraticFields = fields(field::required("control", &LayoutPathCommand::Quadratic::control),
                                        field::required("end", &LayoutPathCommand::Quadratic::end));
// These tables are not tied to a Codec specialization; the path command codec calls their decode
// and encode directly for the payload of a case.
constexpr auto cubicFields = fields(field::required("control1", &LayoutPathCommand::Cubic::control1),
                                    field::required("control2", &LayoutPathCommand::Cubic::control2),
                                    field::required("end", &LayoutPathCommand::Cubic::end));

// A command is written as an object whose one key names the case. Move and line carry an
// unlabelled point, the curves carry labelled points, and close carries an empty object.
template <>
struct Codec<LayoutPathCommand> {
    // The order is part of the logic: decode casts a position in this list to Kind, and encode
    // uses the index of the variant's active alternative to pick a name. List, enumeration and
    // variant must therefore agree, so that position 2 is "quadratic" in all three.
    static constexpr std::array<std::string_view, 5> caseNames{"move", "line", "quadratic", "cubic", "close"};

    static LayoutPathCommand decode(const Json& value) {
        // Yields the matched name, its position in caseNames and the payload that belongs to it.
        json::CaseView selected = json::decodeCase(value, caseNames);
        return readPayload(selected, [&](const Json& payload) -> LayoutPathCommand {
            switch (static_cast<LayoutPathCommand::Kind>(selected.index)) {
                // Reads, for example, {"move": {"_0": {"x": 10, "y": 20}}}.
                case LayoutPathCommand::Kind::move: return LayoutPathCommand::move(pointAt(payload, "_0"));
                case LayoutPathCommand::Kind::line: return LayoutPathCommand::line(pointAt(payload, "_0"));
                // The labelled points are decoded into the Quadratic struct, and the braces build
                // the command around it.
                case LayoutPathCommand::Kind::quadratic: return {quadraticFields.decode(payload)};
                case LayoutPathCommand::Kind::cubic: return {cubicFields.decode(payload)};
                // Close has nothing to read, so its payload is ignored. The return after the
                // switch serves this case, and a Kind added without a case of its own would also
                // come out as close.
                case LayoutPathCommand::Kind::close: break;
            }
            return LayoutPathCommand::close();
        });
    }

    static Json encode(const LayoutPathCommand& command) {
        // The name is taken from the variant's index, while the payload is chosen by the get_if
        // tests below. Each get_if gives null unless its alternative is the active one, so at most
        // one branch is taken.
        std::string_view name = caseNames[command.value.index()];
        if (const auto* move = std::get_if<LayoutPathCommand::Move>(&command.value))
            return caseObject(name, unlabelled(json::encode(move->point)));
        if (const auto* line = std::get_if<LayoutPathCommand::Line>(&command.value))
            return caseObject(name, unlabelled(json::encode(line->point)));
        if (const auto* quadratic = std::get_if<LayoutPathCommand::Quadratic>(&command.value))
            return caseObject(name, quadraticFields.encode(*quadratic));
        if (const auto* cubic = std::get_if<LayoutPathCommand::Cubic>(&command.value))
            return caseObject(name, cubicFields.encode(*cubic));
        // Close still gets an object as payload, {"close": {}}, so that it has the same outer form
        // as the other cases.
        return caseObject(name, Json::object());
    }

private:
    // Goes by the field helper `required`, so a move or line without its point is an error rather
    // than a point at the origin.
    static LayoutPoint pointAt(const Json& payload, std::string_view key) { return required<LayoutPoint>(payload, key); }
};

// Both fill and stroke are required on a path, unlike the keys of the same names on a node, which
// may be absent.
constexpr auto layoutPathFields =
    fields(field::required("commands", &LayoutPath::commands), field::required("fill", &LayoutPath::fill),
           field::required("stroke", &LayoutPath::stroke));
template <>
struct Codec<LayoutPath> : FieldListCodec<layoutPathFields> {};

// ---- Gradients -----------------------------------------------------------------------------

constexpr auto layoutGradientStopFields = fields(field::required("position", &LayoutGradientStop::position),
                                                 field::required("color", &LayoutGradientStop::color));
// The stops are read as they stand, in their given order; checking and sorting them is left to
// GradientRamp::create.
template <>
struct Codec<LayoutGradientStop> : FieldListCodec<layoutGradientStopFields> {};

// Negative fractions are legitimate: with a box 200 wide, a left of -0.1 puts that edge 20 outside
// the box. Limits on the values are the business of isValid(), not of this table.
constexpr auto layoutRelativeRectFields = fields(
    field::required("left", &LayoutRelativeRect::left), field::required("top", &LayoutRelativeRect::top),
    field::required("right", &LayoutRelativeRect::right), field::required("bottom", &LayoutRelativeRect::bottom));
template <>
struct Codec<LayoutRelativeRect> : FieldListCodec<layoutRelativeRectFields> {};

// The angle and scaled keys are required even when a path is present and they have no effect.
// Absent path, focus and tile keep their own meaning: linear, the centre of the box, and the box
// itself.
constexpr auto layoutGradientFields =
    fields(field::required("stops", &LayoutGradient::stops), field::required("angle", &LayoutGradient::angle),
           field::required("scaled", &LayoutGradient::scaled), field::optional("path", &LayoutGradient::path),
           field::optional("focus", &LayoutGradient::focus), field::optional("tile", &LayoutGradient::tile));
template <>
struct Codec<LayoutGradient> : FieldListCodec<layoutGradientFields> {};

// ---- Strokes -------------------------------------------------------------------------------

constexpr auto layoutLineEndFields =
    fields(field::required("kind", &LayoutLineEnd::kind), field::required("width", &LayoutLineEnd::width),
           field::required("length", &LayoutLineEnd::length));
template <>
struct Codec<LayoutLineEnd> : FieldListCodec<layoutLineEndFields> {};

// The two arrow keys are required, while decorations, cap and join may be absent, so a stroke that
// holds nothing beyond the arrow keys for its ends still reads.
constexpr auto layoutStrokeFields =
    fields(field::required("color", &LayoutStroke::color), field::required("width", &LayoutStroke::width),
           field::required("dash", &LayoutStroke::dash), field::required("startArrow", &LayoutStroke::startArrow),
           field::required("endArrow", &LayoutStroke::endArrow),
           field::optional("startDecoration", &LayoutStroke::startDecoration),
           field::optional("endDecoration", &LayoutStroke::endDecoration), field::optional("cap", &LayoutStroke::cap),
           field::optional("join", &LayoutStroke::join));
template <>
struct Codec<LayoutStroke> : FieldListCodec<layoutStrokeFields> {};

// ---- Text ----------------------------------------------------------------------------------

template <>
struct Codec<LayoutSpacing> {
    // The positions must match LayoutSpacing::Kind, since both directions cast between the two: 0
    // is points and 1 is percentage.
    static constexpr std::array<std::string_view, 2> caseNames{"points", "percentage"};

    static LayoutSpacing decode(const Json& value) {
        json::CaseView selected = json::decodeCase(value, caseNames);
        // Both cases hold one number under "_0", so a single read serves either, and the case
        // index then supplies the kind. {"percentage": {"_0": 1.2}} gives the percentage kind with
        // the value 1.2; no unit is converted.
        double amount = readPayload(selected, [](const Json& payload) { return required<double>(payload, "_0"); });
        return {static_cast<LayoutSpacing::Kind>(selected.index), amount};
    }
    static Json encode(const LayoutSpacing& spacing) {
        return caseObject(caseNames[static_cast<std::size_t>(spacing.kind)], unlabelled(spacing.value));
    }
};

// The font families and the language may be absent, but size, style flags and colour may not, so a
// run never takes those from elsewhere while being read.
constexpr auto layoutRunFields =
    fields(field::required("text", &LayoutRun::text), field::optional("fontFamily", &LayoutRun::fontFamily),
           field::optional("eastAsianFontFamily", &LayoutRun::eastAsianFontFamily),
           field::optional("complexScriptFontFamily", &LayoutRun::complexScriptFontFamily),
           field::optional("language", &LayoutRun::language), field::required("fontSize", &LayoutRun::fontSize),
           field::required("bold", &LayoutRun::bold), field::required("italic", &LayoutRun::italic),
           field::required("underline", &LayoutRun::underline), field::required("color", &LayoutRun::color));
template <>
struct Codec<LayoutRun> : FieldListCodec<layoutRunFields> {};

// Line spacing and the space before and after have a required key and an optional one ending in
// Value. The table reads and writes the two separately and does not derive one from the other.
constexpr auto layoutParagraphFields = fields(
    field::required("runs", &LayoutParagraph::runs), field::required("alignment", &LayoutParagraph::alignment),
    field::required("leftMargin", &LayoutParagraph::leftMargin), field::required("indent", &LayoutParagraph::indent),
    field::required("spaceBefore", &LayoutParagraph::spaceBefore),
    field::required("spaceAfter", &LayoutParagraph::spaceAfter),
    field::required("lineSpacing", &LayoutParagraph::lineSpacing),
    field::optional("lineSpacingValue", &LayoutParagraph::lineSpacingValue),
    field::optional("spaceBeforeValue", &LayoutParagraph::spaceBeforeValue),
    field::optional("spaceAfterValue", &LayoutParagraph::spaceAfterValue),
    field::optional("endRun", &LayoutParagraph::endRun));
template <>
struct Codec<LayoutParagraph> : FieldListCodec<layoutParagraphFields> {};

// The overflow key of a text may be absent as a whole, but once it is present both directions have
// to be given.
constexpr auto layoutTextOverflowFields = fields(field::required("horizontal", &LayoutTextOverflow::horizontal),
                                                 field::required("vertical", &LayoutTextOverflow::vertical));
template <>
struct Codec<LayoutTextOverflow> : FieldListCodec<layoutTextOverflowFields> {};

constexpr auto layoutTextFields = fields(
    field::required("paragraphs", &LayoutText::paragraphs), field::required("top", &LayoutText::top),
    field::required("left", &LayoutText::left), field::required("bottom", &LayoutText::bottom),
    field::required("right", &LayoutText::right), field::required("verticalAlignment", &LayoutText::verticalAlignment),
    field::required("wrap", &LayoutText::wrap), field::optional("overflow", &LayoutText::overflow),
    field::optional("turn", &LayoutText::turn));
template <>
struct Codec<LayoutText> : FieldListCodec<layoutTextFields> {};

// ---- Shadows and charts --------------------------------------------------------------------

constexpr auto layoutShadowFields =
    fields(field::required("offsetX", &LayoutShadow::offsetX), field::required("offsetY", &LayoutShadow::offsetY),
           field::required("blur", &LayoutShadow::blur), field::required("color", &LayoutShadow::color));
template <>
struct Codec<LayoutShadow> : FieldListCodec<layoutShadowFields> {};

// The index goes through LayoutInteger: 2 and 2.0 are both read as 2, while 2.5 is reported as
// corrupt data. The label may be absent.
constexpr auto layoutChartPointFields =
    fields(field::required<LayoutInteger>("index", &LayoutChartPoint::index),
           field::required("value", &LayoutChartPoint::value), field::optional("label", &LayoutChartPoint::label));
template <>
struct Codec<LayoutChartPoint> : FieldListCodec<layoutChartPointFields> {};

constexpr auto layoutChartSeriesFields =
    fields(field::required("name", &LayoutChartSeries::name), field::required("color", &LayoutChartSeries::color),
           field::required("points", &LayoutChartSeries::points));
template <>
struct Codec<LayoutChartSeries> : FieldListCodec<layoutChartSeriesFields> {};

// The minimum and maximum are required and valueStep is optional. categoryCount follows the
// integer rules and is read on its own, without being compared with the indices of the points.
constexpr auto layoutChartFields =
    fields(field::required("kind", &LayoutChart::kind), field::required("horizontal", &LayoutChart::horizontal),
           field::required("series", &LayoutChart::series), field::optional("title", &LayoutChart::title),
           field::required("showLegend", &LayoutChart::showLegend),
           field::required("showCategoryAxis", &LayoutChart::showCategoryAxis),
           field::required("showValueAxis", &LayoutChart::showValueAxis),
           field::required("minimum", &LayoutChart::minimum), field::required("maximum", &LayoutChart::maximum),
           field::required<LayoutInteger>("categoryCount", &LayoutChart::categoryCount),
           field::optional("valueStep", &LayoutChart::valueStep));
template <>
struct Codec<LayoutChart> : FieldListCodec<layoutChartFields> {};

// ---- Nodes ---------------------------------------------------------------------------------

// The payload of the image case.
constexpr auto imageFields = fields(field::required("assetID", &LayoutContent::Image::assetID),
                                    field::required("alternativeText", &LayoutContent::Image::alternativeText));

// Content uses the same outer form as path commands. The image case has labelled keys, and the
// other four keep their value under "_0".
template <>
struct Codec<LayoutContent> {
    // As with path commands, the order ties three things together: decode casts the position to
    // LayoutContent::Kind, and encode indexes this list with the variant's index. Inserting a name
    // in the middle without moving the others to match would write content under the wrong name.
    static constexpr std::array<std::string_view, 5> caseNames{"shape", "image", "unsupported", "paths", "chart"};

    static LayoutContent decode(const Json& value) {
        json::CaseView selected = json::decodeCase(value, caseNames);
        return readPayload(selected, [&](const Json& payload) -> LayoutContent {
            switch (static_cast<LayoutContent::Kind>(selected.index)) {
                case LayoutContent::Kind::shape: return LayoutContent::shape(required<LayoutShape>(payload, "_0"));
                // The image payload is decoded by its field table straight from the labelled keys,
                // so there is no "_0" level here.
                case LayoutContent::Kind::image: return {imageFields.decode(payload)};
                case LayoutContent::Kind::unsupported:
                    return LayoutContent::unsupported(required<std::string>(payload, "_0"));
                case LayoutContent::Kind::paths:
                    return LayoutContent::paths(required<std::vector<LayoutPath>>(payload, "_0"));
                // Chart is handled by the return after the switch. A Kind added without its own
                // case would fall through to it and be read as a chart.
                case LayoutContent::Kind::chart: break;
            }
            return LayoutContent::chart(required<LayoutChart>(payload, "_0"));
        });
    }

    static Json encode(const LayoutContent& content) {
        std::string_view name = caseNames[content.value.index()];
        // The as... accessors are tried in turn, and a null result moves on to the next one.
        if (const auto* shape = content.asShape()) return caseObject(name, unlabelled(json::encode(*shape)));
        if (const auto* image = content.asImage()) return caseObject(name, imageFields.encode(*image));
        if (const auto* unsupported = content.asUnsupported()) return caseObject(name, unlabelled(unsupported->label));
        if (const auto* paths = content.asPaths()) return caseObject(name, unlabelled(json::encode(*paths)));
        // The pointer is used without a test because the other four alternatives have been ruled
        // out above, which leaves chart. A new alternative needs its own branch before this line.
        return caseObject(name, unlabelled(json::encode(*content.asChart())));
    }
};

constexpr auto layoutImageCropFields =
    fields(field::required("top", &LayoutImageCrop::top), field::required("left", &LayoutImageCrop::left),
           field::required("bottom", &LayoutImageCrop::bottom), field::required("right", &LayoutImageCrop::right));
template <>
struct Codec<LayoutImageCrop> : FieldListCodec<layoutImageCropFields> {};

constexpr auto layoutPictureTileFields = fields(
    field::required("offsetX", &LayoutPictureTile::offsetX), field::required("offsetY", &LayoutPictureTile::offsetY),
    field::required("scaleX", &LayoutPictureTile::scaleX), field::required("scaleY", &LayoutPictureTile::scaleY),
    field::required("flip", &LayoutPictureTile::flip), field::required("alignment", &LayoutPictureTile::alignment));
template <>
struct Codec<LayoutPictureTile> : FieldListCodec<layoutPictureTileFields> {};

// Crop, stretch and tile may be absent independently of one another. Alpha is required here, in
// contrast to the alpha of a colour, which falls back to 1.
constexpr auto layoutPictureFillFields =
    fields(field::required("assetID", &LayoutPictureFill::assetID), field::optional("crop", &LayoutPictureFill::crop),
           field::optional("stretch", &LayoutPictureFill::stretch), field::optional("tile", &LayoutPictureFill::tile),
           field::required("alpha", &LayoutPictureFill::alpha));
template <>
struct Codec<LayoutPictureFill> : FieldListCodec<layoutPictureFillFields> {};

constexpr auto layoutPatternFillFields = fields(field::required("preset", &LayoutPatternFill::preset),
                                                field::required("foreground", &LayoutPatternFill::foreground),
                                                field::required("background", &LayoutPatternFill::background));
template <>
struct Codec<LayoutPatternFill> : FieldListCodec<layoutPatternFillFields> {};

constexpr auto layoutTableFields =
    fields(field::required("id", &LayoutTable::id), field::required("width", &LayoutTable::width),
           field::required("rowHeights", &LayoutTable::rowHeights),
           field::required("originTransform", &LayoutTable::originTransform),
           field::required("rotation", &LayoutTable::rotation),
           field::required("flipHorizontal", &LayoutTable::flipHorizontal),
           field::required("flipVertical", &LayoutTable::flipVertical));
template <>
struct Codec<LayoutTable> : FieldListCodec<layoutTableFields> {};

// Row and rowSpan are whole numbers and go through LayoutInteger, so 1.5 is refused; columnOffset
// uses the ordinary codec of its member's type.
constexpr auto layoutTableCellFields = fields(field::required("tableID", &LayoutTableCell::tableID),
                                              field::required<LayoutInteger>("row", &LayoutTableCell::row),
                                              field::required<LayoutInteger>("rowSpan", &LayoutTableCell::rowSpan),
                                              field::required("columnOffset", &LayoutTableCell::columnOffset));
template <>
struct Codec<LayoutTableCell> : FieldListCodec<layoutTableCellFields> {};

// These four keys also appear, under the same names, in the table record above.
constexpr auto layoutTextFrameFields = fields(field::required("originTransform", &LayoutTextFrame::originTransform),
                                              field::required("rotation", &LayoutTextFrame::rotation),
                                              field::required("flipHorizontal", &LayoutTextFrame::flipHorizontal),
                                              field::required("flipVertical", &LayoutTextFrame::flipVertical));
template <>
struct Codec<LayoutTextFrame> : FieldListCodec<layoutTextFrameFields> {};

constexpr auto layoutTextReflectionFields = fields(field::required("horizontal", &LayoutTextReflection::horizontal),
                                                   field::required("vertical", &LayoutTextReflection::vertical));
template <>
struct Codec<LayoutTextReflection> : FieldListCodec<layoutTextReflectionFields> {};

// Six keys are required and the other twelve may be absent. Fill, gradient, pictureFill and
// patternFill are separate optional keys, and the table does not make them exclude one another, so
// a node can carry several at once.
constexpr auto layoutNodeFields = fields(
    field::required("id", &LayoutNode::id), field::required("sourceElementID", &LayoutNode::sourceElementID),
    field::required("name", &LayoutNode::name), field::required("size", &LayoutNode::size),
    field::required("transform", &LayoutNode::transform), field::required("content", &LayoutNode::content),
    field::optional("fill", &LayoutNode::fill), field::optional("stroke", &LayoutNode::stroke),
    field::optional("text", &LayoutNode::text), field::optional("shadow", &LayoutNode::shadow),
    field::optional("imageCrop", &LayoutNode::imageCrop), field::optional("tableCell", &LayoutNode::tableCell),
    field::optional("textFrame", &LayoutNode::textFrame),
    field::optional("textReflection", &LayoutNode::textReflection),
    field::optional("textScale", &LayoutNode::textScale), field::optional("gradient", &LayoutNode::gradient),
    field::optional("pictureFill", &LayoutNode::pictureFill), field::optional("patternFill", &LayoutNode::patternFill));
template <>
struct Codec<LayoutNode> : FieldListCodec<layoutNodeFields> {};

// ---- Document ------------------------------------------------------------------------------

constexpr auto layoutNoticeFields =
    fields(field::required("code", &LayoutNotice::code), field::required("message", &LayoutNotice::message),
           field::optional("slideID", &LayoutNotice::slideID), field::optional("elementID", &LayoutNotice::elementID));
template <>
struct Codec<LayoutNotice> : FieldListCodec<layoutNoticeFields> {};

// The plain background is required, and a gradient, picture or pattern may come in addition to it.
// Nodes and notices must be present, while tables may be left out.
constexpr auto layoutSlideFields =
    fields(field::required("id", &LayoutSlide::id), field::required("name", &LayoutSlide::name),
           field::required("size", &LayoutSlide::size), field::required("background", &LayoutSlide::background),
           field::required("isHidden", &LayoutSlide::isHidden), field::required("nodes", &LayoutSlide::nodes),
           field::required("notes", &LayoutSlide::notes), field::required("extractedText", &LayoutSlide::extractedText),
           field::required("notices", &LayoutSlide::notices), field::optional("tables", &LayoutSlide::tables),
           field::optional("backgroundGradient", &LayoutSlide::backgroundGradient),
           field::optional("backgroundPicture", &LayoutSlide::backgroundPicture),
           field::optional("backgroundPattern", &LayoutSlide::backgroundPattern));
template <>
struct Codec<LayoutSlide> : FieldListCodec<layoutSlideFields> {};

// The schema version follows the integer rules, so 1.0 is accepted as 1. This table reads and
// writes the number without comparing it with a supported version.
constexpr auto layoutDocumentFields =
    fields(field::required<LayoutInteger>("schemaVersion", &LayoutDocument::schemaVersion),
           field::required("title", &LayoutDocument::title), field::required("slides", &LayoutDocument::slides),
           field::required("assets", &LayoutDocument::assets), field::required("notices", &LayoutDocument::notices));
template <>
struct Codec<LayoutDocument> : FieldListCodec<layoutDocumentFields> {};

}  // namespace quillary::json

namespace quillary::layout {

template <class T>
Json toJSON(const T& value) {
    // The complete tree is encoded before the check, so a failure costs the encoding but no
    // partial result gets out. Paths start at the value passed in: the same bad width is "width"
    // for a LayoutSize and "slides[0].size.width" for a document.
    Json result = json::encode<T>(value);
    std::string path;
    requireFiniteNumbers(result, path);
    return result;
}

template <class T>
T fromJSON(const Json& value) {
    // No finite-number check is repeated on this side; what is accepted is decided by the codec of
    // T.
    return json::decode<T>(value);
}

template <class T>
std::string toJSONText(const T& value) {
    // Going through toJSON rather than json::encode is what makes the finite-number check apply to
    // text as well.
    return json::writeCompact(toJSON(value));
}

template <class T>
T fromJSONText(std::string_view text) {
    // T appears only in the return type and cannot be deduced, so callers have to name it, as in
    // fromJSONText<LayoutSize>(text).
    return fromJSON<T>(json::parse(text));
}

// Emits the explicit instantiations of the four functions for one type. A new type needs its Codec
// above and a line in the list below; without that line, code in other source files that calls
// these functions for it compiles but fails to link.
#define QUILLARY_LAYOUT_JSON(T)                         \
    template Json toJSON<T>(const T&);                  \
    template T fromJSON<T>(const Json&);                \
    template std::string toJSONText<T>(const T&);       \
    template T fromJSONText<T>(std::string_view);

// Enumerations are listed as well as records, so they can be converted on their own:
// LayoutGradientPath::rect becomes the bare JSON string "rect". The list has to stay below the
// codecs and the four templates, since instantiating a function here needs both.
QUILLARY_LAYOUT_JSON(LayoutSize)
QUILLARY_LAYOUT_JSON(LayoutTransform)
QUILLARY_LAYOUT_JSON(LayoutColor)
QUILLARY_LAYOUT_JSON(LayoutPoint)
QUILLARY_LAYOUT_JSON(LayoutPathCommand)
QUILLARY_LAYOUT_JSON(LayoutPath)
QUILLARY_LAYOUT_JSON(LayoutGradientStop)
QUILLARY_LAYOUT_JSON(LayoutRelativeRect)
QUILLARY_LAYOUT_JSON(LayoutGradientPath)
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
QUILLARY_LAYOUT_JSON(LayoutTileFlip)
QUILLARY_LAYOUT_JSON(LayoutTileAlignment)
QUILLARY_LAYOUT_JSON(LayoutPictureTile)
QUILLARY_LAYOUT_JSON(LayoutPictureFill)
QUILLARY_LAYOUT_JSON(LayoutPatternFill)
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
