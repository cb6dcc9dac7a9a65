// Colours, fills, lines and style references of DrawingML. Colours stay unresolved: bases and
// transforms are kept as written for the colour resolver.

#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

using pptx::kKeptElementMessage;

// Picks out the transforms readColor accepts without a warning. The namespace is matched by a
// fragment, which the transitional and strict DrawingML namespaces both contain.
bool isAlphaTransform(const ColorTransform& transform) {
    return (transform.name == "alpha" || transform.name == "alphaMod" || transform.name == "alphaOff") &&
           transform.namespaceURI.find("drawingml") != std::string::npos;
}

// The base of one recognised colour element, or absent when an attribute it needs is missing or
// not a finite number.
std::optional<ColorBase> colorBase(const MarkupNode& element) {
    const std::string_view name = element.name();
    if (name == "srgbClr") {
        const auto value = element.attribute("val");
        if (!value) return std::nullopt;
        return ColorBase::sRGB(std::string(*value));
    }
    if (name == "schemeClr") {
        const auto value = element.attribute("val");
        if (!value) return std::nullopt;
        return ColorBase::scheme(std::string(*value));
    }
    if (name == "sysClr") {
        // Unlike the two kinds above, a system colour without its name is still accepted, with an
        // empty name, and the last computed colour is kept beside it if written.
        const auto fallback = element.attribute("lastClr");
        return ColorBase::system(std::string(element.attribute("val").value_or("")),
                                 fallback ? std::optional<std::string>(*fallback) : std::nullopt);
    }
    if (name == "prstClr") return ColorBase::preset(std::string(element.attribute("val").value_or("")));
    if (name == "scrgbClr") {
        // All three channels are required. One that is missing or malformed makes the whole colour
        // absent instead of counting as zero.
        const auto red = pptx::percentageToFraction(element.attribute("r"));
        const auto green = pptx::percentageToFraction(element.attribute("g"));
        const auto blue = pptx::percentageToFraction(element.attribute("b"));
        if (!red || !green || !blue) return std::nullopt;
        return ColorBase::scRGB(*red, *green, *blue);
    }
    // hslClr
    const auto hue = pptx::angleToDegrees(element.attribute("hue"));
    const auto saturation = pptx::percentageToFraction(element.attribute("sat"));
    const auto luminance = pptx::percentageToFraction(element.attribute("lum"));
    if (!hue || !saturation || !luminance) return std::nullopt;
    return ColorBase::hsl(*hue, *saturation, *luminance);
}

// Must pass before colorBase is called, because colorBase treats any name it does not test for as
// hslClr. A name added here needs its own branch there.
bool isColorElement(std::string_view name) {
    return name == "srgbClr" || name == "schemeClr" || name == "sysClr" || name == "prstClr" || name == "scrgbClr" ||
           name == "hslClr";
}

}  // namespace

// ---- Colours -----------------------------------------------------------------------------------

std::optional<Color> PPTXReader::readColor(const MarkupNode* node, std::string_view part) const {
    if (!node) return std::nullopt;
    // The first colour that can be read wins. Unknown or incomplete elements are reported and
    // passed over, so a later sibling can still supply the colour; absent is returned only when
    // none does.
    for (const auto& entry : node->content()) {
        const MarkupNode* element = entry.nodePointer();
        // Text entries have no node, and elements outside DrawingML are skipped without a warning.
        if (!element || !element->isDrawingML()) continue;
        const std::string_view name = element->name();
        if (!isColorElement(name)) {
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, "未解決の色を原本で保持します");
            continue;
        }
        auto base = colorBase(*element);
        if (!base) {
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, kKeptElementMessage);
            continue;
        }
        // RGB and scheme colours pass without a warning. The other bases are returned all the
        // same, only reported as not computed.
        if (!std::holds_alternative<ColorBase::SRGB>(base->content) &&
            !std::holds_alternative<ColorBase::Scheme>(base->content))
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, "この基本色の実効値計算は未対応です",
                 FeatureID("PNT-001"));

        // Kept in document order, because DrawingML applies transforms one after another and a
        // different order can give a different colour.
        std::vector<ColorTransform> transforms;
        for (const auto& child : element->content()) {
            const MarkupNode* transform = child.nodePointer();
            if (!transform) continue;
            // Some transforms, such as an inversion, take no value; absent keeps them distinct
            // from an empty one.
            const auto value = transform->attribute("val");
            transforms.push_back({std::string(transform->name()),
                                  value ? std::optional<std::string>(*value) : std::nullopt,
                                  std::string(transform->namespaceURI())});
        }
        // One warning for the colour is enough, however many transforms it carries. It names the
        // colour element, not the transform.
        for (const auto& transform : transforms) {
            if (isAlphaTransform(transform)) continue;
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, "未対応の色変換を順番付きで保持します",
                 FeatureID("PNT-002"));
            break;
        }

        // Plain RGB and scheme colours take the short forms. The base is moved from only in a
        // branch that returns, so a system or preset colour without transforms reaches the general
        // form below intact.
        if (transforms.empty()) {
            if (auto* srgb = std::get_if<ColorBase::SRGB>(&base->content)) return Color::rgb(std::move(srgb->hex));
            if (auto* scheme = std::get_if<ColorBase::Scheme>(&base->content))
                return Color::theme(std::move(scheme->name));
        }
        return Color::value(ColorValue{std::move(*base), std::move(transforms)});
    }
    return std::nullopt;
}

