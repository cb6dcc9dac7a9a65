#include "presentation/slide_core/model/model_fill.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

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

constexpr detail::RawNames<Arrowhead, 6> arrowheadNames{{
    {Arrowhead::none, "none"},
    {Arrowhead::triangle, "triangle"},
    {Arrowhead::stealth, "stealth"},
    {Arrowhead::diamond, "diamond"},
    {Arrowhead::oval, "oval"},
    {Arrowhead::arrow, "arrow"},
}};

template <class Variant, std::size_t N>
std::string_view caseNameOf(const Variant& content, const std::array<std::string_view, N>& names) {
    static_assert(std::variant_size_v<Variant> == N);
    return names[content.index()];
}

constexpr std::array<std::string_view, 6> colorBaseCases{"sRGB", "scheme", "system", "scRGB", "hsl", "preset"};
constexpr std::array<std::string_view, 3> colorCases{"rgb", "theme", "value"};
constexpr std::array<std::string_view, 5> fillCases{"none", "solid", "gradient", "pattern", "picture"};
constexpr std::array<std::string_view, 7> pathCommandCases{"move", "line",  "quadratic",  "cubic",
                                                           "arc",  "close", "unsupported"};
constexpr std::array<std::string_view, 2> visualEffectCases{"outerShadow", "unsupported"};

}  // namespace

std::string_view ColorBase::caseName() const { return caseNameOf(content, colorBaseCases); }
std::string_view Color::caseName() const { return caseNameOf(content, colorCases); }
std::string_view Fill::caseName() const { return caseNameOf(content, fillCases); }
std::string_view PathCommand::caseName() const { return caseNameOf(content, pathCommandCases); }
std::string_view VisualEffect::caseName() const { return caseNameOf(content, visualEffectCases); }

std::string_view rawValue(StrokeDash dash) { return detail::rawName(strokeDashNames, dash); }
std::optional<StrokeDash> strokeDashFromRawValue(std::string_view raw) {
    return detail::fromRawName(strokeDashNames, raw);
}
std::string_view rawValue(Arrowhead arrowhead) { return detail::rawName(arrowheadNames, arrowhead); }
std::optional<Arrowhead> arrowheadFromRawValue(std::string_view raw) { return detail::fromRawName(arrowheadNames, raw); }

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;
using slides::detail::labelled;
using slides::detail::labelledOptional;
using slides::detail::unlabelled;

// ---- Colours --------------------------------------------------------------------------------

ColorBase Codec<ColorBase>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"sRGB", "scheme", "system", "scRGB", "hsl", "preset"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "sRGB") return ColorBase::sRGB(unlabelled<std::string>(view));
    if (view.name == "scheme") return ColorBase::scheme(unlabelled<std::string>(view));
    if (view.name == "system")
        return ColorBase::system(labelled<std::string>(view, "name"), labelledOptional<std::string>(view, "fallback"));
    if (view.name == "scRGB")
        return ColorBase::scRGB(labelled<double>(view, "red"), labelled<double>(view, "green"),
                                labelled<double>(view, "blue"));
    if (view.name == "hsl")
        return ColorBase::hsl(labelled<double>(view, "hue"), labelled<double>(view, "saturation"),
                              labelled<double>(view, "luminance"));
    if (view.name == "preset") return ColorBase::preset(unlabelled<std::string>(view));
    slides::detail::throwUnknownCase("ColorBase", view.name);
}

