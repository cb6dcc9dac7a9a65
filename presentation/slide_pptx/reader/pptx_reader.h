#pragma once

// The PPTX reader's context and its readers: DrawingML colours, fills and lines, custom geometry
// and effects, text bodies and tables; shape trees with their charts, diagrams and media; slides
// with their notes, comments, transitions and timing.
//
// One PPTXReader serves one read. It is a small value copied into every reading step; the
// copies share one warning collector and one table-cell budget, so a read runs on one task at a
// time and different reads share nothing. Readers keep what they do not interpret (as XML text
// or attribute text) with a warning; bad input fails with the SlideError that names it, and
// nothing partial is returned.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/layout_records.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/slide_warning.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

class PPTXWriterServices;

// The ids of the elements read so far from one part; shared by the groups nested in it.
using ElementIDSet = std::set<std::string, std::less<>>;

// What reading a shape tree does with a shape id met again in the same part.
enum class RepeatedShapeIDs {
    // corruptedPackage: slides, whose ids animations, comments and edits name.
    refused,
    // The later shape is read as "<id>~<n>" (an id no file holds) with a warning, the first
    // keeping the id: layouts and masters, whose shapes slides find by placeholder type and index.
    // LibreOffice repeats ids there.
    renamed,
};

// Table cells counted so far in one read, against the read's maxTableCells.
class TableReadBudget {
public:
    std::int64_t used() const { return used_; }
    // Adds `cells`, or fails with limitExceeded("PPTX tableセル数") and adds nothing when the
    // total would pass `limit`. Counts are never given back.
    void charge(std::int64_t cells, std::int64_t limit);

private:
    std::int64_t used_ = 0;
};

class PPTXReader {
public:
    using ExtraParts = std::map<std::string, SharedBytes, std::less<>>;
    using ExtraTypes = std::map<std::string, std::string, std::less<>>;

    // `extraParts` take precedence over the archive's parts of the same path; `extraTypes` are
    // their content types. Both are empty for a whole-document read.
    explicit PPTXReader(OPCPackage package, ReadOptions options = {}, ExtraParts extraParts = {},
                        ExtraTypes extraTypes = {});

    // The whole file.
    const SharedBytes& data() const { return package_.archive().data(); }
    const OPCPackage& package() const { return package_; }
    const ReadOptions& options() const { return options_; }
    const ExtraParts& extraParts() const { return *extraParts_; }
    const ExtraTypes& extraTypes() const { return *extraTypes_; }
    // Shared by every copy of this reader.
    WarningCollector& warnings() const { return *warnings_; }
    TableReadBudget& tableBudget() const { return *tableBudget_; }
    // Parts parsed so far by this read (every parsePart that parsed; chart and diagram parts
    // are parsed once per read and answered from memory afterwards).
    std::int64_t partsParsed() const;
    // The expanded bytes of chart and diagram parts that graphic frames have used so far,
    // counted once per use, against the read's maxExpandedBytes.
    std::int64_t sharedPartBytes() const;

    // ---- Parts and relationships ---------------------------------------------------------

    // The root element of a part: the extra part of that path, else the archive's verified
    // part, parsed within the read's limits. Throws the archive's and the XML reader's errors.
    MarkupNodePtr parsePart(std::string_view part) const;

    // The relationships of a part, types shortened, in document order. A relationships part held
    // among the extra parts is read here; any other comes from the package.
    std::shared_ptr<const RelationshipMap> relationships(std::string_view part) const;

    // Adds a PartReference for every relationship id held in the relationship attributes of
    // `node` and its descendants (document order, attributes by key) that `seen` does not hold
    // yet. An id the map lacks is kept with neither path nor target, with a warning.
    void collectReferences(const MarkupNode& node, std::set<std::string, std::less<>>& seen,
                           const RelationshipMap& relationships, std::vector<PartReference>& references,
                           std::string_view part) const;

    // ---- Numbers ---------------------------------------------------------------------------

