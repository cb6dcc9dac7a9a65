#pragma once

// Colours, fills, lines, freeform geometry and effects as the source states them. Nothing
// here is resolved: colours keep their base and transforms, gradients their stops in
// document order, paths their coordinates as source text, unknown effects their XML.
//
// Enumerations with payloads hold one of their case structs in `content`; the static
// functions named after the cases build them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_values.h"

namespace quillary::slides {

// ---- Colours -------------------------------------------------------------------------------

struct ColorBase {
    struct SRGB {
        std::string hex;  // "RRGGBB" as written
        friend bool operator==(const SRGB&, const SRGB&) = default;
    };
    struct Scheme {
        std::string name;
        friend bool operator==(const Scheme&, const Scheme&) = default;
    };
    struct System {
        std::string name;
        std::optional<std::string> fallback;  // the last computed "RRGGBB" stored with it
        friend bool operator==(const System&, const System&) = default;
    };
    struct ScRGB {
        double red = 0;
        double green = 0;
        double blue = 0;
        friend bool operator==(const ScRGB&, const ScRGB&) = default;
    };
    struct HSL {
        double hue = 0;  // degrees
        double saturation = 0;
        double luminance = 0;
        friend bool operator==(const HSL&, const HSL&) = default;
    };
    struct Preset {
        std::string name;
        friend bool operator==(const Preset&, const Preset&) = default;
    };

    std::variant<SRGB, Scheme, System, ScRGB, HSL, Preset> content;

    static ColorBase sRGB(std::string hex) { return {SRGB{std::move(hex)}}; }
    static ColorBase scheme(std::string name) { return {Scheme{std::move(name)}}; }
    static ColorBase system(std::string name, std::optional<std::string> fallback = std::nullopt) {
        return {System{std::move(name), std::move(fallback)}};
    }
    static ColorBase scRGB(double red, double green, double blue) { return {ScRGB{red, green, blue}}; }
    static ColorBase hsl(double hue, double saturation, double luminance) { return {HSL{hue, saturation, luminance}}; }
    static ColorBase preset(std::string name) { return {Preset{std::move(name)}}; }

    std::string_view caseName() const;

    friend bool operator==(const ColorBase&, const ColorBase&) = default;
};

struct ColorTransform {
    std::string name;                  // local name: "alpha", "lumMod", "shade" …
    std::optional<std::string> value;  // the "val" text as written
    std::string namespaceURI;          // JSON key "namespace"

    friend bool operator==(const ColorTransform&, const ColorTransform&) = default;
};

// A base with its transforms in document order, none dropped, merged or reordered.
struct ColorValue {
    ColorBase base;
    std::vector<ColorTransform> transforms;

    friend bool operator==(const ColorValue&, const ColorValue&) = default;
};

// `rgb` and `theme` are the plain forms of an sRGB or scheme colour without transforms; every
// other colour is a `value`. The forms stay apart: rgb("X") is not value(sRGB "X", []).
struct Color {
    struct RGB {
        std::string hex;
        friend bool operator==(const RGB&, const RGB&) = default;
    };
    struct Theme {
        std::string name;  // "accent1", "tx1", "phClr" …
        friend bool operator==(const Theme&, const Theme&) = default;
    };

    std::variant<RGB, Theme, ColorValue> content;

    static Color rgb(std::string hex) { return {RGB{std::move(hex)}}; }
    static Color theme(std::string name) { return {Theme{std::move(name)}}; }
    static Color value(ColorValue value) { return {std::move(value)}; }

    std::string_view caseName() const;

    friend bool operator==(const Color&, const Color&) = default;
};

// ---- Fills ---------------------------------------------------------------------------------

struct GradientStop {
    double position = 0;  // fraction along the gradient
    Color color;

    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct GradientFill {
    std::vector<GradientStop> stops;  // document order, not sorted
    std::optional<double> angle;      // linear gradients only
    std::optional<bool> scaled;
    std::optional<std::string> path;  // "circle", "rect", "shape"; absent for linear
    std::optional<std::string> flip;  // "none", "x", "y", "xy"
    std::optional<bool> rotateWithShape;
    std::string rawXML;  // carries the tile and fill rectangles

    friend bool operator==(const GradientFill&, const GradientFill&) = default;
};

struct PatternFill {
    std::optional<std::string> preset;
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::string rawXML;

