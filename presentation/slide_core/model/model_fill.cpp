/*
 * Turns colours, fills, lines, geometry and effects into JSON and back, and gives the case and raw
 * names behind that form. Plain records are driven by constexpr field lists, which serve both
 * directions. Types holding a variant have hand-written codecs: decode picks a branch by the case
 * name in a CaseView, and encode picks one by the alternative held in `content`. These codecs
 * nest, so a Fill reaches Color, then ColorValue, then ColorBase. A case's text must therefore
 * agree in its name table, its decoder and its encoder.
 */
#include "presentation/slide_core/model/model_fill.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

// One table serves both directions, through linear searches in rawName and fromRawName. An
// enumerator without a row would encode as an empty string and could not be decoded. The size must
// match the rows: a larger one would add value-initialised rows pairing `solid` with an empty
// name, while a smaller one would not compile.
constexpr detail::RawNames<StrokeDash, 11> strokeDashNames{{
    {StrokeDash::solid, "solid"},
    {StrokeDash::dot, "dot"},
    {StrokeDash::dash, "dash"},
    {StrokeDash::lgDash, "lgDash"},
    {StrokeDash::dashDot, "dashDot"},
    {StrokeDash::lgDashDot, "lgDashDot"},
    {StrokeDash::lgDashDotDot, "lgDashDotDot"},
    {StrokeDash::sysDash, "sysDash"},
    {StrokeDash::sysDot, "sysDot"},
    {StrokeDash::sysDashDot, "sysDashDot"},
    {StrokeDash::sysDashDotDot, "sysDashDotDot"},
}};

// Here "none" is a real raw text, so an end without an arrowhead is written out rather than left
// absent.
constexpr detail::RawNames<Arrowhead, 6> arrowheadNames{{
    {Arrowhead::none, "none"},
    {Arrowhead::triangle, "triangle"},
    {Arrowhead::stealth, "stealth"},
    {Arrowhead::diamond, "diamond"},
    {Arrowhead::oval, "oval"},
    {Arrowhead::arrow, "arrow"},
}};

// Uses the variant's index as a subscript into the name table, so the names must stand in the
// order of the variant's alternatives. A Fill holding a GradientFill has index 2 and yields
// "gradient". The variant must hold a value, because the subscript is not range-checked. The views
// point at string literals and stay valid after the model object is gone.
template <class Variant, std::size_t N>
std::string_view caseNameOf(const Variant& content, const std::array<std::string_view, N>& names) {
    // Catches an alternative added without a name, or the reverse. It compares counts only, so
    // swapping two names still compiles and gives wrong results.
    static_assert(std::variant_size_v<Variant> == N);
    return names[content.index()];
}

// Follows the alternatives SRGB, Scheme, System, ScRGB, HSL, Preset in that order.
constexpr std::array<std::string_view, 6> colorBaseCases{"sRGB", "scheme", "system", "scRGB", "hsl", "preset"};
constexpr std::array<std::string_view, 3> colorCases{"rgb", "theme", "value"};
constexpr std::array<std::string_view, 5> fillCases{"none", "solid", "gradient", "pattern", "picture"};
// Index 5 is Close and index 6 is Unsupported; a new command inserted before them in the variant
// needs its name inserted at the same place here.
constexpr std::array<std::string_view, 7> pathCommandCases{"move", "line",  "quadratic",  "cubic",
                                                           "arc",  "close", "unsupported"};
constexpr std::array<std::string_view, 2> visualEffectCases{"outerShadow", "unsupported"};

}  // namespace

// The names returned by these methods are the same texts the codecs below use as case names, so
// renaming one means changing both places.
std::string_view ColorBase::caseName() const { return caseNameOf(content, colorBaseCases); }
std::string_view Color::caseName() const { return caseNameOf(content, colorCases); }
std::string_view Fill::caseName() const { return caseNameOf(content, fillCases); }
std::string_view PathCommand::caseName() const { return caseNameOf(content, pathCommandCases); }
std::string_view VisualEffect::caseName() const { return caseNameOf(content, visualEffectCases); }

std::string_view rawValue(StrokeDash dash) { return detail::rawName(strokeDashNames, dash); }
// Matching is exact and case-sensitive: "lgDash" gives StrokeDash::lgDash, while "lgdash" gives
// nullopt. The JSON decoder uses the same lookup but throws on a miss, so callers that want to
// handle unknown text themselves use this one.
std::optional<StrokeDash> strokeDashFromRawValue(std::string_view raw) {
    return detail::fromRawName(strokeDashNames, raw);
}
std::string_view rawValue(Arrowhead arrowhead) { return detail::rawName(arrowheadNames, arrowhead); }
std::optional<Arrowhead> arrowheadFromRawValue(std::string_view raw) { return detail::fromRawName(arrowheadNames, raw); }

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;
using slides::detail::labelled;
using slides::detail::unlabelled;

