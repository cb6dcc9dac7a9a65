/*
 * Gives slides, elements, pictures and themes their behaviour and their JSON form. Text is
 * gathered top down: a slide asks its elements, and an element answers from its text body, its
 * table or, recursively, its children, with one helper doing the joining at both levels. The
 * second half binds JSON keys to struct members in constexpr tables, which the codec macros then
 * use. The element kind codec reads the same name table as the raw value functions, so the two
 * spellings cannot drift apart.
 */
#include "presentation/slide_core/model/model_slide.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

// The one list of spellings for ElementKind. Changing a string here also changes the JSON that is
// written and accepted, and a new enumerator needs both a row and a larger count in the type.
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
    // Tracks whether anything has been written yet, not the position in the list. For the texts
    // "", "A", "", "B" the separator is added only before "B", which gives "A\nB" with no leading
    // or doubled newline.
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

// Leaves `path` and `crop` absent, so the bytes in `data` are the picture's only source. The
// parameters are taken by value and moved on, so a caller that passes a temporary avoids copying
// the bytes.
Image Image::fromData(Bytes data, std::optional<std::string> contentType, std::string alternativeText) {
    Image image;
    image.data = std::move(data);
    image.contentType = std::move(contentType);
    image.alternativeText = std::move(alternativeText);
    return image;
}

// The counterpart of fromData: `data` stays absent. Nothing is opened here, so a path that leads
// nowhere goes unnoticed at this point.
Image Image::fromPath(std::string path, std::optional<std::string> contentType, std::string alternativeText) {
    Image image;
    image.path = std::move(path);
    image.contentType = std::move(contentType);
    image.alternativeText = std::move(alternativeText);
    return image;
}

// Stores the arguments without comparing `kind` with the content, so passing a table together with
// Kind::table is up to the caller. Members that are not parameters keep the defaults from the
// struct definition.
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

// The first source that is present wins, even when its text is empty: a shape with an empty text
// body returns "" and its table and children are not consulted. Chart, diagram and alternative
// text do not contribute.
std::string Element::plainText() const {
    if (text) return text->plainText();
    if (table) return table->plainText();
    // Recurses through joinNonEmpty, so nested groups flatten into one list: a group holding "A"
    // and an inner group of "B" and "C" gives "A\nB\nC". A leaf without children gives "", which
    // the level above skips.
    return joinNonEmpty(children);
}

// The parameters put `notes` before `background`, while the initialisers follow the declaration
// order of the members, which is the order C++ uses in either case.
Slide::Slide(std::string id, std::string name, std::vector<Element> elements, std::optional<TextBody> notes,
             std::optional<Fill> background)
    : id(std::move(id)),
      name(std::move(name)),
      background(std::move(background)),
      elements(std::move(elements)),
      notes(std::move(notes)) {}

// Speaker notes are left out, and `isHidden` is not consulted, so a hidden slide still returns its
// text.
std::string Slide::plainText() const { return joinNonEmpty(elements); }