Json Codec<ColorBase>::encode(const ColorBase& value) {
    return std::visit(
        [&](const auto& base) -> Json {
            using T = std::decay_t<decltype(base)>;
            if constexpr (std::is_same_v<T, ColorBase::SRGB>) {
                return encodeCaseValue("sRGB", base.hex);
            } else if constexpr (std::is_same_v<T, ColorBase::Scheme>) {
                return encodeCaseValue("scheme", base.name);
            } else if constexpr (std::is_same_v<T, ColorBase::System>) {
                Json payload = Json::object();
                payload["name"] = base.name;
                putOptional(payload, "fallback", base.fallback);
                return encodeCase("system", std::move(payload));
            } else if constexpr (std::is_same_v<T, ColorBase::ScRGB>) {
                Json payload = Json::object();
                payload["red"] = base.red;
                payload["green"] = base.green;
                payload["blue"] = base.blue;
                return encodeCase("scRGB", std::move(payload));
            } else if constexpr (std::is_same_v<T, ColorBase::HSL>) {
                Json payload = Json::object();
                payload["hue"] = base.hue;
                payload["saturation"] = base.saturation;
                payload["luminance"] = base.luminance;
                return encodeCase("hsl", std::move(payload));
            } else {
                return encodeCaseValue("preset", base.name);
            }
        },
        value.content);
}

ColorTransform Codec<ColorTransform>::decode(const Json& value) {
    ColorTransform transform;
    transform.name = required<std::string>(value, "name");
    transform.value = optional<std::string>(value, "value");
    transform.namespaceURI = required<std::string>(value, "namespace");
    return transform;
}

Json Codec<ColorTransform>::encode(const ColorTransform& value) {
    Json object = Json::object();
    object["name"] = value.name;
    putOptional(object, "value", value.value);
    object["namespace"] = value.namespaceURI;
    return object;
}

ColorValue Codec<ColorValue>::decode(const Json& value) {
    return ColorValue{required<ColorBase>(value, "base"), required<std::vector<ColorTransform>>(value, "transforms")};
}

Json Codec<ColorValue>::encode(const ColorValue& value) {
    Json object = Json::object();
    object["base"] = json::encode(value.base);
    object["transforms"] = json::encode(value.transforms);
    return object;
}

slides::Color Codec<slides::Color>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"rgb", "theme", "value"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "rgb") return slides::Color::rgb(unlabelled<std::string>(view));
    if (view.name == "theme") return slides::Color::theme(unlabelled<std::string>(view));
    if (view.name == "value") return slides::Color::value(unlabelled<ColorValue>(view));
    slides::detail::throwUnknownCase("Color", view.name);
}

Json Codec<slides::Color>::encode(const slides::Color& value) {
    if (auto* rgb = std::get_if<slides::Color::RGB>(&value.content)) return encodeCaseValue("rgb", rgb->hex);
    if (auto* theme = std::get_if<slides::Color::Theme>(&value.content)) return encodeCaseValue("theme", theme->name);
    return encodeCaseValue("value", json::encode(std::get<ColorValue>(value.content)));
}

// ---- Fills ----------------------------------------------------------------------------------

GradientStop Codec<GradientStop>::decode(const Json& value) {
    return GradientStop{required<double>(value, "position"), required<slides::Color>(value, "color")};
}

Json Codec<GradientStop>::encode(const GradientStop& value) {
    Json object = Json::object();
    object["position"] = value.position;
    object["color"] = json::encode(value.color);
    return object;
}

GradientFill Codec<GradientFill>::decode(const Json& value) {
    GradientFill fill;
    fill.stops = required<std::vector<GradientStop>>(value, "stops");
    fill.angle = optional<double>(value, "angle");
    fill.scaled = optional<bool>(value, "scaled");
    fill.path = optional<std::string>(value, "path");
    fill.flip = optional<std::string>(value, "flip");
    fill.rotateWithShape = optional<bool>(value, "rotateWithShape");
    fill.rawXML = required<std::string>(value, "rawXML");
    return fill;
}

Json Codec<GradientFill>::encode(const GradientFill& value) {
    Json object = Json::object();
    object["stops"] = json::encode(value.stops);
    putOptional(object, "angle", value.angle);
    putOptional(object, "scaled", value.scaled);
    putOptional(object, "path", value.path);
    putOptional(object, "flip", value.flip);
    putOptional(object, "rotateWithShape", value.rotateWithShape);
    object["rawXML"] = value.rawXML;
    return object;
}