// ---- Colours --------------------------------------------------------------------------------

// The labelled payloads of the colour cases.
constexpr auto systemColorFields = fields(field::required("name", &ColorBase::System::name),
                                          field::optional("fallback", &ColorBase::System::fallback));
constexpr auto scRGBFields =
    fields(field::required("red", &ColorBase::ScRGB::red), field::required("green", &ColorBase::ScRGB::green),
           field::required("blue", &ColorBase::ScRGB::blue));
// Read and written by label, so the order of the three numbers in the JSON payload carries no
// meaning.
constexpr auto hslFields =
    fields(field::required("hue", &ColorBase::HSL::hue), field::required("saturation", &ColorBase::HSL::saturation),
           field::required("luminance", &ColorBase::HSL::luminance));

// Payloads come in two shapes. A single unnamed value sits under "_0", so case "sRGB" with payload
// {"_0": "FF0000"} becomes ColorBase::sRGB("FF0000"). Cases with several named values are read
// through their field list instead. Errors inside a payload are raised within atKey for the case
// name.
ColorBase Codec<ColorBase>::decode(const Json& value) {
    // Each name listed here needs a branch below. The branches compare text, so their order is
    // free, unlike that of the table used by caseName.
    static constexpr std::string_view cases[] = {"sRGB", "scheme", "system", "scRGB", "hsl", "preset"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "sRGB") return ColorBase::sRGB(unlabelled<std::string>(view));
    if (view.name == "scheme") return ColorBase::scheme(unlabelled<std::string>(view));
    // The field list yields the case struct itself, and the braces place it in `content`; no
    // factory function is involved.
    if (view.name == "system") return {labelled(view, systemColorFields)};
    if (view.name == "scRGB") return {labelled(view, scRGBFields)};
    if (view.name == "hsl") return {labelled(view, hslFields)};
    if (view.name == "preset") return ColorBase::preset(unlabelled<std::string>(view));
    // Being [[noreturn]], this call lets the function end without a return statement. It throws a
    // dataCorrupted error naming the type and the case.
    slides::detail::throwUnknownCase("ColorBase", view.name);
}

// The branch is chosen at compile time for each alternative. The last `else` stands for Preset, so
// a new alternative that also has a `name` member would compile and be written as "preset" unless
// it gets its own branch.
Json Codec<ColorBase>::encode(const ColorBase& value) {
    return std::visit(
        [&](const auto& base) -> Json {
            using T = std::decay_t<decltype(base)>;
            // encodeCaseValue is the counterpart of `unlabelled`, and encodeCase with an encoded
            // field list is the counterpart of `labelled`. A case must use the matching pair in
            // both directions.
            if constexpr (std::is_same_v<T, ColorBase::SRGB>) {
                return encodeCaseValue("sRGB", base.hex);
            } else if constexpr (std::is_same_v<T, ColorBase::Scheme>) {
                return encodeCaseValue("scheme", base.name);
            } else if constexpr (std::is_same_v<T, ColorBase::System>) {
                return encodeCase("system", systemColorFields.encode(base));
            } else if constexpr (std::is_same_v<T, ColorBase::ScRGB>) {
                return encodeCase("scRGB", scRGBFields.encode(base));
            } else if constexpr (std::is_same_v<T, ColorBase::HSL>) {
                return encodeCase("hsl", hslFields.encode(base));
            } else {
                return encodeCaseValue("preset", base.name);
            }
        },
        value.content);
}

constexpr auto colorTransformFields =
    fields(field::required("name", &ColorTransform::name), field::optional("value", &ColorTransform::value),
           field::required("namespace", &ColorTransform::namespaceURI));
// The key "namespace" is a C++ keyword and cannot be a member name, which is why key and member
// differ here.
QUILLARY_JSON_FIELD_CODEC(ColorTransform, colorTransformFields)

constexpr auto colorValueFields =
    fields(field::required("base", &ColorValue::base), field::required("transforms", &ColorValue::transforms));
QUILLARY_JSON_FIELD_CODEC(ColorValue, colorValueFields)

slides::Color Codec<slides::Color>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"rgb", "theme", "value"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "rgb") return slides::Color::rgb(unlabelled<std::string>(view));
    if (view.name == "theme") return slides::Color::theme(unlabelled<std::string>(view));
    // Goes on through the ColorValue codec to ColorBase, so one colour can hold two nested case
    // names: "value" outside and, for instance, "scheme" in its base.
    if (view.name == "value") return slides::Color::value(unlabelled<ColorValue>(view));
    slides::detail::throwUnknownCase("Color", view.name);
}