    // Absent for an absent value; otherwise the whole text as a finite number, else
    // corruptedPackage("不正な数値 <label>: <part>").
    static std::optional<double> parseNumber(std::optional<std::string_view> value, std::string_view part,
                                             std::string_view label);
    // The unprefixed attribute as a crop fraction ("25%" and 25000 are 0.25); absent when missing,
    // corruptedPackage("不正な画像crop: <part>") when it is not a finite number.
    static std::optional<double> parseCropFraction(std::string_view attribute, const MarkupNode& node,
                                                   std::string_view part);
    // The offset child's x and y and the extent child's cx and cy, in points; absent when the
    // node, a child or an attribute is missing or a value is not a finite number.
    static std::optional<Rect> readTransformRect(const MarkupNode* node, std::string_view offsetName,
                                                 std::string_view extentName);

    // ---- Colours, fills and lines ----------------------------------------------------------

    // The colour element among the children of `node` (a solidFill, a gradient stop, a shadow,
    // a scheme entry…), unresolved, with its transforms. Never fails.
    std::optional<Color> readColor(const MarkupNode* node, std::string_view part) const;
    // The fill of a properties element, by priority: noFill, solidFill, gradFill, pattFill,
    // blipFill. Fails on a bad gradient stop, angle or crop, or a picture reference that is not
    // an image.
    std::optional<Fill> readFill(const MarkupNode* node, std::string_view part) const;
    // The line of an "ln" element; absent for no element or a noFill line. Never fails.
    std::optional<Stroke> readStroke(const MarkupNode* node, std::string_view part) const;
    // An "effectRef", "bgRef" or similar: "idx" and the colour among its children.
    std::optional<StyleReference> readStyleReference(const MarkupNode* node, std::string_view part) const;

    // ---- Geometry and effects --------------------------------------------------------------

    // A "custGeom" with its paths, guides and adjustments as written. Fails only when cancelled.
    std::optional<CustomGeometry> readCustomGeometry(const MarkupNode* node, std::string_view part) const;
    // The "gd" entries of the child list `listName` ("gdLst" or "avLst").
    static std::vector<GeometryGuide> readGeometryGuides(std::string_view listName, const MarkupNode& node);
    // The effect list or DAG of shape properties and the effect reference of a shape style.
    std::optional<ElementEffects> readEffects(const MarkupNode* shapeProperties, const MarkupNode* style,
                                              std::string_view part) const;

    // ---- Text ------------------------------------------------------------------------------

    // A "txBody": body properties, list style and paragraphs. Fails on a hyperlink id that the
    // part's relationships lack, and when cancelled.
    TextBody readTextBody(const MarkupNode& textBody, const RelationshipMap& relationships,
                          std::string_view part) const;
    TextStyle readRunProperties(const MarkupNode* node, std::string_view part) const;
    ParagraphStyle readParagraphProperties(const MarkupNode* node, std::string_view part) const;
    std::optional<TextSpacing> readSpacing(const MarkupNode* node, std::string_view part) const;
    std::optional<TextListStyle> readListStyle(const MarkupNode* node, std::string_view part) const;

    // ---- Tables ----------------------------------------------------------------------------

    // A DrawingML "tbl". Charges the read's table-cell budget from its row and cell counts
    // before any cell is built.
    Table readTable(const MarkupNode& table, const RelationshipMap& relationships, std::string_view part) const;

    // ---- Shape trees -----------------------------------------------------------------------

    // The elements of a "spTree" or "grpSp", in document order: shapes, connectors, pictures,
    // tables, groups (recursively, with the same `elementIDs`) and opaque elements that keep
    // their XML (charts and diagrams are opaque elements that also carry their reading).
    // `elementIDs` holds the ids already read from this part and receives the new ones;
    // `slideID` is stamped on the warnings of opaque elements. Before anything is read, the
    // chart and diagram parts that the tree's frames name are checked against the read's
    // running total, so that a tree naming one large part many times fails at once.
    // Fails with corruptedPackage on a bad id, a repeated one unless `repeated` renames it, or a
    // broken picture reference, limitExceeded beyond the running total, the errors of the readers
    // it calls, or Cancelled.
    std::vector<Element> readShapeTree(const MarkupNode& container, const RelationshipMap& relationships,
                                       std::string_view part, std::optional<std::string_view> slideID,
                                       ElementIDSet& elementIDs,
                                       RepeatedShapeIDs repeated = RepeatedShapeIDs::refused) const;

    // ---- Charts ----------------------------------------------------------------------------

