#include "presentation/slide_core/model/model_slide.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

constexpr detail::RawNames<ElementKind, 6> elementKindNames{{
    {ElementKind::shape, "shape"},
    {ElementKind::connector, "connector"},
    {ElementKind::image, "image"},
    {ElementKind::table, "table"},
    {ElementKind::group, "group"},
    {ElementKind::opaque, "opaque"},
}};

// The non-empty texts joined with "\n".
std::string joinNonEmpty(const std::vector<Element>& elements) {
    std::string text;
    bool first = true;
    for (const Element& element : elements) {
        std::string part = element.plainText();
        if (part.empty()) continue;
        if (!first) text += '\n';
        text += part;
        first = false;
    }
    return text;
}

}  // namespace

std::string_view rawValue(ElementKind kind) { return detail::rawName(elementKindNames, kind); }
std::optional<ElementKind> elementKindFromRawValue(std::string_view raw) {
    return detail::fromRawName(elementKindNames, raw);
}

Image Image::fromData(Bytes data, std::optional<std::string> contentType, std::string alternativeText) {
    Image image;
    image.data = std::move(data);
    image.contentType = std::move(contentType);
    image.alternativeText = std::move(alternativeText);
    return image;
}

Image Image::fromPath(std::string path, std::optional<std::string> contentType, std::string alternativeText) {
    Image image;
    image.path = std::move(path);
    image.contentType = std::move(contentType);
    image.alternativeText = std::move(alternativeText);
    return image;
}

Element::Element(std::string id, std::string name, Kind kind, std::optional<Rect> frame,
                 std::optional<ShapeGeometry> geometry, std::optional<Fill> fill, std::optional<Stroke> stroke,
                 std::optional<TextBody> text, std::optional<Image> image, std::optional<Table> table,
                 std::vector<Element> children, std::optional<Rect> childFrame)
    : id(std::move(id)),
      name(std::move(name)),
      kind(kind),
      frame(frame),
      geometry(std::move(geometry)),
      fill(std::move(fill)),
      stroke(std::move(stroke)),
      text(std::move(text)),
      image(std::move(image)),
      table(std::move(table)),
      children(std::move(children)),
      childFrame(childFrame) {}

std::string Element::plainText() const {
    if (text) return text->plainText();
    if (table) return table->plainText();
    return joinNonEmpty(children);
}

Slide::Slide(std::string id, std::string name, std::vector<Element> elements, std::optional<TextBody> notes,
             std::optional<Fill> background)
    : id(std::move(id)),
      name(std::move(name)),
      background(std::move(background)),
      elements(std::move(elements)),
      notes(std::move(notes)) {}

std::string Slide::plainText() const { return joinNonEmpty(elements); }

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

Metadata Codec<Metadata>::decode(const Json& value) {
    requireObject(value);
    Metadata metadata;
    metadata.title = optional<std::string>(value, "title");
    metadata.subject = optional<std::string>(value, "subject");
    metadata.creator = optional<std::string>(value, "creator");
    metadata.description = optional<std::string>(value, "description");
    metadata.keywords = optional<std::string>(value, "keywords");
    return metadata;
}

Json Codec<Metadata>::encode(const Metadata& value) {
    Json object = Json::object();
    putOptional(object, "title", value.title);
    putOptional(object, "subject", value.subject);
    putOptional(object, "creator", value.creator);
    putOptional(object, "description", value.description);
    putOptional(object, "keywords", value.keywords);
    return object;
}

slides::Theme Codec<slides::Theme>::decode(const Json& value) {
    slides::Theme theme;
    theme.name = required<std::string>(value, "name");
    theme.titleFont = required<Font>(value, "titleFont");
    theme.bodyFont = required<Font>(value, "bodyFont");
    theme.colors = required<std::map<std::string, std::string>>(value, "colors");
    return theme;
}