// Writes the form that is stored and never reduces a `value` to `rgb` or `theme`. Since the two
// forms compare unequal, simplifying here would break equality after a round trip.
Json Codec<slides::Color>::encode(const slides::Color& value) {
    if (auto* rgb = std::get_if<slides::Color::RGB>(&value.content)) return encodeCaseValue("rgb", rgb->hex);
    if (auto* theme = std::get_if<slides::Color::Theme>(&value.content)) return encodeCaseValue("theme", theme->name);
    // Only ColorValue is left at this point. If another alternative were added without a check
    // above, std::get would throw std::bad_variant_access at run time instead of failing to
    // compile.
    return encodeCaseValue("value", json::encode(std::get<ColorValue>(value.content)));
}

// ---- Fills ----------------------------------------------------------------------------------

constexpr auto gradientStopFields =
    fields(field::required("position", &GradientStop::position), field::required("color", &GradientStop::color));
QUILLARY_JSON_FIELD_CODEC(GradientStop, gradientStopFields)

constexpr auto gradientFillFields = fields(
    field::required("stops", &GradientFill::stops), field::optional("angle", &GradientFill::angle),
    field::optional("scaled", &GradientFill::scaled), field::optional("path", &GradientFill::path),
    field::optional("flip", &GradientFill::flip), field::optional("rotateWithShape", &GradientFill::rotateWithShape),
    field::required("rawXML", &GradientFill::rawXML));
// The optional flags have three states. An absent `rotateWithShape` is not the same as false, and
// the two compare unequal.
QUILLARY_JSON_FIELD_CODEC(GradientFill, gradientFillFields)

constexpr auto patternFillFields =
    fields(field::optional("preset", &PatternFill::preset), field::optional("foreground", &PatternFill::foreground),
           field::optional("background", &PatternFill::background), field::required("rawXML", &PatternFill::rawXML));
QUILLARY_JSON_FIELD_CODEC(PatternFill, patternFillFields)

constexpr auto imageCropFields =
    fields(field::optional("top", &ImageCrop::top), field::optional("left", &ImageCrop::left),
           field::optional("bottom", &ImageCrop::bottom), field::optional("right", &ImageCrop::right));
// With no required side, a crop whose four sides are absent remains distinct from a PictureFill
// whose `crop` is itself absent.
QUILLARY_JSON_FIELD_CODEC(ImageCrop, imageCropFields)

constexpr auto pictureFillFields = fields(
    field::required("part", &PictureFill::part), field::optional("image", &PictureFill::image),
    field::optional("crop", &PictureFill::crop), field::required("isTiled", &PictureFill::isTiled),
    field::optional("rotateWithShape", &PictureFill::rotateWithShape), field::required("rawXML", &PictureFill::rawXML));
// `isTiled` is a plain bool and so is required, with no "not stated" state. `image` is optional,
// so a picture fill can exist without a reference, while `part` is still stated.
QUILLARY_JSON_FIELD_CODEC(PictureFill, pictureFillFields)

Fill Codec<Fill>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"none", "solid", "gradient", "pattern", "picture"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "none") {
        // Checks that the payload is an object before accepting the case. The returned object is
        // ignored, so its keys have no effect on the result.
        slides::detail::payloadless(view);
        return Fill::none();
    }
    // The variant holds Color directly, without a wrapper struct. A solid red thus nests two
    // cases: "solid" holds under "_0" a colour whose own case is "rgb" with "FF0000".
    if (view.name == "solid") return Fill::solid(unlabelled<slides::Color>(view));
    if (view.name == "gradient") return Fill::gradient(unlabelled<GradientFill>(view));
    if (view.name == "pattern") return Fill::pattern(unlabelled<PatternFill>(view));
    if (view.name == "picture") return Fill::picture(unlabelled<PictureFill>(view));
    slides::detail::throwUnknownCase("Fill", view.name);
}

// The final `else` covers PictureFill but calls the generic json::encode. A new alternative with a
// codec would therefore compile and be written as "picture", so add its branch before the `else`.
Json Codec<Fill>::encode(const Fill& value) {
    return std::visit(
        [&](const auto& fill) -> Json {
            using T = std::decay_t<decltype(fill)>;
            if constexpr (std::is_same_v<T, Fill::None>) {
                // Has no value to pass; the decoder's counterpart is `payloadless`.
                return encodeCase("none");
            } else if constexpr (std::is_same_v<T, slides::Color>) {
                return encodeCaseValue("solid", json::encode(fill));
            } else if constexpr (std::is_same_v<T, GradientFill>) {
                return encodeCaseValue("gradient", json::encode(fill));
            } else if constexpr (std::is_same_v<T, PatternFill>) {
                return encodeCaseValue("pattern", json::encode(fill));
            } else {
                return encodeCaseValue("picture", json::encode(fill));
            }
        },
        value.content);
}

