// How elements, table cells and slide backgrounds are painted: solid colours, gradients, pictures
// and patterns, and the colour that stands in for any of them that cannot be drawn.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "presentation/presentation_layout/inheritance_xml.h"
#include "presentation/presentation_layout/layout_builder.h"
#include "presentation/presentation_model/layout_pattern.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::layout {

namespace {

constexpr std::size_t largestPictureFillXML = 1'048'576;
constexpr double paintEMUPerPoint = 12'700;
// The stand-in when nothing of a fill can be seen: mid grey keeps light and dark text legible.
constexpr LayoutColor paintUnknownStandIn{0.5, 0.5, 0.5, 1};

constexpr const char* pictureMissingMessage = "画像の塗りに使う画像がないため、灰色で代替します。";
constexpr const char* pictureExternalMessage = "外部の画像による塗りは取得せず、灰色で代替します。";
constexpr const char* pictureCropMessage = "画像の塗りのトリミング範囲が不正なため、元画像を使います。";
constexpr const char* picturePlacementMessage =
    "画像の塗りの配置（stretch・tile）が不正なため、枠全体に伸ばして描画します。";
constexpr const char* pictureUnreadableMessage = "画像の塗りの情報を解析できないため、枠全体に伸ばして描画します。";
constexpr const char* patternUnknownMessage = "未対応のパターンのため、前景と背景の中間色で代替します。";
constexpr const char* patternUnnamedMessage = "パターンの種類が指定されていないため、背景色で塗ります。";

// The match is exact and case-sensitive; an empty result makes the caller reject the whole tile
// placement.
std::optional<LayoutTileFlip> paintTileFlip(std::string_view text) {
    if (text == "none") return LayoutTileFlip::none;
    if (text == "x") return LayoutTileFlip::x;
    if (text == "y") return LayoutTileFlip::y;
    if (text == "xy") return LayoutTileFlip::xy;
    return std::nullopt;
}

// The blip's effects other than its opacity, which are not drawn.
constexpr std::string_view paintBlipEffects[] = {
    "alphaBiLevel", "alphaCeiling", "alphaFloor", "alphaInv",    "alphaMod", "alphaRepl", "biLevel", "blur",
    "clrChange",    "clrRepl",      "duotone",    "fillOverlay", "grayscl",  "hsl",       "lum",     "tint"};

}  // namespace

// Picks the paint by the kind of fill; no fill gives an empty paint without a notice. A gradient
// or picture that cannot be built is replaced by a colour, so the shape is still filled. placement
// matters only to gradients, and fallback only to solid colours.
LayoutPaint Builder::layoutPaint(const std::optional<slides::Fill>& fill, const std::optional<std::string>& elementID,
                                 const LayoutTransform* placement, const LayoutColor& fallback) {
    LayoutPaint paint;
    if (!fill) return paint;
    if (const auto* color = std::get_if<slides::Color>(&fill->content)) {
        paint.color = resolveColor(*color, elementID, fallback);
    } else if (const auto* gradient = std::get_if<slides::GradientFill>(&fill->content)) {
        paint.gradient = layoutGradient(fill, elementID, placement);
        if (!paint.gradient) paint.color = gradientStandIn(*gradient, elementID);
    } else if (const auto* pattern = std::get_if<slides::PatternFill>(&fill->content)) {
        // Missing colours read as black on white, and the same pair backs up a colour that cannot
        // be resolved.
        const LayoutColor foreground =
            resolveColor(pattern->foreground.value_or(slides::Color::rgb("000000")), elementID, LayoutColor::black());
        const LayoutColor background =
            resolveColor(pattern->background.value_or(slides::Color::rgb("FFFFFF")), elementID, LayoutColor::white());
        std::optional<LayoutPatternRows> rows = pattern->preset ? presetPatternRows(*pattern->preset) : std::nullopt;
        if (rows) {
            paint.pattern = LayoutPatternFill{*pattern->preset, foreground, background};
            // Set beside the pattern, whereas the gradient and picture branches set a colour only
            // when their main paint is missing.
            paint.color = patternMeanColor(*rows, foreground, background);
        } else if (!pattern->preset) {
            // Nothing says which cells to set: the paper shows.
            addNotice("layout.fill", patternUnnamedMessage, elementID);
            paint.color = background;
        } else {
            addNotice("layout.fill", patternUnknownMessage, elementID);
            // The unchecked dereference relies on pct50 being in the preset table.
            paint.color = patternMeanColor(*presetPatternRows("pct50"), foreground, background);
        }
    } else if (const auto* picture = std::get_if<slides::PictureFill>(&fill->content)) {
        paint.picture = layoutPictureFill(*picture, elementID);
        if (!paint.picture) paint.color = paintUnknownStandIn;
    }
    return paint;
}

