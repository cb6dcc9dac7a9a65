#pragma once

// Slides and their elements, with the records around them: placeholders, preset shapes,
// pictures, document properties and themes. Slides and elements are identified by their `id`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"

namespace quillary::slides {

// Document properties.
struct Metadata {
    std::optional<std::string> title;
    std::optional<std::string> subject;
    std::optional<std::string> creator;
    std::optional<std::string> description;
    std::optional<std::string> keywords;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// The simple theme a writer generates a new package's theme from.
struct Theme {
    std::string name;
    Font titleFont;
    Font bodyFont;
    std::map<std::string, std::string> colors;  // scheme name ("dk1", "accent1" …) → "RRGGBB"

    friend bool operator==(const Theme&, const Theme&) = default;
};

// The theme a presentation carries when its package names none of its own.
Theme standardTheme();

// One theme part of the package.
struct ThemePart {
    std::string path;
    std::string name;
    Font titleFont;  // major font
    Font bodyFont;   // minor font
    std::map<std::string, Color> colors;
    std::optional<std::vector<ElementEffects>> effectStyles;
    std::optional<bool> isOverride;

    friend bool operator==(const ThemePart&, const ThemePart&) = default;
};

struct Placeholder {
    std::string kind;                   // "title", "body", "ctrTitle", "pic"; PPTX "obj" when unnamed
    std::optional<std::int64_t> index;  // absent when none or not an integer

    friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

// A preset shape, made directly from its name.
struct ShapeGeometry {
    std::string preset;  // "rect", "ellipse", "straightConnector1" …

    ShapeGeometry() = default;
    ShapeGeometry(std::string preset) : preset(std::move(preset)) {}  // NOLINT: a name is a geometry
    ShapeGeometry(const char* preset) : preset(preset) {}             // NOLINT

    friend bool operator==(const ShapeGeometry&, const ShapeGeometry&) = default;
};

// The picture of an element: its bytes in the package (`path`) or in the model (`data`).
struct Image {
    std::optional<ImageCrop> crop;
    std::optional<std::string> path;
    std::optional<Bytes> data;
    std::optional<std::string> contentType;
    std::string alternativeText;

    static Image fromData(Bytes data, std::optional<std::string> contentType, std::string alternativeText);
    static Image fromPath(std::string path, std::optional<std::string> contentType, std::string alternativeText);

    friend bool operator==(const Image&, const Image&) = default;
};

enum class ElementKind { shape, connector, image, table, group, opaque };

std::string_view rawValue(ElementKind kind);
std::optional<ElementKind> elementKindFromRawValue(std::string_view raw);

// One drawing object. Ids are unique within a slide's whole element tree.
struct Element {
    using Kind = ElementKind;

    std::optional<std::vector<MediaReference>> media;                    // absent, never empty, when none
    std::optional<std::vector<NativeFeatureDescriptor>> nativeFeatures;  // absent, never empty, when none
    std::string id;
    std::string name;
    Kind kind = Kind::shape;
    bool isTextBox = false;
    std::optional<Rect> frame;  // in the containing group's coordinate space
    double rotation = 0;        // degrees clockwise about the frame's centre
    bool flipHorizontal = false;
    bool flipVertical = false;
    std::optional<ShapeGeometry> geometry;
    std::optional<CustomGeometry> customGeometry;
    std::optional<ElementEffects> effects;
    std::optional<Chart> chart;      // opaque elements only
    std::optional<Diagram> diagram;  // opaque elements only
    std::optional<Fill> fill;
    std::optional<Stroke> stroke;
    std::optional<TextBody> text;
    std::optional<Image> image;
    std::optional<Table> table;
    std::vector<Element> children;  // members of a group, in drawing order
    std::optional<Rect> childFrame;  // the children's rectangle that maps onto `frame`
    std::optional<Placeholder> placeholder;
    std::optional<std::string> rawXML;  // source XML of an element the model does not interpret

    Element() = default;
    // isTextBox false, rotation 0, no flips; the other optionals absent.
    Element(std::string id, std::string name, Kind kind, std::optional<Rect> frame = std::nullopt,
            std::optional<ShapeGeometry> geometry = std::nullopt, std::optional<Fill> fill = std::nullopt,
            std::optional<Stroke> stroke = std::nullopt, std::optional<TextBody> text = std::nullopt,
            std::optional<Image> image = std::nullopt, std::optional<Table> table = std::nullopt,
            std::vector<Element> children = {}, std::optional<Rect> childFrame = std::nullopt);

    // The text body's text; else the table's; else the children's non-empty texts joined with "\n".
    std::string plainText() const;

    friend bool operator==(const Element&, const Element&) = default;
};

struct Slide {
    std::optional<SlideTransition> transition;
    std::optional<SlideTiming> timing;
    std::optional<std::vector<SlideComment>> comments;                   // absent when none
    std::optional<std::vector<NativeFeatureDescriptor>> nativeFeatures;  // absent, never empty, when none
    std::string id;
    std::string name;
    bool isHidden = false;
    std::optional<Fill> background;
    std::vector<Element> elements;  // back to front
    std::optional<TextBody> notes;
    std::optional<std::string> layoutPath;
    std::optional<bool> showMasterShapes;                             // absent means yes
    std::optional<std::map<std::string, std::string>> colorMapOverride;  // "bg1" → "lt1" …
    std::optional<bool> usesMasterColorMapping;
    std::optional<StyleReference> backgroundReference;
    std::optional<std::string> themeOverridePath;

    Slide() = default;
    Slide(std::string id, std::string name, std::vector<Element> elements, std::optional<TextBody> notes = std::nullopt,
          std::optional<Fill> background = std::nullopt);

    // The non-empty texts of the top-level elements joined with "\n".
    std::string plainText() const;

    friend bool operator==(const Slide&, const Slide&) = default;
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(Metadata)
QUILLARY_SLIDES_CODEC(Theme)
QUILLARY_SLIDES_CODEC(ThemePart)
QUILLARY_SLIDES_CODEC(Placeholder)
QUILLARY_SLIDES_CODEC(ShapeGeometry)
QUILLARY_SLIDES_CODEC(Image)
QUILLARY_SLIDES_CODEC(ElementKind)
QUILLARY_SLIDES_CODEC(Element)
QUILLARY_SLIDES_CODEC(Slide)
}  // namespace quillary::json
