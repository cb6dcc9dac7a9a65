#pragma once

// The working state of one layout run and the operations that turn slides and their elements
// into layout records. One Builder lives for one call of LayoutEngine::layout and is used on that
// run's thread only. Fields marked "slide" are replaced at the start of every slide; the others
// live for the whole document, so the node and asset budgets hold for all slides together and an
// image that two slides share is stored once.
//
// Every notice of the run enters its slide through addNotice, every node through appendNode.
// Errors (LayoutError, SlideError, Cancelled) end the run; approximations become notices.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "presentation/presentation_layout/layout_options.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/presentation_model/layout_chart.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/layout_gradient.h"
#include "presentation/presentation_model/layout_node.h"
#include "presentation/presentation_model/layout_stroke.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/presentation_model/layout_values.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::layout {

// A paragraph with the style and default text style its list level and own settings give it.
struct EffectiveParagraph {
    const slides::Paragraph& paragraph;
    slides::ParagraphStyle style;
    slides::TextStyle defaultTextStyle;
};

// The flips a group hands down to its children (accumulated with XOR).
struct InheritedFlips {
    bool horizontal = false;
    bool vertical = false;

    bool operator==(const InheritedFlips&) const = default;
};

// The sums of a table's column widths and row heights.
struct TableExtent {
    double width = 0;
    double height = 0;

    bool operator==(const TableExtent&) const = default;
};

// How an element, a table cell or a slide background is painted. `color` is a solid fill, or
// the colour that stands in for a fill that cannot be drawn, or for the picture or pattern when
// the renderer cannot draw them; the others are drawn over it in the order picture, pattern,
// gradient (only one of them is present).
struct LayoutPaint {
    std::optional<LayoutColor> color;
    std::optional<LayoutGradient> gradient;
    std::optional<LayoutPictureFill> picture;
    std::optional<LayoutPatternFill> pattern;

    bool operator==(const LayoutPaint&) const = default;
};

class Builder {
public:
    // The presentation must outlive the builder.
    Builder(const slides::Presentation& presentation, LayoutOptions options,
            std::shared_ptr<PPTXInheritance> inheritance);

    // ---- State -----------------------------------------------------------------------------

    const slides::Presentation& presentation;
    const LayoutOptions options;
    std::shared_ptr<PPTXInheritance> inheritance;
    std::optional<slides::ThemePart> activeTheme;  // slide
    std::map<std::string, std::string> colorMap;   // slide
    std::map<std::string, Bytes> assets;           // image bytes by asset ID
    std::int64_t assetBytes = 0;
    std::int64_t nodeCount = 0;
    std::vector<LayoutNotice> notices;                                            // slide, in order of first occurrence
    std::string slideID;                                                          // slide
    std::int64_t slideNumber = 1;                                                 // slide
    std::vector<LayoutNode> nodes;                                                // slide
    std::vector<LayoutTable> tables;                                              // slide
    std::map<std::string, LayoutTextOverflow> textOverflows;                      // slide
    std::map<std::string, LayoutTextTurn> textTurns;                              // slide
    std::map<std::string, std::vector<slides::GeometryGuide>> presetAdjustments;  // slide
    std::map<std::string, InheritedLineFormatting> lineFormatting;                // slide
    std::map<std::string, std::string> rasterPictures;                            // slide

    // ---- Slides and notices ----------------------------------------------------------------

    // The slide laid out with what it inherits; resets the slide state first. Fails with the
    // resolver's errors, slide numbering's invalidModel, the element errors, or Cancelled.
    LayoutSlide layoutSlide(const slides::Slide& slide);

    // Records a notice on the current slide unless an equal one is already there.
    void addNotice(std::string code, std::string message, std::optional<std::string> elementID = std::nullopt);