// ---- Lines ----------------------------------------------------------------------------------

StrokeDash Codec<StrokeDash>::decode(const Json& value) {
    // "Dash" appears only in the error text: the raw value "dotted" gives "Cannot initialize Dash
    // from invalid String value dotted".
    return slides::detail::decodeRawName(strokeDashNames, value, "Dash");
}
Json Codec<StrokeDash>::encode(const StrokeDash& value) { return slides::detail::encodeRawName(strokeDashNames, value); }

Arrowhead Codec<Arrowhead>::decode(const Json& value) {
    return slides::detail::decodeRawName(arrowheadNames, value, "Arrowhead");
}
Json Codec<Arrowhead>::encode(const Arrowhead& value) { return slides::detail::encodeRawName(arrowheadNames, value); }

constexpr auto strokeFields =
    fields(field::required("color", &Stroke::color), field::required("width", &Stroke::width),
           field::required("dash", &Stroke::dash), field::required("startArrow", &Stroke::startArrow),
           field::required("endArrow", &Stroke::endArrow));
// The five fields are declared required although the struct gives each a default. Those defaults
// serve strokes built in code.
QUILLARY_JSON_FIELD_CODEC(Stroke, strokeFields)

// ---- Geometry -------------------------------------------------------------------------------

constexpr auto geometryPointFields =
    fields(field::required("x", &GeometryPoint::x), field::required("y", &GeometryPoint::y));
// Coordinates are strings in JSON too, so "100" is not turned into a number and a guide name
// passes through the same field.
QUILLARY_JSON_FIELD_CODEC(GeometryPoint, geometryPointFields)

// The labelled payloads of the path command cases.
constexpr auto quadraticFields = fields(field::required("control", &PathCommand::Quadratic::control),
                                        field::required("end", &PathCommand::Quadratic::end));
// The labels tell the three points apart, as they share one type; exchanging two member pointers
// would compile and silently bend the curve differently.
constexpr auto cubicFields = fields(field::required("control1", &PathCommand::Cubic::control1),
                                    field::required("control2", &PathCommand::Cubic::control2),
                                    field::required("end", &PathCommand::Cubic::end));
// The record holds radii and angles but no end point, so an arc's end has to be worked out from
// the point where the path stands before it.
constexpr auto arcFields = fields(field::required("widthRadius", &PathCommand::Arc::widthRadius),
                                  field::required("heightRadius", &PathCommand::Arc::heightRadius),
                                  field::required("startAngle", &PathCommand::Arc::startAngle),
                                  field::required("sweepAngle", &PathCommand::Arc::sweepAngle));

// `move` and `line` carry the same payload, one GeometryPoint under "_0", so the case name alone
// tells them apart. The curves and the arc use labelled values.
PathCommand Codec<PathCommand>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"move", "line", "quadratic", "cubic", "arc", "close", "unsupported"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "move") return PathCommand::move(unlabelled<GeometryPoint>(view));
    if (view.name == "line") return PathCommand::line(unlabelled<GeometryPoint>(view));
    if (view.name == "quadratic") return {labelled(view, quadraticFields)};
    if (view.name == "cubic") return {labelled(view, cubicFields)};
    if (view.name == "arc") return {labelled(view, arcFields)};
    if (view.name == "close") {
        // As with Fill's "none", the payload must be an object even though nothing is read from
        // it.
        slides::detail::payloadless(view);
        return PathCommand::close();
    }
    if (view.name == "unsupported") return PathCommand::unsupported(unlabelled<std::string>(view));
    slides::detail::throwUnknownCase("PathCommand", view.name);
}

