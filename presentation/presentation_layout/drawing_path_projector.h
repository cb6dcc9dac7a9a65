#pragma once

// Shape geometry: DrawingML guide formulas, custom paths and the preset shapes we draw ourselves,
// projected into outlines in the shape's own box (points, origin at the box's top-left corner,
// y downwards). Guide values and path coordinates are EMU (12,700 per point) unless a path
// declares its own coordinate space; angles are 60,000ths of a degree.
//
// Everything here is a pure function. Files are untrusted, so every projection runs on a step
// budget: bad geometry ends in a GeometryProjectionError (never a crash, a loop or a partial
// result), which the element builder turns into a notice.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "presentation/presentation_model/layout_path.h"
#include "presentation/slide_core/model/model_fill.h"

namespace quillary::layout {

// Why a geometry could not be projected, as a Japanese sentence.
class GeometryProjectionError : public std::exception {
public:
    explicit GeometryProjectionError(std::string description) : description_(std::move(description)) {}

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const GeometryProjectionError& other) const { return description_ == other.description_; }

private:
    std::string description_;
};

// The values of one projection: guide name to EMU or angle, and the calculation steps still
// allowed. Later definitions see earlier ones, never the reverse.
struct GuideScope {
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    using Values = std::unordered_map<std::string, double, NameHash, std::equal_to<>>;

    Values values;
    std::int64_t budget = 0;
};

// A namespace of static operations; it has no instances.
class DrawingPathProjector {
public:
    DrawingPathProjector() = delete;

    // One cubic segment of an arc in path units; it starts where the previous one ended.
    struct ArcCurve {
        LayoutPoint a;  // first control point
        LayoutPoint b;  // second control point
        LayoutPoint end;

        bool operator==(const ArcCurve&) const = default;
    };

    // An adjustment a preset accepts, with its default in 100,000ths.
    struct AdjustmentDefault {
        std::string_view name;
        double value = 0;
    };

    // The budget the element builder and the rounded shapes give a custom projection, and the
    // budget a preset's adjustment formulas share.
    static constexpr std::int64_t customGeometryBudget = 50'000;
    static constexpr std::int64_t presetAdjustmentBudget = 10'000;

    // ---- Custom geometry ----------------------------------------------------------------------

    // One path per GeometryPath, in order; width and height are the box in points.
    static std::vector<LayoutPath> projectCustomGeometry(const std::vector<slides::GeometryPath>& paths,
                                                         const std::vector<slides::GeometryGuide>& guides,
                                                         const std::vector<slides::GeometryGuide>& adjustments,
                                                         std::int64_t budget, double width, double height);

    // A scope holding the built-in names ("w", "hc", "ssd8", "cd4", …) for a box in points.
    static GuideScope builtInGuides(std::int64_t budget, double width, double height);

    // A formula such as "*/ w 1 2": an operator and its arguments, split at any white space.
    // Spends the scope's budget; the result is always finite.
    static double evaluateFormula(std::string_view formula, GuideScope& scope);

    // A guide name of the scope, else the whole token as a C-locale number. Spends one step.
    static double resolveOperand(std::string_view token, GuideScope& scope);

    // An elliptical arc from the current point (x, y) as cubic segments, at most four per turn.
    static std::vector<ArcCurve> arcCurves(double x, double y, double widthRadius, double heightRadius,
                                           double startAngle, double sweepAngle);

    // One path through the points, closed (and filled) or open; always stroked.
    static std::vector<LayoutPath> polygon(const std::vector<LayoutPoint>& points, bool closed);

    // The scope's value for the name (0 when absent or not a number) clamped to 0…upperBound.
    static double clampedAdjustment(std::string_view name, const GuideScope& scope, double upperBound);

    // ---- Preset shapes ------------------------------------------------------------------------

    // The 21 presets drawn natively; built once per process, read-only afterwards.
    static const std::set<std::string, std::less<>>& nativePresets();

    // The adjustments a native preset accepts, with their defaults; empty for any other name.
    static std::span<const AdjustmentDefault> defaultAdjustments(std::string_view preset);

    // The preset's outline (one path), or nullopt when the preset is not drawn natively; the
    // caller then draws its own fallback.
    static std::optional<std::vector<LayoutPath>> projectPreset(std::string_view name,
                                                                const std::vector<slides::GeometryGuide>& adjustments,
                                                                double width, double height);
};

}  // namespace quillary::layout