PatternFill Codec<PatternFill>::decode(const Json& value) {
    PatternFill fill;
    fill.preset = optional<std::string>(value, "preset");
    fill.foreground = optional<slides::Color>(value, "foreground");
    fill.background = optional<slides::Color>(value, "background");
    fill.rawXML = required<std::string>(value, "rawXML");
    return fill;
}

Json Codec<PatternFill>::encode(const PatternFill& value) {
    Json object = Json::object();
    putOptional(object, "preset", value.preset);
    putOptional(object, "foreground", value.foreground);
    putOptional(object, "background", value.background);
    object["rawXML"] = value.rawXML;
    return object;
}

ImageCrop Codec<ImageCrop>::decode(const Json& value) {
    requireObject(value);
    return ImageCrop{optional<double>(value, "top"), optional<double>(value, "left"), optional<double>(value, "bottom"),
                     optional<double>(value, "right")};
}

Json Codec<ImageCrop>::encode(const ImageCrop& value) {
    Json object = Json::object();
    putOptional(object, "top", value.top);
    putOptional(object, "left", value.left);
    putOptional(object, "bottom", value.bottom);
    putOptional(object, "right", value.right);
    return object;
}

PictureFill Codec<PictureFill>::decode(const Json& value) {
    PictureFill fill;
    fill.part = required<std::string>(value, "part");
    fill.image = optional<PartReference>(value, "image");
    fill.crop = optional<ImageCrop>(value, "crop");
    fill.isTiled = required<bool>(value, "isTiled");
    fill.rotateWithShape = optional<bool>(value, "rotateWithShape");
    fill.rawXML = required<std::string>(value, "rawXML");
    return fill;
}

Json Codec<PictureFill>::encode(const PictureFill& value) {
    Json object = Json::object();
    object["part"] = value.part;
    putOptional(object, "image", value.image);
    putOptional(object, "crop", value.crop);
    object["isTiled"] = value.isTiled;
    putOptional(object, "rotateWithShape", value.rotateWithShape);
    object["rawXML"] = value.rawXML;
    return object;
}

Fill Codec<Fill>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"none", "solid", "gradient", "pattern", "picture"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "none") {
        slides::detail::payloadless(view);
        return Fill::none();
    }
    if (view.name == "solid") return Fill::solid(unlabelled<slides::Color>(view));
    if (view.name == "gradient") return Fill::gradient(unlabelled<GradientFill>(view));
    if (view.name == "pattern") return Fill::pattern(unlabelled<PatternFill>(view));
    if (view.name == "picture") return Fill::picture(unlabelled<PictureFill>(view));
    slides::detail::throwUnknownCase("Fill", view.name);
}