Json Codec<PathCommand>::encode(const PathCommand& value) {
    return std::visit(
        [&](const auto& command) -> Json {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, PathCommand::Move>) {
                // Writes the point itself, not the Move struct around it, which matches the
                // decoder reading a GeometryPoint straight from "_0".
                return encodeCaseValue("move", json::encode(command.point));
            } else if constexpr (std::is_same_v<T, PathCommand::Line>) {
                return encodeCaseValue("line", json::encode(command.point));
            } else if constexpr (std::is_same_v<T, PathCommand::Quadratic>) {
                return encodeCase("quadratic", quadraticFields.encode(command));
            } else if constexpr (std::is_same_v<T, PathCommand::Cubic>) {
                return encodeCase("cubic", cubicFields.encode(command));
            } else if constexpr (std::is_same_v<T, PathCommand::Arc>) {
                return encodeCase("arc", arcFields.encode(command));
            } else if constexpr (std::is_same_v<T, PathCommand::Close>) {
                return encodeCase("close");
            } else {
                // Reached for Unsupported, whose XML is written as a bare string. This keeps an
                // unknown command at its place in the path through a round trip.
                return encodeCaseValue("unsupported", command.xml);
            }
        },
        value.content);
}

constexpr auto geometryPathFields = fields(
    field::optional("width", &GeometryPath::width), field::optional("height", &GeometryPath::height),
    field::optional("fillMode", &GeometryPath::fillMode), field::optional("stroke", &GeometryPath::stroke),
    field::optional("extrusionOK", &GeometryPath::extrusionOK), field::required("commands", &GeometryPath::commands));
// `commands` is an ordered list: curves and lines start where the previous command ended, so its
// order must survive encoding and decoding.
QUILLARY_JSON_FIELD_CODEC(GeometryPath, geometryPathFields)

constexpr auto geometryGuideFields =
    fields(field::required("name", &GeometryGuide::name), field::required("formula", &GeometryGuide::formula));
QUILLARY_JSON_FIELD_CODEC(GeometryGuide, geometryGuideFields)

constexpr auto customGeometryFields = fields(
    field::required("paths", &CustomGeometry::paths), field::required("guides", &CustomGeometry::guides),
    field::required("adjustments", &CustomGeometry::adjustments), field::required("rawXML", &CustomGeometry::rawXML));
// `guides` and `adjustments` have the same element type and share its codec; only their keys keep
// them apart.
QUILLARY_JSON_FIELD_CODEC(CustomGeometry, customGeometryFields)

// ---- Styles and effects ---------------------------------------------------------------------

constexpr auto styleReferenceFields =
    fields(field::optional("index", &StyleReference::index), field::optional("color", &StyleReference::color));
QUILLARY_JSON_FIELD_CODEC(StyleReference, styleReferenceFields)

constexpr auto outerShadowFields = fields(
    field::optional("blurRadius", &OuterShadow::blurRadius), field::optional("distance", &OuterShadow::distance),
    field::optional("direction", &OuterShadow::direction), field::optional("scaleX", &OuterShadow::scaleX),
    field::optional("scaleY", &OuterShadow::scaleY), field::optional("skewX", &OuterShadow::skewX),
    field::optional("skewY", &OuterShadow::skewY), field::optional("alignment", &OuterShadow::alignment),
    field::optional("rotateWithShape", &OuterShadow::rotateWithShape), field::optional("color", &OuterShadow::color));
// Each field is optional, so an absent distance or scale stays absent instead of turning into 0,
// which would be a stated value.
QUILLARY_JSON_FIELD_CODEC(OuterShadow, outerShadowFields)

// The payload of an effect this model does not know.
constexpr auto unsupportedEffectFields = fields(field::required("name", &VisualEffect::Unsupported::name),
                                                field::required("xml", &VisualEffect::Unsupported::xml));

VisualEffect Codec<VisualEffect>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"outerShadow", "unsupported"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "outerShadow") return VisualEffect::outerShadow(unlabelled<OuterShadow>(view));
    // Unlike PathCommand's case of the same name, this one has two labelled values, `name` and
    // `xml`, so it is read through a field list and not from "_0".
    if (view.name == "unsupported") return {labelled(view, unsupportedEffectFields)};
    slides::detail::throwUnknownCase("VisualEffect", view.name);
}

Json Codec<VisualEffect>::encode(const VisualEffect& value) {
    if (auto* shadow = std::get_if<OuterShadow>(&value.content))
        return encodeCaseValue("outerShadow", json::encode(*shadow));
    // With two alternatives, anything that is not an OuterShadow must be Unsupported, so this
    // std::get relies on the variant having no third one.
    return encodeCase("unsupported",
                      unsupportedEffectFields.encode(std::get<VisualEffect::Unsupported>(value.content)));
}

constexpr auto elementEffectsFields = fields(field::optional("direct", &ElementEffects::direct),
                                             field::optional("reference", &ElementEffects::reference));
// `direct` is an optional list, giving three distinct states: absent, present but empty, and
// present with effects. Code that fills or reads it must not treat the first two as equal.
QUILLARY_JSON_FIELD_CODEC(ElementEffects, elementEffectsFields)

}  // namespace quillary::json