Json Codec<slides::Theme>::encode(const slides::Theme& value) {
    Json object = Json::object();
    object["name"] = value.name;
    object["titleFont"] = json::encode(value.titleFont);
    object["bodyFont"] = json::encode(value.bodyFont);
    object["colors"] = json::encode(value.colors);
    return object;
}

ThemePart Codec<ThemePart>::decode(const Json& value) {
    ThemePart theme;
    theme.path = required<std::string>(value, "path");
    theme.name = required<std::string>(value, "name");
    theme.titleFont = required<Font>(value, "titleFont");
    theme.bodyFont = required<Font>(value, "bodyFont");
    theme.colors = required<std::map<std::string, slides::Color>>(value, "colors");
    theme.effectStyles = optional<std::vector<ElementEffects>>(value, "effectStyles");
    theme.isOverride = optional<bool>(value, "isOverride");
    return theme;
}

Json Codec<ThemePart>::encode(const ThemePart& value) {
    Json object = Json::object();
    object["path"] = value.path;
    object["name"] = value.name;
    object["titleFont"] = json::encode(value.titleFont);
    object["bodyFont"] = json::encode(value.bodyFont);
    object["colors"] = json::encode(value.colors);
    putOptional(object, "effectStyles", value.effectStyles);
    putOptional(object, "isOverride", value.isOverride);
    return object;
}

Placeholder Codec<Placeholder>::decode(const Json& value) {
    return Placeholder{required<std::string>(value, "kind"), optional<std::int64_t>(value, "index")};
}

Json Codec<Placeholder>::encode(const Placeholder& value) {
    Json object = Json::object();
    object["kind"] = value.kind;
    putOptional(object, "index", value.index);
    return object;
}

ShapeGeometry Codec<ShapeGeometry>::decode(const Json& value) {
    return ShapeGeometry(required<std::string>(value, "preset"));
}

Json Codec<ShapeGeometry>::encode(const ShapeGeometry& value) {
    Json object = Json::object();
    object["preset"] = value.preset;
    return object;
}

slides::Image Codec<slides::Image>::decode(const Json& value) {
    slides::Image image;
    image.crop = optional<ImageCrop>(value, "crop");
    image.path = optional<std::string>(value, "path");
    image.data = optional<Bytes>(value, "data");
    image.contentType = optional<std::string>(value, "contentType");
    image.alternativeText = required<std::string>(value, "alternativeText");
    return image;
}

Json Codec<slides::Image>::encode(const slides::Image& value) {
    Json object = Json::object();
    putOptional(object, "crop", value.crop);
    putOptional(object, "path", value.path);
    putOptional(object, "data", value.data);
    putOptional(object, "contentType", value.contentType);
    object["alternativeText"] = value.alternativeText;
    return object;
}

ElementKind Codec<ElementKind>::decode(const Json& value) {
    return slides::detail::decodeRawName(elementKindNames, value, "Kind");
}
Json Codec<ElementKind>::encode(const ElementKind& value) {
    return slides::detail::encodeRawName(elementKindNames, value);
}

Element Codec<Element>::decode(const Json& value) {
    Element element;
    element.media = optional<std::vector<MediaReference>>(value, "media");
    element.nativeFeatures = optional<std::vector<NativeFeatureDescriptor>>(value, "nativeFeatures");
    element.id = required<std::string>(value, "id");
    element.name = required<std::string>(value, "name");
    element.kind = required<ElementKind>(value, "kind");
    element.isTextBox = required<bool>(value, "isTextBox");
    element.frame = optional<Rect>(value, "frame");
    element.rotation = required<double>(value, "rotation");
    element.flipHorizontal = required<bool>(value, "flipHorizontal");
    element.flipVertical = required<bool>(value, "flipVertical");
    element.geometry = optional<ShapeGeometry>(value, "geometry");
    element.customGeometry = optional<CustomGeometry>(value, "customGeometry");
    element.effects = optional<ElementEffects>(value, "effects");
    element.chart = optional<Chart>(value, "chart");
    element.diagram = optional<Diagram>(value, "diagram");
    element.fill = optional<Fill>(value, "fill");
    element.stroke = optional<Stroke>(value, "stroke");
    element.text = optional<TextBody>(value, "text");
    element.image = optional<slides::Image>(value, "image");
    element.table = optional<Table>(value, "table");
    element.children = required<std::vector<Element>>(value, "children");
    element.childFrame = optional<Rect>(value, "childFrame");
    element.placeholder = optional<Placeholder>(value, "placeholder");
    element.rawXML = optional<std::string>(value, "rawXML");
    return element;
}