// Returns nothing only when the fill has no image inside the package. Other defects in the fill's
// description cost the crop, tile or stretch, and the picture is still drawn. Placement and
// opacity come from the raw XML when it can be parsed; otherwise only the model's isTiled flag is
// used. An exhausted asset budget throws from storeImageAsset and is not caught here.
std::optional<LayoutPictureFill> Builder::layoutPictureFill(const slides::PictureFill& fill,
                                                            const std::optional<std::string>& elementID) {
    if (!fill.image || !fill.image->path) {
        addNotice("layout.fill",
                  fill.image && fill.image->externalTarget ? pictureExternalMessage : pictureMissingMessage, elementID);
        return std::nullopt;
    }
    LayoutPictureFill result;
    // The package path doubles as the asset id, so fills that use the same part share one stored
    // copy.
    result.assetID = storeImageAsset(std::nullopt, *fill.image->path, *fill.image->path);
    if (fill.crop) {
        // The order is top, left, bottom, right, and a missing side counts as 0. A crop of all
        // zeros cuts nothing and is left unset below.
        LayoutImageCrop crop{fill.crop->top.value_or(0), fill.crop->left.value_or(0), fill.crop->bottom.value_or(0),
                             fill.crop->right.value_or(0)};
        if (crop.isValid()) {
            if (crop != LayoutImageCrop{}) result.crop = crop;
        } else {
            addNotice("layout.fill", pictureCropMessage, elementID);
        }
    }

    std::shared_ptr<const InheritanceXML> root;
    // Empty XML is no error: it skips the notice and goes straight to the isTiled fallback.
    if (!fill.rawXML.empty()) {
        // Bad fill XML must not end the run, so both error types leave root null and become one
        // notice below.
        try {
            // Oversized XML is not parsed; root stays null and is handled like unreadable XML.
            if (fill.rawXML.size() <= largestPictureFillXML)
                root = InheritanceXML::parse(asBytes(fill.rawXML), "blipFill");
        } catch (const slides::SlideError&) {
            root.reset();
        } catch (const LayoutError&) {
            root.reset();
        }
        if (!root || !root->inDrawingNamespaces()) {
            addNotice("layout.fill", pictureUnreadableMessage, elementID);
            root.reset();
        }
    }
    // Without XML the tile's offsets and scales are unknown, so a tiled fill gets the default
    // tile, and any other fill is stretched over the whole frame.
    if (!root) {
        if (fill.isTiled) result.tile = LayoutPictureTile{};
        return result;
    }

    if (const InheritanceXML* blip = root->child("blip")) {
        if (const InheritanceXML* opacity = blip->child("alphaModFix")) {
            std::optional<std::string_view> amount = opacity->attribute("amt");
            // A missing amt means fully opaque, while an unreadable one leaves alpha at its
            // default. Results outside 0 to 1 are clamped, so 1.2 becomes 1.
            std::optional<double> fraction = amount ? inheritanceFraction(*amount) : std::optional<double>(1);
            if (fraction) result.alpha = std::clamp(*fraction, 0.0, 1.0);
        }
        // Collected in child order and joined, so that one notice covers the whole blip, for
        // example "duotone・lum".
        std::vector<std::string> effects;
        for (const InheritanceXML* child : blip->children()) {
            if (!child->inDrawingML()) continue;
            for (std::string_view effect : paintBlipEffects) {
                if (child->name() == effect) effects.emplace_back(effect);
            }
        }
        if (!effects.empty()) {
            std::string names;
            for (const std::string& effect : effects) names += (names.empty() ? "" : "・") + effect;
            addNotice("layout.fill", "画像の塗りの効果（" + names + "）は未対応です。効果なしで描画します。",
                      elementID);
        }
    }

    // A tile element settles the placement: this branch returns even when the tile is unreadable,
    // and stretch is then not looked at.
    if (const InheritanceXML* tile = root->child("tile")) {
        LayoutPictureTile placement;
        bool readable = true;
        // An absent attribute keeps the default, and a finite number of at most 1e12 EMU is
        // converted to points: tx="127000" gives 10. Anything else clears readable. The second
        // lookup through attribute() tells text that is not a number from an attribute that is not
        // there.
        auto length = [&](const char* key, double& value) {
            if (auto written = tile->numberAttribute(key)) {
                if (std::isfinite(*written) && std::abs(*written) <= 1e12) {
                    value = *written / paintEMUPerPoint;
                } else {
                    readable = false;
                }
            } else if (tile->attribute(key)) {
                readable = false;
            }
        };
        // A scale is a fraction, 1 being full size. Zero and negative values are refused because
        // such a tile would have no usable area; mirroring has its own flip attribute.
        auto scale = [&](const char* key, double& value) {
            if (auto written = tile->attribute(key)) {
                std::optional<double> fraction = inheritanceFraction(*written);
                if (fraction && *fraction > 0 && *fraction <= 1000) {
                    value = *fraction;
                } else {
                    readable = false;
                }
            }
        };
        length("tx", placement.offsetX);
        length("ty", placement.offsetY);
        scale("sx", placement.scaleX);
        scale("sy", placement.scaleY);
        if (auto flip = tile->attribute("flip")) {
            if (auto kind = paintTileFlip(*flip)) {
                placement.flip = *kind;
            } else {
                readable = false;
            }
        }
        if (auto alignment = tile->attribute("algn")) {
            if (auto kind = fromCodedValue<LayoutTileAlignment>(*alignment)) {
                placement.alignment = *kind;
            } else {
                readable = false;
            }
        }
        // All or nothing: one bad attribute drops the whole tile, so that read values are not
        // mixed with defaults. With neither tile nor stretch set, the picture fills the frame.
        if (readable) {
            result.tile = placement;
        } else {
            addNotice("layout.fill", picturePlacementMessage, elementID);
        }
        return result;
    }
    const InheritanceXML* stretch = root->child("stretch");
    // A stretch without fillRect needs no entry, since an unset stretch already means the whole
    // frame.
    if (const InheritanceXML* rectangle = stretch ? stretch->child("fillRect") : nullptr) {
        LayoutRelativeRect rect;
        bool readable = true;
        for (auto [side, value] :
             {std::pair{"l", &rect.left}, {"t", &rect.top}, {"r", &rect.right}, {"b", &rect.bottom}}) {
            if (auto written = rectangle->attribute(side)) {
                std::optional<double> fraction = inheritanceFraction(*written);
                if (fraction) {
                    *value = *fraction;
                } else {
                    readable = false;
                }
            }
        }
        // Refuses insets that leave no room, such as 0.5 on the left and right together. Insets of
        // all zeros equal the default and stay unset.
        if (readable && rect.hasArea()) {
            if (rect != LayoutRelativeRect{}) result.stretch = rect;
        } else {
            addNotice("layout.fill", picturePlacementMessage, elementID);
        }
    }
    return result;
}