    // The chart that a graphic frame's "graphicData" names; absent when it names none. An
    // internal chart part is parsed once per read; each use adds its expanded size to the read's
    // running total. Fails with invalidRelationship for a missing or wrong reference,
    // corruptedPackage for a chart part without chartSpace or plotArea or with a bad cache point,
    // limitExceeded("PPTX chart・diagram累計") beyond maxExpandedBytes, the part's read and parse
    // errors, or Cancelled.
    std::optional<Chart> readChart(const MarkupNode* graphicData, const RelationshipMap& relationships,
                                   std::string_view part) const;
    // The data of a series' "tx", "cat" or "val": its reference and cached or literal points, in
    // document order. `chartNamespace` is the namespace of the chart part's root. Fails with
    // corruptedPackage on a point without a usable index or value, or Cancelled.
    std::optional<ChartData> readChartData(const MarkupNode* container, std::string_view chartNamespace,
                                           std::string_view chartPart) const;

    // ---- Diagrams --------------------------------------------------------------------------

    // The diagram that a graphic frame's "graphicData" names: its four references, the data
    // part's texts and XML and, when the data part names a saved drawing, that drawing's shapes.
    // Diagrams nest through saved drawings at most 8 deep; a data or drawing part met again
    // along one chain fails as a cycle. Data and drawing parts count like chart parts. Fails
    // with invalidRelationship for a wrong reference, corruptedPackage for a cycle or a part that
    // is no data model or drawing, limitExceeded("PPTX diagram入れ子") nine diagrams down or
    // beyond the running total, the errors of the drawing's shape tree, or Cancelled.
    std::optional<Diagram> readDiagram(const MarkupNode* graphicData, const RelationshipMap& relationships,
                                       std::string_view part) const;

    // ---- Transitions, timing, media --------------------------------------------------------

    // A PresentationML "transition": its effect, speed and times; absent for no node. Fails
    // with corruptedPackage on a time that is not an unsigned 32-bit integer.
    std::optional<SlideTransition> readTransition(const MarkupNode* node, std::string_view part,
                                                  std::optional<std::string_view> slideID) const;
    // The timing tree as data, appending every "spTgt" spid to `targets` in document order.
    // Fails only with Cancelled.
    TimingNode readTimingNode(const MarkupNode& node, std::vector<std::string>& targets) const;
    // The audio and video references below an element's "nvPr"; absent when there are none.
    // Fails with invalidRelationship for a missing, unknown or wrongly typed reference, or
    // Cancelled.
    std::optional<std::vector<MediaReference>> readMedia(const MarkupNode* nvPr, const RelationshipMap& relationships,
                                                         std::string_view part) const;
    // readMedia's walk over `node` and its descendants.
    void collectMedia(const MarkupNode& node, std::string_view part, const RelationshipMap& relationships,
                      std::vector<MediaReference>& media) const;

    // ---- Comments --------------------------------------------------------------------------

    struct SlideComments {
        std::vector<SlideComment> comments;
        std::vector<NativeFeatureDescriptor> descriptors;  // one per comment part, and author parts not read
    };
    // The comments of a slide from its comment parts (ordered by relationship id text), with the
    // authors of every author part of the presentation. Without comment relationships nothing
    // is read. Parts of other comment formats are kept as descriptors, not interpreted. Fails
    // with invalidRelationship for an external part, corruptedPackage for a bad or repeated
    // author or comment identity or position, the parts' read and parse errors, or Cancelled.
    SlideComments readComments(const RelationshipMap& slideRelationships, std::string_view part,
                               std::string_view slideID) const;

    // ---- Slides ----------------------------------------------------------------------------

    // One slide part: shapes, background, visibility, layout link, colour map, notes, comments,
    // transition and timing, with every other child kept as a descriptor. Hyperlinks to other
    // slides keep the target slide's part path (slide import maps them by part). Fails with
    // corruptedPackage("スライド本体がありません: " + part) without sld/cSld/spTree, "不正なnotes: "
    // for a notes part of another kind, the part's read and parse errors and those of the
    // readers it calls, or Cancelled; nothing of a failed slide is returned.
    Slide readSlide(std::string_view slideID, std::string_view part) const;

    // ---- Themes, layouts and masters -------------------------------------------------------