// Builds a new value on each call, so a caller may change the result without affecting others.
Theme standardTheme() {
    Theme theme;
    theme.name = "Tavrel";
    theme.titleFont.family = "Aptos Display";
    theme.titleFont.eastAsianFamily = "Yu Gothic";
    theme.bodyFont.family = "Aptos";
    theme.bodyFont.eastAsianFamily = "Yu Gothic";
    // Covers the twelve slots of an Office colour scheme, as "RRGGBB" without a leading "#". The
    // map sorts by key, so iteration starts at accent1 and not at dk1; code that needs scheme
    // order must look the names up.
    theme.colors = {
        {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "172B4D"},     {"lt2", "F4F6F8"},
        {"accent1", "2364AA"}, {"accent2", "24A19C"}, {"accent3", "E8AA42"}, {"accent4", "7952B3"},
        {"accent5", "D65A5A"}, {"accent6", "748DA6"}, {"hlink", "0563C1"},   {"folHlink", "954F72"},
    };
    return theme;
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

constexpr auto metadataFields =
    fields(field::optional("title", &Metadata::title), field::optional("subject", &Metadata::subject),
           field::optional("creator", &Metadata::creator), field::optional("description", &Metadata::description),
           field::optional("keywords", &Metadata::keywords));
QUILLARY_JSON_FIELD_CODEC(Metadata, metadataFields)

constexpr auto themeFields =
    fields(field::required("name", &slides::Theme::name), field::required("titleFont", &slides::Theme::titleFont),
           field::required("bodyFont", &slides::Theme::bodyFont), field::required("colors", &slides::Theme::colors));
QUILLARY_JSON_FIELD_CODEC(slides::Theme, themeFields)

constexpr auto themePartFields =
    fields(field::required("path", &ThemePart::path), field::required("name", &ThemePart::name),
           field::required("titleFont", &ThemePart::titleFont), field::required("bodyFont", &ThemePart::bodyFont),
           field::required("colors", &ThemePart::colors), field::optional("effectStyles", &ThemePart::effectStyles),
           field::optional("isOverride", &ThemePart::isOverride));
// `colors` holds Color values here but plain strings in Theme, so the two records cannot share a
// field table although several keys match.
QUILLARY_JSON_FIELD_CODEC(ThemePart, themePartFields)

constexpr auto placeholderFields =
    fields(field::required("kind", &Placeholder::kind), field::optional("index", &Placeholder::index));
QUILLARY_JSON_FIELD_CODEC(Placeholder, placeholderFields)

constexpr auto shapeGeometryFields = fields(field::required("preset", &ShapeGeometry::preset));
QUILLARY_JSON_FIELD_CODEC(ShapeGeometry, shapeGeometryFields)

constexpr auto imageFields =
    fields(field::optional("crop", &slides::Image::crop), field::optional("path", &slides::Image::path),
           field::optional("data", &slides::Image::data), field::optional("contentType", &slides::Image::contentType),
           field::required("alternativeText", &slides::Image::alternativeText));
// Neither `path` nor `data` is required, and the table does not make them exclude each other; only
// the alternative text must be there.
QUILLARY_JSON_FIELD_CODEC(slides::Image, imageFields)

ElementKind Codec<ElementKind>::decode(const Json& value) {
    return slides::detail::decodeRawName(elementKindNames, value, "Kind");
}
Json Codec<ElementKind>::encode(const ElementKind& value) {
    return slides::detail::encodeRawName(elementKindNames, value);
}

// The required keys are the members that are not std::optional, and the rest are optional.
// `children` is among the required ones, so a plain shape carries an empty list. A member added to
// Element but not listed here would be missing from the JSON.
constexpr auto elementFields =
    fields(field::optional("media", &Element::media), field::optional("nativeFeatures", &Element::nativeFeatures),
           field::required("id", &Element::id), field::required("name", &Element::name),
           field::required("kind", &Element::kind), field::required("isTextBox", &Element::isTextBox),
           field::optional("frame", &Element::frame), field::required("rotation", &Element::rotation),
           field::required("flipHorizontal", &Element::flipHorizontal),
           field::required("flipVertical", &Element::flipVertical), field::optional("geometry", &Element::geometry),
           field::optional("customGeometry", &Element::customGeometry), field::optional("effects", &Element::effects),
           field::optional("chart", &Element::chart), field::optional("diagram", &Element::diagram),
           field::optional("fill", &Element::fill), field::optional("stroke", &Element::stroke),
           field::optional("text", &Element::text), field::optional("image", &Element::image),
           field::optional("table", &Element::table), field::required("children", &Element::children),
           field::optional("childFrame", &Element::childFrame), field::optional("placeholder", &Element::placeholder),
           field::optional("rawXML", &Element::rawXML));
QUILLARY_JSON_FIELD_CODEC(Element, elementFields)

constexpr auto slideFields = fields(
    field::optional("transition", &Slide::transition), field::optional("timing", &Slide::timing),
    field::optional("comments", &Slide::comments), field::optional("nativeFeatures", &Slide::nativeFeatures),
    field::required("id", &Slide::id), field::required("name", &Slide::name),
    field::required("isHidden", &Slide::isHidden), field::optional("background", &Slide::background),
    field::required("elements", &Slide::elements), field::optional("notes", &Slide::notes),
    field::optional("layoutPath", &Slide::layoutPath), field::optional("showMasterShapes", &Slide::showMasterShapes),
    field::optional("colorMapOverride", &Slide::colorMapOverride),
    field::optional("usesMasterColorMapping", &Slide::usesMasterColorMapping),
    field::optional("backgroundReference", &Slide::backgroundReference),
    field::optional("themeOverridePath", &Slide::themeOverridePath));
// The optional booleans have three states. An absent `showMasterShapes` means yes, so folding
// absent into false would hide the master's shapes.
QUILLARY_JSON_FIELD_CODEC(Slide, slideFields)

}  // namespace quillary::json