// Stores an image under assetID once and returns that id. data takes precedence over path, and one
// of them must be given, because path is dereferenced when data is absent. An id already in the
// table returns before any budget check, so reuse costs nothing.
std::string Builder::storeImageAsset(const std::optional<Bytes>& data, const std::optional<std::string>& path,
                                     const std::string& assetID) {
    if (assets.count(assetID) != 0) return assetID;
    // Measured before reading, so that an oversized picture is refused without being loaded.
    std::int64_t estimate = 0;
    if (data) {
        estimate = static_cast<std::int64_t>(data->size());
    } else if (path) {
        // Without a matching part the estimate stays 0, and the check after the read has to catch
        // an oversized image.
        for (const slides::PackagePart& part : presentation.packageParts) {
            if (part.path == *path) {
                estimate = part.expandedSize;
                break;
            }
        }
    }
    // Comparing the remaining budget with the size avoids the overflow that adding the estimate to
    // assetBytes could cause. With a budget of 100 and 70 used, 30 more bytes pass and 31 are
    // refused.
    if (options.maxAssetBytes - assetBytes < estimate) throw LayoutError::limitExceeded("画像Dataの合計");
    Bytes bytes = data ? *data : presentation.partData(*path);
    // Repeated with the real size, because the listed size is only an estimate and may differ from
    // the bytes obtained.
    if (options.maxAssetBytes - assetBytes < static_cast<std::int64_t>(bytes.size())) {
        throw LayoutError::limitExceeded("画像Dataの合計");
    }
    // Counted only after both checks, so that a refused image leaves the total and the table
    // unchanged.
    assetBytes += static_cast<std::int64_t>(bytes.size());
    assets.emplace(assetID, std::move(bytes));
    return assetID;
}

}  // namespace quillary::layout