Json Codec<Fill>::encode(const Fill& value) {
    return std::visit(
        [&](const auto& fill) -> Json {
            using T = std::decay_t<decltype(fill)>;
            if constexpr (std::is_same_v<T, Fill::None>) {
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
    return slides::detail::decodeRawName(strokeDashNames, value, "Dash");
}
Json Codec<StrokeDash>::encode(const StrokeDash& value) { return slides::detail::encodeRawName(strokeDashNames, value); }

Arrowhead Codec<Arrowhead>::decode(const Json& value) {
    return slides::detail::decodeRawName(arrowheadNames, value, "Arrowhead");
}
Json Codec<Arrowhead>::encode(const Arrowhead& value) { return slides::detail::encodeRawName(arrowheadNames, value); }

Stroke Codec<Stroke>::decode(const Json& value) {
    return Stroke{required<slides::Color>(value, "color"), required<double>(value, "width"),
                  required<StrokeDash>(value, "dash"), required<Arrowhead>(value, "startArrow"),
                  required<Arrowhead>(value, "endArrow")};
}

Json Codec<Stroke>::encode(const Stroke& value) {
    Json object = Json::object();
    object["color"] = json::encode(value.color);
    object["width"] = value.width;
    object["dash"] = json::encode(value.dash);
    object["startArrow"] = json::encode(value.startArrow);
    object["endArrow"] = json::encode(value.endArrow);
    return object;
}

// ---- Geometry -------------------------------------------------------------------------------

GeometryPoint Codec<GeometryPoint>::decode(const Json& value) {
    return GeometryPoint{required<std::string>(value, "x"), required<std::string>(value, "y")};
}

Json Codec<GeometryPoint>::encode(const GeometryPoint& value) {
    Json object = Json::object();
    object["x"] = value.x;
    object["y"] = value.y;
    return object;
}

PathCommand Codec<PathCommand>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"move", "line", "quadratic", "cubic", "arc", "close", "unsupported"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "move") return PathCommand::move(unlabelled<GeometryPoint>(view));
    if (view.name == "line") return PathCommand::line(unlabelled<GeometryPoint>(view));
    if (view.name == "quadratic")
        return PathCommand::quadratic(labelled<GeometryPoint>(view, "control"), labelled<GeometryPoint>(view, "end"));
    if (view.name == "cubic")
        return PathCommand::cubic(labelled<GeometryPoint>(view, "control1"), labelled<GeometryPoint>(view, "control2"),
                                  labelled<GeometryPoint>(view, "end"));
    if (view.name == "arc")
        return PathCommand::arc(labelled<std::string>(view, "widthRadius"), labelled<std::string>(view, "heightRadius"),
                                labelled<std::string>(view, "startAngle"), labelled<std::string>(view, "sweepAngle"));
    if (view.name == "close") {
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
                return encodeCaseValue("move", json::encode(command.point));
            } else if constexpr (std::is_same_v<T, PathCommand::Line>) {
                return encodeCaseValue("line", json::encode(command.point));
            } else if constexpr (std::is_same_v<T, PathCommand::Quadratic>) {
                Json payload = Json::object();
                payload["control"] = json::encode(command.control);
                payload["end"] = json::encode(command.end);
                return encodeCase("quadratic", std::move(payload));
            } else if constexpr (std::is_same_v<T, PathCommand::Cubic>) {
                Json payload = Json::object();
                payload["control1"] = json::encode(command.control1);
                payload["control2"] = json::encode(command.control2);
                payload["end"] = json::encode(command.end);
                return encodeCase("cubic", std::move(payload));
            } else if constexpr (std::is_same_v<T, PathCommand::Arc>) {
                Json payload = Json::object();
                payload["widthRadius"] = command.widthRadius;
                payload["heightRadius"] = command.heightRadius;
                payload["startAngle"] = command.startAngle;
                payload["sweepAngle"] = command.sweepAngle;
                return encodeCase("arc", std::move(payload));
            } else if constexpr (std::is_same_v<T, PathCommand::Close>) {
                return encodeCase("close");
            } else {
                return encodeCaseValue("unsupported", command.xml);
            }
        },
        value.content);
}

GeometryPath Codec<GeometryPath>::decode(const Json& value) {
    GeometryPath path;
    path.width = optional<double>(value, "width");
    path.height = optional<double>(value, "height");
    path.fillMode = optional<std::string>(value, "fillMode");
    path.stroke = optional<bool>(value, "stroke");
    path.extrusionOK = optional<bool>(value, "extrusionOK");
    path.commands = required<std::vector<PathCommand>>(value, "commands");
    return path;
}

Json Codec<GeometryPath>::encode(const GeometryPath& value) {
    Json object = Json::object();
    putOptional(object, "width", value.width);
    putOptional(object, "height", value.height);
    putOptional(object, "fillMode", value.fillMode);
    putOptional(object, "stroke", value.stroke);
    putOptional(object, "extrusionOK", value.extrusionOK);
    object["commands"] = json::encode(value.commands);
    return object;
}

GeometryGuide Codec<GeometryGuide>::decode(const Json& value) {
    return GeometryGuide{required<std::string>(value, "name"), required<std::string>(value, "formula")};
}

Json Codec<GeometryGuide>::encode(const GeometryGuide& value) {
    Json object = Json::object();
    object["name"] = value.name;
    object["formula"] = value.formula;
    return object;
}