    // How a fill is painted: a solid colour resolved (with `fallback`); a gradient, picture or
    // pattern the renderer draws; for one that cannot be drawn a "layout.fill" notice and the
    // colour standing in: a gradient's mean colour, an unknown pattern's colours mixed half and
    // half (a pattern naming no preset its background), mid grey for a picture without an image. Nothing for no fill. `placement` is as for
    // layoutGradient. Fails only with the asset budget's LayoutError.
    LayoutPaint layoutPaint(const std::optional<slides::Fill>& fill, const std::optional<std::string>& elementID,
                            const LayoutTransform* placement, const LayoutColor& fallback);
    // The picture fill drawn as its XML places it (stretched over its fill rectangle or tiled, its
    // crop, its opacity), its image stored as an asset; nothing, with a notice, without an image.
    // What it cannot read is drawn stretched over the box, with a notice. Fails only with the
    // asset budget's LayoutError.
    std::optional<LayoutPictureFill> layoutPictureFill(const slides::PictureFill& fill,
                                                       const std::optional<std::string>& elementID);

    // ---- Elements --------------------------------------------------------------------------

    // Zero or more nodes (and tables) for the element on the current slide; groups recurse.
    void layoutElement(const slides::Element& element, const LayoutTransform& parent, InheritedFlips flips);

    // The one way a node enters the slide: checks the node budget first, then sets the text
    // scale of a node with text. Fails with LayoutError::limitExceeded("描画ノード数").
    void appendNode(LayoutNode node);

    // Column widths must be above 0, row heights 0 or more (a row's height is its least height).
    // Fails with LayoutError::invalidGeometry("表 " + ID) for an inconsistent grid and
    // ("表の寸法 " + ID) for sums that are not finite or above 1,000,000.
    static TableExtent tableExtent(const std::vector<double>& columnWidths, const std::vector<double>& rowHeights,
                                   const std::vector<std::vector<slides::TableCell>>& rows,
                                   const std::string& elementID);

    // ---- Colours, gradients, strokes, shadows ----------------------------------------------

    // The shared resolver first, then our own resolution; every reason for a fallback is a
    // "layout.color" notice. Never fails.
    LayoutColor resolveColor(const slides::Color& color, const std::optional<std::string>& elementID,
                             const LayoutColor& fallback);

    // A gradient the renderer can draw, linear or spreading along its path from its focus, laid
    // over its tile rectangle when that covers the box; nothing (with a "layout.fill" notice for a
    // gradient it cannot draw: a tile that repeats, an unknown path, bad stops or rectangles;
    // silently for any other fill). `placement` is the transform of the box the gradient fills,
    // when known: a linear gradient that does not turn with its shape (rotWithShape 0) keeps its
    // direction on the page in a box that placement turns or mirrors without skewing.
    std::optional<LayoutGradient> layoutGradient(const std::optional<slides::Fill>& fill,
                                                 const std::optional<std::string>& elementID,
                                                 const LayoutTransform* placement = nullptr);
    // The colour a gradient averages to along its length (premultiplied; stops that cannot be
    // placed count alike); nothing without stops.
    std::optional<LayoutColor> gradientStandIn(const slides::GradientFill& gradient,
                                               const std::optional<std::string>& elementID);

    // Absent exactly when the stroke is.
    std::optional<LayoutStroke> layoutStroke(const std::optional<slides::Stroke>& stroke, const std::string& elementID);
    static LayoutLineEnd layoutLineEnd(slides::Arrowhead arrowhead, const std::optional<std::string>& width,
                                       const std::optional<std::string>& length);

    // The first usable outer shadow of the element's effects or of the theme effect style they
    // name, its offset following the element's transform.
    std::optional<LayoutShadow> layoutShadow(const std::optional<slides::ElementEffects>& effects,
                                             const LayoutTransform& transform, const std::string& elementID);

    // ---- Text ------------------------------------------------------------------------------