Json Codec<Element>::encode(const Element& value) {
    Json object = Json::object();
    putOptional(object, "media", value.media);
    putOptional(object, "nativeFeatures", value.nativeFeatures);
    object["id"] = value.id;
    object["name"] = value.name;
    object["kind"] = json::encode(value.kind);
    object["isTextBox"] = value.isTextBox;
    putOptional(object, "frame", value.frame);
    object["rotation"] = value.rotation;
    object["flipHorizontal"] = value.flipHorizontal;
    object["flipVertical"] = value.flipVertical;
    putOptional(object, "geometry", value.geometry);
    putOptional(object, "customGeometry", value.customGeometry);
    putOptional(object, "effects", value.effects);
    putOptional(object, "chart", value.chart);
    putOptional(object, "diagram", value.diagram);
    putOptional(object, "fill", value.fill);
    putOptional(object, "stroke", value.stroke);
    putOptional(object, "text", value.text);
    putOptional(object, "image", value.image);
    putOptional(object, "table", value.table);
    object["children"] = json::encode(value.children);
    putOptional(object, "childFrame", value.childFrame);
    putOptional(object, "placeholder", value.placeholder);
    putOptional(object, "rawXML", value.rawXML);
    return object;
}

Slide Codec<Slide>::decode(const Json& value) {
    Slide slide;
    slide.transition = optional<SlideTransition>(value, "transition");
    slide.timing = optional<SlideTiming>(value, "timing");
    slide.comments = optional<std::vector<SlideComment>>(value, "comments");
    slide.nativeFeatures = optional<std::vector<NativeFeatureDescriptor>>(value, "nativeFeatures");
    slide.id = required<std::string>(value, "id");
    slide.name = required<std::string>(value, "name");
    slide.isHidden = required<bool>(value, "isHidden");
    slide.background = optional<Fill>(value, "background");
    slide.elements = required<std::vector<Element>>(value, "elements");
    slide.notes = optional<TextBody>(value, "notes");
    slide.layoutPath = optional<std::string>(value, "layoutPath");
    slide.showMasterShapes = optional<bool>(value, "showMasterShapes");
    slide.colorMapOverride = optional<std::map<std::string, std::string>>(value, "colorMapOverride");
    slide.usesMasterColorMapping = optional<bool>(value, "usesMasterColorMapping");
    slide.backgroundReference = optional<StyleReference>(value, "backgroundReference");
    slide.themeOverridePath = optional<std::string>(value, "themeOverridePath");
    return slide;
}

Json Codec<Slide>::encode(const Slide& value) {
    Json object = Json::object();
    putOptional(object, "transition", value.transition);
    putOptional(object, "timing", value.timing);
    putOptional(object, "comments", value.comments);
    putOptional(object, "nativeFeatures", value.nativeFeatures);
    object["id"] = value.id;
    object["name"] = value.name;
    object["isHidden"] = value.isHidden;
    putOptional(object, "background", value.background);
    object["elements"] = json::encode(value.elements);
    putOptional(object, "notes", value.notes);
    putOptional(object, "layoutPath", value.layoutPath);
    putOptional(object, "showMasterShapes", value.showMasterShapes);
    putOptional(object, "colorMapOverride", value.colorMapOverride);
    putOptional(object, "usesMasterColorMapping", value.usesMasterColorMapping);
    putOptional(object, "backgroundReference", value.backgroundReference);
    putOptional(object, "themeOverridePath", value.themeOverridePath);
    return object;
}

}  // namespace quillary::json