CustomGeometry Codec<CustomGeometry>::decode(const Json& value) {
    return CustomGeometry{required<std::vector<GeometryPath>>(value, "paths"),
                          required<std::vector<GeometryGuide>>(value, "guides"),
                          required<std::vector<GeometryGuide>>(value, "adjustments"),
                          required<std::string>(value, "rawXML")};
}

Json Codec<CustomGeometry>::encode(const CustomGeometry& value) {
    Json object = Json::object();
    object["paths"] = json::encode(value.paths);
    object["guides"] = json::encode(value.guides);
    object["adjustments"] = json::encode(value.adjustments);
    object["rawXML"] = value.rawXML;
    return object;
}

// ---- Styles and effects ---------------------------------------------------------------------

StyleReference Codec<StyleReference>::decode(const Json& value) {
    requireObject(value);
    return StyleReference{optional<std::int64_t>(value, "index"), optional<slides::Color>(value, "color")};
}

Json Codec<StyleReference>::encode(const StyleReference& value) {
    Json object = Json::object();
    putOptional(object, "index", value.index);
    putOptional(object, "color", value.color);
    return object;
}

OuterShadow Codec<OuterShadow>::decode(const Json& value) {
    requireObject(value);
    OuterShadow shadow;
    shadow.blurRadius = optional<double>(value, "blurRadius");
    shadow.distance = optional<double>(value, "distance");
    shadow.direction = optional<double>(value, "direction");
    shadow.scaleX = optional<double>(value, "scaleX");
    shadow.scaleY = optional<double>(value, "scaleY");
    shadow.skewX = optional<double>(value, "skewX");
    shadow.skewY = optional<double>(value, "skewY");
    shadow.alignment = optional<std::string>(value, "alignment");
    shadow.rotateWithShape = optional<bool>(value, "rotateWithShape");
    shadow.color = optional<slides::Color>(value, "color");
    return shadow;
}

Json Codec<OuterShadow>::encode(const OuterShadow& value) {
    Json object = Json::object();
    putOptional(object, "blurRadius", value.blurRadius);
    putOptional(object, "distance", value.distance);
    putOptional(object, "direction", value.direction);
    putOptional(object, "scaleX", value.scaleX);
    putOptional(object, "scaleY", value.scaleY);
    putOptional(object, "skewX", value.skewX);
    putOptional(object, "skewY", value.skewY);
    putOptional(object, "alignment", value.alignment);
    putOptional(object, "rotateWithShape", value.rotateWithShape);
    putOptional(object, "color", value.color);
    return object;
}

VisualEffect Codec<VisualEffect>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"outerShadow", "unsupported"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "outerShadow") return VisualEffect::outerShadow(unlabelled<OuterShadow>(view));
    if (view.name == "unsupported")
        return VisualEffect::unsupported(labelled<std::string>(view, "name"), labelled<std::string>(view, "xml"));
    slides::detail::throwUnknownCase("VisualEffect", view.name);
}

Json Codec<VisualEffect>::encode(const VisualEffect& value) {
    if (auto* shadow = std::get_if<OuterShadow>(&value.content))
        return encodeCaseValue("outerShadow", json::encode(*shadow));
    const auto& effect = std::get<VisualEffect::Unsupported>(value.content);
    Json payload = Json::object();
    payload["name"] = effect.name;
    payload["xml"] = effect.xml;
    return encodeCase("unsupported", std::move(payload));
}

ElementEffects Codec<ElementEffects>::decode(const Json& value) {
    requireObject(value);
    return ElementEffects{optional<std::vector<VisualEffect>>(value, "direct"),
                          optional<StyleReference>(value, "reference")};
}

Json Codec<ElementEffects>::encode(const ElementEffects& value) {
    Json object = Json::object();
    putOptional(object, "direct", value.direct);
    putOptional(object, "reference", value.reference);
    return object;
}

}  // namespace quillary::json