    // The text area of an element or table cell; its overflow and turn are looked up under `overflowKey`
    // (the element ID when absent). Never fails: what it approximates becomes notices.
    LayoutText layoutText(const slides::TextBody& body, const std::string& elementID,
                          const std::optional<std::string>& overflowKey = std::nullopt);
    // `index` is the paragraph's place in its body (from 0), which numbering follows.
    LayoutParagraph layoutParagraph(std::size_t index, const slides::Paragraph& paragraph,
                                    const slides::TextBody& body, const std::string& elementID);
    LayoutRun layoutRun(const slides::TextRun& run, const std::string& elementID, const EffectiveParagraph& paragraph);
    // The end mark's formatting, with empty text.
    LayoutRun layoutEndRun(const EffectiveParagraph& paragraph, const std::string& elementID);
    // A theme font reference ("+mj-lt" …) replaced by the theme's family for the run's script;
    // any other family unchanged, an unresolvable reference kept with a notice.
    std::optional<std::string> resolveThemeFont(const std::optional<std::string>& family,
                                                const std::optional<std::string>& language, std::string_view text,
                                                const std::string& elementID);
    // A spacing from 0 to 100,000 (points, or a fraction for percentages); else absent with a
    // "layout.textSpacing" notice.
    std::optional<LayoutSpacing> validatedSpacing(std::optional<double> value,
                                                  std::optional<LayoutSpacing::Kind> kind,
                                                  const std::string& elementID);
    // The bullet or number text of a paragraph at `index` ("" for none).
    std::string bulletText(std::size_t index, const std::optional<slides::Bullet>& bullet,
                           const std::string& elementID);

    // A field run's text for the current slide; its diagnostics become "layout.field" notices
    // when `elementID` is given.
    std::string fieldText(const slides::TextRun& run, const std::optional<std::string>& elementID);
    // The plain text of the elements in order, empty ones dropped, joined with line feeds.
    std::string extractedText(const std::vector<slides::Element>& elements);
    std::string elementText(const slides::Element& element);

    // ---- Tables, charts and diagrams -------------------------------------------------------

    // One rectangle node per cell that is not a merge continuation. Fails with
    // LayoutError::invalidGeometry("表の結合範囲 " + ID) for a span leaving the grid.
    void layoutTableCells(const slides::Table& table, const slides::Element& element, const LayoutTransform& transform,
                          InheritedFlips flips);
    // The chart in a form the renderer draws, or nothing (with a notice saying why).
    std::optional<LayoutChart> layoutChart(const slides::Chart& chart, const std::string& elementID);
    // True when the diagram's saved drawing was laid out in place of the element.
    bool layoutDiagram(const slides::Element& element, const LayoutTransform& transform, InheritedFlips flips,
                       double width, double height);
    // The saved element and its children with IDs stem + "/diagram/" + their own ID.
    static slides::Element diagramElementIDs(const slides::Element& element, const std::string& stem);

    // The theme colours colour resolution uses: the active theme's; without one, none for a
    // presentation read from a file, the model theme's hex colours for one made in memory.
    std::map<std::string, slides::Color> themeColors() const;

private:
    // Groups recurse through layoutElement; the node and table paths stay out of line so that
    // deeply nested groups keep small frames on the stack.
    void layoutGroup(const slides::Element& element, const LayoutTransform& transform, InheritedFlips flips,
                     double width, double height);
    [[gnu::noinline]] void layoutTable(const slides::Element& element, const LayoutTransform& parent,
                                       const LayoutTransform& transform, InheritedFlips flips, double width);
    [[gnu::noinline]] void layoutDrawable(const slides::Element& element, const LayoutTransform& parent,
                                          const LayoutTransform& transform, InheritedFlips flips, double width,
                                          double height);
    LayoutContent presetContent(const slides::Element& element, double width, double height);
    LayoutContent imageContent(const slides::Element& element);
    // Stores the bytes (`data`, else the part at `path`) under `assetID` once per document, within
    // the asset budget; answers the ID. Fails with LayoutError::limitExceeded("画像Dataの合計").
    std::string storeImageAsset(const std::optional<Bytes>& data, const std::optional<std::string>& path,
                                const std::string& assetID);

    // The notices of the slide as keys, for de-duplication without a walk of the list.
    std::unordered_set<std::string> noticeKeys_;
};

// The shapes drawn natively for a preset name with no adjustments: "rect", "ellipse", "line"
// and "straightConnector1".
bool isNativeShapePreset(std::string_view name);
// "rect" → rectangle, "ellipse" → ellipse, "line" and "straightConnector1" → line; any other
// name fails with std::invalid_argument.
LayoutShape nativeShape(std::string_view name);

// True when the text holds a character of the Hiragana or Katakana block (U+3040…U+30FF).
bool containsKana(std::string_view text);

}  // namespace quillary::layout