    // Every theme and theme-override part of the package (by content type), in package order.
    // Fails with the errors of readThemePart.
    std::vector<ThemePart> readSourceThemes() const;
    // One theme or theme-override part. Fails with corruptedPackage("不正なテーマ") for another
    // root or a theme without themeElements, the part's read and parse errors, or Cancelled.
    ThemePart readThemePart(std::string_view path) const;
    // A "majorFont" or "minorFont": its Latin, East Asian and complex-script typefaces and the
    // per-script ones (a repeated script keeps the last). A default Font for no node.
    static Font readThemeFont(const MarkupNode* node);
    // The built-in theme every presentation read from PPTX gets as its `theme`.
    static Theme defaultTheme();
    // One slide layout part. Fails with corruptedPackage("不正なlayout: " + path) without
    // sldLayout/cSld/spTree, and with the errors of the relationships, fill and shape-tree readers.
    // Layouts and masters take repeated shape ids (RepeatedShapeIDs::renamed).
    SlideLayoutPart readSlideLayoutPart(std::string_view path) const;
    // One slide master part. Fails with corruptedPackage("不正なmaster: " + path) without
    // sldMaster/cSld/spTree, invalidRelationship(path, "masterのlayout参照が不正です") for a
    // layout id that names no internal slideLayout relationship, and as readSlideLayoutPart.
    SlideMasterPart readSlideMasterPart(std::string_view path) const;

    // ---- Whole documents -------------------------------------------------------------------

    struct PresentationPart {
        MarkupNodePtr root;
        Size size;  // points
        // (slide id as written, slide part path) in sldIdLst order.
        std::vector<std::pair<std::string, std::string>> slides;
        std::shared_ptr<const RelationshipMap> relationships;
    };

    // The whole presentation of a package that must have the `expected` format. Fails with
    // unknownFormat for another format (before anything is parsed), the package's errors, those
    // of readPresentation, or Cancelled; nothing of a failed read is returned.
    static ReadResult readDocument(const SharedBytes& data, const ReadOptions& options, PresentationFormat expected);
    // The main part's root, slide size and slide list. Fails with corruptedPackage
    // ("不正なpresentationまたはスライド寸法") for a wrong root or slide size, corruptedPackage
    // ("スライドID・参照が不正または重複しています") for a bad, repeated or out-of-range slide id or
    // slide reference, and the part's read, parse and relationship errors.
    PresentationPart readPresentationPart() const;
    // The core properties the package relationships name; every field absent without them.
    // Fails with corruptedPackage("不正なcore metadata") for another root and the part's errors.
    Metadata readCoreProperties() const;
    // The text of the first Dublin Core child of that name; absent when there is none.
    static std::optional<std::string> coreElementText(std::string_view name, const MarkupNode& root);
    // Slides, kept-part warnings, themes, first slide number and default text style, with the
    // kept package attached. Fails with corruptedPackage("最初のスライド番号が不正です") for a
    // first slide number that is no integer, the errors of the steps it runs, or Cancelled
    // (before each slide, before each package part, at the end).
    Presentation readPresentation() const;
    // Format, size, slide count, metadata and parts without reading a slide; warnings dropped,
    // no cancellation checks. Fails with unknownFormat and the errors of readPresentationPart
    // and readCoreProperties.
    static PresentationSummary readSummary(const SharedBytes& data, const PackageLimits& limits,
                                           PresentationFormat expected);

    // A reader over the package of a read presentation (its own limits, notes included, the
    // clones' parts overlaid in clone-key order, the first key winning) or, for a presentation
    // built in memory that holds cloned slides, over a package written from it through `services`
    // with the fixed limits of writtenPackageReadLimits. Fails with Cancelled (checked first),
    // unsafeEdit("この形式のmaster/layout読取は未対応です") for ODP and Keynote,
    // missingPart("原本master/layout") with neither package nor clones, and the errors of the
    // write and of opening the package. Defined with the codec (pptx_codec.cpp).
    static PPTXReader forSourcePackage(const Presentation& presentation, const PPTXWriterServices& services);
    static PPTXReader forSourcePackage(const Presentation& presentation);

private:
    struct SharedParts;
    struct DiagramLevel;

    void warn(SlideWarning::Code code, std::string_view part, std::string_view element, std::string_view message,
              std::optional<FeatureID> feature = std::nullopt, std::optional<std::string_view> slideID = std::nullopt,
              std::optional<std::string_view> elementID = std::nullopt) const;
    TextStyleLevel readStyleLevel(const MarkupNode& paragraphProperties, std::string_view part) const;
    std::optional<Link> readHyperlink(const MarkupNode* runProperties, const RelationshipMap& relationships,
                                      std::string_view part) const;
    PictureFill readPictureFill(const MarkupNode& blipFill, std::string_view part) const;
    GradientFill readGradientFill(const MarkupNode& gradFill, std::string_view part) const;
    std::shared_ptr<const RelationshipMap> readExtraRelationships(std::string_view part,
                                                                  std::string_view relationshipsPart) const;

