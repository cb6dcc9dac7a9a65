// Fills read again from package XML: properties elements, theme fill references and the style
// placeholder colour "phClr".

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "presentation/presentation_layout/color_resolution.h"
#include "presentation/presentation_layout/decimal_integer.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/presentation_model/notice_number.h"
#include "presentation/slide_core/model/color_resolver.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::layout {

using slides::Color;
using slides::Fill;

namespace {

// Shared by styleColor and referencedFill, so an unreadable colour is reported in the same words
// whether it sits in a fill or in the reference to one.
constexpr const char* unreadableStyleColorMessage = "未対応または不正な色指定があります。";

// Takes a span rather than a parent element so that propertiesFillOf can search either all
// children of a properties element or a single entry cut from a theme list. Same-named elements
// outside the drawing namespaces are passed over.
const InheritanceXML* firstFillChildNamed(std::span<const InheritanceXML* const> children, std::string_view name) {
    for (const InheritanceXML* candidate : children) {
        if (candidate->inDrawingNamespaces() && candidate->name() == name) return candidate;
    }
    return nullptr;
}


// Looks at the base alone, so a phClr that carries transforms counts too. Content other than a
// ColorValue, or a base other than a scheme colour, gives false.
bool isPlaceholderColorValue(const Color& color) {
    const auto* value = std::get_if<slides::ColorValue>(&color.content);
    if (!value) return false;
    const auto* scheme = std::get_if<slides::ColorBase::Scheme>(&value->base.content);
    return scheme && scheme->name == "phClr";
}

// Two uppercase hex digits for a channel in 0 to 1: 0.5 scales to 127.5, rounds to 128 and prints
// "80". The clamp keeps the number at 255 or less, which is what lets two digits and the
// terminator fit the buffer.
std::string placeholderHexChannel(double channel) {
    const double scaled = std::round(std::clamp(channel, 0.0, 1.0) * 255);
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(scaled));
    return text;
}

}  // namespace