// The index and colour are independent: either may be absent while the reference itself is
// present.
std::optional<StyleReference> PPTXReader::readStyleReference(const MarkupNode* node, std::string_view part) const {
    if (!node) return std::nullopt;
    return StyleReference{pptx::parseInteger(node->attribute("idx")), readColor(node, part)};
}

// ---- Fills -------------------------------------------------------------------------------------

std::optional<Fill> PPTXReader::readFill(const MarkupNode* node, std::string_view part) const {
    if (!node) return std::nullopt;
    // An explicit noFill is a value of its own, while absent means that no fill was read here. It
    // is tested first and so wins over any other fill beside it; solid, gradient, pattern and
    // picture follow in that order.
    if (firstDrawingMLChild(node, "noFill")) return Fill::none();
    if (const MarkupNodePtr solid = firstDrawingMLChild(node, "solidFill")) {
        // A solidFill without a colour read leaves the other fills to decide.
        if (auto color = readColor(solid.get(), part)) return Fill::solid(std::move(*color));
    }
    if (const MarkupNodePtr gradient = firstDrawingMLChild(node, "gradFill"))
        return Fill::gradient(readGradientFill(*gradient, part));
    if (const MarkupNodePtr pattern = firstDrawingMLChild(node, "pattFill")) {
        PatternFill fill;
        if (const auto preset = pattern->attribute("prst")) fill.preset = std::string(*preset);
        // Either pattern colour may be absent. The raw XML is kept beside the parsed values.
        fill.foreground = readColor(pattern->childNamed("fgClr").get(), part);
        fill.background = readColor(pattern->childNamed("bgClr").get(), part);
        fill.rawXML = pattern->xmlString();
        return Fill::pattern(std::move(fill));
    }
    if (const MarkupNodePtr picture = firstDrawingMLChild(node, "blipFill"))
        return Fill::picture(readPictureFill(*picture, part));
    return std::nullopt;
}

// Stops stay in file order and are not sorted. A gradient without stops is still returned, with a
// warning, but a single bad stop fails the read.
GradientFill PPTXReader::readGradientFill(const MarkupNode& gradFill, std::string_view part) const {
    GradientFill fill;
    if (const MarkupNodePtr list = gradFill.childNamed("gsLst")) {
        for (const auto& entry : list->content()) {
            const MarkupNode* stop = entry.nodePointer();
            if (!stop || stop->name() != "gs" || !stop->isDrawingML()) continue;
            checkCancellation();
            // Positions are fractions from 0 to 1, both ends included, so a written 50000 stands
            // for 0.5. A position outside that range, or a stop whose colour could not be read,
            // throws.
            const auto position = pptx::percentageToFraction(stop->attribute("pos"));
            auto color = readColor(stop, part);
            if (!position || *position < 0 || *position > 1 || !color)
                throw SlideError::corruptedPackage("不正なgradient stop: " + std::string(part));
            fill.stops.push_back({*position, std::move(*color)});
        }
    }
    if (fill.stops.empty())
        warn(SlideWarning::Code::uninterpretedFormatting, part, "gradFill",
             "gradientの直接stopが省略されています。継承で補いません");
    if (const MarkupNodePtr linear = gradFill.childNamed("lin")) {
        // DrawingML writes angles in 60000ths of a degree, so 5400000 becomes 90. Without an angle
        // the field keeps its initial value.
        if (auto angle = parseNumber(linear->attribute("ang"), part, "ang"))
            fill.angle = *angle / pptx::kAngleUnitsPerDegree;
        fill.scaled = pptx::onUnlessCleared(linear->attribute("scaled"));
    }
    // Read independently of the linear settings; if both elements are written, both are kept.
    if (const MarkupNodePtr path = gradFill.childNamed("path")) {
        if (const auto kind = path->attribute("path")) fill.path = std::string(*kind);
    }
    if (const auto flip = gradFill.attribute("flip")) fill.flip = std::string(*flip);
    fill.rotateWithShape = pptx::onUnlessCleared(gradFill.attribute("rotWithShape"));
    fill.rawXML = gradFill.xmlString();
    return fill;
}