    friend bool operator==(const PatternFill&, const PatternFill&) = default;
};

// How far each edge moves inwards, as a fraction of the picture's height or width. A crop
// with every side absent is still a crop.
struct ImageCrop {
    std::optional<double> top;
    std::optional<double> left;
    std::optional<double> bottom;
    std::optional<double> right;

    friend bool operator==(const ImageCrop&, const ImageCrop&) = default;
};

struct PictureFill {
    std::string part;  // the part whose relationships resolve `image`
    std::optional<PartReference> image;
    std::optional<ImageCrop> crop;
    bool isTiled = false;
    std::optional<bool> rotateWithShape;
    std::string rawXML;

    friend bool operator==(const PictureFill&, const PictureFill&) = default;
};

// `none` is an explicit "no fill"; an absent Fill means inherited.
struct Fill {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };

    std::variant<None, Color, GradientFill, PatternFill, PictureFill> content;

    static Fill none() { return {None{}}; }
    static Fill solid(Color color) { return {std::move(color)}; }
    static Fill gradient(GradientFill fill) { return {std::move(fill)}; }
    static Fill pattern(PatternFill fill) { return {std::move(fill)}; }
    static Fill picture(PictureFill fill) { return {std::move(fill)}; }

    std::string_view caseName() const;

    friend bool operator==(const Fill&, const Fill&) = default;
};

// ---- Lines ---------------------------------------------------------------------------------

enum class StrokeDash {
    solid,
    dot,
    dash,
    lgDash,
    dashDot,
    lgDashDot,
    lgDashDotDot,
    sysDash,
    sysDot,
    sysDashDot,
    sysDashDotDot,
};

enum class Arrowhead { none, triangle, stealth, diamond, oval, arrow };

// A line. An element without a line has no Stroke at all.
struct Stroke {
    using Dash = StrokeDash;

    Color color = Color::theme("tx1");
    double width = 1;  // points
    Dash dash = Dash::solid;
    Arrowhead startArrow = Arrowhead::none;  // "headEnd"
    Arrowhead endArrow = Arrowhead::none;    // "tailEnd"

    friend bool operator==(const Stroke&, const Stroke&) = default;
};

std::string_view rawValue(StrokeDash dash);
std::optional<StrokeDash> strokeDashFromRawValue(std::string_view raw);
std::string_view rawValue(Arrowhead arrowhead);
std::optional<Arrowhead> arrowheadFromRawValue(std::string_view raw);

// ---- Freeform geometry ---------------------------------------------------------------------

// A coordinate as the source writes it: a number or a guide name.
struct GeometryPoint {
    std::string x;
    std::string y;