// Reads the colour under `parent` and puts `placeholder` in for phClr. Nothing comes back only
// when the colour is unreadable, and the notice has been added by then, so callers need not report
// the colour again.
std::optional<Color> PPTXInheritance::styleColor(const InheritanceXML* parent, const std::optional<Color>& placeholder,
                                                 const std::optional<std::string>& elementID) {
    std::optional<Color> color = InheritanceXML::color(parent);
    if (!color) {
        addNotice("layout.color", unreadableStyleColorMessage, elementID);
        return std::nullopt;
    }
    if (!placeholder) return color;
    // A bare phClr takes the placeholder as it stands, in whatever form it has, instead of being
    // flattened to sRGB as below.
    if (*color == Color::theme("phClr")) return placeholder;
    // Colours not based on phClr leave here unresolved; only a transformed placeholder needs
    // working out now, while the placeholder is still known.
    if (!isPlaceholderColorValue(*color)) return color;

    std::map<std::string, Color> themeColors;
    if (theme_) themeColors = theme_->colors;
    std::optional<slides::ResolvedColor> resolved =
        slides::ColorResolver::resolve(*color, themeColors, colorMap_, placeholder).color;
    // Second attempt through the layout's own resolver, whose messages become notices. If that
    // fails as well, the colour is returned still naming phClr rather than dropped.
    if (!resolved) {
        std::vector<std::string> messages;
        std::optional<LayoutColor> own = resolveLayoutColor(*color, {}, 0, messages, colorMap_, placeholder, themeColors);
        for (std::string& message : messages) addNotice("layout.color", std::move(message), elementID);
        if (!own) return color;
        resolved = slides::ResolvedColor{own->red, own->green, own->blue, own->alpha};
    }
    // The hex holds three channels, so opacity travels as an alpha transform in 100,000ths. Red 1,
    // green 0.5, blue 0 at alpha 0.5 become "FF8000" with an alpha of 50,000.
    std::string hex = placeholderHexChannel(resolved->red) + placeholderHexChannel(resolved->green) + placeholderHexChannel(resolved->blue);
    slides::ColorTransform alpha{"alpha", noticeNumber(resolved->alpha * 100'000), std::string(slides::NS::drawingML)};
    return Color::value(slides::ColorValue{slides::ColorBase::sRGB(std::move(hex)), {std::move(alpha)}});
}

std::optional<Fill> PPTXInheritance::propertiesFill(const InheritanceXML* properties,
                                                    const std::optional<Color>& placeholder,
                                                    const std::optional<std::string>& elementID,
                                                    std::string_view part) {
    if (!properties) return std::nullopt;
    return propertiesFillOf(properties->children(), placeholder, elementID, part);
}

// Builds the fill even when no image can be found: `image` then stays unset while crop, tiling and
// markup are still filled in. `part` is the package part whose relationships give the blip's id
// its meaning, so an id read against another part could name a different picture.
slides::PictureFill PPTXInheritance::inheritedPictureFill(const InheritanceXML& blipFill,
                                                          const std::optional<std::string>& elementID,
                                                          std::string_view part) {
    slides::PictureFill fill;
    fill.part = std::string(part);
    const InheritanceXML* blip = blipFill.child("blip");
    std::optional<std::string_view> id = blip ? blip->relationshipAttribute("embed") : std::nullopt;
    // The linked id counts only when there is no embedded one.
    if (!id && blip) id = blip->relationshipAttribute("link");
    if (id && !part.empty()) {
        for (const Relationship& relationship : partRelationships(std::string(part))) {
            if (relationship.id != *id || relationship.type != "image") continue;
            // With no path there is no package part to look for, so the reference is kept without
            // the presence check and without a notice.
            if (!relationship.path) {
                fill.image = slides::PartReference{relationship.id, std::nullopt, std::string()};
                break;
            }
            const auto& parts = presentation_->packageParts;
            const bool present = std::any_of(parts.begin(), parts.end(), [&](const slides::PackagePart& entry) {
                return entry.path == *relationship.path;
            });
            if (present) {
                fill.image = slides::PartReference{relationship.id, relationship.path, std::nullopt};
            } else {
                addNotice("layout.fill", "継承した画像の塗りの画像パーツ " + *relationship.path + " がありません。",
                          elementID);
            }
            // The first image relationship with this id decides, even if its part turned out to be
            // absent.
            break;
        }
    }
    if (const InheritanceXML* source = blipFill.child("srcRect")) {
        slides::ImageCrop crop;
        // An absent or unreadable side stays unset rather than becoming 0, and adds no notice.
        auto side = [&](const char* key) -> std::optional<double> {
            std::optional<std::string_view> written = source->attribute(key);
            return written ? inheritanceFraction(*written) : std::nullopt;
        };
        crop.top = side("t");
        crop.left = side("l");
        crop.bottom = side("b");
        crop.right = side("r");
        fill.crop = crop;
    }
    fill.isTiled = blipFill.child("tile") != nullptr;
    fill.rotateWithShape = blipFill.boolAttribute("rotWithShape");
    fill.rawXML = blipFill.markup();
    return fill;
}

// Kinds are tried in a fixed order, not document order, so noFill wins even when it follows a
// solidFill. An empty result means that no known fill is named, whereas Fill::none() means that
// the fill is transparent, by request or as a substitute; callers must keep the two apart.
std::optional<Fill> PPTXInheritance::propertiesFillOf(std::span<const InheritanceXML* const> children,
                                                      const std::optional<Color>& placeholder,
                                                      const std::optional<std::string>& elementID,
                                                      std::string_view part) {
    if (firstFillChildNamed(children, "noFill")) return Fill::none();
    if (const InheritanceXML* solid = firstFillChildNamed(children, "solidFill")) {
        std::optional<Color> color = styleColor(solid, placeholder, elementID);
        // An unreadable colour still counts as a fill being present, so it turns transparent
        // instead of reading as unspecified.
        return color ? Fill::solid(std::move(*color)) : Fill::none();
    }
    if (const InheritanceXML* gradient = firstFillChildNamed(children, "gradFill")) {
        slides::GradientFill fill;
        // Without a gsLst the gradient is returned with no stops; Builder::layoutGradient later
        // refuses an empty list with a notice.
        if (const InheritanceXML* list = gradient->child("gsLst")) {
            for (const InheritanceXML* stop : list->childrenNamed("gs")) {
                std::optional<std::string_view> written = stop->attribute("pos");
                std::optional<double> position = written ? inheritanceFraction(*written) : std::nullopt;
                // The colour is read only once the position is known. A bad position therefore
                // adds one notice, a bad colour two: one from styleColor and one here.
                std::optional<Color> color = position ? styleColor(stop, placeholder, elementID) : std::nullopt;
                if (!color) {
                    addNotice("layout.fill", "グラデーションの位置または色が未解決です。透明で代替します。", elementID);
                    // One bad stop gives up the whole gradient, including the stops already
                    // collected.
                    return Fill::none();
                }
                fill.stops.push_back({*position, std::move(*color)});
            }
        }
        if (const InheritanceXML* linear = gradient->child("lin")) {
            // The file stores 60,000ths of a degree: 5,400,000 becomes 90. A missing angle stays
            // unset, and layoutGradient takes it as 0.
            if (std::optional<double> angle = linear->numberAttribute("ang")) fill.angle = *angle / 60'000;
            fill.scaled = linear->boolAttribute("scaled");
        }
        if (const InheritanceXML* path = gradient->child("path")) {
            // Kept as written and not checked here; layoutGradient accepts circle, rect and shape
            // and refuses other names with a notice.
            if (auto kind = path->attribute("path")) fill.path = std::string(*kind);
        }
        if (auto flip = gradient->attribute("flip")) fill.flip = std::string(*flip);
        fill.rotateWithShape = gradient->boolAttribute("rotWithShape");
        // Its tile and focus rectangles are placed by the builder, as for a gradient read typed.
        fill.rawXML = gradient->markup();
        return Fill::gradient(std::move(fill));
    }
    if (const InheritanceXML* pattern = firstFillChildNamed(children, "pattFill")) {
        slides::PatternFill fill;
        if (auto preset = pattern->attribute("prst")) fill.preset = std::string(*preset);
        // Unlike a gradient stop, an unreadable pattern colour is merely left unset and the
        // pattern survives.
        if (const InheritanceXML* foreground = pattern->child("fgClr"))
            fill.foreground = styleColor(foreground, placeholder, elementID);
        if (const InheritanceXML* background = pattern->child("bgClr"))
            fill.background = styleColor(background, placeholder, elementID);
        fill.rawXML = pattern->markup();
        return Fill::pattern(std::move(fill));
    }
    if (const InheritanceXML* picture = firstFillChildNamed(children, "blipFill"))
        return Fill::picture(inheritedPictureFill(*picture, elementID, part));
    if (firstFillChildNamed(children, "grpFill")) {
        addNotice("layout.fill", "継承したグループの塗りは未対応です。透明で代替します。", elementID);
        return Fill::none();
    }
    return std::nullopt;
}

// Follows a style's idx into the theme's fill lists and reads the entry with the reference's own
// colour as the placeholder. A bad or dangling index gives nothing plus a notice, while index 0 is
// a valid request for no fill.
std::optional<Fill> PPTXInheritance::referencedFill(const InheritanceXML& reference,
                                                    const std::optional<std::string>& elementID) {
    std::optional<std::string_view> written = reference.attribute("idx");
    std::optional<std::int64_t> index = written ? strictDecimalInteger(*written) : std::nullopt;
    if (!index || *index < 0) {
        addNotice("layout.fillReference", "テーマ塗りの参照番号が不正です。", elementID);
        return std::nullopt;
    }
    if (*index == 0) return Fill::none();

    // Indexes from 1001 count through the background list, lower ones through the ordinary list,
    // both starting at one: 3 is entry 2 of fillStyleLst, 1002 is entry 1 of bgFillStyleLst.
    const bool background = *index >= 1001;
    const InheritanceXML* list =
        formatScheme_ ? formatScheme_->child(background ? "bgFillStyleLst" : "fillStyleLst") : nullptr;
    const std::int64_t entryIndex = background ? *index - 1001 : *index - 1;
    const auto entries = list ? list->children() : std::span<const InheritanceXML* const>();
    // Also catches a missing theme list, since `entries` is then empty. The check must come before
    // the subspan below, whose offset may not pass the end.
    if (entryIndex >= static_cast<std::int64_t>(entries.size())) {
        addNotice("layout.fillReference", "テーマ塗りの参照先がありません。", elementID);
        return std::nullopt;
    }

    std::optional<Color> placeholder = InheritanceXML::color(&reference);
    // Reading goes on without a placeholder: an entry with its own colours is unaffected, and one
    // that uses phClr keeps that name unresolved.
    if (!placeholder) addNotice("layout.color", unreadableStyleColorMessage, elementID);
    // The entry is the one fill child the properties reading looks at; its pictures come from the
    // theme's own relationships.
    return propertiesFillOf(entries.subspan(static_cast<std::size_t>(entryIndex), 1), placeholder, elementID,
                            theme_ ? std::string_view(theme_->path) : std::string_view());
}

}  // namespace quillary::layout