    // Chart, diagram data and converted drawing trees, parsed once per read.
    MarkupNodePtr parseSharedPart(std::string_view part) const;
    MarkupNodePtr drawingTree(std::string_view drawingPart) const;
    // The expanded size of a part: its extra bytes, else the archive's declared size; 0 when missing.
    std::int64_t expandedSize(std::string_view part) const;
    // Adds one use of a part to the running total, or fails beyond maxExpandedBytes.
    void chargeSharedPart(std::string_view part) const;
    void checkSharedPartUses(const MarkupNode& container, const RelationshipMap& relationships) const;
    std::vector<Element> readShapeChildren(const MarkupNode& container, const RelationshipMap& relationships,
                                           std::string_view part, std::optional<std::string_view> slideID,
                                           ElementIDSet& elementIDs, RepeatedShapeIDs repeated) const;
    void readElement(Element& element, const MarkupNode& child, std::size_t produced,
                     const RelationshipMap& relationships, std::string_view part,
                     std::optional<std::string_view> slideID, ElementIDSet& elementIDs,
                     RepeatedShapeIDs repeated) const;
    [[gnu::noinline]] void readAppearance(Element& element, const MarkupNode* properties, const MarkupNode* style,
                                          std::string_view part) const;
    [[gnu::noinline]] void readText(Element& element, const MarkupNode& textBody, const RelationshipMap& relationships,
                                    std::string_view part) const;
    [[gnu::noinline]] void readTableFrame(Element& element, const MarkupNode& frame,
                                          const RelationshipMap& relationships, std::string_view part) const;
    [[gnu::noinline]] void readOpaque(Element& element, const MarkupNode& child, const RelationshipMap& relationships,
                                      std::string_view part, std::optional<std::string_view> slideID) const;
    [[gnu::noinline]] void readPicture(Element& element, const MarkupNode& picture,
                                       const MarkupNode* nonVisualProperties, const RelationshipMap& relationships,
                                       std::string_view part) const;
    NativeFeatureDescriptor describe(const MarkupNode& node, const RelationshipMap& relationships,
                                     std::string_view part) const;
    ChartGroup readChartGroup(const MarkupNode& group, std::string_view chartNamespace,
                              std::string_view chartPart) const;
    ChartSeries readChartSeries(const MarkupNode& series, std::string_view chartNamespace,
                                std::string_view chartPart) const;
    ChartAxis readChartAxis(const MarkupNode& axis, std::string_view chartNamespace, std::string_view chartPart) const;
    std::optional<TextBody> readNotes(const Relationship& notes, std::string_view slideID) const;

    OPCPackage package_;
    ReadOptions options_;
    std::shared_ptr<const ExtraParts> extraParts_;
    std::shared_ptr<const ExtraTypes> extraTypes_;
    std::shared_ptr<WarningCollector> warnings_;
    std::shared_ptr<TableReadBudget> tableBudget_;
    std::shared_ptr<SharedParts> sharedParts_;
    // The diagrams whose saved drawings are being read, innermost first; null outside diagrams.
    std::shared_ptr<const DiagramLevel> diagramChain_;
    // Set while a saved diagram drawing is read: Office writes the id 0 for every shape there, so
    // the written ids are not used and every element gets a generated one.
    bool generatesElementIDs_ = false;
};

// A TextStyle with every field absent.
TextStyle emptyTextStyle();

// A copy of a saved diagram drawing's tree in which the elements of the drawing namespace whose
// local names are in `names` become PresentationML elements ("p:" prefix); everything else is
// kept as it is (subtrees without such elements are shared, not copied). Fails only when
// cancelled.
MarkupNodePtr convertDrawingTree(const MarkupNodePtr& node, const std::set<std::string, std::less<>>& names);

// The first element child of `node` in the DrawingML namespace (Transitional or Strict) with that
// local name; null when `node` is null or none matches.
MarkupNodePtr firstDrawingMLChild(const MarkupNode* node, std::string_view name);

}  // namespace quillary::slides