    friend bool operator==(const GeometryPoint&, const GeometryPoint&) = default;
};

struct PathCommand {
    struct Move {
        GeometryPoint point;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Line {
        GeometryPoint point;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Quadratic {
        GeometryPoint control;
        GeometryPoint end;
        friend bool operator==(const Quadratic&, const Quadratic&) = default;
    };
    struct Cubic {
        GeometryPoint control1;
        GeometryPoint control2;
        GeometryPoint end;
        friend bool operator==(const Cubic&, const Cubic&) = default;
    };
    // Radii and angles as source text; angles in 60,000ths of a degree.
    struct Arc {
        std::string widthRadius;
        std::string heightRadius;
        std::string startAngle;
        std::string sweepAngle;
        friend bool operator==(const Arc&, const Arc&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };
    // A command the model does not hold, as its XML.
    struct Unsupported {
        std::string xml;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    std::variant<Move, Line, Quadratic, Cubic, Arc, Close, Unsupported> content;

    static PathCommand move(GeometryPoint point) { return {Move{std::move(point)}}; }
    static PathCommand line(GeometryPoint point) { return {Line{std::move(point)}}; }
    static PathCommand quadratic(GeometryPoint control, GeometryPoint end) {
        return {Quadratic{std::move(control), std::move(end)}};
    }
    static PathCommand cubic(GeometryPoint control1, GeometryPoint control2, GeometryPoint end) {
        return {Cubic{std::move(control1), std::move(control2), std::move(end)}};
    }
    static PathCommand arc(std::string widthRadius, std::string heightRadius, std::string startAngle,
                           std::string sweepAngle) {
        return {Arc{std::move(widthRadius), std::move(heightRadius), std::move(startAngle), std::move(sweepAngle)}};
    }
    static PathCommand close() { return {Close{}}; }
    static PathCommand unsupported(std::string xml) { return {Unsupported{std::move(xml)}}; }

    std::string_view caseName() const;

    friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

struct GeometryPath {
    std::optional<double> width;  // the path's own coordinate space, unconverted
    std::optional<double> height;
    std::optional<std::string> fillMode;
    std::optional<bool> stroke;
    std::optional<bool> extrusionOK;
    std::vector<PathCommand> commands;

    friend bool operator==(const GeometryPath&, const GeometryPath&) = default;
};

struct GeometryGuide {
    std::string name;
    std::string formula;  // as written, e.g. "*/ w 1 2"

    friend bool operator==(const GeometryGuide&, const GeometryGuide&) = default;
};

struct CustomGeometry {
    std::vector<GeometryPath> paths;
    std::vector<GeometryGuide> guides;
    std::vector<GeometryGuide> adjustments;
    std::string rawXML;

    friend bool operator==(const CustomGeometry&, const CustomGeometry&) = default;
};

// ---- Styles and effects --------------------------------------------------------------------

// A reference into the theme's style matrix; `color` replaces "phClr" in the referenced style.
struct StyleReference {
    std::optional<std::int64_t> index;
    std::optional<Color> color;

    friend bool operator==(const StyleReference&, const StyleReference&) = default;
};

struct OuterShadow {
    std::optional<double> blurRadius;
    std::optional<double> distance;
    std::optional<double> direction;
    std::optional<double> scaleX;
    std::optional<double> scaleY;
    std::optional<double> skewX;
    std::optional<double> skewY;
    std::optional<std::string> alignment;
    std::optional<bool> rotateWithShape;
    std::optional<Color> color;

    friend bool operator==(const OuterShadow&, const OuterShadow&) = default;
};

struct VisualEffect {
    struct Unsupported {
        std::string name;  // the effect element's local name
        std::string xml;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    std::variant<OuterShadow, Unsupported> content;

    static VisualEffect outerShadow(OuterShadow shadow) { return {std::move(shadow)}; }
    static VisualEffect unsupported(std::string name, std::string xml) {
        return {Unsupported{std::move(name), std::move(xml)}};
    }

    std::string_view caseName() const;

    friend bool operator==(const VisualEffect&, const VisualEffect&) = default;
};

struct ElementEffects {
    // Absent when the element states none, which differs from an empty list.
    std::optional<std::vector<VisualEffect>> direct;
    std::optional<StyleReference> reference;

    friend bool operator==(const ElementEffects&, const ElementEffects&) = default;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(ColorBase)
QUILLARY_SLIDES_CODEC(ColorTransform)
QUILLARY_SLIDES_CODEC(ColorValue)
QUILLARY_SLIDES_CODEC(Color)
QUILLARY_SLIDES_CODEC(GradientStop)
QUILLARY_SLIDES_CODEC(GradientFill)
QUILLARY_SLIDES_CODEC(PatternFill)
QUILLARY_SLIDES_CODEC(ImageCrop)
QUILLARY_SLIDES_CODEC(PictureFill)
QUILLARY_SLIDES_CODEC(Fill)
QUILLARY_SLIDES_CODEC(StrokeDash)
QUILLARY_SLIDES_CODEC(Arrowhead)
QUILLARY_SLIDES_CODEC(Stroke)
QUILLARY_SLIDES_CODEC(GeometryPoint)
QUILLARY_SLIDES_CODEC(PathCommand)
QUILLARY_SLIDES_CODEC(GeometryPath)
QUILLARY_SLIDES_CODEC(GeometryGuide)
QUILLARY_SLIDES_CODEC(CustomGeometry)
QUILLARY_SLIDES_CODEC(StyleReference)
QUILLARY_SLIDES_CODEC(OuterShadow)
QUILLARY_SLIDES_CODEC(VisualEffect)
QUILLARY_SLIDES_CODEC(ElementEffects)
}  // namespace quillary::json