PictureFill PPTXReader::readPictureFill(const MarkupNode& blipFill, std::string_view part) const {
    PictureFill fill;
    // Relationship ids have meaning only within their part, so the fill remembers which part it
    // came from.
    fill.part = std::string(part);
    std::optional<std::string_view> id;
    if (const MarkupNodePtr blip = blipFill.childNamed("blip")) {
        // An embedded picture takes precedence over a linked one. If neither is written, id stays
        // absent and the fill is returned without an image.
        id = blip->relationshipAttribute("embed");
        if (!id) id = blip->relationshipAttribute("link");
    }
    if (id) {
        const auto map = relationships(part);
        const Relationship* relationship = map->find(*id);
        // An unknown id or one of another type is an error in the package. A well-formed reference
        // to a picture that is not in the package is milder: it warns and leaves the image unset.
        if (!relationship || relationship->type != "image")
            throw SlideError::invalidRelationship(std::string(part), "型または参照先が不正: " + std::string(*id));
        if (relationship->isMissing) {
            // The fill's picture is lost; its layout paints what it can in its place.
            warn(SlideWarning::Code::unsupportedContent, part, "blipFill",
                 "画像パーツ " + *relationship->path + " がパッケージにないため画像塗りを表示できません");
        } else {
            PartReference image{std::string(*id), relationship->path, std::nullopt};
            // The link target is recorded so that the reference is not lost, but the picture is
            // not loaded.
            if (relationship->isExternal()) {
                image.externalTarget = relationship->target;
                warn(SlideWarning::Code::unsupportedContent, part, "blipFill", "外部画像塗りは取得しません");
            }
            fill.image = std::move(image);
        }
    } else {
        warn(SlideWarning::Code::uninterpretedFormatting, part, "blipFill",
             "画像塗りの直接参照が省略されています。継承で補いません");
    }
    // Without a source rectangle the crop stays absent, which differs from a rectangle that crops
    // nothing.
    if (const MarkupNodePtr source = firstDrawingMLChild(&blipFill, "srcRect")) {
        ImageCrop crop;
        crop.top = parseCropFraction("t", *source, part);
        crop.left = parseCropFraction("l", *source, part);
        crop.bottom = parseCropFraction("b", *source, part);
        crop.right = parseCropFraction("r", *source, part);
        fill.crop = crop;
    }
    // Only the presence of the tile element counts here. Its offsets and scales remain in the raw
    // XML.
    fill.isTiled = static_cast<bool>(blipFill.childNamed("tile"));
    fill.rotateWithShape = pptx::onUnlessCleared(blipFill.attribute("rotWithShape"));
    fill.rawXML = blipFill.xmlString();
    return fill;
}

// ---- Lines -------------------------------------------------------------------------------------

std::optional<Stroke> PPTXReader::readStroke(const MarkupNode* node, std::string_view part) const {
    // Unlike readFill, this does not tell an explicit noFill from a missing line: both give
    // absent.
    if (!node || node->childNamed("noFill")) return std::nullopt;
    Stroke stroke;
    // Only a solid colour is read. With a gradient line the stroke keeps its initial colour, and
    // the loop below reports the gradient element.
    if (auto color = readColor(node->childNamed("solidFill").get(), part)) stroke.color = std::move(*color);
    // A missing or unreadable width counts as 1 point, which is 12700 EMU.
    stroke.width = pptx::emuToPoints(node->attribute("w")).value_or(1);
    // Without the element the stroke keeps its initial dash; a dash name that is not recognised
    // becomes solid.
    if (const MarkupNodePtr dash = node->childNamed("prstDash"))
        stroke.dash = strokeDashFromRawValue(dash->attribute("val").value_or("")).value_or(StrokeDash::solid);
    // In DrawingML the head end is where the line begins, so headEnd sets the start arrow and
    // tailEnd the end arrow. Unknown arrow types become none.
    if (const MarkupNodePtr head = node->childNamed("headEnd"))
        stroke.startArrow = arrowheadFromRawValue(head->attribute("type").value_or("")).value_or(Arrowhead::none);
    if (const MarkupNodePtr tail = node->childNamed("tailEnd"))
        stroke.endArrow = arrowheadFromRawValue(tail->attribute("type").value_or("")).value_or(Arrowhead::none);

    // Everything the code above does not read, such as a join or a custom dash, is reported once
    // per element.
    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        const std::string_view name = child->name();
        if (name != "solidFill" && name != "prstDash" && name != "headEnd" && name != "tailEnd")
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, kKeptElementMessage);
    }
    // The width is the only attribute read. However many others there are, such as cap or compound
    // type, they share one warning.
    for (const auto& attribute : node->attributes()) {
        if (attribute.key() == "w") continue;
        warn(SlideWarning::Code::uninterpretedFormatting, part, node->name(), "線の追加属性を原本で保持します");
        break;
    }
    return stroke;
}

}  // namespace quillary::slides
